// Cameras of the virtual device: X1 (one camera of a device with its
// projector) and X2 (the device's cameras together). Both kinds of handle name
// a CameraObject; the state that belongs to the hardware (user sets, cover,
// stored parameters) lives per device, the rest per camera object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bus/devices.h"

namespace tvx {

// Limits of the virtual cameras' settings: the range queries report them and
// every setter and capture refuses values outside them.
constexpr int kExposureMinMs = 3, kExposureMaxMs = 100;
constexpr float kGainMinDb = 0.0f, kGainMaxDb = 24.0f;
constexpr float kGammaMin = 0.5f, kGammaMax = 2.0f;
constexpr int kProjectorBrightnessMin = 1, kProjectorBrightnessMax = 255;
constexpr float kBalanceRatioMin = 0.25f, kBalanceRatioMax = 4.0f;

// State of the features built on a camera, which they make on first use and
// end through the close hooks (camera/lifecycle.h).
struct CaptureState;  // pipeline/: frames and options of the capture pipeline
struct LineScan;      // linescan/: the running fixed line scan

struct CameraObject {
    std::shared_ptr<DeviceObject> device;
    Tavix::CameraID camid = Tavix::CameraID_0;  // X1: its camera; X2: every camera of the device
    bool stereo = false;                         // opened as X2
    std::mutex mutex;                            // guards everything below
    bool open = false;
    float balance[3] = {1.0f, 1.0f, 1.0f};  // red, green, blue gains of the colour image
    std::atomic<std::int64_t> opened_ns{0};            // steady clock at the last Open
    std::atomic<std::int64_t> timestamp_origin_ns{0};  // at the last Open or ResetTimestamp
    std::shared_ptr<CaptureState> capture;   // made by the first capture
    // Last, so that its scan thread, which reads the members above, is joined
    // before they go.
    std::shared_ptr<LineScan> line_scan;  // made by the first StartFixedLineScan
};

TVX_EXPORT HandleTable<CameraObject>& x1_cameras();
TVX_EXPORT HandleTable<CameraObject>& x2_cameras();

// Closes every camera of `device` (of every device when null), ends their
// scans and invalidates their handles: the SDK lets go of the hardware
// (SystemShutdown, Device::Destroy).
void destroy_cameras(const DeviceObject* device);

// The camera behind a handle, or null with the last error set: invalid handle
// (empty, destroyed, reset), device disconnected, or, with require_open, not
// open.
TVX_EXPORT std::shared_ptr<CameraObject> find_camera(const Tavix::X1& handle, bool require_open);
TVX_EXPORT std::shared_ptr<CameraObject> find_camera(const Tavix::X2& handle, bool require_open);

// Called by Open (camera.mutex held): starts the timestamp and the warm-up.
void mark_opened(CameraObject& camera);

// Microseconds since the camera's last Open or ResetTimestamp; 0 before the
// first Open. Takes no lock, so a capture may stamp frames with camera.mutex
// held.
TVX_EXPORT std::uint64_t camera_timestamp_us(const CameraObject& camera);

// The steady clock the cameras' timestamps and warm-up count from.
std::int64_t steady_now_ns();

}  // namespace tvx
