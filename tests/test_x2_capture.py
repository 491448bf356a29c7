"""The virtual X2 camera's captures: both images, the point map's frame and
the correspondence map."""
import os
import subprocess
import sys

import numpy as np
import pytest
import tavix_sim
from conftest import project

import PyTavix as tx

GIGE_SN = "TD2G25020412"


def model(camid):
    m = tavix_sim.camera_model(GIGE_SN, camid)
    k = np.array([[m["fx"], 0, m["cx"]], [0, m["fy"], m["cy"]], [0, 0, 1]])
    return k, np.array(m["distortion"]), np.array(m["pose"])


def transform(m, points):
    return points @ m[:3, :3].T + m[:3, 3]


def capture(stereo, frame, seed=5):
    tavix_sim.set_seed(seed)
    opts = tx.X2_CaptureOptions()
    opts.transform_to_camera = frame
    assert stereo.Capture(opts), tx.GetLastErrorMessage()
    return np.array(stereo.GetPointMap()), np.array(stereo.GetCorrespondMap())


def test_both_cameras_give_their_images(stereo):
    assert stereo.Capture(tx.X2_CaptureOptions())
    left, right = (np.array(stereo.GetImage(c)) for c in (tx.CameraID_Left, tx.CameraID_Right))
    assert left.shape == right.shape == (1200, 1600, 3)
    assert not np.array_equal(left, right)  # two viewpoints
    assert not stereo.GetImage(tx.CameraID_Extra).IsValid()


FRAMES = [(tx.CameraID_Left, "left"), (tx.CameraID_Right, "right"), (tx.CameraID_NONE, "world")]


@pytest.mark.parametrize("frame,name", FRAMES, ids=[n for _, n in FRAMES])
def test_points_lie_in_the_named_frame_and_match_both_pixels(stereo, frame, name):
    k_left, d_left, left_pose = model(1)
    k_right, d_right, right_pose = model(2)
    points, matches = capture(stereo, frame)
    valid = np.isfinite(points[..., 2])
    assert valid.mean() > 0.5
    assert np.array_equal(valid, np.isfinite(matches[..., 0])) and np.array_equal(valid, np.isfinite(matches[..., 1]))
    to_world = {"left": left_pose, "right": right_pose, "world": np.eye(4)}[name]
    world = transform(to_world, points[valid])
    in_left = transform(np.linalg.inv(left_pose), world)
    rows, cols = np.nonzero(valid)
    u, v = project(in_left, k_left, d_left)
    assert max(np.abs(u - cols).max(), np.abs(v - rows).max()) < 0.01
    u, v = project(transform(np.linalg.inv(right_pose), world), k_right, d_right)
    assert max(np.abs(u - matches[valid][:, 0]).max(), np.abs(v - matches[valid][:, 1]).max()) < 0.01


def test_depth_is_the_left_cameras_z(stereo):
    points, _ = capture(stereo, tx.CameraID_Left)
    depth = np.array(stereo.GetDepthMap())
    valid = np.isfinite(points[..., 2])
    assert np.abs(depth[valid] - 1000 * points[..., 2][valid]).max() < 1e-9 and (depth[~valid] == 0).all()


def test_an_unknown_frame_fails_and_keeps_the_frames(stereo):
    points, _ = capture(stereo, tx.CameraID_Left)
    opts = tx.X2_CaptureOptions()
    opts.transform_to_camera = tx.CameraID_Both
    assert stereo.Capture(opts) is False
    assert "transform_to_camera" in tx.GetLastErrorMessage()
    assert np.array_equal(np.array(stereo.GetPointMap()), points, equal_nan=True)


def test_the_models_are_those_an_x1_of_each_camera_reports():
    tx.SystemInit()
    device = tx.SystemFindDevice(GIGE_SN)
    for camid in (tx.CameraID_Left, tx.CameraID_Right):
        camera = tx.X1.Create(device, camid)
        ok, k, d = camera.GetIntrinsicParameters()
        ok2, pose = camera.GetExtrinsicMatrix()
        k_model, d_model, pose_model = model(int(camid))
        assert ok and ok2 and np.array_equal(np.array(k).reshape(3, 3), k_model)
        assert np.array_equal(d, d_model) and np.array_equal(np.array(pose).reshape(4, 4), pose_model)
        tx.X1.Destroy(camera)


