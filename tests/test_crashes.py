"""Calls that once ended the process. Each runs in a child process, so that a
crash shows as a failed test, with what the child printed, instead of ending
the run."""
import os
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest

import PyTavix as tx

GIGE_SN, USB_SN = "TD2G25020412", "TS1U24110137"
PRELUDE = """
import os, sys, resource
import numpy as np
import PyTavix as tx
import tavix_sim as sim
"""


def run_child(code, tmp_path, timeout=120):
    """Runs `code` in a new interpreter in tmp_path; returns its stdout lines."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, cwd=tmp_path, env=env)
    assert proc.returncode == 0, "child ended with %d:\n%s\n%s" % (proc.returncode, proc.stdout, proc.stderr[-3000:])
    return proc.stdout.split("\n")


# --- captures of a replayed frame that is not the camera's size ----------------------------------

@pytest.mark.parametrize("width, height", [(6, 4), (1, 1), (3000, 2)])
@pytest.mark.parametrize("option", ["pointcloud_completion", "correspond2d", "both"])
def test_x2_passes_take_the_replayed_frames_size(option, width, height, tmp_path):
    out = run_child(f"""
        points = np.linspace(0.3, 0.6, {height} * {width} * 3).reshape({height}, {width}, 3)
        points[..., :2] -= 0.45  # in front of both cameras
        sim.make_pointmap(points).Save("frame.ply", tx.Meter)
        sim.replay("{GIGE_SN}", "frame.ply")
        tx.SystemInit()
        cam = tx.X2.Create(tx.SystemFindDevice("{GIGE_SN}"))
        assert cam.Open()
        opts = tx.X2_CaptureOptions()
        for name in ("pointcloud_completion", "correspond2d") if "{option}" == "both" else ("{option}",):
            setattr(opts, name, True)
        print(cam.Capture(opts))
        print(np.asarray(cam.GetPointMap()).shape, np.asarray(cam.GetCorrespondMap()).shape)
        right = sim.camera_model("{GIGE_SN}", int(tx.CameraID_Right))
        print(np.asarray(cam.GetImage(tx.CameraID_Right)).shape[:2] == (right["height"], right["width"]))
    """, tmp_path)
    assert out[:3] == ["True", f"({height}, {width}, 3) ({height}, {width}, 2)", "True"]


# --- objects made by __new__ alone ---------------------------------------------------------------

@pytest.mark.parametrize("call", ["c.Apply(tx.PointMap())", "c.Update(tx.PointMap(), tx.Image())",
                                  "c.Initialize(tx.PointMap(), tx.Image(), 3)"])
def test_a_compensator_made_by_new_alone_is_refused(call, tmp_path):
    out = run_child(f"""
        c = tx.Compensator_FixedMarkers.__new__(tx.Compensator_FixedMarkers)
        sim.clear_calls()
        try:
            {call}
            print("no error")
        except TypeError as e:
            print("TypeError", e)
        print([c["name"] for c in sim.calls()])
    """, tmp_path, timeout=60)
    assert out[0].startswith("TypeError") and "__new__" in out[0]
    assert out[1] == "[]"


def test_an_argument_made_by_new_alone_is_refused_too(tmp_path):
    out = run_child("""
        pm = tx.PointMap.__new__(tx.PointMap)
        sim.clear_calls()
        try:
            tx.PointMapDestroy(pm)
        except TypeError as e:
            print("TypeError", e)
        print([c["name"] for c in sim.calls()])
    """, tmp_path)
    assert out[0].startswith("TypeError") and out[1] == "[]"


# --- the external camera's extrinsic matrix ------------------------------------------------------

EXTRINSIC_MIXES = [  # (second view, external images, width, height): outcome
    ("good", "same", 64, 48, "False"),       # no markers in a blank view: a failure, not an error
    ("empty", "same", 64, 48, "False"),
    ("destroyed", "same", 64, 48, "False"),
    ("good", "transposed", 64, 48, "False"),  # as many bytes in another shape: taken as they are
    ("good", "every other row", 64, 48, "ValueError"),
    ("good", "none", 64, 48, "ValueError"),
    ("good", "same", 8, 8, "False"),
    ("good", "same", 1, 1, "False"),
    ("good", "same", 0, 48, "ValueError"),
    ("good", "same", 48, 64, "False"),
]


@pytest.mark.parametrize("second, externals, width, height, outcome", EXTRINSIC_MIXES)
def test_extrinsic_matrix_with_mixed_inputs_gives_a_result_or_an_error(second, externals, width, height,
                                                                       outcome, tmp_path):
    out = run_child(f"""
        pixels = np.zeros((48, 64), np.uint8)
        good = (sim.make_image(pixels), sim.make_pointmap(np.zeros((48, 64, 3))))
        gone = sim.make_pointmap(np.zeros((48, 64, 3)))
        tx.PointMapDestroy(gone)
        second = {{"good": good, "empty": (tx.Image(), tx.PointMap()), "destroyed": (good[0], gone)}}["{second}"]
        external = {{"same": pixels, "transposed": pixels.T, "every other row": pixels[::2],
                     "none": np.zeros(0, np.uint8)}}["{externals}"]
        k = [1000.0, 0, 32, 0, 1000, 24, 0, 0, 1]
        try:
            print(tx.GetExternalCameraExtrinsicMatrix(*good, pixels, *second, external, *good, external,
                                                      {width}, {height}, k, [])[0])
        except (ValueError, TypeError) as e:
            print(type(e).__name__)
    """, tmp_path)
    assert out[0] == outcome


# Mixes that keep enough of three solvable board views for the marker detection and the pose solver
# to run: (what is changed, outcome). One child makes every call, printing each outcome before the next
# call, so that a crash shows as the missing outcomes from the call that crashed on.
SOLVER_MIXES = [
    ("nothing", "True"),
    ("the views as captured frames", "True"),
    ("a colour device image", "True"),
    ("one point map all NaN", "True"),                      # the other two views hold enough markers
    ("one point map infinite", "True"),
    ("an empty point map beside valid ones", "False -2 invalid point map handle"),
    ("a destroyed image beside valid ones", "False -2 invalid image handle"),
    ("one view three times", "False -5 no camera pose fits"),
    ("one point map a single point", "False -5 no camera pose fits"),
    ("one point map scaled by 1e300", "False -5 no camera pose fits"),
    ("external pixels upside down", "False -5 no camera pose fits"),
    ("external pixels transposed, the size swapped", "False -5 no camera pose fits"),
    ("focal lengths of 1e-30", "False -5 no camera pose fits"),
    ("a principal point at 1e30", "False -5 no camera pose fits"),
    ("distortion of 1e30", "False -5 no camera pose fits"),
    ("intrinsics all NaN", "False -3 intrinsic9 must hold finite numbers"),
    ("intrinsics infinite", "False -3 intrinsic9 must hold finite numbers"),
    ("intrinsics all zero", "False -3 intrinsic9 must have positive focal lengths"),
    ("negative focal lengths", "False -3 intrinsic9 must have positive focal lengths"),
    ("distortion NaN", "False -3 distortion5 must hold finite numbers"),
    ("external size 8 x 8", "False -5 fewer than six coded markers"),
    ("external size 7 x 8", "False -3 external image size must be at least 8 x 8"),
    ("external size 1 x 1", "False -3 external image size must be at least 8 x 8"),
    ("external size -1 x 240", "ValueError"),
    ("external size 65536 x 65536", "ValueError"),
]


@pytest.fixture(scope="module")
def solver_mix_outcomes(tmp_path_factory):
    tests = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(f"""
        sys.path.insert(0, {tests!r})
        from badinput_scenarios import board_views, BOARD_INTRINSIC as K, BOARD_WIDTH as W, BOARD_HEIGHT as H
        raw = board_views(sim, np)
        views = [[sim.make_image(p), sim.make_pointmap(pts), ext] for p, pts, ext in raw]
        gone = sim.make_image(raw[0][0])
        tx.ImageDestroy(gone)
        frames = []
        for i, (pixels, points, external) in enumerate(raw):  # a device per view: a capture replaces its frames
            sim.add_device("TV0MIX%04d" % i, type=1, cameraid=1, boardmodel=3101, support_x2=False,
                           support_extra=False)
            sim.make_pointmap(points).Save("v.ply", tx.Meter)
            sim.make_image(pixels).SaveImage("v.png")
            sim.replay("TV0MIX%04d" % i, "v.ply", "v.png")
            tx.SystemInit()
            cam = tx.X1.Create(tx.SystemFindDevice("TV0MIX%04d" % i), tx.CameraID_0)
            assert cam.Open() and cam.Capture()
            frames.append([cam.GetImage(), cam.GetPointMap(), external])

        def changed(view, slot, value, base=views):
            out = [list(v) for v in base]
            out[view][slot] = value
            return out

        def points(view, f):
            return sim.make_pointmap(np.ascontiguousarray(f(raw[view][1])))
        nan, inf = float("nan"), float("inf")
        mixes = {{
            "nothing": (views,),
            "the views as captured frames": (frames,),
            "a colour device image": (changed(0, 0, sim.make_image(np.repeat(raw[0][0][..., None], 3, axis=2))),),
            "one point map all NaN": (changed(1, 1, points(1, lambda p: np.full_like(p, nan))),),
            "one point map infinite": (changed(1, 1, points(1, lambda p: np.where(np.isfinite(p), inf, p))),),
            "an empty point map beside valid ones": (changed(1, 1, tx.PointMap()),),
            "a destroyed image beside valid ones": (changed(2, 0, gone),),
            "one view three times": ([views[0]] * 3,),
            "one point map a single point":
                (changed(1, 1, points(1, lambda p: np.broadcast_to([0.01, 0.02, 0.5], p.shape))),),
            "one point map scaled by 1e300": (changed(0, 1, points(0, lambda p: p * 1e300)),),
            "external pixels upside down": (changed(2, 2, raw[2][2][::-1, ::-1]),),
            "external pixels transposed, the size swapped": ([[v[0], v[1], v[2].T] for v in views], H, W),
            "focal lengths of 1e-30": (views, W, H, [1e-30] + K[1:4] + [1e-30] + K[5:]),
            "a principal point at 1e30": (views, W, H, K[:2] + [1e30] + K[3:5] + [-1e30] + K[6:]),
            "distortion of 1e30": (views, W, H, K, [1e30] * 5),
            "intrinsics all NaN": (views, W, H, [nan] * 9),
            "intrinsics infinite": (views, W, H, [inf] * 9),
            "intrinsics all zero": (views, W, H, [0.0] * 9),
            "negative focal lengths": (views, W, H, [-K[0]] + K[1:4] + [-K[4]] + K[5:]),
            "distortion NaN": (views, W, H, K, [nan] * 5),
            "external size 8 x 8": (views, 8, 8),
            "external size 7 x 8": (views, 7, 8),
            "external size 1 x 1": (views, 1, 1),
            "external size -1 x 240": (views, -1, 240),
            "external size 65536 x 65536": (views, 65536, 65536),
        }}
        for name, (vs, *rest) in mixes.items():
            w, h, k, d = list(rest) + [W, H, K, []][len(rest):]
            try:
                ok, matrix, error = tx.GetExternalCameraExtrinsicMatrix(*[a for v in vs for a in v], w, h, k, d)
                assert len(matrix) == 16 and isinstance(error, float)
                outcome = "True" if ok else "False %d %s" % (tx.GetLastError(), tx.GetLastErrorMessage())
            except (ValueError, TypeError) as e:
                outcome = type(e).__name__
            print(name + ": " + outcome, flush=True)
    """)], capture_output=True, text=True, timeout=300, cwd=tmp_path_factory.mktemp("mixes"),
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in sys.path if p)))
    outcomes = dict(line.split(": ", 1) for line in proc.stdout.splitlines() if ": " in line)
    return outcomes, "child ended with %d:\n%s" % (proc.returncode, proc.stderr[-3000:])


@pytest.mark.parametrize("change, outcome", SOLVER_MIXES)
def test_extrinsic_matrix_mixes_that_reach_the_solver_give_a_result(change, outcome, solver_mix_outcomes):
    outcomes, child = solver_mix_outcomes
    assert change in outcomes, child
    assert outcomes[change].startswith(outcome)


# An allocation that fails inside the SDK, with the GIL released, comes back as MemoryError: nothing on
# the way (a noexcept function, a thread, a destructor) may turn it into std::terminate.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="no address-space limit under AddressSanitizer")
def test_extrinsic_matrix_that_runs_out_of_memory_raises_memory_error(tmp_path):
    out = run_child("""
        side = 12000  # three external images of 144 MB; their float copies do not fit
        external = np.zeros((side, side), np.uint8)
        image, pm = sim.make_image(np.zeros((48, 64), np.uint8)), sim.make_pointmap(np.zeros((48, 64, 3)))
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            tx.GetExternalCameraExtrinsicMatrix(image, pm, external, image, pm, external, image, pm, external,
                                                side, side, [500.0, 0, 160, 0, 500, 120, 0, 0, 1], [])
        except MemoryError:
            print("MemoryError")
        print(len(np.zeros(1000)))  # and the process goes on
    """, tmp_path)
    assert out[:2] == ["MemoryError", "1000"]


# --- a large new image -------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["Mono8", "RGB8"])
def test_a_large_new_image_commits_no_memory_before_it_is_written(kind, tmp_path):
    out = run_child(f"""
        def resident_mb():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmRSS")) / 1024
        before = resident_mb()
        image = tx.ImageCreate(tx.{kind}, tx.Size(16384, 16384))  # 256 or 768 MB
        grown = resident_mb() - before
        pixels = np.asarray(image)
        print(image.IsValid(), grown < 64, int(pixels[0, 0].sum()), int(pixels[-1, -1].sum()))
    """, tmp_path)
    assert out[0] == "True True 0 0"


def test_an_image_in_storage_kept_from_a_destroyed_one_starts_zero():
    image = tx.ImageCreate(tx.Mono8, tx.Size(4096, 1024))
    pixels = np.asarray(image)
    pixels[:] = 200
    address = pixels.ctypes.data
    del pixels
    tx.ImageDestroy(image, False)  # its storage is kept for the next image of its size
    again = np.asarray(tx.ImageCreate(tx.Mono8, tx.Size(4096, 1024)))
    assert again.ctypes.data == address and again.max() == 0


# --- a PNG whose header claims more than its data can hold ---------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def lying_png(width, height):
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)  # 8-bit grey
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(b"\0" * 8))
            + png_chunk(b"IEND", b""))


def test_a_tiny_png_claiming_a_huge_image_is_refused_without_allocating_it(tmp_path):
    (tmp_path / "liar.png").write_bytes(lying_png(32768, 32768))
    out = run_child("""
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        image = tx.Image.CreateFromFile("liar.png")
        grown_mb = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
        print(image.IsValid(), grown_mb < 64, tx.GetLastErrorMessage())
    """, tmp_path)
    assert out[0].startswith("False True ") and "too small" in out[0]


def test_a_png_that_holds_its_image_still_loads(tmp_path):
    width, height = 300, 200
    rows = b"".join(b"\0" + bytes([y % 256]) * width for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows, 9))
            + png_chunk(b"IEND", b""))
    assert len(data) * 50 < width * height  # compressed far, as flat images are
    (tmp_path / "fine.png").write_bytes(data)
    image = tx.Image.CreateFromFile(str(tmp_path / "fine.png"))
    pixels = np.asarray(image)
    assert pixels.shape == (height, width) and pixels[7, 5] == 7 and pixels[199, 0] == 199


# --- memory running out inside the line-scan thread ----------------------------------------------

# AddressSanitizer's runtime cannot run under an address-space limit: it dies
# mapping its shadow memory, before the scan thread is reached.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="no address-space limit under AddressSanitizer")
def test_a_line_scan_that_runs_out_of_memory_fails_cleanly(tmp_path):
    out = run_child(f"""
        import ctypes, time
        libc = ctypes.CDLL(None)
        libc.malloc.restype = ctypes.c_void_p
        libc.malloc.argtypes = [ctypes.c_size_t]
        libc.free.argtypes = [ctypes.c_void_p]
        tx.SystemInit()
        cam = tx.X2.Create(tx.SystemFindDevice("{GIGE_SN}"))
        assert cam.Open()
        opts = tx.X2_CaptureOptions()
        opts.auto_set_fixed_rate = False
        opts.fixed_rate = 0.05  # a profile every 20 ms
        opts.line_scanner_scan_time_ms = 1200
        assert cam.StartFixedLineScan(opts)
        # Every allocation fails from now on, the scan thread's included.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            pages = int(f.read().split()[0])
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize(), hard))
        held, size = [], 1 << 30
        while size >= 8:
            p = libc.malloc(size)
            if p:
                held.append(p)
            else:
                size //= 2
        time.sleep(0.5)
        for p in held:
            libc.free(p)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        time.sleep(1.0)
        cam.StopFixedLineScan()
        pm = cam.GetFixedLineScanPointMap()
        print(pm.IsValid() or tx.GetLastErrorMessage())
    """, tmp_path)
    assert out[0] == "True" or "out of memory" in out[0]


# --- cameras do not outlive the SDK --------------------------------------------------------------

@pytest.mark.parametrize("let_go", ["SystemShutdown", "Device.Destroy"])
def test_letting_go_of_the_sdk_closes_its_cameras(let_go, sim):
    tx.SystemInit()
    gige = tx.SystemFindDevice(GIGE_SN)
    x2, x1 = tx.X2.Create(gige), tx.X1.Create(tx.SystemFindDevice(USB_SN), tx.CameraID_0)
    assert x2.Open() and x1.Open()
    assert x2.StartFixedLineScan()
    if let_go == "SystemShutdown":
        tx.SystemShutdown()
        tx.SystemInit()
        closed, kept = [x2, x1], []
    else:
        tx.Device.Destroy(gige)
        closed, kept = [x2], [x1]  # a camera of another device stays
    for camera in closed:
        assert not camera.IsValid() and not camera.IsOpen()
        assert not camera.Capture()
    assert not x2.StopFixedLineScan() and not x2.GetFixedLineScanPointMap().IsValid()
    for camera in kept:
        assert camera.IsOpen() and camera.Capture()
    again = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
    assert again.Open() and again.Capture()


# --- the buffer of an empty image ----------------------------------------------------------------

def test_an_empty_image_gives_an_empty_view_numpy_takes(tmp_path):
    out = run_child("""
        gone = sim.make_image(np.zeros((4, 6, 3), np.uint8))
        tx.ImageDestroy(gone)
        for image in (tx.Image(), gone):
            view = memoryview(image)
            pixels = np.asarray(image)
            print(view.format, view.shape, pixels.dtype, pixels.shape, pixels.size)
    """, tmp_path)
    assert out[:2] == ["B (0, 0) uint8 (0, 0) 0"] * 2
