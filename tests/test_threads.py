"""Data objects shared between threads, destroyed under running calls, or gone stale by reset."""
import threading

import numpy as np
import pytest

import PyTavix as tx
import tavix_sim

RNG = np.random.default_rng(5)
PIXELS = RNG.integers(0, 256, size=(48, 64, 3), dtype=np.uint8)
POINTS = RNG.uniform(-1.0, 1.0, size=(24, 32, 3))
NORMALS = RNG.normal(size=(24, 32, 3))


def whole_image(img):
    return np.array_equal(np.asarray(img), PIXELS)


def whole_point_map(pm):
    return np.array_equal(np.asarray(pm), POINTS) and np.array_equal(
        np.asarray(pm.GetNormalDataPtr()), NORMALS)


def whole_mesh(mesh):
    size = mesh.GetSize()
    return (size.width, size.height) == (32, 24)


# kind: (make, destroy, save, suffix, whole copy)
KINDS = {
    "image kept for reuse": (lambda: tavix_sim.make_image(PIXELS),
                             lambda img: tx.ImageDestroy(img, no_reuse=False),
                             lambda img, path: img.SaveImage(path), "png", whole_image),
    "image released": (lambda: tavix_sim.make_image(PIXELS),
                       lambda img: tx.ImageDestroy(img, no_reuse=True),
                       lambda img, path: img.SaveImage(path), "png", whole_image),
    "point map": (lambda: tavix_sim.make_pointmap(POINTS, NORMALS), tx.PointMapDestroy,
                  lambda pm, path: pm.Save(path), "ply", whole_point_map),
    "mesh": (lambda: tx.Mesh.CreateFromPointMap(tavix_sim.make_pointmap(POINTS), 10.0),
             tx.Mesh.Destroy, lambda mesh, path: mesh.Save(path, tx.Meter), "ply", whole_mesh),
}


def run_together(*targets):
    threads = [threading.Thread(target=t) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


@pytest.mark.parametrize("kind", KINDS)
def test_clones_and_saves_racing_destroy_are_whole_or_fail_as_invalid(tmp_path, kind):
    make, destroy, save, suffix, whole = KINDS[kind]
    objects = [make() for _ in range(40)]
    clones, saves = [], []

    def clone_all():
        for obj in objects:
            copy = obj.Clone()
            clones.append((copy, tx.GetLastError()))

    def save_all(worker):
        for i, obj in enumerate(objects):
            path = tmp_path / f"{worker}-{i}.{suffix}"
            ok = save(obj, str(path))
            saves.append((ok, tx.GetLastError(), path))

    def destroy_all():
        for obj in objects:
            destroy(obj)

    run_together(clone_all, lambda: save_all("a"), destroy_all, clone_all, lambda: save_all("b"))
    assert not any(obj.IsValid() for obj in objects)
    # A success leaves the last error as an earlier failure set it.
    for copy, code in clones:
        if copy.IsValid():
            assert whole(copy)
        else:
            assert code == -2
    for ok, code, path in saves:
        assert ok or code == -2
        assert path.exists() is ok


def test_images_kept_for_reuse_never_share_storage_with_live_ones():
    # One thread recycles storage of the very size the other thread clones into.
    live = [tavix_sim.make_image(PIXELS) for _ in range(8)]
    clones = []

    def churn():
        for _ in range(200):
            tx.ImageDestroy(tavix_sim.make_image(np.zeros_like(PIXELS)), no_reuse=False)

    def clone():
        for _ in range(25):
            clones.extend(img.Clone() for img in live)

    run_together(churn, clone, churn)
    addresses = {tavix_sim.data_pointer(img) for img in live + clones}
    assert len(addresses) == len(live) + len(clones)
    assert all(whole_image(img) for img in live + clones)


@pytest.mark.parametrize("kind", KINDS)
def test_handles_from_before_a_reset_stay_invalid_when_their_slots_are_reused(tmp_path, kind):
    make, destroy, save, suffix, whole = KINDS[kind]
    stale = [make() for _ in range(4)]
    tavix_sim.reset()
    fresh = [make() for _ in range(8)]
    for obj in stale:
        assert obj.IsValid() is False
        copy = obj.Clone()
        assert tx.GetLastError() == -2 and copy.IsValid() is False
        assert save(obj, str(tmp_path / f"stale.{suffix}")) is False and tx.GetLastError() == -2
        destroy(obj)
        assert tx.GetLastError() == -2
    assert not (tmp_path / f"stale.{suffix}").exists()
    assert all(obj.IsValid() and whole(obj) for obj in fresh)


# Byte counts past what any allocator can address: refused before memory is asked for.
@pytest.mark.parametrize("make, size", [
    (lambda size: tx.ImageCreate(tx.RGB8, size), tx.Size(2**31 - 1, 2**31 - 1)),
    (lambda size: tx.ImageCreate(tx.BGR8, size), tx.Size(2**31 - 1, 2**31 - 1)),
    (lambda size: tx.PointMapCreate(tx.PointsOnly, size), tx.Size(2**31 - 1, 2**31 - 1)),
    (lambda size: tx.PointMapCreate(tx.PointsNormals, size), tx.Size(2**31 - 1, 2**30)),
    (lambda size: tx.PointMapCreate(tx.PointsOnly, size), tx.Size(2**30, 2**31 - 1)),
], ids=["RGB8", "BGR8", "PointsOnly", "PointsNormals", "PointsOnly-tall"])
def test_sizes_no_memory_can_hold_fail_with_a_message(make, size):
    obj = make(size)
    assert (tx.GetLastError(), tx.GetLastErrorMessage()) == (-3, "size too large")
    assert obj.IsValid() is False


PARTS = [tx.NetworkDevice_LightMachine, tx.NetworkDevice_LeftCamera, tx.NetworkDevice_RightCamera]


def test_devices_configured_at_once_get_distinct_addresses_while_the_bus_is_listed():
    tx.SystemInit()
    serials = [f"GIGE-{i}" for i in range(6)]
    for sn in serials:
        tavix_sim.add_device(sn, type=tx.PortType_GIGE, cameraid=tx.CameraID_Both)
    devices = [tx.SystemFindDevice(sn) for sn in serials]
    statuses = []

    def configure(device):
        def run():
            for _ in range(20):
                statuses.append(device.AutoConfigureNetwork())
        return run

    def browse():
        for _ in range(100):
            status, listed = tx.SystemListDevices(tx.All)
            statuses.append(status)
            tx.Device.Destroy(tx.SystemFindDevice("TS1U24110137"))

    run_together(browse, *(configure(d) for d in devices))
    assert statuses == [0] * len(statuses)
    addresses = [d.GetNetworkConfig(p)[1] for d in devices for p in PARTS]
    assert all(a.startswith(b"192.168.10.") for a in addresses)
    assert len(set(addresses)) == len(addresses) == 18
