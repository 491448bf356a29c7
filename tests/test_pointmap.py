"""PointMap, NormalData, their in-place views and the PLY files of point maps."""
import numpy as np
import plyfile
import pytest

import PyTavix as tx
from conftest import assert_empty_view, sdk_calls

RNG = np.random.default_rng(11)
NO_TYPE = getattr(tx.PointMapTypeEnum, "None")


def random_points(width, height, invalid=()):
    """Points in metres, NaN at the (row, column) cells of `invalid`."""
    points = RNG.uniform(-0.5, 1.5, size=(height, width, 3))
    for cell in invalid:
        points[cell] = np.nan
    return points


@pytest.fixture
def scene(sim):
    """A 5 x 4 point map with two invalid points and unit normals."""
    points = random_points(5, 4, invalid=[(0, 1), (3, 4)])
    normals = RNG.normal(size=(4, 5, 3))
    normals /= np.linalg.norm(normals, axis=2, keepdims=True)
    pm = sim.make_pointmap(points, normals)
    sim.clear_calls()
    return pm, points, normals


def assert_empty_buffer(obj):
    assert_empty_view(obj, "d", (0, 0, 3))


# --- module functions --------------------------------------------------------

@pytest.mark.parametrize("pm_type, text", [
    (NO_TYPE, "None"), (tx.PointsOnly, "PointsOnly"), (tx.PointsNormals, "PointsNormals"),
])
def test_type_text(pm_type, text):
    assert tx.PointMapTypeToString(pm_type) == text
    (call,) = sdk_calls("PointMapType::ToString")
    assert call["args"] == {"type": int(pm_type)} and call["gil_held"] is False


@pytest.mark.parametrize("pm_type, has_normals", [(tx.PointsOnly, False), (tx.PointsNormals, True)])
def test_point_map_create_passes_null_data_and_true(sim, pm_type, has_normals):
    pm = tx.PointMapCreate(pm_type, tx.Size(7, 3))
    (call,) = sdk_calls("PointMap::Create")
    assert call["args"] == {"type": int(pm_type), "size": [7, 3], "data_null": True, "own_data": True}
    assert call["gil_held"] is False
    assert np.isnan(np.asarray(pm)).all()  # no point is valid yet
    assert pm.GetNormalDataPtr().IsValid() is has_normals


@pytest.mark.parametrize("destroy", [tx.PointMapDestroy, tx.PointMap.Destroy])
def test_destroy_passes_true(sim, scene, destroy):
    pm = scene[0]
    assert destroy(pm) is None
    (call,) = sdk_calls("PointMap::Destroy")
    assert call["args"] == {"handle": list(sim.handle(pm)), "no_reuse": True}
    assert call["gil_held"] is False
    assert not pm.IsValid()


@pytest.mark.parametrize("call", [
    lambda pm, img: tx.PointMapCreate(1, tx.Size(2, 2)),
    lambda pm, img: tx.PointMapCreate(tx.Mono8, tx.Size(2, 2)),
    lambda pm, img: tx.PointMapCreate(type=tx.PointsOnly, size=tx.Size(2, 2)),
    lambda pm, img: tx.PointMapTypeToString(2),
    lambda pm, img: tx.PointMapDestroy(None),
    lambda pm, img: tx.PointMapDestroy(pm, True),
    lambda pm, img: tx.PointMap.Destroy(img),
    lambda pm, img: tx.PointMap.CreateFromFile("a.ply", tx.Size(), 1),
    lambda pm, img: tx.PointMap.CreateFromFile(filename="a.ply", size=tx.Size(), unit=tx.Meter),
    lambda pm, img: pm.Save("a.ply", 1),
    lambda pm, img: pm.Save(["a.ply"]),
    lambda pm, img: pm.SaveWithImage("a.ply", None),
    lambda pm, img: pm.SaveWithImage("a.ply", pm),
    lambda pm, img: pm.SetTimestamp(timestamp=1),
])
def test_refused_arguments_raise_type_error_without_sdk_call(sim, scene, call):
    img = tx.Image()
    with pytest.raises(TypeError):
        call(scene[0], img)
    assert sdk_calls() == []


