"""The tavix layer: errors as exceptions, cameras in `with`, frames that own
their data, options checked by the SDK before any capture, records as dicts.
What reached the SDK is read from the call log."""
import math
import os
import shutil
import sys
import types

import numpy as np
import pytest

import PyTavix as tx
import tavix
import tavix_sim
from conftest import sdk_calls

pytest_plugins = ["tavix.testing"]

USB_SN, GIGE_SN = "TS1U24110137", "TD2G25020412"


def fail_with(code, message):
    """Leaves (code, message) as this thread's last error, through a failing SDK call."""
    tavix_sim.inject("SystemInit", result=False, error=(code, message))
    assert tx.SystemInit() is False


def non_device_objects():
    return [entry["kind"] for entry in tavix_sim.live_objects() if entry["kind"] != "Device"]


# --- check ---------------------------------------------------------------------------------

@pytest.mark.parametrize("result, value", [
    (True, None),
    (0, None),
    ((True, 7), 7),
    ((0, ["a"]), ["a"]),
    ((True, 1.5, 2.5), (1.5, 2.5)),
    ((0, 1, [2], 3.0), (1, [2], 3.0)),
    ("text", "text"),
], ids=["true", "status 0", "flag and one value", "status and one value", "two values", "three values", "text"])
def test_check_gives_the_value_of_a_success(result, value):
    assert tavix.check(result) == value


def test_check_gives_a_valid_handle_back():
    image = tx.ImageCreate(tx.Mono8, tx.Size(4, 3))
    assert tavix.check(image) is image
    tx.ImageDestroy(image)


@pytest.mark.parametrize("result", [
    False, 1, -3, (False, 7), (1, 7), (-5, [], 0), None, tx.Image(), tx.PointMap(),
], ids=["false", "status 1", "status -3", "false and value", "status 1 and value",
        "status -5 and values", "null text", "invalid image", "invalid point map"])
def test_check_raises_the_sdk_s_last_error_for_a_failure(result):
    fail_with(-42, "the cable is loose")
    with pytest.raises(tavix.TavixError) as caught:
        tavix.check(result, "Something")
    assert (caught.value.code, caught.value.message) == (-42, "the cable is loose")
    assert str(caught.value) == "Something failed: the cable is loose (code -42)"


def test_check_reads_the_error_of_the_failing_call():
    image = tx.Image.CreateFromFile("no such file.png")
    with pytest.raises(tavix.TavixError) as caught:
        tavix.check(image)
    assert "no such file.png" in caught.value.message and caught.value.code == tx.GetLastError() != 0


@pytest.mark.parametrize("result", [(tx.NetworkType_DHCP, b"", b"", b"", 0), (True,), object()],
                         ids=["tuple led by an enumeration", "flag without values", "unknown object"])
def test_check_refuses_results_it_cannot_read(result):
    with pytest.raises(TypeError):
        tavix.check(result)


# --- devices and opening -------------------------------------------------------------------

def test_devices_starts_the_sdk_and_describes_every_device():
    found = tavix.devices()
    assert tx.SystemIsInited()
    assert [(d.serial, d.interface, d.stereo, d.mono) for d in found] == [
        (USB_SN, "USB", False, True), (GIGE_SN, "GigE", True, True)]
    gige = found[1]
    info = tavix.check(tx.SystemFindDevice(GIGE_SN).GetDeviceInfo())
    assert (gige.model, gige.address, gige.working_distance_mm) == (
        info.name, info.port, (info.workingdist_near_mm, info.workingdist_far_mm))
    assert "CaptureMode_FixedLineScan" in gige.capture_modes


@pytest.mark.parametrize("serial, stereo, kind", [
    (None, None, "X1"), (USB_SN, None, "X1"), (GIGE_SN, None, "X2"), (GIGE_SN, False, "X1"),
])
def test_open_camera_opens_an_x2_where_the_device_has_one_unless_told_not_to(serial, stereo, kind):
    with tavix.open_camera(serial, stereo=stereo) as camera:
        assert type(camera.sdk).__name__ == kind and camera.sdk.IsOpen()
        assert camera.stereo == (kind == "X2") and camera.serial == (serial or USB_SN)
    assert [c["name"] for c in sdk_calls() if c["name"].startswith(kind + "::")][-2:] == [
        f"{kind}::Close", f"{kind}::Destroy"]


