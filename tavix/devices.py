"""Discovery: the SDK started on demand and the devices on the bus, each
described by a `DeviceInfo` dataclass."""
from dataclasses import dataclass
from typing import Callable, List, Tuple

import PyTavix

from .errors import check

_PORTS = {int(PyTavix.PortType_USB): "USB", int(PyTavix.PortType_GIGE): "GigE"}


@dataclass(frozen=True)
class DeviceInfo:
    """What a device is and what it supports (from Device.GetDeviceInfo)."""

    serial: str
    model: str
    interface: str
    """"USB", "GigE" or "none"."""
    address: str
    """Where the device is attached: its USB port or network interface."""
    factory_date: str
    stereo: bool
    """Whether it opens as an X2 (both cameras with the projector)."""
    mono: bool
    """Whether it opens as an X1 (one camera with the projector)."""
    projector_colour: str
    """Name of the ProjectorColor of its projector's light."""
    extra_camera: bool
    protective_cover: bool
    working_distance_mm: Tuple[int, int]
    capture_modes: Tuple[str, ...]
    """Names of the CaptureMode members the device supports."""

    @classmethod
    def from_sdk(cls, info: PyTavix.DeviceInfo) -> "DeviceInfo":
        modes = int(info.support_capture_mode)
        return cls(
            serial=info.sn,
            model=info.name,
            interface=_PORTS.get(int(info.type), "none"),
            address=info.port,
            factory_date=info.factroydate,
            stereo=info.support_x2,
            mono=info.support_x1,
            projector_colour=info.support_color.name,
            extra_camera=info.support_extra,
            protective_cover=info.support_protective_cover,
            working_distance_mm=(info.workingdist_near_mm, info.workingdist_far_mm),
            capture_modes=tuple(name for name, member in PyTavix.CaptureMode.__members__.items()
                                if modes & int(member)),
        )


def start() -> None:
    """Starts the SDK unless it runs already."""
    if not PyTavix.SystemIsInited():
        check(PyTavix.SystemInit(), "SystemInit")


_before_shutdown: List[Callable[[], None]] = []


def before_shutdown(hook: Callable[[], None]) -> None:
    """Runs `hook` at the start of every `shutdown()`."""
    _before_shutdown.append(hook)


def shutdown() -> None:
    """Stops the SDK; every device and camera handle becomes invalid. Frames
    copy what they have not read yet first."""
    for hook in _before_shutdown:
        hook()
    PyTavix.SystemShutdown()


def device_info(device: PyTavix.Device) -> DeviceInfo:
    return DeviceInfo.from_sdk(check(device.GetDeviceInfo(), "Device.GetDeviceInfo"))


def list_devices() -> List[PyTavix.Device]:
    """The devices on USB and GigE (starting the SDK if needed). The SDK
    lists at most 16; the binding pads a longer count with empty handles,
    which are left out."""
    start()
    found = check(PyTavix.SystemListDevices(PyTavix.All), "SystemListDevices")
    return [device for device in found if device.IsValid()]


def devices() -> List[DeviceInfo]:
    """Every device attached, described (starting the SDK if needed)."""
    return [device_info(device) for device in list_devices()]
