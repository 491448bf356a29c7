"""Python binding of the Tavix structured-light 3D camera SDK.

Every call converts its arguments, makes one SDK call with the interpreter
lock released and converts the result. SDK failures come back as values
(flags, status codes, handles whose IsValid() is False), never as exceptions;
GetLastError() and GetLastErrorMessage() tell why. Handles (Device, Image,
PointMap, the maps, Mesh, X1, X2) are copies of SDK handles: collecting them
releases nothing, only the Destroy functions (and Close for cameras) do.

Units: point maps and meshes hold metres; depth maps millimetres; exposure
times are in milliseconds, gains in dB, temperatures in °C, timestamps in µs
and bandwidth in MB/s.
"""
import os
from typing import ClassVar, Dict, List, Optional, Sequence, Tuple, Union, overload

import numpy
from numpy.typing import ArrayLike, NDArray

# A text argument: str (passed as UTF-8), bytes or bytearray (passed as they
# are) or None (a null text).
_Text = Optional[Union[str, bytes, bytearray]]
# A file name: a text, or a path object (os.fspath gives its str or bytes).
_FileName = Optional[Union[str, bytes, bytearray, os.PathLike[str], os.PathLike[bytes]]]

class _Pybind11Type(type):
    """The metaclass of every class of the module."""

class _Object(metaclass=_Pybind11Type):
    """The base of every class of the module: no instance dictionary, comparison by identity."""

class _Enumeration(_Object):
    """An SDK enumeration: equal to ints and to members of any enumeration of the same value,
    hashable as its value, without ordering or bitwise operators. Accepted only where its
    own type is expected."""

    def __init__(self, value: int) -> None:
        """An object of this type holding `value`, a member's value or not."""
    @property
    def value(self) -> int:
        """The integer value."""
    @property
    def name(self) -> str:
        """Name of the first registered member of this value, or "???"."""
    def __int__(self) -> int:
        """The integer value."""
    def __index__(self) -> int:
        """The integer value, for use as an index."""
    def __eq__(self, other: object) -> bool:
        """Whether `other` is not None and equals the integer value."""
    def __ne__(self, other: object) -> bool:
        """The negation of ==."""
    def __hash__(self) -> int:
        """The integer value."""
    def __getstate__(self) -> int:
        """The integer value, for pickling."""
    def __setstate__(self, state: int, /) -> None:
        """Sets the value from `state`, for unpickling."""

def GetVersion() -> Optional[str]:
    """The SDK's version text, or None when the SDK has none."""

def GetLastError() -> int:
    """The SDK's code of the calling thread's last failure (0 after a success)."""

def GetLastErrorMessage() -> str:
    """The SDK's message for the calling thread's last failure."""

class Size(_Object):
    """Width and height of an image, map or mesh, in pixels (signed 32-bit)."""

    @overload
    def __init__(self) -> None:
        """A size of 0 x 0."""
    @overload
    def __init__(self, arg0: int, arg1: int, /) -> None:
        """A size of width arg0 and height arg1."""
    width: int
    """Width in pixels."""
    height: int
    """Height in pixels."""
    cols: int
    """The width, under another name (same storage)."""
    rows: int
    """The height, under another name (same storage)."""

class ROI(_Object):
    """A rectangular region of interest of a camera image, in pixels (all zero: the whole image)."""

    @overload
    def __init__(self) -> None:
        """The all-zero region."""
    @overload
    def __init__(self, arg0: int, arg1: int, arg2: int, arg3: int, /) -> None:
        """The region at x arg0, y arg1 of width arg2 and height arg3."""
    x: int
    """Left edge in pixels."""
    y: int
    """Top edge in pixels."""
    width: int
    """Width in pixels."""
    height: int
    """Height in pixels."""

class ROIRange(_Object):
    """The steps and limits within which a camera accepts a region of interest, in pixels."""

    def __init__(self) -> None:
        """All fields 0."""
    x_step: int
    """Step of x."""
    y_step: int
    """Step of y."""
    width_step: int
    """Step of the width."""
    height_step: int
    """Step of the height."""
    width_min: int
    """Smallest width."""
    height_min: int
    """Smallest height."""
    width_max: int
    """Largest width."""
    height_max: int
    """Largest height."""

class CameraID(_Enumeration):
    """Camera of a device, as single bits (1, 2, 4, 8); Left, Right and Extra are other names of 0, 1 and 2, Both (3) is the left and right bits together."""
    CameraID_NONE: ClassVar[CameraID]
    """No camera. Value 0."""
    CameraID_0: ClassVar[CameraID]
    """First camera (bit 1). Value 1."""
    CameraID_1: ClassVar[CameraID]
    """Second camera (bit 2). Value 2."""
    CameraID_2: ClassVar[CameraID]
    """Third camera (bit 4). Value 4."""
    CameraID_3: ClassVar[CameraID]
    """Fourth camera (bit 8). Value 8."""
    CameraID_Left: ClassVar[CameraID]
    """Left camera; equals CameraID_0. Value 1."""
    CameraID_Right: ClassVar[CameraID]
    """Right camera; equals CameraID_1. Value 2."""
    CameraID_Both: ClassVar[CameraID]
    """Left and right cameras together. Value 3."""
    CameraID_Extra: ClassVar[CameraID]
    """Extra camera; equals CameraID_2. Value 4."""
    __members__: ClassVar[Dict[str, CameraID]]
    """Every member name, aliases included, to its member, in registration order."""

CameraID_NONE: CameraID
CameraID_0: CameraID
CameraID_1: CameraID
CameraID_2: CameraID
CameraID_3: CameraID
CameraID_Left: CameraID
CameraID_Right: CameraID
CameraID_Both: CameraID
CameraID_Extra: CameraID

class PortType(_Enumeration):
    """Bus a device is attached to."""
    PortType_NONE: ClassVar[PortType]
    """Unknown or no port. Value 0."""
    PortType_USB: ClassVar[PortType]
    """USB. Value 1."""
    PortType_GIGE: ClassVar[PortType]
    """Gigabit Ethernet. Value 2."""
    __members__: ClassVar[Dict[str, PortType]]
    """Every member name, aliases included, to its member, in registration order."""

PortType_NONE: PortType
PortType_USB: PortType
PortType_GIGE: PortType

class CameraTempSelector(_Enumeration):
    """Which temperature sensor of a camera to read (readings in °C)."""
    CameraTempSelector_Camera: ClassVar[CameraTempSelector]
    """The camera as a whole. Value 0."""
    CameraTempSelector_CoreBoard: ClassVar[CameraTempSelector]
    """The core board. Value 1."""
    CameraTempSelector_FpgaCore: ClassVar[CameraTempSelector]
    """The FPGA core. Value 2."""
    CameraTempSelector_Framegrabberboard: ClassVar[CameraTempSelector]
    """The frame grabber board. Value 3."""
    CameraTempSelector_Sensor: ClassVar[CameraTempSelector]
    """The image sensor. Value 4."""
    CameraTempSelector_SensorBoard: ClassVar[CameraTempSelector]
    """The sensor board. Value 5."""
    __members__: ClassVar[Dict[str, CameraTempSelector]]
    """Every member name, aliases included, to its member, in registration order."""

CameraTempSelector_Camera: CameraTempSelector
CameraTempSelector_CoreBoard: CameraTempSelector
CameraTempSelector_FpgaCore: CameraTempSelector
CameraTempSelector_Framegrabberboard: CameraTempSelector
CameraTempSelector_Sensor: CameraTempSelector
CameraTempSelector_SensorBoard: CameraTempSelector

