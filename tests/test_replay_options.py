"""tavix_sim.replay: recorded frames go through the region, the confidence
threshold, the truncation and the filters as rendered ones do, and a folder
or list of recordings plays one frame per capture, in order."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

USB_SN = "TS1U24110137"
H, W = 120, 160


def plane(z_of_column=None, height=H, width=W):
    """Camera-frame points of a recorded frame: z by column (default 0.5 m)."""
    rows, cols = np.mgrid[0:height, 0:width].astype(np.float64)
    z = np.full((height, width), 0.5) if z_of_column is None else np.broadcast_to(z_of_column, (height, width))
    return np.stack([(cols - width / 2) * z / 1400, (rows - height / 2) * z / 1400, z], -1)


def record(path, points, confidence=None, level=None):
    """Writes a recording as the recorder does: the valid points with their
    pixels, and, given a grey level, the image beside them."""
    valid = np.isfinite(points[..., 2])
    pixel = np.flatnonzero(valid).astype(np.uint32)
    ok, message = tavix_sim.write_ply(str(path), points[valid], pixel=pixel, grid=(points.shape[1], points.shape[0]),
                                      confidence=None if confidence is None else confidence[valid])
    assert ok, message
    if level is not None:
        ok, message = tavix_sim.write_png(str(path.with_suffix(".png")),
                                          np.full(points.shape[:2], level, np.uint8))
        assert ok, message
    return path


@pytest.fixture
def camera():
    tx.SystemInit()
    cam = tx.X1.Create(tx.SystemFindDevice(USB_SN))
    assert cam.Open()
    yield cam
    tavix_sim.replay(USB_SN)
    cam.Close()
    tx.X1.Destroy(cam)
    tx.SystemShutdown()


def options(**fields):
    o = tx.X1_CaptureOptions()
    o.use_auto_noise_removal = False
    for name, value in fields.items():
        setattr(o, name, value)
    return o


def capture(camera, o):
    assert camera.Capture(o), tx.GetLastErrorMessage()
    return (np.array(camera.GetPointMap()), np.array(camera.GetDepthMap()), np.array(camera.GetConfidenceMap()))


# --- region, threshold, truncation ------------------------------------------------------------

DEPTH = np.linspace(0.4, 0.8, W)                                       # by column
CONFIDENCE = np.broadcast_to(((np.arange(H) + 1) / H)[:, None], (H, W))   # by row
ROWS, COLS = np.mgrid[0:H, 0:W]
# (options, the pixels that keep their point)
CUTS = [
    ({}, np.ones((H, W), bool)),
    ({"roi": tx.ROI(16, 8, 96, 64)}, (COLS >= 16) & (COLS < 112) & (ROWS >= 8) & (ROWS < 72)),
    ({"confidence_threshold": 0.5}, CONFIDENCE >= 0.5),
    ({"truncate_z_min": 500.0, "truncate_z_max": 700.0}, (DEPTH >= 0.5) & (DEPTH <= 0.7) & (ROWS >= 0)),
    ({"roi": tx.ROI(8, 4, 64, 64), "confidence_threshold": 0.25, "truncate_z_max": 450.0},
     (COLS >= 8) & (COLS < 72) & (ROWS >= 4) & (ROWS < 68) & (CONFIDENCE >= 0.25) & (DEPTH <= 0.45)),
]


@pytest.mark.parametrize("fields, kept", CUTS)
def test_a_replayed_frame_is_cut_as_a_rendered_one(camera, tmp_path, fields, kept):
    recorded = plane(DEPTH)
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", recorded, CONFIDENCE)))
    points, depth, confidence = capture(camera, options(**fields))
    assert np.array_equal(np.isfinite(points[..., 2]), kept)
    assert np.array_equal(points[kept], recorded[kept])
    assert np.allclose(depth[kept], 1000 * recorded[..., 2][kept]) and (depth[~kept] == 0).all()
    assert np.array_equal(confidence[kept], CONFIDENCE[kept]) and (confidence[~kept] == 0).all()


def test_a_frame_without_recorded_confidence_is_fully_confident(camera, tmp_path):
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", plane())))
    points, _, confidence = capture(camera, options(confidence_threshold=1.0))
    assert np.isfinite(points[..., 2]).all() and (confidence == 1).all()


def test_a_pixel_the_recording_left_out_measured_nothing(camera, tmp_path):
    recorded = plane()
    recorded[10:20, 30:40] = np.nan
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", recorded, CONFIDENCE)))
    points, depth, confidence = capture(camera, options())
    assert np.array_equal(np.isfinite(points[..., 2]), np.isfinite(recorded[..., 2]))
    assert (depth[10:20, 30:40] == 0).all() and (confidence[10:20, 30:40] == 0).all()


# --- filters --------------------------------------------------------------------------------

def test_noise_removal_drops_an_isolated_recorded_point(camera, tmp_path):
    recorded = plane()
    recorded[60, 80] *= 0.9                                   # 50 mm in front of its neighbours
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", recorded)))
    filtered, _, _ = capture(camera, options(use_auto_noise_removal=True))
    assert np.isnan(filtered[60, 80]).all()
    assert np.isfinite(filtered[..., 2]).sum() == H * W - 1     # the corners stay: beyond the border counts as near
    kept, _, _ = capture(camera, options())
    assert np.isfinite(kept[..., 2]).all()


def test_smoothing_moves_recorded_points_along_their_own_rays(camera, tmp_path):
    rng = np.random.default_rng(3)
    recorded = plane(0.5 + rng.normal(0, 0.0005, (H, W)))
    recorded[..., 0] += 0.0001 * rng.standard_normal((H, W))  # rays that are not the camera's
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", recorded)))
    smoothed, _, _ = capture(camera, options(smoothness=tx.SmoothnessLevel_Strong))
    inner = (slice(5, -5), slice(5, -5))
    assert np.abs(np.cross(smoothed, recorded)[inner]).max() < 1e-12
    assert smoothed[inner][..., 2].std() < 0.5 * recorded[inner][..., 2].std()


def test_downsampling_keeps_one_recorded_point_per_cell(camera, tmp_path):
    tavix_sim.replay(USB_SN, str(record(tmp_path / "frame.ply", plane())))
    points, _, _ = capture(camera, options(downsample_distance=1.5))
    step = int(1.5 * 1402.5 / 500)                          # the camera's focal length at 0.5 m
    kept = np.isfinite(points[..., 2])
    assert np.array_equal(kept, (ROWS % step == 0) & (COLS % step == 0))


# --- recordings of several frames -----------------------------------------------------------

def recording(folder, names_and_depths):
    folder.mkdir()
    for name, depth in names_and_depths:
        record(folder / f"{name}.ply", plane(depth), level=int(depth * 200))
    return folder


def median_depth(camera):
    return float(np.median(np.array(camera.GetDepthMap())))


def test_a_folder_plays_one_frame_per_capture_in_name_order_then_ends(camera, tmp_path):
    folder = recording(tmp_path / "rec", [("frame_10", 0.6), ("frame_2", 0.5), ("frame_1", 0.4)])
    tavix_sim.replay(USB_SN, folder)
    tavix_sim.clear_calls()
    seen = []
    for _ in range(3):
        assert camera.Capture(options())
        seen.append((median_depth(camera), int(np.array(camera.GetImage()).max())))
    assert seen == [(400.0, 80), (500.0, 100), (600.0, 120)]
    assert not camera.Capture(options())
    assert "ended" in tx.GetLastErrorMessage()
    assert [c["name"] for c in tavix_sim.calls() if "Capture" in c["name"]] == ["X1::Capture"] * 4


def test_a_list_plays_in_its_own_order_and_a_2d_capture_takes_its_frame(camera, tmp_path):
    folder = recording(tmp_path / "rec", [("a", 0.4), ("b", 0.5), ("c", 0.6)])
    tavix_sim.replay(USB_SN, [folder / "c.ply", str(folder / "a.ply"), folder / "b.ply"])
    assert camera.Capture(options())
    assert median_depth(camera) == 600.0
    assert camera.Capture2D(options())                       # plays a.ply's image
    assert int(np.array(camera.GetImage()).max()) == 80
    assert camera.Capture(options())
    assert median_depth(camera) == 500.0


def test_a_capture_that_fails_takes_no_frame(camera, tmp_path):
    tavix_sim.replay(USB_SN, recording(tmp_path / "rec", [("a", 0.4), ("b", 0.5)]))
    assert not camera.Capture(options(exposure_time_3d=2))      # refused: out of range
    tavix_sim.inject("X1::Capture")                              # answered without reaching the camera
    assert not camera.Capture(options())
    assert camera.Capture(options()) and median_depth(camera) == 400.0
    assert camera.Capture(options()) and median_depth(camera) == 500.0


def test_a_single_frame_plays_at_every_capture(camera, tmp_path):
    tavix_sim.replay(USB_SN, str(record(tmp_path / "one.ply", plane(0.45))))
    for _ in range(4):
        assert camera.Capture(options())
        assert median_depth(camera) == 450.0


# --- refusals -------------------------------------------------------------------------------

def broken_recording(folder):
    recording(folder, [("a", 0.4), ("b", 0.5)])
    (folder / "b.ply").write_bytes(b"ply\nformat ascii 1.0\nelement vertex 9\n")


@pytest.mark.parametrize("make, args, message", [
    (broken_recording, lambda f: (f,), "PLY"),
    (lambda f: f.mkdir(), lambda f: (f,), "no point-map file"),
    (lambda f: recording(f, [("a", 0.4)]), lambda f: (f, f / "a.png"), "beside"),
    (lambda f: f.mkdir() or record(f / "c.ply", plane(), np.full((H, W), 1.5)), lambda f: (f / "c.ply",), r"\[0, 1\]"),
    (lambda f: f.mkdir() or record(f / "g.ply", plane()), lambda f: ([f / "g.ply", f / "missing.ply"],), "missing"),
])
def test_a_recording_that_cannot_be_played_changes_nothing(camera, tmp_path, make, args, message):
    tavix_sim.replay(USB_SN, str(record(tmp_path / "before.ply", plane(0.45))))
    folder = tmp_path / "rec"
    make(folder)
    with pytest.raises(ValueError, match=message):
        tavix_sim.replay(USB_SN, *args(folder))
    assert camera.Capture(options()) and median_depth(camera) == 450.0


@pytest.mark.parametrize("binary", [True, False])
def test_confidence_survives_the_ply_round_trip(tmp_path, binary):
    xyz = np.arange(12.0).reshape(4, 3)
    confidence = np.array([0.0, 0.25, 0.5, 1.0])
    ok, _ = tavix_sim.write_ply(str(tmp_path / "c.ply"), xyz, normals=xyz, pixel=np.arange(4), grid=(2, 2),
                                binary=binary, confidence=confidence)
    ok, message, data = tavix_sim.read_ply(str(tmp_path / "c.ply"))
    assert ok, message
    assert np.array_equal(data["confidence"], confidence) and np.array_equal(data["normals"], xyz)
    assert np.array_equal(data["pixel"], np.arange(4))
