// The text form of a camera's settings: `key = value` lines, one setting a
// line, that a person can read and edit and that load back exactly.
#pragma once

#include <array>
#include <map>
#include <string>

#include "core/core.h"

namespace tvx {

// Everything a settings file holds.
struct SettingsSnapshot {
    bool stereo = false;               // X2 settings (x2) rather than X1 (x1)
    Tavix::X1::CaptureOptions x1{};
    Tavix::X2::CaptureOptions x2{};
    bool colour = false;               // balance lines are written and accepted
    float balance[3] = {1.0f, 1.0f, 1.0f};
    int user_set = 0;
    std::array<std::string, Tavix::kUserSetCount> user_set_names;
    float bandwidth = 0.0f;            // MB/s
};

std::string format_settings(const SettingsSnapshot& settings);

// Reads `text` over `settings`: keys that the text leaves out keep their
// values. `lines` receives the line of each key read. Fails with "line N:
// reason" in *error for a malformed line, an unknown or repeated key, a value
// of the wrong form, or a file for the other kind of camera.
bool parse_settings(const std::string& text, SettingsSnapshot* settings, std::map<std::string, int>* lines,
                    std::string* error);

// Every field of the capture options, in record order: f(name, field).
template <class F>
void for_each_field(Tavix::X1::CaptureOptions& o, F&& f) {
    f("calc_normal", o.calc_normal);
    f("transform_to_camera", o.transform_to_camera);
    f("filter_range", o.filter_range);
    f("use_auto_noise_removal", o.use_auto_noise_removal);
    f("noise_removal_distance", o.noise_removal_distance);
    f("noise_removal_point_number", o.noise_removal_point_number);
    f("light_contrast_threshold", o.light_contrast_threshold);
    f("phase_filter_range", o.phase_filter_range);
    f("exposure_time_2d", o.exposure_time_2d);
    f("exposure_time_3d", o.exposure_time_3d);
    f("projector_brightness", o.projector_brightness);
    f("gain_2d", o.gain_2d);
    f("gain_3d", o.gain_3d);
    f("hdr_exposure_times", o.hdr_exposure_times);
    f("hdr_exposure_time_content", o.hdr_exposure_time_content);
    f("hdr_gain_content", o.hdr_gain_content);
    f("hdr_scan_times_content", o.hdr_scan_times_content);
    f("hdr_projector_brightness_content", o.hdr_projector_brightness_content);
    f("calc_normal_radius", o.calc_normal_radius);
    f("gamma_2d", o.gamma_2d);
    f("gamma_3d", o.gamma_3d);
    f("use_projector_capturing_2d_image", o.use_projector_capturing_2d_image);
    f("smoothness", o.smoothness);
    f("downsample_distance", o.downsample_distance);
    f("capture_mode", o.capture_mode);
    f("confidence_threshold", o.confidence_threshold);
    f("roi", o.roi);
    f("truncate_z_min", o.truncate_z_min);
    f("truncate_z_max", o.truncate_z_max);
    f("bilateral_filter_kernal_size", o.bilateral_filter_kernal_size);
    f("bilateral_filter_depth_sigma", o.bilateral_filter_depth_sigma);
    f("bilateral_filter_space_sigma", o.bilateral_filter_space_sigma);
    f("scan_times", o.scan_times);
    f("use_auto_bilateral_filter", o.use_auto_bilateral_filter);
    f("reflection_filter_threshold", o.reflection_filter_threshold);
    f("smooth_sigma", o.smooth_sigma);
    f("enable_2d_in_capture", o.enable_2d_in_capture);
}

template <class F>
void for_each_field(Tavix::X2::CaptureOptions& o, F&& f) {
    f("transform_to_camera", o.transform_to_camera);
    f("projector_brightness", o.projector_brightness);
    f("calc_normal", o.calc_normal);
    f("calc_normal_radius", o.calc_normal_radius);
    f("light_contrast_threshold", o.light_contrast_threshold);
    f("edge_noise_reduction_threshold", o.edge_noise_reduction_threshold);
    f("exposure_time_2d", o.exposure_time_2d);
    f("exposure_time_3d", o.exposure_time_3d);
    f("gain_2d", o.gain_2d);
    f("gain_3d", o.gain_3d);
    f("hdr_exposure_times", o.hdr_exposure_times);
    f("hdr_exposure_time_content", o.hdr_exposure_time_content);
    f("hdr_gain_content", o.hdr_gain_content);
    f("hdr_projector_brightness_content", o.hdr_projector_brightness_content);
    f("gamma_2d", o.gamma_2d);
    f("gamma_3d", o.gamma_3d);
    f("projector_color", o.projector_color);
    f("use_projector_capturing_2d_image", o.use_projector_capturing_2d_image);
    f("smoothness", o.smoothness);
    f("use_auto_noise_removal", o.use_auto_noise_removal);
    f("noise_removal_distance", o.noise_removal_distance);
    f("noise_removal_point_number", o.noise_removal_point_number);
    f("downsample_distance", o.downsample_distance);
    f("capture_mode", o.capture_mode);
    f("confidence_threshold", o.confidence_threshold);
    f("scan_times", o.scan_times);
    f("hdr_scan_times_content", o.hdr_scan_times_content);
    f("bilateral_filter_kernal_size", o.bilateral_filter_kernal_size);
    f("bilateral_filter_depth_sigma", o.bilateral_filter_depth_sigma);
    f("bilateral_filter_space_sigma", o.bilateral_filter_space_sigma);
    f("line_scanner_scan_time_ms", o.line_scanner_scan_time_ms);
    f("line_scanner_exposure_time_us", o.line_scanner_exposure_time_us);
    f("line_scanner_min_distance", o.line_scanner_min_distance);
    f("line_scanner_max_distance", o.line_scanner_max_distance);
    f("correspond2d", o.correspond2d);
    f("line_scanner_laser_position", o.line_scanner_laser_position);
    f("use_auto_bilateral_filter", o.use_auto_bilateral_filter);
    f("reflection_filter_threshold", o.reflection_filter_threshold);
    f("smooth_sigma", o.smooth_sigma);
    f("roi", o.roi);
    f("enable_2d_in_capture", o.enable_2d_in_capture);
    f("pointcloud_completion", o.pointcloud_completion);
    f("line_scanner_brightness_threshold", o.line_scanner_brightness_threshold);
    f("trigger_mode", o.trigger_mode);
    f("encoder_trigger_interval", o.encoder_trigger_interval);
    f("truncate_z_min", o.truncate_z_min);
    f("truncate_z_max", o.truncate_z_max);
    f("line_scanner_confidence", o.line_scanner_confidence);
    f("fixed_rate", o.fixed_rate);
    f("auto_set_fixed_rate", o.auto_set_fixed_rate);
    f("enable_transfer_control", o.enable_transfer_control);
}

}  // namespace tvx
