"""Camera settings on the virtual device: temperatures, ranges, white balance
ratios, stored capture options, settings files, regions of interest, user
sets, the protective cover, bandwidth and the X2 timestamp."""
import math
import random
import threading
import time

import numpy
import pytest

import PyTavix as tx
import tavix_sim
from conftest import file_size_limit, sdk_calls
from light_law import faintest_sigma_mm

USB_SN = "TS1U24110137"    # X1 only, monochrome, no cover, 1280 x 1024
GIGE_SN = "TD2G25020412"   # X1 and X2, colour, cover, 1600 x 1200
KINDS = ["X1", "X2"]
OPTIONS = {"X1": tx.X1_CaptureOptions, "X2": tx.X2_CaptureOptions}
POLL_LIMIT_S = 10.0  # generous: polling stops at the final state long before


def device(sn=GIGE_SN):
    tx.SystemInit()
    return tx.SystemFindDevice(sn)


def camera(kind, sn=GIGE_SN, opened=True):
    cls = getattr(tx, kind)
    cam = cls.Create(device(sn))
    assert cam.IsValid()
    if opened:
        assert cam.Open() is True
    return cam


def error():
    return tx.GetLastError(), tx.GetLastErrorMessage()


def fields(opts):
    """Every value of an options record, HDR tables included, as plain Python."""
    values = {}
    for name in dir(type(opts)):
        attr = getattr(type(opts), name)
        if isinstance(attr, property):
            v = getattr(opts, name)
            if isinstance(v, tx.ROI):
                v = (v.x, v.y, v.width, v.height)
            elif hasattr(v, "value") and not isinstance(v, (bool, int, float)):
                v = int(v.value)
            values[name] = v
    for table in ["ExposureTime", "Gain", "ScanTimes", "ProjectorBrightness"]:
        get = getattr(opts, "GetHDR%sContent" % table)
        values["hdr_" + table] = [get(i) for i in range(3)]
    return values


def roi(x, y, w, h):
    r = tx.ROI()
    r.x, r.y, r.width, r.height = x, y, w, h
    return r


def unusual_options(kind):
    """A record whose every field differs from the defaults, with values that
    test exact reading back (thirds, pi, tiny and huge doubles)."""
    o = OPTIONS[kind]()
    common = dict(calc_normal=True, calc_normal_radius=7, light_contrast_threshold=9,
                  use_auto_noise_removal=False, noise_removal_distance=0.1 + 0.2,
                  noise_removal_point_number=17, projector_brightness=200, exposure_time_2d=42,
                  exposure_time_3d=7, gain_2d=1 / 3, gain_3d=12.5, gamma_2d=0.7, gamma_3d=1.9,
                  hdr_exposure_times=2, use_projector_capturing_2d_image=False,
                  smoothness=tx.SmoothnessLevel_Strong, downsample_distance=1e-300, scan_times=3,
                  truncate_z_min=-123.456789012345, truncate_z_max=2000 / 3,
                  use_auto_bilateral_filter=False, bilateral_filter_kernal_size=5,
                  bilateral_filter_depth_sigma=math.pi, bilateral_filter_space_sigma=math.e,
                  reflection_filter_threshold=4, smooth_sigma=2.5e-7, enable_2d_in_capture=False,
                  capture_mode=tx.CaptureMode_Fast, confidence_threshold=0.123456789)
    if kind == "X1":
        common.update(transform_to_camera=False, filter_range=-5, phase_filter_range=3)
        scans = [2, 3, 4]
    else:
        common.update(transform_to_camera=tx.CameraID_Right, edge_noise_reduction_threshold=6,
                      correspond2d=True, line_scanner_scan_time_ms=1500,
                      line_scanner_exposure_time_us=250, line_scanner_min_distance=300,
                      line_scanner_max_distance=900, line_scanner_laser_position=12345,
                      line_scanner_brightness_threshold=9, line_scanner_confidence=0.1,
                      projector_color=tx.ProjectorColor_Red, trigger_mode=tx.TriggerMode_FixedRate,
                      encoder_trigger_interval=16, fixed_rate=0.3, auto_set_fixed_rate=False,
                      enable_transfer_control=True, pointcloud_completion=True)
        scans = [1, 5, 8]
    for name, value in common.items():
        setattr(o, name, value)
    o.roi = roi(8, 4, 640, 480)
    for i, (e, g, b, s) in enumerate(zip([5, 60, 100], [0.1, 7.25, 19.9], [1, 120, 240], scans)):
        assert o.SetHDRExposureTimeContent(i, e) and o.SetHDRGainContent(i, g)
        assert o.SetHDRProjectorBrightnessContent(i, b) and o.SetHDRScanTimesContent(i, s)
    defaults = fields(OPTIONS[kind]())
    assert all(v != defaults[k] for k, v in fields(o).items()), "every field must differ from its default"
    return o


def poll_cover(cam, final):
    """Statuses seen until the cover reports `final`."""
    seen = []
    deadline = time.monotonic() + POLL_LIMIT_S
    while time.monotonic() < deadline:
        ok, status = cam.GetProtectiveCoverStatus()
        assert ok is True
        if not seen or seen[-1] != status:
            seen.append(status)
        if status == final:
            return seen
        time.sleep(0.01)
    pytest.fail("the cover never reached %r: %r" % (final, seen))


# ---------------------------------------------------------------------------
# Ranges and temperatures


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("opened", [True, False], ids=["open", "closed"])
def test_ranges_are_the_cameras_limits(kind, opened):
    cam = camera(kind, opened=opened)
    assert cam.GetExposureTimeRange() == (True, 3, 100)
    assert cam.GetGainRange() == (True, 0.0, 24.0)
    assert cam.GetGammaRange() == (True, 0.5, 2.0)


@pytest.mark.parametrize("kind", KINDS)
def test_temperatures_warm_from_room_temperature_and_stay_plausible(kind):
    cam = camera(kind)
    first = cam.GetProjectorTemperature()
    assert first[0] is True and 26.0 <= first[1] <= 26.0 + 18.0 + 10.0
    assert cam.GetProjectorTemperature()[1] >= first[1]  # warming, never cooling while open
    selectors = [tx.CameraTempSelector_Camera, tx.CameraTempSelector_CoreBoard,
                 tx.CameraTempSelector_FpgaCore, tx.CameraTempSelector_Framegrabberboard,
                 tx.CameraTempSelector_Sensor, tx.CameraTempSelector_SensorBoard]
    read = (lambda s: cam.GetCameraTemperature(s)) if kind == "X1" else \
        (lambda s: cam.GetCameraTemperature(tx.CameraID_Left, s))
    values = {}
    for s in selectors:
        ok, celsius = read(s)
        assert ok is True and 20.0 <= celsius <= 70.0
        values[s] = celsius
    assert len(set(values.values())) == len(selectors)  # each sensor has its own reading
    assert values[tx.CameraTempSelector_FpgaCore] > values[tx.CameraTempSelector_Camera]


