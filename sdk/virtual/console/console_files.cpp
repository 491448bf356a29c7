// The virtual device's file formats, reachable without an SDK call so that
// tests can feed it files other programs wrote, or crafted ones.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>

#include "console/console.h"
#include "data/files.h"

namespace tvx::console {
namespace {

// Arguments cast to this type arrive as packed row-major data of type T, converted or copied when
// they were not. That is what lets the code below treat data() to data() + size() as one plain
// range.
template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Copies an (n, columns) array into a flat vector, row after row: shape (5, 3) gives 15 values,
// with row r starting at 3 * r. None gives an empty vector, which is how an optional property is
// marked as absent.
template <class T>
std::vector<T> rows_of(const py::object& object, py::ssize_t columns, const char* what) {
    if (object.is_none()) return {};
    auto array = object.cast<Array<T>>();
    // The number of dimensions is tested first, because asking a one-dimensional array for
    // shape(1) would raise an index error in place of this message.
    if (array.ndim() != 2 || array.shape(1) != columns)
        throw py::value_error(std::string(what) + " must have shape (n, " + std::to_string(columns) + ")");
    // A copy, so the vector does not depend on the converted array, which is released on return.
    return std::vector<T>(array.data(), array.data() + array.size());
}

// The reverse of rows_of: 12 values in 3 columns become shape (4, 3). The number of values must be
// a multiple of columns, because the row count is a whole-number division while the copy below
// takes all the values.
template <class T>
py::array_t<T> as_array(const std::vector<T>& values, py::ssize_t columns) {
    py::array_t<T> out({static_cast<py::ssize_t>(values.size()) / columns, columns});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The result is then an array with no rows.
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

}  // namespace

void bind_files(py::module_& m) {
    m.def("write_png", [](const std::string& path, py::array pixels) {
        // The element type is compared, not converted: a float array is refused here, where the
        // converting Array type would have cut its values down to integers.
        const bool wide = pixels.dtype().is(py::dtype::of<std::uint16_t>());
        if (!wide && !pixels.dtype().is(py::dtype::of<std::uint8_t>()))
            throw py::value_error("pixels must be uint8 or uint16");
        if (pixels.ndim() != 2 && pixels.ndim() != 3)
            throw py::value_error("pixels must have shape (h, w) or (h, w, c)");
        // A sliced or transposed array has gaps or another order in memory. This gives a packed
        // row-major version, which the writer needs since it gets only a pointer and the sizes.
        auto c = py::array::ensure(pixels, py::array::c_style);
        // Numpy puts the height first: shape (480, 640, 3) is passed as width 640, height 480 and
        // 3 channels. A two-dimensional array counts as one channel.
        const int channels = c.ndim() == 3 ? static_cast<int>(c.shape(2)) : 1;
        std::string error;
        bool ok = files::write_png(path.c_str(), static_cast<int>(c.shape(1)),
                                   static_cast<int>(c.shape(0)), channels, wide ? 16 : 8,
                                   c.data(), &error);
        // A failed write is returned as (False, message), while an argument of the wrong type or
        // shape raises ValueError above. Tests can so tell the writer's own verdict from a misuse
        // of this function.
        return std::make_pair(ok, error);
    }, py::arg("path"), py::arg("pixels"),
       "Writes a uint8 (h, w) or (h, w, 3), or uint16 (h, w), array as PNG.\n"
       "Returns (ok, error message).");

    m.def("read_png", [](const std::string& path) {
        files::PngImage image;
        std::string error;
        // The tuple keeps its three places on failure, so a caller can unpack it the same way in
        // both cases.
        if (!files::read_png(path.c_str(), &image, &error))
            return py::make_tuple(false, error, py::none());
        // A one-channel image comes back as (h, w), not (h, w, 1), matching what write_png takes.
        std::vector<py::ssize_t> shape{image.height, image.width};
        if (image.channels > 1) shape.push_back(image.channels);
        py::array out = image.bit_depth == 16 ? py::array(py::dtype::of<std::uint16_t>(), shape)
                                              : py::array(py::dtype::of<std::uint8_t>(), shape);
        // The pixel buffer is counted in bytes and must fill the new array exactly: a 2 by 3 image
        // with 3 channels has 18 bytes at 8 bits. The copy swaps no bytes, so 16-bit samples must
        // already be in the machine's own order.
        std::memcpy(out.mutable_data(), image.pixels.data(), image.pixels.size());
        return py::make_tuple(true, error, out);
    }, py::arg("path"),
       "Reads a PNG as the virtual device does: (ok, error message, uint8 or uint16 array).");

    m.def("write_ply", [](const std::string& path, const py::object& xyz, const py::object& rgb,
                          const py::object& normals, const py::object& pixel,
                          std::pair<int, int> grid, const py::object& faces, bool binary,
                          const py::object& confidence) {
        files::PlyData data;
        // Each property is checked for its own shape only. Whether the row counts agree with each
        // other is not compared here; the writer gets the vectors as they are.
        data.xyz = rows_of<double>(xyz, 3, "xyz");
        data.rgb = rows_of<std::uint8_t>(rgb, 3, "rgb");
        data.normals = rows_of<double>(normals, 3, "normals");
        data.faces = rows_of<std::uint32_t>(faces, 3, "faces");
        // The pixel indices are one number per vertex, so they are taken flat and do not go
        // through rows_of, which insists on two dimensions.
        if (!pixel.is_none()) {
            auto p = pixel.cast<Array<std::uint32_t>>();
            data.pixel.assign(p.data(), p.data() + p.size());
        }
        if (!confidence.is_none()) {
            auto c = confidence.cast<Array<double>>();
            // A column of shape (n, 1) is refused too; only a one-dimensional array passes.
            if (c.ndim() != 1) throw py::value_error("confidence must have shape (n,)");
            data.confidence.assign(c.data(), c.data() + c.size());
        }
        data.grid_width = grid.first;
        data.grid_height = grid.second;
        std::string error;
        bool ok = files::write_ply(path.c_str(), data, binary, &error);
        return std::make_pair(ok, error);
    }, py::arg("path"), py::arg("xyz"), py::arg("rgb") = py::none(), py::arg("normals") = py::none(),
       py::arg("pixel") = py::none(), py::arg("grid") = std::make_pair(0, 0),
       py::arg("faces") = py::none(), py::arg("binary") = true, py::arg("confidence") = py::none(),
       "Writes a PLY as the virtual device does: xyz (n, 3), optional rgb (n, 3) uint8,\n"
       "normals (n, 3), pixel (n,) with grid (width, height), faces (m, 3), confidence (n,).\n"
       "Returns (ok, error message).");

    m.def("read_ply", [](const std::string& path) {
        files::PlyData data;
        std::string error;
        if (!files::read_ply(path.c_str(), &data, &error)) return py::make_tuple(false, error, py::none());
        py::dict out;
        out["xyz"] = as_array(data.xyz, 3);
        // An empty vector is reported as None. For a file without vertices this means that a
        // colour property, even if declared, also reads as None.
        out["rgb"] = data.rgb.empty() ? py::object(py::none()) : py::object(as_array(data.rgb, 3));
        out["normals"] = data.normals.empty() ? py::object(py::none()) : py::object(as_array(data.normals, 3));
        // as_array always builds two dimensions, here (n, 1), and ravel turns that into the (n,)
        // form that write_ply takes.
        out["pixel"] = data.pixel.empty() ? py::object(py::none()) : py::object(as_array(data.pixel, 1).attr("ravel")());
        out["grid"] = py::make_tuple(data.grid_width, data.grid_height);
        // Faces differ from the optional properties: when there are none, the caller gets an array
        // of shape (0, 3), not None.
        out["faces"] = as_array(data.faces, 3);
        out["confidence"] = data.confidence.empty() ? py::object(py::none())
                                                    : py::object(as_array(data.confidence, 1).attr("ravel")());
        return py::make_tuple(true, error, out);
    }, py::arg("path"),
       "Reads a PLY as the virtual device does: (ok, error message, dict with xyz, rgb,\n"
       "normals, pixel, confidence (None when absent), grid (width, height) and faces (m, 3)).");
}

}  // namespace tvx::console