def unusable_stereo(state):
    if state == "empty":
        return tx.X2()
    tx.SystemInit()
    camera = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
    assert camera.Open() and camera.Capture(tx.X2_CaptureOptions())
    if state == "destroyed":
        tx.X2.Destroy(camera)
    elif state == "unplugged":
        tavix_sim.unplug_device(GIGE_SN)
    else:
        camera.Close()
    return camera


@pytest.mark.parametrize("state", ["empty", "destroyed", "unplugged", "closed"])
def test_every_capture_member_fails_cleanly_on_an_unusable_stereo_camera(state):
    camera = unusable_stereo(state)
    members = {
        "Capture": lambda: camera.Capture(tx.X2_CaptureOptions()),
        "Capture()": lambda: camera.Capture(),
        "GetImage": lambda: camera.GetImage(tx.CameraID_Left),
        "GetPointMap": camera.GetPointMap,
        "GetDepthMap": camera.GetDepthMap,
        "GetConfidenceMap": camera.GetConfidenceMap,
        "GetCorrespondMap": camera.GetCorrespondMap,
        "GetMesh": camera.GetMesh,
    }
    for name, member in members.items():
        result = member()
        error = tx.GetLastError()
        assert (result if isinstance(result, bool) else result.IsValid()) is False, name
        assert error != 0, name


@pytest.mark.parametrize("which,left,right", [(tx.CameraID_Left, True, False), (tx.CameraID_Right, False, True),
                                              (tx.CameraID_Both, True, True)], ids=["left", "right", "both"])
def test_capture2d_takes_the_images_of_the_cameras_it_names(stereo, which, left, right):
    assert stereo.Capture(tx.X2_CaptureOptions())
    assert stereo.Capture2D(which, tx.X2_CaptureOptions()), tx.GetLastErrorMessage()
    assert stereo.GetImage(tx.CameraID_Left).IsValid() is left
    assert stereo.GetImage(tx.CameraID_Right).IsValid() is right
    points = stereo.GetPointMap()
    assert "2D capture" in tx.GetLastErrorMessage() and not points.IsValid()
    if left and right:
        a, b = (np.array(stereo.GetImage(c)) for c in (tx.CameraID_Left, tx.CameraID_Right))
        assert a.shape == b.shape == (1200, 1600, 3) and not np.array_equal(a, b)


def test_capture2d_refuses_a_camera_it_does_not_have(stereo):
    assert stereo.Capture2D(tx.CameraID_Extra) is False
    assert "camera" in tx.GetLastErrorMessage()


def test_encoded_images_are_the_left_cameras_pattern_pages(stereo, tmp_path):
    path = str(tmp_path / "patterns.png")
    assert stereo.SaveEncodedImagesData(path) is False
    assert stereo.Capture(tx.X2_CaptureOptions())
    assert stereo.SaveEncodedImagesData(path) is True
    pages = tx.Image.CreateFromFile(path)
    assert np.array(pages).shape == (11 * 1200, 1600)
    tx.Image.Destroy(pages)


def test_a_custom_transformation_places_the_points(stereo):
    move = np.array([[1, 0, 0, 0.1], [0, 0, -1, 0.2], [0, 1, 0, -0.3], [0, 0, 0, 1]], dtype=float)
    in_right, _ = capture(stereo, tx.CameraID_Right)
    custom = tx.X2_CustomTransformOptions()
    custom.coordinate_select = tx.X2CustomTransformCoordinate.CoordinateSelect_CameraRight
    custom.SetTransform(move)
    assert stereo.SetCustomTransformation(custom)
    ok, back = stereo.GetCustomTransformation()
    assert ok and back.coordinate_select == custom.coordinate_select
    moved, _ = capture(stereo, tx.CameraID_Left)  # the custom frame wins over transform_to_camera
    valid = np.isfinite(in_right[..., 2])
    assert np.abs(moved[valid] - transform(move, in_right[valid])).max() < 1e-9
    custom.coordinate_select = tx.X2CustomTransformCoordinate.CoordinateSelect_CameraExtra
    assert stereo.SetCustomTransformation(custom) is False
    assert "coordinate_select" in tx.GetLastErrorMessage()


