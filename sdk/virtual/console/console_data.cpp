// Images and point maps of chosen content, and the SDK's data pointers behind
// them (what a zero-copy view must point at).
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "data/data.h"

namespace tvx::console {
namespace {

// The SDK reads these through typed pointers: packed and aligned for the type.
constexpr int kPacked = py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
using Pixels = py::array_t<std::uint8_t, kPacked>;
using Points = py::array_t<double, kPacked>;

// Arrays are indexed row first, so shape (480, 640, 3) gives height 480 and width 640. Callers
// check the number of dimensions beforehand, and the range is tested before the casts so that no
// extent is cut to 32 bits.
Tavix::Size grid_size(const py::array& array) {
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error("array too large for an SDK size");
    Tavix::Size size;
    size.height = static_cast<std::int32_t>(array.shape(0));
    size.width = static_cast<std::int32_t>(array.shape(1));
    return size;
}

// Wrapped memory must be the array's own, so it may not be a converted copy.
template <class T>
void check_wrappable(const py::array& array) {
    // The dtype must match exactly, since any conversion would allocate new memory. Writability is
    // required because the SDK receives a mutable pointer to the data.
    if (!py::isinstance<py::array_t<T>>(array) || !(array.flags() & py::array::c_style) ||
        !array.writeable())
        throw py::value_error("wrap needs a writable C-contiguous array of the right dtype");
    // For doubles an address ending 4 bytes past a multiple of 8 is refused; for uint8 the
    // alignment is 1 and the test cannot fail.
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(T) != 0)
        throw py::value_error("wrap needs an array aligned for its dtype (its address is not a multiple of " +
                              std::to_string(alignof(T)) + "); an aligned copy would not alias it");
}

py::object make_image(py::array array, py::object type_arg, bool wrap) {
    Pixels pixels = Pixels::ensure(array);
    if (!pixels) throw py::error_already_set();
    const bool mono = pixels.ndim() == 2;
    if (!mono && !(pixels.ndim() == 3 && pixels.shape(2) == 3))
        throw py::value_error("pixels must have shape (height, width) or (height, width, 3)");
    // Without a type the shape decides: two dimensions give Mono8, three give RGB8. A given type
    // must agree with the shape, so Mono8 with (480, 640, 3) pixels is rejected below.
    auto type = static_cast<Tavix::ImageType::Enum>(
        type_arg.is_none() ? (mono ? Tavix::ImageType::Mono8 : Tavix::ImageType::RGB8)
                           : py::int_(type_arg).cast<int>());
    if ((type == Tavix::ImageType::Mono8) != mono)
        throw py::value_error("Mono8 takes (height, width) pixels, colour types (height, width, 3)");
    std::uint8_t* data = pixels.mutable_data();
    if (wrap) {
        // The check and the pointer use the array as passed, not pixels, which may be a converted
        // copy that is freed when this function returns.
        check_wrappable<std::uint8_t>(array);
        data = static_cast<std::uint8_t*>(array.mutable_data());
    }
    // The last argument asks the SDK to copy. It must be true whenever data may belong to pixels,
    // which does not outlive this call.
    return py::cast(Tavix::Image::Create(type, grid_size(pixels), data, !wrap));
}

py::object make_pointmap(py::array array, py::object normals_arg, bool wrap) {
    Points points = Points::ensure(array);
    if (!points) throw py::error_already_set();
    if (points.ndim() != 3 || points.shape(2) != 3)
        throw py::value_error("points must have shape (height, width, 3)");
    const bool with_normals = !normals_arg.is_none();
    Points normals;
    if (with_normals) {
        normals = Points::ensure(normals_arg);
        if (!normals) throw py::error_already_set();
        // The copy below reads as many doubles as the SDK object holds for normals, so their grid
        // must equal that of the points: a 2 by 3 grid supplies 18.
        if (normals.ndim() != 3 || normals.shape(0) != points.shape(0) ||
            normals.shape(1) != points.shape(1) || normals.shape(2) != 3)
            throw py::value_error("normals must have the shape of the points");
    }
    double* data = points.mutable_data();
    if (wrap) {
        check_wrappable<double>(array);
        data = static_cast<double*>(array.mutable_data());
    }
    auto type = with_normals ? Tavix::PointMapType::PointsNormals : Tavix::PointMapType::PointsOnly;
    Tavix::PointMap pm = Tavix::PointMap::Create(type, grid_size(points), data, !wrap);
    // Create takes only the points, so the normals are written straight into the SDK's object
    // afterwards. They are copied even with wrap, which concerns the points alone. When the handle
    // finds no object, the copy is skipped and the handle is returned as it is.
    auto object = pointmaps().get(pm);
    if (with_normals && object)
        std::memcpy(object->normals.data(), normals.data(), object->normals.size() * sizeof(double));
    return py::cast(pm);
}

// Addresses travel as plain integers, so a script can compare them with the address of a NumPy
// array.
std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

void bind_data(py::module_& m) {
    m.def("make_image", &make_image, py::arg("pixels"), py::arg("type") = py::none(),
          py::arg("wrap") = false,
          "A PyTavix.Image made by Image::Create from a uint8 array: (h, w) for Mono8, (h, w, 3)\n"
          "for RGB8 (the default) or BGR8 (type=PyTavix.BGR8). The SDK copies the pixels, or with\n"
          "wrap=True keeps using the array's memory, which the caller must keep alive.");

    m.def("make_pointmap", &make_pointmap, py::arg("points"), py::arg("normals") = py::none(),
          py::arg("wrap") = false,
          "A PyTavix.PointMap made by PointMap::Create from a float64 (h, w, 3) array in metres\n"
          "(NaN for invalid points), PointsNormals with the given normals. wrap as in make_image.");

    m.def("data_pointer", [](py::handle object) -> std::uintptr_t {
        // The object is tried as an Image first, and a failed cast only means it may be a
        // PointMap. If that cast fails as well, its exception reaches the caller; 0 is kept for
        // handles of the right class that find no object.
        try {
            auto image = images().get(object.cast<const Tavix::Image&>());
            return image ? address(image->data) : 0;
        } catch (const py::cast_error&) {
        }
        auto pm = pointmaps().get(object.cast<const Tavix::PointMap&>());
        return pm ? address(pm->points) : 0;
    }, "The address of an Image's pixels or a PointMap's points in the SDK (0 when the handle\n"
       "is invalid), read without an SDK call.");

    m.def("normal_pointer", [](const py::handle& object) -> std::uintptr_t {
        auto pm = pointmaps().get(object.cast<const Tavix::PointMap&>());
        // Emptiness is tested explicitly because data() of an empty container need not be null.
        return pm && !pm->normals.empty() ? address(pm->normals.data()) : 0;
    }, "The address of a PointMap's normals in the SDK (0 without normals), read without an\n"
       "SDK call.");
}

}  // namespace tvx::console
