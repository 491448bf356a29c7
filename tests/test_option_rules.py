"""One table of capture-option limits per camera model, and one check that
every path taking a record applies: capture, 2D capture, saving and loading,
the automatic settings, white balance and the fixed line scan."""
import ctypes
import math

import pytest
import tavix_sim

import PyTavix as tx
import tavix
from conftest import sdk_calls

GIGE_SN = "TD2G25020412"  # X1 and X2, colour, every area mode
MODELS = ["X1", "X2"]
OPTIONS = {"X1": tx.X1_CaptureOptions, "X2": tx.X2_CaptureOptions}

# field: (lowest, highest, just below, just above, unit). None: the field's
# type cannot hold the value.
SHARED_LIMITS = {
    "exposure_time_2d": (3, 100, 2, 101, " ms"),
    "exposure_time_3d": (3, 100, 2, 101, " ms"),
    "gain_2d": (0.0, 24.0, -0.5, 24.5, " dB"),
    "gain_3d": (0.0, 24.0, -0.5, 24.5, " dB"),
    "gamma_2d": (0.5, 2.0, 0.4, 2.1, ""),
    "gamma_3d": (0.5, 2.0, 0.4, 2.1, ""),
    "projector_brightness": (1, 255, 0, 256, ""),
    "hdr_exposure_times": (0, 3, -1, 4, ""),
    "scan_times": (1, 8, 0, 9, ""),
    "calc_normal_radius": (0, 32, None, 33, " pixels"),
    "light_contrast_threshold": (0, 255, -1, 256, ""),
    "noise_removal_distance": (0.0, 1000.0, -0.5, 1000.5, " mm"),
    "noise_removal_point_number": (0, 100, -1, 101, ""),
    "downsample_distance": (0.0, 1000.0, -0.5, 1000.5, " mm"),
    "confidence_threshold": (0.0, 1.0, -0.01, 1.01, ""),
    "bilateral_filter_kernal_size": (0, 31, -1, 32, " pixels"),
    "bilateral_filter_depth_sigma": (0.0, 1000.0, -0.5, 1000.5, " mm"),
    "bilateral_filter_space_sigma": (0.0, 1000.0, -0.5, 1000.5, " pixels"),
    "smooth_sigma": (0.0, 1000.0, -0.5, 1000.5, " pixels"),
    "truncate_z_min": (-100000.0, 100000.0, -100001.0, 100001.0, " mm"),
    "truncate_z_max": (-100000.0, 100000.0, -100001.0, 100001.0, " mm"),
}
X2_LIMITS = {
    "edge_noise_reduction_threshold": (0, 255, -1, 256, ""),
    "line_scanner_scan_time_ms": (1, 60000, 0, 60001, " ms"),
    "line_scanner_exposure_time_us": (10, 10000, 9, 10001, " us"),
    "line_scanner_min_distance": (0, 10000, -1, 10001, " mm"),
    "line_scanner_max_distance": (0, 10000, -1, 10001, " mm"),
    "line_scanner_brightness_threshold": (0, 255, -1, 256, ""),
    "line_scanner_confidence": (0.0, 1.0, -0.01, 1.01, ""),
    "encoder_trigger_interval": (1, 65535, 0, 65536, ""),
    "fixed_rate": (0.001, 100.0, 0.0, 100.5, " kHz"),
}
LIMITS = {"X1": SHARED_LIMITS, "X2": {**SHARED_LIMITS, **X2_LIMITS}}
# The HDR tables, each entry as its plain field: (lowest, highest, below, above, unit).
TABLE_LIMITS = {
    "hdr_exposure_time_content": (3, 100, 2, 101, " ms"),
    "hdr_gain_content": (0.0, 24.0, -0.5, 24.5, " dB"),
    "hdr_scan_times_content": (1, 8, 0, 9, ""),
    "hdr_projector_brightness_content": (1, 255, 0, 256, ""),
}
# The tables' offsets in the SDK records and their entry types.
TABLE_OFFSETS = {
    "X1": {"hdr_exposure_time_content": 60, "hdr_gain_content": 72, "hdr_scan_times_content": 84,
           "hdr_projector_brightness_content": 96},
    "X2": {"hdr_exposure_time_content": 44, "hdr_gain_content": 56, "hdr_projector_brightness_content": 68,
           "hdr_scan_times_content": 148},
}
TABLE_METHODS = {"hdr_exposure_time_content": "ExposureTime", "hdr_gain_content": "Gain",
                 "hdr_scan_times_content": "ScanTimes", "hdr_projector_brightness_content": "ProjectorBrightness"}
