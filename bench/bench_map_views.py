"""Exporting a map view costs the same whatever the map's size: the view
points into the SDK's storage, nothing is copied.

    PYTHONPATH=build/dev/python python bench/bench_map_views.py

Prints the time per export for a small and a full-frame map of each kind and
their ratio; a ratio near 1 (far below the 4000x difference in size) shows
the export copies nothing.
"""
import timeit

import numpy as np
import PyTavix  # noqa: F401  (registers the map types the console returns)
import tavix_sim

SMALL = (48, 64)
LARGE = (3000, 4096)
KINDS = {
    "DepthMap": (tavix_sim.make_depth_map, ()),
    "ConfidenceMap": (tavix_sim.make_confidence_map, ()),
    "CorrespondMap": (tavix_sim.make_correspond_map, (2,)),
}


def per_export(obj, number=2000):
    return min(timeit.repeat(lambda: np.asarray(obj), number=number, repeat=5)) / number


def main():
    tavix_sim.reset()
    for name, (make, channels) in KINDS.items():
        small = make(np.zeros(SMALL + channels))
        large = make(np.zeros(LARGE + channels))
        t_small, t_large = per_export(small), per_export(large)
        print(f"{name:14s} {SMALL[1]}x{SMALL[0]}: {t_small * 1e6:6.2f} us   "
              f"{LARGE[1]}x{LARGE[0]}: {t_large * 1e6:6.2f} us   ratio {t_large / t_small:.2f}")
    tavix_sim.reset()


if __name__ == "__main__":
    main()
