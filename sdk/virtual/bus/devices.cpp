// The virtual bus: discovery, Device handles, device descriptions and the
// network settings of GigE devices.
#include "bus/devices.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "bus/system.h"

namespace tvx {
namespace {

// Every GigE device hangs off one host interface; AutoConfigureNetwork hands
// out addresses from its subnet.
constexpr std::uint32_t kHostAddress = 0xC0A80A01;  // 192.168.10.1
constexpr std::uint32_t kHostMask = 0xFFFFFF00;     // 255.255.255.0
constexpr std::uint32_t kFirstAutoHost = 100;
constexpr int kGigECameraMtu = 9000;  // jumbo frames for image data

// AutoConfigureNetwork takes autoconfig first, then mutex through bus_devices, then one device's
// own mutex at a time. Keep that order when adding a lock. The network settings are guarded by
// DeviceObject::mutex, not by the mutex here, and Destroy and lookup go to the handle table
// without taking the bus mutex.
struct Bus {
    std::mutex mutex;  // guards entries and next_link
    std::vector<BusEntry> entries;
    // Link numbers count from 1; lease subtracts 1 before wrapping them into an address byte.
    int next_link = 1;
    HandleTable<DeviceObject> handles{"device"};
    std::mutex autoconfig;  // one address assignment at a time
};

// The bus is built on first use, so initialisers that run while the library loads can call this
// whatever their order.
Bus& bus() {
    static Bus* b = new Bus;  // never destroyed: reset hooks may run at exit
    return *b;
}

std::string quad_text(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Accepts exactly four decimal parts of one to three digits, each at most 255, with nothing
// before, between or after them but the dots. Null and empty texts give nullopt. An accepted text
// is therefore at most 15 characters long, which leaves room for the NUL in a kNetworkTextSize
// buffer.
std::optional<std::uint32_t> parse_quad(const char* text) {
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    int parts = 0;
    const char* p = text;
    for (;;) {
        unsigned part = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            part = part * 10 + static_cast<unsigned>(*p - '0');
            // The test runs after each digit, so part never grows beyond 2559 (255 * 10 + 9) and
            // cannot overflow, however long the run of digits is.
            if (++digits > 3 || part > 255) return std::nullopt;
            ++p;
        }
        // Catches an empty part, as in "10..0.1", and a text that ends after a dot.
        if (digits == 0) return std::nullopt;
        // Shifting binds tighter than the bitwise or, so the earlier parts move up a byte and the
        // new one fills the low byte: 192 then 168 gives 0xC0A8.
        value = value << 8 | part;
        if (++parts == 4) break;
        if (*p++ != '.') return std::nullopt;
    }
    if (*p != '\0') return std::nullopt;
    return value;
}

// Why a static configuration cannot be used, or nullopt when it can.
std::optional<std::string> static_config_error(const char* address, const char* mask,
                                               const char* gateway) {
    auto a = parse_quad(address), m = parse_quad(mask), g = parse_quad(gateway);
    if (!a || !m || !g) return "address, mask and gateway must be dotted quads";
    std::uint32_t host_bits = ~*m;
    if (*m == 0 || (host_bits & (host_bits + 1)) != 0 || host_bits < 3)
        return "the subnet mask must be a contiguous prefix of 1 to 30 bits";
    // The first byte decides: 0 and 127 (loopback) are not usable, and from 224 on come the
    // multicast and reserved ranges.
    std::uint32_t first = *a >> 24;
    if (first == 0 || first == 127 || first >= 224)
        return "the address must be a unicast host address";
    if ((*a & host_bits) == 0 || (*a & host_bits) == host_bits)
        return "the address is the network or broadcast address of its subnet";
    if (*g != 0 && ((*g & *m) != (*a & *m) || *g == *a))
        return "the gateway must be 0.0.0.0 or another address in the same subnet";
    return std::nullopt;
}

// The address a part gets when it asks for DHCP: no server answers on the
// virtual bus, so parts fall back to a link-local address.
void lease(NetworkPart& part, int link, int index) {
    // The address follows from the link number and part index alone, so asking for DHCP again
    // gives the same one. Link 2, part 1 gets 169.254.2.11. The third byte stays within 1 to 254:
    // link 254 gives 254 and link 255 starts again at 1.
    part.type = Tavix::NetworkType_DHCP;
    part.address = "169.254." + std::to_string((link - 1) % 254 + 1) + "." + std::to_string(10 + index);
    part.mask = "255.255.0.0";
    part.gateway = "0.0.0.0";
}

bool is_gige(const DeviceObject& device) { return device.info.type == Tavix::PortType_GIGE; }

// A GigE device has a network part for the light machine and for each of its
// cameras.
void lay_out_network(DeviceObject& device) {
    if (!is_gige(device)) return;
    const auto cameras = static_cast<std::uint32_t>(device.info.cameraid);
    // The order matches the NetworkDevice values, which index this array and device.network. A
    // stereo head with CameraID_Both (3) has bits 1 and 2 set, so parts 0, 1 and 2 are present and
    // part 3 is present only if support_extra is set.
    const bool present[4] = {true, (cameras & Tavix::CameraID_0) != 0,
                             (cameras & Tavix::CameraID_1) != 0,
                             (cameras & Tavix::CameraID_2) != 0 || device.info.support_extra};
    for (int i = 0; i < 4; ++i) {
        NetworkPart& part = device.network[static_cast<std::size_t>(i)];
        // Absent parts get an MTU and a lease too; the present flag is what network_part and
        // AutoConfigureNetwork go by.
        part.present = present[i];
        part.mtu = i == Tavix::NetworkDevice_LightMachine ? 1500 : kGigECameraMtu;
        lease(part, device.link, i);
    }
}

// Call with the bus locked, or while nothing else can reach it. The record and the link must be
// set before lay_out_network, which derives the parts from the one and their addresses from the
// other. The entry starts with an empty handle; live_handle fills it at the first discovery.
std::shared_ptr<DeviceObject> attach_locked(Bus& b, const Tavix::DeviceInfo& info,
                                            bool firmware_match) {
    auto device = std::make_shared<DeviceObject>();
    device->info = info;
    device->firmware_match = firmware_match;
    device->link = b.next_link++;
    lay_out_network(*device);
    b.entries.push_back(BusEntry{device, Tavix::Device{}});
    return device;
}

// Clears the whole field and then copies at most N bytes, so a shorter text is padded with zeros,
// while one of N bytes or more fills the field and has no NUL.
template <std::size_t N>
void set_field(char (&field)[N], const std::string& bytes) {
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), N));
}

