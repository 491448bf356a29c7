// Whether the SDK is started: every entry point that needs it asks here.
#include "bus/system.h"

#include <atomic>

namespace tvx {
namespace {
std::atomic<bool> g_inited{false};
const bool g_system_registered = (add_reset_hook([] { g_inited = false; }), true);
}  // namespace

bool system_inited() { return g_inited; }

void set_system_inited(bool inited) { g_inited = inited; }

bool require_system() {
    if (g_inited) return true;
    set_error(kErrNotInitialized, "the system is not initialized: call SystemInit first");
    return false;
}

}  // namespace tvx