def test_a_failing_open_raises_the_sdk_s_message_and_destroys_the_camera():
    tavix_sim.inject("X1::Open", result=False, error=(-7, "the camera is in use by another process"))
    with pytest.raises(tavix.TavixError) as caught:
        tavix.open_camera()
    assert (caught.value.code, caught.value.message) == (-7, "the camera is in use by another process")
    assert caught.value.call == "X1.Open"
    assert non_device_objects() == []


def test_an_unknown_serial_raises_the_sdk_s_message():
    with pytest.raises(tavix.TavixError) as caught:
        tavix.open_camera("NOPE")
    assert caught.value.message == "no device with this serial number is attached"


def test_no_device_attached_raises_lookup_error():
    for serial in (USB_SN, GIGE_SN):
        tavix_sim.remove_device(serial)
    with pytest.raises(LookupError):
        tavix.open_camera()


@pytest.mark.parametrize("serial", [USB_SN, GIGE_SN])
def test_a_with_block_that_raises_still_closes_and_destroys(serial):
    with pytest.raises(RuntimeError, match="mid-block"):
        with tavix.open_camera(serial) as camera:
            handle = list(tavix_sim.handle(camera.sdk))
            camera.capture()
            assert "PointMap" in non_device_objects()  # the camera's frame is alive here
            raise RuntimeError("mid-block")
    assert non_device_objects() == []
    closing = [c["name"] for c in sdk_calls() if c["args"].get("handle", c["args"].get("camera")) == handle]
    assert closing[-2:] == [f"{type(camera.sdk).__name__}::Close", f"{type(camera.sdk).__name__}::Destroy"]


def test_close_twice_calls_the_sdk_once():
    camera = tavix.open_camera()
    camera.close()
    camera.close()
    assert len(sdk_calls("X1::Destroy")) == 1


# --- frames --------------------------------------------------------------------------------

def test_a_frame_holds_the_capture_in_millimetres_in_arrays_of_its_own(virtual_camera):
    frame = virtual_camera.capture()
    sdk = virtual_camera.sdk
    cloud = sdk.GetPointMap()
    np.testing.assert_array_equal(frame.points, np.asarray(cloud) * 1000.0)
    np.testing.assert_array_equal(frame.depth, np.asarray(sdk.GetDepthMap()))
    np.testing.assert_array_equal(frame.confidence, np.asarray(sdk.GetConfidenceMap()))
    np.testing.assert_array_equal(frame.image, np.asarray(sdk.GetImage()))
    assert frame.timestamp == cloud.GetTimestamp() > 0
    assert frame.points.ctypes.data != tavix_sim.data_pointer(cloud)
    assert frame.image_type == "Mono8" and frame.normals is None and frame.correspondence is None
    valid = frame.valid
    assert valid.dtype == bool and 0.5 < valid.mean() < 1
    assert np.all(frame.depth[valid] > 0) and np.all(frame.depth[~valid] == 0)


def test_two_successive_frames_hold_different_data_that_outlives_the_camera(virtual_camera):
    first = virtual_camera.capture()
    kept = first.points.copy()
    second = virtual_camera.capture()
    assert not np.array_equal(first.points, second.points, equal_nan=True)  # new noise
    np.testing.assert_array_equal(first.points, kept)  # the next capture left the first alone
    virtual_camera.close()
    assert non_device_objects() == []
    np.testing.assert_array_equal(first.points, kept)
    assert np.nanmedian(second.points[..., 2]) > 100  # still readable, in millimetres


