"""The behaviour X1 and X2 share, tested once over each class's tables.

A camera test module defines KIND (a CameraKind) and imports everything from
here: the fixtures, the shared tests, and the hook that parametrises those
tests with the module's own tables.
"""
import dataclasses
import re
import struct
import types
from typing import Callable, List, Tuple

import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls

GIGE_SN = "TD2G25020412"  # supports X1 and X2
STATIC = ("Create", "Destroy")
AUTO_SETTINGS = ["GetAutoCaptureSetting", "GetAutoHdrCaptureSetting", "GetAuto2DExposureTime"]
ROI_VALUES = (8, 16, 640, 480)


@dataclasses.dataclass
class CameraKind:
    cls: type
    options: type
    transform: type
    order: List[str]                 # registration order, __init__ first
    member_args: List[Tuple]         # (label, args(ctx)): every member, overloads by label
    capture2d_args: Callable         # ctx -> the arguments Capture2D takes before opts
    private_copies: List[Tuple]      # (member, args(ctx), logged argument, object(ctx))
    own_records: List[Tuple]         # likewise
    out_values: List[Tuple]          # (member, args, out, convert, initial, written)
    arguments: List[Tuple]           # (member, args, {logged argument: value})
    getters: List[Tuple]             # (member, args, result class)
    refused: List[Tuple]             # (member, args(ctx))
    refused_keywords: List[Tuple]    # (member, kwargs)

    @property
    def prefix(self):
        return self.cls.__name__ + "::"


def pytest_generate_tests(metafunc):
    kind = getattr(metafunc.module, "KIND", None)
    if kind is None:
        return
    tables = {
        "member_call": (kind.member_args, lambda row: row[0]),
        "private_copy": (kind.private_copies, lambda row: f"{row[0]}-{row[2]}"),
        "own_record": (kind.own_records, lambda row: f"{row[0]}-{row[2]}"),
        "out_row": (kind.out_values, lambda row: row[0]),
        "argument_row": (kind.arguments, lambda row: row[0]),
        "getter_row": (kind.getters, lambda row: row[0]),
        "refused_row": (kind.refused, lambda row: row[0]),
        "keyword_row": (kind.refused_keywords, lambda row: row[0]),
    }
    for name, (rows, ident) in tables.items():
        if name in metafunc.fixturenames:
            metafunc.parametrize(name, rows, ids=[ident(row) for row in rows])


# --- Helpers -----------------------------------------------------------------

def float32(value):
    """The float32 nearest to value, widened back to a Python float."""
    return struct.unpack("f", struct.pack("f", value))[0]


IDENTITY = [1.0 if i in (0, 5, 10, 15) else 0.0 for i in range(16)]


def registered_members(cls):
    """Member names in the order they were defined, __init__ included."""
    return [name for name in vars(cls) if not name.startswith("_") or name == "__init__"]


def overload_signatures(function):
    return re.findall(r"^\d+\. (.*)$", function.__doc__, re.MULTILINE)


def member_of(label):
    return label.split("(")[0]


def only_call(name):
    """The single logged call of the entry point `name`."""
    found = sdk_calls(name)
    assert len(found) == 1, [c["name"] for c in tavix_sim.calls()]
    return found[0]


def address(obj):
    return tavix_sim.record_address(obj)


def refused(function, *args, **kwargs):
    """The call raises the incompatible-arguments TypeError before any SDK call."""
    tavix_sim.clear_calls()
    with pytest.raises(TypeError, match="incompatible"):
        function(*args, **kwargs)
    assert tavix_sim.calls() == []


def record_values(record):
    """Every field of a capture options record, the HDR tables included."""
    values = {}
    for name, attribute in vars(type(record)).items():
        if isinstance(attribute, property):
            value = getattr(record, name)
            if isinstance(value, tx.ROI):
                value = (value.x, value.y, value.width, value.height)
            values[name] = value
        elif name.startswith("GetHDR"):
            values[name] = [getattr(record, name)(i) for i in range(3)]
    return values


def fail_writing_nothing(name, out=None):
    """The next call of `name` fails and writes none of the given out-values."""
    tavix_sim.inject(name, result=False, out=out or {}, write=False)


