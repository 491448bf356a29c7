"""Device handles, DeviceInfo records and network configuration."""
import contextlib
import io
import sys
import threading

import pytest

import PyTavix as tx
from conftest import sdk_calls

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"
PARTS = [tx.NetworkDevice_LightMachine, tx.NetworkDevice_LeftCamera,
         tx.NetworkDevice_RightCamera]
INFO_FIELDS = ["name", "sn", "factroydate", "port", "type", "cameraid", "boardmodel",
               "support_x2", "support_color", "workingdist_near_mm", "workingdist_far_mm",
               "support_x1", "support_capture_mode", "support_protective_cover", "support_extra"]


@pytest.fixture
def usb():
    tx.SystemInit()
    return tx.SystemFindDevice(USB_SN)


@pytest.fixture
def gige():
    tx.SystemInit()
    return tx.SystemFindDevice(GIGE_SN)


def info_of(device):
    ok, info = device.GetDeviceInfo()
    assert ok is True
    return info


def added(sim, sn, **fields):
    """A device attached through the console, found by its serial number."""
    tx.SystemInit()
    sim.add_device(sn, **fields)
    device = tx.SystemFindDevice(sn)
    assert device.IsValid()
    return device


# --- DeviceInfo ------------------------------------------------------------

@pytest.mark.parametrize("sn, port_type, x1, x2", [
    (USB_SN, tx.PortType_USB, True, False),
    (GIGE_SN, tx.PortType_GIGE, True, True),
])
def test_default_devices_are_fully_described(sn, port_type, x1, x2):
    tx.SystemInit()
    info = info_of(tx.SystemFindDevice(sn))
    assert info.sn == sn
    assert all(getattr(info, f) for f in ("name", "factroydate", "port"))
    assert info.type == port_type
    assert info.cameraid != tx.CameraID_NONE and info.boardmodel > 0
    assert (info.support_x1, info.support_x2) == (x1, x2)
    assert info.support_color != tx.ProjectorColor_None
    assert 0 < info.workingdist_near_mm < info.workingdist_far_mm
    assert int(info.support_capture_mode) & int(tx.CaptureMode_Normal)
    assert isinstance(info.support_protective_cover, bool)
    assert isinstance(info.support_extra, bool)


def test_properties_are_registered_in_order_and_read_only(usb):
    properties = [n for n, v in vars(tx.DeviceInfo).items() if isinstance(v, property)]
    assert properties == INFO_FIELDS
    info = info_of(usb)
    for field in INFO_FIELDS:
        with pytest.raises(AttributeError):
            setattr(info, field, getattr(info, field))


@pytest.mark.parametrize("field, shown", [
    ("name", "str"), ("sn", "str"), ("factroydate", "str"), ("port", "str"),
    ("type", "PyTavix.PortType"), ("boardmodel", "int"), ("support_extra", "bool"),
])
def test_property_signatures_name_self(field, shown):
    assert getattr(tx.DeviceInfo, field).fget.__doc__ == f"(self: PyTavix.DeviceInfo) -> {shown}\n"


@pytest.mark.parametrize("fields, field, expected", [
    ({"sn": b"A" * 32}, "sn", "A" * 32),
    ({"sn": "S1", "name": b"N" * 32}, "name", "N" * 32),
    ({"sn": "S2", "port": b"usb\x00hidden"}, "port", "usb"),
    ({"sn": "S3", "factroydate": "2026-\u00e9t\u00e9"}, "factroydate", "2026-\u00e9t\u00e9"),
    ({"sn": "S4", "name": b""}, "name", ""),
    ({"sn": "S5", "type": tx.PortType_GIGE}, "type", tx.PortType_GIGE),
    ({"sn": "S6", "cameraid": tx.CameraID_Both}, "cameraid", tx.CameraID_Both),
    ({"sn": "S7", "boardmodel": -12}, "boardmodel", -12),
    ({"sn": "S8", "support_x2": True}, "support_x2", True),
    ({"sn": "S9", "support_color": 8}, "support_color", tx.ProjectorColor_White),
    ({"sn": "S10", "workingdist_far_mm": 2**31 - 1}, "workingdist_far_mm", 2**31 - 1),
    ({"sn": "S11", "support_extra": True}, "support_extra", True),
    ({"sn": "S12", "support_protective_cover": True}, "support_protective_cover", True),
    ({"sn": "S13", "support_x1": False}, "support_x1", False),
])
def test_fields_read_what_the_device_holds(sim, fields, field, expected):
    sn = fields.pop("sn")
    info = info_of(added(sim, sn, **fields))
    value = getattr(info, field)
    assert value == expected and type(value) is type(expected)