def test_x2_reads_each_camera_and_refuses_others():
    cam = camera("X2")
    ok, left = cam.GetCameraTemperature(tx.CameraID_Left, tx.CameraTempSelector_Sensor)
    ok2, right = cam.GetCameraTemperature(tx.CameraID_Right, tx.CameraTempSelector_Sensor)
    assert ok and ok2 and right > left  # the second camera runs warmer
    for other in [tx.CameraID_Both, tx.CameraID_3, tx.CameraID_NONE]:
        assert cam.GetCameraTemperature(other, tx.CameraTempSelector_Sensor) == (False, 0.0)
        assert error()[0] == -3


@pytest.mark.parametrize("kind", KINDS)
def test_unknown_temperature_selector_is_refused(kind):
    cam = camera(kind)
    bad = tx.CameraTempSelector(9)
    result = cam.GetCameraTemperature(bad) if kind == "X1" else cam.GetCameraTemperature(tx.CameraID_Left, bad)
    assert result == (False, 0.0)
    assert error() == (-3, "unknown temperature selector 9")


# ---------------------------------------------------------------------------
# White balance ratios


def test_balance_ratios_round_trip_as_32_bit_floats():
    cam = camera("X1")
    for sel in [tx.BalanceSelector_Red, tx.BalanceSelector_Green, tx.BalanceSelector_Blue]:
        assert cam.GetBalanceRatio(sel) == (True, 1.0)
        assert cam.GetBalanceRange(sel) == (True, 0.25, 4.0)
    assert cam.SetBalanceRatio(tx.BalanceSelector_Red, 1 / 3) is True
    assert cam.SetBalanceRatio(tx.BalanceSelector_Blue, 4.0) is True
    assert cam.GetBalanceRatio(tx.BalanceSelector_Red) == (True, 0.3333333432674408)
    assert cam.GetBalanceRatio(tx.BalanceSelector_Green) == (True, 1.0)
    assert cam.GetBalanceRatio(tx.BalanceSelector_Blue) == (True, 4.0)


@pytest.mark.parametrize("ratio", [0.24, 4.01, -1.0, math.nan, math.inf])
def test_balance_ratio_outside_its_range_is_refused_and_nothing_changes(ratio):
    cam = camera("X1")
    assert cam.SetBalanceRatio(tx.BalanceSelector_Green, 2.0) is True
    assert cam.SetBalanceRatio(tx.BalanceSelector_Green, ratio) is False
    assert error() == (-3, "balance ratio must be 0.25 to 4")
    assert cam.GetBalanceRatio(tx.BalanceSelector_Green) == (True, 2.0)


def test_balance_selector_none_is_refused():
    cam = camera("X1")
    assert cam.SetBalanceRatio(tx.BalanceSelector_None, 1.0) is False
    assert error()[0] == -3
    assert cam.GetBalanceRatio(tx.BalanceSelector_None) == (False, 0.0)
    assert cam.GetBalanceRange(tx.BalanceSelector_None) == (False, 0.0, 0.0)


def test_monochrome_device_has_no_balance():
    cam = camera("X1", USB_SN)
    for call in [lambda: cam.SetBalanceRatio(tx.BalanceSelector_Red, 1.0),
                 lambda: cam.GetBalanceRatio(tx.BalanceSelector_Red),
                 lambda: cam.GetBalanceRange(tx.BalanceSelector_Red)]:
        result = call()
        assert (result if isinstance(result, bool) else result[0]) is False
        assert error()[0] == -4 and "monochrome" in error()[1]


# ---------------------------------------------------------------------------
# Capture-option parameters stored on the device


@pytest.mark.parametrize("kind", KINDS)
def test_load_without_save_gives_the_defaults(kind):
    ok, loaded = camera(kind).LoadCaptureOptionParameters()
    assert ok is True
    assert fields(loaded) == fields(OPTIONS[kind]())


@pytest.mark.parametrize("kind", KINDS)
def test_saved_parameters_survive_close_open_and_new_handles_until_reset(kind):
    saved = unusual_options(kind)
    cam = camera(kind)
    assert cam.SaveCaptureOptionParameters(saved) is True
    cam.Close()
    getattr(tx, kind).Destroy(cam)
    again = camera(kind)
    ok, loaded = again.LoadCaptureOptionParameters()
    assert ok is True and fields(loaded) == fields(saved)
    tavix_sim.reset()
    ok, loaded = camera(kind).LoadCaptureOptionParameters()
    assert ok is True and fields(loaded) == fields(OPTIONS[kind]())


def test_x1_and_x2_records_are_stored_apart_and_per_device():
    x1 = camera("X1")
    saved = unusual_options("X1")
    assert x1.SaveCaptureOptionParameters(saved) is True
    x1.Close()
    x2 = camera("X2")
    assert fields(x2.LoadCaptureOptionParameters()[1]) == fields(tx.X2_CaptureOptions())
    x2.Close()
    other = camera("X1", USB_SN)
    assert fields(other.LoadCaptureOptionParameters()[1]) == fields(tx.X1_CaptureOptions())


def bad(kind, **changes):
    o = OPTIONS[kind]()
    for name, value in changes.items():
        if name == "roi":
            o.roi = roi(*value)
        else:
            setattr(o, name, value)
    return o


BAD_OPTIONS = [
    ("exposure_time_2d", dict(exposure_time_2d=2)),
    ("exposure_time_3d", dict(exposure_time_3d=101)),
    ("gain_2d", dict(gain_2d=24.5)),
    ("gain_3d", dict(gain_3d=math.nan)),
    ("gamma_2d", dict(gamma_2d=0.4)),
    ("gamma_3d", dict(gamma_3d=2.5)),
    ("projector_brightness", dict(projector_brightness=0)),
    ("hdr_exposure_times", dict(hdr_exposure_times=4)),
    ("scan_times", dict(scan_times=0)),
    ("roi", dict(roi=(1, 0, 64, 64))),
    ("capture_mode", dict(capture_mode=tx.CaptureMode_FixedLineScan)),  # the GigE device has it; X1 USB not
    ("truncate_z_min", dict(truncate_z_min=math.nan)),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("field, changes", BAD_OPTIONS, ids=[b[0] for b in BAD_OPTIONS])
def test_parameters_outside_the_limits_are_refused_and_the_stored_ones_kept(kind, field, changes):
    sn = USB_SN if (field == "capture_mode" and kind == "X1") else GIGE_SN
    if field == "capture_mode" and kind == "X2":
        changes = dict(capture_mode=tx.CaptureMode_SwingLineScan)  # not among the GigE device's modes
    cam = camera(kind, sn)
    saved = unusual_options(kind)
    if sn == USB_SN:
        saved.roi = roi(0, 0, 0, 0)
    assert cam.SaveCaptureOptionParameters(saved) is True
    assert cam.SaveCaptureOptionParameters(bad(kind, **changes)) is False
    code, message = error()
    assert code == -3 and message.startswith("options: " + field + " ")
    assert fields(cam.LoadCaptureOptionParameters()[1]) == fields(saved)


def test_x2_options_naming_a_camera_the_device_lacks_are_refused():
    cam = camera("X2")
    assert cam.SaveCaptureOptionParameters(bad("X2", transform_to_camera=tx.CameraID_Both)) is False
    assert error()[1].startswith("options: transform_to_camera ")


# ---------------------------------------------------------------------------
# Automatic settings, measured on the rendered scene

BALANCE = (tx.BalanceSelector_Red, tx.BalanceSelector_Green, tx.BalanceSelector_Blue)
PATCH = (400, 300, 320, 240)  # a region on the 1600 x 1200 colour sensor


def grey_plane(distance=1.0, albedo=0.5):
    """Only a uniform grey plane in view, `distance` metres ahead."""
    tavix_sim.set_scene("plane", pose=[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, distance], [0, 0, 0, 1]],
                        albedo=albedo)