def reported_calibration(stereo, camid):
    ok, k, d = stereo.GetIntrinsicParameters(camid)
    ok2, pose = stereo.GetExtrinsicMatrix(camid)
    assert ok and ok2, tx.GetLastErrorMessage()
    return np.array(k, dtype=float).reshape(3, 3), np.array(d, dtype=float), np.array(pose, dtype=float).reshape(4, 4)


def undistort(u, v, k, d, iterations=20):
    """Normalised ray (x/z, y/z) through pixels (u, v), inverting the distortion."""
    xd, yd = (u - k[0, 2]) / k[0, 0], (v - k[1, 2]) / k[1, 1]
    k1, k2, p1, p2, k3 = d
    x, y = xd.copy(), yd.copy()
    for _ in range(iterations):
        r2 = x * x + y * y
        radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
        x = (xd - 2 * p1 * x * y - p2 * (r2 + 2 * x * x)) / radial
        y = (yd - p1 * (r2 + 2 * y * y) - 2 * p2 * x * y) / radial
    return x, y


def triangulate(origin_a, dir_a, origin_b, dir_b):
    """Midpoints of the closest approach of ray pairs."""
    w = origin_a - origin_b
    a, b, c = (dir_a * dir_a).sum(1), (dir_a * dir_b).sum(1), (dir_b * dir_b).sum(1)
    d, e = (dir_a * w).sum(1), (dir_b * w).sum(1)
    denominator = a * c - b * b
    s, t = (b * e - c * d) / denominator, (a * e - b * d) / denominator
    return 0.5 * ((origin_a + s[:, None] * dir_a) + (origin_b + t[:, None] * dir_b))


def test_triangulating_the_correspondences_with_the_reported_calibration_gives_the_points(stereo):
    points, matches = capture(stereo, tx.CameraID_Left)
    k_left, d_left, left_pose = reported_calibration(stereo, tx.CameraID_Left)
    k_right, d_right, right_pose = reported_calibration(stereo, tx.CameraID_Right)
    assert np.linalg.norm(left_pose[:3, 3] - right_pose[:3, 3]) > 0.05  # a real baseline
    valid = np.isfinite(points[..., 2])
    rows, cols = np.nonzero(valid)
    pick = np.arange(0, rows.size, 97)  # a spread sample keeps the test quick
    rows, cols = rows[pick], cols[pick]
    x, y = undistort(cols.astype(float), rows.astype(float), k_left, d_left)
    dir_left = np.stack([x, y, np.ones_like(x)], 1) @ left_pose[:3, :3].T
    u, v = matches[rows, cols, 0], matches[rows, cols, 1]
    x, y = undistort(u, v, k_right, d_right)
    dir_right = np.stack([x, y, np.ones_like(x)], 1) @ right_pose[:3, :3].T
    world = triangulate(np.tile(left_pose[:3, 3], (rows.size, 1)), dir_left,
                        np.tile(right_pose[:3, 3], (rows.size, 1)), dir_right)
    in_left = transform(np.linalg.inv(left_pose), world)
    error_mm = 1000 * np.linalg.norm(in_left - points[rows, cols], axis=1)
    assert rows.size > 1000 and np.median(error_mm) < 0.05


def test_the_calibration_is_each_cameras_own_and_the_resolution_is_the_maps_grid(stereo):
    for camid in (tx.CameraID_Left, tx.CameraID_Right):
        k, d, pose = reported_calibration(stereo, camid)
        k_model, d_model, pose_model = model(int(camid))
        assert np.array_equal(k, k_model) and np.array_equal(d, d_model) and np.array_equal(pose, pose_model)
    assert not np.array_equal(reported_calibration(stereo, tx.CameraID_Left)[2],
                              reported_calibration(stereo, tx.CameraID_Right)[2])
    ok, size = stereo.GetCameraResolution()
    points, _ = capture(stereo, tx.CameraID_Left)
    assert ok and (size.height, size.width) == points.shape[:2]


