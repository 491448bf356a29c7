// The fixed line scan of an X2: a laser line on an object carried past the
// camera by a conveyor, one profile per trigger.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera.h"

namespace tvx {

// What the conveyor carries, centred across the laser line, and how fast.
struct LineScanObject {
    std::string shape = "box";  // "box", "sphere" (of diameter height_mm) or "none" (the bare belt)
    double width_mm = 100;      // across the motion (box)
    double length_mm = 60;      // along the motion (box)
    double height_mm = 40;      // above the belt
    double lead_mm = 20;        // belt travel before the object's front reaches the line
    double speed_mm_s = 200;    // belt speed
    double ticks_per_mm = 20;   // the belt encoder's resolution
};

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
