#include "camera/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "camera/optics.h"
#include "camera/settings_file.h"

namespace tvx {
namespace {

using Tavix::ROI;
using Tavix::ROIRange;

// The sensor and its region rules.

Tavix::Size sensor_size(const CameraObject& camera) {
    const CameraModel model = model_of(camera);
    return {model.width, model.height};
}

constexpr int kRoiXStep = 8, kRoiYStep = 4, kRoiWidthStep = 16, kRoiHeightStep = 8, kRoiMinSide = 64;

bool is_whole_image(const ROI& roi) { return roi.x == 0 && roi.y == 0 && roi.width == 0 && roi.height == 0; }

// The multiple of step nearest to v (ties upwards), in 64 bits.
std::int64_t nearest_multiple(std::int64_t v, std::int64_t step) {
    std::int64_t down = v >= 0 ? v / step * step : -((-v + step - 1) / step * step);
    return v - down >= step - (v - down) ? down + step : down;
}

bool is_single_known_mode(std::int32_t mode) {
    return mode > 0 && mode <= Tavix::CaptureMode_LineArrayShift && (mode & (mode - 1)) == 0;
}

template <class Options>
std::optional<Problem> check_options(const CameraObject& camera, const Options& o) {
    auto exposure_ok = [](int v) { return v >= kExposureMinMs && v <= kExposureMaxMs; };
    auto gain_ok = [](float v) { return v >= kGainMinDb && v <= kGainMaxDb; };
    auto gamma_ok = [](float v) { return v >= kGammaMin && v <= kGammaMax; };
    auto brightness_ok = [](int v) { return v >= 1 && v <= kProjectorBrightnessMax; };
    const std::string exposure = range_text(kExposureMinMs, kExposureMaxMs) + " ms";
    const std::string gain = range_text(kGainMinDb, kGainMaxDb) + " dB";
    const std::string gamma = range_text(kGammaMin, kGammaMax);
    const std::string brightness = range_text(1, kProjectorBrightnessMax);

    std::optional<Problem> problem;
    Options copy = o;
    for_each_field(copy, [&](const char* name, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_floating_point_v<T>)
            if (!problem && std::isnan(field)) problem = Problem{name, "must be a number, not NaN"};
    });
    if (problem) return problem;

    if (!exposure_ok(o.exposure_time_2d)) return Problem{"exposure_time_2d", exposure};
    if (!exposure_ok(o.exposure_time_3d)) return Problem{"exposure_time_3d", exposure};
    if (!gain_ok(o.gain_2d)) return Problem{"gain_2d", gain};
    if (!gain_ok(o.gain_3d)) return Problem{"gain_3d", gain};
    if (!gamma_ok(o.gamma_2d)) return Problem{"gamma_2d", gamma};
    if (!gamma_ok(o.gamma_3d)) return Problem{"gamma_3d", gamma};
    if (!brightness_ok(o.projector_brightness)) return Problem{"projector_brightness", brightness};
    if (o.hdr_exposure_times < 0 || o.hdr_exposure_times > 3) return Problem{"hdr_exposure_times", range_text(0, 3)};
    for (int i = 0; i < 3; ++i) {
        if (!exposure_ok(o.hdr_exposure_time_content[i])) return Problem{"hdr_exposure_time_content", exposure};
        if (!gain_ok(o.hdr_gain_content[i])) return Problem{"hdr_gain_content", gain};
        if (!brightness_ok(o.hdr_projector_brightness_content[i]))
            return Problem{"hdr_projector_brightness_content", brightness};
        if (o.hdr_scan_times_content[i] < 1 || o.hdr_scan_times_content[i] > 8)
            return Problem{"hdr_scan_times_content", range_text(1, 8)};
    }
    if (o.scan_times < 1 || o.scan_times > 8) return Problem{"scan_times", range_text(1, 8)};
    if (o.smoothness < Tavix::SmoothnessLevel_Off || o.smoothness > Tavix::SmoothnessLevel_Strong)
        return Problem{"smoothness", "is not a SmoothnessLevel"};
    if (!is_single_known_mode(o.capture_mode)) return Problem{"capture_mode", "is not a CaptureMode"};
    if (!(camera.device->info.support_capture_mode & o.capture_mode))
        return Problem{"capture_mode", "is not supported by this device"};
    if (!roi_is_valid(camera, o.roi)) return Problem{"roi", "is not a valid region of this camera (see GetRoiRange)"};
    if constexpr (std::is_same_v<Options, Tavix::X2::CaptureOptions>) {
        const std::int32_t cam = o.transform_to_camera;
        if (cam <= 0 || (cam & (cam - 1)) != 0 || !(camera.camid & cam))
            return Problem{"transform_to_camera", "is not one camera of this device"};
        const std::int32_t colour = o.projector_color;
        if (colour < 0 || colour > Tavix::ProjectorColor_White || (colour & (colour - 1)) != 0)
            return Problem{"projector_color", "is not a ProjectorColor"};
        if (o.trigger_mode < Tavix::TriggerMode_SoftWare || o.trigger_mode > Tavix::TriggerMode_FixedRate)
            return Problem{"trigger_mode", "is not a TriggerMode"};
    }
    return std::nullopt;
}

template <class Options>
bool refuse_options_of(const CameraObject& camera, const Options& options) {
    auto problem = check_options(camera, options);
    if (!problem) return true;
    return fail(false, kErrInvalidArgument, "options: " + problem->field + " " + problem->reason);
}

}  // namespace

