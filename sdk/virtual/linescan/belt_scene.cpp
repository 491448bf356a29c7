/*
 * Answers three questions about the carried box or sphere at its current travel: where a line in
 * the plane y = 0 meets surfaces, whether the object cuts a segment, and which stretch of belt it
 * can affect. All of them place the object from into_, the y of its front, so move_to has to come
 * first for each travel. points_on_line tests no visibility; blocked does that separately.
 */
#include "linescan/belt_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvx {
namespace {

// Segment parameters this close to an end belong to that end's surface.
constexpr double kEndMargin = 1e-7;

// Clips the interval [t0, t1] against each axis's pair of faces; only a stretch of positive length
// left after all three is a hit.
bool segment_meets_box(Vec3 from, Vec3 to, const Vec3& low, const Vec3& high) {
    const Vec3 d = to - from;
    double t0 = kEndMargin, t1 = 1 - kEndMargin;
    const double f[3] = {from.x, from.y, from.z}, dd[3] = {d.x, d.y, d.z};
    const double lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
    for (int i = 0; i < 3; ++i) {
        // Parallel to these faces, where dividing would give infinities or NaN: the fixed
        // coordinate alone decides, and lying in a face counts as outside.
        if (std::fabs(dd[i]) < 1e-15) {
            if (f[i] <= lo[i] || f[i] >= hi[i]) return false;
            continue;
        }
        double a = (lo[i] - f[i]) / dd[i], b = (hi[i] - f[i]) / dd[i];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 >= t1) return false;  // strict: grazing an edge blocks nothing
    }
    return true;
}

// Solves a t² + 2 b t + c = 0; b is half the usual coefficient, so the factors 2 and 4 drop out.
bool segment_meets_sphere(Vec3 from, Vec3 to, Vec3 centre, double r) {
    const Vec3 d = to - from, m = from - centre;
    const double a = dot(d, d), b = dot(m, d), c = dot(m, m) - r * r;
    const double disc = b * b - a * c;
    // A zero-length segment is turned away before the divisions by a; a tangent one blocks
    // nothing.
    if (!(a > 0) || disc <= 0) return false;
    const double root = std::sqrt(disc);
    const double t0 = (-b - root) / a, t1 = (-b + root) / a;
    return t0 < 1 - kEndMargin && t1 > kEndMargin;
}

}  // namespace

int BeltScene::points_on_line(double x0, double x_per_z, SurfacePoint* out) const {
    int n = 0;
    auto add = [&](double z, Vec3 normal, double albedo) {
        if (n < kMostPoints) out[n++] = {{x0 + x_per_z * z, 0, z}, normal, albedo};
    };
    add(belt_mm_, {0, 0, -1}, kBeltAlbedo);
    const double h = object_.height_mm;
    if (shape_ == Shape::kBox && h > 0 && box_spans_plane()) {
        const double top = belt_mm_ - h, half = object_.width_mm / 2;
        if (std::fabs(x0 + x_per_z * top) <= half) add(top, {0, 0, -1}, kObjectAlbedo);
        if (x_per_z != 0)
            for (double side : {-half, half}) {
                const double z = (side - x0) / x_per_z;
                // Strict, so a line through the top edge yields the top point alone, not a second
                // one.
                if (z > top && z < belt_mm_) add(z, {side > 0 ? 1.0 : -1.0, 0, 0}, kObjectAlbedo);
            }
    } else if (shape_ == Shape::kSphere && h > 0) {
        const double r = h / 2;
        // With h = 40, into_ = 20 puts the centre on the plane, which cuts the full circle; at 0
        // or 40 it only touches, and no point is added.
        const Vec3 c{0, into_ - r, belt_mm_ - r};
        // |(x0 + k z, 0, z) - c|^2 = r^2, a quadratic in z.
        const double k = x_per_z, e = x0 - c.x;
        const double qa = k * k + 1, qb = 2 * (e * k - c.z), qc = e * e + c.y * c.y + c.z * c.z - r * r;
        const double disc = qb * qb - 4 * qa * qc;
        if (disc > 0) {
            const double root = std::sqrt(disc);
            for (double z : {(-qb - root) / (2 * qa), (-qb + root) / (2 * qa)}) {
                const Vec3 p{x0 + k * z, 0, z};
                add(z, (1.0 / r) * (p - c), kObjectAlbedo);
            }
        }
    }
    return n;
}

bool BeltScene::blocked(Vec3 from, Vec3 to) const {
    const double h = object_.height_mm;
    if (!(h > 0)) return false;
    if (shape_ == Shape::kBox) {
        const double half = object_.width_mm / 2;
        return segment_meets_box(from, to, {-half, into_ - object_.length_mm, belt_mm_ - h},
                                 {half, into_, belt_mm_});
    }
    if (shape_ == Shape::kSphere) return segment_meets_sphere(from, to, {0, into_ - h / 2, belt_mm_ - h / 2}, h / 2);
    return false;
}

bool BeltScene::reach(Vec3 camera, Vec3 laser, double* x_low, double* x_high) const {
    const double h = object_.height_mm;
    if (shape_ == Shape::kNone || !(h > 0)) return false;
    const double half = shape_ == Shape::kBox ? object_.width_mm / 2 : h / 2;
    const double back = into_ - (shape_ == Shape::kBox ? object_.length_mm : h), front = into_;
    // Every ray to the laser plane runs between it and the camera or laser.
    const double y_low = std::min({0.0, camera.y, laser.y}), y_high = std::max({0.0, camera.y, laser.y});
    // With the camera at y = 300, a 60 mm box still matters until into_ passes 361: beyond the
    // plane it can cut the camera's rays.
    if (front < y_low - 1 || back > y_high + 1) return false;
    const double top = belt_mm_ - h;
    double low = -half, high = half;
    for (const Vec3& source : {camera, laser}) {
        if (!(top > source.z)) {  // level with the camera or above it: anything goes
            *x_low = -std::numeric_limits<double>::infinity(), *x_high = std::numeric_limits<double>::infinity();
            return true;
        }
        for (double x : {-half, half})
            for (double z : {top, belt_mm_}) {
                // Projects a corner from the source onto the belt. From x = 100, z = 0 over a belt
                // at 1000, the corner (-50, 960) lands at 100 - 150 * 1000 / 960 = -56.25.
                const double on_belt = source.x + (x - source.x) * (belt_mm_ - source.z) / (z - source.z);
                low = std::min(low, on_belt), high = std::max(high, on_belt);
            }
    }
    *x_low = low - 1, *x_high = high + 1;
    return true;
}

}  // namespace tvx