def sdk_maps(sdk):
    """Copies of the SDK's current maps, read through a PyTavix camera handle
    (one got before the frame, so that reading it settles nothing)."""
    x2 = isinstance(sdk, tx.X2)
    maps = {"points": np.asarray(sdk.GetPointMap()) * 1000.0, "depth": np.array(sdk.GetDepthMap()),
            "confidence": np.array(sdk.GetConfidenceMap()),
            "image": np.array(sdk.GetImage(tx.CameraID_Left) if x2 else sdk.GetImage()),
            "normals": np.array(sdk.GetPointMap().GetNormalDataPtr())}
    if x2:
        maps["correspondence"] = np.array(sdk.GetCorrespondMap())
    return maps


@pytest.mark.parametrize("virtual_camera_serial", [USB_SN, GIGE_SN], ids=["x1", "x2"])
@pytest.mark.parametrize("replace", ["capture", "capture_2d", "sdk", "close"])
def test_maps_not_read_before_the_sdk_replaces_them_are_the_frame_s_own(virtual_camera, replace):
    """Maps are copied when first read; whatever replaces the SDK's maps
    (the next capture, a use of `camera.sdk`, close) copies the rest first."""
    raw = virtual_camera.sdk
    frame = virtual_camera.capture(calc_normal=True)
    expected = sdk_maps(raw)
    {"capture": lambda: virtual_camera.capture(),
     "capture_2d": lambda: virtual_camera.capture_2d(exposure_time_2d=40),
     "sdk": lambda: virtual_camera.sdk.Capture(),
     "close": virtual_camera.close}[replace]()
    if replace != "close":
        assert not np.array_equal(np.asarray(raw.GetDepthMap()), expected["depth"])  # the SDK's maps moved on
    for name, values in expected.items():
        np.testing.assert_array_equal(getattr(frame, name), values, err_msg=name)


def test_a_frame_read_after_the_sdk_shut_down_keeps_its_maps():
    tavix_sim.reset()
    camera = tavix.open_camera(USB_SN)
    raw = camera.sdk
    frame = camera.capture()
    expected = sdk_maps(raw)
    tavix.shutdown()
    np.testing.assert_array_equal(frame.points, expected["points"])
    np.testing.assert_array_equal(frame.confidence, expected["confidence"])
    camera.close()
    tavix_sim.reset()


def test_maps_released_past_the_layer_raise_instead_of_reading_freed_memory(virtual_camera):
    raw = virtual_camera.sdk  # a handle kept from before: using it settles nothing
    frame = virtual_camera.capture()
    kept = frame.depth  # read: copied now
    assert raw.Capture(), tx.GetLastErrorMessage()  # replaces the maps behind the layer's back
    with pytest.raises(tavix.TavixError) as caught:
        frame.points
    assert caught.value.call == "Frame.points" and "released" in caught.value.message
    assert frame.depth is kept


def test_normals_only_when_asked(virtual_camera):
    frame = virtual_camera.capture(calc_normal=True)
    assert frame.normals is not None and frame.normals.shape == frame.points.shape
    lengths = np.linalg.norm(frame.normals[frame.valid], axis=1)
    np.testing.assert_allclose(lengths, 1.0, atol=1e-6)


def test_without_2d_in_capture_a_frame_has_no_image(virtual_camera):
    frame = virtual_camera.capture(enable_2d_in_capture=False)
    assert frame.image is None and frame.image_type is None
    assert not sdk_calls("X1::GetImage")


@pytest.mark.parametrize("virtual_camera_serial", [GIGE_SN])
def test_an_x2_frame_has_the_left_image_and_the_correspondence(virtual_camera):
    frame = virtual_camera.capture()
    sdk = virtual_camera.sdk
    np.testing.assert_array_equal(frame.image, np.asarray(sdk.GetImage(tx.CameraID_Left)))
    np.testing.assert_array_equal(frame.correspondence, np.asarray(sdk.GetCorrespondMap()))
    assert frame.image_type == "RGB8" and frame.correspondence.shape == frame.points.shape[:2] + (2,)


def test_capture_2d_gives_the_image_alone(virtual_camera):
    bright = virtual_camera.capture_2d(exposure_time_2d=40)
    dark = virtual_camera.capture_2d(exposure_time_2d=5)
    assert bright.shape == (1024, 1280) and bright.mean() > 2 * dark.mean()
    assert len(sdk_calls("X1::Capture2D")) == 2 and not sdk_calls("X1::Capture")
    with pytest.raises(ValueError, match="one camera"):
        virtual_camera.capture_2d(tx.CameraID_Right)


