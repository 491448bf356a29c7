"""Calibration tools on the virtual device: the external camera's extrinsic
matrix and point map, rigid transforms of point maps, the accuracy test and
the fixed-marker compensator, on rendered views of the calibration board."""
import os
import subprocess
import sys

import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from board_common import (HEIGHT, K, WIDTH, capture, pose, project, render, rotation,
                          rotation_error_degrees, tilted, true_points)
from conftest import sdk_calls

NOT_FOUND, INVALID_HANDLE, INVALID_ARGUMENT, WRONG_STATE = -5, -2, -3, -7

EXT_WIDTH, EXT_HEIGHT = 1024, 768
EXT_K = np.array([[1300.0, 0, 510], [0, 1300, 386], [0, 0, 1]])
EXT_D = np.array([-0.08, 0.05, 0.0005, -0.0003, 0.0])
DEVICE_TO_EXTERNAL = pose(rotation("y", -12) @ rotation("x", 3), [0.08, 0.01, 0.02])
BOARD_POSES = [pose(rotation("y", 15) @ rotation("x", -10), [0.0, 0.0, 0.5]),
               pose(rotation("y", -20) @ rotation("z", 25), [0.02, -0.01, 0.55]),
               pose(rotation("x", 25) @ rotation("y", 5), [-0.01, 0.02, 0.48])]


def f32(values):
    return [float(v) for v in np.asarray(values, np.float32).ravel()]


def external_views(board_poses=BOARD_POSES):
    """Per board pose: the device's Image and PointMap and the external Mono8 pixels."""
    views = []
    for i, board in enumerate(board_poses):
        image, pointmap, _, _ = capture(board, point_noise=0.0002, seed=10 + i)
        pixels, _ = render(DEVICE_TO_EXTERNAL @ board, k=EXT_K, d=EXT_D, width=EXT_WIDTH,
                           height=EXT_HEIGHT, seed=20 + i)
        views += [image, pointmap, pixels]
    return views


# --- external camera -------------------------------------------------------------------------

def test_external_camera_extrinsic_is_recovered_from_three_board_poses():
    ok, matrix, error = tx.GetExternalCameraExtrinsicMatrix(*external_views(), EXT_WIDTH, EXT_HEIGHT,
                                                            f32(EXT_K), f32(EXT_D))
    assert ok
    m = np.array(matrix).reshape(4, 4)
    assert rotation_error_degrees(m[:3, :3], DEVICE_TO_EXTERNAL[:3, :3]) < 0.01
    assert np.linalg.norm(m[:3, 3] - DEVICE_TO_EXTERNAL[:3, 3]) < 0.1e-3
    np.testing.assert_array_equal(m[3], [0, 0, 0, 1])
    assert 0 < error < 0.1  # RMS reprojection error, pixels
    (call,) = sdk_calls("GetExternalCameraExtrinsicMatrix")
    assert (call["args"]["width"], call["args"]["height"]) == (EXT_WIDTH, EXT_HEIGHT)
    assert call["gil_held"] is False


def test_one_board_pose_three_times_is_refused():
    views = external_views([BOARD_POSES[0]]) * 3
    ok, matrix, error = tx.GetExternalCameraExtrinsicMatrix(*views, EXT_WIDTH, EXT_HEIGHT, f32(EXT_K), f32(EXT_D))
    assert (ok, matrix, error) == (False, [0.0] * 16, 0.0)
    assert tx.GetLastError() == NOT_FOUND
    assert "board poses must differ" in tx.GetLastErrorMessage()


def test_external_images_without_markers_are_refused():
    views = external_views()
    for i in (2, 5, 8):
        views[i] = np.zeros((EXT_HEIGHT, EXT_WIDTH), np.uint8)
    ok, _, _ = tx.GetExternalCameraExtrinsicMatrix(*views, EXT_WIDTH, EXT_HEIGHT, f32(EXT_K), f32(EXT_D))
    assert not ok and tx.GetLastError() == NOT_FOUND


def test_external_calibration_without_intrinsics_is_refused():
    views = external_views([BOARD_POSES[0]]) * 3
    ok, _, _ = tx.GetExternalCameraExtrinsicMatrix(*views, EXT_WIDTH, EXT_HEIGHT, [], f32(EXT_D))
    assert not ok and tx.GetLastError() == INVALID_ARGUMENT


def reference_external_points(points, extrinsic):
    """NumPy's z-buffered projection of the device's points into the external camera."""
    k, d = np.array(f32(EXT_K)).reshape(3, 3), np.array(f32(EXT_D))
    valid = points.reshape(-1, 3)
    valid = valid[np.isfinite(valid).all(axis=1)]
    q = valid @ extrinsic[:3, :3].T + extrinsic[:3, 3]
    uv = np.rint(project(k, d, q)).astype(int)
    inside = (uv[:, 0] >= 0) & (uv[:, 0] < EXT_WIDTH) & (uv[:, 1] >= 0) & (uv[:, 1] < EXT_HEIGHT)
    out = np.full((EXT_HEIGHT, EXT_WIDTH, 3), np.nan)
    for (u, v), p in sorted(zip(uv[inside].tolist(), q[inside].tolist()), key=lambda item: -item[1][2]):
        out[v, u] = p  # nearest written last
    return out


