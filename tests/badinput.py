"""Bad-input driver: calls every callable of PyTavix with generated arguments.

Every call must end in a result or in one of the expected exception types
with a message that says what was wrong. Batches run in child processes, each
under an address-space limit so that running out of memory is a MemoryError
(or an SDK failure), not the machine's problem; a crash or a hang is caught
and reported with the seed and the call. A batch that crashes is run again
call by call, skipping each crashing call, so that every crashing call is
counted and named.

Besides the module's callables the driver runs scenarios
(badinput_scenarios.py): captures of
replayed frames of every size with capture options toggled alone and
together, members of objects made by __new__ alone, the tools on mixes of
valid, empty, destroyed and mis-sized inputs, and shutdowns of the SDK under
open cameras.

    PYTHONPATH=build/dev/python nice -n 10 python tests/badinput.py --calls 1000000 --seed 1
"""
import argparse
import enum
import inspect
import json
import os
import random
import re
import resource
import subprocess
import sys
import tempfile

from badinput_scenarios import RUN_SCENARIO, board_views, scenario_targets

EXPECTED = (TypeError, ValueError, BufferError, OverflowError, MemoryError, UnicodeError)
BATCH = 4000          # calls per child process; the world is rebuilt every REBUILD calls
REBUILD = 1000        # a new world renders its scene anew at the first capture of each camera: the costly part
HANG_SECONDS = 600    # a batch that takes longer than this is reported as a hang
USB_SN, GIGE_SN = "TS1U24110137", "TD2G25020412"
REPLAYED = 0.95       # share of worlds whose devices replay a recorded frame instead of rendering the scene
ADDRESS_SPACE = 3 << 30  # bytes a batch child may map; more asked is a MemoryError or a failed SDK call
MAX_CRASHES_PER_BATCH = 25
COPY_BYTES = 256 << 20  # the most a buffer call copies whole
# Replayed frames: tiny, odd, wider and taller than any camera ("+": the camera's size plus that much).
FRAME_SIZES = [(1, 1), (6, 4), (2, 40), (40, 2), (16, 12)] * 4 + ["+0", "+9"]
SCENARIO_COPIES = 3  # each scenario comes this many times per round of targets


def verdict(exc):
    """None when an exception is an acceptable outcome, else what is wrong with it."""
    if not isinstance(exc, EXPECTED) or isinstance(exc, SystemError):
        return "unexpected %s" % type(exc).__name__
    message = str(exc).strip()
    cause = exc.__cause__
    if cause is not None and str(cause).strip():
        message += " / " + str(cause).strip()
    if len(message) < 8 or message.lower() in ("internal error", "error getting buffer"):
        return "%s says nothing: %r" % (type(exc).__name__, message)
    if "internal error" in message.lower() and cause is None:
        return "%s says nothing: %r" % (type(exc).__name__, message)
    return None


# ---------------------------------------------------------------- discovery

def overload_arities(function):
    """Parameter types (without self) of each overload, read from the docstring:
    a list of lists of type names such as "int", "str", "PyTavix.Size"."""
    doc = getattr(function, "__doc__", None) or ""
    overloads = []
    for line in doc.splitlines():
        m = re.match(r"^(?:\d+\. )?\w+\((.*)\) ->", line.strip())
        if not m:
            continue
        params = [p.strip() for p in re.split(r",\s*(?![^\[]*\])", m.group(1)) if p.strip()]
        params = [p for p in params if not p.startswith(("self", "*args", "**kwargs"))]
        overloads.append([p.split(":", 1)[1].split("=")[0].strip() if ":" in p else "" for p in params])
    return overloads or [[""] * n for n in (0, 1, 2)]


