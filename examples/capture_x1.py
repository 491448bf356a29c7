"""Open the first camera that can capture alone, take one 3D capture, save
the point cloud as a PLY and the image as a PNG, and print a short summary.

    python examples/capture_x1.py [output folder]
"""
import pathlib
import sys

import numpy as np

import PyTavix as tx


def first_x1_device() -> tuple[tx.Device, tx.DeviceInfo]:
    status, devices = tx.SystemListDevices(tx.All)
    for device in devices:
        ok, info = device.GetDeviceInfo()
        if ok and info.support_x1:
            return device, info
    raise SystemExit(f"no device captures with one camera (status {status})")


def capture(camera: tx.X1, folder: pathlib.Path) -> None:
    options = tx.X1_CaptureOptions()
    if not camera.Capture(options):
        raise SystemExit(f"Capture failed: {tx.GetLastErrorMessage()}")
    # The frames belong to the camera until its next capture: nothing to destroy.
    points, image = camera.GetPointMap(), camera.GetImage()
    xyz = np.asarray(points)
    valid = np.isfinite(xyz[..., 2])
    depth_mm = 1000 * xyz[..., 2][valid]
    ply, png = folder / "capture.ply", folder / "capture.png"
    if not points.SaveWithImage(ply, image, tx.PointMapUnitEnum.Millimeter):
        raise SystemExit(f"saving {ply} failed: {tx.GetLastErrorMessage()}")
    if not image.SaveImage(png):
        raise SystemExit(f"saving {png} failed: {tx.GetLastErrorMessage()}")
    height, width = valid.shape
    print(f"{width} x {height} points, {valid.mean():.1%} valid, "
          f"depth {depth_mm.min():.1f} to {depth_mm.max():.1f} mm")
    print(f"image {tx.ImageTypeToString(image.GetType())}, mean level {np.asarray(image).mean():.1f}")
    print(f"saved {ply} and {png}")


def main() -> None:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    try:
        device, info = first_x1_device()
        print(f"device {info.name} ({info.sn})")
        camera = tx.X1.Create(device, tx.CameraID_0)
        if not camera.Open():
            raise SystemExit(f"Open failed: {tx.GetLastErrorMessage()}")
        try:
            capture(camera, folder)
        finally:
            camera.Close()
            tx.X1.Destroy(camera)
    finally:
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
