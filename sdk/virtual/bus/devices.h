// The virtual bus: the devices that discovery finds, their handles and their
// per-device state. Cameras are opened on a Device through find_device.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"

namespace tvx {

// The network settings of one part of a GigE device (NetworkDevice order).
struct NetworkPart {
    bool present = false;
    Tavix::NetworkType type = Tavix::NetworkType_DHCP;
    std::string address, mask, gateway;  // dotted quads
    int mtu = 1500;
};

struct DeviceObject {
    Tavix::DeviceInfo info{};  // fixed while the device is on the bus
    bool firmware_match = true;
    int link = 0;  // 1-based position on the bus when it was attached; picks its DHCP lease
    std::atomic<bool> plugged{true};

    std::mutex mutex;  // guards network
    std::array<NetworkPart, 4> network;
};

// The device behind a handle, or null with the last error set: invalid handle
// for empty, destroyed or removed devices, disconnected for unplugged ones.
TVX_EXPORT std::shared_ptr<DeviceObject> find_device(const Tavix::Device& device);

// What a device says of itself. Texts are the exact bytes of the 32-byte
// fields (no NUL when 32 long; longer texts are cut); enumerations any int.
struct DeviceDescription {
    std::string name, sn, factroydate, port;
    int type = Tavix::PortType_USB;
    int cameraid = Tavix::CameraID_0;
    int boardmodel = 2101;
    bool support_x1 = true;
    bool support_x2 = false;
    bool support_extra = false;
    bool support_protective_cover = false;
    int support_color = Tavix::ProjectorColor_Blue;
    int workingdist_near_mm = 250;
    int workingdist_far_mm = 600;
    int support_capture_mode = Tavix::CaptureMode_Fast | Tavix::CaptureMode_Normal;
};
TVX_EXPORT Tavix::DeviceInfo device_info(const DeviceDescription& description);

// Bus control for the console. Serial numbers are the bytes of the sn field
// before its first NUL.
TVX_EXPORT void attach_device(const Tavix::DeviceInfo& info, bool firmware_match);
TVX_EXPORT bool remove_device(const std::string& serial);
TVX_EXPORT bool unplug_device(const std::string& serial);

struct BusEntry {
    std::shared_ptr<DeviceObject> device;
    Tavix::Device handle;  // empty while no live handle names it
};
TVX_EXPORT std::vector<BusEntry> bus_devices();

// The live device handles, for the console's report of live objects.
TVX_EXPORT const HandleTable<DeviceObject>& device_handles();

// SystemShutdown releases every device handle; devices stay on the bus.
void release_device_handles();

// When the SDK lets go of a device (Device::Destroy; SystemShutdown, with null
// for every device), its cameras close and their handles become invalid. The
// camera floor registers what does it, during static initialisation.
using DeviceReleaseHook = void (*)(const DeviceObject* device);
void on_device_release(DeviceReleaseHook hook);
void run_device_release(const DeviceObject* device);

// The text of a fixed-size field: its bytes before the first NUL.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

}  // namespace tvx
