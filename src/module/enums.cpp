// The SDK's enumerations: convertible to int, not arithmetic, members
// exported into the module namespace (later exports overwrite earlier ones).
#include <initializer_list>
#include <utility>

#include "conventions.h"
#include "steps.h"

namespace pytavix {
namespace {

// Registers the enumeration E under a Python name, gives it the listed members and copies those
// into the module. The functions below each call it with their own table, so a change here reaches
// all of them. E can be registered only once: a second call for the same E makes pybind11 throw.
// Being an enumeration, E also gets the checking type_caster of made.h without an entry in any
// list.
template <class E>
void bind_enum(py::module_& m, const char* name,
               std::initializer_list<std::pair<const char*, E>> members) {
    // Without py::arithmetic() the members have no ordering or bit operators, so Python code must
    // go through int() to combine them. An int can still be turned into E by calling the type, so
    // a bound function may receive a value that is not in the table.
    py::enum_<E> type(m, name);
    // Values come from the SDK's constants, so the table order sets only the order of __members__.
    // A repeated name raises ValueError; two names with an equal value are both kept, and the
    // first listed gives the text of either.
    for (const auto& [member, value] : members) type.value(member, value);
    // Comes last because it copies the members present at that moment. It overwrites silently,
    // while pybind11 refuses to create a class whose name the module already holds, so a member
    // must not share its name with a class registered later.
    type.export_values();
}

}  // namespace

using namespace Tavix;

void bind_CameraID(py::module_& m) {
    bind_enum<CameraID>(m, "CameraID",
                        {{"CameraID_NONE", CameraID_NONE}, {"CameraID_0", CameraID_0},
                         {"CameraID_1", CameraID_1}, {"CameraID_2", CameraID_2},
                         {"CameraID_3", CameraID_3}, {"CameraID_Left", CameraID_Left},
                         {"CameraID_Right", CameraID_Right}, {"CameraID_Both", CameraID_Both},
                         {"CameraID_Extra", CameraID_Extra}});
}

void bind_PortType(py::module_& m) {
    bind_enum<PortType>(m, "PortType",
                        {{"PortType_NONE", PortType_NONE}, {"PortType_USB", PortType_USB},
                         {"PortType_GIGE", PortType_GIGE}});
}

void bind_CameraTempSelector(py::module_& m) {
    bind_enum<CameraTempSelector>(
        m, "CameraTempSelector",
        {{"CameraTempSelector_Camera", CameraTempSelector_Camera},
         {"CameraTempSelector_CoreBoard", CameraTempSelector_CoreBoard},
         {"CameraTempSelector_FpgaCore", CameraTempSelector_FpgaCore},
         {"CameraTempSelector_Framegrabberboard", CameraTempSelector_Framegrabberboard},
         {"CameraTempSelector_Sensor", CameraTempSelector_Sensor},
         {"CameraTempSelector_SensorBoard", CameraTempSelector_SensorBoard}});
}

void bind_ProjectorColor(py::module_& m) {
    bind_enum<ProjectorColor>(m, "ProjectorColor",
                              {{"ProjectorColor_None", ProjectorColor_None},
                               {"ProjectorColor_Red", ProjectorColor_Red},
                               {"ProjectorColor_Green", ProjectorColor_Green},
                               {"ProjectorColor_Blue", ProjectorColor_Blue},
                               {"ProjectorColor_White", ProjectorColor_White}});
}

void bind_BalanceSelector(py::module_& m) {
    bind_enum<BalanceSelector>(m, "BalanceSelector",
                               {{"BalanceSelector_None", BalanceSelector_None},
                                {"BalanceSelector_Red", BalanceSelector_Red},
                                {"BalanceSelector_Green", BalanceSelector_Green},
                                {"BalanceSelector_Blue", BalanceSelector_Blue}});
}

void bind_NetworkType(py::module_& m) {
    bind_enum<NetworkType>(m, "NetworkType",
                           {{"NetworkType_DHCP", NetworkType_DHCP},
                            {"NetworkType_STATIC", NetworkType_STATIC}});
}

void bind_NetworkDevice(py::module_& m) {
    bind_enum<NetworkDevice>(m, "NetworkDevice",
                             {{"NetworkDevice_LightMachine", NetworkDevice_LightMachine},
                              {"NetworkDevice_LeftCamera", NetworkDevice_LeftCamera},
                              {"NetworkDevice_RightCamera", NetworkDevice_RightCamera},
                              {"NetworkDevice_ExtraCamera", NetworkDevice_ExtraCamera}});
}

// X1 and X2 have separate enumerations, and pybind11 does not convert between them: a member of
// one is refused with TypeError where the other is expected.
void bind_X1CustomTransformCoordinate(py::module_& m) {
    using C = X1::CustomTransformOptions;
    bind_enum<C::CoordinateSelect>(m, "X1CustomTransformCoordinate",
                                   {{"CoordinateSelect_Disabled", C::CoordinateSelect_Disabled},
                                    {"CoordinateSelect_Camera", C::CoordinateSelect_Camera},
                                    {"CoordinateSelect_CaliBoard", C::CoordinateSelect_CaliBoard}});
}

// CoordinateSelect_Disabled and CoordinateSelect_CaliBoard are also in the X1 table, so the bare
// module names belong to whichever type is registered last.
// X2CustomTransformCoordinate.CoordinateSelect_Disabled names this type's member in either order.
void bind_X2CustomTransformCoordinate(py::module_& m) {
    using C = X2::CustomTransformOptions;
    bind_enum<C::CoordinateSelect>(
        m, "X2CustomTransformCoordinate",
        {{"CoordinateSelect_Disabled", C::CoordinateSelect_Disabled},
         {"CoordinateSelect_CameraLeft", C::CoordinateSelect_CameraLeft},
         {"CoordinateSelect_CameraRight", C::CoordinateSelect_CameraRight},
         {"CoordinateSelect_CaliBoard", C::CoordinateSelect_CaliBoard},
         {"CoordinateSelect_CameraExtra", C::CoordinateSelect_CameraExtra}});
}

void bind_SystemListDeviceTypeEnum(py::module_& m) {
    using T = SystemListDeviceType;
    bind_enum<T::Enum>(m, "SystemListDeviceTypeEnum",
                       {{"USB", T::USB}, {"GigE", T::GigE}, {"All", T::All}});
}

// Must run before bind_PointMap, whose default units need Millimeter to be convertible.
void bind_PointMapUnitEnum(py::module_& m) {
    using U = PointMapUnit;
    bind_enum<U::Enum>(m, "PointMapUnitEnum", {{"Meter", U::Meter}, {"Millimeter", U::Millimeter}});
}

// None is a Python keyword, so this member is reached by getattr(ImageTypeEnum, "None"), not by a
// dot. Image's buffer view gives types other than None and Mono8 a last axis as long as their
// pixel size, and a type added here would follow that path.
void bind_ImageTypeEnum(py::module_& m) {
    using T = ImageType;
    bind_enum<T::Enum>(m, "ImageTypeEnum",
                       {{"None", T::None}, {"Mono8", T::Mono8}, {"RGB8", T::RGB8}, {"BGR8", T::BGR8}});
}

void bind_ProtectiveCoverStatus(py::module_& m) {
    bind_enum<ProtectiveCoverStatus>(
        m, "ProtectiveCoverStatus",
        {{"ProtectiveCoverStatus_Unknown", ProtectiveCoverStatus_Unknown},
         {"ProtectiveCoverStatus_Closed", ProtectiveCoverStatus_Closed},
         {"ProtectiveCoverStatus_Closing", ProtectiveCoverStatus_Closing},
         {"ProtectiveCoverStatus_Open", ProtectiveCoverStatus_Open},
         {"ProtectiveCoverStatus_Opening", ProtectiveCoverStatus_Opening}});
}

// Exports a None too, so the module attribute of that name is the one registered last; the members
// inside each type are not affected.
void bind_PointMapTypeEnum(py::module_& m) {
    using T = PointMapType;
    bind_enum<T::Enum>(m, "PointMapTypeEnum",
                       {{"None", T::None}, {"PointsOnly", T::PointsOnly},
                        {"PointsNormals", T::PointsNormals}});
}

void bind_SmoothnessLevel(py::module_& m) {
    bind_enum<SmoothnessLevel>(m, "SmoothnessLevel",
                               {{"SmoothnessLevel_Off", SmoothnessLevel_Off},
                                {"SmoothnessLevel_Weak", SmoothnessLevel_Weak},
                                {"SmoothnessLevel_Normal", SmoothnessLevel_Normal},
                                {"SmoothnessLevel_Strong", SmoothnessLevel_Strong}});
}

void bind_CaptureMode(py::module_& m) {
    bind_enum<CaptureMode>(m, "CaptureMode",
                           {{"CaptureMode_Fast", CaptureMode_Fast},
                            {"CaptureMode_Normal", CaptureMode_Normal},
                            {"CaptureMode_Ultra", CaptureMode_Ultra},
                            {"CaptureMode_Robust", CaptureMode_Robust},
                            {"CaptureMode_AntiInterReflection", CaptureMode_AntiInterReflection},
                            {"CaptureMode_SwingLineScan", CaptureMode_SwingLineScan},
                            {"CaptureMode_FixedLineScan", CaptureMode_FixedLineScan},
                            {"CaptureMode_LineArrayShift", CaptureMode_LineArrayShift}});
}

void bind_TriggerMode(py::module_& m) {
    bind_enum<TriggerMode>(m, "TriggerMode",
                           {{"TriggerMode_SoftWare", TriggerMode_SoftWare},
                            {"TriggerMode_HardWare", TriggerMode_HardWare},
                            {"TriggerMode_FixedRate", TriggerMode_FixedRate}});
}

}  // namespace pytavix