def test_capture_mode_bits_read_as_unnamed_capture_mode(sim):
    info = info_of(added(sim, "MODES", support_capture_mode=3))
    mode = info.support_capture_mode
    assert type(mode) is tx.CaptureMode
    assert mode.name == "???" and int(mode) == 3


@pytest.mark.parametrize("field", ["name", "sn", "factroydate", "port"])
def test_non_utf8_text_field_raises_only_when_read(sim, field):
    fields = {"sn": "BAD-TEXT", field: b"\xff\xfe bad"}
    info = info_of(added(sim, fields.pop("sn"), **fields))
    with pytest.raises(UnicodeDecodeError):
        getattr(info, field)
    assert info.boardmodel == 2101


@pytest.mark.parametrize("field", ["type", "cameraid", "support_color", "support_capture_mode"])
def test_enum_field_refers_into_its_record_and_keeps_it_alive(usb, field):
    info = info_of(usb)
    before = sys.getrefcount(info)
    value = getattr(info, field)
    assert sys.getrefcount(info) == before + 1
    del value
    assert sys.getrefcount(info) == before


def test_failed_info_is_zero_filled(sim, usb):
    sim.inject("Device::GetDeviceInfo", result=False, write=False)
    ok, info = usb.GetDeviceInfo()
    assert ok is False and type(info) is tx.DeviceInfo
    assert [info.name, info.sn, info.factroydate, info.port] == ["", "", "", ""]
    assert (info.type, info.cameraid, info.support_color) == (0, 0, 0)
    assert type(info.type) is tx.PortType
    assert (info.boardmodel, info.workingdist_near_mm, info.workingdist_far_mm) == (0, 0, 0)
    assert int(info.support_capture_mode) == 0
    assert not (info.support_x1 or info.support_x2 or info.support_extra
                or info.support_protective_cover)


def test_injected_info_passes_through(sim, usb):
    sim.inject("Device::GetDeviceInfo", result=True,
               out={"sn": b"Z" * 32, "support_capture_mode": 3, "type": 2})
    ok, info = usb.GetDeviceInfo()
    assert ok is True
    assert info.sn == "Z" * 32
    assert info.support_capture_mode.name == "???"
    assert info.type == tx.PortType_GIGE
    assert (call := sdk_calls("Device::GetDeviceInfo")[0])["args"]["info_null"] is False
    assert call["args"]["handle"] == list(sim.handle(usb))


def test_info_is_a_snapshot(usb):
    first, second = info_of(usb), info_of(usb)
    assert first is not second and first.sn == second.sn


# --- Device members ----------------------------------------------------------

@pytest.mark.parametrize("cls", [tx.Device, tx.DeviceInfo])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^PyTavix.{cls.__name__}: No constructor defined!$"):
        cls()
    assert sdk_calls() == []


@pytest.mark.parametrize("call", [
    lambda d: d.GetNetworkConfig(1),
    lambda d: d.GetNetworkConfig(tx.NetworkType_DHCP),
    lambda d: d.GetNetworkConfig(),
    lambda d: d.SetNetworkConfig(1, tx.NetworkType_STATIC, "", "", ""),
    lambda d: d.SetNetworkConfig(tx.NetworkDevice_LeftCamera, 1, "", "", ""),
    lambda d: d.SetNetworkConfig(tx.NetworkDevice_LeftCamera, tx.NetworkType_DHCP, 1, "", ""),
    lambda d: d.SetNetworkConfig(tx.NetworkDevice_LeftCamera, tx.NetworkType_DHCP, "", ""),
    lambda d: tx.Device.Destroy(None),
    lambda d: tx.Device.Destroy(),
    lambda d: d.IsValid(1),
    lambda d: d.Print(True),
    lambda d: d.GetDeviceInfo(tx.DeviceInfo),
    lambda d: d.AutoConfigureNetwork(0),
], ids=["get-int", "get-other-enum", "get-nothing", "set-int-part", "set-int-type",
        "set-int-text", "set-too-few", "destroy-none", "destroy-nothing", "isvalid-arg",
        "print-arg", "info-arg", "auto-arg"])
def test_wrong_arguments_raise_type_error_without_sdk_call(sim, gige, call):
    sim.clear_calls()
    with pytest.raises(TypeError):
        call(gige)
    assert sdk_calls() == []


@pytest.mark.parametrize("sn, expected", [(USB_SN, True), ("OLD-FW", False)])
def test_firmware_match(sim, sn, expected):
    sim.add_device("OLD-FW", firmware_match=False)
    tx.SystemInit()
    assert tx.SystemFindDevice(sn).IsFirmwareMatch() is expected


