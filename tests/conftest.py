import contextlib
import resource
import signal

import numpy as np
import pytest
import tavix_sim

import PyTavix  # imported once, before any reset


@pytest.fixture(scope="session", autouse=True)
def kept_renders():
    """Cameras of the same model in the same scene share their render across
    tests instead of rendering again (about half a second each); the renders
    are the same either way (tests/test_renders.py)."""
    before = tavix_sim.keep_renders(6)
    yield
    tavix_sim.keep_renders(before)


@pytest.fixture(autouse=True)
def sim():
    """The virtual device in its initial state, with an empty call log."""
    tavix_sim.reset()
    yield tavix_sim
    tavix_sim.reset()


@pytest.fixture
def stereo():
    """The default GigE device's X2, open."""
    PyTavix.SystemInit()
    camera = PyTavix.X2.Create(PyTavix.SystemFindDevice("TD2G25020412"))
    assert camera.Open()
    yield camera
    camera.Close()
    PyTavix.X2.Destroy(camera)


def sdk_calls(name=None):
    """The call log, or the calls of one entry point."""
    return [c for c in tavix_sim.calls() if name is None or c["name"] == name]


@contextlib.contextmanager
def file_size_limit(limit):
    """Writes beyond `limit` bytes fail with EFBIG instead of killing the process."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)


def project(points, k, d):
    """Brown-Conrady projection of camera-frame points (N, 3) to pixels."""
    a, b = points[:, 0] / points[:, 2], points[:, 1] / points[:, 2]
    k1, k2, p1, p2, k3 = d
    r2 = a * a + b * b
    radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
    xd = a * radial + 2 * p1 * a * b + p2 * (r2 + 2 * a * a)
    yd = b * radial + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b
    return k[0, 0] * xd + k[0, 2], k[1, 1] * yd + k[1, 2]


def plane_in_front(serial, distance=0.45, tilt_deg=15):
    """Make the scene one plane `distance` in front of the camera of `serial`,
    tilted about the camera's x axis; returns its pose (plane to world)."""
    pose = np.array(tavix_sim.camera_model(serial)["pose"])
    t = np.radians(tilt_deg)
    tilt = np.array([[1, 0, 0], [0, np.cos(t), -np.sin(t)], [0, np.sin(t), np.cos(t)]])
    plane = np.eye(4)
    plane[:3, :3] = pose[:3, :3] @ tilt
    plane[:3, 3] = pose[:3, 3] + distance * pose[:3, 2]
    tavix_sim.set_scene("plane", plane)
    return plane


def robust_sigma(r):
    """Standard deviation from the median absolute deviation: blind to outliers."""
    return 1.4826 * np.median(np.abs(r - np.median(r)))


def assert_empty_view(obj, item_format, shape):
    """A view without elements that NumPy takes: the element type and rank kept, at a real address."""
    view = memoryview(obj)
    assert (view.nbytes, view.format, view.shape) == (0, item_format, shape)
    array = np.asarray(view)  # the same export: an injected answer serves one call
    assert (array.size, array.shape) == (0, shape)