# --- methods -----------------------------------------------------------------

@pytest.mark.parametrize("method, name", [
    (lambda pm: pm.IsValid(), "PointMap::IsValid"),
    (lambda pm: pm.GetSize(), "PointMap::GetSize"),
    (lambda pm: pm.Clone(), "PointMap::Clone"),
    (lambda pm: pm.GetNormalDataPtr(), "PointMap::GetNormalDataPtr"),
    (lambda pm: pm.GetTimestamp(), "PointMap::GetTimestamp"),
    (lambda pm: pm.SetTimestamp(5), "PointMap::SetTimestamp"),
    (lambda pm: pm.Save(None), "PointMap::Save"),
])
@pytest.mark.parametrize("empty", [False, True])
def test_methods_pass_the_objects_own_handle_without_gil(sim, scene, method, name, empty):
    pm = tx.PointMap() if empty else scene[0]
    method(pm)
    (call,) = sdk_calls(name)
    assert call["args"]["handle"] == ([0, 0] if empty else list(sim.handle(pm)))
    assert call["gil_held"] is False


@pytest.mark.parametrize("save, unit, binary, with_image", [
    (lambda pm, img, f: pm.Save(f), 1, True, False),
    (lambda pm, img, f: pm.Save(f, tx.Meter, False), 0, False, False),
    (lambda pm, img, f: pm.Save(f, isBinary=False), 1, False, False),
    (lambda pm, img, f: pm.Save(filename=f, unit=tx.Meter), 0, True, False),
    (lambda pm, img, f: pm.SaveWithImage(f, img), 1, True, True),
    (lambda pm, img, f: pm.SaveWithImage(f, img, tx.Meter, False), 0, False, True),
    (lambda pm, img, f: pm.SaveWithImage(image=img, filename=f, isBinary=False), 1, False, True),
])
def test_save_flags_reach_the_sdk(sim, scene, tmp_path, save, unit, binary, with_image):
    pm = scene[0]
    img = sim.make_image(np.zeros((4, 5), np.uint8))
    path = str(tmp_path / "cloud.ply")
    assert save(pm, img, path) is True
    (call,) = sdk_calls("PointMap::Save")
    assert call["args"] == {"handle": list(sim.handle(pm)), "filename": path.encode(), "unit": unit,
                            "binary": binary,
                            "image": list(sim.handle(img)) if with_image else [0, 0]}
    assert call["gil_held"] is False


@pytest.mark.parametrize("timestamp", [0, 1, 2**63, 2**64 - 1])
def test_timestamp_covers_the_unsigned_64_bit_range(sim, scene, timestamp):
    pm = scene[0]
    assert pm.SetTimestamp(timestamp) is True
    assert sdk_calls("PointMap::SetTimestamp")[0]["args"]["timestamp"] == timestamp
    assert pm.GetTimestamp() == timestamp


@pytest.mark.parametrize("timestamp", [-1, 2**64, 1.5, "1", None])
def test_timestamp_outside_the_range_raises_type_error_without_sdk_call(sim, scene, timestamp):
    with pytest.raises(TypeError):
        scene[0].SetTimestamp(timestamp)
    assert sdk_calls() == []


def test_set_timestamp_on_empty_handle_fails():
    assert tx.PointMap().SetTimestamp(3) is False
    assert tx.GetLastError() == -2


def test_clone_copies_points_normals_and_timestamp(sim, scene):
    pm, points, normals = scene
    pm.SetTimestamp(123456)
    clone = pm.Clone()
    assert clone.GetTimestamp() == 123456
    np.testing.assert_array_equal(np.asarray(clone), points)
    np.testing.assert_array_equal(np.asarray(clone.GetNormalDataPtr()), normals)
    assert sim.data_pointer(clone) != sim.data_pointer(pm)
    assert sim.normal_pointer(clone) != sim.normal_pointer(pm)


