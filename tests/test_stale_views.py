"""Views kept past Destroy or reset: a caller's mistake that the virtual device
makes harmless and visible. They read zeros, and their writes reach no live
object and no allocator state."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

H, W = 300, 400  # large enough that heap storage would be returned to the system


def image(value=7):
    return tavix_sim.make_image(np.full((H, W, 3), value, np.uint8))


def pointmap(value=0.5):
    return tavix_sim.make_pointmap(np.full((H, W, 3), value), np.full((H, W, 3), value))


def normals_of(pm):
    return np.asarray(pm.GetNormalDataPtr())


# kind: (make, view, destroy)
KINDS = {
    "image": (image, np.asarray, lambda o: tx.ImageDestroy(o, no_reuse=True)),
    "points": (pointmap, np.asarray, tx.PointMapDestroy),
    "normals": (pointmap, normals_of, tx.PointMapDestroy),
    "depth map": (lambda: tavix_sim.make_depth_map(np.full((H, W), 0.5)), np.asarray, None),
    "correspondence map": (lambda: tavix_sim.make_correspond_map(np.full((H, W, 2), 0.5)),
                           np.asarray, None),
}


def end(kind, obj):
    destroy = KINDS[kind][2]
    if destroy is None:
        tavix_sim.reset()
    else:
        destroy(obj)


@pytest.mark.parametrize("kind", KINDS)
def test_a_stale_view_reads_zeros(kind):
    make, view, _ = KINDS[kind]
    obj = make()
    stale = view(obj)
    assert stale.any()
    end(kind, obj)
    assert not stale.any()


@pytest.mark.parametrize("kind", KINDS)
def test_writes_through_a_stale_view_reach_no_live_object(kind):
    make, view, _ = KINDS[kind]
    obj = make()
    stale = view(obj)
    end(kind, obj)
    fresh = [make() for _ in range(4)]
    reference = view(fresh[0]).copy()
    stale[...] = 1
    for other in fresh:
        assert not np.shares_memory(view(other), stale)
        assert np.array_equal(view(other), reference)
    # Nothing of the allocator's own was overwritten: objects keep coming and going.
    for _ in range(40):
        end(kind, make())
    assert np.array_equal(view(make()), reference)


def test_reset_leaves_every_kind_of_stale_view_readable_as_zeros():
    objects = {kind: KINDS[kind][0]() for kind in KINDS}
    views = {kind: KINDS[kind][1](obj) for kind, obj in objects.items()}
    tavix_sim.reset()
    assert {kind: bool(v.any()) for kind, v in views.items()} == {kind: False for kind in KINDS}


def test_normal_data_of_a_destroyed_point_map_reads_zeros():
    pm = pointmap()
    normals = pm.GetNormalDataPtr()
    tx.PointMapDestroy(pm)
    assert not np.asarray(normals).any()
    assert normals.IsValid()  # the snapshot does not know: the rule is on the caller


def test_storage_kept_for_reuse_is_seen_again_by_the_next_object_of_its_size():
    first = image(7)
    stale = np.asarray(first)
    tx.ImageDestroy(first, no_reuse=False)
    second = image(9)
    assert tavix_sim.data_pointer(second) == stale.ctypes.data
    assert (stale == 9).all()  # by design: the pool hands the same storage on
