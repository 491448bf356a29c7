"""Marker and calibration tools: records, detection, external camera, transform,
accuracy test and the fixed-marker compensator."""
import copy
import gc
import re

import numpy as np
import pytest

import PyTavix as tx
from conftest import sdk_calls

MARKER_CTOR = "CodedCircleMarker::CodedCircleMarker"


@pytest.fixture
def image(sim):
    img = sim.make_image(np.zeros((4, 5), np.uint8))
    sim.clear_calls()
    return img


@pytest.fixture
def pm(sim):
    pm = sim.make_pointmap(np.zeros((4, 5, 3)))
    sim.clear_calls()
    return pm


def tool_calls():
    """The log without the 1000 marker constructions of coded detection."""
    return [c for c in sdk_calls() if c["name"] != MARKER_CTOR]


def f32(values):
    return [float(np.float32(v)) for v in values]


# --- records -----------------------------------------------------------------

def test_record_defaults():
    kind = tx.CodedCircleMarkerType()
    assert (kind.N, kind.r1_to_r0_ratio, kind.r2_to_r0_ratio) == (12, 2.0, 3.0)
    assert type(kind.r1_to_r0_ratio) is float
    marker = tx.CodedCircleMarker()
    assert (marker.x, marker.y, marker.code) == (0.0, 0.0, 0)
    assert type(marker.x) is float and type(marker.code) is int


@pytest.mark.parametrize("record, field, value, read", [
    (tx.CodedCircleMarkerType, "N", 2**31 - 1, 2**31 - 1),
    (tx.CodedCircleMarkerType, "r1_to_r0_ratio", 4, 4.0),
    (tx.CodedCircleMarkerType, "r2_to_r0_ratio", 0.25, 0.25),
    (tx.CodedCircleMarker, "x", -1.5, -1.5),
    (tx.CodedCircleMarker, "y", 7, 7.0),
    (tx.CodedCircleMarker, "code", -2**31, -2**31),
])
def test_record_fields_read_and_write(record, field, value, read):
    r = record()
    setattr(r, field, value)
    assert getattr(r, field) == read and type(getattr(r, field)) is type(read)


@pytest.mark.parametrize("record, field, value", [
    (tx.CodedCircleMarkerType, "N", 2**31),
    (tx.CodedCircleMarkerType, "N", 1.5),
    (tx.CodedCircleMarkerType, "r1_to_r0_ratio", "2"),
    (tx.CodedCircleMarker, "code", None),
    (tx.CodedCircleMarker, "x", None),
])
def test_record_fields_refuse_values_that_do_not_convert(record, field, value):
    with pytest.raises(TypeError):
        setattr(record(), field, value)


# --- DetectCodedCircleMarker -------------------------------------------------

# The two forms, each with what it is given.
CODED_FORMS = {
    "image": lambda image: tx.DetectCodedCircleMarker(image, tx.CodedCircleMarkerType()),
    "array": lambda image: tx.DetectCodedCircleMarker(np.zeros((4, 5), np.uint8),
                                                      tx.CodedCircleMarkerType()),
}


def triples(n):
    return [v for i in range(n) for v in (i + 0.5, 2.0 * i, 100 + i)]


@pytest.mark.parametrize("form", CODED_FORMS)
@pytest.mark.parametrize("count, written, expected", [
    (0, 0, 0),
    (5, 7, 5),
    (-3, 2, 0),
    (1000, 1000, 1000),
    (1500, 1000, 1000),   # more than the buffer holds: the first 1000 only
    (2**31 - 1, 1000, 1000),
])
def test_coded_markers_are_the_first_count_entries(sim, image, form, count, written, expected):
    sim.inject("DetectCodedCircleMarker", out={"count": count, "markers": triples(written)})
    markers = CODED_FORMS[form](image)
    assert isinstance(markers, list) and len(markers) == expected
    assert all(type(m) is tx.CodedCircleMarker for m in markers)
    assert [(m.x, m.y, m.code) for m in markers] == \
        [(i + 0.5, 2.0 * i, 100 + i) for i in range(expected)]


