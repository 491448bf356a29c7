/*
 * Checks a capture options record against a camera and reports the first field that does not fit.
 * A table of ranges, looked up by field name, covers the numeric fields; hand-written rules then
 * cover enumerations, the device's modes, the region and fields that bound each other. The table
 * runs first, because the later rules count on values being in range. options_problem joins these
 * steps for each model, and options_error and refuse_options only turn its answer into a text or a
 * last error.
 */
#include "camera/option_rules.h"

#include <charconv>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "camera/limits.h"
#include "camera/settings_file.h"

namespace tvx {
namespace {

// The inclusive range of a numeric field (of each entry, for a table).
struct Limit {
    // Compared as text with the name for_each_field reports, so a renamed field needs the same
    // change here or its range is no longer checked.
    const char* field;
    double lo, hi;
    const char* unit = "";  // with its leading space
};

constexpr double kScanTimesMax = 8;
constexpr double kFilterDistanceMaxMm = 1000, kTruncateLimitMm = 100000;

// What both models take: the sensor's and the projector's real ranges.
// Brightness 0 would light no fringes, so 1 is the floor; the HDR tables take
// what their plain fields take.
const std::vector<Limit>& shared_limits() {
    static const std::vector<Limit> limits = {
        {"exposure_time_2d", kExposureMinMs, kExposureMaxMs, " ms"},
        {"exposure_time_3d", kExposureMinMs, kExposureMaxMs, " ms"},
        {"gain_2d", kGainMinDb, kGainMaxDb, " dB"},
        {"gain_3d", kGainMinDb, kGainMaxDb, " dB"},
        {"gamma_2d", kGammaMin, kGammaMax},
        {"gamma_3d", kGammaMin, kGammaMax},
        {"projector_brightness", kProjectorBrightnessMin, kProjectorBrightnessMax},
        {"hdr_exposure_times", 0, 3},
        {"hdr_exposure_time_content", kExposureMinMs, kExposureMaxMs, " ms"},
        {"hdr_gain_content", kGainMinDb, kGainMaxDb, " dB"},
        {"hdr_projector_brightness_content", kProjectorBrightnessMin, kProjectorBrightnessMax},
        {"hdr_scan_times_content", 1, kScanTimesMax},
        {"scan_times", 1, kScanTimesMax},
        {"calc_normal_radius", 0, 32, " pixels"},
        {"light_contrast_threshold", 0, 255},
        {"noise_removal_distance", 0, kFilterDistanceMaxMm, " mm"},
        {"noise_removal_point_number", 0, 100},
        {"downsample_distance", 0, kFilterDistanceMaxMm, " mm"},
        {"confidence_threshold", 0, 1},
        {"bilateral_filter_kernal_size", 0, 31, " pixels"},
        {"bilateral_filter_depth_sigma", 0, kFilterDistanceMaxMm, " mm"},
        {"bilateral_filter_space_sigma", 0, 1000, " pixels"},
        {"smooth_sigma", 0, 1000, " pixels"},
        {"truncate_z_min", -kTruncateLimitMm, kTruncateLimitMm, " mm"},
        {"truncate_z_max", -kTruncateLimitMm, kTruncateLimitMm, " mm"},
    };
    return limits;
}

// The X2's own: its edge filter and the line scanner's.
const std::vector<Limit>& stereo_limits() {
    // The lambda runs once, on first use: it copies the shared table and appends to it, so a limit
    // added there holds for an X2 too.
    static const std::vector<Limit> limits = [] {
        std::vector<Limit> all = shared_limits();
        all.insert(all.end(), {
                                  {"edge_noise_reduction_threshold", 0, 255},
                                  {"line_scanner_scan_time_ms", 1, 60000, " ms"},
                                  {"line_scanner_exposure_time_us", 10, 10000, " us"},
                                  {"line_scanner_min_distance", 0, 10000, " mm"},
                                  {"line_scanner_max_distance", 0, 10000, " mm"},
                                  {"line_scanner_brightness_threshold", 0, 255},
                                  {"line_scanner_confidence", 0, 1},
                                  {"encoder_trigger_interval", 1, 65535},
                                  {"fixed_rate", 0.001, 100, " kHz"},
                              });
        return all;
    }();
    return limits;
}

// The pointer stays good after the call because both tables are static and are not changed once
// built.
const Limit* find_limit(const std::vector<Limit>& limits, const char* field) {
    for (const Limit& limit : limits)
        if (std::string(limit.field) == field) return &limit;
    return nullptr;
}

// Numbers as a person writes them: a float32 field's value in its own
// shortest digits, so that 24.5 does not read 24.5000000.
template <class T>
std::string text_of(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        // Fixed notation keeps a bound such as 100000 from being printed in its shorter form,
        // 1e+05.
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed).ptr;
        return std::string(buffer, end);
    } else {
        return std::to_string(static_cast<std::int64_t>(v));
    }
}