def discover(tx):
    """Targets: (label, kind, owner, name, arities). Kinds: function, static,
    method, ctor, get, set, buffer."""
    targets = []
    for name in sorted(dir(tx)):
        if name.startswith("_"):
            continue
        obj = getattr(tx, name)
        if inspect.isclass(obj):
            if issubclass(obj, enum.Enum) or hasattr(obj, "__members__"):
                continue
            targets.append(("%s()" % name, "ctor", obj, None, overload_arities(obj.__init__)))
            for attr, raw in obj.__dict__.items():
                if attr.startswith("_"):
                    continue
                label = "%s.%s" % (name, attr)
                if isinstance(raw, property):
                    targets.append((label + " get", "get", obj, attr, [[]]))
                    if raw.fset is not None:
                        targets.append((label + " set", "set", obj, attr, [[""]]))
                elif isinstance(raw, staticmethod):
                    targets.append((label, "static", obj, attr, overload_arities(getattr(obj, attr))))
                elif callable(raw):
                    targets.append((label, "method", obj, attr, overload_arities(raw)))
            if getattr(obj, "__buffer__", None) is not None or _has_buffer_slot(obj):
                targets.append(("%s buffer" % name, "buffer", obj, None, [[]]))
        elif callable(obj):
            targets.append((name, "function", None, name, overload_arities(obj)))
    return targets


def all_targets(tx):
    """The module's callables and the scenarios, each scenario SCENARIO_COPIES times."""
    return discover(tx) + scenario_targets() * SCENARIO_COPIES


def _has_buffer_slot(cls):
    try:
        memoryview(cls())
    except TypeError as e:
        return "bytes-like" not in str(e)
    except Exception:
        return True
    return True


# ---------------------------------------------------------------- values

INTS = [0, 1, -1, 2, 3, 7, 255, 256, 65535, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32,
        2**63 - 1, 2**63, -2**63, -2**63 - 1, 2**64 - 1, 2**64, -2**64, 10**30, -10**30, True, False]
FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, 5e-324, 1e300, -1e300, 3.4e38, 3.5e38, float("nan"),
          float("inf"), float("-inf"), 2.0**63, -2.0**63, 2.0**64, 1e9]
TEXTS = ["", "x", "n.png", "n.ply", "n.txt", "n.tif", "n.cfg", "n.json", "img.png", "pm.ply", "pm.pcd",
         "no/such/dir/n.png", "a\x00b.png", "\x00", "é.png", "\u20ac\U0001F600.ply", "x" * 300,
         "x" * 5000, "TS1U24110137", "TD2G25020412", "192.168.10.50", "255.255.255.0", "0.0.0.0",
         "999.1.1.1", "::1", "\udcff.png", b"", b"n.png", b"\xff\xfe.png", b"\xc3(", b"TS1U24110137\x00junk",
         b"\x80" * 40, bytearray(b"n.ply"), bytearray(b"\xff"), ".", "..", "missing.png", "missing.ply"]


def arrays(np, rng):
    """Arrays of every awkward layout and type."""
    base = np.arange(4 * 6 * 3, dtype=np.float64).reshape(4, 6, 3)
    out = [
        base, base.astype(np.float32), base.astype(np.uint8), base.astype(np.int64), base.astype(object),
        base[::-1], base[:, ::2], base[..., ::-1], base.transpose(1, 0, 2), np.asfortranarray(base),
        np.zeros((0, 3)), np.zeros((0,)), np.zeros((5, 0, 3)), np.array(3.0), np.array([]),
        np.array([float("nan"), float("inf"), -float("inf")] * 4), np.full((2, 2, 3), np.nan),
        np.zeros((48, 64, 3), np.uint8), np.zeros((48, 64), np.uint8), np.zeros((24, 32, 3)),
        np.zeros(16), np.eye(4), np.eye(4, dtype=np.float32), np.eye(3), np.zeros((10, 3)),
        np.zeros(5, dtype=np.complex128), np.zeros(3, dtype="U4"), np.zeros(4, dtype=[("a", "i4")]),
        np.zeros(9, dtype=bool), np.zeros(64 * 48, np.uint8), np.zeros(64 * 48 - 1, np.uint8),
        np.zeros((48, 64), np.uint8)[::2], np.zeros((64, 48), np.uint8).T,
    ]
    raw = np.zeros(8 * 16 * 3 + 1, dtype=np.uint8)
    out.append(raw[1:].view(np.float64).reshape(16, 3))          # misaligned
    out.append(np.frombuffer(b"\0" * 8 * 12, dtype=np.float64))  # read-only
    big = np.zeros(1, dtype=np.float64)
    out.append(np.lib.stride_tricks.as_strided(big, shape=(1 << 20, 3), strides=(0, 0)))  # zero strides
    return out


