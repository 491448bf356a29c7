// Points and rigid transforms of the virtual world. World frame in metres;
// camera frames x right, y down, z along the optical axis.
#pragma once

#include "core/errors.h"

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
    // Exactly the identity: applying it changes nothing, so it can be skipped.
    bool is_identity() const {
        static const Pose identity;
        for (int i = 0; i < 9; ++i)
            if (r[i] != identity.r[i]) return false;
        return t.x == 0 && t.y == 0 && t.z == 0;
    }
};
TVX_EXPORT Pose compose(const Pose& a, const Pose& b);  // a after b
TVX_EXPORT Pose inverse(const Pose& a);
// A camera-style pose at `eye` looking at `target`, image rows running along +y.
TVX_EXPORT Pose look_at(Vec3 eye, Vec3 target);
// Row-major 4x4 from and to a pose (the last row must be 0 0 0 1).
TVX_EXPORT bool pose_from_matrix(const double* m16, Pose* out);
TVX_EXPORT void pose_to_matrix(const Pose& pose, double* m16);
// Rotations about x, then y, then z (degrees), then a shift by t.
Pose rotation_xyz(double ax_deg, double ay_deg, double az_deg, Vec3 t);

}  // namespace tvx
