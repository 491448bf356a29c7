// Camera entry points that answer "not available" until they are implemented.
// They already log their arguments and write injected out-values as the real
// ones will.
#include "core.h"

namespace tvx {
namespace {

void out_size(const Call& call, Tavix::Size& size) {
    std::int32_t words[2] = {size.width, size.height};
    call.out_array("size", words, 2);
    size.width = words[0];
    size.height = words[1];
}

}  // namespace
}  // namespace tvx

namespace Tavix {

using tvx::address_value;

// ---------------------------------------------------------------------------
// X2

bool X2::StartFixedLineScan(const CaptureOptions& options) {
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::unavailable(call, false);
}

bool X2::StartFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

PointMap X2::GetFixedLineScanPointMap() {
    return tvx::unavailable(tvx::Call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}}), PointMap{});
}

bool X2::GetFixedLineScanPointMap(PointMap& pointmap) {
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}, {"pointmap", tvx::handle_value(pointmap)}});
    call.out_handles("pointmap", &pointmap, 1);
    return tvx::unavailable(call, false);
}

bool X2::StopFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StopFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetCameraResolution(Size& size) {
    tvx::Call call("X2::GetCameraResolution", {{"handle", tvx::handle_value(*this)}, {"size", address_value(&size)}});
    tvx::out_size(call, size);
    return tvx::unavailable(call, false);
}

bool X2::GetExtrinsicMatrix(CameraID camera, float* matrix16) {
    tvx::Call call("X2::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}},
                                                                 {"matrix16", address_value(matrix16)}});
    call.out_array("matrix16", matrix16, kExtrinsicMatrixSize);
    return tvx::unavailable(call, false);
}

bool X2::GetIntrinsicParameters(CameraID camera, float* intrinsic9, float* distortion5) {
    tvx::Call call("X2::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}, {"camera", std::int64_t{camera}},
                                                                     {"intrinsic9", address_value(intrinsic9)},
                                                                     {"distortion5", address_value(distortion5)}});
    call.out_array("intrinsic9", intrinsic9, kIntrinsicMatrixSize);
    call.out_array("distortion5", distortion5, kDistortionSize);
    return tvx::unavailable(call, false);
}

}  // namespace Tavix
