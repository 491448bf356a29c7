// Interreflection: projector light that reaches a surface by way of another
// one carries the fringe phase of the point it came from, so the camera
// decodes a projector ray between the two and triangulates a point off the
// true surface. Strongest in concave corners; a capture mode built against
// it (high-frequency fringes, which indirect light washes out) keeps a small
// share of the error.
#pragma once

#include <Tavix.h>

#include <vector>

#include "scene/scene.h"

namespace tvx {

// The share of the depth error the capture mode leaves.
inline float interreflection_share(Tavix::CaptureMode mode) {
    return mode == Tavix::CaptureMode_AntiInterReflection ? 0.15f : 1.0f;
}

// Indirect projector light over one camera's image, gathered on a coarse
// grid of pixels (the light varies slowly along a surface), each grid point
// gathering from a fixed set of directions over its hemisphere.
class IndirectLight {
public:
    IndirectLight(const Tracer& tracer, const CameraModel& model);

    // The depth error (metres along the optical axis) at pixel (c, r), whose
    // ray origin + s * dir meets object `object_id` at s = z, lit directly by
    // the projector with irradiance `direct` (0 in its shadow).
    float depth_offset(int c, int r, Vec3 origin, Vec3 dir, double z, int object_id, double direct) const;

private:
    struct Sample {
        float z = 0;       // 0: nothing there
        int object_id = -1;
        float light = 0;   // indirect irradiance, in the units of the direct one
        float source[3] = {0, 0, 0};  // where it comes from: the light-weighted mean point
    };
    int step_, columns_, rows_;
    Vec3 projector_;
    std::vector<Sample> samples_;
};

}  // namespace tvx