@pytest.mark.parametrize("virtual_camera_serial", [GIGE_SN])
def test_capture_2d_of_an_x2_takes_the_camera_asked(virtual_camera):
    right = virtual_camera.capture_2d(tx.CameraID_Right)
    assert sdk_calls("X2::Capture2D")[-1]["args"]["camera"] == int(tx.CameraID_Right)
    np.testing.assert_array_equal(right, np.asarray(virtual_camera.sdk.GetImage(tx.CameraID_Right)))


# --- options -------------------------------------------------------------------------------

def test_options_reach_the_capture(virtual_camera):
    bright = virtual_camera.capture(exposure_time_2d=40)
    dark = virtual_camera.capture(exposure_time_2d=5, roi=(0, 0, 640, 512))
    assert bright.image.mean() > 2 * dark.image.mean()
    assert np.isnan(dark.points[600:, :, 2]).all() and not np.isnan(bright.points[600:, :, 2]).all()


def test_unknown_option_names_are_refused_before_any_sdk_call(virtual_camera):
    tavix_sim.clear_calls()
    with pytest.raises(TypeError) as caught:
        virtual_camera.capture(exposure_time_3d=20, exposure=20, gian_2d=1.0)
    text = str(caught.value)
    assert "'exposure', 'gian_2d'" in text and "exposure_time_3d" in text and "hdr_gain_content" in text
    assert tavix_sim.calls() == []


@pytest.mark.parametrize("options, field", [
    ({"exposure_time_3d": 500}, "exposure_time_3d"),
    ({"gain_2d": 30.0}, "gain_2d"),
    ({"gamma_3d": 3.0}, "gamma_3d"),
    ({"projector_brightness": 0}, "projector_brightness"),
    ({"scan_times": 0}, "scan_times"),
    ({"hdr_exposure_times": 5}, "hdr_exposure_times"),
    ({"capture_mode": tx.CaptureMode_LineArrayShift}, "capture_mode"),
    ({"roi": (3, 0, 64, 64)}, "roi"),
    ({"noise_removal_distance": math.nan}, "noise_removal_distance"),
])
@pytest.mark.parametrize("virtual_camera_serial", [USB_SN, GIGE_SN])
def test_values_the_sdk_refuses_raise_its_message_before_any_capture(virtual_camera, options, field):
    tavix_sim.clear_calls()
    with pytest.raises(tavix.TavixError) as caught:
        virtual_camera.capture(**options)
    assert caught.value.message.startswith(f"options: {field} ") and caught.value.code == -3
    assert not [c["name"] for c in tavix_sim.calls() if "Capture" in c["name"] and "Auto" not in c["name"]]
    with pytest.raises(tavix.TavixError):
        virtual_camera.capture_2d(**options)
    assert not [c["name"] for c in tavix_sim.calls() if "Capture" in c["name"] and "Auto" not in c["name"]]


def test_the_sdk_checks_each_set_of_options_once(virtual_camera):
    for _ in range(3):
        virtual_camera.capture(exposure_time_3d=20)
    virtual_camera.capture(exposure_time_3d=21)
    assert len(sdk_calls("X1::GetAutoNoiseRemovalSetting")) == 2 and len(sdk_calls("X1::Capture")) == 4


@pytest.mark.parametrize("code, refused", [(-3, True), (-7, False)], ids=["bad argument", "other failure"])
def test_only_a_refused_argument_in_the_options_check_stops_the_capture(virtual_camera, code, refused):
    tavix_sim.inject("X1::GetAutoNoiseRemovalSetting", result=False, error=(code, "why"))
    if refused:
        with pytest.raises(tavix.TavixError, match="why"):
            virtual_camera.capture()
    else:
        assert virtual_camera.capture().valid.any()  # the capture has the last word
    assert len(sdk_calls("X1::Capture")) == (0 if refused else 1)