def test_external_point_map_keeps_the_nearest_point_per_pixel():
    # A board, and a second one in front of it that hides part of it.
    _, far = render(BOARD_POSES[0], width=320, height=240)
    _, near = render(pose(np.eye(3), [0.06, 0.0, 0.4]), width=320, height=240)
    points = np.concatenate([far, near], axis=1)
    extrinsic = np.array(f32(DEVICE_TO_EXTERNAL)).reshape(4, 4)
    pointmap = tx.GetExternalCameraPointMap(tavix_sim.make_pointmap(points), EXT_WIDTH, EXT_HEIGHT,
                                            f32(EXT_K), f32(EXT_D), f32(DEVICE_TO_EXTERNAL))
    assert pointmap.IsValid()
    assert (pointmap.GetSize().width, pointmap.GetSize().height) == (EXT_WIDTH, EXT_HEIGHT)
    got = np.array(pointmap, copy=True)
    expected = reference_external_points(points, extrinsic)
    np.testing.assert_array_equal(np.isnan(got), np.isnan(expected))
    np.testing.assert_allclose(got[~np.isnan(got)], expected[~np.isnan(expected)], atol=1e-12)
    assert np.isfinite(got).all(axis=2).sum() > 1000
    tx.PointMapDestroy(pointmap)


def test_external_point_map_of_a_destroyed_point_map_is_invalid():
    pointmap = tavix_sim.make_pointmap(np.zeros((4, 4, 3)))
    tx.PointMapDestroy(pointmap)
    result = tx.GetExternalCameraPointMap(pointmap, 64, 48, f32(EXT_K), f32(EXT_D), f32(np.eye(4)))
    assert tx.GetLastError() == INVALID_HANDLE
    assert not result.IsValid()


# --- TransformPointCloud ---------------------------------------------------------------------

def test_transform_point_cloud_equals_numpy():
    rng = np.random.default_rng(5)
    points = rng.normal(size=(30, 40, 3))
    points[3, 7] = np.nan
    normals = rng.normal(size=(30, 40, 3))
    pointmap = tavix_sim.make_pointmap(points, normals=normals)
    r = rotation("z", 33) @ rotation("x", -71)
    t = np.array([0.1, -0.25, 1.5])
    assert tx.TransformPointCloud(r, t, pointmap) is None
    got = np.asarray(pointmap)
    expected = points @ r.T + t
    np.testing.assert_allclose(got[np.isfinite(points)].reshape(-1, 3),
                               expected[np.isfinite(points)].reshape(-1, 3), rtol=0, atol=1e-14)
    assert np.isnan(got[3, 7]).all()
    rotated = normals @ r.T
    rotated[3, 7] = normals[3, 7]  # an invalid point's normal is left alone
    np.testing.assert_allclose(np.asarray(pointmap.GetNormalDataPtr()), rotated, rtol=0, atol=1e-14)


def test_transform_point_cloud_of_a_destroyed_point_map_fails_cleanly():
    pointmap = tavix_sim.make_pointmap(np.zeros((2, 2, 3)))
    tx.PointMapDestroy(pointmap)
    tx.TransformPointCloud(np.eye(3), np.zeros(3), pointmap)
    assert tx.GetLastError() == INVALID_HANDLE


# --- TestAccuracy ----------------------------------------------------------------------------

def grid_truth(board_pose):
    uv = project(K, np.zeros(5), true_points(board_pose, coded=False))
    return uv, true_points(board_pose, coded=False) * 1000


@pytest.mark.parametrize("with_intrinsics", [False, True])
def test_accuracy_test_reports_the_grid_and_small_errors_for_a_good_scan(with_intrinsics):
    board_pose = tilted()
    image, pointmap, _, _ = capture(board_pose, point_noise=0.0002)
    extra = [f32(K), [0.0] * 5] if with_intrinsics else []
    status, c2, c3, spacing_error, flatness = tx.TestAccuracy(image, pointmap, *extra, 7, 7, 20.0)
    assert status == 0
    uv, points_mm = grid_truth(board_pose)  # row by row, as the board lists them
    assert np.hypot(*(np.array(c2).reshape(-1, 2) - uv).T).max() < 0.1
    assert np.linalg.norm(np.array(c3).reshape(-1, 3) - points_mm, axis=1).max() < 0.1
    assert spacing_error < 0.02 and flatness < 0.03


