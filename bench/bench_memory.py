"""Resident memory of the virtual device: what eight cameras leave behind once
destroyed (and after tavix_sim.reset), and a capture's peak against its output
bytes. Nothing is asserted; the goals are a residue within 10 MB and a peak of
at most 1.5 times the output.

    PYTHONPATH=build/dev/python python bench/bench_memory.py

Each case runs in a fresh subprocess, so that one case's caches and the
allocator's state do not flatter the next. Memory is read from
/proc/self/status: VmRSS now, VmHWM the peak since the last reset of the
high-water mark (writing "5" to /proc/self/clear_refs). A capture's peak
counts everything the capture makes, the first render of the scene included.
"""
import json
import subprocess
import sys

MONO, STEREO = "TS1U24110137", "TD2G25020412"
MB = 1e6


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def open_camera(tx, kind, serial=None):
    """A camera of `kind` on the device `serial` (default: the bus's own device of that kind), open."""
    if kind == "x2":
        camera = tx.X2.Create(tx.SystemFindDevice(serial or STEREO))
    else:
        serial, camid = (serial or MONO, tx.CameraID_0) if kind == "x1 mono" else (serial or STEREO, tx.CameraID_Left)
        camera = tx.X1.Create(tx.SystemFindDevice(serial), camid)
    assert camera.Open(), tx.GetLastErrorMessage()
    return camera


def destroy(tx, camera):
    camera.Close()
    (tx.X2 if isinstance(camera, tx.X2) else tx.X1).Destroy(camera)


def output_bytes(tx, np, camera):
    """Bytes of every frame the capture made, read through views (no copies)."""
    if isinstance(camera, tx.X2):
        frames = [camera.GetImage(tx.CameraID_Left), camera.GetImage(tx.CameraID_Right), camera.GetCorrespondMap()]
    else:
        frames = [camera.GetImage()]
    frames += [camera.GetPointMap(), camera.GetDepthMap(), camera.GetConfidenceMap()]
    return sum(np.asarray(f).nbytes for f in frames)


def case_residue(kind):
    """RSS after eight cameras captured and were destroyed, then after reset, against before the first Create."""
    import numpy as np
    import tavix_sim
    import PyTavix as tx
    tavix_sim.reset()
    kinds = [kind if kind != "mixed" else ("x1 mono", "x1 colour", "x2")[i % 3] for i in range(8)]
    serials = [f"BENCH{i:04d}" for i in range(8)]  # a device each: a device opens one camera at a time
    for serial, cam_kind in zip(serials, kinds):
        colour = cam_kind != "x1 mono"
        tavix_sim.add_device(serial, cameraid=tx.CameraID_Both if colour else tx.CameraID_0, support_x2=colour)
    tx.SystemInit()
    devices = tx.SystemListDevices(tx.All)  # the bus is up before the baseline
    before = status_kb("VmRSS")
    cameras = []
    for serial, cam_kind in zip(serials, kinds):
        camera = open_camera(tx, cam_kind, serial)
        assert camera.Capture(), tx.GetLastErrorMessage()
        cameras.append(camera)
    held = status_kb("VmRSS")
    for camera in cameras:
        destroy(tx, camera)
    after_destroy = status_kb("VmRSS")
    tx.SystemShutdown()
    tavix_sim.reset()
    after_reset = status_kb("VmRSS")
    del devices
    return {"before": before, "held": held, "after_destroy": after_destroy, "after_reset": after_reset}


def case_peak(kind, warm):
    """A capture's peak RSS above what was resident before it, against its output bytes."""
    import numpy as np
    import tavix_sim
    import PyTavix as tx
    tavix_sim.reset()
    tx.SystemInit()
    camera = open_camera(tx, kind)
    options = tx.X2_CaptureOptions() if kind == "x2" else tx.X1_CaptureOptions()
    if kind == "x2":
        options.correspond2d = True  # the registered right image too
    if warm:
        assert camera.Capture(options)
    before = status_kb("VmRSS")
    if not reset_peak():
        raise SystemExit("cannot reset the high-water mark")
    assert camera.Capture(options), tx.GetLastErrorMessage()
    peak = status_kb("VmHWM")
    out = output_bytes(tx, np, camera)
    destroy(tx, camera)
    tx.SystemShutdown()
    return {"before": before, "peak": peak, "output": out}


def run(case, *args):
    result = subprocess.run([sys.executable, __file__, "--case", json.dumps([case, *args])],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--case":
        case, *args = json.loads(sys.argv[2])
        print(json.dumps(globals()["case_" + case](*args)))
        return
    print("Residue: RSS against before the first Create, eight cameras that each captured once")
    print(f"{'cameras':12s} {'held':>10s} {'destroyed':>10s} {'reset':>10s}")
    for kind in ("x1 mono", "x1 colour", "x2", "mixed"):
        r = run("residue", kind)
        print(f"{kind:12s} {(r['held'] - r['before']) / MB:8.1f} MB {(r['after_destroy'] - r['before']) / MB:8.1f} MB "
              f"{(r['after_reset'] - r['before']) / MB:8.1f} MB")
    print()
    print("Peak of one capture: VmHWM during it minus VmRSS before it, against its output bytes")
    print(f"{'camera':12s} {'capture':8s} {'output':>10s} {'peak':>10s} {'ratio':>6s}")
    for kind in ("x1 mono", "x1 colour", "x2"):
        for warm in (False, True):
            r = run("peak", kind, warm)
            extra = r["peak"] - r["before"]
            print(f"{kind:12s} {'next' if warm else 'first':8s} {r['output'] / MB:8.1f} MB {extra / MB:8.1f} MB "
                  f"{extra / r['output']:6.2f}")


if __name__ == "__main__":
    main()
