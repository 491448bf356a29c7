// X1: one camera of a device with its projector.
#include "cameras/members.h"
#include "module/steps.h"

namespace pytavix {

using namespace cameras;
using Tavix::CameraID;
using Tavix::Device;
using Tavix::X1;

// Registers the Python class X1 on m. The option and region records must already be registered
// there, because the attribute lookups below raise a Python error when a name is missing, and
// calling them builds the default records. This setup works on Python objects and so needs the
// GIL, which is released only inside the bound calls.
void bind_X1(py::module_& m) {
    using Options = X1::CaptureOptions;
    // Made once and shared by every call that omits them; no member writes them.
    const py::object default_options = m.attr("X1_CaptureOptions")();
    // Default region for GetAutoCaptureSetting, GetAutoHdrCaptureSetting and
    // GetAuto2DExposureTime. Each function record keeps its own reference, so the object outlives
    // this function. Sharing one object works because auto_setting copies the region before the
    // SDK sees it.
    const py::object default_roi = m.attr("ROI")();

    // pybind11 tries overloads in the order they are defined: Capture(opts) matches the first and
    // Capture() falls through to the second, which reaches the SDK without options. Capture2D has
    // a single binding, so leaving out opts there hands the SDK the default record instead. The
    // default for camid is converted to Python while this chain runs, so CameraID has to be
    // registered earlier. The number in returning_outs<1> counts the leading parameters taken from
    // Python; the rest are returned after the flag, so GetCameraResolution gives (flag, size).
    py::class_<X1>(m, "X1")
        .def(py::init<>(), release_gil())
        .def_static("Create", [](const Device& device, CameraID camid) { return X1::Create(device, camid); },
                    py::arg("device"), py::arg("camid") = Tavix::CameraID_0, release_gil())
        .def_static("Destroy", &destroy<X1>, release_gil())
        .def("Open", method(&X1::Open), release_gil())
        .def("IsOpen", method(&X1::IsOpen), release_gil())
        .def("Close", method(&X1::Close), release_gil())
        .def("IsValid", method(&X1::IsValid), release_gil())
        .def("IsPhysicallyConnected", method(&X1::IsPhysicallyConnected), release_gil())
        .def("Capture", with_copy(py::overload_cast<const Options&>(&X1::Capture)), release_gil())
        .def("Capture", method(py::overload_cast<>(&X1::Capture)), release_gil())
        .def("Capture2D", method(py::overload_cast<const Options&>(&X1::Capture2D)),
             py::arg("opts") = default_options, release_gil())
        .def("SetBandwidth", method(&X1::SetBandwidth), release_gil())
        .def("SetCustomTransformation", with_copy(&X1::SetCustomTransformation), release_gil())
        .def("GetCustomTransformation", returning_outs(&X1::GetCustomTransformation), release_gil())
        .def("GetCameraResolution", returning_outs(&X1::GetCameraResolution), release_gil())
        .def("GetProjectorTemperature", returning_outs(&X1::GetProjectorTemperature), release_gil())
        .def("GetImage", method(&X1::GetImage), release_gil())
        .def("GetExposureTimeRange", returning_outs(&X1::GetExposureTimeRange), release_gil())
        .def("GetGainRange", returning_outs(&X1::GetGainRange), release_gil())
        .def("GetGammaRange", returning_outs(&X1::GetGammaRange), release_gil())
        .def("GetCameraTemperature", returning_outs<1>(&X1::GetCameraTemperature), release_gil())
        .def("GetDepthMap", method(&X1::GetDepthMap), release_gil())
        .def("GetPointMap", method(&X1::GetPointMap), release_gil())
        .def("GetMesh", method(&X1::GetMesh), release_gil())
        .def("GetConfidenceMap", method(&X1::GetConfidenceMap), release_gil())
        .def("SaveEncodedImagesData", with_file_name(&X1::SaveEncodedImagesData), release_gil())
        .def("SetBalanceRatio", method(&X1::SetBalanceRatio), release_gil())
        .def("GetBalanceRatio", returning_outs<1>(&X1::GetBalanceRatio), release_gil())
        .def("GetBalanceRange", returning_outs<1>(&X1::GetBalanceRange), release_gil())
        .def("AutoWhiteBalance", method(&X1::AutoWhiteBalance), release_gil())
        .def("GetExtrinsicMatrix", [](X1& camera) {
            // The buffer starts as the identity, with ones at indices 0, 5, 10 and 15 of its 16
            // values. If the SDK returns false without writing, as it does when the camera lookup
            // fails, Python therefore receives False with an identity matrix, not zeros.
            return with_outs<FloatArray>([&](FloatArray& matrix) { return camera.GetExtrinsicMatrix(matrix.data()); },
                                         identity_matrix());
        }, release_gil())
        .def("GetIntrinsicParameters", [](X1& camera) {
            // The helper owns both buffers and passes their data pointers, 9 floats and then 5, so
            // the SDK's null check on the arrays is not triggered from Python. A failed camera
            // lookup returns before either copy, which leaves both lists at zero beside the False
            // flag.
            return intrinsic_parameters([&](float* intrinsic, float* distortion) {
                return camera.GetIntrinsicParameters(intrinsic, distortion);
            });
        }, release_gil())
        .def("SaveCaptureOptionParameters", method(&X1::SaveCaptureOptionParameters), release_gil())
        .def("LoadCaptureOptionParameters", returning_outs(&X1::LoadCaptureOptionParameters), release_gil())
        .def("GetAutoCaptureSetting", auto_setting(&X1::GetAutoCaptureSetting),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("GetAutoHdrCaptureSetting", auto_setting(&X1::GetAutoHdrCaptureSetting),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("GetAutoNoiseRemovalSetting", auto_setting(&X1::GetAutoNoiseRemovalSetting), release_gil())
        .def("LoadSettingFromFile", with_file_name(&X1::LoadSettingFromFile), release_gil())
        .def("SaveSettingToFile", with_file_name(&X1::SaveSettingToFile), release_gil())
        .def("CheckRoi", method(&X1::CheckRoi), release_gil())          // the SDK takes its own copy
        .def("AutoAdjustRoi", method(&X1::AutoAdjustRoi), release_gil())  // likewise
        .def("GetRoiRange", returning_outs(&X1::GetRoiRange), release_gil())
        .def("OpenProtectiveCover", method(&X1::OpenProtectiveCover), release_gil())
        .def("CloseProtectiveCover", method(&X1::CloseProtectiveCover), release_gil())
        .def("ResetProtectiveCover", method(&X1::ResetProtectiveCover), release_gil())
        .def("OpenProtectiveCoverAsync", method(&X1::OpenProtectiveCoverAsync), release_gil())
        .def("CloseProtectiveCoverAsync", method(&X1::CloseProtectiveCoverAsync), release_gil())
        .def("GetProtectiveCoverStatus", returning_outs(&X1::GetProtectiveCoverStatus), release_gil())
        .def("GetAuto2DExposureTime", auto_setting(&X1::GetAuto2DExposureTime),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("SetCurrentUserSet", method(&X1::SetCurrentUserSet), release_gil())
        .def("GetCurrentUserSet", returning_outs(&X1::GetCurrentUserSet), release_gil())
        .def("SetUserSetName", &set_user_set_name<X1>, release_gil())
        .def("GetUserSetName", &get_user_set_name<X1>, release_gil());
}

}  // namespace pytavix
