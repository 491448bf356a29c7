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
#include "pipeline/depth_law.h"
#include "pipeline/filters.h"
#include "scene/scene.h"

namespace tvx {
namespace {

using Tavix::ROI;

// The image's level is (linear light)^gamma, so a change of light by a factor
// f changes levels by f^gamma, and a change of level by g needs g^(1/gamma).
double light_factor(double level_ratio, double gamma) { return std::pow(level_ratio, 1.0 / gamma); }

// Brightness the automatic exposures aim at (mean grey level of the region).
constexpr double kTarget2d = 128.0;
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

// The settings an X2 capture shares with an X1 one, for either record.
template <class Options>
Tavix::X1::CaptureOptions single_options(const Options& o) {
    if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) return o;
    else return single_camera_options(o);
}

// The fringes are metered by the law the capture measures with
// (fringe_stats): every exposure a candidate, 3 to 100 ms, then gain at
// 100 ms.
struct Fringes {
    Exposure exposure;
    FringeStats stats;
};

bool meter_fringes(CameraObject& camera, Tavix::X1::CaptureOptions o, const ROI& roi, Exposure e, Fringes* out) {
    o.hdr_exposure_times = 0;
    o.exposure_time_3d = e.ms;
    o.gain_3d = e.db;
    out->exposure = e;
    return fringe_stats(camera, o, roi, &out->stats);
}

bool meter_all(CameraObject& camera, const Tavix::X1::CaptureOptions& o, const ROI& roi, std::vector<Fringes>* out) {
    out->clear();
    for (int ms = kExposureMinMs; ms <= kExposureMaxMs; ++ms) {
        Fringes f;
        if (!meter_fringes(camera, o, roi, {ms, 0.0f}, &f)) return false;
        out->push_back(f);
    }
    for (int db = 1; db <= int(kGainMaxDb); ++db) {
        Fringes f;
        if (!meter_fringes(camera, o, roi, {kExposureMaxMs, float(db)}, &f)) return false;
        out->push_back(f);
    }
    if (out->back().stats.seen == 0)
        return fail(false, kErrState, "nothing in the region to meter the fringes on");
    if (out->back().stats.valid == 0 && out->back().stats.saturated == 0)
        return fail(false, kErrState, "the region's fringes stay too faint at the longest exposure and the highest gain");
    return true;
}

// The 3D exposure: the most points measured with the white stripes clipped on
// at most kMaxSaturated3d of the region, the longest such exposure (least
// noise) among equals; never fewer points than the record's own exposure.
bool auto_expose_fringes(CameraObject& camera, const Tavix::X1::CaptureOptions& o, const ROI& roi, Exposure* out) {
    std::vector<Fringes> all;
    Fringes given;
    if (!meter_all(camera, o, roi, &all) || !meter_fringes(camera, o, roi, {o.exposure_time_3d, o.gain_3d}, &given))
        return false;
    const Fringes* best = nullptr;
    for (const Fringes& f : all) {
        if (f.stats.saturated > kMaxSaturated3d) continue;
        if (!best || f.stats.valid >= best->stats.valid - 1e-4) best = &f;  // ascending: later is longer
    }
    if (!best) {  // clipped everywhere: the least clipped
        for (const Fringes& f : all)
            if (!best || f.stats.saturated < best->stats.saturated) best = &f;
    }
    *out = given.stats.valid > best->stats.valid ? given.exposure : best->exposure;
    return true;
}

// The 3D exposure (the projector's fringes) and the 2D one.
template <class H, class Options>
bool auto_capture(const Call& call, const H& handle, Options& options, const ROI& roi) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    Exposure fringes;
    Metered image;
    if (!camera || !auto_expose_fringes(*camera, single_options(options), roi, &fringes) ||
        !auto_expose(*camera, look_2d(options, roi), {options.exposure_time_2d, options.gain_2d}, kTarget2d,
                     kMaxSaturated2d, &image))
        return false;
    options.exposure_time_3d = fringes.ms;
    options.gain_3d = fringes.db;
    options.exposure_time_2d = image.exposure.ms;
    options.gain_2d = image.exposure.db;
    return true;
}