template <class T>
Problem outside(const std::string& field, T v, const Limit& limit) {
    return {field, "= " + text_of(v) + " is outside " + text_of(limit.lo) + " to " + text_of(limit.hi) + limit.unit};
}

template <class T>
bool in_limit(T v, const Limit& limit) {
    const double d = static_cast<double>(v);
    return d >= limit.lo && d <= limit.hi;  // NaN fails
}

// The numeric fields against the table, in record order.
template <class Options>
std::optional<Problem> table_problem(const Options& o, const std::vector<Limit>& limits) {
    std::optional<Problem> problem;
    // The walk gets a copy because o is const; nothing is written back.
    Options copy = o;
    for_each_field(copy, [&](const char* name, const auto& field) {
        using T = std::remove_cv_t<std::remove_reference_t<decltype(field)>>;  // arrays stay arrays
        // The visitor cannot stop the walk, so this test keeps the first problem from being
        // replaced by a later one.
        if (problem) return;
        const Limit* limit = find_limit(limits, name);
        // A field without an entry passes here. The region and the enumerations have none and are
        // left to the rules further down.
        if (!limit) return;
        if constexpr (std::is_array_v<T>) {
            // The whole array is checked, including entries beyond the number the record says it
            // uses; the message names the entry by its index.
            for (std::size_t i = 0; i < std::extent_v<T> && !problem; ++i)
                if (!in_limit(field[i], *limit))
                    problem = outside(std::string(name) + "[" + std::to_string(i) + "]", field[i], *limit);
        } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            if (!in_limit(field, *limit)) problem = outside(name, field, *limit);
        }
    });
    return problem;
}

// Compares for equality, not by bits, so a combination of modes is refused, and so are the line
// scan modes, which are not area captures.
bool area_mode(std::int32_t mode) {
    return mode == Tavix::CaptureMode_Fast || mode == Tavix::CaptureMode_Normal || mode == Tavix::CaptureMode_Ultra ||
           mode == Tavix::CaptureMode_Robust || mode == Tavix::CaptureMode_AntiInterReflection;
}

Problem not_one_of(const char* field, std::int64_t v, const char* choices) {
    return {field, "= " + std::to_string(v) + " is not " + choices};
}

// The rules that are not ranges: enumerations, the device's modes, the
// region, and the fields that bound each other.
template <class Options>
std::optional<Problem> shared_rules(const CameraObject& camera, const Options& o) {
    if (o.smoothness < Tavix::SmoothnessLevel_Off || o.smoothness > Tavix::SmoothnessLevel_Strong)
        return not_one_of("smoothness", o.smoothness, "SmoothnessLevel_Off to SmoothnessLevel_Strong");
    // Must come before the mask test below: a mode of 3 shares bit 1 with a device that supports
    // only CaptureMode_Fast and would pass there.
    if (!area_mode(o.capture_mode))
        return not_one_of("capture_mode", o.capture_mode,
                          "CaptureMode_Fast, Normal, Ultra, Robust or AntiInterReflection");
    if (!(camera.device->info.support_capture_mode & o.capture_mode))
        return Problem{"capture_mode", "= " + std::to_string(o.capture_mode) + " is not supported by this device"};
    // Equal bounds are accepted. A NaN, for which this comparison would be false, has already been
    // refused by the table.
    if (o.truncate_z_min > o.truncate_z_max)
        return Problem{"truncate_z_min", "= " + text_of(o.truncate_z_min) + " is above truncate_z_max = " +
                                             text_of(o.truncate_z_max)};
    if (!roi_is_valid(camera, o.roi))
        return Problem{"roi", "= (" + std::to_string(o.roi.x) + ", " + std::to_string(o.roi.y) + ", " +
                                  std::to_string(o.roi.width) + ", " + std::to_string(o.roi.height) +
                                  ") is not a region of this camera (see GetRoiRange)"};
    return std::nullopt;
}