@pytest.mark.parametrize("form", CODED_FORMS)
def test_coded_markers_come_from_a_buffer_of_1000_default_markers(sim, image, form):
    sim.inject("DetectCodedCircleMarker", out={"count": 3})  # count only: defaults stay
    markers = CODED_FORMS[form](image)
    assert [(m.x, m.y, m.code) for m in markers] == [(0.0, 0.0, 0)] * 3
    ctors = sdk_calls(MARKER_CTOR)
    # The array form fills its buffer with the GIL held; only detection releases it.
    assert len(ctors) == 1000 and all(c["gil_held"] is (form == "array") for c in ctors)
    (call,) = sdk_calls("DetectCodedCircleMarker")
    assert call["args"]["count"] is not None and call["args"]["markers"] is not None
    assert call["gil_held"] is False


def test_coded_image_form_passes_the_image_and_the_callers_own_marker_type(sim, image):
    kind = tx.CodedCircleMarkerType()
    assert tx.DetectCodedCircleMarker(image, kind) == []
    (call,) = tool_calls()
    assert call["name"] == "DetectCodedCircleMarker"
    assert call["args"]["image"] == list(sim.handle(image))
    assert call["args"]["type"] == sim.record_address(kind)
    assert call["gil_held"] is False


def test_returned_markers_are_separate_copies(sim, image):
    sim.inject("DetectCodedCircleMarker", out={"count": 2, "markers": triples(2)}, times=2)
    first = tx.DetectCodedCircleMarker(image, tx.CodedCircleMarkerType())
    first[0].x = 99.0
    again = tx.DetectCodedCircleMarker(image, tx.CodedCircleMarkerType())
    assert (first[1].x, again[0].x) == (1.5, 0.5)


@pytest.mark.parametrize("shape, image_type", [
    ((480, 640), tx.Mono8),
    ((480, 640, 1), tx.Mono8),
    ((480, 640, 3), tx.BGR8),
])
def test_coded_array_form_wraps_a_packed_array_in_place(sim, shape, image_type):
    pixels = np.zeros(shape, np.uint8)
    kind = tx.CodedCircleMarkerType()
    assert tx.DetectCodedCircleMarker(pixels, kind) == []
    create, detect, destroy = tool_calls()
    assert [create["name"], detect["name"], destroy["name"]] == \
        ["Image::Create", "DetectCodedCircleMarker", "Image::Destroy"]
    assert create["args"] == {"type": int(image_type), "size": [640, 480], "data_null": False,
                              "data": pixels.ctypes.data, "own_data": False}
    temporary = detect["args"]["image"]
    assert temporary != [0, 0]
    assert detect["args"]["type"] == sim.record_address(kind)
    assert destroy["args"] == {"handle": temporary, "no_reuse": True}
    assert [create["gil_held"], detect["gil_held"], destroy["gil_held"]] == [True, False, True]


@pytest.mark.parametrize("make, size", [
    (lambda a: a[:, ::2], [320, 480]),
    (lambda a: a[::-1], [640, 480]),
    (lambda a: np.asfortranarray(a), [640, 480]),
    (lambda a: a.T, [480, 640]),
    (lambda a: a[:, :, None][:, ::3], [214, 480]),
])
def test_coded_array_form_copies_other_layouts_into_a_packed_image(sim, make, size):
    base = np.arange(480 * 640, dtype=np.uint32).astype(np.uint8).reshape(480, 640)
    pixels = make(base)
    tx.DetectCodedCircleMarker(pixels, tx.CodedCircleMarkerType())
    (create,) = sdk_calls("Image::Create")
    assert create["args"]["size"] == size and create["args"]["type"] == int(tx.Mono8)
    # Not the caller's strided memory: a packed copy, outside the original buffer.
    start = base.ctypes.data
    assert not start <= create["args"]["data"] < start + base.nbytes
    assert len(sdk_calls("Image::Destroy")) == 1


@pytest.mark.parametrize("pixels", [
    np.zeros((4, 5), np.float64),
    np.full((4, 5, 3), 300.7),
    [[1, 2, 3], [4, 5, 6]],
    np.zeros((4, 5), np.int16),
])
def test_coded_array_form_casts_to_uint8(sim, pixels):
    tx.DetectCodedCircleMarker(pixels, tx.CodedCircleMarkerType())
    (create,) = sdk_calls("Image::Create")
    shape = np.shape(pixels)
    assert create["args"]["size"] == [shape[1], shape[0]]
    if isinstance(pixels, np.ndarray):
        assert create["args"]["data"] != pixels.ctypes.data


