// The virtual world every device looks at, as published: a few solids, a
// tilted background plane and the calibration board, and where each device
// and each of its cameras sits. World frame in metres; camera frames x right,
// y down, z along the optical axis; pixel (c, r) has its centre at u = c, v = r.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "scene/geometry.h"
#include "scene/meshes.h"
#include "scene/rigs.h"
#include "scene/solids.h"
#include "scene/world.h"

namespace tvx {

TVX_EXPORT std::shared_ptr<const World> world();

// Console controls; each publishes a new world.
TVX_EXPORT void set_default_scene();  // everything as after reset
// The built-in objects only: the user's objects, poses and seed stay.
TVX_EXPORT void set_built_in_scene(SceneKind kind);
TVX_EXPORT void set_plane_scene(const Pose& plane_pose, double albedo);
// A user's object; returns its id, or -1 with *error set when the world is full.
TVX_EXPORT int add_object(std::shared_ptr<const TriangleMesh> mesh, const Pose& pose, double albedo, double gloss,
                          const std::string& name, std::string* error);
TVX_EXPORT bool remove_object(int id);
// Built-in objects first, then the user's, as the ray caster meets them.
TVX_EXPORT std::vector<ObjectInfo> objects_of(const World& world);
TVX_EXPORT void set_seed(std::uint64_t seed);
TVX_EXPORT void set_ambient(double level);
TVX_EXPORT void set_device_pose(const std::string& serial, const Pose& pose);
TVX_EXPORT void set_replay(const std::string& serial, std::shared_ptr<const World::Recording> recording);

// Ray queries against one world's solids.
class Tracer {
public:
    explicit Tracer(const World& world);
    // Nearest hit along origin + s * dir, s > min_s. footprint_per_s: the
    // radius one pixel covers per unit of s (antialiases the board).
    Hit trace(Vec3 origin, Vec3 dir, double min_s, double footprint_per_s) const;
    // Whether anything lies on the segment from `from` to `to`.
    bool occluded(Vec3 from, Vec3 to) const;
    // The gloss of an object (0 for the built-in ones).
    float gloss(int object_id) const;
    // Whether the world holds objects of the user's.
    bool has_meshes() const;

private:
    std::shared_ptr<const Solids> solids_;
};

}  // namespace tvx