# Fields under a rule other than a range (cases in RULE_CASES), and fields any value of their type suits.
RULED = {"X1": {"roi", "capture_mode", "smoothness"},
         "X2": {"roi", "capture_mode", "smoothness", "transform_to_camera", "projector_color", "trigger_mode"}}
FREE = {
    "X1": {"calc_normal", "transform_to_camera", "filter_range", "use_auto_noise_removal", "phase_filter_range",
           "use_projector_capturing_2d_image", "use_auto_bilateral_filter", "reflection_filter_threshold",
           "enable_2d_in_capture"},
    "X2": {"calc_normal", "use_projector_capturing_2d_image", "use_auto_noise_removal", "correspond2d",
           "line_scanner_laser_position", "use_auto_bilateral_filter", "reflection_filter_threshold",
           "enable_2d_in_capture", "pointcloud_completion", "auto_set_fixed_rate", "enable_transfer_control"},
}
# Fields a limit value needs beside it to make a usable record.
COMPANIONS = {
    ("truncate_z_min", 100000.0): {"truncate_z_max": 100000.0},
    ("truncate_z_max", -100000.0): {"truncate_z_min": -100000.0},
    # at the automatic rate a minute-long scan would take more profiles than a scan holds
    ("line_scanner_scan_time_ms", 60000): {"auto_set_fixed_rate": False, "fixed_rate": 0.1},
}


def bound_fields(model):
    cls = OPTIONS[model]
    return {name for name in dir(cls) if isinstance(getattr(cls, name), property)}


def table_names(model):
    """The HDR tables, found from the record's setter methods."""
    by_method = {method: table for table, method in TABLE_METHODS.items()}
    cls = OPTIONS[model]
    return {by_method[name[len("SetHDR"):-len("Content")]] for name in dir(cls)
            if name.startswith("SetHDR") and name.endswith("Content")}


def text(value):
    if isinstance(value, float):
        shown = repr(value)
        return "nan" if math.isnan(value) else shown[:-2] if shown.endswith(".0") else shown
    return str(value)


def poke(record, model, table, index, value):
    """Writes a table entry straight into the SDK record, past the setters' own ranges."""
    address = tavix_sim.record_address(record) + TABLE_OFFSETS[model][table] + 4 * index
    kind = ctypes.c_float if table == "hdr_gain_content" else ctypes.c_int32
    kind.from_address(address).value = value


def table_values(record, table):
    getter = getattr(record, f"GetHDR{TABLE_METHODS[table]}Content")
    return [getter(i) for i in range(3)]


def record_of(model, changes):
    record = OPTIONS[model]()
    for name, value in changes.items():
        if name in TABLE_LIMITS:
            for index, entry in value.items():
                poke(record, model, name, index, entry)
        elif name == "roi":
            record.roi = tx.ROI(*value)
        else:
            setattr(record, name, value)
    return record


def values(record, model):
    out = {name: getattr(record, name) for name in bound_fields(model)}
    out["roi"] = (record.roi.x, record.roi.y, record.roi.width, record.roi.height)
    for table in table_names(model):
        out[table] = table_values(record, table)
    return out


def open_camera(model):
    tx.SystemInit()
    camera = getattr(tx, model).Create(tx.SystemFindDevice(GIGE_SN))
    assert camera.Open() is True
    return camera


# --- The paths: each takes (camera, record) and answers whether it went through.

def stop_scan(camera, started):
    if started:
        assert camera.StopFixedLineScan()
    return started


