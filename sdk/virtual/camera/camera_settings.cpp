// Settings of the virtual cameras: temperatures, ranges, white balance
// ratios, stored capture options, settings files, region of interest, user
// sets, protective cover, link bandwidth and the X2 timestamp. Each behaviour
// is written once over the camera object; the X1 and X2 entry points at the
// end only log the call and hand over.
#include "camera/camera_settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <type_traits>

#include "camera/optics.h"
#include "data/files.h"
#include "scene/scene.h"
#include "camera/settings_file.h"

namespace tvx {
namespace {

using Tavix::ROI;
using Tavix::ROIRange;


Value roi_value(const ROI& roi) { return std::vector<std::int64_t>{roi.x, roi.y, roi.width, roi.height}; }

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Per-device state, kept apart from the bus so that it survives Close and
// Open, and only tavix_sim.reset() forgets it.

constexpr double kCoverTravelSeconds = 0.3;  // fully closed to fully open

struct UserSet {
    std::string name;
    std::optional<Tavix::X1::CaptureOptions> x1;  // stored capture options, none until saved
    std::optional<Tavix::X2::CaptureOptions> x2;
};

// The cover moves at constant speed; its state is computed from the last
// motion's start, so no thread drives it.
struct Cover {
    double from = 0.0;   // position at the start of the motion: 0 closed, 1 open
    int direction = 0;   // +1 opening, -1 closing, 0 at rest
    std::int64_t start_ns = 0;
    std::uint64_t motion = 0;  // counts motions, so that a waiting caller sees a reversal

