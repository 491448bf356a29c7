"""The last error: set by a failing call only, kept by successes and state
queries, one per thread."""
import threading

import pytest
import tavix_sim

import PyTavix as tx


def fail_to_load():
    img = tx.Image.CreateFromFile("missing.png")
    assert tx.GetLastError() == -6
    return img


def test_the_cause_of_a_failed_load_survives_the_validity_check():
    img = tx.Image.CreateFromFile("missing.png")
    if not img.IsValid():
        message = tx.GetLastErrorMessage()
    assert "missing.png" in message
    assert tx.GetLastError() == -6


def state_queries():
    """Every argument-less Is... member of every class, on an object of it."""
    tx.SystemInit()
    device = tx.SystemListDevices(tx.All)[1][0]
    objects = {tx.Device: device}
    for cls in (c for c in vars(tx).values() if isinstance(c, type) and not hasattr(c, "__members__")):
        try:
            objects.setdefault(cls, cls())
        except TypeError:
            continue
    for cls, obj in objects.items():
        for name in dir(cls):
            member = getattr(cls, name)
            if name.startswith("Is") and callable(member) and "(self: PyTavix." in (member.__doc__ or "") \
                    and ", " not in member.__doc__.splitlines()[0]:
                yield f"{cls.__name__}.{name}", getattr(obj, name)
    yield "SystemIsInited", tx.SystemIsInited


def test_state_queries_include_those_that_cleared_the_error():
    names = [name for name, _ in state_queries()]
    assert {"Image.IsValid", "PointMap.IsValid", "Device.IsValid", "Mesh.IsValid",
            "CorrespondMap.IsValid", "SystemIsInited"} <= set(names)


def test_state_queries_on_valid_and_empty_objects_keep_the_last_error():
    queries = list(state_queries())
    fail_to_load()
    cause = (tx.GetLastError(), tx.GetLastErrorMessage())
    for name, query in queries:
        query()
        assert (tx.GetLastError(), tx.GetLastErrorMessage()) == cause, name


@pytest.mark.parametrize("succeed", [
    lambda: tx.ImageCreate(tx.Mono8, tx.Size(4, 3)),
    lambda: tavix_sim.make_pointmap(__import__("numpy").zeros((2, 2, 3))).Clone(),
    tx.SystemInit,
    tx.GetVersion,
    lambda: tx.ImageTypeToString(tx.RGB8),
], ids=["ImageCreate", "PointMap.Clone", "SystemInit", "GetVersion", "ImageTypeToString"])
def test_a_call_that_succeeds_keeps_the_last_error(succeed):
    fail_to_load()
    assert succeed()
    assert tx.GetLastError() == -6
    assert "missing.png" in tx.GetLastErrorMessage()


def test_a_later_failure_replaces_the_cause():
    fail_to_load()
    tx.Image().SaveImage("x.png")
    assert tx.GetLastError() == -2
    assert "image" in tx.GetLastErrorMessage()


def test_the_last_error_belongs_to_the_calling_thread():
    seen = {}

    def other():
        seen["before"] = (tx.GetLastError(), tx.GetLastErrorMessage())
        tx.Image().SaveImage("x.png")
        seen["after"] = tx.GetLastError()

    fail_to_load()
    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert seen == {"before": (0, "no error"), "after": -2}
    assert tx.GetLastError() == -6