class ProjectorColor(_Enumeration):
    """Colour of the projector's light, as single bits."""
    ProjectorColor_None: ClassVar[ProjectorColor]
    """No colour. Value 0."""
    ProjectorColor_Red: ClassVar[ProjectorColor]
    """Red light. Value 1."""
    ProjectorColor_Green: ClassVar[ProjectorColor]
    """Green light. Value 2."""
    ProjectorColor_Blue: ClassVar[ProjectorColor]
    """Blue light. Value 4."""
    ProjectorColor_White: ClassVar[ProjectorColor]
    """White light. Value 8."""
    __members__: ClassVar[Dict[str, ProjectorColor]]
    """Every member name, aliases included, to its member, in registration order."""

ProjectorColor_None: ProjectorColor
ProjectorColor_Red: ProjectorColor
ProjectorColor_Green: ProjectorColor
ProjectorColor_Blue: ProjectorColor
ProjectorColor_White: ProjectorColor

class BalanceSelector(_Enumeration):
    """Colour channel of the white balance."""
    BalanceSelector_None: ClassVar[BalanceSelector]
    """No channel. Value 0."""
    BalanceSelector_Red: ClassVar[BalanceSelector]
    """Red channel. Value 1."""
    BalanceSelector_Green: ClassVar[BalanceSelector]
    """Green channel. Value 2."""
    BalanceSelector_Blue: ClassVar[BalanceSelector]
    """Blue channel. Value 3."""
    __members__: ClassVar[Dict[str, BalanceSelector]]
    """Every member name, aliases included, to its member, in registration order."""

BalanceSelector_None: BalanceSelector
BalanceSelector_Red: BalanceSelector
BalanceSelector_Green: BalanceSelector
BalanceSelector_Blue: BalanceSelector

class NetworkType(_Enumeration):
    """How a part of a GigE device gets its IPv4 address."""
    NetworkType_DHCP: ClassVar[NetworkType]
    """Address from DHCP (link-local when no server answers). Value 0."""
    NetworkType_STATIC: ClassVar[NetworkType]
    """Static address, mask and gateway. Value 1."""
    __members__: ClassVar[Dict[str, NetworkType]]
    """Every member name, aliases included, to its member, in registration order."""

NetworkType_DHCP: NetworkType
NetworkType_STATIC: NetworkType

class NetworkDevice(_Enumeration):
    """Part of a GigE device with its own network settings."""
    NetworkDevice_LightMachine: ClassVar[NetworkDevice]
    """The light machine (projector). Value 0."""
    NetworkDevice_LeftCamera: ClassVar[NetworkDevice]
    """The left camera. Value 1."""
    NetworkDevice_RightCamera: ClassVar[NetworkDevice]
    """The right camera. Value 2."""
    NetworkDevice_ExtraCamera: ClassVar[NetworkDevice]
    """The extra camera. Value 3."""
    __members__: ClassVar[Dict[str, NetworkDevice]]
    """Every member name, aliases included, to its member, in registration order."""

NetworkDevice_LightMachine: NetworkDevice
NetworkDevice_LeftCamera: NetworkDevice
NetworkDevice_RightCamera: NetworkDevice
NetworkDevice_ExtraCamera: NetworkDevice

class X1CustomTransformCoordinate(_Enumeration):
    """Output frame of an X1's point maps (X1_CustomTransformOptions.coordinate_select)."""
    CoordinateSelect_Disabled: ClassVar[X1CustomTransformCoordinate]
    """No custom transform. Value 0."""
    CoordinateSelect_Camera: ClassVar[X1CustomTransformCoordinate]
    """The camera's frame, then the custom transform. Value 1."""
    CoordinateSelect_CaliBoard: ClassVar[X1CustomTransformCoordinate]
    """The calibration board's frame, then the custom transform. Value 2."""
    __members__: ClassVar[Dict[str, X1CustomTransformCoordinate]]
    """Every member name, aliases included, to its member, in registration order."""

CoordinateSelect_Camera: X1CustomTransformCoordinate

class X2CustomTransformCoordinate(_Enumeration):
    """Output frame of an X2's point maps (X2_CustomTransformOptions.coordinate_select)."""
    CoordinateSelect_Disabled: ClassVar[X2CustomTransformCoordinate]
    """No custom transform. Value 0."""
    CoordinateSelect_CameraLeft: ClassVar[X2CustomTransformCoordinate]
    """The left camera's frame, then the custom transform. Value 1."""
    CoordinateSelect_CameraRight: ClassVar[X2CustomTransformCoordinate]
    """The right camera's frame, then the custom transform. Value 2."""
    CoordinateSelect_CaliBoard: ClassVar[X2CustomTransformCoordinate]
    """The calibration board's frame, then the custom transform. Value 3."""
    CoordinateSelect_CameraExtra: ClassVar[X2CustomTransformCoordinate]
    """The extra camera's frame, then the custom transform. Value 4."""
    __members__: ClassVar[Dict[str, X2CustomTransformCoordinate]]
    """Every member name, aliases included, to its member, in registration order."""

CoordinateSelect_Disabled: X2CustomTransformCoordinate
CoordinateSelect_CameraLeft: X2CustomTransformCoordinate
CoordinateSelect_CameraRight: X2CustomTransformCoordinate
CoordinateSelect_CaliBoard: X2CustomTransformCoordinate
CoordinateSelect_CameraExtra: X2CustomTransformCoordinate

class DeviceInfo(_Object):
    """Description of a device, from Device.GetDeviceInfo(); read-only. No constructor."""

    @property
    def name(self) -> str:
        """Model name."""
    @property
    def sn(self) -> str:
        """Serial number."""
    @property
    def factroydate(self) -> str:
        """Date of manufacture."""
    @property
    def port(self) -> str:
        """Where the device is attached (USB port or network interface)."""
    @property
    def type(self) -> PortType:
        """Bus of the device."""
    @property
    def cameraid(self) -> CameraID:
        """The cameras the device has, as CameraID bits."""
    @property
    def boardmodel(self) -> int:
        """Model number of the device's board."""
    @property
    def support_x2(self) -> bool:
        """Whether the device can be opened as an X2."""
    @property
    def support_color(self) -> ProjectorColor:
        """Colour of the projector's light."""
    @property
    def workingdist_near_mm(self) -> int:
        """Near end of the working distance, in millimetres."""
    @property
    def workingdist_far_mm(self) -> int:
        """Far end of the working distance, in millimetres."""
    @property
    def support_x1(self) -> bool:
        """Whether the device can be opened as an X1."""
    @property
    def support_capture_mode(self) -> CaptureMode:
        """The capture modes the device supports, as CaptureMode bits (several at once)."""
    @property
    def support_protective_cover(self) -> bool:
        """Whether the device has a protective cover."""
    @property
    def support_extra(self) -> bool:
        """Whether the device has an extra camera."""

class Device(_Object):
    """Handle of one device found on USB or GigE; from SystemListDevices or SystemFindDevice.

    No constructor: Device() raises TypeError."""

    @staticmethod
    def Destroy(arg0: Device, /) -> None:
        """Releases the SDK's device object; every copy of the handle becomes invalid."""
    def IsValid(self) -> bool:
        """Whether the handle names a present device."""
    def Print(self) -> None:
        """Writes the device's description to the process's standard output (not sys.stdout)."""
    def GetDeviceInfo(self) -> Tuple[bool, DeviceInfo]:
        """(success, the device's description; zeros where the SDK wrote nothing)."""
    def IsFirmwareMatch(self) -> bool:
        """Whether the device's firmware matches the SDK."""
    def SetNetworkConfig(
        self, arg0: NetworkDevice, arg1: NetworkType, arg2: _Text, arg3: _Text, arg4: _Text, /
    ) -> bool:
        """Sets part arg0 to DHCP or to static address arg2, mask arg3 and gateway arg4 (dotted quads); True on success."""
    def GetNetworkConfig(self, arg0: NetworkDevice, /) -> Tuple[NetworkType, bytes, bytes, bytes, int]:
        """(address type, address, mask, gateway, MTU in bytes) of part arg0; the texts as bytes."""
    def AutoConfigureNetwork(self) -> int:
        """Gives every part a free static address in the host's subnet; the SDK's status (0: success)."""

