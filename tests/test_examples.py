"""The examples a new user starts from: each runs against the virtual device
and passes mypy with the stubs. (capture_x1, discover and markers_two_cameras
are run by the tests of their areas.)"""
import os
import re
import runpy
import shutil
import sys

import numpy as np
import pytest

import PyTavix as tx
import tavix_sim
from conftest import sdk_calls

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
USB_SN = "TS1U24110137"


@pytest.fixture
def run_example(capsys, monkeypatch):
    """Runs an example as a script in this process, so that the call log shows
    what it did; returns what it printed. Every example releases what it made."""
    def run(name, *args):
        monkeypatch.setattr(sys, "argv", [name, *map(str, args)])
        runpy.run_path(os.path.join(EXAMPLES, name), run_name="__main__")
        assert tavix_sim.live_objects() == []
        assert not tavix_sim.system_inited()
        return capsys.readouterr().out
    return run


def test_version_example_starts_and_stops_the_sdk(run_example):
    out = run_example("version.py")
    assert f"SDK version: {tx.GetVersion()}" in out and "SystemInit: True | SystemIsInited: True" in out


# --- capture in a worker thread ------------------------------------------------------------

def summaries(count):
    """What capture_in_thread reports for `count` captures, taken here in the main thread."""
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
    camera.Open()
    lines = []
    for number in range(1, count + 1):
        assert camera.Capture(tx.X1_CaptureOptions())
        z = np.asarray(camera.GetPointMap())[..., 2]
        valid = z[np.isfinite(z)]
        lines.append(f"frame {number}: {valid.size} points, median depth {1000 * float(np.median(valid)):.3f} mm")
    camera.Close()
    tx.X1.Destroy(camera)
    tx.SystemShutdown()
    return lines


def test_capture_in_thread_captures_in_the_worker_with_the_gil_released(run_example):
    out = run_example("capture_in_thread.py", 3)
    captures = sdk_calls("X1::Capture")
    assert len(captures) == 3 and all(c["gil_held"] is False for c in captures)
    frames = [re.sub(r" \(tick \d+\)$", "", line) for line in out.splitlines() if line.startswith("frame")]
    assert re.search(r"^main thread: \d+ ticks while the camera worked$", out, re.M)
    tavix_sim.reset()
    assert frames == summaries(3)


# --- record and replay a frame -------------------------------------------------------------

def write_recording(folder):
    """A 64 x 48 frame: a wall at 0.8 m (level 50) with a box at 0.5 m over
    rows 10..19, columns 20..39 (level 200), and a row of missing points."""
    points = np.zeros((48, 64, 3))
    rows, columns = np.mgrid[0:48, 0:64]
    points[..., 0], points[..., 1], points[..., 2] = (columns - 32) * 1e-3, (rows - 24) * 1e-3, 0.8
    points[10:20, 20:40, 2] = 0.5
    points[40] = np.nan
    image = np.full((48, 64), 50, np.uint8)
    image[10:20, 20:40] = 200
    valid = np.isfinite(points[..., 2]).ravel()
    ok, message = tavix_sim.write_ply(str(folder / "frame.ply"), points.reshape(-1, 3)[valid],
                                      pixel=np.flatnonzero(valid).astype(np.uint32), grid=(64, 48))
    assert ok, message
    assert tavix_sim.write_png(str(folder / "frame.png"), image)[0]


def test_replay_example_processes_the_recording_as_the_camera_s_capture(run_example, tmp_path):
    write_recording(tmp_path)
    out = run_example("replay_frame.py", tmp_path)
    # The capture's noise removal drops the box's four corners (three near
    # neighbours each); at the frame's border the missing neighbours count
    # as near, so the frame's corners and the missing row's ends stay.
    assert out.splitlines() == [
        f"replaying {tmp_path / 'frame.ply'} and {tmp_path / 'frame.png'}",
        "two captures of the replayed frame are the same: True",
        "Nearest(valid_points=3004, distance_mm=500.0, pixels=196, rows=(10, 19), columns=(20, 39), "
        "mean_level=200.0)",
    ]
    assert not [c for c in sdk_calls() if c["name"] in ("PointMap::Save", "Image::SaveImage")]  # nothing recorded
    tx.SystemInit()  # the camera sees the scene again
    camera = tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
    assert camera.Open() and camera.Capture(tx.X1_CaptureOptions())
    assert np.asarray(camera.GetPointMap()).shape == (1024, 1280, 3)


def test_replay_example_records_a_capture_and_replays_it_the_same(run_example, tmp_path):
    recorded = run_example("replay_frame.py", tmp_path).splitlines()
    assert recorded[0] == f"recorded {tmp_path / 'frame.ply'} and {tmp_path / 'frame.png'}"
    saves = [c["args"]["filename"] for c in sdk_calls() if c["name"] in ("PointMap::Save", "Image::SaveImage")]
    assert saves == [os.fsencode(tmp_path / "frame.ply"), os.fsencode(tmp_path / "frame.png")]
    assert recorded[1] == "two captures of the replayed frame are the same: True"
    assert recorded[2].startswith("Nearest(valid_points=") and "distance_mm=3" in recorded[2]
    replayed = run_example("replay_frame.py", tmp_path).splitlines()
    assert replayed[0].startswith("replaying") and replayed[1:] == recorded[1:]


