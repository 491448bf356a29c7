// SDK start and stop.
#include "system.h"

#include <atomic>

#include "camera.h"
#include "devices.h"

namespace tvx {
namespace {
std::atomic<bool> g_inited{false};
// The comma expression registers the reset hook during static initialization and yields true; the
// hook clears only the flag.
const bool g_registered = (add_reset_hook([] { g_inited = false; }), true);
}  // namespace

bool system_inited() { return g_inited; }

bool require_system() {
    if (g_inited) return true;
    set_error(kErrNotInitialized, "the system is not initialized: call SystemInit first");
    return false;
}

}  // namespace tvx

namespace Tavix {

bool SystemInit() {
    tvx::Call call("SystemInit");
    // An injected answer leaves g_inited alone, so even an injected true does not start the system
    // for require_system.
    if (call.injected()) return call.result(false);
    tvx::g_inited = true;
    return true;
}

bool SystemIsInited() {
    tvx::Call call("SystemIsInited");
    if (call.injected()) return call.result(false);
    return tvx::g_inited;
}

void SystemShutdown() {
    tvx::Call call("SystemShutdown");
    if (call.injected()) return;
    // The flag falls first, so require_system already refuses while cameras and device handles are
    // being released.
    tvx::g_inited = false;
    tvx::destroy_cameras(nullptr);
    tvx::release_device_handles();
}

}  // namespace Tavix
