"""The console: injected answers, the call log, and empty handles that never crash."""
import subprocess
import sys

import pytest

KINDS = ["Device", "Image", "PointMap", "DepthMap", "ConfidenceMap", "CorrespondMap", "Mesh",
         "X1", "X2"]


@pytest.mark.parametrize("kind", KINDS)
def test_call_on_empty_handle_fails_with_last_error(sim, kind):
    ok, code, message = sim.probe_empty_handle(kind)
    assert ok is False
    assert code != 0
    assert message


def test_injected_answer_is_used_once_then_forgotten(sim):
    import PyTavix as tx
    sim.inject("GetVersion", result="v9")
    assert tx.GetVersion() == "v9"
    assert tx.GetVersion() != "v9"
    sim.inject("GetVersion", result="v9", times=-1)
    assert [tx.GetVersion() for _ in range(3)] == ["v9"] * 3
    sim.reset()
    assert tx.GetVersion() != "v9"


@pytest.mark.parametrize("pending", [None, -1, 2])
def test_injection_for_zero_calls_answers_none(sim, pending):
    import PyTavix as tx
    if pending is not None:
        sim.inject("GetVersion", result="v8", times=pending)
    sim.inject("GetVersion", result="v9", times=0)
    assert [tx.GetVersion() for _ in range(3)] == [tx.GetVersion()] * 3
    assert tx.GetVersion() not in ("v8", "v9")
    assert not any(c["injected"] for c in sim.calls())


def test_call_log_keeps_the_latest_calls(sim):
    import PyTavix as tx
    tx.GetVersion()
    for _ in range(100_000):
        tx.GetLastError()
    log = sim.calls()
    assert len(log) == 100_000
    assert all(c["name"] == "GetLastError" for c in log)  # the oldest call went first


@pytest.mark.parametrize("injected, expected", [(-7.0, -7), (float("nan"), 0), (1e30, 0), (-1e30, 0)])
def test_injected_floats_convert_to_integer_results(sim, injected, expected):
    import PyTavix as tx
    sim.inject("GetLastError", result=injected)
    assert tx.GetLastError() == expected


def test_console_imported_first_still_hands_out_pytavix_objects():
    # A fresh interpreter: tavix_sim must bring the classes it returns.
    code = (
        "import numpy as np, tavix_sim\n"
        "img = tavix_sim.make_image(np.zeros((2, 3), np.uint8))\n"
        "print(type(img).__module__, type(img).__name__, img.GetSize().width)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["PyTavix", "Image", "3"]
