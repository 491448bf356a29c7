"""The noise-free renders the captures work from: a camera gives its render
back when it is destroyed, and the render made again for the next camera is
the same, so the frames are too. With keep_renders, the renders made last
outlive their cameras and serve the next camera of the same model and scene."""
import numpy as np
import pytest
import tavix_sim
from conftest import plane_in_front

import PyTavix as tx

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"


def x1(serial, camid):
    return lambda: tx.X1.Create(tx.SystemFindDevice(serial), camid)


def frames(camera):
    """Copies of every frame of the camera's last capture."""
    if isinstance(camera, tx.X2):
        got = [camera.GetImage(tx.CameraID_Left), camera.GetImage(tx.CameraID_Right), camera.GetCorrespondMap()]
    else:
        got = [camera.GetImage()]
    got += [camera.GetPointMap(), camera.GetDepthMap(), camera.GetConfidenceMap()]
    return [np.array(frame) for frame in got]


@pytest.fixture(autouse=True)
def keep_none():
    """Renders leave with their cameras unless a test keeps them (the suite's
    conftest keeps some)."""
    before = tavix_sim.keep_renders(0)
    yield
    tavix_sim.keep_renders(before)


@pytest.mark.parametrize("keep", [0, 3], ids=["rendered-again", "kept"])
@pytest.mark.parametrize("make, options", [
    (x1(USB_SN, tx.CameraID_0), tx.X1_CaptureOptions),
    (x1(GIGE_SN, tx.CameraID_Left), tx.X1_CaptureOptions),
    (lambda: tx.X2.Create(tx.SystemFindDevice(GIGE_SN)), tx.X2_CaptureOptions),
], ids=["x1-mono", "x1-colour", "x2"])
def test_a_new_camera_renders_the_same_frames_as_the_one_destroyed(make, options, keep):
    tavix_sim.keep_renders(keep)
    tx.SystemInit()
    seen = []
    for _ in range(2):  # the second camera from a render made again
        camera = make()
        try:
            assert camera.Open(), tx.GetLastErrorMessage()
            tavix_sim.set_seed(11)  # a new world: the frame count starts again
            assert camera.Capture(options()), tx.GetLastErrorMessage()
            seen.append(frames(camera))
            camera.Close()
        finally:
            type(camera).Destroy(camera)
    first, again = seen
    assert all(np.isfinite(f).any() and np.nanmax(f) > 0 for f in first)  # something was seen
    for before, after in zip(first, again):
        assert np.array_equal(before, after, equal_nan=True)
    # Kept, the second camera took the first one's renders (an X2 has two):
    # one made again would be kept beside them.
    kept = tavix_sim.kept_renders()
    assert len(kept) == (0 if keep == 0 else 2 if len(first) == 6 else 1)
    assert all(k["bytes"] > 0 and k["serial"] in (USB_SN, GIGE_SN) for k in kept)

def test_a_render_follows_the_scene_while_the_camera_holds_it():
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
    try:
        assert camera.Open()
        tavix_sim.set_seed(3)
        assert camera.Capture()
        before = np.array(camera.GetDepthMap())
        # A plane facing the camera replaces the scene the held render shows.
        plane_in_front(USB_SN, distance=0.35, tilt_deg=0)
        assert camera.Capture()
        depth = np.array(camera.GetDepthMap())
        assert np.median(depth[depth > 0]) == pytest.approx(350, abs=5)
        assert abs(np.median(before[before > 0]) - 350) > 20
    finally:
        camera.Close()
        tx.X1.Destroy(camera)


def test_a_render_an_x2_only_imaged_gives_the_right_camera_its_points():
    """An X2 renders its right camera without what only 3D captures read
    (it only images and checks visibility there). An X1 on that camera,
    after the closed X2 still holds that render, must get the same points as
    from a render of its own."""
    tx.SystemInit()
    right = x1(GIGE_SN, tx.CameraID_Right)

    def capture_right():
        camera = right()
        try:
            assert camera.Open(), tx.GetLastErrorMessage()
            tavix_sim.set_seed(5)
            assert camera.Capture(), tx.GetLastErrorMessage()
            return frames(camera)
        finally:
            camera.Close()
            tx.X1.Destroy(camera)

    own = capture_right()
    x2 = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
    try:
        assert x2.Open(), tx.GetLastErrorMessage()
        assert x2.Capture(), tx.GetLastErrorMessage()
        x2.Close()  # keeps its renders
        shared = capture_right()
    finally:
        tx.X2.Destroy(x2)
    points = shared[1]
    assert np.isfinite(points).all(axis=2).mean() > 0.5 and np.nanmax(np.abs(points[..., 0])) > 0.05
    for before, after in zip(own, shared):
        assert np.array_equal(before, after, equal_nan=True)


def test_a_kept_render_serves_only_its_own_scene():
    tavix_sim.keep_renders(3)
    tx.SystemInit()
    depths = []
    for scene in ("default", "plane"):
        if scene == "plane":
            plane_in_front(USB_SN, distance=0.35, tilt_deg=0)
        camera = tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
        try:
            assert camera.Open() and camera.Capture(), tx.GetLastErrorMessage()
            depths.append(np.array(camera.GetDepthMap()))
            camera.Close()
        finally:
            tx.X1.Destroy(camera)
    default, plane = (np.median(d[d > 0]) for d in depths)
    assert plane == pytest.approx(350, abs=5) and abs(default - 350) > 20
    assert len(tavix_sim.kept_renders()) == 2


def test_keep_renders_keeps_the_count_asked_and_zero_lets_them_go():
    tavix_sim.keep_renders(1)
    tx.SystemInit()
    for make in (x1(USB_SN, tx.CameraID_0), x1(GIGE_SN, tx.CameraID_Left)):
        camera = make()
        try:
            assert camera.Open() and camera.Capture(), tx.GetLastErrorMessage()
            camera.Close()
        finally:
            tx.X1.Destroy(camera)
    tavix_sim.reset()  # keeps the switch and the renders
    assert [(k["serial"], k["camera"]) for k in tavix_sim.kept_renders()] == [(GIGE_SN, int(tx.CameraID_Left))]
    assert tavix_sim.keep_renders(0) == 1
    assert tavix_sim.kept_renders() == []
    with pytest.raises(ValueError):
        tavix_sim.keep_renders(-1)
