// Automatic settings of the virtual cameras, measured on what the camera would
// see: white balance, 2D and 3D exposure, HDR exposures and noise removal.
// Each behaviour is written once over the camera object; the X1 and X2 entry
// points at the end only log the call and hand over.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "camera/camera_settings.h"
#include "camera/option_rules.h"
#include "camera/optics.h"
#include "pipeline/capture.h"
#include "scene/scene.h"

namespace tvx {
namespace {

using Tavix::ROI;

// The image's level is (linear light)^gamma, so a change of light by a factor
// f changes levels by f^gamma, and a change of level by g needs g^(1/gamma).
double light_factor(double level_ratio, double gamma) { return std::pow(level_ratio, 1.0 / gamma); }

// Brightness the automatic exposures aim at (mean grey level of the region).
constexpr double kTarget2d = 128.0;
constexpr double kTarget3d = 150.0;        // the fringes need contrast, their peaks no clipping
constexpr double kMaxSaturated2d = 0.01;   // fraction of the region allowed at 255
constexpr double kMaxSaturated3d = 0.002;
constexpr double kMaxDarkHdr = 0.01;       // HDR: the longest exposure leaves at most this much dark
constexpr double kMaxGainProduct = kExposureMaxMs * 15.848931924611133;  // 100 ms at 24 dB

// Exposure time and gain, which act on the image together as their product.
struct Exposure {
    int ms;
    float db;
    double product() const { return ms * std::pow(10.0, db / 20.0); }
    bool operator==(const Exposure& o) const { return ms == o.ms && db == o.db; }
};

// The exposure giving `product`: time first; gain only once time is at its longest.
Exposure exposure_for(double product) {
    product = std::clamp(product, double(kExposureMinMs), kMaxGainProduct);
    if (product <= kExposureMaxMs + 0.5) return {static_cast<int>(std::lround(product)), 0.0f};
    const float db = static_cast<float>(20.0 * std::log10(product / kExposureMaxMs));
    return {kExposureMaxMs, std::clamp(db, kGainMinDb, kGainMaxDb)};
}

// Mean captured grey level (after white balance) from the histogram.
double brightness(const RegionStats& stats) {
    double sum = 0, count = 0;
    for (int level = 0; level < 256; ++level) {
        sum += double(level) * stats.histogram[level];
        count += stats.histogram[level];
    }
    return count > 0 ? sum / count : 0.0;
}

struct Look {
    ImageSettings settings;
    ROI roi;
};

bool measure(CameraObject& camera, const Look& look, Exposure e, RegionStats* stats) {
    ImageSettings s = look.settings;
    s.exposure_ms = e.ms;
    s.gain_db = e.db;
    return preview_stats(camera, s, look.roi, stats);
}

struct Metered {
    Exposure exposure;
    double level;
    double saturated;
};

// The exposure bringing the region's mean level nearest `target` with at
// most `max_saturated` of it clipped. Output levels follow (time x gain) to
// the power gamma, so each step predicts the next product directly.
bool auto_expose(CameraObject& camera, const Look& look, Exposure start, double target, double max_saturated,
                 Metered* out) {
    RegionStats stats;
    Exposure e = exposure_for(start.product());
    for (int step = 0; step < 12; ++step) {
        if (!measure(camera, look, e, &stats)) return false;
        const double level = brightness(stats);
        double factor = level < 0.5 ? 16.0 : light_factor(target / level, look.settings.gamma);
        if (stats.saturated_fraction > max_saturated) factor = std::min(factor, 0.7);
        const Exposure next = exposure_for(e.product() * factor);
        if (next == e) break;
        e = next;
    }
    // Settle between the neighbouring exposure times (gain is continuous).
    std::vector<Exposure> candidates = {e};
    if (e.db == 0.0f) {
        if (e.ms > kExposureMinMs) candidates.push_back({e.ms - 1, 0.0f});
        if (e.ms < kExposureMaxMs) candidates.push_back({e.ms + 1, 0.0f});
    }
    bool found = false;
    for (const Exposure& c : candidates) {
        if (!measure(camera, look, c, &stats)) return false;
        const Metered m{c, brightness(stats), stats.saturated_fraction};
        auto better = [&](const Metered& a, const Metered& b) {
            const bool a_ok = a.saturated <= max_saturated, b_ok = b.saturated <= max_saturated;
            if (a_ok != b_ok) return a_ok;
            return std::abs(a.level - target) < std::abs(b.level - target);
        };
        if (!found || better(m, *out)) *out = m;
        found = true;
    }
    if (out->level <= kDarkLevel && out->exposure.product() >= kMaxGainProduct * 0.999)
        return fail(false, kErrState, "the region stays dark at the longest exposure and the highest gain");
    return true;
}

template <class Options>
Look look_2d(const Options& o, const ROI& roi) {
    return {{o.exposure_time_2d, o.gain_2d, o.gamma_2d, o.projector_brightness, o.use_projector_capturing_2d_image},
            roi};
}

template <class Options>
Look look_3d(const Options& o, const ROI& roi) {
    return {{o.exposure_time_3d, o.gain_3d, o.gamma_3d, o.projector_brightness, true}, roi};
}

// The open camera of a handle, with options and region it can use.
template <class H, class Options>
std::shared_ptr<CameraObject> ready_camera(const H& handle, const Options& options, const ROI* roi) {
    auto camera = find_camera(handle, true);
    if (!camera) return nullptr;
    if (auto why = options_error(*camera, options))
        return fail(nullptr, kErrInvalidArgument, "options: " + *why);
    if (roi && !roi_is_valid(*camera, *roi))
        return fail(nullptr, kErrInvalidArgument,
                    "the region is outside the sensor, off its steps or of a refused size (see GetRoiRange)");
    return camera;
}

// ---------------------------------------------------------------------------
// The behaviours.

// Ratios that bring the region to grey at `target`: the ratios scale the
// light of each channel before gamma.
template <class H, class Options>
bool auto_white_balance(const Call& call, const H& handle, int target, const Options& options, const ROI& roi) {
    if (call.injected()) return call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    if (!camera) return false;
    if (!has_colour_camera(*camera))
        return fail(false, kErrNotAvailable, "the device's cameras are monochrome: there is no colour balance");
    if (target < 1 || target > 255) return fail(false, kErrInvalidArgument, "target grey level must be 1 to 255");
    RegionStats stats;
    const Look look = look_2d(options, roi);
    if (!preview_stats(*camera, look.settings, roi, &stats)) return false;
    float ratios[3];
    for (int k = 0; k < 3; ++k) {
        if (stats.mean[k] < 1.0)
            return fail(false, kErrState, "the region is too dark to balance: lengthen the exposure");
        if (stats.mean[k] > 254.0)
            return fail(false, kErrState, "the region is saturated: shorten the exposure");
        ratios[k] = static_cast<float>(light_factor(target / stats.mean[k], options.gamma_2d));
        if (!(ratios[k] >= kBalanceRatioMin && ratios[k] <= kBalanceRatioMax))
            return fail(false, kErrInvalidArgument,
                        "grey level " + std::to_string(target) +
                            " is out of reach of balance ratios 0.25 to 4 at this exposure");
    }
    std::lock_guard<std::mutex> lock(camera->mutex);
    std::copy(ratios, ratios + 3, camera->balance);
    return true;
}

template <class H, class Options>
bool auto_2d_exposure(const Call& call, const H& handle, Options& options, const ROI& roi) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    Metered m;
    if (!camera || !auto_expose(*camera, look_2d(options, roi), {options.exposure_time_2d, options.gain_2d},
                                kTarget2d, kMaxSaturated2d, &m))
        return false;
    options.exposure_time_2d = m.exposure.ms;
    options.gain_2d = m.exposure.db;
    return true;
}

// The 3D exposure (the projector's fringes lit) and the 2D one.
template <class H, class Options>
bool auto_capture(const Call& call, const H& handle, Options& options, const ROI& roi) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    Metered lit, image;
    if (!camera ||
        !auto_expose(*camera, look_3d(options, roi), {options.exposure_time_3d, options.gain_3d}, kTarget3d,
                     kMaxSaturated3d, &lit) ||
        !auto_expose(*camera, look_2d(options, roi), {options.exposure_time_2d, options.gain_2d}, kTarget2d,
                     kMaxSaturated2d, &image))
        return false;
    options.exposure_time_3d = lit.exposure.ms;
    options.gain_3d = lit.exposure.db;
    options.exposure_time_2d = image.exposure.ms;
    options.gain_2d = image.exposure.db;
    return true;
}

