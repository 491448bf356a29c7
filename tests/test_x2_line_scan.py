"""The virtual X2's fixed line scan: profiles of a known object on a belt,
run in the background, with clean failures out of order."""
import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

GIGE_SN = "TD2G25020412"
USB_SN = "TS1U24110137"
BELT_MM = 1000.0  # the GigE device's middle working distance


def options(**fields):
    opts = tx.X2_CaptureOptions()
    opts.line_scanner_scan_time_ms = 200
    for name, value in fields.items():
        setattr(opts, name, value)
    return opts


def wait_for_scan(camera, limit_s=60):
    deadline = time.monotonic() + limit_s  # a generous bound on polling, not a timing check
    while time.monotonic() < deadline:
        scanned = camera.GetFixedLineScanPointMap()
        if scanned.IsValid():
            return scanned
        assert "still running" in tx.GetLastErrorMessage()
        time.sleep(0.02)
    raise AssertionError("the scan never finished")


def scan(camera, opts):
    assert camera.StartFixedLineScan(opts), tx.GetLastErrorMessage()
    points = np.array(wait_for_scan(camera))
    assert camera.StopFixedLineScan()
    return points


def test_a_box_gives_the_expected_rows_and_heights(stereo):
    tavix_sim.set_line_scan_object("box", width_mm=100, length_mm=60, height_mm=40, lead_mm=20, speed_mm_s=200)
    opts = options(auto_set_fixed_rate=False, fixed_rate=0.5, trigger_mode=tx.TriggerMode.TriggerMode_FixedRate)
    points = scan(stereo, opts)
    assert points.shape == (100, 1600, 3)  # 200 ms at 0.5 profiles per ms
    travel_mm = 1000 * points[:, 800, 1]
    assert np.allclose(travel_mm, 0.4 * np.arange(1, 101))  # 200 mm/s over 2 ms per profile
    z_mm = 1000 * points[..., 2]
    on_box = (travel_mm >= 20) & (travel_mm < 80)
    # Within the triangulation's noise (a tenth of a millimetre here).
    assert np.allclose(z_mm[on_box, 800], BELT_MM - 40, atol=0.5) and np.allclose(z_mm[~on_box, 800], BELT_MM, atol=0.5)
    across = 1000 * points[on_box.argmax(), :, 0]
    top = np.abs(z_mm[on_box.argmax()] - (BELT_MM - 40)) < 1
    assert np.abs(across[top]).max() <= 50.05 and np.abs(across[top]).max() > 49  # the box is 100 mm wide


def test_a_sphere_rises_to_its_diameter(stereo):
    tavix_sim.set_line_scan_object("sphere", height_mm=50, lead_mm=10, speed_mm_s=400)
    points = scan(stereo, options(auto_set_fixed_rate=False, fixed_rate=1.0))
    height = BELT_MM - 1000 * np.nanmin(points[..., 2], axis=1)
    assert points.shape[0] == 200 and height.max() == pytest.approx(50, abs=0.5)
    travel = 1000 * points[:, 800, 1]
    assert abs(travel[np.argmax(height)] - 35) < 1  # the top passes at lead + radius


def test_encoder_triggers_advance_by_the_interval(stereo):
    tavix_sim.set_line_scan_object("box", speed_mm_s=100, ticks_per_mm=10)
    opts = options(trigger_mode=tx.TriggerMode.TriggerMode_HardWare, encoder_trigger_interval=5)
    points = scan(stereo, opts)
    assert points.shape[0] == 40  # 20 mm of travel in 200 ms, a trigger every 0.5 mm
    assert np.allclose(1000 * points[:, 800, 1], 0.5 * np.arange(1, 41))
    assert tavix_sim.line_scan_encoder(stereo) == 200


def test_auto_rate_makes_square_cells(stereo):
    tavix_sim.set_line_scan_object("none", speed_mm_s=200)
    points = scan(stereo, options())
    ok, k, _ = stereo.GetIntrinsicParameters(tx.CameraID_Left)
    pitch_mm = BELT_MM / k[0]
    step_mm = 1000 * (points[1, 800, 1] - points[0, 800, 1])
    assert step_mm == pytest.approx(pitch_mm, rel=1e-6)
    assert points.shape[0] == int(200 * 0.2 / pitch_mm)


