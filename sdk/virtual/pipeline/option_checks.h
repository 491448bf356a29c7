// The preview's checks of the image settings it renders with: each refuses a
// value outside the camera's limits with a last error naming the setting.
// Whole option records go through camera/option_rules.h.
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

}  // namespace tvx
