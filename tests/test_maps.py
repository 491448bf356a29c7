"""DepthMap, ConfidenceMap and CorrespondMap: queries, views and the GIL."""
import numpy as np
import pytest

import PyTavix as tx
import tavix_sim
from conftest import assert_empty_view, sdk_calls


class Kind:
    def __init__(self, cls, name, channels, make, releases_gil):
        self.cls, self.name, self.channels = cls, name, channels
        self.make, self.releases_gil = make, releases_gil

    def __repr__(self):
        return self.name

    def content(self, width, height):
        shape = (height, width) if self.channels == 1 else (height, width, self.channels)
        return np.arange(np.prod(shape), dtype=np.float64).reshape(shape) / 4 + 0.25


KINDS = [
    Kind(tx.DepthMap, "DepthMap", 1, tavix_sim.make_depth_map, True),
    Kind(tx.ConfidenceMap, "ConfidenceMap", 1, tavix_sim.make_confidence_map, False),
    Kind(tx.CorrespondMap, "CorrespondMap", 2, tavix_sim.make_correspond_map, False),
]


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("width, height", [(1280, 1024), (3, 2), (1, 5)])
def test_view_shape_strides_and_content(kind, width, height):
    content = kind.content(width, height)
    view = np.asarray(kind.make(content))
    expected_shape = (height, width) if kind.channels == 1 else (height, width, 2)
    assert view.dtype == np.float64
    assert view.shape == expected_shape
    assert view.strides == (width * 8 * kind.channels,) + ((16, 8) if kind.channels == 2 else (8,))
    assert view.flags.writeable
    np.testing.assert_array_equal(view, content)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_view_is_the_sdk_storage_and_writes_alias(kind):
    m = kind.make(kind.content(4, 3))
    first = np.asarray(m)
    assert first.ctypes.data == tavix_sim.map_data_address(m)
    first[2, 3] = -7.5
    again = np.asarray(m)
    assert again[2, 3].tolist() == ([-7.5, -7.5] if kind.channels == 2 else -7.5)
    assert again.ctypes.data == first.ctypes.data


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_view_asks_size_then_pointer_with_gil_held(kind):
    m = kind.make(kind.content(2, 2))
    tavix_sim.clear_calls()
    memoryview(m)
    calls = sdk_calls()
    assert [c["name"] for c in calls] == [kind.name + "::GetSize", kind.name + "::GetDataPtr"]
    assert all(c["gil_held"] is True for c in calls)
    assert all(c["args"]["handle"] == list(tavix_sim.handle(m)) for c in calls)


def assert_empty_buffer(kind, obj):
    assert_empty_view(obj, "d", (0, 0) if kind.channels == 1 else (0, 0, 2))


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_empty_handle_gives_a_view_without_elements(kind):
    view = np.asarray(kind.cls())
    assert view.shape == ((0, 0) if kind.channels == 1 else (0, 0, 2))
    assert view.dtype == np.float64 and view.size == 0


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_null_pointer_with_a_size_gives_the_empty_buffer(kind):
    m = kind.make(kind.content(1280, 1024))
    tavix_sim.inject(kind.name + "::GetDataPtr", result=None)
    assert_empty_buffer(kind, m)
    # The empty handle made to report a size still has no storage.
    tavix_sim.inject(kind.name + "::GetSize", result=[1280, 1024])
    assert_empty_buffer(kind, kind.cls())


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("size", [[-1, 5], [5, -1]])
def test_negative_size_gives_the_empty_buffer(kind, size):
    m = kind.make(kind.content(4, 3))
    tavix_sim.inject(kind.name + "::GetSize", result=size)
    assert_empty_buffer(kind, m)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_zero_size_gives_a_view_without_elements(kind):
    m = kind.make(kind.content(4, 3))
    tavix_sim.inject(kind.name + "::GetSize", result=[0, 0])
    view = np.asarray(m)
    assert view.shape == ((0, 0) if kind.channels == 1 else (0, 0, 2))
    assert view.size == 0
    # A map the SDK made empty has no storage at all.
    empty = kind.content(0, 0)
    assert memoryview(kind.make(empty)).nbytes == 0


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_is_valid_and_get_size(kind):
    m = kind.make(kind.content(7, 5))
    size = m.GetSize()
    assert isinstance(size, tx.Size)
    assert (size.width, size.height) == (7, 5)
    assert m.IsValid() is True
    assert kind.cls().IsValid() is False
    empty = kind.cls().GetSize()
    assert (empty.width, empty.height) == (0, 0)
    tavix_sim.reset()  # destroys every map: the handle goes stale
    assert m.IsValid() is False
    assert tx.GetLastError() == 0  # IsValid answers; it does not fail


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("method", ["IsValid", "GetSize"])
def test_gil_during_queries(kind, method):
    m = kind.make(kind.content(2, 2))
    tavix_sim.clear_calls()
    getattr(m, method)()
    (call,) = sdk_calls(kind.name + "::" + method)
    assert call["gil_held"] is (not kind.releases_gil)
    assert call["args"]["handle"] == list(tavix_sim.handle(m))


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_injected_answers_reach_python(kind):
    tavix_sim.inject(kind.name + "::IsValid", result=True)
    tavix_sim.inject(kind.name + "::GetSize", result=[1280, 1024])
    m = kind.cls()
    assert m.IsValid() is True
    size = m.GetSize()
    assert (size.width, size.height) == (1280, 1024)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
