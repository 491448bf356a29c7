// What a camera accepts: the ranges of its settings, the region rules of its
// sensor, capture options as a whole, and the argument checks the settings'
// entry points share. Each check that fails sets the last error.
#pragma once

#include <optional>
#include <sstream>
#include <string>

#include "camera/camera.h"
#include "camera/option_rules.h"

namespace tvx {

// Capture options against the camera's limits (camera/option_rules.h).

// Why the camera cannot use these options (the first offending field), or
// nullopt.
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X1::CaptureOptions& options);
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X2::CaptureOptions& options);

// Refuses options the camera cannot use with an "options: ..." last error
// naming the field, its value and its range.
bool refuse_options(const CameraObject& camera, const Tavix::X1::CaptureOptions& options);
bool refuse_options(const CameraObject& camera, const Tavix::X2::CaptureOptions& options);

// The region rules of the camera's sensor. The all-zero region means the
// whole image and is always accepted.
TVX_EXPORT Tavix::ROIRange roi_range(const CameraObject& camera);
TVX_EXPORT bool roi_is_valid(const CameraObject& camera, const Tavix::ROI& roi);
TVX_EXPORT Tavix::ROI adjust_roi(const CameraObject& camera, Tavix::ROI roi);

bool balance_ratio_ok(float ratio);
std::string balance_range_text();

template <class T>
std::string range_text(T lo, T hi) {
    std::ostringstream text;
    text << "must be " << lo << " to " << hi;
    return text.str();
}

// Refuses a null output or input pointer named `what`.
bool refuse_null(const void* p, const char* what);

template <class H>
std::shared_ptr<CameraObject> open_camera(const H& handle) {
    return find_camera(handle, true);
}

}  // namespace tvx
