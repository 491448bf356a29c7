// The SDK's own entry points: its version, the last error, and the records
// whose constructors the SDK defines.
#include "core/call_log.h"
#include "core/errors.h"

// ---------------------------------------------------------------------------
// Version and errors.

namespace Tavix {

const char* GetVersion() {
    tvx::Call call("GetVersion");
    return call.text_result("Tavix virtual device 1.0.0");
}

int GetLastError() {
    tvx::Call call("GetLastError");
    return call.result(tvx::last_error_code());
}

const char* GetLastErrorMessage() {
    tvx::Call call("GetLastErrorMessage");
    if (call.injected() && call.injection().result) {
        const char* text = call.text_result(nullptr);
        return text ? text : "";  // never null
    }
    return tvx::keep_text(tvx::last_error_message());
}

ROI::ROI() : x(0), y(0), width(0), height(0) {
    tvx::Call call("ROI::ROI");
}

CodedCircleMarker::CodedCircleMarker() : x(0.0), y(0.0), code(0) {
    tvx::Call call("CodedCircleMarker::CodedCircleMarker");
}

}  // namespace Tavix
