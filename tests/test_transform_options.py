"""X1_CustomTransformOptions and X2_CustomTransformOptions."""
import numpy as np
import pytest
import tavix_sim

import PyTavix as tx

T1 = tx.X1_CustomTransformOptions
T2 = tx.X2_CustomTransformOptions
IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]
ROWS = [[1, 0, 0, 10], [0, 1, 0, 20], [0, 0, 1, 30], [0, 0, 0, 1]]
M = [float(v) for row in ROWS for v in row]

# (class, its coordinate enumeration, a member, the other camera's member)
RECORDS = [
    (T1, tx.X1CustomTransformCoordinate, tx.X1CustomTransformCoordinate.CoordinateSelect_CaliBoard,
     tx.X2CustomTransformCoordinate.CoordinateSelect_CameraLeft),
    (T2, tx.X2CustomTransformCoordinate, tx.X2CustomTransformCoordinate.CoordinateSelect_CameraExtra,
     tx.X1CustomTransformCoordinate.CoordinateSelect_Camera),
]
CLASSES = [T1, T2]


def stored(record):
    values, _ = tavix_sim.transform_values(record)
    return values


@pytest.mark.parametrize("cls, enum, member, other", RECORDS)
def test_defaults(cls, enum, member, other):
    record = cls()
    assert record.coordinate_select == enum.CoordinateSelect_Disabled
    assert type(record.coordinate_select) is enum
    assert tavix_sim.transform_values(record) == (IDENTITY, 0)


@pytest.mark.parametrize("cls", CLASSES)
def test_members_and_no_matrix_property(cls):
    assert [n for n in vars(cls) if not n.startswith("_") or n == "__init__"] == [
        "__init__", "coordinate_select", "SetTransform"]
    with pytest.raises(AttributeError):
        cls().transform = IDENTITY


@pytest.mark.parametrize("cls, enum, member, other", RECORDS)
def test_coordinate_select_takes_only_its_own_enumeration(cls, enum, member, other):
    record = cls()
    record.coordinate_select = member
    assert record.coordinate_select == member
    assert tavix_sim.transform_values(record) == (IDENTITY, int(member))
    for refused in (other, int(member), 0, None):
        with pytest.raises(TypeError):
            record.coordinate_select = refused
        assert record.coordinate_select == member


@pytest.mark.parametrize("cls, enum, member, other", RECORDS)
def test_coordinate_select_reads_do_not_follow_later_writes(cls, enum, member, other):
    record = cls()
    before = record.coordinate_select
    record.coordinate_select = member
    assert before.value == 0 and before == enum.CoordinateSelect_Disabled
    assert record.coordinate_select == member


def c_ordered():
    return np.array(ROWS, dtype=np.float64)


# Arguments that all hold M's values in memory order.
SAME_MATRIX = {
    "4x4 float64": lambda: c_ordered(),
    "flat float64": lambda: c_ordered().ravel(),
    "nested list": lambda: ROWS,
    "flat list": lambda: M,
    "tuple of tuples": lambda: tuple(tuple(row) for row in ROWS),
    "4x4 int32": lambda: np.array(ROWS, dtype=np.int32),
    "4x4 float32": lambda: np.array(ROWS, dtype=np.float32),
    "2x8 float64": lambda: c_ordered().reshape(2, 8),
    "first 16 of 20": lambda: np.concatenate([c_ordered().ravel(), [7.0, 8.0, 9.0, 10.0]]),
    "row view of a larger array": lambda: np.vstack([c_ordered(), np.zeros((1, 4))])[:4],
}


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("make", SAME_MATRIX.values(), ids=SAME_MATRIX.keys())
def test_set_transform_stores_the_values_in_memory_order(cls, make):
    record = cls()
    record.SetTransform(make())
    assert tavix_sim.transform_values(record) == (M, 0)


@pytest.mark.parametrize("cls", CLASSES)
def test_set_transform_reads_a_transposed_view_as_it_lies_in_memory(cls):
    m = np.arange(16, dtype=np.float64).reshape(4, 4) * 1.5
    record = cls()
    record.SetTransform(m.T)
    assert stored(record) == m.ravel().tolist()
    record.SetTransform(np.asfortranarray(m))
    assert stored(record) == m.T.ravel().tolist()


@pytest.mark.parametrize("cls, enum, member, other", RECORDS)
def test_set_transform_keeps_coordinate_select(cls, enum, member, other):
    record = cls()
    record.coordinate_select = member
    assert record.SetTransform(c_ordered()) is None
    assert tavix_sim.transform_values(record) == (M, int(member))


def buffer_with_sentinel():
    # 15 values followed, in the same memory, by a 16th that is not part of them.
    return np.concatenate([np.arange(15, dtype=np.float64), [999.0]])


# Arguments whose data do not hold 16 values laid out contiguously from their start.
REFUSED = {
    "15 values": (lambda: np.arange(15, dtype=np.float64), "16 values"),
    "15 of a larger buffer": (lambda: buffer_with_sentinel()[:15], "16 values"),
    "3x5 list": (lambda: [[1.0] * 5] * 3, "16 values"),
    "empty": (lambda: np.zeros(0), "16 values"),
    "scalar": (lambda: 5.0, "16 values"),
    "None, which NumPy makes a single NaN": (lambda: None, "16 values"),
    "reversed view": (lambda: np.arange(16, dtype=np.float64)[::-1], "contiguous"),
    "every other value": (lambda: np.arange(32, dtype=np.float64)[::2], "contiguous"),
    "columns of a wider array": (lambda: np.zeros((4, 8))[:, :4], "contiguous"),
    "broadcast single value": (lambda: np.broadcast_to(np.float64(2.0), (4, 4)), "contiguous"),
}


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("make, message", REFUSED.values(), ids=REFUSED.keys())
def test_set_transform_refuses_what_it_cannot_read_whole(cls, make, message):
    record = cls()
    record.SetTransform(c_ordered())
    with pytest.raises(ValueError, match=message):
        record.SetTransform(make())
    assert stored(record) == M


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("argument", ["abc", object(), [[1.0, "x"]]],
                         ids=["text", "object", "mixed list"])
def test_set_transform_refuses_unconvertible_arguments(cls, argument):
    record = cls()
    with pytest.raises(TypeError):
        record.SetTransform(argument)
    assert stored(record) == IDENTITY


@pytest.mark.parametrize("cls", CLASSES)
def test_set_transform_signature_and_positional_argument(cls):
    assert "arg0: numpy.ndarray[numpy.float64]) -> None" in cls.SetTransform.__doc__
    with pytest.raises(TypeError):
        cls().SetTransform(arg0=M)


@pytest.mark.parametrize("cls", CLASSES)
def test_set_transform_does_not_keep_or_change_its_argument(cls):
    argument = c_ordered()
    record = cls()
    record.SetTransform(argument)
    argument[0, 3] = -1.0
    assert stored(record) == M
    assert argument.tolist()[1:] == ROWS[1:]


def test_records_are_independent():
    a, b = T1(), T1()
    a.SetTransform(c_ordered())
    assert stored(b) == IDENTITY


def test_console_refuses_other_objects():
    with pytest.raises(TypeError):
        tavix_sim.transform_values(tx.X1_CaptureOptions())
