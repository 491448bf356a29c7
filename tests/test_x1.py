"""X1: one camera of a device with its projector."""
import types

import pytest
import tavix_sim

import PyTavix as tx
from camera_common import (address, device, first_failure_writing_nothing, float32,  # noqa: F401
                           only_call, open_camera, overload_signatures, record_values, refused,
                           registered_members)
from conftest import sdk_calls

ORDER = [
    "__init__", "Create", "Destroy", "Open", "IsOpen", "Close", "IsValid", "IsPhysicallyConnected",
    "Capture", "Capture2D", "SetBandwidth", "SetCustomTransformation", "GetCustomTransformation",
    "GetCameraResolution", "GetProjectorTemperature", "GetImage", "GetExposureTimeRange",
    "GetGainRange", "GetGammaRange", "GetCameraTemperature", "GetDepthMap", "GetPointMap",
    "GetMesh", "GetConfidenceMap", "SaveEncodedImagesData", "SetBalanceRatio", "GetBalanceRatio",
    "GetBalanceRange", "AutoWhiteBalance", "GetExtrinsicMatrix", "GetIntrinsicParameters",
    "SaveCaptureOptionParameters", "LoadCaptureOptionParameters", "GetAutoCaptureSetting",
    "GetAutoHdrCaptureSetting", "GetAutoNoiseRemovalSetting", "LoadSettingFromFile",
    "SaveSettingToFile", "CheckRoi", "AutoAdjustRoi", "GetRoiRange", "OpenProtectiveCover",
    "CloseProtectiveCover", "ResetProtectiveCover", "OpenProtectiveCoverAsync",
    "CloseProtectiveCoverAsync", "GetProtectiveCoverStatus", "GetAuto2DExposureTime",
    "SetCurrentUserSet", "GetCurrentUserSet", "SetUserSetName", "GetUserSetName",
]
IDENTITY = [1.0 if i in (0, 5, 10, 15) else 0.0 for i in range(16)]


@pytest.fixture
def camera(device):
    return open_camera(tx.X1, device)


@pytest.fixture
def ctx(camera, device):
    """An open camera and one valid argument of every type its members take."""
    return types.SimpleNamespace(cam=camera, device=device, opts=tx.X1_CaptureOptions(),
                                 roi=tx.ROI(8, 16, 640, 480),
                                 transform=tx.X1_CustomTransformOptions())