PATHS = {
    "X1": {
        "Capture": lambda cam, rec: cam.Capture(rec),
        "Capture2D": lambda cam, rec: cam.Capture2D(rec),
        "SaveCaptureOptionParameters": lambda cam, rec: cam.SaveCaptureOptionParameters(rec),
        "GetAutoCaptureSetting": lambda cam, rec: cam.GetAutoCaptureSetting(rec)[0],
        "GetAutoHdrCaptureSetting": lambda cam, rec: cam.GetAutoHdrCaptureSetting(rec)[0],
        "GetAutoNoiseRemovalSetting": lambda cam, rec: cam.GetAutoNoiseRemovalSetting(rec)[0],
        "GetAuto2DExposureTime": lambda cam, rec: cam.GetAuto2DExposureTime(rec)[0],
        "AutoWhiteBalance": lambda cam, rec: cam.AutoWhiteBalance(128, rec, tx.ROI()),
    },
    "X2": {
        "Capture": lambda cam, rec: cam.Capture(rec),
        "Capture2D": lambda cam, rec: cam.Capture2D(tx.CameraID_Left, rec),
        "SaveCaptureOptionParameters": lambda cam, rec: cam.SaveCaptureOptionParameters(rec),
        "GetAutoCaptureSetting": lambda cam, rec: cam.GetAutoCaptureSetting(rec)[0],
        "GetAutoHdrCaptureSetting": lambda cam, rec: cam.GetAutoHdrCaptureSetting(rec)[0],
        "GetAutoNoiseRemovalSetting": lambda cam, rec: cam.GetAutoNoiseRemovalSetting(rec)[0],
        "GetAuto2DExposureTime": lambda cam, rec: cam.GetAuto2DExposureTime(rec)[0],
        "AutoWhiteBalance": lambda cam, rec: cam.AutoWhiteBalance(128, rec, tx.ROI()),
        "StartFixedLineScan": lambda cam, rec: stop_scan(cam, cam.StartFixedLineScan(rec)),
    },
}


def settings_line(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, dict):  # table entries over the defaults
        return None
    return text(value)


def load_from_file(camera, model, changes, path):
    """Loads a settings file holding the changed fields; true when it loaded."""
    assert camera.SaveSettingToFile(str(path))
    lines = path.read_text().splitlines()
    defaults = OPTIONS[model]()
    for name, value in changes.items():
        if name in TABLE_LIMITS:
            entries = table_values(defaults, name)
            for index, entry in value.items():
                entries[index] = entry
            shown = " ".join(text(e) for e in entries)
        elif name == "roi":
            shown = " ".join(str(v) for v in value)
        else:
            shown = settings_line(value) if not hasattr(value, "name") else value.name
        lines = [f"{name} = {shown}" if line.split(" = ")[0] == name else line for line in lines]
    path.write_text("\n".join(lines) + "\n")
    return camera.LoadSettingFromFile(str(path))


def refused_by_the_check(accepted):
    return not accepted and tx.GetLastErrorMessage().startswith("options: ")


def assert_every_path_accepts(model, changes, tmp_path):
    camera = open_camera(model)
    record = record_of(model, changes)
    given = values(record, model)
    for name, path in PATHS[model].items():
        accepted = path(camera, record)
        assert not refused_by_the_check(accepted), (name, tx.GetLastErrorMessage())
        assert values(record, model) == given, name  # the record given is only read
    ok, loaded = camera.LoadCaptureOptionParameters()
    assert ok and values(loaded, model) == given
    assert load_from_file(camera, model, changes, tmp_path / "settings.txt"), tx.GetLastErrorMessage()
    ok, loaded = camera.LoadCaptureOptionParameters()
    assert ok and values(loaded, model) == given


def assert_every_path_refuses(model, changes, message, tmp_path):
    camera = open_camera(model)
    assert camera.SaveCaptureOptionParameters(OPTIONS[model]())
    record = record_of(model, changes)
    objects = tavix_sim.live_objects()
    for name, path in PATHS[model].items():
        tavix_sim.clear_calls()
        assert path(camera, record) is False, name
        assert (tx.GetLastError(), tx.GetLastErrorMessage()) == (-3, "options: " + message), name
        # The SDK itself refused the record, once, and was asked nothing more.
        assert [c["name"] for c in tavix_sim.calls() if "::" in c["name"] and c["name"] != "ROI::ROI"] == [
            f"{model}::{name}"], name
    assert tavix_sim.live_objects() == objects
    assert values(camera.LoadCaptureOptionParameters()[1], model) == values(OPTIONS[model](), model)
    path = tmp_path / "settings.txt"
    assert load_from_file(camera, model, changes, path) is False
    assert tx.GetLastError() == -6 and tx.GetLastErrorMessage().endswith(": " + message)
    assert values(camera.LoadCaptureOptionParameters()[1], model) == values(OPTIONS[model](), model)


