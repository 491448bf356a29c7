// The virtual device's data objects behind Image, PointMap, the three maps
// and Mesh. Cameras and tools create them through these tables; storage never
// moves while an object lives, so data pointers stay valid until Destroy.
// Storage that views reach is a PageBuffer (pages.h): after Destroy a stale
// view reads zeros instead of freed heap. Mesh storage has no views.
#pragma once

#include <limits>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/core.h"
#include "core/pages.h"

namespace tvx {

// The invalid coordinate of point maps and the maps.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A size as the call log records it: [width, height].
inline Value size_value(Tavix::Size size) { return std::vector<std::int64_t>{size.width, size.height}; }

struct ImageObject {
    Tavix::ImageType::Enum type = Tavix::ImageType::None;
    Tavix::Size size;
    PageBuffer<std::uint8_t> storage;  // empty when wrapping caller memory
    std::uint8_t* data = nullptr;       // storage.data() or the caller's pixels
};

// Points and normals in metres, three doubles per pixel, NaN where invalid.
struct PointMapObject {
    Tavix::PointMapType::Enum type = Tavix::PointMapType::None;
    Tavix::Size size;
    PageBuffer<double> storage;  // empty when wrapping caller memory
    double* points = nullptr;
    PageBuffer<double> normals;  // empty without normals
    std::uint64_t timestamp = 0;
    std::mutex mutex;  // guards timestamp and normals changes
};

// Depth (1 channel), confidence (1) and correspondence (2) maps.
struct MapObject {
    Tavix::Size size;
    int channels = 1;
    PageBuffer<double> values;
};

struct MeshObject {
    Tavix::Size size;              // the point grid the mesh was built on
    std::vector<double> vertices;  // x, y, z in metres
    std::vector<std::uint32_t> triangles;  // three vertex indices each
};

TVX_EXPORT HandleTable<ImageObject>& images();
TVX_EXPORT HandleTable<PointMapObject>& pointmaps();
TVX_EXPORT HandleTable<MapObject>& depth_maps();
TVX_EXPORT HandleTable<MapObject>& confidence_maps();
TVX_EXPORT HandleTable<MapObject>& correspond_maps();
TVX_EXPORT HandleTable<MeshObject>& meshes();

// Every finite point becomes a vertex. Each 2x2 cell of the grid gives up to
// two triangles, facing the camera, of valid points whose edges are at most
// max_edge long. The empty handle, with the last error set, on failure.
Tavix::Mesh triangulate(Tavix::Size size, const double* points, double max_edge);

}  // namespace tvx
