// Errors of the virtual device, reported through Tavix::GetLastError, and the
// texts it hands out. Everything in namespace tvx is private to the virtual
// device and its console; TVX_EXPORT marks what the console module links
// against.
#pragma once

#include <Tavix.h>

#include <string>
#include <string_view>
#include <utility>

#define TVX_EXPORT __attribute__((visibility("default")))

namespace tvx {

// ---------------------------------------------------------------------------
// Error codes reported through Tavix::GetLastError.
enum ErrorCode : int {
    kOk = 0,
    kErrNotInitialized = -1,
    kErrInvalidHandle = -2,
    kErrInvalidArgument = -3,
    kErrNotAvailable = -4,
    kErrNotFound = -5,
    kErrIo = -6,
    kErrState = -7,
    kErrDisconnected = -8,
    kErrInjected = -99,
};

// The calling thread's last error is the cause of its latest failed call:
// only failures set it, so a success or a state query in between (IsValid
// after a failed load) leaves the cause readable. fail() returns `result` so
// that a failing entry point can `return fail(false, kErrX, "...")`.
TVX_EXPORT void set_error(int code, std::string message);
// `text` as valid UTF-8: each byte that is not part of a well-formed UTF-8
// sequence shows as \xNN. Messages quote caller texts (file names, serial
// numbers, file contents) through it, so a message always decodes.
TVX_EXPORT std::string shown(std::string_view text);
TVX_EXPORT void clear_error();
template <class R>
R fail(R result, int code, std::string message) {
    set_error(code, std::move(message));
    return result;
}

// Per-thread storage for texts handed out by the SDK.
TVX_EXPORT const char* keep_text(std::string text);

// The calling thread's last error, for GetLastError and GetLastErrorMessage.
int last_error_code();
const std::string& last_error_message();

}  // namespace tvx