# --- The cases, generated from the tables.

def limit_cases():
    accepted, refused = [], []
    for model in MODELS:
        fields = [(name, limits, None) for name, limits in LIMITS[model].items()]
        fields += [(name, limits, 1) for name, limits in TABLE_LIMITS.items()]
        for name, (lo, hi, below, above, unit), index in fields:
            shown = name if index is None else f"{name}[{index}]"
            for value in (lo, hi):
                changes = {name: value if index is None else {index: value}}
                changes.update(COMPANIONS.get((name, value), {}))
                accepted.append(pytest.param(model, changes, id=f"{model}-{shown}={text(value)}"))
            for value in (below, above):
                if value is None:
                    continue
                changes = {name: value if index is None else {index: value}}
                message = f"{shown} = {text(value)} is outside {text(lo)} to {text(hi)}{unit}"
                refused.append(pytest.param(model, changes, message, id=f"{model}-{shown}={text(value)}"))
    return accepted, refused


ACCEPTED, REFUSED = limit_cases()
AREA_MODES = "CaptureMode_Fast, Normal, Ultra, Robust or AntiInterReflection"
# (model, changes, None for accepted or the message)
RULE_CASES = [
    *[(model, {"capture_mode": mode}, None) for model in MODELS
      for mode in (tx.CaptureMode_Fast, tx.CaptureMode_AntiInterReflection)],
    *[(model, {"capture_mode": mode}, f"capture_mode = {int(mode)} is not {AREA_MODES}") for model in MODELS
      for mode in (tx.CaptureMode_SwingLineScan, tx.CaptureMode_FixedLineScan)],
    *[(model, {"smoothness": tx.SmoothnessLevel_Strong}, None) for model in MODELS],
    *[(model, {"roi": (8, 4, 64, 64)}, None) for model in MODELS],
    *[(model, {"roi": (0, 0, 1600, 1200)}, None) for model in MODELS],
    *[(model, {"roi": (4, 4, 64, 64)}, "roi = (4, 4, 64, 64) is not a region of this camera (see GetRoiRange)")
      for model in MODELS],
    *[(model, {"truncate_z_min": 10.0, "truncate_z_max": 5.0}, "truncate_z_min = 10 is above truncate_z_max = 5")
      for model in MODELS],
    *[("X2", {"transform_to_camera": camera}, None)
      for camera in (tx.CameraID_NONE, tx.CameraID_Left, tx.CameraID_Right)],
    ("X2", {"transform_to_camera": tx.CameraID_2},
     "transform_to_camera = 4 is not CameraID_Left, CameraID_Right or CameraID_NONE (the world)"),
    *[("X2", {"projector_color": colour}, None) for colour in (tx.ProjectorColor_Red, tx.ProjectorColor_White)],
    *[("X2", {"trigger_mode": mode}, None) for mode in (tx.TriggerMode_HardWare, tx.TriggerMode_FixedRate)],
    ("X2", {"line_scanner_min_distance": 100, "line_scanner_max_distance": 50},
     "line_scanner_max_distance = 50 is neither 0 (no limit) nor above line_scanner_min_distance = 100"),
    ("X2", {"auto_set_fixed_rate": False, "line_scanner_exposure_time_us": 1000, "fixed_rate": 1.0}, None),
    ("X2", {"auto_set_fixed_rate": False, "line_scanner_exposure_time_us": 1000, "fixed_rate": 2.0},
     "fixed_rate = 2 kHz is above 1000 / line_scanner_exposure_time_us = 1"),
]


def rule_id(case):
    model, changes, message = case
    shown = ",".join(f"{k}={getattr(v, 'name', v)}" for k, v in changes.items())
    return f"{model}-{shown}-{'refused' if message else 'accepted'}"


# --- The tests.

@pytest.mark.parametrize("model", MODELS)
def test_every_field_of_the_record_has_its_rule(model):
    """A field added to a record fails here until it is given a limit, a rule or leave to take anything."""
    assert bound_fields(model) | {"roi"} == set(LIMITS[model]) | RULED[model] | FREE[model]
    assert table_names(model) == set(TABLE_LIMITS)


