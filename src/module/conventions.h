// The binding conventions every registration follows: text arguments, SDK
// texts, out-value tuples, array arguments, buffer views and the release of
// the GIL.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Tavix.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pytavix {

namespace py = pybind11;

// Releases the GIL around the bound C++ function. The function returns C++
// values only; pybind11 converts them after the GIL is back.
using release_gil = py::call_guard<py::gil_scoped_release>;

// Extra for def_readwrite of an enumeration field: reads give a member
// holding a copy of the value. pybind11's default member aliases the field,
// so a value read earlier would change with every later write to the record.
inline constexpr auto by_copy = py::return_value_policy::copy;

// Binds a member function so that `self` arrives by reference. A member
// function pointer given to .def directly takes `self` as a pointer, and None
// would reach the SDK as a null `this`; by reference, None is refused with
// TypeError before any call.
template <class C, class R, class... A>
auto method(R (C::*f)(A...)) {
    return [f](C& self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}
template <class C, class R, class... A>
auto method(R (C::*f)(A...) const) {
    return [f](const C& self, A... args) -> R { return (self.*f)(std::forward<A>(args)...); };
}

// A text argument for the SDK: str as UTF-8, bytes and bytearray as they are,
// None as a null pointer. The bytes live as long as the argument.
class TextArg {
public:
    TextArg() = default;
    explicit TextArg(std::string bytes) : bytes_(std::move(bytes)), null_(false) {}
    const char* c_str() const { return null_ ? nullptr : bytes_.c_str(); }

private:
    std::string bytes_;
    bool null_ = true;
};

// SDK texts come back as `const char*` results: pybind11 makes None of a null
// pointer, str of UTF-8 and raises UnicodeDecodeError otherwise.

// Calls sdk(out...) with value-initialised out-values (zeros, empty records)
// and returns (result, out...). Pass initial values to start elsewhere.
template <class... Out, class F>
auto with_outs(F&& sdk, Out... initial) {
    std::tuple<Out...> outs{std::move(initial)...};
    auto result = std::apply([&](Out&... out) { return sdk(out...); }, outs);
    return std::tuple_cat(std::make_tuple(std::move(result)), std::move(outs));
}
template <class... Out, class F>
auto with_zero_outs(F&& sdk) {
    return with_outs<Out...>(std::forward<F>(sdk), Out{}...);
}

// An array the SDK reads through a typed pointer: C-contiguous, of element
// type T and aligned for it. Such an array passes as it is, so the SDK reads
// the caller's own memory; any other array or array-like is cast or copied
// into a new packed, aligned one first, so that the SDK never reads strided
// or misaligned memory. Every array argument handed to the SDK is one of these.
template <class T>
using sdk_array = py::array_t<T, py::array::c_style | py::array::forcecast |
                                     py::detail::npy_api::NPY_ARRAY_ALIGNED_>;

// A writable strided view over SDK storage. A null pointer gives the empty
// buffer (no dimensions, item size 0), never a null pointer with a shape.
template <class T>
py::buffer_info storage_view(T* data, std::vector<py::ssize_t> shape) {
    if (data == nullptr) return py::buffer_info(nullptr, 0, "", 0, {}, {}, false);
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = sizeof(T);
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    const auto ndim = static_cast<py::ssize_t>(shape.size());  // before shape is moved from
    return py::buffer_info(data, sizeof(T), py::format_descriptor<T>::format(), ndim,
                           std::move(shape), std::move(strides), false);
}

}  // namespace pytavix

namespace pybind11::detail {

template <>
struct type_caster<pytavix::TextArg> {
    PYBIND11_TYPE_CASTER(pytavix::TextArg, const_name("str"));

    bool load(handle src, bool) {
        if (src.is_none()) {
            value = pytavix::TextArg();
            return true;
        }
        if (PyUnicode_Check(src.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
            if (!data) {
                PyErr_Clear();
                return false;
            }
            value = pytavix::TextArg(std::string(data, static_cast<std::size_t>(size)));
            return true;
        }
        if (PyBytes_Check(src.ptr())) {
            value = pytavix::TextArg(std::string(PyBytes_AS_STRING(src.ptr()),
                                                 static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr()))));
            return true;
        }
        if (PyByteArray_Check(src.ptr())) {
            value = pytavix::TextArg(std::string(PyByteArray_AS_STRING(src.ptr()),
                                                 static_cast<std::size_t>(PyByteArray_GET_SIZE(src.ptr()))));
            return true;
        }
        return false;
    }
};

}  // namespace pybind11::detail