def captured(cam, opts, region=PATCH):
    """Mean level per channel of the region in a 2D capture."""
    assert cam.Capture2D(opts) is True
    x, y, w, h = region
    pixels = numpy.asarray(cam.GetImage()).astype(float)[y:y + h, x:x + w]
    return pixels.reshape(-1, pixels.shape[-1] if pixels.ndim == 3 else 1).mean(axis=0)


def ratios(cam):
    return [cam.GetBalanceRatio(s)[1] for s in BALANCE]


@pytest.mark.parametrize("target", [80, 128, 220])
@pytest.mark.parametrize("gamma", [1.0, 1.8])
def test_auto_white_balance_makes_the_grey_patch_grey_at_the_target(target, gamma):
    grey_plane()
    cam = camera("X1")
    opts = tx.X1_CaptureOptions()
    opts.gamma_2d = gamma
    before = captured(cam, opts)
    assert max(before) - min(before) > 10  # the warm room light tints the grey
    assert cam.AutoWhiteBalance(target, opts, roi(*PATCH)) is True
    after = captured(cam, opts)
    assert all(abs(level - target) <= 1.5 for level in after), after


def test_auto_white_balance_on_the_whole_image_balances_its_average():
    cam = camera("X1")  # the default scene: wall, solids, board, a grey patch
    opts = tx.X1_CaptureOptions()
    assert cam.AutoWhiteBalance(100, opts, tx.ROI()) is True
    full = captured(cam, opts, (0, 0, 1600, 1200))
    assert all(abs(level - 100) <= 2.0 for level in full), full


def test_x2_balances_like_x1_on_the_same_device(tmp_path):
    grey_plane()
    cam = camera("X1")
    assert cam.AutoWhiteBalance(150, tx.X1_CaptureOptions(), roi(*PATCH)) is True
    expected = ratios(cam)
    assert len(set(expected)) == 3
    cam.Close()
    x2 = camera("X2")
    assert x2.AutoWhiteBalance(150, tx.X2_CaptureOptions(), roi(*PATCH)) is True
    # X2 has no balance getters: its ratios show in its settings file.
    path = tmp_path / "x2.txt"
    assert x2.SaveSettingToFile(str(path)) is True
    written = [l.split("=")[1] for l in path.read_text().splitlines() if l.startswith("balance_")]
    assert [float(numpy.float32(v)) for v in written] == expected


