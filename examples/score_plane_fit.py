"""Score an algorithm against the truth: put a flat plate in front of the
camera, capture, fit a plane to a small patch of the point map and extend it
over the whole plate, then compare the measurement and the fit with what the
virtual device says was really there (`tavix_sim.ground_truth`). Prints the
errors in millimetres and saves a picture of the fit's error map: the noise
in the patch tilts the fit, and the error grows away from it.

    python examples/score_plane_fit.py [folder]

The error map (`score_plane_fit.png`) is blue where the fitted plane lies in
front of the true surface, red behind it, white where they agree, black where
the capture kept no point.
"""
import pathlib
import sys
from typing import Any, Optional

import numpy as np
from numpy.typing import NDArray

import PyTavix as tx
import tavix_sim

SERIAL = "TS1U24110137"
DISTANCE_M = 0.45
TILT_DEG = 20.0
PATCH_PX = 24  # the fit's patch, square, at the image centre
COLOUR_RANGE_MM = 1.0  # full red or blue at this error


def plate_pose() -> NDArray[np.float64]:
    """The plate's pose (plate frame to world): in front of the camera, tilted about its x axis."""
    camera = np.array(tavix_sim.camera_model(SERIAL)["pose"])
    t = np.radians(TILT_DEG)
    tilt = np.array([[1, 0, 0], [0, np.cos(t), -np.sin(t)], [0, np.sin(t), np.cos(t)]])
    pose = np.eye(4)
    pose[:3, :3] = camera[:3, :3] @ tilt
    pose[:3, 3] = camera[:3, 3] + DISTANCE_M * camera[:3, 2]
    return pose


def place_plate(pose: NDArray[np.float64]) -> Optional[int]:
    """A plate filling the view, as a user mesh where the console takes
    meshes, else the built-in plane scene; the id ground truth will report
    for it, if known."""
    add_object: Any = getattr(tavix_sim, "add_object", None)
    if add_object is None:
        tavix_sim.set_scene("plane", pose=pose, albedo=0.6)
        return None
    tavix_sim.set_scene("empty")
    half = 0.4
    vertices = np.array([[-half, -half, 0], [half, -half, 0], [half, half, 0], [-half, half, 0]])
    triangles = np.array([[0, 1, 2], [0, 2, 3]])
    return int(add_object((vertices, triangles), pose=pose, name="plate"))


def fit_plane(points: NDArray[np.float64]) -> tuple[NDArray[np.float64], float]:
    """The algorithm under test: a least-squares plane n . p = d through (n, 3) points."""
    centre = points.mean(axis=0)
    normal = np.linalg.svd(points - centre, full_matrices=False)[2][2]
    return normal, float(normal @ centre)


def error_picture(error_mm: NDArray[np.float64]) -> NDArray[np.uint8]:
    """White at 0, blue below, red above, black where there is no value."""
    level = np.clip(np.nan_to_num(error_mm) / COLOUR_RANGE_MM, -1, 1)
    fade = 1 - np.abs(level)
    rgb: NDArray[np.float64] = np.stack([np.where(level > 0, 1, fade), fade, np.where(level < 0, 1, fade)], axis=-1)
    rgb[np.isnan(error_mm)] = 0
    picture: NDArray[np.uint8] = np.round(255 * rgb).astype(np.uint8)
    return picture


def main() -> None:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    plate = place_plate(plate_pose())
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    camera = tx.X1.Create(tx.SystemFindDevice(SERIAL))
    try:
        if not (camera.Open() and camera.Capture(tx.X1_CaptureOptions())):
            raise SystemExit(f"capture failed: {tx.GetLastErrorMessage()}")
        measured = np.array(camera.GetPointMap())
        truth = tavix_sim.ground_truth(camera)
    finally:
        camera.Close()
        tx.X1.Destroy(camera)
        tx.SystemShutdown()
        if plate is not None:
            getattr(tavix_sim, "remove_object")(plate)
        tavix_sim.set_scene("default")

    on_plate = truth["object_id"] >= 0 if plate is None else truth["object_id"] == plate
    valid = np.isfinite(measured[..., 2]) & on_plate
    patch = np.zeros_like(valid)
    rows, cols = valid.shape
    patch[(rows - PATCH_PX) // 2:(rows + PATCH_PX) // 2, (cols - PATCH_PX) // 2:(cols + PATCH_PX) // 2] = True
    normal, offset = fit_plane(measured[valid & patch])
    # The fit's error: how far the true surface lies from the fitted plane, along its normal.
    fit_error_mm = np.full(valid.shape, np.nan)
    fit_error_mm[valid] = 1000 * (truth["points"][valid] @ normal - offset)
    depth_error_mm = 1000 * (measured[..., 2] - truth["points"][..., 2])[valid]

    reasons = {code: name for name, code in tavix_sim.INVALID_REASONS.items()}
    codes, counts = np.unique(truth["invalid_reason"][on_plate & ~valid], return_counts=True)
    print(f"{valid.sum()} points on the plate; dropped: "
          + (", ".join(f"{reasons[int(c)]} {n}" for c, n in zip(codes, counts)) or "none"))
    print(f"measured depth error: rms {np.sqrt(np.mean(depth_error_mm ** 2)):.3f} mm, "
          f"expected sigma {1000 * np.median(truth['sigma'][valid]):.3f} mm")
    print(f"plane fit to {(valid & patch).sum()} points: error rms {np.sqrt(np.nanmean(fit_error_mm ** 2)):.3f} mm, "
          f"max {np.nanmax(np.abs(fit_error_mm)):.3f} mm")
    path = folder / "score_plane_fit.png"
    ok, message = tavix_sim.write_png(str(path), error_picture(fit_error_mm))
    if not ok:
        raise SystemExit(message)
    print(f"saved {path}")


if __name__ == "__main__":
    main()
