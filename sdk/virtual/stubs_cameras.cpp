// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

bool X1::Capture(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X1::Capture", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::Capture() {
    return tvx::unavailable(tvx::Call("X1::Capture", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::Capture2D(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::Capture2D() {
    return tvx::unavailable(tvx::Call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SetCustomTransformation(const CustomTransformOptions&) {
    return tvx::unavailable(tvx::Call("X1::SetCustomTransformation", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetCustomTransformation(CustomTransformOptions&) {
    return tvx::unavailable(tvx::Call("X1::GetCustomTransformation", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetCameraResolution(Size&) {
    return tvx::unavailable(tvx::Call("X1::GetCameraResolution", {{"handle", tvx::handle_value(*this)}}), false);
}

Image X1::GetImage() {
    return tvx::unavailable(tvx::Call("X1::GetImage", {{"handle", tvx::handle_value(*this)}}), Image{});
}

DepthMap X1::GetDepthMap() {
    return tvx::unavailable(tvx::Call("X1::GetDepthMap", {{"handle", tvx::handle_value(*this)}}), DepthMap{});
}

PointMap X1::GetPointMap() {
    return tvx::unavailable(tvx::Call("X1::GetPointMap", {{"handle", tvx::handle_value(*this)}}), PointMap{});
}

Mesh X1::GetMesh() {
    return tvx::unavailable(tvx::Call("X1::GetMesh", {{"handle", tvx::handle_value(*this)}}), Mesh{});
}

ConfidenceMap X1::GetConfidenceMap() {
    return tvx::unavailable(tvx::Call("X1::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}}), ConfidenceMap{});
}

bool X1::SaveEncodedImagesData(const char*) {
    return tvx::unavailable(tvx::Call("X1::SaveEncodedImagesData", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::AutoWhiteBalance(int, const CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X1::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetExtrinsicMatrix(float*) {
    return tvx::unavailable(tvx::Call("X1::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetIntrinsicParameters(float*, float*) {
    return tvx::unavailable(tvx::Call("X1::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetAutoCaptureSetting(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X1::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetAutoHdrCaptureSetting(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X1::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetAutoNoiseRemovalSetting(CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X1::GetAutoNoiseRemovalSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetAuto2DExposureTime(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X1::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::Capture(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::Capture", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::Capture() {
    return tvx::unavailable(tvx::Call("X2::Capture", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::StartFixedLineScan(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::StartFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

PointMap X2::GetFixedLineScanPointMap() {
    return tvx::unavailable(tvx::Call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}}), PointMap{});
}

bool X2::GetFixedLineScanPointMap(PointMap&) {
    return tvx::unavailable(tvx::Call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::StopFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StopFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::Capture2D(CameraID, const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::Capture2D(CameraID) {
    return tvx::unavailable(tvx::Call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::SetCustomTransformation(const CustomTransformOptions&) {
    return tvx::unavailable(tvx::Call("X2::SetCustomTransformation", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetCustomTransformation(CustomTransformOptions&) {
    return tvx::unavailable(tvx::Call("X2::GetCustomTransformation", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetCameraResolution(Size&) {
    return tvx::unavailable(tvx::Call("X2::GetCameraResolution", {{"handle", tvx::handle_value(*this)}}), false);
}

Image X2::GetImage(CameraID) {
    return tvx::unavailable(tvx::Call("X2::GetImage", {{"handle", tvx::handle_value(*this)}}), Image{});
}

PointMap X2::GetPointMap() {
    return tvx::unavailable(tvx::Call("X2::GetPointMap", {{"handle", tvx::handle_value(*this)}}), PointMap{});
}

Mesh X2::GetMesh() {
    return tvx::unavailable(tvx::Call("X2::GetMesh", {{"handle", tvx::handle_value(*this)}}), Mesh{});
}

ConfidenceMap X2::GetConfidenceMap() {
    return tvx::unavailable(tvx::Call("X2::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}}), ConfidenceMap{});
}

CorrespondMap X2::GetCorrespondMap() {
    return tvx::unavailable(tvx::Call("X2::GetCorrespondMap", {{"handle", tvx::handle_value(*this)}}), CorrespondMap{});
}

bool X2::SaveEncodedImagesData(const char*) {
    return tvx::unavailable(tvx::Call("X2::SaveEncodedImagesData", {{"handle", tvx::handle_value(*this)}}), false);
}

DepthMap X2::GetDepthMap() {
    return tvx::unavailable(tvx::Call("X2::GetDepthMap", {{"handle", tvx::handle_value(*this)}}), DepthMap{});
}

bool X2::AutoWhiteBalance(int, const CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X2::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetExtrinsicMatrix(CameraID, float*) {
    return tvx::unavailable(tvx::Call("X2::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetIntrinsicParameters(CameraID, float*, float*) {
    return tvx::unavailable(tvx::Call("X2::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetAutoCaptureSetting(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X2::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetAutoHdrCaptureSetting(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X2::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetAutoNoiseRemovalSetting(CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::GetAutoNoiseRemovalSetting", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetAuto2DExposureTime(CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X2::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)}}), false);
}

}  // namespace Tavix
