"""The console's report of live SDK objects, for finding what a script forgot
to destroy."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls


def device():
    tx.SystemInit()
    return tx.SystemFindDevice("TD2G25020412")


# kind: (make, destroy or None, size, bytes of data storage)
KINDS = {
    "Image": (lambda: tx.ImageCreate(tx.RGB8, tx.Size(5, 4)), lambda o: tx.ImageDestroy(o), (5, 4), 60),
    "PointMap": (lambda: tavix_sim.make_pointmap(np.zeros((4, 5, 3)), np.zeros((4, 5, 3))),
                 tx.PointMapDestroy, (5, 4), 2 * 4 * 5 * 3 * 8),
    "DepthMap": (lambda: tavix_sim.make_depth_map(np.ones((4, 5))), None, (5, 4), 160),
    "ConfidenceMap": (lambda: tavix_sim.make_confidence_map(np.ones((4, 5))), None, (5, 4), 160),
    "CorrespondMap": (lambda: tavix_sim.make_correspond_map(np.ones((4, 5, 2))), None, (5, 4), 320),
    "Mesh": (lambda: tx.Mesh.CreateFromPointMapData(tx.Size(2, 2), np.zeros((2, 2, 3)), 1.0),
             tx.Mesh.Destroy, (2, 2), 4 * 3 * 8 + 2 * 3 * 4),
    "Device": (device, tx.Device.Destroy, None, 0),
}


def test_nothing_is_alive_after_reset():
    assert tavix_sim.live_objects() == []


@pytest.mark.parametrize("kind", KINDS)
def test_a_live_object_is_reported_until_reset(kind):
    make, _, size, held = KINDS[kind]
    obj = make()
    tavix_sim.clear_calls()
    live = tavix_sim.live_objects()
    assert sdk_calls() == []
    assert {"kind": kind, "handle": tavix_sim.handle(obj), "size": size, "bytes": held} in live
    del obj  # dropping the Python object releases nothing: the leak stays visible
    assert tavix_sim.live_objects() == live
    tavix_sim.reset()
    assert tavix_sim.live_objects() == []


@pytest.mark.parametrize("kind", [k for k, v in KINDS.items() if v[1] is not None])
def test_destroy_takes_an_object_off_the_report(kind):
    make, destroy, _, _ = KINDS[kind]
    dropped = make()
    kept = make() if kind != "Device" else None  # a device has one handle at a time
    destroy(dropped)
    handles = [o["handle"] for o in tavix_sim.live_objects() if o["kind"] == kind]
    assert handles == ([tavix_sim.handle(kept)] if kept is not None else [])


def test_memory_the_caller_lent_is_not_counted():
    pixels = np.zeros((4, 5), np.uint8)
    img = tavix_sim.make_image(pixels, wrap=True)
    (entry,) = tavix_sim.live_objects()
    assert (entry["kind"], entry["size"], entry["bytes"]) == ("Image", (5, 4), 0)
    tx.ImageDestroy(img)


def test_objects_are_listed_by_kind_then_handle():
    images = [tx.ImageCreate(tx.Mono8, tx.Size(1, 1)) for _ in range(3)]
    pm = tx.PointMapCreate(tx.PointsOnly, tx.Size(1, 1))
    dev = device()
    assert [(o["kind"], o["handle"]) for o in tavix_sim.live_objects()] == (
        [("Device", tavix_sim.handle(dev))] + sorted(("Image", tavix_sim.handle(i)) for i in images)
        + [("PointMap", tavix_sim.handle(pm))])
