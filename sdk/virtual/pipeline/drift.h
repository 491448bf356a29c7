// Systematic error of the measured geometry: a scale about the camera that
// follows the device's warming, plus a fixed calibration residual. Off by
// default (the geometry is exact); tavix_sim.set_drift turns it on, reset()
// off.
#pragma once

#include "camera/camera.h"

namespace tvx {

struct DriftSettings {
    bool on = false;
    double scale_ppm_per_kelvin = 8.0;       // lens and sensor, by the camera's warming
    double baseline_ppm_per_kelvin = -23.0;  // the camera-projector bracket, by the projector's warming
    double scale_error_ppm = 0.0;            // the calibration's residual, whatever the temperature
};

// What a capture's points were scaled by, and the warming behind it.
struct DriftApplied {
    double scale_ppm = 0;
    double camera_kelvin = 0, projector_kelvin = 0;
};

TVX_EXPORT void set_drift(const DriftSettings& settings);
TVX_EXPORT DriftSettings drift_settings();

// The drift a capture by `camera` takes now; zero with drift off.
DriftApplied drift_now(const CameraObject& camera);

// Scales every valid point about `centre` (the camera, in the points' frame)
// by 1 + scale_ppm / 1e6, and the depths with them: each point stays on its
// pixel's ray.
void apply_drift(double scale_ppm, const double centre[3], double* points, double* depth, int width, int height);

}  // namespace tvx