def test_distance_limits_and_brightness_drop_profile_points(stereo):
    tavix_sim.set_line_scan_object("box", height_mm=40, lead_mm=0, length_mm=1000)
    near_cut = scan(stereo, options(line_scanner_min_distance=970))
    assert np.isnan(near_cut[..., 2]).any() and np.nanmin(near_cut[..., 2]) >= 0.97
    far_cut = scan(stereo, options(line_scanner_max_distance=990))
    assert np.nanmax(far_cut[..., 2]) <= 0.99 and np.isfinite(far_cut[..., 2]).any()
    for dim in (scan(stereo, options(line_scanner_exposure_time_us=150)),  # the darker belt drops out
                scan(stereo, options(line_scanner_brightness_threshold=150))):
        assert np.allclose(dim[:, 800, 2], 0.96, atol=5e-4) and np.isnan(dim[:, 0, 2]).all()
    plain = scan(stereo, options())
    assert np.allclose(plain[:, 0, 2], 1.0, atol=5e-4)
    strict = scan(stereo, options(line_scanner_confidence=0.99))
    assert np.isnan(strict[..., 2]).all()


def test_profiles_carry_rising_timestamps(stereo):
    assert stereo.ResetTimestamp()
    assert stereo.StartFixedLineScan(options(auto_set_fixed_rate=False, fixed_rate=0.25))
    scanned = wait_for_scan(stereo)
    stamps = tavix_sim.line_scan_row_timestamps(stereo)
    assert len(stamps) == 50 and np.all(np.diff(stamps) == 4000)  # 4 ms apart
    assert scanned.GetTimestamp() == stamps[0]
    ok, now = stereo.GetTimestamp()
    assert ok and now >= stamps[-1]
    assert stereo.StopFixedLineScan()


def test_out_of_order_calls_fail_cleanly(stereo):
    assert not stereo.GetFixedLineScanPointMap().IsValid()
    assert "StartFixedLineScan" in tx.GetLastErrorMessage()
    assert stereo.StopFixedLineScan() is False and tx.GetLastError() != 0
    long_scan = options(line_scanner_scan_time_ms=60000, auto_set_fixed_rate=False, fixed_rate=0.05)
    assert stereo.StartFixedLineScan(long_scan)
    assert stereo.StartFixedLineScan(long_scan) is False and "running" in tx.GetLastErrorMessage()
    assert not stereo.GetFixedLineScanPointMap().IsValid() and "still running" in tx.GetLastErrorMessage()
    assert stereo.StopFixedLineScan() is True  # ends it early, keeping what it took
    assert stereo.StopFixedLineScan() is False
    taken = stereo.GetFixedLineScanPointMap()
    if taken.IsValid():
        assert 0 < np.array(taken).shape[0] < 3000


def test_stopping_early_keeps_the_profiles_taken_and_close_joins_a_running_scan(stereo):
    slow = options(line_scanner_scan_time_ms=60000, auto_set_fixed_rate=False, fixed_rate=0.05)
    assert stereo.StartFixedLineScan(slow)
    deadline = time.monotonic() + 60
    while not tavix_sim.line_scan_row_timestamps(stereo) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert stereo.StopFixedLineScan()
    rows = len(tavix_sim.line_scan_row_timestamps(stereo))
    assert np.array(stereo.GetFixedLineScanPointMap()).shape[0] == rows > 0
    assert stereo.StartFixedLineScan(slow)
    stereo.Close()  # joins the scan's thread
    assert stereo.Open()
    assert stereo.StartFixedLineScan(options())  # not still running


def test_the_filling_form_rewrites_the_given_handle(stereo):
    assert stereo.StartFixedLineScan(options())
    returned = wait_for_scan(stereo)
    given = tx.PointMap()
    assert stereo.GetFixedLineScanPointMap(given) is True
    assert given.IsValid() and np.array_equal(np.array(given), np.array(returned), equal_nan=True)
    assert stereo.StopFixedLineScan()


