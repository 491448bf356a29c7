"""Cost of one full capture of the virtual X1 at its default resolution
against writing the same output bytes once (NumPy fills of arrays of the
same sizes: image, points, depth, confidence), interleaved, as a ratio within
one run, in wall time and in processor time; nothing is asserted. The first capture (which renders the scene once
per camera) is left out.

    python bench/bench_capture.py [rounds]
"""
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    tavix_sim.reset()
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice("TS1U24110137"), tx.CameraID_0)
    assert camera.Open()
    options = tx.X1_CaptureOptions()
    assert camera.Capture(options), tx.GetLastErrorMessage()
    h, w = np.asarray(camera.GetDepthMap()).shape
    outputs = [np.empty(w * h, np.uint8), np.empty(3 * w * h), np.empty(w * h), np.empty(w * h)]
    nbytes = sum(a.nbytes for a in outputs)
    captures, fills, capture_cpu, fill_cpu = [], [], [], []
    for _ in range(rounds):
        start, cpu = time.perf_counter(), time.process_time()
        camera.Capture(options)
        captures.append(time.perf_counter() - start)
        capture_cpu.append(time.process_time() - cpu)
        start, cpu = time.perf_counter(), time.process_time()
        for a in outputs:
            a.fill(1)
        fills.append(time.perf_counter() - start)
        fill_cpu.append(time.process_time() - cpu)
    camera.Close()
    tx.X1.Destroy(camera)
    tx.SystemShutdown()
    capture, fill = np.median(captures), np.median(fills)
    print(f"{w} x {h}, {nbytes / 1e6:.1f} MB of output per capture")
    print(f"capture (median of {rounds}): {capture * 1e3:7.2f} ms")
    print(f"fill of the same bytes:     {fill * 1e3:7.2f} ms")
    print(f"ratio capture/fill: {capture / fill:.2f}")
    # On a busy machine the wall time of the threaded capture suffers most;
    # the processor time shows the work itself.
    print(f"processor time ratio (all threads): {np.median(capture_cpu) / np.median(fill_cpu):.2f}")


if __name__ == "__main__":
    main()
