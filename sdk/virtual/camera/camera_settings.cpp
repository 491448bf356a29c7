// Settings of the virtual cameras: temperatures, ranges, white balance
// ratios, region of interest, protective cover, link bandwidth and the X2
// timestamp (user sets and settings files: user_sets.cpp). Each behaviour
// is written once over the camera object; the X1 and X2 entry points at the
// end only log the call and hand over.
#include "camera/camera_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "camera/device_settings.h"
#include "camera/limits.h"
#include "camera/optics.h"

namespace tvx {
namespace {

using Tavix::ROI;
using Tavix::ROIRange;

// The order x, y, width, height is how a region appears in the call log; CheckRoi and
// AutoAdjustRoi both pass it through here.
Value roi_value(const ROI& roi) { return std::vector<std::int64_t>{roi.x, roi.y, roi.width, roi.height}; }

// ---------------------------------------------------------------------------
// Temperatures: each sensor starts near room temperature at Open, warms
// towards a settled value over minutes, and captures add a little more.

struct Thermal {
    // The members are filled by position in the tables below, so their order must stay as it is.
    // Both rises are limits that are approached, not rates.
    double ambient;       // at Open, Celsius
    double rise;          // settled warming while open
    double time_constant; // seconds
    double capture_rise;  // settled warming from captures
};

// The approach is exponential: 50 captures give 1 - 1/e, about 63%, and 100 give about 86%, so the
// capture warming never exceeds capture_rise.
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

// Adds two independent saturating curves, one over time open and one over captures, to the
// starting temperature. For the projector, 600 s after Open with 50 captures: 26 + 18 * 0.632 + 10
// * 0.632, about 43.7 Celsius. `extra` shifts the whole curve and is not scaled by either.
float temperature(const Thermal& t, const CameraObject& camera, std::uint64_t captures, double extra) {
    // opened_ns is atomic, so this read needs no camera.mutex. The factor 1e-9 turns nanoseconds
    // into seconds to match time_constant.
    const double seconds_open = static_cast<double>(steady_now_ns() - camera.opened_ns.load()) * 1e-9;
    // The clamp keeps the warming from going negative if another thread reopens the camera and
    // stores a later opened_ns than the clock value used here.
    const double warm = t.rise * (1.0 - std::exp(-std::max(seconds_open, 0.0) / t.time_constant));
    const double used = t.capture_rise * (1.0 - std::exp(-static_cast<double>(captures) / kCapturesToWarm));
    return static_cast<float>(t.ambient + extra + warm + used);
}

// The count sits in the device's settings, not in the camera object, so X1 and X2 handles on the
// same device warm from the same captures.
std::uint64_t device_captures(const CameraObject& camera) {
    return with_device(camera, [](DeviceSettings& s) { return s.captures; });
}

// Fails unless the camera is open, because the warming is counted from Open; on such a failure
// celsius is left as it was.
template <class H>
bool projector_temperature(const Call& call, const H& handle, float& celsius) {
    // The comma operator writes the injected output first and then returns the injected result.
    // This comes before the handle is looked at, so an injected call answers even for a handle
    // that would be refused. The other behaviours here follow the same order.
    if (call.injected()) return call.out("celsius", &celsius), call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    celsius = temperature(kProjectorThermal, *camera, device_captures(*camera), 0.0);
    return true;
}

// Guards the index into kCameraThermal, which has one row for each value from Camera to
// SensorBoard. A selector added to the enum needs a row at the matching position and a new upper
// bound here.
bool valid_selector(Tavix::CameraTempSelector selector) {
    if (selector >= Tavix::CameraTempSelector_Camera && selector <= Tavix::CameraTempSelector_SensorBoard) return true;
    return fail(false, kErrInvalidArgument, "unknown temperature selector " + std::to_string(selector));
}

// `which`: one camera of the device; none for an X1, which has one.
template <class H>
bool camera_temperature(const Call& call, const H& handle, std::optional<Tavix::CameraID> which,
                        Tavix::CameraTempSelector selector, float& celsius) {
    // An injected answer skips the selector and camera checks as well as the handle check.
    if (call.injected()) return call.out("celsius", &celsius), call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_selector(selector)) return false;
    // For an X1 the camera's own camid stands in, so the checks below pass when that is a single
    // camera. An X2 has to name one, since its camid combines several bits.
    const std::int32_t bit = which.value_or(camera->camid);
    // Accepts exactly one bit that is also in camid. A combined value such as 3 fails because 3 &
    // 2 is 2, while 4 passes because 4 & 3 is 0. Testing bit <= 0 first also keeps bit - 1 from
    // overflowing on the lowest integer.
    if (bit <= 0 || (bit & (bit - 1)) != 0 || !(camera->camid & bit))
        return fail(false, kErrInvalidArgument, "the camera has no camera " + std::to_string(bit));
    // The search ends because exactly one bit is known to be set. A bit of 4 gives index 2, so
    // that camera reads 2 * 0.4 = 0.8 degrees above the first one.
    int bit_index = 0;
    while ((1 << bit_index) != bit) ++bit_index;
    // The table index is valid only because valid_selector has passed above.
    celsius = temperature(kCameraThermal[selector], *camera, device_captures(*camera), kPerCameraOffset * bit_index);
    return true;
}

// Shared by the exposure, gain and gamma queries. T is deduced from the pointers and the limits
// together, so int pointers with float limits do not compile. The names serve both the injection
// and the null-pointer error, and must match the parameter names logged by the entry points.
template <class H, class T>
bool range(const Call& call, const H& handle, T* min, T* max, T lo, T hi, const char* min_name,
           const char* max_name) {
    if (call.injected()) return call.out(min_name, min), call.out(max_name, max), call.result(false);
    // The limits are constants, so the camera need not be open, but the handle must still be valid
    // and its device connected.
    auto camera = find_camera(handle, false);
    // Both pointers are checked before either is written, so a call that fails on one null pointer
    // leaves the other output untouched.
    if (!camera || !refuse_null(min, min_name) || !refuse_null(max, max_name)) return false;
    *min = lo;
    *max = hi;
    return true;
}

// Takes a camera reference, so callers must have ruled out a null camera first; they do so by the
// order of their || chains.
bool require_colour(const CameraObject& camera) {
    if (has_colour_camera(camera)) return true;
    return fail(false, kErrNotAvailable, "the device's cameras are monochrome: there is no colour balance");
}

// The channel of a selector (0 red, 1 green, 2 blue).
bool balance_channel(Tavix::BalanceSelector selector, int* channel) {
    // The result indexes CameraObject::balance, which has three entries, so nothing outside Red to
    // Blue may get through. The subtraction below relies on the three selectors being consecutive.
    if (selector < Tavix::BalanceSelector_Red || selector > Tavix::BalanceSelector_Blue)
        return fail(false, kErrInvalidArgument, "balance selector must be Red, Green or Blue");
    *channel = selector - Tavix::BalanceSelector_Red;
    return true;
}

// The checks run in the order camera, colour, selector, ratio, and the first that fails decides
// the error reported. Nothing is stored unless all of them pass.
template <class H>
bool set_balance_ratio(const Call& call, const H& handle, Tavix::BalanceSelector selector, float ratio) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    // Left unset until balance_channel succeeds; the short-circuit below makes sure no path reads
    // it before then.
    int channel;
    if (!camera || !require_colour(*camera) || !balance_channel(selector, &channel)) return false;
    if (!balance_ratio_ok(ratio)) return fail(false, kErrInvalidArgument, "balance ratio " + balance_range_text());
    // camera->mutex guards balance. It is taken only for the store, after the checks, so a refused
    // call never waits for it.
    std::lock_guard<std::mutex> lock(camera->mutex);
    camera->balance[channel] = ratio;
    return true;
}

