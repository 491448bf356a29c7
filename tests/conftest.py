import contextlib
import resource
import signal

import pytest
import tavix_sim

import PyTavix  # noqa: F401  (imported once, before any reset)


@pytest.fixture(autouse=True)
def sim():
    """The virtual device in its initial state, with an empty call log."""
    tavix_sim.reset()
    yield tavix_sim
    tavix_sim.reset()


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
