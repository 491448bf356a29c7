"""No member of any class can be reached with a wrong `self`.

The classes and members are discovered from the module, so classes added
later are covered without touching this file. Each member is called with
arguments made from its own signature, so that only `self` can be wrong.
"""
import re

import numpy as np
import pytest
import tavix_sim

import PyTavix

from conftest import sdk_calls


def classes():
    return [c for c in vars(PyTavix).values() if isinstance(c, type)]


def signatures(function):
    """The parameter lists (name, type, has default) of each overload."""
    lines = (function.__doc__ or "").splitlines()
    found = []
    for line in lines:
        match = re.match(r"^(?:\d+\. )?\w*\((.*)\) -> .*$", line)
        if match and not line.startswith(function.__name__ + "(*args"):
            found.append(parameters(match.group(1)))
    return found


def parameters(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(<":
            depth += 1
        elif ch in "])>":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    result = []
    for part in parts:
        declared, _, default = part.partition(" = ")
        name, _, kind = declared.partition(": ")
        result.append((name, kind, bool(default)))
    return result


def instance(cls):
    """A live object of `cls`, or None when the module gives no way to make one."""
    if hasattr(cls, "__members__"):
        return next(iter(cls.__members__.values()))
    if cls is PyTavix.Device:
        PyTavix.SystemInit()
        return PyTavix.SystemListDevices(PyTavix.All)[1][0]
    if cls is PyTavix.DeviceInfo:
        return instance(PyTavix.Device).GetDeviceInfo()[1]
    try:
        return cls()
    except TypeError:
        return None


def argument(kind, tmp_path):
    simple = {"str": str(tmp_path / "self.bin"), "bytes": b"self", "int": 0, "float": 0.0,
              "bool": False, "List[float]": [0.0], "List[int]": [0]}
    if kind in simple:
        return simple[kind]
    if kind.startswith("numpy.ndarray"):
        return np.zeros(16)
    # A class registered after the member shows under its C++ name.
    name = kind.split(".")[-1].split("::")[-1]
    if (kind.startswith("PyTavix.") or "::" in kind) and isinstance(getattr(PyTavix, name, None), type):
        return instance(getattr(PyTavix, name))
    return None


def members():
    """(class, method or property accessor) of every class of the module."""
    for cls in classes():
        for name, member in vars(cls).items():
            if type(member) is property:
                for accessor, function in (("get", member.fget), ("set", member.fset)):
                    if function is not None:
                        yield pytest.param(cls, function, id=f"{cls.__name__}.{name}.{accessor}")
            # pybind11's cross-module hook takes any object and checks it itself.
            elif type(member).__name__ == "instancemethod" and name != "_pybind11_conduit_v1_":
                yield pytest.param(cls, getattr(cls, name), id=f"{cls.__name__}.{name}")


def call_arguments(function, tmp_path):
    """(type of self, arguments after self) for each overload."""
    for params in signatures(function):
        if params:
            yield params[0][1], [argument(kind, tmp_path) for _, kind, default in params[1:] if not default]


def other_instance(cls):
    return PyTavix.ROI() if cls is not PyTavix.ROI else PyTavix.Size()


def test_the_discovery_finds_the_members_that_crashed():
    ids = {p.id for p in members()}
    assert {"Image.GetType", "PointMap.Clone", "Device.IsValid", "CorrespondMap.IsValid",
            "Size.width.set", "DeviceInfo.name.get"} <= ids


@pytest.mark.parametrize("cls, function", list(members()))
def test_a_wrong_self_is_refused_before_the_sdk(cls, function, tmp_path):
    overloads = list(call_arguments(function, tmp_path))
    assert overloads, f"no signature in {function.__doc__!r}"
    own = instance(cls)
    for self_kind, args in overloads:
        if self_kind == "object":
            # pybind11's own enumeration members take any object and touch no SDK.
            for wrong in (None, other_instance(cls)):
                tavix_sim.clear_calls()
                try:
                    function(wrong, *args)
                except (TypeError, AttributeError):
                    pass
                assert sdk_calls() == []
            continue
        if own is not None:
            # The arguments fit: with the right self there is no TypeError.
            function(own, *args)
        for wrong in (None, other_instance(cls)):
            tavix_sim.clear_calls()
            with pytest.raises(TypeError):
                function(wrong, *args)
            assert sdk_calls() == []


def unmade_members():
    """(class, member) of every class of PyTavix and tavix_sim but those that make the object:
    __init__, and __setstate__, through which pickle makes what it made by __new__."""
    for param in members():
        if not param.id.endswith((".__init__", ".__setstate__")):
            yield param
    bare = tavix_sim.Bare
    yield pytest.param(bare, bare.IsValid, id="tavix_sim.Bare.IsValid")


@pytest.mark.parametrize("cls, function", list(unmade_members()))
def test_an_object_made_by_new_alone_is_refused_before_the_sdk(cls, function, tmp_path):
    overloads = list(call_arguments(function, tmp_path))
    assert overloads, f"no signature in {function.__doc__!r}"
    for _, args in overloads:
        unmade = cls.__new__(cls)
        tavix_sim.clear_calls()
        with pytest.raises(TypeError, match="__new__ without __init__"):
            function(unmade, *args)
        assert sdk_calls() == []


@pytest.mark.parametrize("cls, works", [
    (PyTavix.Size, lambda size: size.width == 0),
    (PyTavix.Image, lambda image: image.IsValid() is False),
    (PyTavix.Compensator_FixedMarkers, lambda c: c.Apply(PyTavix.PointMap())[0] is False),
    (tavix_sim.Bare, lambda bare: bare.IsValid() is False),
], ids=lambda v: getattr(v, "__name__", ""))
def test_an_object_made_by_new_works_once_its_init_has_run(cls, works):
    obj = cls.__new__(cls)
    obj.__init__()
    assert works(obj)
