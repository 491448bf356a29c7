"""Multi-threaded stress of PyTavix for the ThreadSanitizer job (.ci/tsan).

Eight threads call on shared and on their own objects at once: images, point
maps, normals, depth, confidence and correspondence maps, meshes, devices, an
X1 capturing while others read its frames, and Destroy racing all of it. Each
call must give a result or an expected error; the sanitizer judges the rest.

    PYTHONPATH=build/dev/python python tests/stress_threads.py --rounds 20
"""
import argparse
import os
import random
import sys
import tempfile
import threading
import traceback

import numpy as np
import tavix_sim

import PyTavix as tx

THREADS = 8
USB_SN, GIGE_SN = "TS1U24110137", "TD2G25020412"
EXPECTED = (TypeError, ValueError, BufferError, OverflowError, MemoryError, UnicodeError)
PIXELS = np.arange(24 * 32 * 3, dtype=np.uint8).reshape(24, 32, 3)
POINTS = np.linspace(0.1, 1.0, 24 * 32 * 3).reshape(24, 32, 3)


def small_roi_options():
    options = tx.X1_CaptureOptions()
    options.roi = tx.ROI(0, 0, 64, 64)  # the smallest region the camera allows
    return options


class Pool:
    """The objects of one round, shared by every thread."""

    def __init__(self, rng):
        self.images = [tavix_sim.make_image(PIXELS) for _ in range(6)]
        self.pointmaps = [tavix_sim.make_pointmap(POINTS, POINTS) for _ in range(6)]
        self.normals = [pm.GetNormalDataPtr() for pm in self.pointmaps]
        self.maps = [tavix_sim.make_depth_map(np.ones((24, 32), np.float32)),
                     tavix_sim.make_confidence_map(np.ones((24, 32), np.float32)),
                     tavix_sim.make_correspond_map(np.zeros((24, 32, 2), np.float32))]
        self.meshes = [tx.Mesh.CreateFromPointMap(pm, 10.0) for pm in self.pointmaps[:3]]
        self.devices = [tx.SystemFindDevice(sn) for sn in (USB_SN, GIGE_SN)]


