"""What ground truth costs: a capture against the same capture followed by
tavix_sim.ground_truth, per camera kind (an X1 on the mono camera, an X2).
A capture only keeps a record of its context, so the first ratio shows what
asking for the truth adds; the truth's arrays are checked to be fresh
(neither aliasing a frame nor each other), so a shortcut cannot look cheap.
Nothing is asserted.

    PYTHONPATH=build/dev/python python bench/bench_truth.py [rounds] [per_block]

The cases run in interleaved blocks, each from an empty call log; each case's
best block gives the ratio, in processor time (all threads) and wall time.
The first capture of each camera, which renders the scene, is left out.
"""
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx

MONO, STEREO = "TS1U24110137", "TD2G25020412"


def block(run, count):
    tavix_sim.clear_calls()
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        run()
    return (time.perf_counter() - start) / count, (time.process_time() - cpu) / count


def checked_truth(camera):
    truth = tavix_sim.ground_truth(camera)
    frame = tavix_sim.data_pointer(camera.GetPointMap())
    addresses = {array.ctypes.data for array in truth.values()}
    if frame in addresses or len(addresses) != len(truth):
        raise SystemExit("the truth shares storage with a frame or with itself")
    return truth


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    per_block = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    tavix_sim.reset()
    tx.SystemInit()
    cases = []
    for name, kind, serial, options in (("X1 mono", tx.X1, MONO, tx.X1_CaptureOptions()),
                                        ("X2", tx.X2, STEREO, tx.X2_CaptureOptions())):
        camera = kind.Create(tx.SystemFindDevice(serial))
        assert camera.Open() and camera.Capture(options), tx.GetLastErrorMessage()  # renders the scene
        checked_truth(camera)
        cases.append((name, kind, camera, options))
    best = {}
    for _ in range(rounds):
        for name, _, camera, options in cases:
            plain = block(lambda: camera.Capture(options), per_block)
            asked = block(lambda: (camera.Capture(options), checked_truth(camera)), per_block)
            for label, (wall, cpu) in (("capture", plain), ("capture + truth", asked)):
                key = (name, label)
                old = best.get(key, (float("inf"), float("inf")))
                best[key] = (min(old[0], wall), min(old[1], cpu))
    for name, kind, camera, _ in cases:
        wall, cpu = best[(name, "capture")]
        wall_t, cpu_t = best[(name, "capture + truth")]
        print(f"{name}: capture {1000 * wall:.0f} ms wall, {1000 * cpu:.0f} ms cpu; with the truth "
              f"{1000 * wall_t:.0f} ms wall, {1000 * cpu_t:.0f} ms cpu: ratio {wall_t / wall:.2f} wall, "
              f"{cpu_t / cpu:.2f} cpu")
        camera.Close()
        kind.Destroy(camera)
    tx.SystemShutdown()


if __name__ == "__main__":
    main()
