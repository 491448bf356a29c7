// What the marker and calibration entry points share: argument checks,
// markers located in an image and its point map, and injected arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "data/data.h"
#include "vision/vision.h"

namespace tvx::tools {

// A pointer argument as the call log shows it: its address, or None.
inline Value address(const void* pointer) {
    if (!pointer) return std::monostate{};
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The injected list of numbers `name`, empty when there is none to write.
std::vector<double> injected_list(const Call& call, const char* name);

// Writes the injected list `name` into target[0..capacity).
template <class T>
void out_array(const Call& call, const char* name, T* target, std::size_t capacity) {
    if (!target) return;
    const std::vector<double> values = injected_list(call, name);
    for (std::size_t i = 0; i < values.size() && i < capacity; ++i) target[i] = static_cast<T>(values[i]);
}

// The grey image behind a handle: 0, or an error code with the last error set.
int gray_of(const Tavix::Image& image, vision::Gray* gray);
// The point map behind a handle, of the given size when `size` is set: 0, or
// an error code with the last error set.
int pointmap_of(const Tavix::PointMap& pointmap, const Tavix::Size* size,
                std::shared_ptr<PointMapObject>* out);
// The marker geometry, checked; false with the last error set otherwise.
bool coded_type(const Tavix::CodedCircleMarkerType& type, vision::CodedType* out);

struct Located {
    int code = 0;
    Eigen::Vector2d pixel;
    Eigen::Vector3d point;  // metres, in the point map's frame
};

// Coded markers found in `gray` whose code is unique there and whose centre
// has a 3D point in `pm`.
std::vector<Located> locate_coded(const vision::Gray& gray, const PointMapObject& pm,
                                  const vision::CodedType& type);

// Pairs of markers with the same code in `a` and `b`.
void match_codes(const std::vector<Located>& a, const std::vector<Located>& b,
                 std::vector<Eigen::Vector3d>* points_a, std::vector<Eigen::Vector3d>* points_b);

// p' = T (scale p) for valid points, normals rotated; the point map's lock held.
void transform_points(PointMapObject& pm, const Eigen::Isometry3d& transform, double scale = 1.0);

}  // namespace tvx::tools
