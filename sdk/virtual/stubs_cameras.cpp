// Camera entry points that answer "not available" until they are implemented.
// They already log their arguments and write injected out-values as the real
// ones will.
#include "core.h"

namespace tvx {
namespace {

template <class H>
Args camera_args(const H& camera, Args args = {}) {
    args.insert(args.begin(), {"handle", handle_value(camera)});
    return args;
}

// A region passed by value: its four fields.
Value roi_value(const Tavix::ROI& roi) { return std::vector<std::int64_t>{roi.x, roi.y, roi.width, roi.height}; }

void out_size(const Call& call, Tavix::Size& size) {
    std::int32_t words[2] = {size.width, size.height};
    call.out_array("size", words, 2);
    size.width = words[0];
    size.height = words[1];
}

void out_range(const Call& call, Tavix::ROIRange& range) {
    call.out("x_step", &range.x_step);
    call.out("y_step", &range.y_step);
    call.out("width_step", &range.width_step);
    call.out("height_step", &range.height_step);
    call.out("width_min", &range.width_min);
    call.out("height_min", &range.height_min);
    call.out("width_max", &range.width_max);
    call.out("height_max", &range.height_max);
}

template <class Options>
void out_transform(const Call& call, Options& options) {
    call.out("coordinate_select", &options.coordinate_select);
    call.out_array("transform", options.transform, 16);
}

// The capture option fields an injection may set, by their names.
template <class Options>
void out_capture_options(const Call& call, Options& options) {
    call.out("exposure_time_2d", &options.exposure_time_2d);
    call.out("exposure_time_3d", &options.exposure_time_3d);
    call.out("gain_2d", &options.gain_2d);
    call.out("gain_3d", &options.gain_3d);
    call.out("projector_brightness", &options.projector_brightness);
}

}  // namespace
}  // namespace tvx

namespace Tavix {

using tvx::address_value;
using tvx::camera_args;

// ---------------------------------------------------------------------------
// X1

bool X1::SetBandwidth(float megabytes_per_second) {
    tvx::Call call("X1::SetBandwidth",
                   camera_args(*this, {{"megabytes_per_second", double{megabytes_per_second}}}));
    return tvx::unavailable(call, false);
}

bool X1::OpenProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::OpenProtectiveCover", camera_args(*this)), false);
}

bool X1::CloseProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::CloseProtectiveCover", camera_args(*this)), false);
}

bool X1::ResetProtectiveCover() {
    return tvx::unavailable(tvx::Call("X1::ResetProtectiveCover", camera_args(*this)), false);
}

bool X1::OpenProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X1::OpenProtectiveCoverAsync", camera_args(*this)), false);
}

bool X1::CloseProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X1::CloseProtectiveCoverAsync", camera_args(*this)), false);
}

bool X1::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    tvx::Call call("X1::GetProtectiveCoverStatus", camera_args(*this, {{"status", address_value(&status)}}));
    call.out("status", &status);
    return tvx::unavailable(call, false);
}

bool X1::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X1::GetProjectorTemperature", camera_args(*this, {{"celsius", address_value(&celsius)}}));
    call.out("celsius", &celsius);
    return tvx::unavailable(call, false);
}

bool X1::GetExposureTimeRange(int* min_ms, int* max_ms) {
    tvx::Call call("X1::GetExposureTimeRange",
                   camera_args(*this, {{"min_ms", address_value(min_ms)}, {"max_ms", address_value(max_ms)}}));
    call.out("min_ms", min_ms);
    call.out("max_ms", max_ms);
    return tvx::unavailable(call, false);
}

bool X1::GetGainRange(float* min_db, float* max_db) {
    tvx::Call call("X1::GetGainRange",
                   camera_args(*this, {{"min_db", address_value(min_db)}, {"max_db", address_value(max_db)}}));
    call.out("min_db", min_db);
    call.out("max_db", max_db);
    return tvx::unavailable(call, false);
}

bool X1::GetGammaRange(float* min, float* max) {
    tvx::Call call("X1::GetGammaRange",
                   camera_args(*this, {{"min", address_value(min)}, {"max", address_value(max)}}));
    call.out("min", min);
    call.out("max", max);
    return tvx::unavailable(call, false);
}

bool X1::GetCameraTemperature(CameraTempSelector selector, float& celsius) {
    tvx::Call call("X1::GetCameraTemperature",
                   camera_args(*this, {{"selector", std::int64_t{selector}}, {"celsius", address_value(&celsius)}}));
    call.out("celsius", &celsius);
    return tvx::unavailable(call, false);
}

