"""X1_CaptureOptions and X2_CaptureOptions: fields, defaults and HDR tables."""
import gc
import math
import weakref

import pytest

import PyTavix as tx

X1 = tx.X1_CaptureOptions
X2 = tx.X2_CaptureOptions

# Every bound field with its default, in registration order.
X1_FIELDS = [
    ("calc_normal", False),
    ("calc_normal_radius", 5),
    ("light_contrast_threshold", 3),
    ("transform_to_camera", True),
    ("filter_range", 0),
    ("use_auto_noise_removal", True),
    ("noise_removal_distance", 0.0),
    ("noise_removal_point_number", 40),
    ("phase_filter_range", 0),
    ("projector_brightness", 240),
    ("exposure_time_2d", 11),
    ("exposure_time_3d", 11),
    ("gain_2d", 0.0),
    ("gain_3d", 0.0),
    ("gamma_2d", 1.0),
    ("gamma_3d", 1.0),
    ("hdr_exposure_times", 0),
    ("use_projector_capturing_2d_image", True),
    ("smoothness", tx.SmoothnessLevel.SmoothnessLevel_Off),
    ("downsample_distance", 0.0),
    ("scan_times", 1),
    ("truncate_z_min", -9999.0),
    ("truncate_z_max", 9999.0),
    ("use_auto_bilateral_filter", True),
    ("bilateral_filter_kernal_size", 0),
    ("bilateral_filter_depth_sigma", 0.0),
    ("bilateral_filter_space_sigma", 0.0),
    ("reflection_filter_threshold", 0),
    ("smooth_sigma", 1.75),
    ("enable_2d_in_capture", True),
    ("capture_mode", tx.CaptureMode.CaptureMode_Normal),
    ("confidence_threshold", 0.0),
    ("roi", (0, 0, 0, 0)),
]
X2_FIELDS = [
    ("transform_to_camera", tx.CameraID.CameraID_0),
    ("projector_brightness", 240),
    ("calc_normal", False),
    ("calc_normal_radius", 5),
    ("light_contrast_threshold", 3),
    ("edge_noise_reduction_threshold", 2),
    ("use_auto_noise_removal", True),
    ("noise_removal_distance", 0.0),
    ("noise_removal_point_number", 40),
    ("exposure_time_2d", 11),
    ("exposure_time_3d", 11),
    ("gain_2d", 0.0),
    ("gain_3d", 0.0),
    ("hdr_exposure_times", 0),
    ("use_projector_capturing_2d_image", True),
    ("correspond2d", False),
    ("smoothness", tx.SmoothnessLevel.SmoothnessLevel_Off),
    ("downsample_distance", 0.0),
    ("scan_times", 1),
    ("use_auto_bilateral_filter", True),
    ("bilateral_filter_kernal_size", 0),
    ("bilateral_filter_depth_sigma", 0.0),
    ("bilateral_filter_space_sigma", 0.0),
    ("line_scanner_scan_time_ms", 1000),
    ("line_scanner_exposure_time_us", 300),
    ("line_scanner_min_distance", 0),
    ("line_scanner_max_distance", 0),
    ("line_scanner_laser_position", 32768),
    ("line_scanner_brightness_threshold", 5),
    ("line_scanner_confidence", 0.72),
    ("reflection_filter_threshold", 0),
    ("smooth_sigma", 1.75),
    ("roi", (0, 0, 0, 0)),
    ("enable_2d_in_capture", True),
    ("pointcloud_completion", False),
    ("truncate_z_min", -29999.0),
    ("truncate_z_max", 29999.0),
    ("trigger_mode", tx.TriggerMode.TriggerMode_SoftWare),
    ("encoder_trigger_interval", 8),
    ("fixed_rate", 1.0),
    ("auto_set_fixed_rate", True),
    ("enable_transfer_control", False),
    ("gamma_2d", 1.0),
    ("gamma_3d", 1.0),
    ("projector_color", tx.ProjectorColor.ProjectorColor_Blue),
    ("capture_mode", tx.CaptureMode.CaptureMode_Normal),
    ("confidence_threshold", 0.0),
]
FIELDS = {X1: X1_FIELDS, X2: X2_FIELDS}

HDR_METHODS = {
    X1: ["GetHDRExposureTimeContent", "SetHDRExposureTimeContent", "GetHDRGainContent",
         "SetHDRGainContent", "GetHDRScanTimesContent", "SetHDRScanTimesContent",
         "GetHDRProjectorBrightnessContent", "SetHDRProjectorBrightnessContent"],
    X2: ["GetHDRExposureTimeContent", "SetHDRExposureTimeContent", "GetHDRGainContent",
         "SetHDRGainContent", "GetHDRProjectorBrightnessContent",
         "SetHDRProjectorBrightnessContent", "SetHDRScanTimesContent", "GetHDRScanTimesContent"],
}
# The field registered right after the HDR methods.
AFTER_HDR = {X1: "capture_mode", X2: "gamma_2d"}


