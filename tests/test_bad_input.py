"""A short seeded run of the bad-input driver, and the driver's own checks."""
import os
import sys

import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

sys.path.insert(0, os.path.dirname(__file__))
import badinput  # noqa: E402
import fuzz_extrinsic  # noqa: E402


def test_short_run_ends_only_in_results_or_errors_that_name_the_cause(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    around = set(os.listdir(tmp_path))
    stats = {}
    failures, called = badinput.drive(seed=11, calls=3000, workdir=work, batch=1500, stats=stats)
    assert failures == []
    assert stats["peak_mb"] > 0  # each batch reports what it held, for the long run's summary
    # Each batch reaches every callable, the ones added later included.
    assert called == {target[0] for target in badinput.all_targets(tx)}
    # Files are written, and only inside the working directory.
    assert len(os.listdir(work)) > 1
    assert set(os.listdir(tmp_path)) == around


@pytest.mark.parametrize("label", ["ImageCreate", "Image()", "Image.Clone", "Mesh buffer", "PointMap buffer",
                                   "NormalData buffer", "X1.Capture", "X2.GetCorrespondMap",
                                   "X1_CaptureOptions.roi set", "DeviceInfo.sn get", "Mesh.CreateFromPointMap"])
def test_discovery_finds_every_kind_of_callable(label):
    assert label in {target[0] for target in badinput.discover(tx)}


def test_discovery_takes_the_parameter_types_of_every_overload():
    overloads = {target[0]: target[4] for target in badinput.discover(tx)}
    assert sorted(overloads["X1.Capture"]) == [[], ["PyTavix.X1_CaptureOptions"]]
    assert overloads["Image.SaveImage"] == [["str"]]


@pytest.mark.parametrize("exc, acceptable", [
    (ValueError("embedded null byte"), True),
    (TypeError("Image.Clone(): incompatible function arguments"), True),
    (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"), True),
    (SystemError("error return without exception set"), False),
    (RuntimeError("Unable to convert function return value"), False),
    (KeyError("sn"), False),
    (BufferError("pybind11_getbuffer(): Internal error"), False),
    (BufferError("Error getting buffer"), False),
    (ValueError(""), False),
    (OverflowError(), False),
])
def test_outcomes_are_judged(exc, acceptable):
    assert (badinput.verdict(exc) is None) == acceptable


def test_a_crash_in_a_batch_is_reported_with_the_seed_and_call(tmp_path):
    failures, _ = badinput.drive(seed=3, calls=60, workdir=tmp_path, batch=40, abort_at=45)
    assert len(failures) == 1
    assert failures[0].startswith("crash") and "last call: seed 3 call 45:" in failures[0]


# Faults the driver found.

def test_x2_capture_of_a_replayed_frame_smaller_than_the_camera_stays_in_the_frame(tmp_path):
    points = np.linspace(0.1, 1.0, 12 * 16 * 3).reshape(12, 16, 3)
    frame = str(tmp_path / "frame.ply")
    assert tavix_sim.make_pointmap(points).Save(frame, tx.Meter)
    tx.SystemInit()
    tavix_sim.replay(badinput.GIGE_SN, frame)
    camera = tx.X2.Create(tx.SystemFindDevice(badinput.GIGE_SN))
    assert camera.Open()
    assert camera.Capture(), tx.GetLastErrorMessage()
    for frame_object in (camera.GetPointMap(), camera.GetCorrespondMap()):
        size = frame_object.GetSize()
        assert (size.width, size.height) == (16, 12)
    assert np.asarray(camera.GetCorrespondMap()).shape == (12, 16, 2)


# --- the targeted driver of the external camera's extrinsic matrix ------------------------------

def test_extrinsic_sweep_ends_in_results_or_errors_and_reaches_the_solver():
    failures, outcomes = fuzz_extrinsic.drive(seed=1, start=0, calls=len(fuzz_extrinsic.SWEEP))
    assert failures == []
    assert sum(outcomes.values()) == len(fuzz_extrinsic.SWEEP)
    # Valid views solve; mismatched views and finite garbage intrinsics reach the pose solver and fail there.
    assert outcomes["True"] >= 100 and outcomes["False: no camera pose fits the markers"] >= 30


def test_extrinsic_driver_names_the_call_that_crashed_and_goes_on():
    failures, outcomes = fuzz_extrinsic.drive(seed=1, start=0, calls=30, batch=20, abort_at=25)
    assert len(failures) == 1 and failures[0].startswith("crash (exit -6): seed 1 call 25: images [")
    assert sum(outcomes.values()) == 29