@pytest.mark.parametrize("shape", [(), (640,), (4, 5, 2), (4, 5, 4), (2, 4, 5, 1), (1, 4, 5, 3)])
def test_coded_array_form_refuses_shapes_it_cannot_describe(sim, shape):
    with pytest.raises(ValueError, match=r"\(height, width\).*got " + re.escape(str(shape))):
        tx.DetectCodedCircleMarker(np.zeros(shape, np.uint8), tx.CodedCircleMarkerType())
    assert sdk_calls() == []


# --- concentric markers and the two-camera transform -------------------------

def test_concentric_2d_returns_2000_values_whatever_the_count(sim, image):
    sim.inject("DetectConcentricCircleMarker2d", result=0,
               out={"count": 3, "coordinates": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]})
    result, count, coordinates = tx.DetectConcentricCircleMarker2d(image)
    assert (result, count) == (0, 3)
    assert len(coordinates) == 2000 and coordinates[:7] == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0]
    assert not any(coordinates[6:])
    (call,) = sdk_calls()
    assert call["args"]["image"] == list(sim.handle(image))
    assert None not in call["args"].values() and call["gil_held"] is False


@pytest.mark.parametrize("count", [0, 1001, -1])
def test_concentric_2d_after_a_failure_that_wrote_nothing(sim, image, count):
    sim.inject("DetectConcentricCircleMarker2d", result=-3, write=False, out={"count": count})
    assert tx.DetectConcentricCircleMarker2d(image) == (-3, 0, [0.0] * 2000)


def test_concentric_3d_returns_2000_and_3000_values_in_order(sim, image, pm):
    sim.inject("DetectConcentricCircleMarker3d", result=7,
               out={"count": 1, "coordinates2d": [1.5, 2.5], "coordinates3d": [0.1, 0.2, 0.3]})
    result, count, flat, spatial = tx.DetectConcentricCircleMarker3d(image, pm)
    assert (result, count, len(flat), len(spatial)) == (7, 1, 2000, 3000)
    assert flat[:3] == [1.5, 2.5, 0.0] and spatial[:4] == [0.1, 0.2, 0.3, 0.0]
    assert not any(flat[2:]) and not any(spatial[3:])
    (call,) = sdk_calls()
    assert (call["args"]["image"], call["args"]["pointmap"]) == \
        (list(sim.handle(image)), list(sim.handle(pm)))
    assert call["gil_held"] is False


def test_two_camera_transform_arrays_even_on_failure(sim, image, pm):
    sim.inject("GetTwoCameraTransformByCodedCircleMarker", result=-4, write=False)
    result, rotation, translation = tx.GetTwoCameraTransformByCodedCircleMarker(
        pm, image, pm, image, tx.CodedCircleMarkerType())
    assert result == -4
    for array, shape in ((rotation, (3, 3)), (translation, (3,))):
        assert isinstance(array, np.ndarray) and array.shape == shape
        assert array.dtype == np.float64 and array.flags.c_contiguous and array.flags.owndata
        assert not array.any()


def test_two_camera_transform_rows_and_arguments_in_order(sim, image, pm):
    pm2, image2 = sim.make_pointmap(np.zeros((2, 2, 3))), sim.make_image(np.zeros((2, 2), np.uint8))
    kind = tx.CodedCircleMarkerType()
    sim.clear_calls()
    sim.inject("GetTwoCameraTransformByCodedCircleMarker", result=0,
               out={"rotation9": list(range(9)), "translation3": [0.5, -1.0, 2.0]})
    result, rotation, translation = tx.GetTwoCameraTransformByCodedCircleMarker(
        pm, image, pm2, image2, kind)
    assert result == 0
    assert rotation.tolist() == [[0, 1, 2], [3, 4, 5], [6, 7, 8]]
    assert translation.tolist() == [0.5, -1.0, 2.0]
    (call,) = sdk_calls()
    handles = [call["args"][k] for k in ("pointmap1", "image1", "pointmap2", "image2")]
    assert handles == [list(sim.handle(o)) for o in (pm, image, pm2, image2)]
    assert call["args"]["type"] == sim.record_address(kind)
    assert call["gil_held"] is False