bool X1::SetBalanceRatio(BalanceSelector selector, float ratio) {
    tvx::Call call("X1::SetBalanceRatio",
                   camera_args(*this, {{"selector", std::int64_t{selector}}, {"ratio", double{ratio}}}));
    return tvx::unavailable(call, false);
}

bool X1::GetBalanceRatio(BalanceSelector selector, float* ratio) {
    tvx::Call call("X1::GetBalanceRatio",
                   camera_args(*this, {{"selector", std::int64_t{selector}}, {"ratio", address_value(ratio)}}));
    call.out("ratio", ratio);
    return tvx::unavailable(call, false);
}

bool X1::GetBalanceRange(BalanceSelector selector, float* min, float* max) {
    tvx::Call call("X1::GetBalanceRange", camera_args(*this, {{"selector", std::int64_t{selector}},
                                                              {"min", address_value(min)},
                                                              {"max", address_value(max)}}));
    call.out("min", min);
    call.out("max", max);
    return tvx::unavailable(call, false);
}

bool X1::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::AutoWhiteBalance", camera_args(*this, {{"target", std::int64_t{target}},
                                                               {"options", address_value(&options)},
                                                               {"roi", address_value(&roi)}}));
    return tvx::unavailable(call, false);
}

bool X1::SaveCaptureOptionParameters(const CaptureOptions& options) {
    tvx::Call call("X1::SaveCaptureOptionParameters", camera_args(*this, {{"options", address_value(&options)}}));
    return tvx::unavailable(call, false);
}

