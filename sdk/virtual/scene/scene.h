// The virtual world every device looks at: a few solids, a tilted background
// plane and the calibration board, and where each device and each of its
// cameras sits. World frame in metres; camera frames x right, y down, z along
// the optical axis; pixel (c, r) has its centre at u = c, v = r.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"

namespace tvx {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
TVX_EXPORT Vec3 normalized(Vec3 a);

// A rigid transform taking local coordinates to the parent frame:
// p_parent = r * p_local + t, r row-major.
struct Pose {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 t;
    Vec3 apply(Vec3 p) const {
        return {r[0] * p.x + r[1] * p.y + r[2] * p.z + t.x, r[3] * p.x + r[4] * p.y + r[5] * p.z + t.y,
                r[6] * p.x + r[7] * p.y + r[8] * p.z + t.z};
    }
    Vec3 rotate(Vec3 p) const {
        return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
                r[6] * p.x + r[7] * p.y + r[8] * p.z};
    }
    Vec3 axis(int i) const { return {r[i], r[3 + i], r[6 + i]}; }
};
TVX_EXPORT Pose compose(const Pose& a, const Pose& b);  // a after b
TVX_EXPORT Pose inverse(const Pose& a);
// A camera-style pose at `eye` looking at `target`, image rows running along +y.
TVX_EXPORT Pose look_at(Vec3 eye, Vec3 target);
// Row-major 4x4 from and to a pose (the last row must be 0 0 0 1).
TVX_EXPORT bool pose_from_matrix(const double* m16, Pose* out);
TVX_EXPORT void pose_to_matrix(const Pose& pose, double* m16);

// One camera as calibration reports it. The renderer works from exactly these
// 32-bit values, so reprojecting with them is exact.
struct TVX_EXPORT CameraModel {
    int width = 0, height = 0;
    bool colour = false;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float distortion[5] = {0, 0, 0, 0, 0};  // k1 k2 p1 p2 k3 (Brown-Conrady)
    float pose[16] = {};                    // camera to world, row-major 4x4
    Vec3 projector;                         // the device's projector centre, world
    Pose projector_pose;                    // projector to world
    double reference_distance = 0.5;        // metres: where the projector lights at full level

    Pose camera_to_world() const;
    // Pixel position of a camera-frame point (through the distortion).
    void project(double x, double y, double z, double* u, double* v) const;
    // Undistorted normalised coordinates (x/z, y/z) of the ray through (u, v).
    void unproject(double u, double v, double* x, double* y) const;
};

enum class SceneKind { Default, Plane };

// Everything the renderer needs, immutable once published: a capture takes a
// snapshot and keeps it while it runs.
struct World {
    std::uint64_t version = 0;  // changes whenever anything below changes
    SceneKind kind = SceneKind::Default;
    Pose plane_pose;            // Plane scene: the plane z = 0 of this frame, facing -z
    double plane_albedo = 0.6;
    std::uint64_t seed = 1;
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

TVX_EXPORT std::shared_ptr<const World> world();

// Console controls; each publishes a new world.
TVX_EXPORT void set_default_scene();
TVX_EXPORT void set_plane_scene(const Pose& plane_pose, double albedo);
TVX_EXPORT void set_seed(std::uint64_t seed);
TVX_EXPORT void set_device_pose(const std::string& serial, const Pose& pose);
TVX_EXPORT void set_replay(const std::string& serial, std::shared_ptr<const World::Replay> replay);

// The device's pose in the world: the console's, else its default one.
TVX_EXPORT Pose device_pose(const World& world, const Tavix::DeviceInfo& info);
// The model of camera `camid` (one CameraID bit) of a device.
TVX_EXPORT CameraModel camera_model(const World& world, const Tavix::DeviceInfo& info, Tavix::CameraID camid);

// What a camera ray meets.
struct Hit {
    double s = 0;       // ray parameter: the hit is origin + s * direction
    Vec3 normal;        // unit, facing the ray
    float albedo[3] = {0, 0, 0};
    bool found = false;
};
struct Solids;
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
