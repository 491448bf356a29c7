// Shared machinery of the virtual device: errors, the call log, injected
// answers, handle tables and resettable state.
#pragma once

#include "core/call_log.h"
#include "core/errors.h"
#include "core/handles.h"
