"""The user's own objects: meshes from files and arrays, placed in the world
and captured like the built-in solids (depth, shadows, the stereo view), the
console that manages them, and the materials that trouble structured light
(gloss, interreflection in concave corners, dark surfaces).

Expected geometry is computed here from the scene's description: rays from
the published intrinsics, intersected with the triangles by a ray-triangle
test of this file's own."""
import pathlib

import numpy as np
import pytest
import tavix_sim
from conftest import project

import PyTavix as tx

MONO = "TS1U24110137"
STEREO = "TD2G25020412"


# --- Geometry written from the scene's description -------------------------------

def camera_pose(serial, camid=1):
    return np.array(tavix_sim.camera_model(serial, camid)["pose"])


def pixel_rays(serial, camid=1):
    """(h, w, 3) rays (x/z, y/z, 1) through every pixel centre, in the camera
    frame: the distortion inverted by fixed-point iteration."""
    m = tavix_sim.camera_model(serial, camid)
    k = np.array([[m["fx"], 0, m["cx"]], [0, m["fy"], m["cy"]], [0, 0, 1]])
    v, u = np.mgrid[0:m["height"], 0:m["width"]].astype(np.float64)
    xd, yd = (u - m["cx"]) / m["fx"], (v - m["cy"]) / m["fy"]
    x, y = xd.copy(), yd.copy()
    for _ in range(30):
        pu, pv = project(np.stack([x.ravel(), y.ravel(), np.ones(x.size)], 1), k, m["distortion"])
        x -= (pu.reshape(x.shape) - u) / m["fx"]
        y -= (pv.reshape(y.shape) - v) / m["fy"]
    return np.stack([x, y, np.ones_like(x)], -1)


def first_hits(origins, directions, triangles):
    """The ray parameter s at which origin + s * direction first meets one of
    the triangles ((m, 3, 3)); inf where it meets none. Arrays broadcast."""
    origins, directions = np.broadcast_arrays(np.asarray(origins, float), np.asarray(directions, float))
    best = np.full(origins.shape[:-1], np.inf)
    for a, b, c in np.asarray(triangles, float):
        ab, ac, to_origin = b - a, c - a, origins - a
        p = np.cross(directions, ac)
        det = p @ ab
        q = np.cross(to_origin, ab)
        with np.errstate(divide="ignore", invalid="ignore"):
            u = np.einsum("...i,...i", to_origin, p) / det
            v = np.einsum("...i,...i", directions, q) / det
            s = (q @ ac) / det
        inside = (det != 0) & (u >= 0) & (v >= 0) & (u + v <= 1) & (s > 1e-9)
        best = np.where(inside & (s < best), s, best)
    return best


def ray_depths(rays, triangles):
    """Depth along the camera axis where each pixel's ray meets the triangles."""
    return first_hits(np.zeros(3), rays, triangles)  # the rays' z is 1


def in_frame(pose, points):
    """Points (n, 3) moved by a 4x4 pose."""
    points = np.asarray(points, float)
    return points @ pose[:3, :3].T + pose[:3, 3]


def quad(width, height, centre, tilt_deg=0.0):
    """A rectangle (4 corners, counter-clockwise) around `centre`, tilted
    about the x axis: the camera-frame square a test places ahead."""
    t = np.radians(tilt_deg)
    corners = np.array([[-width / 2, -height / 2, 0], [width / 2, -height / 2, 0],
                        [width / 2, height / 2, 0], [-width / 2, height / 2, 0]])
    rot = np.array([[1, 0, 0], [0, np.cos(t), -np.sin(t)], [0, np.sin(t), np.cos(t)]])
    return corners @ rot.T + np.asarray(centre, float)


FAN = np.array([[0, 1, 2], [0, 2, 3]])


