// SDK start and stop, and device discovery.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

using Tavix::Device;
using DeviceListType = Tavix::SystemListDeviceType::Enum;

// Handles one listing can return; a larger reported count is padded with
// empty handles, never read or written past this buffer.
constexpr std::size_t kListCapacity = 16;

void bind_SystemListDeviceTypeToString(py::module_& m) {
    m.def("SystemListDeviceTypeToString", &Tavix::SystemListDeviceType::ToString, release_gil());
}

void bind_SystemListDevices(py::module_& m) {
    m.def("SystemListDevices", [](DeviceListType type) {
        auto [status, buffer, count] = with_zero_outs<std::array<Device, kListCapacity>, std::uint64_t>(
            [type](std::array<Device, kListCapacity>& buffer, std::uint64_t& count) {
                return Tavix::SystemListDevices(buffer.data(), buffer.size(), &count, type);
            });
        const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(count, kListCapacity));
        std::vector<Device> devices(buffer.begin(), buffer.begin() + written);
        // Counts no list can hold fail as any allocation does, with MemoryError.
        if (count > devices.max_size()) throw std::bad_alloc();
        devices.resize(static_cast<std::size_t>(count));  // empty handles past the buffer
        return std::make_tuple(status, std::move(devices));
    }, release_gil());
}

void bind_SystemInit(py::module_& m) {
    m.def("SystemInit", &Tavix::SystemInit, "Initialize system.", release_gil());
}

void bind_SystemIsInited(py::module_& m) {
    m.def("SystemIsInited", &Tavix::SystemIsInited, "System Is Inited?", release_gil());
}

void bind_SystemShutdown(py::module_& m) {
    m.def("SystemShutdown", &Tavix::SystemShutdown, "Shut down the system.", release_gil());
}

void bind_SystemFindDevice(py::module_& m) {
    m.def("SystemFindDevice",
          [](const TextArg& serialNumber) { return Tavix::SystemFindDevice(serialNumber.c_str()); },
          py::arg("serialNumber"), "Find the device with serial number.", release_gil());
}

}  // namespace pytavix
