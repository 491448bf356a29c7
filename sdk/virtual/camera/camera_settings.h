// Settings of the virtual cameras: what the other camera code needs of them.
// The device-side state (stored capture options, user sets, cover, link
// bandwidth, warming) lives in a side table of camera_settings.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "camera/camera.h"

namespace tvx {

// Each capture warms the device's projector and sensors a little.
TVX_EXPORT void note_capture(const CameraObject& camera);

// Why the camera cannot use these options (the first offending field), or
// nullopt: exposure, gain, gamma, brightness, HDR tables, enumerations and
// the region checked against the camera's limits.
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X1::CaptureOptions& options);
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X2::CaptureOptions& options);

// The region rules of the camera's sensor. The all-zero region means the
// whole image and is always accepted.
TVX_EXPORT Tavix::ROIRange roi_range(const CameraObject& camera);
TVX_EXPORT bool roi_is_valid(const CameraObject& camera, const Tavix::ROI& roi);
TVX_EXPORT Tavix::ROI adjust_roi(const CameraObject& camera, Tavix::ROI roi);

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
