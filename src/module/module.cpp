// The module's entry point. PYBIND11_MODULE checks the interpreter version
// and wraps failures of the body in ImportError. The body defines every name
// of the module; its order is the order of the namespace and must keep types
// used as default values ahead of the functions that use them.
#include "steps.h"

// Builds the Python module by passing one module object through a fixed chain of registration
// functions, which add the classes and functions to it. What links the steps is pybind11's type
// registry: a class entered there by one step can be converted by functions bound in another,
// because that lookup happens when a call runs. Registering a C++ type a second time throws and so
// fails the import, which is why a class step belongs here once. The name PyTavix must equal the
// extension's file name up to its suffix, since Python looks for PyInit_PyTavix.
PYBIND11_MODULE(PyTavix, m) {
    using namespace pytavix;
    bind_GetVersion(m);                   //  1
    bind_GetLastError(m);                 //  2
    bind_GetLastErrorMessage(m);          //  3
    bind_Size(m);                         //  4
    bind_ROI(m);                          //  5
    bind_ROIRange(m);                     //  6
    bind_CameraID(m);                     //  7
    bind_PortType(m);                     //  8
    bind_CameraTempSelector(m);           //  9
    bind_ProjectorColor(m);               // 10
    bind_BalanceSelector(m);              // 11
    bind_NetworkType(m);                  // 12
    bind_NetworkDevice(m);                // 13
    bind_X1CustomTransformCoordinate(m);  // 14
    bind_X2CustomTransformCoordinate(m);  // 15
    // Comes ahead of bind_Device because pybind11 writes a method's signature text at
    // registration: with DeviceInfo already known, the docstring of GetDeviceInfo can show the
    // Python class instead of the raw C++ type name.
    bind_DeviceInfo(m);                   // 16
    bind_Device(m);                       // 17
    bind_SystemListDeviceTypeEnum(m);     // 18
    bind_PointMapUnitEnum(m);             // 19
    bind_SystemListDeviceTypeToString(m); // 20
    bind_SystemListDevices(m);            // 21
    bind_ImageTypeEnum(m);                // 22
    bind_ProtectiveCoverStatus(m);        // 23
    bind_ImageTypeToString(m);            // 24
    bind_ImageTypeGetPixelSize(m);        // 25
    bind_ImageCreate(m);                  // 26
    bind_ImageDestroy(m);                 // 27
    bind_Image(m);                        // 28
    bind_DepthMap(m);                     // 29
    bind_ConfidenceMap(m);                // 30
    bind_CorrespondMap(m);                // 31
    bind_PointMapTypeEnum(m);             // 32
    bind_PointMapTypeToString(m);         // 33
    bind_PointMapCreate(m);               // 34
    bind_PointMapDestroy(m);              // 35
    bind_PointMap(m);                     // 36
    bind_Mesh(m);                         // 37
    bind_NormalData(m);                   // 38
    bind_SystemInit(m);                   // 39
    bind_SystemIsInited(m);               // 40
    bind_SystemShutdown(m);               // 41
    bind_SystemFindDevice(m);             // 42
    bind_X1_CaptureOptions(m);            // 43
    bind_X1_CustomTransformOptions(m);    // 44
    bind_SmoothnessLevel(m);              // 45
    bind_CaptureMode(m);                  // 46
    bind_TriggerMode(m);                  // 47
    bind_X1(m);                           // 48
    bind_X2_CaptureOptions(m);            // 49
    bind_X2_CustomTransformOptions(m);    // 50
    bind_X2(m);                           // 51
    bind_Compensator_FixedMarkers(m);                  // 52
    bind_GetExternalCameraExtrinsicMatrix(m);          // 53
    bind_GetExternalCameraPointMap(m);                 // 54
    bind_CodedCircleMarkerType(m);                     // 55
    bind_CodedCircleMarker(m);                         // 56
    bind_DetectCodedCircleMarker_image(m);             // 57
    bind_DetectCodedCircleMarker_array(m);             // 58
    bind_DetectConcentricCircleMarker2d(m);            // 59
    bind_DetectConcentricCircleMarker3d(m);            // 60
    bind_GetTwoCameraTransformByCodedCircleMarker(m);  // 61
    bind_TransformPointCloud(m);                       // 62
    bind_TestAccuracy(m);                              // 63
    // Adds a second overload to the name bound by the step above. pybind11 tries overloads in
    // registration order, so the five-argument form is considered first; the argument count, five
    // against seven, decides which one runs.
    bind_TestAccuracy_with_inputs(m);                  // 64
}
