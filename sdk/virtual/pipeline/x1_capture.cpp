// X1 entry points of capture, captured data, calibration and output frame.
#include "camera/optics.h"
#include "pipeline/capture.h"
#include "pipeline/frames.h"
#include "scene/scene.h"

namespace tvx {
namespace {

// The open camera behind an X1 handle, or null with the last error set.
std::shared_ptr<CameraObject> open_x1(const Tavix::X1& handle) { return find_camera(handle, true); }

}  // namespace
}  // namespace tvx

namespace Tavix {

// An injected result ends the call before the camera is looked up. Otherwise a failed lookup
// returns false with the last error set, and && keeps the null pointer from being dereferenced.
// The local shared pointer holds the camera for the length of the capture.
bool X1::Capture(const CaptureOptions& options) {
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, &options, true);
}

// Passes null where the other overload passes the address of its options, and logs the handle
// alone.
bool X1::Capture() {
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, nullptr, true);
}

// Follows the same path as Capture; the final false in place of true is what leaves out the 3D
// part.
bool X1::Capture2D(const CaptureOptions& options) {
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, &options, false);
}

// Combines the null options of Capture() with the final false of the other Capture2D.
bool X1::Capture2D() {
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, nullptr, false);
}

// Looks the camera up with false where open_x1 passes true, so it does not ask for an open camera
// as the capture methods do.
bool X1::SetCustomTransformation(const CustomTransformOptions& options) {
    tvx::Call call("X1::SetCustomTransformation",
                   {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, false);
    return camera && tvx::set_custom_transform(*camera, options);
}

// options is written on two paths: an injected call fills its fields through call.out and
// call.out_array, while a normal call replaces the whole struct. If the lookup fails, it stays as
// the caller passed it.
bool X1::GetCustomTransformation(CustomTransformOptions& options) {
    tvx::Call call("X1::GetCustomTransformation",
                   {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) {
        call.out("coordinate_select", &options.coordinate_select);
        call.out_array("transform", options.transform, 16);
        return call.result(false);
    }
    auto camera = tvx::find_camera(*this, false);
    if (!camera) return false;
    options = tvx::custom_transform(*camera);
    return true;
}

// injected() is not tested here; the call itself goes to the shared helper along with the handle
// and the output.
bool X1::GetCameraResolution(Size& size) {
    tvx::Call call("X1::GetCameraResolution", {{"handle", tvx::handle_value(*this)}, {"size", tvx::address_value(&size)}});
    return tvx::answer_resolution(call, *this, size);
}

// The getters of captured data share current_frame and differ in the logged name and the frame
// function they pass. The Call is a temporary that lives until the full expression ends, so it
// spans the whole of current_frame.
Image X1::GetImage() {
    return tvx::current_frame(tvx::Call("X1::GetImage", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_image);
}

DepthMap X1::GetDepthMap() {
    return tvx::current_frame(tvx::Call("X1::GetDepthMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_depth);
}

PointMap X1::GetPointMap() {
    return tvx::current_frame(tvx::Call("X1::GetPointMap", {{"handle", tvx::handle_value(*this)}}), *this,
                      &tvx::frame_pointmap);
}

Mesh X1::GetMesh() {
    return tvx::current_frame(tvx::Call("X1::GetMesh", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_mesh);
}

ConfidenceMap X1::GetConfidenceMap() {
    return tvx::current_frame(tvx::Call("X1::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}}), *this,
                      &tvx::frame_confidence);
}

// Needs an open camera, as the captures do. The file name is logged through text_value, unlike the
// pointers logged through address_value.
bool X1::SaveEncodedImagesData(const char* filename) {
    tvx::Call call("X1::SaveEncodedImagesData",
                   {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::save_encoded_images(*camera, filename);
}

// The signature has no camera argument, so CameraID_NONE is passed to the helper in its place.
bool X1::GetExtrinsicMatrix(float* matrix16) {
    tvx::Call call("X1::GetExtrinsicMatrix",
                   {{"handle", tvx::handle_value(*this)}, {"matrix16", tvx::address_value(matrix16)}});
    return tvx::answer_extrinsics(call, *this, CameraID_NONE, matrix16);
}

// Both output pointers go to the helper as given, again with CameraID_NONE.
bool X1::GetIntrinsicParameters(float* intrinsic9, float* distortion5) {
    tvx::Call call("X1::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)},
                                                  {"intrinsic9", tvx::address_value(intrinsic9)},
                                                  {"distortion5", tvx::address_value(distortion5)}});
    return tvx::answer_intrinsics(call, *this, CameraID_NONE, intrinsic9, distortion5);
}

}  // namespace Tavix
