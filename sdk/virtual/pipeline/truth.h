// The ground truth of a camera's last capture: what each pixel really saw
// and why a pixel holds no point, worked out on request from the context
// the capture kept, so that a capture nobody asks about costs nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera.h"

namespace tvx {

// Why a pixel of a capture holds no point: the first cause along the
// pipeline. Codes are stable: scripts and saved maps keep them.
enum class InvalidReason : std::uint8_t {
    None = 0,
    NothingHit = 1,
    ProjectorShadow = 2,
    FacesAway = 3,
    Saturated = 4,
    TooDark = 5,
    LowConfidence = 6,
    Truncated = 7,
    HiddenFromOtherCamera = 8,
    OutsideRegion = 9,
    RemovedByFilter = 10,
};

// Every reason by name ("none", "nothing hit", ...), in code order.
TVX_EXPORT const std::vector<std::pair<std::string, InvalidReason>>& invalid_reason_names();

struct GroundTruth {
    int width = 0, height = 0;
    std::vector<double> points;   // 3 per pixel, the point map's frame, metres; NaN where nothing is hit
    std::vector<double> normals;  // 3 per pixel, unit, facing the camera; NaN likewise
    std::vector<std::int32_t> object_id;  // -1 where nothing is hit
    std::vector<std::uint8_t> reason;     // InvalidReason
    std::vector<double> sigma;            // standard deviation of the point's z, metres; NaN where unmeasured
};

// The truth of the camera's last capture on the grid of its point map
// (camid CameraID_NONE; after a 2D capture, of its image), or of its image
// of the camera `camid`. False, with the last error set, when the camera
// holds no such frame or the frame was replayed from a recording.
TVX_EXPORT bool ground_truth(CameraObject& camera, Tavix::CameraID camid, GroundTruth* out);

}  // namespace tvx