@pytest.mark.parametrize("call", [
    lambda m: m.IsValid(1),
    lambda m: m.GetSize(None),
    lambda m: type(m)(0),
])
def test_extra_arguments_are_refused_without_sdk_call(kind, call):
    m = kind.make(kind.content(2, 2))
    tavix_sim.clear_calls()
    with pytest.raises(TypeError):
        call(m)
    assert sdk_calls() == []


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_no_create_destroy_or_copy_members(kind):
    for name in ["Create", "Destroy", "Clone", "__copy__", "__deepcopy__"]:
        assert not hasattr(kind.cls, name)
    with pytest.raises(AttributeError):
        kind.cls().extra = 1


def test_only_depth_map_saves():
    assert hasattr(tx.DepthMap, "SaveDepthMap")
    assert not hasattr(tx.ConfidenceMap, "SaveDepthMap")
    assert not hasattr(tx.CorrespondMap, "SaveDepthMap")


@pytest.mark.parametrize("filename, logged", [
    ("depth.png", b"depth.png"),
    ("d\u00e9pth.png", "d\u00e9pth.png".encode()),
    (b"raw\xff.png", b"raw\xff.png"),
    (bytearray(b"ba.png"), b"ba.png"),
    (None, None),
])
@pytest.mark.parametrize("flag", [True, False])
def test_save_depth_map_passes_name_and_flag(filename, logged, flag):
    dm = tx.DepthMap()
    tavix_sim.inject("DepthMap::SaveDepthMap", result=True)
    assert dm.SaveDepthMap(filename, flag) is True
    (call,) = sdk_calls("DepthMap::SaveDepthMap")
    assert call["args"]["filename"] == logged
    assert call["args"]["binary"] is flag
    assert call["gil_held"] is False


@pytest.mark.parametrize("args", [
    ("depth.png",),
    (),
    (1.5, True),
    ("depth.png", "yes"),
    ("depth.png", [1]),
    (["depth.png"], True),
])
def test_save_depth_map_refuses_bad_arguments_without_sdk_call(args):
    dm = tavix_sim.make_depth_map(np.ones((2, 2)))
    tavix_sim.clear_calls()
    with pytest.raises(TypeError):
        dm.SaveDepthMap(*args)
    assert sdk_calls() == []


def test_save_depth_map_parameters_are_positional_only():
    with pytest.raises(TypeError):
        tx.DepthMap().SaveDepthMap(filename="depth.png", flag=True)
    assert sdk_calls() == []


def test_concurrent_views_and_saves(tmp_path):
    """Views and saves from several threads at once see consistent storage."""
    from concurrent.futures import ThreadPoolExecutor
    depth = np.full((64, 48), 500.0)
    dm = tavix_sim.make_depth_map(depth)

    def work(i):
        ok = dm.SaveDepthMap(str(tmp_path / f"d{i}.png"), True)
        return ok, float(np.asarray(dm).sum())

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(work, range(16)))
    assert results == [(True, depth.sum())] * 16
