// The virtual bus: attach, remove and unplug devices of chosen description.
#include <pybind11/stl.h>

#include <cstring>

#include "console.h"
#include "../devices.h"

namespace tvx::console {
namespace {

// str as UTF-8, bytes as they are: the exact bytes a text field holds.
std::string raw_text(const py::handle& object) {
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    if (py::isinstance<py::bytes>(object) || py::isinstance<py::bytearray>(object))
        return py::bytes(py::reinterpret_borrow<py::object>(object)).cast<std::string>();
    throw py::type_error("expected str or bytes");
}

template <std::size_t N>
void fill_field(char (&field)[N], const py::handle& object, const char* what) {
    std::string bytes = raw_text(object);
    if (bytes.size() > N)
        throw py::value_error(std::string(what) + " holds at most " + std::to_string(N) + " bytes");
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), bytes.size());
}

std::string serial_of(const py::handle& sn) {
    std::string serial = raw_text(sn);
    return serial.substr(0, serial.find('\0'));
}

}  // namespace

void bind_devices(py::module_& m) {
    m.def("add_device", [](py::object sn, py::object name, py::object factroydate, py::object port,
                           int type, int cameraid, int boardmodel, bool support_x2, int support_color,
                           int workingdist_near_mm, int workingdist_far_mm, int support_capture_mode,
                           bool support_x1, bool support_protective_cover, bool support_extra,
                           bool firmware_match) {
        Tavix::DeviceInfo info;
        std::memset(&info, 0, sizeof info);
        fill_field(info.name, name, "name");
        fill_field(info.sn, sn, "sn");
        fill_field(info.factroydate, factroydate, "factroydate");
        fill_field(info.port, port, "port");
        info.type = static_cast<Tavix::PortType>(type);
        info.cameraid = static_cast<Tavix::CameraID>(cameraid);
        info.boardmodel = boardmodel;
        info.support_x2 = support_x2;
        info.support_color = static_cast<Tavix::ProjectorColor>(support_color);
        info.workingdist_near_mm = workingdist_near_mm;
        info.workingdist_far_mm = workingdist_far_mm;
        info.support_capture_mode = static_cast<Tavix::CaptureMode>(support_capture_mode);
        info.support_x1 = support_x1;
        info.support_protective_cover = support_protective_cover;
        info.support_extra = support_extra;
        attach_device(info, firmware_match);
    },
          py::arg("sn"), py::arg("name") = "Tavix S1 Scanner", py::arg("factroydate") = "2026-01-05",
          py::arg("port") = "USB3 bus 1 port 1", py::arg("type") = int{Tavix::PortType_USB},
          py::arg("cameraid") = int{Tavix::CameraID_0}, py::arg("boardmodel") = 2101,
          py::arg("support_x2") = false, py::arg("support_color") = int{Tavix::ProjectorColor_Blue},
          py::arg("workingdist_near_mm") = 250, py::arg("workingdist_far_mm") = 600,
          py::arg("support_capture_mode") = int{Tavix::CaptureMode_Fast | Tavix::CaptureMode_Normal},
          py::arg("support_x1") = true, py::arg("support_protective_cover") = false,
          py::arg("support_extra") = false, py::arg("firmware_match") = true,
          "Attach a device with this description to the end of the bus. Text fields take str\n"
          "(UTF-8) or bytes of at most 32 bytes, stored as given (no NUL when 32 bytes long);\n"
          "enumeration fields take any int (PyTavix members work too). A GigE device\n"
          "(type=2) has a network part for its light machine and one per camera bit\n"
          "(left 1, right 2, extra 4 or support_extra), all on DHCP.");

    m.def("remove_device", [](py::object sn) {
        if (!remove_device(serial_of(sn))) throw py::key_error("no device with this serial number");
    }, py::arg("sn"), "Take the device off the bus; its handles become invalid.");

    m.def("unplug_device", [](py::object sn) {
        if (!unplug_device(serial_of(sn))) throw py::key_error("no device with this serial number");
    }, py::arg("sn"),
          "Disconnect the device: discovery no longer finds it and every call on its handles\n"
          "fails with the 'disconnected' error (-8). Device.Destroy still releases a handle.");

    m.def("devices", [] {
        py::list out;
        for (const BusEntry& entry : bus_devices()) {
            const Tavix::DeviceInfo& info = entry.device->info;
            py::dict d;
            d["sn"] = py::bytes(field_text(info.sn));
            d["name"] = py::bytes(field_text(info.name));
            d["type"] = static_cast<int>(info.type);
            d["plugged"] = entry.device->plugged.load();
            d["handle"] = entry.handle.index == 0
                              ? py::object(py::none())
                              : py::object(py::make_tuple(entry.handle.index, entry.handle.generation));
            out.append(d);
        }
        return out;
    }, "The devices on the bus in order: dicts with sn and name (bytes), type (int), plugged,\n"
       "and handle, the (index, generation) of the live handle naming it, or None.");
}

}  // namespace tvx::console
