"""X2: the cameras of a device together with its projector."""
import pytest
import tavix_sim

import PyTavix as tx
from camera_common import *  # noqa: F401,F403  fixtures, shared tests and their parametrisation
from camera_common import (IDENTITY, CameraKind, address, float32, only_call, options_of,
                           overload_signatures, range_of, record_values, refused, size_of,
                           transform_of)
from conftest import sdk_calls

DEFAULTS = record_values(tx.X2_CaptureOptions())
LEFT, RIGHT = tx.CameraID_Left, tx.CameraID_Right

KIND = CameraKind(
    cls=tx.X2,
    options=tx.X2_CaptureOptions,
    transform=tx.X2_CustomTransformOptions,
    order=[
        "__init__", "Create", "Destroy", "Open", "IsOpen", "Close", "IsValid",
        "IsPhysicallyConnected", "Capture", "StartFixedLineScan", "GetFixedLineScanPointMap",
        "StopFixedLineScan", "Capture2D", "SetBandwidth", "SetCustomTransformation",
        "GetCustomTransformation", "GetCameraResolution", "GetTimestamp", "ResetTimestamp",
        "GetProjectorTemperature", "GetImage", "GetPointMap", "GetMesh", "GetConfidenceMap",
        "GetCorrespondMap", "SaveEncodedImagesData", "GetDepthMap", "AutoWhiteBalance",
        "GetExtrinsicMatrix", "GetIntrinsicParameters", "GetExposureTimeRange", "GetGainRange",
        "GetGammaRange", "GetCameraTemperature", "SaveCaptureOptionParameters",
        "LoadCaptureOptionParameters", "GetAutoCaptureSetting", "GetAutoHdrCaptureSetting",
        "GetAutoNoiseRemovalSetting", "LoadSettingFromFile", "SaveSettingToFile", "CheckRoi",
        "AutoAdjustRoi", "GetRoiRange", "OpenProtectiveCover", "CloseProtectiveCover",
        "ResetProtectiveCover", "OpenProtectiveCoverAsync", "CloseProtectiveCoverAsync",
        "GetProtectiveCoverStatus", "GetAuto2DExposureTime", "SetCurrentUserSet",
        "GetCurrentUserSet", "SetUserSetName", "GetUserSetName",
    ],
    member_args=[
        ("Create", lambda c: (c.device,)),
        ("Destroy", lambda c: (c.cam,)),
        ("Open", lambda c: ()),
        ("IsOpen", lambda c: ()),
        ("Close", lambda c: ()),
        ("IsValid", lambda c: ()),
        ("IsPhysicallyConnected", lambda c: ()),
        ("Capture(opts)", lambda c: (c.opts,)),
        ("Capture()", lambda c: ()),
        ("StartFixedLineScan(opts)", lambda c: (c.opts,)),
        ("StartFixedLineScan()", lambda c: ()),
        ("GetFixedLineScanPointMap()", lambda c: ()),
        ("GetFixedLineScanPointMap(pointmap)", lambda c: (tx.PointMap(),)),
        ("StopFixedLineScan", lambda c: ()),
        ("Capture2D", lambda c: (LEFT,)),
        ("SetBandwidth", lambda c: (100.0,)),
        ("SetCustomTransformation", lambda c: (c.transform,)),
        ("GetCustomTransformation", lambda c: ()),
        ("GetCameraResolution", lambda c: ()),
        ("GetTimestamp", lambda c: ()),
        ("ResetTimestamp", lambda c: ()),
        ("GetProjectorTemperature", lambda c: ()),
        ("GetImage", lambda c: (RIGHT,)),
        ("GetPointMap", lambda c: ()),
        ("GetMesh", lambda c: ()),
        ("GetConfidenceMap", lambda c: ()),
        ("GetCorrespondMap", lambda c: ()),
        ("SaveEncodedImagesData", lambda c: ("encoded.bin",)),
        ("GetDepthMap", lambda c: ()),
        ("AutoWhiteBalance", lambda c: (128, c.opts, c.roi)),
        ("GetExtrinsicMatrix", lambda c: (LEFT,)),
        ("GetIntrinsicParameters", lambda c: (RIGHT,)),
        ("GetExposureTimeRange", lambda c: ()),
        ("GetGainRange", lambda c: ()),
        ("GetGammaRange", lambda c: ()),
        ("GetCameraTemperature", lambda c: (LEFT, tx.CameraTempSelector_Sensor)),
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
    ],
    capture2d_args=lambda c: (LEFT,),
    private_copies=[
        ("Capture", lambda c: (c.opts,), "options", lambda c: c.opts),
        ("StartFixedLineScan", lambda c: (c.opts,), "options", lambda c: c.opts),
        ("SetCustomTransformation", lambda c: (c.transform,), "options", lambda c: c.transform),
        ("GetAutoCaptureSetting", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
        ("GetAutoCaptureSetting", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
        ("GetAutoHdrCaptureSetting", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
        ("GetAutoHdrCaptureSetting", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
        ("GetAuto2DExposureTime", lambda c: (c.opts, c.roi), "options", lambda c: c.opts),
        ("GetAuto2DExposureTime", lambda c: (c.opts, c.roi), "roi", lambda c: c.roi),
        ("GetAutoNoiseRemovalSetting", lambda c: (c.opts,), "options", lambda c: c.opts),
    ],
    own_records=[
        ("Capture2D", lambda c: (RIGHT, c.opts), "options", lambda c: c.opts),
        ("AutoWhiteBalance", lambda c: (200, c.opts, c.roi), "options", lambda c: c.opts),
        ("AutoWhiteBalance", lambda c: (200, c.opts, c.roi), "roi", lambda c: c.roi),
        ("SaveCaptureOptionParameters", lambda c: (c.opts,), "options", lambda c: c.opts),
    ],
    out_values=[
        ("GetCustomTransformation", (),
         {"coordinate_select": 4, "transform": [float(i) for i in range(16)]}, transform_of,
         (False, 0, IDENTITY, tx.X2CustomTransformCoordinate),
         (True, 4, [float(i) for i in range(16)], tx.X2CustomTransformCoordinate)),
        ("GetCameraResolution", (), {"size": [1280, 1024]}, size_of, (False, 0, 0), (True, 1280, 1024)),
        ("GetTimestamp", (), {"microseconds": 2 ** 64 - 1}, None, (False, 0), (True, 2 ** 64 - 1)),
        ("GetProjectorTemperature", (), {"celsius": 41.3}, None, (False, 0.0), (True, float32(41.3))),
        # Zeros, not the identity that X1 starts from.
        ("GetExtrinsicMatrix", (LEFT,), {"matrix16": [0.1 * i for i in range(16)]}, None,
         (False, [0.0] * 16), (True, [float32(0.1 * i) for i in range(16)])),
        ("GetIntrinsicParameters", (RIGHT,), {"intrinsic9": [1000.7] * 9, "distortion5": [-0.1] * 5},
         None, (False, [0.0] * 9, [0.0] * 5), (True, [float32(1000.7)] * 9, [float32(-0.1)] * 5)),
        ("GetExposureTimeRange", (), {"min_ms": 3, "max_ms": 100}, None, (False, 0, 0), (True, 3, 100)),
        ("GetGainRange", (), {"min_db": 0.1, "max_db": 24.7}, None, (False, 0.0, 0.0),
         (True, float32(0.1), float32(24.7))),
        ("GetGammaRange", (), {"min": 0.3, "max": 2.2}, None, (False, 0.0, 0.0),
         (True, float32(0.3), float32(2.2))),
        ("GetCameraTemperature", (RIGHT, tx.CameraTempSelector_FpgaCore), {"celsius": 55.55}, None,
         (False, 0.0), (True, float32(55.55))),
        ("LoadCaptureOptionParameters", (), {"exposure_time_3d": 60}, options_of,
         (False, DEFAULTS), (True, {**DEFAULTS, "exposure_time_3d": 60})),
        ("GetRoiRange", (), {"x_step": 8, "height_max": 2048}, range_of, (False,) + (0,) * 8,
         (True, 8, 0, 0, 0, 0, 0, 0, 2048)),
        ("GetProtectiveCoverStatus", (), {"status": 1}, None,
         (False, tx.ProtectiveCoverStatus_Unknown), (True, tx.ProtectiveCoverStatus_Closed)),
        ("GetCurrentUserSet", (), {"index": 3}, None, (False, 0), (True, 3)),
        ("GetUserSetName", (1,), {"name": "bench"}, None, (False, ""), (True, "bench")),
    ],
    arguments=[
        ("Capture2D", (RIGHT,), {"camera": 2}),
        ("GetImage", (RIGHT,), {"camera": 2}),
        ("GetExtrinsicMatrix", (RIGHT,), {"camera": 2}),
        ("GetIntrinsicParameters", (tx.CameraID_Extra,), {"camera": 4}),
        ("GetCameraTemperature", (RIGHT, tx.CameraTempSelector_SensorBoard),
         {"camera": 2, "selector": 5}),
        ("SetBandwidth", (80,), {"megabytes_per_second": 80.0}),
        ("SetCurrentUserSet", (3,), {"index": 3}),
        ("SetUserSetName", (2, "dark parts"), {"index": 2, "name": b"dark parts"}),
        ("GetUserSetName", (-1,), {"index": -1}),
        ("AutoWhiteBalance", (-7, tx.X2_CaptureOptions(), tx.ROI()), {"target": -7}),
        ("SaveEncodedImagesData", ("ü.bin",), {"filename": "ü.bin".encode()}),
        ("LoadSettingFromFile", (b"\xff.json",), {"filename": b"\xff.json"}),
        ("SaveSettingToFile", (None,), {"filename": None}),
    ],
    getters=[
        ("GetFixedLineScanPointMap", (), tx.PointMap), ("GetImage", (LEFT,), tx.Image),
        ("GetPointMap", (), tx.PointMap), ("GetMesh", (), tx.Mesh),
        ("GetConfidenceMap", (), tx.ConfidenceMap), ("GetCorrespondMap", (), tx.CorrespondMap),
        ("GetDepthMap", (), tx.DepthMap),
    ],
    refused=[
        ("Capture", lambda c: (None,)),
        ("Capture", lambda c: (tx.X1_CaptureOptions(),)),
        ("StartFixedLineScan", lambda c: (None,)),
        ("StartFixedLineScan", lambda c: (tx.X1_CaptureOptions(),)),
        ("GetFixedLineScanPointMap", lambda c: (None,)),
        ("GetFixedLineScanPointMap", lambda c: (tx.Image(),)),
        ("Capture2D", lambda c: ()),
        ("Capture2D", lambda c: (1,)),
        ("Capture2D", lambda c: (LEFT, None)),
        ("Capture2D", lambda c: (LEFT, tx.X1_CaptureOptions())),
        ("SetCustomTransformation", lambda c: (tx.X1_CustomTransformOptions(),)),
        ("GetImage", lambda c: ()),
        ("GetImage", lambda c: (1,)),
        ("GetExtrinsicMatrix", lambda c: ()),
        ("GetExtrinsicMatrix", lambda c: (tx.CameraTempSelector_Camera,)),
        ("GetIntrinsicParameters", lambda c: ()),
        ("GetCameraTemperature", lambda c: (LEFT,)),
        ("GetCameraTemperature", lambda c: (tx.CameraTempSelector_Camera,)),
        ("GetCameraTemperature", lambda c: (tx.CameraTempSelector_Camera, LEFT)),
        ("GetCameraTemperature", lambda c: (1, tx.CameraTempSelector_Camera)),
        ("AutoWhiteBalance", lambda c: (128, c.opts)),
        ("AutoWhiteBalance", lambda c: (128, tx.X1_CaptureOptions(), c.roi)),
        ("SaveCaptureOptionParameters", lambda c: (tx.X1_CaptureOptions(),)),
        ("GetAutoCaptureSetting", lambda c: (tx.X1_CaptureOptions(),)),
        ("GetAutoNoiseRemovalSetting", lambda c: ()),
        ("CheckRoi", lambda c: (None,)),
        ("SetCurrentUserSet", lambda c: (1.0,)),
        ("GetUserSetName", lambda c: (None,)),
    ],
    refused_keywords=[
        ("GetImage", {"cid": LEFT}),
        ("GetExtrinsicMatrix", {"cid": LEFT}),
        ("GetCameraTemperature", {"cid": LEFT, "selector": tx.CameraTempSelector_Camera}),
        ("StartFixedLineScan", {"opts": tx.X2_CaptureOptions()}),
        ("GetFixedLineScanPointMap", {"pointmap": tx.PointMap()}),
    ],
)


def test_create_takes_only_a_device(device):
    tavix_sim.clear_calls()
    camera = tx.X2.Create(device)
    assert only_call("X2::Create")["args"] == {"device": list(tavix_sim.handle(device))}
    assert type(camera) is tx.X2
    refused(tx.X2.Create, device, tx.CameraID_0)
    refused(tx.X2.Create, device, camid=tx.CameraID_0)


def test_has_no_balance_ratio_members():
    for name in ("SetBalanceRatio", "GetBalanceRatio", "GetBalanceRange"):
        assert not hasattr(tx.X2, name)


@pytest.mark.parametrize("member, signatures", [
    ("StartFixedLineScan", [
        "StartFixedLineScan(self: PyTavix.X2, arg0: PyTavix.X2_CaptureOptions) -> bool",
        "StartFixedLineScan(self: PyTavix.X2) -> bool"]),
    ("GetFixedLineScanPointMap", [
        "GetFixedLineScanPointMap(self: PyTavix.X2) -> PyTavix.PointMap",
        "GetFixedLineScanPointMap(self: PyTavix.X2, arg0: PyTavix.PointMap) -> bool"]),
])
def test_line_scan_overloads_in_order(member, signatures):
    assert overload_signatures(getattr(tx.X2, member)) == signatures


def test_fixed_line_scan_without_options_reaches_the_form_without_options(camera):
    camera.StartFixedLineScan()
    assert only_call("X2::StartFixedLineScan")["args"] == {"handle": list(tavix_sim.handle(camera))}


def test_capture2d_with_a_camera_only_equals_default_options(ctx):
    ctx.cam.Capture2D(LEFT)
    ctx.cam.Capture2D(cid=LEFT)
    ctx.cam.Capture2D(LEFT, tx.X2_CaptureOptions())
    ctx.cam.Capture2D(opts=ctx.opts, cid=RIGHT)
    logged = [c["args"] for c in sdk_calls("X2::Capture2D")]
    # The SDK's form without options is never used.
    assert all(set(args) == {"handle", "camera", "options"} for args in logged)
    assert [args["camera"] for args in logged] == [1, 1, 1, 2]
    assert logged[0]["options"] == logged[1]["options"] != logged[2]["options"]
    assert logged[3]["options"] == address(ctx.opts)


def test_fixed_line_scan_point_map_returns_a_new_object_each_call(camera):
    tavix_sim.inject("X2::GetFixedLineScanPointMap", result=[5, 2], times=2)
    first, second = camera.GetFixedLineScanPointMap(), camera.GetFixedLineScanPointMap()
    assert first is not second
    assert tavix_sim.handle(first) == tavix_sim.handle(second) == (5, 2)
    assert all(set(c["args"]) == {"handle"} for c in sdk_calls("X2::GetFixedLineScanPointMap"))


@pytest.mark.parametrize("result", [True, False])
def test_filling_fixed_line_scan_point_map_rewrites_the_given_objects_handle(camera, result):
    pointmap = tx.PointMapCreate(tx.PointsOnly, tx.Size(4, 3))
    before, where = tavix_sim.handle(pointmap), address(pointmap)
    tavix_sim.clear_calls()
    tavix_sim.inject("X2::GetFixedLineScanPointMap", result=result, out={"pointmap": [9, 4]})
    assert camera.GetFixedLineScanPointMap(pointmap) is result
    assert only_call("X2::GetFixedLineScanPointMap")["args"]["pointmap"] == list(before)
    assert tavix_sim.handle(pointmap) == (9, 4)
    assert address(pointmap) == where


@pytest.mark.parametrize("value", [0, 1, 2 ** 63 - 1, 2 ** 63, 2 ** 63 + 1, 2 ** 64 - 1])
def test_timestamp_is_unsigned_and_exact(camera, value):
    tavix_sim.inject("X2::GetTimestamp", result=True, out={"microseconds": value})
    ok, stamp = camera.GetTimestamp()
    assert ok is True and type(stamp) is int and stamp == value


def test_camera_temperature_needs_the_camera_and_the_selector(camera):
    refused(camera.GetCameraTemperature, tx.CameraTempSelector_Camera)
    refused(camera.GetCameraTemperature, LEFT)
