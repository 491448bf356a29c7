"""The virtual X2's line scan as a laser triangulation: shadows of the laser
and of the camera where the geometry puts them, noise from the peak finding
that grows with distance and falls with light, and the line-scan options
acting on what a user sees."""
import time

import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls

BELT_MM = 1000.0  # the GigE device's middle working distance
BASELINE_MM = 300.0  # the camera, downstream of the laser plane
LASER_X_MM = 100.0  # the laser, right of the left camera
STEP_MM = 0.4  # belt travel per profile: 200 mm/s at 0.5 profiles per ms
CENTRE = 800  # a column looking close to x = 0
TOP = np.r_[760:840]  # columns on a 100 mm wide box's top
BELT = np.r_[0:600, 1000:1600]  # columns well clear of it


def scan(camera, scan_time_ms=100, **fields):
    opts = tx.X2_CaptureOptions()
    opts.line_scanner_scan_time_ms = scan_time_ms
    opts.trigger_mode = tx.TriggerMode.TriggerMode_FixedRate
    opts.auto_set_fixed_rate = False
    opts.fixed_rate = 0.5
    for name, value in fields.items():
        setattr(opts, name, value)
    assert camera.StartFixedLineScan(opts), tx.GetLastErrorMessage()
    deadline = time.monotonic() + 60  # a bound on polling, not a timing check
    while time.monotonic() < deadline:
        scanned = camera.GetFixedLineScanPointMap()
        if scanned.IsValid():
            break
        time.sleep(0.02)
    points = np.array(scanned)
    assert camera.StopFixedLineScan()
    return 1000 * points  # millimetres


def long_box(height_mm):
    """A box under the line for the whole scan: every profile crosses its top."""
    tavix_sim.set_line_scan_object("box", width_mm=100, length_mm=1000, height_mm=height_mm, lead_mm=0)


def test_the_camera_loses_the_line_behind_the_trailing_edge_and_the_laser_misses_the_far_side(stereo):
    tavix_sim.set_line_scan_object("box", width_mm=100, length_mm=60, height_mm=40, lead_mm=20, speed_mm_s=200)
    points = scan(stereo, scan_time_ms=600)
    travel = STEP_MM * np.arange(1, points.shape[0] + 1)
    z = points[..., 2]
    hidden = np.isnan(z[:, CENTRE])
    # Once the box has passed the plane it stands between the camera and the
    # line on the belt for baseline * height / distance = 12 mm of travel.
    shadow_end = 80 + BASELINE_MM * 40 / BELT_MM
    assert hidden[(travel > 80.5) & (travel < shadow_end - 0.5)].all()
    assert not hidden[(travel < 80) | (travel > shadow_end + 0.5)].any()  # the leading edge hides nothing
    assert np.allclose(z[(travel >= 20) & (travel < 80), CENTRE], BELT_MM - 40, atol=0.5)

    # Across: the laser, right of the box, cannot reach the belt just left of
    # it, and the camera sees that strip dark; right of the box only the
    # sliver the box hides from the camera (under a column) goes.
    belt_x = points[0, :, 0]  # before the box: the belt under every column
    assert np.isfinite(belt_x).all()
    on_box = (travel > 40) & (travel < 75)  # the box's front is past what the camera sees around it
    dark = np.isnan(z[on_box]).any(axis=0)
    laser_dark = LASER_X_MM + (-50 - LASER_X_MM) * BELT_MM / (BELT_MM - 40)  # -56.25 mm
    seen_from = 50 * BELT_MM / (BELT_MM - 40)  # the camera sees the belt beyond 52.08 mm
    left, right = dark & (belt_x < 0), dark & (belt_x > 0)
    assert left.sum() >= 6 and belt_x[left].min() > laser_dark - 0.6 and belt_x[left].max() < -seen_from + 0.6
    assert right.sum() <= 1 and (np.abs(belt_x[right] - seen_from) < 0.6).all()


def top_error(camera, around_mm, **fields):
    """Mean and RMS of the error of z on a box's top, pooled over heights
    within 10 mm of `around_mm`: the line then falls on every sub-pixel
    position, whose own bias a single height would show."""
    errors = []
    for height in np.linspace(around_mm - 10, around_mm + 10, 12):
        long_box(height)
        errors.append(scan(camera, scan_time_ms=30, **fields)[:, TOP, 2] - (BELT_MM - height))
    error = np.concatenate(errors)
    assert np.isfinite(error).all()
    return error.mean(), np.sqrt(np.mean(error ** 2))


def test_noise_grows_with_distance(stereo):
    dim = {"line_scanner_exposure_time_us": 150}  # the nearest top stays below clipping
    bias, rms = zip(*(top_error(stereo, height, **dim) for height in (180, 100, 20)))  # tops at 820, 900, 980 mm
    assert np.abs(bias).max() < 0.01
    assert 0.01 < rms[0] < rms[1] < rms[2] < 0.2 and rms[2] > 1.3 * rms[0]  # tens of micrometres, not zero


