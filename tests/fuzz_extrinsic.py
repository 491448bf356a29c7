"""Targeted driver for GetExternalCameraExtrinsicMatrix: its thirteen
arguments drawn from valid, empty, destroyed, unmade, mis-sized and
mismatched images and point maps, external pixel arrays of every shape,
stride and dtype, sizes from -2^31 to 2^31, and intrinsics and
distortions of every length and of NaN, infinite, zero and huge values.

The valid views are three poses of the calibration board seen by the device
and by an external camera, so that mixes that keep the views valid reach
the marker detection and the pose solver, not only the argument checks.
Every call must end in the (bool, 16 floats, float) tuple or in TypeError,
ValueError or MemoryError with a message; a crash or a hang fails. Calls
run in child processes, which name each call on stderr before making it; a
crashed child is reported with the call that killed it and the run goes on
after that call.

    PYTHONPATH=build/dev/python nice -n 19 python tests/fuzz_extrinsic.py --calls 20000 --seed 1

Call i of a seed is the same call in any run (`--start i --calls 1` repeats it).
The first calls of every run are the sweep: each choice of each argument with
all the others valid, then every size with every intrinsic and distortion.
"""
import argparse
import itertools
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from badinput_scenarios import BOARD_HEIGHT, BOARD_INTRINSIC, BOARD_WIDTH, board_views

EXPECTED = (TypeError, ValueError, MemoryError)
BATCH = 2000
HANG_SECONDS = 600
ADDRESS_SPACE = 3 << 30
WIDTH, HEIGHT = BOARD_WIDTH, BOARD_HEIGHT

IMAGES = ["valid", "captured", "empty", "destroyed", "unmade", "other pose", "8x8", "7x7", "1x1",
          "wide 320x1", "colour", "bgr", "64x48", "transposed size", "black", "point map", "none"]
POINTMAPS = ["valid", "captured", "empty", "destroyed", "unmade", "other pose", "all nan", "zeros", "one point",
             "huge", "infinite", "with normals", "8x8", "transposed size", "one row", "image", "none"]
PIXELS = ["valid", "other pose", "device image", "zeros", "white", "transposed", "every other row", "reversed",
          "flat", "flat short", "flat offset", "padded", "empty", "0-d", "float64", "float nan", "int16",
          "int64 huge", "bool", "fortran", "read-only", "zero strides", "3-d", "colour", "list", "bytes",
          "object", "complex", "none"]
SIDES = [-1, 0, 1, 2, 3, 7, 8, 9, 1 << 16, 2**31 - 1, 2**31, -2**31]
INTRINSICS = ["valid", "empty", "zeros", "nan", "inf", "huge", "negative focal", "identity", "eight", "ten",
              "far centre", "skewed", "tiny focal", "none", "array"]
DISTORTIONS = ["empty", "zeros", "valid", "huge", "nan", "inf", "negative", "four", "six", "none"]


