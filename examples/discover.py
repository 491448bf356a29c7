"""Start the SDK, describe every device on USB and GigE with its network
configuration, and shut down."""
from typing import Dict, Type, Union

import PyTavix as tx

FIELDS = ["name", "sn", "factroydate", "port", "type", "boardmodel", "support_x1",
          "support_x2", "support_extra", "support_protective_cover", "workingdist_near_mm",
          "workingdist_far_mm"]
# Fields that may combine several bits of their enumeration.
BitEnum = Type[Union[tx.CameraID, tx.ProjectorColor, tx.CaptureMode]]
BIT_FIELDS: Dict[str, BitEnum] = {"cameraid": tx.CameraID, "support_color": tx.ProjectorColor,
                                  "support_capture_mode": tx.CaptureMode}
PARTS = [tx.NetworkDevice_LightMachine, tx.NetworkDevice_LeftCamera,
         tx.NetworkDevice_RightCamera, tx.NetworkDevice_ExtraCamera]


def bit_names(enum: BitEnum, value: int) -> str:
    names: Dict[int, str] = {}
    for name, member in enum.__members__.items():
        bit = int(member)
        if bit and bit & (bit - 1) == 0 and int(value) & bit:
            names.setdefault(bit, name)  # aliases (CameraID_Left) name a bit already named
    return ", ".join(names.values()) or "none"


def describe(device: tx.Device) -> None:
    ok, info = device.GetDeviceInfo()
    if not ok:
        print("  no description:", tx.GetLastErrorMessage())
        return
    for field in FIELDS:
        value = getattr(info, field)
        print(f"  {field:26} {getattr(value, 'name', value)}")
    for field, enum in BIT_FIELDS.items():
        print(f"  {field:26} {bit_names(enum, getattr(info, field))}")
    print(f"  {'firmware matches':26} {device.IsFirmwareMatch()}")
    if info.type != tx.PortType_GIGE:
        return
    for part in PARTS:
        kind, address, mask, gateway, mtu = device.GetNetworkConfig(part)
        if tx.GetLastError() == 0:  # the device has this part
            print(f"  {part.name:26} {kind.name} {address.decode()} / {mask.decode()}"
                  f" via {gateway.decode()}, MTU {mtu}")


def main() -> None:
    if not tx.SystemInit():
        raise SystemExit(f"SystemInit failed: {tx.GetLastErrorMessage()}")
    status, devices = tx.SystemListDevices(tx.All)
    print(f"SystemListDevices: status {status}, {len(devices)} device(s)")
    for number, device in enumerate(devices):
        print(f"device {number}:")
        describe(device)
    tx.SystemShutdown()


if __name__ == "__main__":
    main()