# --- external camera ----------------------------------------------------------

INTRINSIC = [900.0, 0, 320, 0, 900, 240, 0, 0, 1]
DISTORTION = [0.1, -0.05, 0.001, 0.002, 0.0]


def external_args(image, pm, width=5, height=4, intrinsic=INTRINSIC, distortion=DISTORTION,
                  externals=None):
    externals = externals or [np.full((height, width), k, np.uint8) for k in (1, 2, 3)]
    return [image, pm, externals[0], image, pm, externals[1], image, pm, externals[2],
            width, height, intrinsic, distortion]


def test_extrinsic_matrix_when_the_sdk_writes_nothing(sim, image, pm):
    sim.inject("GetExternalCameraExtrinsicMatrix", result=0, write=False)
    assert tx.GetExternalCameraExtrinsicMatrix(*external_args(image, pm)) == (False, [0.0] * 16, 0.0)


@pytest.mark.parametrize("status, flag", [(1, True), (2, True), (-1, True), (0, False)])
def test_extrinsic_matrix_reduces_the_status_and_returns_16_floats(sim, image, pm, status, flag):
    matrix = [0.1 * i for i in range(16)]
    sim.inject("GetExternalCameraExtrinsicMatrix", result=status,
               out={"matrix16": matrix, "error": 0.25})
    ok, values, error = tx.GetExternalCameraExtrinsicMatrix(*external_args(image, pm))
    assert ok is flag
    assert values == f32(matrix) and all(type(v) is float for v in values)
    assert error == 0.25 and type(error) is float


def test_extrinsic_matrix_passes_everything_in_order(sim, image, pm):
    args = external_args(image, pm)
    tx.GetExternalCameraExtrinsicMatrix(*args)
    (call,) = sdk_calls()
    a = call["args"]
    assert [a["external1"], a["external2"], a["external3"]] == [args[i].ctypes.data for i in (2, 5, 8)]
    assert [a[f"image{i}"] for i in (1, 2, 3)] == [list(sim.handle(image))] * 3
    assert [a[f"pointmap{i}"] for i in (1, 2, 3)] == [list(sim.handle(pm))] * 3
    assert (a["width"], a["height"]) == (5, 4)
    assert None not in (a["intrinsic9"], a["distortion5"], a["matrix16"], a["error"])
    assert call["gil_held"] is False


@pytest.mark.parametrize("intrinsic, distortion, nulls", [
    ([], DISTORTION, ["intrinsic9"]),
    (INTRINSIC, (), ["distortion5"]),
    ((), [], ["intrinsic9", "distortion5"]),
])
def test_extrinsic_matrix_passes_null_for_an_empty_list(sim, image, pm, intrinsic, distortion, nulls):
    tx.GetExternalCameraExtrinsicMatrix(*external_args(image, pm, intrinsic=intrinsic,
                                                       distortion=distortion))
    (call,) = sdk_calls()
    assert [k for k in ("intrinsic9", "distortion5") if call["args"][k] is None] == nulls


def short_externals(width, height):
    return [np.zeros((height, width), np.uint8), np.zeros((height, width), np.uint8),
            np.zeros((height, width - 1), np.uint8)]


@pytest.mark.parametrize("changes, message", [
    ({"intrinsic": INTRINSIC[:8]}, "intrinsic9 must be empty or hold at least 9 values, got 8"),
    ({"distortion": [0.0] * 4}, "distortion5 must be empty or hold at least 5 values, got 4"),
    ({"width": 0}, "width and height of the external images must be positive, got 0 x 4"),
    ({"height": -4, "externals": [np.zeros((4, 5), np.uint8)] * 3}, "must be positive, got 5 x -4"),
    ({"externals": short_externals(5, 4)}, "external image 3 .* at least 20 values, got 16"),
    ({"width": 6, "externals": [np.zeros((4, 5), np.uint8)] * 3},
     "external image 1 .* at least 24 values, got 20"),
])
def test_extrinsic_matrix_refuses_inputs_shorter_than_the_sdk_reads(sim, image, pm, changes, message):
    with pytest.raises(ValueError, match=message):
        tx.GetExternalCameraExtrinsicMatrix(*external_args(image, pm, **changes))
    assert sdk_calls() == []


