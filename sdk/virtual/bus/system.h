// The SDK's started state, below the devices that need it.
#pragma once

#include "core/core.h"

namespace tvx {

TVX_EXPORT bool system_inited();
// SystemInit and SystemShutdown.
void set_system_inited(bool inited);
// Fails with "not initialized" unless SystemInit has run.
bool require_system();

}  // namespace tvx