class World:
    """Live, destroyed, stale and unplugged objects to pass around."""

    def __init__(self, tx, sim, np, rng):
        self.tx, self.sim, self.np, self.rng = tx, sim, np, rng
        self.objects = []
        self.arrays = arrays(np, rng)
        self.enums = [m for n in dir(tx) if hasattr(getattr(tx, n), "__members__")
                      for m in getattr(tx, n).__members__.values()]
        self.enum_types = [getattr(tx, n) for n in dir(tx) if hasattr(getattr(tx, n), "__members__")]
        self.classes = [getattr(tx, n) for n in dir(tx) if inspect.isclass(getattr(tx, n))
                        and not hasattr(getattr(tx, n), "__members__")]
        # What the scenarios (badinput_scenarios.py) take from here.
        self.serials, self.expected, self.arities = (USB_SN, GIGE_SN), EXPECTED, overload_arities
        self.edge_numbers = INTS[:12] + FLOATS[:8]

    def rebuild(self):
        tx, sim, np = self.tx, self.sim, self.np
        stale = [o for o in self.objects if self.rng.random() < 0.3][:20]
        sim.reset()
        sim.set_seed(self.rng.randrange(1 << 30))
        objs = list(stale)  # handles of the world before the reset
        pixels = np.zeros((12, 16, 3), np.uint8)
        points = np.linspace(0.1, 1, 12 * 16 * 3).reshape(12, 16, 3)
        objs += [sim.make_image(pixels), sim.make_image(pixels[..., 0]), sim.make_pointmap(points),
                 sim.make_pointmap(points, points), sim.make_depth_map(np.ones((12, 16), np.float32)),
                 sim.make_confidence_map(np.ones((12, 16), np.float32)), tx.Image(), tx.PointMap(), tx.Mesh()]
        try:
            objs.append(sim.make_correspond_map(np.zeros((12, 16, 2), np.float32)))
        except Exception:
            pass
        gone_image = sim.make_image(pixels)
        tx.ImageDestroy(gone_image, no_reuse=bool(self.rng.getrandbits(1)))
        objs.append(gone_image)
        pm = sim.make_pointmap(points)
        objs.append(tx.Mesh.CreateFromPointMap(pm, 10.0))
        objs.append(pm.GetNormalDataPtr())
        tx.SystemInit()
        added = []
        for i, (kind, cams, board, x2, extra) in enumerate(((2, 7, 3204, True, False), (1, 1, 3101, False, False),
                                                           (2, 3, 3204, True, True))):
            sn = "TV0PLUG%04d" % i
            sim.add_device(sn, type=kind, cameraid=cams, boardmodel=board, support_x2=x2, support_extra=extra)
            added.append(sn)
        if self.rng.random() < REPLAYED:
            # Captures of a recorded frame (quick): of any size, with or without an image.
            for sn in [USB_SN, GIGE_SN] + added:
                self.replay(sn)
        listed = tx.SystemListDevices(tx.All)[1]
        self.cameras = []
        for dev in list(listed) + [tx.SystemFindDevice(sn) for sn in added]:
            objs.append(dev)
            cams = [tx.X2.Create(dev)] + [tx.X1.Create(dev, c) for c in (tx.CameraID_0, tx.CameraID_Left,
                                                                           tx.CameraID_Right)]
            for cam in cams:
                if self.rng.random() < 0.8:
                    cam.Open()
                if self.rng.random() < 0.05 and cam.IsOpen() and cam.Capture():
                    objs += [cam.GetPointMap(), cam.GetDepthMap(), cam.GetConfidenceMap()]
                    objs.append(cam.GetImage() if isinstance(cam, tx.X1) else cam.GetImage(tx.CameraID_Left))
                objs.append(cam)
                self.cameras.append(cam)
        gone = added[self.rng.randrange(len(added))]
        if self.rng.random() < 0.5:
            sim.unplug_device(gone)
        else:
            sim.remove_device(gone)
        self.unmade = [cls.__new__(cls) for cls in self.classes]
        objs += self.unmade
        self.board_views = []
        for pixels, points, external in board_views(sim, np, lambda: self.rng.uniform(-3, 3)):
            self.board_views.append((sim.make_image(pixels), sim.make_pointmap(points), external))
        self.gone_image, self.gone_pointmap = gone_image, sim.make_pointmap(points)
        tx.PointMapDestroy(self.gone_pointmap)
        self.small_pointmap = sim.make_pointmap(points[:8, :8].copy())
        for cls in self.classes:
            try:
                objs.append(cls())
            except Exception:
                pass
        objs += [tx.Size(*wh) for wh in ((2**31 - 1, 2**31 - 1), (-1, 4), (4, -1), (1 << 16, 1 << 16),
                                          (1 << 20, 3), (0, 0), (16, 12), (3, 1 << 30))]
        objs += [tx.ROI(*r) for r in ((-8, -8, 64, 48), (0, 0, 2**31 - 1, 2**31 - 1), (2**31 - 8, 0, 16, 16),
                                       (0, 0, 0, 0), (8, 16, 640, 480))]
        objs += [self.hostile_record(cls) for cls in self.classes for _ in range(2) if self.settable(cls)]
        self.objects = objs

    def replay(self, sn):
        """Makes the device replay a frame of a size from FRAME_SIZES, with or without an image."""
        tx, sim, np = self.tx, self.sim, self.np
        size = self.rng.choice(FRAME_SIZES)
        if isinstance(size, str):
            model = sim.camera_model(sn, int(tx.CameraID_Left))
            size = (model["width"] + int(size), model["height"] + int(size))
        width, height = size
        with_image = self.rng.random() < 0.5
        ply = "badinput_frame_%dx%d.ply" % (width, height)
        png = "badinput_frame_%dx%d.png" % (width, height)
        if not os.path.exists(ply):  # written once per size, shared by the batches of a run
            points = np.linspace(0.2, 0.8, height * width * 3).reshape(height, width, 3)
            points[..., :2] -= 0.5
            points[::3, ::5, 2] = 50.0  # out of range: dropped by the capture
            pm = sim.make_pointmap(points)
            pm.Save("part%d.ply" % os.getpid(), tx.Meter, True)
            os.replace("part%d.ply" % os.getpid(), ply)  # whole, for a batch running beside this one
            tx.PointMapDestroy(pm)
        if with_image and not os.path.exists(png):
            image = sim.make_image(np.full((height, width, 3), 120, np.uint8))
            image.SaveImage("part%d.png" % os.getpid())
            os.replace("part%d.png" % os.getpid(), png)
            tx.ImageDestroy(image)
        sim.replay(sn, ply, png if with_image else None)

    @staticmethod
    def settable(cls):
        return [n for n, p in cls.__dict__.items() if isinstance(p, property) and p.fset is not None]

    def hostile_record(self, cls):
        """A record with some fields set to edge values (those it accepts)."""
        record = cls()
        fields = self.settable(cls)
        for name in self.rng.sample(fields, min(len(fields), self.rng.randrange(1, 6))):
            for _ in range(4):
                try:
                    setattr(record, name, self.rng.choice(INTS + FLOATS + TEXTS[:6] + self.enums))
                    break
                except EXPECTED:
                    pass
        return record

    def value(self, depth=0):
        rng = self.rng
        pick = rng.random()
        if pick < 0.30:
            return rng.choice(self.objects)
        if pick < 0.42:
            return rng.choice(INTS)
        if pick < 0.50:
            return rng.choice(FLOATS)
        if pick < 0.62:
            return rng.choice(TEXTS)
        if pick < 0.72:
            return rng.choice(self.enums)
        if pick < 0.82:
            return rng.choice(self.arrays)
        if pick < 0.86:
            return None
        if pick < 0.90 and depth < 2:
            n = rng.choice([0, 1, 2, 3, 4, 5, 9, 16, 17, 40])
            item = self.value(depth + 1)
            seq = [item if rng.random() < 0.7 else self.value(depth + 1) for _ in range(n)]
            return tuple(seq) if rng.random() < 0.3 else seq
        if pick < 0.93:
            return rng.choice(self.enum_types + self.classes + [object(), self.tx, {}, {"a": 1}])
        if pick < 0.96:
            return rng.choice(self.objects[:3]).__class__  # a class where an instance is expected
        return rng.choice([self.np.float32(rng.choice(FLOATS)), self.np.int64(-1), self.np.uint64(2**64 - 1),
                           self.np.int8(-128), self.np.bool_(True), complex(1, 2), 1 + 0j])

    def typed(self, kind):
        """A value of the type a parameter names, at its edges."""
        rng = self.rng
        if kind == "int":
            return rng.choice(INTS)
        if kind == "float":
            return rng.choice(FLOATS + INTS[:12])
        if kind == "bool":
            return rng.choice([True, False, 0, 1])
        if kind == "str" or kind == "bytes":
            return rng.choice(TEXTS)
        if kind.startswith("numpy.ndarray"):
            return rng.choice(self.arrays)
        if kind.startswith(("list[", "Sequence[", "collections.abc.Sequence[")):
            inner = kind[kind.index("[") + 1:-1]
            n = rng.choice([0, 1, 2, 3, 4, 9, 16, 17])
            return [self.typed(inner) for _ in range(n)]
        if kind.startswith("PyTavix."):
            cls = getattr(self.tx, kind.split(".", 1)[1], None)
            if cls is not None and hasattr(cls, "__members__"):
                if rng.random() < 0.2:
                    try:
                        return cls(rng.choice(INTS))  # a value no member has
                    except EXPECTED:
                        pass
                return rng.choice(list(cls.__members__.values()))
            if cls is not None:
                return self.instance_of(cls)
        return self.value()

    def instance_of(self, cls):
        """Mostly an instance of cls, sometimes anything."""
        own = [o for o in self.objects if type(o) is cls]
        if own and self.rng.random() < 0.85:
            return self.rng.choice(own)
        return self.value()


