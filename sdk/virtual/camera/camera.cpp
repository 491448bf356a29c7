// Camera handles and their lifecycle: Create, Open, Close, Destroy.
#include "camera/camera.h"

#include <chrono>
#include <set>
#include <vector>

#include "bus/system.h"
#include "camera/lifecycle.h"

namespace tvx {
namespace {

// Cameras held open, per device: one opener at a time for each camera.
struct OpenCameras {
    std::mutex mutex;
    // The key is a raw address. Each CameraObject holds its device by shared_ptr, so the address
    // cannot be reused while a claiming camera is alive.
    std::set<std::pair<const DeviceObject*, std::uint32_t>> in_use;  // (device, camera bit)
};

// Built on first use and never deleted, so it can be used during static initialisation and is
// still there while other statics are destroyed at exit.
OpenCameras& open_cameras() {
    static OpenCameras* o = new OpenCameras;
    return *o;
}

std::uint32_t camera_bits(const CameraObject& camera) { return static_cast<std::uint32_t>(camera.camid); }

// Takes all of a camera's bits or none. The first loop only checks and the second only inserts,
// both under one lock. If a camera has bits 1 and 2 and bit 2 is held elsewhere, it fails before
// bit 1 is entered, so there is nothing to undo.
bool claim(const CameraObject& camera) {
    OpenCameras& o = open_cameras();
    std::lock_guard<std::mutex> lock(o.mutex);
    const std::uint32_t bits = camera_bits(camera);
    for (std::uint32_t bit = 1; bit <= Tavix::CameraID_3; bit <<= 1)
        if ((bits & bit) && o.in_use.count({camera.device.get(), bit}))
            return fail(false, kErrState, "the camera is in use by another camera handle");
    for (std::uint32_t bit = 1; bit <= Tavix::CameraID_3; bit <<= 1)
        if (bits & bit) o.in_use.insert({camera.device.get(), bit});
    return true;
}

// Erases the bits without checking who claimed them, so callers must first see the camera's open
// flag set, under its mutex. Otherwise one handle could free a camera that another holds.
void release(const CameraObject& camera) {
    OpenCameras& o = open_cameras();
    std::lock_guard<std::mutex> lock(o.mutex);
    const std::uint32_t bits = camera_bits(camera);
    for (std::uint32_t bit = 1; bit <= Tavix::CameraID_3; bit <<= 1)
        if (bits & bit) o.in_use.erase({camera.device.get(), bit});
}

// Empties the tables directly instead of going through let_go, so no close hooks are run from
// here. The claims must go too, or a leftover entry would block the next open of that camera.
void reset_cameras() {
    x1_cameras().clear();
    x2_cameras().clear();
    OpenCameras& o = open_cameras();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.in_use.clear();
}

// The value is never read; the initialiser exists for its side effects, which register both hooks
// during static initialisation.
const bool g_registered = (add_reset_hook(reset_cameras), on_device_release(destroy_cameras), true);

template <class H>
std::shared_ptr<CameraObject> find_in(HandleTable<CameraObject>& table, const H& handle, bool require_open) {
    auto camera = table.lookup(handle);
    if (!camera) return nullptr;
    // The plugged test comes before the open test, so an unplugged device is reported as
    // disconnected even when its camera is also closed.
    if (!camera->device->plugged) return fail(nullptr, kErrDisconnected, "the device is disconnected");
    if (require_open) {
        // The lock covers only this test. The returned pointer keeps the object alive, but another
        // thread may close the camera afterwards.
        std::lock_guard<std::mutex> lock(camera->mutex);
        if (!camera->open) return fail(nullptr, kErrState, "the camera is not open: call Open first");
    }
    return camera;
}

bool is_single_camera(Tavix::CameraID camid) {
    return camid == Tavix::CameraID_0 || camid == Tavix::CameraID_1 || camid == Tavix::CameraID_2 ||
           camid == Tavix::CameraID_3;
}

// The device's cameras as CameraID bits (the extra camera included).
std::uint32_t device_cameras(const DeviceObject& device) {
    std::uint32_t bits = static_cast<std::uint32_t>(device.info.cameraid);
    if (device.info.support_extra) bits |= Tavix::CameraID_Extra;
    return bits;
}

// Makes a closed camera and claims nothing, so several handles may name the same physical camera;
// the conflict shows up only in open.
template <class H>
H create(HandleTable<CameraObject>& table, const Tavix::Device& device_handle, Tavix::CameraID camid,
         bool stereo) {
    if (!require_system()) return H{};
    auto device = find_device(device_handle);
    if (!device) return H{};
    if (stereo && !device->info.support_x2) return fail(H{}, kErrNotAvailable, "the device does not support X2");
    if (!stereo) {
        if (!device->info.support_x1) return fail(H{}, kErrNotAvailable, "the device does not support X1");
        // Both tests are needed: a combination of bits could overlap the device's cameras and pass
        // the mask, but it is not a single camera.
        if (!is_single_camera(camid) || !(device_cameras(*device) & static_cast<std::uint32_t>(camid)))
            return fail(H{}, kErrInvalidArgument, "the device has no camera " + std::to_string(camid));
    }
    auto camera = std::make_shared<CameraObject>();
    camera->device = std::move(device);
    // For stereo the camid argument is ignored and the device's full set of bits is used. It is
    // read through camera->device because the local pointer was emptied by the move above.
    camera->camid = stereo ? static_cast<Tavix::CameraID>(device_cameras(*camera->device)) : camid;
    camera->stereo = stereo;
    return table.add<H>(std::move(camera));
}

// What Destroy does to a camera taken out of its table.
void let_go(CameraObject& camera) {
    {
        std::lock_guard<std::mutex> lock(camera.mutex);
        if (camera.open) release(camera);
        camera.open = false;
    }
    // Runs after the mutex is released, so a hook may lock it. Unlike close, this also runs for a
    // camera that was not open.
    run_close_hooks(camera);
}

template <class H>
void destroy(HandleTable<CameraObject>& table, H& handle) {
    // Removal comes first, so of two calls with copies of one handle only one gets the camera. On
    // failure the caller's handle keeps its old value.
    auto camera = table.remove(handle);
    if (!camera) {
        table.report_invalid();
        return;
    }
    let_go(*camera);
    handle = H{};
}

template <class H>
void destroy_all(HandleTable<CameraObject>& table, const DeviceObject* device) {
    // Handles are collected first so that the table is not changed during the walk. A camera that
    // another thread removes in between gives null below and is skipped.
    std::vector<H> handles;
    table.for_each([&](std::uint32_t index, std::uint32_t generation, CameraObject& camera) {
        if (device && camera.device.get() != device) return;
        H handle;
        handle.index = index;
        handle.generation = generation;
        handles.push_back(handle);
    });
    for (const H& handle : handles)
        if (auto camera = table.remove(handle)) let_go(*camera);
}

// Holds the camera mutex while claim takes the registry mutex. close and let_go lock in the same
// order, and reversing it anywhere could deadlock. The open flag and the claim change together
// under the camera mutex, so a set flag means there is a claim to release.
bool open(const std::shared_ptr<CameraObject>& camera) {
    if (!camera) return false;
    std::lock_guard<std::mutex> lock(camera->mutex);
    if (camera->open) return fail(false, kErrState, "the camera is already open");
    if (!claim(*camera)) return false;
    camera->open = true;
    mark_opened(*camera);
    return true;
}

// The camera of a live handle on a plugged device, for the state queries,
// which answer without touching the last error.
template <class H>
std::shared_ptr<CameraObject> connected(HandleTable<CameraObject>& table, const H& handle) {
    auto camera = table.get(handle);
    return camera && camera->device->plugged ? camera : nullptr;
}

bool is_open(const std::shared_ptr<CameraObject>& camera) {
    if (!camera) return false;
    std::lock_guard<std::mutex> lock(camera->mutex);
    return camera->open;
}

void close(const std::shared_ptr<CameraObject>& camera) {
    if (!camera) return;
    {
        std::lock_guard<std::mutex> lock(camera->mutex);
        if (!camera->open) {
            set_error(kErrState, "the camera is not open");
            return;
        }
        release(*camera);
        camera->open = false;
    }
    // Only the call that turned the flag off gets here, and the mutex is already free for the
    // hooks.
    run_close_hooks(*camera);
}

}  // namespace

HandleTable<CameraObject>& x1_cameras() {
    static auto* table = new HandleTable<CameraObject>("X1");
    return *table;
}

HandleTable<CameraObject>& x2_cameras() {
    static auto* table = new HandleTable<CameraObject>("X2");
    return *table;
}

// One clock reading serves both fields, so they start out equal.
void mark_opened(CameraObject& camera) {
    const std::int64_t now = steady_now_ns();
    camera.opened_ns = now;
    camera.timestamp_origin_ns = now;
}

// An origin of 0 means not opened yet and gives 0. With an origin of 5,000,000 ns and a clock at
// 7,500,999 ns, the result is 2,500 us, the remainder being dropped. A negative difference is
// raised to 0 before the cast, which would otherwise wrap to a huge number.
std::uint64_t camera_timestamp_us(const CameraObject& camera) {
    const std::int64_t origin = camera.timestamp_origin_ns.load();
    if (origin == 0) return 0;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(steady_now_ns() - origin, 0) / 1000);
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Visits both tables because a device can have X1 and X2 handles at once.
void destroy_cameras(const DeviceObject* device) {
    destroy_all<Tavix::X1>(x1_cameras(), device);
    destroy_all<Tavix::X2>(x2_cameras(), device);
}

// The handle type picks the table. Open and Close pass false for require_open because they test
// the flag themselves, under the same lock that changes it.
std::shared_ptr<CameraObject> find_camera(const Tavix::X1& handle, bool require_open) {
    return find_in(x1_cameras(), handle, require_open);
}

std::shared_ptr<CameraObject> find_camera(const Tavix::X2& handle, bool require_open) {
    return find_in(x2_cameras(), handle, require_open);
}

}  // namespace tvx