def write_ply(path, vertices, faces, binary=False):
    """A PLY of this test's own writing: float64 vertices, int32 face lists."""
    vertices, faces = np.asarray(vertices, "<f8"), np.asarray(faces)
    header = (f"ply\nformat {'binary_little_endian' if binary else 'ascii'} 1.0\n"
              f"element vertex {len(vertices)}\nproperty double x\nproperty double y\nproperty double z\n"
              f"element face {len(faces)}\nproperty list uchar int vertex_indices\nend_header\n")
    with open(path, "wb") as f:
        f.write(header.encode())
        if binary:
            f.write(vertices.tobytes())
            for face in faces:
                f.write(np.uint8(len(face)).tobytes() + np.asarray(face, "<i4").tobytes())
        else:
            f.write("".join(" ".join(repr(float(x)) for x in v) + "\n" for v in vertices).encode())
            f.write("".join(f"{len(face)} " + " ".join(str(int(i)) for i in face) + "\n" for face in faces).encode())
    return path


def write_text(path, text):
    pathlib.Path(path).write_text(text)
    return path


# --- Cameras -------------------------------------------------------------------------

@pytest.fixture
def x1():
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(MONO), tx.CameraID_0)
    assert camera.Open(), tx.GetLastErrorMessage()
    yield camera
    camera.Close()
    tx.X1.Destroy(camera)
    tx.SystemShutdown()


def capture(camera, **options):
    """The camera-frame points (h, w, 3) of one capture with these options."""
    o = tx.X1_CaptureOptions()
    for name, value in options.items():
        setattr(o, name, value)
    assert camera.Capture(o), tx.GetLastErrorMessage()
    return np.array(camera.GetPointMap())


def valid(points):
    return np.isfinite(points[..., 2])




def projector_in_camera(serial=MONO, camid=1):
    pose = camera_pose(serial, camid)
    return np.linalg.solve(pose[:3, :3], np.array(tavix_sim.camera_model(serial, camid)["projector"]) - pose[:3, 3])


def add_in_camera_frame(vertices, faces=FAN, serial=MONO, camid=1, **material):
    """A mesh whose vertices are given in the frame of a camera."""
    return tavix_sim.add_object((np.asarray(vertices, float), np.asarray(faces)), pose=camera_pose(serial, camid),
                                **material)


SQUARE = quad(0.24, 0.18, (0.01, -0.005, 0.45), tilt_deg=25)  # camera frame, ahead of the mono camera


# --- Meshes render where they are ------------------------------------------------------

def obj_text(vertices, faces_text):
    return "".join(f"v {float(x)!r} {float(y)!r} {float(z)!r}\n" for x, y, z in vertices) + faces_text


@pytest.mark.parametrize("form", ["ply-ascii", "ply-binary", "obj", "obj-pathlike"])
def test_a_mesh_file_renders_at_its_true_depth(x1, tmp_path, form):
    if form.startswith("ply"):
        mesh = str(write_ply(tmp_path / "square.ply", SQUARE, [[0, 1, 2, 3]], binary=form == "ply-binary"))
    else:
        mesh = write_text(tmp_path / "square.obj", "# a square, one quad\n" + obj_text(SQUARE, "f 1 2 3 4\n"))
        mesh = mesh if form == "obj-pathlike" else str(mesh)
    tavix_sim.set_scene("empty")
    tavix_sim.add_object(mesh, pose=camera_pose(MONO))
    points = capture(x1, capture_mode=tx.CaptureMode_Ultra)
    truth = ray_depths(pixel_rays(MONO), SQUARE[FAN])
    seen, measured = np.isfinite(truth), valid(points)
    assert seen.sum() > 100_000
    # The same pixels, but for a few along the outline (rays rounded to float there).
    assert (seen != measured).sum() < 0.005 * seen.sum()
    error = (points[..., 2] - truth)[seen & measured]
    assert abs(np.median(error)) < 2e-5  # metres: no offset, no scale
    assert np.percentile(np.abs(error), 99) < 5e-4