    double position(std::int64_t now) const {
        const double travelled = static_cast<double>(now - start_ns) * 1e-9 / kCoverTravelSeconds;
        return std::clamp(from + direction * travelled, 0.0, 1.0);
    }
    Tavix::ProtectiveCoverStatus status(std::int64_t now) const {
        const double p = position(now);
        if (direction > 0) return p >= 1.0 ? Tavix::ProtectiveCoverStatus_Open : Tavix::ProtectiveCoverStatus_Opening;
        if (direction < 0) return p <= 0.0 ? Tavix::ProtectiveCoverStatus_Closed : Tavix::ProtectiveCoverStatus_Closing;
        return p >= 1.0 ? Tavix::ProtectiveCoverStatus_Open : Tavix::ProtectiveCoverStatus_Closed;
    }
    // Sends the cover towards open (+1) or closed (-1); a motion already
    // going that way carries on.
    void send(int towards, std::int64_t now) {
        if (direction == towards) return;
        from = position(now);
        direction = towards;
        start_ns = now;
        ++motion;
    }
};

struct DeviceSettings {
    std::array<UserSet, Tavix::kUserSetCount> user_sets;
    int current_user_set = 0;
    float bandwidth = 0.0f;  // MB/s; 0 until set: the port's maximum
    Cover cover;
    std::uint64_t captures = 0;
};

struct SettingsTable {
    // A leaf lock: taken with a camera's mutex held, never the other way round.
    std::mutex mutex;
    std::map<std::weak_ptr<DeviceObject>, DeviceSettings, std::owner_less<std::weak_ptr<DeviceObject>>> devices;
};

SettingsTable& settings_table() {
    static auto* table = new SettingsTable;  // never destroyed: reset hooks may run at exit
    return *table;
}

void reset_settings() {
    SettingsTable& t = settings_table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.devices.clear();
}

const bool g_registered = (add_reset_hook(reset_settings), true);

// Runs f(settings of the camera's device) under the table's lock.
template <class F>
auto with_device(const CameraObject& camera, F&& f) {
    SettingsTable& t = settings_table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto [entry, added] = t.devices.try_emplace(std::weak_ptr<DeviceObject>(camera.device));
    if (added) {
        entry->second.user_sets[0].name = "Default";
        for (int i = 1; i < Tavix::kUserSetCount; ++i) entry->second.user_sets[i].name = "UserSet" + std::to_string(i);
    }
    return f(entry->second);
}

// ---------------------------------------------------------------------------
// Temperatures: each sensor starts near room temperature at Open, warms
// towards a settled value over minutes, and captures add a little more.

struct Thermal {
    double ambient;       // at Open, Celsius
    double rise;          // settled warming while open
    double time_constant; // seconds
    double capture_rise;  // settled warming from captures
};

constexpr double kCapturesToWarm = 50.0;  // captures for 63% of capture_rise

constexpr Thermal kProjectorThermal = {26.0, 18.0, 600.0, 10.0};
// Indexed by CameraTempSelector.
constexpr Thermal kCameraThermal[] = {
    {24.0, 12.0, 480.0, 4.0},  // Camera
    {30.0, 16.0, 420.0, 5.0},  // CoreBoard
    {36.0, 20.0, 300.0, 6.0},  // FpgaCore
    {28.0, 12.0, 480.0, 4.0},  // Framegrabberboard
    {26.0, 10.0, 360.0, 5.0},  // Sensor
    {27.0, 11.0, 420.0, 4.0},  // SensorBoard
};
constexpr double kPerCameraOffset = 0.4;  // each further camera of a device runs a little warmer

float temperature(const Thermal& t, const CameraObject& camera, std::uint64_t captures, double extra) {
    const double seconds_open = static_cast<double>(steady_now_ns() - camera.opened_ns.load()) * 1e-9;
    const double warm = t.rise * (1.0 - std::exp(-std::max(seconds_open, 0.0) / t.time_constant));
    const double used = t.capture_rise * (1.0 - std::exp(-static_cast<double>(captures) / kCapturesToWarm));
    return static_cast<float>(t.ambient + extra + warm + used);
}

std::uint64_t device_captures(const CameraObject& camera) {
    return with_device(camera, [](DeviceSettings& s) { return s.captures; });
}

// ---------------------------------------------------------------------------
// Capture options against the camera's limits.

struct Problem {
    std::string field;
    std::string reason;
};

template <class T>
std::string range_text(T lo, T hi) {
    std::ostringstream text;
    text << "must be " << lo << " to " << hi;
    return text.str();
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
bool refuse_options(const CameraObject& camera, const Options& options) {
    auto problem = check_options(camera, options);
    if (!problem) return true;
    return fail(false, kErrInvalidArgument, "options: " + problem->field + " " + problem->reason);
}

// The record a device holds before anything is saved to it.
template <class Options>
Options factory_options() {
    Options options{};
    if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) options.filter_range = 0;
    return options;
}

template <class Options>
std::optional<Options>& stored_options(UserSet& set) {
    if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) return set.x1;
    else return set.x2;
}

// ---------------------------------------------------------------------------
// Link bandwidth, per port type.

struct BandwidthLimits {
    float min, max;
};

BandwidthLimits bandwidth_limits(const CameraObject& camera) {
    if (camera.device->info.type == Tavix::PortType_GIGE) return {10.0f, 118.0f};  // 1 Gb/s less framing
    return {20.0f, 380.0f};                                                         // USB 3 bulk transfers
}

float current_bandwidth(const CameraObject& camera, const DeviceSettings& s) {
    return s.bandwidth > 0.0f ? s.bandwidth : bandwidth_limits(camera).max;
}

// ---------------------------------------------------------------------------
// Shared behaviours. Each takes the opened call, answers an injection, finds
// the camera and does its work; failures set the last error and change
// nothing.

template <class H>
std::shared_ptr<CameraObject> open_camera(const H& handle) {
    return find_camera(handle, true);
}

bool refuse_null(const void* p, const char* what) {
    if (p) return true;
    return fail(false, kErrInvalidArgument, std::string(what) + " is null");
}

template <class H>
bool projector_temperature(const Call& call, const H& handle, float& celsius) {
    if (call.injected()) return call.out("celsius", &celsius), call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    celsius = temperature(kProjectorThermal, *camera, device_captures(*camera), 0.0);
    return true;
}

bool valid_selector(Tavix::CameraTempSelector selector) {
    if (selector >= Tavix::CameraTempSelector_Camera && selector <= Tavix::CameraTempSelector_SensorBoard) return true;
    return fail(false, kErrInvalidArgument, "unknown temperature selector " + std::to_string(selector));
}

// `which`: one camera of the device; none for an X1, which has one.
template <class H>
bool camera_temperature(const Call& call, const H& handle, std::optional<Tavix::CameraID> which,
                        Tavix::CameraTempSelector selector, float& celsius) {
    if (call.injected()) return call.out("celsius", &celsius), call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_selector(selector)) return false;
    const std::int32_t bit = which.value_or(camera->camid);
    if (bit <= 0 || (bit & (bit - 1)) != 0 || !(camera->camid & bit))
        return fail(false, kErrInvalidArgument, "the camera has no camera " + std::to_string(bit));
    int bit_index = 0;
    while ((1 << bit_index) != bit) ++bit_index;
    celsius = temperature(kCameraThermal[selector], *camera, device_captures(*camera), kPerCameraOffset * bit_index);
    return true;
}