AWB_REFUSALS = [
    ("target 0", dict(target=0), -3, "target grey level must be 1 to 255"),
    ("target 256", dict(target=256), -3, "target grey level must be 1 to 255"),
    ("out of reach", dict(target=255, exposure_time_2d=3), -3,
     "grey level 255 is out of reach of balance ratios 0.25 to 4 at this exposure"),
    ("region off its steps", dict(region=(3, 0, 64, 64)), -3,
     "the region is outside the sensor, off its steps or of a refused size (see GetRoiRange)"),
    ("bad options", dict(gain_2d=30.0), -3, "options: gain_2d = 30 is outside 0 to 24 dB"),
    ("black scene", dict(albedo=0.0), -7, "the region is too dark to balance: lengthen the exposure"),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("case, args, code, message", AWB_REFUSALS, ids=[a[0] for a in AWB_REFUSALS])
def test_auto_white_balance_refusals_change_nothing(kind, case, args, code, message, tmp_path):
    grey_plane(albedo=args.get("albedo", 0.5))
    cam = camera(kind)
    opts = OPTIONS[kind]()
    for name in ("exposure_time_2d", "gain_2d"):
        if name in args:
            setattr(opts, name, args[name])
    before, after = tmp_path / "before.txt", tmp_path / "after.txt"
    assert cam.SaveSettingToFile(str(before)) is True
    assert cam.AutoWhiteBalance(args.get("target", 128), opts, roi(*args.get("region", PATCH))) is False
    assert error() == (code, message)
    assert cam.SaveSettingToFile(str(after)) is True
    assert before.read_text() == after.read_text()


def test_monochrome_devices_have_no_white_balance():
    cam = camera("X1", USB_SN)
    assert cam.AutoWhiteBalance(128, tx.X1_CaptureOptions(), tx.ROI()) is False
    assert error() == (-4, "the device's cameras are monochrome: there is no colour balance")


def expected_tolerance(exposure_ms, gamma=1.0):
    """Half a step of exposure time, in grey levels around 128, plus rounding."""
    return 128 * ((1 + 1 / exposure_ms) ** gamma - 1) / 2 + 1.5


@pytest.mark.parametrize("albedo, gamma", [(0.15, 1.0), (0.5, 1.0), (0.9, 1.0), (0.3, 0.6), (0.3, 1.8)])
def test_auto_2d_exposure_brings_the_region_to_mid_grey(albedo, gamma):
    grey_plane(albedo=albedo)
    cam = camera("X1")
    given = tx.X1_CaptureOptions()
    given.gamma_2d = gamma
    ok, derived = cam.GetAuto2DExposureTime(given, roi(*PATCH))
    assert ok is True and derived.gain_2d == 0.0
    level = captured(cam, derived).mean()
    tolerance = expected_tolerance(derived.exposure_time_2d, gamma)
    assert abs(level - 128) <= tolerance, (derived.exposure_time_2d, level)
    changed = {k for k, v in fields(derived).items() if v != fields(given)[k]}
    assert changed <= {"exposure_time_2d"}


def test_auto_2d_exposure_adds_gain_only_when_time_runs_out():
    grey_plane(albedo=0.01)
    cam = camera("X1")
    ok, derived = cam.GetAuto2DExposureTime()
    assert ok is True
    assert derived.exposure_time_2d == 100 and 0.0 < derived.gain_2d <= 24.0
    assert abs(captured(cam, derived, (0, 0, 1600, 1200)).mean() - 128) <= 2.0


def test_auto_2d_exposure_fails_where_nothing_can_be_seen():
    grey_plane(albedo=0.0)
    cam = camera("X1")
    given = tx.X1_CaptureOptions()
    ok, derived = cam.GetAuto2DExposureTime(given)
    assert ok is False
    assert error() == (-7, "the region stays dark at the longest exposure and the highest gain")
    assert fields(derived) == fields(given)


@pytest.mark.parametrize("kind", KINDS)
def test_x1_and_x2_derive_the_same_settings_from_the_same_view(kind):
    grey_plane(albedo=0.3)
    cam = camera(kind)
    auto_2d = cam.GetAuto2DExposureTime()
    full = cam.GetAutoCaptureSetting()
    assert auto_2d[0] is True and full[0] is True
    assert (full[1].exposure_time_2d, full[1].gain_2d) == (auto_2d[1].exposure_time_2d, auto_2d[1].gain_2d)
    cam.Close()
    other = camera("X2" if kind == "X1" else "X1")
    assert other.GetAuto2DExposureTime()[1].exposure_time_2d == auto_2d[1].exposure_time_2d


@pytest.mark.parametrize("kind", KINDS)
def test_auto_capture_lengthens_the_3d_exposure_for_darker_scenes(kind):
    exposures = []
    for albedo in (0.8, 0.2):
        grey_plane(albedo=albedo)
        cam = camera(kind)
        ok, derived = cam.GetAutoCaptureSetting()
        assert ok is True
        exposures.append(derived.exposure_time_3d * 10 ** (derived.gain_3d / 20))
        assert cam.SaveCaptureOptionParameters(derived) is True  # within every limit
        tavix_sim.reset()
    assert exposures[1] > 2.5 * exposures[0]


@pytest.mark.parametrize("kind", KINDS)
def test_auto_hdr_fills_the_tables_with_usable_exposures(kind):
    cam = camera(kind)
    given = OPTIONS[kind]()
    ok, derived = cam.GetAutoHdrCaptureSetting(given)
    assert ok is True and 1 <= derived.hdr_exposure_times <= 3
    times = [derived.GetHDRExposureTimeContent(i) * 10 ** (derived.GetHDRGainContent(i) / 20) for i in range(3)]
    assert times == sorted(times)
    assert all(derived.GetHDRProjectorBrightnessContent(i) == given.projector_brightness for i in range(3))
    assert cam.SaveCaptureOptionParameters(derived) is True


def test_auto_hdr_follows_the_scene():
    grey_plane(albedo=0.05)
    dark = camera("X1").GetAutoHdrCaptureSetting()[1]
    tavix_sim.reset()
    grey_plane(albedo=0.9)
    bright = camera("X1").GetAutoHdrCaptureSetting()[1]
    assert dark.GetHDRExposureTimeContent(0) * 10 ** (dark.GetHDRGainContent(0) / 20) > \
        3 * bright.GetHDRExposureTimeContent(0)


@pytest.mark.parametrize("kind", KINDS)
def test_auto_noise_removal_follows_the_point_spacing(kind):
    distances = []
    for metres in (1.0, 2.0):
        grey_plane(distance=metres)
        cam = camera(kind)
        given = OPTIONS[kind]()
        ok, derived = cam.GetAutoNoiseRemovalSetting(given)
        assert ok is True and derived.noise_removal_point_number == 20
        changed = {k for k, v in fields(derived).items() if v != fields(given)[k]}
        assert changed == {"noise_removal_distance", "noise_removal_point_number"}
        distances.append(derived.noise_removal_distance)
        tavix_sim.reset()
    # Five point spacings (depth over focal length, in millimetres), or six
    # sigmas of the faintest fringes measurable at that depth if larger.
    for metres, distance in zip((1.0, 2.0), distances):
        faintest = faintest_sigma_mm(GIGE_SN, 1000 * metres, tx.X1_CaptureOptions())
        assert distance == pytest.approx(max(5 * 1000 * metres / 1880.25, 6 * faintest), rel=0.02)
    assert distances[1] > 2 * distances[0]  # the noise grows faster than the spacing


def test_auto_noise_removal_respects_downsampling():
    cam = camera("X1")
    given = tx.X1_CaptureOptions()
    given.downsample_distance = 4.0
    ok, derived = cam.GetAutoNoiseRemovalSetting(given)
    assert ok is True and derived.noise_removal_distance == pytest.approx(20.0)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("member", ["GetAutoCaptureSetting", "GetAutoHdrCaptureSetting", "GetAuto2DExposureTime"])
def test_auto_settings_refuse_bad_options_and_regions(kind, member):
    cam = camera(kind)
    given = OPTIONS[kind]()
    given.gamma_2d = 3.0
    ok, derived = getattr(cam, member)(given)
    assert ok is False and error() == (-3, "options: gamma_2d = 3 is outside 0.5 to 2")
    assert fields(derived) == fields(given)
    ok, derived = getattr(cam, member)(OPTIONS[kind](), roi(0, 0, 1616, 64))
    assert ok is False and error()[0] == -3 and "GetRoiRange" in error()[1]


def test_captures_warm_the_device():
    cam = camera("X1", USB_SN)
    before = cam.GetProjectorTemperature()[1]
    for _ in range(8):
        assert cam.Capture2D() is True
    # 8 of the 50 captures that bring 63% of the 10 degrees captures add; time only adds more.
    assert cam.GetProjectorTemperature()[1] >= before + 10 * (1 - math.exp(-8 / 50)) - 0.01


# ---------------------------------------------------------------------------
# User sets


@pytest.mark.parametrize("kind", KINDS)
def test_user_sets_have_names_and_a_current_one_kept_by_the_device(kind):
    cam = camera(kind)
    assert [cam.GetUserSetName(i) for i in range(4)] == [
        (True, "Default"), (True, "UserSet1"), (True, "UserSet2"), (True, "UserSet3")]
    assert cam.GetCurrentUserSet() == (True, 0)
    assert cam.SetUserSetName(2, "bright parts") is True
    assert cam.SetCurrentUserSet(3) is True
    cam.Close()
    cam = camera("X2" if kind == "X1" else "X1")  # the other kind of handle on the same device
    assert cam.GetUserSetName(2) == (True, "bright parts")
    assert cam.GetCurrentUserSet() == (True, 3)


@pytest.mark.parametrize("kind", KINDS)
def test_user_set_names_hold_63_bytes(kind):
    cam = camera(kind)
    longest = "é" * 31 + "x"  # 63 bytes of UTF-8
    assert cam.SetUserSetName(1, longest) is True
    assert cam.GetUserSetName(1) == (True, longest)
    assert cam.SetUserSetName(1, longest + "y") is False
    assert error() == (-3, "user set names hold at most 63 bytes")
    assert cam.SetUserSetName(1, None) is False
    assert error() == (-3, "name is null")
    assert cam.GetUserSetName(1) == (True, longest)
    assert cam.SetUserSetName(1, "") is True
    assert cam.GetUserSetName(1) == (True, "")


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("index", [-1, 4, 2**31 - 1])
def test_user_set_index_outside_0_to_3_is_refused(kind, index):
    cam = camera(kind)
    assert cam.SetCurrentUserSet(index) is False
    assert error()[0] == -3 and "does not exist" in error()[1]
    assert cam.SetUserSetName(index, "x") is False
    assert cam.GetUserSetName(index) == (False, "")
    assert cam.GetCurrentUserSet() == (True, 0)


@pytest.mark.parametrize("kind", KINDS)
def test_each_user_set_stores_its_own_capture_options(kind):
    cam = camera(kind)
    saved = unusual_options(kind)
    assert cam.SaveCaptureOptionParameters(saved) is True
    assert cam.SetCurrentUserSet(1) is True
    assert fields(cam.LoadCaptureOptionParameters()[1]) == fields(OPTIONS[kind]())
    assert cam.SetCurrentUserSet(0) is True
    assert fields(cam.LoadCaptureOptionParameters()[1]) == fields(saved)


# ---------------------------------------------------------------------------
# Settings files


def settings_state(cam, kind):
    state = {"options": fields(cam.LoadCaptureOptionParameters()[1]),
             "user_set": cam.GetCurrentUserSet(),
             "names": [cam.GetUserSetName(i) for i in range(4)]}
    if kind == "X1":
        state["balance"] = [cam.GetBalanceRatio(s) for s in
                            (tx.BalanceSelector_Red, tx.BalanceSelector_Green, tx.BalanceSelector_Blue)]
    return state


def configure(cam, kind):
    assert cam.SetCurrentUserSet(2) is True
    assert cam.SaveCaptureOptionParameters(unusual_options(kind)) is True
    assert cam.SetUserSetName(0, 'quote " backslash \\ tab \t newline \n = # end') is True
    assert cam.SetUserSetName(3, "Ünïcode ✓") is True
    assert cam.SetBandwidth(77.7) is True
    if kind == "X1":
        assert cam.SetBalanceRatio(tx.BalanceSelector_Red, 1 / 3) is True
        assert cam.SetBalanceRatio(tx.BalanceSelector_Blue, 3.999) is True


@pytest.mark.parametrize("kind", KINDS)
def test_settings_file_loads_back_exactly(kind, tmp_path):
    cam = camera(kind)
    configure(cam, kind)
    before = settings_state(cam, kind)
    path = tmp_path / "settings.txt"
    assert cam.SaveSettingToFile(str(path)) is True
    cam.Close()
    tavix_sim.reset()  # a factory-fresh device
    cam = camera(kind)
    assert settings_state(cam, kind) != before
    assert cam.LoadSettingFromFile(str(path)) is True
    assert settings_state(cam, kind) == before
    # The bandwidth came back too: saving again writes the same file.
    again = tmp_path / "again.txt"
    assert cam.SaveSettingToFile(str(again)) is True
    assert again.read_bytes() == path.read_bytes()


def test_settings_file_is_readable_key_value_text(tmp_path):
    cam = camera("X1")
    configure(cam, "X1")
    path = tmp_path / "settings.txt"
    assert cam.SaveSettingToFile(str(path)) is True
    lines = path.read_text(encoding="utf-8").splitlines()
    assert lines[0].startswith("#") and lines[1] == "camera = X1"
    for line in ["user_set = 2", "exposure_time_2d = 42", "bandwidth = 77.7",
                 "noise_removal_distance = 0.30000000000000004", "smoothness = SmoothnessLevel_Strong",
                 "capture_mode = CaptureMode_Fast", "roi = 8 4 640 480", "hdr_exposure_time_content = 5 60 100",
                 'user_set_name_0 = "quote \\" backslash \\\\ tab \\t newline \\n = # end"',
                 'user_set_name_3 = "Ünïcode ✓"', "transform_to_camera = false"]:
        assert line in lines


def test_names_that_are_not_utf8_are_escaped_and_load_back(tmp_path):
    cam = camera("X1")
    assert cam.SetUserSetName(1, b"caf\xe9 \xff") is True
    path = tmp_path / "latin1.txt"
    assert cam.SaveSettingToFile(str(path)) is True
    text = path.read_bytes().decode("utf-8")  # the file stays UTF-8
    assert 'user_set_name_1 = "caf\\xe9 \\xff"' in text.splitlines()
    assert cam.SetUserSetName(1, "other") is True
    assert cam.LoadSettingFromFile(str(path)) is True
    again = tmp_path / "again.txt"
    assert cam.SaveSettingToFile(str(again)) is True
    assert again.read_bytes() == path.read_bytes()


def test_hand_written_settings_change_only_what_they_name(tmp_path):
    cam = camera("X2")
    path = tmp_path / "edit.txt"
    path.write_text("# my settings\n\ncamera = X2\n  exposure_time_3d =  55  \r\ncapture_mode = 1\n"
                    "user_set_name_1 = \"scan \\x41\"\n", encoding="utf-8")
    assert cam.LoadSettingFromFile(str(path)) is True
    loaded = cam.LoadCaptureOptionParameters()[1]
    expected = tx.X2_CaptureOptions()
    expected.exposure_time_3d = 55
    expected.capture_mode = tx.CaptureMode_Fast
    assert fields(loaded) == fields(expected)
    assert cam.GetUserSetName(1) == (True, "scan A")


MALFORMED = [
    ("exposure_time_2d = 10\n", "line 1: the first setting must be 'camera = X1' or 'camera = X2'"),
    ("camera = X2\n", "line 1: these are settings of an X2 camera, not of an X1 camera"),
    ("camera = X1\nexposure_time_2d 10\n", "line 2: expected 'key = value'"),
    ("camera = X1\nexposure_time_2d = ten\n", "line 2: exposure_time_2d: expected an integer, got 'ten'"),
    ("camera = X1\nexposure_time_2d = 10 11\n", "line 2: exposure_time_2d: expected one value"),
    ("camera = X1\nexposure = 10\n", "line 2: unknown setting 'exposure'"),
    ("camera = X1\n\n# x\nexposure_time_2d = 10\nexposure_time_2d = 12\n",
     "line 5: 'exposure_time_2d' is set twice (first on line 4)"),
    ("camera = X1\nexposure_time_2d = 200\n", "line 2: exposure_time_2d = 200 is outside 3 to 100 ms"),
    ("camera = X1\ngain_2d = nan\n", "line 2: gain_2d = nan is outside 0 to 24 dB"),
    ("camera = X1\nfilter_range = 4294967296\n", "line 2: filter_range: '4294967296' is out of range for this setting"),
    ("camera = X1\ncapture_mode = CaptureMode_Best\n", "line 2: capture_mode: unknown value 'CaptureMode_Best'"),
    ("camera = X1\nhdr_gain_content = 1 2\n", "line 2: hdr_gain_content: expected 3 values"),
    ("camera = X1\nroi = 0 0 100 100\n", "line 2: roi = (0, 0, 100, 100) is not a region of this camera (see GetRoiRange)"),
    ("camera = X1\nuser_set = 4\n", "line 2: user_set must be 0 to 3"),
    ("camera = X1\nuser_set_name_2 = unquoted\n", "line 2: user_set_name_2: expected a text in double quotes"),
    ("camera = X1\nuser_set_name_2 = \"%s\"\n" % ("x" * 64), "line 2: user_set_name_2 holds at most 63 bytes"),
    ("camera = X1\nuser_set_name_2 = \"a\\x00\"\n", "line 2: user_set_name_2: '\\x' needs two hex digits (not 00)"),
    ("camera = X1\nbalance_red = 5\n", "line 2: balance_red must be 0.25 to 4"),
    ("camera = X1\nbandwidth = 500\n", "line 2: bandwidth must be 10 to 118 MB/s on this port"),
    ("camera = X1\ncalc_normal = yes\n", "line 2: calc_normal: expected true or false, got 'yes'"),
    ("# nothing\n", "no settings: the file needs a 'camera = X1' or 'camera = X2' line"),
]


@pytest.mark.parametrize("text, reason", MALFORMED, ids=[m[1][:40] for m in MALFORMED])
def test_malformed_settings_fail_naming_the_line_and_change_nothing(tmp_path, text, reason):
    cam = camera("X1")
    configure(cam, "X1")
    before = settings_state(cam, "X1")
    path = tmp_path / "bad.txt"
    path.write_text(text, encoding="utf-8")
    assert cam.LoadSettingFromFile(str(path)) is False
    assert error() == (-6, "%s: %s" % (path, reason))
    assert settings_state(cam, "X1") == before


def test_balance_lines_are_refused_by_a_monochrome_camera(tmp_path):
    cam = camera("X1", USB_SN)
    path = tmp_path / "mono.txt"
    assert cam.SaveSettingToFile(str(path)) is True
    assert "balance" not in path.read_text()
    path.write_text("camera = X1\nbalance_red = 1\n")
    assert cam.LoadSettingFromFile(str(path)) is False
    assert error()[1].endswith("line 2: balance_red: this camera has no colour balance")


@pytest.mark.parametrize("kind", KINDS)
def test_missing_or_unwritable_settings_files_fail_with_a_file_error(kind, tmp_path):
    cam = camera(kind)
    missing = tmp_path / "missing.txt"
    assert cam.LoadSettingFromFile(str(missing)) is False
    assert error() == (-6, "cannot open %s: No such file or directory" % missing)
    nowhere = tmp_path / "no-such-dir" / "s.txt"
    assert cam.SaveSettingToFile(str(nowhere)) is False
    assert error()[0] == -6 and str(nowhere) in error()[1]
    assert cam.SaveSettingToFile(None) is False and error() == (-3, "file name is null")
    assert cam.LoadSettingFromFile(str(tmp_path)) is False and error()[0] == -6


def test_a_failed_save_keeps_the_previous_file_whole(tmp_path):
    cam = camera("X2")
    path = tmp_path / "settings.txt"
    assert cam.SaveSettingToFile(str(path)) is True
    before = path.read_bytes()
    assert cam.SetUserSetName(1, "changed") is True
    with file_size_limit(100):
        assert cam.SaveSettingToFile(str(path)) is False
    assert error()[0] == -6 and str(path) in error()[1]
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["settings.txt"]  # no temporary left behind


# ---------------------------------------------------------------------------
# Regions of interest


@pytest.mark.parametrize("kind, sn, width, height", [
    ("X1", USB_SN, 1280, 1024), ("X1", GIGE_SN, 1600, 1200), ("X2", GIGE_SN, 1600, 1200)])
@pytest.mark.parametrize("opened", [True, False], ids=["open", "closed"])
def test_roi_range_follows_the_sensor(kind, sn, width, height, opened):
    ok, r = camera(kind, sn, opened).GetRoiRange()
    assert ok is True
    assert (r.x_step, r.y_step, r.width_step, r.height_step) == (8, 4, 16, 8)
    assert (r.width_min, r.height_min, r.width_max, r.height_max) == (64, 64, width, height)


ROIS = [  # on the 1280 x 1024 sensor
    ((0, 0, 0, 0), True),            # the whole image
    ((0, 0, 64, 64), True),
    ((1216, 960, 64, 64), True),      # the bottom right corner
    ((0, 0, 1280, 1024), True),
    ((8, 4, 16 * 20, 8 * 30), True),
    ((4, 0, 64, 64), False),         # x off its step
    ((0, 2, 64, 64), False),         # y off its step
    ((0, 0, 72, 64), False),         # width off its step
    ((0, 0, 64, 68), False),         # height off its step
    ((0, 0, 48, 64), False),         # too narrow
    ((0, 0, 64, 56), False),         # too low
    ((8, 0, 1280, 64), False),       # past the right edge
    ((0, 4, 64, 1024), False),       # past the bottom
    ((-8, 0, 64, 64), False),
    ((0, 0, 1296, 64), False),
    ((2**31 - 8, 0, 64, 64), False),  # no overflow past the edge
    ((0, 0, 0, 64), False),
]


@pytest.mark.parametrize("region, valid", ROIS, ids=[str(r[0]) for r in ROIS])
def test_check_roi_accepts_only_regions_on_the_sensor_and_its_steps(region, valid):
    cam = camera("X1", USB_SN)
    assert cam.CheckRoi(roi(*region)) is valid
    assert error()[0] == (0 if valid else -3)


ADJUSTED = [  # on the 1280 x 1024 sensor
    ((0, 0, 0, 0), (0, 0, 0, 0)),
    ((3, 5, 70, 70), (0, 4, 64, 72)),
    ((4, 6, 72, 68), (8, 8, 80, 72)),          # ties go up
    ((-50, -50, 10, 10), (0, 0, 64, 64)),
    ((1270, 1020, 100, 100), (1184, 920, 96, 104)),  # kept inside
    ((0, 0, 5000, 5000), (0, 0, 1280, 1024)),
    ((2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1), (0, 0, 1280, 1024)),
    ((-2**31, -2**31, -2**31, -2**31), (0, 0, 64, 64)),
]


@pytest.mark.parametrize("region, expected", ADJUSTED, ids=[str(a[0]) for a in ADJUSTED])
def test_auto_adjust_roi_snaps_to_the_nearest_valid_region(region, expected):
    cam = camera("X1", USB_SN)
    given = roi(*region)
    out = cam.AutoAdjustRoi(given)
    assert (out.x, out.y, out.width, out.height) == expected
    assert (given.x, given.y, given.width, given.height) == region
    assert cam.CheckRoi(out) is True


@pytest.mark.parametrize("kind", KINDS)
def test_auto_adjust_roi_always_gives_a_valid_region_and_keeps_valid_ones(kind):
    cam = camera(kind, opened=False)
    rng = random.Random(5)
    for _ in range(300):
        region = roi(*(rng.randint(-100, 2200) for _ in range(4)))
        out = cam.AutoAdjustRoi(region)
        assert cam.CheckRoi(out) is True
        again = cam.AutoAdjustRoi(out)
        assert (again.x, again.y, again.width, again.height) == (out.x, out.y, out.width, out.height)


# ---------------------------------------------------------------------------
# Protective cover


@pytest.mark.parametrize("kind", KINDS)
def test_cover_moves_synchronously(kind):
    cam = camera(kind)
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Closed)
    assert cam.OpenProtectiveCover() is True
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Open)
    assert cam.OpenProtectiveCover() is True  # already open
    assert cam.CloseProtectiveCover() is True
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Closed)
    assert cam.OpenProtectiveCover() is True
    assert cam.ResetProtectiveCover() is True
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Closed)