# Every member with valid arguments; overloads labelled by their arguments.
MEMBER_ARGS = [
    ("Create", lambda c: (c.device,)),
    ("Destroy", lambda c: (c.cam,)),
    ("Open", lambda c: ()),
    ("IsOpen", lambda c: ()),
    ("Close", lambda c: ()),
    ("IsValid", lambda c: ()),
    ("IsPhysicallyConnected", lambda c: ()),
    ("Capture(opts)", lambda c: (c.opts,)),
    ("Capture()", lambda c: ()),
    ("Capture2D", lambda c: ()),
    ("SetBandwidth", lambda c: (100.0,)),
    ("SetCustomTransformation", lambda c: (c.transform,)),
    ("GetCustomTransformation", lambda c: ()),
    ("GetCameraResolution", lambda c: ()),
    ("GetProjectorTemperature", lambda c: ()),
    ("GetImage", lambda c: ()),
    ("GetExposureTimeRange", lambda c: ()),
    ("GetGainRange", lambda c: ()),
    ("GetGammaRange", lambda c: ()),
    ("GetCameraTemperature", lambda c: (tx.CameraTempSelector_Sensor,)),
    ("GetDepthMap", lambda c: ()),
    ("GetPointMap", lambda c: ()),
    ("GetMesh", lambda c: ()),
    ("GetConfidenceMap", lambda c: ()),
    ("SaveEncodedImagesData", lambda c: ("encoded.bin",)),
    ("SetBalanceRatio", lambda c: (tx.BalanceSelector_Red, 1.5)),
    ("GetBalanceRatio", lambda c: (tx.BalanceSelector_Red,)),
    ("GetBalanceRange", lambda c: (tx.BalanceSelector_Blue,)),
    ("AutoWhiteBalance", lambda c: (128, c.opts, c.roi)),
    ("GetExtrinsicMatrix", lambda c: ()),
    ("GetIntrinsicParameters", lambda c: ()),
    ("SaveCaptureOptionParameters", lambda c: (c.opts,)),
    ("LoadCaptureOptionParameters", lambda c: ()),
    ("GetAutoCaptureSetting", lambda c: ()),
    ("GetAutoHdrCaptureSetting", lambda c: (c.opts, c.roi)),
    ("GetAutoNoiseRemovalSetting", lambda c: (c.opts,)),
    ("LoadSettingFromFile", lambda c: ("settings.json",)),
    ("SaveSettingToFile", lambda c: ("settings.json",)),
    ("CheckRoi", lambda c: (c.roi,)),
    ("AutoAdjustRoi", lambda c: (c.roi,)),
    ("GetRoiRange", lambda c: ()),
    ("OpenProtectiveCover", lambda c: ()),
    ("CloseProtectiveCover", lambda c: ()),
    ("ResetProtectiveCover", lambda c: ()),
    ("OpenProtectiveCoverAsync", lambda c: ()),
    ("CloseProtectiveCoverAsync", lambda c: ()),
    ("GetProtectiveCoverStatus", lambda c: ()),
    ("GetAuto2DExposureTime", lambda c: (c.opts,)),
    ("SetCurrentUserSet", lambda c: (2,)),
    ("GetCurrentUserSet", lambda c: ()),
    ("SetUserSetName", lambda c: (2, "line 2")),
    ("GetUserSetName", lambda c: (2,)),
]
STATIC = ("Create", "Destroy")
LABELS = [label for label, _ in MEMBER_ARGS]


def member_of(label):
    return label.split("(")[0]


# --- Registration ------------------------------------------------------------

def test_members_are_registered_in_order():
    assert registered_members(tx.X1) == ORDER


def test_capture_overloads_take_options_first_then_none():
    assert overload_signatures(tx.X1.Capture) == [
        "Capture(self: PyTavix.X1, arg0: PyTavix.X1_CaptureOptions) -> bool",
        "Capture(self: PyTavix.X1) -> bool",
    ]


def test_member_table_covers_every_member():
    assert [n for n in ORDER if n != "__init__"] == list(dict.fromkeys(map(member_of, LABELS)))


# --- Lifecycle ---------------------------------------------------------------

def test_init_holds_the_empty_handle_and_calls_nothing():
    camera = tx.X1()
    assert tavix_sim.calls() == []
    assert tavix_sim.handle(camera) == (0, 0)
    camera.Open()
    assert only_call("X1::Open")["args"] == {"handle": [0, 0]}


@pytest.mark.parametrize("args, kwargs, camid", [
    ((), {}, 1),
    ((tx.CameraID_Left,), {}, 1),
    ((), {"camid": tx.CameraID_1}, 2),
])
def test_create_passes_the_device_and_the_camera(device, args, kwargs, camid):
    tavix_sim.clear_calls()
    camera = tx.X1.Create(device, *args, **kwargs)
    logged = only_call("X1::Create")["args"]
    assert logged == {"device": list(tavix_sim.handle(device)), "camid": camid}
    assert isinstance(camera, tx.X1)


def test_create_by_keyword_and_with_an_invalid_device_still_gives_an_x1(device):
    tx.Device.Destroy(device)
    camera = tx.X1.Create(device=device)
    assert isinstance(camera, tx.X1) and not camera.IsValid()


def test_destroy_rewrites_the_objects_own_handle(camera):
    copy_words = tavix_sim.handle(camera)
    tx.X1.Destroy(camera)
    assert only_call("X1::Destroy")["args"] == {"camera": list(copy_words)}
    assert tavix_sim.handle(camera) == (0, 0)


