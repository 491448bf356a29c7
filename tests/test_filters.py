"""The depth filters of the virtual cameras, measured from the outside on
their scenes: each filter against the same seed's unfiltered capture, whose
noise is the same pixel for pixel."""
import numpy as np
import pytest
import tavix_sim
from conftest import plane_in_front, robust_sigma

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"
SEED = 5
NO_REMOVAL = {"use_auto_noise_removal": False}
STEP_MM = 20.0  # a depth step no smoothing may blur


def open_camera(cls, serial, *camid):
    tx.SystemInit()
    cam = cls.Create(tx.SystemFindDevice(serial), *camid)
    assert cam.Open()
    return cam


def close_camera(cam):
    cam.Close()
    type(cam).Destroy(cam)


@pytest.fixture
def camera():
    cam = open_camera(tx.X1, USB_SN, tx.CameraID_0)
    yield cam
    close_camera(cam)


def options(cls, **fields):
    o = cls()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


class Frame:
    """Copies of what one capture gave: points, depth, confidence, normals."""

    def __init__(self, cam, **fields):
        tavix_sim.set_seed(SEED)  # the same noise in every capture compared
        cls = tx.X2_CaptureOptions if isinstance(cam, tx.X2) else tx.X1_CaptureOptions
        assert cam.Capture(options(cls, **fields)), tx.GetLastErrorMessage()
        pointmap = cam.GetPointMap()
        self.points = np.array(pointmap)
        self.normals = np.array(pointmap.GetNormalDataPtr()) if fields.get("calc_normal") else None
        self.depth = np.array(cam.GetDepthMap())
        self.confidence = np.array(cam.GetConfidenceMap())
        self.valid = self.depth > 0


def neighbours(depth, radius, outside=0):
    """Each pixel's neighbours up to `radius` away along rows and columns and
    on the diagonals' square, one shifted copy per offset (`outside` beyond the edge)."""
    h, w = depth.shape
    padded = np.pad(depth, radius, constant_values=outside)
    return [padded[radius + dr:radius + dr + h, radius + dc:radius + dc + w]
            for dr in range(-radius, radius + 1) for dc in range(-radius, radius + 1) if dr or dc]


def beside_a_step(depth, radius):
    """Valid pixels with a valid neighbour within `radius` across a step of more than STEP_MM."""
    near = np.zeros(depth.shape, bool)
    for other in neighbours(depth, radius):
        near |= (other > 0) & (np.abs(other - depth) > STEP_MM)
    return near & (depth > 0)


def plane_residuals_mm(frame, plane):
    """Signed distances of the valid points (world frame) from the plane."""
    points = frame.points[frame.valid]
    return 1000 * (points - plane[:3, 3]) @ plane[:3, 2]


# --- Smoothing and the bilateral filter ----------------------------------------

# (fields, radius in pixels, spatial sigma in pixels, depth guard in mm or None for auto)
SMOOTHING = [
    ({"smoothness": tx.SmoothnessLevel_Weak}, 1, 1.75, None),
    ({"smoothness": tx.SmoothnessLevel_Normal}, 2, 1.75, None),
    ({"smoothness": tx.SmoothnessLevel_Strong}, 3, 1.75, None),
    ({"smoothness": tx.SmoothnessLevel_Strong, "smooth_sigma": 0.8}, 3, 0.8, None),
    ({"bilateral_filter_kernal_size": 11}, 5, 1.75, None),
    ({"bilateral_filter_kernal_size": 11, "bilateral_filter_space_sigma": 3.0}, 5, 3.0, None),
    ({"bilateral_filter_kernal_size": 7, "bilateral_filter_depth_sigma": 1.0}, 3, 1.75, 3.0),
    ({"smoothness": tx.SmoothnessLevel_Weak, "bilateral_filter_kernal_size": 9}, 4, 1.75, None),
]
SMOOTHING_IDS = ["weak", "normal", "strong", "strong-sigma-0.8", "kernel-11", "kernel-11-space-3",
                 "kernel-7-depth-1mm", "weak-kernel-9"]


