/*
 * Looks up the scene's model of one camera of a device and copies its size, lens or pose to the
 * caller. model_of picks the camera from the handle's own bits, while model_of_camera first checks
 * the one the caller names. The write functions do not test their arrays for null; the answer
 * templates do so before calling them.
 */
#include "camera/optics.h"

#include <cstring>
#include <string>

namespace tvx {

// The camera an X1 captures with; an X2 previews with its left camera.
Tavix::CameraID single_camera(const CameraObject& camera) {
    const auto bits = static_cast<std::uint32_t>(camera.camid);
    // Takes the lowest bit set: a camid of 6, bits 2 and 4, gives 2.
    for (std::uint32_t bit = 1; bit <= Tavix::CameraID_3; bit <<= 1)
        if (bits & bit) return static_cast<Tavix::CameraID>(bit);
    return Tavix::CameraID_0;
}

CameraModel model_of(const CameraObject& camera) {
    return camera_model(*world(), camera.device->info, single_camera(camera));
}

namespace {

bool model_of_camera(const CameraObject& camera, Tavix::CameraID which, CameraModel* out) {
    if (which == Tavix::CameraID_NONE && !camera.stereo) {
        *out = model_of(camera);
        return true;
    }
    const auto bit = static_cast<std::uint32_t>(which);
    // bit & (bit - 1) is nonzero when several bits are set, as 3 & 2 = 2, so the caller must name
    // exactly one camera, and one this handle holds.
    if (!camera.stereo || bit == 0 || (bit & (bit - 1)) != 0 || !(bit & static_cast<std::uint32_t>(camera.camid)))
        return fail(false, kErrInvalidArgument, "the device has no camera " + std::to_string(which));
    *out = camera_model(*world(), camera.device->info, which);
    return true;
}

}  // namespace

bool write_resolution(const CameraObject& camera, Tavix::Size& size) {
    const CameraModel m = model_of(camera);  // the grid of the maps
    size.width = m.width;
    size.height = m.height;
    return true;
}

bool write_intrinsics(const CameraObject& camera, Tavix::CameraID which, float* intrinsic9, float* distortion5) {
    CameraModel m;
    if (!model_of_camera(camera, which, &m)) return false;
    const float k[9] = {m.fx, 0, m.cx, 0, m.fy, m.cy, 0, 0, 1};
    std::memcpy(intrinsic9, k, sizeof k);
    std::memcpy(distortion5, m.distortion, sizeof m.distortion);
    return true;
}

bool write_extrinsics(const CameraObject& camera, Tavix::CameraID which, float* matrix16) {
    CameraModel m;
    if (!model_of_camera(camera, which, &m)) return false;
    std::memcpy(matrix16, m.pose, sizeof m.pose);
    return true;
}

}  // namespace tvx
