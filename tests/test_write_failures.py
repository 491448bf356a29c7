"""Saving onto a file system that refuses the data reports failure and leaves no partial file."""

import numpy as np
import pytest

import PyTavix as tx
import tavix_sim
from conftest import file_size_limit

RNG = np.random.default_rng(3)


def saver(kind, side):
    if kind == "image":
        img = tavix_sim.make_image(RNG.integers(0, 256, size=(side, side, 3), dtype=np.uint8))
        return img.SaveImage
    pm = tavix_sim.make_pointmap(RNG.uniform(size=(side, side, 3)))
    if kind == "point map binary":
        return pm.Save
    if kind == "point map text":
        return lambda path: pm.Save(path, tx.Meter, False)
    if kind == "mesh":
        mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
        return lambda path: mesh.Save(path, tx.Meter)
    dm = tavix_sim.make_depth_map(RNG.uniform(100.0, 600.0, size=(side, side)))
    return lambda path: dm.SaveDepthMap(path, kind == "depth png")


@pytest.mark.parametrize("kind", ["image", "point map binary", "point map text", "mesh",
                                  "depth png", "depth text"])
@pytest.mark.parametrize("side, limit", [(3, 10), (300, 5000)], ids=["buffered", "streamed"])
def test_save_that_cannot_be_written_fails_and_removes_the_file(tmp_path, kind, side, limit):
    save = saver(kind, side)
    path = tmp_path / "out"
    with file_size_limit(limit):
        ok = save(str(path))
    assert (ok, tx.GetLastError()) == (False, -6)
    assert str(path).encode() in tx.GetLastErrorMessage().encode()
    assert not path.exists()
    assert save(str(path)) is True and path.stat().st_size > limit