def test_a_mesh_casts_a_projector_shadow_on_what_lies_behind_it(x1):
    wall = quad(0.7, 0.6, (0.0, 0.0, 0.6))
    blocker = quad(0.05, 0.05, (0.02, 0.0, 0.45))
    tavix_sim.set_scene("empty")
    add_in_camera_frame(wall)
    add_in_camera_frame(blocker)
    points = capture(x1)
    rays = pixel_rays(MONO)
    on_wall = np.isfinite(ray_depths(rays, wall[FAN])) & ~np.isfinite(ray_depths(rays, blocker[FAN]))
    wall_points = rays * ray_depths(rays, wall[FAN])[..., None]
    # Wall points whose way to the projector crosses the blocker.
    to_projector = projector_in_camera() - wall_points
    shadow = on_wall & (first_hits(wall_points, to_projector, blocker[FAN]) < 1)
    lit = on_wall & ~shadow
    assert shadow.sum() > 2000  # a shadow the camera can see beside the blocker
    # The lens blurs light across the shadow's outline: judge its inside.
    core = shadow.copy()
    for axis in (0, 1):
        for step in (-2, 2):
            core &= np.roll(shadow, step, axis)
    assert core.sum() > 1000
    assert valid(points)[core].mean() < 0.02
    assert valid(points)[lit].mean() > 0.97


def test_a_mesh_ahead_of_a_built_in_object_hides_it(x1):
    tavix_sim.set_scene("plane", camera_pose(MONO) @ np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0.7], [0, 0, 0, 1.0]]))
    add_in_camera_frame(SQUARE)
    points = capture(x1, capture_mode=tx.CaptureMode_Ultra)
    front = np.isfinite(ray_depths(pixel_rays(MONO), SQUARE[FAN]))
    front &= valid(points)
    z = points[..., 2]
    assert np.all(z[front] < 0.6)  # the square, not the plane behind it
    assert np.median(z[valid(points) & ~front]) == pytest.approx(0.7, abs=1e-3)


def test_the_stereo_pair_matches_pixels_on_a_mesh():
    # A square facing the rig where both cameras converge (the board's place).
    board = np.array(tavix_sim.board_pose())
    square = in_frame(board, quad(0.2, 0.16, (0.0, 0.0, -0.05), tilt_deg=10))
    tavix_sim.set_scene("empty")
    tavix_sim.add_object((square, FAN))
    tx.SystemInit()
    camera = tx.X2.Create(tx.SystemFindDevice(STEREO))
    try:
        assert camera.Open(), tx.GetLastErrorMessage()
        o = tx.X2_CaptureOptions()
        o.transform_to_camera = tx.CameraID_Left
        o.capture_mode = tx.CaptureMode_Ultra
        assert camera.Capture(o), tx.GetLastErrorMessage()
        points, matches = np.array(camera.GetPointMap()), np.array(camera.GetCorrespondMap())
        camera.Close()
    finally:
        tx.X2.Destroy(camera)
    left, right = camera_pose(STEREO, int(tx.CameraID_Left)), camera_pose(STEREO, int(tx.CameraID_Right))
    rays = pixel_rays(STEREO, int(tx.CameraID_Left))
    in_left = in_frame(np.linalg.inv(left), square)
    truth = ray_depths(rays, in_left[FAN])
    on_square = np.isfinite(truth)
    measured = valid(points) & on_square
    assert measured.sum() > 0.97 * on_square.sum()  # the right camera sees the mesh too
    # The true point of each measured left pixel, seen by the right camera, is where the map says.
    true_points = (rays * truth[..., None])[measured]
    in_right = in_frame(np.linalg.inv(right) @ left, true_points)
    m = tavix_sim.camera_model(STEREO, int(tx.CameraID_Right))
    k = np.array([[m["fx"], 0, m["cx"]], [0, m["fy"], m["cy"]], [0, 0, 1]])
    u, v = project(in_right, k, m["distortion"])
    assert np.percentile(np.hypot(matches[measured][:, 0] - u, matches[measured][:, 1] - v), 99) < 0.5


# --- Readers and arguments: what they take, what they refuse ---------------------------

SQUARE_FACES = "f 1 2 3\nf 1 3 4\n"


