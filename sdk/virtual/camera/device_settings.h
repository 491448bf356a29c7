// Per-device state of the cameras: user sets and their stored capture
// options, the protective cover, link bandwidth and warming. Kept apart from
// the bus, so that it survives Close and Open, and only tavix_sim.reset()
// forgets it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "camera/camera.h"

namespace tvx {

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

// The table's lock: a leaf lock, taken with a camera's mutex held, never the
// other way round.
std::mutex& device_settings_mutex();
// The settings of the camera's device, made on first use; the lock held.
DeviceSettings& device_settings_locked(const CameraObject& camera);

// Runs f(settings of the camera's device) under the table's lock.
template <class F>
auto with_device(const CameraObject& camera, F&& f) {
    std::lock_guard<std::mutex> lock(device_settings_mutex());
    return f(device_settings_locked(camera));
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

// Link bandwidth, per port type.
struct BandwidthLimits {
    float min, max;
};

inline BandwidthLimits bandwidth_limits(const CameraObject& camera) {
    if (camera.device->info.type == Tavix::PortType_GIGE) return {10.0f, 118.0f};  // 1 Gb/s less framing
    return {20.0f, 380.0f};                                                         // USB 3 bulk transfers
}

inline float current_bandwidth(const CameraObject& camera, const DeviceSettings& s) {
    return s.bandwidth > 0.0f ? s.bandwidth : bandwidth_limits(camera).max;
}

}  // namespace tvx
