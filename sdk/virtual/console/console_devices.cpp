// The virtual bus: attach, remove and unplug devices of chosen description.
#include <pybind11/stl.h>

#include <cstring>

#include "bus/devices.h"
#include "console/console.h"

namespace tvx::console {
namespace {

// str as UTF-8, bytes as they are: the exact bytes a text field holds.
std::string raw_text(const py::handle& object) {
    // The order of the tests matters only for the message at the end: a str is encoded as UTF-8 by
    // the cast, so one character may become several bytes.
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    if (py::isinstance<py::bytes>(object) || py::isinstance<py::bytearray>(object))
        return py::bytes(py::reinterpret_borrow<py::object>(object)).cast<std::string>();
    // None and numbers land here and reach Python as TypeError instead of being turned into text.
    throw py::type_error("expected str or bytes");
}

// A text field's bytes, refused when they cannot fit its 32 bytes.
std::string field_bytes(const py::handle& object, const char* what) {
    // The length is tested on the encoded bytes, not on characters: 20 letters of two UTF-8 bytes
    // each make 40 bytes and are refused.
    std::string bytes = raw_text(object);
    // The size of sn stands for the other text fields too, since each caller is measured against
    // it. A value of exactly that size passes, which leaves no room for a terminating NUL, so
    // readers of the field must stop at its end as well.
    if (bytes.size() > sizeof(Tavix::DeviceInfo::sn))
        throw py::value_error(std::string(what) + " holds at most " +
                              std::to_string(sizeof(Tavix::DeviceInfo::sn)) + " bytes");
    return bytes;
}

// Turns the caller's serial into the form used for lookups. A serial copied out of a padded field,
// such as b"AB\0\0", must find the same device as "AB", so the text ends at the first NUL.
std::string serial_of(const py::handle& sn) {
    std::string serial = raw_text(sn);
    // Without a NUL, find returns npos and substr keeps the whole string. There is no length limit
    // here, unlike in field_bytes.
    return serial.substr(0, serial.find('\0'));
}

}  // namespace

void bind_devices(py::module_& m) {
    // The numeric and boolean defaults of the Python signature come from a default-built
    // description, so changing them there changes them here. pybind11 converts default arguments
    // while the function is being defined, so this local need not outlive the binding call.
    const DeviceDescription defaults;
    // pybind11 pairs the py::arg entries below with these parameters by position, so both lists
    // must change together. Several neighbours share a type, and a swap between them would
    // compile.
    m.def("add_device", [](py::object sn, py::object name, py::object factroydate, py::object port,
                           int type, int cameraid, int boardmodel, bool support_x2, int support_color,
                           int workingdist_near_mm, int workingdist_far_mm, int support_capture_mode,
                           bool support_x1, bool support_protective_cover, bool support_extra,
                           bool firmware_match) {
        DeviceDescription d;
        // The four texts are converted before anything is attached, so a wrong type or an overlong
        // text raises while the bus is still as it was.
        d.name = field_bytes(name, "name");
        d.sn = field_bytes(sn, "sn");
        d.factroydate = field_bytes(factroydate, "factroydate");
        d.port = field_bytes(port, "port");
        // The numbers are passed on as given, with no range check, so that scripts can describe
        // devices with unusual enumeration values.
        d.type = type;
        d.cameraid = cameraid;
        d.boardmodel = boardmodel;
        d.support_x2 = support_x2;
        d.support_color = support_color;
        d.workingdist_near_mm = workingdist_near_mm;
        d.workingdist_far_mm = workingdist_far_mm;
        d.support_capture_mode = support_capture_mode;
        d.support_x1 = support_x1;
        d.support_protective_cover = support_protective_cover;
        d.support_extra = support_extra;
        // The firmware flag travels beside the device record because it is not part of the
        // description.
        attach_device(device_info(d), firmware_match);
    },
          py::arg("sn"), py::arg("name") = "Tavix S1 Scanner", py::arg("factroydate") = "2026-01-05",
          py::arg("port") = "USB3 bus 1 port 1", py::arg("type") = defaults.type,
          py::arg("cameraid") = defaults.cameraid, py::arg("boardmodel") = defaults.boardmodel,
          py::arg("support_x2") = defaults.support_x2, py::arg("support_color") = defaults.support_color,
          py::arg("workingdist_near_mm") = defaults.workingdist_near_mm,
          py::arg("workingdist_far_mm") = defaults.workingdist_far_mm,
          py::arg("support_capture_mode") = defaults.support_capture_mode,
          py::arg("support_x1") = defaults.support_x1,
          py::arg("support_protective_cover") = defaults.support_protective_cover,
          py::arg("support_extra") = defaults.support_extra, py::arg("firmware_match") = true,
          "Attach a device with this description to the end of the bus. Text fields take str\n"
          "(UTF-8) or bytes of at most 32 bytes, stored as given (no NUL when 32 bytes long);\n"
          "enumeration fields take any int (PyTavix members work too). A GigE device\n"
          "(type=2) has a network part for its light machine and one per camera bit\n"
          "(left 1, right 2, extra 4 or support_extra), all on DHCP.");

    m.def("remove_device", [](py::object sn) {
        // serial_of runs first, so a wrong argument type gives TypeError, while a serial that
        // matches nothing gives KeyError.
        if (!remove_device(serial_of(sn))) throw py::key_error("no device with this serial number");
    }, py::arg("sn"), "Take the device off the bus; its handles become invalid.");

    m.def("unplug_device", [](py::object sn) {
        // Same lookup and errors as in remove_device; the difference is that the device's entry is
        // told to disconnect, not to leave the bus.
        if (!unplug_device(serial_of(sn))) throw py::key_error("no device with this serial number");
    }, py::arg("sn"),
          "Disconnect the device: discovery no longer finds it and every call on its handles\n"
          "fails with the 'disconnected' error (-8). Device.Destroy still releases a handle.");

    m.def("devices", [] {
        py::list out;
        for (const BusEntry& entry : bus_devices()) {
            const Tavix::DeviceInfo& info = entry.device->info;
            py::dict d;
            // The texts go out as bytes because add_device accepts arbitrary bytes. Returned as
            // std::string, they would be decoded as UTF-8 by pybind11, and a field that is not
            // valid UTF-8 would make the whole listing fail.
            d["sn"] = py::bytes(field_text(info.sn));
            d["name"] = py::bytes(field_text(info.name));
            // A plain int also carries values that no enumerator names, and needs no registered
            // Python enum.
            d["type"] = static_cast<int>(info.type);
            d["plugged"] = entry.device->plugged.load();
            // Index 0 marks an entry without a live handle. An entry with index 3 and generation 2
            // gives (3, 2). Both branches are wrapped in py::object since the conditional needs
            // one common type.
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
