"""Image, its module functions, its in-place view and its PNG files."""
import threading

import numpy as np
import pytest
from PIL import Image as PilImage

import PyTavix as tx
from conftest import assert_empty_view, sdk_calls

RNG = np.random.default_rng(7)
NO_TYPE = getattr(tx.ImageTypeEnum, "None")


def random_pixels(image_type, width, height):
    shape = (height, width) if image_type == tx.Mono8 else (height, width, 3)
    return RNG.integers(0, 256, size=shape, dtype=np.uint8)


def made_image(sim, image_type, width=6, height=4):
    img = sim.make_image(random_pixels(image_type, width, height), image_type)
    sim.clear_calls()
    return img


# --- module functions --------------------------------------------------------

@pytest.mark.parametrize("image_type, text, pixel_size", [
    (NO_TYPE, "None", 0),
    (tx.Mono8, "Mono8", 1),
    (tx.RGB8, "RGB8", 3),
    (tx.BGR8, "BGR8", 3),
])
def test_type_text_and_pixel_size(image_type, text, pixel_size):
    assert tx.ImageTypeToString(image_type) == text
    assert tx.ImageTypeGetPixelSize(image_type) == pixel_size
    calls = sdk_calls()
    assert [c["name"] for c in calls] == ["ImageType::ToString", "ImageType::GetPixelSize"]
    assert all(c["args"]["type"] == int(image_type) and c["gil_held"] is False for c in calls)


def test_pixel_size_keeps_the_full_unsigned_range(sim):
    sim.inject("ImageType::GetPixelSize", result=2**64 - 1)
    assert tx.ImageTypeGetPixelSize(tx.RGB8) == 2**64 - 1


@pytest.mark.parametrize("image_type", [tx.Mono8, tx.RGB8, tx.BGR8])
def test_image_create_passes_null_data_and_true(image_type):
    img = tx.ImageCreate(image_type, tx.Size(64, 48))
    (call,) = sdk_calls("Image::Create")
    assert call["args"] == {"type": int(image_type), "size": [64, 48], "data_null": True,
                            "data": None, "own_data": True}
    assert call["gil_held"] is False
    assert img.IsValid() and img.GetType() == image_type
    view = np.asarray(img)
    assert view.shape[:2] == (48, 64) and not view.any()


@pytest.mark.parametrize("destroy, no_reuse", [
    (lambda img: tx.ImageDestroy(img), True),
    (lambda img: tx.ImageDestroy(img=img), True),
    (lambda img: tx.ImageDestroy(img, False), False),
    (lambda img: tx.ImageDestroy(img, no_reuse=False), False),
    (lambda img: tx.ImageDestroy(img, no_reuse=True), True),
    (lambda img: tx.Image.Destroy(img), True),
])
def test_destroy_flag_reaches_the_sdk(sim, destroy, no_reuse):
    img = made_image(sim, tx.Mono8)
    assert destroy(img) is None
    (call,) = sdk_calls("Image::Destroy")
    assert call["args"] == {"handle": list(sim.handle(img)), "no_reuse": no_reuse}
    assert call["gil_held"] is False
    assert not img.IsValid()


def test_image_destroy_docstring():
    assert "Destroy the image" in tx.ImageDestroy.__doc__
    assert tx.ImageCreate.__doc__.startswith("ImageCreate(arg0")


def test_destroy_without_reuse_keeps_storage_for_the_next_image_of_that_size(sim):
    img = sim.make_image(np.full((4, 6), 9, np.uint8))
    address = sim.data_pointer(img)
    tx.ImageDestroy(img, no_reuse=False)
    again = tx.ImageCreate(tx.Mono8, tx.Size(6, 4))
    assert sim.data_pointer(again) == address
    assert not np.asarray(again).any()


@pytest.mark.parametrize("call", [
    lambda img: tx.ImageCreate(1, tx.Size(4, 4)),
    lambda img: tx.ImageCreate(tx.PointsOnly, tx.Size(4, 4)),
    lambda img: tx.ImageCreate(tx.Mono8, None),
    lambda img: tx.ImageCreate(type=tx.Mono8, size=tx.Size(4, 4)),
    lambda img: tx.ImageTypeToString(1),
    lambda img: tx.ImageTypeGetPixelSize(None),
    lambda img: tx.ImageDestroy(None),
    lambda img: tx.ImageDestroy(tx.PointMap()),
    lambda img: tx.ImageDestroy(image=img),
    lambda img: tx.Image.Destroy(img, True),
    lambda img: tx.Image.CreateFromFile(5),
    lambda img: img.SaveImage(3.0),
    lambda img: img.SaveImage(filename="x.png"),
])
def test_refused_arguments_raise_type_error_without_sdk_call(sim, call):
    img = made_image(sim, tx.Mono8)
    with pytest.raises(TypeError):
        call(img)
    assert sdk_calls() == []


# --- methods -----------------------------------------------------------------

