#include "pipeline/option_checks.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace tvx {
namespace {

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

template <class T>
bool refuse(const char* what, T value, const std::string& range) {
    return fail(false, kErrInvalidArgument,
                std::string(what) + " " + std::to_string(value) + " is out of range (" + range + ")");
}

bool check_non_negative(const char* what, double v) {
    return (v >= 0 && std::isfinite(v)) || refuse(what, v, "0 or more");
}

bool area_mode(Tavix::CaptureMode mode) {
    return mode == Tavix::CaptureMode_Fast || mode == Tavix::CaptureMode_Normal || mode == Tavix::CaptureMode_Ultra ||
           mode == Tavix::CaptureMode_Robust || mode == Tavix::CaptureMode_AntiInterReflection;
}

}  // namespace

bool check_exposure(const char* what, double ms) {
    if (in_range(ms, kExposureMinMs, kExposureMaxMs)) return true;
    return refuse(what, ms, std::to_string(kExposureMinMs) + " to " + std::to_string(kExposureMaxMs) + " ms");
}

bool check_gain(const char* what, double db) {
    return in_range(db, kGainMinDb, kGainMaxDb) || refuse(what, db, "0 to 24 dB");
}

bool check_gamma(const char* what, double g) {
    return in_range(g, kGammaMin, kGammaMax) || refuse(what, g, "0.5 to 2");
}

bool check_brightness(const char* what, int b) {
    return in_range(b, 0, kProjectorBrightnessMax) || refuse(what, b, "0 to 255");
}

bool check_roi(const Tavix::ROI& roi, const CameraModel& model) {
    if (roi.width == 0 && roi.height == 0) return true;
    if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0 ||
        std::int64_t(roi.x) + roi.width > model.width || std::int64_t(roi.y) + roi.height > model.height)
        return fail(false, kErrInvalidArgument,
                    "roi (" + std::to_string(roi.x) + ", " + std::to_string(roi.y) + ", " +
                        std::to_string(roi.width) + ", " + std::to_string(roi.height) +
                        ") is not inside the " + std::to_string(model.width) + "x" +
                        std::to_string(model.height) + " image");
    return true;
}

bool check_options(const Tavix::X1::CaptureOptions& o, const CameraObject& camera, const CameraModel& model) {
    if (!check_exposure("exposure_time_2d", o.exposure_time_2d) ||
        !check_exposure("exposure_time_3d", o.exposure_time_3d) || !check_gain("gain_2d", o.gain_2d) ||
        !check_gain("gain_3d", o.gain_3d) || !check_gamma("gamma_2d", o.gamma_2d) ||
        !check_gamma("gamma_3d", o.gamma_3d) || !check_brightness("projector_brightness", o.projector_brightness))
        return false;
    if (o.hdr_exposure_times < 0 || o.hdr_exposure_times > 3)
        return refuse("hdr_exposure_times", o.hdr_exposure_times, "0 to 3");
    for (int i = 0; i < (o.hdr_exposure_times >= 2 ? o.hdr_exposure_times : 0); ++i) {
        if (!check_exposure("hdr_exposure_time_content entry", o.hdr_exposure_time_content[i]) ||
            !check_gain("hdr_gain_content entry", o.hdr_gain_content[i]) ||
            !check_brightness("hdr_projector_brightness_content entry", o.hdr_projector_brightness_content[i]))
            return false;
        if (!in_range(o.hdr_scan_times_content[i], 1, 16))
            return refuse("hdr_scan_times_content entry", o.hdr_scan_times_content[i], "1 to 16");
    }
    if (!in_range(o.scan_times, 1, 16)) return refuse("scan_times", o.scan_times, "1 to 16");
    if (!in_range(o.smoothness, Tavix::SmoothnessLevel_Off, Tavix::SmoothnessLevel_Strong))
        return refuse("smoothness", int(o.smoothness), "SmoothnessLevel_Off to SmoothnessLevel_Strong");
    if (!area_mode(o.capture_mode))
        return fail(false, kErrInvalidArgument,
                    "capture_mode " + std::to_string(o.capture_mode) + " is not a capture mode of an X1 camera");
    if (!(static_cast<std::uint32_t>(camera.device->info.support_capture_mode) &
          static_cast<std::uint32_t>(o.capture_mode)))
        return fail(false, kErrNotAvailable,
                    "the device does not support capture_mode " + std::to_string(o.capture_mode));
    if (!in_range(o.confidence_threshold, 0, 1))
        return refuse("confidence_threshold", o.confidence_threshold, "0 to 1");
    if (std::isnan(o.truncate_z_min) || std::isnan(o.truncate_z_max) || o.truncate_z_min > o.truncate_z_max)
        return fail(false, kErrInvalidArgument, "truncate_z_min must be a number not above truncate_z_max");
    if (!check_non_negative("downsample_distance", o.downsample_distance) ||
        !check_non_negative("noise_removal_distance", o.noise_removal_distance) ||
        !check_non_negative("noise_removal_point_number", o.noise_removal_point_number) ||
        !check_non_negative("bilateral_filter_depth_sigma", o.bilateral_filter_depth_sigma) ||
        !check_non_negative("bilateral_filter_space_sigma", o.bilateral_filter_space_sigma) ||
        !check_non_negative("smooth_sigma", o.smooth_sigma))
        return false;
    if (!in_range(o.bilateral_filter_kernal_size, 0, 31))
        return refuse("bilateral_filter_kernal_size", o.bilateral_filter_kernal_size, "0 to 31");
    if (!in_range(o.light_contrast_threshold, 0, 255))
        return refuse("light_contrast_threshold", o.light_contrast_threshold, "0 to 255");
    if (o.calc_normal_radius > 32) return refuse("calc_normal_radius", o.calc_normal_radius, "0 to 32");
    return check_roi(o.roi, model);
}

}  // namespace tvx
