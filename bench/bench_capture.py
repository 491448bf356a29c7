"""Cost of one full capture of the virtual device against copying its output
once, per camera kind: an X1 on a mono camera, an X1 on a colour camera, and
an X2. The yardstick is one memcpy of the capture's output bytes (the finished
frames copied once, as one buffer); the ratio is taken within one run, so the
machine's speed cancels. Nothing is asserted; the goal is a ratio of 3 or less.

    PYTHONPATH=build/dev/python python bench/bench_capture.py [rounds] [per_block]

Captures and copies run in interleaved blocks, each starting from an empty
call log; each case's best block (the one the other load on the machine
disturbed least) gives the ratio, in processor time (all threads: a capture
uses every core, the copy one) and in wall time. The first capture of each
camera, which renders the scene, is left out. Every frame's view is checked
to alias the SDK's storage, so a silent copy fails instead of looking fast.
"""
import sys
import time

import numpy as np
import tavix_sim

import PyTavix as tx

MONO, STEREO = "TS1U24110137", "TD2G25020412"


def frame_views(camera):
    """The capture's outputs as views, each checked to be the SDK's own storage."""
    if isinstance(camera, tx.X2):
        images = [camera.GetImage(tx.CameraID_Left), camera.GetImage(tx.CameraID_Right)]
        maps = [camera.GetDepthMap(), camera.GetConfidenceMap(), camera.GetCorrespondMap()]
    else:
        images, maps = [camera.GetImage()], [camera.GetDepthMap(), camera.GetConfidenceMap()]
    points = camera.GetPointMap()
    views = [(np.asarray(i), tavix_sim.data_pointer(i)) for i in images]
    views.append((np.asarray(points), tavix_sim.data_pointer(points)))
    views += [(np.asarray(m), tavix_sim.map_data_address(m)) for m in maps]
    for view, address in views:
        if view.ctypes.data != address:
            raise SystemExit("a frame's view is a copy, not the SDK's storage")
    return [view for view, _ in views]


def block(run, count):
    tavix_sim.clear_calls()  # every block starts from the same log state
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        run()
    return (time.perf_counter() - start) / count, (time.process_time() - cpu) / count


class Case:
    def __init__(self, name, make, options):
        self.name, self.camera, self.options = name, make(), options
        assert self.camera.Open(), tx.GetLastErrorMessage()
        assert self.camera.Capture(options), tx.GetLastErrorMessage()  # renders the scene
        self.nbytes = sum(v.nbytes for v in frame_views(self.camera))
        # The yardstick: the output bytes copied once, source and target touched beforehand.
        self.source = np.ones(self.nbytes, np.uint8)
        self.target = np.zeros(self.nbytes, np.uint8)
        self.times = {"capture": [], "memcpy": []}

    def capture(self):
        self.camera.Capture(self.options)

    def memcpy(self):
        np.copyto(self.target, self.source)

    def close(self):
        frame_views(self.camera)  # the last capture's views too
        self.camera.Close()
        type(self.camera).Destroy(self.camera)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    per_block = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    tavix_sim.reset()
    tx.SystemInit()
    cases = [Case("X1 mono", lambda: tx.X1.Create(tx.SystemFindDevice(MONO), tx.CameraID_0), tx.X1_CaptureOptions()),
             Case("X1 colour", lambda: tx.X1.Create(tx.SystemFindDevice(STEREO), tx.CameraID_Left),
                  tx.X1_CaptureOptions())]
    # The colour X1 and the X2 share a device, which opens one camera at a time.
    for _ in range(rounds):
        for case in cases:
            case.times["capture"].append(block(case.capture, per_block))
            case.times["memcpy"].append(block(case.memcpy, per_block))
    cases[1].close()
    x2 = Case("X2", lambda: tx.X2.Create(tx.SystemFindDevice(STEREO)), tx.X2_CaptureOptions())
    for _ in range(rounds):
        x2.times["capture"].append(block(x2.capture, per_block))
        x2.times["memcpy"].append(block(x2.memcpy, per_block))
    cases[0].close()
    x2.close()
    tx.SystemShutdown()

    print(f"{rounds} rounds of {per_block}; best block per case, milliseconds a capture or copy")
    print(f"{'case':10s} {'output':>9s} {'capture cpu':>12s} {'memcpy cpu':>11s} {'ratio cpu':>10s} {'ratio wall':>11s}")
    for case in cases + [x2]:
        cap_wall, cap_cpu = (min(t[i] for t in case.times["capture"]) for i in (0, 1))
        cp_wall, cp_cpu = (min(t[i] for t in case.times["memcpy"]) for i in (0, 1))
        print(f"{case.name:10s} {case.nbytes / 1e6:6.1f} MB {cap_cpu * 1e3:9.2f} ms {cp_cpu * 1e3:8.2f} ms "
              f"{cap_cpu / cp_cpu:10.2f} {cap_wall / cp_wall:11.2f}")


if __name__ == "__main__":
    main()
