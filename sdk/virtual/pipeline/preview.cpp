// What the camera would see for given settings, from the noise-free render:
// the statistics the automatic settings measure with.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "camera/optics.h"
#include "pipeline/capture.h"
#include "pipeline/depth_law.h"
#include "pipeline/light.h"
#include "pipeline/frames.h"
#include "pipeline/option_checks.h"
#include "pipeline/render_cache.h"

namespace tvx {

namespace {

// Half-open bounds, x1 and y1 excluded; the stride applies to rows and columns alike.
struct Region {
    int x0, x1, y0, y1, stride;
};

// The region's bounds and a stride that samples about 40000 pixels.
Region sampled(const Tavix::ROI& roi, const CameraModel& m) {
    // A roi of zero width and height stands for the whole image, and its x and y are then ignored.
    const bool whole = roi.width == 0 && roi.height == 0;
    Region g{whole ? 0 : roi.x, whole ? m.width : roi.x + roi.width, whole ? 0 : roi.y,
             whole ? m.height : roi.y + roi.height, 1};
    const double area = double(g.x1 - g.x0) * (g.y1 - g.y0);
    // Rounding down keeps the sample at 40000 or more where the region has that many: 1920 x 1200
    // gives sqrt(57.6) = 7.59, so stride 7 and about 47000 pixels. Smaller regions are read in
    // full.
    g.stride = std::max(1, static_cast<int>(std::sqrt(area / 40000.0)));
    return g;
}

}  // namespace

// Sorts the sampled pixels that see a surface into valid, saturated or dark, one class each, so
// the three fractions are shares of the pixels seen and not of the region.
bool fringe_stats(CameraObject& camera, const Tavix::X1::CaptureOptions& o, Tavix::ROI roi, FringeStats* out) {
    auto w = world();
    auto cache = camera_render(camera, *w, single_camera(camera));
    const CameraModel& m = cache->model;
    // Must come before sampled(), whose bounds index the render directly.
    if (!check_roi(roi, m)) return false;
    const std::vector<Exposure3d> exposures = pattern_exposures(o, w->ambient);
    const Lights lights = make_lights(o, exposures, m);
    const Region g = sampled(roi, m);
    std::size_t seen = 0, valid = 0, saturated = 0, dark = 0;
    std::vector<float> sigmas, depths;
    for (int r = g.y0; r < g.y1; r += g.stride) {
        for (int c = g.x0; c < g.x1; c += g.stride) {
            const Texel t = cache->texel(std::size_t(r) * m.width + c);
            if (t.z == 0) continue;
            ++seen;
            depths.push_back(t.z);
            float conf, sigma;
            measurable(lights, t, &conf, &sigma);
            // Only pixels with some confidence add a noise figure; the depth median above takes
            // the rejected ones too.
            if (conf > 0) {
                ++valid;
                sigmas.push_back(sigma);
                continue;
            }
            // Saturated means that ambient plus full projector light reaches full scale in all the
            // exposures. A pixel that one exposure leaves below it, yet none can measure, counts
            // as dark.
            bool all_saturated = true;
            for (int k = 0; k < lights.count; ++k)
                all_saturated &= lights.exposure[k].ambient * t.shade_q + lights.exposure[k].projector * t.lit_q >= 1;
            ++(all_saturated ? saturated : dark);
        }
    }
    // Reorders the vector it is given. An even count yields the upper of the two middle values, so
    // 1, 2, 3, 4 gives 3; an empty one gives 0.
    auto median = [](std::vector<float>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return double(v[v.size() / 2]);
    };
    // At least 1, so that a region that sees nothing reports zeros instead of dividing by zero.
    // The factor 1000 below turns metres into millimetres.
    const double n = std::max<std::size_t>(1, seen);
    *out = {valid / n, saturated / n, dark / n, 1000.0 * median(sigmas), 1000.0 * median(depths), seen};
    return true;
}

// Computes the 2D image levels at sampled pixels without taking a picture. Unlike fringe_stats, it
// also counts pixels with no depth, with whatever light the blur spread onto them.
bool preview_stats(CameraObject& camera, const ImageSettings& settings, Tavix::ROI roi, RegionStats* out) {
    if (!out) return fail(false, kErrInvalidArgument, "no statistics record");
    if (!check_exposure("exposure time", settings.exposure_ms) || !check_gain("gain", settings.gain_db) ||
        !check_gamma("gamma", settings.gamma) || !check_brightness("projector brightness", settings.projector_brightness))
        return false;
    auto w = world();
    const Tavix::CameraID camid = single_camera(camera);
    auto cache = camera_render(camera, *w, camid);
    const CameraModel& m = cache->model;
    if (!check_roi(roi, m)) return false;
    const bool whole = roi.width == 0 && roi.height == 0;
    const int x0 = whole ? 0 : roi.x, x1 = whole ? m.width : roi.x + roi.width;
    const int y0 = whole ? 0 : roi.y, y1 = whole ? m.height : roi.y + roi.height;
    const double area = double(x1 - x0) * (y1 - y0);
    const int stride = std::max(1, static_cast<int>(std::sqrt(area / 40000.0)));
    const double scale = settings.exposure_ms * db_to_linear(settings.gain_db);
    const double projector = settings.projector_on ? kProjector2d * settings.projector_brightness / 255.0 : 0;
    const GammaTable gamma(settings.gamma);
    float balance[3];
    {
        // Held just for the copy, so the pixel loop runs on one consistent balance without
        // blocking others.
        std::lock_guard<std::mutex> lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, balance);
    }
    RegionStats stats{};
    double sums[3] = {0, 0, 0};
    std::uint64_t count = 0, saturated = 0, dark = 0;
    for (int r = y0; r < y1; r += stride) {
        for (int c = x0; c < x1; c += stride) {
            const std::size_t i = std::size_t(r) * m.width + c;
            const double shade = kAmbient2d * w->ambient * scale, lit = projector * scale;
            int captured[3], raw[3];
            if (!m.colour) {
                const Texel t = cache->texel(i);
                raw[0] = raw[1] = raw[2] = captured[0] = captured[1] = captured[2] =
                    gamma(std::min(shade * t.shade() + lit * t.lit(), 1.0));
            } else {
                const Texel t = cache->texel(i);
                float ratio[3];
                cache->colours[i].ratios(ratio);
                for (int k = 0; k < 3; ++k) {
                    // The limit at full scale comes before the white balance: a channel that
                    // reaches it under a balance of 0.5 enters the gamma table as 0.5. The means
                    // use the unbalanced levels, the other statistics the balanced ones.
                    const double linear = std::min(ratio[k] * (shade * kTint[k] * t.shade() + lit * t.lit()), 1.0);
                    raw[k] = gamma(linear);
                    captured[k] = gamma(linear * balance[k]);
                }
            }
            for (int k = 0; k < 3; ++k) sums[k] += raw[k];
            // The brightest channel decides both tests: 255, 40, 10 counts as saturated, and a
            // pixel is dark only if all three channels are. The histogram takes the integer mean,
            // here 101.
            const int top = std::max({captured[0], captured[1], captured[2]});
            if (top == 255) ++saturated;
            if (top <= kDarkLevel) ++dark;
            ++stats.histogram[m.colour ? (captured[0] + captured[1] + captured[2]) / 3 : captured[0]];
            ++count;
        }
    }
    for (int k = 0; k < 3; ++k) stats.mean[k] = sums[k] / count;
    stats.saturated_fraction = double(saturated) / count;
    stats.dark_fraction = double(dark) / count;
    *out = stats;
    return true;
}

}  // namespace tvx