// Reads back what set_balance_ratio stored in this camera object, or the initial 1.0. Ratios are
// kept per object, so another object on the same device has its own.
template <class H>
bool get_balance_ratio(const Call& call, const H& handle, Tavix::BalanceSelector selector, float* ratio) {
    if (call.injected()) return call.out("ratio", ratio), call.result(false);
    auto camera = open_camera(handle);
    int channel;
    if (!camera || !require_colour(*camera) || !balance_channel(selector, &channel) || !refuse_null(ratio, "ratio"))
        return false;
    // Pairs with the lock in set_balance_ratio, so a ratio being set by another thread is seen
    // either before or after the change.
    std::lock_guard<std::mutex> lock(camera->mutex);
    *ratio = camera->balance[channel];
    return true;
}

// The three channels share one range, so the selector is only checked for validity. Unlike reading
// a ratio, this works on a camera that is not open, though a monochrome device is still refused.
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

// False covers both an unusable handle and a refused region; only the last error tells them apart.
// The camera may be closed, so a region can be checked before Open.
template <class H>
bool check_roi(const Call& call, const H& handle, const ROI& roi) {
    if (call.injected()) return call.result(false);
    auto camera = find_camera(handle, false);
    if (!camera) return false;
    if (!roi_is_valid(*camera, roi))
        return fail(false, kErrInvalidArgument, "the region is outside the sensor, off its steps or of a refused size");
    return true;
}

