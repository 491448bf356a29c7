// The acquisition-time model: how long a capture keeps the camera busy. Off
// by default, so that suites run at render speed; tavix_sim.set_timing turns
// it on, reset() off.
#pragma once

#include <chrono>

#include "camera/camera.h"

namespace tvx {

TVX_EXPORT void set_timing_model(bool on);
TVX_EXPORT bool timing_model_on();

// Frames the projector shows per pattern set in `mode`.
int patterns_per_set(Tavix::CaptureMode mode);

// The parts of a capture's modelled time, in seconds.
struct AcquisitionTime {
    int frames = 0;         // camera frames exposed
    double exposure = 0;    // their exposure
    double readout = 0;     // their readout
    double transfer = 0;    // of the output at the link's bandwidth
    double total() const { return exposure + readout + transfer; }
};

// The modelled time of one capture of `camera` with options `o`: the 3D
// patterns and the image when take_3d, else the image alone. `images`: the
// camera images sent (an X2: both cameras').
TVX_EXPORT AcquisitionTime acquisition_time(const CameraObject& camera, const Tavix::X1::CaptureOptions& o,
                                            bool take_3d, bool take_image, int images);

// Holds a successful capture until its modelled end (acquisition_time's
// arguments), counting from `start` the time the render already took;
// returns at once with the model off.
void wait_for_acquisition(std::chrono::steady_clock::time_point start, const CameraObject& camera,
                          const Tavix::X1::CaptureOptions& o, bool take_3d, bool take_image, int images);

}  // namespace tvx