// HDR: the shortest exposure keeps the white stripes unclipped, the longest
// lifts the faint fringes; a third sits between them when they are far
// apart. The set never measures fewer points than the record's own single
// exposure.
template <class H, class Options>
bool auto_hdr(const Call& call, const H& handle, Options& options, const ROI& roi) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = ready_camera(handle, options, &roi);
    if (!camera) return false;
    const Tavix::X1::CaptureOptions single = single_options(options);
    std::vector<Fringes> all;
    if (!meter_all(*camera, single, roi, &all)) return false;
    // Pixels still too faint at the longest exposure do not count.
    const double dark_floor = all.back().stats.dark;
    Exposure shortest = all.front().exposure, longest = all.back().exposure;
    for (const Fringes& f : all)
        if (f.stats.saturated <= kMaxSaturated3d) shortest = f.exposure;
    for (auto f = all.rbegin(); f != all.rend(); ++f)
        if (f->stats.dark <= dark_floor + kMaxDarkHdr) longest = f->exposure;
    if (longest.product() < shortest.product()) longest = shortest;
    const double ratio = longest.product() / shortest.product();
    const int count = ratio < 1.5 ? 1 : ratio < 6.0 ? 2 : 3;
    Exposure chosen[3] = {shortest, longest, longest};
    if (count == 1) chosen[1] = chosen[2] = shortest;
    if (count == 3) chosen[1] = exposure_for(std::sqrt(shortest.product() * longest.product()));
    Tavix::X1::CaptureOptions set = single;
    set.hdr_exposure_times = count;
    for (int i = 0; i < 3; ++i) {
        set.hdr_exposure_time_content[i] = chosen[i].ms;
        set.hdr_gain_content[i] = chosen[i].db;
        set.hdr_projector_brightness_content[i] = options.projector_brightness;
    }
    FringeStats merged, own;
    Tavix::X1::CaptureOptions plain = single;
    plain.hdr_exposure_times = 0;
    if (!fringe_stats(*camera, set, roi, &merged) || !fringe_stats(*camera, plain, roi, &own)) return false;
    if (merged.valid < own.valid && count < 3) {
        // The record's own exposure measures more: merge it in.
        const Exposure mine{options.exposure_time_3d, options.gain_3d};
        chosen[count] = mine;
        std::sort(chosen, chosen + count + 1,
                  [](const Exposure& a, const Exposure& b) { return a.product() < b.product(); });
        for (int i = count + 1; i < 3; ++i) chosen[i] = chosen[count];
        set.hdr_exposure_times = count + 1;
    }
    options.hdr_exposure_times = std::max(2, set.hdr_exposure_times);
    for (int i = 0; i < 3; ++i) {
        options.hdr_exposure_time_content[i] = chosen[i].ms;
        options.hdr_gain_content[i] = chosen[i].db;
        options.hdr_projector_brightness_content[i] = options.projector_brightness;
    }
    return true;
}

// Noise removal from the point density where the camera looks and the
// law's noise there: points lie one pixel's footprint apart (depth / focal
// length), and a measured surface scatters by at most the depth sigma of the
// faintest fringes. The distance takes five spacings or six such sigmas,
// whichever is larger, so that only edges and outliers fall; a point needs
// two of its eight neighbours within it.
constexpr double kNoiseRadiusSpacings = 5.0;
constexpr int kNoisePointNumber = 20;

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
    const Tavix::X1::CaptureOptions single = single_options(options);
    FringeStats stats;
    if (!fringe_stats(*camera, single, ROI{}, &stats)) return false;
    if (stats.seen == 0) return fail(false, kErrState, "no surface in view to measure the point density on");
    const CameraModel model = model_of(*camera);
    const double depth_mm = stats.median_depth_mm;
    const double spacing_mm = std::max(depth_mm / model.fx, options.downsample_distance);
    const Lights lights = make_lights(single, pattern_exposures(single, world()->ambient), model);
    const double depth_m = depth_mm * 1e-3;
    const double scatter_mm = 1e3 * faintest_sigma_per_z2(lights) * depth_m * depth_m;
    options.noise_removal_distance =
        std::min(1000.0, std::max(kNoiseRadiusSpacings * spacing_mm, NoiseRemoval::kSigmas * scatter_mm));
    options.noise_removal_point_number = kNoisePointNumber;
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
