"""The virtual X1 camera's captures: geometry, options, frames and failures."""
import os
import subprocess
import sys
import threading

import numpy as np
import pytest
import tavix_sim
from conftest import plane_in_front, project, robust_sigma

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"
CAMERAS = [(USB_SN, tx.CameraID_0), (GIGE_SN, tx.CameraID_Left), (GIGE_SN, tx.CameraID_Right)]


def open_x1(serial=USB_SN, camid=tx.CameraID_0):
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(serial), camid)
    assert camera.Open()
    return camera


@pytest.fixture
def camera():
    cam = open_x1()
    yield cam
    cam.Close()
    tx.X1.Destroy(cam)


def options(**fields):
    o = tx.X1_CaptureOptions()
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def captured(cam, opts=None, seed=None):
    """Capture, then copies of points, depth, confidence and the image."""
    if seed is not None:
        tavix_sim.set_seed(seed)
    assert cam.Capture(opts if opts is not None else tx.X1_CaptureOptions()) is True, tx.GetLastErrorMessage()
    points = np.array(cam.GetPointMap())
    depth = np.array(cam.GetDepthMap())
    confidence = np.array(cam.GetConfidenceMap())
    return points, depth, confidence


def intrinsics(cam):
    ok, k, d = cam.GetIntrinsicParameters()
    assert ok
    return np.array(k, dtype=np.float32).astype(np.float64).reshape(3, 3), np.array(d, dtype=np.float64)


def extrinsic(cam):
    ok, m = cam.GetExtrinsicMatrix()
    assert ok
    return np.array(m, dtype=np.float64).reshape(4, 4)


def reprojection_error(points_camera, k, d):
    """Largest distance between each valid point's projection and its own pixel."""
    h, w, _ = points_camera.shape
    rows, cols = np.mgrid[0:h, 0:w]
    valid = np.isfinite(points_camera[..., 2])
    assert valid.sum() > 0.02 * h * w
    u, v = project(points_camera[valid], k, d)
    return max(np.abs(u - cols[valid]).max(), np.abs(v - rows[valid]).max())


def to_camera(points, world_from_camera):
    flat = points.reshape(-1, 3)
    inv = np.linalg.inv(world_from_camera)
    return (flat @ inv[:3, :3].T + inv[:3, 3]).reshape(points.shape)


FILTERS = [
    {},
    {"smoothness": tx.SmoothnessLevel_Strong, "bilateral_filter_kernal_size": 7},
    {"downsample_distance": 2.0, "calc_normal": True},
    {"use_auto_noise_removal": False, "noise_removal_distance": 0.5, "capture_mode": tx.CaptureMode_Fast},
]


@pytest.mark.parametrize("serial,camid", CAMERAS)
@pytest.mark.parametrize("fields", FILTERS, ids=["defaults", "smoothing", "downsample", "noise-removal"])
def test_every_valid_point_reprojects_onto_its_own_pixel(serial, camid, fields):
    cam = open_x1(serial, camid)
    k, d = intrinsics(cam)
    points, _, _ = captured(cam, options(**fields))
    assert reprojection_error(points, k, d) < 0.01


@pytest.mark.parametrize("serial,camid", CAMERAS)
def test_world_frame_points_reproject_through_the_extrinsic_matrix(serial, camid):
    cam = open_x1(serial, camid)
    k, d = intrinsics(cam)
    world, _, _ = captured(cam, options(transform_to_camera=False), seed=3)
    camera_frame, _, _ = captured(cam, options(), seed=3)
    back = to_camera(world, extrinsic(cam))
    assert reprojection_error(back, k, d) < 0.01
    valid = np.isfinite(camera_frame[..., 2])
    assert np.array_equal(valid, np.isfinite(world[..., 2]))
    assert np.abs(back[valid] - camera_frame[valid]).max() < 1e-9


def test_resolution_intrinsics_and_pose_are_the_ground_truth(camera):
    ok, size = camera.GetCameraResolution()
    model = tavix_sim.camera_model(USB_SN, 1)
    assert ok and (size.width, size.height) == (model["width"], model["height"])
    assert 1e6 <= size.width * size.height <= 5e6
    k, d = intrinsics(camera)
    assert k[0, 0] == model["fx"] and k[1, 2] == model["cy"] and k[2, 2] == 1 and k[0, 1] == 0
    assert list(d) == model["distortion"]
    assert np.array_equal(extrinsic(camera), np.array(model["pose"]))