@pytest.mark.parametrize("kind", KINDS)
def test_cover_moves_in_the_background(kind):
    cam = camera(kind)
    assert cam.OpenProtectiveCoverAsync() is True
    assert cam.OpenProtectiveCoverAsync() is True  # opening while opening is fine
    assert poll_cover(cam, tx.ProtectiveCoverStatus_Open) in (
        [tx.ProtectiveCoverStatus_Opening, tx.ProtectiveCoverStatus_Open], [tx.ProtectiveCoverStatus_Open])
    assert cam.CloseProtectiveCoverAsync() is True
    assert poll_cover(cam, tx.ProtectiveCoverStatus_Closed)[-1] == tx.ProtectiveCoverStatus_Closed


def test_closing_interrupts_opening_and_the_state_lives_on_the_device():
    cam = camera("X1")
    assert cam.OpenProtectiveCoverAsync() is True
    assert cam.CloseProtectiveCoverAsync() is True
    seen = poll_cover(cam, tx.ProtectiveCoverStatus_Closed)
    assert tx.ProtectiveCoverStatus_Open not in seen
    assert cam.OpenProtectiveCover() is True
    cam.Close()
    other = camera("X2")
    assert other.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Open)


def test_a_synchronous_move_waits_for_a_background_one_going_its_way():
    cam = camera("X1")
    assert cam.OpenProtectiveCoverAsync() is True
    assert cam.OpenProtectiveCover() is True
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Open)


