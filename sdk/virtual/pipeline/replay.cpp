#include "pipeline/replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipeline/filters.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

// Depth and confidence of the recorded points that pass the region, the
// confidence threshold and the truncation; 0 elsewhere.
void measured_depths(const World::Replay& replay, const Tavix::X1::CaptureOptions& o, double* depth,
                     double* confidence) {
    const int width = replay.width, height = replay.height;
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? height : o.roi.y + o.roi.height;
    const bool recorded = !replay.confidence.empty();
    parallel_rows(height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                const double* p = &replay.points[3 * i];
                const double mm = p[2] * 1000.0;
                const double cf = recorded ? replay.confidence[i] : 1.0;
                const bool valid = !std::isnan(p[0]) && !std::isnan(p[1]) && mm > 0 && r >= y0 && r < y1 &&
                                   c >= x0 && c < x1 && cf >= o.confidence_threshold && cf > 0 &&
                                   mm >= o.truncate_z_min && mm <= o.truncate_z_max;
                depth[i] = valid ? mm : 0;
                confidence[i] = valid ? cf : 0;
            }
        }
    });
}

// Points at the filtered depths along the recorded rays, dropping those off
// the downsampling grid and the isolated ones, as a rendered frame's.
void place_points(const World::Replay& replay, const CameraModel& grid, const Tavix::X1::CaptureOptions& o,
                  const Pose& out, double* depth, double* confidence, double* points) {
    const NoiseRemoval noise(o);
    const bool identity = out.is_identity();
    keep_points(grid, noise, o.downsample_distance, depth, confidence, points,
                [&](std::size_t i, double depth_mm, double* p) {
                    const double* q = &replay.points[3 * i];
                    const double scale = depth_mm / (q[2] * 1000.0);
                    Vec3 v{q[0] * scale, q[1] * scale, q[2] * scale};
                    if (!identity) v = out.apply(v);
                    p[0] = v.x, p[1] = v.y, p[2] = v.z;
                });
}

}  // namespace

void replay_frame(const World::Replay& replay, const Tavix::X1::CaptureOptions& o, const CameraModel& camera,
                  const Pose& out, std::vector<double>& scratch, ImageObject* image, PointMapObject* points,
                  double* depth, double* confidence) {
    if (image) std::memcpy(image->data, replay.image.data(), replay.image.size());
    if (!points) return;
    // The recording's own grid, which need not be the camera's; the camera's
    // focal length still sets the downsampling cells.
    CameraModel grid = camera;
    grid.width = replay.width;
    grid.height = replay.height;
    measured_depths(replay, o, depth, confidence);
    smooth_depth(scratch, grid, o, depth);
    place_points(replay, grid, o, out, depth, confidence, points->points);
}

}  // namespace tvx