@pytest.mark.parametrize("wrap", [False, True])
def test_create_with_caller_data_wraps_or_copies(sim, wrap):
    points = random_points(4, 3)
    pm = sim.make_pointmap(points, wrap=wrap)
    call = sdk_calls("PointMap::Create")[-1]
    assert (call["args"]["data_null"], call["args"]["own_data"]) == (False, not wrap)
    assert (sim.data_pointer(pm) == points.ctypes.data) is wrap
    points[1, 2] = (7.0, 8.0, 9.0)
    assert bool((np.asarray(pm)[1, 2] == (7.0, 8.0, 9.0)).all()) is wrap


@pytest.mark.parametrize("pm_type, size", [
    (NO_TYPE, tx.Size(4, 4)), (tx.PointsOnly, tx.Size(0, 4)), (tx.PointsOnly, tx.Size(4, -2)),
])
def test_create_refuses_point_maps_without_points(pm_type, size):
    pm = tx.PointMapCreate(pm_type, size)
    assert tx.GetLastError() == -3
    assert not pm.IsValid()


# --- views -------------------------------------------------------------------

@pytest.mark.parametrize("width, height", [(1280, 1024), (1, 1), (3, 7)])
def test_point_view_is_a_writable_alias_of_the_sdk_points(sim, width, height):
    pm = tx.PointMapCreate(tx.PointsOnly, tx.Size(width, height))
    view = np.asarray(pm)
    assert (view.dtype, view.shape, view.strides) == (np.float64, (height, width, 3),
                                                      (width * 24, 24, 8))
    assert view.flags.writeable
    assert view.ctypes.data == sim.data_pointer(pm)
    view[height - 1, width - 1] = (1.0, 2.0, 3.0)
    assert tuple(np.asarray(pm)[height - 1, width - 1]) == (1.0, 2.0, 3.0)


def test_point_view_is_built_under_the_gil_from_size_then_pointer(scene):
    memoryview(scene[0])
    calls = sdk_calls()
    assert [c["name"] for c in calls] == ["PointMap::GetSize", "PointMap::GetPointDataPtr"]
    assert all(c["gil_held"] is True for c in calls)


def test_normal_view_has_the_point_layout_and_aliases_the_sdk_normals(sim, scene):
    pm, points, normals = scene
    data = pm.GetNormalDataPtr()
    assert data.IsValid() is True
    assert (data.GetSize().width, data.GetSize().height) == (5, 4)
    view = np.asarray(data)
    assert (view.dtype, view.shape, view.strides) == (np.float64, (4, 5, 3), (120, 24, 8))
    assert view.flags.writeable
    assert view.ctypes.data == sim.normal_pointer(pm)
    np.testing.assert_array_equal(view, normals)
    view[2, 3] = (0.0, 0.0, -1.0)
    assert tuple(np.asarray(pm.GetNormalDataPtr())[2, 3]) == (0.0, 0.0, -1.0)


def test_get_normal_data_ptr_asks_pointer_then_size_without_gil(scene):
    scene[0].GetNormalDataPtr()
    calls = sdk_calls()
    assert [c["name"] for c in calls] == ["PointMap::GetNormalDataPtr", "PointMap::GetSize"]
    assert all(c["gil_held"] is False for c in calls)


def test_normal_data_view_and_queries_call_nothing_in_the_sdk(sim, scene):
    data = scene[0].GetNormalDataPtr()
    sim.clear_calls()
    data.IsValid()
    data.GetSize()
    np.asarray(data)
    assert sdk_calls() == []


@pytest.mark.parametrize("make", [
    lambda sim: sim.make_pointmap(random_points(6, 2)),
    lambda sim: tx.PointMapCreate(tx.PointsOnly, tx.Size(6, 2)),
])
def test_point_map_without_normals_gives_invalid_normal_data_with_the_maps_size(sim, make):
    pm = make(sim)
    data = pm.GetNormalDataPtr()
    assert data.IsValid() is False
    assert (data.GetSize().width, data.GetSize().height) == (6, 2)
    assert_empty_buffer(data)  # never a null pointer with a shape