void attach_default_devices(Bus& b) {
    using namespace Tavix;
    // A single camera with a blue projector on USB.
    DeviceDescription usb;
    usb.name = "Tavix S1 Scanner";
    usb.sn = "TS1U24110137";
    usb.factroydate = "2024-11-08";
    usb.port = "USB3 bus 2 port 3";
    usb.support_capture_mode = CaptureMode_Fast | CaptureMode_Normal | CaptureMode_Ultra | CaptureMode_Robust;
    attach_locked(b, device_info(usb), true);
    // A stereo head with a white projector and a protective cover on GigE: its
    // light machine has a static address, its cameras ask for DHCP.
    DeviceDescription stereo;
    stereo.name = "Tavix D2 Stereo";
    stereo.sn = "TD2G25020412";
    stereo.factroydate = "2025-02-19";
    stereo.port = "eth1";
    stereo.type = PortType_GIGE;
    stereo.cameraid = CameraID_Both;
    stereo.boardmodel = 3204;
    stereo.support_x2 = true;
    stereo.support_protective_cover = true;
    stereo.support_color = ProjectorColor_White;
    stereo.workingdist_near_mm = 500;
    stereo.workingdist_far_mm = 1500;
    stereo.support_capture_mode = usb.support_capture_mode | CaptureMode_AntiInterReflection |
                                  CaptureMode_FixedLineScan;
    // attach_locked has already leased a link-local address to each part, so the static settings
    // must be written afterwards or they would be overwritten.
    auto gige = attach_locked(b, device_info(stereo), true);
    NetworkPart& light = gige->network[NetworkDevice_LightMachine];
    light.type = NetworkType_STATIC;
    light.address = "192.168.10.20";
    light.mask = "255.255.255.0";
    light.gateway = quad_text(kHostAddress);
}