template <class H, class T>
bool range(const Call& call, const H& handle, T* min, T* max, T lo, T hi, const char* min_name,
           const char* max_name) {
    if (call.injected()) return call.out(min_name, min), call.out(max_name, max), call.result(false);
    auto camera = find_camera(handle, false);
    if (!camera || !refuse_null(min, min_name) || !refuse_null(max, max_name)) return false;
    *min = lo;
    *max = hi;
    return true;
}

bool require_colour(const CameraObject& camera) {
    if (has_colour_camera(camera)) return true;
    return fail(false, kErrNotAvailable, "the device's cameras are monochrome: there is no colour balance");
}

// The channel of a selector (0 red, 1 green, 2 blue).
bool balance_channel(Tavix::BalanceSelector selector, int* channel) {
    if (selector < Tavix::BalanceSelector_Red || selector > Tavix::BalanceSelector_Blue)
        return fail(false, kErrInvalidArgument, "balance selector must be Red, Green or Blue");
    *channel = selector - Tavix::BalanceSelector_Red;
    return true;
}

bool balance_ratio_ok(float ratio) { return ratio >= kBalanceRatioMin && ratio <= kBalanceRatioMax; }

std::string balance_range_text() { return range_text(kBalanceRatioMin, kBalanceRatioMax); }

template <class H>
bool set_balance_ratio(const Call& call, const H& handle, Tavix::BalanceSelector selector, float ratio) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    int channel;
    if (!camera || !require_colour(*camera) || !balance_channel(selector, &channel)) return false;
    if (!balance_ratio_ok(ratio)) return fail(false, kErrInvalidArgument, "balance ratio " + balance_range_text());
    std::lock_guard<std::mutex> lock(camera->mutex);
    camera->balance[channel] = ratio;
    return true;
}

template <class H>
bool get_balance_ratio(const Call& call, const H& handle, Tavix::BalanceSelector selector, float* ratio) {
    if (call.injected()) return call.out("ratio", ratio), call.result(false);
    auto camera = open_camera(handle);
    int channel;
    if (!camera || !require_colour(*camera) || !balance_channel(selector, &channel) || !refuse_null(ratio, "ratio"))
        return false;
    std::lock_guard<std::mutex> lock(camera->mutex);
    *ratio = camera->balance[channel];
    return true;
}

template <class H>
bool get_balance_range(const Call& call, const H& handle, Tavix::BalanceSelector selector, float* min, float* max) {
    if (call.injected()) return call.out("min", min), call.out("max", max), call.result(false);
    auto camera = find_camera(handle, false);
    int channel;
    if (!camera || !require_colour(*camera) || !balance_channel(selector, &channel) || !refuse_null(min, "min") ||
        !refuse_null(max, "max"))
        return false;
    *min = kBalanceRatioMin;
    *max = kBalanceRatioMax;
    return true;
}

template <class H, class Options>
bool save_capture_options(const Call& call, const H& handle, const Options& options) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !refuse_options(*camera, options)) return false;
    with_device(*camera, [&](DeviceSettings& s) { stored_options<Options>(s.user_sets[s.current_user_set]) = options; });
    return true;
}

template <class H, class Options>
bool load_capture_options(const Call& call, const H& handle, Options& options) {
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    options = with_device(*camera, [](DeviceSettings& s) {
        const auto& stored = stored_options<Options>(s.user_sets[s.current_user_set]);
        return stored ? *stored : factory_options<Options>();
    });
    return true;
}

template <class H>
bool check_roi(const Call& call, const H& handle, const ROI& roi) {
    if (call.injected()) return call.result(false);
    auto camera = find_camera(handle, false);
    if (!camera) return false;
    if (!roi_is_valid(*camera, roi))
        return fail(false, kErrInvalidArgument, "the region is outside the sensor, off its steps or of a refused size");
    return true;
}