def test_settings_from_many_threads_stay_consistent():
    x1 = camera("X1")
    errors = []

    def work(i):
        try:
            for n in range(30):
                opts = tx.X1_CaptureOptions()
                opts.exposure_time_2d = 3 + (i * 30 + n) % 98
                assert x1.SaveCaptureOptionParameters(opts) is True
                assert 3 <= x1.LoadCaptureOptionParameters()[1].exposure_time_2d <= 100
                assert x1.SetUserSetName(i % 4, "thread %d" % i) is True
                assert x1.GetUserSetName(i % 4)[1].startswith("thread ")
                assert (x1.OpenProtectiveCoverAsync() if n % 2 else x1.CloseProtectiveCoverAsync()) is True
                assert x1.GetProtectiveCoverStatus()[0] is True
        except AssertionError as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert x1.CloseProtectiveCoverAsync() is True
    poll_cover(x1, tx.ProtectiveCoverStatus_Closed)


COVER_MEMBERS = ["OpenProtectiveCover", "CloseProtectiveCover", "ResetProtectiveCover",
                 "OpenProtectiveCoverAsync", "CloseProtectiveCoverAsync", "GetProtectiveCoverStatus"]


@pytest.mark.parametrize("member", COVER_MEMBERS)
def test_devices_without_cover_refuse_it(member):
    cam = camera("X1", USB_SN)
    result = getattr(cam, member)()
    assert result in (False, (False, tx.ProtectiveCoverStatus_Unknown))
    assert error() == (-4, "the device has no protective cover")


