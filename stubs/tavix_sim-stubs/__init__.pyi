"""The virtual device's console: scripts the virtual bus and shows every SDK call.

Functions marked "without an SDK call" read the virtual device's state directly,
so they leave the call log and the last error alone.
"""
import os
from typing import Any, Dict, List, Optional, Sequence, SupportsIndex, Tuple, TypedDict, Union

import numpy
from numpy.typing import ArrayLike, NDArray

import PyTavix

# A serial number or description text: str (UTF-8) or bytes, at most 32 bytes.
_DeviceText = Union[str, bytes]
# A file name of the console's own readers and writers.
_Path = Union[str, bytes]
# A file or folder name that may also be a path object.
_AnyPath = Union[str, bytes, "os.PathLike[str]"]

class _Call(TypedDict):
    """One SDK call of the log."""

    name: str
    """The entry point as the SDK spells it, e.g. "Image::Destroy"."""
    args: Dict[str, Any]
    """The arguments that matter, by their SDK parameter names."""
    gil_held: Optional[bool]
    """Whether the calling thread held the GIL; None when unknown."""
    injected: bool
    """Whether an injection answered the call."""

class _BusDevice(TypedDict):
    """One device of the virtual bus."""

    sn: bytes
    """Serial number."""
    name: bytes
    """Model name."""
    type: int
    """PortType value: 1 USB, 2 GigE."""
    plugged: bool
    """False once unplugged."""
    handle: Optional[Tuple[int, int]]
    """(index, generation) of the handle naming the device, or None."""

class _LiveObject(TypedDict):
    """One SDK object alive now."""

    kind: str
    """The PyTavix class naming it, e.g. "PointMap"."""
    handle: Tuple[int, int]
    """(index, generation) of its handle."""
    size: Optional[Tuple[int, int]]
    """(width, height); None for devices and cameras."""
    bytes: int
    """Bytes of data storage the SDK holds for it."""

def reset() -> None:
    """Default devices and scene, no injections, empty call log, SDK not started."""

def calls() -> List[_Call]:
    """The SDK entry points called since the last reset or clear_calls (the latest 100,000), in order."""

def clear_calls() -> None:
    """Empties the call log."""

def inject(
    name: str,
    result: object = ...,
    out: Dict[str, object] = ...,
    write: bool = ...,
    error: Optional[Tuple[int, Union[str, bytes]]] = ...,
    times: int = ...,
) -> None:
    """Makes the next `times` calls of `name` (-1: until reset) write `out` (unless `write` is False),
    set the last error to `error` and return `result` (the failure value when omitted)."""

def handle(arg0: object, /) -> Tuple[int, int]:
    """The (index, generation) words of a PyTavix handle object."""

def probe_empty_handle(arg0: str, /) -> Tuple[bool, int, str]:
    """Calls a failing operation on the empty handle of kind arg0 ("Image", "X1", ...): (result, code, message)."""

def system_inited() -> bool:
    """Whether the SDK is started, without an SDK call."""

def last_error() -> Tuple[int, str]:
    """The calling thread's last error (code, message)."""

def transform_values(
    arg0: Union[PyTavix.X1_CustomTransformOptions, PyTavix.X2_CustomTransformOptions], /
) -> Tuple[List[float], int]:
    """The 16 matrix values in the SDK's order and coordinate_select as an int."""

def make_image(
    pixels: NDArray[numpy.uint8], type: Optional[PyTavix.ImageTypeEnum] = ..., wrap: bool = ...
) -> PyTavix.Image:
    """A new image from (h, w) Mono8 or (h, w, 3) RGB8/BGR8 pixels, copied, or used in place with wrap=True."""

def make_pointmap(
    points: NDArray[numpy.float64], normals: Optional[NDArray[numpy.float64]] = ..., wrap: bool = ...
) -> PyTavix.PointMap:
    """A new point map from (h, w, 3) points in metres (NaN: invalid), PointsNormals with `normals`."""

def data_pointer(arg0: Union[PyTavix.Image, PyTavix.PointMap], /) -> int:
    """Address of an image's pixels or a point map's points in the SDK (0 when invalid), without an SDK call."""

def normal_pointer(arg0: PyTavix.PointMap, /) -> int:
    """Address of a point map's normals in the SDK (0 without normals), without an SDK call."""

def make_depth_map(depth: ArrayLike) -> PyTavix.DepthMap:
    """A new depth map holding a copy of a (height, width) array of millimetres."""

