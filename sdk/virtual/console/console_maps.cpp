// Depth, confidence and correspondence maps of chosen content, as the
// cameras would hand them out.
#include <pybind11/numpy.h>

#include <cstring>
#include <memory>

#include "console/console.h"
#include "data/data.h"

namespace tvx::console {
namespace {

using MapValues = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Builds the map object behind all three make functions. The argument is already packed row-major
// double data, so a flat copy keeps the layout: with two channels, element (y, x, c) lies at (y *
// width + x) * 2 + c, which for width 640 puts (1, 0, 1) at 1281.
std::shared_ptr<MapObject> map_from(const MapValues& values, int channels) {
    // The dimension count comes before shape(2), which would raise its own error on a
    // two-dimensional array.
    const bool shaped = channels == 1 ? values.ndim() == 2
                                      : values.ndim() == 3 && values.shape(2) == channels;
    if (!shaped)
        throw py::value_error(channels == 1 ? "expected an array of shape (height, width)"
                                            : "expected an array of shape (height, width, 2)");
    // The map stores its size as signed 32-bit numbers, so larger extents must be refused before
    // the casts below narrow them.
    if (values.shape(0) > INT32_MAX || values.shape(1) > INT32_MAX)
        throw py::value_error("map too large");
    auto map = std::make_shared<MapObject>();
    // Numpy's first axis is the height: an array of shape (480, 640) becomes width 640, height
    // 480.
    map->size.width = static_cast<std::int32_t>(values.shape(1));
    map->size.height = static_cast<std::int32_t>(values.shape(0));
    map->channels = channels;
    map->values.assign(values.data(), values.data() + values.size());
    return map;
}

// Two failures stay apart here, and map_data_address relies on it: an object of another class
// raises cast_error, while a handle of the right class that names no live map raises ValueError.
// The address is good only as long as the map lives, since the shared pointer held here ends with
// the call.
template <class H>
std::uintptr_t data_address(HandleTable<MapObject>& table, const py::handle& object) {
    auto map = table.get(object.cast<const H&>());
    if (!map) throw py::value_error("not a live map");
    return reinterpret_cast<std::uintptr_t>(map->values.data());
}

}  // namespace

void bind_maps(py::module_& m) {
    m.def("make_depth_map", [](const MapValues& depth) {
        return py::cast(depth_maps().add<Tavix::DepthMap>(map_from(depth, 1)));
    }, py::arg("depth"),
       "A DepthMap holding a copy of `depth`, a (height, width) array of millimetres.");

    m.def("make_confidence_map", [](const MapValues& confidence) {
        return py::cast(confidence_maps().add<Tavix::ConfidenceMap>(map_from(confidence, 1)));
    }, py::arg("confidence"),
       "A ConfidenceMap holding a copy of `confidence`, a (height, width) array.");

    m.def("make_correspond_map", [](const MapValues& correspondence) {
        return py::cast(correspond_maps().add<Tavix::CorrespondMap>(map_from(correspondence, 2)));
    }, py::arg("correspondence"),
       "A CorrespondMap holding a copy of `correspondence`, a (height, width, 2) array.");

    m.def("map_data_address", [](const py::handle& map) -> std::uintptr_t {
        try {
            // Each attempt swallows only the cast error that says "not this class". The ValueError
            // for a dead DepthMap passes through, so the search does not go on to the other
            // tables.
            return data_address<Tavix::DepthMap>(depth_maps(), map);
        } catch (const py::cast_error&) {
        }
        try {
            return data_address<Tavix::ConfidenceMap>(confidence_maps(), map);
        } catch (const py::cast_error&) {
        }
        // The last attempt is not caught, so an object of none of the three classes fails with its
        // cast error.
        return data_address<Tavix::CorrespondMap>(correspond_maps(), map);
    }, py::arg("map"),
       "The address of the SDK's storage of a DepthMap, ConfidenceMap or CorrespondMap\n"
       "(0 for an empty map), read without an SDK call.");
}

}  // namespace tvx::console
