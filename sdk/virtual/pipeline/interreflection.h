// Interreflection: projector light that reaches a surface by way of another
// one carries the fringe phase of the point it came from. Light from points
// whose projector angle lies within about a fringe of the surface point's own
// shifts the decoded phase toward theirs, so the camera triangulates a point
// off the true surface; light from farther spans many fringes and washes out.
// The error is strongest in concave corners, next to the crease. The capture
// mode built against it uses finer fringes, so less light stays in phase.
#pragma once

#include <Tavix.h>

#include <vector>

#include "scene/scene.h"

namespace tvx {

// The fringe scale of each capture mode: the projector angle (radians, one
// sigma) within which indirect light stays in phase with the direct light.
constexpr int kFringeScales = 2;
constexpr double kFringeScale[kFringeScales] = {0.01, 0.002};
inline int fringe_scale_of(Tavix::CaptureMode mode) {
    return mode == Tavix::CaptureMode_AntiInterReflection ? 1 : 0;
}

// Indirect projector light over one camera's image, gathered on a coarse
// grid of pixels (the light varies slowly along a surface), each grid point
// gathering from a fixed set of directions over its hemisphere.
class IndirectLight {
public:
    IndirectLight(const Tracer& tracer, const CameraModel& model);

    // The depth error (metres along the optical axis) per fringe scale at
    // pixel (c, r), whose ray origin + s * dir meets object `object_id` at
    // s = z, lit directly by the projector with irradiance `direct` (0 in its
    // shadow).
    void depth_offsets(int c, int r, Vec3 origin, Vec3 dir, double z, int object_id, double direct,
                       float* offsets) const;

private:
    struct Sample {
        float z = 0;  // 0: nothing there
        int object_id = -1;
        // Per fringe scale: the indirect irradiance in phase, in the units of
        // the direct one, and where it comes from (its light-weighted mean point).
        float light[kFringeScales] = {};
        float source[kFringeScales][3] = {};
    };
    int step_, columns_, rows_;
    Vec3 projector_;
    std::vector<Sample> samples_;
};

}  // namespace tvx