def test_noise_falls_with_exposure_until_the_line_clips(stereo):
    rms = {us: top_error(stereo, 20, line_scanner_exposure_time_us=us)[1] for us in (100, 200, 300)}
    assert rms[100] > 1.2 * rms[200] > 1.44 * rms[300]
    long_box(40)
    clipped = scan(stereo, line_scanner_exposure_time_us=600)[:, TOP, 2]
    assert np.isnan(clipped).mean() > 0.9  # a flat, clipped peak has no confidence


def test_noise_falls_with_the_surface_brightness(stereo):
    # The belt (albedo 0.5) beside the box's top (0.8) at the same distance:
    # a box a twentieth of a millimetre tall puts both lines on the same rows.
    long_box(0.05)
    z = scan(stereo)[..., 2]
    assert np.nanstd(z[:, 1000:1100]) > 1.2 * np.nanstd(z[:, TOP])


# field, value: what is left of the belt and of the box's top, given as the
# fraction of points kept (the defaults keep all of both).
OPTION_CASES = [
    ("line_scanner_exposure_time_us", 100, 0.0, 1.0),  # the darker belt's peak is too weak to trust
    ("line_scanner_exposure_time_us", 1000, 0.0, 0.0),  # everything clips
    ("line_scanner_brightness_threshold", 150, 0.0, 1.0),  # the belt's peak does not count
    ("line_scanner_confidence", 0.85, 0.0, 1.0),  # only the brighter top is trusted that much
    ("line_scanner_laser_position", 25143, 0.0, 1.0),  # rows read end above the belt's line
    ("line_scanner_laser_position", 0, 0.0, 0.0),  # the top of the sensor sees no line
]


@pytest.mark.parametrize("field,value,belt_kept,top_kept", OPTION_CASES)
def test_each_option_changes_what_is_kept(stereo, field, value, belt_kept, top_kept):
    long_box(40)
    plain = scan(stereo)[..., 2]
    assert np.isfinite(plain[:, BELT]).all() and np.isfinite(plain[:, TOP]).all()
    changed = scan(stereo, **{field: value})[..., 2]
    assert np.isfinite(changed[:, BELT]).mean() == pytest.approx(belt_kept, abs=0.02)
    assert np.isfinite(changed[:, TOP]).mean() == pytest.approx(top_kept, abs=0.02)
    kept = np.isfinite(changed)
    assert np.allclose(changed[kept], plain[kept], atol=0.5)  # what is kept is measured the same
    starts = sdk_calls("X2::StartFixedLineScan")
    assert len(starts) == 2 and not any(call["gil_held"] for call in starts)


def test_the_laser_position_moves_the_measuring_range(stereo):
    # The band of rows read moves up the sensor: the tall box's top, whose
    # line lies higher, is still seen where the belt is not.
    long_box(100)
    z = scan(stereo, line_scanner_laser_position=24050, line_scanner_exposure_time_us=150)[..., 2]
    assert np.isnan(z[:, BELT]).all()
    assert np.allclose(z[:, TOP], BELT_MM - 100, atol=0.5)


def test_a_scan_repeats_for_a_seed_and_changes_with_it(stereo):
    long_box(40)
    first = scan(stereo)
    second = scan(stereo)  # the next scan draws new noise
    assert not np.array_equal(first, second, equal_nan=True)
    tavix_sim.set_seed(tavix_sim.seed())  # the n-th scan after setting the seed repeats
    assert np.array_equal(scan(stereo), first, equal_nan=True)
    tavix_sim.set_seed(tavix_sim.seed() + 1)
    other = scan(stereo)
    assert not np.array_equal(other, first, equal_nan=True)
    assert np.array_equal(np.isnan(other), np.isnan(first))  # the same shadows, other noise


def test_a_device_whose_belt_would_sit_at_the_camera_cannot_scan():
    tx.SystemInit()
    tavix_sim.add_device("TX2NODISTANCE01", cameraid=int(tx.CameraID_Both), support_x2=True,
                         workingdist_near_mm=0, workingdist_far_mm=0,
                         support_capture_mode=int(tx.CaptureMode_Normal) | int(tx.CaptureMode_FixedLineScan))
    camera = tx.X2.Create(tx.SystemFindDevice("TX2NODISTANCE01"))
    assert camera.Open(), tx.GetLastErrorMessage()
    assert camera.StartFixedLineScan(tx.X2_CaptureOptions()) is False
    assert "working distance" in tx.GetLastErrorMessage()
    assert camera.StopFixedLineScan() is False  # nothing started
    camera.Close()
    tx.X2.Destroy(camera)
