// One capture pass with one camera of a device, shared by the X1 capture and
// the stereo pass of an X2.
#pragma once

#include "camera/camera.h"
#include "pipeline/frames.h"
#include "scene/scene.h"

namespace tvx {

// One capture with the camera `camid`, `state` locked by the caller.
// `fixed_out`: the output frame to use instead of the camera's own settings.
bool capture_locked(CameraObject& camera, CaptureState* state, const Tavix::X1::CaptureOptions* options,
                    bool take_3d, Tavix::CameraID camid, const Pose* fixed_out,
                    const std::shared_ptr<const World>& world_now);

}  // namespace tvx