def test_stereo_cameras_have_their_own_models_and_a_baseline():
    left, right = (tavix_sim.camera_model(GIGE_SN, c) for c in (1, 2))
    assert left["colour"] and right["colour"] and not tavix_sim.camera_model(USB_SN)["colour"]
    assert left["fx"] != right["fx"] and left["distortion"] != right["distortion"]
    baseline = np.linalg.norm(np.array(left["pose"])[:3, 3] - np.array(right["pose"])[:3, 3])
    assert 0.05 < baseline < 0.5


@pytest.mark.parametrize("serial,camid", CAMERAS)
def test_both_devices_see_the_whole_board_within_working_distance(serial, camid):
    tx.SystemInit()
    _, info = tx.SystemFindDevice(serial).GetDeviceInfo()
    model = tavix_sim.camera_model(serial, int(camid))
    board = np.array(tavix_sim.board_pose())
    half_w, half_h = 0.12, 0.09
    corners = np.array([[x, y, 0, 1] for x in (-half_w, half_w) for y in (-half_h, half_h)])
    camera_from_board = np.linalg.inv(np.array(model["pose"])) @ board
    pc = (corners @ camera_from_board.T)[:, :3]
    k = np.array([[model["fx"], 0, model["cx"]], [0, model["fy"], model["cy"]], [0, 0, 1]])
    u, v = project(pc, k, model["distortion"])
    assert (u > 0).all() and (u < model["width"] - 1).all() and (v > 0).all() and (v < model["height"] - 1).all()
    assert info.workingdist_near_mm < 1000 * pc[:, 2].min() and 1000 * pc[:, 2].max() < info.workingdist_far_mm


def test_depth_confidence_and_points_agree_on_every_pixel(camera):
    points, depth, confidence = captured(camera)
    valid = np.isfinite(points[..., 2])
    assert np.array_equal(np.isnan(points).any(axis=2), np.isnan(points).all(axis=2))
    assert np.abs(depth[valid] - 1000 * points[..., 2][valid]).max() < 1e-9
    assert (depth[~valid] == 0).all() and (confidence[~valid] == 0).all()
    assert (confidence[valid] > 0).all() and (confidence[valid] <= 1).all()


def plane_residuals_mm(cam, plane, **fields):
    world, _, _ = captured(cam, options(transform_to_camera=False, **fields), seed=11)
    pts = world[np.isfinite(world[..., 2])]
    assert len(pts) > 0.5 * world.shape[0] * world.shape[1]
    return 1000 * (pts - plane[:3, 3]) @ plane[:3, 2]


def test_a_plane_of_known_pose_is_reconstructed_within_the_mode_noise(camera):
    plane = plane_in_front(USB_SN)
    sigma = {}
    for mode in (tx.CaptureMode_Fast, tx.CaptureMode_Normal, tx.CaptureMode_Ultra):
        r = plane_residuals_mm(camera, plane, capture_mode=mode)
        sigma[mode] = robust_sigma(r)
        assert abs(np.median(r)) < 0.2 * sigma[mode]
    assert sigma[tx.CaptureMode_Fast] > 1.5 * sigma[tx.CaptureMode_Normal] > 1.5 * 1.5 * sigma[tx.CaptureMode_Ultra]
    assert 0.01 < sigma[tx.CaptureMode_Normal] < 0.3


def test_smoothing_and_hdr_lower_the_noise(camera):
    plane = plane_in_front(USB_SN)
    plain = robust_sigma(plane_residuals_mm(camera, plane))
    assert robust_sigma(plane_residuals_mm(camera, plane, smoothness=tx.SmoothnessLevel_Normal)) < 0.7 * plain
    hdr = options(hdr_exposure_times=3)
    assert camera.Capture(hdr)
    assert robust_sigma(plane_residuals_mm(camera, plane, hdr_exposure_times=3)) < 0.8 * plain


