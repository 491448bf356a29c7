"""Cost of one line-scan profile on the virtual X2, against the time between
the profiles of a default scan (auto rate, 200 mm/s belt) and against one
pass over a full sensor frame: a profile reads a band of rows around the
line in each column, never the whole frame. Nothing is asserted; the goal is
a profile under a fifth of the default period and under one full-frame pass
(on a busy two-core machine: 0.35 ms, 0.13 of the period, 0.5 passes).

    PYTHONPATH=build/dev/python python bench/bench_line_scan.py [rounds]

Scans run as fast as the machine allows (triggers due faster than a profile
takes), the cases interleaved, each block from an empty call log; each
case's best block (the one the machine's other load disturbed least) gives
the figure, in processor time of the whole process (the polling thread
sleeps meanwhile).
"""
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx

STEREO = "TD2G25020412"
PROFILES = 2000


def fast_options():
    opts = tx.X2_CaptureOptions()
    opts.line_scanner_exposure_time_us = 10  # triggers at up to 100 kHz: the scan runs flat out
    opts.trigger_mode = tx.TriggerMode.TriggerMode_FixedRate
    opts.auto_set_fixed_rate = False
    opts.fixed_rate = 100.0
    opts.line_scanner_scan_time_ms = PROFILES // 100
    opts.line_scanner_confidence = 0.0  # every column's peak is kept: the full cost of a point
    return opts


def scan_cost(camera, scene):
    tavix_sim.set_line_scan_object(*scene[0], **scene[1])
    tavix_sim.clear_calls()
    cpu = time.process_time()
    if not camera.StartFixedLineScan(fast_options()):
        raise SystemExit(tx.GetLastErrorMessage())
    while not camera.GetFixedLineScanPointMap().IsValid():
        time.sleep(0.005)
    spent = time.process_time() - cpu
    done, expected = tavix_sim.line_scan_progress(camera)
    camera.StopFixedLineScan()
    assert done == expected == PROFILES
    return spent / PROFILES


def frame_pass_cost(width, height):
    """One pass over a full frame: a float per pixel scaled and stored."""
    frame = np.ones((height, width), np.float32)
    out = np.empty_like(frame)
    best = float("inf")
    for _ in range(5):
        cpu = time.process_time()
        np.multiply(frame, 0.5, out=out)
        best = min(best, time.process_time() - cpu)
    return best


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    tx.SystemInit()
    camera = tx.X2.Create(tx.SystemFindDevice(STEREO))
    assert camera.Open(), tx.GetLastErrorMessage()
    ok, k, _ = camera.GetIntrinsicParameters(tx.CameraID_Left)
    ok, size = camera.GetCameraResolution()
    period = 1000.0 / k[0] / 200.0  # seconds: a column's width on the belt at 1000 mm, at 200 mm/s
    cases = {
        "bare belt": (("none",), {}),
        "box (shadows)": (("box",), {"length_mm": 1000, "lead_mm": 0}),
        "sphere": (("sphere",), {"height_mm": 80, "length_mm": 1000, "lead_mm": 0}),
    }
    best = {name: float("inf") for name in cases}
    for _ in range(rounds):
        for name, scene in cases.items():
            best[name] = min(best[name], scan_cost(camera, scene))
    frame = frame_pass_cost(size.width, size.height)
    print(f"default profile period {1e3 * period:.2f} ms; one full-frame pass {1e3 * frame:.3f} ms")
    for name, cost in best.items():
        print(f"{name:14s} {1e3 * cost:.3f} ms per profile: {cost / period:.3f} of the default period, "
              f"{cost / frame:.1f} full-frame passes")
    camera.Close()
    tx.X2.Destroy(camera)
    tx.SystemShutdown()


if __name__ == "__main__":
    main()
