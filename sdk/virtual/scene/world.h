// What the virtual world holds: a few solids, a tilted background plane and
// the calibration board, and where each device sits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scene/geometry.h"

namespace tvx {

enum class SceneKind { Default, Plane };

// Everything the renderer needs, immutable once published: a capture takes a
// snapshot and keeps it while it runs.
struct World {
    std::uint64_t version = 0;  // changes whenever anything below changes
    SceneKind kind = SceneKind::Default;
    Pose plane_pose;            // Plane scene: the plane z = 0 of this frame, facing -z
    double plane_albedo = 0.6;
    std::uint64_t seed = 1;
    double ambient = 1.0;  // room light: 0 dark, 1 an office, about 100 sunlight through a window
    Pose board_pose;  // board frame to world
    std::map<std::string, Pose> device_poses;  // set by the console, by serial
    // Recorded frames replayed as captures, by serial: camera-frame points in
    // metres (NaN where invalid) and an image of the same grid (may be empty).
    struct Replay {
        int width = 0, height = 0;
        std::vector<double> points;
        int image_channels = 0;
        std::vector<std::uint8_t> image;
    };
    std::map<std::string, std::shared_ptr<const Replay>> replays;

    // Equal for worlds that look the same to every camera, whatever the seed.
    std::string geometry_signature() const;
};

}  // namespace tvx
