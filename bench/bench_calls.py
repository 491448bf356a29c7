"""Cost of a trivial call through PyTavix (the binding, the virtual device and
its call log) against a bare pybind11 method that also releases the GIL, in a
tight loop and in a script that mixes calls of different kinds. The cases are
interleaved and the call log is emptied before each block, so every block
starts from the same state; the ratios are printed, nothing is asserted.

    PYTHONPATH=build/dev/python python bench/bench_calls.py
"""
import time

import numpy as np
import tavix_sim

import PyTavix as tx

ROUNDS = 40
LOOP = 5000
MIXED = 800


def tight(obj):
    is_valid = obj.IsValid
    start = time.perf_counter()
    for _ in range(LOOP):
        is_valid()
    return (time.perf_counter() - start) / LOOP


def mixed(calls):
    """A script's mix of entry points of different objects and kinds. They all
    return a bool or an int, as the bare method does, so that the ratio shows
    the binding and the SDK's call, not pybind11 building result objects."""
    start = time.perf_counter()
    for _ in range(MIXED):
        for call in calls:
            call()
    return (time.perf_counter() - start) / (MIXED * len(calls))


def main():
    tavix_sim.reset()
    pm = tavix_sim.make_pointmap(np.zeros((48, 64, 3)))
    img = tavix_sim.make_image(np.zeros((48, 64), np.uint8))
    mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
    depth = tavix_sim.make_depth_map(np.zeros((48, 64)))
    tavix_sim.add_device("BENCH-DEV")
    tx.SystemInit()
    device = tx.SystemFindDevice("BENCH-DEV")
    bare = tavix_sim.Bare()
    script = [pm.IsValid, img.IsValid, mesh.IsValid, depth.IsValid, device.IsValid, pm.GetTimestamp,
              tx.SystemIsInited]
    tight_cases = {"PointMap.IsValid": pm, "Image.IsValid": img, "Mesh.IsValid": mesh, "DepthMap.IsValid": depth,
                   "Device.IsValid": device, "bare": bare}
    cases = {f"tight {name}": (lambda obj=obj: tight(obj)) for name, obj in tight_cases.items()}
    cases["mixed PyTavix"] = lambda: mixed(script)
    cases["mixed bare"] = lambda: mixed([bare.IsValid] * len(script))
    results = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, run in cases.items():
            tavix_sim.clear_calls()
            results[name].append(run())
    best = {name: min(times) for name, times in results.items()}
    for name, t in best.items():
        print(f"{name:24s} {t * 1e9:8.1f} ns per call")
    for name in tight_cases:
        if name != "bare":
            print(f"tight loop ratio {name}/bare: {best[f'tight {name}'] / best['tight bare']:.2f}")
    print(f"mixed script ratio PyTavix/bare: {best['mixed PyTavix'] / best['mixed bare']:.2f}")
    tavix_sim.reset()


if __name__ == "__main__":
    main()
