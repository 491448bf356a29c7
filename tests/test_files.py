"""Files of the virtual device: depth maps saved by the SDK, PNG and PLY read
and written by its file library, checked against independent readers and
writers (Pillow, plyfile) and against damaged or crafted files."""
import struct
import zlib

import numpy as np
import plyfile
import pytest
from PIL import Image

import PyTavix as tx
import tavix_sim
from conftest import sdk_calls

# Depths in millimetres with the cases the formats must keep apart.
DEPTH = np.array([[0.0, 0.04, 0.05, 1.0],
                  [123.45, 999.99, 6553.5, np.nan],
                  [-3.0, 250.0, 0.1, 4000.06]])


# --------------------------------------------------------------------------
# SaveDepthMap

def test_depth_png_holds_tenths_of_millimetres(tmp_path):
    path = tmp_path / "depth.png"
    assert tavix_sim.make_depth_map(DEPTH).SaveDepthMap(str(path), True) is True
    with Image.open(path) as png:
        assert png.format == "PNG"
        assert png.size == (4, 3)
        assert png.mode in ("I;16", "I")  # 16-bit grey
        stored = np.asarray(png).astype(np.int64)
    expected = np.where(DEPTH > 0, np.floor(np.nan_to_num(DEPTH) * 10 + 0.5), 0).astype(np.int64)
    np.testing.assert_array_equal(stored, expected)
    assert stored[1, 2] == 65535 and stored[1, 3] == 0 and stored[2, 0] == 0


def test_depth_text_is_exact_millimetres(tmp_path):
    path = tmp_path / "depth.txt"
    assert tavix_sim.make_depth_map(DEPTH).SaveDepthMap(str(path), False) is True
    assert path.read_text().startswith("#")
    loaded = np.loadtxt(path)
    np.testing.assert_array_equal(loaded, np.where(DEPTH > 0, np.nan_to_num(DEPTH), 0.0))


def test_depth_beyond_png_range_fails_and_writes_nothing(tmp_path):
    depth = np.array([[1000.0, 6553.6]])
    dm = tavix_sim.make_depth_map(depth)
    path = tmp_path / "far.png"
    assert dm.SaveDepthMap(str(path), True) is False
    assert tx.GetLastError() == -3
    assert "6553.5" in tx.GetLastErrorMessage()
    assert not path.exists()
    # The text form has no range limit.
    assert dm.SaveDepthMap(str(tmp_path / "far.txt"), False) is True
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "far.txt", ndmin=2), depth)


@pytest.mark.parametrize("make, name, code", [
    (lambda: tx.DepthMap(), "x.png", -2),
    (lambda: tavix_sim.make_depth_map(np.ones((2, 2))), None, -3),
    (lambda: tavix_sim.make_depth_map(np.ones((0, 3))), "x.png", -3),
    (lambda: tavix_sim.make_depth_map(np.ones((2, 2))), "missing-dir/x.png", -6),
])
@pytest.mark.parametrize("flag", [True, False])
def test_save_depth_map_failures(tmp_path, monkeypatch, make, name, code, flag):
    monkeypatch.chdir(tmp_path)
    dm = make()
    assert dm.SaveDepthMap(name, flag) is False
    assert tx.GetLastError() == code
    assert tx.GetLastErrorMessage()
    assert list(tmp_path.iterdir()) == []


def test_save_depth_map_releases_the_gil_and_logs_its_arguments(tmp_path):
    dm = tavix_sim.make_depth_map(np.ones((2, 2)))
    path = str(tmp_path / "d.png")
    dm.SaveDepthMap(path, True)
    (call,) = sdk_calls("DepthMap::SaveDepthMap")
    assert call["args"] == {"handle": list(tavix_sim.handle(dm)), "filename": path.encode(),
                            "binary": True}
    assert call["gil_held"] is False


# --------------------------------------------------------------------------
# PNG

def pillow_png(path, array, mode=None, **options):
    Image.fromarray(array, mode).save(path, **options) if mode else \
        Image.fromarray(array).save(path, **options)
    return path


