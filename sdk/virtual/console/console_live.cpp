// The report of live SDK objects: what a script created and has not destroyed.
#include "bus/devices.h"
#include "camera/camera.h"
#include "console/console.h"
#include "data/data.h"

namespace tvx::console {
namespace {

template <class Buffer>
std::size_t bytes_of(const Buffer& buffer) {
    return buffer.size() * sizeof(*buffer.data());
}

std::size_t held_bytes(const ImageObject& image) { return bytes_of(image.storage); }
std::size_t held_bytes(PointMapObject& pm) {
    std::lock_guard<std::mutex> lock(pm.mutex);
    return bytes_of(pm.storage) + bytes_of(pm.normals);
}
std::size_t held_bytes(const MapObject& map) { return bytes_of(map.values); }
std::size_t held_bytes(const MeshObject& mesh) { return bytes_of(mesh.vertices) + bytes_of(mesh.triangles); }

// Appends one entry per live object of `table`: kind, handle words, grid size
// (None for devices and cameras) and the bytes of data storage the SDK holds
// for it (caller memory that an object wraps is not counted).
template <class T>
void report(py::list& out, const char* kind, const HandleTable<T>& table) {
    table.for_each([&](std::uint32_t index, std::uint32_t generation, T& object) {
        py::dict entry;
        entry["kind"] = kind;
        entry["handle"] = py::make_tuple(index, generation);
        if constexpr (std::is_same_v<T, DeviceObject> || std::is_same_v<T, CameraObject>) {
            entry["size"] = py::none();
            entry["bytes"] = 0;
        } else {
            entry["size"] = py::make_tuple(object.size.width, object.size.height);
            entry["bytes"] = held_bytes(object);
        }
        out.append(entry);
    });
}

}  // namespace

void bind_live_objects(py::module_& m) {
    m.def("live_objects", [] {
        py::list out;
        report(out, "Device", device_handles());
        report(out, "X1", x1_cameras());
        report(out, "X2", x2_cameras());
        report(out, "Image", images());
        report(out, "PointMap", pointmaps());
        report(out, "DepthMap", depth_maps());
        report(out, "ConfidenceMap", confidence_maps());
        report(out, "CorrespondMap", correspond_maps());
        report(out, "Mesh", meshes());
        return out;
    }, "The SDK objects alive now, created and not destroyed: dicts with `kind` (the PyTavix\n"
       "class), `handle` (index, generation), `size` ((width, height), None for devices and\n"
       "cameras) and `bytes` (the data storage the SDK holds for it). Calls nothing in the SDK.");
}

}  // namespace tvx::console