@pytest.mark.parametrize("text", [
    obj_text(SQUARE, "f 1 2 3 4\n"),
    "# made by hand\n\n" + obj_text(SQUARE, "g square\nusemtl grey\ns off\nf 1 2 3 # one\nf 1 3 4\n"),
    obj_text(SQUARE, "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n"),
    obj_text(SQUARE, "vn 0 0 -1\nf 1//1 2//1 3//1 4//1\n"),
    obj_text(SQUARE, "vt 0 0\nvn 0 0 -1\nf 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 4/1/1\n"),
    obj_text(SQUARE, "f -4 -3 -2 -1\n"),
    "".join(f"v {float(x)!r} {float(y)!r} {float(z)!r} 1.0\r\n" for x, y, z in SQUARE) + "f 1 2 3 4\r\n",
], ids=["quad", "comments-groups", "v/vt", "v//vn", "v/vt/vn", "negative", "w-crlf"])
def test_every_obj_form_of_a_mesh_captures_as_its_arrays_do(x1, tmp_path, text):
    tavix_sim.set_scene("empty")
    reference = add_in_camera_frame(SQUARE, [[0, 1, 2], [0, 2, 3]])
    expected = capture(x1)
    tavix_sim.remove_object(reference)
    tavix_sim.add_object(write_text(tmp_path / "square.obj", text), pose=camera_pose(MONO))
    assert tavix_sim.objects()[-1]["triangles"] == 2
    assert np.array_equal(capture(x1), expected, equal_nan=True)  # the same triangles, so the same frame


def malformed_cases():
    vertices = np.asarray(SQUARE)
    ascii_ply = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                 "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 1\n1 0 1\n0 1 1\n")
    return [
        # OBJ files: the line that shows the fault.
        ("obj-two-coordinates", lambda p: write_text(p / "m.obj", "v 1 2\nv 0 0 1\nv 1 0 1\nf 1 2 3\n"), ValueError, "line 1"),
        ("obj-word", lambda p: write_text(p / "m.obj", "v 0 0 1\nv 1 x 1\nv 1 0 1\nf 1 2 3\n"), ValueError, "line 2"),
        ("obj-nan", lambda p: write_text(p / "m.obj", "v 0 0 1\nv 1 0 1\nv nan 1 1\nf 1 2 3\n"), ValueError, "finite"),
        ("obj-two-corners", lambda p: write_text(p / "m.obj", obj_text(SQUARE, "f 1 2\n")), ValueError, "fewer than 3"),
        ("obj-index-zero", lambda p: write_text(p / "m.obj", obj_text(SQUARE, "f 0 1 2\n")), ValueError, "names no vertex"),
        ("obj-index-past", lambda p: write_text(p / "m.obj", obj_text(SQUARE, "f 1 2 5\n")), ValueError, "vertex 5 of 4"),
        ("obj-negative-past", lambda p: write_text(p / "m.obj", obj_text(SQUARE, "f -5 1 2\n")), ValueError, "names no vertex"),
        ("obj-no-faces", lambda p: write_text(p / "m.obj", obj_text(SQUARE, "")), ValueError, "no faces"),
        ("obj-binary", lambda p: write_text(p / "m.obj", "v 0 0 1\nv 1\x000 1\n"), ValueError, "zero byte"),
        # PLY files.
        ("ply-index-past", lambda p: write_text(p / "m.ply", ascii_ply + "3 0 1 3\n"), ValueError, "missing vertex"),
        ("ply-points-only", lambda p: write_ply(p / "m.ply", vertices, []), ValueError, "no faces"),
        ("ply-cut-short", lambda p: write_text(p / "m.ply", ascii_ply[:-6]), ValueError, "PLY"),
        ("ply-nan", lambda p: write_text(p / "m.ply", ascii_ply.replace("1 0 1", "nan 0 1") + "3 0 1 2\n"), ValueError, "not finite"),
        # Files that are neither.
        ("no-such-file", lambda p: str(p / "absent.obj"), ValueError, "cannot open"),
        ("other-ending", lambda p: write_text(p / "m.stl", "solid\n"), ValueError, ".ply or .obj"),
        # Arrays.
        ("vertices-n-by-2", lambda p: (vertices[:, :2], FAN), ValueError, "(n, 3)"),
        ("triangles-m-by-4", lambda p: (vertices, [[0, 1, 2, 3]]), ValueError, "(m, 3)"),
        ("triangles-float", lambda p: (vertices, FAN.astype(float)), ValueError, "integers"),
        ("vertices-text", lambda p: (np.array([["a", "b", "c"]] * 4), FAN), ValueError, "real numbers"),
        ("vertex-nan", lambda p: (np.where(np.arange(12).reshape(4, 3) == 4, np.nan, vertices), FAN), ValueError, "vertex 1"),
        ("vertex-inf", lambda p: (np.where(np.arange(12).reshape(4, 3) == 11, np.inf, vertices), FAN), ValueError, "vertex 3"),
        ("index-past", lambda p: (vertices, [[0, 1, 4]]), ValueError, "vertex 4 of 4"),
        ("index-negative", lambda p: (vertices, [[0, -1, 2]]), ValueError, "vertex -1"),
        ("index-huge", lambda p: (vertices, np.array([[0, 1, 2**63 + 5]], np.uint64)), ValueError, "past every vertex"),
        ("no-triangles", lambda p: (vertices, np.zeros((0, 3), int)), ValueError, "no triangle"),
        ("three-arrays", lambda p: (vertices, FAN, FAN), ValueError, "file name or"),
        ("number", lambda p: 5, TypeError, "file name"),
    ]


