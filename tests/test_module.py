"""Module entry, namespace order, version and error functions."""
import glob
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls

MODULE_DIR = os.path.dirname(tx.__file__)


def run_python(code, python=sys.executable):
    return subprocess.run([python, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          cwd=MODULE_DIR if python != sys.executable else None)


def test_import_runs_only_roi_constructors_and_leaves_sdk_stopped():
    result = run_python("""
        import tavix_sim
        tavix_sim.clear_calls()
        import PyTavix
        names = {c["name"] for c in tavix_sim.calls()}
        print(sorted(names))
        print(tavix_sim.system_inited())
    """)
    assert result.returncode == 0, result.stderr
    names, inited = result.stdout.split("\n")[:2]
    assert set(eval(names)) <= {"ROI::ROI"}
    assert inited == "False"


def other_pythons():
    """One interpreter of each other CPython 3 minor version found on the machine."""
    candidates = [shutil.which(f"python3.{minor}") for minor in range(6, 16)]
    candidates += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
    candidates += sorted(glob.glob("/usr/bin/python3.*[0-9]"))
    found = {}
    for path in filter(None, candidates):
        probe = subprocess.run([path, "-c", "import sys; print(sys.version_info[1])"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and probe.stdout.strip().isdigit():
            minor = int(probe.stdout)
            if minor != sys.version_info.minor:
                found.setdefault(minor, path)
    return [found[minor] for minor in sorted(found)]


@pytest.mark.skipif(not other_pythons(), reason="no other CPython on this machine")
@pytest.mark.parametrize("python", other_pythons())
def test_import_under_another_python_fails_with_version_mismatch(python, tmp_path):
    built = glob.glob(os.path.join(MODULE_DIR, "PyTavix*.so")) + \
        glob.glob(os.path.join(MODULE_DIR, "PyTavix*.pyd"))
    assert built
    shutil.copy(built[0], tmp_path / ("PyTavix" + os.path.splitext(built[0])[1]))
    shutil.copytree(os.path.join(MODULE_DIR, "PyTavix.libs"), tmp_path / "PyTavix.libs")
    code = textwrap.dedent(f"""
        import json, os, sys
        sys.path.insert(0, {str(tmp_path)!r})
        sys.setdlopenflags(os.RTLD_LAZY)  # let the entry point itself do the check
        try:
            import PyTavix
            message = None
        except ImportError as e:
            message = str(e)
        print(json.dumps([message, sys.version]))
    """)
    result = subprocess.run([python, "-c", code], capture_output=True, text=True)
    message, version = json.loads(result.stdout)
    built_for = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert message == (f"Python version mismatch: module was compiled for Python {built_for}, "
                       f"but the interpreter version is incompatible: {version}.")


# The registration steps in order; the cameras and tools from X1 on are
# checked once they are built.
STEPS = [
    "GetVersion", "GetLastError", "GetLastErrorMessage", "Size", "ROI", "ROIRange", "CameraID",
    "PortType", "CameraTempSelector", "ProjectorColor", "BalanceSelector", "NetworkType",
    "NetworkDevice", "X1CustomTransformCoordinate", "X2CustomTransformCoordinate", "DeviceInfo",
    "Device", "SystemListDeviceTypeEnum", "PointMapUnitEnum", "SystemListDeviceTypeToString",
    "SystemListDevices", "ImageTypeEnum", "ProtectiveCoverStatus", "ImageTypeToString",
    "ImageTypeGetPixelSize", "ImageCreate", "ImageDestroy", "Image", "DepthMap", "ConfidenceMap",
    "CorrespondMap", "PointMapTypeEnum", "PointMapTypeToString", "PointMapCreate",
    "PointMapDestroy", "PointMap", "Mesh", "NormalData", "SystemInit", "SystemIsInited",
    "SystemShutdown", "SystemFindDevice", "X1_CaptureOptions", "X1_CustomTransformOptions",
    "SmoothnessLevel", "CaptureMode", "TriggerMode", "X1", "X2_CaptureOptions",
    "X2_CustomTransformOptions", "X2", "Compensator_FixedMarkers",
    "GetExternalCameraExtrinsicMatrix", "GetExternalCameraPointMap", "CodedCircleMarkerType",
    "CodedCircleMarker", "DetectCodedCircleMarker", "DetectConcentricCircleMarker2d",
    "DetectConcentricCircleMarker3d", "GetTwoCameraTransformByCodedCircleMarker",
    "TransformPointCloud", "TestAccuracy",
]


def test_namespace_holds_the_registered_names_in_order():
    built = STEPS[:STEPS.index("X1")] + [n for n in STEPS[STEPS.index("X1"):] if hasattr(tx, n)]
    expected = []
    for name in built:
        expected.append(name)
        if hasattr(getattr(tx, name), "__members__"):
            # An overwritten export keeps the place of its first assignment.
            expected += [m for m in getattr(tx, name).__members__ if m not in expected]
    assert [n for n in vars(tx) if not n.startswith("__")] == expected


def test_later_exports_overwrite_earlier_ones():
    assert getattr(tx, "None") is getattr(tx.PointMapTypeEnum, "None")
    assert getattr(tx, "None") is not getattr(tx.ImageTypeEnum, "None")
    assert tx.CoordinateSelect_CaliBoard is tx.X2CustomTransformCoordinate.CoordinateSelect_CaliBoard
    assert tx.CoordinateSelect_CaliBoard.value == 3
    assert tx.CoordinateSelect_Disabled is tx.X2CustomTransformCoordinate.CoordinateSelect_Disabled
    assert tx.CoordinateSelect_Camera is tx.X1CustomTransformCoordinate.CoordinateSelect_Camera


def test_module_has_no_docstring_and_functions_have_signatures():
    assert tx.__doc__ is None
    assert tx.GetVersion.__doc__.startswith("GetVersion() -> str")
    assert tx.GetLastError.__doc__.startswith("GetLastError() -> int")


@pytest.mark.parametrize("function, sdk_name", [
    (tx.GetVersion, "GetVersion"),
    (tx.GetLastError, "GetLastError"),
    (tx.GetLastErrorMessage, "GetLastErrorMessage"),
])
def test_error_and_version_functions_release_the_gil(function, sdk_name):
    function()
    (call,) = sdk_calls(sdk_name)
    assert call["gil_held"] is False


def test_version_text():
    assert isinstance(tx.GetVersion(), str) and tx.GetVersion()


# Every binding that returns an SDK text: (call, entry point).
SDK_TEXTS = [
    (lambda: tx.GetVersion(), "GetVersion"),
    (lambda: tx.GetLastErrorMessage(), "GetLastErrorMessage"),
    (lambda: tx.SystemListDeviceTypeToString(tx.All), "SystemListDeviceType::ToString"),
    (lambda: tx.ImageTypeToString(tx.Mono8), "ImageType::ToString"),
    (lambda: tx.PointMapTypeToString(tx.PointsOnly), "PointMapType::ToString"),
]
NULLABLE_TEXTS = [t for t in SDK_TEXTS if t[1] != "GetLastErrorMessage"]  # never null


@pytest.mark.parametrize("call, name", SDK_TEXTS, ids=[t[1] for t in SDK_TEXTS])
@pytest.mark.parametrize("answer, expected", [("Farbe", "Farbe"), (b"caf\xc3\xa9", "caf\u00e9")])
def test_sdk_texts_are_decoded_as_utf8(sim, call, name, answer, expected):
    sim.inject(name, result=answer)
    assert call() == expected


@pytest.mark.parametrize("call, name", NULLABLE_TEXTS, ids=[t[1] for t in NULLABLE_TEXTS])
def test_null_sdk_text_gives_none(sim, call, name):
    sim.inject(name, result=None)
    assert call() is None


@pytest.mark.parametrize("call, name", SDK_TEXTS, ids=[t[1] for t in SDK_TEXTS])
def test_non_utf8_sdk_text_raises_after_the_call(sim, call, name):
    sim.inject(name, result=b"bad \xff text")
    with pytest.raises(UnicodeDecodeError):
        call()
    assert len(sdk_calls(name)) == 1


def test_last_error_reports_what_the_sdk_keeps(sim):
    sim.inject("GetLastError", result=-42)
    sim.inject("GetLastErrorMessage", result="caf\u00e9 failed")
    assert tx.GetLastError() == -42
    assert tx.GetLastErrorMessage() == "caf\u00e9 failed"


def test_functions_take_no_arguments():
    with pytest.raises(TypeError):
        tx.GetVersion(1)
    assert sdk_calls() == []


def test_no_dynamic_attributes_on_classes():
    with pytest.raises(AttributeError):
        tx.Size().depth = 3
