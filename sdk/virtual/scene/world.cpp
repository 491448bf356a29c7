/*
 * Builds a byte string that serves as an equality key for how a world looks, joining raw scene
 * fields, each object's serial and material, and the device poses.
 */
#include "scene/world.h"

namespace tvx {

std::string World::geometry_signature() const {
    std::string bytes;
    auto add = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    add(&kind, sizeof kind);
    add(&plane_pose, sizeof plane_pose);
    add(&plane_albedo, sizeof plane_albedo);
    add(&board_pose, sizeof board_pose);
    for (const SceneObject& o : objects) {
        add(&o.serial, sizeof o.serial);
        add(&o.albedo, sizeof o.albedo);
        add(&o.gloss, sizeof o.gloss);
    }
    for (const auto& [serial, pose] : device_poses) {
        // The zero byte marks where the variable-length serial ends and the fixed-size pose
        // begins.
        bytes += serial;
        bytes += '\0';
        add(&pose, sizeof pose);
    }
    return bytes;
}

}  // namespace tvx
