"""Open the first two-camera device as an X2, take one capture, save the
point cloud with the left camera's colours as a PLY, and use the
correspondence map: for each left pixel, the right camera's pixel (x, y)
that sees the same point (NaN where the right camera sees none).

    python examples/capture_x2.py [output folder]
"""
import pathlib
import sys
from typing import Tuple

import numpy as np
from numpy.typing import NDArray

import PyTavix as tx


def first_x2_device() -> Tuple[tx.Device, tx.DeviceInfo]:
    status, devices = tx.SystemListDevices(tx.All)
    for device in devices:
        ok, info = device.GetDeviceInfo()
        if ok and info.support_x2:
            return device, info
    raise SystemExit(f"no device captures with two cameras (status {status})")


Ray = Tuple[NDArray[np.float64], NDArray[np.float64]]


def ray(camera: tx.X2, camid: tx.CameraID, u: float, v: float) -> Ray:
    """The ray through pixel (u, v) of camera `camid`, in the world frame (origin, direction)."""
    ok, k, d = camera.GetIntrinsicParameters(camid)
    ok2, pose = camera.GetExtrinsicMatrix(camid)
    if not (ok and ok2):
        raise SystemExit(f"calibration failed: {tx.GetLastErrorMessage()}")
    fx, cx, fy, cy = k[0], k[2], k[4], k[5]
    k1, k2, p1, p2, k3 = d
    xd, yd = (u - cx) / fx, (v - cy) / fy
    x, y = xd, yd
    for _ in range(20):  # invert the lens distortion
        r2 = x * x + y * y
        radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
        x = (xd - 2 * p1 * x * y - p2 * (r2 + 2 * x * x)) / radial
        y = (yd - p1 * (r2 + 2 * y * y) - 2 * p2 * x * y) / radial
    m = np.array(pose).reshape(4, 4)
    return m[:3, 3], m[:3, :3] @ np.array([x, y, 1.0])


def triangulate(a: Ray, b: Ray) -> NDArray[np.float64]:
    """The midpoint of the closest approach of two rays."""
    (pa, da), (pb, db) = a, b
    w = pa - pb
    aa, ab, bb, ad, bd = da @ da, da @ db, db @ db, da @ w, db @ w
    s = (ab * bd - bb * ad) / (aa * bb - ab * ab)
    t = (aa * bd - ab * ad) / (aa * bb - ab * ab)
    midpoint: NDArray[np.float64] = 0.5 * (pa + s * da + pb + t * db)
    return midpoint


def capture(camera: tx.X2, folder: pathlib.Path) -> None:
    options = tx.X2_CaptureOptions()
    options.transform_to_camera = tx.CameraID_NONE  # points in the world frame
    if not camera.Capture(options):
        raise SystemExit(f"Capture failed: {tx.GetLastErrorMessage()}")
    # The frames belong to the camera until its next capture: nothing to destroy.
    points, image = camera.GetPointMap(), camera.GetImage(tx.CameraID_Left)
    matches = np.asarray(camera.GetCorrespondMap())
    xyz = np.asarray(points)
    valid = np.isfinite(xyz[..., 2])
    ply = folder / "capture_x2.ply"
    if not points.SaveWithImage(str(ply), image, tx.PointMapUnitEnum.Millimeter):
        raise SystemExit(f"saving {ply} failed: {tx.GetLastErrorMessage()}")
    height, width = valid.shape
    print(f"{width} x {height} points, {valid.mean():.1%} valid, saved with colour to {ply}")

    # Horizontal disparity: how far each point moves between the two views.
    columns = np.arange(width)[None, :].repeat(height, 0)
    disparity = columns[valid] - matches[..., 0][valid]
    print(f"disparity {np.median(disparity):.1f} px (median)")

    # One pixel and its correspondence, triangulated with the calibration.
    rows, cols = np.nonzero(valid)
    r, c = rows[rows.size // 2], cols[rows.size // 2]
    u, v = matches[r, c]
    point = triangulate(ray(camera, tx.CameraID_Left, float(c), float(r)),
                        ray(camera, tx.CameraID_Right, float(u), float(v)))
    error_mm = 1000 * np.linalg.norm(point - xyz[r, c])
    print(f"left pixel ({c}, {r}) is right pixel ({u:.2f}, {v:.2f}); triangulated within {error_mm:.4f} mm")


def main() -> None:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    try:
        device, info = first_x2_device()
        print(f"device {info.name} ({info.sn})")
        camera = tx.X2.Create(device)
        if not camera.Open():
            raise SystemExit(f"Open failed: {tx.GetLastErrorMessage()}")
        try:
            capture(camera, folder)
        finally:
            camera.Close()
            tx.X2.Destroy(camera)
    finally:
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