@pytest.mark.parametrize("case, make, error, message", malformed_cases(), ids=[c[0] for c in malformed_cases()])
def test_a_malformed_mesh_is_refused_and_changes_nothing(tmp_path, case, make, error, message):
    tavix_sim.add_object((np.asarray(SQUARE), FAN), name="kept")
    before = tavix_sim.objects()
    with pytest.raises(error) as raised:
        tavix_sim.add_object(make(tmp_path))
    assert message in str(raised.value)
    assert tavix_sim.objects() == before


def test_cut_or_corrupted_obj_files_load_whole_or_not_at_all(tmp_path):
    good = obj_text(SQUARE, "vt 0 0\nf 1/1 2/1 3/1 4/1\nf -1 -2 -3\n").encode()
    rng = np.random.default_rng(7)
    variants = [good[:n] for n in range(len(good))]
    for _ in range(300):
        damaged = bytearray(good)
        damaged[rng.integers(len(damaged))] = rng.integers(256)
        variants.append(bytes(damaged))
    loaded = 0
    for data in variants:
        (tmp_path / "m.obj").write_bytes(data)
        try:
            mine = tavix_sim.add_object(str(tmp_path / "m.obj"))
        except ValueError:
            assert tavix_sim.objects()[5:] == []
            continue
        loaded += 1
        assert 1 <= tavix_sim.objects()[-1]["triangles"] <= 6  # what the text still says, no more
        tavix_sim.remove_object(mine)
    assert 0 < loaded < len(variants)


@pytest.mark.parametrize("arguments, message", [
    ({"albedo": 1.5}, "albedo"),
    ({"albedo": float("nan")}, "albedo"),
    ({"gloss": -0.1}, "gloss"),
    ({"pose": np.zeros((4, 4))}, "4x4"),
    ({"pose": np.eye(3)}, "4x4"),
])
def test_a_bad_material_or_pose_is_refused_and_changes_nothing(arguments, message):
    before = tavix_sim.objects()
    with pytest.raises(ValueError) as raised:
        tavix_sim.add_object((np.asarray(SQUARE), FAN), **arguments)
    assert message in str(raised.value)
    assert tavix_sim.objects() == before


# --- The console's list of objects --------------------------------------------------------

def test_objects_lists_the_built_in_solids_then_the_users_meshes():
    listed = tavix_sim.objects()
    assert [(o["id"], o["kind"]) for o in listed] == [
        (1, "rectangle"), (2, "board"), (3, "sphere"), (4, "box"), (5, "cylinder")]
    assert listed[1]["pose"] == tavix_sim.board_pose()
    pose = camera_pose(MONO)
    first = tavix_sim.add_object((np.asarray(SQUARE), FAN), pose=pose, albedo=0.3, gloss=0.5, name="square")
    second = tavix_sim.add_object((np.asarray(SQUARE), FAN))
    assert second > first >= 100  # apart from the built-in ids
    mine = tavix_sim.objects()[5:]
    assert mine[0] == {"id": first, "name": "square", "kind": "mesh", "pose": pose.tolist(), "triangles": 2,
                       "albedo": 0.3, "gloss": 0.5}
    assert mine[1]["id"] == second and mine[1]["pose"] == np.eye(4).tolist()