@pytest.mark.parametrize("camid", [tx.CameraID_NONE, tx.CameraID_Both, tx.CameraID_Extra, tx.CameraID_3])
def test_calibration_of_a_camera_the_device_lacks_fails_writing_nothing(stereo, camid):
    ok, k, d = stereo.GetIntrinsicParameters(camid)
    assert ok is False and "camera" in tx.GetLastErrorMessage() and k == [0.0] * 9 and d == [0.0] * 5
    ok, pose = stereo.GetExtrinsicMatrix(camid)
    assert ok is False and pose == [0.0] * 16


def test_each_point_map_carries_the_cameras_timestamp(stereo):
    stamps = []
    for _ in range(3):
        assert stereo.Capture(tx.X2_CaptureOptions())
        stamps.append(stereo.GetPointMap().GetTimestamp())
        ok, now = stereo.GetTimestamp()
        assert ok and now >= stamps[-1]
    assert stamps == sorted(stamps) and len(set(stamps)) == 3
    ok, before_reset = stereo.GetTimestamp()
    assert stereo.ResetTimestamp()
    ok, right_after = stereo.GetTimestamp()
    assert right_after < before_reset  # counted again from the reset
    assert stereo.Capture(tx.X2_CaptureOptions())
    after_reset = stereo.GetPointMap().GetTimestamp()
    ok, now = stereo.GetTimestamp()
    assert right_after <= after_reset <= now


def test_x1_point_maps_count_from_the_cameras_open():
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(GIGE_SN), tx.CameraID_Left)
    assert camera.Open()
    stamps = []
    for _ in range(4):
        assert camera.Capture(tx.X1_CaptureOptions())
        stamps.append(camera.GetPointMap().GetTimestamp())
    camera.Close()
    assert camera.Open() and camera.Capture(tx.X1_CaptureOptions())
    reopened = camera.GetPointMap().GetTimestamp()
    camera.Close()
    tx.X1.Destroy(camera)
    assert 0 < stamps[0] and stamps == sorted(set(stamps)) and reopened < stamps[-1]


def capture_with(stereo, seed=5, **fields):
    tavix_sim.set_seed(seed)
    opts = tx.X2_CaptureOptions()
    for name, value in fields.items():
        setattr(opts, name, value)
    assert stereo.Capture(opts), tx.GetLastErrorMessage()
    return opts


def test_completion_fills_what_the_right_camera_cannot_see_at_lower_confidence(stereo):
    capture_with(stereo, pointcloud_completion=False)
    plain, plain_conf = np.array(stereo.GetPointMap()), np.array(stereo.GetConfidenceMap())
    capture_with(stereo, pointcloud_completion=True)
    filled, conf = np.array(stereo.GetPointMap()), np.array(stereo.GetConfidenceMap())
    matches, depth = np.array(stereo.GetCorrespondMap()), np.array(stereo.GetDepthMap())
    was, now = np.isfinite(plain[..., 2]), np.isfinite(filled[..., 2])
    added = now & ~was
    assert (was <= now).all() and added.sum() > 1000
    assert np.array_equal(filled[was], plain[was])  # measured points stay as they were
    assert np.isnan(matches[added]).all()  # no stereo measurement behind a filled point
    assert conf[added].max() <= 0.5 * plain_conf[was].max() and (conf[added] > 0).all()
    rows, cols = np.nonzero(added)
    for r, c in zip(rows[::500], cols[::500]):  # interpolated between measured ends of the row
        left = c - np.argmax(was[r, c::-1])
        right = c + np.argmax(was[r, c:])
        assert min(depth[r, left], depth[r, right]) - 1e-9 <= depth[r, c] <= max(depth[r, left], depth[r, right]) + 1e-9


def frame_arrays(stereo):
    return {"points": np.array(stereo.GetPointMap()), "depth": np.array(stereo.GetDepthMap()),
            "confidence": np.array(stereo.GetConfidenceMap()), "matches": np.array(stereo.GetCorrespondMap()),
            "right": np.array(stereo.GetImage(tx.CameraID_Right)), "left": np.array(stereo.GetImage(tx.CameraID_Left))}