class SystemListDeviceTypeEnum(_Enumeration):
    """Which devices SystemListDevices lists."""
    USB: ClassVar[SystemListDeviceTypeEnum]
    """USB devices. Value 1."""
    GigE: ClassVar[SystemListDeviceTypeEnum]
    """GigE devices. Value 2."""
    All: ClassVar[SystemListDeviceTypeEnum]
    """USB and GigE devices. Value 3."""
    __members__: ClassVar[Dict[str, SystemListDeviceTypeEnum]]
    """Every member name, aliases included, to its member, in registration order."""

USB: SystemListDeviceTypeEnum
GigE: SystemListDeviceTypeEnum
All: SystemListDeviceTypeEnum

class PointMapUnitEnum(_Enumeration):
    """Unit of coordinates in point map and mesh files (the SDK holds metres)."""
    Meter: ClassVar[PointMapUnitEnum]
    """Metres. Value 0."""
    Millimeter: ClassVar[PointMapUnitEnum]
    """Millimetres. Value 1."""
    __members__: ClassVar[Dict[str, PointMapUnitEnum]]
    """Every member name, aliases included, to its member, in registration order."""

Meter: PointMapUnitEnum
Millimeter: PointMapUnitEnum

def SystemListDeviceTypeToString(arg0: SystemListDeviceTypeEnum, /) -> Optional[str]:
    """The name of a device kind ("USB", "GigE", "All"), or None when the SDK has none."""

def SystemListDevices(arg0: SystemListDeviceTypeEnum, /) -> Tuple[int, List[Device]]:
    """(the SDK's status, 0 on success; the devices of kind arg0 found). Needs SystemInit()."""

class ImageTypeEnum(_Enumeration):
    """Pixel format of an Image. The value is not the pixel size (see ImageTypeGetPixelSize).

    Its member ``None`` (0, no image) is reached as getattr(ImageTypeEnum, "None")."""
    Mono8: ClassVar[ImageTypeEnum]
    """8-bit grey, 1 byte per pixel. Value 1."""
    RGB8: ClassVar[ImageTypeEnum]
    """8-bit colour, samples red, green, blue. Value 2."""
    BGR8: ClassVar[ImageTypeEnum]
    """8-bit colour, samples blue, green, red. Value 3."""
    __members__: ClassVar[Dict[str, ImageTypeEnum]]
    """Every member name, aliases included, to its member, in registration order."""

Mono8: ImageTypeEnum
RGB8: ImageTypeEnum
BGR8: ImageTypeEnum

class ProtectiveCoverStatus(_Enumeration):
    """State of a device's protective cover."""
    ProtectiveCoverStatus_Unknown: ClassVar[ProtectiveCoverStatus]
    """Not known (or no cover). Value 0."""
    ProtectiveCoverStatus_Closed: ClassVar[ProtectiveCoverStatus]
    """Closed. Value 1."""
    ProtectiveCoverStatus_Closing: ClassVar[ProtectiveCoverStatus]
    """Closing. Value 2."""
    ProtectiveCoverStatus_Open: ClassVar[ProtectiveCoverStatus]
    """Open. Value 3."""
    ProtectiveCoverStatus_Opening: ClassVar[ProtectiveCoverStatus]
    """Opening. Value 4."""
    __members__: ClassVar[Dict[str, ProtectiveCoverStatus]]
    """Every member name, aliases included, to its member, in registration order."""

ProtectiveCoverStatus_Unknown: ProtectiveCoverStatus
ProtectiveCoverStatus_Closed: ProtectiveCoverStatus
ProtectiveCoverStatus_Closing: ProtectiveCoverStatus
ProtectiveCoverStatus_Open: ProtectiveCoverStatus
ProtectiveCoverStatus_Opening: ProtectiveCoverStatus

def ImageTypeToString(arg0: ImageTypeEnum, /) -> Optional[str]:
    """The name of an image type, or None when the SDK has none."""

def ImageTypeGetPixelSize(arg0: ImageTypeEnum, /) -> int:
    """Bytes per pixel of an image type (0 for None)."""

def ImageCreate(arg0: ImageTypeEnum, arg1: Size, /) -> Image:
    """A new SDK image of type arg0 and size arg1 with zeroed pixels of its own."""

def ImageDestroy(img: Image, no_reuse: bool = ...) -> None:
    """Destroy the image; no_reuse False lets the SDK keep its storage for the next image of that size."""

class Image(_Object):
    """Handle of an SDK 2D image. numpy.asarray(img) views its pixels in place (no copy):
    uint8, shape (height, width) for Mono8 or (height, width, pixel size) for colour, writable;
    empty for an image without data."""

    def __init__(self) -> None:
        """The empty handle."""
    @staticmethod
    def CreateFromFile(arg0: _FileName, /) -> Image:
        """A new image loaded from a PNG file."""
    @staticmethod
    def Destroy(arg0: Image, /) -> None:
        """Releases the image's storage; its handles and views must not be used afterwards."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing image."""
    def GetSize(self) -> Size:
        """Width and height in pixels (0 x 0 when invalid)."""
    def SaveImage(self, arg0: _FileName, /) -> bool:
        """Saves the image as PNG; True on success."""
    def GetType(self) -> ImageTypeEnum:
        """Pixel format."""
    def Clone(self) -> Image:
        """A new image holding a copy of the pixels."""

class DepthMap(_Object):
    """Handle of an SDK depth map. numpy.asarray(dm) views it in place (no copy): float64,
    shape (height, width), depth in millimetres, 0 where there is none; writable."""

    def __init__(self) -> None:
        """The empty handle."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing map."""
    def GetSize(self) -> Size:
        """Width and height in pixels."""
    def SaveDepthMap(self, arg0: _FileName, arg1: bool, /) -> bool:
        """Saves the depths: arg1 True as 16-bit PNG in units of 0.1 mm, False as text in millimetres; True on success."""

class ConfidenceMap(_Object):
    """Handle of an SDK confidence map. numpy.asarray(cm) views it in place (no copy): float64,
    shape (height, width), confidence from 0 to 1; writable."""

    def __init__(self) -> None:
        """The empty handle."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing map."""
    def GetSize(self) -> Size:
        """Width and height in pixels."""

class CorrespondMap(_Object):
    """Handle of an SDK correspondence map. numpy.asarray(cr) views it in place (no copy):
    float64, shape (height, width, 2), the x, y of the matching pixel in the other camera
    (NaN where none); writable."""

    def __init__(self) -> None:
        """The empty handle."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing map."""
    def GetSize(self) -> Size:
        """Width and height in pixels."""

class PointMapTypeEnum(_Enumeration):
    """What a point map holds.

    Its member ``None`` (0, nothing) is reached as getattr(PointMapTypeEnum, "None");
    getattr(PyTavix, "None") is that member too."""
    PointsOnly: ClassVar[PointMapTypeEnum]
    """Points only. Value 1."""
    PointsNormals: ClassVar[PointMapTypeEnum]
    """Points with one normal each. Value 2."""
    __members__: ClassVar[Dict[str, PointMapTypeEnum]]
    """Every member name, aliases included, to its member, in registration order."""

PointsOnly: PointMapTypeEnum
PointsNormals: PointMapTypeEnum

def PointMapTypeToString(arg0: PointMapTypeEnum, /) -> Optional[str]:
    """The name of a point map type, or None when the SDK has none."""

def PointMapCreate(arg0: PointMapTypeEnum, arg1: Size, /) -> PointMap:
    """A new SDK point map of type arg0 and size arg1, every point NaN (invalid)."""