class Materials:
    """What the calls are made of, built once per child."""

    def __init__(self):
        import numpy as np
        import PyTavix as tx
        import tavix_sim as sim
        self.np, self.tx, self.sim = np, tx, sim
        self.k = [float(v) for v in BOARD_INTRINSIC]
        self.views = [(sim.make_image(pixels), sim.make_pointmap(points), external, pixels, points)
                      for pixels, points, external in board_views(sim, np)]
        self.captured = self.capture(tx, sim, self.views)
        self.gone_image = sim.make_image(self.views[0][3])
        tx.ImageDestroy(self.gone_image)
        self.gone_pointmap = sim.make_pointmap(self.views[0][4])
        tx.PointMapDestroy(self.gone_pointmap)
        self.made = []

    @staticmethod
    def capture(tx, sim, views):
        """The views as cameras' frames: captures of them replayed, in the pipeline's own storage. A
        device per view, as a capture replaces its camera's frames."""
        frames = []
        for view, (_, _, _, pixels, points) in enumerate(views):
            serial = "TV0FUZZ%04d" % view
            sim.add_device(serial, type=1, cameraid=1, boardmodel=3101, support_x2=False, support_extra=False)
            ply, png = "fuzz_view%d_%d.ply" % (view, os.getpid()), "fuzz_view%d_%d.png" % (view, os.getpid())
            sim.make_pointmap(points).Save(ply, tx.Meter)
            sim.make_image(pixels).SaveImage(png)
            sim.replay(serial, ply, png)
            os.remove(ply)
            os.remove(png)
            tx.SystemInit()
            cam = tx.X1.Create(tx.SystemFindDevice(serial), tx.CameraID_0)
            if not (cam.Open() and cam.Capture()):
                raise RuntimeError("no capture of a replayed view: " + tx.GetLastErrorMessage())
            frames.append((cam.GetImage(), cam.GetPointMap()))
        return frames

    def fresh(self, obj):
        """An object made for one call, destroyed after it so that a batch does not pile them up."""
        self.made.append(obj)
        return obj

    def destroy_fresh(self):
        for obj in self.made:
            (self.tx.ImageDestroy if isinstance(obj, self.tx.Image) else self.tx.PointMapDestroy)(obj)
        self.made = []

    def image(self, choice, view, rng):
        np, tx, sim = self.np, self.tx, self.sim
        pixels = self.views[view][3]
        made = {
            "valid": lambda: self.views[view][0],
            "captured": lambda: self.captured[view][0],
            "empty": tx.Image,
            "destroyed": lambda: self.gone_image,
            "unmade": lambda: tx.Image.__new__(tx.Image),
            "other pose": lambda: self.views[(view + 1) % 3][0],
            "8x8": lambda: self.fresh(sim.make_image(pixels[:8, :8].copy())),
            "7x7": lambda: self.fresh(sim.make_image(pixels[:7, :7].copy())),
            "1x1": lambda: self.fresh(sim.make_image(pixels[:1, :1].copy())),
            "wide 320x1": lambda: self.fresh(sim.make_image(pixels[:1].copy())),
            "colour": lambda: self.fresh(sim.make_image(np.repeat(pixels[..., None], 3, axis=2))),
            "bgr": lambda: self.fresh(sim.make_image(np.repeat(pixels[..., None], 3, axis=2), type=tx.BGR8)),
            "64x48": lambda: self.fresh(sim.make_image(pixels[:48, :64].copy())),
            "transposed size": lambda: self.fresh(sim.make_image(pixels.T.copy())),
            "black": lambda: self.fresh(sim.make_image(np.zeros_like(pixels))),
            "point map": lambda: self.views[view][1],
            "none": lambda: None,
        }
        return made[choice]()

    def pointmap(self, choice, view, rng):
        np, tx, sim = self.np, self.tx, self.sim
        points = self.views[view][4]
        made = {
            "valid": lambda: self.views[view][1],
            "captured": lambda: self.captured[view][1],
            "empty": tx.PointMap,
            "destroyed": lambda: self.gone_pointmap,
            "unmade": lambda: tx.PointMap.__new__(tx.PointMap),
            "other pose": lambda: self.views[(view + 1) % 3][1],
            "all nan": lambda: self.fresh(sim.make_pointmap(np.full_like(points, np.nan))),
            "zeros": lambda: self.fresh(sim.make_pointmap(np.zeros_like(points))),
            "one point": lambda: self.fresh(sim.make_pointmap(np.broadcast_to([0.01, 0.02, 0.5], points.shape))),
            "huge": lambda: self.fresh(sim.make_pointmap(np.where(np.isfinite(points), points * 1e300, np.nan))),
            "infinite": lambda: self.fresh(sim.make_pointmap(np.where(np.isfinite(points), np.inf, points))),
            "with normals": lambda: self.fresh(sim.make_pointmap(points, np.zeros_like(points))),
            "8x8": lambda: self.fresh(sim.make_pointmap(points[:8, :8].copy())),
            "transposed size": lambda: self.fresh(sim.make_pointmap(points.transpose(1, 0, 2).copy())),
            "one row": lambda: self.fresh(sim.make_pointmap(points[:1].copy())),
            "image": lambda: self.views[view][0],
            "none": lambda: None,
        }
        return made[choice]()

    def pixels(self, choice, view, rng):
        np = self.np
        external = self.views[view][2]
        made = {
            "valid": lambda: external,
            "other pose": lambda: self.views[(view + 1) % 3][2],
            "device image": lambda: self.views[view][3],
            "zeros": lambda: np.zeros_like(external),
            "white": lambda: np.full_like(external, 255),
            "transposed": lambda: external.T,
            "every other row": lambda: external[::2],
            "reversed": lambda: external[::-1, ::-1],
            "flat": lambda: external.ravel(),
            "flat short": lambda: external.ravel()[:-1],
            "flat offset": lambda: external.ravel()[1:],
            "padded": lambda: np.concatenate([external.ravel(), np.zeros(17, np.uint8)]),
            "empty": lambda: np.zeros(0, np.uint8),
            "0-d": lambda: np.array(7, np.uint8),
            "float64": lambda: external.astype(np.float64),
            "float nan": lambda: np.where(external > 128, np.nan, -1e30),
            "int16": lambda: external.astype(np.int16) * 300 - 20000,
            "int64 huge": lambda: external.astype(np.int64) << 40,
            "bool": lambda: external > 128,
            "fortran": lambda: np.asfortranarray(external),
            "read-only": lambda: np.frombuffer(external.tobytes(), np.uint8).reshape(external.shape),
            "zero strides": lambda: np.broadcast_to(np.uint8(200), external.shape),
            "3-d": lambda: external[..., None],
            "colour": lambda: np.repeat(external[..., None], 3, axis=2),
            "list": lambda: [int(v) for v in external.ravel()[:rng.choice([0, 1, 64, WIDTH * HEIGHT])]],
            "bytes": lambda: external.tobytes(),
            "object": lambda: external.astype(object),
            "complex": lambda: external.astype(np.complex64),
            "none": lambda: None,
        }
        return made[choice]()

    def intrinsic(self, choice):
        k, nan, inf = self.k, float("nan"), float("inf")
        return {"valid": list(k), "empty": [], "zeros": [0.0] * 9, "nan": [nan] * 9, "inf": [inf] * 9,
                "huge": [3e38] * 9, "negative focal": [-k[0]] + k[1:4] + [-k[4]] + k[5:],
                "identity": [1.0, 0, 0, 0, 1, 0, 0, 0, 1], "eight": k[:8], "ten": k + [1.0],
                "far centre": k[:2] + [1e30] + k[3:5] + [-1e30] + k[6:], "skewed": k[:1] + [1e6] + k[2:],
                "tiny focal": [1e-30] + k[1:4] + [1e-30] + k[5:], "none": None,
                "array": self.np.array(k, self.np.float32)}[choice]

    @staticmethod
    def distortion(choice):
        nan, inf = float("nan"), float("inf")
        return {"empty": [], "zeros": [0.0] * 5, "valid": [-0.08, 0.05, 0.0005, -0.0003, 0.0], "huge": [1e30] * 5,
                "nan": [nan] * 5, "inf": [inf, -inf, inf, -inf, inf], "negative": [-1e6] * 5, "four": [0.0] * 4,
                "six": [0.0] * 6, "none": None}[choice]