@pytest.mark.parametrize("function", ["IsValid", "IsFirmwareMatch"])
@pytest.mark.parametrize("injected", [True, False])
def test_device_bools_come_from_the_sdk(sim, usb, function, injected):
    sim.inject(f"Device::{function}", result=injected)
    assert getattr(usb, function)() is injected


def test_print_writes_to_the_process_output_not_to_sys_stdout(gige, capfd):
    with contextlib.redirect_stdout(io.StringIO()) as python_stdout:
        assert gige.Print() is None
    assert python_stdout.getvalue() == ""
    out = capfd.readouterr().out
    info = info_of(gige)
    for text in (info.name, info.sn, info.factroydate, info.port, "GigE"):
        assert text in out


def test_print_shows_a_32_byte_serial_whole(sim, capfd):
    added(sim, b"Q" * 32, name=b"W" * 32).Print()
    out = capfd.readouterr().out
    assert "Q" * 32 in out and "Q" * 33 not in out
    assert "W" * 32 in out and "W" * 33 not in out


# --- Network configuration ---------------------------------------------------

@pytest.mark.parametrize("status, expected", [(0, True), (1, False), (-1, False), (-3, False)])
def test_set_network_config_is_true_only_for_status_zero(sim, gige, status, expected):
    sim.inject("Device::SetNetworkConfig", result=status)
    assert gige.SetNetworkConfig(tx.NetworkDevice_LeftCamera, tx.NetworkType_STATIC,
                                 "10.0.0.2", "255.0.0.0", "10.0.0.1") is expected


@pytest.mark.parametrize("texts, logged", [
    (("10.0.0.2", "255.0.0.0", "10.0.0.1"), [b"10.0.0.2", b"255.0.0.0", b"10.0.0.1"]),
    ((b"10.0.0.2", bytearray(b"255.0.0.0"), b"\xff"), [b"10.0.0.2", b"255.0.0.0", b"\xff"]),
    ((None, None, None), [None, None, None]),
])
def test_set_network_config_passes_its_arguments(gige, texts, logged):
    gige.SetNetworkConfig(tx.NetworkDevice_RightCamera, tx.NetworkType_STATIC, *texts)
    (call,) = sdk_calls("Device::SetNetworkConfig")
    args = call["args"]
    assert (args["part"], args["type"]) == (2, 1)
    assert [args["address"], args["mask"], args["gateway"]] == logged


@pytest.mark.parametrize("part", PARTS)
def test_static_settings_round_trip(gige, part):
    others = {p: gige.GetNetworkConfig(p) for p in PARTS if p != part}
    assert gige.SetNetworkConfig(part, tx.NetworkType_STATIC, "10.1.2.3", "255.255.0.0",
                                 b"10.1.0.1") is True
    assert gige.GetNetworkConfig(part) == (tx.NetworkType_STATIC, b"10.1.2.3", b"255.255.0.0",
                                           b"10.1.0.1", 1500 if part == PARTS[0] else 9000)
    assert {p: gige.GetNetworkConfig(p) for p in others} == others


@pytest.mark.parametrize("part", PARTS)
def test_dhcp_ignores_the_texts_and_takes_a_lease(gige, part):
    gige.SetNetworkConfig(part, tx.NetworkType_STATIC, "10.1.2.3", "255.255.0.0", "0.0.0.0")
    assert gige.SetNetworkConfig(part, tx.NetworkType_DHCP, "10.9.9.9", None, None) is True
    kind, address, mask, gateway, mtu = gige.GetNetworkConfig(part)
    assert kind == tx.NetworkType_DHCP and type(kind) is tx.NetworkType
    assert address.startswith(b"169.254.") and mask == b"255.255.0.0"
    assert gateway == b"0.0.0.0" and mtu > 0


@pytest.mark.parametrize("texts", [
    ("10.1.2", "255.255.0.0", "0.0.0.0"),
    ("10.1.2.300", "255.255.0.0", "0.0.0.0"),
    ("10.1.2.3 ", "255.255.0.0", "0.0.0.0"),
    ("10.1.2.3", "255.0.255.0", "0.0.0.0"),
    ("10.1.2.3", "255.255.255.255", "0.0.0.0"),
    ("10.1.0.0", "255.255.0.0", "0.0.0.0"),
    ("10.1.255.255", "255.255.0.0", "0.0.0.0"),
    ("127.0.0.2", "255.0.0.0", "0.0.0.0"),
    ("10.1.2.3", "255.255.0.0", "10.2.0.1"),
    (None, "255.255.0.0", "0.0.0.0"),
    ("10.1.2.3", None, "0.0.0.0"),
    (b"10.1.2.3\xff", "255.255.0.0", "0.0.0.0"),
])
def test_invalid_static_settings_are_refused_and_change_nothing(gige, texts):
    before = gige.GetNetworkConfig(tx.NetworkDevice_LeftCamera)
    assert gige.SetNetworkConfig(tx.NetworkDevice_LeftCamera, tx.NetworkType_STATIC,
                                 *texts) is False
    assert tx.GetLastError() == -3
    assert gige.GetNetworkConfig(tx.NetworkDevice_LeftCamera) == before


