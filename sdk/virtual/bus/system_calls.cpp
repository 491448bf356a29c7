// SDK start and stop.
#include "bus/devices.h"
#include "bus/system.h"

namespace Tavix {

bool SystemInit() {
    tvx::Call call("SystemInit");
    if (call.injected()) return call.result(false);
    tvx::set_system_inited(true);
    return true;
}

bool SystemIsInited() {
    tvx::Call call("SystemIsInited");
    if (call.injected()) return call.result(false);
    return tvx::system_inited();
}

void SystemShutdown() {
    tvx::Call call("SystemShutdown");
    if (call.injected()) return;
    // Clearing the flag first makes later Create calls fail in require_system while the cameras
    // are let go. The null passed next means every device, not a missing one.
    tvx::set_system_inited(false);
    tvx::run_device_release(nullptr);
    tvx::release_device_handles();
}

}  // namespace Tavix