def PointMapDestroy(arg0: PointMap, /) -> None:
    """Releases the point map's storage; its handles and views must not be used afterwards."""

class PointMap(_Object):
    """Handle of an SDK organised point map. numpy.asarray(pm) views its points in place
    (no copy): float64, shape (height, width, 3), x, y, z in metres, NaN where invalid; writable."""

    def __init__(self) -> None:
        """The empty handle."""
    @staticmethod
    def CreateFromFile(arg0: _FileName, arg1: Size, arg2: PointMapUnitEnum, /) -> PointMap:
        """A new point map read from a PLY file whose coordinates are in unit arg2, laid out by arg1
        unless the file keeps its grid."""
    @staticmethod
    def Destroy(arg0: PointMap, /) -> None:
        """Releases the point map's storage; its handles and views must not be used afterwards."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing point map."""
    def GetSize(self) -> Size:
        """Width and height of the grid."""
    def Clone(self) -> PointMap:
        """A new point map holding a copy of the points (and normals)."""
    def GetNormalDataPtr(self) -> NormalData:
        """A view record of the normals (IsValid() False without normals)."""
    def Save(self, filename: _FileName, unit: PointMapUnitEnum = ..., isBinary: bool = ...) -> bool:
        """Saves the valid points as PLY in `unit` (default Millimeter), binary or ASCII; True on success."""
    def SaveWithImage(
        self, filename: _FileName, image: Image, unit: PointMapUnitEnum = ..., isBinary: bool = ...
    ) -> bool:
        """As Save, with each point coloured by `image` (valid, same size); True on success."""
    def GetTimestamp(self) -> int:
        """Capture time in µs."""
    def SetTimestamp(self, arg0: int, /) -> bool:
        """Sets the capture time in µs (0 to 2**64 - 1); True on success."""

class Mesh(_Object):
    """Handle of an SDK triangle mesh over an organised point grid (no buffer view)."""

    def __init__(self) -> None:
        """The empty handle."""
    @staticmethod
    def CreateFromPointMapData(arg0: Size, arg1: ArrayLike, arg2: float, /) -> Mesh:
        """A new mesh over the points arg1 (converted to float64, at least height x width x 3 values,
        metres) of a grid of size arg0, with no edge longer than arg2 metres."""
    @staticmethod
    def CreateFromPointMap(arg0: PointMap, arg1: float, /) -> Mesh:
        """A new mesh over a point map's valid points, with no edge longer than arg1 metres."""
    @staticmethod
    def Destroy(arg0: Mesh, /) -> None:
        """Releases the mesh's storage."""
    def IsValid(self) -> bool:
        """Whether the handle names an existing mesh."""
    def GetSize(self) -> Size:
        """Size of the grid the mesh was built on."""
    def Clone(self) -> Mesh:
        """A new mesh holding a copy."""
    def Save(self, arg0: _FileName, arg1: PointMapUnitEnum, /) -> bool:
        """Saves the mesh as binary PLY with vertices in unit arg1; True on success."""

class NormalData(_Object):
    """The normals of a point map, from PointMap.GetNormalDataPtr(). numpy.asarray(nd) views
    them in place (no copy): float64, shape (height, width, 3), unit vectors; writable. Valid
    only until the point map is destroyed."""

    def __init__(self) -> None:
        """A record without normals, size 0 x 0."""
    def IsValid(self) -> bool:
        """Whether the point map had normals."""
    def GetSize(self) -> Size:
        """Size of the point map."""

def SystemInit() -> bool:
    """Initialize system."""

def SystemIsInited() -> bool:
    """System Is Inited?"""

def SystemShutdown() -> None:
    """Shut down the system."""

def SystemFindDevice(serialNumber: _Text) -> Device:
    """Find the device with serial number; an invalid Device when there is none."""

class X1_CaptureOptions(_Object):
    """Settings of one X1 capture; a record of its own, copied where the SDK needs it."""

    def __init__(self) -> None:
        """The SDK's defaults."""
    calc_normal: bool
    """Whether the capture computes normals."""
    calc_normal_radius: int
    """Neighbourhood radius of the normals, in pixels (0 to 2**32 - 1)."""
    light_contrast_threshold: int
    """Smallest pattern contrast a valid point needs."""
    transform_to_camera: bool
    """Whether points are given in the camera's frame."""
    filter_range: int
    """Range of the outlier filter."""
    use_auto_noise_removal: bool
    """Whether noise removal picks its own distance."""
    noise_removal_distance: float
    """Distance of the noise removal, in millimetres (0: automatic)."""
    noise_removal_point_number: int
    """Fewest neighbours a point keeps to survive noise removal."""
    phase_filter_range: int
    """Range of the phase filter."""
    projector_brightness: int
    """Projector brightness, 1 to 240."""
    exposure_time_2d: int
    """Exposure of the 2D image, in ms."""
    exposure_time_3d: int
    """Exposure of the 3D patterns, in ms."""
    gain_2d: float
    """Gain of the 2D image, in dB (single precision)."""
    gain_3d: float
    """Gain of the 3D patterns, in dB (single precision)."""
    gamma_2d: float
    """Gamma of the 2D image (single precision)."""
    gamma_3d: float
    """Gamma of the 3D patterns (single precision)."""
    hdr_exposure_times: int
    """Number of HDR exposures (0: no HDR)."""
    use_projector_capturing_2d_image: bool
    """Whether the projector lights the 2D image."""
    smoothness: SmoothnessLevel
    """Smoothing of the point map."""
    downsample_distance: float
    """Cell size of the downsampling, in millimetres (0: none)."""
    scan_times: int
    """Number of scans averaged per capture."""
    truncate_z_min: float
    """Points nearer than this z, in millimetres, are invalid."""
    truncate_z_max: float
    """Points farther than this z, in millimetres, are invalid."""
    use_auto_bilateral_filter: bool
    """Whether the bilateral filter picks its own parameters."""
    bilateral_filter_kernal_size: int
    """Kernel size of the bilateral filter, in pixels."""
    bilateral_filter_depth_sigma: float
    """Depth sigma of the bilateral filter, in millimetres."""
    bilateral_filter_space_sigma: float
    """Space sigma of the bilateral filter, in pixels."""
    reflection_filter_threshold: int
    """Threshold of the reflection filter (0: off)."""
    smooth_sigma: float
    """Sigma of the smoothing filter."""
    enable_2d_in_capture: bool
    """Whether a 3D capture also takes the 2D image."""
    def GetHDRExposureTimeContent(self, arg0: int, /) -> int:
        """Exposure of HDR step arg0 (0 to 2) in ms, or -1 for another index."""
    def SetHDRExposureTimeContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the exposure of HDR step arg0 to arg1 ms (3 to 100); False, changing nothing, otherwise."""
    def GetHDRGainContent(self, arg0: int, /) -> float:
        """Gain of HDR step arg0 (0 to 2) in dB, or -1.0 for another index."""
    def SetHDRGainContent(self, arg0: int, arg1: float, /) -> bool:
        """Sets the gain of HDR step arg0 to arg1 dB (0.0 to 20.0); False, changing nothing, otherwise."""
    def GetHDRScanTimesContent(self, arg0: int, /) -> int:
        """Scan count of HDR step arg0 (0 to 2), or -1 for another index."""
    def SetHDRScanTimesContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the scan count of HDR step arg0 to arg1 (2 to 4); False, changing nothing, otherwise."""
    def GetHDRProjectorBrightnessContent(self, arg0: int, /) -> int:
        """Projector brightness of HDR step arg0 (0 to 2), or -1 for another index."""
    def SetHDRProjectorBrightnessContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the projector brightness of HDR step arg0 to arg1 (1 to 240); False, changing nothing, otherwise."""
    capture_mode: CaptureMode
    """Pattern sequence of the capture."""
    confidence_threshold: float
    """Points of lower confidence (0 to 1) are invalid."""
    roi: ROI
    """Region of interest; reading gives a view of the record's own region."""

