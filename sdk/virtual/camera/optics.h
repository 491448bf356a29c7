// A camera's optics as the scene models them: which of the device's cameras
// an X1 handle looks through, its lens model, and the calibration X1 and X2
// report.
#pragma once

#include "camera/camera.h"
#include "scene/scene.h"

namespace tvx {

// The camera an X1 captures with; an X2 previews with its left camera.
Tavix::CameraID single_camera(const CameraObject& camera);

// The model the camera renders with (an X2: its left camera).
CameraModel model_of(const CameraObject& camera);

// Calibration as X1 and X2 report it: the 3x3 matrix row-major, Brown-Conrady
// k1 k2 p1 p2 k3, camera to world row-major 4x4, the maps' grid. `which`:
// one camera bit of an X2, CameraID_NONE for an X1's own camera; any other
// value fails with the last error set.
bool write_resolution(const CameraObject& camera, Tavix::Size& size);
bool write_intrinsics(const CameraObject& camera, Tavix::CameraID which, float* intrinsic9, float* distortion5);
bool write_extrinsics(const CameraObject& camera, Tavix::CameraID which, float* matrix16);

// The entry points' bodies around them, for either handle type.
template <class H>
bool answer_resolution(const Call& call, const H& handle, Tavix::Size& size) {
    if (call.injected()) {
        std::int32_t words[2] = {size.width, size.height};
        call.out_array("size", words, 2);
        size.width = words[0];
        size.height = words[1];
        return call.result(false);
    }
    auto camera = find_camera(handle, false);
    return camera && write_resolution(*camera, size);
}

template <class H>
bool answer_intrinsics(const Call& call, const H& handle, Tavix::CameraID which, float* intrinsic9,
                       float* distortion5) {
    if (call.injected()) {
        call.out_array("intrinsic9", intrinsic9, Tavix::kIntrinsicMatrixSize);
        call.out_array("distortion5", distortion5, Tavix::kDistortionSize);
        return call.result(false);
    }
    if (!intrinsic9 || !distortion5) return fail(false, kErrInvalidArgument, "an output array is null");
    auto camera = find_camera(handle, false);
    return camera && write_intrinsics(*camera, which, intrinsic9, distortion5);
}

template <class H>
bool answer_extrinsics(const Call& call, const H& handle, Tavix::CameraID which, float* matrix16) {
    if (call.injected()) {
        call.out_array("matrix16", matrix16, Tavix::kExtrinsicMatrixSize);
        return call.result(false);
    }
    if (!matrix16) return fail(false, kErrInvalidArgument, "matrix16 is null");
    auto camera = find_camera(handle, false);
    return camera && write_extrinsics(*camera, which, matrix16);
}

}  // namespace tvx