def read(opts, name):
    value = getattr(opts, name)
    return (value.x, value.y, value.width, value.height) if name == "roi" else value


def field_values(opts):
    return {name: read(opts, name) for name, _ in FIELDS[type(opts)]}


@pytest.mark.parametrize("cls", [X1, X2])
def test_registration_order(cls):
    fields = [name for name, _ in FIELDS[cls]]
    split = fields.index(AFTER_HDR[cls])
    order = ["__init__"] + fields[:split] + HDR_METHODS[cls] + fields[split:]
    assert [n for n in vars(cls) if n in order] == order
    assert sorted(n for n, v in vars(cls).items() if isinstance(v, property)) == sorted(fields)


@pytest.mark.parametrize("cls", [X1, X2])
def test_defaults(cls):
    opts = cls()
    for name, default in FIELDS[cls]:
        value = read(opts, name)
        assert type(value) is type(default), name
        assert value == default, name


def test_x2_transform_to_camera_default_is_camera_id_1():
    camera = X2().transform_to_camera
    assert camera == tx.CameraID_0 and camera == tx.CameraID_Left and int(camera) == 1


def test_x1_filter_range_is_zero_even_in_reused_memory():
    dirty = [X1() for _ in range(64)]
    for opts in dirty:
        opts.filter_range = 0x5A5A5A5A
    del dirty
    gc.collect()
    assert [X1().filter_range for _ in range(64)] == [0] * 64


@pytest.mark.parametrize("cls", [X1, X2])
def test_constructor_takes_no_arguments_and_no_new_attributes(cls):
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(AttributeError):
        cls().not_a_field = 1


# A non-default value for every field: each write must land in its own field.
CHANGED = {
    bool: lambda v: not v,
    int: lambda v: v + 7,
    float: lambda v: v + 0.5,
    tx.SmoothnessLevel: lambda v: tx.SmoothnessLevel_Strong,
    tx.CaptureMode: lambda v: tx.CaptureMode_Ultra,
    tx.CameraID: lambda v: tx.CameraID_Right,
    tx.TriggerMode: lambda v: tx.TriggerMode_FixedRate,
    tx.ProjectorColor: lambda v: tx.ProjectorColor_Red,
}


@pytest.mark.parametrize("cls, name", [(c, n) for c in (X1, X2) for n, _ in FIELDS[c]])
def test_each_field_writes_only_itself(cls, name):
    opts = cls()
    before = field_values(opts)
    default = before[name]
    if name == "roi":
        setattr(opts, name, tx.ROI(1, 2, 3, 4))
        new = (1, 2, 3, 4)
    else:
        new = CHANGED[type(default)](default)
        setattr(opts, name, new)
    after = field_values(opts)
    assert after.pop(name) == new
    before.pop(name)
    assert after == before


FLOAT32_FIELDS = ["gain_2d", "gain_3d", "gamma_2d", "gamma_3d"]


@pytest.mark.parametrize("cls", [X1, X2])
@pytest.mark.parametrize("name", FLOAT32_FIELDS)
def test_float32_fields_round_to_single_precision(cls, name):
    opts = cls()
    setattr(opts, name, 0.1)
    assert getattr(opts, name) == 0.10000000149011612
    setattr(opts, name, 3)
    assert getattr(opts, name) == 3.0


@pytest.mark.parametrize("cls", [X1, X2])
def test_float64_fields_keep_double_precision(cls):
    opts = cls()
    opts.confidence_threshold = 0.1
    opts.smooth_sigma = 2
    assert opts.confidence_threshold == 0.1
    assert opts.smooth_sigma == 2.0 and type(opts.smooth_sigma) is float


# (record, field, accepted values, refused values)
INTEGER_RANGES = [
    (X1, "calc_normal_radius", [0, 4294967295], [-1, 4294967296, 1.0]),
    (X2, "calc_normal_radius", [0, 4294967295], [-1, 4294967296, 1.0]),
    (X2, "line_scanner_laser_position", [0, 65535], [-1, 65536, 2.5]),
    (X1, "scan_times", [-2**31, 2**31 - 1], [2**31, -2**31 - 1, 4.0, "4"]),
    (X2, "scan_times", [-2**31, 2**31 - 1], [2**31, -2**31 - 1, 4.0, "4"]),
    (X1, "filter_range", [-2**31, 2**31 - 1], [2**31, None]),
    (X2, "encoder_trigger_interval", [-2**31, 2**31 - 1], [2**31, 1.5]),
]