template <class H>
ROI auto_adjust_roi(const Call& call, const H& handle, const ROI& roi) {
    if (call.injected()) {
        ROI injected;
        call.out("x", &injected.x), call.out("y", &injected.y);
        call.out("width", &injected.width), call.out("height", &injected.height);
        return injected;
    }
    auto camera = find_camera(handle, false);
    if (!camera) return ROI{};
    return adjust_roi(*camera, roi);
}

template <class H>
bool get_roi_range(const Call& call, const H& handle, ROIRange& range) {
    if (call.injected()) {
        call.out("x_step", &range.x_step), call.out("y_step", &range.y_step);
        call.out("width_step", &range.width_step), call.out("height_step", &range.height_step);
        call.out("width_min", &range.width_min), call.out("height_min", &range.height_min);
        call.out("width_max", &range.width_max), call.out("height_max", &range.height_max);
        return call.result(false);
    }
    auto camera = find_camera(handle, false);
    if (!camera) return false;
    range = roi_range(*camera);
    return true;
}

bool valid_user_set(int index) {
    if (index >= 0 && index < Tavix::kUserSetCount) return true;
    return fail(false, kErrInvalidArgument,
                "user set " + std::to_string(index) + " does not exist (0 to " + std::to_string(Tavix::kUserSetCount - 1) + ")");
}

template <class H>
bool set_current_user_set(const Call& call, const H& handle, int index) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_user_set(index)) return false;
    with_device(*camera, [&](DeviceSettings& s) { s.current_user_set = index; });
    return true;
}

template <class H>
bool get_current_user_set(const Call& call, const H& handle, int& index) {
    if (call.injected()) return call.out("index", &index), call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    index = with_device(*camera, [](DeviceSettings& s) { return s.current_user_set; });
    return true;
}

template <class H>
bool set_user_set_name(const Call& call, const H& handle, int index, const char* name) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_user_set(index) || !refuse_null(name, "name")) return false;
    const std::size_t length = strnlen(name, Tavix::kUserSetNameSize);
    if (length >= Tavix::kUserSetNameSize)
        return fail(false, kErrInvalidArgument,
                    "user set names hold at most " + std::to_string(Tavix::kUserSetNameSize - 1) + " bytes");
    with_device(*camera, [&](DeviceSettings& s) { s.user_sets[index].name.assign(name, length); });
    return true;
}

template <class H>
bool get_user_set_name(const Call& call, const H& handle, int index, char* name) {
    if (call.injected()) return call.out_text("name", name, Tavix::kUserSetNameSize), call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_user_set(index) || !refuse_null(name, "name")) return false;
    const std::string text = with_device(*camera, [&](DeviceSettings& s) { return s.user_sets[index].name; });
    std::memcpy(name, text.c_str(), text.size() + 1);  // at most kUserSetNameSize bytes: checked when set
    return true;
}

// ---- protective cover

template <class H>
std::shared_ptr<CameraObject> cover_camera(const H& handle) {
    auto camera = open_camera(handle);
    if (camera && !camera->device->info.support_protective_cover)
        return fail(nullptr, kErrNotAvailable, "the device has no protective cover");
    return camera;
}

// Sends the cover towards open (+1) or closed (-1) and, when `wait`, returns
// once it is there. A motion the other way started meanwhile interrupts the
// wait.
bool move_cover(const CameraObject& camera, int towards, bool wait) {
    const auto target = towards > 0 ? Tavix::ProtectiveCoverStatus_Open : Tavix::ProtectiveCoverStatus_Closed;
    std::uint64_t motion = with_device(camera, [&](DeviceSettings& s) {
        s.cover.send(towards, steady_now_ns());
        return s.cover.motion;
    });
    while (wait) {
        if (!camera.device->plugged) return fail(false, kErrDisconnected, "the device is disconnected");
        std::int64_t remaining_ns = 0;
        const bool overtaken = with_device(camera, [&](DeviceSettings& s) {
            const std::int64_t now = steady_now_ns();
            if (s.cover.motion != motion) return true;
            if (s.cover.status(now) != target)
                remaining_ns = static_cast<std::int64_t>(std::abs((towards > 0 ? 1.0 : 0.0) - s.cover.position(now)) *
                                                         kCoverTravelSeconds * 1e9) + 1;
            return false;
        });
        if (overtaken)
            return fail(false, kErrState, std::string("the cover was sent the other way before it finished ") +
                                              (towards > 0 ? "opening" : "closing"));
        if (remaining_ns == 0) break;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(remaining_ns, 20'000'000)));
    }
    return true;
}

