"""Thermal drift of the virtual device: with tavix_sim.set_drift(True, ...) the
measured geometry scales about the camera as the device warms, TestAccuracy
reads that scale and the fixed-marker compensator takes it out."""
import math

import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"
SPACING_MM = 20.0  # the board's concentric grid


def open_camera(kind, serial):
    tx.SystemInit()
    camera = kind.Create(tx.SystemFindDevice(serial))
    assert camera.Open()
    return camera


@pytest.fixture
def x1():
    camera = open_camera(tx.X1, USB_SN)
    yield camera
    camera.Close()
    tx.X1.Destroy(camera)


def capture(camera, seed=None, options=None):
    """The image and a copy of the points of one capture; the same seed, the same noise."""
    if seed is not None:
        tavix_sim.set_seed(seed)
    assert camera.Capture(options or tx.X1_CaptureOptions()), tx.GetLastErrorMessage()
    image = camera.GetImage().Clone() if isinstance(camera, tx.X1) else camera.GetImage(tx.CameraID_Left).Clone()
    return image, camera.GetPointMap().Clone()


def both_valid(a, b):
    return np.isfinite(a[..., 2]) & np.isfinite(b[..., 2])


def test_drift_is_opt_in_and_reset_turns_it_off(x1):
    _, first = capture(x1, seed=3)
    _, second = capture(x1, seed=3)
    np.testing.assert_array_equal(np.asarray(first), np.asarray(second))
    assert tavix_sim.last_drift(x1) == {"scale_ppm": 0.0, "camera_kelvin": 0.0, "projector_kelvin": 0.0}
    tavix_sim.set_drift(True, scale_error_ppm=1000.0)
    tavix_sim.reset()
    x1 = open_camera(tx.X1, USB_SN)
    _, third = capture(x1, seed=3)
    assert tavix_sim.last_drift(x1)["scale_ppm"] == 0.0
    x1.Close()
    tx.X1.Destroy(x1)


@pytest.mark.parametrize("value", [math.nan, math.inf, 2e5])
def test_drift_refuses_coefficients_that_are_not_finite_ppm(value):
    with pytest.raises(ValueError):
        tavix_sim.set_drift(True, scale_error_ppm=value)


@pytest.mark.parametrize("per_kelvin, baseline_per_kelvin, static", [
    (8.0, -23.0, 0.0),          # the defaults: warming alone
    (0.0, 0.0, 2500.0),         # a calibration residual alone
    (3000.0, -1000.0, -400.0),  # large coefficients, so warming dominates
])
def test_points_scale_about_the_camera_by_the_warming(x1, per_kelvin, baseline_per_kelvin, static):
    ok, camera_cold = x1.GetCameraTemperature(tx.CameraTempSelector_Camera)
    ok2, projector_cold = x1.GetProjectorTemperature()
    assert ok and ok2
    _, exact = capture(x1, seed=5)
    camera_now = x1.GetCameraTemperature(tx.CameraTempSelector_Camera)[1]
    projector_now = x1.GetProjectorTemperature()[1]
    tavix_sim.set_drift(True, per_kelvin, baseline_per_kelvin, static)
    _, drifted = capture(x1, seed=5)
    applied = tavix_sim.last_drift(x1)
    # The warming is the temperature curves' rise since Open as the capture starts.
    assert applied["camera_kelvin"] == pytest.approx(camera_now - camera_cold, abs=0.02)
    assert applied["projector_kelvin"] == pytest.approx(projector_now - projector_cold, abs=0.02)
    assert applied["camera_kelvin"] > 0 and applied["projector_kelvin"] > 0
    expected = per_kelvin * applied["camera_kelvin"] + baseline_per_kelvin * applied["projector_kelvin"] + static
    assert applied["scale_ppm"] == pytest.approx(expected)
    # Camera-frame points: each moves along its own ray by exactly that scale.
    a, b = np.asarray(exact), np.asarray(drifted)
    valid = both_valid(a, b)
    assert valid.sum() > 100000
    np.testing.assert_allclose(b[valid], a[valid] * (1 + applied["scale_ppm"] * 1e-6), rtol=1e-9, atol=1e-12)


def test_drift_grows_as_the_device_warms(x1):
    tavix_sim.set_drift(True, scale_ppm_per_kelvin=100.0, baseline_ppm_per_kelvin=50.0)
    drifts = []
    for _ in range(4):
        capture(x1)
        drifts.append(tavix_sim.last_drift(x1))
    scales = [d["scale_ppm"] for d in drifts]
    assert scales == sorted(scales) and scales[-1] > scales[0] > 0
    assert all(later["camera_kelvin"] > earlier["camera_kelvin"] for earlier, later in zip(drifts, drifts[1:]))


def test_an_x2_capture_drifts_with_its_left_camera():
    camera = open_camera(tx.X2, GIGE_SN)
    try:
        tavix_sim.set_seed(9)
        assert camera.Capture(tx.X2_CaptureOptions())
        exact = np.array(camera.GetPointMap())
        tavix_sim.set_drift(True, scale_error_ppm=-3000.0)
        tavix_sim.set_seed(9)
        assert camera.Capture(tx.X2_CaptureOptions())
        drifted = np.array(camera.GetPointMap())
        scale = tavix_sim.last_drift(camera)["scale_ppm"]
        valid = both_valid(exact, drifted)
        assert scale == pytest.approx(-3000.0, abs=50)  # the default coefficients add a few ppm
        np.testing.assert_allclose(drifted[valid], exact[valid] * (1 + scale * 1e-6), rtol=1e-9, atol=1e-12)
    finally:
        camera.Close()
        tx.X2.Destroy(camera)


@pytest.mark.parametrize("static", [4000.0, -4000.0, 8000.0])
def test_accuracy_test_measures_the_drift(x1, static):
    image, pointmap = capture(x1)
    status, _, _, baseline, _ = tx.TestAccuracy(image, pointmap, 7, 7, SPACING_MM)
    assert status == 0 and baseline < 0.02  # the exact geometry: noise alone
    tavix_sim.set_drift(True, scale_error_ppm=static)
    image, pointmap = capture(x1)
    status, _, _, spacing_error, flatness = tx.TestAccuracy(image, pointmap, 7, 7, SPACING_MM)
    put_in = abs(tavix_sim.last_drift(x1)["scale_ppm"]) * 1e-6 * SPACING_MM
    assert status == 0 and flatness < 0.05
    assert spacing_error == pytest.approx(put_in, rel=0.10)


def test_fixed_marker_compensator_removes_the_drift(x1):
    image, reference = capture(x1)
    compensator = tx.Compensator_FixedMarkers()
    assert compensator.Initialize(reference, image, 20) == 50
    tavix_sim.set_drift(True, scale_ppm_per_kelvin=300.0, scale_error_ppm=1000.0)
    image, drifted = capture(x1)  # noise of its own
    ok, before = compensator.Update(drifted, image)
    assert ok and before > 0.3e-3  # about 0.5 mm of scale about a camera 0.4 m away
    a, b = np.asarray(reference)[..., 2], np.asarray(drifted)[..., 2]
    valid = np.isfinite(a) & np.isfinite(b)
    moved = np.median(b[valid] - a[valid])  # the noise cancels in the median, the drift does not
    ok, _ = compensator.Apply(drifted)
    assert ok
    left = np.median(np.asarray(drifted)[..., 2][valid] - a[valid])
    ok, after = compensator.Update(drifted, image)
    assert ok and after <= 0.1 * before
    assert abs(left) <= 0.1 * abs(moved)