GREY = (np.arange(48 * 64) % 251).astype(np.uint8).reshape(48, 64)
RGB = (np.arange(48 * 64 * 3) % 253).astype(np.uint8).reshape(48, 64, 3)
GREY16 = (np.arange(48 * 64, dtype=np.uint32) * 21 % 65536).astype(np.uint16).reshape(48, 64)


@pytest.mark.parametrize("pixels", [GREY, RGB, GREY16], ids=["grey8", "rgb8", "grey16"])
def test_written_png_decodes_to_the_same_pixels(tmp_path, pixels):
    path = tmp_path / "w.png"
    assert tavix_sim.write_png(str(path), pixels) == (True, "")
    with Image.open(path) as png:
        np.testing.assert_array_equal(np.asarray(png).astype(pixels.dtype), pixels)


def make_rgba(path):
    rgba = np.dstack([RGB, np.full(GREY.shape, 7, np.uint8)])
    Image.fromarray(rgba, "RGBA").save(path)
    return RGB


def make_palette(path):
    img = Image.fromarray(RGB[:, :, 0] // 64 * 64).convert("P")
    img.save(path)
    return np.asarray(img.convert("RGB"))


def make_transparent_palette(path):
    img = Image.fromarray(RGB[:, :, 0] // 64 * 64).convert("P")
    img.save(path, transparency=0)
    return np.asarray(img.convert("RGB"))


def make_grey_alpha(path):
    Image.fromarray(np.dstack([GREY, GREY]), "LA").save(path)
    return GREY


def make_bilevel(path):
    bits = GREY > 100
    Image.fromarray(bits).save(path)
    return np.where(bits, 255, 0).astype(np.uint8)


@pytest.mark.parametrize("make", [
    lambda p: (pillow_png(p, GREY), GREY)[1],
    lambda p: (pillow_png(p, RGB), RGB)[1],
    lambda p: (pillow_png(p, GREY16), GREY16)[1],
    lambda p: (pillow_png(p, GREY, optimize=True), GREY)[1],
    make_rgba, make_palette, make_transparent_palette, make_grey_alpha, make_bilevel,
], ids=["grey8", "rgb8", "grey16", "optimised", "rgba", "palette", "palette-transparency",
        "grey-alpha", "1-bit"])
def test_png_from_pillow_reads_as_grey_or_rgb(tmp_path, make):
    path = tmp_path / "in.png"
    expected = make(str(path))
    ok, message, pixels = tavix_sim.read_png(str(path))
    assert ok, message
    assert pixels.dtype == expected.dtype
    np.testing.assert_array_equal(pixels, expected)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_header(width, height, depth=8, colour=0, idat=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def good_png(tmp_path):
    path = tmp_path / "good.png"
    Image.fromarray(RGB).save(path)
    return path.read_bytes()


@pytest.mark.parametrize("damage", [
    lambda good: b"",
    lambda good: b"not a png at all",
    lambda good: good[:8],
    lambda good: good[:40],
    lambda good: good[: len(good) // 2],
    lambda good: good[:-12],
    lambda good: good[:60] + bytes(b ^ 0x55 for b in good[60:120]) + good[120:],
    lambda good: png_with_header(1_000_000, 1_000_000, idat=zlib.compress(b"\0" * 100)),
    lambda good: png_with_header(30_000, 30_000, depth=16, colour=2,
                                 idat=zlib.compress(b"\0" * 100)),
    lambda good: png_with_header(4, 4, idat=b"garbage"),
    lambda good: png_with_header(0, 4, idat=zlib.compress(b"\0" * 20)),
    lambda good: png_with_header(4, 4, depth=7, idat=zlib.compress(b"\0" * 20)),
], ids=["empty", "text", "signature-only", "cut-in-header", "cut-in-data", "no-end",
        "scrambled", "huge", "oversized", "bad-deflate", "zero-width", "bad-depth"])
def test_damaged_png_fails_cleanly(tmp_path, damage):
    path = tmp_path / "bad.png"
    path.write_bytes(damage(good_png(tmp_path)))
    ok, message, pixels = tavix_sim.read_png(str(path))
    assert ok is False
    assert message
    assert pixels is None


def test_missing_png_fails_with_the_system_reason(tmp_path):
    ok, message, _ = tavix_sim.read_png(str(tmp_path / "nope.png"))
    assert ok is False
    assert "No such file" in message


@pytest.mark.parametrize("pixels", [
    np.zeros((0, 4), np.uint8),
    np.zeros((4, 4, 2), np.uint8),
])
def test_png_writer_refuses_what_it_cannot_store(tmp_path, pixels):
    path = tmp_path / "w.png"
    ok, message = tavix_sim.write_png(str(path), pixels)
    assert ok is False and message
    assert not path.exists()


# --------------------------------------------------------------------------
# PLY

XYZ = np.array([[0.5, -1.25, 1000.0], [1e-9, 2.0 / 3.0, np.pi], [-0.0, 7.0, 1e30],
                [3.0, 4.0, 5.0]])
COLOUR = np.array([[255, 0, 1], [2, 128, 254], [9, 9, 9], [0, 0, 0]], np.uint8)
NORMALS = np.array([[0.0, 0.0, 1.0], [0.6, 0.8, 0.0], [np.nan, np.nan, np.nan], [1.0, 0.0, 0.0]])
PIXEL = np.array([0, 2, 5, 3], np.uint32)
FACES = np.array([[0, 1, 3], [1, 2, 3]], np.uint32)

LAYOUTS = {
    "points": {},
    "colour": {"rgb": COLOUR},
    "normals": {"normals": NORMALS},
    "organised": {"pixel": PIXEL, "grid": (3, 2)},
    "mesh": {"faces": FACES},
    "everything": {"rgb": COLOUR, "normals": NORMALS, "pixel": PIXEL, "grid": (3, 2),
                   "faces": FACES},
}


@pytest.mark.parametrize("binary", [True, False], ids=["binary", "ascii"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_written_ply_reads_in_plyfile(tmp_path, layout, binary):
    extra = LAYOUTS[layout]
    path = tmp_path / "w.ply"
    assert tavix_sim.write_ply(str(path), XYZ, binary=binary, **extra) == (True, "")
    ply = plyfile.PlyData.read(str(path))
    assert ply.text is (not binary)
    if binary:
        assert ply.byte_order == "<"
    vertex = ply["vertex"]
    assert vertex.count == len(XYZ)
    for k, axis in enumerate("xyz"):
        assert vertex[axis].dtype == np.float64
        np.testing.assert_array_equal(vertex[axis], XYZ[:, k])
    if "rgb" in extra:
        for k, channel in enumerate(["red", "green", "blue"]):
            assert vertex[channel].dtype == np.uint8
            np.testing.assert_array_equal(vertex[channel], COLOUR[:, k])
    if "normals" in extra:
        got = np.column_stack([vertex[n] for n in ["nx", "ny", "nz"]])
        np.testing.assert_array_equal(got, NORMALS)
    if "pixel" in extra:
        np.testing.assert_array_equal(vertex["pixel"], PIXEL)
        assert "grid 3 2" in ply.comments
    else:
        assert "pixel" not in [p.name for p in vertex.properties]
    if "faces" in extra:
        faces = np.vstack(ply["face"]["vertex_indices"])
        np.testing.assert_array_equal(faces, FACES)
    else:
        assert "face" not in [e.name for e in ply.elements]


@pytest.mark.parametrize("binary", [True, False], ids=["binary", "ascii"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_written_ply_reads_back_unchanged(tmp_path, layout, binary):
    extra = LAYOUTS[layout]
    path = str(tmp_path / "w.ply")
    assert tavix_sim.write_ply(path, XYZ, binary=binary, **extra)[0]
    ok, message, data = tavix_sim.read_ply(path)
    assert ok, message
    np.testing.assert_array_equal(data["xyz"], XYZ)
    for key in ["rgb", "normals", "pixel"]:
        if key in extra:
            np.testing.assert_array_equal(data[key], extra[key])
        else:
            assert data[key] is None
    assert data["grid"] == extra.get("grid", (0, 0))
    np.testing.assert_array_equal(data["faces"], extra.get("faces", np.zeros((0, 3))))


def plyfile_write(path, vertex_type, faces=None, byte_order="<", text=False, extra_elements=()):
    vertices = np.zeros(len(XYZ), dtype=vertex_type)
    for k, axis in enumerate("xyz"):
        vertices[axis] = XYZ[:, k]
    for name, _ in vertex_type:
        if name in ("red", "green", "blue"):
            vertices[name] = COLOUR[:, ["red", "green", "blue"].index(name)]
        if name in ("nx", "ny", "nz"):
            vertices[name] = NORMALS[:, ["nx", "ny", "nz"].index(name)]
    elements = list(extra_elements) + [plyfile.PlyElement.describe(vertices, "vertex")]
    if faces is not None:
        elements.append(plyfile.PlyElement.describe(faces, "face"))
    plyfile.PlyData(elements, text=text, byte_order=byte_order).write(str(path))


F64 = [("x", "f8"), ("y", "f8"), ("z", "f8")]
F32 = [("x", "f4"), ("y", "f4"), ("z", "f4")]


def polygon_faces():
    faces = np.empty(2, dtype=[("vertex_indices", "O")])
    faces["vertex_indices"] = [np.array([0, 1, 2, 3], np.int32), np.array([3, 2, 1], np.int32)]
    return faces


def camera_element():
    camera = np.array([(1.5, 2)], dtype=[("focal", "f4"), ("id", "i4")])
    return [plyfile.PlyElement.describe(camera, "camera")]


@pytest.mark.parametrize("byte_order, text", [("<", False), (">", False), ("=", True)],
                         ids=["little", "big", "ascii"])
@pytest.mark.parametrize("case", [
    {"vertex_type": F64},
    {"vertex_type": F32},
    {"vertex_type": F64 + [("red", "u1"), ("green", "u1"), ("blue", "u1")]},
    {"vertex_type": [("nx", "f4")] + F64 + [("ny", "f4"), ("nz", "f4"), ("quality", "f4")]},
    {"vertex_type": F32 + [("alpha", "u1")], "faces": "polygons", "extra": "camera"},
], ids=["double", "float", "colour", "normals-and-unknown", "polygons-and-other-element"])
def test_ply_from_plyfile_reads(tmp_path, case, byte_order, text):
    path = tmp_path / "in.ply"
    faces = polygon_faces() if case.get("faces") else None
    extra = camera_element() if case.get("extra") else ()
    plyfile_write(path, case["vertex_type"], faces, byte_order, text, extra)
    ok, message, data = tavix_sim.read_ply(str(path))
    assert ok, message
    single = dict(case["vertex_type"])["x"] == "f4"
    expected = XYZ.astype(np.float32).astype(np.float64) if single else XYZ
    np.testing.assert_array_equal(data["xyz"], expected)
    names = [n for n, _ in case["vertex_type"]]
    if "red" in names:
        np.testing.assert_array_equal(data["rgb"], COLOUR)
    else:
        assert data["rgb"] is None
    if "nx" in names:
        np.testing.assert_array_equal(data["normals"], NORMALS.astype(np.float32))
    else:
        assert data["normals"] is None
    if faces is not None:  # the quad becomes a fan of two triangles
        np.testing.assert_array_equal(data["faces"], [[0, 1, 2], [0, 2, 3], [3, 2, 1]])


HEADER = "ply\nformat {fmt} 1.0\n"


def crafted(fmt, body_header, data):
    return (HEADER.format(fmt=fmt) + body_header + "end_header\n").encode() + data


VERTEX_D = "element vertex {n}\nproperty double x\nproperty double y\nproperty double z\n"
FACE_LIST = "element face {n}\nproperty list {ct} {it} vertex_indices\n"


def doubles(*values):
    return struct.pack("<%dd" % len(values), *values)


@pytest.mark.parametrize("content", [
    b"",
    b"plyx\nformat ascii 1.0\nend_header\n",
    b"ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\n",
    b"ply\n" + b"comment " + b"a" * 70000 + b"\n",
    crafted("binary_middle_endian", VERTEX_D.format(n=1), doubles(1, 2, 3)),
    b"ply\nend_header\n",
    crafted("ascii", "property double x\n" + VERTEX_D.format(n=1), b"1 2 3\n"),
    crafted("ascii", VERTEX_D.format(n="1x"), b"1 2 3\n"),
    crafted("ascii", VERTEX_D.format(n=-1), b"1 2 3\n"),
    crafted("ascii", "element vertex 1\nproperty float128 x\n", b"1\n"),
    crafted("ascii", "element vertex 1\nproperty double x\nproperty double y\n", b"1 2\n"),
    crafted("ascii", "element face 0\nproperty list uchar int vertex_indices\n", b""),
    crafted("ascii", VERTEX_D.format(n=2), b"1 2 3\n4 5\n"),
    crafted("ascii", VERTEX_D.format(n=1), b"1 2 three\n"),
    crafted("ascii", VERTEX_D.format(n=1), b"1 2 " + b"9" * 100 + b"\n"),
    crafted("binary_little_endian", VERTEX_D.format(n=10**15), doubles(1, 2, 3)),
    crafted("binary_little_endian", VERTEX_D.format(n=2**33), doubles(1, 2, 3) * 4),
    crafted("binary_little_endian", VERTEX_D.format(n=2), doubles(1, 2, 3, 4, 5)),
    crafted("binary_little_endian", VERTEX_D.format(n=1) + FACE_LIST.format(n=1, ct="uint", it="uint"),
            doubles(1, 2, 3) + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<3I", 0, 0, 0)),
    crafted("binary_little_endian", VERTEX_D.format(n=1) + FACE_LIST.format(n=1, ct="uchar", it="uint"),
            doubles(1, 2, 3) + struct.pack("<B3I", 3, 0, 0, 1)),
    crafted("binary_little_endian", VERTEX_D.format(n=1) + FACE_LIST.format(n=1, ct="uchar", it="int"),
            doubles(1, 2, 3) + struct.pack("<B3i", 3, 0, 0, -1)),
    crafted("binary_little_endian", VERTEX_D.format(n=1) + FACE_LIST.format(n=1, ct="uchar", it="float"),
            doubles(1, 2, 3) + struct.pack("<B3f", 3, 0, 0, 0)),
    crafted("binary_little_endian", VERTEX_D.format(n=1) + FACE_LIST.format(n=1, ct="float", it="uint"),
            doubles(1, 2, 3) + struct.pack("<f3I", 3, 0, 0, 0)),
    crafted("binary_little_endian", FACE_LIST.format(n=1, ct="uchar", it="uint") + VERTEX_D.format(n=1),
            struct.pack("<B3I", 3, 0, 0, 0) + doubles(1, 2, 3)),
    crafted("ascii", VERTEX_D.format(n=1) + "element face 1\nproperty list uchar uint vertex_indices\n",
            b"1 2 3\n3 0 0 1.5\n"),
    crafted("ascii", VERTEX_D.format(n=1) + "element face 1\nproperty list uchar uint vertex_indices\n",
            b"1 2 3\n-3 0 0 0\n"),
    crafted("ascii", "comment grid 2 2\n" + VERTEX_D.format(n=1) + "property uint pixel\n",
            b"1 2 3 4\n"),
    crafted("ascii", VERTEX_D.format(n=1) + "property uint pixel\n", b"1 2 3 0\n"),
    crafted("ascii", "comment grid 2 2\n" + VERTEX_D.format(n=3), b"1 2 3\n" * 3),
    crafted("ascii", "comment grid 100000 100000\n" + VERTEX_D.format(n=1), b"1 2 3\n"),
    crafted("ascii", "comment grid 0 7\n" + VERTEX_D.format(n=1), b"1 2 3\n"),
    crafted("ascii", "comment grid 2 2\n" + VERTEX_D.format(n=1) + "property uint pixel\n",
            b"1 2 3 -1\n"),
], ids=["empty", "bad-magic", "no-end", "endless-header", "bad-format", "no-format",
        "property-first", "bad-count", "negative-count", "bad-type", "no-z", "no-vertices",
        "ascii-cut", "not-a-number", "long-token", "count-beyond-file", "count-beyond-uint",
        "binary-cut", "list-beyond-file", "index-beyond-vertices", "negative-index",
        "float-indices", "float-list-count", "faces-first", "fractional-index",
        "negative-list-count", "pixel-outside-grid", "pixel-without-grid",
        "grid-not-matching", "grid-too-large", "grid-empty", "negative-pixel"])
def test_damaged_or_crafted_ply_fails_cleanly(tmp_path, content):
    path = tmp_path / "bad.ply"
    path.write_bytes(content)
    ok, message, data = tavix_sim.read_ply(str(path))
    assert ok is False
    assert message
    assert data is None


@pytest.mark.parametrize("content, xyz", [
    (crafted("ascii", VERTEX_D.format(n=1), b"1 2 3"), [[1, 2, 3]]),
    (crafted("ascii", VERTEX_D.format(n=1), b"1 2 3\n").replace(b"\n", b"\r\n"), [[1, 2, 3]]),
    (crafted("ascii", "comment grid of the scanner\n" + VERTEX_D.format(n=1), b"1 2 3\n"),
     [[1, 2, 3]]),
    (crafted("ascii", VERTEX_D.format(n=2), b"NaN -inf +Inf\n1e-3 -0 4\n"),
     [[np.nan, -np.inf, np.inf], [1e-3, 0, 4]]),
    (crafted("ascii", VERTEX_D.replace("double", "int").format(n=1), b"-1 2 3\n"), [[-1, 2, 3]]),
    (crafted("binary_big_endian", VERTEX_D.replace("double", "short").format(n=1),
             struct.pack(">3h", -1, 2, 300)), [[-1, 2, 300]]),
], ids=["no-final-newline", "crlf", "foreign-grid-comment", "special-values", "int-ascii",
        "short-big-endian"])
def test_unusual_but_valid_ply_reads(tmp_path, content, xyz):
    path = tmp_path / "odd.ply"
    path.write_bytes(content)
    ok, message, data = tavix_sim.read_ply(str(path))
    assert ok, message
    np.testing.assert_array_equal(data["xyz"], xyz)
    assert data["grid"] == (0, 0)


def test_truncations_of_a_good_ply_never_succeed_wrongly(tmp_path):
    good = tmp_path / "good.ply"
    tavix_sim.write_ply(str(good), XYZ, **LAYOUTS["everything"])
    content = good.read_bytes()
    cut = tmp_path / "cut.ply"
    for end in range(0, len(content), 7):
        cut.write_bytes(content[:end])
        ok, message, _ = tavix_sim.read_ply(str(cut))
        assert ok is False and message, end


@pytest.mark.parametrize("extra", [
    {"rgb": COLOUR[:2]},
    {"normals": NORMALS[:3]},
    {"pixel": PIXEL[:1], "grid": (3, 2)},
    {"faces": np.array([[0, 1, 4]], np.uint32)},
])
def test_ply_writer_refuses_inconsistent_data(tmp_path, extra):
    path = tmp_path / "w.ply"
    ok, message = tavix_sim.write_ply(str(path), XYZ, **extra)
    assert ok is False and message
    assert not path.exists()


def test_ply_writer_reports_an_unwritable_path(tmp_path):
    ok, message = tavix_sim.write_ply(str(tmp_path / "no" / "w.ply"), XYZ)
    assert ok is False
    assert "No such file" in message
