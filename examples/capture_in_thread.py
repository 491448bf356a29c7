"""Capture in a worker thread while the main thread stays responsive.

PyTavix releases the GIL for every SDK call, so while a capture runs in the
worker the main thread keeps running Python: here it counts progress ticks
(where a real program would redraw its window or answer requests) and prints
each frame's summary as it arrives. One worker owns the camera: the main
thread never touches it while captures run.

    python examples/capture_in_thread.py [number of captures]
"""
import concurrent.futures
import sys
from dataclasses import dataclass

import numpy as np

import PyTavix as tx

TICK_SECONDS = 0.01


@dataclass
class Summary:
    number: int
    valid_points: int
    median_depth_mm: float


def capture_one(camera: tx.X1, number: int) -> Summary:
    """Runs in the worker. The frame's views are valid until the camera's next
    capture, so the summary is taken here, before that."""
    if not camera.Capture(tx.X1_CaptureOptions()):
        raise RuntimeError(f"Capture failed: {tx.GetLastErrorMessage()}")
    z = np.asarray(camera.GetPointMap())[..., 2]
    valid = z[np.isfinite(z)]
    return Summary(number, int(valid.size), 1000 * float(np.median(valid)) if valid.size else float("nan"))


def capture_while_ticking(camera: tx.X1, count: int) -> int:
    """Captures `count` frames in a worker thread; returns the ticks the main
    thread counted meanwhile."""
    ticks = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as worker:
        pending = {worker.submit(capture_one, camera, number) for number in range(1, count + 1)}
        while pending:
            done, pending = concurrent.futures.wait(pending, timeout=TICK_SECONDS,
                                                    return_when=concurrent.futures.FIRST_COMPLETED)
            if not done:
                ticks += 1  # the main thread's own work goes here
            for future in done:
                frame = future.result()
                print(f"frame {frame.number}: {frame.valid_points} points, "
                      f"median depth {frame.median_depth_mm:.3f} mm (tick {ticks})")
    return ticks


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    try:
        status, devices = tx.SystemListDevices(tx.All)
        if not devices:
            raise SystemExit(f"no device (status {status})")
        camera = tx.X1.Create(devices[0], tx.CameraID_0)
        if not camera.Open():
            raise SystemExit(f"Open failed: {tx.GetLastErrorMessage()}")
        try:
            ticks = capture_while_ticking(camera, count)
            print(f"main thread: {ticks} ticks while the camera worked")
        finally:
            camera.Close()
            tx.X1.Destroy(camera)
    finally:
        tx.SystemShutdown()


if __name__ == "__main__":
    main()
