"""What the X1 and X2 tests share: the device, the open camera, the call log
and record comparisons."""
import re
import struct

import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls

GIGE_SN = "TD2G25020412"  # supports X1 and X2


def float32(value):
    """The float32 nearest to value, widened back to a Python float."""
    return struct.unpack("f", struct.pack("f", value))[0]


@pytest.fixture
def device():
    tx.SystemInit()
    found = tx.SystemFindDevice(GIGE_SN)
    assert found.IsValid()
    return found


def open_camera(cls, device):
    camera = cls.Create(device)
    assert camera.IsValid() and camera.Open()
    tavix_sim.clear_calls()
    return camera


def registered_members(cls):
    """Member names in the order they were defined, __init__ included."""
    return [name for name in vars(cls) if not name.startswith("_") or name == "__init__"]


def overload_signatures(function):
    return re.findall(r"^\d+\. (.*)$", function.__doc__, re.MULTILINE)


def only_call(name):
    """The single logged call of the entry point `name`."""
    found = sdk_calls(name)
    assert len(found) == 1, [c["name"] for c in tavix_sim.calls()]
    return found[0]


def address(obj):
    return tavix_sim.record_address(obj)


def refused(function, *args, **kwargs):
    """The call raises the incompatible-arguments TypeError before any SDK call."""
    tavix_sim.clear_calls()
    with pytest.raises(TypeError):
        function(*args, **kwargs)
    assert tavix_sim.calls() == []


def record_values(record):
    """Every field of a capture options record, the HDR tables included."""
    cls = type(record)
    values = {}
    for name, attribute in vars(cls).items():
        if isinstance(attribute, property):
            value = getattr(record, name)
            if isinstance(value, tx.ROI):
                value = (value.x, value.y, value.width, value.height)
            values[name] = value
        elif name.startswith("GetHDR"):
            values[name] = [getattr(record, name)(i) for i in range(3)]
    return values


def first_failure_writing_nothing(name, out):
    """The next call of `name` fails and writes none of the given out-values."""
    tavix_sim.inject(name, result=False, out=out, write=False)