template <class H>
bool cover_command(const Call& call, const H& handle, int towards, bool wait) {
    if (call.injected()) return call.result(false);
    auto camera = cover_camera(handle);
    return camera && move_cover(*camera, towards, wait);
}

template <class H>
bool cover_status(const Call& call, const H& handle, Tavix::ProtectiveCoverStatus& status) {
    if (call.injected()) return call.out("status", &status), call.result(false);
    auto camera = cover_camera(handle);
    if (!camera) return false;
    status = with_device(*camera, [](DeviceSettings& s) { return s.cover.status(steady_now_ns()); });
    return true;
}

// ---- bandwidth and timestamp

template <class H>
bool set_bandwidth(const Call& call, const H& handle, float megabytes_per_second) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    const BandwidthLimits limits = bandwidth_limits(*camera);
    if (!(megabytes_per_second >= limits.min && megabytes_per_second <= limits.max))
        return fail(false, kErrInvalidArgument, "bandwidth " + range_text(limits.min, limits.max) + " MB/s on this port");
    with_device(*camera, [&](DeviceSettings& s) { s.bandwidth = megabytes_per_second; });
    return true;
}

// ---- settings files

constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

template <class Options>
SettingsSnapshot snapshot(CameraObject& camera) {
    SettingsSnapshot s;
    s.stereo = std::is_same_v<Options, Tavix::X2::CaptureOptions>;
    s.colour = has_colour_camera(camera);
    {
        std::lock_guard<std::mutex> lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, s.balance);
    }
    with_device(camera, [&](DeviceSettings& d) {
        s.user_set = d.current_user_set;
        for (int i = 0; i < Tavix::kUserSetCount; ++i) s.user_set_names[i] = d.user_sets[i].name;
        s.bandwidth = current_bandwidth(camera, d);
        const auto& stored = stored_options<Options>(d.user_sets[d.current_user_set]);
        Options& options = [&]() -> Options& {
            if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) return s.x1;
            else return s.x2;
        }();
        options = stored ? *stored : factory_options<Options>();
    });
    return s;
}

template <class H>
bool save_settings(const Call& call, const H& handle, const char* filename) {
    using Options = typename H::CaptureOptions;
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !refuse_null(filename, "file name")) return false;
    std::string error;
    if (!files::write_text_file(filename, format_settings(snapshot<Options>(*camera)), &error))
        return fail(false, kErrIo, error);
    return true;
}

// What is wrong with loaded settings, as "line N: reason", or an empty text.
template <class Options>
std::string loaded_settings_error(const CameraObject& camera, const SettingsSnapshot& s,
                                  const std::map<std::string, int>& lines) {
    auto at = [&](const std::string& key, const std::string& reason) {
        auto line = lines.find(key);
        return (line != lines.end() ? "line " + std::to_string(line->second) + ": " : std::string()) + key + " " +
               reason;
    };
    const Options& options = [&]() -> const Options& {
        if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) return s.x1;
        else return s.x2;
    }();
    if (auto problem = check_options(camera, options)) return at(problem->field, problem->reason);
    if (s.user_set < 0 || s.user_set >= Tavix::kUserSetCount)
        return at("user_set", range_text(0, Tavix::kUserSetCount - 1));
    for (int i = 0; i < Tavix::kUserSetCount; ++i)
        if (s.user_set_names[i].size() >= Tavix::kUserSetNameSize)
            return at("user_set_name_" + std::to_string(i),
                      "holds at most " + std::to_string(Tavix::kUserSetNameSize - 1) + " bytes");
    const char* balance_keys[3] = {"balance_red", "balance_green", "balance_blue"};
    for (int c = 0; c < 3; ++c)
        if (!balance_ratio_ok(s.balance[c])) return at(balance_keys[c], balance_range_text());
    const BandwidthLimits limits = bandwidth_limits(camera);
    if (!(s.bandwidth >= limits.min && s.bandwidth <= limits.max))
        return at("bandwidth", range_text(limits.min, limits.max) + " MB/s on this port");
    return "";
}