# ---------------------------------------------------------------- one call

def invoke(world, target):
    label, kind, owner, name, arities = target
    rng = world.rng
    if rng.random() < 0.85:
        kinds = rng.choice(arities)
        # Mostly of the types named, so that calls get past the argument checks.
        args = [world.typed(k) if rng.random() < 0.7 else world.value() for k in kinds]
    else:
        args = [world.value() for _ in range(rng.randrange(0, 6))]
    if kind == "function":
        return getattr(world.tx, name)(*args)
    if kind == "static":
        return getattr(owner, name)(*args)
    if kind == "ctor":
        return owner(*args)
    if kind == "method":
        return getattr(owner, name)(world.instance_of(owner), *args)
    # Properties through their accessors, so that a wrong self reaches the binding.
    if kind == "get":
        return owner.__dict__[name].fget(world.instance_of(owner))
    if kind == "set":
        return owner.__dict__[name].fset(world.instance_of(owner), world.value() if rng.random() < 0.5
                                         else rng.choice(INTS + FLOATS + TEXTS + world.enums))
    if kind == "scenario":
        return RUN_SCENARIO[name](world)
    if kind == "buffer":
        obj = world.instance_of(owner)
        how = rng.randrange(4)
        # Copies of the whole buffer only up to COPY_BYTES: an image of 65536 x 65536 is a valid object
        # whose pages stay unwritten until something copies them.
        if how == 0:
            view = memoryview(obj)
            return (view.tobytes() if view.nbytes <= COPY_BYTES or view.ndim == 0 else bytes(view[:1]))[:16]
        view = world.np.asarray(obj)
        if how == 2 and view.flags.writeable and view.size:
            view.reshape(-1)[rng.randrange(view.size)] = 0  # a stale view's write must reach nothing live
        if how == 3 and view.dtype != object:
            whole = view.nbytes <= COPY_BYTES or view.ndim == 0
            return world.np.array(obj).sum() if whole else world.np.array(view[:1]).sum() + view[-1:].sum()
        return view.shape
    raise AssertionError(kind)