def sweep():
    """Each choice of each argument alone, then every size against every intrinsic and distortion."""
    plans = []
    valid = {"images": ["valid"] * 3, "pointmaps": ["valid"] * 3, "pixels": ["valid"] * 3,
             "size": (WIDTH, HEIGHT), "intrinsic": "valid", "distortion": "empty"}
    for slot, choices in (("images", IMAGES), ("pointmaps", POINTMAPS), ("pixels", PIXELS)):
        for view, choice in itertools.product(range(3), choices):
            plan = {k: list(v) if isinstance(v, list) else v for k, v in valid.items()}
            plan[slot][view] = choice
            plans.append(plan)
    sizes = [(WIDTH, HEIGHT), (HEIGHT, WIDTH)] + list(itertools.product(SIDES, SIDES))
    for size in sizes:
        plans.append(dict(valid, size=size))
    for intrinsic, distortion in itertools.product(INTRINSICS, DISTORTIONS):
        plans.append(dict(valid, intrinsic=intrinsic, distortion=distortion))
    return plans


SWEEP = sweep()


def plan_of(seed, index):
    """The arguments of call `index`: the sweep first, then random mixes."""
    if index < len(SWEEP):
        return SWEEP[index]
    rng = random.Random("%d/%d" % (seed, index))

    def mostly(choices, share=0.75):
        return choices[0] if rng.random() < share else rng.choice(choices)
    size = (WIDTH, HEIGHT) if rng.random() < 0.6 else (rng.choice(SIDES + [WIDTH, HEIGHT]),
                                                      rng.choice(SIDES + [WIDTH, HEIGHT]))
    return {"images": [mostly(IMAGES) for _ in range(3)], "pointmaps": [mostly(POINTMAPS) for _ in range(3)],
            "pixels": [mostly(PIXELS) for _ in range(3)], "size": size,
            "intrinsic": mostly(INTRINSICS, 0.5), "distortion": rng.choice(DISTORTIONS)}