template <class H>
bool load_settings(const Call& call, const H& handle, const char* filename) {
    using Options = typename H::CaptureOptions;
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !refuse_null(filename, "file name")) return false;
    std::string text, error;
    if (!files::read_text_file(filename, kMaxSettingsFileBytes, &text, &error)) return fail(false, kErrIo, error);
    SettingsSnapshot s = snapshot<Options>(*camera);
    std::map<std::string, int> lines;
    if (!parse_settings(text, &s, &lines, &error)) return fail(false, kErrIo, std::string(filename) + ": " + error);
    error = loaded_settings_error<Options>(*camera, s, lines);
    if (!error.empty()) return fail(false, kErrIo, std::string(filename) + ": " + error);

    std::lock_guard<std::mutex> lock(camera->mutex);
    std::copy(s.balance, s.balance + 3, camera->balance);
    with_device(*camera, [&](DeviceSettings& d) {
        d.current_user_set = s.user_set;
        for (int i = 0; i < Tavix::kUserSetCount; ++i) d.user_sets[i].name = s.user_set_names[i];
        d.bandwidth = s.bandwidth;
        if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) d.user_sets[s.user_set].x1 = s.x1;
        else d.user_sets[s.user_set].x2 = s.x2;
    });
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the rest of the virtual device uses.

void note_capture(const CameraObject& camera) {
    with_device(camera, [](DeviceSettings& s) { ++s.captures; });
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

bool has_colour_camera(const CameraObject& camera) { return model_of(camera).colour; }

}  // namespace tvx

// ---------------------------------------------------------------------------
// Entry points.

namespace Tavix {

using tvx::address_value;

bool X1::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X1::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}, {"celsius", address_value(&celsius)}});
    return tvx::projector_temperature(call, *this, celsius);
}

bool X2::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X2::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}, {"celsius", address_value(&celsius)}});
    return tvx::projector_temperature(call, *this, celsius);
}

bool X1::GetCameraTemperature(CameraTempSelector selector, float& celsius) {
    tvx::Call call("X1::GetCameraTemperature", {{"handle", tvx::handle_value(*this)},
                                                {"selector", std::int64_t{selector}},
                                                {"celsius", address_value(&celsius)}});
    return tvx::camera_temperature(call, *this, std::nullopt, selector, celsius);
}

bool X2::GetCameraTemperature(CameraID camera, CameraTempSelector selector, float& celsius) {
    tvx::Call call("X2::GetCameraTemperature", {{"handle", tvx::handle_value(*this)},
                                                {"camera", std::int64_t{camera}},
                                                {"selector", std::int64_t{selector}},
                                                {"celsius", address_value(&celsius)}});
    return tvx::camera_temperature(call, *this, camera, selector, celsius);
}

bool X1::GetExposureTimeRange(int* min_ms, int* max_ms) {
    tvx::Call call("X1::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)},
                                                {"min_ms", address_value(min_ms)}, {"max_ms", address_value(max_ms)}});
    return tvx::range(call, *this, min_ms, max_ms, tvx::kExposureMinMs, tvx::kExposureMaxMs, "min_ms", "max_ms");
}

bool X2::GetExposureTimeRange(int* min_ms, int* max_ms) {
    tvx::Call call("X2::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)},
                                                {"min_ms", address_value(min_ms)}, {"max_ms", address_value(max_ms)}});
    return tvx::range(call, *this, min_ms, max_ms, tvx::kExposureMinMs, tvx::kExposureMaxMs, "min_ms", "max_ms");
}

bool X1::GetGainRange(float* min_db, float* max_db) {
    tvx::Call call("X1::GetGainRange", {{"handle", tvx::handle_value(*this)},
                                        {"min_db", address_value(min_db)}, {"max_db", address_value(max_db)}});
    return tvx::range(call, *this, min_db, max_db, tvx::kGainMinDb, tvx::kGainMaxDb, "min_db", "max_db");
}

bool X2::GetGainRange(float* min_db, float* max_db) {
    tvx::Call call("X2::GetGainRange", {{"handle", tvx::handle_value(*this)},
                                        {"min_db", address_value(min_db)}, {"max_db", address_value(max_db)}});
    return tvx::range(call, *this, min_db, max_db, tvx::kGainMinDb, tvx::kGainMaxDb, "min_db", "max_db");
}