class X1_CustomTransformOptions(_Object):
    """Output frame of an X1's point maps: a coordinate selector and a 4 x 4 transform."""

    def __init__(self) -> None:
        """CoordinateSelect_Disabled and the identity matrix."""
    coordinate_select: X1CustomTransformCoordinate
    """The frame the transform starts from."""
    def SetTransform(self, arg0: ArrayLike, /) -> None:
        """Stores the first 16 values of arg0 (converted to float64), in memory order, as the 4 x 4 matrix (row-major)."""

class SmoothnessLevel(_Enumeration):
    """Strength of the point map smoothing filter."""
    SmoothnessLevel_Off: ClassVar[SmoothnessLevel]
    """No smoothing. Value 0."""
    SmoothnessLevel_Weak: ClassVar[SmoothnessLevel]
    """Weak smoothing. Value 1."""
    SmoothnessLevel_Normal: ClassVar[SmoothnessLevel]
    """Normal smoothing. Value 2."""
    SmoothnessLevel_Strong: ClassVar[SmoothnessLevel]
    """Strong smoothing. Value 3."""
    __members__: ClassVar[Dict[str, SmoothnessLevel]]
    """Every member name, aliases included, to its member, in registration order."""

SmoothnessLevel_Off: SmoothnessLevel
SmoothnessLevel_Weak: SmoothnessLevel
SmoothnessLevel_Normal: SmoothnessLevel
SmoothnessLevel_Strong: SmoothnessLevel

class CaptureMode(_Enumeration):
    """Pattern sequence of a 3D capture, as single bits (DeviceInfo.support_capture_mode may hold several)."""
    CaptureMode_Fast: ClassVar[CaptureMode]
    """Fewest patterns, fastest. Value 1."""
    CaptureMode_Normal: ClassVar[CaptureMode]
    """The usual balance of speed and quality. Value 2."""
    CaptureMode_Ultra: ClassVar[CaptureMode]
    """Most patterns, finest detail. Value 4."""
    CaptureMode_Robust: ClassVar[CaptureMode]
    """Resists ambient light and dark surfaces. Value 8."""
    CaptureMode_AntiInterReflection: ClassVar[CaptureMode]
    """Suppresses inter-reflections. Value 16."""
    CaptureMode_SwingLineScan: ClassVar[CaptureMode]
    """Line scan by a swinging laser line. Value 32."""
    CaptureMode_FixedLineScan: ClassVar[CaptureMode]
    """Line scan of a moving object under a fixed line. Value 64."""
    CaptureMode_LineArrayShift: ClassVar[CaptureMode]
    """Shifted line array. Value 128."""
    __members__: ClassVar[Dict[str, CaptureMode]]
    """Every member name, aliases included, to its member, in registration order."""

CaptureMode_Fast: CaptureMode
CaptureMode_Normal: CaptureMode
CaptureMode_Ultra: CaptureMode
CaptureMode_Robust: CaptureMode
CaptureMode_AntiInterReflection: CaptureMode
CaptureMode_SwingLineScan: CaptureMode
CaptureMode_FixedLineScan: CaptureMode
CaptureMode_LineArrayShift: CaptureMode

class TriggerMode(_Enumeration):
    """What starts an X2 capture."""
    TriggerMode_SoftWare: ClassVar[TriggerMode]
    """A software call (Capture). Value 0."""
    TriggerMode_HardWare: ClassVar[TriggerMode]
    """A hardware trigger input. Value 1."""
    TriggerMode_FixedRate: ClassVar[TriggerMode]
    """A fixed rate (X2_CaptureOptions.fixed_rate). Value 2."""
    __members__: ClassVar[Dict[str, TriggerMode]]
    """Every member name, aliases included, to its member, in registration order."""

TriggerMode_SoftWare: TriggerMode
TriggerMode_HardWare: TriggerMode
TriggerMode_FixedRate: TriggerMode