def describe(target, seed, index):
    return "seed %d call %d: %s" % (seed, index, target[0])


def run_batch(seed, start, count, trace=False, abort_at=None, skip=()):
    """Runs calls start .. start+count-1 of a seeded run in this process;
    returns (failures, labels called). Targets come in shuffled rounds, so
    every callable is reached once a batch holds as many calls as there are
    callables."""
    import numpy as np
    import PyTavix as tx
    import tavix_sim as sim

    targets = all_targets(tx)
    world = World(tx, sim, np, random.Random("%d/%d" % (seed, start)))
    failures, called, round_ = [], set(), []
    for index in range(start, start + count):
        if (index - start) % REBUILD == 0:
            world.rebuild()
        if not round_:
            round_ = list(targets)
            world.rng.shuffle(round_)
        target = round_.pop()
        if trace:
            print(describe(target, seed, index), file=sys.stderr, flush=True)
        called.add(target[0])
        if index in skip:
            continue  # crashed in an earlier run of this batch
        if index == abort_at:
            os.abort()  # lets a test prove that a crash is reported
        try:
            invoke(world, target)
        except BaseException as exc:  # noqa: B902  every outcome is judged
            if isinstance(exc, KeyboardInterrupt):
                raise
            problem = verdict(exc)
            if problem:
                failures.append("%s: %s (%s)" % (describe(target, seed, index), problem, str(exc)[:200]))
    sim.reset()
    return failures, sorted(called)