@pytest.mark.parametrize("completion", [False, True])
@pytest.mark.parametrize("noise_removal", [(True, 0.0, 0), (False, 3.0, 20)], ids=["auto", "strict"])
def test_the_stereo_pass_gives_the_same_frame_done_row_by_row_or_after_the_capture(stereo, completion, noise_removal):
    # Normals make the stereo pass wait for the whole left frame; without them
    # it runs on each row as soon as the noise removal is done with it. Both
    # must give the same frame, points the noise removal drops included.
    auto, distance, count = noise_removal
    fields = dict(pointcloud_completion=completion, use_auto_noise_removal=auto, noise_removal_distance=distance,
                  noise_removal_point_number=count)
    capture_with(stereo, calc_normal=False, **fields)
    rowwise = frame_arrays(stereo)
    capture_with(stereo, calc_normal=True, **fields)
    whole = frame_arrays(stereo)
    valid = np.isfinite(rowwise["points"][..., 2])
    assert 0.5 < valid.mean() < 1
    assert np.array_equal(valid, np.isfinite(rowwise["matches"][..., 0]) | (completion & (rowwise["depth"] > 0)))
    for name in rowwise:
        np.testing.assert_array_equal(rowwise[name], whole[name], err_msg=name)


def channel_means(stereo, camid):
    return np.array(stereo.GetImage(camid)).reshape(-1, 3).astype(float).mean(0)


def test_the_projector_colour_is_the_fringes_and_the_texture_stays_white_lit(stereo):
    means = {}
    for colour in (tx.ProjectorColor_None, tx.ProjectorColor_Red, tx.ProjectorColor_Green, tx.ProjectorColor_Blue,
                   tx.ProjectorColor_White):
        tavix_sim.set_seed(4)
        capture_with(stereo, projector_color=colour)
        means[colour] = [channel_means(stereo, camid) for camid in (tx.CameraID_Left, tx.CameraID_Right)]
    for camera in (0, 1):
        white = means[tx.ProjectorColor_White][camera]
        for colour in (tx.ProjectorColor_Red, tx.ProjectorColor_Green, tx.ProjectorColor_Blue):
            assert np.array_equal(means[colour][camera], white)
        # The projector's white light adds to every channel; None keeps it dark.
        assert (white - means[tx.ProjectorColor_None][camera] > 5).all()


def test_correspond2d_puts_the_right_image_on_the_left_grid(stereo):
    capture_with(stereo, correspond2d=False)
    own = np.array(stereo.GetImage(tx.CameraID_Right)).astype(float)
    capture_with(stereo, correspond2d=True)
    registered = np.array(stereo.GetImage(tx.CameraID_Right)).astype(float)
    matches = np.array(stereo.GetCorrespondMap())
    matched = np.isfinite(matches[..., 0])
    assert (registered[~matched] == 0).all() and not np.array_equal(registered, own)
    rows, cols = np.round(matches[matched][:, 1]).astype(int), np.round(matches[matched][:, 0]).astype(int)
    assert np.abs(registered[matched] - own[rows, cols]).mean() < 2  # the same pixels, fresh noise
    left = np.array(stereo.GetImage(tx.CameraID_Left)).astype(float)
    assert np.abs(registered[matched] - left[matched]).mean() < np.abs(own[matched] - left[matched]).mean()


def run_example(name, folder):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tx.__file__))
    result = subprocess.run([sys.executable, os.path.join(root, "examples", name), str(folder)],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_the_two_camera_example_saves_a_coloured_cloud_and_triangulates(tmp_path):
    out = run_example("capture_x2.py", tmp_path)
    assert GIGE_SN in out and "1600 x 1200 points" in out
    error_mm = float(out.split("triangulated within ")[1].split(" mm")[0])
    assert error_mm < 0.05
    cloud = tx.PointMap.CreateFromFile(str(tmp_path / "capture_x2.ply"), tx.Size(), tx.PointMapUnitEnum.Millimeter)
    assert np.isfinite(np.asarray(cloud)[..., 2]).mean() > 0.5
    tx.PointMap.Destroy(cloud)
    assert b"red" in (tmp_path / "capture_x2.ply").read_bytes()[:1000]  # saved with colour