class X1(_Object):
    """Handle of one camera of a device working with its projector. Create, Open, Capture,
    fetch the data, then Close and X1.Destroy: collecting the object closes nothing."""

    def __init__(self) -> None:
        """The empty handle, naming no camera."""
    @staticmethod
    def Create(device: Device, camid: CameraID = ...) -> X1:
        """A camera handle for camera `camid` (default CameraID_0) of `device`; check IsValid()."""
    @staticmethod
    def Destroy(arg0: X1, /) -> None:
        """Releases the SDK's camera object."""
    def Open(self) -> bool:
        """Opens the camera; True on success."""
    def IsOpen(self) -> bool:
        """Whether the camera is open."""
    def Close(self) -> None:
        """Closes the camera."""
    def IsValid(self) -> bool:
        """Whether the handle names a camera."""
    def IsPhysicallyConnected(self) -> bool:
        """Whether the device is still attached."""
    @overload
    def Capture(self, arg0: X1_CaptureOptions, /) -> bool:
        """Captures in 3D with a copy of the options arg0; True on success."""
    @overload
    def Capture(self) -> bool:
        """Captures in 3D with the options the SDK holds; True on success."""
    def Capture2D(self, opts: X1_CaptureOptions = ...) -> bool:
        """Captures the 2D image with `opts` (default X1_CaptureOptions()); True on success."""
    def SetBandwidth(self, arg0: float, /) -> bool:
        """Limits the transfer rate to arg0 MB/s; True on success."""
    def SetCustomTransformation(self, arg0: X1_CustomTransformOptions, /) -> bool:
        """Sets the output frame of the point maps; True on success."""
    def GetCustomTransformation(self) -> Tuple[bool, X1_CustomTransformOptions]:
        """(success, the output frame the camera holds)."""
    def GetCameraResolution(self) -> Tuple[bool, Size]:
        """(success, the camera's image size in pixels)."""
    def GetProjectorTemperature(self) -> Tuple[bool, float]:
        """(success, the projector's temperature in °C)."""
    def GetImage(self) -> Image:
        """The 2D image of the last capture."""
    def GetExposureTimeRange(self) -> Tuple[bool, int, int]:
        """(success, shortest, longest exposure time in ms)."""
    def GetGainRange(self) -> Tuple[bool, float, float]:
        """(success, lowest, highest gain in dB)."""
    def GetGammaRange(self) -> Tuple[bool, float, float]:
        """(success, lowest, highest gamma)."""
    def GetCameraTemperature(self, arg0: CameraTempSelector, /) -> Tuple[bool, float]:
        """(success, the temperature of sensor arg0 in °C)."""
    def GetDepthMap(self) -> DepthMap:
        """The depth map of the last capture (millimetres)."""
    def GetPointMap(self) -> PointMap:
        """The point map of the last capture (metres)."""
    def GetMesh(self) -> Mesh:
        """The mesh of the last capture."""
    def GetConfidenceMap(self) -> ConfidenceMap:
        """The confidence map of the last capture (0 to 1)."""
    def SaveEncodedImagesData(self, arg0: _FileName, /) -> bool:
        """Saves the pattern images of the last capture to file arg0; True on success."""
    def SetBalanceRatio(self, arg0: BalanceSelector, arg1: float, /) -> bool:
        """Sets the white balance ratio of channel arg0 to arg1; True on success."""
    def GetBalanceRatio(self, arg0: BalanceSelector, /) -> Tuple[bool, float]:
        """(success, the white balance ratio of channel arg0)."""
    def GetBalanceRange(self, arg0: BalanceSelector, /) -> Tuple[bool, float, float]:
        """(success, lowest, highest white balance ratio of channel arg0)."""
    def AutoWhiteBalance(self, arg0: int, arg1: X1_CaptureOptions, arg2: ROI, /) -> bool:
        """Balances the white of region arg2 towards grey level arg0 (1 to 255), capturing with arg1; True on success."""
    def GetExtrinsicMatrix(self) -> Tuple[bool, List[float]]:
        """(success, the camera's 4 x 4 extrinsic matrix as 16 floats, row-major; the identity where the SDK wrote nothing)."""
    def GetIntrinsicParameters(self) -> Tuple[bool, List[float], List[float]]:
        """(success, the 3 x 3 intrinsic matrix as 9 floats in pixels, the 5 distortion coefficients k1 k2 p1 p2 k3)."""
    def SaveCaptureOptionParameters(self, arg0: X1_CaptureOptions, /) -> bool:
        """Stores the options arg0 in the camera; True on success."""
    def LoadCaptureOptionParameters(self) -> Tuple[bool, X1_CaptureOptions]:
        """(success, the options stored in the camera)."""
    def GetAutoCaptureSetting(
        self, opts: X1_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X1_CaptureOptions]:
        """(success, a copy of `opts` with exposure settings the camera derives for region `roi`); `opts` is unchanged."""
    def GetAutoHdrCaptureSetting(
        self, opts: X1_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X1_CaptureOptions]:
        """(success, a copy of `opts` with HDR settings the camera derives for region `roi`); `opts` is unchanged."""
    def GetAutoNoiseRemovalSetting(self, arg0: X1_CaptureOptions, /) -> Tuple[bool, X1_CaptureOptions]:
        """(success, a copy of arg0 with noise removal settings the camera derives); arg0 is unchanged."""
    def LoadSettingFromFile(self, arg0: _FileName, /) -> bool:
        """Loads the camera's settings from file arg0; True on success."""
    def SaveSettingToFile(self, arg0: _FileName, /) -> bool:
        """Saves the camera's settings to file arg0; True on success."""
    def CheckRoi(self, arg0: ROI, /) -> bool:
        """Whether the camera accepts region arg0."""
    def AutoAdjustRoi(self, arg0: ROI, /) -> ROI:
        """The nearest region to arg0 that the camera accepts; arg0 is unchanged."""
    def GetRoiRange(self) -> Tuple[bool, ROIRange]:
        """(success, the steps and limits of the regions the camera accepts)."""
    def OpenProtectiveCover(self) -> bool:
        """Opens the protective cover and waits; True on success."""
    def CloseProtectiveCover(self) -> bool:
        """Closes the protective cover and waits; True on success."""
    def ResetProtectiveCover(self) -> bool:
        """Resets the protective cover; True on success."""
    def OpenProtectiveCoverAsync(self) -> bool:
        """Starts opening the protective cover; True on success."""
    def CloseProtectiveCoverAsync(self) -> bool:
        """Starts closing the protective cover; True on success."""
    def GetProtectiveCoverStatus(self) -> Tuple[bool, ProtectiveCoverStatus]:
        """(success, the state of the protective cover)."""
    def GetAuto2DExposureTime(
        self, opts: X1_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X1_CaptureOptions]:
        """(success, a copy of `opts` with the 2D exposure the camera derives for region `roi`); `opts` is unchanged."""
    def SetCurrentUserSet(self, arg0: int, /) -> bool:
        """Selects user set arg0; True on success."""
    def GetCurrentUserSet(self) -> Tuple[bool, int]:
        """(success, the selected user set)."""
    def SetUserSetName(self, arg0: int, arg1: _Text, /) -> bool:
        """Names user set arg0 arg1; True on success."""
    def GetUserSetName(self, arg0: int, /) -> Tuple[bool, str]:
        """(success, the name of user set arg0; empty where the SDK wrote nothing)."""

class X2_CaptureOptions(_Object):
    """Settings of one X2 capture or line scan; a record of its own, copied where the SDK needs it."""

    def __init__(self) -> None:
        """The SDK's defaults."""
    transform_to_camera: CameraID
    """The camera in whose frame points are given."""
    projector_brightness: int
    """Projector brightness, 1 to 240."""
    calc_normal: bool
    """Whether the capture computes normals."""
    calc_normal_radius: int
    """Neighbourhood radius of the normals, in pixels (0 to 2**32 - 1)."""
    light_contrast_threshold: int
    """Smallest pattern contrast a valid point needs."""
    edge_noise_reduction_threshold: int
    """Threshold of the edge noise reduction."""
    use_auto_noise_removal: bool
    """Whether noise removal picks its own distance."""
    noise_removal_distance: float
    """Distance of the noise removal, in millimetres (0: automatic)."""
    noise_removal_point_number: int
    """Fewest neighbours a point keeps to survive noise removal."""
    exposure_time_2d: int
    """Exposure of the 2D images, in ms."""
    exposure_time_3d: int
    """Exposure of the 3D patterns, in ms."""
    gain_2d: float
    """Gain of the 2D images, in dB (single precision)."""
    gain_3d: float
    """Gain of the 3D patterns, in dB (single precision)."""
    hdr_exposure_times: int
    """Number of HDR exposures (0: no HDR)."""
    use_projector_capturing_2d_image: bool
    """Whether the projector lights the 2D images."""
    correspond2d: bool
    """Whether the capture computes the correspondence map."""
    smoothness: SmoothnessLevel
    """Smoothing of the point map."""
    downsample_distance: float
    """Cell size of the downsampling, in millimetres (0: none)."""
    scan_times: int
    """Number of scans averaged per capture."""
    use_auto_bilateral_filter: bool
    """Whether the bilateral filter picks its own parameters."""
    bilateral_filter_kernal_size: int
    """Kernel size of the bilateral filter, in pixels."""
    bilateral_filter_depth_sigma: float
    """Depth sigma of the bilateral filter, in millimetres."""
    bilateral_filter_space_sigma: float
    """Space sigma of the bilateral filter, in pixels."""
    line_scanner_scan_time_ms: int
    """Duration of a line scan, in ms."""
    line_scanner_exposure_time_us: int
    """Exposure of one line, in µs."""
    line_scanner_min_distance: int
    """Nearest distance of the line scanner, in millimetres."""
    line_scanner_max_distance: int
    """Farthest distance of the line scanner, in millimetres."""
    line_scanner_laser_position: int
    """Position of the laser line (0 to 65535)."""
    line_scanner_brightness_threshold: int
    """Least brightness of a line pixel."""
    line_scanner_confidence: float
    """Least confidence of a line point (0 to 1)."""
    reflection_filter_threshold: int
    """Threshold of the reflection filter (0: off)."""
    smooth_sigma: float
    """Sigma of the smoothing filter."""
    roi: ROI
    """Region of interest; reading gives a view of the record's own region."""
    enable_2d_in_capture: bool
    """Whether a 3D capture also takes the 2D images."""
    pointcloud_completion: bool
    """Whether the capture fills gaps of the point map."""
    truncate_z_min: float
    """Points nearer than this z, in millimetres, are invalid."""
    truncate_z_max: float
    """Points farther than this z, in millimetres, are invalid."""
    trigger_mode: TriggerMode
    """What starts a capture."""
    encoder_trigger_interval: int
    """Encoder steps between two hardware-triggered lines."""
    fixed_rate: float
    """Rate of TriggerMode_FixedRate captures, per second."""
    auto_set_fixed_rate: bool
    """Whether the camera picks the fixed rate."""
    enable_transfer_control: bool
    """Whether the transfer rate is limited (see SetBandwidth)."""
    def GetHDRExposureTimeContent(self, arg0: int, /) -> int:
        """Exposure of HDR step arg0 (0 to 2) in ms, or -1 for another index."""
    def SetHDRExposureTimeContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the exposure of HDR step arg0 to arg1 ms (3 to 100); False, changing nothing, otherwise."""
    def GetHDRGainContent(self, arg0: int, /) -> float:
        """Gain of HDR step arg0 (0 to 2) in dB, or -1.0 for another index."""
    def SetHDRGainContent(self, arg0: int, arg1: float, /) -> bool:
        """Sets the gain of HDR step arg0 to arg1 dB (0.0 to 20.0); False, changing nothing, otherwise."""
    def GetHDRProjectorBrightnessContent(self, arg0: int, /) -> int:
        """Projector brightness of HDR step arg0 (0 to 2), or -1 for another index."""
    def SetHDRProjectorBrightnessContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the projector brightness of HDR step arg0 to arg1 (1 to 240); False, changing nothing, otherwise."""
    def SetHDRScanTimesContent(self, arg0: int, arg1: int, /) -> bool:
        """Sets the scan count of HDR step arg0 to arg1 (1 to 8); False, changing nothing, otherwise."""
    def GetHDRScanTimesContent(self, arg0: int, /) -> int:
        """Scan count of HDR step arg0 (0 to 2), or -1 for another index."""
    gamma_2d: float
    """Gamma of the 2D images (single precision)."""
    gamma_3d: float
    """Gamma of the 3D patterns (single precision)."""
    projector_color: ProjectorColor
    """Colour of the projector's light."""
    capture_mode: CaptureMode
    """Pattern sequence of the capture."""
    confidence_threshold: float
    """Points of lower confidence (0 to 1) are invalid."""