namespace Tavix {

X1 X1::Create(const Device& device, CameraID camid) {
    tvx::Call call("X1::Create", {{"device", tvx::handle_value(device)}, {"camid", std::int64_t{camid}}});
    if (call.injected()) return call.result(X1{});
    return tvx::create<X1>(tvx::x1_cameras(), device, camid, false);
}

// Does not look at the plugged state, so a camera can still be destroyed, and its claim freed,
// after its device is unplugged.
void X1::Destroy(X1& camera) {
    tvx::Call call("X1::Destroy", {{"camera", tvx::handle_value(camera)}});
    if (call.injected()) return;
    tvx::destroy(tvx::x1_cameras(), camera);
}

bool X1::Open() {
    tvx::Call call("X1::Open", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::open(tvx::find_camera(*this, false));
}

// An unplugged device gives false here, whatever the camera's own open flag says.
bool X1::IsOpen() {
    tvx::Call call("X1::IsOpen", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::is_open(tvx::connected(tvx::x1_cameras(), *this));
}

void X1::Close() {
    tvx::Call call("X1::Close", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    tvx::close(tvx::find_camera(*this, false));
}

bool X1::IsValid() {
    tvx::Call call("X1::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::connected(tvx::x1_cameras(), *this) != nullptr;
}

// The same test as IsValid: both need a live handle and a plugged device.
bool X1::IsPhysicallyConnected() {
    tvx::Call call("X1::IsPhysicallyConnected", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::connected(tvx::x1_cameras(), *this) != nullptr;
}

X2 X2::Create(const Device& device) {
    tvx::Call call("X2::Create", {{"device", tvx::handle_value(device)}});
    if (call.injected()) return call.result(X2{});
    // create replaces CameraID_Both with the bits the device really has.
    return tvx::create<X2>(tvx::x2_cameras(), device, CameraID_Both, true);
}

void X2::Destroy(X2& camera) {
    tvx::Call call("X2::Destroy", {{"camera", tvx::handle_value(camera)}});
    if (call.injected()) return;
    tvx::destroy(tvx::x2_cameras(), camera);
}

bool X2::Open() {
    tvx::Call call("X2::Open", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::open(tvx::find_camera(*this, false));
}

bool X2::IsOpen() {
    tvx::Call call("X2::IsOpen", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::is_open(tvx::connected(tvx::x2_cameras(), *this));
}

void X2::Close() {
    tvx::Call call("X2::Close", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return;
    tvx::close(tvx::find_camera(*this, false));
}

bool X2::IsValid() {
    tvx::Call call("X2::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::connected(tvx::x2_cameras(), *this) != nullptr;
}

bool X2::IsPhysicallyConnected() {
    tvx::Call call("X2::IsPhysicallyConnected", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::connected(tvx::x2_cameras(), *this) != nullptr;
}

}  // namespace Tavix
