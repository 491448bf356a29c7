// Objects whose __init__ never ran. `Class.__new__(Class)` makes a Python
// object that holds no C++ value; pybind11 would hand a member fresh,
// uninitialised storage as `self` (or as an argument), and a garbage handle
// would reach the SDK. A class that opts in here refuses such an object with
// TypeError wherever it is loaded, before any call.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <typeinfo>

namespace pytavix {

// Specialise as std::true_type for each bound class (the second parameter
// lets a list of classes opt in at once); enumerations opt in all together.
template <class T, class = void>
struct refuses_unmade : std::is_enum<T> {};

inline void require_made(pybind11::handle src, const std::type_info& cpp_type) {
    namespace detail = pybind11::detail;
    detail::type_info* info = detail::get_type_info(cpp_type);
    if (!info || !src || !PyType_IsSubtype(Py_TYPE(src.ptr()), info->type)) return;
    auto* inst = reinterpret_cast<detail::instance*>(src.ptr());
    const detail::value_and_holder held = inst->get_value_and_holder(info, false);
    if (held.inst == nullptr) return;  // (its bool says whether a value is there)
    // Objects handed out by reference own nothing and have no holder: they are made.
    if (held.value_ptr() == nullptr || (inst->owned && !held.holder_constructed()))
        throw pybind11::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                   " object is not initialised: it was made by __new__ without __init__");
}

}  // namespace pytavix

namespace pybind11::detail {

template <class T>
class type_caster<T, std::enable_if_t<pytavix::refuses_unmade<T>::value>> : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        pytavix::require_made(src, typeid(T));
        return type_caster_base<T>::load(src, convert);
    }
};

}  // namespace pybind11::detail