@pytest.mark.parametrize("cls, name, accepted, refused", INTEGER_RANGES)
def test_integer_field_ranges(cls, name, accepted, refused):
    opts = cls()
    for value in accepted:
        setattr(opts, name, value)
        assert getattr(opts, name) == value
    setattr(opts, name, 3)
    for value in refused:
        with pytest.raises(TypeError):
            setattr(opts, name, value)
        assert getattr(opts, name) == 3


# (record, field, member of its own enumeration, refused values)
ENUM_FIELDS = [
    (X1, "smoothness", tx.SmoothnessLevel_Weak, [1, 0, tx.CaptureMode_Fast]),
    (X1, "capture_mode", tx.CaptureMode_Robust, [2, tx.SmoothnessLevel_Normal]),
    (X2, "smoothness", tx.SmoothnessLevel_Weak, [1, tx.TriggerMode_HardWare]),
    (X2, "capture_mode", tx.CaptureMode_Fast, [1, tx.ProjectorColor_Red]),
    (X2, "transform_to_camera", tx.CameraID_Right, [2, True, tx.NetworkDevice_RightCamera]),
    (X2, "projector_color", tx.ProjectorColor_Green, [2, tx.BalanceSelector_Green]),
    (X2, "trigger_mode", tx.TriggerMode_FixedRate, [2, tx.CaptureMode_Fast]),
]


@pytest.mark.parametrize("cls, name, member, refused", ENUM_FIELDS)
def test_enumeration_fields_take_only_their_members(cls, name, member, refused):
    opts = cls()
    default = getattr(opts, name)
    for value in refused:
        with pytest.raises(TypeError):
            setattr(opts, name, value)
        assert getattr(opts, name) == default
    setattr(opts, name, member)
    assert getattr(opts, name) == member
    assert type(getattr(opts, name)) is type(member)


@pytest.mark.parametrize("cls, name, member, refused", ENUM_FIELDS)
def test_enumeration_field_reads_do_not_follow_later_writes(cls, name, member, refused):
    opts = cls()
    before = getattr(opts, name)
    value = int(before)
    setattr(opts, name, member)
    assert before.value == value and before != member
    assert getattr(opts, name) == member


def test_x2_trigger_mode_stores_the_member_value():
    opts = X2()
    opts.trigger_mode = tx.TriggerMode.TriggerMode_FixedRate
    assert int(opts.trigger_mode) == 2


@pytest.mark.parametrize("cls, name, shown", [
    (X1, "smoothness", "Tavix::SmoothnessLevel"),
    (X1, "capture_mode", "Tavix::CaptureMode"),
    (X2, "smoothness", "PyTavix.SmoothnessLevel"),
    (X2, "capture_mode", "PyTavix.CaptureMode"),
    (X2, "transform_to_camera", "PyTavix.CameraID"),
    (X2, "trigger_mode", "PyTavix.TriggerMode"),
])
def test_enumeration_field_signatures(cls, name, shown):
    assert getattr(cls, name).fget.__doc__.strip().endswith("-> " + shown)


@pytest.mark.parametrize("cls", [X1, X2])
def test_roi_is_a_reference_into_the_record(cls):
    opts = cls()
    opts.roi.width = 640
    opts.roi.height = 480
    assert read(opts, "roi") == (0, 0, 640, 480)
    roi = opts.roi
    roi.x = 5
    assert opts.roi.x == 5


@pytest.mark.parametrize("cls", [X1, X2])
def test_roi_keeps_the_record_alive(cls):
    opts = cls()
    opts.roi.width = 640
    alive = weakref.ref(opts)
    roi = opts.roi
    del opts
    gc.collect()
    assert alive() is not None
    assert roi.width == 640
    roi.height = 3
    assert alive().roi.height == 3
    del roi
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("cls", [X1, X2])
def test_roi_assignment_copies(cls):
    opts = cls()
    source = tx.ROI(1, 2, 3, 4)
    opts.roi = source
    source.width = 99
    assert read(opts, "roi") == (1, 2, 3, 4)
    with pytest.raises(TypeError):
        opts.roi = None
    assert read(opts, "roi") == (1, 2, 3, 4)


def test_x2_has_one_scan_times_property():
    assert dir(X2).count("scan_times") == 1
    assert isinstance(vars(X2)["scan_times"], property)
    opts = X2()
    opts.scan_times = 4
    assert opts.scan_times == 4
    assert opts.GetHDRScanTimesContent(0) == 1


