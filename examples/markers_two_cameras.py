"""Detect the coded circle markers of the calibration board with the X1 camera
of each of two devices, and compute the rigid transform taking the first
camera's coordinates to the second's from the markers both see."""
import numpy as np
import PyTavix as tx


def open_camera(device: tx.Device) -> tx.X1:
    camera = tx.X1.Create(device, tx.CameraID_0)
    if not camera.Open() or not camera.Capture(tx.X1_CaptureOptions()):
        raise SystemExit(f"capture failed: {tx.GetLastErrorMessage()}")
    return camera


def main() -> None:
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    status, devices = tx.SystemListDevices(tx.All)
    if status != 0 or len(devices) < 2:
        raise SystemExit("two devices are needed")
    marker_type = tx.CodedCircleMarkerType()
    # The camera's image and point map stay valid while the camera is open.
    cameras = [open_camera(device) for device in devices[:2]]
    views = [(camera.GetImage(), camera.GetPointMap()) for camera in cameras]
    for number, (image, _) in enumerate(views, 1):
        markers = tx.DetectCodedCircleMarker(image, marker_type)
        print(f"camera {number} markers: {len(markers)}")
        for m in markers[:3]:
            print(f"  code {m.code:4d} at ({m.x:8.3f}, {m.y:8.3f})")
    (image1, pointmap1), (image2, pointmap2) = views
    status, rotation, translation = tx.GetTwoCameraTransformByCodedCircleMarker(
        pointmap1, image1, pointmap2, image2, marker_type)
    if status != 0:
        raise SystemExit(f"no transform: {tx.GetLastErrorMessage()}")
    np.set_printoptions(precision=9, suppress=True)
    print("rotation:", rotation.tolist())
    print("translation:", translation.tolist())
    for camera in cameras:
        camera.Close()
        tx.X1.Destroy(camera)
    tx.SystemShutdown()


if __name__ == "__main__":
    main()