def test_roi_and_truncation_leave_no_valid_point_outside_them(camera):
    o = options(truncate_z_min=430.0, truncate_z_max=470.0)
    o.roi = tx.ROI(96, 200, 304, 152)  # on the sensor's region steps
    points, depth, _ = captured(camera, o)
    valid = np.isfinite(points[..., 2])
    inside = np.zeros_like(valid)
    inside[200:352, 96:400] = True
    assert valid.any() and not (valid & ~inside).any()
    assert (depth[valid] >= 430).all() and (depth[valid] <= 470).all()
    # Capture() repeats the last options.
    assert camera.Capture()
    again = np.array(camera.GetPointMap())
    assert not (np.isfinite(again[..., 2]) & ~inside).any()


def test_confidence_threshold_drops_the_less_certain_points(camera):
    _, _, confidence = captured(camera, seed=2)
    threshold = float(np.median(confidence[confidence > 0]))
    points, _, kept = captured(camera, options(confidence_threshold=threshold), seed=2)
    valid = np.isfinite(points[..., 2])
    assert (kept[valid] >= threshold).all()
    assert 0.3 < valid.sum() / (confidence > 0).sum() < 0.8


def image_of(cam, **fields):
    assert cam.Capture2D(options(**fields)), tx.GetLastErrorMessage()
    return np.array(cam.GetImage()).astype(float)


def test_exposure_and_gain_brighten_the_image_until_it_saturates(camera):
    dim, normal, long = (image_of(camera, exposure_time_2d=ms) for ms in (5, 11, 40))
    assert dim.mean() < normal.mean() < long.mean()
    assert (normal == 255).mean() < 0.01 and (long == 255).mean() > 0.3
    assert image_of(camera, gain_2d=6.0).mean() > 1.3 * normal.mean()
    assert image_of(camera, projector_brightness=1).mean() < normal.mean()
    assert image_of(camera, gamma_2d=0.6).mean() > normal.mean()


def test_saturated_and_dark_patterns_give_invalid_points_and_hdr_recovers_them(camera):
    def valid_count(**fields):
        points, _, _ = captured(camera, options(**fields))
        return np.isfinite(points[..., 2]).sum()

    normal = valid_count()
    saturated = valid_count(exposure_time_3d=100)
    dark = valid_count(exposure_time_3d=3, projector_brightness=20)
    assert saturated < 0.7 * normal and dark < 0.7 * normal
    hdr = options(hdr_exposure_times=3)
    for i, ms in enumerate((3, 11, 60)):
        assert hdr.SetHDRExposureTimeContent(i, ms)
    points, _, _ = captured(camera, hdr)
    assert np.isfinite(points[..., 2]).sum() > max(saturated, dark)


def test_the_colour_camera_sees_a_warm_light():
    cam = open_x1(GIGE_SN, tx.CameraID_Left)
    stats = tavix_sim.preview(cam)
    red, green, blue = stats["mean"]
    assert red > green > blue
    assert image_of(cam).shape[2] == 3


def test_preview_statistics_follow_the_settings(camera):
    dim = tavix_sim.preview(camera, exposure_ms=5)
    bright = tavix_sim.preview(camera, exposure_ms=60)
    assert dim["mean"][0] < bright["mean"][0] and dim["mean"][0] == dim["mean"][2]
    assert bright["saturated_fraction"] > dim["saturated_fraction"]
    assert sum(dim["histogram"]) > 1000
    corner = tavix_sim.preview(camera, roi=[0, 0, 64, 64])
    assert corner["mean"] != dim["mean"]
    with pytest.raises(ValueError, match="roi"):
        tavix_sim.preview(camera, roi=[1200, 0, 200, 10])


def test_same_seed_gives_the_same_cloud_and_another_seed_another(camera):
    a, _, _ = captured(camera, seed=7)
    b, _, _ = captured(camera, seed=7)
    c, _, _ = captured(camera, seed=8)
    assert np.array_equal(a, b, equal_nan=True)
    assert not np.array_equal(a, c, equal_nan=True)
    # The next frame has noise of its own.
    d, _, _ = captured(camera)
    assert not np.array_equal(b, d, equal_nan=True)


def test_a_capture_lets_other_python_threads_run(camera):
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)  # the counter runs only while the capture releases the lock
    worker = threading.Thread(target=count)
    worker.start()
    try:
        before = counter[0]
        assert camera.Capture(options(smoothness=tx.SmoothnessLevel_Strong, calc_normal=True))
        during = counter[0] - before
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        worker.join()
    assert during > 0