// The smallest exposure product for which pred(stats) holds, by bisection
// over the product (pred must only turn true as the exposure grows).
template <class Pred>
bool smallest_exposure(CameraObject& camera, const Look& look, Pred pred, Exposure* out) {
    RegionStats stats;
    double lo = kExposureMinMs, hi = kMaxGainProduct;
    if (!measure(camera, look, exposure_for(lo), &stats)) return false;
    if (pred(stats)) return *out = exposure_for(lo), true;
    if (!measure(camera, look, exposure_for(hi), &stats)) return false;
    if (!pred(stats)) return *out = exposure_for(hi), true;
    for (int step = 0; step < 14; ++step) {
        const double mid = std::sqrt(lo * hi);
        if (!measure(camera, look, exposure_for(mid), &stats)) return false;
        (pred(stats) ? hi : lo) = mid;
    }
    *out = exposure_for(hi);
    return true;
}

// HDR: the shortest exposure keeps the highlights unclipped, the longest
// lifts the shadows; a third sits between them when they are far apart.
template <class H, class Options>
bool auto_hdr(const Call& call, const H& handle, Options& options, const ROI& roi) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    if (!camera) return false;
    const Look look = look_3d(options, roi);
    RegionStats darkest;
    if (!measure(*camera, look, exposure_for(kMaxGainProduct), &darkest)) return false;
    // Pixels that stay dark at the longest exposure (nothing there) do not count.
    const double dark_floor = darkest.dark_fraction;
    Exposure shortest, longest;
    if (!smallest_exposure(*camera, look, [](const RegionStats& s) { return s.saturated_fraction > kMaxSaturated3d; },
                           &shortest) ||
        !smallest_exposure(*camera, look,
                           [&](const RegionStats& s) { return s.dark_fraction <= dark_floor + kMaxDarkHdr; },
                           &longest))
        return false;
    // The last exposure below clipping.
    shortest = exposure_for(std::max(double(kExposureMinMs), shortest.product() * 0.9));
    if (longest.product() < shortest.product()) longest = shortest;
    const double ratio = longest.product() / shortest.product();
    const int count = ratio < 1.5 ? 1 : ratio < 6.0 ? 2 : 3;
    Exposure chosen[3] = {shortest, longest, longest};
    if (count == 1) chosen[1] = chosen[2] = shortest;
    if (count == 3) chosen[1] = exposure_for(std::sqrt(shortest.product() * longest.product()));
    options.hdr_exposure_times = count;
    for (int i = 0; i < 3; ++i) {
        options.hdr_exposure_time_content[i] = chosen[i].ms;
        options.hdr_gain_content[i] = chosen[i].db;
        options.hdr_projector_brightness_content[i] = options.projector_brightness;
    }
    return true;
}

