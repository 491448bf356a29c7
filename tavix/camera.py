"""A camera opened for `with`: `open_camera` and `Camera`, whose captures
come back as `Frame`s."""
import threading
import weakref
from types import TracebackType
from typing import Any, Callable, Dict, Optional, Tuple, Type, Union

import numpy as np
from numpy.typing import NDArray

import PyTavix

from .devices import DeviceInfo, before_shutdown, device_info, list_devices, start
from .errors import TavixError, check, last_error
from .frame import Frame, Loader
from .records import CaptureOptions, new_options, options_key

SdkCamera = Union[PyTavix.X1, PyTavix.X2]

# The SDK's code for an argument it refuses; other failures of the options
# check (no surface to measure, say) leave the verdict to the capture itself.
_REFUSED_ARGUMENT = -3


class Camera:
    """An open X1 or X2. Use it in `with` or call `close()`: both close and
    destroy the SDK's camera, also when the block raises. `sdk` is the PyTavix
    handle for everything this class does not cover."""

    def __init__(self, sdk: SdkCamera, info: DeviceInfo) -> None:
        self._sdk = sdk
        self.info = info
        self._closed = False
        self._checked: Optional[Tuple[Any, ...]] = None  # the options the SDK last accepted
        # The last frame while it may still read the SDK's maps; the lock
        # orders its copies before anything that replaces them.
        self._pending: Optional["weakref.ReferenceType[Frame]"] = None
        self._lock = threading.RLock()
        _cameras.add(self)

    @property
    def sdk(self) -> SdkCamera:
        """The PyTavix camera. The last frame copies what it has not read yet
        first: whatever is done with the handle may replace the SDK's frames."""
        self._settle()
        return self._sdk

    def _settle(self) -> None:
        with self._lock:
            frame = self._pending() if self._pending is not None else None
            self._pending = None
            if frame is not None:
                frame._settle()

    @property
    def serial(self) -> str:
        return self.info.serial

    @property
    def stereo(self) -> bool:
        """True for an X2 (both cameras), False for an X1."""
        return isinstance(self._sdk, PyTavix.X2)

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<tavix.Camera {type(self._sdk).__name__} {self.serial} ({state})>"

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def close(self) -> None:
        """Closes and destroys the camera (its SDK frames go with it); a second call does nothing."""
        if self._closed:
            return
        self._settle()
        self._closed = True
        self.sdk.Close()
        if isinstance(self.sdk, PyTavix.X2):
            PyTavix.X2.Destroy(self.sdk)
        else:
            PyTavix.X1.Destroy(self.sdk)

    def options(self, **fields: Any) -> CaptureOptions:
        """A new X1_CaptureOptions or X2_CaptureOptions (as the camera is)
        with `fields` set. Field names as the record's, plus the HDR tables
        (`hdr_exposure_time_content=[11, 20, 50]` ...); `roi` also takes
        (x, y, width, height). An unknown name raises TypeError listing the
        valid ones."""
        if isinstance(self._sdk, PyTavix.X2):
            return new_options(PyTavix.X2_CaptureOptions, fields)
        return new_options(PyTavix.X1_CaptureOptions, fields)

    def capture(self, **options: Any) -> Frame:
        """A 3D capture with the options given as keywords (see `options`).
        Options the SDK refuses raise TavixError before any capture is made."""
        record = self._checked_options(options)
        sdk = self.sdk  # the last frame copies what it still needs first
        if isinstance(sdk, PyTavix.X2) and isinstance(record, PyTavix.X2_CaptureOptions):
            check(sdk.Capture(record), "X2.Capture")
        elif isinstance(sdk, PyTavix.X1) and isinstance(record, PyTavix.X1_CaptureOptions):
            check(sdk.Capture(record), "X1.Capture")
        else:
            raise _mismatch(sdk, record)
        frame = self._frame(record)
        self._pending = weakref.ref(frame)
        return frame

    def capture_2d(self, camera: Optional[PyTavix.CameraID] = None, **options: Any) -> NDArray[np.uint8]:
        """A 2D capture; its image as an array of its own: (h, w) grey or
        (h, w, 3) colour. An X2 takes `camera` CameraID_Left (the default)
        or CameraID_Right; an X1 has one camera and takes none."""
        record = self._checked_options(options)
        sdk = self.sdk
        if isinstance(sdk, PyTavix.X2) and isinstance(record, PyTavix.X2_CaptureOptions):
            chosen = PyTavix.CameraID_Left if camera is None else camera
            check(sdk.Capture2D(chosen, record), "X2.Capture2D")
            image = check(sdk.GetImage(chosen), "X2.GetImage")
        elif isinstance(sdk, PyTavix.X1) and isinstance(record, PyTavix.X1_CaptureOptions):
            if camera is not None:
                raise ValueError("an X1 has one camera: capture_2d() takes no camera")
            check(sdk.Capture2D(record), "X1.Capture2D")
            image = check(sdk.GetImage(), "X1.GetImage")
        else:
            raise _mismatch(sdk, record)
        pixels: NDArray[np.uint8] = np.array(image, copy=True)
        return pixels

    def _checked_options(self, fields: Any) -> CaptureOptions:
        """The options record, refused with the SDK's message if the SDK
        would refuse it. The check is the SDK's own: the automatic noise
        removal setting validates the whole record and works on a copy,
        capturing nothing. Each accepted record is checked once."""
        record = self.options(**fields)
        key = options_key(record)
        if key == self._checked:
            return record
        sdk = self._sdk  # works on a copy of the record: the frames stay
        if isinstance(sdk, PyTavix.X2) and isinstance(record, PyTavix.X2_CaptureOptions):
            accepted = sdk.GetAutoNoiseRemovalSetting(record)[0]
        elif isinstance(sdk, PyTavix.X1) and isinstance(record, PyTavix.X1_CaptureOptions):
            accepted = sdk.GetAutoNoiseRemovalSetting(record)[0]
        else:
            raise _mismatch(sdk, record)
        if accepted:
            self._checked = key
        else:
            error = last_error("capture options")
            if error.code == _REFUSED_ARGUMENT:
                raise error
        return record

    def _frame(self, record: CaptureOptions) -> Frame:
        """The last capture's frame: its maps' handles now, each map copied
        out of the SDK's storage when first read or before the SDK replaces it."""
        sdk = self._sdk
        name = type(sdk).__name__
        cloud = check(sdk.GetPointMap(), f"{name}.GetPointMap")
        loaders: Dict[str, Loader] = {
            "points": _copy(cloud, "points", scale=1000.0),  # metres to millimetres
            "depth": _copy(check(sdk.GetDepthMap(), f"{name}.GetDepthMap"), "depth"),
            "confidence": _copy(check(sdk.GetConfidenceMap(), f"{name}.GetConfidenceMap"), "confidence"),
            "normals": _none,
            "image": _none,
            "correspondence": _none,
        }
        if record.calc_normal:
            normals = check(cloud.GetNormalDataPtr(), "PointMap.GetNormalDataPtr")
            loaders["normals"] = _copy(normals, "normals", owner=cloud)
        image_type: Optional[str] = None
        if record.enable_2d_in_capture:
            if isinstance(sdk, PyTavix.X2):
                picture = check(sdk.GetImage(PyTavix.CameraID_Left), "X2.GetImage")
            else:
                picture = check(sdk.GetImage(), "X1.GetImage")
            loaders["image"] = _copy(picture, "image")
            image_type = picture.GetType().name
        if isinstance(sdk, PyTavix.X2):
            loaders["correspondence"] = _copy(check(sdk.GetCorrespondMap(), "X2.GetCorrespondMap"), "correspondence")
        return Frame._from_sdk(loaders, self._lock, cloud.GetTimestamp(), image_type)


