// The fixed line scan of an X2: a laser line on an object carried past the
// camera by a conveyor, one profile per trigger.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera.h"
#include "linescan/belt_scene.h"

namespace tvx {

TVX_EXPORT void set_line_scan_object(const LineScanObject& object);
TVX_EXPORT LineScanObject line_scan_object();

// Encoder ticks counted during the camera's current or last scan (0 before any).
TVX_EXPORT std::int64_t line_scan_encoder(CameraObject& camera);
// Profiles taken and profiles expected by the camera's current or last scan;
// (0, 0) before any and after Close.
TVX_EXPORT std::pair<int, int> line_scan_progress(CameraObject& camera);
// The timestamp of each profile taken so far by the camera's current or last scan.
TVX_EXPORT std::vector<std::uint64_t> line_scan_row_timestamps(CameraObject& camera);

// Ends a running scan, joins its thread and releases the scan's point map;
// runs as a close hook at Close and Destroy.
void end_line_scan(CameraObject& camera);

}  // namespace tvx