def test_frames_belong_to_the_camera_until_the_next_capture(camera):
    captured(camera)
    first = camera.GetPointMap()
    assert tavix_sim.handle(camera.GetPointMap()) == tavix_sim.handle(first)
    kept = first.Clone()
    image = camera.GetImage()
    assert camera.Capture()
    assert not first.IsValid() and not image.IsValid() and kept.IsValid()
    second = camera.GetPointMap()
    assert second.IsValid() and tavix_sim.handle(second) != tavix_sim.handle(first)
    camera.Close()
    assert not second.IsValid() and kept.IsValid()
    tx.PointMap.Destroy(kept)


def test_no_image_when_the_capture_is_told_not_to_take_one(camera):
    captured(camera, options(enable_2d_in_capture=False))
    image = camera.GetImage()
    assert "enable_2d_in_capture" in tx.GetLastErrorMessage()
    assert not image.IsValid()
    assert camera.GetPointMap().IsValid()
    assert camera.Capture2D(options())
    assert camera.GetImage().IsValid() and not camera.GetPointMap().IsValid()


def test_normals_are_unit_and_face_the_camera_on_a_plane(camera):
    plane = plane_in_front(USB_SN)
    assert camera.Capture(options(calc_normal=True, transform_to_camera=False))
    pm = camera.GetPointMap()
    normals = np.array(pm.GetNormalDataPtr())
    valid = np.isfinite(normals[..., 2])
    assert valid.sum() > 0.5 * valid.size
    assert np.allclose(np.linalg.norm(normals[valid], axis=1), 1)
    facing = -plane[:3, 2]  # the plane faces -z of its frame, towards the camera
    assert np.median(normals[valid] @ facing) > 0.99


def test_custom_transformations_place_the_points(camera):
    move = np.array([[0, -1, 0, 0.1], [1, 0, 0, -0.2], [0, 0, 1, 0.3], [0, 0, 0, 1]], dtype=float)
    base, _, _ = captured(camera, seed=4)
    custom = tx.X1_CustomTransformOptions()
    custom.coordinate_select = tx.X1CustomTransformCoordinate.CoordinateSelect_Camera
    custom.SetTransform(move)
    assert camera.SetCustomTransformation(custom)
    ok, back = camera.GetCustomTransformation()
    assert ok and back.coordinate_select == custom.coordinate_select
    moved, _, _ = captured(camera, seed=4)
    valid = np.isfinite(base[..., 2])
    assert np.abs(moved[valid] - (base[valid] @ move[:3, :3].T + move[:3, 3])).max() < 1e-12
    custom.coordinate_select = tx.X1CustomTransformCoordinate.CoordinateSelect_CaliBoard
    assert camera.SetCustomTransformation(custom)
    on_board, _, _ = captured(camera, seed=4)
    board = np.array(tavix_sim.board_pose())
    world_from_out = board @ np.linalg.inv(move)
    in_world = on_board[valid] @ world_from_out[:3, :3].T + world_from_out[:3, 3]
    expected = to_camera(in_world, extrinsic(camera))
    assert np.abs(expected - base[valid]).max() < 1e-9


def test_mesh_is_built_once_per_frame(camera, tmp_path):
    captured(camera)
    mesh = camera.GetMesh()
    assert mesh.IsValid() and tavix_sim.handle(camera.GetMesh()) == tavix_sim.handle(mesh)
    assert mesh.Save(str(tmp_path / "m.ply"), tx.PointMapUnitEnum.Millimeter)
    assert camera.Capture() and not mesh.IsValid()


def test_encoded_images_are_one_png_of_the_pattern_pages(camera, tmp_path):
    path = str(tmp_path / "patterns.png")
    assert camera.SaveEncodedImagesData(path) is False
    assert "Capture" in tx.GetLastErrorMessage()
    captured(camera)
    assert camera.SaveEncodedImagesData(path) is True
    pages = tx.Image.CreateFromFile(path)
    ok, size = camera.GetCameraResolution()
    stack = np.array(pages).reshape(11, size.height, size.width)
    assert stack.std(axis=(1, 2)).min() > 5  # every page shows a pattern
    tx.Image.Destroy(pages)


