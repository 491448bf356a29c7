// X1 entry points of capture, captured data, calibration and output frame.
#include <cstring>

#include "capture.h"
#include "scene.h"

namespace tvx {
namespace {

// The open camera behind an X1 handle, or null with the last error set.
std::shared_ptr<CameraObject> open_x1(const Tavix::X1& handle) { return find_camera(handle, true); }

// Shared body of the five X1 data getters, with H deduced from the function passed as get. The
// Call is a temporary made in the getter's return statement, so it lives until that full
// expression ends and spans both the lookup and get. A default-constructed H comes back when no
// open camera is found.
template <class H>
H frame(const Call& call, const Tavix::X1& handle, H (*get)(CameraObject&)) {
    // Tested before the lookup, so an injected outcome does not depend on the handle having an
    // open camera behind it.
    if (call.injected()) return call.result(H{});
    auto camera = open_x1(handle);
    return camera ? get(*camera) : H{};
}

}  // namespace
}  // namespace tvx

namespace Tavix {

// The final true separates this from Capture2D, which passes false to the same tvx::capture. The
// && stops at a null camera, so tvx::capture is reached only with a camera, and the lookup has by
// then set the last error for the caller.
bool X1::Capture(const CaptureOptions& options) {
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, &options, true);
}

// Passes nullptr for the options rather than a default record, so tvx::capture can tell omitted
// options from given ones.
bool X1::Capture() {
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, nullptr, true);
}

bool X1::Capture2D(const CaptureOptions& options) {
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, &options, false);
}

bool X1::Capture2D() {
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::capture(*camera, nullptr, false);
}

// Looks the camera up with false, where open_x1 passes true to demand an open one, so the
// transform can be set on a camera that is not open.
bool X1::SetCustomTransformation(const CustomTransformOptions& options) {
    tvx::Call call("X1::SetCustomTransformation",
                   {{"handle", tvx::handle_value(*this)}, {"options", tvx::address_value(&options)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::find_camera(*this, false);
    return camera && tvx::set_custom_transform(*camera, options);
}

// On success the whole record is replaced. When the lookup fails, options keeps the values the
// caller put in it.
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

bool X1::GetCameraResolution(Size& size) {
    tvx::Call call("X1::GetCameraResolution", {{"handle", tvx::handle_value(*this)}, {"size", tvx::address_value(&size)}});
    if (call.injected()) {
        // The array is seeded from size, so an element that out_array leaves alone is written back
        // with its old value. For example, a size of 640 by 480 with only the first word changed
        // to 800 ends as 800 by 480.
        std::int32_t words[2] = {size.width, size.height};
        call.out_array("size", words, 2);
        size.width = words[0];
        size.height = words[1];
        return call.result(false);
    }
    auto camera = tvx::find_camera(*this, false);
    if (!camera) return false;
    const tvx::CameraModel model = tvx::model_of(*camera);
    size.width = model.width;
    size.height = model.height;
    return true;
}

Image X1::GetImage() {
    return tvx::frame(tvx::Call("X1::GetImage", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_image);
}

DepthMap X1::GetDepthMap() {
    return tvx::frame(tvx::Call("X1::GetDepthMap", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_depth);
}

PointMap X1::GetPointMap() {
    return tvx::frame(tvx::Call("X1::GetPointMap", {{"handle", tvx::handle_value(*this)}}), *this,
                      &tvx::frame_pointmap);
}

Mesh X1::GetMesh() {
    return tvx::frame(tvx::Call("X1::GetMesh", {{"handle", tvx::handle_value(*this)}}), *this, &tvx::frame_mesh);
}

ConfidenceMap X1::GetConfidenceMap() {
    return tvx::frame(tvx::Call("X1::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}}), *this,
                      &tvx::frame_confidence);
}

bool X1::SaveEncodedImagesData(const char* filename) {
    tvx::Call call("X1::SaveEncodedImagesData",
                   {{"handle", tvx::handle_value(*this)}, {"filename", tvx::text_value(filename)}});
    if (call.injected()) return call.result(false);
    auto camera = tvx::open_x1(*this);
    return camera && tvx::save_encoded_images(*camera, filename);
}

bool X1::GetExtrinsicMatrix(float* matrix16) {
    tvx::Call call("X1::GetExtrinsicMatrix",
                   {{"handle", tvx::handle_value(*this)}, {"matrix16", tvx::address_value(matrix16)}});
    if (call.injected()) {
        call.out_array("matrix16", matrix16, kExtrinsicMatrixSize);
        return call.result(false);
    }
    // Checked before the lookup, so a null matrix16 is reported as an invalid argument even when
    // the handle is bad too.
    if (!matrix16) return tvx::fail(false, tvx::kErrInvalidArgument, "matrix16 is null");
    auto camera = tvx::find_camera(*this, false);
    if (!camera) return false;
    const tvx::CameraModel model = tvx::model_of(*camera);
    // The byte count comes from the pose array itself, so matrix16 must have room for all of it.
    // Turning pose into a pointer would make sizeof yield the pointer's size and copy too little.
    std::memcpy(matrix16, model.pose, sizeof model.pose);
    return true;
}

bool X1::GetIntrinsicParameters(float* intrinsic9, float* distortion5) {
    tvx::Call call("X1::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)},
                                                  {"intrinsic9", tvx::address_value(intrinsic9)},
                                                  {"distortion5", tvx::address_value(distortion5)}});
    if (call.injected()) {
        call.out_array("intrinsic9", intrinsic9, kIntrinsicMatrixSize);
        call.out_array("distortion5", distortion5, kDistortionSize);
        return call.result(false);
    }
    if (!intrinsic9 || !distortion5) return tvx::fail(false, tvx::kErrInvalidArgument, "an output array is null");
    auto camera = tvx::find_camera(*this, false);
    if (!camera) return false;
    const tvx::CameraModel m = tvx::model_of(*camera);
    // Row-major camera matrix with zero skew. With fx = fy = 1000, cx = 640 and cy = 480 it is
    // 1000, 0, 640, 0, 1000, 480, 0, 0, 1, so the focal lengths sit at indices 0 and 4 and the
    // principal point at 2 and 5.
    const float k[9] = {m.fx, 0, m.cx, 0, m.fy, m.cy, 0, 0, 1};
    std::memcpy(intrinsic9, k, sizeof k);
    std::memcpy(distortion5, m.distortion, sizeof m.distortion);
    return true;
}

}  // namespace Tavix
