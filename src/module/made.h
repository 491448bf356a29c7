// Objects whose __init__ never ran. `Class.__new__(Class)` makes a Python
// object that holds no C++ value; pybind11 would hand a member fresh,
// uninitialised storage as `self` (or as an argument), and a garbage handle
// would reach the SDK. A class that opts in here refuses such an object with
// TypeError wherever it is loaded, before any call.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace pytavix {

// Specialise as std::true_type for each bound class (the second parameter
// lets a list of classes opt in at once); enumerations opt in all together.
template <class T, class = void>
struct refuses_unmade : std::is_enum<T> {};

// pybind11's record of the bound class T, looked up once: its own lookup
// hashes the C++ type's name at every argument and result, which cost a
// trivial call more than the SDK's work. Bound classes live as long as the
// module, so the pointer stays good; a miss (not bound yet) is not kept.
template <class T>
pybind11::detail::type_info* registered_type() {
    static pybind11::detail::type_info* info = nullptr;  // written with the GIL held
    if (info == nullptr) info = pybind11::detail::get_type_info(typeid(T));
    return info;
}

inline void require_made(pybind11::handle src, const pybind11::detail::type_info* info) {
    namespace detail = pybind11::detail;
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

// The generic caster with the class's record known up front (see
// registered_type); results go out through pybind11's own caster, with the
// record passed for classes that are not polymorphic.
template <class T>
class type_caster<T, std::enable_if_t<pytavix::refuses_unmade<T>::value>> : public type_caster_generic {
    using base = type_caster_base<T>;

public:
    static constexpr auto name = base::name;

    type_caster() : type_caster_generic(pytavix::registered_type<T>()) {
        if (typeinfo == nullptr) cpptype = &typeid(T);
    }

    bool load(handle src, bool convert) {
        pytavix::require_made(src, typeinfo);
        return type_caster_generic::load(src, convert);
    }

    template <class U>
    using cast_op_type = detail::cast_op_type<U>;
    operator T*() { return static_cast<T*>(value); }
    operator T&() {
        if (!value) throw reference_cast_error();
        return *static_cast<T*>(value);
    }

    static handle cast(const T& src, return_value_policy policy, handle parent) {
        if (policy == return_value_policy::automatic || policy == return_value_policy::automatic_reference)
            policy = return_value_policy::copy;
        return cast(std::addressof(src), policy, parent);
    }
    static handle cast(T&& src, return_value_policy, handle parent) {
        return cast(std::addressof(src), return_value_policy::move, parent);
    }
    static handle cast(const T* src, return_value_policy policy, handle parent) {
        if constexpr (std::is_polymorphic_v<T> || !std::is_copy_constructible_v<T>) {
            return base::cast(src, policy, parent);  // the derived type's lookup, or no copy to offer
        } else {
            type_info* info = pytavix::registered_type<T>();
            if (info == nullptr) return base::cast(src, policy, parent);  // raises: not bound
            return type_caster_generic::cast(src, policy, parent, info, &copy_of, &move_of);
        }
    }
    static handle cast_holder(const T* src, const void* holder) { return base::cast_holder(src, holder); }

private:
    static void* copy_of(const void* p) { return new T(*static_cast<const T*>(p)); }
    static void* move_of(const void* p) { return new T(std::move(*const_cast<T*>(static_cast<const T*>(p)))); }
};

}  // namespace pybind11::detail
