"""Cost of exporting a point map view: a full 4096 x 3000 frame against a
64 x 48 one. The views point into the SDK's storage, so the two should cost
the same; the ratio is printed, nothing is asserted. The sizes are measured in
interleaved blocks, each starting from an empty call log, and each view is
checked to alias the SDK's storage.

    PYTHONPATH=build/dev/python python bench/bench_views.py
"""
import timeit

import numpy as np
import tavix_sim

import PyTavix as tx

ROUNDS = 7
NUMBER = 2000


def block(pm):
    tavix_sim.clear_calls()
    return timeit.timeit(lambda: np.asarray(pm), number=NUMBER) / NUMBER


def main():
    tavix_sim.reset()
    small = tx.PointMapCreate(tx.PointsOnly, tx.Size(64, 48))
    large = tx.PointMapCreate(tx.PointsOnly, tx.Size(4096, 3000))
    for pm in (small, large):
        if np.asarray(pm).ctypes.data != tavix_sim.data_pointer(pm):
            raise SystemExit("the view is a copy, not the SDK's storage")
    times = {"small": [], "large": []}
    for _ in range(ROUNDS):
        times["small"].append(block(small))
        times["large"].append(block(large))
    t_small, t_large = min(times["small"]), min(times["large"])
    print(f"64 x 48 view:     {t_small * 1e6:8.2f} us")
    print(f"4096 x 3000 view: {t_large * 1e6:8.2f} us")
    print(f"ratio large/small: {t_large / t_small:.2f}")
    tavix_sim.reset()


if __name__ == "__main__":
    main()
