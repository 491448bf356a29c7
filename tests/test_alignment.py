"""Arrays reach the SDK packed and aligned for their element type: in place when
they already are, as an aligned packed copy otherwise."""
import numpy as np
import pytest

import PyTavix as tx
from conftest import sdk_calls

GRID = np.stack(list(np.meshgrid(np.arange(4) * 0.01, np.arange(3) * 0.01)) + [np.ones((3, 4))], axis=2)
ROTATION = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])
TRANSLATION = np.array([0.5, -0.25, 2.0])


def misaligned(a):
    """A C-contiguous copy of `a` one byte past an aligned address."""
    m = np.frombuffer(bytearray(a.nbytes + 1), a.dtype, count=a.size, offset=1).reshape(a.shape)
    m[...] = a
    assert m.flags.c_contiguous and m.flags.aligned is (a.itemsize == 1)
    return m


def strided(a):
    """A copy of `a` that skips every other row of a larger buffer."""
    big = np.zeros((2 * a.shape[0],) + a.shape[1:], a.dtype)
    big[::2] = a
    view = big[::2]
    assert not view.flags.c_contiguous
    return view


LAYOUTS = {
    "aligned": lambda a: a,
    "misaligned": misaligned,
    "strided": strided,
    "fortran": lambda a: np.asfortranarray(a) if a.ndim > 1 else a[::-1][::-1],
}


def mesh_ply(sim, tmp_path, points):
    mesh = tx.Mesh.CreateFromPointMapData(tx.Size(4, 3), points, 1.0)
    path = tmp_path / "mesh.ply"
    assert mesh.Save(str(path), tx.Meter)
    return path.read_bytes()


def transformed(sim, tmp_path, rotation, translation):
    pm = sim.make_pointmap(GRID)
    tx.TransformPointCloud(rotation, translation, pm)
    return np.asarray(pm).copy()


def extrinsic(sim, tmp_path, external1, external2, external3):
    img, pm = sim.make_image(np.zeros((4, 5), np.uint8)), sim.make_pointmap(np.zeros((4, 5, 3)))
    return tx.GetExternalCameraExtrinsicMatrix(img, pm, external1, img, pm, external2, img, pm,
                                               external3, 5, 4, [], [])


def coded(sim, tmp_path, pixels):
    return [(m.x, m.y, m.code) for m in tx.DetectCodedCircleMarker(pixels, tx.CodedCircleMarkerType())]


PIXELS = np.arange(60, dtype=np.uint8).reshape(4, 5, 3)
EXTERNAL = np.arange(20, dtype=np.uint8).reshape(4, 5)

# Every function that hands arrays to the SDK as typed pointers: its arrays,
# and the entry point and argument under which the SDK logs each pointer.
FUNCTIONS = {
    "Mesh.CreateFromPointMapData": (mesh_ply, {"points": GRID},
                                    "Mesh::CreateFromPointMapData", {"points": "points"}),
    "TransformPointCloud": (transformed, {"rotation": ROTATION, "translation": TRANSLATION},
                            "TransformPointCloud", {"rotation": "rotation9", "translation": "translation3"}),
    "GetExternalCameraExtrinsicMatrix": (
        extrinsic, {"external1": EXTERNAL, "external2": EXTERNAL + 1, "external3": EXTERNAL + 2},
        "GetExternalCameraExtrinsicMatrix",
        {"external1": "external1", "external2": "external2", "external3": "external3"}),
    "DetectCodedCircleMarker": (coded, {"pixels": PIXELS}, "Image::Create", {"pixels": "data"}),
}


def run(sim, tmp_path, function, arrays):
    sim.clear_calls()
    result = function(sim, tmp_path, **arrays)
    return result, sdk_calls()


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_arrays_reach_the_sdk_packed_and_aligned(sim, tmp_path, name, layout):
    function, arrays, entry, keys = FUNCTIONS[name]
    expected, _ = run(sim, tmp_path, function, {k: a.copy() for k, a in arrays.items()})
    given = {k: LAYOUTS[layout](a.copy()) for k, a in arrays.items()}
    result, calls = run(sim, tmp_path, function, given)
    if isinstance(expected, np.ndarray):
        assert np.array_equal(result, expected, equal_nan=True)
    else:
        assert result == expected
    (call,) = [c for c in calls if c["name"] == entry]
    for key, log_key in keys.items():
        array = given[key]
        address = call["args"][log_key]
        assert address % array.itemsize == 0
        in_place = array.flags.c_contiguous and array.flags.aligned
        assert (address == array.ctypes.data) is in_place


def test_wrapping_refuses_a_misaligned_point_array(sim):
    points = misaligned(GRID)
    with pytest.raises(ValueError, match="aligned"):
        sim.make_pointmap(points, wrap=True)
    assert sdk_calls() == []


def test_copying_takes_a_misaligned_point_array(sim):
    points = misaligned(GRID)
    pm = sim.make_pointmap(points)
    assert np.array_equal(np.asarray(pm), GRID)
    assert sim.data_pointer(pm) % 8 == 0


def test_wrapping_takes_pixels_at_any_address(sim):
    pixels = misaligned(PIXELS)  # bytes need no alignment
    img = sim.make_image(pixels, wrap=True)
    assert sim.data_pointer(img) == pixels.ctypes.data
