"""A capture as NumPy arrays of its own (`Frame`), saved to PLY or PNG
through the SDK's own writers."""
import importlib
import os
import threading
from typing import Any, Callable, Dict, Optional, Union, cast

import numpy as np
from numpy.typing import NDArray

import PyTavix

from .errors import TavixError, check

PathLike = Union[str, "os.PathLike[str]"]


Loader = Callable[[], Optional[NDArray[Any]]]


def _raiser(error: TavixError) -> Loader:
    def load() -> Optional[NDArray[Any]]:
        raise error
    return load


class Frame:
    """One capture as arrays of its own: every array belongs to the frame
    and stays valid after the camera's next capture, Close or Destroy. Maps
    share the point grid (h, w); NaN or 0 mark what was not measured.

    A frame from `Camera.capture` copies each map out of the SDK when it is
    first read, or, for the maps not read by then, when the camera is about
    to replace the SDK's frames (its next capture, `close`, a use of
    `camera.sdk`, `tavix.shutdown`): a map nobody reads is never copied."""

    _ARRAYS = ("points", "image", "depth", "confidence", "normals", "correspondence")
    __slots__ = ("_arrays", "_loaders", "_lock", "_timestamp", "_image_type", "__weakref__")

    def __init__(self, points: NDArray[np.float64], image: Optional[NDArray[np.uint8]],
                 depth: NDArray[np.float64], confidence: NDArray[np.float64],
                 normals: Optional[NDArray[np.float64]], correspondence: Optional[NDArray[np.float64]],
                 timestamp: int, image_type: Optional[str] = None) -> None:
        self._arrays: Dict[str, Optional[NDArray[Any]]] = {
            "points": points, "image": image, "depth": depth, "confidence": confidence, "normals": normals,
            "correspondence": correspondence}
        self._loaders: Dict[str, Loader] = {}
        self._lock: Optional[threading.RLock] = None
        self._timestamp = timestamp
        self._image_type = image_type

    @classmethod
    def _from_sdk(cls, loaders: Dict[str, Loader], lock: threading.RLock, timestamp: int,
                  image_type: Optional[str]) -> "Frame":
        """A frame whose maps `loaders` copy out of the SDK on demand, under
        the camera's `lock`."""
        frame = cls.__new__(cls)
        frame._arrays = {}
        frame._loaders = dict(loaders)
        frame._lock = lock
        frame._timestamp = timestamp
        frame._image_type = image_type
        return frame

    def _array(self, name: str) -> Optional[NDArray[Any]]:
        if name in self._arrays:
            return self._arrays[name]
        assert self._lock is not None
        with self._lock:
            if name not in self._arrays:
                self._arrays[name] = self._loaders.pop(name)()
            return self._arrays[name]

    def _settle(self) -> None:
        """Copies every map not read yet: the SDK is about to replace them.
        A map already gone raises when read, not here: what replaces the
        maps (a capture, close) must not fail for a frame."""
        if not self._loaders:
            return
        assert self._lock is not None
        with self._lock:
            for name in [n for n in self._ARRAYS if n in self._loaders]:
                try:
                    self._arrays[name] = self._loaders.pop(name)()
                except TavixError as error:
                    self._loaders[name] = _raiser(error)

    @property
    def points(self) -> NDArray[np.float64]:
        """(h, w, 3) x, y, z in millimetres, NaN where invalid."""
        return cast(NDArray[np.float64], self._array("points"))

    @property
    def image(self) -> Optional[NDArray[np.uint8]]:
        """(h, w) grey or (h, w, 3) colour (`image_type` tells the channel order); None without a 2D image."""
        return cast(Optional[NDArray[np.uint8]], self._array("image"))

    @property
    def depth(self) -> NDArray[np.float64]:
        """(h, w) camera z in millimetres, 0 where invalid."""
        return cast(NDArray[np.float64], self._array("depth"))

    @property
    def confidence(self) -> NDArray[np.float64]:
        """(h, w) from 0 to 1, 0 where invalid."""
        return cast(NDArray[np.float64], self._array("confidence"))

    @property
    def normals(self) -> Optional[NDArray[np.float64]]:
        """(h, w, 3) unit normals when captured with calc_normal=True, else None."""
        return cast(Optional[NDArray[np.float64]], self._array("normals"))

    @property
    def correspondence(self) -> Optional[NDArray[np.float64]]:
        """X2 only: (h, w, 2) pixel (x, y) of each point in the right image, NaN where none; else None."""
        return cast(Optional[NDArray[np.float64]], self._array("correspondence"))

    @property
    def timestamp(self) -> int:
        """The camera's clock at the capture, in microseconds."""
        return self._timestamp

    @property
    def image_type(self) -> Optional[str]:
        """"Mono8", "RGB8" or "BGR8": the SDK's pixel format of `image`."""
        return self._image_type

    @property
    def valid(self) -> NDArray[np.bool_]:
        """(h, w) True where the point was measured."""
        mask: NDArray[np.bool_] = ~np.isnan(self.points[..., 2])
        return mask

    def save(self, path: PathLike, binary: bool = True) -> None:
        """Saves the frame by the file's suffix: `.ply` the valid points in
        millimetres (coloured by the image, with normals when the frame has
        them), `.png` the 2D image. Another suffix raises ValueError."""
        suffix = os.path.splitext(os.fspath(path))[1].lower()
        if suffix == ".ply":
            self._save_ply(path, binary)
        elif suffix == ".png":
            self._save_png(path)
        else:
            raise ValueError(f"Frame.save() writes .ply or .png files, not {suffix or 'a name without suffix'!r}")

    def to_open3d(self) -> Any:
        """An open3d.geometry.PointCloud of the valid points (millimetres),
        coloured by the image and with normals where the frame has them."""
        try:
            o3d = importlib.import_module("open3d")
        except ImportError as error:
            raise ImportError("Frame.to_open3d() needs Open3D, which is not installed "
                              "(pip install open3d)") from error
        valid = self.valid
        cloud = o3d.geometry.PointCloud()
        cloud.points = o3d.utility.Vector3dVector(self.points[valid])
        if self.image is not None:
            cloud.colors = o3d.utility.Vector3dVector(_rgb(self.image, self.image_type)[valid] / 255.0)
        if self.normals is not None:
            cloud.normals = o3d.utility.Vector3dVector(self.normals[valid])
        return cloud

    def _sdk_image(self) -> PyTavix.Image:
        if self.image is None or self.image_type is None:
            raise ValueError("the frame has no 2D image (captured with enable_2d_in_capture=False)")
        height, width = self.image.shape[:2]
        image = check(PyTavix.ImageCreate(getattr(PyTavix, self.image_type), PyTavix.Size(width, height)),
                      "ImageCreate")
        np.asarray(image)[...] = self.image.reshape(np.asarray(image).shape)
        return image

    def _save_png(self, path: PathLike) -> None:
        image = self._sdk_image()
        try:
            check(image.SaveImage(path), "Image.SaveImage")
        finally:
            PyTavix.ImageDestroy(image)

    def _save_ply(self, path: PathLike, binary: bool) -> None:
        height, width = self.points.shape[:2]
        kind = PyTavix.PointsOnly if self.normals is None else PyTavix.PointsNormals
        cloud = check(PyTavix.PointMapCreate(kind, PyTavix.Size(width, height)), "PointMapCreate")
        image: Optional[PyTavix.Image] = None
        try:
            np.multiply(self.points, 1e-3, out=np.asarray(cloud))  # the SDK holds metres
            if self.normals is not None:
                np.asarray(cloud.GetNormalDataPtr())[...] = self.normals
            if self.image is None:
                check(cloud.Save(path, PyTavix.Millimeter, binary), "PointMap.Save")
            else:
                image = self._sdk_image()
                check(cloud.SaveWithImage(path, image, PyTavix.Millimeter, binary), "PointMap.SaveWithImage")
        finally:
            if image is not None:
                PyTavix.ImageDestroy(image)
            PyTavix.PointMapDestroy(cloud)


def _rgb(image: NDArray[np.uint8], image_type: Optional[str]) -> NDArray[np.uint8]:
    if image.ndim == 2:
        return np.repeat(image[..., None], 3, axis=2)
    return image[..., ::-1] if image_type == "BGR8" else image