@pytest.mark.parametrize("method, name", [
    (lambda img: img.IsValid(), "Image::IsValid"),
    (lambda img: img.GetSize(), "Image::GetSize"),
    (lambda img: img.GetType(), "Image::GetType"),
    (lambda img: img.Clone(), "Image::Clone"),
    (lambda img: img.SaveImage(None), "Image::SaveImage"),
])
@pytest.mark.parametrize("empty", [False, True])
def test_methods_pass_the_objects_own_handle_without_gil(sim, method, name, empty):
    img = tx.Image() if empty else made_image(sim, tx.RGB8)
    method(img)
    (call,) = sdk_calls(name)
    assert call["args"]["handle"] == ([0, 0] if empty else list(sim.handle(img)))
    assert call["gil_held"] is False


def test_empty_image_answers_as_invalid():
    img = tx.Image()
    clone = img.Clone()
    assert tx.GetLastError() != 0
    size = img.GetSize()
    assert (img.IsValid(), size.width, size.height, img.GetType()) == (False, 0, 0, NO_TYPE)
    assert not clone.IsValid()


def test_clone_copies_pixels_into_storage_of_its_own(sim):
    img = made_image(sim, tx.BGR8)
    clone = img.Clone()
    assert clone.GetType() == tx.BGR8
    assert np.array_equal(np.asarray(clone), np.asarray(img))
    assert sim.data_pointer(clone) != sim.data_pointer(img)
    np.asarray(clone)[0, 0] = 0
    np.asarray(img)[0, 0] = 255
    assert np.asarray(clone)[0, 0, 0] == 0


@pytest.mark.parametrize("wrap", [False, True])
def test_create_with_caller_data_wraps_or_copies(sim, wrap):
    pixels = random_pixels(tx.RGB8, 5, 3)
    img = sim.make_image(pixels, wrap=wrap)
    call = sdk_calls("Image::Create")[-1]
    assert (call["args"]["data_null"], call["args"]["own_data"]) == (False, not wrap)
    assert (sim.data_pointer(img) == pixels.ctypes.data) is wrap
    pixels[2, 4] = (1, 2, 3)
    assert bool((np.asarray(img)[2, 4] == (1, 2, 3)).all()) is wrap


@pytest.mark.parametrize("image_type, size", [
    (NO_TYPE, tx.Size(4, 4)),
    (tx.Mono8, tx.Size(0, 4)),
    (tx.Mono8, tx.Size(4, -1)),
])
def test_create_refuses_images_without_pixels(image_type, size):
    img = tx.ImageCreate(image_type, size)
    assert tx.GetLastError() == -3
    assert not img.IsValid()


# --- the view ----------------------------------------------------------------

@pytest.mark.parametrize("image_type, width, height, shape, strides", [
    (tx.Mono8, 640, 480, (480, 640), (640, 1)),
    (tx.RGB8, 1280, 1024, (1024, 1280, 3), (3840, 3, 1)),
    (tx.BGR8, 1280, 1024, (1024, 1280, 3), (3840, 3, 1)),
    (tx.Mono8, 1, 1, (1, 1), (1, 1)),
])
def test_view_is_a_writable_alias_of_the_sdk_pixels(sim, image_type, width, height, shape, strides):
    img = tx.ImageCreate(image_type, tx.Size(width, height))
    view = np.asarray(img)
    assert (view.dtype, view.shape, view.strides) == (np.uint8, shape, strides)
    assert view.flags.writeable
    assert view.ctypes.data == sim.data_pointer(img)
    if view.ndim == 3:
        assert view.shape[2] == tx.ImageTypeGetPixelSize(img.GetType())
    view[height - 1, width - 1] = 77
    assert (np.asarray(img)[height - 1, width - 1] == 77).all()


def test_view_is_built_under_the_gil_in_size_type_pointer_order(sim):
    img = made_image(sim, tx.RGB8)
    memoryview(img)
    calls = sdk_calls()
    assert [c["name"] for c in calls] == ["Image::GetSize", "Image::GetType",
                                         "ImageType::GetPixelSize", "Image::GetDataPtr"]
    assert all(c["gil_held"] is True for c in calls)


def test_view_keeps_the_sdk_storage_order_of_bgr_samples(sim):
    pixels = random_pixels(tx.BGR8, 3, 2)
    img = sim.make_image(pixels, tx.BGR8)
    assert np.array_equal(np.asarray(img), pixels)


@pytest.mark.parametrize("empty, inject", [
    (True, None),
    (False, ("Image::GetType", 0)),
    (False, ("Image::GetSize", [0, 4])),
    (False, ("Image::GetSize", [6, 0])),
    (False, ("Image::GetSize", [-6, 4])),
    (True, ("Image::GetType", int(tx.Mono8))),
])
def test_image_without_pixels_gives_the_empty_buffer_without_asking_for_data(sim, empty, inject):
    img = tx.Image() if empty else made_image(sim, tx.Mono8)
    if inject:
        sim.inject(inject[0], result=inject[1])
    assert_empty_view(img, "B", (0, 0))
    assert sdk_calls("Image::GetDataPtr") == []


@pytest.mark.parametrize("image_type", [tx.Mono8, tx.RGB8])
def test_null_data_pointer_with_pixels_gives_the_empty_buffer(sim, image_type):
    img = made_image(sim, image_type)
    sim.inject("Image::GetDataPtr", result=None)
    assert_empty_view(img, "B", (0, 0) if image_type == tx.Mono8 else (0, 0, 3))
    assert len(sdk_calls("Image::GetDataPtr")) == 1


