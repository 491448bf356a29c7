"""A small Pythonic layer over PyTavix: cameras in `with`, captures as
NumPy arrays of their own, SDK failures as exceptions.

    import tavix
    with tavix.open_camera() as camera:
        frame = camera.capture(exposure_time_3d=20)
        frame.save("scan.ply")

Everything here is written on PyTavix's public API; `camera.sdk` and
`camera.options()` lead back to it.
"""
from .camera import Camera, open_camera
from .devices import DeviceInfo, devices, shutdown, start
from .errors import TavixError, check
from .frame import Frame
from .records import describe, options_equal

__all__ = [
    "Camera",
    "DeviceInfo",
    "Frame",
    "TavixError",
    "check",
    "describe",
    "devices",
    "open_camera",
    "options_equal",
    "shutdown",
    "start",
]