def test_null_normal_pointer_from_the_sdk_gives_invalid_normal_data(sim, scene):
    sim.inject("PointMap::GetNormalDataPtr", result=None)
    data = scene[0].GetNormalDataPtr()
    assert data.IsValid() is False and data.GetSize().width == 5
    assert_empty_buffer(data)


def test_default_normal_data_is_invalid_with_an_empty_grid():
    data = tx.NormalData()
    assert data.IsValid() is False
    assert (data.GetSize().width, data.GetSize().height) == (0, 0)
    view = np.asarray(data)
    assert (view.shape, view.dtype, view.size) == ((0, 0, 3), np.float64, 0)


def test_empty_point_map_gives_a_view_of_no_elements():
    view = np.asarray(tx.PointMap())
    assert (view.shape, view.size) == ((0, 0, 3), 0)


@pytest.mark.parametrize("size", [[4, 3], [-4, 3]])
def test_null_point_pointer_or_negative_size_gives_the_empty_buffer(sim, scene, size):
    sim.inject("PointMap::GetSize", result=size)
    sim.inject("PointMap::GetPointDataPtr", result=None)
    assert_empty_buffer(scene[0])


def test_normal_data_is_a_snapshot_that_outlives_nothing(sim, scene):
    pm = scene[0]
    data = pm.GetNormalDataPtr()
    pm_copy = tx.PointMap.Clone(pm)
    tx.PointMapDestroy(pm)
    assert data.IsValid() is True  # the record does not follow the point map
    assert not pm.IsValid() and pm_copy.IsValid()
    assert (pm.GetSize().width, pm.GetSize().height) == (0, 0)


# --- PLY files -----------------------------------------------------------------

def read_vertices(path):
    ply = plyfile.PlyData.read(str(path))
    return ply, ply["vertex"].data


@pytest.mark.parametrize("unit, factor", [(tx.Millimeter, 1000.0), (tx.Meter, 1.0)])
@pytest.mark.parametrize("binary", [True, False])
def test_saved_ply_holds_the_valid_points_in_the_unit_asked(scene, tmp_path, unit, factor, binary):
    pm, points, normals = scene
    path = tmp_path / "cloud.ply"
    assert pm.Save(str(path), unit, binary) is True
    ply, vertices = read_vertices(path)
    assert ply.text is (not binary)
    valid = np.isfinite(np.asarray(pm)).all(axis=2).reshape(-1)
    assert len(vertices) == valid.sum() == 18
    xyz = np.stack([vertices["x"], vertices["y"], vertices["z"]], axis=1)
    # Save writes the valid points in grid order.
    np.testing.assert_allclose(xyz, np.asarray(pm).reshape(-1, 3)[valid] * factor, rtol=1e-15)
    nxyz = np.stack([vertices["nx"], vertices["ny"], vertices["nz"]], axis=1)
    np.testing.assert_array_equal(nxyz, normals.reshape(-1, 3)[valid])
    np.testing.assert_array_equal(vertices["pixel"], np.flatnonzero(valid))


@pytest.mark.parametrize("image_type, to_rgb", [
    (tx.RGB8, lambda p: p),
    (tx.BGR8, lambda p: p[..., ::-1]),
    (tx.Mono8, lambda p: np.repeat(p[..., None], 3, axis=2)),
])
def test_saved_ply_with_image_carries_its_colours(sim, scene, tmp_path, image_type, to_rgb):
    pm = scene[0]
    shape = (4, 5) if image_type == tx.Mono8 else (4, 5, 3)
    pixels = RNG.integers(0, 256, size=shape, dtype=np.uint8)
    img = sim.make_image(pixels, image_type)
    path = tmp_path / "colour.ply"
    assert pm.SaveWithImage(str(path), img) is True
    _, vertices = read_vertices(path)
    rgb = np.stack([vertices["red"], vertices["green"], vertices["blue"]], axis=1)
    expected = to_rgb(pixels).reshape(-1, 3)[vertices["pixel"]]
    np.testing.assert_array_equal(rgb, expected)


