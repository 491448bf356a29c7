// The binding conventions every registration follows: text arguments, SDK
// texts, out-value tuples, array arguments, buffer views and the release of
// the GIL.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Tavix.h>

#include "module/made.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace pytavix {

namespace py = pybind11;

template <class T, class... List>
inline constexpr bool one_of = (std::is_same_v<T, List> || ...);

// Every class of the module refuses an object made by __new__ alone.
template <class T>
struct refuses_unmade<
    T, std::enable_if_t<one_of<T, Tavix::Size, Tavix::ROI, Tavix::ROIRange, Tavix::DeviceInfo, Tavix::Device,
                                Tavix::Image, Tavix::PointMap, Tavix::DepthMap, Tavix::ConfidenceMap,
                                Tavix::CorrespondMap, Tavix::Mesh, Tavix::X1::CaptureOptions,
                                Tavix::X2::CaptureOptions, Tavix::X1::CustomTransformOptions,
                                Tavix::X2::CustomTransformOptions, Tavix::X1, Tavix::X2,
                                Tavix::Compensator_FixedMarkers, Tavix::CodedCircleMarkerType,
                                Tavix::CodedCircleMarker>>> : std::true_type {};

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
// None as a null pointer. The bytes live as long as the argument. A text
// holding a NUL is refused with ValueError: the SDK would read only the part
// before it ("n.png\0.txt" would write n.png).
class TextArg {
public:
    TextArg() = default;
    explicit TextArg(std::string bytes) : bytes_(std::move(bytes)), null_(false) {}
    const char* c_str() const { return null_ ? nullptr : bytes_.c_str(); }

private:
    std::string bytes_;
    bool null_ = true;
};

// A file name for the SDK: what TextArg takes, and any os.PathLike, converted
// by os.fspath (its str as UTF-8, its bytes as they are).
class FileNameArg : public TextArg {
public:
    FileNameArg() = default;
    explicit FileNameArg(TextArg text) : TextArg(std::move(text)) {}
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

// A writable strided view over SDK storage. A null pointer gives a view of
// the same rank and element type with no elements (a shape that has none is
// kept, any other becomes all 0), at a placeholder address: consumers such as
// NumPy refuse a buffer without a format, and a null pointer with elements
// would be read.
template <class T>
py::buffer_info storage_view(T* data, std::vector<py::ssize_t> shape) {
    if (data == nullptr) {
        static T placeholder{};
        data = &placeholder;
        if (shape.empty()) shape.push_back(0);
        const bool no_elements = std::find(shape.begin(), shape.end(), 0) != shape.end() &&
                                 std::all_of(shape.begin(), shape.end(), [](py::ssize_t n) { return n >= 0; });
        if (!no_elements) std::fill(shape.begin(), shape.end(), 0);
    }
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

    // A wrong type returns false (TypeError naming the signature); a NUL
    // throws, and pybind11 passes the ValueError on without trying the call.
    bool load(handle src, bool) { return load_text(src, value); }

    static bool load_text(handle src, pytavix::TextArg& value) {
        if (src.is_none()) {
            value = pytavix::TextArg();
            return true;
        }
        const char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyUnicode_Check(src.ptr())) {
            data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
            if (!data) {
                PyErr_Clear();
                return false;
            }
        } else if (PyBytes_Check(src.ptr())) {
            data = PyBytes_AS_STRING(src.ptr());
            size = PyBytes_GET_SIZE(src.ptr());
        } else if (PyByteArray_Check(src.ptr())) {
            data = PyByteArray_AS_STRING(src.ptr());
            size = PyByteArray_GET_SIZE(src.ptr());
        } else {
            return false;
        }
        std::string bytes(data, static_cast<std::size_t>(size));
        if (bytes.find('\0') != std::string::npos) throw value_error("embedded null byte");
        value = pytavix::TextArg(std::move(bytes));
        return true;
    }
};

template <>
struct type_caster<pytavix::FileNameArg> {
    PYBIND11_TYPE_CASTER(pytavix::FileNameArg, const_name("str"));

    // An object without __fspath__ is a wrong type; an error raised by its
    // __fspath__ (or a result that is neither str nor bytes) passes on as
    // os.fspath raises it.
    bool load(handle src, bool) {
        pytavix::TextArg text;
        if (type_caster<pytavix::TextArg>::load_text(src, text)) {
            value = pytavix::FileNameArg(std::move(text));
            return true;
        }
        if (!hasattr(type::handle_of(src), "__fspath__")) return false;
        object path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
        if (!path) throw error_already_set();
        if (!type_caster<pytavix::TextArg>::load_text(path, text)) return false;
        value = pytavix::FileNameArg(std::move(text));
        return true;
    }
};

}  // namespace pybind11::detail