@pytest.mark.parametrize("field,value,words", [
    ("line_scanner_scan_time_ms", 0, "line_scanner_scan_time_ms"),
    ("line_scanner_exposure_time_us", 5, "line_scanner_exposure_time_us"),
    ("line_scanner_max_distance", -1, "line_scanner_max_distance"),
    ("line_scanner_confidence", 1.5, "line_scanner_confidence"),
    ("encoder_trigger_interval", 0, "encoder_trigger_interval"),
    ("fixed_rate", 50.0, "fixed_rate"),
    ("line_scanner_scan_time_ms", 60000, "profiles"),  # more than a scan holds
])
def test_bad_settings_refuse_to_start(stereo, field, value, words):
    opts = options(trigger_mode=tx.TriggerMode.TriggerMode_HardWare if field == "encoder_trigger_interval"
                   else tx.TriggerMode.TriggerMode_FixedRate, auto_set_fixed_rate=False)
    setattr(opts, field, value)
    assert stereo.StartFixedLineScan(opts) is False and words in tx.GetLastErrorMessage()
    assert stereo.StopFixedLineScan() is False  # nothing started


def test_only_a_device_with_the_mode_can_scan():
    tx.SystemInit()
    tavix_sim.add_device("TX2AREAONLY0001", cameraid=int(tx.CameraID_Both), support_x2=True,
                         workingdist_near_mm=500, workingdist_far_mm=1500,
                         support_capture_mode=int(tx.CaptureMode_Normal))
    camera = tx.X2.Create(tx.SystemFindDevice("TX2AREAONLY0001"))
    assert camera.Open(), tx.GetLastErrorMessage()
    assert camera.StartFixedLineScan(options()) is False and "CaptureMode_FixedLineScan" in tx.GetLastErrorMessage()
    assert camera.Capture(tx.X2_CaptureOptions())  # an area capture still works
    camera.Close()
    tx.X2.Destroy(camera)


def test_the_line_scan_example_saves_its_profiles(tmp_path):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tx.__file__))
    result = subprocess.run([sys.executable, os.path.join(root, "examples", "line_scan.py"), str(tmp_path)],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert GIGE_SN in result.stdout and "profiles of 1600 points" in result.stdout
    low, high = map(float, re.search(r"z (\S+) to (\S+) mm", result.stdout).groups())
    assert low == pytest.approx(960, abs=1) and high == pytest.approx(1000, abs=1)  # the default 40 mm box
    cloud = tx.PointMap.CreateFromFile(str(tmp_path / "line_scan.ply"), tx.Size(), tx.PointMapUnitEnum.Millimeter)
    z = np.asarray(cloud)[..., 2]
    assert np.nanmin(z) == pytest.approx(0.96, abs=1e-3) and np.nanmax(z) == pytest.approx(1.0, abs=1e-3)
    tx.PointMap.Destroy(cloud)


def end_camera(camera, end):
    if end == "close":
        camera.Close()
        assert camera.Open() and not camera.GetFixedLineScanPointMap().IsValid()
        assert "StartFixedLineScan" in tx.GetLastErrorMessage()
        assert camera.StartFixedLineScan(options())  # nothing left running
        camera.Close()
        tx.X2.Destroy(camera)
    elif end == "destroy":
        tx.X2.Destroy(camera)
    else:
        tavix_sim.reset()


@pytest.mark.parametrize("end", ["close", "destroy", "reset"])
@pytest.mark.parametrize("running", [False, True], ids=["finished", "running"])
def test_ending_the_camera_stops_the_scan_and_releases_its_map(end, running):
    tx.SystemInit()
    camera = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
    assert camera.Open()
    if running:
        slow = options(line_scanner_scan_time_ms=60000, auto_set_fixed_rate=False, fixed_rate=0.05)
        assert camera.StartFixedLineScan(slow)
        end_camera(camera, end)  # joins the scan's thread rather than waiting a minute
        return
    assert camera.StartFixedLineScan(options())
    scanned = wait_for_scan(camera)
    assert scanned.IsValid()
    end_camera(camera, end)
    assert not scanned.IsValid()  # the scan's map went with the camera
