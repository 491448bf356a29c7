// Inputs that the tools hand to the SDK as pointers. The SDK is never told how
// many values the caller has: it reads a fixed count from each (Tavix.h), so
// a shorter input is refused before the call instead of being read past.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "module/conventions.h"

namespace pytavix {

inline void require_values(std::size_t have, std::size_t needed, const char* what,
                           const char* alternative = "") {
    if (have < needed)
        throw py::value_error(std::string(what) + " must " + alternative + "hold at least " +
                              std::to_string(needed) + " values, got " + std::to_string(have));
}

template <class T>
const T* array_values(const sdk_array<T>& array, std::size_t needed, const char* what) {
    require_values(static_cast<std::size_t>(array.size()), needed, what);
    return array.data();
}

inline const float* list_values(const std::vector<float>& values, std::size_t needed, const char* what) {
    require_values(values.size(), needed, what);
    return values.data();
}

// Where the SDK takes a null pointer for "not given": an empty list passes null.
inline const float* optional_list_values(const std::vector<float>& values, std::size_t needed,
                                         const char* what) {
    if (values.empty()) return nullptr;
    require_values(values.size(), needed, what, "be empty or ");
    return values.data();
}

}  // namespace pytavix