def test_saved_ply_without_image_or_normals_has_only_coordinates(sim, tmp_path):
    pm = sim.make_pointmap(random_points(3, 2))
    path = tmp_path / "plain.ply"
    assert pm.Save(str(path))
    _, vertices = read_vertices(path)
    assert set(vertices.dtype.names) == {"x", "y", "z", "pixel"}


@pytest.mark.parametrize("width, destroyed, error", [(6, False, -3), (5, True, -2)])
def test_save_with_an_image_of_another_size_or_destroyed_fails(sim, scene, tmp_path, width,
                                                               destroyed, error):
    img = sim.make_image(np.zeros((4, width), np.uint8))
    if destroyed:
        tx.ImageDestroy(img)
    path = tmp_path / "refused.ply"
    assert scene[0].SaveWithImage(str(path), img) is False
    assert tx.GetLastError() == error
    assert not path.exists()


@pytest.mark.parametrize("unit", [tx.Millimeter, tx.Meter])
@pytest.mark.parametrize("binary", [True, False])
def test_create_from_file_round_trips_saved_point_maps(sim, scene, tmp_path, unit, binary):
    pm, points, normals = scene
    path = str(tmp_path / "round.ply")
    assert pm.Save(path, unit, binary)
    loaded = tx.PointMap.CreateFromFile(path, tx.Size(), unit)
    assert (loaded.GetSize().width, loaded.GetSize().height) == (5, 4)
    call = sdk_calls("PointMap::CreateFromFile")[0]
    assert call["args"] == {"filename": path.encode(), "size": [0, 0], "unit": int(unit)}
    np.testing.assert_allclose(np.asarray(loaded), points, rtol=1e-15)  # NaN where invalid
    if unit == tx.Meter:
        np.testing.assert_array_equal(np.asarray(loaded), points)
    # Invalid points have no normal in the file.
    expected_normals = np.where(np.isnan(points), np.nan, normals)
    np.testing.assert_array_equal(np.asarray(loaded.GetNormalDataPtr()), expected_normals)


def write_foreign_ply(path, count, text=True):
    """A PLY of `count` points in millimetres, written by an independent writer."""
    xyz = np.arange(count * 3, dtype=np.float32).reshape(count, 3)
    vertex = np.array([tuple(p) for p in xyz], dtype=[("x", "f4"), ("y", "f4"), ("z", "f4")])
    plyfile.PlyData([plyfile.PlyElement.describe(vertex, "vertex")], text=text).write(str(path))
    return xyz.astype(np.float64) / 1000.0


@pytest.mark.parametrize("size, shape", [((3, 2), (2, 3, 3)), ((0, 0), (1, 6, 3)), ((6, 1), (1, 6, 3))])
@pytest.mark.parametrize("text", [True, False])
def test_create_from_file_arranges_foreign_points_by_size(tmp_path, size, shape, text):
    path = tmp_path / "foreign.ply"
    expected = write_foreign_ply(path, 6, text)
    pm = tx.PointMap.CreateFromFile(str(path), tx.Size(*size), tx.Millimeter)
    view = np.asarray(pm)
    assert view.shape == shape
    np.testing.assert_allclose(view.reshape(-1, 3), expected, rtol=1e-15)
    assert pm.GetNormalDataPtr().IsValid() is False


@pytest.mark.parametrize("size", [(4, 2), (-3, -2)])
def test_create_from_file_refuses_a_size_that_does_not_fit(tmp_path, size):
    path = tmp_path / "foreign.ply"
    write_foreign_ply(path, 6)
    pm = tx.PointMap.CreateFromFile(str(path), tx.Size(*size), tx.Millimeter)
    assert tx.GetLastError() == -3
    assert not pm.IsValid()


@pytest.mark.parametrize("content", [None, b"ply\nformat ascii 1.0\nelement vertex 100\n"
                                     b"property float x\nend_header\n1\n"])
def test_create_from_file_fails_on_missing_or_broken_files(tmp_path, content):
    path = tmp_path / "broken.ply"
    if content is not None:
        path.write_bytes(content)
    pm = tx.PointMap.CreateFromFile(str(path), tx.Size(), tx.Meter)
    assert tx.GetLastError() == -6
    assert not pm.IsValid()
