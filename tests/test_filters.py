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


def neighbours(depth, radius):
    """Each pixel's neighbours up to `radius` away along rows and columns and
    on the diagonals' square, one shifted copy per offset (0 beyond the edge)."""
    h, w = depth.shape
    padded = np.pad(depth, radius)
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
    # pixel's own, so no depth moves by more than two guards.
    guard = np.full(raw.depth.shape, guard_mm) if guard_mm else 0.004 * raw.depth * 1.002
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


@pytest.mark.parametrize("fields", [{"bilateral_filter_kernal_size": 2}, {"smoothness": tx.SmoothnessLevel_Off}],
                         ids=["kernel-2", "off"])
def test_no_smoothing_below_a_kernel_of_three(camera, fields):
    raw = Frame(camera, **NO_REMOVAL)
    assert np.array_equal(Frame(camera, **NO_REMOVAL, **fields).depth, raw.depth)


def test_a_wide_depth_sigma_lets_smoothing_blur_the_steps(camera):
    """The depth sigma is in millimetres: 100 mm reaches across the box's edges."""
    raw = Frame(camera, **NO_REMOVAL)
    smooth = Frame(camera, **NO_REMOVAL, bilateral_filter_kernal_size=7, bilateral_filter_depth_sigma=100.0)
    steps = beside_a_step(raw.depth, 3)
    assert (np.abs(smooth.depth - raw.depth)[steps] > 5).mean() > 0.5