def exact(value):
    """Values with their types, so that 0 and 0.0, or 1 and True, differ."""
    if isinstance(value, (tuple, list)):
        return [exact(v) for v in value]
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    return (type(value).__name__, value)


# Converters of tuple results whose records are compared by their contents.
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


# --- Fixtures ----------------------------------------------------------------

@pytest.fixture
def kind(request):
    return request.module.KIND


@pytest.fixture
def device():
    tx.SystemInit()
    found = tx.SystemFindDevice(GIGE_SN)
    assert found.IsValid()
    return found


@pytest.fixture
def camera(kind, device):
    """An open camera, with an empty call log."""
    opened = kind.cls.Create(device)
    assert opened.IsValid() and opened.Open()
    tavix_sim.clear_calls()
    return opened


@pytest.fixture
def ctx(kind, camera, device, tmp_path, monkeypatch):
    """The open camera and one valid argument of every type its members take.
    Members that write files write them in a folder of the test's own."""
    monkeypatch.chdir(tmp_path)
    return types.SimpleNamespace(cam=camera, device=device, opts=kind.options(),
                                 roi=tx.ROI(*ROI_VALUES), transform=kind.transform())


def invoke(kind, ctx, label, args):
    member = member_of(label)
    owner = kind.cls if member in STATIC else ctx.cam
    return getattr(owner, member)(*args)


# --- Registration ------------------------------------------------------------

def test_members_are_registered_in_order(kind):
    assert registered_members(kind.cls) == kind.order


def test_member_table_covers_every_member(kind):
    labels = [label for label, _ in kind.member_args]
    assert list(dict.fromkeys(map(member_of, labels))) == kind.order[1:]


# --- Lifecycle ---------------------------------------------------------------

def test_init_holds_the_empty_handle_and_calls_nothing(kind):
    camera = kind.cls()
    assert tavix_sim.calls() == []
    assert tavix_sim.handle(camera) == (0, 0)
    camera.IsOpen()
    assert only_call(kind.prefix + "IsOpen")["args"] == {"handle": [0, 0]}


def test_members_reach_the_sdk_with_the_objects_handle(kind, camera):
    camera.Close()
    assert only_call(kind.prefix + "Close")["args"] == {"handle": list(tavix_sim.handle(camera))}


def test_destroy_rewrites_the_objects_own_handle(kind, camera):
    words = tavix_sim.handle(camera)
    assert words != (0, 0)
    assert kind.cls.Destroy(camera) is None
    assert only_call(kind.prefix + "Destroy")["args"] == {"camera": list(words)}
    assert tavix_sim.handle(camera) == (0, 0)


def test_create_with_an_invalid_device_still_gives_a_camera_object(kind, device):
    tx.Device.Destroy(device)
    created = kind.cls.Create(device=device)
    assert type(created) is kind.cls and not created.IsValid()


# --- Capture -----------------------------------------------------------------

def test_capture_overloads_take_options_first_then_none(kind):
    name = kind.cls.__name__
    assert overload_signatures(kind.cls.Capture) == [
        f"Capture(self: PyTavix.{name}, arg0: PyTavix.{name}_CaptureOptions) -> bool",
        f"Capture(self: PyTavix.{name}) -> bool",
    ]


def test_capture_without_options_differs_from_capture2d_with_the_shared_default(kind, ctx):
    ctx.cam.Capture()
    ctx.cam.Capture2D(*kind.capture2d_args(ctx))
    ctx.cam.Capture2D(*kind.capture2d_args(ctx))
    assert "options" not in only_call(kind.prefix + "Capture")["args"]
    first, second = sdk_calls(kind.prefix + "Capture2D")
    assert first["args"]["options"] == second["args"]["options"] is not None


def test_capture2d_default_record_keeps_its_values(kind, ctx):
    tavix_sim.inject(kind.prefix + "Capture2D", result=True)
    assert ctx.cam.Capture2D(*kind.capture2d_args(ctx)) is True
    # The automatic settings start from the same shared record.
    fail_writing_nothing(kind.prefix + "GetAutoCaptureSetting")
    _, derived = ctx.cam.GetAutoCaptureSetting()
    assert record_values(derived) == record_values(kind.options())