def make_confidence_map(confidence: ArrayLike) -> PyTavix.ConfidenceMap:
    """A new confidence map holding a copy of a (height, width) array of values from 0 to 1."""

def make_correspond_map(correspondence: ArrayLike) -> PyTavix.CorrespondMap:
    """A new correspondence map holding a copy of a (height, width, 2) array (NaN: no match)."""

def map_data_address(map: Union[PyTavix.DepthMap, PyTavix.ConfidenceMap, PyTavix.CorrespondMap]) -> int:
    """Address of a map's storage in the SDK (0 when it has none), without an SDK call."""

def write_png(path: _Path, pixels: NDArray[Union[numpy.uint8, numpy.uint16]]) -> Tuple[bool, str]:
    """Writes uint8 (h, w) or (h, w, 3), or uint16 (h, w), pixels as PNG: (ok, error message)."""

def read_png(path: _Path) -> Tuple[bool, str, Optional[NDArray[Union[numpy.uint8, numpy.uint16]]]]:
    """Reads a PNG as the virtual device does: (ok, error message, the pixels or None)."""

def write_ply(
    path: _Path,
    xyz: ArrayLike,
    rgb: Optional[ArrayLike] = ...,
    normals: Optional[ArrayLike] = ...,
    pixel: Optional[ArrayLike] = ...,
    grid: Tuple[int, int] = ...,
    faces: Optional[ArrayLike] = ...,
    binary: bool = ...,
    confidence: Optional[ArrayLike] = ...,
) -> Tuple[bool, str]:
    """Writes a PLY as the virtual device does (points (n, 3), colours, normals, pixel indices of a
    (width, height) grid, triangles (m, 3), a confidence (n,) per point): (ok, error message)."""

def read_ply(path: _Path) -> Tuple[bool, str, Optional[Dict[str, Any]]]:
    """Reads a PLY as the virtual device does: (ok, error message, dict of xyz, rgb, normals, pixel,
    confidence, grid and faces, or None)."""

def add_device(
    sn: _DeviceText,
    name: _DeviceText = ...,
    factroydate: _DeviceText = ...,
    port: _DeviceText = ...,
    type: SupportsIndex = ...,
    cameraid: SupportsIndex = ...,
    boardmodel: int = ...,
    support_x2: bool = ...,
    support_color: SupportsIndex = ...,
    workingdist_near_mm: int = ...,
    workingdist_far_mm: int = ...,
    support_capture_mode: SupportsIndex = ...,
    support_x1: bool = ...,
    support_protective_cover: bool = ...,
    support_extra: bool = ...,
    firmware_match: bool = ...,
) -> None:
    """Attaches a device with this description at the end of the bus; enumeration fields take ints or members."""

def remove_device(sn: _DeviceText) -> None:
    """Takes the device off the bus; its handles become invalid. KeyError when no device has `sn`."""

def unplug_device(sn: _DeviceText) -> None:
    """Disconnects the device: calls on its handles fail with -8. KeyError when no device has `sn`."""

def devices() -> List[_BusDevice]:
    """The devices on the bus, in order."""

def record_address(arg0: object, /) -> int:
    """Address of the SDK record or handle held inside a PyTavix object, as the call log shows
    addresses; TypeError for any other object."""

def set_scene(kind: str = ..., pose: Optional[ArrayLike] = ..., albedo: float = ...) -> None:
    """Chooses the built-in objects: "default", "plane": the z = 0 plane of `pose` (4 x 4 row-major,
    plane to world, metres) of grey `albedo` (0 to 1), or "empty": none. The user's objects stay."""

class _Object(TypedDict):
    """One object of the world, as objects() lists it."""

    id: int
    """Below 100 for the built-in objects; the user's count up from 100."""
    name: str
    """The name given, the file's name, or "object <id>"."""
    kind: str
    """"mesh" for the user's; "rectangle", "board", "sphere", "box", "cylinder" or "plane"."""
    pose: List[List[float]]
    """Object to world, 4 x 4 rows, metres."""
    triangles: int
    """0 for the built-in solids."""
    albedo: float
    """Grey reflectance, 0 to 1 (the grey of a coloured built-in solid)."""
    gloss: float
    """Strength of the specular highlight, 0 to 1."""

# A mesh: a PLY (metres) or OBJ file, or (vertices (n, 3) metres, triangles (m, 3) vertex indices).
_Mesh = Union[str, "os.PathLike[str]", Tuple[ArrayLike, ArrayLike], List[ArrayLike]]