def test_result_shape(gige):
    result = gige.GetNetworkConfig(tx.NetworkDevice_LightMachine)
    assert len(result) == 5
    assert [type(v) for v in result] == [tx.NetworkType, bytes, bytes, bytes, int]
    assert result[1:4] == (b"192.168.10.20", b"255.255.255.0", b"192.168.10.1")
    (call,) = sdk_calls("Device::GetNetworkConfig")
    assert call["args"]["part"] == 0


def test_failure_that_wrote_nothing_gives_defined_values(sim, gige):
    sim.inject("Device::GetNetworkConfig", result=-3, write=False)
    assert gige.GetNetworkConfig(tx.NetworkDevice_LeftCamera) == (tx.NetworkType_DHCP, b"", b"",
                                                                  b"", 0)


@pytest.mark.parametrize("out, expected", [
    ({"address": b"1234567890123456"}, (0, b"1234567890123456", b"", b"", 0)),
    ({"address": b"12345678901234567890"}, (0, b"1234567890123456", b"", b"", 0)),
    ({"mask": b"ab\x00cd", "gateway": b"\xff\xfe", "type": 1, "mtu": -7},
     (1, b"", b"ab", b"\xff\xfe", -7)),
])
def test_texts_come_back_as_bytes_up_to_16(sim, gige, out, expected):
    sim.inject("Device::GetNetworkConfig", result=0, out=out)
    assert gige.GetNetworkConfig(tx.NetworkDevice_LeftCamera) == expected


@pytest.mark.parametrize("status", [0, -4, 17])
def test_auto_configure_returns_the_status(sim, gige, status):
    sim.inject("Device::AutoConfigureNetwork", result=status)
    assert gige.AutoConfigureNetwork() == status


def test_auto_configure_gives_free_static_addresses_in_the_host_subnet(sim, gige):
    other = added(sim, "SECOND-GIGE", type=tx.PortType_GIGE, cameraid=tx.CameraID_Both,
                  support_extra=True)
    assert gige.AutoConfigureNetwork() == 0
    assert other.AutoConfigureNetwork() == 0
    addresses = []
    for device, parts in ((gige, PARTS), (other, PARTS + [tx.NetworkDevice_ExtraCamera])):
        for part in parts:
            kind, address, mask, gateway, _ = device.GetNetworkConfig(part)
            assert (kind, mask, gateway) == (tx.NetworkType_STATIC, b"255.255.255.0",
                                             b"192.168.10.1")
            assert address.startswith(b"192.168.10.")
            addresses.append(address)
    assert len(set(addresses)) == len(addresses) == 7
    # The static address the light machine already had in the subnet is kept.
    assert gige.GetNetworkConfig(tx.NetworkDevice_LightMachine)[1] == b"192.168.10.20"


@pytest.mark.parametrize("call, expected", [
    (lambda d: d.GetNetworkConfig(tx.NetworkDevice_LightMachine),
     (tx.NetworkType_DHCP, b"", b"", b"", 0)),
    (lambda d: d.SetNetworkConfig(tx.NetworkDevice_LightMachine, tx.NetworkType_DHCP, None, None,
                                  None), False),
    (lambda d: d.AutoConfigureNetwork(), -4),
], ids=["get", "set", "auto"])
def test_usb_devices_have_no_network_configuration(usb, call, expected):
    assert call(usb) == expected
    assert tx.GetLastError() == -4


def test_absent_network_part_is_refused(gige):
    assert gige.GetNetworkConfig(tx.NetworkDevice_ExtraCamera) == (tx.NetworkType_DHCP, b"",
                                                                   b"", b"", 0)
    assert tx.GetLastError() == -3
    assert gige.SetNetworkConfig(tx.NetworkDevice_ExtraCamera, tx.NetworkType_DHCP, None, None,
                                 None) is False


# --- Destroyed, removed and unplugged devices ---------------------------------

def invalidate(how, sim, device):
    if how == "destroy":
        assert tx.Device.Destroy(device) is None
    elif how == "remove":
        sim.remove_device(GIGE_SN)
    else:
        sim.unplug_device(GIGE_SN)