std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X1::CaptureOptions& o) {
    return check_options(camera, o);
}

std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X2::CaptureOptions& o) {
    return check_options(camera, o);
}

bool refuse_options(const CameraObject& camera, const Tavix::X1::CaptureOptions& options) {
    return refuse_options_of(camera, options);
}

bool refuse_options(const CameraObject& camera, const Tavix::X2::CaptureOptions& options) {
    return refuse_options_of(camera, options);
}

std::optional<std::string> options_error(const CameraObject& camera, const Tavix::X1::CaptureOptions& options) {
    if (auto problem = check_options(camera, options)) return problem->field + " " + problem->reason;
    return std::nullopt;
}

std::optional<std::string> options_error(const CameraObject& camera, const Tavix::X2::CaptureOptions& options) {
    if (auto problem = check_options(camera, options)) return problem->field + " " + problem->reason;
    return std::nullopt;
}

ROIRange roi_range(const CameraObject& camera) {
    const Tavix::Size size = sensor_size(camera);
    ROIRange range;
    range.x_step = kRoiXStep;
    range.y_step = kRoiYStep;
    range.width_step = kRoiWidthStep;
    range.height_step = kRoiHeightStep;
    range.width_min = kRoiMinSide;
    range.height_min = kRoiMinSide;
    range.width_max = size.width / kRoiWidthStep * kRoiWidthStep;
    range.height_max = size.height / kRoiHeightStep * kRoiHeightStep;
    return range;
}

bool roi_is_valid(const CameraObject& camera, const ROI& roi) {
    if (is_whole_image(roi)) return true;
    const Tavix::Size size = sensor_size(camera);
    const ROIRange r = roi_range(camera);
    const std::int64_t right = std::int64_t{roi.x} + roi.width, bottom = std::int64_t{roi.y} + roi.height;
    return roi.x >= 0 && roi.y >= 0 && roi.x % r.x_step == 0 && roi.y % r.y_step == 0 &&
           roi.width >= r.width_min && roi.width <= r.width_max && roi.width % r.width_step == 0 &&
           roi.height >= r.height_min && roi.height <= r.height_max && roi.height % r.height_step == 0 &&
           right <= size.width && bottom <= size.height;
}

ROI adjust_roi(const CameraObject& camera, ROI roi) {
    if (is_whole_image(roi)) return roi;
    const Tavix::Size size = sensor_size(camera);
    const ROIRange r = roi_range(camera);
    // Sizes first, to the nearest allowed step, then the corner, kept inside.
    auto side = [](std::int32_t v, std::int32_t step, std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest_multiple(v, step), lo, hi));
    };
    auto corner = [](std::int32_t v, std::int32_t step, std::int32_t limit) {
        const std::int64_t last = std::int64_t{limit} / step * step;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest_multiple(v, step), 0, last));
    };
    ROI out;
    out.width = side(roi.width, r.width_step, r.width_min, r.width_max);
    out.height = side(roi.height, r.height_step, r.height_min, r.height_max);
    out.x = corner(roi.x, r.x_step, size.width - out.width);
    out.y = corner(roi.y, r.y_step, size.height - out.height);
    return out;
}

bool balance_ratio_ok(float ratio) { return ratio >= kBalanceRatioMin && ratio <= kBalanceRatioMax; }

std::string balance_range_text() { return range_text(kBalanceRatioMin, kBalanceRatioMax); }

bool refuse_null(const void* p, const char* what) {
    if (p) return true;
    return fail(false, kErrInvalidArgument, std::string(what) + " is null");
}

}  // namespace tvx