def test_a_file_mesh_is_named_after_its_file(tmp_path):
    tavix_sim.add_object(write_text(tmp_path / "part.obj", obj_text(SQUARE, SQUARE_FACES)))
    assert tavix_sim.objects()[-1]["name"] == "part.obj"


def test_a_removed_object_leaves_the_capture_and_the_list(x1):
    tavix_sim.set_scene("empty")
    front = add_in_camera_frame(SQUARE)
    back = add_in_camera_frame(quad(0.8, 0.7, (0, 0, 0.7)))
    z = capture(x1)[..., 2]
    covered = np.isfinite(ray_depths(pixel_rays(MONO), SQUARE[FAN]))
    assert np.nanmedian(z[covered]) < 0.5
    tavix_sim.remove_object(front)
    assert [o["id"] for o in tavix_sim.objects()] == [back]
    z = capture(x1)[..., 2]
    assert np.nanmedian(z[covered]) == pytest.approx(0.7, abs=1e-3)  # the wall that was behind it
    with pytest.raises(KeyError):
        tavix_sim.remove_object(front)
    tavix_sim.set_scene("default")
    with pytest.raises(ValueError, match="built in"):
        tavix_sim.remove_object(3)
    assert [o["id"] for o in tavix_sim.objects()] == [1, 2, 3, 4, 5, back]


def test_the_empty_scene_holds_only_what_the_user_adds(x1):
    tavix_sim.set_scene("empty")
    assert tavix_sim.objects() == []
    assert not valid(capture(x1)).any()
    mine = add_in_camera_frame(SQUARE)
    tavix_sim.set_scene("plane")
    tavix_sim.set_scene("empty")  # the built-in objects change; the user's stay
    assert [o["id"] for o in tavix_sim.objects()] == [mine]
    seen = valid(capture(x1))
    assert seen.sum() == pytest.approx(np.isfinite(ray_depths(pixel_rays(MONO), SQUARE[FAN])).sum(), rel=0.005)
    tavix_sim.reset()
    assert [o["id"] for o in tavix_sim.objects()] == [1, 2, 3, 4, 5]


# --- Materials ------------------------------------------------------------------------------

def mirror_point(plane_corners, camera, projector):
    """Where the projector's light mirrors into the camera on the plane through
    the corners: the plane point on the line from the projector to the mirror
    image of the camera."""
    a, b, c = plane_corners[:3]
    n = np.cross(b - a, c - a)
    n /= np.linalg.norm(n)
    image = camera - 2 * np.dot(camera - a, n) * n
    t = np.dot(a - projector, n) / np.dot(image - projector, n)
    return projector + t * (image - projector)


def test_gloss_saturates_the_fringes_where_the_projector_mirrors_into_the_camera(x1):
    wall = quad(0.5, 0.4, (0.0, 0.0, 0.5))
    spot = mirror_point(wall, np.zeros(3), projector_in_camera())
    m = tavix_sim.camera_model(MONO)
    k = np.array([[m["fx"], 0, m["cx"]], [0, m["fy"], m["cy"]], [0, 0, 1]])
    u, v = project(spot[None], k, m["distortion"])
    rows, cols = np.mgrid[0:m["height"], 0:m["width"]]
    distance = np.hypot(cols - u[0], rows - v[0])
    on_wall = np.isfinite(ray_depths(pixel_rays(MONO), wall[FAN]))
    assert on_wall[distance < 20].all()  # the highlight falls on the wall, in view
    tavix_sim.set_scene("empty")
    lost_counts = []
    for gloss in (0.0, 0.3, 0.9):
        mine = add_in_camera_frame(wall, gloss=gloss)
        lost = ~valid(capture(x1)) & on_wall
        tavix_sim.remove_object(mine)
        assert lost[distance > 250].mean() < 0.001  # away from the highlight the surface measures as matte
        if gloss == 0:
            assert lost[distance < 20].mean() < 0.001
        else:
            assert lost[distance < 20].all()  # saturated at the mirror point
            r, c = np.nonzero(lost)
            assert np.hypot(c.mean() - u[0], r.mean() - v[0]) < 10  # and centred on it
        lost_counts.append(lost.sum())
    assert lost_counts[0] < lost_counts[1] < lost_counts[2]  # the glossier, the wider