def add_object(
    mesh: _Mesh, pose: Optional[ArrayLike] = ..., albedo: float = ..., gloss: float = ..., name: Optional[str] = ...
) -> int:
    """Places a mesh in the world, `pose` (4 x 4, mesh to world) placing it, of grey `albedo` and `gloss`
    (0 to 1 each), and returns its id. ValueError, the world unchanged, for a malformed mesh."""

def remove_object(id: int) -> None:
    """Takes the user's object `id` out of the world; KeyError if there is none."""

def objects() -> List[_Object]:
    """The objects of the world: the built-in ones first, then the user's."""

def set_seed(seed: int) -> None:
    """Seeds the capture noise: the n-th capture after the seed or the scene was set repeats."""

def seed() -> int:
    """The seed of the capture noise."""

def set_ambient(level: float) -> None:
    """Sets the room light: 0 dark, 1 an office (the default), about 100 sunlight through a window, up
    to 1000; ValueError outside that."""

def ambient() -> float:
    """The room light level (1 after reset)."""

def set_device_pose(serial: _DeviceText, pose: ArrayLike) -> None:
    """Places the device of `serial` in the world: 4 x 4 row-major, device to world, metres."""

def device_pose(serial: _DeviceText) -> List[List[float]]:
    """The pose of the device of `serial`: 4 x 4 rows, device to world, metres."""

def camera_model(serial: _DeviceText, camid: int = ...) -> Dict[str, Any]:
    """Camera `camid` (one CameraID bit) of the device of `serial` as rendered: width, height, colour,
    fx, fy, cx, cy in pixels, distortion (k1 k2 p1 p2 k3), pose (camera to world, 4 x 4 rows, metres)
    and projector (its centre)."""

def board_pose() -> List[List[float]]:
    """The calibration board's pose: 4 x 4 rows, board to world, metres."""

def replay(
    serial: _DeviceText,
    frames: Union[None, _AnyPath, Sequence[_AnyPath]] = ...,
    image_file: Optional[_AnyPath] = ...,
) -> None:
    """Makes the device `serial` capture recorded frames: one PLY saved in metres (with an optional PNG
    of its grid) at every capture, or a folder or list of them played one per capture in order, each
    with the PNG of the same name beside it; through the options' region, confidence threshold,
    truncation and filters. None: capture the scene again."""

def preview(
    camera: PyTavix.X1,
    exposure_ms: int = ...,
    gain_db: float = ...,
    gamma: float = ...,
    projector_brightness: int = ...,
    projector_on: bool = ...,
    roi: Sequence[int] = ...,
) -> Dict[str, Any]:
    """Statistics of the 2D image `camera` would capture with these settings (exposure in ms, gain in
    dB) in `roi` (x, y, width, height): mean, saturated_fraction, dark_fraction, histogram."""

def set_line_scan_object(
    shape: str = ...,
    width_mm: float = ...,
    length_mm: float = ...,
    height_mm: float = ...,
    lead_mm: float = ...,
    speed_mm_s: float = ...,
    ticks_per_mm: float = ...,
) -> None:
    """Chooses what the belt carries through a fixed line scan ("box", "sphere", "none") and how fast it moves."""

def line_scan_object() -> Dict[str, Any]:
    """The line-scan object and belt settings in use."""

def line_scan_encoder(camera: PyTavix.X2) -> int:
    """Belt encoder ticks counted during the X2 camera's current or last fixed line scan."""

def line_scan_row_timestamps(camera: PyTavix.X2) -> List[int]:
    """Timestamp (microseconds) of each profile of the X2 camera's current or last scan."""

def line_scan_progress(camera: PyTavix.X2) -> Tuple[int, int]:
    """(profiles taken, profiles expected) by the X2 camera's current or last fixed line scan; (0, 0)
    before any."""

def set_timing(on: bool) -> None:
    """Turns the acquisition-time model on or off (off after reset()): with it on, a capture returns
    when the camera would have finished exposing, reading out and sending it."""

def timing() -> bool:
    """Whether the acquisition-time model is on."""

class _KeptRender(TypedDict):
    """A render keep_renders() keeps."""

    serial: str
    """The serial number of its device."""
    camera: int
    """Its camera's CameraID bit."""
    bytes: int
    """Its size."""

