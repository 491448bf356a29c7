// Filters on a capture's depths and points: smoothing, noise removal,
// downsampling and normals. Depths only ever move along each pixel's ray.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

#include "pipeline/depth_law.h"
#include "pipeline/render_cache.h"
#include "pipeline/rows.h"

namespace tvx {

// Noise removal: a point is isolated when fewer than `needed` (a tenth of
// noise_removal_point_number, from 1 to 8) of its eight neighbours (those
// beyond the image's border counting as near) lie within the distance of its
// depth. Auto: 0.5 % of the depth, at least 1 mm, and at least six times
// the point's own depth sigma by the law, so that it never takes measured
// surface, however faint.
struct NoiseRemoval {
    bool on = false, manual = false;
    int needed = 0;
    double distance = 0;
    const RenderCache* cache = nullptr;  // auto: the texels the law reads
    Lights lights{};
    static constexpr double kSigmas = 6.0;
    static constexpr int kReach = 1;  // rows the decision reads on either side

    // A replayed frame has no render to read the law from: the geometric
    // limits only.
    explicit NoiseRemoval(const Tavix::X1::CaptureOptions& o) {
        manual = o.noise_removal_distance > 0;
        on = (o.use_auto_noise_removal || manual) && o.noise_removal_point_number > 0;
        needed = std::clamp(o.noise_removal_point_number / 10, 1, 8);
        distance = o.noise_removal_distance;
    }
    NoiseRemoval(const Tavix::X1::CaptureOptions& o, const RenderCache& render, const Lights& law) : NoiseRemoval(o) {
        cache = &render;
        lights = law;
    }

    // The distance (mm) for pixel i at depth z (mm), from its law sigma (m).
    double limit(double z, float sigma) const {
        return manual ? distance : std::max({1.0, 0.005 * z, kSigmas * 1000.0 * double(sigma)});
    }
    double limit_at(std::size_t i, double z) const {
        if (manual || !cache) return limit(z, 0.0f);
        float conf, sigma;
        measurable(lights, cache->texel(i), &conf, &sigma);
        return limit(z, sigma);
    }

    bool isolated(const double* depth, int width, int height, int r, int c) const {
        const std::size_t i = std::size_t(r) * width + c;
        const double z = depth[i];
        const double limit = limit_at(i, z);
        int close = 0;
        if (r > 0 && r + 1 < height && c > 0 && c + 1 < width) {
            const double* p = depth + i;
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

// Downsampling keeps the pixel (r, c) at depth_mm: one point per cell of
// about distance_mm across.
bool on_grid(const CameraModel& m, double distance_mm, double depth_mm, int r, int c);

// Points from depths, dropping those off the downsampling grid and the
// isolated ones; place(i, depth_mm, p) writes a kept point. The depths stay
// untouched until every decision is made, so none depends on the order of
// the rows.
template <class Place>
void keep_points(const CameraModel& m, const NoiseRemoval& noise, double downsample_mm, double* depth,
                 double* confidence, double* points, const Place& place) {
    const int width = m.width, height = m.height;
    std::mutex mutex;
    std::vector<std::size_t> dropped;
    parallel_rows(height, [&](int r0, int r1) {
        std::vector<std::size_t> mine;
        for (int r = r0; r < r1; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                double* p = points + 3 * i;
                if (depth[i] == 0 || (downsample_mm > 0 && !on_grid(m, downsample_mm, depth[i], r, c)) ||
                    (noise.on && noise.isolated(depth, width, height, r, c))) {
                    if (depth[i] != 0) mine.push_back(i);
                    p[0] = p[1] = p[2] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                place(i, depth[i], p);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        dropped.insert(dropped.end(), mine.begin(), mine.end());
    });
    for (std::size_t i : dropped) depth[i] = 0, confidence[i] = 0;
}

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