class X2_CustomTransformOptions(_Object):
    """Output frame of an X2's point maps: a coordinate selector and a 4 x 4 transform."""

    def __init__(self) -> None:
        """CoordinateSelect_Disabled and the identity matrix."""
    coordinate_select: X2CustomTransformCoordinate
    """The frame the transform starts from."""
    def SetTransform(self, arg0: ArrayLike, /) -> None:
        """Stores the first 16 values of arg0 (converted to float64), in memory order, as the 4 x 4 matrix (row-major)."""

class X2(_Object):
    """Handle of both cameras of a device working with its projector. Create, Open, Capture or
    line-scan, fetch the data, then Close and X2.Destroy: collecting the object closes nothing."""

    def __init__(self) -> None:
        """The empty handle, naming no cameras."""
    @staticmethod
    def Create(device: Device) -> X2:
        """A camera pair handle for `device`; check IsValid()."""
    @staticmethod
    def Destroy(arg0: X2, /) -> None:
        """Releases the SDK's camera object."""
    def Open(self) -> bool:
        """Opens the cameras; True on success."""
    def IsOpen(self) -> bool:
        """Whether the cameras are open."""
    def Close(self) -> None:
        """Closes the cameras."""
    def IsValid(self) -> bool:
        """Whether the handle names a camera pair."""
    def IsPhysicallyConnected(self) -> bool:
        """Whether the device is still attached."""
    @overload
    def Capture(self, arg0: X2_CaptureOptions, /) -> bool:
        """Captures in 3D with a copy of the options arg0; True on success."""
    @overload
    def Capture(self) -> bool:
        """Captures in 3D with the options the SDK holds; True on success."""
    @overload
    def StartFixedLineScan(self, arg0: X2_CaptureOptions, /) -> bool:
        """Starts a fixed line scan with a copy of the options arg0; True on success."""
    @overload
    def StartFixedLineScan(self) -> bool:
        """Starts a fixed line scan with the options the SDK holds; True on success."""
    @overload
    def GetFixedLineScanPointMap(self) -> PointMap:
        """A new point map of the line scan (metres)."""
    @overload
    def GetFixedLineScanPointMap(self, arg0: PointMap, /) -> bool:
        """Puts the line scan's point map into the handle arg0; True on success."""
    def StopFixedLineScan(self) -> bool:
        """Stops the fixed line scan; True on success."""
    def Capture2D(self, cid: CameraID, opts: X2_CaptureOptions = ...) -> bool:
        """Captures the 2D image of camera `cid` with `opts` (default X2_CaptureOptions()); True on success."""
    def SetBandwidth(self, arg0: float, /) -> bool:
        """Limits the transfer rate to arg0 MB/s; True on success."""
    def SetCustomTransformation(self, arg0: X2_CustomTransformOptions, /) -> bool:
        """Sets the output frame of the point maps; True on success."""
    def GetCustomTransformation(self) -> Tuple[bool, X2_CustomTransformOptions]:
        """(success, the output frame the cameras hold)."""
    def GetCameraResolution(self) -> Tuple[bool, Size]:
        """(success, the cameras' image size in pixels)."""
    def GetTimestamp(self) -> Tuple[bool, int]:
        """(success, the device's clock in µs, 0 to 2**64 - 1)."""
    def ResetTimestamp(self) -> bool:
        """Restarts the device's clock at 0; True on success."""
    def GetProjectorTemperature(self) -> Tuple[bool, float]:
        """(success, the projector's temperature in °C)."""
    def GetImage(self, arg0: CameraID, /) -> Image:
        """The 2D image of camera arg0 from the last capture."""
    def GetPointMap(self) -> PointMap:
        """The point map of the last capture (metres)."""
    def GetMesh(self) -> Mesh:
        """The mesh of the last capture."""
    def GetConfidenceMap(self) -> ConfidenceMap:
        """The confidence map of the last capture (0 to 1)."""
    def GetCorrespondMap(self) -> CorrespondMap:
        """The correspondence map of the last capture."""
    def SaveEncodedImagesData(self, arg0: _FileName, /) -> bool:
        """Saves the pattern images of the last capture to file arg0; True on success."""
    def GetDepthMap(self) -> DepthMap:
        """The depth map of the last capture (millimetres)."""
    def AutoWhiteBalance(self, arg0: int, arg1: X2_CaptureOptions, arg2: ROI, /) -> bool:
        """Balances the white of region arg2 towards grey level arg0 (1 to 255), capturing with arg1; True on success."""
    def GetExtrinsicMatrix(self, arg0: CameraID, /) -> Tuple[bool, List[float]]:
        """(success, camera arg0's 4 x 4 extrinsic matrix as 16 floats, row-major; zeros where the SDK wrote nothing)."""
    def GetIntrinsicParameters(self, arg0: CameraID, /) -> Tuple[bool, List[float], List[float]]:
        """(success, camera arg0's 3 x 3 intrinsic matrix as 9 floats in pixels, its 5 distortion coefficients k1 k2 p1 p2 k3)."""
    def GetExposureTimeRange(self) -> Tuple[bool, int, int]:
        """(success, shortest, longest exposure time in ms)."""
    def GetGainRange(self) -> Tuple[bool, float, float]:
        """(success, lowest, highest gain in dB)."""
    def GetGammaRange(self) -> Tuple[bool, float, float]:
        """(success, lowest, highest gamma)."""
    def GetCameraTemperature(self, arg0: CameraID, arg1: CameraTempSelector, /) -> Tuple[bool, float]:
        """(success, the temperature of sensor arg1 of camera arg0 in °C)."""
    def SaveCaptureOptionParameters(self, arg0: X2_CaptureOptions, /) -> bool:
        """Stores the options arg0 in the device; True on success."""
    def LoadCaptureOptionParameters(self) -> Tuple[bool, X2_CaptureOptions]:
        """(success, the options stored in the device)."""
    def GetAutoCaptureSetting(
        self, opts: X2_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X2_CaptureOptions]:
        """(success, a copy of `opts` with exposure settings the cameras derive for region `roi`); `opts` is unchanged."""
    def GetAutoHdrCaptureSetting(
        self, opts: X2_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X2_CaptureOptions]:
        """(success, a copy of `opts` with HDR settings the cameras derive for region `roi`); `opts` is unchanged."""
    def GetAutoNoiseRemovalSetting(self, arg0: X2_CaptureOptions, /) -> Tuple[bool, X2_CaptureOptions]:
        """(success, a copy of arg0 with noise removal settings the cameras derive); arg0 is unchanged."""
    def LoadSettingFromFile(self, arg0: _FileName, /) -> bool:
        """Loads the device's settings from file arg0; True on success."""
    def SaveSettingToFile(self, arg0: _FileName, /) -> bool:
        """Saves the device's settings to file arg0; True on success."""
    def CheckRoi(self, arg0: ROI, /) -> bool:
        """Whether the cameras accept region arg0."""
    def AutoAdjustRoi(self, arg0: ROI, /) -> ROI:
        """The nearest region to arg0 that the cameras accept; arg0 is unchanged."""
    def GetRoiRange(self) -> Tuple[bool, ROIRange]:
        """(success, the steps and limits of the regions the cameras accept)."""
    def OpenProtectiveCover(self) -> bool:
        """Opens the protective cover and waits; True on success."""
    def CloseProtectiveCover(self) -> bool:
        """Closes the protective cover and waits; True on success."""
    def ResetProtectiveCover(self) -> bool:
        """Resets the protective cover; True on success."""
    def OpenProtectiveCoverAsync(self) -> bool:
        """Starts opening the protective cover; True on success."""
    def CloseProtectiveCoverAsync(self) -> bool:
        """Starts closing the protective cover; True on success."""
    def GetProtectiveCoverStatus(self) -> Tuple[bool, ProtectiveCoverStatus]:
        """(success, the state of the protective cover)."""
    def GetAuto2DExposureTime(
        self, opts: X2_CaptureOptions = ..., roi: ROI = ...
    ) -> Tuple[bool, X2_CaptureOptions]:
        """(success, a copy of `opts` with the 2D exposure the cameras derive for region `roi`); `opts` is unchanged."""
    def SetCurrentUserSet(self, arg0: int, /) -> bool:
        """Selects user set arg0; True on success."""
    def GetCurrentUserSet(self) -> Tuple[bool, int]:
        """(success, the selected user set)."""
    def SetUserSetName(self, arg0: int, arg1: _Text, /) -> bool:
        """Names user set arg0 arg1; True on success."""
    def GetUserSetName(self, arg0: int, /) -> Tuple[bool, str]:
        """(success, the name of user set arg0; empty where the SDK wrote nothing)."""

