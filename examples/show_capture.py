"""Take one capture and draw what it holds into a PNG, side by side: the
image, the depth map, the confidence map and the point cloud seen at an angle.

    python examples/show_capture.py [output.png]
"""
import pathlib
import sys
from typing import Any

import matplotlib

matplotlib.use("Agg")  # draws into files; no display needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from numpy.typing import NDArray  # noqa: E402

import PyTavix as tx  # noqa: E402

CLOUD_POINTS = 20000  # drawn at most, picked at random among the valid ones


def draw(image: NDArray[np.uint8], depth_mm: NDArray[np.float64], confidence: NDArray[np.float64],
         points: NDArray[np.float64], path: pathlib.Path) -> None:
    figure = plt.figure(figsize=(22, 5), layout="constrained")
    axes = figure.add_subplot(1, 4, 1)
    axes.imshow(image, cmap="gray", vmin=0, vmax=255)
    axes.set_title("image")
    axes.set_axis_off()

    axes = figure.add_subplot(1, 4, 2)
    shown = axes.imshow(np.where(depth_mm > 0, depth_mm, np.nan), cmap="viridis")
    figure.colorbar(shown, ax=axes, shrink=0.8, label="mm")
    axes.set_title("depth (white: none)")
    axes.set_axis_off()

    axes = figure.add_subplot(1, 4, 3)
    shown = axes.imshow(confidence, cmap="magma", vmin=0, vmax=1)
    figure.colorbar(shown, ax=axes, shrink=0.8)
    axes.set_title("confidence")
    axes.set_axis_off()

    xyz_mm = 1000 * points.reshape(-1, 3)
    xyz_mm = xyz_mm[np.isfinite(xyz_mm).all(axis=1)]
    xyz_mm = np.random.default_rng(0).permutation(xyz_mm)[:CLOUD_POINTS]
    # A 3D axes: older matplotlib stubs type every subplot as a 2D one.
    cloud: Any = figure.add_subplot(1, 4, 4, projection="3d")
    # Camera frame: x right, y down, z away; drawn with up as up.
    cloud.scatter(xyz_mm[:, 0], xyz_mm[:, 2], -xyz_mm[:, 1], c=xyz_mm[:, 2], cmap="viridis", s=0.5)
    cloud.set_xlabel("x (mm)")
    cloud.set_ylabel("z (mm)")
    cloud.set_zlabel("-y (mm)")
    cloud.set_title(f"point cloud ({len(xyz_mm)} points, colour: z)")
    cloud.set_aspect("equal")
    cloud.view_init(elev=20, azim=-70)  # from beside and above the camera
    figure.savefig(path, dpi=80)
    plt.close(figure)


def main() -> None:
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "capture_view.png")
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    try:
        status, devices = tx.SystemListDevices(tx.All)
        if not devices:
            raise SystemExit(f"no device (status {status})")
        camera = tx.X1.Create(devices[0], tx.CameraID_0)
        if not camera.Open() or not camera.Capture(tx.X1_CaptureOptions()):
            raise SystemExit(f"capture failed: {tx.GetLastErrorMessage()}")
        try:
            # Views of the camera's frame, valid until its next capture.
            draw(np.asarray(camera.GetImage()), np.asarray(camera.GetDepthMap()),
                 np.asarray(camera.GetConfidenceMap()), np.asarray(camera.GetPointMap()), path)
        finally:
            camera.Close()
            tx.X1.Destroy(camera)
        print(f"saved {path}")
    finally:
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
