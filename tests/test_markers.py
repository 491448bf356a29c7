"""Circle markers on the virtual device: the calibration board, coded and
concentric marker detection on rendered views, and the two-camera transform."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from board_common import (HEIGHT, K, NO_DISTORTION, WIDTH, capture, coded_type, detected, markers,
                          pose, project, render, rotation, rotation_error_degrees, tilted,
                          true_centres, true_points)
from conftest import sdk_calls

NOT_FOUND, INVALID_HANDLE, INVALID_ARGUMENT = -5, -2, -3


def canonical(word, bits=12):
    mask = (1 << bits) - 1
    return min(((word >> s) | (word << (bits - s))) & mask for s in range(bits))


# --- the board -------------------------------------------------------------------------------

def test_board_carries_distinct_canonical_codes_and_a_7_by_7_grid():
    board = tavix_sim.board()
    assert (board["width"], board["height"]) == (0.24, 0.18)
    codes = [m["code"] for m in markers()]
    assert len(codes) == 50 and len(set(codes)) == 50
    assert all(canonical(c) == c and c not in (0, 4095) for c in codes)
    grid = np.array([[m["x"], m["y"]] for m in markers(coded=False)])
    assert (board["grid_rows"], board["grid_cols"], board["grid_spacing"]) == (7, 7, 0.02)
    expected = np.array([[(c - 3) * 0.02, (r - 3) * 0.02] for r in range(7) for c in range(7)])
    np.testing.assert_allclose(grid, expected, atol=1e-12)


def test_coded_marker_pattern_follows_its_code():
    board = tavix_sim.board()
    r0 = board["r0"]
    m = markers()[0]
    assert tavix_sim.board_reflectance(m["x"], m["y"]) > 0.8  # centre dot
    assert tavix_sim.board_reflectance(m["x"] + 1.5 * r0, m["y"]) < 0.1  # dark ring
    for j in range(12):
        a = np.radians(30 * j + 15)
        value = tavix_sim.board_reflectance(m["x"] + 2.5 * r0 * np.cos(a), m["y"] + 2.5 * r0 * np.sin(a))
        assert (value > 0.5) == bool(m["code"] >> j & 1)


def test_reflectance_is_antialiased_over_the_footprint():
    m = markers()[0]
    r0 = tavix_sim.board()["r0"]
    edge = tavix_sim.board_reflectance(m["x"] + r0, m["y"], 0.5e-3)
    assert 0.3 < edge < 0.6
    assert tavix_sim.board_reflectance(m["x"], m["y"], 0.5e-3) == pytest.approx(tavix_sim.board_reflectance(m["x"], m["y"]))


# --- coded markers ---------------------------------------------------------------------------

CONDITIONS = {
    "tilted": dict(board_pose=tilted()),
    "steep and dim": dict(board_pose=tilted(x=35, y=-30, z=-70, t=(0.0, 0.01, 0.5)), light=[0.5, 0.0, 0.0]),
    "uneven light": dict(board_pose=tilted(), light=[0.9, 0.9, -0.6]),
    "blurred and noisy": dict(board_pose=tilted(z=100), blur=1.4, noise=4.0),
    "lens distortion": dict(board_pose=tilted(), d=np.array([-0.12, 0.08, 0.0006, -0.0004, 0.0])),
}


@pytest.mark.parametrize("condition", CONDITIONS.values(), ids=list(CONDITIONS))
def test_every_coded_marker_found_with_its_code_within_a_tenth_of_a_pixel(condition):
    kwargs = dict(condition)
    board_pose = kwargs.pop("board_pose")
    d = kwargs.get("d", NO_DISTORTION)
    image, _, _, _ = capture(board_pose, **kwargs)
    found = detected(tx.DetectCodedCircleMarker(image, coded_type()))
    truth = true_centres(board_pose, d=d)
    assert set(found) == set(truth)
    errors = [np.hypot(*(found[c] - truth[c])) for c in truth]
    assert max(errors) < 0.1


def test_detection_is_invariant_to_rotating_the_image():
    pixels, _ = render(tilted())
    found = detected(tx.DetectCodedCircleMarker(pixels, coded_type()))
    for turns in (1, 2, 3):
        rotated = detected(tx.DetectCodedCircleMarker(np.ascontiguousarray(np.rot90(pixels, turns)), coded_type()))
        assert set(rotated) == set(found)
        for code, (x, y) in found.items():
            # np.rot90 turns counter-clockwise: (x, y) -> (y, W - 1 - x) per turn.
            w, h = WIDTH, HEIGHT
            for _ in range(turns):
                x, y, w, h = y, w - 1 - x, h, w
            np.testing.assert_allclose(rotated[code], [x, y], atol=0.02)


def test_codes_do_not_depend_on_how_the_board_is_turned():
    codes = {m["code"] for m in markers()}
    for spin in (0, 47, 133, 251):
        pixels, _ = render(tilted(z=spin))
        assert set(detected(tx.DetectCodedCircleMarker(pixels, coded_type()))) == codes


def test_array_form_finds_exactly_what_the_image_form_finds():
    pixels, _ = render(tilted(), seed=3)
    from_image = tx.DetectCodedCircleMarker(tavix_sim.make_image(pixels), coded_type())
    from_array = tx.DetectCodedCircleMarker(pixels, coded_type())
    assert len(from_image) == 50
    assert [(m.x, m.y, m.code) for m in from_image] == [(m.x, m.y, m.code) for m in from_array]


@pytest.mark.parametrize("image_type", [tx.RGB8, tx.BGR8])
def test_colour_images_give_the_grey_image_markers(image_type):
    pixels, _ = render(tilted())
    grey = detected(tx.DetectCodedCircleMarker(pixels, coded_type()))
    colour = tavix_sim.make_image(np.repeat(pixels[:, :, None], 3, axis=2), type=image_type)
    found = detected(tx.DetectCodedCircleMarker(colour, coded_type()))
    assert set(found) == set(grey)
    assert max(np.hypot(*(found[c] - grey[c])) for c in grey) < 1e-3


def test_partly_hidden_markers_are_never_misread():
    board_pose = tilted()
    truth = true_centres(board_pose)
    occluders = [[0, 0, 330, 160, 120.0], [520, 250, 800, 330, 200.0]]
    pixels, _ = render(board_pose, occluders=occluders)
    found = detected(tx.DetectCodedCircleMarker(pixels, coded_type()))
    hidden = {c for c, (x, y) in truth.items()
              if any(o[0] - 25 <= x <= o[2] + 25 and o[1] - 25 <= y <= o[3] + 25 for o in occluders)}
    assert hidden and len(hidden) < 50
    assert set(found) <= set(truth)
    assert set(truth) - hidden <= set(found)
    assert max(np.hypot(*(found[c] - truth[c])) for c in found) < 0.1


def test_an_image_without_markers_gives_none_and_says_so():
    blank = tavix_sim.make_image(np.full((HEIGHT, WIDTH), 128, np.uint8))
    assert tx.DetectCodedCircleMarker(blank, coded_type()) == []
    assert tx.GetLastError() == NOT_FOUND
    assert "no coded circle marker" in tx.GetLastErrorMessage()


def invalid_images():
    destroyed = tavix_sim.make_image(np.zeros((16, 16), np.uint8))
    tx.ImageDestroy(destroyed)
    return {"empty": tx.Image(), "destroyed": destroyed}


@pytest.mark.parametrize("kind", ["empty", "destroyed"])
def test_invalid_image_handles_fail_cleanly(kind):
    image = invalid_images()[kind]
    assert tx.DetectCodedCircleMarker(image, coded_type()) == []
    assert tx.GetLastError() == INVALID_HANDLE
    status, count, coordinates = tx.DetectConcentricCircleMarker2d(image)
    assert (status, count, tx.GetLastError()) == (INVALID_HANDLE, 0, INVALID_HANDLE)
    assert coordinates == [0.0] * 2000


@pytest.mark.parametrize("field, value", [("N", 2), ("N", 31), ("r1_to_r0_ratio", 1.0),
                                          ("r2_to_r0_ratio", 1.5)])
def test_impossible_marker_geometry_is_refused(field, value):
    pixels = tavix_sim.make_image(render(tilted())[0])
    bad = tx.CodedCircleMarkerType()
    setattr(bad, field, value)
    assert tx.DetectCodedCircleMarker(pixels, bad) == []
    assert tx.GetLastError() == INVALID_ARGUMENT


def test_detection_logs_the_callers_records():
    image = tavix_sim.make_image(render(tilted())[0])
    marker_type = coded_type()
    tavix_sim.clear_calls()
    tx.DetectCodedCircleMarker(image, marker_type)
    (call,) = sdk_calls("DetectCodedCircleMarker")
    assert call["args"]["image"] == list(tavix_sim.handle(image))
    assert call["args"]["type"] == tavix_sim.record_address(marker_type)
    assert call["gil_held"] is False


# --- concentric markers ----------------------------------------------------------------------

def concentric_truth(board_pose, d=NO_DISTORTION):
    points = true_points(board_pose, coded=False)
    return project(K, d, points), points


def match(found, truth):
    """Index of the nearest truth for each found centre."""
    return [int(np.argmin(np.hypot(*(truth - f).T))) for f in found]


def test_concentric_markers_in_2d_are_the_grid_within_a_tenth_of_a_pixel():
    board_pose = tilted()
    image, _, _, _ = capture(board_pose)
    status, count, coordinates = tx.DetectConcentricCircleMarker2d(image)
    assert (status, count, len(coordinates)) == (0, 49, 2000)
    found = np.array(coordinates[:98]).reshape(-1, 2)
    uv, _ = concentric_truth(board_pose)
    index = match(found, uv)
    assert sorted(index) == list(range(49))
    assert np.hypot(*(found - uv[index]).T).max() < 0.1
    assert coordinates[98:] == [0.0] * (2000 - 98)


def test_concentric_markers_in_3d_take_their_points_from_the_point_map():
    board_pose = tilted()
    image, pointmap, _, _ = capture(board_pose, point_noise=0.0002)
    status, count, c2, c3 = tx.DetectConcentricCircleMarker3d(image, pointmap)
    assert (status, count, len(c2), len(c3)) == (0, 49, 2000, 3000)
    uv, points = concentric_truth(board_pose)
    index = match(np.array(c2[:98]).reshape(-1, 2), uv)
    error = np.linalg.norm(np.array(c3[:147]).reshape(-1, 3) - points[index], axis=1)
    assert error.max() < 0.1e-3


def test_concentric_3d_centres_interpolate_over_missing_points():
    board_pose = tilted()
    image, _, _, points = capture(board_pose)
    uv, truth = concentric_truth(board_pose)
    holed = points.copy()
    for u, v in uv.round().astype(int):
        holed[v, u] = np.nan  # the point right at the centre is gone
    status, count, c2, c3 = tx.DetectConcentricCircleMarker3d(image, tavix_sim.make_pointmap(holed))
    assert (status, count) == (0, 49)
    index = match(np.array(c2[:98]).reshape(-1, 2), uv)
    assert np.linalg.norm(np.array(c3[:147]).reshape(-1, 3) - truth[index], axis=1).max() < 0.05e-3


def test_concentric_markers_without_points_read_nan():
    image, _, _, points = capture(tilted())
    status, count, c2, c3 = tx.DetectConcentricCircleMarker3d(image, tavix_sim.make_pointmap(np.full_like(points, np.nan)))
    assert (status, count) == (0, 49)
    assert np.isnan(c3[:147]).all() and c3[147:] == [0.0] * (3000 - 147)


def test_concentric_3d_needs_a_point_map_of_the_image_size():
    image, _, _, points = capture(tilted())
    status, count, _, _ = tx.DetectConcentricCircleMarker3d(image, tavix_sim.make_pointmap(points[:-1]))
    assert (status, count, tx.GetLastError()) == (INVALID_ARGUMENT, 0, INVALID_ARGUMENT)


def test_no_concentric_markers_is_a_failure_with_its_reason():
    status, count, _ = tx.DetectConcentricCircleMarker2d(tavix_sim.make_image(np.full((HEIGHT, WIDTH), 90, np.uint8)))
    assert (status, count, tx.GetLastError()) == (NOT_FOUND, 0, NOT_FOUND)
    assert "no concentric circle marker" in tx.GetLastErrorMessage()


# --- two cameras -----------------------------------------------------------------------------

def test_two_camera_transform_is_recovered_from_coded_markers():
    board1 = tilted()
    board2 = pose(rotation("y", -25) @ rotation("x", 10), [-0.02, 0.01, 0.5])
    image1, pm1, _, _ = capture(board1, point_noise=0.0002, seed=1)
    image2, pm2, _, _ = capture(board2, point_noise=0.0002, light=[0.7, -0.4, 0.3], seed=2)
    status, r, t = tx.GetTwoCameraTransformByCodedCircleMarker(pm1, image1, pm2, image2, coded_type())
    truth = board2 @ np.linalg.inv(board1)  # camera 1 -> camera 2
    assert status == 0
    assert rotation_error_degrees(r, truth[:3, :3]) < 0.01
    assert np.linalg.norm(t - truth[:3, 3]) < 0.1e-3


def test_two_camera_transform_ignores_markers_whose_points_are_wrong():
    board1, board2 = tilted(), tilted(x=5, y=-10, z=30, t=(0.02, 0.0, 0.5))
    image1, _, _, points1 = capture(board1, seed=1)
    image2, pm2, _, _ = capture(board2, seed=2)
    # A few markers' points pushed 5 mm off the board, as a reflection would.
    spoiled = points1.copy()
    for u, v in list(true_centres(board1).values())[:4]:
        spoiled[int(v) - 8:int(v) + 9, int(u) - 8:int(u) + 9, 2] += 0.005
    status, r, t = tx.GetTwoCameraTransformByCodedCircleMarker(tavix_sim.make_pointmap(spoiled), image1, pm2,
                                                               image2, coded_type())
    truth = board2 @ np.linalg.inv(board1)
    assert status == 0
    assert rotation_error_degrees(r, truth[:3, :3]) < 0.01
    assert np.linalg.norm(t - truth[:3, 3]) < 0.1e-3


def test_two_cameras_without_common_markers_fail_cleanly():
    image1, pm1, _, _ = capture(tilted())
    blank = tavix_sim.make_image(np.full((HEIGHT, WIDTH), 128, np.uint8))
    status, r, t = tx.GetTwoCameraTransformByCodedCircleMarker(pm1, image1, pm1, blank, coded_type())
    assert (status, tx.GetLastError()) == (NOT_FOUND, NOT_FOUND)
    assert "fewer than three" in tx.GetLastErrorMessage()
    assert not r.any() and not t.any()


def test_two_camera_transform_refuses_destroyed_point_maps():
    image1, pm1, _, _ = capture(tilted())
    tx.PointMapDestroy(pm1)
    status, _, _ = tx.GetTwoCameraTransformByCodedCircleMarker(pm1, image1, pm1, image1, coded_type())
    assert (status, tx.GetLastError()) == (INVALID_HANDLE, INVALID_HANDLE)