def test_a_closed_camera_raises_instead_of_capturing(virtual_camera):
    virtual_camera.close()
    with pytest.raises(tavix.TavixError) as caught:
        virtual_camera.capture()
    assert caught.value.call == "X1.Capture" and caught.value.code == -2


def test_a_value_only_the_capture_checks_fails_the_capture_and_keeps_the_last_frame(virtual_camera):
    before = virtual_camera.capture()
    with pytest.raises(tavix.TavixError) as caught:
        virtual_camera.capture(confidence_threshold=2.0)
    assert "confidence_threshold" in caught.value.message
    np.testing.assert_array_equal(np.asarray(virtual_camera.sdk.GetPointMap()) * 1000.0, before.points)


def test_options_builds_the_record_of_the_camera_s_kind(virtual_camera):
    record = virtual_camera.options(exposure_time_3d=30, roi=(0, 0, 640, 512), smoothness=tx.SmoothnessLevel_Weak,
                                    hdr_exposure_time_content=[5, 10, 60])
    assert isinstance(record, tx.X1_CaptureOptions)
    assert (record.exposure_time_3d, record.smoothness) == (30, tx.SmoothnessLevel_Weak)
    assert (record.roi.x, record.roi.y, record.roi.width, record.roi.height) == (0, 0, 640, 512)
    assert [record.GetHDRExposureTimeContent(i) for i in range(3)] == [5, 10, 60]


@pytest.mark.parametrize("fields, error", [
    ({"smoothness": 1}, TypeError),                        # the record's own type check
    ({"hdr_scan_times_content": [2, 9]}, ValueError),      # the record's table range
    ({"hdr_gain_content": [1.0] * 4}, ValueError),         # three entries at most
])
def test_options_refuses_values_the_record_cannot_hold(virtual_camera, fields, error):
    with pytest.raises(error):
        virtual_camera.options(**fields)


# --- saving and Open3D ---------------------------------------------------------------------

@pytest.mark.parametrize("virtual_camera_serial", [USB_SN, GIGE_SN])
def test_save_ply_writes_the_valid_points_in_millimetres_with_colour(virtual_camera, tmp_path):
    plyfile = pytest.importorskip("plyfile")
    frame = virtual_camera.capture()
    objects = len(tavix_sim.live_objects())
    frame.save(tmp_path / "scan.ply")
    vertices = plyfile.PlyData.read(str(tmp_path / "scan.ply"))["vertex"]
    xyz = np.stack([vertices["x"], vertices["y"], vertices["z"]], axis=1)
    np.testing.assert_allclose(xyz, frame.points[frame.valid], atol=1e-3)
    colour = frame.image[frame.valid]
    np.testing.assert_array_equal(vertices["red"], colour if colour.ndim == 1 else colour[:, 0])
    assert len(tavix_sim.live_objects()) == objects  # what save made, it destroyed


def test_save_png_writes_the_image(virtual_camera, tmp_path):
    image_module = pytest.importorskip("PIL.Image")
    frame = virtual_camera.capture()
    frame.save(str(tmp_path / "scan.PNG"))
    np.testing.assert_array_equal(np.asarray(image_module.open(tmp_path / "scan.PNG")), frame.image)


@pytest.mark.parametrize("name", ["scan.jpg", "scan", "scan.ply.txt"])
def test_save_refuses_other_suffixes_without_writing(virtual_camera, tmp_path, name):
    frame = virtual_camera.capture()
    tavix_sim.clear_calls()
    with pytest.raises(ValueError, match=r"\.ply or \.png"):
        frame.save(tmp_path / name)
    assert list(tmp_path.iterdir()) == [] and tavix_sim.calls() == []


def test_save_raises_the_sdk_s_error(virtual_camera, tmp_path):
    frame = virtual_camera.capture()
    with pytest.raises(tavix.TavixError) as caught:
        frame.save(tmp_path / "missing folder" / "scan.ply")
    assert caught.value.call == "PointMap.SaveWithImage" and "missing folder" in caught.value.message
    assert [e["kind"] for e in tavix_sim.live_objects()].count("PointMap") == 1  # the camera's own