def corner(apex_depth=0.95, half_height=0.12, reach=0.15):
    """Two faces meeting at a right angle along a vertical crease straight
    ahead, opening toward the camera: (vertices, faces), camera frame."""
    apex, h, d = np.array([0.0, 0.0, apex_depth]), half_height, reach
    left = [apex + [0, -h, 0], apex + [-d, -h, -d], apex + [-d, h, -d], apex + [0, h, 0]]
    right = [apex + [0, -h, 0], apex + [0, h, 0], apex + [d, h, -d], apex + [d, -h, -d]]
    return np.array(left + right), np.array([[0, 1, 2], [0, 2, 3], [4, 5, 6], [4, 6, 7]])


def test_a_concave_corner_shows_interreflection_bias_that_the_anti_mode_reduces():
    left = int(tx.CameraID_Left)  # this device offers CaptureMode_AntiInterReflection
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(STEREO), tx.CameraID_Left)
    assert camera.Open(), tx.GetLastErrorMessage()
    vertices, faces = corner()
    rays = pixel_rays(STEREO, left)
    truth = ray_depths(rays, vertices[faces])
    from_crease = np.abs(rays[..., 0] * truth)  # |x| of the true point: the crease is x = 0
    tavix_sim.set_scene("empty")
    errors = {}
    for name, shape in (("corner", faces), ("one face", faces[:2])):
        mine = add_in_camera_frame(vertices, shape, serial=STEREO, camid=left)
        for mode in (tx.CaptureMode_Normal, tx.CaptureMode_AntiInterReflection):
            z = capture(camera, capture_mode=mode)[..., 2]
            errors[name, mode] = z - truth
        tavix_sim.remove_object(mine)
    camera.Close()
    tx.X1.Destroy(camera)

    def rms(error, where):
        picked = error[where & np.isfinite(error)]
        assert picked.size > 5000
        return np.sqrt(np.mean(picked ** 2))

    near, far = from_crease < 0.02, from_crease > 0.06
    normal, anti = tx.CaptureMode_Normal, tx.CaptureMode_AntiInterReflection
    assert rms(errors["corner", normal], near) > 1e-3  # millimetres off, next to the crease
    assert rms(errors["corner", anti], near) < rms(errors["corner", normal], near) / 4
    for mode in (normal, anti):
        assert rms(errors["corner", mode], far) < 3e-4  # far from it, only noise
        assert rms(errors["one face", mode], near) < 3e-4  # no corner, no bias


@pytest.mark.parametrize("albedo, exposure_ms, measured", [
    (0.6, 11, True),
    (0.05, 11, True),
    (0.01, 11, False),  # black: the fringes stay under the contrast threshold
    (0.01, 80, True),   # the same surface, exposed long enough
])
def test_dark_surfaces_fall_under_the_signal_threshold(x1, albedo, exposure_ms, measured):
    tavix_sim.set_scene("empty")
    add_in_camera_frame(SQUARE, albedo=albedo)
    on_square = np.isfinite(ray_depths(pixel_rays(MONO), SQUARE[FAN]))
    seen = valid(capture(x1, exposure_time_3d=exposure_ms))[on_square].mean()
    assert seen > 0.99 if measured else seen < 0.01


def test_objects_come_and_go_while_another_thread_captures(x1):
    import threading
    tavix_sim.set_scene("empty")
    results, stop = [], threading.Event()

    def keep_capturing():
        while not stop.is_set():
            results.append(x1.Capture(tx.X1_CaptureOptions()))

    worker = threading.Thread(target=keep_capturing)
    worker.start()
    try:
        for step in range(4):
            mine = add_in_camera_frame(quad(0.2, 0.2, (0.0, 0.0, 0.4 + 0.05 * step)))
            if step % 2:
                tavix_sim.remove_object(mine)
    finally:
        stop.set()
        worker.join()
    assert results and all(results)
    kept = [o["id"] for o in tavix_sim.objects()]
    assert len(kept) == 2
    # A capture now sees what the world holds: the nearer of the two squares kept.
    z = capture(x1)[..., 2]
    assert np.nanmin(z) == pytest.approx(0.4, abs=2e-3)
