// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

// The type is ignored, so without an injection each enum value gives null, and callers must check
// before using the text.
const char* SystemListDeviceType::ToString(Enum type) {
    (void)type;
    tvx::Call call("SystemListDeviceType::ToString");
    // Text goes through text_result rather than result, with null as the fallback.
    if (call.injected()) return call.text_result(nullptr);
    tvx::not_available("SystemListDeviceType::ToString");
    return nullptr;
}

// The device arrives by value and is not recorded in the call; nothing is released here.
void Device::Destroy(Device device) {
    (void)device;
    tvx::Call call("Device::Destroy");
    // With no value to return, an injection only keeps not_available from being reached.
    if (call.injected()) return;
    tvx::not_available("Device::Destroy");
}

bool Device::IsValid() const {
    tvx::Call call("Device::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Device::IsValid");
    return false;
}

void Device::Print() const {
    tvx::Call call("Device::Print", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    tvx::not_available("Device::Print");
}

// The info pointer is ignored, so the caller's structure keeps its earlier contents, even when an
// injection makes the result true.
bool Device::GetDeviceInfo(DeviceInfo* info) const {
    (void)info;
    tvx::Call call("Device::GetDeviceInfo", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Device::GetDeviceInfo");
    return false;
}

bool Device::IsFirmwareMatch() const {
    tvx::Call call("Device::IsFirmwareMatch", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("Device::IsFirmwareMatch");
    return false;
}

// None of the address strings is read, so null or malformed ones change nothing; the answer is -4
// unless injected.
int Device::SetNetworkConfig(NetworkDevice part, NetworkType type, const char* address, const char* mask, const char* gateway) {
    (void)part; (void)type; (void)address; (void)mask; (void)gateway;
    tvx::Call call("Device::SetNetworkConfig", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Device::SetNetworkConfig");
    return -4;
}

// The output pointers are not written on either path, so callers must not read type, address,
// mask, gateway or mtu as filled in.
int Device::GetNetworkConfig(NetworkDevice part, NetworkType* type, char* address, char* mask, char* gateway, int* mtu) {
    (void)part; (void)type; (void)address; (void)mask; (void)gateway; (void)mtu;
    tvx::Call call("Device::GetNetworkConfig", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Device::GetNetworkConfig");
    return -4;
}

int Device::AutoConfigureNetwork() {
    tvx::Call call("Device::AutoConfigureNetwork", {{"handle", tvx::handle_value(*this)}});
    // The fallback handed to the injected result is the same -4 that the plain path returns.
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("Device::AutoConfigureNetwork");
    return -4;
}




// Neither devices nor count is written, so a caller that loops up to count must have set it
// beforehand.
int SystemListDevices(Device* devices, std::size_t capacity, std::uint64_t* count, SystemListDeviceType::Enum type) {
    (void)devices; (void)capacity; (void)count; (void)type;
    tvx::Call call("SystemListDevices");
    if (call.injected()) return call.result<int>(-4);
    tvx::not_available("SystemListDevices");
    return -4;
}

Device SystemFindDevice(const char* serial_number) {
    (void)serial_number;
    tvx::Call call("SystemFindDevice");
    // The fallback is a default Device, the same one that the plain path returns for any serial
    // number.
    if (call.injected()) return call.result<Device>(Device{});
    tvx::not_available("SystemFindDevice");
    return Device{};
}

}  // namespace Tavix