# --- the picture of a capture --------------------------------------------------------------

def test_show_capture_draws_four_panels_that_show_the_scene(run_example, tmp_path):
    image_module = pytest.importorskip("PIL.Image")
    pytest.importorskip("matplotlib")
    path = tmp_path / "view.png"
    assert run_example("show_capture.py", path).strip() == f"saved {path}"
    pixels = np.asarray(image_module.open(path).convert("RGB")).astype(int)
    height, width, _ = pixels.shape
    assert width > 3 * height
    for panel in range(4):
        # The middle of each quarter lies inside that panel's drawing.
        middle = pixels[int(0.2 * height):int(0.8 * height),
                        int((panel + 0.1) * width / 4):int((panel + 0.6) * width / 4)]
        grey = middle.mean(axis=2)
        colours = len(np.unique(middle.reshape(-1, 3), axis=0))
        drawn = (middle.min(axis=2) < 235).mean()  # not white background
        coloured = (middle.max(axis=2) - middle.min(axis=2) > 60).mean()
        assert grey.std() > 15 and colours > 100, (panel, grey.std(), colours)
        if panel < 3:  # image and maps fill their panel
            assert drawn > 0.8, (panel, drawn)
        if panel > 0:  # maps and cloud in colour
            assert coloured > 0.05, (panel, coloured)


# --- the tavix layer ------------------------------------------------------------------------

def test_quick_tavix_captures_and_saves_what_the_camera_saw(run_example, tmp_path):
    plyfile = pytest.importorskip("plyfile")
    image_module = pytest.importorskip("PIL.Image")
    lines = run_example("quick_tavix.py", tmp_path).splitlines()
    assert re.fullmatch(r"TS1U24110137: .+ on USB, stereo False", lines[0])
    assert re.fullmatch(r"TD2G25020412: .+ on GigE, stereo True", lines[1])
    count, depth = re.fullmatch(r"(\d+) points, median depth ([\d.]+) mm", lines[2]).groups()
    vertices = plyfile.PlyData.read(str(tmp_path / "quick.ply"))["vertex"]
    assert len(vertices) == int(count) > 0
    assert abs(np.median(vertices["z"]) - float(depth)) < 1.0  # millimetres, as printed
    assert {"nx", "red"} <= {p.name for p in vertices.properties}  # normals asked for, colour from the image
    assert image_module.open(tmp_path / "quick.png").size == (1280, 1024)


# --- typing --------------------------------------------------------------------------------

def test_every_example_passes_mypy_strict_with_the_stubs(tmp_path):
    mypy_api = pytest.importorskip("mypy.api")
    pytest.importorskip("matplotlib")
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    for module in ("PyTavix", "tavix_sim"):
        shutil.copy(os.path.join(ROOT, "stubs", module + "-stubs", "__init__.pyi"), stubs / (module + ".pyi"))
    config = tmp_path / "mypy.ini"
    # The checkout's root too, for the pure-Python package tavix.
    config.write_text(f"[mypy]\nmypy_path = {stubs}:{ROOT}\ncache_dir = {tmp_path / 'cache'}\n")
    stdout, stderr, status = mypy_api.run(["--config-file", str(config), "--strict", EXAMPLES])
    assert (status, stderr) == (0, ""), stdout
    assert f"in {len(example_files())} source files" in stdout


def example_files():
    return sorted(name for name in os.listdir(EXAMPLES) if name.endswith(".py"))


def test_the_readme_lists_every_example():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        section = readme.read().split("\n## Examples\n", 1)[1].split("\n## ", 1)[0]
    listed = re.findall(r"`examples/(\w+\.py)`", section)
    assert sorted(listed) == example_files()


# --- scoring an algorithm against the truth ------------------------------------------------

def test_score_plane_fit_scores_against_the_truth_and_draws_the_error(run_example, tmp_path):
    lines = run_example("score_plane_fit.py", tmp_path).splitlines()
    points = int(re.fullmatch(r"(\d+) points on the plate; dropped: .*", lines[0]).group(1))
    rms, sigma = map(float, re.fullmatch(r"measured depth error: rms ([\d.]+) mm, expected sigma ([\d.]+) mm",
                                         lines[1]).groups())
    fitted, fit_rms, fit_max = re.fullmatch(r"plane fit to (\d+) points: error rms ([\d.]+) mm, max ([\d.]+) mm",
                                            lines[2]).groups()
    assert points > 1_000_000 and 0 < int(fitted) <= 24 * 24
    assert 0.05 < sigma < rms < 2 * sigma          # the noise the truth expects, and a few outliers
    assert 0 < float(fit_rms) < float(fit_max) < 10
    assert lines[3] == f"saved {tmp_path / 'score_plane_fit.png'}"
    ok, message, picture = tavix_sim.read_png(str(tmp_path / "score_plane_fit.png"))
    assert ok, message
    assert picture.shape == (1024, 1280, 3)
    scored = picture.max(axis=2) > 0
    assert scored.sum() == points                  # black exactly where no point was scored
    red, blue = picture[..., 0].astype(int), picture[..., 2].astype(int)
    assert (red - blue > 100).any() and (blue - red > 100).any()   # the fit lies on both sides of the truth
