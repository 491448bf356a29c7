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