def test_accuracy_test_sees_a_scale_error():
    image, _, _, points = capture(tilted())
    status, _, _, spacing_error, flatness = tx.TestAccuracy(image, tavix_sim.make_pointmap(points * 1.005), 7, 7, 20.0)
    assert status == 0
    assert spacing_error == pytest.approx(0.1, abs=0.01)  # 0.5 % of 20 mm
    assert flatness < 0.01


def test_accuracy_test_sees_a_bent_scan():
    board_pose = tilted()
    image, _, _, points = capture(board_pose)

    def bump(u):
        return 1e-3 * np.cos(2 * np.pi * u / 300)  # +-1 mm

    bent = points.copy()
    bent[..., 2] += bump(np.arange(WIDTH))[None, :]
    status, _, _, _, flatness = tx.TestAccuracy(image, tavix_sim.make_pointmap(bent), 7, 7, 20.0)
    uv, points_mm = grid_truth(board_pose)
    expected = points_mm + np.outer(bump(uv[:, 0]) * 1000, [0, 0, 1])
    centred = expected - expected.mean(axis=0)
    rms = np.linalg.svd(centred, compute_uv=False)[-1] / np.sqrt(len(centred))
    assert status == 0 and rms > 0.3
    assert flatness == pytest.approx(rms, abs=0.02)


def test_accuracy_test_rows_run_down_and_columns_right_in_the_image():
    board_pose = tilted(z=180)  # the board upside down
    image, pointmap, _, _ = capture(board_pose)
    status, c2, _, _, _ = tx.TestAccuracy(image, pointmap, 7, 7, 20.0)
    centres = np.array(c2).reshape(7, 7, 2)
    assert status == 0
    assert (np.diff(centres[:, :, 0], axis=1) > 0).all() and (np.diff(centres[:, :, 1], axis=0) > 0).all()


@pytest.mark.parametrize("rows, cols", [(6, 7), (7, 8), (1, 49)])
def test_accuracy_test_refuses_a_grid_of_other_dimensions(rows, cols):
    image, pointmap, _, _ = capture(tilted())
    status, c2, c3, spacing_error, flatness = tx.TestAccuracy(image, pointmap, rows, cols, 20.0)
    assert status in (NOT_FOUND, INVALID_ARGUMENT) and tx.GetLastError() == status
    assert (set(c2), set(c3), spacing_error, flatness) == ({0.0}, {0.0}, 0.0, 0.0)


def test_accuracy_test_on_an_empty_image_handle_fails_cleanly():
    _, pointmap, _, _ = capture(tilted())
    status, _, _, _, _ = tx.TestAccuracy(tx.Image(), pointmap, 7, 7, 20.0)
    assert status == INVALID_HANDLE == tx.GetLastError()


# --- Compensator_FixedMarkers ----------------------------------------------------------------

def drifted(points, transform):
    out = points @ transform[:3, :3].T + transform[:3, 3]
    return out


DRIFT = pose(rotation("z", 0.02) @ rotation("x", -0.01), [1e-3, -0.3e-3, 0.2e-3])


def test_compensator_removes_a_drift_to_within_the_noise():
    image, pointmap, _, points = capture(tilted(), point_noise=0.0001)
    compensator = tx.Compensator_FixedMarkers()
    assert compensator.Initialize(pointmap, image, 10) == 50
    moved = drifted(points, DRIFT)
    moved_map = tavix_sim.make_pointmap(moved)
    ok, drift = compensator.Update(moved_map, image)
    markers = true_points(tilted())
    expected = np.sqrt(np.mean(np.sum((drifted(markers, DRIFT) - markers) ** 2, axis=1)))
    assert ok and drift == pytest.approx(expected, abs=0.02e-3)
    ok, same = compensator.Apply(moved_map)
    assert ok and tavix_sim.handle(same) == tavix_sim.handle(moved_map)
    restored = np.asarray(moved_map)
    valid = np.isfinite(points).all(axis=2)
    assert np.abs(restored[valid] - points[valid]).max() < 0.02e-3


def test_one_compensator_serves_several_threads():
    from concurrent.futures import ThreadPoolExecutor
    image, pointmap, _, points = capture(tilted(), point_noise=0.0001)
    compensator = tx.Compensator_FixedMarkers()
    compensator.Initialize(pointmap, image, 3)
    moved = tavix_sim.make_pointmap(drifted(points, DRIFT))
    with ThreadPoolExecutor(4) as pool:
        drifts = list(pool.map(lambda _: compensator.Update(moved, image), range(8)))
    assert len(set(drifts)) == 1 and drifts[0][0]
    copies = [tavix_sim.make_pointmap(drifted(points, DRIFT)) for _ in range(4)]
    with ThreadPoolExecutor(4) as pool:
        assert all(ok for ok, _ in pool.map(compensator.Apply, copies))
    valid = np.isfinite(points).all(axis=2)
    for copy in copies:
        assert np.abs(np.asarray(copy)[valid] - points[valid]).max() < 0.02e-3