# ---------------------------------------------------------------------------
# Bandwidth


@pytest.mark.parametrize("kind, sn, low, high", [
    ("X1", USB_SN, 20.0, 380.0), ("X1", GIGE_SN, 10.0, 118.0), ("X2", GIGE_SN, 10.0, 118.0)])
def test_bandwidth_is_limited_by_the_port(kind, sn, low, high):
    cam = camera(kind, sn)
    assert cam.SetBandwidth(low) is True and cam.SetBandwidth(high) is True
    for value in [low - 0.5, high + 0.5, 0.0, -1.0, math.nan, math.inf]:
        assert cam.SetBandwidth(value) is False
        assert error()[0] == -3 and "MB/s" in error()[1]


# ---------------------------------------------------------------------------
# X2 timestamp


def test_timestamp_counts_microseconds_since_open_or_reset():
    cam = camera("X2", opened=False)
    assert cam.GetTimestamp() == (False, 0)
    assert error()[0] == -7
    before_open = time.monotonic()
    assert cam.Open() is True
    after_open = time.monotonic()
    time.sleep(0.02)
    read_at = time.monotonic()
    ok, since_open = cam.GetTimestamp()
    after_read = time.monotonic()
    assert ok is True
    assert (read_at - after_open) * 1e6 - 1000 <= since_open <= (after_read - before_open) * 1e6 + 1000
    before_reset = time.monotonic()
    assert cam.ResetTimestamp() is True
    ok, since_reset = cam.GetTimestamp()
    assert ok is True and since_reset <= (time.monotonic() - before_reset) * 1e6 + 1000
    assert since_reset < since_open
    assert cam.GetTimestamp()[1] >= since_reset


# ---------------------------------------------------------------------------
# Clean failures on cameras that cannot answer