def make_ops(pool, camera, x2, workdir):
    """(name, function of rng) for every call the threads make."""
    pick = random.Random.choice

    def own_image(rng):
        img = tavix_sim.make_image(PIXELS)
        np.array(img)
        clone = img.Clone()
        tx.ImageDestroy(clone, no_reuse=rng.random() < 0.5)
        tx.ImageDestroy(img, no_reuse=True)

    def own_pointmap(rng):
        pm = tavix_sim.make_pointmap(POINTS, POINTS)
        mesh = tx.Mesh.CreateFromPointMap(pm, 5.0)
        np.array(pm.GetNormalDataPtr())
        tx.Mesh.Destroy(mesh)
        tx.PointMapDestroy(pm)

    def save(rng):
        name = os.path.join(workdir, "t%d_%d" % (threading.get_ident() % 1000, rng.randrange(4)))
        obj = pick(rng, pool.images + pool.pointmaps + pool.meshes)
        if isinstance(obj, tx.Image):
            obj.SaveImage(name + ".png")
        elif isinstance(obj, tx.PointMap):
            obj.Save(name + ".ply")
        else:
            obj.Save(name + ".ply", tx.Meter)

    def destroy(rng):
        kind = rng.randrange(4)
        if kind == 0:
            tx.ImageDestroy(pick(rng, pool.images), no_reuse=rng.random() < 0.5)
        elif kind == 1:
            tx.PointMapDestroy(pick(rng, pool.pointmaps))
        elif kind == 2:
            tx.Mesh.Destroy(pick(rng, pool.meshes))
        else:
            pick(rng, pool.devices).Destroy()

    # A capture destroys the frames before it and reuses their storage, so
    # reading a frame's view while another thread captures is the caller's
    # race; a Clone racing the capture must be whole or invalid.
    def kept(frame):
        frame.IsValid()
        frame.GetSize()
        if isinstance(frame, (tx.Image, tx.PointMap)):
            copy = frame.Clone()
            np.array(copy)
            (tx.ImageDestroy if isinstance(copy, tx.Image) else tx.PointMapDestroy)(copy)

    def camera_frames(rng):
        for get in (camera.GetPointMap, camera.GetImage, camera.GetDepthMap, camera.GetConfidenceMap):
            kept(get())

    def capture(rng):
        if rng.random() < 0.5:
            camera.Capture(small_roi_options())
        else:
            camera.Capture2D()

    def x2_frames(rng):
        if rng.random() < 0.3:
            x2.Capture()
        for frame in (x2.GetPointMap(), x2.GetCorrespondMap(), x2.GetDepthMap(), x2.GetImage(tx.CameraID_Left)):
            kept(frame)

    return [
        ("shared data", lambda rng: [o.IsValid() and o.GetSize() for o in pool.images + pool.pointmaps + pool.maps]),
        ("views", lambda rng: [np.array(o) for o in pool.images + pool.pointmaps + pool.normals + pool.maps]),
        ("clone", lambda rng: pick(rng, pool.images + pool.pointmaps + pool.meshes).Clone()),
        ("image type", lambda rng: pick(rng, pool.images).GetType()),
        ("timestamps", lambda rng: pick(rng, pool.pointmaps).SetTimestamp(rng.randrange(1 << 40))),
        ("mesh from shared", lambda rng: tx.Mesh.CreateFromPointMap(pick(rng, pool.pointmaps), 10.0)),
        ("transform own", lambda rng: tx.TransformPointCloud(np.eye(3), np.ones(3), tavix_sim.make_pointmap(POINTS))),
        ("device info", lambda rng: pick(rng, pool.devices).GetDeviceInfo()),
        ("device valid", lambda rng: [d.IsValid() and d.IsFirmwareMatch() for d in pool.devices]),
        ("network", lambda rng: pool.devices[1].GetNetworkConfig(tx.NetworkDevice_LightMachine)),
        ("find", lambda rng: tx.SystemFindDevice(pick(rng, (USB_SN, GIGE_SN))).IsValid()),
        ("list", lambda rng: tx.SystemListDevices(tx.SystemListDeviceTypeEnum.All)),
        ("camera state", lambda rng: (camera.IsOpen(), camera.GetCameraResolution(), camera.GetIntrinsicParameters(),
                                      camera.GetExposureTimeRange(), camera.GetCameraTemperature(
                                          tx.CameraTempSelector_Camera))),
        ("camera frames", camera_frames),
        ("capture", capture),
        ("x2 frames", x2_frames),
        ("last error", lambda rng: (tx.GetLastError(), tx.GetLastErrorMessage())),
        ("live objects", lambda rng: tavix_sim.live_objects()),
        ("call log", lambda rng: len(tavix_sim.calls()) if rng.random() < 0.05 else tavix_sim.last_error()),
        ("own image", own_image),
        ("own point map", own_pointmap),
        ("save", save),
        ("destroy", destroy),
        ("destroy", destroy),
    ]


def worker(index, ops, calls, barrier, seed, errors):
    rng = random.Random("%d/%d" % (seed, index))
    barrier.wait()
    for _ in range(calls):
        name, op = rng.choice(ops)
        try:
            op(rng)
        except EXPECTED:
            pass
        except Exception:
            errors.append("thread %d, %s: %s" % (index, name, traceback.format_exc()))


def run(rounds, calls, seed, workdir):
    tavix_sim.reset()
    frame = os.path.join(workdir, "frame.ply")
    tavix_sim.make_pointmap(POINTS).Save(frame, tx.Meter)
    errors = []
    for r in range(rounds):
        tavix_sim.reset()
        tavix_sim.replay(GIGE_SN, frame)  # the X2 side replays a small frame; the X1 renders a small ROI
        tx.SystemInit()
        camera = tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
        x2 = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
        assert camera.Open() and x2.Open(), tx.GetLastErrorMessage()
        assert camera.Capture(small_roi_options()) and x2.Capture(), tx.GetLastErrorMessage()
        pool = Pool(random.Random(r))
        ops = make_ops(pool, camera, x2, workdir)
        barrier = threading.Barrier(THREADS + 1)
        threads = [threading.Thread(target=worker, args=(i, ops, calls, barrier, seed + r, errors))
                   for i in range(THREADS)]
        for t in threads:
            t.start()
        barrier.wait()
        # Destroy the cameras while the threads still call on them, at a random point.
        if r % 2:
            for t in threads[:4]:
                t.join()
            tx.X1.Destroy(camera)
            tx.X2.Destroy(x2)
        for t in threads:
            t.join()
        print("round %d/%d: %d unexpected errors" % (r + 1, rounds, len(errors)), flush=True)
    tavix_sim.reset()
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--calls", type=int, default=150, help="calls per thread and round")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="stress-") as workdir:
        errors = run(args.rounds, args.calls, args.seed, workdir)
    for e in errors[:20]:
        print(e)
    print("%d rounds of %d threads x %d calls: %d unexpected errors" % (args.rounds, THREADS, args.calls, len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
