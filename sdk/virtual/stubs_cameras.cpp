// Camera entry points that answer "not available" until they are implemented.
// They already log their arguments and write injected out-values as the real
// ones will.
#include "core.h"

namespace Tavix {

using tvx::address_value;

// ---------------------------------------------------------------------------
// X2

bool X2::StartFixedLineScan(const CaptureOptions& options) {
    tvx::Call call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}, {"options", address_value(&options)}});
    return tvx::unavailable(call, false);
}

bool X2::StartFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StartFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

PointMap X2::GetFixedLineScanPointMap() {
    return tvx::unavailable(tvx::Call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}}), PointMap{});
}

bool X2::GetFixedLineScanPointMap(PointMap& pointmap) {
    tvx::Call call("X2::GetFixedLineScanPointMap", {{"handle", tvx::handle_value(*this)}, {"pointmap", tvx::handle_value(pointmap)}});
    call.out_handles("pointmap", &pointmap, 1);
    return tvx::unavailable(call, false);
}

bool X2::StopFixedLineScan() {
    return tvx::unavailable(tvx::Call("X2::StopFixedLineScan", {{"handle", tvx::handle_value(*this)}}), false);
}

}  // namespace Tavix