def test_destroyed_image_gives_the_empty_buffer(sim):
    img = made_image(sim, tx.Mono8)
    copy = tx.Image.Clone(img)
    tx.Image.Destroy(img)
    assert_empty_view(img, "B", (0, 0))
    assert copy.IsValid()


# --- PNG files ---------------------------------------------------------------

@pytest.mark.parametrize("image_type, mode", [(tx.Mono8, "L"), (tx.RGB8, "RGB"), (tx.BGR8, "RGB")])
def test_saved_png_decodes_to_the_views_pixels(sim, tmp_path, image_type, mode):
    img = made_image(sim, image_type, 33, 17)
    path = tmp_path / "frame.png"
    assert img.SaveImage(str(path)) is True
    (call,) = sdk_calls("Image::SaveImage")
    assert call["args"]["filename"] == str(path).encode()
    decoded = PilImage.open(path)
    assert decoded.mode == mode and decoded.size == (33, 17)
    expected = np.asarray(img)
    if image_type == tx.BGR8:
        expected = expected[..., ::-1]  # stored as RGB so that viewers show the true colours
    assert np.array_equal(np.asarray(decoded), expected)


@pytest.mark.parametrize("image_type, loaded_type", [
    (tx.Mono8, tx.Mono8), (tx.RGB8, tx.RGB8), (tx.BGR8, tx.RGB8),
])
def test_create_from_file_round_trips_saved_images(sim, tmp_path, image_type, loaded_type):
    img = made_image(sim, image_type, 20, 10)
    path = tmp_path / "round.png"
    assert img.SaveImage(str(path))
    loaded = tx.Image.CreateFromFile(str(path))
    assert loaded.IsValid() and loaded.GetType() == loaded_type
    expected = np.asarray(img)[..., ::-1] if image_type == tx.BGR8 else np.asarray(img)
    assert np.array_equal(np.asarray(loaded), expected)


@pytest.mark.parametrize("shape, dtype, loaded_type, expected", [
    ((9, 7), np.uint8, tx.Mono8, lambda a: a),
    ((9, 7, 4), np.uint8, tx.RGB8, lambda a: a[..., :3]),  # alpha dropped
    ((9, 7), np.uint16, tx.Mono8, lambda a: (a >> 8).astype(np.uint8)),  # high byte kept
])
def test_create_from_file_reads_pngs_of_other_writers(tmp_path, shape, dtype, loaded_type, expected):
    pixels = RNG.integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype)
    path = tmp_path / "other.png"
    PilImage.fromarray(pixels).save(path)
    loaded = tx.Image.CreateFromFile(str(path))
    assert loaded.GetType() == loaded_type
    assert np.array_equal(np.asarray(loaded), expected(pixels))


@pytest.mark.parametrize("name", ["bytes", "bytearray", "str"])
def test_file_name_reaches_the_sdk_as_its_bytes(tmp_path, name):
    path = str(tmp_path / "caf\u00e9.png")
    convert = {"bytes": lambda p: p.encode(), "bytearray": lambda p: bytearray(p.encode()),
               "str": lambda p: p}[name]
    assert tx.ImageCreate(tx.Mono8, tx.Size(2, 2)).SaveImage(convert(path))
    assert tx.Image.CreateFromFile(convert(path)).IsValid()
    assert [c["args"]["filename"] for c in sdk_calls()
            if c["name"] in ("Image::SaveImage", "Image::CreateFromFile")] == [path.encode()] * 2


@pytest.mark.parametrize("content", [None, b"", b"not a png at all"])
def test_create_from_file_fails_on_missing_or_broken_files(tmp_path, content):
    path = tmp_path / "broken.png"
    if content is not None:
        path.write_bytes(content)
    img = tx.Image.CreateFromFile(str(path))
    assert tx.GetLastError() == -6 and tx.GetLastErrorMessage()
    assert not img.IsValid()


def test_null_file_name_fails_in_the_sdk(sim):
    img = made_image(sim, tx.Mono8)
    assert img.SaveImage(None) is False
    assert not tx.Image.CreateFromFile(None).IsValid()
    assert [c["args"]["filename"] for c in sdk_calls()
            if c["name"] in ("Image::SaveImage", "Image::CreateFromFile")] == [None, None]


def test_clones_made_while_other_threads_destroy_are_whole_or_invalid(sim):
    pixels = random_pixels(tx.RGB8, 256, 128)
    images = [sim.make_image(pixels) for _ in range(64)]
    clones = []

    def clone_all():
        clones.extend(img.Clone() for img in images)

    def destroy_all():
        for img in images:
            tx.ImageDestroy(img, no_reuse=False)

    threads = [threading.Thread(target=f) for f in (clone_all, destroy_all, clone_all)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(clones) == 128
    assert not any(img.IsValid() for img in images)
    for clone in clones:
        if clone.IsValid():
            assert np.array_equal(np.asarray(clone), pixels)
