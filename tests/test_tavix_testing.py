"""The pytest plugin tavix.testing, run on small test files by pytester."""
import re

# Imported before pytester's in-process runs, which unload what a run
# imported first: an extension module cannot be loaded twice.
import numpy  # noqa: F401
import PyTavix  # noqa: F401
import tavix.testing  # noqa: F401
import tavix_sim

pytest_plugins = ["pytester"]

HEADER = """
import numpy as np
import pytest

import PyTavix as tx
import tavix
import tavix_sim

pytest_plugins = ["tavix.testing"]
"""


def run(pytester, body):
    pytester.makepyfile(HEADER + body)
    return pytester.runpytest("-p", "no:cacheprovider")


def test_the_fixture_gives_an_open_camera_on_a_fresh_seeded_device(pytester):
    result = run(pytester, """
def test_camera(virtual_camera):
    names = [c["name"] for c in tavix_sim.calls()]
    assert names[-1] == "X1::Open" and names.count("X1::Create") == 1
    assert isinstance(virtual_camera, tavix.Camera) and virtual_camera.sdk.IsOpen()
    assert tavix_sim.seed() == 1 and virtual_camera.serial == "TS1U24110137"

class TestOverrides:
    @pytest.fixture
    def virtual_camera_seed(self):
        return 7

    @pytest.fixture
    def virtual_camera_serial(self):
        return "TD2G25020412"

    def test_other_seed_and_device(self, virtual_camera):
        assert tavix_sim.seed() == 7 and virtual_camera.stereo
""")
    result.assert_outcomes(passed=2)


def test_the_same_seed_gives_the_same_frame(pytester):
    result = run(pytester, """
frames = []

@pytest.mark.parametrize("round", [1, 2])
def test_capture(virtual_camera, round):
    frames.append(virtual_camera.capture().points)
    if round == 2:
        np.testing.assert_array_equal(frames[0], frames[1])
""")
    result.assert_outcomes(passed=2)


def test_a_leak_is_reported_with_what_leaked(pytester):
    result = run(pytester, """
def test_leaks(virtual_camera):
    tx.ImageCreate(tx.Mono8, tx.Size(4, 3))
    tx.X1.Create(tx.SystemFindDevice("TD2G25020412"))

def test_clean(virtual_camera):
    image = tx.ImageCreate(tx.Mono8, tx.Size(4, 3))
    tx.ImageDestroy(image)
    virtual_camera.capture()
""")
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["*ERROR at teardown of test_leaks*", "*the test left SDK objects alive:*"])
    text = result.stdout.str()
    assert re.search(r"^ +X1 \(handle \d+:\d+, 0 bytes\)$", text, re.M)
    assert re.search(r"^ +Image 4x3 \(handle \d+:\d+, 12 bytes\)$", text, re.M)
    assert "test_clean" not in "".join(line for line in result.outlines if "ERROR" in line)
    assert tavix_sim.live_objects() == []  # the plugin reset the bus after the leak


def test_a_failing_test_still_closes_its_camera(pytester):
    result = run(pytester, """
def test_fails(virtual_camera):
    virtual_camera.capture()
    assert False, "on purpose"
""")
    result.assert_outcomes(failed=1)
    assert "left SDK objects alive" not in result.stdout.str()