def test_replayed_frames_come_back_as_captures(camera, tmp_path):
    o = options()
    o.roi = tx.ROI(0, 0, 640, 512)
    captured(camera, o)
    pm_file, image_file = str(tmp_path / "frame.ply"), str(tmp_path / "frame.png")
    assert camera.GetPointMap().Save(pm_file, tx.PointMapUnitEnum.Meter)
    assert camera.GetImage().SaveImage(image_file)
    recorded = np.array(camera.GetPointMap())
    image = np.array(camera.GetImage())
    tavix_sim.replay(USB_SN, pm_file, image_file)
    # The recording was filtered once already: filtering it again would
    # thin it further.
    assert camera.Capture(options(use_auto_noise_removal=False))
    assert np.array_equal(np.array(camera.GetPointMap()), recorded, equal_nan=True)
    assert np.array_equal(np.array(camera.GetImage()), image)
    assert camera.Capture(options())
    refiltered = np.array(camera.GetPointMap())
    kept = np.isfinite(refiltered[..., 2])
    # A recording carries no noise law, so its noise removal keeps to the
    # geometric limit (0.5 % of depth) and takes some of the far wall's
    # noisiest points as well as the strays.
    assert 0 < (np.isfinite(recorded[..., 2]) & ~kept).sum() < 0.02 * kept.sum()
    assert np.array_equal(refiltered[kept], recorded[kept])
    tavix_sim.replay(USB_SN)
    assert camera.Capture(options())
    assert not np.array_equal(np.array(camera.GetPointMap()), recorded, equal_nan=True)


# (field, value, text the last error names)
OUT_OF_RANGE = [
    ("exposure_time_3d", 2, "exposure_time_3d"),
    ("exposure_time_2d", 101, "exposure_time_2d"),
    ("gain_2d", -1.0, "gain_2d"),
    ("gain_3d", 25.0, "gain_3d"),
    ("gamma_2d", 0.4, "gamma_2d"),
    ("gamma_3d", float("nan"), "gamma_3d"),
    ("projector_brightness", 256, "projector_brightness"),
    ("projector_brightness", -1, "projector_brightness"),
    ("downsample_distance", -1.0, "downsample_distance"),
    ("noise_removal_distance", -0.5, "noise_removal_distance"),
    ("confidence_threshold", 1.5, "confidence_threshold"),
    ("hdr_exposure_times", 4, "hdr_exposure_times"),
    ("truncate_z_min", 10000.0, "truncate_z_min"),
    ("capture_mode", tx.CaptureMode_FixedLineScan, "capture_mode"),
    ("capture_mode", tx.CaptureMode_AntiInterReflection, "capture_mode"),  # not on this device
    ("roi", tx.ROI(1200, 0, 200, 10), "roi"),
]


@pytest.mark.parametrize("field,value,named", OUT_OF_RANGE, ids=[f"{f}={v}" for f, v, _ in OUT_OF_RANGE])
def test_values_out_of_range_fail_and_change_nothing(camera, field, value, named):
    points, _, _ = captured(camera)
    handle = tavix_sim.handle(camera.GetPointMap())
    for capture in (camera.Capture, camera.Capture2D):
        assert capture(options(**{field: value})) is False
        assert named in tx.GetLastErrorMessage() and tx.GetLastError() != 0
    assert tavix_sim.handle(camera.GetPointMap()) == handle
    assert np.array_equal(np.array(camera.GetPointMap()), points, equal_nan=True)


def test_a_bad_custom_transformation_is_refused(camera):
    custom = tx.X1_CustomTransformOptions()
    custom.coordinate_select = tx.X1CustomTransformCoordinate.CoordinateSelect_Camera
    custom.SetTransform(np.zeros((4, 4)))
    assert camera.SetCustomTransformation(custom) is False
    assert "transform" in tx.GetLastErrorMessage()
    ok, kept = camera.GetCustomTransformation()
    assert ok and kept.coordinate_select == tx.X1CustomTransformCoordinate.CoordinateSelect_Disabled


def every_member(cam, tmp_path):
    return {
        "Capture": lambda: cam.Capture(options()),
        "Capture()": lambda: cam.Capture(),
        "Capture2D": lambda: cam.Capture2D(),
        "SaveEncodedImagesData": lambda: cam.SaveEncodedImagesData(str(tmp_path / "p.png")),
        "SetCustomTransformation": lambda: cam.SetCustomTransformation(tx.X1_CustomTransformOptions()),
        "GetCustomTransformation": lambda: cam.GetCustomTransformation(),
        "GetCameraResolution": lambda: cam.GetCameraResolution(),
        "GetIntrinsicParameters": lambda: cam.GetIntrinsicParameters(),
        "GetExtrinsicMatrix": lambda: cam.GetExtrinsicMatrix(),
        "GetImage": lambda: cam.GetImage(),
        "GetPointMap": lambda: cam.GetPointMap(),
        "GetDepthMap": lambda: cam.GetDepthMap(),
        "GetConfidenceMap": lambda: cam.GetConfidenceMap(),
        "GetMesh": lambda: cam.GetMesh(),
    }