// Noise removal from the point density where the camera looks: points lie
// one pixel's footprint apart, depth / focal length. An isolated cluster is
// noise when it has fewer than a quarter of the points a disc of five
// spacings holds.
constexpr double kNoiseRadiusSpacings = 5.0;
constexpr double kNoiseFillFraction = 0.25;
constexpr int kDensityRays = 9;  // a kDensityRays x kDensityRays grid of probes over the image

template <class H, class Options>
bool auto_noise_removal(const Call& call, const H& handle, Options& options) {
    if (call.injected()) {
        out_capture_options(call, options);
        call.out("noise_removal_distance", &options.noise_removal_distance);
        call.out("noise_removal_point_number", &options.noise_removal_point_number);
        return call.result(false);
    }
    auto camera = ready_camera(handle, options, static_cast<const ROI*>(nullptr));
    if (!camera) return false;
    const CameraModel model = model_of(*camera);
    const auto w = world();
    const Tracer tracer(*w);
    const Pose to_world = model.camera_to_world();
    std::vector<double> depths;
    for (int i = 0; i < kDensityRays; ++i) {
        for (int j = 0; j < kDensityRays; ++j) {
            double x, y;
            model.unproject((j + 0.5) * model.width / kDensityRays, (i + 0.5) * model.height / kDensityRays, &x, &y);
            const Hit hit = tracer.trace(to_world.t, to_world.rotate({x, y, 1.0}), 1e-6, 0.0);
            if (hit.found) depths.push_back(hit.s);  // the ray's z grows by 1 per unit of s
        }
    }
    if (depths.empty()) return fail(false, kErrState, "no surface in view to measure the point density on");
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    const double depth_mm = depths[depths.size() / 2] * 1000.0;
    const double spacing_mm = std::max(depth_mm / model.fx, options.downsample_distance);
    const double disc_points = M_PI * kNoiseRadiusSpacings * kNoiseRadiusSpacings;
    options.noise_removal_distance = kNoiseRadiusSpacings * spacing_mm;
    options.noise_removal_point_number = static_cast<int>(std::lround(kNoiseFillFraction * disc_points));
    return true;
}

}  // namespace
}  // namespace tvx

// ---------------------------------------------------------------------------
// Entry points.

namespace Tavix {

using tvx::address_value;

bool X1::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}, {"target", std::int64_t{target}},
                                            {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_white_balance(call, *this, target, options, roi);
}

bool X2::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}, {"target", std::int64_t{target}},
                                            {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_white_balance(call, *this, target, options, roi);
}

bool X1::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)},
                                                 {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_capture(call, *this, options, roi);
}

bool X2::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)},
                                                 {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_capture(call, *this, options, roi);
}

bool X1::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)},
                                                    {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_hdr(call, *this, options, roi);
}

bool X2::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)},
                                                    {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_hdr(call, *this, options, roi);
}

bool X1::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    tvx::Call call("X1::GetAutoNoiseRemovalSetting",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::auto_noise_removal(call, *this, options);
}

bool X2::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    tvx::Call call("X2::GetAutoNoiseRemovalSetting",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::auto_noise_removal(call, *this, options);
}

bool X1::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)},
                                                 {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_2d_exposure(call, *this, options, roi);
}

bool X2::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)},
                                                 {"options", address_value(&options)}, {"roi", address_value(&roi)}});
    return tvx::auto_2d_exposure(call, *this, options, roi);
}

}  // namespace Tavix