def test_external_point_map_is_a_new_handle_object(sim, image, pm):
    other = sim.make_pointmap(np.zeros((3, 3, 3)))
    sim.clear_calls()
    sim.inject("GetExternalCameraPointMap", result=other)
    result = tx.GetExternalCameraPointMap(pm, 640, 480, INTRINSIC, DISTORTION, [0.0] * 16)
    assert type(result) is tx.PointMap and result is not other
    assert sim.handle(result) == sim.handle(other)
    (call,) = sdk_calls()
    assert call["args"]["pointmap"] == list(sim.handle(pm))
    assert (call["args"]["width"], call["args"]["height"]) == (640, 480)
    assert None not in (call["args"][k] for k in ("intrinsic9", "distortion5", "extrinsic16"))
    assert call["gil_held"] is False


@pytest.mark.parametrize("lists, message", [
    (([], DISTORTION, [0.0] * 16), "intrinsic9 must hold at least 9 values, got 0"),
    ((INTRINSIC, DISTORTION[:4], [0.0] * 16), "distortion5 must hold at least 5 values, got 4"),
    ((INTRINSIC, DISTORTION, [0.0] * 15), "extrinsic16 must hold at least 16 values, got 15"),
    ((INTRINSIC, DISTORTION, []), "extrinsic16 must hold at least 16 values, got 0"),
])
def test_external_point_map_refuses_short_lists(sim, pm, lists, message):
    with pytest.raises(ValueError, match=message):
        tx.GetExternalCameraPointMap(pm, 640, 480, *lists)
    assert sdk_calls() == []


# --- TransformPointCloud -----------------------------------------------------