def call(materials, seed, index):
    """Makes call `index`; returns its outcome as a short text, or raises AssertionError on a bad one."""
    plan = plan_of(seed, index)
    rng = random.Random("%d/%d/args" % (seed, index))
    args = []
    for view in range(3):
        args += [materials.image(plan["images"][view], view, rng),
                 materials.pointmap(plan["pointmaps"][view], view, rng),
                 materials.pixels(plan["pixels"][view], view, rng)]
    args += [*plan["size"], materials.intrinsic(plan["intrinsic"]), materials.distortion(plan["distortion"])]
    try:
        return outcome_of(materials, args)
    finally:
        materials.destroy_fresh()


def outcome_of(materials, args):
    try:
        ok, matrix, error = materials.tx.GetExternalCameraExtrinsicMatrix(*args)
    except EXPECTED as exc:
        if len(str(exc).strip()) < 8:
            raise AssertionError("%s says nothing: %r" % (type(exc).__name__, str(exc)))
        return type(exc).__name__
    if not (isinstance(ok, bool) and isinstance(error, float) and len(matrix) == 16
            and all(isinstance(v, float) for v in matrix)):
        raise AssertionError("not a (bool, 16 floats, float) tuple: %r" % ((ok, matrix, error),))
    return "True" if ok else "False: " + materials.tx.GetLastErrorMessage().split(":")[0][:50]


def describe(seed, index):
    plan = plan_of(seed, index)
    return "seed %d call %d: images %s, point maps %s, pixels %s, size %s, intrinsic %s, distortion %s" % (
        seed, index, plan["images"], plan["pointmaps"], plan["pixels"], plan["size"], plan["intrinsic"],
        plan["distortion"])


def child_main(args):
    if "asan" not in os.environ.get("LD_PRELOAD", ""):  # the sanitizer's shadow memory needs no limit
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        if hard == resource.RLIM_INFINITY or hard > ADDRESS_SPACE:
            resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, hard))
    materials = Materials()
    for index in range(args.start, args.start + args.calls):
        print("call %d" % index, file=sys.stderr, flush=True)
        if index == args.abort_at:
            os.abort()  # lets a test prove that a crash is reported and the run goes on
        try:
            line = "OUTCOME " + call(materials, args.seed, index)
        except AssertionError as exc:
            line = "FAIL %s: %s" % (describe(args.seed, index), exc)
        except BaseException as exc:  # noqa: B902  any other exception is a failure
            line = "FAIL %s: unexpected %s: %s" % (describe(args.seed, index), type(exc).__name__, exc)
        print(line.replace("\n", " "), flush=True)  # before the next call, which may end the process


