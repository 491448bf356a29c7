// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

X1 X1::Create(const Device& device, CameraID camid) {
    (void)device; (void)camid;
    tvx::Call call("X1::Create");
    if (call.injected()) return call.result<X1>(X1{});
    tvx::not_available("X1::Create");
    return X1{};
}

void X1::Destroy(X1& camera) {
    (void)camera;
    tvx::Call call("X1::Destroy");
    if (call.injected()) return;
    tvx::not_available("X1::Destroy");
}

bool X1::Open() {
    tvx::Call call("X1::Open", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::Open");
    return false;
}

bool X1::IsOpen() {
    tvx::Call call("X1::IsOpen", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::IsOpen");
    return false;
}

void X1::Close() {
    tvx::Call call("X1::Close", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    tvx::not_available("X1::Close");
}

bool X1::IsValid() {
    tvx::Call call("X1::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::IsValid");
    return false;
}

bool X1::IsPhysicallyConnected() {
    tvx::Call call("X1::IsPhysicallyConnected", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::IsPhysicallyConnected");
    return false;
}

bool X1::Capture(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::Capture");
    return false;
}

bool X1::Capture() {
    tvx::Call call("X1::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::Capture");
    return false;
}

bool X1::Capture2D(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::Capture2D");
    return false;
}

bool X1::Capture2D() {
    tvx::Call call("X1::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::Capture2D");
    return false;
}

bool X1::SetBandwidth(float megabytes_per_second) {
    (void)megabytes_per_second;
    tvx::Call call("X1::SetBandwidth", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SetBandwidth");
    return false;
}

bool X1::SetCustomTransformation(const CustomTransformOptions& options) {
    (void)options;
    tvx::Call call("X1::SetCustomTransformation", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SetCustomTransformation");
    return false;
}

bool X1::GetCustomTransformation(CustomTransformOptions& options) {
    (void)options;
    tvx::Call call("X1::GetCustomTransformation", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetCustomTransformation");
    return false;
}

bool X1::GetCameraResolution(Size& size) {
    (void)size;
    tvx::Call call("X1::GetCameraResolution", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetCameraResolution");
    return false;
}

Image X1::GetImage() {
    tvx::Call call("X1::GetImage", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("X1::GetImage");
    return Image{};
}

DepthMap X1::GetDepthMap() {
    tvx::Call call("X1::GetDepthMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<DepthMap>(DepthMap{});
    tvx::not_available("X1::GetDepthMap");
    return DepthMap{};
}

PointMap X1::GetPointMap() {
    tvx::Call call("X1::GetPointMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("X1::GetPointMap");
    return PointMap{};
}

Mesh X1::GetMesh() {
    tvx::Call call("X1::GetMesh", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Mesh>(Mesh{});
    tvx::not_available("X1::GetMesh");
    return Mesh{};
}

ConfidenceMap X1::GetConfidenceMap() {
    tvx::Call call("X1::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<ConfidenceMap>(ConfidenceMap{});
    tvx::not_available("X1::GetConfidenceMap");
    return ConfidenceMap{};
}

bool X1::SaveEncodedImagesData(const char* filename) {
    (void)filename;
    tvx::Call call("X1::SaveEncodedImagesData", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SaveEncodedImagesData");
    return false;
}

bool X1::OpenProtectiveCover() {
    tvx::Call call("X1::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::OpenProtectiveCover");
    return false;
}

bool X1::CloseProtectiveCover() {
    tvx::Call call("X1::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::CloseProtectiveCover");
    return false;
}

bool X1::ResetProtectiveCover() {
    tvx::Call call("X1::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::ResetProtectiveCover");
    return false;
}

bool X1::OpenProtectiveCoverAsync() {
    tvx::Call call("X1::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::OpenProtectiveCoverAsync");
    return false;
}

bool X1::CloseProtectiveCoverAsync() {
    tvx::Call call("X1::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::CloseProtectiveCoverAsync");
    return false;
}

bool X1::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    (void)status;
    tvx::Call call("X1::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetProtectiveCoverStatus");
    return false;
}

bool X1::GetProjectorTemperature(float& celsius) {
    (void)celsius;
    tvx::Call call("X1::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetProjectorTemperature");
    return false;
}

bool X1::GetExposureTimeRange(int* min_ms, int* max_ms) {
    (void)min_ms; (void)max_ms;
    tvx::Call call("X1::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetExposureTimeRange");
    return false;
}

bool X1::GetGainRange(float* min_db, float* max_db) {
    (void)min_db; (void)max_db;
    tvx::Call call("X1::GetGainRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetGainRange");
    return false;
}

bool X1::GetGammaRange(float* min, float* max) {
    (void)min; (void)max;
    tvx::Call call("X1::GetGammaRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetGammaRange");
    return false;
}

bool X1::GetCameraTemperature(CameraTempSelector selector, float& celsius) {
    (void)selector; (void)celsius;
    tvx::Call call("X1::GetCameraTemperature", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetCameraTemperature");
    return false;
}

bool X1::SetBalanceRatio(BalanceSelector selector, float ratio) {
    (void)selector; (void)ratio;
    tvx::Call call("X1::SetBalanceRatio", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SetBalanceRatio");
    return false;
}

bool X1::GetBalanceRatio(BalanceSelector selector, float* ratio) {
    (void)selector; (void)ratio;
    tvx::Call call("X1::GetBalanceRatio", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetBalanceRatio");
    return false;
}

bool X1::GetBalanceRange(BalanceSelector selector, float* min, float* max) {
    (void)selector; (void)min; (void)max;
    tvx::Call call("X1::GetBalanceRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetBalanceRange");
    return false;
}

bool X1::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    (void)target; (void)options; (void)roi;
    tvx::Call call("X1::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::AutoWhiteBalance");
    return false;
}

bool X1::GetExtrinsicMatrix(float* matrix16) {
    (void)matrix16;
    tvx::Call call("X1::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetExtrinsicMatrix");
    return false;
}

bool X1::GetIntrinsicParameters(float* intrinsic9, float* distortion5) {
    (void)intrinsic9; (void)distortion5;
    tvx::Call call("X1::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetIntrinsicParameters");
    return false;
}

bool X1::SaveCaptureOptionParameters(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X1::SaveCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SaveCaptureOptionParameters");
    return false;
}

bool X1::LoadCaptureOptionParameters(CaptureOptions& options) {
    (void)options;
    tvx::Call call("X1::LoadCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::LoadCaptureOptionParameters");
    return false;
}

bool X1::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X1::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetAutoCaptureSetting");
    return false;
}

bool X1::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X1::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetAutoHdrCaptureSetting");
    return false;
}

bool X1::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    (void)options;
    tvx::Call call("X1::GetAutoNoiseRemovalSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetAutoNoiseRemovalSetting");
    return false;
}

bool X1::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X1::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetAuto2DExposureTime");
    return false;
}

bool X1::LoadSettingFromFile(const char* filename) {
    (void)filename;
    tvx::Call call("X1::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::LoadSettingFromFile");
    return false;
}

bool X1::SaveSettingToFile(const char* filename) {
    (void)filename;
    tvx::Call call("X1::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SaveSettingToFile");
    return false;
}

bool X1::CheckRoi(ROI roi) {
    (void)roi;
    tvx::Call call("X1::CheckRoi", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::CheckRoi");
    return false;
}

ROI X1::AutoAdjustRoi(ROI roi) {
    (void)roi;
    tvx::Call call("X1::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<ROI>(ROI{});
    tvx::not_available("X1::AutoAdjustRoi");
    return ROI{};
}

bool X1::GetRoiRange(ROIRange& range) {
    (void)range;
    tvx::Call call("X1::GetRoiRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetRoiRange");
    return false;
}

bool X1::SetCurrentUserSet(const int& index) {
    (void)index;
    tvx::Call call("X1::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SetCurrentUserSet");
    return false;
}

bool X1::GetCurrentUserSet(int& index) {
    (void)index;
    tvx::Call call("X1::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetCurrentUserSet");
    return false;
}

bool X1::SetUserSetName(const int& index, const char* name) {
    (void)index; (void)name;
    tvx::Call call("X1::SetUserSetName", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::SetUserSetName");
    return false;
}

bool X1::GetUserSetName(const int& index, char* name) {
    (void)index; (void)name;
    tvx::Call call("X1::GetUserSetName", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X1::GetUserSetName");
    return false;
}

X2 X2::Create(const Device& device) {
    (void)device;
    tvx::Call call("X2::Create");
    if (call.injected()) return call.result<X2>(X2{});
    tvx::not_available("X2::Create");
    return X2{};
}

void X2::Destroy(X2& camera) {
    (void)camera;
    tvx::Call call("X2::Destroy");
    if (call.injected()) return;
    tvx::not_available("X2::Destroy");
}

bool X2::Open() {
    tvx::Call call("X2::Open", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::Open");
    return false;
}

bool X2::IsOpen() {
    tvx::Call call("X2::IsOpen", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::IsOpen");
    return false;
}

void X2::Close() {
    tvx::Call call("X2::Close", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    tvx::not_available("X2::Close");
}

bool X2::IsValid() {
    tvx::Call call("X2::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::IsValid");
    return false;
}

bool X2::IsPhysicallyConnected() {
    tvx::Call call("X2::IsPhysicallyConnected", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::IsPhysicallyConnected");
    return false;
}

bool X2::Capture(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X2::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::Capture");
    return false;
}

bool X2::Capture() {
    tvx::Call call("X2::Capture", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::Capture");
    return false;
}

bool X2::StartFixedLineScan(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::StartFixedLineScan");
    return false;
}

bool X2::StartFixedLineScan() {
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::StartFixedLineScan");
    return false;
}

PointMap X2::GetFixedLineScanPointMap() {
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("X2::GetFixedLineScanPointMap");
    return PointMap{};
}

bool X2::GetFixedLineScanPointMap(PointMap& pointmap) {
    (void)pointmap;
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetFixedLineScanPointMap");
    return false;
}

bool X2::StopFixedLineScan() {
    tvx::Call call("X2::StopFixedLineScan", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::StopFixedLineScan");
    return false;
}

bool X2::Capture2D(CameraID camera, const CaptureOptions& options) {
    (void)camera; (void)options;
    tvx::Call call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::Capture2D");
    return false;
}

bool X2::Capture2D(CameraID camera) {
    (void)camera;
    tvx::Call call("X2::Capture2D", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::Capture2D");
    return false;
}

bool X2::SetBandwidth(float megabytes_per_second) {
    (void)megabytes_per_second;
    tvx::Call call("X2::SetBandwidth", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SetBandwidth");
    return false;
}

bool X2::SetCustomTransformation(const CustomTransformOptions& options) {
    (void)options;
    tvx::Call call("X2::SetCustomTransformation", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SetCustomTransformation");
    return false;
}

bool X2::GetCustomTransformation(CustomTransformOptions& options) {
    (void)options;
    tvx::Call call("X2::GetCustomTransformation", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetCustomTransformation");
    return false;
}

bool X2::GetCameraResolution(Size& size) {
    (void)size;
    tvx::Call call("X2::GetCameraResolution", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetCameraResolution");
    return false;
}

bool X2::GetTimestamp(std::uint64_t& microseconds) {
    (void)microseconds;
    tvx::Call call("X2::GetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetTimestamp");
    return false;
}

bool X2::ResetTimestamp() {
    tvx::Call call("X2::ResetTimestamp", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::ResetTimestamp");
    return false;
}

Image X2::GetImage(CameraID camera) {
    (void)camera;
    tvx::Call call("X2::GetImage", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Image>(Image{});
    tvx::not_available("X2::GetImage");
    return Image{};
}

PointMap X2::GetPointMap() {
    tvx::Call call("X2::GetPointMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<PointMap>(PointMap{});
    tvx::not_available("X2::GetPointMap");
    return PointMap{};
}

Mesh X2::GetMesh() {
    tvx::Call call("X2::GetMesh", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Mesh>(Mesh{});
    tvx::not_available("X2::GetMesh");
    return Mesh{};
}

ConfidenceMap X2::GetConfidenceMap() {
    tvx::Call call("X2::GetConfidenceMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<ConfidenceMap>(ConfidenceMap{});
    tvx::not_available("X2::GetConfidenceMap");
    return ConfidenceMap{};
}

CorrespondMap X2::GetCorrespondMap() {
    tvx::Call call("X2::GetCorrespondMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<CorrespondMap>(CorrespondMap{});
    tvx::not_available("X2::GetCorrespondMap");
    return CorrespondMap{};
}

bool X2::SaveEncodedImagesData(const char* filename) {
    (void)filename;
    tvx::Call call("X2::SaveEncodedImagesData", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SaveEncodedImagesData");
    return false;
}

DepthMap X2::GetDepthMap() {
    tvx::Call call("X2::GetDepthMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<DepthMap>(DepthMap{});
    tvx::not_available("X2::GetDepthMap");
    return DepthMap{};
}

bool X2::OpenProtectiveCover() {
    tvx::Call call("X2::OpenProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::OpenProtectiveCover");
    return false;
}

bool X2::CloseProtectiveCover() {
    tvx::Call call("X2::CloseProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::CloseProtectiveCover");
    return false;
}

bool X2::ResetProtectiveCover() {
    tvx::Call call("X2::ResetProtectiveCover", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::ResetProtectiveCover");
    return false;
}

bool X2::OpenProtectiveCoverAsync() {
    tvx::Call call("X2::OpenProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::OpenProtectiveCoverAsync");
    return false;
}

bool X2::CloseProtectiveCoverAsync() {
    tvx::Call call("X2::CloseProtectiveCoverAsync", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::CloseProtectiveCoverAsync");
    return false;
}

bool X2::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    (void)status;
    tvx::Call call("X2::GetProtectiveCoverStatus", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetProtectiveCoverStatus");
    return false;
}

bool X2::GetProjectorTemperature(float& celsius) {
    (void)celsius;
    tvx::Call call("X2::GetProjectorTemperature", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetProjectorTemperature");
    return false;
}

bool X2::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    (void)target; (void)options; (void)roi;
    tvx::Call call("X2::AutoWhiteBalance", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::AutoWhiteBalance");
    return false;
}

bool X2::GetExtrinsicMatrix(CameraID camera, float* matrix16) {
    (void)camera; (void)matrix16;
    tvx::Call call("X2::GetExtrinsicMatrix", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetExtrinsicMatrix");
    return false;
}

bool X2::GetIntrinsicParameters(CameraID camera, float* intrinsic9, float* distortion5) {
    (void)camera; (void)intrinsic9; (void)distortion5;
    tvx::Call call("X2::GetIntrinsicParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetIntrinsicParameters");
    return false;
}

bool X2::GetExposureTimeRange(int* min_ms, int* max_ms) {
    (void)min_ms; (void)max_ms;
    tvx::Call call("X2::GetExposureTimeRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetExposureTimeRange");
    return false;
}

bool X2::GetGainRange(float* min_db, float* max_db) {
    (void)min_db; (void)max_db;
    tvx::Call call("X2::GetGainRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetGainRange");
    return false;
}

bool X2::GetGammaRange(float* min, float* max) {
    (void)min; (void)max;
    tvx::Call call("X2::GetGammaRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetGammaRange");
    return false;
}

bool X2::GetCameraTemperature(CameraID camera, CameraTempSelector selector, float& celsius) {
    (void)camera; (void)selector; (void)celsius;
    tvx::Call call("X2::GetCameraTemperature", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetCameraTemperature");
    return false;
}

bool X2::SaveCaptureOptionParameters(const CaptureOptions& options) {
    (void)options;
    tvx::Call call("X2::SaveCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SaveCaptureOptionParameters");
    return false;
}

bool X2::LoadCaptureOptionParameters(CaptureOptions& options) {
    (void)options;
    tvx::Call call("X2::LoadCaptureOptionParameters", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::LoadCaptureOptionParameters");
    return false;
}

bool X2::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X2::GetAutoCaptureSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetAutoCaptureSetting");
    return false;
}

bool X2::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X2::GetAutoHdrCaptureSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetAutoHdrCaptureSetting");
    return false;
}

bool X2::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    (void)options;
    tvx::Call call("X2::GetAutoNoiseRemovalSetting", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetAutoNoiseRemovalSetting");
    return false;
}

bool X2::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    (void)options; (void)roi;
    tvx::Call call("X2::GetAuto2DExposureTime", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetAuto2DExposureTime");
    return false;
}

bool X2::LoadSettingFromFile(const char* filename) {
    (void)filename;
    tvx::Call call("X2::LoadSettingFromFile", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::LoadSettingFromFile");
    return false;
}

bool X2::SaveSettingToFile(const char* filename) {
    (void)filename;
    tvx::Call call("X2::SaveSettingToFile", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SaveSettingToFile");
    return false;
}

bool X2::CheckRoi(ROI roi) {
    (void)roi;
    tvx::Call call("X2::CheckRoi", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::CheckRoi");
    return false;
}

ROI X2::AutoAdjustRoi(ROI roi) {
    (void)roi;
    tvx::Call call("X2::AutoAdjustRoi", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<ROI>(ROI{});
    tvx::not_available("X2::AutoAdjustRoi");
    return ROI{};
}

bool X2::GetRoiRange(ROIRange& range) {
    (void)range;
    tvx::Call call("X2::GetRoiRange", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetRoiRange");
    return false;
}

bool X2::SetCurrentUserSet(const int& index) {
    (void)index;
    tvx::Call call("X2::SetCurrentUserSet", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SetCurrentUserSet");
    return false;
}

bool X2::GetCurrentUserSet(int& index) {
    (void)index;
    tvx::Call call("X2::GetCurrentUserSet", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetCurrentUserSet");
    return false;
}

bool X2::SetUserSetName(const int& index, const char* name) {
    (void)index; (void)name;
    tvx::Call call("X2::SetUserSetName", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::SetUserSetName");
    return false;
}

bool X2::GetUserSetName(const int& index, char* name) {
    (void)index; (void)name;
    tvx::Call call("X2::GetUserSetName", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("X2::GetUserSetName");
    return false;
}

}  // namespace Tavix