std::optional<Problem> stereo_rules(const Tavix::X2::CaptureOptions& o) {
    const std::int32_t cam = o.transform_to_camera;
    // Both cameras at once is refused as well, since the result can be in only one frame.
    if (cam != Tavix::CameraID_NONE && cam != Tavix::CameraID_Left && cam != Tavix::CameraID_Right)
        return not_one_of("transform_to_camera", cam, "CameraID_Left, CameraID_Right or CameraID_NONE (the world)");
    const std::int32_t colour = o.projector_color;
    // One colour or none: 4 & 3 = 0 passes, 3 & 2 = 2 is a mixture and is refused, and 0 passes as
    // no colour. Negative values are dropped before the bit test.
    if (colour < 0 || colour > Tavix::ProjectorColor_White || (colour & (colour - 1)) != 0)
        return not_one_of("projector_color", colour, "a ProjectorColor");
    if (o.trigger_mode < Tavix::TriggerMode_SoftWare || o.trigger_mode > Tavix::TriggerMode_FixedRate)
        return not_one_of("trigger_mode", o.trigger_mode, "TriggerMode_SoftWare to TriggerMode_FixedRate");
    // A maximum of 0 switches the limit off; any other must be strictly above the minimum, so 500
    // with a minimum of 500 is refused.
    if (o.line_scanner_max_distance != 0 && o.line_scanner_max_distance <= o.line_scanner_min_distance)
        return Problem{"line_scanner_max_distance",
                       "= " + std::to_string(o.line_scanner_max_distance) +
                           " is neither 0 (no limit) nor above line_scanner_min_distance = " +
                           std::to_string(o.line_scanner_min_distance)};
    // A profile lasts its exposure, which bounds a rate set by hand.
    const double fastest_khz = 1000.0 / o.line_scanner_exposure_time_us;
    // With an exposure of 2000 us the fastest rate is 1000 / 2000 = 0.5 kHz, so a fixed_rate of 1
    // is refused, unless auto_set_fixed_rate is on, when the stored rate is not compared. The
    // division cannot meet a zero, as the table has already required at least 10 us.
    if (!o.auto_set_fixed_rate && o.fixed_rate > fastest_khz)
        return Problem{"fixed_rate", "= " + text_of(o.fixed_rate) +
                                         " kHz is above 1000 / line_scanner_exposure_time_us = " +
                                         text_of(fastest_khz)};
    return std::nullopt;
}

template <class Options>
bool refuse_options_of(const CameraObject& camera, const Options& options) {
    auto problem = options_problem(camera, options);
    // True means the options are accepted; fail runs, and sets the last error, only when there is
    // a problem.
    return !problem || fail(false, kErrInvalidArgument, "options: " + problem->message());
}

}  // namespace

std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X1::CaptureOptions& o) {
    if (auto problem = table_problem(o, shared_limits())) return problem;
    return shared_rules(camera, o);
}

std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X2::CaptureOptions& o) {
    // The order matters: stereo_rules divides by the exposure time, which this table has to have
    // bounded first. It also decides which problem is reported when a record has several.
    if (auto problem = table_problem(o, stereo_limits())) return problem;
    if (auto problem = shared_rules(camera, o)) return problem;
    return stereo_rules(o);
}

std::optional<std::string> options_error(const CameraObject& camera, const Tavix::X1::CaptureOptions& options) {
    if (auto problem = options_problem(camera, options)) return problem->message();
    return std::nullopt;
}

std::optional<std::string> options_error(const CameraObject& camera, const Tavix::X2::CaptureOptions& options) {
    if (auto problem = options_problem(camera, options)) return problem->message();
    return std::nullopt;
}

bool refuse_options(const CameraObject& camera, const Tavix::X1::CaptureOptions& options) {
    return refuse_options_of(camera, options);
}

bool refuse_options(const CameraObject& camera, const Tavix::X2::CaptureOptions& options) {
    return refuse_options_of(camera, options);
}

}  // namespace tvx
