"""Text arguments and the texts of the virtual device's messages."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx
from conftest import sdk_calls


def image():
    return tavix_sim.make_image(np.zeros((2, 3), np.uint8))


def pointmap():
    return tavix_sim.make_pointmap(np.zeros((2, 3, 3)))


def device():
    tx.SystemInit()
    return tx.SystemFindDevice("TD2G25020412")


# Every binding that takes a text, as a call of that text.
TEXT_CALLS = {
    "Image.CreateFromFile": lambda t: tx.Image.CreateFromFile(t),
    "Image.SaveImage": lambda t: image().SaveImage(t),
    "PointMap.CreateFromFile": lambda t: tx.PointMap.CreateFromFile(t, tx.Size(0, 0), tx.Meter),
    "PointMap.Save": lambda t: pointmap().Save(t),
    "PointMap.SaveWithImage": lambda t: pointmap().SaveWithImage(t, image()),
    "Mesh.Save": lambda t: tx.Mesh.CreateFromPointMap(pointmap(), 1.0).Save(t, tx.Meter),
    "DepthMap.SaveDepthMap": lambda t: tavix_sim.make_depth_map(np.ones((2, 3))).SaveDepthMap(t, True),
    "SystemFindDevice": lambda t: tx.SystemFindDevice(t),
    "Device.SetNetworkConfig address": lambda t: device().SetNetworkConfig(
        tx.NetworkDevice_LightMachine, tx.NetworkType_STATIC, t, "255.255.255.0", "0.0.0.0"),
    "Device.SetNetworkConfig mask": lambda t: device().SetNetworkConfig(
        tx.NetworkDevice_LightMachine, tx.NetworkType_STATIC, "192.168.10.20", t, "0.0.0.0"),
    "Device.SetNetworkConfig gateway": lambda t: device().SetNetworkConfig(
        tx.NetworkDevice_LightMachine, tx.NetworkType_STATIC, "192.168.10.20", "255.255.255.0", t),
}


@pytest.mark.parametrize("form", [str, lambda s: s.encode(), lambda s: bytearray(s.encode())],
                         ids=["str", "bytes", "bytearray"])
@pytest.mark.parametrize("name", TEXT_CALLS)
def test_a_text_holding_a_nul_is_refused_before_the_sdk(name, form, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    call = TEXT_CALLS[name]
    call("warm-up")  # makes the objects' own SDK calls once, so the log shows only the refusal
    tavix_sim.clear_calls()
    with pytest.raises(ValueError, match="^embedded null byte$"):
        TEXT_CALLS[name](form("n.png\x00.txt"))
    refused = name.split(" ")[0].replace(".", "::")
    assert not [c for c in sdk_calls() if c["name"] == refused]
    assert sorted(p.name for p in tmp_path.iterdir()) in ([], ["warm-up"])


@pytest.mark.parametrize("text, logged", [
    (None, None), ("TD2G25020412", b"TD2G25020412"), (b"TD2G25020412", b"TD2G25020412"),
    (bytearray(b"TD2G25020412"), b"TD2G25020412"), ("", b""), (b"\xff", b"\xff"),
])
def test_texts_without_a_nul_still_reach_the_sdk(text, logged):
    tx.SystemInit()
    tx.SystemFindDevice(text)
    (call,) = sdk_calls("SystemFindDevice")
    assert call["args"]["serial_number"] == logged


def test_a_nul_cannot_shorten_a_file_name(tmp_path):
    img = image()
    with pytest.raises(ValueError):
        img.SaveImage(str(tmp_path / "n.png\x00.txt"))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("raw, shown", [
    (b"\xff", "\\xff"),
    (b"caf\xe9", "caf\\xe9"),                       # Latin-1, not UTF-8
    (b"\xc0\xaf", "\\xc0\\xaf"),                    # overlong "/"
    (b"\xed\xa0\x80", "\\xed\\xa0\\x80"),           # a surrogate
    (b"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"),  # past U+10FFFF
    (b"\xe2\x82", "\\xe2\\x82"),                    # cut short
    ("café €😀".encode(), "café €😀"),             # valid UTF-8 stays as it is
])
@pytest.mark.parametrize("fail", [
    lambda name: tx.Image.CreateFromFile(name),
    lambda name: tx.PointMap.CreateFromFile(name, tx.Size(0, 0), tx.Meter),
    lambda name: image().SaveImage(b"no-such-dir/" + name),
    lambda name: tavix_sim.make_depth_map(np.ones((2, 2))).SaveDepthMap(b"no-such-dir/" + name, False),
], ids=["Image.CreateFromFile", "PointMap.CreateFromFile", "Image.SaveImage", "DepthMap.SaveDepthMap"])
def test_messages_quote_file_names_as_valid_utf8(tmp_path, monkeypatch, fail, raw, shown):
    monkeypatch.chdir(tmp_path)
    fail(b"missing-" + raw + b".bin")
    assert tx.GetLastError() == -6
    assert "missing-" + shown + ".bin" in tx.GetLastErrorMessage()


def test_messages_quote_file_contents_as_valid_utf8(tmp_path):
    path = tmp_path / "bad.ply"
    path.write_bytes(b"ply\nformat bin\xffary 1.0\nend_header\n")
    assert not tx.PointMap.CreateFromFile(str(path), tx.Size(0, 0), tx.Meter).IsValid()
    assert "bin\\xffary" in tx.GetLastErrorMessage()
