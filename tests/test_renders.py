"""The noise-free renders the captures work from: a camera gives its render
back when it is destroyed, and the render made again for the next camera is
the same, so the frames are too."""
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


@pytest.mark.parametrize("make, options", [
    (x1(USB_SN, tx.CameraID_0), tx.X1_CaptureOptions),
    (x1(GIGE_SN, tx.CameraID_Left), tx.X1_CaptureOptions),
    (lambda: tx.X2.Create(tx.SystemFindDevice(GIGE_SN)), tx.X2_CaptureOptions),
], ids=["x1-mono", "x1-colour", "x2"])
def test_a_new_camera_renders_the_same_frames_as_the_one_destroyed(make, options):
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
    """An X2 renders its right camera without rays (it only images and
    checks visibility there). An X1 on that camera, taking the render the
    closed X2 still holds, must get the same points as from a render of its
    own."""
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
