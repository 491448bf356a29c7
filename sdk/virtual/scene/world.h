// What the virtual world holds: the built-in objects (a few solids, a tilted
// background wall and the calibration board, or one plane, or none), the
// user's meshes, and where each device sits.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scene/geometry.h"

namespace tvx {

enum class SceneKind { Default, Plane, Empty };

struct TriangleMesh;  // scene/meshes.h

// Ids below this are the built-in objects'; the user's count up from it.
constexpr int kFirstUserObjectId = 100;

// An object the user placed: a mesh and its material.
struct SceneObject {
    int id = 0;
    std::string name;
    Pose pose;  // as given: the mesh is already placed by it
    double albedo = 0.6;
    double gloss = 0.0;
    std::shared_ptr<const TriangleMesh> mesh;
    std::uint64_t serial = 0;  // never reused while the process lives, so renders never mistake one for another
};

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
    std::vector<SceneObject> objects;           // the user's, by id
    int next_object_id = kFirstUserObjectId;
    // Recorded frames replayed as captures, by serial: camera-frame points in
    // metres (NaN where invalid), an image of the same grid (may be empty) and
    // the confidence the recording carried (empty: none).
    struct Replay {
        int width = 0, height = 0;
        std::vector<double> points;
        int image_channels = 0;
        std::vector<std::uint8_t> image;
        std::vector<double> confidence;
    };
    // A single frame plays at every capture; a sequence plays one frame per
    // capture, in order. The position is shared by the worlds published after
    // it, so a scene or seed change does not restart the playback.
    struct Recording {
        std::vector<std::shared_ptr<const Replay>> frames;
        bool sequence = false;
        mutable std::atomic<std::size_t> next{0};
    };
    std::map<std::string, std::shared_ptr<const Recording>> replays;

    // Equal for worlds that look the same to every camera, whatever the seed.
    std::string geometry_signature() const;
};

}  // namespace tvx
