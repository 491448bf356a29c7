// Point maps and meshes hold metres; files hold the unit the caller asks for.
#pragma once

#include "core/core.h"

namespace tvx {

// File units per metre, or 0 (with the last error set) for an unknown unit.
inline double units_per_metre(Tavix::PointMapUnit::Enum unit) {
    switch (unit) {
        case Tavix::PointMapUnit::Meter: return 1.0;
        case Tavix::PointMapUnit::Millimeter: return 1000.0;
    }
    return fail(0.0, kErrInvalidArgument, "unit must be Meter or Millimeter");
}

}  // namespace tvx
