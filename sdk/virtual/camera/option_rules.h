// The capture options' limits, one table per camera model, and the one check
// every path that takes a record uses: capture, line scan, saving, loading,
// the automatic settings. A default record always passes.
#pragma once

#include <optional>
#include <string>

#include "camera/camera.h"

namespace tvx {

// An offending field and why: `field` names it (a table entry as
// "hdr_gain_content[1]"); `reason` follows it in the message, as in
// "scan_times = 12 is outside 1 to 8".
struct Problem {
    std::string field;
    std::string reason;
    std::string message() const { return field + " " + reason; }
};

// The first field of `o` the camera cannot use, or nullopt.
std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X1::CaptureOptions& o);
std::optional<Problem> options_problem(const CameraObject& camera, const Tavix::X2::CaptureOptions& o);

// Why the camera cannot use these options (the first offending field), or
// nullopt.
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X1::CaptureOptions& options);
TVX_EXPORT std::optional<std::string> options_error(const CameraObject& camera,
                                                    const Tavix::X2::CaptureOptions& options);

// Refuses options the camera cannot use with an "options: ..." last error
// naming the field, its value and its range.
bool refuse_options(const CameraObject& camera, const Tavix::X1::CaptureOptions& options);
bool refuse_options(const CameraObject& camera, const Tavix::X2::CaptureOptions& options);

}  // namespace tvx
