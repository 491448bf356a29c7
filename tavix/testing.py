"""pytest plugin for tests against the virtual device. Enable it with

    pytest_plugins = ["tavix.testing"]

Fixtures:

- `virtual_camera`: a fresh virtual bus (tavix_sim.reset()), its capture
  noise seeded with `virtual_camera_seed`, and an open tavix.Camera of the
  device `virtual_camera_serial` (None: the first device, the USB X1). After
  the test the camera is closed, and a test that left SDK objects alive
  fails at teardown with the list of them; then the bus is reset again.
- `virtual_camera_seed` (1) and `virtual_camera_serial` (None): override
  them in a test module or conftest to choose another seed or device.

Device handles are left out of the leak check: discovery keeps one per
device until the SDK stops, by design.
"""
from typing import Any, Iterator, List, Optional

import pytest
import tavix_sim

from .camera import Camera, open_camera


def sdk_leaks() -> List[Any]:
    """The SDK objects alive now, Device handles of discovery aside."""
    return [entry for entry in tavix_sim.live_objects() if entry["kind"] != "Device"]


def describe_leak(entry: Any) -> str:
    index, generation = entry["handle"]
    size = entry["size"]
    shape = f" {size[0]}x{size[1]}" if size else ""
    return f"{entry['kind']}{shape} (handle {index}:{generation}, {entry['bytes']} bytes)"


@pytest.fixture
def virtual_camera_seed() -> int:
    """The seed of the virtual device's capture noise."""
    return 1


@pytest.fixture
def virtual_camera_serial() -> Optional[str]:
    """The serial number of the device `virtual_camera` opens (None: the first one)."""
    return None


@pytest.fixture
def virtual_camera(virtual_camera_seed: int, virtual_camera_serial: Optional[str]) -> Iterator[Camera]:
    """An open camera on a fresh, seeded virtual device; the test fails if it leaks SDK objects."""
    tavix_sim.reset()
    tavix_sim.set_seed(virtual_camera_seed)
    camera = open_camera(virtual_camera_serial)
    yield camera
    camera.close()
    leaked = sdk_leaks()
    tavix_sim.reset()
    if leaked:
        pytest.fail("the test left SDK objects alive:\n" + "\n".join(f"  {describe_leak(e)}" for e in leaked),
                    pytrace=False)