# --- Capture -----------------------------------------------------------------

def test_capture_without_options_differs_from_capture2d_with_the_shared_default(camera):
    camera.Capture()
    camera.Capture2D()
    camera.Capture2D()
    assert "options" not in only_call("X1::Capture")["args"]
    first, second = sdk_calls("X1::Capture2D")
    assert first["args"]["options"] == second["args"]["options"] is not None


def test_capture2d_default_record_keeps_its_values(camera):
    tavix_sim.inject("X1::Capture2D", result=True)
    assert camera.Capture2D() is True
    # The automatic settings start from the same shared record.
    first_failure_writing_nothing("X1::GetAutoCaptureSetting", {})
    _, derived = camera.GetAutoCaptureSetting()
    assert record_values(derived) == record_values(tx.X1_CaptureOptions())


def test_capture_takes_its_options_only_positionally(camera):
    opts = tx.X1_CaptureOptions()
    refused(camera.Capture, opts=opts)
    assert camera.Capture2D(opts=opts) is True
    assert only_call("X1::Capture2D")["args"]["options"] == address(opts)


# Members whose record reaches the SDK as a private copy or as the caller's own:
# (member, arguments from ctx, logged argument, the object it stands for).
PRIVATE_COPIES = [
    ("Capture", lambda c: (c.opts,), "options", lambda c: c.opts),
    ("SetCustomTransformation", lambda c: (c.transform,), "options", lambda c: c.transform),
    ("GetAutoCaptureSetting", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
    ("GetAutoCaptureSetting", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
    ("GetAutoHdrCaptureSetting", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
    ("GetAutoHdrCaptureSetting", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
    ("GetAuto2DExposureTime", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
    ("GetAuto2DExposureTime", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
    ("GetAutoNoiseRemovalSetting", lambda c: (c.opts,), "options", lambda c: c.opts),
]
OWN_RECORDS = [
    ("Capture2D", lambda c: (c.opts,), "options", lambda c: c.opts),
    ("AutoWhiteBalance", lambda c: (200, c.opts, c.roi), "options", lambda c: c.opts),
    ("AutoWhiteBalance", lambda c: (200, c.opts, c.roi), "roi", lambda c: c.roi),
    ("SaveCaptureOptionParameters", lambda c: (c.opts,), "options", lambda c: c.opts),
]


@pytest.mark.parametrize("member, args, logged, obj", PRIVATE_COPIES,
                         ids=[f"{m}-{a}" for m, _, a, _ in PRIVATE_COPIES])
def test_private_copy_reaches_the_sdk(ctx, member, args, logged, obj):
    getattr(ctx.cam, member)(*args(ctx))
    assert only_call("X1::" + member)["args"][logged] not in (None, address(obj(ctx)))


@pytest.mark.parametrize("member, args, logged, obj", OWN_RECORDS,
                         ids=[f"{m}-{a}" for m, _, a, _ in OWN_RECORDS])
def test_callers_own_record_reaches_the_sdk(ctx, member, args, logged, obj):
    getattr(ctx.cam, member)(*args(ctx))
    assert only_call("X1::" + member)["args"][logged] == address(obj(ctx))


def test_auto_white_balance_passes_its_target(ctx):
    ctx.cam.AutoWhiteBalance(-7, ctx.opts, ctx.roi)
    assert only_call("X1::AutoWhiteBalance")["args"]["target"] == -7


@pytest.mark.parametrize("member", ["CheckRoi", "AutoAdjustRoi"])
def test_region_checks_pass_the_regions_values(ctx, member):
    result = getattr(ctx.cam, member)(ctx.roi)
    assert only_call("X1::" + member)["args"]["roi"] == [8, 16, 640, 480]
    if member == "AutoAdjustRoi":
        assert isinstance(result, tx.ROI) and result is not ctx.roi
    assert (ctx.roi.x, ctx.roi.y, ctx.roi.width, ctx.roi.height) == (8, 16, 640, 480)


# --- Automatic settings ------------------------------------------------------

AUTO_SETTINGS = ["GetAutoCaptureSetting", "GetAutoHdrCaptureSetting", "GetAuto2DExposureTime"]


@pytest.mark.parametrize("member", AUTO_SETTINGS)
def test_auto_setting_without_arguments_copies_the_shared_defaults(camera, member):
    camera.Capture2D()  # shows the shared default record's own address
    shared = only_call("X1::Capture2D")["args"]["options"]
    tavix_sim.inject("X1::" + member, result=True, out={"exposure_time_3d": 42, "gain_3d": 0.1})
    ok, derived = getattr(camera, member)()
    assert ok is True
    assert (derived.exposure_time_3d, derived.gain_3d) == (42, float32(0.1))
    logged = only_call("X1::" + member)["args"]
    assert logged["options"] != shared
    # A second call starts again from the default values.
    first_failure_writing_nothing("X1::" + member, {})
    ok, again = getattr(camera, member)()
    assert ok is False and record_values(again) == record_values(tx.X1_CaptureOptions())


@pytest.mark.parametrize("member", AUTO_SETTINGS + ["GetAutoNoiseRemovalSetting"])
def test_auto_setting_leaves_the_given_options_unchanged(ctx, member):
    ctx.opts.exposure_time_2d = 33
    before = record_values(ctx.opts)
    tavix_sim.inject("X1::" + member, result=True, out={"exposure_time_2d": 77})
    args = (ctx.opts,) if member == "GetAutoNoiseRemovalSetting" else (ctx.opts, ctx.roi)
    ok, derived = getattr(ctx.cam, member)(*args)
    assert ok is True and derived is not ctx.opts
    assert derived.exposure_time_2d == 77
    assert record_values(ctx.opts) == before
    # The derived record started as a copy of the given one.
    first_failure_writing_nothing("X1::" + member, {})
    assert getattr(ctx.cam, member)(*args)[1].exposure_time_2d == 33


def test_auto_setting_by_keyword(ctx):
    ctx.cam.GetAutoCaptureSetting(roi=ctx.roi, opts=ctx.opts)
    assert only_call("X1::GetAutoCaptureSetting")["args"]["roi"] != address(ctx.roi)


# --- Out-values --------------------------------------------------------------

def transform_of(result):
    values, select = tavix_sim.transform_values(result[1])
    return result[0], select, values, type(result[1].coordinate_select)


def size_of(result):
    return result[0], result[1].width, result[1].height


def range_of(result):
    r = result[1]
    return (result[0], r.x_step, r.y_step, r.width_step, r.height_step, r.width_min,
            r.height_min, r.width_max, r.height_max)


def options_of(result):
    return result[0], record_values(result[1])


# (member, arguments, injected out-values, convert, expected after a failure
#  that wrote nothing, expected with the out-values written)
OUT_VALUES = [
    ("GetCustomTransformation", (), {"coordinate_select": 2, "transform": [float(i) for i in range(16)]},
     transform_of, (False, 0, IDENTITY, tx.X1CustomTransformCoordinate),
     (True, 2, [float(i) for i in range(16)], tx.X1CustomTransformCoordinate)),
    ("GetCameraResolution", (), {"size": [2448, 2048]}, size_of, (False, 0, 0), (True, 2448, 2048)),
    ("GetProjectorTemperature", (), {"celsius": 41.3}, None, (False, 0.0), (True, float32(41.3))),
    ("GetExposureTimeRange", (), {"min_ms": 3, "max_ms": 100}, None, (False, 0, 0), (True, 3, 100)),
    ("GetGainRange", (), {"min_db": 0.1, "max_db": 24.7}, None, (False, 0.0, 0.0),
     (True, float32(0.1), float32(24.7))),
    ("GetGammaRange", (), {"min": 0.3, "max": 2.2}, None, (False, 0.0, 0.0),
     (True, float32(0.3), float32(2.2))),
    ("GetCameraTemperature", (tx.CameraTempSelector_FpgaCore,), {"celsius": 55.55}, None,
     (False, 0.0), (True, float32(55.55))),
    ("GetBalanceRatio", (tx.BalanceSelector_Green,), {"ratio": 1.1}, None, (False, 0.0),
     (True, float32(1.1))),
    ("GetBalanceRange", (tx.BalanceSelector_Green,), {"min": 0.25, "max": 3.9}, None,
     (False, 0.0, 0.0), (True, 0.25, float32(3.9))),
    ("GetExtrinsicMatrix", (), {"matrix16": [0.1 * i for i in range(16)]}, None,
     (False, IDENTITY), (True, [float32(0.1 * i) for i in range(16)])),
    ("GetIntrinsicParameters", (), {"intrinsic9": [1000.7] * 9, "distortion5": [-0.1] * 5}, None,
     (False, [0.0] * 9, [0.0] * 5), (True, [float32(1000.7)] * 9, [float32(-0.1)] * 5)),
    ("LoadCaptureOptionParameters", (), {"exposure_time_3d": 60}, options_of,
     (False, record_values(tx.X1_CaptureOptions())),
     (True, {**record_values(tx.X1_CaptureOptions()), "exposure_time_3d": 60})),
    ("GetRoiRange", (), {"x_step": 8, "height_max": 2048}, range_of, (False,) + (0,) * 8,
     (True, 8, 0, 0, 0, 0, 0, 0, 2048)),
    ("GetProtectiveCoverStatus", (), {"status": 3}, None,
     (False, tx.ProtectiveCoverStatus_Unknown), (True, tx.ProtectiveCoverStatus_Open)),
    ("GetCurrentUserSet", (), {"index": 3}, None, (False, 0), (True, 3)),
    ("GetUserSetName", (1,), {"name": "bench"}, None, (False, ""), (True, "bench")),
]


def converted(result, convert):
    return convert(result) if convert else result


def exact(value):
    """Values with their types, so that 0 and 0.0 or 1 and True differ."""
    if isinstance(value, (tuple, list)):
        return [exact(v) for v in value]
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    return (type(value).__name__, value)


@pytest.mark.parametrize("member, args, out, convert, initial, written", OUT_VALUES,
                         ids=[row[0] for row in OUT_VALUES])
def test_out_values_start_defined_after_a_failure_that_wrote_nothing(camera, member, args, out,
                                                                     convert, initial, written):
    first_failure_writing_nothing("X1::" + member, out)
    assert exact(converted(getattr(camera, member)(*args), convert)) == exact(initial)


@pytest.mark.parametrize("member, args, out, convert, initial, written", OUT_VALUES,
                         ids=[row[0] for row in OUT_VALUES])
def test_out_values_written_by_the_sdk_come_back(camera, member, args, out, convert, initial,
                                                 written):
    tavix_sim.inject("X1::" + member, result=True, out=out)
    assert exact(converted(getattr(camera, member)(*args), convert)) == exact(written)


def test_out_values_reach_the_sdk_as_distinct_buffers(camera):
    camera.GetIntrinsicParameters()
    camera.GetGainRange()
    intrinsic = only_call("X1::GetIntrinsicParameters")["args"]
    gain = only_call("X1::GetGainRange")["args"]
    assert None not in (intrinsic["intrinsic9"], intrinsic["distortion5"], gain["min_db"])
    assert intrinsic["intrinsic9"] != intrinsic["distortion5"]
    assert gain["min_db"] != gain["max_db"]


@pytest.mark.parametrize("member, args, logged", [
    ("GetCameraTemperature", (tx.CameraTempSelector_SensorBoard,), {"selector": 5}),
    ("SetBalanceRatio", (tx.BalanceSelector_Blue, 0.1), {"selector": 3, "ratio": float32(0.1)}),
    ("GetBalanceRange", (tx.BalanceSelector_Red,), {"selector": 1}),
    ("SetBandwidth", (80,), {"megabytes_per_second": 80.0}),
    ("SetCurrentUserSet", (3,), {"index": 3}),
    ("SetUserSetName", (2, "dark parts"), {"index": 2, "name": b"dark parts"}),
    ("GetUserSetName", (-1,), {"index": -1}),
    ("SaveEncodedImagesData", ("ü.bin",), {"filename": "ü.bin".encode()}),
    ("LoadSettingFromFile", (b"\xff.json",), {"filename": b"\xff.json"}),
    ("SaveSettingToFile", (None,), {"filename": None}),
])
def test_arguments_reach_the_sdk(camera, member, args, logged):
    getattr(camera, member)(*args)
    sent = only_call("X1::" + member)["args"]
    assert {k: sent[k] for k in logged} == logged


def test_protective_cover_status_is_the_enumeration_member(camera):
    tavix_sim.inject("X1::GetProtectiveCoverStatus", result=True, out={"status": 4})
    ok, status = camera.GetProtectiveCoverStatus()
    assert ok is True
    assert type(status) is tx.ProtectiveCoverStatus and status == tx.ProtectiveCoverStatus_Opening


def test_custom_transformation_result_is_a_new_record_each_call(camera):
    first = camera.GetCustomTransformation()[1]
    second = camera.GetCustomTransformation()[1]
    assert first is not second
    assert address(first) != address(second)


# --- User set names ----------------------------------------------------------

@pytest.mark.parametrize("injected, expected", [
    (b"n" * 64, "n" * 64),            # the whole buffer, no terminating zero
    (b"m" * 100, "m" * 64),           # the SDK writes at most the buffer
    (b"abc\x00def", "abc"),           # up to the first zero byte
    ("€" * 21, "€" * 21),              # 63 bytes of UTF-8
])
def test_user_set_name_stays_inside_its_buffer(camera, injected, expected):
    tavix_sim.inject("X1::GetUserSetName", result=True, out={"name": injected})
    assert camera.GetUserSetName(0) == (True, expected)


def test_user_set_name_that_is_not_utf8_raises(camera):
    tavix_sim.inject("X1::GetUserSetName", result=True, out={"name": b"\xe2\x82"})
    with pytest.raises(UnicodeDecodeError):
        camera.GetUserSetName(0)
    assert only_call("X1::GetUserSetName")


# --- Data handles ------------------------------------------------------------

@pytest.mark.parametrize("member, cls", [
    ("GetImage", tx.Image), ("GetDepthMap", tx.DepthMap), ("GetPointMap", tx.PointMap),
    ("GetMesh", tx.Mesh), ("GetConfidenceMap", tx.ConfidenceMap),
])
def test_getters_return_new_handle_objects(camera, member, cls):
    tavix_sim.inject("X1::" + member, result=[7, 3], times=2)
    first, second = getattr(camera, member)(), getattr(camera, member)()
    assert type(first) is cls and first is not second
    assert tavix_sim.handle(first) == tavix_sim.handle(second) == (7, 3)


# --- The GIL -----------------------------------------------------------------

@pytest.mark.parametrize("label, args", MEMBER_ARGS, ids=LABELS)
def test_every_member_releases_the_gil(ctx, label, args):
    member = member_of(label)
    owner = tx.X1 if member in STATIC else ctx.cam
    arguments = args(ctx)
    tavix_sim.clear_calls()
    getattr(owner, member)(*arguments)
    assert sdk_calls("X1::" + member)
    assert [c["name"] for c in tavix_sim.calls() if c["gil_held"] is not False] == []


# --- Refused arguments -------------------------------------------------------

REFUSED = [
    ("Capture", lambda c: (None,)),
    ("Capture", lambda c: (tx.X2_CaptureOptions(),)),
    ("Capture", lambda c: (c.opts, c.opts)),
    ("Capture2D", lambda c: (None,)),
    ("Capture2D", lambda c: (tx.X2_CaptureOptions(),)),
    ("SetCustomTransformation", lambda c: (tx.X2_CustomTransformOptions(),)),
    ("SetCustomTransformation", lambda c: (None,)),
    ("SetBandwidth", lambda c: ("fast",)),
    ("GetCameraTemperature", lambda c: (0,)),
    ("GetCameraTemperature", lambda c: (tx.BalanceSelector_Red,)),
    ("SetBalanceRatio", lambda c: (1, 1.0)),
    ("GetBalanceRatio", lambda c: (None,)),
    ("GetBalanceRange", lambda c: (tx.CameraTempSelector_Camera,)),
    ("AutoWhiteBalance", lambda c: (128, c.opts)),
    ("AutoWhiteBalance", lambda c: (128.0, c.opts, c.roi)),
    ("AutoWhiteBalance", lambda c: (2 ** 31, c.opts, c.roi)),
    ("AutoWhiteBalance", lambda c: (128, c.opts, None)),
    ("AutoWhiteBalance", lambda c: (128, tx.X2_CaptureOptions(), c.roi)),
    ("SaveCaptureOptionParameters", lambda c: (None,)),
    ("GetAutoCaptureSetting", lambda c: (tx.X2_CaptureOptions(),)),
    ("GetAutoHdrCaptureSetting", lambda c: (c.opts, tx.Size())),
    ("GetAuto2DExposureTime", lambda c: (None,)),
    ("GetAutoNoiseRemovalSetting", lambda c: ()),
    ("GetAutoNoiseRemovalSetting", lambda c: (None,)),
    ("LoadSettingFromFile", lambda c: (3,)),
    ("CheckRoi", lambda c: (None,)),
    ("CheckRoi", lambda c: (tx.Size(),)),
    ("AutoAdjustRoi", lambda c: ()),
    ("SetCurrentUserSet", lambda c: (1.0,)),
    ("SetUserSetName", lambda c: (1, 5)),
    ("GetUserSetName", lambda c: (None,)),
    ("GetImage", lambda c: (tx.CameraID_0,)),
]


@pytest.mark.parametrize("member, args", REFUSED, ids=[m for m, _ in REFUSED])
def test_refused_arguments_never_reach_the_sdk(ctx, member, args):
    refused(getattr(ctx.cam, member), *args(ctx))


@pytest.mark.parametrize("member, kwargs", [
    ("GetCameraTemperature", {"arg0": tx.CameraTempSelector_Camera}),
    ("SetCurrentUserSet", {"index": 1}),
    ("CheckRoi", {"roi": tx.ROI()}),
    ("Capture2D", {"options": tx.X1_CaptureOptions()}),
])
def test_unnamed_parameters_refuse_keywords(camera, member, kwargs):
    refused(getattr(camera, member), **kwargs)


@pytest.mark.parametrize("label, args", MEMBER_ARGS, ids=LABELS)
def test_none_as_self_is_refused(ctx, label, args):
    member = member_of(label)
    arguments = () if member in STATIC else args(ctx)
    refused(getattr(tx.X1, member), None, *arguments)


@pytest.mark.parametrize("args", [(None,), (tx.X1(),), (1,)])
def test_create_refuses_what_is_not_a_device(device, args):
    refused(tx.X1.Create, *args)


def test_create_refuses_an_int_for_the_camera(device):
    refused(tx.X1.Create, device, 1)
    refused(tx.X1.Create, device, tx.CameraTempSelector_Camera)


def test_destroy_refuses_another_class(device):
    refused(tx.X1.Destroy, tx.X2())
