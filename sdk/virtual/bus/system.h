#pragma once

#include "core/core.h"

namespace tvx {

TVX_EXPORT bool system_inited();
// Fails with "not initialized" unless SystemInit has run.
bool require_system();

}  // namespace tvx
