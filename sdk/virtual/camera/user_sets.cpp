// User sets and what they hold: stored capture options, names, and settings
// files that save and load a camera's settings as text. Each behaviour is
// written once over the camera object; the X1 and X2 entry points at the end
// only log the call and hand over.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "camera/camera_settings.h"
#include "camera/device_settings.h"
#include "camera/limits.h"
#include "camera/option_rules.h"
#include "camera/settings_file.h"
#include "data/files.h"

namespace tvx {
namespace {

// Keeps a camera's user sets: stored options, names, the current set, and a text file that carries
// them. Each template takes its options type from the handle, answers an injected call first, then
// opens the camera and checks its arguments before it touches any state. Sets live in
// DeviceSettings and are reached through with_device, while the colour balance sits on the camera
// object under its mutex. Saving formats a snapshot of the present state. Loading lays the file
// over such a snapshot, checks the whole result and only then writes it back, so a refused file
// changes nothing.
template <class H, class Options>
bool save_capture_options(const Call& call, const H& handle, const Options& options) {
    if (call.injected()) return call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !refuse_options(*camera, options)) return false;
    // The current index is read and used inside one callback, so the options land in the set that
    // is current at that moment. The other sets keep what they hold.
    with_device(*camera, [&](DeviceSettings& s) { stored_options<Options>(s.user_sets[s.current_user_set]) = options; });
    return true;
}

template <class H, class Options>
bool load_capture_options(const Call& call, const H& handle, Options& options) {
    // The comma runs out_capture_options on the caller's record first and then returns the call's
    // result, so the out parameter is dealt with on this path too.
    if (call.injected()) return out_capture_options(call, options), call.result(false);
    auto camera = open_camera(handle);
    if (!camera) return false;
    options = with_device(*camera, [](DeviceSettings& s) {
        const auto& stored = stored_options<Options>(s.user_sets[s.current_user_set]);
        // A set that was never saved to holds no options, and the factory ones are returned
        // instead. The result is a copy, so nothing refers into the settings once the callback has
        // ended.
        return stored ? *stored : factory_options<Options>();
    });
    return true;
}

// Both ends matter, because callers go on to use the index as a subscript into user_sets. The
// upper end is exclusive: kUserSetCount itself is refused, and the message therefore prints
// kUserSetCount - 1.
bool valid_user_set(int index) {
    if (index >= 0 && index < Tavix::kUserSetCount) return true;
    return fail(false, kErrInvalidArgument,
                "user set " + std::to_string(index) + " does not exist (0 to " + std::to_string(Tavix::kUserSetCount - 1) + ")");
}

// Selecting a set changes the index and nothing else. It does decide which set later saves and
// loads of options work on.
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
    // strnlen stops after kUserSetNameSize bytes, so a name without a terminator is not read any
    // further. A length equal to the size means no terminator was found and the name is refused:
    // with a size of 8, seven characters would fit and eight would not.
    const std::size_t length = strnlen(name, Tavix::kUserSetNameSize);
    if (length >= Tavix::kUserSetNameSize)
        return fail(false, kErrInvalidArgument,
                    "user set names hold at most " + std::to_string(Tavix::kUserSetNameSize - 1) + " bytes");
    with_device(*camera, [&](DeviceSettings& s) { s.user_sets[index].name.assign(name, length); });
    return true;
}

// The caller's buffer must have room for kUserSetNameSize bytes, though only the name and its
// terminator are written. The name is copied out of the settings first, so the caller's memory is
// not written inside the callback.
template <class H>
bool get_user_set_name(const Call& call, const H& handle, int index, char* name) {
    if (call.injected()) return call.out_text("name", name, Tavix::kUserSetNameSize), call.result(false);
    auto camera = open_camera(handle);
    if (!camera || !valid_user_set(index) || !refuse_null(name, "name")) return false;
    const std::string text = with_device(*camera, [&](DeviceSettings& s) { return s.user_sets[index].name; });
    std::memcpy(name, text.c_str(), text.size() + 1);  // at most kUserSetNameSize bytes: checked when set
    return true;
}

// ---- settings files

constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// Gathers the present state into one record, which is both what a save writes and the base that a
// load overlays. Only the options member that matches the camera type is filled; the other keeps
// its defaults.
template <class Options>
SettingsSnapshot snapshot(CameraObject& camera) {
    SettingsSnapshot s;
    s.stereo = std::is_same_v<Options, Tavix::X2::CaptureOptions>;
    s.colour = has_colour_camera(camera);
    {
        // The balance is copied in a scope of its own, so that the camera's mutex is released
        // before with_device runs.
        std::lock_guard<std::mutex> lock(camera.mutex);
        std::copy(camera.balance, camera.balance + 3, s.balance);
    }
    with_device(camera, [&](DeviceSettings& d) {
        s.user_set = d.current_user_set;
        for (int i = 0; i < Tavix::kUserSetCount; ++i) s.user_set_names[i] = d.user_sets[i].name;
        s.bandwidth = current_bandwidth(camera, d);
        const auto& stored = stored_options<Options>(d.user_sets[d.current_user_set]);
        // The members x1 and x2 have different types, so the choice is made at compile time: the
        // branch for the other type is discarded, and the lambda hands back a reference to the
        // matching member.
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
    // The option's field name doubles as the key to look up, so it must be spelled as in the file
    // for the line number to be found.
    if (auto problem = options_problem(camera, options)) return at(problem->field, problem->reason);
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
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused as
    // well.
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
    // The snapshot comes first because parse_settings leaves alone the fields whose keys are
    // absent. The check that follows therefore sees the complete settings, not just the lines in
    // the file.
    SettingsSnapshot s = snapshot<Options>(*camera);
    std::map<std::string, int> lines;
    if (!parse_settings(text, &s, &lines, &error)) return fail(false, kErrIo, std::string(filename) + ": " + error);
    error = loaded_settings_error<Options>(*camera, s, lines);
    if (!error.empty()) return fail(false, kErrIo, std::string(filename) + ": " + error);

    // All checks lie behind this point, so what follows only writes. The balance goes to the
    // camera object, the rest to the device settings.
    std::lock_guard<std::mutex> lock(camera->mutex);
    std::copy(s.balance, s.balance + 3, camera->balance);
    with_device(*camera, [&](DeviceSettings& d) {
        d.current_user_set = s.user_set;
        for (int i = 0; i < Tavix::kUserSetCount; ++i) d.user_sets[i].name = s.user_set_names[i];
        d.bandwidth = s.bandwidth;
        // The options go into the set that the loaded settings select, which need not be the one
        // that was current before. Only the half for this camera type is written.
        if constexpr (std::is_same_v<Options, Tavix::X1::CaptureOptions>) d.user_sets[s.user_set].x1 = s.x1;
        else d.user_sets[s.user_set].x2 = s.x2;
    });
    return true;
}

}  // namespace
}  // namespace tvx

// ---------------------------------------------------------------------------
// Entry points.

namespace Tavix {

using tvx::address_value;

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

// The options are logged by address because they are filled by the call and hold no result yet.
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

// Here `name` is the caller's output buffer, so its address is logged. Logging it as text, as
// SetUserSetName does, would read bytes that nobody has filled yet.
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

}  // namespace Tavix