bool X1::LoadCaptureOptionParameters(CaptureOptions& options) {
    tvx::Call call("X1::LoadCaptureOptionParameters", camera_args(*this, {{"options", address_value(&options)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X1::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAutoCaptureSetting",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X1::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAutoHdrCaptureSetting",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X1::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    tvx::Call call("X1::GetAutoNoiseRemovalSetting", camera_args(*this, {{"options", address_value(&options)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X1::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X1::GetAuto2DExposureTime",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X1::LoadSettingFromFile(const char* filename) {
    tvx::Call call("X1::LoadSettingFromFile", camera_args(*this, {{"filename", tvx::text_value(filename)}}));
    return tvx::unavailable(call, false);
}

bool X1::SaveSettingToFile(const char* filename) {
    tvx::Call call("X1::SaveSettingToFile", camera_args(*this, {{"filename", tvx::text_value(filename)}}));
    return tvx::unavailable(call, false);
}

bool X1::CheckRoi(ROI roi) {
    return tvx::unavailable(tvx::Call("X1::CheckRoi", camera_args(*this, {{"roi", tvx::roi_value(roi)}})), false);
}

ROI X1::AutoAdjustRoi(ROI roi) {
    tvx::Call call("X1::AutoAdjustRoi", camera_args(*this, {{"roi", tvx::roi_value(roi)}}));
    return tvx::unavailable(call, roi);
}

bool X1::GetRoiRange(ROIRange& range) {
    tvx::Call call("X1::GetRoiRange", camera_args(*this, {{"range", address_value(&range)}}));
    tvx::out_range(call, range);
    return tvx::unavailable(call, false);
}

bool X1::SetCurrentUserSet(const int& index) {
    tvx::Call call("X1::SetCurrentUserSet", camera_args(*this, {{"index", std::int64_t{index}}}));
    return tvx::unavailable(call, false);
}

bool X1::GetCurrentUserSet(int& index) {
    tvx::Call call("X1::GetCurrentUserSet", camera_args(*this, {{"index", address_value(&index)}}));
    call.out("index", &index);
    return tvx::unavailable(call, false);
}

bool X1::SetUserSetName(const int& index, const char* name) {
    tvx::Call call("X1::SetUserSetName",
                   camera_args(*this, {{"index", std::int64_t{index}}, {"name", tvx::text_value(name)}}));
    return tvx::unavailable(call, false);
}

bool X1::GetUserSetName(const int& index, char* name) {
    tvx::Call call("X1::GetUserSetName",
                   camera_args(*this, {{"index", std::int64_t{index}}, {"name", address_value(name)}}));
    call.out_text("name", name, kUserSetNameSize);
    return tvx::unavailable(call, false);
}

// ---------------------------------------------------------------------------
// X2

bool X2::StartFixedLineScan(const CaptureOptions& options) {
    tvx::Call call("X2::StartFixedLineScan", camera_args(*this, {{"options", address_value(&options)}}));
    return tvx::unavailable(call, false);
}

bool X2::StartFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StartFixedLineScan", camera_args(*this)), false);
}

PointMap X2::GetFixedLineScanPointMap() {
    return tvx::unavailable(tvx::Call("X2::GetFixedLineScanPointMap", camera_args(*this)), PointMap{});
}

bool X2::GetFixedLineScanPointMap(PointMap& pointmap) {
    tvx::Call call("X2::GetFixedLineScanPointMap", camera_args(*this, {{"pointmap", tvx::handle_value(pointmap)}}));
    call.out_handles("pointmap", &pointmap, 1);
    return tvx::unavailable(call, false);
}

bool X2::StopFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StopFixedLineScan", camera_args(*this)), false);
}

bool X2::SetBandwidth(float megabytes_per_second) {
    tvx::Call call("X2::SetBandwidth",
                   camera_args(*this, {{"megabytes_per_second", double{megabytes_per_second}}}));
    return tvx::unavailable(call, false);
}

bool X2::GetCameraResolution(Size& size) {
    tvx::Call call("X2::GetCameraResolution", camera_args(*this, {{"size", address_value(&size)}}));
    tvx::out_size(call, size);
    return tvx::unavailable(call, false);
}

bool X2::GetTimestamp(std::uint64_t& microseconds) {
    tvx::Call call("X2::GetTimestamp", camera_args(*this, {{"microseconds", address_value(&microseconds)}}));
    call.out("microseconds", &microseconds);
    return tvx::unavailable(call, false);
}

bool X2::ResetTimestamp() {
    return tvx::unavailable(tvx::Call("X2::ResetTimestamp", camera_args(*this)), false);
}

bool X2::OpenProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::OpenProtectiveCover", camera_args(*this)), false);
}

bool X2::CloseProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::CloseProtectiveCover", camera_args(*this)), false);
}

bool X2::ResetProtectiveCover() {
    return tvx::unavailable(tvx::Call("X2::ResetProtectiveCover", camera_args(*this)), false);
}

bool X2::OpenProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X2::OpenProtectiveCoverAsync", camera_args(*this)), false);
}

bool X2::CloseProtectiveCoverAsync() {
    return tvx::unavailable(tvx::Call("X2::CloseProtectiveCoverAsync", camera_args(*this)), false);
}

bool X2::GetProtectiveCoverStatus(ProtectiveCoverStatus& status) {
    tvx::Call call("X2::GetProtectiveCoverStatus", camera_args(*this, {{"status", address_value(&status)}}));
    call.out("status", &status);
    return tvx::unavailable(call, false);
}

bool X2::GetProjectorTemperature(float& celsius) {
    tvx::Call call("X2::GetProjectorTemperature", camera_args(*this, {{"celsius", address_value(&celsius)}}));
    call.out("celsius", &celsius);
    return tvx::unavailable(call, false);
}

bool X2::AutoWhiteBalance(int target, const CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::AutoWhiteBalance", camera_args(*this, {{"target", std::int64_t{target}},
                                                               {"options", address_value(&options)},
                                                               {"roi", address_value(&roi)}}));
    return tvx::unavailable(call, false);
}

bool X2::GetExtrinsicMatrix(CameraID camera, float* matrix16) {
    tvx::Call call("X2::GetExtrinsicMatrix", camera_args(*this, {{"camera", std::int64_t{camera}},
                                                                 {"matrix16", address_value(matrix16)}}));
    call.out_array("matrix16", matrix16, kExtrinsicMatrixSize);
    return tvx::unavailable(call, false);
}

bool X2::GetIntrinsicParameters(CameraID camera, float* intrinsic9, float* distortion5) {
    tvx::Call call("X2::GetIntrinsicParameters", camera_args(*this, {{"camera", std::int64_t{camera}},
                                                                     {"intrinsic9", address_value(intrinsic9)},
                                                                     {"distortion5", address_value(distortion5)}}));
    call.out_array("intrinsic9", intrinsic9, kIntrinsicMatrixSize);
    call.out_array("distortion5", distortion5, kDistortionSize);
    return tvx::unavailable(call, false);
}

bool X2::GetExposureTimeRange(int* min_ms, int* max_ms) {
    tvx::Call call("X2::GetExposureTimeRange",
                   camera_args(*this, {{"min_ms", address_value(min_ms)}, {"max_ms", address_value(max_ms)}}));
    call.out("min_ms", min_ms);
    call.out("max_ms", max_ms);
    return tvx::unavailable(call, false);
}