@pytest.mark.parametrize("fields,radius,sigma,guard_mm", SMOOTHING, ids=SMOOTHING_IDS)
def test_smoothing_keeps_depth_steps_sharp(camera, fields, radius, sigma, guard_mm):
    raw = Frame(camera, **NO_REMOVAL)
    smooth = Frame(camera, **NO_REMOVAL, **fields)
    assert np.array_equal(smooth.valid, raw.valid)
    steps = beside_a_step(raw.depth, radius)
    assert steps.sum() > 5000  # the box, sphere, cylinder and board stand out of the wall
    # Each of the two passes averages only depths within the guard of the
    # pixel's own, so no depth moves by more than two guards (the second
    # pass's auto guard is of a depth already up to 0.4 % further).
    guard = np.full(raw.depth.shape, guard_mm) if guard_mm else 0.004 * raw.depth * 1.004
    moved = np.abs(smooth.depth - raw.depth)
    too_far = moved > 2 * guard + 1e-9
    assert not too_far.any(), (
        f"{too_far.sum()} pixels moved beyond two guards, {(too_far & steps).sum()} of the {steps.sum()} "
        f"beside a step; up to {moved[steps].max():.1f} mm")


@pytest.mark.parametrize("fields,radius,sigma,guard_mm", SMOOTHING, ids=SMOOTHING_IDS)
def test_smoothing_lowers_the_noise_of_a_plane_as_its_gaussian_predicts(camera, fields, radius, sigma, guard_mm):
    plane = plane_in_front(USB_SN)
    raw = plane_residuals_mm(Frame(camera, transform_to_camera=False, **NO_REMOVAL), plane)
    smooth = plane_residuals_mm(Frame(camera, transform_to_camera=False, **NO_REMOVAL, **fields), plane)
    # Separable Gaussian weights w over independent noise: each pass scales
    # the sigma by |w| / sum(w), both together by their product.
    k = np.arange(-radius, radius + 1)
    w = np.exp(-0.5 * k * k / sigma ** 2)
    predicted = (w ** 2).sum() / w.sum() ** 2
    ratio = robust_sigma(smooth) / robust_sigma(raw)
    assert ratio == pytest.approx(predicted, rel=0.1)
    assert abs(np.median(smooth)) < 0.02  # no bias off the surface


@pytest.mark.parametrize("fields", [
    {"bilateral_filter_kernal_size": 2, "bilateral_filter_depth_sigma": 1.0},
    {"bilateral_filter_space_sigma": 3.0, "bilateral_filter_depth_sigma": 1.0, "smooth_sigma": 3.0},
], ids=["kernel-2", "sigmas-only"])
def test_no_smoothing_without_a_level_or_a_kernel_of_three(camera, fields):
    raw = Frame(camera, **NO_REMOVAL)
    assert np.array_equal(Frame(camera, **NO_REMOVAL, **fields).depth, raw.depth)


def test_a_wide_depth_sigma_lets_smoothing_blur_the_steps(camera):
    """The depth sigma is in millimetres: 100 mm reaches across the box's edges."""
    raw = Frame(camera, **NO_REMOVAL)
    smooth = Frame(camera, **NO_REMOVAL, bilateral_filter_kernal_size=7, bilateral_filter_depth_sigma=100.0)
    steps = beside_a_step(raw.depth, 3)
    assert (np.abs(smooth.depth - raw.depth)[steps] > 5).mean() > 0.5


# --- Noise removal ---------------------------------------------------------------

def isolated(depth, needed, limit):
    """The rule: fewer than `needed` of the eight neighbours (those beyond the
    image's border counting as near) lie within `limit` (mm) of the point's depth."""
    close = sum(((other < 0) | ((other != 0) & (np.abs(other - depth) <= limit))).astype(int)
                for other in neighbours(depth, 1, outside=-1))
    return (depth > 0) & (close < needed)


MANUAL = {"use_auto_noise_removal": False, "noise_removal_distance": 2.0}
# (fields, neighbours needed, distance in mm or None for auto)
REMOVAL = [
    ({}, 4, None),
    ({"noise_removal_point_number": 80}, 8, None),
    ({"noise_removal_point_number": 95}, 8, None),
    ({"noise_removal_point_number": 5}, 1, None),
    ({"noise_removal_point_number": 0}, 0, None),
    (MANUAL, 4, 2.0),
    ({**MANUAL, "noise_removal_distance": 0.6, "noise_removal_point_number": 30}, 3, 0.6),
]
REMOVAL_IDS = ["auto", "80-points", "95-points", "5-points", "0-points", "manual-2mm", "manual-0.6mm-30"]
# With smoothing, noise removal runs after it, on the smoothed depths.
PATHS = [{}, {"smoothness": tx.SmoothnessLevel_Normal}]


