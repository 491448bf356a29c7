// X2 entry points of capture and captured data.
#include "camera/optics.h"
#include "pipeline/capture.h"
#include "pipeline/frames.h"

namespace Tavix {

// An injected call returns here before the camera is looked up, so it starts no capture. The
// capture, custom transformation, image and save methods below keep this order: build the Call,
// test injected(), then find the camera.
bool X2::Capture(const CaptureOptions& options) {
    tvx::Call call("X2::Capture", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    // The capture, image and save methods pass true here, while the two custom transformation
    // methods pass false. Keep the flag in mind when copying a body.
    auto camera = tvx::find_camera(*this, true);
    // The && keeps a failed lookup from being dereferenced; the result is then false and
    // capture_x2 is not run.
    return camera && tvx::capture_x2(*camera, &options);
}

bool X2::Capture() {
    tvx::Call call("X2::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, true);
    // The null pointer stands for "no options given", which lets both overloads share capture_x2.
    return camera && tvx::capture_x2(*camera, nullptr);
}

bool X2::Capture2D(CameraID camera, const CaptureOptions& options) {
    // The braces turn the enum into std::int64_t only if that cannot narrow, so an unsuitable
    // change to CameraID would stop the build.
    tvx::Call call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}},
                                                         {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto object = tvx::find_camera(*this, true);
    // The id is passed on as given; GetImage is the one method here that compares it with the left
    // and right ids itself.
    return object && tvx::capture_x2_2d(*object, camera, &options);
}

bool X2::Capture2D(CameraID camera) {
    tvx::Call call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}}});
    if (call.injected()) return call.result(false);
    auto object = tvx::find_camera(*this, true);
    return object && tvx::capture_x2_2d(*object, camera, nullptr);
}

bool X2::SetCustomTransformation(const CustomTransformOptions& options) {
    tvx::Call call("X2::SetCustomTransformation", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, false);
    return camera && tvx::set_custom_transform_x2(*camera, options);
}

bool X2::GetCustomTransformation(CustomTransformOptions& options) {
    tvx::Call call("X2::GetCustomTransformation", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    // An injected call may still have to fill the output, so both fields are offered to it, the
    // transform as 16 elements, before the false result is returned.
    if (call.injected()) {
        call.out("coordinate_select", &options.coordinate_select);
        call.out_array("transform", options.transform, 16);
        return call.result(false);
    }
    auto camera = tvx::find_camera(*this, false);
    // Without a camera the caller's options keep their old contents; on success the whole struct
    // is overwritten.
    if (!camera) return false;
    options = tvx::custom_transform_x2(*camera);
    return true;
}

Image X2::GetImage(CameraID camera) {
    tvx::Call call("X2::GetImage", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}}});
    if (call.injected()) return call.result(Image{});
    auto object = tvx::find_camera(*this, true);
    if (!object) return Image{};
    // Left and right images come from separate frame functions. The id is tested after the lookup,
    // so with no camera a wrong id gives the same empty image but never reaches the fail below.
    if (camera == CameraID_Left) return tvx::frame_image(*object);
    if (camera == CameraID_Right) return tvx::frame_image_right(*object);
    return tvx::fail(Image{}, tvx::kErrInvalidArgument, "camera must be CameraID_Left or CameraID_Right");
}

PointMap X2::GetPointMap() {
    // The Call is a temporary that lives until the end of the full expression, so it spans the
    // whole of current_frame. The map and mesh getters differ only in the recorded name and the
    // frame function they pass.
    return tvx::current_frame(tvx::Call("X2::GetPointMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_pointmap);
}

Mesh X2::GetMesh() {
    return tvx::current_frame(tvx::Call("X2::GetMesh", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_mesh);
}

ConfidenceMap X2::GetConfidenceMap() {
    return tvx::current_frame(tvx::Call("X2::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_confidence);
}

CorrespondMap X2::GetCorrespondMap() {
    return tvx::current_frame(tvx::Call("X2::GetCorrespondMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_correspond);
}

bool X2::SaveEncodedImagesData(const char* filename) {
    tvx::Call call("X2::SaveEncodedImagesData", {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, true);
    // The file name is used only once a camera has been found, so a failed lookup writes nothing.
    return camera && tvx::save_encoded_images(*camera, filename);
}

DepthMap X2::GetDepthMap() {
    return tvx::current_frame(tvx::Call("X2::GetDepthMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_depth);
}

bool X2::GetCameraResolution(Size& size) {
    tvx::Call call("X2::GetCameraResolution", {{"handle", tvx::handle_value(*this)}, {"size", tvx::address_value(&size)}});
    // There is no injected() test or lookup here: the call goes to the helper along with the
    // handle and the output, as in the two methods below.
    return tvx::answer_resolution(call, *this, size);
}

bool X2::GetExtrinsicMatrix(CameraID camera, float* matrix16) {
    tvx::Call call("X2::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}},
                                              {"matrix16", tvx::address_value(matrix16)}});
    return tvx::answer_extrinsics(call, *this, camera, matrix16);
}

bool X2::GetIntrinsicParameters(CameraID camera, float* intrinsic9, float* distortion5) {
    tvx::Call call("X2::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}},
                                                  {"intrinsic9", tvx::address_value(intrinsic9)},
                                                  {"distortion5", tvx::address_value(distortion5)}});
    // Both output pointers are handed on without being read or tested here; the call above takes
    // just their addresses.
    return tvx::answer_intrinsics(call, *this, camera, intrinsic9, distortion5);
}

}  // namespace Tavix