// Puts the bus back to its starting state: old handles are dropped, devices added by attach_device
// are gone, and link numbers start again at 1 so that the default devices get the same addresses
// each time.
void reset_bus() {
    Bus& b = bus();
    b.handles.clear();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.entries.clear();
    b.next_link = 1;
    attach_default_devices(b);
}

// The comma expression registers the hook and then runs it once, so the default devices are
// attached while this unit's globals are initialised.
const bool g_devices_registered = (add_reset_hook(reset_bus), reset_bus(), true);

// The entry's handle, made anew when none is live (first discovery, or after
// Destroy or SystemShutdown). Call with the bus locked.
Tavix::Device live_handle(Bus& b, BusEntry& entry) {
    // While the stored handle still resolves it is handed out again, so repeated discoveries of a
    // device give the same handle, and one Destroy ends all copies of it.
    if (!b.handles.get(entry.handle)) entry.handle = b.handles.add<Tavix::Device>(entry.device);
    return entry.handle;
}

// Looks a device up; on failure sets the last error and returns its code.
std::shared_ptr<DeviceObject> lookup(const Tavix::Device& handle, int* code) {
    // On success *code is left as it was, so callers set it to kOk beforehand.
    auto device = bus().handles.lookup(handle);
    if (!device) {
        *code = kErrInvalidHandle;
        return nullptr;
    }
    // The handle of an unplugged device can still resolve here, which is how callers get
    // kErrDisconnected instead of kErrInvalidHandle.
    if (!device->plugged) {
        *code = kErrDisconnected;
        set_error(kErrDisconnected, "the device is disconnected");
        return nullptr;
    }
    return device;
}

// Returns the first match in order of attachment. The pointer goes into the entries vector, so it
// holds only while the bus stays locked and no entry is added or erased.
BusEntry* find_entry_locked(Bus& b, const std::string& serial) {
    for (BusEntry& entry : b.entries)
        if (field_text(entry.device->info.sn) == serial) return &entry;
    return nullptr;
}

// The network part `part` of a GigE device, or null with the status set.
NetworkPart* network_part(DeviceObject& device, Tavix::NetworkDevice part, int* status) {
    // The result points into device.network, so the caller must hold the device's mutex for as
    // long as it uses it. On success *status is not written.
    if (!is_gige(device)) {
        *status = kErrNotAvailable;
        set_error(kErrNotAvailable, "only GigE devices have a network configuration");
        return nullptr;
    }
    // The range test must come first, because part is a caller's value and is used as an array
    // index right after it.
    if (part < 0 || part > 3 || !device.network[static_cast<std::size_t>(part)].present) {
        *status = kErrInvalidArgument;
        set_error(kErrInvalidArgument, "the device has no such network part");
        return nullptr;
    }
    return &device.network[static_cast<std::size_t>(part)];
}

void copy_text(const std::string& text, char* buffer) {
    std::size_t n = std::min(text.size(), Tavix::kNetworkTextSize);
    std::memcpy(buffer, text.data(), n);
    if (n < Tavix::kNetworkTextSize) buffer[n] = '\0';
}