@pytest.mark.parametrize("path", PATHS, ids=["direct", "smoothed"])
@pytest.mark.parametrize("fields,needed,distance_mm", REMOVAL, ids=REMOVAL_IDS)
def test_noise_removal_drops_exactly_the_isolated_points(camera, path, fields, needed, distance_mm):
    before = Frame(camera, **path, **NO_REMOVAL)
    after = Frame(camera, **path, **fields)
    dropped = before.valid & ~after.valid
    assert (after.valid & ~before.valid).sum() == 0
    if distance_mm is None:
        # Auto: 0.5 % of the depth, at least 1 mm, and at least six of the
        # point's own depth sigmas, which on this scene stay below 3 % of it.
        expected = isolated(before.depth, needed, np.maximum(1.0, 0.005 * before.depth))
        assert not (dropped & ~expected).any()
        assert not (isolated(before.depth, needed, 0.03 * before.depth) & ~dropped).any()
    else:
        expected = isolated(before.depth, needed, distance_mm)
        assert np.array_equal(dropped, expected), (dropped.sum(), expected.sum(), (dropped != expected).sum())
    assert needed == 0 or expected.sum() > 1000  # flying pixels along the edges, strays
    # The rest is untouched.
    assert np.array_equal(after.depth[after.valid], before.depth[after.valid])
    assert np.array_equal(after.points[after.valid], before.points[after.valid])
    assert (after.confidence[dropped] == 0).all() and np.isnan(after.points[dropped]).all()


# Faint fringes: some pixels take the neighbouring fringe order and land a
# period away, strays in a face (at strong signal there are none).
FAINT = {"projector_brightness": 45, "exposure_time_3d": 5}


@pytest.mark.parametrize("fields", [{}, {**MANUAL, "noise_removal_distance": 3.0}], ids=["auto", "manual-3mm"])
def test_noise_removal_keeps_every_point_inside_a_face_and_drops_the_strays(camera, fields):
    plane = plane_in_front(USB_SN)
    before = Frame(camera, transform_to_camera=False, **NO_REMOVAL, **FAINT)
    after = Frame(camera, transform_to_camera=False, **fields, **FAINT)
    residual = np.full(before.depth.shape, np.inf)
    residual[before.valid] = plane_residuals_mm(before, plane)
    sigma = robust_sigma(residual[before.valid])
    on_face = np.abs(residual) < 4 * sigma
    inside = on_face.copy()
    for other in neighbours(on_face.astype(int), 1):
        inside &= other == 1
    assert inside.sum() > 0.8 * before.valid.sum()
    assert after.valid[inside].all()
    strays = before.valid & (np.abs(residual) > 20 * sigma)
    assert strays.sum() > 10 and not after.valid[strays].any()


# --- Confidence threshold -----------------------------------------------------------

@pytest.mark.parametrize("quantile", [0.1, 0.5, 0.9])
def test_confidence_threshold_keeps_exactly_the_points_at_or_above_it(camera, quantile):
    before = Frame(camera, **NO_REMOVAL)
    # A confidence some point has: the points at the threshold itself stay.
    threshold = float(np.sort(before.confidence[before.valid])[int(quantile * before.valid.sum())])
    after = Frame(camera, **NO_REMOVAL, confidence_threshold=threshold)
    assert np.array_equal(after.valid, before.valid & (before.confidence >= threshold))
    assert (after.confidence[after.valid] == threshold).any()
    assert np.array_equal(after.depth[after.valid], before.depth[after.valid])
    assert np.array_equal(after.confidence, np.where(after.valid, before.confidence, 0))


# --- Downsampling -----------------------------------------------------------------------

