"""Mesh: factories, flags, the missing view and the PLY files of meshes."""
import numpy as np
import plyfile
import pytest

import PyTavix as tx
from conftest import sdk_calls


def grid_points(width, height, spacing=0.01, invalid=()):
    """A flat grid 1 m in front of the camera, points `spacing` metres apart."""
    ys, xs = np.mgrid[0:height, 0:width] * spacing
    points = np.stack([xs, ys, np.ones_like(xs)], axis=2)
    for cell in invalid:
        points[cell] = np.nan
    return np.ascontiguousarray(points)


@pytest.fixture
def pm(sim):
    pm = sim.make_pointmap(grid_points(3, 3))
    sim.clear_calls()
    return pm


def saved_faces(mesh, path, unit=tx.Meter):
    assert mesh.Save(str(path), unit) is True
    ply = plyfile.PlyData.read(str(path))
    faces = np.stack(ply["face"].data["vertex_indices"]) if "face" in ply else np.empty((0, 3))
    return ply, faces


@pytest.mark.parametrize("mesh", [lambda pm: tx.Mesh(), lambda pm: tx.Mesh.CreateFromPointMap(pm, 1.0)])
def test_mesh_exports_no_buffer(pm, mesh):
    with pytest.raises(BufferError, match="a Mesh exports no buffer"):
        memoryview(mesh(pm))


@pytest.mark.parametrize("value", [2, 2.0, np.float32(2)])
def test_create_from_point_map_passes_the_handle_and_value_as_float(sim, pm, value):
    mesh = tx.Mesh.CreateFromPointMap(pm, value)
    (call,) = sdk_calls("Mesh::CreateFromPointMap")
    assert call["args"] == {"pointmap": list(sim.handle(pm)), "max_edge": 2.0}
    assert type(call["args"]["max_edge"]) is float
    assert call["gil_held"] is False
    assert mesh.IsValid()
    assert (mesh.GetSize().width, mesh.GetSize().height) == (3, 3)


def test_destroy_passes_true(sim, pm):
    mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
    assert tx.Mesh.Destroy(mesh) is None
    (call,) = sdk_calls("Mesh::Destroy")
    assert call["args"] == {"handle": list(sim.handle(mesh)), "no_reuse": True}
    assert call["gil_held"] is False
    assert not mesh.IsValid()


@pytest.mark.parametrize("unit", [tx.Meter, tx.Millimeter])
def test_save_passes_the_unit(sim, pm, tmp_path, unit):
    mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
    path = str(tmp_path / "mesh.ply")
    assert mesh.Save(path, unit) is True
    (call,) = sdk_calls("Mesh::Save")
    assert call["args"] == {"handle": list(sim.handle(mesh)), "filename": path.encode(),
                            "unit": int(unit)}
    assert call["gil_held"] is False


@pytest.mark.parametrize("call", [
    lambda pm, mesh: mesh.Save("m.ply"),
    lambda pm, mesh: mesh.Save("m.ply", 1),
    lambda pm, mesh: mesh.Save("m.ply", unit=tx.Meter),
    lambda pm, mesh: tx.Mesh.CreateFromPointMap(pm),
    lambda pm, mesh: tx.Mesh.CreateFromPointMap(pm, "2"),
    lambda pm, mesh: tx.Mesh.CreateFromPointMap(None, 2.0),
    lambda pm, mesh: tx.Mesh.CreateFromPointMap(mesh, 2.0),
    lambda pm, mesh: tx.Mesh.CreateFromPointMapData(None, np.zeros(27), 1.0),
    lambda pm, mesh: tx.Mesh.CreateFromPointMapData(tx.Size(3, 3), np.zeros(27), None),
    lambda pm, mesh: tx.Mesh.CreateFromPointMapData(tx.Size(3, 3), ["a"] * 27, 1.0),
    lambda pm, mesh: tx.Mesh.Destroy(pm),
    lambda pm, mesh: tx.Mesh.Destroy(mesh, True),
])
def test_refused_arguments_raise_type_error_without_sdk_call(sim, pm, call):
    mesh = tx.Mesh()
    with pytest.raises(TypeError):
        call(pm, mesh)
    assert sdk_calls() == []


@pytest.mark.parametrize("method, name", [
    (lambda m, f: m.IsValid(), "Mesh::IsValid"),
    (lambda m, f: m.GetSize(), "Mesh::GetSize"),
    (lambda m, f: m.Clone(), "Mesh::Clone"),
    (lambda m, f: m.Save(f, tx.Meter), "Mesh::Save"),
])
def test_empty_mesh_passes_the_empty_handle(tmp_path, method, name):
    method(tx.Mesh(), str(tmp_path / "none.ply"))
    (call,) = sdk_calls(name)
    assert call["args"]["handle"] == [0, 0] and call["gil_held"] is False
    assert not (tmp_path / "none.ply").exists()


# --- CreateFromPointMapData ----------------------------------------------------