def test_to_open3d_without_open3d_says_what_is_missing(virtual_camera, monkeypatch):
    monkeypatch.setitem(sys.modules, "open3d", None)
    frame = virtual_camera.capture()
    with pytest.raises(ImportError, match="needs Open3D.*pip install open3d"):
        frame.to_open3d()


def test_to_open3d_hands_over_the_valid_points_colours_and_normals(virtual_camera, monkeypatch):
    class PointCloud:
        points = colors = normals = None
    fake = types.SimpleNamespace(geometry=types.SimpleNamespace(PointCloud=PointCloud),
                                 utility=types.SimpleNamespace(Vector3dVector=np.array))
    monkeypatch.setitem(sys.modules, "open3d", fake)
    frame = virtual_camera.capture(calc_normal=True)
    cloud = frame.to_open3d()
    valid = frame.valid
    np.testing.assert_array_equal(cloud.points, frame.points[valid])
    np.testing.assert_array_equal(cloud.normals, frame.normals[valid])
    np.testing.assert_array_equal(cloud.colors, np.repeat(frame.image[valid][:, None], 3, axis=1) / 255.0)


# --- records -------------------------------------------------------------------------------

def test_describe_mirrors_a_record_with_its_region_and_hdr_tables():
    record = tx.X1_CaptureOptions()
    record.roi = tx.ROI(8, 4, 64, 64)
    fields = tavix.describe(record)
    assert list(fields)[:3] == ["calc_normal", "calc_normal_radius", "light_contrast_threshold"]
    assert fields["exposure_time_3d"] == 11 and fields["capture_mode"] == tx.CaptureMode_Normal
    assert fields["roi"] == {"x": 8, "y": 4, "width": 64, "height": 64}
    assert fields["hdr_exposure_time_content"] == [11, 20, 50]
    assert tavix.describe(tx.Size(3, 2)) == {"width": 3, "height": 2, "cols": 3, "rows": 2}


@pytest.mark.parametrize("change", [
    lambda r: setattr(r, "gain_2d", 1.0),
    lambda r: setattr(r.roi, "width", 64),
    lambda r: r.SetHDRGainContent(2, 5.0),
    lambda r: setattr(r, "smoothness", tx.SmoothnessLevel_Strong),
], ids=["field", "region", "hdr table", "enumeration"])
def test_options_equal_sees_every_value(change):
    a, b = tx.X2_CaptureOptions(), tx.X2_CaptureOptions()
    assert tavix.options_equal(a, b)
    change(b)
    assert not tavix.options_equal(a, b)


def test_options_equal_takes_nan_for_the_same_setting_and_kinds_apart():
    a, b = tx.X1_CaptureOptions(), tx.X1_CaptureOptions()
    a.truncate_z_min = b.truncate_z_min = math.nan
    assert tavix.options_equal(a, b)
    assert not tavix.options_equal(tx.X1_CaptureOptions(), tx.X2_CaptureOptions())


@pytest.mark.parametrize("value", [tx.X1(), tx.CaptureMode_Fast, 3, "text"])
def test_describe_refuses_what_is_not_a_record(value):
    with pytest.raises(TypeError):
        tavix.describe(value)


# --- typing --------------------------------------------------------------------------------

def test_tavix_and_its_example_pass_mypy_strict_with_the_stubs(tmp_path):
    mypy_api = pytest.importorskip("mypy.api")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    for module in ("PyTavix", "tavix_sim"):
        shutil.copy(os.path.join(root, "stubs", module + "-stubs", "__init__.pyi"), stubs / (module + ".pyi"))
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\nmypy_path = {stubs}\ncache_dir = {tmp_path / 'cache'}\n")
    sources = [os.path.join(root, "tavix"), os.path.join(root, "examples", "quick_tavix.py")]
    stdout, stderr, status = mypy_api.run(["--config-file", str(config), "--strict", *sources])
    assert (status, stderr) == (0, ""), stdout
    assert "no issues found in 8 source files" in stdout