# (record, getter, setter, defaults, inclusive range, values just outside it)
HDR_TABLES = [
    (X1, "GetHDRExposureTimeContent", "SetHDRExposureTimeContent", [11, 20, 50], (3, 100), [2, 101, -3]),
    (X1, "GetHDRGainContent", "SetHDRGainContent", [0.0] * 3, (0.0, 20.0),
     [-1e-6, 20.000002, 20.5, math.nan, math.inf, -math.inf]),
    (X1, "GetHDRScanTimesContent", "SetHDRScanTimesContent", [1, 1, 1], (2, 4), [1, 5, 0]),
    (X1, "GetHDRProjectorBrightnessContent", "SetHDRProjectorBrightnessContent", [240] * 3, (1, 240),
     [0, 241]),
    (X2, "GetHDRExposureTimeContent", "SetHDRExposureTimeContent", [11, 20, 50], (3, 100), [2, 101]),
    (X2, "GetHDRGainContent", "SetHDRGainContent", [0.0] * 3, (0.0, 20.0),
     [-1e-6, 20.000002, 20.5, math.nan, math.inf]),
    (X2, "GetHDRProjectorBrightnessContent", "SetHDRProjectorBrightnessContent", [240] * 3, (1, 240),
     [0, 241]),
    (X2, "GetHDRScanTimesContent", "SetHDRScanTimesContent", [1, 1, 1], (1, 8), [0, 9, -1]),
]
HDR_IDS = [f"{t[0].__name__}.{t[2]}" for t in HDR_TABLES]
BAD_INDICES = [3, 4, -1, -2, 2**31 - 1, -2**31]


def all_tables(opts):
    return {get: [getattr(opts, get)(i) for i in range(3)]
            for cls, get, *_ in HDR_TABLES if cls is type(opts)}


@pytest.mark.parametrize("cls, get, set_, defaults, bounds, outside", HDR_TABLES, ids=HDR_IDS)
def test_hdr_getter(cls, get, set_, defaults, bounds, outside):
    opts = cls()
    values = [getattr(opts, get)(i) for i in range(3)]
    assert values == defaults
    assert all(type(v) is type(defaults[0]) for v in values)
    for index in BAD_INDICES:
        value = getattr(opts, get)(index)
        assert value == -1 and type(value) is type(defaults[0]), index


@pytest.mark.parametrize("cls, get, set_, defaults, bounds, outside", HDR_TABLES, ids=HDR_IDS)
def test_hdr_setter_accepts_its_inclusive_range_per_entry(cls, get, set_, defaults, bounds, outside):
    for index in range(3):
        for value in bounds:
            opts = cls()
            expected = all_tables(opts)
            assert getattr(opts, set_)(index, value) is True
            expected[get][index] = value
            assert all_tables(opts) == expected
            assert field_values(opts) == field_values(cls())


@pytest.mark.parametrize("cls, get, set_, defaults, bounds, outside", HDR_TABLES, ids=HDR_IDS)
def test_hdr_setter_refuses_values_outside_and_changes_nothing(cls, get, set_, defaults, bounds,
                                                               outside):
    opts = cls()
    getattr(opts, set_)(1, bounds[1])
    before = all_tables(opts)
    for index in range(3):
        for value in outside:
            assert getattr(opts, set_)(index, value) is False, (index, value)
    assert all_tables(opts) == before


@pytest.mark.parametrize("cls, get, set_, defaults, bounds, outside", HDR_TABLES, ids=HDR_IDS)
def test_hdr_setter_refuses_bad_indices(cls, get, set_, defaults, bounds, outside):
    opts = cls()
    before = all_tables(opts)
    for index in BAD_INDICES:
        assert getattr(opts, set_)(index, bounds[1]) is False, index
    assert all_tables(opts) == before


@pytest.mark.parametrize("cls, get, set_, defaults, bounds, outside", HDR_TABLES, ids=HDR_IDS)
def test_hdr_methods_take_positional_int_arguments(cls, get, set_, defaults, bounds, outside):
    opts = cls()
    for call in (lambda: getattr(opts, get)(index=0),
                 lambda: getattr(opts, get)(1.0),
                 lambda: getattr(opts, get)(2**31),
                 lambda: getattr(opts, set_)(0, value=bounds[0]),
                 lambda: getattr(opts, set_)(None, bounds[0])):
        with pytest.raises(TypeError):
            call()
    assert [getattr(opts, get)(i) for i in range(3)] == defaults


@pytest.mark.parametrize("cls", [X1, X2])
def test_hdr_gain_is_stored_in_single_precision(cls):
    opts = cls()
    assert opts.SetHDRGainContent(2, 0.1) is True
    assert opts.GetHDRGainContent(2) == 0.10000000149011612
    assert opts.SetHDRGainContent(0, 20) is True
    assert opts.GetHDRGainContent(0) == 20.0
    with pytest.raises(TypeError):
        opts.SetHDRExposureTimeContent(0, 4.0)


@pytest.mark.parametrize("cls", [X1, X2])
def test_records_are_independent(cls):
    a, b = cls(), cls()
    a.exposure_time_2d = 99
    a.SetHDRExposureTimeContent(0, 99)
    a.roi.width = 7
    assert (b.exposure_time_2d, b.GetHDRExposureTimeContent(0), b.roi.width) == (11, 11, 0)