# ---------------------------------------------------------------- driver

def limit_address_space():
    """MemoryError, not the machine's memory, when a batch asks for too much. AddressSanitizer
    reserves terabytes of address space up front: under it the limit is left off."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard == resource.RLIM_INFINITY or hard > ADDRESS_SPACE:
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, hard))


def child_main(args):
    limit_address_space()
    os.chdir(args.dir)
    # Device.Print and the like write to C stdout: keep it off our channel.
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    skip = {int(i) for i in args.skip.split(",") if i}
    failures, called = run_batch(args.seed, args.start, args.calls, trace=args.trace, abort_at=args.abort_at,
                                 skip=skip)
    os.dup2(saved, 1)
    os.write(1, json.dumps({"failures": failures, "called": called, "peak_kb": peak_resident_kb()}).encode())


def peak_resident_kb():
    """The most memory this process has held resident (VmHWM), in kB; 0 where /proc does not say."""
    try:
        with open("/proc/self/status") as status:
            return next((int(line.split()[1]) for line in status if line.startswith("VmHWM:")), 0)
    except OSError:
        return 0


def run_child(seed, start, count, workdir, trace=False, abort_at=None, skip=()):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", "--seed", str(seed), "--start", str(start),
           "--calls", str(count), "--dir", str(workdir), "--skip", ",".join(map(str, sorted(skip)))]
    cmd += ["--trace"] if trace else []
    if abort_at is not None:
        cmd += ["--abort-at", str(abort_at)]
    env = dict(os.environ)  # the child runs in workdir: make a relative PYTHONPATH absolute
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    try:
        proc = subprocess.run(cmd, capture_output=True, timeout=HANG_SECONDS, cwd=workdir, env=env)
    except subprocess.TimeoutExpired as exc:
        last = (exc.stderr or b"").decode(errors="replace").strip().splitlines()[-1:] or ["?"]
        return None, "hang (over %d s) in batch seed %d start %d; last call: %s" % (
            HANG_SECONDS, seed, start, last[0])
    if proc.returncode != 0:
        lines = proc.stderr.decode(errors="replace").strip().splitlines()
        calls = [line for line in lines if line.startswith("seed ")]
        return None, "crash (exit %d) in batch seed %d start %d; last call: %s; %s" % (
            proc.returncode, seed, start, calls[-1] if calls else "?", " | ".join(lines[-3:]))
    return json.loads(proc.stdout.decode()), None


def crashed_call(report):
    """The index of the call a crash report names, or None."""
    match = re.search(r"last call: seed \d+ call (\d+):", report)
    return int(match.group(1)) if match else None


def run_batch_to_the_end(seed, start, count, workdir, abort_at=None):
    """Runs one batch; a crash is traced to name its call, and the batch is run again without that call
    until it ends, so that every crashing call is counted. Returns (result or None, crash reports)."""
    skip, crashes = set(), []
    while True:
        result, crash = run_child(seed, start, count, workdir, abort_at=abort_at, skip=skip)
        if not crash:
            return result, crashes
        _, traced = run_child(seed, start, count, workdir, trace=True, abort_at=abort_at, skip=skip)
        crashes.append(traced or crash)
        index = crashed_call(traced or "")
        if index is None or index in skip or len(crashes) >= MAX_CRASHES_PER_BATCH or crash.startswith("hang"):
            return None, crashes
        skip.add(index)


def drive(seed, calls, workdir, batch=BATCH, log=None, abort_at=None, stats=None):
    """Runs `calls` calls in batches of child processes; returns (failures, labels called). `stats`, when
    given, receives the largest resident memory of a batch that ended ("peak_mb")."""
    failures, called = [], set()
    crashes = hangs = peak_kb = 0
    for start in range(0, calls, batch):
        count = min(batch, calls - start)
        result, crashed = run_batch_to_the_end(seed, start, count, workdir, abort_at=abort_at)
        failures += crashed
        crashes += sum(1 for c in crashed if c.startswith("crash"))
        hangs += sum(1 for c in crashed if c.startswith("hang"))
        if result:
            failures += result["failures"]
            called.update(result["called"])
            peak_kb = max(peak_kb, result["peak_kb"])
        if log:
            log("%d/%d calls, %d failures (%d crashes, %d hangs), batch peak %d MB" % (
                start + count, calls, len(failures), crashes, hangs, peak_kb // 1024))
    if stats is not None:
        stats["peak_mb"] = peak_kb // 1024
    return failures, called


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=BATCH)
    parser.add_argument("--start", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--dir", default=None, help="working directory for files written (default: a new tmp dir)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--trace", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--abort-at", type=int, default=None, help=argparse.SUPPRESS)
    parser.add_argument("--skip", default="", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child_main(args)
    workdir = args.dir or tempfile.mkdtemp(prefix="badinput-")
    stats = {}
    failures, called = drive(args.seed, args.calls, workdir, args.batch,
                             log=lambda s: print(s, file=sys.stderr, flush=True), abort_at=args.abort_at, stats=stats)
    for f in failures:
        print(f)
    print("%d calls, seed %d, %d callables reached, %d failures, largest batch resident %d MB" % (
        args.calls, args.seed, len(called), len(failures), stats["peak_mb"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