def test_point_data_in_the_right_layout_reaches_the_sdk_uncopied():
    points = grid_points(4, 3)
    mesh = tx.Mesh.CreateFromPointMapData(tx.Size(4, 3), points, 0.05)
    (call,) = sdk_calls("Mesh::CreateFromPointMapData")
    assert call["args"] == {"size": [4, 3], "points": points.ctypes.data, "max_edge": 0.05}
    assert call["gil_held"] is False
    assert mesh.IsValid()


@pytest.mark.parametrize("convert", [
    lambda p: p.astype(np.float32),
    lambda p: np.asfortranarray(p),
    lambda p: p.tolist(),
    lambda p: p.reshape(-1),
])
def test_other_point_data_is_cast_to_float64_and_meshes_alike(tmp_path, convert):
    points = grid_points(4, 3, spacing=0.5)
    reference = tx.Mesh.CreateFromPointMapData(tx.Size(4, 3), points, 1.0)
    mesh = tx.Mesh.CreateFromPointMapData(tx.Size(4, 3), convert(points), 1.0)
    assert sdk_calls("Mesh::CreateFromPointMapData")[-1]["args"]["points"] != 0
    _, expected = saved_faces(reference, tmp_path / "a.ply")
    _, faces = saved_faces(mesh, tmp_path / "b.ply")
    np.testing.assert_array_equal(faces, expected)


@pytest.mark.parametrize("size, values", [
    ((4, 3), 35),     # one value short
    ((4, 3), 0),
    ((1, 1), 2),
    ((-4, 3), 36),
    ((4, -3), 36),
    ((2**31 - 1, 2**31 - 1), 36),
])
def test_too_little_point_data_raises_value_error_without_sdk_call(size, values):
    with pytest.raises(ValueError):
        tx.Mesh.CreateFromPointMapData(tx.Size(*size), np.zeros(values), 1.0)
    assert sdk_calls() == []


@pytest.mark.parametrize("size, values", [((4, 3), 36), ((4, 3), 40), ((0, 0), 0)])
def test_enough_point_data_reaches_the_sdk(size, values):
    tx.Mesh.CreateFromPointMapData(tx.Size(*size), np.zeros(values), 1.0)
    (call,) = sdk_calls("Mesh::CreateFromPointMapData")
    assert call["args"]["size"] == list(size)


# --- triangulation and files ---------------------------------------------------

@pytest.mark.parametrize("spacing, invalid, max_edge, faces", [
    (0.01, [], 0.02, 8),          # all edges, diagonals included, are short enough
    (0.01, [], 0.012, 0),         # diagonals (0.0141) too long
    (0.01, [], 0.005, 0),
    (0.01, [(1, 1)], 0.02, 2),    # only two triangles of a 3x3 grid miss the centre
    (0.01, [(0, 0)], 0.02, 7),
    (0.01, [(2, 2)], 0.02, 7),
    (0.01, [(0, 2), (2, 0)], 0.02, 4),
])
def test_mesh_joins_neighbouring_valid_points_within_the_edge_limit(sim, tmp_path, spacing, invalid,
                                                                   max_edge, faces):
    points = grid_points(3, 3, spacing, invalid)
    pm = sim.make_pointmap(points)
    mesh = tx.Mesh.CreateFromPointMap(pm, max_edge)
    ply, triangles = saved_faces(mesh, tmp_path / "mesh.ply")
    assert len(ply["vertex"].data) == 9 - len(invalid)
    assert len(triangles) == faces
    vertices = np.stack([ply["vertex"].data[k] for k in "xyz"], axis=1)
    for triangle in triangles:
        corners = vertices[triangle]
        edges = np.linalg.norm(corners - np.roll(corners, 1, axis=0), axis=1)
        assert (edges <= max_edge).all()
        # Faces look at the camera, which sits at the origin looking along +z.
        normal = np.cross(corners[1] - corners[0], corners[2] - corners[0])
        assert normal[2] < 0


@pytest.mark.parametrize("unit, factor", [(tx.Meter, 1.0), (tx.Millimeter, 1000.0)])
def test_mesh_ply_has_faces_and_vertices_in_the_unit_asked(pm, tmp_path, unit, factor):
    mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
    ply, faces = saved_faces(mesh, tmp_path / "mesh.ply", unit)
    assert not ply.text
    assert len(faces) == 8 and faces.max() < 9
    vertices = np.stack([ply["vertex"].data[k] for k in "xyz"], axis=1)
    np.testing.assert_allclose(vertices, grid_points(3, 3).reshape(-1, 3) * factor, rtol=1e-15)


def test_clone_is_an_independent_copy(pm, tmp_path):
    mesh = tx.Mesh.CreateFromPointMap(pm, 1.0)
    clone = mesh.Clone()
    tx.Mesh.Destroy(mesh)
    assert clone.IsValid() and not mesh.IsValid()
    _, faces = saved_faces(clone, tmp_path / "clone.ply")
    assert len(faces) == 8


@pytest.mark.parametrize("max_edge", [-1.0, float("nan")])
def test_negative_or_nan_edge_limit_fails(pm, max_edge):
    mesh = tx.Mesh.CreateFromPointMap(pm, max_edge)
    assert tx.GetLastError() == -3
    assert not mesh.IsValid()
