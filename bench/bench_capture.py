"""Cost of one full capture of the virtual X1 at its default resolution
against writing the same output bytes once (NumPy fills of arrays of the
sizes and types of its image, point map, depth map and confidence map), as a
ratio within one run; nothing is asserted. The goal is a ratio of 3 or less.

    PYTHONPATH=build/dev/python python bench/bench_capture.py [rounds] [per_block]

Captures and fills run in interleaved blocks, each starting from an empty call
log; each case's best block (the one the other load on the machine disturbed
least) gives the ratio, in wall time and in processor time (all threads: the
capture uses every core, the fill one). The first capture, which renders the
scene once per camera, is left out. Every frame's view is checked to alias the
SDK's storage, so a silent copy fails instead of looking fast.
"""
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx


def frame_views(camera):
    """The capture's outputs as views, each checked to be the SDK's own storage."""
    image, points = camera.GetImage(), camera.GetPointMap()
    depth, confidence = camera.GetDepthMap(), camera.GetConfidenceMap()
    views = {
        "image": (np.asarray(image), tavix_sim.data_pointer(image)),
        "points": (np.asarray(points), tavix_sim.data_pointer(points)),
        "depth": (np.asarray(depth), tavix_sim.map_data_address(depth)),
        "confidence": (np.asarray(confidence), tavix_sim.map_data_address(confidence)),
    }
    for name, (view, address) in views.items():
        if view.ctypes.data != address:
            raise SystemExit(f"the {name} view is a copy, not the SDK's storage")
    return [view for view, _ in views.values()]


def block(run, count):
    tavix_sim.clear_calls()  # every block starts from the same log state
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        run()
    return (time.perf_counter() - start) / count, (time.process_time() - cpu) / count


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    per_block = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    tavix_sim.reset()
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice("TS1U24110137"), tx.CameraID_0)
    assert camera.Open()
    options = tx.X1_CaptureOptions()
    assert camera.Capture(options), tx.GetLastErrorMessage()
    views = frame_views(camera)
    outputs = [np.empty_like(v) for v in views]
    nbytes = sum(a.nbytes for a in outputs)
    h, w = views[2].shape
    del views  # held views would keep the frames' storage from being reused

    def capture():
        camera.Capture(options)

    def fill():
        for a in outputs:
            a.fill(1)

    times = {"capture": [], "fill": []}
    for _ in range(rounds):
        times["capture"].append(block(capture, per_block))
        times["fill"].append(block(fill, per_block))
    frame_views(camera)  # the last capture's views too
    camera.Close()
    tx.X1.Destroy(camera)
    tx.SystemShutdown()

    best = {case: (min(t[0] for t in ts), min(t[1] for t in ts)) for case, ts in times.items()}
    median = {case: (np.median([t[0] for t in ts]), np.median([t[1] for t in ts])) for case, ts in times.items()}
    print(f"{w} x {h}, {nbytes / 1e6:.1f} MB of output per capture; {rounds} rounds of {per_block}")
    print("                   wall best   wall median    cpu best   cpu median")
    for case in times:
        print(f"{case:16s} {best[case][0] * 1e3:9.2f} ms {median[case][0] * 1e3:9.2f} ms "
              f"{best[case][1] * 1e3:9.2f} ms {median[case][1] * 1e3:9.2f} ms")
    print(f"ratio capture/fill, wall time (best):      {best['capture'][0] / best['fill'][0]:.2f}")
    print(f"ratio capture/fill, processor time (best): {best['capture'][1] / best['fill'][1]:.2f}")
    print(f"ratio capture/fill, wall time (median):    {median['capture'][0] / median['fill'][0]:.2f}")


if __name__ == "__main__":
    main()
