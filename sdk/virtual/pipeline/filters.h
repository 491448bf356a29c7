// Filters on a capture's depths and points: smoothing, noise removal,
// downsampling and normals. Depths only ever move along each pixel's ray.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pipeline/render_cache.h"

namespace tvx {

// Noise removal: a point is isolated when fewer than `needed` (a tenth of
// noise_removal_point_number, from 1 to 8) of its eight neighbours (those
// beyond the image's border counting as near) lie within
// the distance of its depth (auto: 0.5 % of the depth plus six times the
// depth sigma of the faintest measurable fringes there, at least 1 mm, so
// that it never takes measured surface).
struct NoiseRemoval {
    bool on = false, manual = false;
    int needed = 0;
    double distance = 0;
    double quadratic = 0;  // auto: the sigma term's limit per squared mm of depth
    static constexpr double kSigmas = 6.0;
    static constexpr int kReach = 1;  // rows the decision reads on either side

    explicit NoiseRemoval(const Tavix::X1::CaptureOptions& o) {
        manual = o.noise_removal_distance > 0;
        on = (o.use_auto_noise_removal || manual) && o.noise_removal_point_number > 0;
        needed = std::clamp(o.noise_removal_point_number / 10, 1, 8);
        distance = o.noise_removal_distance;
    }

    bool isolated(const double* depth, int width, int height, int r, int c) const {
        const double z = depth[std::size_t(r) * width + c];
        const double limit = manual ? distance : std::max(1.0, z * (0.005 + quadratic * z));
        int close = 0;
        if (r > 0 && r + 1 < height && c > 0 && c + 1 < width) {
            const double* p = depth + std::size_t(r) * width + c;
            const double near[8] = {p[-width - 1], p[-width], p[-width + 1], p[-1],
                                    p[1],          p[width - 1], p[width], p[width + 1]};
            for (double zn : near) close += zn != 0 && std::fabs(zn - z) <= limit;
            return close < needed;
        }
        // At the image's border the missing neighbours do not count against a point.
        for (int rr = r - 1; rr <= r + 1; ++rr) {
            for (int cc = c - 1; cc <= c + 1; ++cc) {
                if (rr == r && cc == c) continue;
                if (rr < 0 || rr >= height || cc < 0 || cc >= width) {
                    ++close;
                    continue;
                }
                const double zn = depth[std::size_t(rr) * width + cc];
                close += zn != 0 && std::fabs(zn - z) <= limit;
            }
        }
        return close < needed;
    }
};

// Smooths depth along rows then columns with a Gaussian in pixels that skips
// neighbours across depth steps; `scratch` holds the pass between them.
void smooth_depth(std::vector<double>& scratch, const CameraModel& m, const Tavix::X1::CaptureOptions& o,
                  double* depth);

// Points from depths along each pixel's ray, dropping isolated points and
// those off the downsampling grid.
void write_points(const RenderCache& cache, const Pose& out, bool identity, const NoiseRemoval& noise,
                  double downsample_mm, double* depth, double* confidence, double* points);

// The isolated points of row r, appended to *dropped.
void find_isolated(const CameraModel& m, const NoiseRemoval& noise, const double* depth, int r,
                   std::vector<std::size_t>* dropped);

// Invalidates the points find_isolated found.
void drop_isolated(const std::vector<std::size_t>& dropped, double* depth, double* confidence, double* points);

// Normals of the plane fitted to the valid points within `radius` pixels,
// facing the camera.
void write_normals(int width, int height, const Pose& out, int radius, const double* points, double* normals);

}  // namespace tvx
