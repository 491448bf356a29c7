// Entry points that answer "not available" until they are implemented.
#include "core.h"

namespace Tavix {

bool DepthMap::IsValid() {
    // The handle is recorded before the answer is chosen, so injected and plain calls both carry
    // it.
    tvx::Call call("DepthMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    // The injection test comes first because not_available must not be reached when an answer was
    // injected.
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("DepthMap::IsValid");
    return false;
}

Size DepthMap::GetSize() {
    tvx::Call call("DepthMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    // A default-constructed Size is the fallback, the same value that the plain path returns.
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("DepthMap::GetSize");
    return Size{};
}

// Without an injection the result is null, so callers must test the pointer before reading any
// depth through it.
double* DepthMap::GetDataPtr() {
    tvx::Call call("DepthMap::GetDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    tvx::not_available("DepthMap::GetDataPtr");
    return nullptr;
}

bool DepthMap::SaveDepthMap(const char* filename, bool binary) {
    (void)filename; (void)binary;
    // Only the handle goes into the call; filename and binary are dropped and nothing is saved.
    tvx::Call call("DepthMap::SaveDepthMap", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("DepthMap::SaveDepthMap");
    return false;
}

bool ConfidenceMap::IsValid() {
    // Without an injection this answers false whatever the handle holds, because the map itself is
    // not looked up.
    tvx::Call call("ConfidenceMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("ConfidenceMap::IsValid");
    return false;
}

Size ConfidenceMap::GetSize() {
    tvx::Call call("ConfidenceMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("ConfidenceMap::GetSize");
    return Size{};
}

// The pointer is null unless an injection supplies another, whatever GetSize answers.
double* ConfidenceMap::GetDataPtr() {
    tvx::Call call("ConfidenceMap::GetDataPtr", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<double*>(nullptr);
    tvx::not_available("ConfidenceMap::GetDataPtr");
    return nullptr;
}

bool CorrespondMap::IsValid() {
    tvx::Call call("CorrespondMap::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<bool>(false);
    tvx::not_available("CorrespondMap::IsValid");
    return false;
}

// This does not consult IsValid or GetDataPtr; each of the three makes its own call and can be
// injected separately.
Size CorrespondMap::GetSize() {
    tvx::Call call("CorrespondMap::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result<Size>(Size{});
    tvx::not_available("CorrespondMap::GetSize");
    return Size{};
}

double* CorrespondMap::GetDataPtr() {
    tvx::Call call("CorrespondMap::GetDataPtr", {{"handle", tvx::handle_value(*this)}});
    // The explicit double* is needed because a bare nullptr would not deduce to that type.
    if (call.injected()) return call.result<double*>(nullptr);
    tvx::not_available("CorrespondMap::GetDataPtr");
    return nullptr;
}

}  // namespace Tavix
