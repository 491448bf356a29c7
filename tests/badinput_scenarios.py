"""Scenarios of the bad-input driver (badinput.py): sequences of calls that
single calls with generated arguments do not reach. Each takes the driver's
World and counts as one call."""

SCENARIOS = ("capture with options", "replay another frame", "member of an object made by __new__",
             "tools on mixed inputs", "shutdown under open cameras", "line scan")


BOARD_WIDTH, BOARD_HEIGHT, BOARD_FOCAL = 320, 240, 500.0  # the smallest views whose markers the tools find
BOARD_INTRINSIC = [BOARD_FOCAL, 0, BOARD_WIDTH / 2, 0, BOARD_FOCAL, BOARD_HEIGHT / 2, 0, 0, 1]


def board_pose(np, rx, ry, rz, t):
    """The 4 x 4 transform rotating by ry after rx after rz (degrees), then moving by t (metres)."""
    def rot(axis, degrees):
        a = np.radians(degrees)
        c, s = np.cos(a), np.sin(a)
        i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
        r = np.eye(3)
        r[i, i], r[i, j], r[j, i], r[j, j] = c, -s, s, c
        return r
    m = np.eye(4)
    m[:3, :3] = rot("y", ry) @ rot("x", rx) @ rot("z", rz)
    m[:3, 3] = t
    return m


def board_views(sim, np, jitter=None):
    """Three poses of the calibration board as (device pixels, device points, external camera pixels):
    views from which GetExternalCameraExtrinsicMatrix solves the external camera's pose, so that calls
    that keep them reach the marker detection and the pose solver. jitter(): degrees added to each angle."""
    k = np.array(BOARD_INTRINSIC)
    to_external = board_pose(np, 3, -12, 0, [0.08, 0.01, 0.02])
    turn = jitter or (lambda: 0.0)
    views = []
    for i, (rx, ry, rz, t) in enumerate(((-10, 15, 0, [0.0, 0.0, 0.5]), (0, -20, 25, [0.02, -0.01, 0.55]),
                                        (25, 5, 0, [-0.01, 0.02, 0.48]))):
        pose = board_pose(np, rx + turn(), ry + turn(), rz + turn(), t)
        pixels, points = sim.render_board(BOARD_WIDTH, BOARD_HEIGHT, k, pose.ravel(), seed=i)
        external, _ = sim.render_board(BOARD_WIDTH, BOARD_HEIGHT, k, (to_external @ pose).ravel(), seed=10 + i)
        views.append((pixels, points, external))
    return views


def scenario_targets():
    return [("scenario: " + name, "scenario", None, name, [[]]) for name in SCENARIOS]


def toggled_options(world, cls):
    """A capture option record with one bool option toggled, or several, and sometimes a number at an edge."""
    rng, record = world.rng, cls()
    flags = [n for n in world.settable(cls) if isinstance(getattr(record, n), bool)]
    for name in [rng.choice(flags)] if rng.random() < 0.5 else rng.sample(flags, rng.randrange(1, len(flags) + 1)):
        setattr(record, name, not getattr(record, name))
    if rng.random() < 0.3:
        name = rng.choice(world.settable(cls))
        try:
            setattr(record, name, rng.choice(world.edge_numbers))
        except world.expected:
            pass
    return record


def capture_with_options(world):
    tx, np, rng = world.tx, world.np, world.rng
    cam = rng.choice(world.cameras)
    x2 = isinstance(cam, tx.X2)
    opts = toggled_options(world, tx.X2_CaptureOptions if x2 else tx.X1_CaptureOptions)
    if x2 and rng.random() < 0.2:
        ok = cam.Capture2D(rng.choice([tx.CameraID_Left, tx.CameraID_Right, tx.CameraID_Both]), opts)
    else:
        ok = cam.Capture(opts)
    if not ok:
        return
    got = [cam.GetPointMap(), cam.GetDepthMap(), cam.GetConfidenceMap()]
    got += [cam.GetImage(tx.CameraID_Left), cam.GetImage(tx.CameraID_Right), cam.GetCorrespondMap()] if x2 else \
        [cam.GetImage()]
    if rng.random() < 0.1:
        got.append(cam.GetMesh())
    for obj in got:
        if not isinstance(obj, tx.Mesh):
            float(np.asarray(obj).sum())
    world.objects[rng.randrange(len(world.objects))] = rng.choice(got)


