"""Cost of exporting a point map view: a full 4096 x 3000 frame against a
64 x 48 one. The views point into the SDK's storage, so the two should cost
the same; the ratio is printed, nothing is asserted.

    python bench/bench_views.py
"""
import timeit

import numpy as np

import PyTavix as tx


def export_cost(width, height, repeat=7, number=2000):
    pm = tx.PointMapCreate(tx.PointsOnly, tx.Size(width, height))
    try:
        best = min(timeit.repeat(lambda: np.asarray(pm), repeat=repeat, number=number))
        return best / number
    finally:
        tx.PointMapDestroy(pm)


def main():
    small = export_cost(64, 48)
    large = export_cost(4096, 3000)
    print(f"64 x 48 view:     {small * 1e6:8.2f} us")
    print(f"4096 x 3000 view: {large * 1e6:8.2f} us")
    print(f"ratio large/small: {large / small:.2f}")


if __name__ == "__main__":
    main()
