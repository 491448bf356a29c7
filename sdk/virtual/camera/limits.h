// What a camera accepts: the region rules of its sensor and the argument
// checks the settings' entry points share (capture options as a whole:
// camera/option_rules.h). Each check that fails sets the last error.
#pragma once

#include <sstream>
#include <string>

#include "camera/camera.h"

namespace tvx {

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