def member_of_unmade(world):
    """A method or property of an object whose __init__ never ran: TypeError, never a call."""
    rng = world.rng
    obj = rng.choice(world.unmade)
    cls = type(obj)
    members = [(n, m) for n, m in vars(cls).items() if not n.startswith("__") and n != "_pybind11_conduit_v1_"]
    if not members:
        return
    name, member = rng.choice(members)
    if isinstance(member, property):
        return member.fget(obj) if rng.random() < 0.5 or member.fset is None else member.fset(obj, world.value())
    args = [world.typed(k) for k in rng.choice(world.arities(getattr(cls, name)))]
    return getattr(obj, name)(*args)


def external_views(world):
    """Three (image, point map, external pixels) views, each valid, empty, destroyed, unmade or mis-sized."""
    tx, np, rng = world.tx, world.np, world.rng
    args = []
    for image, pointmap, pixels in world.board_views:
        pick = rng.random()
        if pick < 0.15:
            image = rng.choice([tx.Image(), world.gone_image, tx.Image.__new__(tx.Image)])
        elif pick < 0.3:
            pointmap = rng.choice([tx.PointMap(), world.gone_pointmap, world.small_pointmap])
        elif pick < 0.45:
            pixels = rng.choice([pixels[::2], pixels.T, pixels[:, ::-1], pixels.ravel()[:-1],
                                 np.zeros(0, np.uint8), pixels.astype(np.float64)])
        args += [image, pointmap, pixels]
    return args


def tools_on_mixed_inputs(world):
    tx, rng = world.tx, world.rng
    w, h = BOARD_WIDTH, BOARD_HEIGHT
    width, height = rng.choice([(w, h)] * 3 + [(h, w), (8, 8), (7, 9), (1, 1), (w, h - 1), (0, 0), (-w, h)])
    intrinsic = rng.choice([BOARD_INTRINSIC] * 3 + [[], [0.0] * 9, [1.0] * 8, [float("nan")] * 9])
    distortion = rng.choice([[], [0.0] * 5, [1e6] * 5, [0.0] * 4])
    views = external_views(world)
    which = rng.randrange(3)
    if which == 0:
        return tx.GetExternalCameraExtrinsicMatrix(*views, width, height, intrinsic, distortion)
    if which == 1:
        image, pointmap = views[0], views[1]
        return tx.TestAccuracy(image, pointmap, intrinsic, distortion, rng.choice([0, 1, 3, 7, -1]),
                               rng.choice([0, 1, 4, 9]), rng.choice([0.0, 10.0, -1.0, float("nan")]))
    compensator = tx.Compensator_FixedMarkers()
    compensator.Initialize(views[1], views[0], rng.choice([0, 1, 3, 100]))
    compensator.Update(views[4], views[3])
    return compensator.Apply(views[7])


def shutdown_under_open_cameras(world):
    tx, rng = world.tx, world.rng
    if rng.random() < 0.5:
        tx.SystemShutdown()
    else:
        tx.Device.Destroy(rng.choice([o for o in world.objects if isinstance(o, tx.Device)] or [tx.Device()]))
    if rng.random() < 0.7:
        tx.SystemInit()
    cam = rng.choice(world.cameras)
    for step in rng.sample(["Open", "Capture", "Close", "IsOpen", "StartFixedLineScan", "IsValid"], 3):
        if hasattr(cam, step):
            getattr(cam, step)()


def line_scan(world):
    tx, rng = world.tx, world.rng
    cams = [c for c in world.cameras if isinstance(c, tx.X2)]
    cam = rng.choice(cams)
    opts = toggled_options(world, tx.X2_CaptureOptions)
    opts.line_scanner_scan_time_ms = rng.choice([1, 5, 20, 60000, 0, -1])
    cam.StartFixedLineScan(opts)
    if rng.random() < 0.5:
        cam.StopFixedLineScan()
    return world.np.asarray(cam.GetFixedLineScanPointMap()).shape


RUN_SCENARIO = {"capture with options": capture_with_options,
                "replay another frame": lambda w: w.replay(w.rng.choice(w.serials)),
                "member of an object made by __new__": member_of_unmade,
                "tools on mixed inputs": tools_on_mixed_inputs,
                "shutdown under open cameras": shutdown_under_open_cameras,
                "line scan": line_scan}
