"""Text arguments and the texts of the virtual device's messages."""
import pathlib
import re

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


class BytesPath:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, raw):
        self.raw = raw

    def __fspath__(self):
        return self.raw


def camera(cls, sn):
    tx.SystemInit()
    return cls.Create(tx.SystemFindDevice(sn))


# Every binding that takes a file name: the call, and the entry point that logs the name.
FILE_NAME_CALLS = {
    name: (TEXT_CALLS[name], name.replace(".", "::"))
    for name in ["Image.CreateFromFile", "Image.SaveImage", "PointMap.CreateFromFile", "PointMap.Save",
                 "PointMap.SaveWithImage", "Mesh.Save", "DepthMap.SaveDepthMap"]
}
FILE_NAME_CALLS["PointMap.SaveWithImage"] = (TEXT_CALLS["PointMap.SaveWithImage"], "PointMap::Save")
for cls, sn in [(tx.X1, "TS1U24110137"), (tx.X2, "TD2G25020412")]:
    for member in ["SaveEncodedImagesData", "LoadSettingFromFile", "SaveSettingToFile"]:
        FILE_NAME_CALLS[f"{cls.__name__}.{member}"] = (
            lambda t, cls=cls, sn=sn, member=member: getattr(camera(cls, sn), member)(t),
            f"{cls.__name__}::{member}")


def logged_file_name(name, argument):
    call, entry_point = FILE_NAME_CALLS[name]
    tavix_sim.clear_calls()
    call(argument)
    (logged,) = sdk_calls(entry_point)
    return logged["args"]["filename"]


@pytest.mark.parametrize("name", FILE_NAME_CALLS)
def test_file_names_take_paths_and_the_sdk_gets_the_same_bytes(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    text = "sub/café.bin"
    assert logged_file_name(name, text) == text.encode()
    assert logged_file_name(name, pathlib.Path(text)) == text.encode()
    assert logged_file_name(name, tmp_path / text) == str(tmp_path / text).encode()
    raw = b"sub/caf\xe9.bin"  # not UTF-8: passed as it is, like bytes
    assert logged_file_name(name, BytesPath(raw)) == logged_file_name(name, raw) == raw


@pytest.mark.parametrize("name", FILE_NAME_CALLS)
def test_a_path_holding_a_nul_is_refused_before_the_sdk(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    call, entry_point = FILE_NAME_CALLS[name]
    for path in [pathlib.PurePosixPath("n.png\x00.txt"), BytesPath(b"n.png\x00.txt")]:
        tavix_sim.clear_calls()
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call(path)
        assert not sdk_calls(entry_point)
    assert list(tmp_path.iterdir()) == []


class FailingPath:
    def __fspath__(self):
        raise RuntimeError("no path here")


class NumberPath:
    def __fspath__(self):
        return 3


@pytest.mark.parametrize("path, error, message", [
    (FailingPath(), RuntimeError, "no path here"),
    (NumberPath(), TypeError, "__fspath__"),
    (3, TypeError, "incompatible function arguments"),
])
def test_what_os_fspath_refuses_is_refused_before_the_sdk(path, error, message):
    img = image()
    tavix_sim.clear_calls()
    with pytest.raises(error, match=message):
        img.SaveImage(path)
    assert sdk_calls() == []


# Texts that are not file names take no path: (target, call on it, entry point).
OTHER_TEXTS = {
    "SystemFindDevice": (lambda: tx.SystemInit(), lambda _, t: tx.SystemFindDevice(t), "SystemFindDevice"),
    "Device.SetNetworkConfig": (device, lambda dev, t: dev.SetNetworkConfig(
        tx.NetworkDevice_LightMachine, tx.NetworkType_STATIC, t, "255.255.255.0", "0.0.0.0"),
        "Device::SetNetworkConfig"),
    "X1.SetUserSetName": (lambda: camera(tx.X1, "TS1U24110137"), lambda cam, t: cam.SetUserSetName(1, t),
                          "X1::SetUserSetName"),
    "X2.SetUserSetName": (lambda: camera(tx.X2, "TD2G25020412"), lambda cam, t: cam.SetUserSetName(1, t),
                          "X2::SetUserSetName"),
}


@pytest.mark.parametrize("name", OTHER_TEXTS)
@pytest.mark.parametrize("path", [pathlib.Path("TD2G25020412"), BytesPath(b"TD2G25020412")],
                         ids=["Path", "bytes PathLike"])
def test_other_texts_refuse_paths(name, path):
    make, call, entry_point = OTHER_TEXTS[name]
    target = make()
    call(target, "TD2G25020412")  # the same call with a str reaches the SDK
    assert len(sdk_calls(entry_point)) == 1
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(target, path)
    assert len(sdk_calls(entry_point)) == 1


@pytest.mark.parametrize("name", FILE_NAME_CALLS)
def test_file_name_signatures_still_read_str(name):
    cls, member = name.split(".")
    signature = getattr(getattr(tx, cls), member).__doc__.splitlines()[0]
    assert re.search(r"\b(arg0|filename): str\b", signature), signature