def keep_renders(count: int) -> int:
    """Keeps the `count` renders made last past their cameras (0, the default: none, and the kept ones
    go), so that a new camera of the same model in the same scene reuses one instead of rendering
    again. A switch for test suites: reset() keeps it and the renders. Returns the previous count."""

def kept_renders() -> List[_KeptRender]:
    """The renders keep_renders() keeps, the most recent first."""

def capture_duration(
    camera: Union[PyTavix.X1, PyTavix.X2],
    options: Union[PyTavix.X1_CaptureOptions, PyTavix.X2_CaptureOptions],
    capture_2d: bool = ...,
) -> float:
    """Seconds that Capture(options) of the X1 or X2 `camera` (with that camera's options record)
    lasts with the timing model on; capture_2d: Capture2D(options) (an X2: of one camera)."""

def set_drift(
    on: bool,
    scale_ppm_per_kelvin: float = ...,
    baseline_ppm_per_kelvin: float = ...,
    scale_error_ppm: float = ...,
) -> None:
    """Turns the thermal drift on or off (off after reset()): each 3D capture then scales its points
    about the camera by scale_ppm_per_kelvin per kelvin the cameras warmed since Open,
    baseline_ppm_per_kelvin per kelvin the projector warmed, plus scale_error_ppm."""

class _GroundTruth(TypedDict):
    """The truth of a capture, on the grid of its point map or image."""

    points: NDArray[numpy.float64]
    """(h, w, 3) the noise-free surface point in the point map's frame, metres; NaN where nothing is hit."""
    normals: NDArray[numpy.float64]
    """(h, w, 3) the surface's unit normal, facing the camera, in the same frame."""
    object_id: NDArray[numpy.int32]
    """(h, w) the id of the object hit, -1 for none."""
    invalid_reason: NDArray[numpy.uint8]
    """(h, w) why the capture kept no point there, a code of INVALID_REASONS; 0 where it kept one."""
    sigma: NDArray[numpy.float64]
    """(h, w) the standard deviation of the point's z, metres; NaN where no depth is measured."""

INVALID_REASONS: Dict[str, int]
"""The codes of ground_truth's invalid_reason by name: "none" (0), "nothing hit", "projector shadow", ..."""

def ground_truth(
    camera: Union[PyTavix.X1, PyTavix.X2], camid: Union[None, PyTavix.CameraID, int] = ...
) -> _GroundTruth:
    """The ground truth of the camera's last capture, on the grid of its point map (an X2: the left
    camera's), or of the image of camera `camid` in that camera's frame; without an SDK call."""

def last_drift(camera: Union[PyTavix.X1, PyTavix.X2]) -> Dict[str, float]:
    """The drift the camera's last 3D capture took: scale_ppm, camera_kelvin and projector_kelvin;
    zeros with drift off or before any capture."""

def live_objects() -> List[_LiveObject]:
    """The SDK objects created and not destroyed, so a test can assert that nothing leaked."""

class _Pybind11Type(type):
    """The metaclass of the console's classes."""

class Bare(metaclass=_Pybind11Type):
    """A class whose IsValid releases the GIL and does nothing else, the baseline of benchmarks."""

    def __init__(self) -> None:
        """A new object; calls nothing in the SDK."""
    def IsValid(self) -> bool:
        """Always False; costs only the binding layer."""

def board() -> Dict[str, Any]:
    """The calibration board: size and coded dot radius r0 (metres), the concentric grid
    (rows, cols, spacing in metres) and every marker (centre x, y in the board frame in
    metres, whether it is coded, its code)."""

def board_reflectance(x: float, y: float, footprint: float = ...) -> float:
    """Reflectance in [0, 1] of the board at (x, y) metres in its frame, averaged over a
    disc of radius footprint metres."""

def render_board(
    width: int,
    height: int,
    intrinsic9: ArrayLike,
    pose: ArrayLike,
    distortion5: Optional[ArrayLike] = ...,
    blur: float = ...,
    noise: float = ...,
    point_noise: float = ...,
    light: Sequence[float] = ...,
    occluders: Sequence[Sequence[float]] = ...,
    seed: int = ...,
) -> Tuple[NDArray[numpy.uint8], NDArray[numpy.float64]]:
    """What a camera sees of the board alone: a (height, width) uint8 image and a (height,
    width, 3) float64 point map in camera coordinates (metres, NaN off the board); pose is
    the row-major 4x4 board-to-camera transform, blur in pixels, noise in grey levels,
    point_noise in metres along the ray."""