def succeeded(result):
    """The flag of a result: bool, the first of a tuple, or a handle's validity."""
    if isinstance(result, tuple):
        return result[0]
    return result if isinstance(result, bool) else result.IsValid()


def unusable(state):
    """A camera in `state`, and the members that must still work there."""
    if state == "empty":
        return tx.X1(), set()
    cam = open_x1()
    if state == "destroyed":
        tx.X1.Destroy(cam)
        return cam, set()
    if state == "unplugged":
        assert cam.Capture()
        tavix_sim.unplug_device(USB_SN)
        return cam, set()
    cam.Close()  # closed: the calibration and the output frame stay readable
    return cam, {"SetCustomTransformation", "GetCustomTransformation", "GetCameraResolution",
                 "GetIntrinsicParameters", "GetExtrinsicMatrix"}


@pytest.mark.parametrize("state", ["empty", "destroyed", "unplugged", "closed"])
def test_every_member_fails_cleanly_on_an_unusable_camera(state, tmp_path):
    cam, working = unusable(state)
    for name, member in every_member(cam, tmp_path).items():
        result = member()
        error = tx.GetLastError()
        assert succeeded(result) is (name in working), name
        if name not in working:
            assert error != 0, name


def test_capture_example_saves_a_cloud_and_an_image(tmp_path):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tx.__file__))
    result = subprocess.run([sys.executable, os.path.join(root, "examples", "capture_x1.py"), str(tmp_path)],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert USB_SN in result.stdout and "1280 x 1024 points" in result.stdout
    cloud = tx.PointMap.CreateFromFile(str(tmp_path / "capture.ply"), tx.Size(), tx.PointMapUnitEnum.Millimeter)
    image = tx.Image.CreateFromFile(str(tmp_path / "capture.png"))
    assert np.isfinite(np.asarray(cloud)[..., 2]).mean() > 0.5 and np.asarray(image).shape == (1024, 1280)
    tx.PointMap.Destroy(cloud)
    tx.Image.Destroy(image)


def test_a_device_moved_by_the_console_reports_and_renders_its_new_pose(camera):
    before = extrinsic(camera)
    pose = np.array(tavix_sim.device_pose(USB_SN))
    pose[:3, 3] += [0.02, -0.01, 0.03]
    tavix_sim.set_device_pose(USB_SN, pose)
    assert np.allclose(tavix_sim.device_pose(USB_SN), pose)
    after = extrinsic(camera)
    assert np.allclose(after[:3, 3] - before[:3, 3], [0.02, -0.01, 0.03], atol=1e-6)
    k, d = intrinsics(camera)
    world, _, _ = captured(camera, options(transform_to_camera=False))
    assert reprojection_error(to_camera(world, after), k, d) < 0.01
    with pytest.raises(ValueError):
        tavix_sim.set_device_pose(USB_SN, np.zeros((4, 4)))


def isolated_points(depth, gap_mm=20.0):
    """Valid points whose four neighbours are all invalid or further than gap_mm
    (well beyond the noise of the far wall, some millimetres)."""
    d = depth[1:-1, 1:-1]
    far = [(n == 0) | (np.abs(n - d) > gap_mm) for n in (depth[:-2, 1:-1], depth[2:, 1:-1], depth[1:-1, :-2], depth[1:-1, 2:])]
    return int(((d > 0) & far[0] & far[1] & far[2] & far[3]).sum())


def test_noise_removal_drops_flying_and_stray_points(camera):
    _, raw, _ = captured(camera, options(use_auto_noise_removal=False), seed=9)
    _, cleaned, _ = captured(camera, options(), seed=9)
    assert isolated_points(raw) > 50
    assert isolated_points(cleaned) < 0.1 * isolated_points(raw)
    kept = cleaned > 0
    assert np.array_equal(cleaned[kept], raw[kept])  # the rest is untouched