bool X1::GetGammaRange(float* min, float* max) {
    tvx::Call call("X1::GetGammaRange", {{"handle", tvx::handle_value(*this)},
                                         {"min", address_value(min)}, {"max", address_value(max)}});
    return tvx::range(call, *this, min, max, tvx::kGammaMin, tvx::kGammaMax, "min", "max");
}

bool X2::GetGammaRange(float* min, float* max) {
    tvx::Call call("X2::GetGammaRange", {{"handle", tvx::handle_value(*this)},
                                         {"min", address_value(min)}, {"max", address_value(max)}});
    return tvx::range(call, *this, min, max, tvx::kGammaMin, tvx::kGammaMax, "min", "max");
}

bool X1::SetBalanceRatio(BalanceSelector selector, float ratio) {
    tvx::Call call("X1::SetBalanceRatio", {{"handle", tvx::handle_value(*this)},
                                           {"selector", std::int64_t{selector}}, {"ratio", double{ratio}}});
    return tvx::set_balance_ratio(call, *this, selector, ratio);
}

bool X1::GetBalanceRatio(BalanceSelector selector, float* ratio) {
    tvx::Call call("X1::GetBalanceRatio", {{"handle", tvx::handle_value(*this)},
                                           {"selector", std::int64_t{selector}}, {"ratio", address_value(ratio)}});
    return tvx::get_balance_ratio(call, *this, selector, ratio);
}

bool X1::GetBalanceRange(BalanceSelector selector, float* min, float* max) {
    tvx::Call call("X1::GetBalanceRange", {{"handle", tvx::handle_value(*this)}, {"selector", std::int64_t{selector}},
                                           {"min", address_value(min)}, {"max", address_value(max)}});
    return tvx::get_balance_range(call, *this, selector, min, max);
}

