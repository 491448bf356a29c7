"""The virtual camera's light and noise measured as a structured-light engineer
would: depth noise against the triangulation law, ambient light, the noise's
shape and its outliers, the working range, the 2D sensor, normals, the X2
texture's colour and the automatic settings."""
import math

import numpy as np
import pytest
import tavix_sim
from conftest import robust_sigma, sdk_calls
from light_law import contrast, law

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"

# --- helpers ---------------------------------------------------------------


def open_camera(serial=USB_SN):
    tx.SystemInit()
    device = tx.SystemFindDevice(serial)
    camera = tx.X2.Create(device) if serial == GIGE_SN else tx.X1.Create(device, tx.CameraID_0)
    assert camera.Open(), tx.GetLastErrorMessage()
    return camera


@pytest.fixture
def x1():
    camera = open_camera(USB_SN)
    yield camera
    camera.Close()
    tx.X1.Destroy(camera)


@pytest.fixture
def x2():
    camera = open_camera(GIGE_SN)
    yield camera
    camera.Close()
    tx.X2.Destroy(camera)


def options_for(camera, **fields):
    o = tx.X2_CaptureOptions() if isinstance(camera, tx.X2) else tx.X1_CaptureOptions()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def plane_facing(serial, distance, tilt_deg=0.0, albedo=0.6):
    """One plane `distance` along the (left) camera's axis, tilted about its x
    axis; returns its pose (plane to world)."""
    pose = np.array(tavix_sim.camera_model(serial, 1)["pose"])
    t = math.radians(tilt_deg)
    tilt = np.array([[1, 0, 0], [0, math.cos(t), -math.sin(t)], [0, math.sin(t), math.cos(t)]])
    plane = np.eye(4)
    plane[:3, :3] = pose[:3, :3] @ tilt
    plane[:3, 3] = pose[:3, 3] + distance * pose[:3, 2]
    tavix_sim.set_scene("plane", plane, albedo)
    return plane


def capture(camera, o):
    assert camera.Capture(o), tx.GetLastErrorMessage()
    return np.array(camera.GetPointMap()), np.array(camera.GetConfidenceMap())


