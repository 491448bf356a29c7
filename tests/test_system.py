"""SDK start and stop, device discovery and the virtual bus."""
import os
import subprocess
import sys

import pytest

import PyTavix as tx
from conftest import sdk_calls

USB_SN = "TS1U24110137"
GIGE_SN = "TD2G25020412"


@pytest.fixture
def started():
    assert tx.SystemInit() is True


def serials(devices):
    return [d.GetDeviceInfo()[1].sn for d in devices]


def words(devices, sim):
    return [sim.handle(d) for d in devices]


def test_init_is_inited_and_shutdown(sim):
    assert tx.SystemIsInited() is False
    assert tx.SystemInit() is True
    assert tx.SystemIsInited() is True and sim.system_inited()
    assert tx.SystemShutdown() is None
    assert tx.SystemIsInited() is False and not sim.system_inited()


@pytest.mark.parametrize("function, signature, doc", [
    (tx.SystemInit, "SystemInit() -> bool", "Initialize system."),
    (tx.SystemIsInited, "SystemIsInited() -> bool", "System Is Inited?"),
    (tx.SystemShutdown, "SystemShutdown() -> None", "Shut down the system."),
    (tx.SystemFindDevice, "SystemFindDevice(serialNumber: str) -> PyTavix.Device",
     "Find the device with serial number."),
])
def test_docstrings(function, signature, doc):
    assert function.__doc__.splitlines()[:3] == [signature, "", doc]


@pytest.mark.parametrize("function", [tx.SystemListDeviceTypeToString, tx.SystemListDevices])
def test_discovery_functions_have_no_docstring(function):
    assert len(function.__doc__.strip().splitlines()) == 1


@pytest.mark.parametrize("kind, expected", [
    (tx.USB, [USB_SN]),
    (tx.GigE, [GIGE_SN]),
    (tx.All, [USB_SN, GIGE_SN]),
])
def test_discovery_honours_the_kind(started, kind, expected):
    status, devices = tx.SystemListDevices(kind)
    assert status == 0
    assert all(type(d) is tx.Device and d.IsValid() for d in devices)
    assert serials(devices) == expected
    (call,) = sdk_calls("SystemListDevices")
    assert call["args"] == {"capacity": 16, "type": int(kind), "devices_null": False,
                            "count_null": False}


def test_module_scope_member_and_class_member_are_the_same_call(started):
    tx.SystemListDevices(tx.All)
    tx.SystemListDevices(tx.SystemListDeviceTypeEnum.All)
    first, second = sdk_calls("SystemListDevices")
    assert first["args"] == second["args"]


def test_discovery_before_init_fails_with_last_error():
    status, devices = tx.SystemListDevices(tx.All)
    assert (status, devices) == (-1, [])
    assert tx.GetLastError() == -1
    assert "SystemInit" in tx.GetLastErrorMessage()
    assert tx.SystemFindDevice(USB_SN).IsValid() is False


def test_shutdown_invalidates_handles_and_rediscovery_gives_working_ones(started, sim):
    _, before = tx.SystemListDevices(tx.All)
    tx.SystemShutdown()
    assert [d.IsValid() for d in before] == [False, False]
    tx.SystemInit()
    _, after = tx.SystemListDevices(tx.All)
    assert serials(after) == [USB_SN, GIGE_SN]
    assert set(words(after, sim)).isdisjoint(words(before, sim))


def test_listing_and_finding_name_the_same_handle(started, sim):
    _, first = tx.SystemListDevices(tx.All)
    _, second = tx.SystemListDevices(tx.All)
    assert words(first, sim) == words(second, sim)
    assert sim.handle(tx.SystemFindDevice(GIGE_SN)) == sim.handle(first[1])


@pytest.mark.parametrize("status, written, count, expected", [
    (0, [], 0, []),
    (7, [[3, 9], [4, 9]], 0, []),  # a count of 0 wins over what the SDK wrote
    (0, [[3, 9], [4, 9]], 2, [(3, 9), (4, 9)]),
    (-5, [[3, 9], [4, 9]], 2, [(3, 9), (4, 9)]),  # status passed through, list still built
    (0, [[i, 1] for i in range(1, 17)], 16, [(i, 1) for i in range(1, 17)]),
    (0, [[i, 1] for i in range(1, 17)], 20, [(i, 1) for i in range(1, 17)] + [(0, 0)] * 4),
])
def test_list_follows_the_reported_count(sim, status, written, count, expected):
    sim.inject("SystemListDevices", result=status, out={"devices": sum(written, []), "count": count})
    got_status, devices = tx.SystemListDevices(tx.All)
    assert got_status == status
    assert all(type(d) is tx.Device for d in devices)
    assert words(devices, sim) == expected


@pytest.mark.parametrize("count", [2**62, 2**64 - 1])
def test_count_beyond_memory_raises_memory_error(sim, count):
    sim.inject("SystemListDevices", result=0, out={"count": count})
    with pytest.raises(MemoryError):
        tx.SystemListDevices(tx.All)


def test_more_devices_than_the_buffer_holds(started, sim):
    for i in range(18):
        sim.add_device(f"EXTRA{i:02d}")
    status, devices = tx.SystemListDevices(tx.All)
    assert status == 0 and len(devices) == 20
    assert all(d.IsValid() for d in devices[:16])
    assert len(set(words(devices[:16], sim))) == 16
    assert words(devices[16:], sim) == [(0, 0)] * 4
    assert not any(d.IsValid() for d in devices[16:])
    # The rest are still there to find.
    assert tx.SystemFindDevice("EXTRA17").IsValid()