@pytest.mark.parametrize("distance_mm", [1.0, 2.0, 5.0])
def test_downsampling_keeps_points_on_the_surface_at_the_asked_spacing(camera, distance_mm):
    depth_mm = 450.0
    plane = plane_in_front(USB_SN, distance=depth_mm / 1000, tilt_deg=0)
    before = Frame(camera, transform_to_camera=False, **NO_REMOVAL)
    after = Frame(camera, transform_to_camera=False, **NO_REMOVAL, downsample_distance=distance_mm)
    # One point per cell: the pixels on a grid whose step spans at most the
    # distance at the point's own depth.
    fx = tavix_sim.camera_model(USB_SN)["fx"]
    rows, cols = np.mgrid[0:before.depth.shape[0], 0:before.depth.shape[1]]
    steps = np.maximum(1, (distance_mm * fx / np.where(before.valid, before.depth, 1.0)).astype(int))
    assert np.array_equal(after.valid, before.valid & (rows % steps == 0) & (cols % steps == 0))
    step = int(distance_mm * fx / depth_mm)
    assert after.valid.sum() == pytest.approx(before.valid.sum() / step ** 2, rel=0.02)
    rows, cols = np.nonzero(after.valid)
    grid = after.points[rows.min()::step, cols.min()::step]
    for axis in (0, 1):
        spacing = 1000 * np.linalg.norm(np.diff(grid, axis=axis), axis=2)
        assert distance_mm - depth_mm / fx < np.nanmedian(spacing) <= distance_mm
    # The points kept are the measured ones, on the plane.
    assert np.array_equal(after.points[after.valid], before.points[after.valid])
    residual = plane_residuals_mm(after, plane)
    assert abs(np.median(residual)) < 0.02 and robust_sigma(residual) < 0.2


# --- Normals ------------------------------------------------------------------------------

@pytest.mark.parametrize("in_world", [True, False], ids=["world", "camera"])
def test_normals_of_a_plane_face_the_camera_and_sharpen_with_the_radius(camera, in_world):
    plane = plane_in_front(USB_SN)
    camera_pose = np.array(tavix_sim.camera_model(USB_SN)["pose"])
    truth = -plane[:3, 2]  # the plane faces -z of its frame, towards the camera
    eye = camera_pose[:3, 3]
    if not in_world:
        truth, eye = camera_pose[:3, :3].T @ truth, np.zeros(3)
    median_error = []
    for radius in (1, 5, 10):
        frame = Frame(camera, transform_to_camera=not in_world, calc_normal=True, calc_normal_radius=radius)
        has_normal = np.isfinite(frame.normals[..., 2])
        assert np.array_equal(has_normal, frame.valid)
        normals, points = frame.normals[has_normal], frame.points[has_normal]
        assert np.allclose(np.linalg.norm(normals, axis=1), 1)
        assert ((normals * (eye - points)).sum(axis=1) > 0).all()
        mean = normals.mean(axis=0)
        if radius > 1:  # one pixel's noise tilts normals so far that facing the camera biases them
            assert np.degrees(np.arccos(mean @ truth / np.linalg.norm(mean))) < 1
        median_error.append(np.degrees(np.median(np.arccos(np.clip(normals @ truth, -1, 1)))))
    # Noise tilts a normal by about its depth noise over the neighbours' distance.
    assert median_error[0] > 3 * median_error[1] and median_error[1] > 1.5 * median_error[2]
    assert median_error[2] < 6


# --- The X2 runs the same filters ---------------------------------------------------------

X2_FILTERS = [
    {"smoothness": tx.SmoothnessLevel_Strong, "smooth_sigma": 1.0},
    {"bilateral_filter_kernal_size": 9, "bilateral_filter_space_sigma": 2.5, "bilateral_filter_depth_sigma": 1.5},
    {"use_auto_noise_removal": False, "noise_removal_distance": 1.5, "noise_removal_point_number": 60},
    {"downsample_distance": 3.0},
    {"confidence_threshold": 0.5},
    {"calc_normal": True, "calc_normal_radius": 3},
]


@pytest.mark.parametrize("fields", X2_FILTERS, ids=["smoothing", "bilateral", "noise-removal", "downsample",
                                                     "confidence", "normals"])
def test_x2_filters_its_left_camera_as_an_x1_of_that_camera_does(fields):
    """Its left camera measures alone, then loses the points the right camera
    cannot see: what stays is the X1 capture of that camera, point for point."""
    left = open_camera(tx.X1, GIGE_SN, tx.CameraID_Left)
    plain, alone = Frame(left), Frame(left, **fields)
    close_camera(left)
    stereo = open_camera(tx.X2, GIGE_SN)
    pair = Frame(stereo, transform_to_camera=tx.CameraID_Left, **fields)
    close_camera(stereo)
    # The filter does something here.
    assert alone.normals is not None or (plain.depth != alone.depth).any()
    assert not (pair.valid & ~alone.valid).any() and pair.valid.sum() > 0.8 * alone.valid.sum()
    for name in ("depth", "confidence", "points", "normals"):
        if getattr(alone, name) is not None:
            assert np.array_equal(getattr(pair, name)[pair.valid], getattr(alone, name)[pair.valid]), name
