// What the second camera of an X2 sees of a point the first one measured.
#pragma once

#include <cmath>

#include "pipeline/render_cache.h"
#include "pipeline/rows.h"

namespace tvx {

// Whether the surface the right camera shows at a pixel (its render's z) is
// the point at depth z there, not something in front of or behind it.
inline bool right_depth_agrees(float texel_z, double z) { return texel_z != 0 && std::fabs(texel_z - z) <= 0.01 * z; }

// Whether the right camera sees the point p (left camera coordinates): its
// pixel there shows a surface within 1 % of the point's depth. (u, v): the
// point's position in the right image, -1 where it falls behind the camera.
inline bool seen_by_right(const RenderCache& right_cache, const Pose& left_to_right, Vec3 p, double* u, double* v) {
    const CameraModel& right = right_cache.model;
    const Vec3 in_right = left_to_right.apply(p);
    *u = -1, *v = -1;
    if (in_right.z > 0) right.project(in_right.x, in_right.y, in_right.z, u, v);
    const long col = round_pixel(*u, -1), row = round_pixel(*v, -1);
    if (col < 0 || col >= right.width || row < 0 || row >= right.height) return false;
    return right_depth_agrees(right_cache.z[std::size_t(row) * right.width + col], in_right.z);
}

}  // namespace tvx