bool X2::GetGainRange(float* min_db, float* max_db) {
    tvx::Call call("X2::GetGainRange",
                   camera_args(*this, {{"min_db", address_value(min_db)}, {"max_db", address_value(max_db)}}));
    call.out("min_db", min_db);
    call.out("max_db", max_db);
    return tvx::unavailable(call, false);
}

bool X2::GetGammaRange(float* min, float* max) {
    tvx::Call call("X2::GetGammaRange",
                   camera_args(*this, {{"min", address_value(min)}, {"max", address_value(max)}}));
    call.out("min", min);
    call.out("max", max);
    return tvx::unavailable(call, false);
}

bool X2::GetCameraTemperature(CameraID camera, CameraTempSelector selector, float& celsius) {
    tvx::Call call("X2::GetCameraTemperature", camera_args(*this, {{"camera", std::int64_t{camera}},
                                                                   {"selector", std::int64_t{selector}},
                                                                   {"celsius", address_value(&celsius)}}));
    call.out("celsius", &celsius);
    return tvx::unavailable(call, false);
}

bool X2::SaveCaptureOptionParameters(const CaptureOptions& options) {
    tvx::Call call("X2::SaveCaptureOptionParameters", camera_args(*this, {{"options", address_value(&options)}}));
    return tvx::unavailable(call, false);
}

bool X2::LoadCaptureOptionParameters(CaptureOptions& options) {
    tvx::Call call("X2::LoadCaptureOptionParameters", camera_args(*this, {{"options", address_value(&options)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X2::GetAutoCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAutoCaptureSetting",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X2::GetAutoHdrCaptureSetting(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAutoHdrCaptureSetting",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X2::GetAutoNoiseRemovalSetting(CaptureOptions& options) {
    tvx::Call call("X2::GetAutoNoiseRemovalSetting", camera_args(*this, {{"options", address_value(&options)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X2::GetAuto2DExposureTime(CaptureOptions& options, const ROI& roi) {
    tvx::Call call("X2::GetAuto2DExposureTime",
                   camera_args(*this, {{"options", address_value(&options)}, {"roi", address_value(&roi)}}));
    tvx::out_capture_options(call, options);
    return tvx::unavailable(call, false);
}

bool X2::LoadSettingFromFile(const char* filename) {
    tvx::Call call("X2::LoadSettingFromFile", camera_args(*this, {{"filename", tvx::text_value(filename)}}));
    return tvx::unavailable(call, false);
}

bool X2::SaveSettingToFile(const char* filename) {
    tvx::Call call("X2::SaveSettingToFile", camera_args(*this, {{"filename", tvx::text_value(filename)}}));
    return tvx::unavailable(call, false);
}

bool X2::CheckRoi(ROI roi) {
    return tvx::unavailable(tvx::Call("X2::CheckRoi", camera_args(*this, {{"roi", tvx::roi_value(roi)}})), false);
}

ROI X2::AutoAdjustRoi(ROI roi) {
    tvx::Call call("X2::AutoAdjustRoi", camera_args(*this, {{"roi", tvx::roi_value(roi)}}));
    return tvx::unavailable(call, roi);
}

bool X2::GetRoiRange(ROIRange& range) {
    tvx::Call call("X2::GetRoiRange", camera_args(*this, {{"range", address_value(&range)}}));
    tvx::out_range(call, range);
    return tvx::unavailable(call, false);
}

bool X2::SetCurrentUserSet(const int& index) {
    tvx::Call call("X2::SetCurrentUserSet", camera_args(*this, {{"index", std::int64_t{index}}}));
    return tvx::unavailable(call, false);
}

bool X2::GetCurrentUserSet(int& index) {
    tvx::Call call("X2::GetCurrentUserSet", camera_args(*this, {{"index", address_value(&index)}}));
    call.out("index", &index);
    return tvx::unavailable(call, false);
}

bool X2::SetUserSetName(const int& index, const char* name) {
    tvx::Call call("X2::SetUserSetName",
                   camera_args(*this, {{"index", std::int64_t{index}}, {"name", tvx::text_value(name)}}));
    return tvx::unavailable(call, false);
}

bool X2::GetUserSetName(const int& index, char* name) {
    tvx::Call call("X2::GetUserSetName",
                   camera_args(*this, {{"index", std::int64_t{index}}, {"name", address_value(name)}}));
    call.out_text("name", name, kUserSetNameSize);
    return tvx::unavailable(call, false);
}

}  // namespace Tavix