// Lists names in the order of the table and drops bits that have no entry there. With the camera
// table, 3 gives "0, 1"; no match gives "none".
std::string bit_names(std::uint32_t bits, std::initializer_list<std::pair<std::uint32_t, const char*>> names) {
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(bits & bit)) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out.empty() ? "none" : out;
}

const char* yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::shared_ptr<DeviceObject> find_device(const Tavix::Device& device) {
    int code = kOk;
    return lookup(device, &code);
}

Tavix::DeviceInfo device_info(const DeviceDescription& d) {
    Tavix::DeviceInfo info;
    // Clearing the whole record first also zeroes the padding and the unused tail of reserved, so
    // records made from equal descriptions have equal bytes.
    std::memset(&info, 0, sizeof info);
    set_field(info.name, d.name);
    set_field(info.sn, d.sn);
    set_field(info.factroydate, d.factroydate);
    set_field(info.port, d.port);
    info.type = static_cast<Tavix::PortType>(d.type);
    info.cameraid = static_cast<Tavix::CameraID>(d.cameraid);
    info.boardmodel = d.boardmodel;
    info.support_x2 = d.support_x2;
    info.support_color = static_cast<Tavix::ProjectorColor>(d.support_color);
    info.workingdist_near_mm = d.workingdist_near_mm;
    info.workingdist_far_mm = d.workingdist_far_mm;
    std::strncpy(reinterpret_cast<char*>(info.reserved), "firmware 3.2.1", sizeof info.reserved);
    info.support_capture_mode = static_cast<Tavix::CaptureMode>(d.support_capture_mode);
    info.support_x1 = d.support_x1;
    info.support_protective_cover = d.support_protective_cover;
    info.support_extra = d.support_extra;
    return info;
}

// The device gets the next link number and has no handle until SystemListDevices or
// SystemFindDevice returns it.
void attach_device(const Tavix::DeviceInfo& info, bool firmware_match) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    attach_locked(b, info, firmware_match);
}

bool remove_device(const std::string& serial) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    BusEntry* entry = find_entry_locked(b, serial);
    if (!entry) return false;
    // The handle is removed while the entry still exists, since erase destroys the entry it is
    // read from. Code that still holds a shared_ptr to the device object keeps the object alive.
    b.handles.remove(entry->handle);
    // The distance from data() turns the pointer into an index. Erasing moves the later entries
    // down, so entry must not be used after this.
    b.entries.erase(b.entries.begin() + (entry - b.entries.data()));
    return true;
}

// Unlike remove_device this keeps the entry: discovery skips it, but its addresses still count as
// taken in AutoConfigureNetwork.
bool unplug_device(const std::string& serial) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    BusEntry* entry = find_entry_locked(b, serial);
    if (!entry) return false;
    // The flag is cleared before the handle is marked. Once marked, the handle fails the quick
    // test in Device::IsValid and goes through lookup, which must then find plugged already false.
    entry->device->plugged = false;
    b.handles.mark(entry->handle);
    return true;
}

// Returns a snapshot that can be walked without the bus lock; its shared_ptrs keep the devices
// alive even if they are removed meanwhile.
std::vector<BusEntry> bus_devices() {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<BusEntry> out = b.entries;
    // An entry can still store a handle that Destroy or release_device_handles has ended. Such a
    // handle is replaced by the empty one, in the copy only.
    for (BusEntry& entry : out)
        if (!b.handles.get(entry.handle)) entry.handle = Tavix::Device{};
    return out;
}

const HandleTable<DeviceObject>& device_handles() { return bus().handles; }

namespace {
// A function-local vector exists from its first use, so initialisers elsewhere can register hooks
// whatever order the units are initialised in.
std::vector<DeviceReleaseHook>& device_release_hooks() {
    static std::vector<DeviceReleaseHook> hooks;
    return hooks;
}
}  // namespace

void on_device_release(DeviceReleaseHook hook) { device_release_hooks().push_back(hook); }