bool X1::SaveCaptureOptionParameters(const CaptureOptions& options) {
    tvx::Call call("X1::SaveCaptureOptionParameters",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::save_capture_options(call, *this, options);
}

bool X2::SaveCaptureOptionParameters(const CaptureOptions& options) {
    tvx::Call call("X2::SaveCaptureOptionParameters",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::save_capture_options(call, *this, options);
}

bool X1::LoadCaptureOptionParameters(CaptureOptions& options) {
    tvx::Call call("X1::LoadCaptureOptionParameters",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::load_capture_options(call, *this, options);
}

bool X2::LoadCaptureOptionParameters(CaptureOptions& options) {
    tvx::Call call("X2::LoadCaptureOptionParameters",
                   {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::load_capture_options(call, *this, options);
}

bool X1::LoadSettingFromFile(const char* filename) {
    tvx::Call call("X1::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    return tvx::load_settings(call, *this, filename);
}

bool X2::LoadSettingFromFile(const char* filename) {
    tvx::Call call("X2::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    return tvx::load_settings(call, *this, filename);
}

bool X1::SaveSettingToFile(const char* filename) {
    tvx::Call call("X1::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    return tvx::save_settings(call, *this, filename);
}

bool X2::SaveSettingToFile(const char* filename) {
    tvx::Call call("X2::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    return tvx::save_settings(call, *this, filename);
}

bool X1::CheckRoi(ROI roi) {
    tvx::Call call("X1::CheckRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::check_roi(call, *this, roi);
}

bool X2::CheckRoi(ROI roi) {
    tvx::Call call("X2::CheckRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::check_roi(call, *this, roi);
}

ROI X1::AutoAdjustRoi(ROI roi) {
    tvx::Call call("X1::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::auto_adjust_roi(call, *this, roi);
}

ROI X2::AutoAdjustRoi(ROI roi) {
    tvx::Call call("X2::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::auto_adjust_roi(call, *this, roi);
}

bool X1::GetRoiRange(ROIRange& range) {
    tvx::Call call("X1::GetRoiRange", {{"handle", tvx::handle_value(*this)}, {"range", address_value(&range)}});
    return tvx::get_roi_range(call, *this, range);
}

bool X2::GetRoiRange(ROIRange& range) {
    tvx::Call call("X2::GetRoiRange", {{"handle", tvx::handle_value(*this)}, {"range", address_value(&range)}});
    return tvx::get_roi_range(call, *this, range);
}

bool X1::SetCurrentUserSet(const int& index) {
    tvx::Call call("X1::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}}});
    return tvx::set_current_user_set(call, *this, index);
}

bool X2::SetCurrentUserSet(const int& index) {
    tvx::Call call("X2::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}}});
    return tvx::set_current_user_set(call, *this, index);
}

bool X1::GetCurrentUserSet(int& index) {
    tvx::Call call("X1::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}, {"index", address_value(&index)}});
    return tvx::get_current_user_set(call, *this, index);
}

bool X2::GetCurrentUserSet(int& index) {
    tvx::Call call("X2::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}, {"index", address_value(&index)}});
    return tvx::get_current_user_set(call, *this, index);
}

bool X1::SetUserSetName(const int& index, const char* name) {
    tvx::Call call("X1::SetUserSetName", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}},
                                          {"name", tvx::text_value(name)}});
    return tvx::set_user_set_name(call, *this, index, name);
}

bool X2::SetUserSetName(const int& index, const char* name) {
    tvx::Call call("X2::SetUserSetName", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}},
                                          {"name", tvx::text_value(name)}});
    return tvx::set_user_set_name(call, *this, index, name);
}

bool X1::GetUserSetName(const int& index, char* name) {
    tvx::Call call("X1::GetUserSetName", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}},
                                          {"name", address_value(name)}});
    return tvx::get_user_set_name(call, *this, index, name);
}

bool X2::GetUserSetName(const int& index, char* name) {
    tvx::Call call("X2::GetUserSetName", {{"handle", tvx::handle_value(*this)}, {"index", std::int64_t{index}},
                                          {"name", address_value(name)}});
    return tvx::get_user_set_name(call, *this, index, name);
}

bool X1::OpenProtectiveCover() {
    tvx::Call call("X1::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, +1, true);
}

bool X2::OpenProtectiveCover() {
    tvx::Call call("X2::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, +1, true);
}

bool X1::CloseProtectiveCover() {
    tvx::Call call("X1::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, true);
}

bool X2::CloseProtectiveCover() {
    tvx::Call call("X2::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, true);
}

// Resetting homes the cover: it closes from wherever it is.
bool X1::ResetProtectiveCover() {
    tvx::Call call("X1::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, true);
}

bool X2::ResetProtectiveCover() {
    tvx::Call call("X2::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, true);
}

bool X1::OpenProtectiveCoverAsync() {
    tvx::Call call("X1::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, +1, false);
}

bool X2::OpenProtectiveCoverAsync() {
    tvx::Call call("X2::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, +1, false);
}

bool X1::CloseProtectiveCoverAsync() {
    tvx::Call call("X1::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, false);
}

bool X2::CloseProtectiveCoverAsync() {
    tvx::Call call("X2::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, false);
}

bool X1::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    tvx::Call call("X1::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}, {"status", address_value(&status)}});
    return tvx::cover_status(call, *this, status);
}

bool X2::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    tvx::Call call("X2::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}, {"status", address_value(&status)}});
    return tvx::cover_status(call, *this, status);
}

bool X1::SetBandwidth(float megabytes_per_second) {
    tvx::Call call("X1::SetBandwidth", {{"handle", tvx::handle_value(*this)},
                                        {"megabytes_per_second", double{megabytes_per_second}}});
    return tvx::set_bandwidth(call, *this, megabytes_per_second);
}

bool X2::SetBandwidth(float megabytes_per_second) {
    tvx::Call call("X2::SetBandwidth", {{"handle", tvx::handle_value(*this)},
                                        {"megabytes_per_second", double{megabytes_per_second}}});
    return tvx::set_bandwidth(call, *this, megabytes_per_second);
}

bool X2::GetTimestamp(std::uint64_t& microseconds) {
    tvx::Call call("X2::GetTimestamp", {{"handle", tvx::handle_value(*this)}, {"microseconds", address_value(&microseconds)}});
    if (call.injected()) return call.out("microseconds", &microseconds), call.result(false);
    auto camera = tvx::open_camera(*this);
    if (!camera) return false;
    microseconds = tvx::camera_timestamp_us(*camera);
    return true;
}

bool X2::ResetTimestamp() {
    tvx::Call call("X2::ResetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_camera(*this);
    if (!camera) return false;
    camera->timestamp_origin_ns = tvx::steady_now_ns();
    return true;
}

}  // namespace Tavix
