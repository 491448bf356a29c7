// Device handles and their read-only DeviceInfo records.
#include <array>
#include <cstring>
#include <string>

#include "module/conventions.h"
#include "module/steps.h"

namespace pytavix {

// Network address texts stay bytes in Python: they are not decoded.
struct NetworkText {
    // Kept as a std::string rather than py::bytes because it is filled while the GIL is released,
    // when no Python object may be created. The separate type is what selects the caster below; a
    // bare std::string would be decoded as UTF-8.
    std::string bytes;
};

}  // namespace pytavix

namespace pybind11::detail {

// Has to be declared before bind_Device uses NetworkText in a result. Otherwise the generic class
// caster would be chosen there, and it knows no registered Python class for this type.
template <>
struct type_caster<pytavix::NetworkText> {
    PYBIND11_TYPE_CASTER(pytavix::NetworkText, const_name("bytes"));

    bool load(handle, bool) { return false; }  // results only

    static handle cast(const pytavix::NetworkText& text, return_value_policy, handle) {
        // Runs after the bound function has returned and the GIL is held again. The call creates a
        // new reference, which is what a caster must hand back, or returns null with a Python
        // error set.
        return PyBytes_FromStringAndSize(text.bytes.data(), static_cast<Py_ssize_t>(text.bytes.size()));
    }
};

}  // namespace pybind11::detail

namespace pytavix {

using Tavix::Device;
using Tavix::DeviceInfo;

namespace {

// The bytes of a fixed-size SDK text field before its first NUL (all of
// them when there is none).
std::string field_bytes(const char* field, std::size_t size) {
    // The search is bounded by the field size, so a field filled to its last byte is not read past
    // its end as strlen would do. For a four-byte field holding A, B, NUL, X the pointer
    // difference below is 2 and the result is AB; with no NUL all four bytes are taken.
    const void* nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

// A getter bound as a method, so that its signature names `self` like the
// getters pybind11 makes for the other fields.
template <std::size_t N>
py::cpp_function text_field(py::handle cls, char (DeviceInfo::*field)[N]) {
    // N is deduced from the member's declared length, so each field is searched within its own
    // bounds. The std::string result becomes a Python str by UTF-8 decoding, so reading a field
    // with other bytes raises UnicodeDecodeError.
    return py::cpp_function([field](const DeviceInfo& info) { return field_bytes(info.*field, N); },
                            py::is_method(cls));
}

}  // namespace

void bind_DeviceInfo(py::module_& m) {
    // Held in a named variable because text_field needs the class handle while the properties are
    // being added. No constructor is bound, so Python cannot create a DeviceInfo itself;
    // Device.GetDeviceInfo supplies one.
    py::class_<DeviceInfo> info(m, "DeviceInfo");
    info.def_property_readonly("name", text_field(info, &DeviceInfo::name))
        .def_property_readonly("sn", text_field(info, &DeviceInfo::sn))
        .def_property_readonly("factroydate", text_field(info, &DeviceInfo::factroydate))
        .def_property_readonly("port", text_field(info, &DeviceInfo::port))
        .def_readonly("type", &DeviceInfo::type)
        .def_readonly("cameraid", &DeviceInfo::cameraid)
        .def_readonly("boardmodel", &DeviceInfo::boardmodel)
        .def_readonly("support_x2", &DeviceInfo::support_x2)
        .def_readonly("support_color", &DeviceInfo::support_color)
        .def_readonly("workingdist_near_mm", &DeviceInfo::workingdist_near_mm)
        .def_readonly("workingdist_far_mm", &DeviceInfo::workingdist_far_mm)
        .def_readonly("support_x1", &DeviceInfo::support_x1)
        .def_readonly("support_capture_mode", &DeviceInfo::support_capture_mode)
        .def_readonly("support_protective_cover", &DeviceInfo::support_protective_cover)
        .def_readonly("support_extra", &DeviceInfo::support_extra);
}

void bind_Device(py::module_& m) {
    py::class_<Device>(m, "Device")
        .def_static("Destroy", &Device::Destroy, release_gil())
        .def("IsValid", method(&Device::IsValid), release_gil())
        .def("Print", method(&Device::Print), release_gil())
        .def("GetDeviceInfo", [](const Device& device) {
            DeviceInfo zeroed;
            // Clears the whole record, overriding any default values, so that text fields start as
            // empty strings and numbers as 0.
            std::memset(&zeroed, 0, sizeof zeroed);
            return with_outs<DeviceInfo>([&](DeviceInfo& info) { return device.GetDeviceInfo(&info); },
                                         zeroed);
        }, release_gil())
        .def("IsFirmwareMatch", method(&Device::IsFirmwareMatch), release_gil())
        .def("SetNetworkConfig", [](Device& device, Tavix::NetworkDevice part, Tavix::NetworkType type,
                                    const TextArg& address, const TextArg& mask, const TextArg& gateway) {
            // The SDK reports success as 0, so 0 becomes True and any other status becomes False;
            // the code itself does not reach Python.
            return device.SetNetworkConfig(part, type, address.c_str(), mask.c_str(), gateway.c_str()) == 0;
        }, release_gil())
        .def("GetNetworkConfig", [](Device& device, Tavix::NetworkDevice part) {
            using Text = std::array<char, Tavix::kNetworkTextSize>;
            // The SDK's own status is not part of the result.
            [[maybe_unused]] auto [status, type, address, mask, gateway, mtu] =
                with_zero_outs<Tavix::NetworkType, Text, Text, Text, int>(
                    [&](Tavix::NetworkType& type, Text& address, Text& mask, Text& gateway, int& mtu) {
                        // The call passes no buffer lengths, so kNetworkTextSize must be no
                        // smaller than the longest text the SDK writes, terminator included.
                        return device.GetNetworkConfig(part, &type, address.data(), mask.data(),
                                                       gateway.data(), &mtu);
                    });
            auto bytes = [](const Text& text) { return NetworkText{field_bytes(text.data(), text.size())}; };
            return std::make_tuple(type, bytes(address), bytes(mask), bytes(gateway), mtu);
        }, release_gil())
        .def("AutoConfigureNetwork", method(&Device::AutoConfigureNetwork), release_gil());
}

}  // namespace pytavix