@pytest.mark.parametrize("call", [
    lambda: tx.SystemListDevices(3),
    lambda: tx.SystemListDevices(),
    lambda: tx.SystemListDevices(arg0=tx.USB),
    lambda: tx.SystemListDevices(tx.ImageTypeEnum.Mono8),
    lambda: tx.SystemListDeviceTypeToString(1),
    lambda: tx.SystemListDeviceTypeToString(),
    lambda: tx.SystemFindDevice(5),
    lambda: tx.SystemFindDevice(arg0=USB_SN),
    lambda: tx.SystemFindDevice(),
    lambda: tx.SystemInit(1),
    lambda: tx.SystemIsInited(True),
    lambda: tx.SystemShutdown(None),
], ids=["list-int", "list-none", "list-keyword", "list-other-enum", "tostring-int",
        "tostring-none", "find-int", "find-arg0", "find-nothing", "init-arg", "inited-arg",
        "shutdown-arg"])
def test_wrong_arguments_raise_type_error_without_sdk_call(call):
    with pytest.raises(TypeError):
        call()
    assert sdk_calls() == []


@pytest.mark.parametrize("serial, logged", [
    (GIGE_SN, GIGE_SN.encode()),
    (GIGE_SN.encode(), GIGE_SN.encode()),
    (bytearray(GIGE_SN.encode()), GIGE_SN.encode()),
    ("S\u00e9rie", "S\u00e9rie".encode()),
    (b"\xffraw\xfe", b"\xffraw\xfe"),
    (None, None),
])
def test_find_passes_the_serial_number_unchanged(serial, logged):
    tx.SystemFindDevice(serialNumber=serial)
    (call,) = sdk_calls("SystemFindDevice")
    assert call["args"]["serial_number"] == logged


@pytest.mark.parametrize("serial", [GIGE_SN, GIGE_SN.encode()])
def test_find_by_keyword_or_position(started, serial):
    for device in (tx.SystemFindDevice(serial), tx.SystemFindDevice(serialNumber=serial)):
        assert device.IsValid()
        assert device.GetDeviceInfo()[1].sn == GIGE_SN


def test_find_non_utf8_serial_number(started, sim):
    sim.add_device(b"SN\xff\xfe01")
    device = tx.SystemFindDevice(b"SN\xff\xfe01")
    assert device.IsValid()
    with pytest.raises(UnicodeDecodeError):
        device.GetDeviceInfo()[1].sn


@pytest.mark.parametrize("serial, code", [
    ("NO-SUCH-DEVICE", -5),
    (GIGE_SN[:-1], -5),
    (None, -3),
])
def test_find_failures_give_an_invalid_device(started, serial, code):
    device = tx.SystemFindDevice(serial)
    assert type(device) is tx.Device
    assert tx.GetLastError() == code
    assert device.IsValid() is False


def test_injected_find_result_is_returned(sim):
    sim.inject("SystemFindDevice", result=[7, 3])
    assert sim.handle(tx.SystemFindDevice("x")) == (7, 3)


@pytest.mark.parametrize("kind, text", [(tx.USB, "USB"), (tx.GigE, "GigE"), (tx.All, "All")])
def test_device_list_type_names(kind, text):
    assert tx.SystemListDeviceTypeToString(kind) == text
    (call,) = sdk_calls("SystemListDeviceType::ToString")
    assert call["args"] == {"type": int(kind)}


@pytest.mark.parametrize("injected, expected", [(True, True), (False, False)])
@pytest.mark.parametrize("function", [tx.SystemInit, tx.SystemIsInited])
def test_system_bools_come_from_the_sdk(sim, function, injected, expected):
    sim.inject(function.__name__, result=injected)
    assert function() is expected


GIL_TABLE = [
    ("SystemInit", lambda d: tx.SystemInit()),
    ("SystemIsInited", lambda d: tx.SystemIsInited()),
    ("SystemShutdown", lambda d: tx.SystemShutdown()),
    ("SystemFindDevice", lambda d: tx.SystemFindDevice(GIGE_SN)),
    ("SystemListDevices", lambda d: tx.SystemListDevices(tx.All)),
    ("SystemListDeviceType::ToString", lambda d: tx.SystemListDeviceTypeToString(tx.GigE)),
    ("Device::Destroy", lambda d: tx.Device.Destroy(d)),
    ("Device::IsValid", lambda d: d.IsValid()),
    ("Device::Print", lambda d: d.Print()),
    ("Device::GetDeviceInfo", lambda d: d.GetDeviceInfo()),
    ("Device::IsFirmwareMatch", lambda d: d.IsFirmwareMatch()),
    ("Device::SetNetworkConfig", lambda d: d.SetNetworkConfig(
        tx.NetworkDevice_LeftCamera, tx.NetworkType_DHCP, None, None, None)),
    ("Device::GetNetworkConfig", lambda d: d.GetNetworkConfig(tx.NetworkDevice_LeftCamera)),
    ("Device::AutoConfigureNetwork", lambda d: d.AutoConfigureNetwork()),
]


@pytest.mark.parametrize("sdk_name, call", GIL_TABLE, ids=[name for name, _ in GIL_TABLE])
def test_every_sdk_call_runs_with_the_gil_released(started, sim, sdk_name, call):
    device = tx.SystemFindDevice(GIGE_SN)
    sim.clear_calls()
    call(device)
    (record,) = sdk_calls(sdk_name)
    assert record["gil_held"] is False
    assert record["injected"] is False


def test_discover_example_lists_the_default_bus():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tx.__file__))
    result = subprocess.run([sys.executable, os.path.join(root, "examples", "discover.py")],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "status 0, 2 device(s)" in out
    assert USB_SN in out and GIGE_SN in out
    assert "NetworkDevice_LightMachine NetworkType_STATIC 192.168.10.20" in out
    assert "CaptureMode_Fast, CaptureMode_Normal" in out
