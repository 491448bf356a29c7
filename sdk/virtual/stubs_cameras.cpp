// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

bool X1::SetBandwidth(float) {
    return tvx::unavailable(tvx::Call("X1::SetBandwidth", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::OpenProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::CloseProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::ResetProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::OpenProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X1::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::CloseProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X1::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetProtectiveCoverStatus(ProtectiveCoverStatus&) {
    return tvx::unavailable(tvx::Call("X1::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetProjectorTemperature(float&) {
    return tvx::unavailable(tvx::Call("X1::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetExposureTimeRange(int*, int*) {
    return tvx::unavailable(tvx::Call("X1::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetGainRange(float*, float*) {
    return tvx::unavailable(tvx::Call("X1::GetGainRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetGammaRange(float*, float*) {
    return tvx::unavailable(tvx::Call("X1::GetGammaRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetCameraTemperature(CameraTempSelector, float&) {
    return tvx::unavailable(tvx::Call("X1::GetCameraTemperature", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SetBalanceRatio(BalanceSelector, float) {
    return tvx::unavailable(tvx::Call("X1::SetBalanceRatio", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetBalanceRatio(BalanceSelector, float*) {
    return tvx::unavailable(tvx::Call("X1::GetBalanceRatio", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetBalanceRange(BalanceSelector, float*, float*) {
    return tvx::unavailable(tvx::Call("X1::GetBalanceRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::AutoWhiteBalance(int, const CaptureOptions&, const ROI&) {
    return tvx::unavailable(tvx::Call("X1::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SaveCaptureOptionParameters(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X1::SaveCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::LoadCaptureOptionParameters(CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X1::LoadCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X1::LoadSettingFromFile(const char*) {
    return tvx::unavailable(tvx::Call("X1::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SaveSettingToFile(const char*) {
    return tvx::unavailable(tvx::Call("X1::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::CheckRoi(ROI) {
    return tvx::unavailable(tvx::Call("X1::CheckRoi", {{"handle", tvx::handle_value(*this)}}), false);
}

ROI X1::AutoAdjustRoi(ROI) {
    return tvx::unavailable(tvx::Call("X1::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}}), ROI{});
}

bool X1::GetRoiRange(ROIRange&) {
    return tvx::unavailable(tvx::Call("X1::GetRoiRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SetCurrentUserSet(const int&) {
    return tvx::unavailable(tvx::Call("X1::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetCurrentUserSet(int&) {
    return tvx::unavailable(tvx::Call("X1::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::SetUserSetName(const int&, const char*) {
    return tvx::unavailable(tvx::Call("X1::SetUserSetName", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X1::GetUserSetName(const int&, char*) {
    return tvx::unavailable(tvx::Call("X1::GetUserSetName", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X2::SetBandwidth(float) {
    return tvx::unavailable(tvx::Call("X2::SetBandwidth", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X2::GetTimestamp(std::uint64_t&) {
    return tvx::unavailable(tvx::Call("X2::GetTimestamp", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::ResetTimestamp() {
    return tvx::unavailable(tvx::Call("X2::ResetTimestamp", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X2::OpenProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::CloseProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::ResetProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::OpenProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X2::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::CloseProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X2::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetProtectiveCoverStatus(ProtectiveCoverStatus&) {
    return tvx::unavailable(tvx::Call("X2::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetProjectorTemperature(float&) {
    return tvx::unavailable(tvx::Call("X2::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X2::GetExposureTimeRange(int*, int*) {
    return tvx::unavailable(tvx::Call("X2::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetGainRange(float*, float*) {
    return tvx::unavailable(tvx::Call("X2::GetGainRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetGammaRange(float*, float*) {
    return tvx::unavailable(tvx::Call("X2::GetGammaRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetCameraTemperature(CameraID, CameraTempSelector, float&) {
    return tvx::unavailable(tvx::Call("X2::GetCameraTemperature", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::SaveCaptureOptionParameters(const CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::SaveCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::LoadCaptureOptionParameters(CaptureOptions&) {
    return tvx::unavailable(tvx::Call("X2::LoadCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}}), false);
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

bool X2::LoadSettingFromFile(const char*) {
    return tvx::unavailable(tvx::Call("X2::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::SaveSettingToFile(const char*) {
    return tvx::unavailable(tvx::Call("X2::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::CheckRoi(ROI) {
    return tvx::unavailable(tvx::Call("X2::CheckRoi", {{"handle", tvx::handle_value(*this)}}), false);
}

ROI X2::AutoAdjustRoi(ROI) {
    return tvx::unavailable(tvx::Call("X2::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}}), ROI{});
}

bool X2::GetRoiRange(ROIRange&) {
    return tvx::unavailable(tvx::Call("X2::GetRoiRange", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::SetCurrentUserSet(const int&) {
    return tvx::unavailable(tvx::Call("X2::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetCurrentUserSet(int&) {
    return tvx::unavailable(tvx::Call("X2::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::SetUserSetName(const int&, const char*) {
    return tvx::unavailable(tvx::Call("X2::SetUserSetName", {{"handle", tvx::handle_value(*this)}}), false);
}

bool X2::GetUserSetName(const int&, char*) {
    return tvx::unavailable(tvx::Call("X2::GetUserSetName", {{"handle", tvx::handle_value(*this)}}), false);
}

}  // namespace Tavix