@pytest.mark.parametrize("model", MODELS)
def test_a_default_record_passes_every_path(model, tmp_path):
    assert_every_path_accepts(model, {}, tmp_path)


@pytest.mark.parametrize("model, changes", ACCEPTED)
def test_every_path_accepts_each_limit(model, changes, tmp_path):
    assert_every_path_accepts(model, changes, tmp_path)


@pytest.mark.parametrize("model, changes, message", REFUSED)
def test_every_path_refuses_just_outside_each_limit_with_one_message(model, changes, message, tmp_path):
    assert_every_path_refuses(model, changes, message, tmp_path)


@pytest.mark.parametrize("case", RULE_CASES, ids=[rule_id(c) for c in RULE_CASES])
def test_every_path_applies_the_same_rules(case, tmp_path):
    model, changes, message = case
    if message is None:
        assert_every_path_accepts(model, changes, tmp_path)
    else:
        assert_every_path_refuses(model, changes, message, tmp_path)


def test_a_nan_is_refused_as_outside_the_range():
    camera = open_camera("X1")
    assert camera.Capture(record_of("X1", {"gain_3d": math.nan})) is False
    assert tx.GetLastErrorMessage() == "options: gain_3d = nan is outside 0 to 24 dB"


# The record's HDR setters keep ranges of their own, inside the cameras'.
SETTER_RANGES = {
    ("X1", "hdr_exposure_time_content"): (3, 100), ("X2", "hdr_exposure_time_content"): (3, 100),
    ("X1", "hdr_gain_content"): (0.0, 20.0), ("X2", "hdr_gain_content"): (0.0, 20.0),
    ("X1", "hdr_scan_times_content"): (2, 4), ("X2", "hdr_scan_times_content"): (1, 8),
    ("X1", "hdr_projector_brightness_content"): (1, 240), ("X2", "hdr_projector_brightness_content"): (1, 240),
}


@pytest.mark.parametrize("model, table", sorted(SETTER_RANGES), ids=[f"{m}-{t}" for m, t in sorted(SETTER_RANGES)])
def test_hdr_setters_hand_on_only_what_every_path_accepts(model, table):
    lo, hi = SETTER_RANGES[(model, table)]
    camera_lo, camera_hi, below, above, _ = TABLE_LIMITS[table]
    assert camera_lo <= lo and hi <= camera_hi
    setter = f"SetHDR{TABLE_METHODS[table]}Content"
    camera = open_camera(model)
    for value in (lo, hi):
        record = OPTIONS[model]()
        assert getattr(record, setter)(2, value) is True
        assert table_values(record, table)[2] == value
        assert camera.SaveCaptureOptionParameters(record), tx.GetLastErrorMessage()
        assert camera.GetAutoNoiseRemovalSetting(record)[0], tx.GetLastErrorMessage()
    for value in (below, above):
        record = OPTIONS[model]()
        assert getattr(record, setter)(2, value) is False
        assert table_values(record, table) == table_values(OPTIONS[model](), table)


def test_the_tavix_layer_refuses_what_capture_refuses_before_capturing():
    with tavix.open_camera(GIGE_SN, stereo=False) as camera:
        tavix_sim.clear_calls()
        with pytest.raises(tavix.TavixError) as caught:
            camera.capture(scan_times=12)
        assert caught.value.message == "options: scan_times = 12 is outside 1 to 8"
        assert sdk_calls("X1::GetAutoNoiseRemovalSetting") and not sdk_calls("X1::Capture")
        frame = camera.capture(scan_times=8)
        assert frame is not None and len(sdk_calls("X1::Capture")) == 1


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("member", ["GetAutoCaptureSetting", "GetAutoHdrCaptureSetting", "GetAuto2DExposureTime",
                                    "GetAutoNoiseRemovalSetting"])
def test_what_an_automatic_setting_hands_on_passes_capture_and_saving(model, member):
    camera = open_camera(model)
    ok, derived = getattr(camera, member)(OPTIONS[model]())
    assert ok, tx.GetLastErrorMessage()
    assert camera.Capture(derived), tx.GetLastErrorMessage()
    assert camera.SaveCaptureOptionParameters(derived), tx.GetLastErrorMessage()
