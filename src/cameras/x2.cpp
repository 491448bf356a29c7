// X2: the cameras of a device together with its projector.
#include "cameras/members.h"
#include "module/steps.h"

namespace pytavix {

using namespace cameras;
using Tavix::CameraID;
using Tavix::Device;
using Tavix::PointMap;
using Tavix::X2;

// Registers the Python class X2 on m. X2_CaptureOptions and ROI must be registered first, since
// both are looked up by name and called here to build the default records, and a missing name
// raises a Python error that ends the setup. CameraID is needed as an argument type as well:
// unlike their X1 counterparts, Capture2D, GetExtrinsicMatrix and GetIntrinsicParameters take the
// camera to use as their first argument.
void bind_X2(py::module_& m) {
    using Options = X2::CaptureOptions;
    // Made once and shared by every call that omits them; no member writes them.
    const py::object default_options = m.attr("X2_CaptureOptions")();
    // Default region for the three automatic settings that take one. auto_setting picks its form
    // from the SDK signature: with a region, it copies the region, lets the SDK derive into a
    // private options record and returns (flag, derived options). GetAutoNoiseRemovalSetting
    // matches the form without a region and has no default here, so its caller must pass the
    // options. Binding one of these members without those copies would let a call change the
    // defaults that later calls receive.
    const py::object default_roi = m.attr("ROI")();

    // Overloads are tried in definition order and told apart here by their arguments. Capture,
    // StartFixedLineScan and GetFixedLineScanPointMap each have a form with an argument and one
    // without. For the first two, leaving out the options reaches the SDK's own overload without
    // them, while Capture2D fills in the default record. Its cid is named with no default because
    // pybind11 wants either all arguments annotated or none. In returning_outs<2>, the first two
    // SDK parameters come from Python and the others are returned after the flag, so the number
    // must follow any change to the SDK signature.
    py::class_<X2>(m, "X2")
        .def(py::init<>(), release_gil())
        .def_static("Create", [](const Device& device) { return X2::Create(device); }, py::arg("device"),
                    release_gil())
        .def_static("Destroy", &destroy<X2>, release_gil())
        .def("Open", method(&X2::Open), release_gil())
        .def("IsOpen", method(&X2::IsOpen), release_gil())
        .def("Close", method(&X2::Close), release_gil())
        .def("IsValid", method(&X2::IsValid), release_gil())
        .def("IsPhysicallyConnected", method(&X2::IsPhysicallyConnected), release_gil())
        .def("Capture", with_copy(py::overload_cast<const Options&>(&X2::Capture)), release_gil())
        .def("Capture", method(py::overload_cast<>(&X2::Capture)), release_gil())
        .def("StartFixedLineScan", with_copy(py::overload_cast<const Options&>(&X2::StartFixedLineScan)),
             release_gil())
        .def("StartFixedLineScan", method(py::overload_cast<>(&X2::StartFixedLineScan)), release_gil())
        .def("GetFixedLineScanPointMap", method(py::overload_cast<>(&X2::GetFixedLineScanPointMap)),
             release_gil())
        // Fills the given PointMap object: the SDK rewrites that object's own handle.
        .def("GetFixedLineScanPointMap", method(py::overload_cast<PointMap&>(&X2::GetFixedLineScanPointMap)),
             release_gil())
        .def("StopFixedLineScan", method(&X2::StopFixedLineScan), release_gil())
        .def("Capture2D", method(py::overload_cast<CameraID, const Options&>(&X2::Capture2D)),
             py::arg("cid"), py::arg("opts") = default_options, release_gil())
        .def("SetBandwidth", method(&X2::SetBandwidth), release_gil())
        .def("SetCustomTransformation", with_copy(&X2::SetCustomTransformation), release_gil())
        .def("GetCustomTransformation", returning_outs(&X2::GetCustomTransformation), release_gil())
        .def("GetCameraResolution", returning_outs(&X2::GetCameraResolution), release_gil())
        .def("GetTimestamp", returning_outs(&X2::GetTimestamp), release_gil())
        .def("ResetTimestamp", method(&X2::ResetTimestamp), release_gil())
        .def("GetProjectorTemperature", returning_outs(&X2::GetProjectorTemperature), release_gil())
        .def("GetImage", method(&X2::GetImage), release_gil())
        .def("GetPointMap", method(&X2::GetPointMap), release_gil())
        .def("GetMesh", method(&X2::GetMesh), release_gil())
        .def("GetConfidenceMap", method(&X2::GetConfidenceMap), release_gil())
        .def("GetCorrespondMap", method(&X2::GetCorrespondMap), release_gil())
        .def("SaveEncodedImagesData", with_file_name(&X2::SaveEncodedImagesData), release_gil())
        .def("GetDepthMap", method(&X2::GetDepthMap), release_gil())
        .def("AutoWhiteBalance", method(&X2::AutoWhiteBalance), release_gil())
        .def("GetExtrinsicMatrix", [](X2& camera, CameraID cid) {
            // Zeros, unlike X1's identity.
            return with_outs<FloatArray>(
                [&](FloatArray& matrix) { return camera.GetExtrinsicMatrix(cid, matrix.data()); },
                zero_floats(Tavix::kExtrinsicMatrixSize));
        }, release_gil())
        .def("GetIntrinsicParameters", [](X2& camera, CameraID cid) {
            // This inner lambda adapts the three-argument SDK call to the two-pointer form that
            // intrinsic_parameters expects, adding cid from the enclosing call. It captures by
            // reference, which holds because the helper runs it before returning and keeps no
            // copy. Python receives (flag, 9 values, 5 values), and values the SDK does not write
            // stay zero, so the flag has to be checked before the numbers are used.
            return intrinsic_parameters([&](float* intrinsic, float* distortion) {
                return camera.GetIntrinsicParameters(cid, intrinsic, distortion);
            });
        }, release_gil())
        .def("GetExposureTimeRange", returning_outs(&X2::GetExposureTimeRange), release_gil())
        .def("GetGainRange", returning_outs(&X2::GetGainRange), release_gil())
        .def("GetGammaRange", returning_outs(&X2::GetGammaRange), release_gil())
        .def("GetCameraTemperature", returning_outs<2>(&X2::GetCameraTemperature), release_gil())
        .def("SaveCaptureOptionParameters", method(&X2::SaveCaptureOptionParameters), release_gil())
        .def("LoadCaptureOptionParameters", returning_outs(&X2::LoadCaptureOptionParameters), release_gil())
        .def("GetAutoCaptureSetting", auto_setting(&X2::GetAutoCaptureSetting),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("GetAutoHdrCaptureSetting", auto_setting(&X2::GetAutoHdrCaptureSetting),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("GetAutoNoiseRemovalSetting", auto_setting(&X2::GetAutoNoiseRemovalSetting), release_gil())
        .def("LoadSettingFromFile", with_file_name(&X2::LoadSettingFromFile), release_gil())
        .def("SaveSettingToFile", with_file_name(&X2::SaveSettingToFile), release_gil())
        .def("CheckRoi", method(&X2::CheckRoi), release_gil())          // the SDK takes its own copy
        .def("AutoAdjustRoi", method(&X2::AutoAdjustRoi), release_gil())  // likewise
        .def("GetRoiRange", returning_outs(&X2::GetRoiRange), release_gil())
        .def("OpenProtectiveCover", method(&X2::OpenProtectiveCover), release_gil())
        .def("CloseProtectiveCover", method(&X2::CloseProtectiveCover), release_gil())
        .def("ResetProtectiveCover", method(&X2::ResetProtectiveCover), release_gil())
        .def("OpenProtectiveCoverAsync", method(&X2::OpenProtectiveCoverAsync), release_gil())
        .def("CloseProtectiveCoverAsync", method(&X2::CloseProtectiveCoverAsync), release_gil())
        .def("GetProtectiveCoverStatus", returning_outs(&X2::GetProtectiveCoverStatus), release_gil())
        .def("GetAuto2DExposureTime", auto_setting(&X2::GetAuto2DExposureTime),
             py::arg("opts") = default_options, py::arg("roi") = default_roi, release_gil())
        .def("SetCurrentUserSet", method(&X2::SetCurrentUserSet), release_gil())
        .def("GetCurrentUserSet", returning_outs(&X2::GetCurrentUserSet), release_gil())
        .def("SetUserSetName", &set_user_set_name<X2>, release_gil())
        .def("GetUserSetName", &get_user_set_name<X2>, release_gil());
}

}  // namespace pytavix
