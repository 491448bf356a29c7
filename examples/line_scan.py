"""Run a fixed line scan with the first device that can, poll it until it is
done, and save the profiles as a PLY.

    python examples/line_scan.py [output folder]
"""
import pathlib
import sys
import time
from typing import Tuple

import numpy as np

import PyTavix as tx


def first_line_scanner() -> Tuple[tx.Device, tx.DeviceInfo]:
    status, devices = tx.SystemListDevices(tx.All)
    for device in devices:
        ok, info = device.GetDeviceInfo()
        if ok and info.support_x2 and int(info.support_capture_mode) & int(tx.CaptureMode_FixedLineScan):
            return device, info
    raise SystemExit(f"no device runs a fixed line scan (status {status})")


def progress(camera: tx.X2) -> str:
    """How far the scan has got, where the virtual device's console can tell."""
    try:
        import tavix_sim
    except ImportError:  # the vendor's library: no console
        return "running"
    done, expected = tavix_sim.line_scan_progress(camera)
    return f"{done} of {expected} profiles"


def scan(camera: tx.X2, folder: pathlib.Path) -> None:
    options = tx.X2_CaptureOptions()
    options.line_scanner_scan_time_ms = 500
    options.trigger_mode = tx.TriggerMode.TriggerMode_FixedRate
    options.auto_set_fixed_rate = True  # square cells: the rate follows the belt's speed
    if not camera.StartFixedLineScan(options):
        raise SystemExit(f"StartFixedLineScan failed: {tx.GetLastErrorMessage()}")
    try:
        deadline = time.monotonic() + 60
        next_report = time.monotonic()
        points = camera.GetFixedLineScanPointMap()
        while not points.IsValid():  # the scan runs in the background
            if time.monotonic() > deadline:
                raise SystemExit(f"the scan did not finish: {tx.GetLastErrorMessage()}")
            if time.monotonic() >= next_report:
                print(f"scanning: {progress(camera)}")
                next_report += 0.2
            time.sleep(0.05)  # the sleep leaves the core to the scan
            points = camera.GetFixedLineScanPointMap()
    finally:
        camera.StopFixedLineScan()
    # The scan's point map belongs to the camera until its next scan: nothing to destroy.
    xyz = np.asarray(points)
    valid = np.isfinite(xyz[..., 2])
    ply = folder / "line_scan.ply"
    if not points.Save(str(ply), tx.PointMapUnitEnum.Millimeter):
        raise SystemExit(f"saving {ply} failed: {tx.GetLastErrorMessage()}")
    rows, columns = valid.shape
    z = 1000 * xyz[..., 2][valid]
    print(f"{rows} profiles of {columns} points, {valid.mean():.1%} valid, "
          f"z {z.min():.1f} to {z.max():.1f} mm, saved to {ply}")


def main() -> None:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    try:
        device, info = first_line_scanner()
        print(f"device {info.name} ({info.sn})")
        camera = tx.X2.Create(device)
        if not camera.Open():
            raise SystemExit(f"Open failed: {tx.GetLastErrorMessage()}")
        try:
            scan(camera, folder)
        finally:
            camera.Close()
            tx.X2.Destroy(camera)
    finally:
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