def centre(points, half):
    h, w, _ = points.shape
    return points[h // 2 - half:h // 2 + half, w // 2 - half:w // 2 + half].reshape(-1, 3)


def zscores(camera, serial, plane, albedo, o, half=150, **law_args):
    points, _ = capture(camera, o)
    p = centre(points, half)
    p = p[np.isfinite(p[:, 2])]
    z, sigma = law(serial, plane, albedo, p, o, **law_args)
    return (p[:, 2] - z) / sigma, z, sigma


# --- depth noise follows the rig (triangulation law) -------------------------

LAW_CASES = [
    # serial, distance, tilt, albedo, fields, ambient
    (USB_SN, 0.30, 0, 0.6, {}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {}, 1.0),
    (USB_SN, 0.58, 0, 0.6, {}, 1.0),
    (USB_SN, 0.45, 0, 0.15, {}, 1.0),
    (USB_SN, 0.40, 50, 0.6, {}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {"exposure_time_3d": 4}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {"capture_mode": tx.CaptureMode_Fast}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {"capture_mode": tx.CaptureMode_Ultra}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {"scan_times": 4}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {"gain_3d": 6.0, "exposure_time_3d": 5}, 1.0),
    (USB_SN, 0.45, 0, 0.6, {}, 30.0),
    (GIGE_SN, 0.8, 0, 0.6, {}, 1.0),
    (GIGE_SN, 1.3, 20, 0.4, {"capture_mode": tx.CaptureMode_Robust}, 1.0),
]


@pytest.mark.parametrize("serial,distance,tilt,albedo,fields,ambient", LAW_CASES)
def test_depth_sigma_follows_the_triangulation_law(serial, distance, tilt, albedo, fields, ambient):
    camera = open_camera(serial)
    plane = plane_facing(serial, distance, tilt, albedo)
    tavix_sim.set_ambient(ambient)
    o = options_for(camera, use_auto_noise_removal=False, **fields)
    scores, _, _ = zscores(camera, serial, plane, albedo, o, ambient=ambient)
    assert len(scores) > 20000
    assert 0.9 < robust_sigma(scores) < 1.1
    assert abs(np.median(scores)) < 0.05


@pytest.mark.parametrize("declared", [(300, 1000), (400, 1500), (200, 700)])
def test_the_declared_working_range_is_no_factor_on_the_noise(declared):
    """Two heads with the same lens, baseline and projector: the same sigma(z)
    inside both ranges, whatever each declares."""
    pose = np.array(tavix_sim.device_pose(USB_SN))
    serials = {(250, 600): "TSX0000000001", declared: "TSX0000000002"}
    for (near, far), sn in serials.items():
        tavix_sim.add_device(sn, workingdist_near_mm=near, workingdist_far_mm=far)
        tavix_sim.set_device_pose(sn, pose)
    low, high = max(0.25, declared[0] / 1000), min(0.6, declared[1] / 1000)
    tx.SystemInit()
    cameras = {sn: tx.X1.Create(tx.SystemFindDevice(sn), tx.CameraID_0) for sn in serials.values()}
    for camera in cameras.values():
        assert camera.Open()
    o = tx.X1_CaptureOptions()
    o.use_auto_noise_removal = False
    for distance in np.linspace(low + 0.02, high - 0.02, 3):
        plane_facing(USB_SN, distance)
        sigmas = []
        for camera in cameras.values():
            points, _ = capture(camera, o)
            p = centre(points, 150)
            z = p[np.isfinite(p[:, 2]), 2]
            sigmas.append(robust_sigma(z - np.median(z)))
        assert sigmas[1] == pytest.approx(sigmas[0], rel=0.05), distance


def test_outside_its_range_a_head_defocuses_and_measures_worse():
    pose = np.array(tavix_sim.device_pose(USB_SN))
    for sn, near, far in (("TSX0000000001", 250, 600), ("TSX0000000002", 600, 1500)):
        tavix_sim.add_device(sn, workingdist_near_mm=near, workingdist_far_mm=far)
        tavix_sim.set_device_pose(sn, pose)
    tx.SystemInit()
    o = tx.X1_CaptureOptions()
    o.use_auto_noise_removal = False
    plane_facing(USB_SN, 0.9)
    sigma = {}
    for sn in ("TSX0000000001", "TSX0000000002"):
        camera = tx.X1.Create(tx.SystemFindDevice(sn), tx.CameraID_0)
        assert camera.Open()
        points, _ = capture(camera, o)
        z = centre(points, 150)[:, 2]
        sigma[sn] = robust_sigma(z[np.isfinite(z)] - np.nanmedian(z))
    # Contrast 0.87 at 0.9 m for a head focused on 250 to 600 mm, 1 for the other.
    assert sigma["TSX0000000001"] / sigma["TSX0000000002"] == pytest.approx(1 / contrast(0.9, 0.25, 0.6), rel=0.06)


# --- ambient light --------------------------------------------------------------


def test_ambient_light_adds_shot_noise_and_saturates_in_sunlight(x1):
    plane = plane_facing(USB_SN, 0.45)
    o = options_for(x1, use_auto_noise_removal=False)
    sigma, image = {}, {}
    for level in (0.0, 1.0, 8.0, 200.0):
        tavix_sim.set_ambient(level)
        points, _ = capture(x1, o)
        image[level] = np.array(x1.GetImage()).mean()
        p = centre(points, 150)
        valid = np.isfinite(p[:, 2])
        if level == 200.0:
            assert valid.mean() < 0.01  # the white stripes saturate in sunlight
            continue
        z, law_sigma = law(USB_SN, plane, 0.6, p[valid], o, ambient=level)
        sigma[level] = (robust_sigma(p[valid, 2] - z), np.median(law_sigma))
    measured = {k: v[0] / sigma[1.0][0] for k, v in sigma.items()}
    predicted = {k: v[1] / sigma[1.0][1] for k, v in sigma.items()}
    assert measured[0.0] < 1 < measured[8.0]
    for level in sigma:
        assert measured[level] == pytest.approx(predicted[level], rel=0.1)
    assert image[0.0] < image[1.0] < image[8.0]
    # Seen through the console only: the SDK calls nothing for it.
    tavix_sim.clear_calls()
    tavix_sim.set_ambient(1.0)
    assert sdk_calls() == [] and tavix_sim.ambient() == 1.0


@pytest.mark.parametrize("level", [-0.5, 1000.5, float("nan"), float("inf")])
def test_ambient_levels_outside_dark_to_sunlight_are_refused(level):
    tavix_sim.set_ambient(3.0)
    with pytest.raises(ValueError, match="ambient"):
        tavix_sim.set_ambient(level)
    assert tavix_sim.ambient() == 3.0
    tavix_sim.reset()
    assert tavix_sim.ambient() == 1.0


# --- the noise's shape, outliers and independence -------------------------------


def test_noise_has_a_gaussian_core_without_outliers_at_strong_signal(x1):
    plane = plane_facing(USB_SN, 0.45)
    o = options_for(x1, use_auto_noise_removal=False)
    scores = []
    for seed in (1, 2):
        tavix_sim.set_seed(seed)
        s, _, _ = zscores(x1, USB_SN, plane, 0.6, o, half=480)
        scores.append(s)
    scores = np.concatenate(scores)
    assert len(scores) > 1.5e6
    assert np.std(scores) == pytest.approx(1, abs=0.03)
    assert np.mean(np.abs(scores) > 3) == pytest.approx(0.0027, rel=0.2)
    assert np.mean(np.abs(scores) > 2) == pytest.approx(0.0455, rel=0.05)
    assert np.abs(scores).max() < 7  # no order jumps where the fringes are strong


def test_order_jumps_appear_as_the_signal_falls_and_are_whole_periods(x1):
    """The outliers are fringe-order errors: one period of disparity off, more
    frequent the fainter the fringes, none when they are strong."""
    plane = plane_facing(USB_SN, 0.5, albedo=0.3)
    f = tavix_sim.camera_model(USB_SN)["fx"]
    rates = []
    for brightness in (240, 120, 90, 70):
        o = options_for(x1, use_auto_noise_removal=False, projector_brightness=brightness, exposure_time_3d=5)
        jumped, total = 0, 0
        for seed in (1, 2):
            tavix_sim.set_seed(seed)
            points, _ = capture(x1, o)
            p = points.reshape(-1, 3)
            p = p[np.isfinite(p[:, 2])]
            z, sigma = law(USB_SN, plane, 0.3, p, o)
            off = np.abs(p[:, 2] - z) > 8 * sigma
            if off.any():
                # One period (16 px) of disparity f b / z either way, give or take the phase noise.
                disparity = f * 0.07 / p[off, 2] - f * 0.07 / z[off]
                assert np.median(np.abs(disparity)) == pytest.approx(16, abs=0.2)
                assert np.mean(np.abs(np.abs(disparity) - 16) < 2) > 0.99
            jumped += off.sum()
            total += len(p)
        rates.append(jumped / total)
    assert rates[0] == 0, rates
    assert rates[3] > rates[2] > rates[1] > 0, rates
    assert rates[-1] < 0.01, rates


def test_noise_is_independent_between_pixels_and_frames(x1):
    plane = plane_facing(USB_SN, 0.45)
    o = options_for(x1, use_auto_noise_removal=False)
    frames = []
    for _ in range(2):
        points, _ = capture(x1, o)
        p = centre(points, 200)
        z, sigma = law(USB_SN, plane, 0.6, p, o)
        frames.append(((p[:, 2] - z) / sigma).reshape(400, 400))
    a, b = frames
    assert abs(np.corrcoef(a.ravel(), b.ravel())[0, 1]) < 0.01
    assert abs(np.corrcoef(a[:, :-1].ravel(), a[:, 1:].ravel())[0, 1]) < 0.01
    assert abs(np.corrcoef(a[:-1].ravel(), a[1:].ravel())[0, 1]) < 0.01


# --- the working range ------------------------------------------------------------

RANGE_CASES = [(USB_SN, (0.25, 0.6)), (GIGE_SN, (0.5, 1.5))]


def valid_share(camera, serial, distance):
    plane_facing(serial, distance)
    points, _ = capture(camera, options_for(camera))
    return np.isfinite(centre(points, 200)[:, 2]).mean()


@pytest.mark.parametrize("serial,working", RANGE_CASES)
def test_defaults_measure_the_whole_working_range_and_validity_falls_off_outside(serial, working):
    camera = open_camera(serial)
    near, far = working
    for distance in np.linspace(near, far, 5):
        assert valid_share(camera, serial, distance) >= 0.99, distance
    # Too near the white stripes saturate; far beyond, the defocused and
    # faint fringes fall below the contrast threshold.
    assert valid_share(camera, serial, 0.75 * near) < 0.5
    assert valid_share(camera, serial, 3.5 * far) < 0.5


# --- the 2D image -------------------------------------------------------------------


def temporal_noise(camera, o):
    """Per-level mean and temporal sigma of the image's centre, from two frames."""
    frames = []
    for _ in range(2):
        assert camera.Capture2D(o), tx.GetLastErrorMessage()
        frames.append(np.array(camera.GetImage()).astype(float)[312:712, 440:840])
    return frames[0].mean(), np.std(frames[0] - frames[1]) / math.sqrt(2)


def test_2d_noise_follows_the_photon_transfer_curve_and_gain(x1):
    plane_facing(USB_SN, 0.45, albedo=0.5)
    room = {"use_projector_capturing_2d_image": False}
    levels, sigmas = [], []
    for ms in (3, 5, 9, 16, 28):
        mean, sigma = temporal_noise(x1, options_for(x1, exposure_time_2d=ms, **room))
        levels.append(mean)
        sigmas.append(sigma)
    assert levels[0] > 12 and levels[-1] < 240
    slope = np.polyfit(np.log(levels), np.log(sigmas), 1)[0]
    assert slope == pytest.approx(0.5, abs=0.07)
    # The same level at 12 dB more gain and a quarter of the exposure: twice the noise.
    mean, gained = temporal_noise(x1, options_for(x1, exposure_time_2d=7, gain_2d=12.0412, **room))
    _, plain = temporal_noise(x1, options_for(x1, exposure_time_2d=28, **room))
    assert mean == pytest.approx(levels[-1], rel=0.02)
    assert gained / plain == pytest.approx(2.0, rel=0.15)


def test_the_lens_blurs_edges_by_about_0_7_px(x1):
    """The board's print has sharp black-white edges: fitted across the image's
    near-vertical ones, each step is a Gaussian edge of about 0.7 px, never a
    one-pixel jump."""
    from scipy.optimize import curve_fit
    from scipy.special import erf

    assert x1.Capture2D(options_for(x1, use_projector_capturing_2d_image=False))
    image = np.array(x1.GetImage()).astype(float)

    def step(x, lo, hi, at, width):
        return lo + (hi - lo) * 0.5 * (1 + erf((x - at) / (math.sqrt(2) * width)))

    gx = np.abs(image[1:-1, 2:] - image[1:-1, :-2])
    gy = np.abs(image[2:, 1:-1] - image[:-2, 1:-1])
    rows, cols = np.nonzero((gx > 60) & (gy < 0.1 * gx))
    widths = []
    for r, c in list(zip(rows + 1, cols + 1))[::7][:400]:
        if c < 8 or c > image.shape[1] - 8:
            continue
        x = np.arange(c - 5, c + 6, dtype=float)
        y = image[r, c - 5:c + 6]
        try:
            params, _ = curve_fit(step, x, y, p0=(y[0], y[-1], c, 0.8))
        except RuntimeError:
            continue
        if abs(params[1] - params[0]) > 40:
            widths.append(abs(params[3]))
    assert len(widths) > 50
    assert 0.55 < np.median(widths) < 0.9


# --- normals --------------------------------------------------------------------------


@pytest.mark.parametrize("serial,distance", [(USB_SN, 0.425), (GIGE_SN, 1.0)])
def test_normals_fit_a_plane_through_the_neighbourhood(serial, distance):
    camera = open_camera(serial)
    plane = plane_facing(serial, distance, tilt_deg=25)
    o = options_for(camera, calc_normal=True)
    o.transform_to_camera = tx.CameraID_NONE if serial == GIGE_SN else False
    assert camera.Capture(o)
    normals = np.array(camera.GetPointMap().GetNormalDataPtr()).reshape(-1, 3)
    normals = normals[np.isfinite(normals[:, 2])]
    facing = -plane[:3, 2]
    error = np.degrees(np.arccos(np.clip(normals @ facing, -1, 1)))
    assert np.median(error) <= 1.5
    assert np.percentile(error, 95) <= 4.0


# --- the X2 texture ---------------------------------------------------------------------


def board_white(camera):
    """Mean colour of the brightest few percent of the image's middle (the board's white) and the image."""
    image = np.array(camera.GetImage(tx.CameraID_Left)).astype(float)
    h, w, _ = image.shape
    middle = image[h // 4:3 * h // 4, w // 4:3 * w // 4]
    grey = middle.mean(axis=2)
    return middle[grey > np.percentile(grey, 97)].mean(axis=0), image


def test_the_x2_texture_is_lit_white_whatever_colour_the_fringes(x2):
    images = {}
    for colour in (tx.ProjectorColor_Blue, tx.ProjectorColor_White, tx.ProjectorColor_Red):
        tavix_sim.set_seed(3)
        assert x2.Capture(options_for(x2, projector_color=colour))
        images[colour] = board_white(x2)
    rgb, image = images[tx.ProjectorColor_Blue]
    assert np.array_equal(image, images[tx.ProjectorColor_White][1])
    assert np.array_equal(image, images[tx.ProjectorColor_Red][1])
    # No tint of the default blue fringes: only the room's warmth, which white balance takes out.
    assert rgb[0] >= rgb[1] >= rgb[2] and rgb.max() / rgb.min() < 1.25
    # Balanced on the board's middle (white and black print): its white reads grey.
    model = tavix_sim.camera_model(GIGE_SN, 1)
    centre_c = np.linalg.inv(np.array(model["pose"])) @ np.array(tavix_sim.board_pose())[:, 3]
    u = model["fx"] * centre_c[0] / centre_c[2] + model["cx"]
    v = model["fy"] * centre_c[1] / centre_c[2] + model["cy"]
    assert x2.AutoWhiteBalance(100, options_for(x2), tx.ROI(int(u - 64) // 8 * 8, int(v - 64) // 4 * 4, 128, 128))
    tavix_sim.set_seed(3)
    assert x2.Capture(options_for(x2))
    balanced, _ = board_white(x2)
    assert balanced.max() / balanced.min() < 1.03
    assert x2.Capture(options_for(x2, projector_color=tx.ProjectorColor_None))
    assert board_white(x2)[0].mean() < rgb.mean()


# --- automatic settings -------------------------------------------------------------------


def fringe_saturation(camera, o, tmp_path):
    """Share of the pixels seeing something whose white Gray-code stripe clips,
    from the pattern images the capture saved."""
    assert camera.Capture(o)
    path = str(tmp_path / "patterns.png")
    assert camera.SaveEncodedImagesData(path)
    from PIL import Image

    pages = np.array(Image.open(path))
    h = pages.shape[0] // 11
    gray = pages[4 * h:].reshape(7, h, -1)
    seen = pages[4 * h:].reshape(7, h, -1).max(axis=0) > 0
    return (gray.max(axis=0)[seen] == 255).mean()


SCENES = {
    "default": lambda serial: tavix_sim.set_scene("default"),
    "near plane": lambda serial: plane_facing(serial, 0.30 if serial == USB_SN else 0.55, albedo=0.6),
    "white near": lambda serial: plane_facing(serial, 0.27 if serial == USB_SN else 0.52, albedo=1.0),
    "dark far": lambda serial: plane_facing(serial, 0.62 if serial == USB_SN else 1.5, tilt_deg=40, albedo=0.1),
    "sunlit": lambda serial: (tavix_sim.set_scene("default"), tavix_sim.set_ambient(20.0)),
}


@pytest.mark.parametrize("serial", [USB_SN, GIGE_SN])
@pytest.mark.parametrize("scene", sorted(SCENES))
def test_automatic_3d_and_hdr_settings_never_measure_less_than_the_defaults(serial, scene, tmp_path):
    camera = open_camera(serial)
    SCENES[scene](serial)
    defaults = options_for(camera, use_auto_noise_removal=False)
    ok, auto = camera.GetAutoCaptureSetting(defaults, tx.ROI())
    assert ok, tx.GetLastErrorMessage()
    ok, hdr = camera.GetAutoHdrCaptureSetting(defaults, tx.ROI())
    assert ok, tx.GetLastErrorMessage()
    share = {}
    for name, o in (("defaults", defaults), ("auto", auto), ("hdr", hdr)):
        points, _ = capture(camera, o)
        share[name] = np.isfinite(points[..., 2]).mean()
    assert share["auto"] >= share["defaults"] - 1e-4
    assert share["hdr"] >= share["defaults"] - 1e-4
    if tavix_sim.ambient() == 1.0:  # sunlight clips whatever the exposure
        assert fringe_saturation(camera, auto, tmp_path) <= 0.002


def test_automatic_3d_exposure_lengthens_on_dark_scenes_and_shortens_on_bright_ones(x1):
    exposure = {}
    for albedo in (0.1, 1.0):
        plane_facing(USB_SN, 0.3, albedo=albedo)
        ok, auto = x1.GetAutoCaptureSetting(tx.X1_CaptureOptions(), tx.ROI())
        assert ok
        exposure[albedo] = auto.exposure_time_3d * 10 ** (auto.gain_3d / 20)
    assert exposure[0.1] > 3 * exposure[1.0]


@pytest.mark.parametrize("serial,far", [(USB_SN, 1.3), (GIGE_SN, 2.2)])
def test_automatic_noise_removal_takes_only_outliers(serial, far):
    """Far, faint surfaces scatter by millimetres: the automatic removal (the
    capture's and GetAutoNoiseRemovalSetting's) keeps all of that surface but
    its ragged edge where the fringes fade out, and takes the order jumps. An
    X2 has none left to take: its right camera does not see a jumped point
    where the left one puts it."""
    camera = open_camera(serial)
    plane = plane_facing(serial, far, tilt_deg=30, albedo=0.6)
    ok, setting = camera.GetAutoNoiseRemovalSetting(options_for(camera, use_auto_noise_removal=False))
    assert ok and setting.noise_removal_point_number > 0 and setting.noise_removal_distance > 0
    kept = {}
    for name, o in (("off", options_for(camera, use_auto_noise_removal=False)), ("auto", options_for(camera)),
                    ("setting", setting)):
        tavix_sim.set_seed(5)
        points, _ = capture(camera, o)
        kept[name] = np.isfinite(points[..., 2])
        if name == "off":
            p = points.reshape(-1, 3)
            valid = np.isfinite(p[:, 2])
            z, sigma = law(serial, plane, 0.6, p[valid], o)
            outlier = np.zeros(len(p), bool)
            outlier[np.flatnonzero(valid)] = np.abs(p[valid, 2] - z) > 8 * sigma
            outlier = outlier.reshape(kept["off"].shape)
    assert kept["off"].mean() > 0.5
    assert outlier.sum() > 100 if serial == USB_SN else outlier.sum() == 0
    padded = np.pad(kept["off"], 1, constant_values=True)
    h, w = kept["off"].shape
    edge = ~np.all([padded[1 + dr:1 + dr + h, 1 + dc:1 + dc + w] for dr in (-1, 0, 1) for dc in (-1, 0, 1)], axis=0)
    for name in ("auto", "setting"):
        removed = kept["off"] & ~kept[name]
        assert not (removed & ~outlier & ~edge).any(), (name, (removed & ~outlier & ~edge).sum())
        assert removed.sum() >= 0.9 * outlier.sum(), name