# Cameras not yet garbage: tavix.shutdown settles their frames first.
_cameras: "weakref.WeakSet[Camera]" = weakref.WeakSet()


def _settle_all() -> None:
    for camera in list(_cameras):
        camera._settle()


before_shutdown(_settle_all)


def _none() -> None:
    return None


def _copy(handle: Any, name: str, scale: Optional[float] = None, owner: Any = None) -> Loader:
    """Copies the map of `handle` when called. The SDK keeps a map until it
    replaces the camera's frames, which the camera makes wait for this copy;
    should the map have gone anyway (the SDK shut down or a capture made
    through PyTavix directly, past the layer), the copy raises instead of
    reading released memory."""
    def load() -> NDArray[Any]:
        if not (owner if owner is not None else handle).IsValid():
            raise TavixError(PyTavix.GetLastError(), f"the SDK released the frame's {name} before they were "
                             "copied (its camera captured, closed or shut down past tavix)", f"Frame.{name}")
        view = np.asarray(handle)
        if scale is None:
            return np.array(view, copy=True)
        copied: NDArray[Any] = np.multiply(view, scale)
        return copied
    return load


def _mismatch(sdk: SdkCamera, record: CaptureOptions) -> TypeError:
    return TypeError(f"{type(record).__name__} does not fit an {type(sdk).__name__}")


def open_camera(serial: Optional[str] = None, stereo: Optional[bool] = None) -> Camera:
    """Opens the device of serial number `serial` (None: the first device
    found), starting the SDK if needed: as an X2 when the device supports it
    and `stereo` is not False, else as an X1 (its first camera)."""
    start()
    if serial is None:
        found = list_devices()
        if not found:
            raise LookupError("no Tavix device is attached")
        device = found[0]
    else:
        device = check(PyTavix.SystemFindDevice(serial), "SystemFindDevice")
    info = device_info(device)
    sdk: SdkCamera
    if stereo if stereo is not None else info.stereo:
        sdk = check(PyTavix.X2.Create(device), "X2.Create")
    else:
        sdk = check(PyTavix.X1.Create(device), "X1.Create")
    camera = Camera(sdk, info)
    try:
        check(sdk.Open(), f"{type(sdk).__name__}.Open")
    except BaseException:
        camera.close()
        raise
    return camera