def test_transform_accepts_nested_lists_and_returns_none(sim, pm):
    assert tx.TransformPointCloud([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [0, 0, 1], pm) is None
    (call,) = sdk_calls()
    assert call["name"] == "TransformPointCloud" and call["gil_held"] is False
    assert call["args"]["pointmap"] == list(sim.handle(pm))
    assert call["args"]["rotation9"] is not None and call["args"]["translation3"] is not None


@pytest.mark.parametrize("rotation, translation, message", [
    (np.eye(2), np.zeros(3), "rotation9 must hold at least 9 values, got 4"),
    (np.eye(3), np.zeros(2), "translation3 must hold at least 3 values, got 2"),
    (np.zeros((0, 3)), [], "rotation9 must hold at least 9 values, got 0"),
    (np.eye(3), 1.0, "translation3 must hold at least 3 values, got 1"),
    (None, np.zeros(3), "rotation9 must hold at least 9 values, got 1"),  # None casts to one NaN
])
def test_transform_refuses_arrays_shorter_than_the_sdk_reads(sim, pm, rotation, translation, message):
    with pytest.raises(ValueError, match=message):
        tx.TransformPointCloud(rotation, translation, pm)
    assert sdk_calls() == []


# --- TestAccuracy ------------------------------------------------------------

ACCURACY = {
    "first": lambda image, pm, m, n: tx.TestAccuracy(image, pm, m, n, 0.1),
    "second": lambda image, pm, m, n: tx.TestAccuracy(image, pm, INTRINSIC, DISTORTION, m, n, 0.1),
}


@pytest.mark.parametrize("overload", ACCURACY)
@pytest.mark.parametrize("m, n, sizes", [(7, 7, (98, 147)), (1, 3, (6, 9)), (-2, -3, (12, 18))])
def test_accuracy_lists_follow_rows_times_cols(sim, image, pm, overload, m, n, sizes):
    sim.inject("TestAccuracy", result=0, out={"centres2d": [0.1] * 500, "centres3d": [2.5] * 500,
                                              "spacing_error_mm": 0.3, "flatness_mm": 0.7})
    result = ACCURACY[overload](image, pm, m, n)
    assert [type(v) for v in result] == [int, list, list, float, float]
    status, centres2d, centres3d, spacing_error, flatness = result
    assert status == 0 and (len(centres2d), len(centres3d)) == sizes
    assert centres2d == f32([0.1] * sizes[0]) and centres3d == [2.5] * sizes[1]
    assert (spacing_error, flatness) == tuple(f32([0.3, 0.7]))
    (call,) = sdk_calls()
    assert (call["args"]["rows"], call["args"]["cols"]) == (m, n)
    assert call["args"]["spacing_mm"] == f32([0.1])[0]
    assert call["gil_held"] is False


@pytest.mark.parametrize("overload", ACCURACY)
@pytest.mark.parametrize("m, n", [(0, 5), (5, 0), (0, -3)])
def test_accuracy_without_circles_returns_empty_lists_and_passes_null(sim, image, pm, overload, m, n):
    sim.inject("TestAccuracy", result=-4, write=False)
    assert ACCURACY[overload](image, pm, m, n) == (-4, [], [], 0.0, 0.0)
    (call,) = sdk_calls()
    assert call["args"]["centres2d"] is None and call["args"]["centres3d"] is None


@pytest.mark.parametrize("overload", ACCURACY)
@pytest.mark.parametrize("m, n, message", [
    (-1, 4, "rows \\* cols must not be negative, got -1 \\* 4"),
    (3, -2**31, "must not be negative"),
    (100000, 100000, "too large: 100000 \\* 100000"),
    (2**31 - 1, 2, "too large"),
    (46341, 46341, "too large"),        # 2 * m * n wraps in 32 bits
    (1 << 15, 1 << 15, "too large"),    # 3 * m * n beyond the SDK's int
    (-2**31, -2**31, "too large"),      # the largest product: 3 * m * n beyond 64 bits too
])
def test_accuracy_refuses_sizes_that_do_not_fit_before_the_call(sim, image, pm, overload, m, n, message):
    with pytest.raises(ValueError, match=message):
        ACCURACY[overload](image, pm, m, n)
    assert sdk_calls() == []


@pytest.mark.parametrize("intrinsic, distortion, nulls", [
    ("first", None, ["intrinsic9", "distortion5"]),
    ([], [], ["intrinsic9", "distortion5"]),
    (INTRINSIC, [], ["distortion5"]),
    ([], DISTORTION, ["intrinsic9"]),
    (INTRINSIC, DISTORTION, []),
])
def test_accuracy_inputs_null_where_not_given(sim, image, pm, intrinsic, distortion, nulls):
    if intrinsic == "first":
        tx.TestAccuracy(image, pm, 2, 2, 5.0)
    else:
        tx.TestAccuracy(image, pm, intrinsic, distortion, 2, 2, 5.0)
    (call,) = sdk_calls()
    assert [k for k in ("intrinsic9", "distortion5") if call["args"][k] is None] == nulls
    assert None not in (call["args"]["spacing_error_mm"], call["args"]["flatness_mm"])


@pytest.mark.parametrize("intrinsic, distortion, message", [
    (INTRINSIC[:1], DISTORTION, "intrinsic9 must be empty or hold at least 9 values, got 1"),
    (INTRINSIC, DISTORTION[:3], "distortion5 must be empty or hold at least 5 values, got 3"),
])
def test_accuracy_refuses_short_inputs(sim, image, pm, intrinsic, distortion, message):
    with pytest.raises(ValueError, match=message):
        tx.TestAccuracy(image, pm, intrinsic, distortion, 2, 2, 5.0)
    assert sdk_calls() == []


# --- Compensator_FixedMarkers ------------------------------------------------

CTOR = "Compensator_FixedMarkers::Compensator_FixedMarkers"
DTOR = "Compensator_FixedMarkers::~Compensator_FixedMarkers"


def test_compensator_owns_its_sdk_object_for_its_lifetime(sim):
    first, second = tx.Compensator_FixedMarkers(), tx.Compensator_FixedMarkers()
    addresses = [sim.record_address(first), sim.record_address(second)]
    ctors = sdk_calls(CTOR)
    assert [c["args"]["this"] for c in ctors] == addresses and addresses[0] != addresses[1]
    assert all(c["gil_held"] is False for c in ctors)
    assert sdk_calls(DTOR) == []
    del first
    gc.collect()
    (dtor,) = sdk_calls(DTOR)
    assert dtor["args"]["this"] == addresses[0] and dtor["gil_held"] is True
    del second
    gc.collect()
    assert [c["args"]["this"] for c in sdk_calls(DTOR)] == addresses
    assert len(sdk_calls(CTOR)) == 2


def test_compensator_has_no_destroy_and_no_copy():
    c = tx.Compensator_FixedMarkers()
    assert not hasattr(c, "Destroy")
    with pytest.raises(TypeError):
        copy.copy(c)


@pytest.mark.parametrize("status", [-7, 0, 5])
def test_initialize_returns_the_status_unchanged(sim, image, pm, status):
    c = tx.Compensator_FixedMarkers()
    sim.inject("Compensator_FixedMarkers::Initialize", result=status)
    assert c.Initialize(pm, image, 4) == status
    (call,) = sdk_calls("Compensator_FixedMarkers::Initialize")
    assert call["args"] == {"this": sim.record_address(c), "pointmap": list(sim.handle(pm)),
                            "image": list(sim.handle(image)), "min_markers": 4}
    assert call["gil_held"] is False


@pytest.mark.parametrize("status, write, expected", [
    (2, True, (True, 0.125)),
    (1, True, (True, 0.125)),
    (0, True, (False, 0.125)),
    (-1, False, (True, 0.0)),
    (0, False, (False, 0.0)),
])
def test_update_reduces_the_status_to_bool(sim, image, pm, status, write, expected):
    c = tx.Compensator_FixedMarkers()
    sim.inject("Compensator_FixedMarkers::Update", result=status, write=write, out={"drift": 0.125})
    result = c.Update(pm, image)
    assert result == expected and type(result[0]) is bool and type(result[1]) is float
    (call,) = sdk_calls("Compensator_FixedMarkers::Update")
    assert call["args"]["drift"] is not None and call["gil_held"] is False


@pytest.mark.parametrize("status, flag", [(2, True), (-3, True), (0, False)])
def test_apply_returns_a_new_point_map_naming_the_same_data(sim, pm, status, flag):
    c = tx.Compensator_FixedMarkers()
    sim.inject("Compensator_FixedMarkers::Apply", result=status)
    applied, result = c.Apply(pm)
    assert applied is flag
    assert type(result) is tx.PointMap and result is not pm
    assert sim.handle(result) == sim.handle(pm)
    assert np.asarray(result).ctypes.data == np.asarray(pm).ctypes.data == sim.data_pointer(pm)
    (call,) = sdk_calls("Compensator_FixedMarkers::Apply")
    assert call["args"]["pointmap"] == list(sim.handle(result))
    assert call["gil_held"] is False


def test_apply_returns_the_handle_as_the_sdk_left_it(sim, pm):
    other = sim.make_pointmap(np.ones((2, 2, 3)))
    c = tx.Compensator_FixedMarkers()
    sim.inject("Compensator_FixedMarkers::Apply", result=1, out={"pointmap": other})
    before = sim.handle(pm)
    _, result = c.Apply(pm)
    assert sim.handle(result) == sim.handle(pm) == sim.handle(other) != before
    assert sdk_calls("Compensator_FixedMarkers::Apply")[0]["args"]["pointmap"] == list(before)


# --- arguments refused before any SDK call -------------------------------------

def refused_calls():
    img, pm, kind, marker = tx.Image(), tx.PointMap(), tx.CodedCircleMarkerType(), tx.CodedCircleMarker()
    c = tx.Compensator_FixedMarkers()
    z9 = np.zeros(9)
    return [
        lambda: tx.DetectCodedCircleMarker(None, kind),
        lambda: tx.DetectCodedCircleMarker(np.zeros((2, 2), np.uint8), None),
        lambda: tx.DetectCodedCircleMarker("pixels", kind),
        lambda: tx.DetectCodedCircleMarker(np.zeros((2, 2), np.uint8), marker),
        lambda: tx.DetectConcentricCircleMarker2d(pm),
        lambda: tx.DetectConcentricCircleMarker2d(None),
        lambda: tx.DetectConcentricCircleMarker3d(pm, img),
        lambda: tx.GetTwoCameraTransformByCodedCircleMarker(img, pm, img, pm, kind),
        lambda: tx.GetTwoCameraTransformByCodedCircleMarker(pm, img, pm, img, None),
        lambda: tx.GetExternalCameraExtrinsicMatrix(img, pm, None, img, pm, b"", img, pm, b"", 1, 1, [], []),
        lambda: tx.GetExternalCameraExtrinsicMatrix(*external_args(img, pm, intrinsic=["a"] * 9)),
        lambda: tx.GetExternalCameraExtrinsicMatrix(*external_args(img, pm, width=1.5, externals=[np.zeros((4, 5), np.uint8)] * 3)),
        lambda: tx.GetExternalCameraExtrinsicMatrix(*external_args(img, pm, width=2**31, externals=[np.zeros((4, 5), np.uint8)] * 3)),
        lambda: tx.GetExternalCameraExtrinsicMatrix(*external_args(img, pm, intrinsic="123456789")),
        lambda: tx.GetExternalCameraPointMap(img, 1, 1, INTRINSIC, DISTORTION, [0.0] * 16),
        lambda: tx.GetExternalCameraPointMap(pm, 1, 1, None, DISTORTION, [0.0] * 16),
        lambda: tx.TransformPointCloud(z9, np.zeros(3), None),
        lambda: tx.TransformPointCloud(z9, np.zeros(3), img),
        lambda: tx.TransformPointCloud(["a"] * 9, np.zeros(3), pm),
        lambda: tx.TestAccuracy(img, pm, 2, 2),
        lambda: tx.TestAccuracy(pm, img, 2, 2, 1.0),
        lambda: tx.TestAccuracy(img, pm, 2.0, 2, 1.0),
        lambda: tx.TestAccuracy(img, pm, 2**31, 1, 1.0),
        lambda: tx.TestAccuracy(img, pm, None, [], 2, 2, 1.0),
        lambda: tx.TestAccuracy(img, pm, [], [], 2, 2, "1"),
        lambda: tx.Compensator_FixedMarkers.Initialize(None, pm, img, 1),
        lambda: tx.Compensator_FixedMarkers.Update(pm, pm, img),
        lambda: tx.Compensator_FixedMarkers.Apply(None, pm),
        lambda: c.Initialize(img, pm, 1),
        lambda: c.Initialize(pm, img, 1.0),
        lambda: c.Update(pm, None),
        lambda: c.Apply(None),
        lambda: c.Apply(img),
        lambda: tx.Compensator_FixedMarkers(1),
    ]


@pytest.mark.parametrize("index", range(len(refused_calls())))
def test_arguments_that_do_not_convert_raise_type_error_without_sdk_calls(sim, index):
    call = refused_calls()[index]
    sim.clear_calls()
    with pytest.raises(TypeError):
        call()
    assert sdk_calls() == []


# --- the GIL -----------------------------------------------------------------

def tool_runs(image, pm):
    kind = tx.CodedCircleMarkerType()
    c = tx.Compensator_FixedMarkers()
    return [
        lambda: tx.DetectCodedCircleMarker(image, kind),
        lambda: tx.DetectCodedCircleMarker(np.zeros((2, 3, 3), np.uint8)[:, ::-1], kind),
        lambda: tx.DetectConcentricCircleMarker2d(image),
        lambda: tx.DetectConcentricCircleMarker3d(image, pm),
        lambda: tx.GetTwoCameraTransformByCodedCircleMarker(pm, image, pm, image, kind),
        lambda: tx.GetExternalCameraExtrinsicMatrix(*external_args(image, pm)),
        lambda: tx.GetExternalCameraPointMap(pm, 2, 2, INTRINSIC, DISTORTION, [0.0] * 16),
        lambda: tx.TransformPointCloud(np.eye(3), np.zeros(3), pm),
        lambda: tx.TestAccuracy(image, pm, 2, 3, 1.0),
        lambda: tx.TestAccuracy(image, pm, INTRINSIC, DISTORTION, 2, 3, 1.0),
        lambda: tx.Compensator_FixedMarkers(),
        lambda: c.Initialize(pm, image, 3),
        lambda: c.Update(pm, image),
        lambda: c.Apply(pm),
        lambda: tx.CodedCircleMarker(),
    ]


@pytest.mark.parametrize("index", range(15))
def test_every_sdk_call_of_a_tool_runs_without_the_gil(sim, image, pm, index):
    run = tool_runs(image, pm)[index]
    sim.clear_calls()
    run()
    calls = [c for c in sdk_calls() if c["name"] != DTOR]
    if index == 1:  # the array form releases the GIL for the detection only
        calls = [c for c in calls if c["name"] == "DetectCodedCircleMarker"]
    assert calls and all(c["gil_held"] is False for c in calls)