def test_capture_takes_its_options_only_positionally(kind, ctx):
    refused(ctx.cam.Capture, opts=ctx.opts)
    tavix_sim.inject(kind.prefix + "Capture2D", result=False)  # the SDK's answer, whether capture works or not
    assert ctx.cam.Capture2D(*kind.capture2d_args(ctx), opts=ctx.opts) is False
    assert only_call(kind.prefix + "Capture2D")["args"]["options"] == address(ctx.opts)


def test_private_copy_reaches_the_sdk(kind, ctx, private_copy):
    member, args, logged, obj = private_copy
    getattr(ctx.cam, member)(*args(ctx))
    assert only_call(kind.prefix + member)["args"][logged] not in (None, address(obj(ctx)))


def test_callers_own_record_reaches_the_sdk(kind, ctx, own_record):
    member, args, logged, obj = own_record
    getattr(ctx.cam, member)(*args(ctx))
    assert only_call(kind.prefix + member)["args"][logged] == address(obj(ctx))


@pytest.mark.parametrize("member", ["CheckRoi", "AutoAdjustRoi"])
def test_region_checks_pass_the_regions_values(kind, ctx, member):
    result = getattr(ctx.cam, member)(ctx.roi)
    assert only_call(kind.prefix + member)["args"]["roi"] == list(ROI_VALUES)
    if member == "AutoAdjustRoi":
        assert type(result) is tx.ROI and result is not ctx.roi
    assert (ctx.roi.x, ctx.roi.y, ctx.roi.width, ctx.roi.height) == ROI_VALUES


# --- Automatic settings ------------------------------------------------------

@pytest.mark.parametrize("member", AUTO_SETTINGS)
def test_auto_setting_without_arguments_copies_the_shared_defaults(kind, ctx, member):
    ctx.cam.Capture2D(*kind.capture2d_args(ctx))  # shows the shared record's own address
    shared = only_call(kind.prefix + "Capture2D")["args"]["options"]
    tavix_sim.inject(kind.prefix + member, result=True, out={"exposure_time_3d": 42, "gain_3d": 0.1})
    ok, derived = getattr(ctx.cam, member)()
    assert ok is True
    assert (derived.exposure_time_3d, derived.gain_3d) == (42, float32(0.1))
    assert only_call(kind.prefix + member)["args"]["options"] not in (None, shared)
    # A second call starts again from the default values.
    fail_writing_nothing(kind.prefix + member)
    ok, again = getattr(ctx.cam, member)()
    assert ok is False and record_values(again) == record_values(kind.options())


@pytest.mark.parametrize("member", AUTO_SETTINGS + ["GetAutoNoiseRemovalSetting"])
def test_auto_setting_leaves_the_given_options_unchanged(kind, ctx, member):
    ctx.opts.exposure_time_2d = 33
    before = record_values(ctx.opts)
    tavix_sim.inject(kind.prefix + member, result=True, out={"exposure_time_2d": 77})
    args = (ctx.opts,) if member == "GetAutoNoiseRemovalSetting" else (ctx.opts, ctx.roi)
    ok, derived = getattr(ctx.cam, member)(*args)
    assert ok is True and derived is not ctx.opts and type(derived) is kind.options
    assert derived.exposure_time_2d == 77
    assert record_values(ctx.opts) == before
    # The derived record starts as a copy of the given one.
    fail_writing_nothing(kind.prefix + member)
    assert getattr(ctx.cam, member)(*args)[1].exposure_time_2d == 33


def test_auto_setting_by_keyword(kind, ctx):
    ctx.cam.GetAutoCaptureSetting(roi=ctx.roi, opts=ctx.opts)
    logged = only_call(kind.prefix + "GetAutoCaptureSetting")["args"]
    assert logged["roi"] not in (None, address(ctx.roi))
    assert logged["options"] not in (None, address(ctx.opts))


# --- Out-values --------------------------------------------------------------

def converted(result, convert):
    return convert(result) if convert else result


def test_out_values_start_defined_after_a_failure_that_wrote_nothing(kind, camera, out_row):
    member, args, out, convert, initial, _ = out_row
    fail_writing_nothing(kind.prefix + member, out)
    assert exact(converted(getattr(camera, member)(*args), convert)) == exact(initial)