def test_compensator_measures_no_drift_on_the_reference_itself():
    image, pointmap, _, _ = capture(tilted(), point_noise=0.0001)
    compensator = tx.Compensator_FixedMarkers()
    compensator.Initialize(pointmap, image, 3)
    ok, drift = compensator.Update(pointmap, image)
    assert ok and drift < 1e-9


def test_compensator_refuses_too_few_markers():
    image, pointmap, _, _ = capture(tilted())
    compensator = tx.Compensator_FixedMarkers()
    assert compensator.Initialize(pointmap, image, 51) == NOT_FOUND == tx.GetLastError()
    assert "fewer than 51" in tx.GetLastErrorMessage()
    blank = tavix_sim.make_image(np.zeros((HEIGHT, WIDTH), np.uint8))
    assert compensator.Initialize(pointmap, blank, 3) == NOT_FOUND


def test_compensator_in_the_wrong_order_fails_cleanly():
    image, pointmap, _, _ = capture(tilted())
    compensator = tx.Compensator_FixedMarkers()
    assert compensator.Update(pointmap, image) == (False, 0.0)
    assert tx.GetLastError() == WRONG_STATE
    ok, _ = compensator.Apply(pointmap)
    assert not ok and tx.GetLastError() == WRONG_STATE
    compensator.Initialize(pointmap, image, 3)
    ok, _ = compensator.Apply(pointmap)
    assert not ok and tx.GetLastError() == WRONG_STATE


def test_compensator_update_with_destroyed_point_map_fails_cleanly():
    image, pointmap, _, _ = capture(tilted())
    compensator = tx.Compensator_FixedMarkers()
    compensator.Initialize(pointmap, image, 3)
    tx.PointMapDestroy(pointmap)
    assert compensator.Update(pointmap, image) == (False, 0.0)
    assert tx.GetLastError() == INVALID_HANDLE


# --- on the X1 cameras' captures ---------------------------------------------------------

def x1_capture(device):
    camera = tx.X1.Create(device, tx.CameraID_0)
    assert camera.Open() and camera.Capture(tx.X1_CaptureOptions())
    frame = camera.GetImage().Clone(), camera.GetPointMap().Clone()
    camera.Close()
    tx.X1.Destroy(camera)
    return frame


@pytest.fixture
def devices():
    tx.SystemInit()
    status, found = tx.SystemListDevices(tx.All)
    assert status == 0 and len(found) == 2
    return found


def test_accuracy_test_on_the_default_devices_captures(devices):
    for device in devices:
        image, pointmap = x1_capture(device)
        status, _, _, spacing_error, flatness = tx.TestAccuracy(image, pointmap, 7, 7, 20.0)
        assert status == 0
        assert spacing_error < 0.05 and flatness < 0.05


def test_compensator_follows_a_device_that_moved(devices):
    serial = tavix_sim.devices()[0]["sn"]
    image, pointmap = x1_capture(devices[0])
    compensator = tx.Compensator_FixedMarkers()
    assert compensator.Initialize(pointmap, image, 20) == 50
    moved = np.array(tavix_sim.device_pose(serial)) @ pose(rotation("y", 0.02), [1e-3, 0.0, 0.0])
    tavix_sim.set_device_pose(serial, moved)
    image2, pointmap2 = x1_capture(devices[0])
    ok, drift = compensator.Update(pointmap2, image2)
    assert ok and 1.0e-3 < drift < 1.3e-3
    assert compensator.Apply(pointmap2)[0]
    ok, left = compensator.Update(pointmap2, image2)
    assert ok and left < 0.02e-3


# --- example ---------------------------------------------------------------------------------

def test_two_camera_example_calibrates_the_default_devices():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(tx.__file__), os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, os.path.join(root, "examples", "markers_two_cameras.py")],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    lines = dict(line.split(":", 1) for line in result.stdout.splitlines() if ":" in line)
    assert lines["camera 1 markers"].strip() == "50" and lines["camera 2 markers"].strip() == "50"
    r = np.array(eval(lines["rotation"]))  # noqa: S307  (our own example's output)
    t = np.array(eval(lines["translation"]))  # noqa: S307
    serials = [d["sn"] for d in tavix_sim.devices()]
    first = np.array(tavix_sim.camera_model(serials[0], 1)["pose"])
    second = np.array(tavix_sim.camera_model(serials[1], 1)["pose"])
    truth = np.linalg.inv(second) @ first
    assert rotation_error_degrees(r, truth[:3, :3]) < 0.01
    assert np.linalg.norm(t - truth[:3, 3]) < 0.1e-3
