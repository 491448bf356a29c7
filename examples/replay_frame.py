"""Record a frame, replay it as what the camera captures, and run the
processing on it: the same input on every run, so the processing can be
developed and tested while nothing in front of the camera changes.

Recording works with any camera: the point map saved in metres (camera frame)
with `PointMap.Save`, the image with `Image.SaveImage`. Replaying is the
virtual device's: after `tavix_sim.replay(serial, points, image)` every
capture of that device returns the recorded frame. A folder that already
holds a recording (frame.ply and frame.png, from this script or from a real
camera) is replayed as it is.

    python examples/replay_frame.py [folder]
"""
import pathlib
import sys
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

import PyTavix as tx
import tavix_sim

NEAR_BAND_MM = 50.0


@dataclass
class Nearest:
    valid_points: int
    distance_mm: float  # of the nearest point
    pixels: int  # within NEAR_BAND_MM of it
    rows: tuple[int, int]  # first and last row of those pixels
    columns: tuple[int, int]
    mean_level: float  # of those pixels in the image


def process(points: NDArray[np.float64], image: NDArray[np.uint8]) -> Nearest:
    """The processing under development: what is nearest to the camera, and where."""
    z_mm = 1000 * points[..., 2]
    valid = np.isfinite(z_mm)
    nearest = float(z_mm[valid].min())
    near = valid & (z_mm <= nearest + NEAR_BAND_MM)
    rows, columns = np.nonzero(near)
    level = image.mean(axis=2) if image.ndim == 3 else image
    return Nearest(int(valid.sum()), nearest, int(near.sum()), (int(rows.min()), int(rows.max())),
                   (int(columns.min()), int(columns.max())), float(level[near].mean()))


def capture(camera: tx.X1) -> tuple[NDArray[np.float64], NDArray[np.uint8]]:
    """A capture's point map and image, copied: the camera's views last until its next capture."""
    if not camera.Capture(tx.X1_CaptureOptions()):
        raise SystemExit(f"Capture failed: {tx.GetLastErrorMessage()}")
    return np.array(camera.GetPointMap()), np.array(camera.GetImage())


def same_frames(a: tuple[NDArray[np.float64], NDArray[np.uint8]],
                b: tuple[NDArray[np.float64], NDArray[np.uint8]]) -> bool:
    return np.array_equal(a[0], b[0], equal_nan=True) and np.array_equal(a[1], b[1])


def record(camera: tx.X1, points_file: pathlib.Path, image_file: pathlib.Path) -> None:
    capture(camera)
    if not camera.GetPointMap().Save(points_file, tx.PointMapUnitEnum.Meter):
        raise SystemExit(f"saving {points_file} failed: {tx.GetLastErrorMessage()}")
    if not camera.GetImage().SaveImage(image_file):
        raise SystemExit(f"saving {image_file} failed: {tx.GetLastErrorMessage()}")
    print(f"recorded {points_file} and {image_file}")


def main() -> None:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    points_file, image_file = folder / "frame.ply", folder / "frame.png"
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    status, devices = tx.SystemListDevices(tx.All)
    if not devices:
        raise SystemExit(f"no device (status {status})")
    ok, info = devices[0].GetDeviceInfo()
    camera = tx.X1.Create(devices[0], tx.CameraID_0)
    if not ok or not camera.Open():
        raise SystemExit(f"Open failed: {tx.GetLastErrorMessage()}")
    try:
        if points_file.exists() and image_file.exists():
            print(f"replaying {points_file} and {image_file}")
        else:
            record(camera, points_file, image_file)
        tavix_sim.replay(info.sn, str(points_file), str(image_file))
        first, second = capture(camera), capture(camera)
        print(f"two captures of the replayed frame are the same: {same_frames(first, second)}")
        print(process(*first))
    finally:
        tavix_sim.replay(info.sn)  # the camera sees the scene again
        camera.Close()
        tx.X1.Destroy(camera)
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
