"""What a camera's features leave behind when the camera closes or is
destroyed: every frame its captures made goes, copies made from them stay."""
import pytest

import PyTavix as tx

GIGE_SN = "TD2G25020412"


def x1_frames(camera):
    assert camera.Capture(tx.X1_CaptureOptions()), tx.GetLastErrorMessage()
    return [camera.GetImage(), camera.GetPointMap(), camera.GetDepthMap(), camera.GetConfidenceMap(),
            camera.GetMesh()]


def x2_frames(camera):
    options = tx.X2_CaptureOptions()
    options.transform_to_camera = tx.CameraID_Left
    assert camera.Capture(options), tx.GetLastErrorMessage()
    return [camera.GetImage(tx.CameraID_Left), camera.GetImage(tx.CameraID_Right), camera.GetPointMap(), camera.GetDepthMap(),
            camera.GetConfidenceMap(), camera.GetCorrespondMap(), camera.GetMesh()]


CAMERAS = {
    "X1": (lambda device: tx.X1.Create(device, tx.CameraID_0), tx.X1.Destroy, x1_frames),
    "X2": (tx.X2.Create, tx.X2.Destroy, x2_frames),
}


@pytest.mark.parametrize("kind", sorted(CAMERAS))
@pytest.mark.parametrize("end", ["close", "destroy"])
def test_ending_a_camera_releases_every_frame_it_made(kind, end):
    create, destroy, take_frames = CAMERAS[kind]
    tx.SystemInit()
    camera = create(tx.SystemFindDevice(GIGE_SN))
    assert camera.Open()
    frames = take_frames(camera)
    kept = frames[2].Clone() if kind == "X2" else frames[1].Clone()
    assert all(frame.IsValid() for frame in frames)
    if end == "close":
        camera.Close()
    else:
        destroy(camera)
    assert [frame.IsValid() for frame in frames] == [False] * len(frames)
    assert kept.IsValid()
    tx.PointMap.Destroy(kept)
    if end == "close":
        destroy(camera)
