"""Exporting a map view costs the same whatever the map's size: the view
points into the SDK's storage, nothing is copied.

    PYTHONPATH=build/dev/python python bench/bench_map_views.py

Prints the time per export for a small and a full-frame map of each kind and
their ratio; a ratio near 1 (far below the 4000x difference in size) shows
the export copies nothing. The two sizes are measured in interleaved blocks,
each starting from an empty call log, and every view is checked to alias the
SDK's storage, so a silent copy fails instead of looking slow.
"""
import timeit

import numpy as np
import PyTavix  # noqa: F401  (registers the map types the console returns)
import tavix_sim

SMALL = (48, 64)
LARGE = (3000, 4096)
ROUNDS = 7
NUMBER = 2000
KINDS = {
    "DepthMap": (tavix_sim.make_depth_map, ()),
    "ConfidenceMap": (tavix_sim.make_confidence_map, ()),
    "CorrespondMap": (tavix_sim.make_correspond_map, (2,)),
}


def check_aliases(obj):
    view = np.asarray(obj)
    if view.ctypes.data != tavix_sim.map_data_address(obj):
        raise SystemExit(f"{type(obj).__name__}: the view is a copy, not the SDK's storage")


def block(obj):
    tavix_sim.clear_calls()  # every block starts from the same log state
    return timeit.timeit(lambda: np.asarray(obj), number=NUMBER) / NUMBER


def main():
    tavix_sim.reset()
    for name, (make, channels) in KINDS.items():
        small = make(np.zeros(SMALL + channels))
        large = make(np.zeros(LARGE + channels))
        check_aliases(small)
        check_aliases(large)
        times = {"small": [], "large": []}
        for _ in range(ROUNDS):
            times["small"].append(block(small))
            times["large"].append(block(large))
        t_small, t_large = min(times["small"]), min(times["large"])
        print(f"{name:14s} {SMALL[1]}x{SMALL[0]}: {t_small * 1e6:6.2f} us   "
              f"{LARGE[1]}x{LARGE[0]}: {t_large * 1e6:6.2f} us   ratio {t_large / t_small:.2f}")
        tavix_sim.reset()


if __name__ == "__main__":
    main()