LATER_CALLS = [
    ("IsValid", lambda d: d.IsValid(), False),
    ("GetDeviceInfo", lambda d: (d.GetDeviceInfo()[0], d.GetDeviceInfo()[1].sn), (False, "")),
    ("IsFirmwareMatch", lambda d: d.IsFirmwareMatch(), False),
    ("SetNetworkConfig", lambda d: d.SetNetworkConfig(
        tx.NetworkDevice_LeftCamera, tx.NetworkType_STATIC, "10.0.0.2", "255.0.0.0", "10.0.0.1"),
     False),
    ("GetNetworkConfig", lambda d: d.GetNetworkConfig(tx.NetworkDevice_LightMachine),
     (tx.NetworkType_DHCP, b"", b"", b"", 0)),
    ("Print", lambda d: d.Print(), None),
    ("AutoConfigureNetwork", lambda d: d.AutoConfigureNetwork() < 0, True),
]


@pytest.mark.parametrize("how, code", [("destroy", -2), ("remove", -2), ("unplug", -8)])
@pytest.mark.parametrize("name, call, expected", LATER_CALLS, ids=[n for n, _, _ in LATER_CALLS])
def test_every_later_call_fails_cleanly(sim, gige, capfd, how, code, name, call, expected):
    copy = tx.SystemListDevices(tx.GigE)[1][0]
    invalidate(how, sim, gige)
    for device in (gige, copy):
        assert call(device) == expected
        assert tx.GetLastError() == code
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("how, listed", [("destroy", True), ("remove", False),
                                         ("unplug", False)])
def test_discovery_after_the_device_went_away(sim, gige, how, listed):
    invalidate(how, sim, gige)
    _, devices = tx.SystemListDevices(tx.All)
    assert [info_of(d).sn for d in devices] == [USB_SN] + [GIGE_SN] * listed
    assert all(d.IsValid() for d in devices)
    assert sim.handle(gige) not in [sim.handle(d) for d in devices]
    assert tx.SystemFindDevice(GIGE_SN).IsValid() is listed


def test_destroy_keeps_the_python_object_and_logs_the_handle(sim, gige):
    words = sim.handle(gige)
    tx.Device.Destroy(gige)
    assert type(gige) is tx.Device and sim.handle(gige) == words
    (call,) = sdk_calls("Device::Destroy")
    assert call["args"]["handle"] == list(words)
    tx.Device.Destroy(gige)
    assert tx.GetLastError() == -2


def test_unplugged_device_can_still_be_destroyed(sim, gige):
    sim.unplug_device(GIGE_SN)
    assert [d["plugged"] for d in sim.devices()] == [True, False]
    tx.Device.Destroy(gige)
    assert tx.GetLastError() == 0
    assert sim.devices()[1]["handle"] is None


def test_destroy_while_other_threads_use_the_device(gige):
    results = []

    def use():
        for _ in range(300):
            ok, info = gige.GetDeviceInfo()
            results.append(ok == (info.sn == GIGE_SN))

    threads = [threading.Thread(target=use) for _ in range(3)]
    for t in threads:
        t.start()
    tx.Device.Destroy(gige)
    for t in threads:
        t.join()
    assert all(results) and len(results) == 900
    assert gige.IsValid() is False


# --- The console's bus ---------------------------------------------------------

def test_console_lists_the_bus(sim, gige):
    bus = sim.devices()
    assert [(d["sn"], d["type"], d["plugged"]) for d in bus] == [
        (USB_SN.encode(), 1, True), (GIGE_SN.encode(), 2, True)]
    assert bus[0]["handle"] is None and bus[1]["handle"] == sim.handle(gige)


@pytest.mark.parametrize("call, error", [
    (lambda sim: sim.add_device(b"X" * 33), ValueError),
    (lambda sim: sim.add_device("S", name="\u00e9" * 17), ValueError),
    (lambda sim: sim.add_device(5), TypeError),
    (lambda sim: sim.remove_device("NOPE"), KeyError),
    (lambda sim: sim.unplug_device("NOPE"), KeyError),
])
def test_console_refuses_bad_requests(sim, call, error):
    with pytest.raises(error):
        call(sim)
    assert len(sim.devices()) == 2


def test_reset_restores_the_default_bus(sim):
    sim.add_device("ANOTHER")
    sim.unplug_device(USB_SN)
    sim.remove_device(GIGE_SN)
    sim.reset()
    assert [(d["sn"], d["plugged"]) for d in sim.devices()] == [(USB_SN.encode(), True),
                                                                (GIGE_SN.encode(), True)]