// Hooks run in order of registration and get a plain pointer, so the caller must hold a reference
// to the device until this returns.
void run_device_release(const DeviceObject* device) {
    for (DeviceReleaseHook hook : device_release_hooks()) hook(device);
}

// The entries stay on the bus, so the next discovery finds the same devices and gives them new
// handles through live_handle.
void release_device_handles() { bus().handles.clear(); }

}  // namespace tvx

namespace Tavix {

const char* SystemListDeviceType::ToString(Enum type) {
    tvx::Call call("SystemListDeviceType::ToString", {{"type", std::int64_t{type}}});
    if (call.injected()) return call.text_result(nullptr);
    switch (type) {
        // The names are string literals, so they remain readable for as long as the library is
        // loaded.
        case USB: return "USB";
        case GigE: return "GigE";
        case All: return "All";
    }
    return tvx::fail<const char*>(nullptr, tvx::kErrInvalidArgument, "unknown device list type");
}

int SystemListDevices(Device* devices, std::size_t capacity, std::uint64_t* count,
                      SystemListDeviceType::Enum type) {
    tvx::Call call("SystemListDevices", {{"capacity", std::uint64_t{capacity}},
                                         {"type", std::int64_t{type}},
                                         {"devices_null", devices == nullptr},
                                         {"count_null", count == nullptr}});
    // An injected call is answered before the arguments and the system state are checked, and the
    // bus is not touched. The out-values go through the call object first, then the result.
    if (call.injected()) {
        call.out_handles("devices", devices, capacity);
        call.out("count", count);
        return call.result<int>(tvx::kErrInjected);
    }
    // A null buffer is allowed with capacity 0, so a caller can ask for the count first and size
    // its array from it. Once this test has passed, the count is zeroed, so later failures leave 0
    // there.
    if (!count || (!devices && capacity > 0))
        return tvx::fail(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "the device buffer and the count must not be null");
    *count = 0;
    if (!tvx::require_system()) return tvx::kErrNotInitialized;
    if (type != SystemListDeviceType::USB && type != SystemListDeviceType::GigE &&
        type != SystemListDeviceType::All)
        return tvx::fail(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "unknown device list type");

    tvx::Bus& b = tvx::bus();
    // Held for the whole loop, because live_handle may store a new handle in the entry.
    std::lock_guard<std::mutex> lock(b.mutex);
    std::uint64_t found = 0;
    for (tvx::BusEntry& entry : b.entries) {
        const DeviceInfo& info = entry.device->info;
        bool wanted = type == SystemListDeviceType::All ||
                      (type == SystemListDeviceType::USB && info.type == PortType_USB) ||
                      (type == SystemListDeviceType::GigE && info.type == PortType_GIGE);
        if (!wanted || !entry.device->plugged) continue;
        // Counting goes on after the buffer is full, but devices that do not fit get no handle
        // made. With the two default devices and capacity 1, the USB camera is written, the count
        // is 2 and the call succeeds.
        if (found < capacity) devices[found] = tvx::live_handle(b, entry);
        ++found;
    }
    *count = found;
    return tvx::kOk;
}

Device SystemFindDevice(const char* serial_number) {
    tvx::Call call("SystemFindDevice", {{"serial_number", tvx::text_value(serial_number)}});
    if (call.injected()) return call.result<Device>(Device{});
    if (!tvx::require_system()) return Device{};
    if (!serial_number)
        return tvx::fail(Device{}, tvx::kErrInvalidArgument, "the serial number must not be null");
    tvx::Bus& b = tvx::bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    tvx::BusEntry* entry = tvx::find_entry_locked(b, serial_number);
    // An unplugged device is still in the list of entries but counts as not attached, in line with
    // SystemListDevices.
    if (!entry || !entry->device->plugged)
        return tvx::fail(Device{}, tvx::kErrNotFound, "no device with this serial number is attached");
    return tvx::live_handle(b, *entry);
}

void Device::Destroy(Device device) {
    tvx::Call call("Device::Destroy", {{"handle", tvx::handle_value(device)}});
    if (call.injected()) return;
    // Unplugged devices can be destroyed too: that is how a script lets go of them.
    auto object = tvx::bus().handles.remove(device);
    // The device itself stays on the bus; only its handle ends, and the next discovery makes a new
    // one.
    if (!object) {
        tvx::bus().handles.report_invalid();
        return;
    }
    // By now the handle is out of the table and the bus is not locked by this call. The local
    // reference in object keeps the device alive while the hooks look at it.
    tvx::run_device_release(object.get());
}

bool Device::IsValid() const {
    tvx::Call call("Device::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    // A live device answers without taking a reference; a miss goes the slow
    // way, which says why in the last error.
    if (tvx::bus().handles.contains_unmarked(*this)) return true;
    return tvx::find_device(*this) != nullptr;
}

void Device::Print() const {
    tvx::Call call("Device::Print", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    auto device = tvx::find_device(*this);
    if (!device) return;
    const DeviceInfo& info = device->info;
    const char* port_type = info.type == PortType_USB    ? "USB"
                            : info.type == PortType_GIGE ? "GigE"
                                                         : "none";
    std::string cameras = tvx::bit_names(static_cast<std::uint32_t>(info.cameraid),
                                         {{CameraID_0, "0"}, {CameraID_1, "1"}, {CameraID_2, "2"},
                                          {CameraID_3, "3"}});
    std::string colors = tvx::bit_names(static_cast<std::uint32_t>(info.support_color),
                                        {{ProjectorColor_Red, "red"}, {ProjectorColor_Green, "green"},
                                         {ProjectorColor_Blue, "blue"}, {ProjectorColor_White, "white"}});
    std::string modes = tvx::bit_names(
        static_cast<std::uint32_t>(info.support_capture_mode),
        {{CaptureMode_Fast, "Fast"}, {CaptureMode_Normal, "Normal"}, {CaptureMode_Ultra, "Ultra"},
         {CaptureMode_Robust, "Robust"}, {CaptureMode_AntiInterReflection, "AntiInterReflection"},
         {CaptureMode_SwingLineScan, "SwingLineScan"}, {CaptureMode_FixedLineScan, "FixedLineScan"},
         {CaptureMode_LineArrayShift, "LineArrayShift"}});
    // Used as the precision of %.*s, which takes an int. It stops printf after 32 bytes, since a
    // text that fills its field has no NUL.
    const int text = static_cast<int>(kDeviceTextSize);
    std::printf(
        "Device: %.*s\n"
        "  serial number:     %.*s\n"
        "  factory date:      %.*s\n"
        "  port:              %.*s (%s)\n"
        "  cameras:           %s\n"
        "  board model:       %d\n"
        "  X1 / X2:           %s / %s\n"
        "  extra camera:      %s\n"
        "  protective cover:  %s\n"
        "  projector colours: %s\n"
        "  working distance:  %d to %d mm\n"
        "  capture modes:     %s\n"
        "  firmware matches:  %s\n",
        text, info.name, text, info.sn, text, info.factroydate, text, info.port, port_type,
        cameras.c_str(), info.boardmodel, tvx::yes_no(info.support_x1), tvx::yes_no(info.support_x2),
        tvx::yes_no(info.support_extra), tvx::yes_no(info.support_protective_cover), colors.c_str(),
        info.workingdist_near_mm, info.workingdist_far_mm, modes.c_str(),
        tvx::yes_no(device->firmware_match));
    // Pushes the text out at once, so that it is not held in the buffer when standard output goes
    // to a file or pipe.
    std::fflush(stdout);
}

bool Device::GetDeviceInfo(DeviceInfo* info) const {
    tvx::Call call("Device::GetDeviceInfo",
                   {{"handle", tvx::handle_value(*this)}, {"info_null", info == nullptr}});
    if (call.injected()) {
        // The field addresses below may be formed only from a non-null record. The reserved bytes
        // are not filled on this path.
        if (info) {
            call.out_text("name", info->name, kDeviceTextSize);
            call.out_text("sn", info->sn, kDeviceTextSize);
            call.out_text("factroydate", info->factroydate, kDeviceTextSize);
            call.out_text("port", info->port, kDeviceTextSize);
            call.out("type", &info->type);
            call.out("cameraid", &info->cameraid);
            call.out("boardmodel", &info->boardmodel);
            call.out("support_x2", &info->support_x2);
            call.out("support_color", &info->support_color);
            call.out("workingdist_near_mm", &info->workingdist_near_mm);
            call.out("workingdist_far_mm", &info->workingdist_far_mm);
            call.out("support_capture_mode", &info->support_capture_mode);
            call.out("support_x1", &info->support_x1);
            call.out("support_protective_cover", &info->support_protective_cover);
            call.out("support_extra", &info->support_extra);
        }
        return call.result<bool>(false);
    }
    auto device = tvx::find_device(*this);
    if (!device) return false;
    // The handle is checked first, so an invalid handle together with a null record reports the
    // handle.
    if (!info) return tvx::fail(false, tvx::kErrInvalidArgument, "the record must not be null");
    *info = device->info;
    return true;
}

bool Device::IsFirmwareMatch() const {
    tvx::Call call("Device::IsFirmwareMatch", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    auto device = tvx::find_device(*this);
    // A mismatch and a failed lookup both give false; only the failed lookup sets the last error.
    return device && device->firmware_match;
}

int Device::SetNetworkConfig(NetworkDevice part, NetworkType type, const char* address,
                             const char* mask, const char* gateway) {
    tvx::Call call("Device::SetNetworkConfig",
                   {{"handle", tvx::handle_value(*this)}, {"part", std::int64_t{part}},
                    {"type", std::int64_t{type}}, {"address", tvx::text_value(address)},
                    {"mask", tvx::text_value(mask)}, {"gateway", tvx::text_value(gateway)}});
    if (call.injected()) return call.result<int>(tvx::kErrInjected);
    int status = tvx::kOk;
    auto device = tvx::lookup(*this, &status);
    if (!device) return status;
    // Taken before network_part, because the pointer it returns is used until the end of the call.
    std::lock_guard<std::mutex> lock(device->mutex);
    tvx::NetworkPart* settings = tvx::network_part(*device, part, &status);
    if (!settings) return status;
    if (type == NetworkType_DHCP) {
        // The texts are not used: the part takes whatever address it is given.
        tvx::lease(*settings, device->link, part);
        return tvx::kOk;
    }
    if (type != NetworkType_STATIC)
        return tvx::fail(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument, "unknown network type");
    // All three texts are checked before a field is written, so a refused configuration leaves the
    // old one whole. The check also rules out null, which the string assignments below could not
    // take.
    if (auto error = tvx::static_config_error(address, mask, gateway))
        return tvx::fail(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument, *error);
    settings->type = NetworkType_STATIC;
    settings->address = address;
    settings->mask = mask;
    settings->gateway = gateway;
    return tvx::kOk;
}

int Device::GetNetworkConfig(NetworkDevice part, NetworkType* type, char* address, char* mask,
                             char* gateway, int* mtu) {
    tvx::Call call("Device::GetNetworkConfig",
                   {{"handle", tvx::handle_value(*this)}, {"part", std::int64_t{part}}});
    if (call.injected()) {
        call.out("type", type);
        call.out_text("address", address, kNetworkTextSize);
        call.out_text("mask", mask, kNetworkTextSize);
        call.out_text("gateway", gateway, kNetworkTextSize);
        call.out("mtu", mtu);
        return call.result<int>(tvx::kErrInjected);
    }
    int status = tvx::kOk;
    auto device = tvx::lookup(*this, &status);
    if (!device) return status;
    // Every out-value is required, and the test precedes the first write, so a failing call leaves
    // all the buffers untouched.
    if (!type || !address || !mask || !gateway || !mtu)
        return tvx::fail(tvx::kErrInvalidArgument, tvx::kErrInvalidArgument,
                         "the out-values must not be null");
    // Keeps the address, mask and gateway from one configuration together while another thread may
    // be setting a new one.
    std::lock_guard<std::mutex> lock(device->mutex);
    const tvx::NetworkPart* settings = tvx::network_part(*device, part, &status);
    if (!settings) return status;
    *type = settings->type;
    tvx::copy_text(settings->address, address);
    tvx::copy_text(settings->mask, mask);
    tvx::copy_text(settings->gateway, gateway);
    *mtu = settings->mtu;
    return tvx::kOk;
}

int Device::AutoConfigureNetwork() {
    tvx::Call call("Device::AutoConfigureNetwork", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<int>(tvx::kErrInjected);
    int status = tvx::kOk;
    auto device = tvx::lookup(*this, &status);
    if (!device) return status;
    if (!tvx::is_gige(*device))
        return tvx::fail(tvx::kErrNotAvailable, tvx::kErrNotAvailable,
                         "only GigE devices have a network configuration");

    tvx::Bus& b = tvx::bus();
    // Held until the new settings are stored. Without it two devices configured at once could both
    // see the same address as free and both take it.
    std::lock_guard<std::mutex> assigning(b.autoconfig);
    // Addresses the other devices hold in the host's subnet.
    std::set<std::uint32_t> taken{tvx::kHostAddress};
    for (const tvx::BusEntry& entry : tvx::bus_devices()) {
        // The device's own addresses must not count as taken, or a static address that is already
        // good would be replaced.
        if (entry.device == device) continue;
        std::lock_guard<std::mutex> lock(entry.device->mutex);
        // Addresses outside the host's subnet go into the set as well; they do no harm, because
        // candidates come from the subnet alone.
        for (const tvx::NetworkPart& part : entry.device->network)
            if (auto a = tvx::parse_quad(part.address.c_str())) taken.insert(*a);
    }

    std::lock_guard<std::mutex> lock(device->mutex);
    const std::uint32_t network = tvx::kHostAddress & tvx::kHostMask;
    const std::uint32_t broadcast = network | ~tvx::kHostMask;
    std::uint32_t next = network + tvx::kFirstAutoHost;
    auto settings = device->network;  // applied only when every part got an address
    for (tvx::NetworkPart& part : settings) {
        if (!part.present) continue;
        auto current = tvx::parse_quad(part.address.c_str());
        // A static address already in the subnet and not in use elsewhere stays.
        bool keep = part.type == NetworkType_STATIC && current && (*current & tvx::kHostMask) == network &&
                    *current != network && *current != broadcast && !taken.count(*current);
        if (!keep) {
            while (next < broadcast && taken.count(next)) ++next;
            // The search covers .100 to .254. Giving up here returns before device->network is
            // assigned, so the device keeps its earlier settings in full.
            if (next >= broadcast)
                return tvx::fail(tvx::kErrState, tvx::kErrState,
                                 "no free address is left in the host's subnet");
            current = next;
        }
        // Reserves the address against the device's remaining parts too. This is also what moves
        // the search on, since next itself still points at the address just given.
        taken.insert(*current);
        // Parts that keep their address pass through here as well, so their mask and gateway are
        // brought in line with the host's subnet.
        part.type = NetworkType_STATIC;
        part.address = tvx::quad_text(*current);
        part.mask = tvx::quad_text(tvx::kHostMask);
        part.gateway = tvx::quad_text(tvx::kHostAddress);
    }
    device->network = settings;
    return tvx::kOk;
}

}  // namespace Tavix
