"""tavix_sim.ground_truth: the truth of a capture checked against a ray trace
written here from the scene's description, its invalid reasons against what
the capture kept, and its sigma against the noise the capture shows."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from conftest import plane_in_front

USB_SN, GIGE_SN = "TS1U24110137", "TD2G25020412"
REASONS = tavix_sim.INVALID_REASONS


# --- an independent ray trace of the documented scenes ------------------------------------

def rotation_xyz(ax, ay, az):
    """Rotation about x, then y, then z (degrees)."""
    x, y, z = np.radians([ax, ay, az])
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rz @ ry @ rx


def pose(ax, ay, az, t):
    m = np.eye(4)
    m[:3, :3] = rotation_xyz(ax, ay, az)
    m[:3, 3] = t
    return m


def default_scene():
    """The default scene as docs/virtual-device.md describes it: (kind, pose, size)."""
    return [
        ("rect", pose(-25, 0, 0, [0.0, 0.05, 1.18]), (0.9, 0.7)),          # background wall
        ("rect", np.array(tavix_sim.board_pose()), (0.12, 0.09)),          # calibration board
        ("sphere", pose(0, 0, 0, [-0.25, -0.03, 1.0]), 0.06),
        ("box", pose(15, 30, 0, [0.25, 0.07, 1.04]), (0.05, 0.05, 0.05)),
        ("cylinder", pose(0, 0, 8, [0.02, 0.2, 1.0]), (0.04, 0.06)),
    ]


def pixel_rays(model):
    """Each pixel's ray as the camera's 32-bit calibration gives it: (h, w, 2)
    undistorted x/z, y/z, rounded to 32 bits as the renderer keeps them."""
    h, w = model["height"], model["width"]
    v, u = np.mgrid[0:h, 0:w].astype(np.float64)
    k1, k2, p1, p2, k3 = model["distortion"]
    xd, yd = (u - model["cx"]) / model["fx"], (v - model["cy"]) / model["fy"]
    x, y = xd.copy(), yd.copy()
    for _ in range(30):  # Newton on the Brown-Conrady model
        r2 = x * x + y * y
        radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3))
        dradial = k1 + r2 * (2 * k2 + 3 * k3 * r2)
        fx = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - xd
        fy = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - yd
        j00 = radial + 2 * x * x * dradial + 2 * p1 * y + 6 * p2 * x
        j01 = 2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y
        j11 = radial + 2 * y * y * dradial + 6 * p1 * y + 2 * p2 * x
        det = j00 * j11 - j01 * j01
        x, y = x - (j11 * fx - j01 * fy) / det, y - (j00 * fy - j01 * fx) / det
    return np.stack([x, y], -1).astype(np.float32).astype(np.float64)


def trace(objects, model):
    """Camera z of the nearest hit per pixel (inf for none) and the index of the object hit."""
    rays = pixel_rays(model)
    camera = np.array(model["pose"])
    local = np.concatenate([rays, np.ones(rays.shape[:2] + (1,))], -1)
    dirs = local @ camera[:3, :3].T
    origin = camera[:3, 3]
    best = np.full(rays.shape[:2], np.inf)
    which = np.full(rays.shape[:2], -1)
    for index, (kind, m, size) in enumerate(objects):
        o = m[:3, :3].T @ (origin - m[:3, 3])          # in the object's frame
        d = dirs @ m[:3, :3]
        with np.errstate(divide="ignore", invalid="ignore"):
            s = hits(kind, o, d, size)
        closer = (s > 1e-3) & (s < best)
        best[closer], which[closer] = s[closer], index
    return best, which


def hits(kind, o, d, size):
    """Nearest s > 1e-3 where o + s d meets the object in its own frame (inf: none)."""
    inf = np.full(d.shape[:2], np.inf)
    if kind == "rect":
        s = -o[2] / d[..., 2]
        x, y = o[0] + s * d[..., 0], o[1] + s * d[..., 1]
        return np.where((abs(x) <= size[0]) & (abs(y) <= size[1]) & (s > 1e-3), s, inf)
    if kind == "sphere":
        a, b, c = (d * d).sum(-1), d @ o, o @ o - size ** 2
        root = np.sqrt(b * b - a * c)
        near, far = (-b - root) / a, (-b + root) / a
        s = np.where(near > 1e-3, near, far)
        return np.where(s > 1e-3, s, inf)
    if kind == "box":
        t0, t1 = np.full(d.shape[:2], -np.inf), np.full(d.shape[:2], np.inf)
        for i in range(3):
            a, b = (-size[i] - o[i]) / d[..., i], (size[i] - o[i]) / d[..., i]
            t0, t1 = np.maximum(t0, np.minimum(a, b)), np.minimum(t1, np.maximum(a, b))
        s = np.where(t0 > 1e-3, t0, t1)
        return np.where((t0 <= t1) & (s > 1e-3), s, inf)
    radius, half = size  # cylinder about y
    best = inf.copy()
    a = d[..., 0] ** 2 + d[..., 2] ** 2
    b = o[0] * d[..., 0] + o[2] * d[..., 2]
    c = o[0] ** 2 + o[2] ** 2 - radius ** 2
    root = np.sqrt(b * b - a * c)
    for s in ((-b - root) / a, (-b + root) / a):
        ok = (abs(o[1] + s * d[..., 1]) <= half) & (s > 1e-3)
        best = np.where(ok & (s < best), s, best)
    for cap in (-half, half):
        s = (cap - o[1]) / d[..., 1]
        x, z = o[0] + s * d[..., 0], o[2] + s * d[..., 2]
        ok = (x * x + z * z <= radius ** 2) & (s > 1e-3)
        best = np.where(ok & (s < best), s, best)
    return best


# --- helpers -------------------------------------------------------------------------------

@pytest.fixture
def sdk():
    tx.SystemInit()
    cameras = []

    def open_camera(kind, serial):
        camera = kind.Create(tx.SystemFindDevice(serial))
        assert camera.Open()
        cameras.append((kind, camera))
        return camera
    yield open_camera
    for kind, camera in cameras:
        camera.Close()
        kind.Destroy(camera)
    tx.SystemShutdown()


def options(kind, **fields):
    o = tx.X1_CaptureOptions() if kind is tx.X1 else tx.X2_CaptureOptions()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def capture(camera, kind, **fields):
    assert camera.Capture(options(kind, **fields)), tx.GetLastErrorMessage()
    return np.array(camera.GetPointMap())


def camera_frame(points, model):
    """World points (..., 3) in the camera frame of `model`."""
    m = np.array(model["pose"])
    return (points - m[:3, 3]) @ m[:3, :3]


# --- agreement with the independent trace ---------------------------------------------------

@pytest.mark.parametrize("kind, serial, scene", [
    (tx.X1, USB_SN, "plane"),
    (tx.X1, USB_SN, "default"),
    (tx.X2, GIGE_SN, "default"),
])
def test_truth_is_the_scene_s_own_surface_pixel_for_pixel(sdk, kind, serial, scene):
    if scene == "plane":
        objects = [("rect", plane_in_front(serial, 0.45, 25), (5.0, 5.0))]
    else:
        objects = default_scene()
    camera = sdk(kind, serial)
    capture(camera, kind)
    truth = tavix_sim.ground_truth(camera)
    model = tavix_sim.camera_model(serial, tx.CameraID_Left if kind is tx.X2 else 1)
    s, which = trace(objects, model)
    hit = np.isfinite(s)
    assert hit.any()
    assert np.array_equal(np.isfinite(truth["points"][..., 2]), hit)
    expected = np.concatenate([pixel_rays(model), np.ones(hit.shape + (1,))], -1) * s[..., None]
    assert np.abs(truth["points"][hit] - expected[hit]).max() < 1e-6
    # One id per object, the same id wherever the object is seen.
    ids = truth["object_id"]
    assert (ids[~hit] == -1).all()
    pairs = {(a, b) for a, b in zip(which[hit], ids[hit])}
    assert len(pairs) == len({a for a, _ in pairs}) == len({b for _, b in pairs})
    assert all(b >= 0 for _, b in pairs) and len(pairs) >= (1 if scene == "plane" else 4)


def test_normals_are_the_plane_s_facing_the_camera_in_the_point_map_frame(sdk):
    plane = plane_in_front(USB_SN, 0.5, 30)
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1, transform_to_camera=False)        # points in the world frame
    normals = tavix_sim.ground_truth(camera)["normals"].reshape(-1, 3)
    facing = -plane[:3, 2]                                   # the plane faces -z of its pose
    assert np.abs(normals - facing).max() < 1e-9


def test_truth_follows_the_custom_transform_the_capture_used(sdk):
    plane_in_front(USB_SN)
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1)
    in_camera = tavix_sim.ground_truth(camera)["points"]
    transform = tx.X1_CustomTransformOptions()
    transform.coordinate_select = tx.CoordinateSelect_Camera
    matrix = pose(10, -20, 5, [0.1, -0.2, 0.3])
    transform.SetTransform(matrix)
    assert camera.SetCustomTransformation(transform)
    measured = capture(camera, tx.X1)
    truth = tavix_sim.ground_truth(camera)
    expected = in_camera @ matrix[:3, :3].T + matrix[:3, 3]
    assert np.abs(truth["points"] - expected).max() < 1e-6
    valid = np.isfinite(measured[..., 2])
    assert np.abs(measured[valid] - truth["points"][valid]).max() < 0.01   # the same surface, measured


def test_truth_describes_the_capture_as_it_was_taken(sdk):
    plane_in_front(USB_SN, 0.4, 10)
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1, roi=tx.ROI(96, 100, 400, 304))
    before = tavix_sim.ground_truth(camera)
    # The world, the device and the transform change after the capture.
    tavix_sim.set_device_pose(USB_SN, pose(0, 5, 0, [0.1, 0, 0]))
    tavix_sim.set_scene("default")
    transform = tx.X1_CustomTransformOptions()
    transform.coordinate_select = tx.CoordinateSelect_Camera
    transform.SetTransform(pose(0, 0, 90, [1, 2, 3]))
    assert camera.SetCustomTransformation(transform)
    after = tavix_sim.ground_truth(camera)
    for name in before:
        assert np.array_equal(before[name], after[name], equal_nan=True), name


def test_drift_moves_the_measurement_not_the_truth(sdk):
    plane_in_front(USB_SN, 0.45, 10)
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1)
    exact = tavix_sim.ground_truth(camera)["points"]
    tavix_sim.set_drift(True, scale_error_ppm=5000)
    measured = capture(camera, tx.X1)
    truth = tavix_sim.ground_truth(camera)["points"]
    assert np.array_equal(truth, exact)
    valid = np.isfinite(measured[..., 2])
    assert abs(np.median(measured[valid, 2] / truth[valid, 2]) - 1.005) < 1e-4   # camera frame: scaled about 0


# --- invalid reasons ------------------------------------------------------------------------

def test_invalid_reasons_name_at_least_the_documented_causes():
    assert REASONS["none"] == 0 and len(set(REASONS.values())) == len(REASONS)
    for name in ("nothing hit", "projector shadow", "faces away", "saturated", "too dark",
                 "hidden from the other camera", "outside the region", "truncated", "removed by a filter"):
        assert name in REASONS


def reasons_match_validity(camera, points):
    reason = tavix_sim.ground_truth(camera)["invalid_reason"]
    valid = np.isfinite(points[..., 2])
    assert np.array_equal(reason == 0, valid)
    return reason, valid


QUIET = {"use_auto_noise_removal": False}
# (kind, serial, the change from a capture without noise removal, the reason of every point it removes)
CHANGES = [
    (tx.X1, USB_SN, {"roi": tx.ROI(200, 120, 512, 400)}, "outside the region"),
    (tx.X1, USB_SN, {"truncate_z_min": 600.0, "truncate_z_max": 950.0}, "truncated"),
    (tx.X1, USB_SN, {"confidence_threshold": 0.9}, "low confidence"),
    (tx.X1, USB_SN, {"use_auto_noise_removal": True}, "removed by a filter"),
    (tx.X1, USB_SN, {"downsample_distance": 2.0}, "removed by a filter"),
    (tx.X2, GIGE_SN, {"roi": tx.ROI(304, 200, 608, 496)}, "outside the region"),
    (tx.X2, GIGE_SN, {"truncate_z_max": 1000.0}, "truncated"),
    (tx.X2, GIGE_SN, {"confidence_threshold": 0.9}, "low confidence"),
    (tx.X2, GIGE_SN, {"use_auto_noise_removal": True}, "removed by a filter"),
]


@pytest.mark.parametrize("kind, serial, change, cause", CHANGES)
def test_each_point_an_option_removes_has_that_option_s_reason(sdk, kind, serial, change, cause):
    camera = sdk(kind, serial)
    tavix_sim.set_seed(7)
    baseline, _ = reasons_match_validity(camera, capture(camera, kind, **QUIET))
    tavix_sim.set_seed(7)   # the same noise again
    reason, valid = reasons_match_validity(camera, capture(camera, kind, **{**QUIET, **change}))
    removed = (baseline == 0) & ~valid
    assert removed.sum() > 100
    assert (reason[removed] == REASONS[cause]).all()


@pytest.mark.parametrize("kind, serial, fields, cause", [
    (tx.X1, USB_SN, {}, "projector shadow"),
    (tx.X1, USB_SN, {}, "faces away"),
    (tx.X2, GIGE_SN, {}, "hidden from the other camera"),
    (tx.X1, USB_SN, {"exposure_time_3d": 100, "gain_3d": 24.0}, "saturated"),
    (tx.X1, USB_SN, {"exposure_time_3d": 3, "projector_brightness": 1}, "too dark"),
    (tx.X2, GIGE_SN, {"exposure_time_3d": 100, "gain_3d": 24.0}, "saturated"),
])
def test_the_physics_leaves_its_own_reasons(sdk, kind, serial, fields, cause):
    camera = sdk(kind, serial)
    reason, valid = reasons_match_validity(camera, capture(camera, kind, **fields))
    assert (reason == REASONS[cause]).sum() > 50


def test_nothing_hit_is_exactly_where_the_truth_has_no_surface(sdk):
    camera = sdk(tx.X2, GIGE_SN)
    tavix_sim.set_device_pose(GIGE_SN, pose(0, 40, 0, [0, 0, 0]))   # looking past the wall's edge
    capture(camera, tx.X2)
    truth = tavix_sim.ground_truth(camera)
    nothing = ~np.isfinite(truth["points"][..., 2])
    assert nothing.sum() > 1000
    assert np.array_equal(truth["invalid_reason"] == REASONS["nothing hit"], nothing)
    assert (truth["object_id"][nothing] == -1).all() and np.isnan(truth["sigma"][nothing]).all()


def test_completed_points_count_as_kept(sdk):
    camera = sdk(tx.X2, GIGE_SN)
    points = capture(camera, tx.X2, pointcloud_completion=True)
    reason, valid = reasons_match_validity(camera, points)
    assert (reason == REASONS["hidden from the other camera"]).any()


# --- sigma ----------------------------------------------------------------------------------

@pytest.mark.parametrize("fields, turned", [
    ({}, None),
    ({"capture_mode": tx.CaptureMode_Fast}, None),
    ({"capture_mode": tx.CaptureMode_Ultra}, None),
    ({"hdr_exposure_times": 2}, None),
    ({}, 60.0),               # points turned 60 degrees: their z is no longer along the rays
])
def test_the_measured_spread_on_a_plane_is_sigma(sdk, fields, turned):
    plane_in_front(USB_SN, 0.45, 35)
    camera = sdk(tx.X1, USB_SN)
    if turned is not None:
        transform = tx.X1_CustomTransformOptions()
        transform.coordinate_select = tx.CoordinateSelect_Camera
        transform.SetTransform(pose(turned, 0, 0, [0, 0, 0]))
        assert camera.SetCustomTransformation(transform)
    measured = capture(camera, tx.X1, **fields, **QUIET)
    truth = tavix_sim.ground_truth(camera)
    valid = np.isfinite(measured[..., 2])
    sigma = truth["sigma"][valid]
    assert np.isfinite(sigma).all() and (sigma > 0).all()
    normalised = (measured[..., 2] - truth["points"][..., 2])[valid] / sigma
    inliers = np.abs(normalised) < 6                         # the rare outliers are not noise
    assert inliers.mean() > 0.999
    spread = normalised[inliers].std()
    assert 0.9 < spread < 1.1, spread


def test_sigma_grows_with_the_mode_s_noise(sdk):
    plane_in_front(USB_SN)
    camera = sdk(tx.X1, USB_SN)
    medians = []
    for mode in (tx.CaptureMode_Ultra, tx.CaptureMode_Normal, tx.CaptureMode_Fast):
        capture(camera, tx.X1, capture_mode=mode)
        medians.append(np.nanmedian(tavix_sim.ground_truth(camera)["sigma"]))
    assert medians == sorted(medians) and medians[0] < medians[-1] / 3


# --- image grids ----------------------------------------------------------------------------

@pytest.mark.parametrize("which", [tx.CameraID_Left, tx.CameraID_Right])
def test_a_2d_capture_s_truth_lies_on_that_camera_s_grid(sdk, which):
    objects = [("rect", plane_in_front(GIGE_SN, 0.5, 20), (5.0, 5.0))]
    camera = sdk(tx.X2, GIGE_SN)
    assert camera.Capture2D(which, tx.X2_CaptureOptions())
    truth = tavix_sim.ground_truth(camera, which)
    model = tavix_sim.camera_model(GIGE_SN, which)
    s, _ = trace(objects, model)
    expected = np.concatenate([pixel_rays(model), np.ones(s.shape + (1,))], -1) * s[..., None]
    assert truth["points"].shape == (model["height"], model["width"], 3)
    assert np.abs(truth["points"] - expected).max() < 1e-6           # in that camera's frame
    assert (truth["invalid_reason"] == 0).all() and np.isnan(truth["sigma"]).all()


def test_after_an_x1_2d_capture_the_truth_is_its_image_s(sdk):
    plane_in_front(USB_SN, 0.5, 20)
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1)
    measured = tavix_sim.ground_truth(camera)
    assert camera.Capture2D(tx.X1_CaptureOptions())
    image = tavix_sim.ground_truth(camera)
    assert np.array_equal(image["points"], measured["points"])        # the same camera frame
    assert np.array_equal(image["object_id"], measured["object_id"])
    assert (image["invalid_reason"] == 0).all() and np.isnan(image["sigma"]).all()
    assert np.isfinite(measured["sigma"]).any()


# --- refusals -------------------------------------------------------------------------------

def test_ground_truth_refuses_what_it_cannot_describe(sdk, tmp_path):
    camera = sdk(tx.X1, USB_SN)
    with pytest.raises(ValueError, match="no capture"):
        tavix_sim.ground_truth(camera)
    capture(camera, tx.X1)
    with pytest.raises(ValueError, match="no image with camera"):
        tavix_sim.ground_truth(camera, tx.CameraID_Right)
    assert camera.GetPointMap().Save(str(tmp_path / "f.ply"), tx.PointMapUnitEnum.Meter)
    tavix_sim.replay(USB_SN, str(tmp_path / "f.ply"))
    capture(camera, tx.X1)
    with pytest.raises(ValueError, match="replayed"):
        tavix_sim.ground_truth(camera)
    tavix_sim.replay(USB_SN)
    capture(camera, tx.X1)
    camera.Close()
    with pytest.raises(ValueError, match="no capture"):
        tavix_sim.ground_truth(camera)
    with pytest.raises(TypeError):
        tavix_sim.ground_truth(object())


def test_asking_for_the_truth_calls_no_sdk_entry_point(sdk):
    camera = sdk(tx.X1, USB_SN)
    capture(camera, tx.X1)
    tavix_sim.clear_calls()
    tavix_sim.ground_truth(camera)
    assert tavix_sim.calls() == []