def test_out_values_written_by_the_sdk_come_back(kind, camera, out_row):
    member, args, out, convert, _, written = out_row
    tavix_sim.inject(kind.prefix + member, result=True, out=out)
    assert exact(converted(getattr(camera, member)(*args), convert)) == exact(written)


def test_protective_cover_status_is_the_enumeration_member(kind, camera):
    tavix_sim.inject(kind.prefix + "GetProtectiveCoverStatus", result=True, out={"status": 4})
    ok, status = camera.GetProtectiveCoverStatus()
    assert ok is True
    assert type(status) is tx.ProtectiveCoverStatus and status == tx.ProtectiveCoverStatus_Opening


def test_custom_transformation_result_is_a_new_record_each_call(kind, camera):
    first = camera.GetCustomTransformation()[1]
    second = camera.GetCustomTransformation()[1]
    assert type(first) is kind.transform and first is not second
    assert address(first) != address(second)


def test_arguments_reach_the_sdk(kind, camera, argument_row):
    member, args, logged = argument_row
    getattr(camera, member)(*args)
    sent = only_call(kind.prefix + member)["args"]
    assert {k: sent[k] for k in logged} == logged


# --- User set names ----------------------------------------------------------

@pytest.mark.parametrize("injected, expected", [
    (b"n" * 64, "n" * 64),            # the whole buffer, no terminating zero
    (b"m" * 100, "m" * 64),           # the SDK writes at most the buffer
    (b"abc\x00def", "abc"),           # up to the first zero byte
    ("€" * 21, "€" * 21),             # 63 bytes of UTF-8
], ids=["full", "longer", "zero-inside", "utf8"])
def test_user_set_name_stays_inside_its_buffer(kind, camera, injected, expected):
    tavix_sim.inject(kind.prefix + "GetUserSetName", result=True, out={"name": injected})
    assert camera.GetUserSetName(0) == (True, expected)


def test_user_set_name_that_is_not_utf8_raises(kind, camera):
    tavix_sim.inject(kind.prefix + "GetUserSetName", result=True, out={"name": b"\xe2\x82"})
    with pytest.raises(UnicodeDecodeError):
        camera.GetUserSetName(0)
    assert only_call(kind.prefix + "GetUserSetName")


# --- Data handles ------------------------------------------------------------

def test_getters_return_new_handle_objects(kind, camera, getter_row):
    member, args, cls = getter_row
    tavix_sim.inject(kind.prefix + member, result=[7, 3], times=2)
    first, second = getattr(camera, member)(*args), getattr(camera, member)(*args)
    assert type(first) is cls and first is not second
    assert tavix_sim.handle(first) == tavix_sim.handle(second) == (7, 3)


# --- The GIL -----------------------------------------------------------------

def test_every_member_releases_the_gil(kind, ctx, member_call):
    label, args = member_call
    arguments = args(ctx)
    tavix_sim.clear_calls()
    invoke(kind, ctx, label, arguments)
    assert sdk_calls(kind.prefix + member_of(label))
    assert [c["name"] for c in tavix_sim.calls() if c["gil_held"] is not False] == []


# --- Refused arguments -------------------------------------------------------

def test_none_as_self_is_refused(kind, ctx, member_call):
    label, args = member_call
    member = member_of(label)
    arguments = () if member in STATIC else args(ctx)
    refused(getattr(kind.cls, member), None, *arguments)


def test_refused_arguments_never_reach_the_sdk(ctx, refused_row):
    member, args = refused_row
    arguments = args(ctx)
    refused(getattr(ctx.cam, member), *arguments)


def test_unnamed_parameters_refuse_keywords(camera, keyword_row):
    member, kwargs = keyword_row
    refused(getattr(camera, member), **kwargs)


@pytest.mark.parametrize("argument", [None, tx.X1(), tx.X2(), 1])
def test_create_refuses_what_is_not_a_device(kind, argument):
    refused(kind.cls.Create, argument)


def test_destroy_refuses_another_class(kind):
    other = tx.X2() if kind.cls is tx.X1 else tx.X1()
    refused(kind.cls.Destroy, other)
