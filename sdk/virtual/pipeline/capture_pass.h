// One capture pass with one camera of a device, shared by the X1 capture and
// the stereo pass of an X2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/camera.h"
#include "pipeline/frames.h"
#include "scene/scene.h"

namespace tvx {

// Work on a 3D capture's rows once they are final, done by the band of rows
// that rendered them, while they are still in the cache (an X2's stereo
// pass). A capture whose rows are final only at its end (a replay, normals,
// drift, filters that move depths) never starts it.
class RowWork {
public:
    virtual ~RowWork() = default;
    // Before any row: the new frame's storage and number. False (the last
    // error set) fails the capture.
    virtual bool start(double* points, double* depth, double* confidence, std::uint64_t frame) = 0;
    // Rows [r0, r1): no later step changes them, but that the noise removal
    // may still drop some of their points, which dropped() then names.
    virtual void rows(int r0, int r1) = 0;
    virtual void dropped(const std::vector<std::size_t>& indices) = 0;
};

// One capture with the camera `camid`, `state` locked by the caller.
// `fixed_out`: the output frame to use instead of the camera's own settings.
bool capture_locked(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions* options,
                    bool take_3d, Tavix::CameraID camid, const Pose* fixed_out,
                    const std::shared_ptr<const World>& world_now, RowWork* work = nullptr);

}  // namespace tvx
