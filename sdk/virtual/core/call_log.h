// The call log and injected answers: every entry point opens a Call, which
// logs it with its arguments and takes the answer a test injected, if any;
// and the resettable state of the virtual device.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace tvx {

// ---------------------------------------------------------------------------
// Values of the call log and of injected answers.

struct Bytes {
    std::string data;
};
// A handle's two words; the log shows them as [index, generation].
struct HandleWords {
    std::uint32_t index, generation;
};
using Value = std::variant<std::monostate,          // None / null pointer
                           bool, std::int64_t, std::uint64_t, double,
                           std::string,             // text (UTF-8)
                           Bytes,                   // raw bytes
                           std::vector<std::int64_t>, std::vector<double>, HandleWords>;

// One logged argument: `key` is a string literal of the entry point.
struct Arg {
    const char* key;
    Value value;
};
// The arguments of `Call call("X", {{"k", value}, ...})`: built on the
// caller's stack, copied into the log's preallocated record.
using ArgList = std::initializer_list<Arg>;
using Args = std::vector<std::pair<std::string, Value>>;

// A C text argument as the log shows it: its exact bytes, or None for null.
TVX_EXPORT Value text_value(const char* text);
template <class H>
Value handle_value(const H& handle) {
    return HandleWords{handle.index, handle.generation};
}
// A pointer or reference argument as the log shows it: its address, or None
// for null.
inline Value address_value(const void* p) {
    if (!p) return std::monostate{};
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(p));
}

// A call as calls() gives it, converted from the log's record.
struct CallRecord {
    std::string name;
    Args args;
    int gil_held;  // 1, 0, or -1 when unknown
    bool injected;
};

// An injected answer: the entry point skips its own work, writes the given
// out-values (unless write_outputs is false) and returns `result` (or its
// failure value when none is given), after setting `error` if given.
struct Injection {
    std::optional<Value> result;
    std::map<std::string, Value> out;
    bool write_outputs = true;
    std::optional<std::pair<int, std::string>> error;
    int times = 1;  // calls it answers; -1 until reset
};

TVX_EXPORT void inject(const std::string& name, Injection injection);
TVX_EXPORT std::vector<CallRecord> calls();
TVX_EXPORT void clear_calls();
// Restores the virtual device to its initial state: runs every reset hook,
// forgets injections, empties the call log.
TVX_EXPORT void reset();
// Subsystems register how to return their state to its initial form.
TVX_EXPORT void add_reset_hook(std::function<void()> hook);

// Opens an entry point: logs it and takes its injection, if any.
class TVX_EXPORT Call {
public:
    // `name` is a string literal: the log keeps the pointer.
    Call(const char* name, ArgList args = {});

    const char* name() const { return name_; }
    bool injected() const { return injection_.has_value(); }
    const Injection& injection() const { return *injection_; }

    // Result of an injected call, or `fallback` when none was given.
    template <class R>
    R result(R fallback) const;
    // Text result: an injected None gives null; str or bytes give their bytes.
    const char* text_result(const char* fallback) const;

    // Writes the injected out-value `name` through `target`, if there is one.
    template <class T>
    void out(const char* name, T* target) const;
    // Writes injected text or bytes into a buffer of `capacity` bytes,
    // truncating and NUL-terminating when there is room.
    void out_text(const char* name, char* buffer, std::size_t capacity) const;
    // Writes a list of [index, generation] pairs into handles.
    template <class H>
    void out_handles(const char* name, H* handles, std::size_t capacity) const;
    // Writes an injected list of numbers into an array of `count` elements,
    // at most `count` of them; a single number fills the first.
    template <class T>
    void out_array(const char* name, T* target, std::size_t count) const;

private:
    const Value* out_value(const char* name) const;
    const char* name_;
    std::optional<Injection> injection_;
};

// Numeric view of an injected value (bool, ints, double).
TVX_EXPORT bool numeric(const Value& v, double* as_double, std::int64_t* as_int,
                        std::uint64_t* as_uint);

template <class T>
T convert_value(const Value& v, T fallback) {
    double d = 0;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    if (!numeric(v, &d, &i, &u)) return fallback;
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, bool>) {
        return i != 0 || u != 0;
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(i);
    } else if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(u);
    } else {
        return static_cast<T>(i);
    }
}

template <class T, class = void>
struct is_handle : std::false_type {};
template <class T>
struct is_handle<T, std::void_t<decltype(T::index), decltype(T::generation)>> : std::true_type {};

template <class R>
R Call::result(R fallback) const {
    if (!injection_ || !injection_->result) return fallback;
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;  // pointers can only be injected as null
    } else if constexpr (std::is_arithmetic_v<R> || std::is_enum_v<R>) {
        return convert_value<R>(*injection_->result, fallback);
    } else if constexpr (std::is_same_v<R, Tavix::Size>) {
        // Sizes: [width, height].
        auto* words = std::get_if<std::vector<std::int64_t>>(&*injection_->result);
        if (!words || words->size() != 2) return fallback;
        R size;
        size.width = static_cast<std::int32_t>((*words)[0]);
        size.height = static_cast<std::int32_t>((*words)[1]);
        return size;
    } else if constexpr (!is_handle<R>::value) {
        return fallback;
    } else {
        // Handles: [index, generation].
        if (auto* words = std::get_if<std::vector<std::int64_t>>(&*injection_->result)) {
            R handle{};
            if (words->size() == 2) {
                handle.index = static_cast<std::uint32_t>((*words)[0]);
                handle.generation = static_cast<std::uint32_t>((*words)[1]);
            }
            return handle;
        }
        return fallback;
    }
}

template <class T>
void Call::out(const char* name, T* target) const {
    if (!target) return;
    if (const Value* v = out_value(name)) *target = convert_value<T>(*v, *target);
}

template <class T>
void Call::out_array(const char* name, T* target, std::size_t count) const {
    const Value* v = out_value(name);
    if (!v || !target) return;
    if (auto* ints = std::get_if<std::vector<std::int64_t>>(v)) {
        for (std::size_t i = 0; i < ints->size() && i < count; ++i) target[i] = convert_value<T>((*ints)[i], target[i]);
    } else if (auto* doubles = std::get_if<std::vector<double>>(v)) {
        for (std::size_t i = 0; i < doubles->size() && i < count; ++i)
            target[i] = convert_value<T>((*doubles)[i], target[i]);
    } else if (count > 0) {
        target[0] = convert_value<T>(*v, target[0]);
    }
}

template <class H>
void Call::out_handles(const char* name, H* handles, std::size_t capacity) const {
    const Value* v = out_value(name);
    if (!v || !handles) return;
    if (auto* words = std::get_if<std::vector<std::int64_t>>(v)) {
        for (std::size_t i = 0; i + 1 < words->size() && i / 2 < capacity; i += 2) {
            handles[i / 2].index = static_cast<std::uint32_t>((*words)[i]);
            handles[i / 2].generation = static_cast<std::uint32_t>((*words)[i + 1]);
        }
    }
}

// Convenience for the common shape of an entry point's prologue:
//     Call call("X1::Open", {{"handle", handle_value(*this)}});
//     if (call.injected()) return call.result(false);

}  // namespace tvx
