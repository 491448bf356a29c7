// The world's objects and their materials, and the ray caster that meets
// them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scene/world.h"

namespace tvx {

// What a camera ray meets.
struct Hit {
    double s = 0;       // ray parameter: the hit is origin + s * direction
    Vec3 normal;        // unit, facing the ray
    float albedo[3] = {0, 0, 0};
    int object_id = -1;
    bool found = false;
};

// The solids of a world, as the ray caster meets them.
struct Solids;
std::shared_ptr<const Solids> build_solids(const World& world);
// One object of a world as objects() lists it.
struct ObjectInfo {
    int id;
    std::string name, kind;
    Pose pose;
    std::size_t triangles;  // 0 for the analytic built-in solids
    double albedo, gloss;  // grey albedo
};
// The built-in objects first, then the user's.
const std::vector<ObjectInfo>& solid_objects(const Solids& solids);
bool has_meshes(const Solids& solids);
float gloss_of(const Solids& solids, int object_id);
// Whether anything lies along o + s * d with min_s < s < max_s.
bool segment_blocked(const Solids& solids, Vec3 o, Vec3 d, double min_s, double max_s);
// The board's pose in the default world.
Pose default_board_pose();
// Nearest hit along o + s * d, s > min_s.
Hit trace_solids(const Solids& solids, Vec3 o, Vec3 d, double min_s, double footprint_per_s);

}  // namespace tvx