class Compensator_FixedMarkers(_Object):
    """Drift compensation by markers fixed in the scene; its SDK object lives as long as this object."""

    def __init__(self) -> None:
        """A new compensator without reference."""
    def Initialize(self, arg0: PointMap, arg1: Image, arg2: int, /) -> int:
        """Takes the markers seen in arg0 and arg1 as reference; their number, or a negative status when fewer than arg2 are found."""
    def Update(self, arg0: PointMap, arg1: Image, /) -> Tuple[bool, float]:
        """(success, the drift of the markers in arg0 and arg1 against the reference, RMS in metres)."""
    def Apply(self, arg0: PointMap, /) -> Tuple[bool, PointMap]:
        """(success, a handle of arg0's point map, corrected in place by the last measured drift)."""

def GetExternalCameraExtrinsicMatrix(
    arg0: Image,
    arg1: PointMap,
    arg2: ArrayLike,
    arg3: Image,
    arg4: PointMap,
    arg5: ArrayLike,
    arg6: Image,
    arg7: PointMap,
    arg8: ArrayLike,
    arg9: int,
    arg10: int,
    arg11: Sequence[float],
    arg12: Sequence[float],
    /,
) -> Tuple[bool, List[float], float]:
    """(success, the 4 x 4 transform from device to external camera as 16 floats, row-major, the RMS
    reprojection error in pixels) from three views of the calibration board: image, point map and the
    external camera's uint8 image of width arg9 and height arg10; arg11 and arg12 are the external
    camera's 9 intrinsic values and 5 distortion coefficients."""

def GetExternalCameraPointMap(
    arg0: PointMap, arg1: int, arg2: int, arg3: Sequence[float], arg4: Sequence[float], arg5: Sequence[float], /
) -> PointMap:
    """A new point map of width arg1 and height arg2 holding arg0's points seen from the external camera
    (intrinsics arg3, distortion arg4, 16-value extrinsic matrix arg5), in its coordinates, metres."""

class CodedCircleMarkerType(_Object):
    """Geometry of a coded circle marker."""

    def __init__(self) -> None:
        """N 12, ratios 2.0 and 3.0."""
    N: int
    """Number of code bits around the ring."""
    r1_to_r0_ratio: float
    """Inner radius of the code ring over the radius of the centre dot."""
    r2_to_r0_ratio: float
    """Outer radius of the code ring over the radius of the centre dot."""

class CodedCircleMarker(_Object):
    """One detected coded circle marker."""

    def __init__(self) -> None:
        """All zero."""
    x: float
    """Column of the centre, in pixels."""
    y: float
    """Row of the centre, in pixels."""
    code: int
    """The marker's code."""

@overload
def DetectCodedCircleMarker(arg0: Image, arg1: CodedCircleMarkerType, /) -> List[CodedCircleMarker]:
    """The coded markers of geometry arg1 found in image arg0 (at most 1000)."""

@overload
def DetectCodedCircleMarker(arg0: ArrayLike, arg1: CodedCircleMarkerType, /) -> List[CodedCircleMarker]:
    """The coded markers of geometry arg1 found in pixels arg0, converted to uint8: (height, width) or
    (height, width, 1) grey, (height, width, 3) BGR (at most 1000)."""

def DetectConcentricCircleMarker2d(arg0: Image, /) -> Tuple[int, int, List[float]]:
    """(the SDK's status, 0 on success; the number of markers found; 2000 values holding their x, y
    centres in pixels, then zeros)."""

def DetectConcentricCircleMarker3d(arg0: Image, arg1: PointMap, /) -> Tuple[int, int, List[float], List[float]]:
    """(the SDK's status, 0 on success; the number of markers found; 2000 values of x, y centres in
    pixels; 3000 values of x, y, z centres in metres; zeros after the markers)."""

def GetTwoCameraTransformByCodedCircleMarker(
    arg0: PointMap, arg1: Image, arg2: PointMap, arg3: Image, arg4: CodedCircleMarkerType, /
) -> Tuple[int, NDArray[numpy.float64], NDArray[numpy.float64]]:
    """(the SDK's status, 0 on success; the 3 x 3 rotation; the translation of 3 values in metres) taking
    the first camera's coordinates (arg0, arg1) to the second's (arg2, arg3), from the coded markers both see."""

def TransformPointCloud(arg0: ArrayLike, arg1: ArrayLike, arg2: PointMap, /) -> None:
    """Transforms every valid point of arg2 in place by the rotation arg0 (9 values, row-major) and the
    translation arg1 (3 values, metres), both converted to float64."""

@overload
def TestAccuracy(
    arg0: Image, arg1: PointMap, arg2: int, arg3: int, arg4: float, /
) -> Tuple[int, List[float], List[float], float, float]:
    """Accuracy test on a board of arg2 x arg3 circles spaced arg4 mm apart: (the SDK's status, 0 on
    success; 2*arg2*arg3 image centres in pixels; 3*arg2*arg3 board points in mm; mean spacing error in mm;
    flatness RMS in mm)."""

@overload
def TestAccuracy(
    arg0: Image, arg1: PointMap, arg2: Sequence[float], arg3: Sequence[float], arg4: int, arg5: int, arg6: float, /
) -> Tuple[int, List[float], List[float], float, float]:
    """As the other form, with the camera's 9 intrinsic values arg2 and 5 distortion coefficients arg3
    refining the circle centres."""