// Returns the region itself, so there is no success flag: a caller must look at the last error to
// tell a failed lookup from an adjusted region.
template <class H>
ROI auto_adjust_roi(const Call& call, const H& handle, const ROI& roi) {
    if (call.injected()) {
        // Fields the injection does not name keep the defaults of ROI. call.result is not
        // consulted because there is no bool to return.
        ROI injected;
        call.out("x", &injected.x), call.out("y", &injected.y);
        call.out("width", &injected.width), call.out("height", &injected.height);
        return injected;
    }
    auto camera = find_camera(handle, false);
    if (!camera) return ROI{};
    return adjust_roi(*camera, roi);
}

// Any failure leaves `range` as the caller passed it; success replaces the whole structure at
// once.
template <class H>
bool get_roi_range(const Call& call, const H& handle, ROIRange& range) {
    // Every field can be injected separately under its own name, and those not named stay as the
    // caller had them.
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

// ---- protective cover

template <class H>
std::shared_ptr<CameraObject> cover_camera(const H& handle) {
    // Shared gate of the cover commands and the status query: the camera must be open and its
    // device must have a cover. Both refusals come back as null, so callers need a single test.
    auto camera = open_camera(handle);
    if (camera && !camera->device->info.support_protective_cover)
        return fail(nullptr, kErrNotAvailable, "the device has no protective cover");
    return camera;
}

// Sends the cover towards open (+1) or closed (-1) and, when `wait`, returns
// once it is there. A motion the other way started meanwhile interrupts the
// wait.
bool move_cover(const CameraObject& camera, int towards, bool wait) {
    // `towards` must be +1 or -1; the sign picks the status to wait for here and the end position,
    // 1.0 for open or 0.0 for closed, in the remaining-time sum below.
    const auto target = towards > 0 ? Tavix::ProtectiveCoverStatus_Open : Tavix::ProtectiveCoverStatus_Closed;
    // The motion number is read in the same with_device call as the send, so the value compared in
    // the loop is the one in force right after this command.
    std::uint64_t motion = with_device(camera, [&](DeviceSettings& s) {
        s.cover.send(towards, steady_now_ns());
        return s.cover.motion;
    });
    // Without `wait` the loop is skipped and the function returns as soon as the command is sent.
    while (wait) {
        // Tested on every turn, so unplugging the device ends the wait with an error instead of
        // leaving the caller waiting for a cover that is gone.
        if (!camera.device->plugged) return fail(false, kErrDisconnected, "the device is disconnected");
        // Zero means the cover has arrived; it is reset on each turn and only set again while the
        // target status is not reached.
        std::int64_t remaining_ns = 0;
        const bool overtaken = with_device(camera, [&](DeviceSettings& s) {
            const std::int64_t now = steady_now_ns();
            // Compared before the status, because once another motion has taken over, the position
            // says nothing about this command.
            if (s.cover.motion != motion) return true;
            // The distance left is a fraction of the full travel: opening from position 0.25
            // leaves 0.75 of kCoverTravelSeconds. The + 1 keeps a tiny remainder, which the cast
            // would cut to 0, from being taken as arrival.
            if (s.cover.status(now) != target)
                remaining_ns = static_cast<std::int64_t>(std::abs((towards > 0 ? 1.0 : 0.0) - s.cover.position(now)) *
                                                         kCoverTravelSeconds * 1e9) + 1;
            return false;
        });
        if (overtaken)
            return fail(false, kErrState, std::string("the cover was sent the other way before it finished ") +
                                              (towards > 0 ? "opening" : "closing"));
        if (remaining_ns == 0) break;
        // Sleeps at most 20 ms at a time so that a disconnect or an opposite command is noticed
        // soon. The sleep is outside with_device, which leaves the settings free for other threads
        // to send that command.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(remaining_ns, 20'000'000)));
    }
    // With `wait` this means the cover has reached its target; without it, only that the motion
    // was started.
    return true;
}

// The shared_ptr held here keeps the camera object alive for the whole wait, even if its handle is
// invalidated by another thread meanwhile.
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
    // The status is worked out from the clock at the moment of the query, so a cover set moving by
    // an Async call is followed without any background thread here.
    status = with_device(*camera, [](DeviceSettings& s) { return s.cover.status(steady_now_ns()); });
    return true;
}

