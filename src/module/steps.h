// One registration function per step of the module's namespace, in order.
#pragma once

#include <pybind11/pybind11.h>

namespace pytavix {

namespace py = pybind11;

// Declares the functions that assemble the module, so that the module body can call them without
// seeing the SDK types they bind. They share one shape: each takes the module by reference, adds
// its names to it and reports failure by throwing. A new step needs a declaration here, a
// definition in one source file and a call in the module body. Leave out the definition and the
// link fails at the call; leave out the call and everything builds, but the name is absent from
// Python.
void bind_GetVersion(py::module_& m);
void bind_GetLastError(py::module_& m);
void bind_GetLastErrorMessage(py::module_& m);
void bind_Size(py::module_& m);
void bind_ROI(py::module_& m);
void bind_ROIRange(py::module_& m);
void bind_CameraID(py::module_& m);
void bind_PortType(py::module_& m);
void bind_CameraTempSelector(py::module_& m);
void bind_ProjectorColor(py::module_& m);
void bind_BalanceSelector(py::module_& m);
void bind_NetworkType(py::module_& m);
void bind_NetworkDevice(py::module_& m);
void bind_X1CustomTransformCoordinate(py::module_& m);
void bind_X2CustomTransformCoordinate(py::module_& m);
void bind_DeviceInfo(py::module_& m);
void bind_Device(py::module_& m);
void bind_SystemListDeviceTypeEnum(py::module_& m);
void bind_PointMapUnitEnum(py::module_& m);
void bind_SystemListDeviceTypeToString(py::module_& m);
// Its result holds Device objects, so bind_Device must also have run before Python calls the
// function; pybind11 raises TypeError for a returned class it has no registration for.
void bind_SystemListDevices(py::module_& m);
void bind_ImageTypeEnum(py::module_& m);
void bind_ProtectiveCoverStatus(py::module_& m);
void bind_ImageTypeToString(py::module_& m);
void bind_ImageTypeGetPixelSize(py::module_& m);
void bind_ImageCreate(py::module_& m);
void bind_ImageDestroy(py::module_& m);
void bind_Image(py::module_& m);
void bind_DepthMap(py::module_& m);
void bind_ConfidenceMap(py::module_& m);
void bind_CorrespondMap(py::module_& m);
void bind_PointMapTypeEnum(py::module_& m);
void bind_PointMapTypeToString(py::module_& m);
void bind_PointMapCreate(py::module_& m);
void bind_PointMapDestroy(py::module_& m);
void bind_PointMap(py::module_& m);
void bind_Mesh(py::module_& m);
void bind_NormalData(py::module_& m);
void bind_SystemInit(py::module_& m);
void bind_SystemIsInited(py::module_& m);
void bind_SystemShutdown(py::module_& m);
void bind_SystemFindDevice(py::module_& m);
// Registers Tavix::X1::CaptureOptions, a different C++ type from the record of
// bind_X2_CaptureOptions. An object of one cannot be passed where the other is expected, even
// though many attribute names agree.
void bind_X1_CaptureOptions(py::module_& m);
void bind_X1_CustomTransformOptions(py::module_& m);
void bind_SmoothnessLevel(py::module_& m);
void bind_CaptureMode(py::module_& m);
void bind_TriggerMode(py::module_& m);
void bind_X1(py::module_& m);
void bind_X2_CaptureOptions(py::module_& m);
void bind_X2_CustomTransformOptions(py::module_& m);
void bind_X2(py::module_& m);
void bind_Compensator_FixedMarkers(py::module_& m);
void bind_GetExternalCameraExtrinsicMatrix(py::module_& m);
void bind_GetExternalCameraPointMap(py::module_& m);
void bind_CodedCircleMarkerType(py::module_& m);
void bind_CodedCircleMarker(py::module_& m);
void bind_DetectCodedCircleMarker_image(py::module_& m);
void bind_DetectCodedCircleMarker_array(py::module_& m);
void bind_DetectConcentricCircleMarker2d(py::module_& m);
void bind_DetectConcentricCircleMarker3d(py::module_& m);
void bind_GetTwoCameraTransformByCodedCircleMarker(py::module_& m);
void bind_TransformPointCloud(py::module_& m);
// This step and the next write to one Python name, TestAccuracy. The later def extends the
// existing function rather than replacing it.
void bind_TestAccuracy(py::module_& m);
void bind_TestAccuracy_with_inputs(py::module_& m);

}  // namespace pytavix
