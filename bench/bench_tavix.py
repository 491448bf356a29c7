"""Cost of a tavix capture against a PyTavix capture with views of the same
maps (no copy), as a ratio within one run; nothing is asserted. The goal is a
ratio of 1.3 or less. A Frame copies each map out of the SDK (points
converted to millimetres) when it is first read, or before the camera's next
capture for a frame still alive; so two tavix cases: the capture alone (the
frame let go unread), and the capture with every map read (each copied once).

    PYTHONPATH=build/dev/python python bench/bench_tavix.py [rounds] [per_block] [serial]

Both cases capture with the default options on one open camera (the USB X1
unless a serial is given), in interleaved blocks, each starting from an empty
call log. The ratio is taken on process CPU time (every thread: the capture
uses every core, the copies one), of the median block and of the best block;
wall time is printed beside it. The first captures (the scene's render, the
options check) are left out. The views are checked to alias the SDK's
storage, and the frame's arrays not to, so that neither case is mistaken for
the other.
"""
import statistics
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx
import tavix


def views(camera):
    """The PyTavix road: capture, then a view of each map the frame holds."""
    sdk = camera.sdk
    assert sdk.Capture(options_for(sdk)), tx.GetLastErrorMessage()
    cloud = sdk.GetPointMap()
    image = sdk.GetImage(tx.CameraID_Left) if isinstance(sdk, tx.X2) else sdk.GetImage()
    maps = [np.asarray(cloud), np.asarray(image), np.asarray(sdk.GetDepthMap()),
            np.asarray(sdk.GetConfidenceMap())]
    if isinstance(sdk, tx.X2):
        maps.append(np.asarray(sdk.GetCorrespondMap()))
    return cloud, image, maps


def options_for(sdk):
    return tx.X2_CaptureOptions() if isinstance(sdk, tx.X2) else tx.X1_CaptureOptions()


def check_addresses(camera):
    cloud, image, maps = views(camera)
    if maps[0].ctypes.data != tavix_sim.data_pointer(cloud) or maps[1].ctypes.data != tavix_sim.data_pointer(image):
        raise SystemExit("a PyTavix view is a copy, not the SDK's storage")
    frame = camera.capture()
    cloud = camera.sdk.GetPointMap()
    if frame.points.ctypes.data == tavix_sim.data_pointer(cloud) or not np.array_equal(
            frame.points, np.asarray(cloud) * 1000.0, equal_nan=True):
        raise SystemExit("the frame's points are not a millimetre copy of the SDK's")


def read_all(frame):
    """Every map of the frame, so that each is copied."""
    return [frame.points, frame.image, frame.depth, frame.confidence, frame.correspondence]


def block(run, count):
    tavix_sim.clear_calls()  # every block starts from the same log state
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        run()
    return (time.perf_counter() - start) / count, (time.process_time() - cpu) / count


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    per_block = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    serial = sys.argv[3] if len(sys.argv) > 3 else "TS1U24110137"
    tavix_sim.reset()
    with tavix.open_camera(serial) as camera:
        check_addresses(camera)  # also the warm-up of both roads
        cases = {"PyTavix views": lambda: views(camera), "tavix Frame": camera.capture,
                 "tavix all read": lambda: read_all(camera.capture())}
        times = {name: [] for name in cases}
        for _ in range(rounds):
            for name, run in cases.items():
                times[name].append(block(run, per_block))
        frame = camera.capture()
        read_all(frame)
    copied = sum(a.nbytes for a in (frame.points, frame.image, frame.depth, frame.confidence,
                                    frame.correspondence) if a is not None)
    print(f"{camera.serial}, {frame.points.shape[1]} x {frame.points.shape[0]}, "
          f"{copied / 1e6:.1f} MB copied per tavix frame read whole; {rounds} rounds of {per_block} captures")
    for name, measured in times.items():
        wall = [w for w, _ in measured]
        cpu = [c for _, c in measured]
        print(f"{name:14s} cpu median {statistics.median(cpu) * 1e3:7.1f} ms  best {min(cpu) * 1e3:7.1f} ms   "
              f"wall median {statistics.median(wall) * 1e3:7.1f} ms  best {min(wall) * 1e3:7.1f} ms")
    base = times["PyTavix views"]
    for name in ("tavix Frame", "tavix all read"):
        layer = times[name]
        print(f"ratio {name} / PyTavix, cpu: median "
              f"{statistics.median(c for _, c in layer) / statistics.median(c for _, c in base):.2f}"
              f", best {min(c for _, c in layer) / min(c for _, c in base):.2f};"
              f" wall: median {statistics.median(w for w, _ in layer) / statistics.median(w for w, _ in base):.2f}")
    tavix.shutdown()
    tavix_sim.reset()


if __name__ == "__main__":
    main()
