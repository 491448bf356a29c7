"""The seventeen enumerations."""
import operator
import pickle

import pytest

import PyTavix as tx

ENUMS = [
    ("CameraID", [("CameraID_NONE", 0), ("CameraID_0", 1), ("CameraID_1", 2), ("CameraID_2", 4),
                  ("CameraID_3", 8), ("CameraID_Left", 1), ("CameraID_Right", 2),
                  ("CameraID_Both", 3), ("CameraID_Extra", 4)]),
    ("PortType", [("PortType_NONE", 0), ("PortType_USB", 1), ("PortType_GIGE", 2)]),
    ("CameraTempSelector", [("CameraTempSelector_Camera", 0), ("CameraTempSelector_CoreBoard", 1),
                            ("CameraTempSelector_FpgaCore", 2),
                            ("CameraTempSelector_Framegrabberboard", 3),
                            ("CameraTempSelector_Sensor", 4), ("CameraTempSelector_SensorBoard", 5)]),
    ("ProjectorColor", [("ProjectorColor_None", 0), ("ProjectorColor_Red", 1),
                        ("ProjectorColor_Green", 2), ("ProjectorColor_Blue", 4),
                        ("ProjectorColor_White", 8)]),
    ("BalanceSelector", [("BalanceSelector_None", 0), ("BalanceSelector_Red", 1),
                         ("BalanceSelector_Green", 2), ("BalanceSelector_Blue", 3)]),
    ("NetworkType", [("NetworkType_DHCP", 0), ("NetworkType_STATIC", 1)]),
    ("NetworkDevice", [("NetworkDevice_LightMachine", 0), ("NetworkDevice_LeftCamera", 1),
                       ("NetworkDevice_RightCamera", 2), ("NetworkDevice_ExtraCamera", 3)]),
    ("X1CustomTransformCoordinate", [("CoordinateSelect_Disabled", 0), ("CoordinateSelect_Camera", 1),
                                     ("CoordinateSelect_CaliBoard", 2)]),
    ("X2CustomTransformCoordinate", [("CoordinateSelect_Disabled", 0),
                                     ("CoordinateSelect_CameraLeft", 1),
                                     ("CoordinateSelect_CameraRight", 2),
                                     ("CoordinateSelect_CaliBoard", 3),
                                     ("CoordinateSelect_CameraExtra", 4)]),
    ("SystemListDeviceTypeEnum", [("USB", 1), ("GigE", 2), ("All", 3)]),
    ("PointMapUnitEnum", [("Meter", 0), ("Millimeter", 1)]),
    ("ImageTypeEnum", [("None", 0), ("Mono8", 1), ("RGB8", 2), ("BGR8", 3)]),
    ("ProtectiveCoverStatus", [("ProtectiveCoverStatus_Unknown", 0), ("ProtectiveCoverStatus_Closed", 1),
                               ("ProtectiveCoverStatus_Closing", 2), ("ProtectiveCoverStatus_Open", 3),
                               ("ProtectiveCoverStatus_Opening", 4)]),
    ("PointMapTypeEnum", [("None", 0), ("PointsOnly", 1), ("PointsNormals", 2)]),
    ("SmoothnessLevel", [("SmoothnessLevel_Off", 0), ("SmoothnessLevel_Weak", 1),
                         ("SmoothnessLevel_Normal", 2), ("SmoothnessLevel_Strong", 3)]),
    ("CaptureMode", [("CaptureMode_Fast", 1), ("CaptureMode_Normal", 2), ("CaptureMode_Ultra", 4),
                     ("CaptureMode_Robust", 8), ("CaptureMode_AntiInterReflection", 16),
                     ("CaptureMode_SwingLineScan", 32), ("CaptureMode_FixedLineScan", 64),
                     ("CaptureMode_LineArrayShift", 128)]),
    ("TriggerMode", [("TriggerMode_SoftWare", 0), ("TriggerMode_HardWare", 1),
                     ("TriggerMode_FixedRate", 2)]),
]
OVERWRITTEN = {"None", "CoordinateSelect_Disabled", "CoordinateSelect_CaliBoard"}


def test_there_are_seventeen():
    assert len(ENUMS) == 17


@pytest.mark.parametrize("name, members", ENUMS, ids=[e[0] for e in ENUMS])
def test_members_values_order_and_export(name, members):
    enum = getattr(tx, name)
    assert list(enum.__members__) == [m for m, _ in members]
    for member, value in members:
        obj = getattr(enum, member)
        assert obj.value == value and int(obj) == value and operator.index(obj) == value
        assert type(obj) is enum
        assert enum.__members__[member] is obj
        if member not in OVERWRITTEN:
            assert getattr(tx, member) is obj
    assert enum.__doc__ == "Members:" + "".join(f"\n\n  {m}" for m, _ in members)


@pytest.mark.parametrize("name, members", ENUMS, ids=[e[0] for e in ENUMS])
def test_names_text_and_pickling(name, members):
    enum = getattr(tx, name)
    first_name = {}
    for member, value in members:
        first_name.setdefault(value, member)
    for member, value in members:
        obj = getattr(enum, member)
        assert obj.name == first_name[value]
        assert str(obj) == f"{name}.{first_name[value]}"
        assert repr(obj) == f"<{name}.{first_name[value]}: {value}>"
        assert hash(obj) == value
        back = pickle.loads(pickle.dumps(obj))
        assert type(back) is enum and back == obj


def test_aliases_are_distinct_but_equal():
    left, zero = tx.CameraID.CameraID_Left, tx.CameraID.CameraID_0
    assert left == zero and left == 1 and left is not zero
    assert tx.CameraID.CameraID_Both.name == "CameraID_Both"
    assert tx.CameraID.CameraID_Extra.name == "CameraID_2"


def test_unknown_values_are_accepted_and_named_unknown():
    mode = tx.CaptureMode(0)
    assert mode.name == "???" and repr(mode) == "<CaptureMode.???: 0>"
    assert tx.CaptureMode(3).name == "???"
    assert tx.CameraID(value=5).value == 5


def test_equality_across_types_and_with_none():
    assert tx.X1CustomTransformCoordinate.CoordinateSelect_CaliBoard == \
        tx.X2CustomTransformCoordinate.CoordinateSelect_CameraRight
    assert (tx.CameraID.CameraID_0 == None) is False  # noqa: E711
    assert (tx.CameraID.CameraID_0 != None) is True  # noqa: E711
    assert {tx.CameraID.CameraID_Left: "x"}[1] == "x"


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge,
                                operator.or_, operator.and_])
def test_no_ordering_or_bitwise_operators(op):
    with pytest.raises(TypeError):
        op(tx.CameraID.CameraID_0, tx.CameraID.CameraID_1)


def test_constructor_refuses_floats_and_out_of_range():
    with pytest.raises(TypeError):
        tx.CameraID(1.0)
    with pytest.raises(TypeError):
        tx.CameraID(2**31)
    assert tx.CameraID(-1).value == -1
