/*
 * Builds, combines and converts poses, each a row-major 3x3 matrix r and a translation t. Poses
 * come from angles, from a viewing direction or from a 4x4 matrix, and can then be chained,
 * inverted or written back as a matrix. The functions share no state. The determinant check on
 * matrix input matters to inversion, which divides by the determinant without testing it.
 */
#include "scene/geometry.h"

#include <cmath>
#include <cstring>

namespace tvx {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Pose rotation_xyz(double ax_deg, double ay_deg, double az_deg, Vec3 t) {
    const double a = ax_deg * kPi / 180, b = ay_deg * kPi / 180, c = az_deg * kPi / 180;
    Pose rx, ry, rz;
    const double rxm[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double rym[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const double rzm[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
    std::memcpy(rx.r, rxm, sizeof rxm);
    std::memcpy(ry.r, rym, sizeof rym);
    std::memcpy(rz.r, rzm, sizeof rzm);
    // Turns about x first, then y, then z, all about fixed axes. With angles (90, 0, 90), (0, 1,
    // 0) goes to (0, 0, 1) and the z turn leaves it there; the reverse order would give (-1, 0,
    // 0).
    Pose p = compose(rz, compose(ry, rx));
    // Set last, so the translation is not rotated.
    p.t = t;
    return p;
}

Vec3 normalized(Vec3 a) {
    const double n = std::sqrt(dot(a, a));
    // A zero vector comes back unchanged instead of being divided by zero.
    return n > 0 ? (1.0 / n) * a : a;
}

// The result applies b first, then a, so swapping the arguments generally gives another pose.
Pose compose(const Pose& a, const Pose& b) {
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.r[3 * i + j] = a.r[3 * i] * b.r[j] + a.r[3 * i + 1] * b.r[3 + j] + a.r[3 * i + 2] * b.r[6 + j];
    p.t = a.apply(b.t);
    return p;
}

Pose inverse(const Pose& a) {
    // General 3x3 inverse: float-rounded rotations are not exactly orthonormal.
    const double* m = a.r;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    Pose p;
    p.r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    p.r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    p.r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    p.r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    p.r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    p.r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    p.r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    p.r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    p.r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    // Needs p.r complete, since it rotates by the inverse. With no rotation, t = (1, 2, 3) becomes
    // (-1, -2, -3).
    p.t = -1.0 * p.rotate(a.t);
    return p;
}

Pose look_at(Vec3 eye, Vec3 target) {
    Vec3 z = normalized(target - eye);
    // The view direction must not be zero or parallel to the y axis, or this cross product
    // vanishes and the matrix is singular. Looking along +z gives x = (1, 0, 0), y = (0, 1, 0) and
    // so the identity.
    Vec3 x = normalized(cross({0, 1, 0}, z));
    Vec3 y = cross(z, x);
    Pose p;
    // The axes form the columns, so the pose maps camera coordinates to the frame of eye and
    // target.
    const double r[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
    std::memcpy(p.r, r, sizeof r);
    p.t = eye;
    return p;
}

bool pose_from_matrix(const double* m, Pose* out) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    // The bottom row must match exactly; values that are merely close are rejected.
    if (m[12] != 0 || m[13] != 0 || m[14] != 0 || m[15] != 1) return false;
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r[3 * i + j] = m[4 * i + j];
    p.t = {m[3], m[7], m[11]};
    const double* r = p.r;
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    // Only near-singular matrices fail: a uniform scale of 0.001 has determinant 1e-9 and passes,
    // as do mirrored ones. On each failure *out is left alone.
    if (std::fabs(det) < 1e-12) return false;
    *out = p;
    return true;
}

void pose_to_matrix(const Pose& pose, double* m) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[4 * i + j] = pose.r[3 * i + j];
    }
    // Translation fills the last column of the row-major matrix, the same places pose_from_matrix
    // reads.
    m[3] = pose.t.x, m[7] = pose.t.y, m[11] = pose.t.z;
    m[12] = m[13] = m[14] = 0, m[15] = 1;
}

}  // namespace tvx
