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
#include "scene/rigs.h"
#include "scene/solids.h"
#include "scene/world.h"

namespace tvx {

TVX_EXPORT std::shared_ptr<const World> world();

// Console controls; each publishes a new world.
TVX_EXPORT void set_default_scene();
TVX_EXPORT void set_plane_scene(const Pose& plane_pose, double albedo);
TVX_EXPORT void set_seed(std::uint64_t seed);
TVX_EXPORT void set_ambient(double level);
TVX_EXPORT void set_device_pose(const std::string& serial, const Pose& pose);
TVX_EXPORT void set_replay(const std::string& serial, std::shared_ptr<const World::Replay> replay);

// Ray queries against one world's solids.
class Tracer {
public:
    explicit Tracer(const World& world);
    // Nearest hit along origin + s * dir, s > min_s. footprint_per_s: the
    // radius one pixel covers per unit of s (antialiases the board).
    Hit trace(Vec3 origin, Vec3 dir, double min_s, double footprint_per_s) const;
    // Whether anything lies on the segment from `from` to `to`.
    bool occluded(Vec3 from, Vec3 to) const;

private:
    std::shared_ptr<const Solids> solids_;
};

}  // namespace tvx