// ---- bandwidth and timestamp

template <class H>
bool set_bandwidth(const Call& call, const H& handle, float megabytes_per_second) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    // The limits depend on the port the camera is on, so they are looked up on each call instead
    // of being constants like the exposure or gain limits.
    const BandwidthLimits limits = bandwidth_limits(*camera);
    // Written as a negated in-range test so that NaN is refused too: every comparison with NaN is
    // false, whereas testing for below min or above max would let it through.
    if (!(megabytes_per_second >= limits.min && megabytes_per_second <= limits.max))
        return fail(false, kErrInvalidArgument, "bandwidth " + range_text(limits.min, limits.max) + " MB/s on this port");
    // Stored per device, so a value set through an X1 also replaces the one set through an X2 of
    // the same device.
    with_device(*camera, [&](DeviceSettings& s) { s.bandwidth = megabytes_per_second; });
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the rest of the virtual device uses.

void note_capture(const CameraObject& camera) {
    // Feeds the count that device_captures reads; without this call, captures would leave the
    // temperatures unchanged.
    with_device(camera, [](DeviceSettings& s) { ++s.captures; });
}

bool has_colour_camera(const CameraObject& camera) { return model_of(camera).colour; }

// Subtracting the starting temperature leaves just the two warming terms: 480 s after Open with no
// captures the camera part is 12 * 0.632, about 7.6 K. The camera is not checked for being open,
// so the caller must pass one that has been opened.
Warming warming(const CameraObject& camera) {
    // Read once and used for both parts, so camera and projector warming refer to the same number
    // of captures.
    const std::uint64_t captures = device_captures(camera);
    const Thermal& sensor = kCameraThermal[Tavix::CameraTempSelector_Camera];
    return {temperature(sensor, camera, captures, 0.0) - sensor.ambient,
            temperature(kProjectorThermal, camera, captures, 0.0) - kProjectorThermal.ambient};
}

}  // namespace tvx

// ---------------------------------------------------------------------------
// Entry points.

namespace Tavix {

using tvx::address_value;

// The log records the address of an output parameter, not its value, which the caller may not have
// set yet.
bool X1::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X1::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}, {"celsius", address_value(&celsius)}});
    return tvx::projector_temperature(call, *this, celsius);
}

bool X2::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X2::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}, {"celsius", address_value(&celsius)}});
    return tvx::projector_temperature(call, *this, celsius);
}

// nullopt makes camera_temperature use the object's own camid.
bool X1::GetCameraTemperature(CameraTempSelector selector, float& celsius) {
    tvx::Call call("X1::GetCameraTemperature", {{"handle", tvx::handle_value(*this)},
                                                {"selector", std::int64_t{selector}},
                                                {"celsius", address_value(&celsius)}});
    return tvx::camera_temperature(call, *this, std::nullopt, selector, celsius);
}

// `camera` must name exactly one camera of this device; a combination of cameras is refused.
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

// The ratio is widened to double for the log only; the float itself is checked and stored.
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

bool X1::CheckRoi(ROI roi) {
    tvx::Call call("X1::CheckRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::check_roi(call, *this, roi);
}

bool X2::CheckRoi(ROI roi) {
    tvx::Call call("X2::CheckRoi", {{"handle", tvx::handle_value(*this)}, {"roi", tvx::roi_value(roi)}});
    return tvx::check_roi(call, *this, roi);
}

// The region is passed by value, so the caller's copy stays unchanged and the adjusted one is the
// return value.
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

// Blocks the calling thread until the cover is open, the device is disconnected or a closing
// command overtakes it.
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

// The same command as CloseProtectiveCover, including the wait, so an opening command sent
// meanwhile makes it fail.
bool X2::ResetProtectiveCover() {
    tvx::Call call("X2::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    return tvx::cover_command(call, *this, -1, true);
}

// True means only that the cover has been sent on its way; GetProtectiveCoverStatus tells when it
// has arrived. A later closing command is not reported to this caller.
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

// Needs an open camera, although camera_timestamp_us itself would give 0 before the first Open.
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
    // An atomic store, so camera.mutex is not needed and frames can be stamped at the same time.
    // opened_ns is left alone on purpose of the warm-up: resetting the timestamp does not cool the
    // camera.
    camera->timestamp_origin_ns = tvx::steady_now_ns();
    return true;
}

}  // namespace Tavix
