"""Size, ROI and ROIRange value records."""
import pytest

import PyTavix as tx
from conftest import sdk_calls

FIELDS = {
    tx.Size: ["width", "height"],
    tx.ROI: ["x", "y", "width", "height"],
    tx.ROIRange: ["x_step", "y_step", "width_step", "height_step", "width_min", "height_min",
                  "width_max", "height_max"],
}


@pytest.mark.parametrize("cls", FIELDS)
def test_default_construction_is_all_zero(cls):
    record = cls()
    assert [getattr(record, f) for f in FIELDS[cls]] == [0] * len(FIELDS[cls])


def test_size_constructor_and_aliases():
    s = tx.Size(640, 480)
    assert (s.width, s.height, s.cols, s.rows) == (640, 480, 640, 480)
    s.cols = 10
    s.rows = 20
    assert (s.width, s.height) == (10, 20)
    s.width = -5
    assert s.cols == -5


def test_roi_constructor():
    r = tx.ROI(1, 2, 3, 4)
    assert (r.x, r.y, r.width, r.height) == (1, 2, 3, 4)


@pytest.mark.parametrize("make", [
    lambda: tx.ROI(1, 2, 3),
    lambda: tx.Size(5),
    lambda: tx.ROIRange(1),
    lambda: tx.Size(width=1, height=2),
    lambda: tx.Size(1.5, 2),
    lambda: tx.Size(2**31, 0),
])
def test_constructors_refuse(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize("value", [2.0, 2**31, -2**31 - 1, "3", None])
def test_field_writes_refuse_non_int32(value):
    s = tx.Size(1, 2)
    with pytest.raises(TypeError):
        s.width = value
    assert s.width == 1


def test_field_write_accepts_index_objects():
    class Seven:
        def __index__(self):
            return 7
    r = tx.ROIRange()
    r.height_max = Seven()
    assert r.height_max == 7
    r.x_step = 2**31 - 1
    assert r.x_step == 2**31 - 1


def test_records_compare_by_identity():
    a = tx.Size(1, 2)
    assert a == a
    assert tx.Size(1, 2) != tx.Size(1, 2)


def test_roi_default_construction_is_the_sdks():
    tx.ROI()
    (call,) = sdk_calls("ROI::ROI")
    assert call["gil_held"] is False
