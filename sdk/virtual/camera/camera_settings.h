// Settings of the virtual cameras: what the other camera code needs of them.
// The device-side state (stored capture options, user sets, cover, link
// bandwidth, warming) lives in device_settings.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "camera/camera.h"
#include "camera/limits.h"

namespace tvx {

// Each capture warms the device's projector and sensors a little.
TVX_EXPORT void note_capture(const CameraObject& camera);

// How far the device has warmed above its temperatures at Open, in kelvin:
// its cameras (the Camera reading) and its projector.
struct Warming {
    double camera = 0, projector = 0;
};
TVX_EXPORT Warming warming(const CameraObject& camera);

// Writes the capture option fields an injection names into options.
template <class Options>
void out_capture_options(const Call& call, Options& options) {
    call.out("exposure_time_2d", &options.exposure_time_2d);
    call.out("exposure_time_3d", &options.exposure_time_3d);
    call.out("gain_2d", &options.gain_2d);
    call.out("gain_3d", &options.gain_3d);
    call.out("projector_brightness", &options.projector_brightness);
}

// Whether the device's cameras give colour images (and so take balance ratios).
TVX_EXPORT bool has_colour_camera(const CameraObject& camera);

}  // namespace tvx
