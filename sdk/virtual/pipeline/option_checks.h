// The capture's own checks of its options: each refuses a value outside the
// camera's limits with an "out of range" last error naming the field.
#pragma once

#include "camera/camera.h"
#include "scene/scene.h"

namespace tvx {

bool check_exposure(const char* what, double ms);
bool check_gain(const char* what, double db);
bool check_gamma(const char* what, double g);
bool check_brightness(const char* what, int b);
// A region inside the model's image; the all-zero region is the whole image.
bool check_roi(const Tavix::ROI& roi, const CameraModel& model);
// Every field of `o` against the camera's limits and its device's modes.
bool check_options(const Tavix::X1::CaptureOptions& o, const CameraObject& camera, const CameraModel& model);

}  // namespace tvx