def members(kind):
    """(name, call, needs an open camera, the failure result) of every settings member."""
    opts = OPTIONS[kind]()
    temp = ((lambda c: c.GetCameraTemperature(tx.CameraTempSelector_Camera)) if kind == "X1" else
            (lambda c: c.GetCameraTemperature(tx.CameraID_Left, tx.CameraTempSelector_Camera)))
    table = [
        ("GetProjectorTemperature", lambda c: c.GetProjectorTemperature(), True, (False, 0.0)),
        ("GetCameraTemperature", temp, True, (False, 0.0)),
        ("GetExposureTimeRange", lambda c: c.GetExposureTimeRange(), False, (False, 0, 0)),
        ("GetGainRange", lambda c: c.GetGainRange(), False, (False, 0.0, 0.0)),
        ("GetGammaRange", lambda c: c.GetGammaRange(), False, (False, 0.0, 0.0)),
        ("SaveCaptureOptionParameters", lambda c: c.SaveCaptureOptionParameters(opts), True, False),
        ("LoadCaptureOptionParameters", lambda c: c.LoadCaptureOptionParameters()[0], True, False),
        ("LoadSettingFromFile", lambda c: c.LoadSettingFromFile("/nonexistent/x"), True, False),
        ("SaveSettingToFile", lambda c: c.SaveSettingToFile("/nonexistent/x"), True, False),
        ("CheckRoi", lambda c: c.CheckRoi(roi(0, 0, 64, 64)), False, False),
        ("AutoAdjustRoi", lambda c: (lambda r: (r.x, r.y, r.width, r.height))(c.AutoAdjustRoi(roi(3, 3, 70, 70))),
         False, (0, 0, 0, 0)),
        ("GetRoiRange", lambda c: (lambda t: (t[0], t[1].width_max))(c.GetRoiRange()), False, (False, 0)),
        ("SetCurrentUserSet", lambda c: c.SetCurrentUserSet(1), True, False),
        ("GetCurrentUserSet", lambda c: c.GetCurrentUserSet(), True, (False, 0)),
        ("SetUserSetName", lambda c: c.SetUserSetName(1, "x"), True, False),
        ("GetUserSetName", lambda c: c.GetUserSetName(1), True, (False, "")),
        ("SetBandwidth", lambda c: c.SetBandwidth(50.0), True, False),
        ("AutoWhiteBalance", lambda c: c.AutoWhiteBalance(128, opts, tx.ROI()), True, False),
        ("GetAutoCaptureSetting", lambda c: c.GetAutoCaptureSetting()[0], True, False),
        ("GetAutoHdrCaptureSetting", lambda c: c.GetAutoHdrCaptureSetting()[0], True, False),
        ("GetAutoNoiseRemovalSetting", lambda c: c.GetAutoNoiseRemovalSetting(opts)[0], True, False),
        ("GetAuto2DExposureTime", lambda c: c.GetAuto2DExposureTime()[0], True, False),
    ] + [(m, (lambda m: lambda c: getattr(c, m)())(m), True,
          (False, tx.ProtectiveCoverStatus_Unknown) if m.startswith("Get") else False) for m in COVER_MEMBERS]
    if kind == "X1":
        table += [
            ("SetBalanceRatio", lambda c: c.SetBalanceRatio(tx.BalanceSelector_Red, 1.0), True, False),
            ("GetBalanceRatio", lambda c: c.GetBalanceRatio(tx.BalanceSelector_Red), True, (False, 0.0)),
            ("GetBalanceRange", lambda c: c.GetBalanceRange(tx.BalanceSelector_Red), False, (False, 0.0, 0.0)),
        ]
    else:
        table += [
            ("GetTimestamp", lambda c: c.GetTimestamp(), True, (False, 0)),
            ("ResetTimestamp", lambda c: c.ResetTimestamp(), True, False),
        ]
    return table


CASES = [(kind, name) for kind in KINDS for name, *_ in members(kind)]


def member(kind, name):
    return next(m for m in members(kind) if m[0] == name)


def stale(kind):
    """A handle of a destroyed camera: the words it had, handed back by an injected Create."""
    cls = getattr(tx, kind)
    cam = camera(kind)
    words = tavix_sim.handle(cam)
    cls.Destroy(cam)
    tavix_sim.inject(kind + "::Create", result=list(words))
    return cls.Create(device())


FAILURES = [(kind, name, state, code) for kind, name in CASES
            for state, code in [("empty", -2), ("destroyed", -2), ("unplugged", -8), ("closed", -7)]
            if state != "closed" or member(kind, name)[2]]


@pytest.mark.parametrize("kind, name, state, code", FAILURES)
def test_every_member_fails_cleanly_on_a_camera_that_cannot_answer(kind, name, state, code):
    call, failure = member(kind, name)[1], member(kind, name)[3]
    if state == "empty":
        cam = getattr(tx, kind)()
    elif state == "destroyed":
        cam = stale(kind)
    elif state == "unplugged":
        cam = camera(kind)
        tavix_sim.unplug_device(GIGE_SN)
    else:
        cam = camera(kind, opened=False)
    assert call(cam) == failure
    assert tx.GetLastError() == code


# ---------------------------------------------------------------------------
# What reaches the SDK


@pytest.mark.parametrize("kind", KINDS)
def test_arguments_reach_the_sdk_with_the_gil_released(kind):
    cam = camera(kind)
    words = list(tavix_sim.handle(cam))
    region = roi(8, 4, 64, 72)
    tavix_sim.clear_calls()
    cam.SetUserSetName(2, "name")
    cam.GetUserSetName(3)
    cam.SetCurrentUserSet(1)
    cam.CheckRoi(region)
    cam.SetBandwidth(55.5)
    if kind == "X2":
        cam.GetCameraTemperature(tx.CameraID_Right, tx.CameraTempSelector_Sensor)
    else:
        cam.GetCameraTemperature(tx.CameraTempSelector_Sensor)
    log = tavix_sim.calls()
    assert [c["name"] for c in log] == [kind + "::" + n for n in [
        "SetUserSetName", "GetUserSetName", "SetCurrentUserSet", "CheckRoi", "SetBandwidth",
        "GetCameraTemperature"]]
    assert all(c["gil_held"] is False and c["args"]["handle"] == words for c in log)
    assert log[0]["args"]["index"] == 2 and log[0]["args"]["name"] == b"name"
    assert log[1]["args"]["index"] == 3 and log[1]["args"]["name"] != 0
    assert log[2]["args"]["index"] == 1
    assert log[3]["args"]["roi"] == [8, 4, 64, 72]
    assert log[4]["args"]["megabytes_per_second"] == 55.5
    assert log[5]["args"]["selector"] == int(tx.CameraTempSelector_Sensor)
    if kind == "X2":
        assert log[5]["args"]["camera"] == int(tx.CameraID_Right)


@pytest.mark.parametrize("kind", KINDS)
def test_injected_answers_are_written_through_the_out_values(kind):
    cam = camera(kind)
    tavix_sim.inject(kind + "::GetUserSetName", result=True, out={"name": b"injected"})
    assert cam.GetUserSetName(0) == (True, "injected")
    tavix_sim.inject(kind + "::GetRoiRange", result=False, out={"x_step": 2, "height_max": 9})
    ok, r = cam.GetRoiRange()
    assert (ok, r.x_step, r.y_step, r.height_max) == (False, 2, 0, 9)
    tavix_sim.inject(kind + "::AutoAdjustRoi", out={"x": 1, "height": 3})
    out = cam.AutoAdjustRoi(roi(8, 8, 64, 64))
    assert (out.x, out.y, out.width, out.height) == (1, 0, 0, 3)
    tavix_sim.inject(kind + "::GetProtectiveCoverStatus", result=True, out={"status": 4})
    assert cam.GetProtectiveCoverStatus() == (True, tx.ProtectiveCoverStatus_Opening)
