"""The call log's records: arguments in call order whatever their kind, the
latest calls kept, calls from several threads each logged once."""
import threading

import numpy as np
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls


def test_arguments_keep_their_order_and_values_when_texts_and_arrays_mix_with_scalars(tmp_path):
    pm = tavix_sim.make_pointmap(np.zeros((2, 2, 3)))
    img = tavix_sim.make_image(np.zeros((2, 2), np.uint8))
    path = str(tmp_path / "a.ply").encode()
    pm.SaveWithImage(path, img, tx.Meter, False)
    points = np.zeros((2, 3, 3))
    tx.Mesh.CreateFromPointMapData(tx.Size(3, 2), points, 0.25)
    tx.SystemInit()
    dev = tx.SystemFindDevice("TD2G25020412")
    dev.SetNetworkConfig(tx.NetworkDevice_LightMachine, tx.NetworkType_STATIC, "10.0.0.2", None, b"\xff")
    (save,) = sdk_calls("PointMap::Save")
    assert list(save["args"].items()) == [
        ("handle", list(tavix_sim.handle(pm))), ("filename", path), ("unit", int(tx.Meter)),
        ("binary", False), ("image", list(tavix_sim.handle(img)))]
    (mesh,) = sdk_calls("Mesh::CreateFromPointMapData")
    assert list(mesh["args"]) == ["size", "points", "max_edge"]
    assert (mesh["args"]["size"], mesh["args"]["max_edge"]) == ([3, 2], 0.25)
    (config,) = sdk_calls("Device::SetNetworkConfig")
    assert list(config["args"].items()) == [
        ("handle", list(tavix_sim.handle(dev))), ("part", int(tx.NetworkDevice_LightMachine)),
        ("type", int(tx.NetworkType_STATIC)), ("address", b"10.0.0.2"), ("mask", None),
        ("gateway", b"\xff")]


def test_the_log_wraps_keeping_the_latest_calls_in_order():
    tx.SystemInit()
    dev = tx.SystemFindDevice("TD2G25020412")
    tavix_sim.clear_calls()
    for i in range(100_000 + 7):
        tx.ImageTypeGetPixelSize(tx.Mono8 if i % 2 else tx.RGB8)
    dev.IsValid()
    log = tavix_sim.calls()
    assert len(log) == 100_000
    assert log[-1]["name"] == "Device::IsValid"
    types = [c["args"]["type"] for c in log[:-1]]
    assert types[0] == int(tx.RGB8)  # calls 0 to 7 went first; call 8 (even: RGB8) is the oldest kept
    assert all(a != b for a, b in zip(types, types[1:]))


def test_clear_calls_empties_the_log_and_later_calls_show():
    tx.GetVersion()
    tavix_sim.clear_calls()
    assert tavix_sim.calls() == []
    tx.SystemIsInited()
    assert [c["name"] for c in tavix_sim.calls()] == ["SystemIsInited"]


def test_calls_from_several_threads_are_each_logged_once_in_their_thread_order():
    images = [tx.ImageCreate(tx.Mono8, tx.Size(1, 1)) for _ in range(4)]
    tavix_sim.clear_calls()

    def work(img):
        for i in range(3000):
            img.SaveImage(f"/nonexistent/{i}.png")

    threads = [threading.Thread(target=work, args=(img,)) for img in images]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    log = sdk_calls("Image::SaveImage")
    assert len(log) == 4 * 3000
    for img in images:
        mine = [c["args"]["filename"] for c in log if c["args"]["handle"] == list(tavix_sim.handle(img))]
        assert mine == [f"/nonexistent/{i}.png".encode() for i in range(3000)]
        assert all(c["gil_held"] is False for c in log)