def run_child(seed, start, count, workdir, abort_at=None):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", "--seed", str(seed), "--start", str(start),
           "--calls", str(count)] + (["--abort-at", str(abort_at)] if abort_at is not None else [])
    env = dict(os.environ)  # the child runs in workdir: a relative PYTHONPATH made absolute
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep)
                                         if p)
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=HANG_SECONDS, cwd=workdir, env=env)
    except subprocess.TimeoutExpired as exc:
        err = exc.stderr.decode(errors="replace") if isinstance(exc.stderr, bytes) else (exc.stderr or "")
        last = [line for line in err.splitlines() if line.startswith("call ")][-1:]
        index = int(last[0].split()[1]) if last else start
        out = exc.stdout.decode(errors="replace") if isinstance(exc.stdout, bytes) else (exc.stdout or "")
        return out, index, "hang (over %d s): %s" % (HANG_SECONDS, describe(seed, index))
    if proc.returncode != 0:  # what the child said before it ended counts too
        last = [line for line in proc.stderr.splitlines() if line.startswith("call ")][-1:]
        index = int(last[0].split()[1]) if last else start
        tail = " | ".join(line for line in proc.stderr.splitlines()[-6:] if not line.startswith("call "))
        problem = "crash (exit %d): %s; %s" % (proc.returncode, describe(seed, index), tail[-1500:])
        return proc.stdout, index, problem
    return proc.stdout, None, None


def drive(seed, start, calls, batch=BATCH, log=None, abort_at=None):
    """Runs calls start .. start+calls-1 in child processes; returns (failures, {outcome: count})."""
    with tempfile.TemporaryDirectory(prefix="fuzz-extrinsic-") as workdir:
        return drive_in(seed, start, calls, batch, log, abort_at, workdir)


def drive_in(seed, start, calls, batch, log, abort_at, workdir):
    failures, outcomes, crashes, hangs = [], {}, 0, 0
    end = start + calls
    while start < end:
        count = min(batch, end - start)
        out, index, problem = run_child(seed, start, count, workdir, abort_at)
        for line in (out or "").splitlines():
            if line.startswith("FAIL "):
                failures.append(line[5:])
            elif line.startswith("OUTCOME "):
                outcomes[line[8:]] = outcomes.get(line[8:], 0) + 1
        if problem:
            failures.append(problem)
            crashes += problem.startswith("crash")
            hangs += problem.startswith("hang")
            if log:
                log(problem)
            start = index + 1  # on after the call that ended the child
            continue
        start += count
        if log:
            log("%d/%d calls, %d failures (%d crashes, %d hangs)" % (start - end + calls, calls, len(failures),
                                                                    crashes, hangs))
    return failures, outcomes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=len(SWEEP))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--batch", type=int, default=BATCH)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--abort-at", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child_main(args)
    began = time.time()
    failures, outcomes = drive(args.seed, args.start, args.calls, args.batch,
                               log=lambda s: print(s, file=sys.stderr, flush=True))
    for f in failures:
        print(f)
    for outcome, n in sorted(outcomes.items(), key=lambda kv: -kv[1]):
        print("%8d  %s" % (n, outcome))
    crashes = sum(f.startswith("crash") for f in failures)
    hangs = sum(f.startswith("hang") for f in failures)
    print("%d calls, seed %d, %d crashes, %d hangs, %d failures, %.0f s" % (
        args.calls, args.seed, crashes, hangs, len(failures), time.time() - began))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
