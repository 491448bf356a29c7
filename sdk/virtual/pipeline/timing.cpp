// The acquisition-time model. A capture exposes and reads out every pattern
// frame of every HDR level and every scan, then the 2D image, then sends its
// output over the link:
//   frames x (exposure + readout) per level, plus transfer = bytes / bandwidth.
// The readout follows the sensor's size at a fixed pixel rate.
#include "pipeline/timing.h"

#include <atomic>
#include <thread>

#include "camera/device_settings.h"
#include "camera/optics.h"
#include "core/call_log.h"

namespace tvx {
namespace {

constexpr double kPixelRate = 200e6;          // pixels per second off the sensor
constexpr double kPointBytes = 3 * 4.0;       // x, y, z as 32-bit floats on the link
constexpr double kNormalBytes = 3 * 4.0;
constexpr double kBytesPerMegabyte = 1e6;     // SetBandwidth counts decimal megabytes

std::atomic<bool> g_timing{false};
const bool g_registered = (add_reset_hook([] { g_timing = false; }), true);

}  // namespace

void set_timing_model(bool on) { g_timing = on; }
bool timing_model_on() { return g_timing; }

int patterns_per_set(Tavix::CaptureMode mode) {
    switch (mode) {
        case Tavix::CaptureMode_Fast: return 8;
        case Tavix::CaptureMode_Ultra: return 24;
        case Tavix::CaptureMode_Robust: return 16;
        case Tavix::CaptureMode_AntiInterReflection: return 20;
        default: return 12;  // Normal
    }
}

AcquisitionTime acquisition_time(const CameraObject& camera, const Tavix::X1::CaptureOptions& o, bool take_3d,
                                 bool take_image, int images) {
    const CameraModel model = model_of(camera);
    const double pixels = double(model.width) * model.height;
    const double readout = pixels / kPixelRate;
    AcquisitionTime t;
    auto expose = [&](int frames, int exposure_ms) {
        t.frames += frames;
        t.exposure += frames * exposure_ms * 1e-3;
        t.readout += frames * readout;
    };
    double bytes = 0;
    if (take_3d) {
        const int patterns = patterns_per_set(o.capture_mode);
        if (o.hdr_exposure_times >= 2) {
            for (int i = 0; i < o.hdr_exposure_times && i < 3; ++i)
                expose(patterns * o.hdr_scan_times_content[i], o.hdr_exposure_time_content[i]);
        } else {
            expose(patterns * o.scan_times, o.exposure_time_3d);
        }
        bytes += pixels * (kPointBytes + (o.calc_normal ? kNormalBytes : 0));
    }
    if (take_image) {
        expose(1, o.exposure_time_2d);  // the cameras of an X2 expose together
        bytes += pixels * (model.colour ? 3 : 1) * images;
    }
    const double bandwidth = with_device(camera, [&](DeviceSettings& s) { return current_bandwidth(camera, s); });
    t.transfer = bytes / (bandwidth * kBytesPerMegabyte);
    return t;
}

void wait_for_acquisition(std::chrono::steady_clock::time_point start, const CameraObject& camera,
                          const Tavix::X1::CaptureOptions& o, bool take_3d, bool take_image, int images) {
    if (!g_timing) return;
    const double seconds = acquisition_time(camera, o, take_3d, take_image, images).total();
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds)));
}

}  // namespace tvx
