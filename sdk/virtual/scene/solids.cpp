#include "scene/solids.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "scene/board.h"

namespace tvx {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// --- The solids of the default scene --------------------------------------

struct Material {
    float albedo[3];
    int id = -1;  // what ground truth reports for a hit on it
};

struct Rect {  // the plane z = 0 of `pose`, |x| <= hx, |y| <= hy
    Pose pose, inv;
    double hx, hy;
    Material material;
    bool board = false;
    bool patch = false;  // a neutral grey patch on it
    double patch_x0, patch_y0, patch_x1, patch_y1;
};

struct Sphere {
    Vec3 centre;
    double radius;
    Material material;
};

struct Box {  // |x|, |y|, |z| <= half in the frame of `pose`
    Pose pose, inv;
    Vec3 half;
    Material material;
};

struct Cylinder {  // x^2 + z^2 <= r^2, |y| <= half_length in the frame of `pose`
    Pose pose, inv;
    double radius, half_length;
    Material material;
};

}  // namespace

struct Solids {
    std::vector<Rect> rects;
    std::vector<Sphere> spheres;
    std::vector<Box> boxes;
    std::vector<Cylinder> cylinders;
};

Pose default_board_pose() { return rotation_xyz(6, -12, 2, {0.0, -0.01, 0.92}); }

namespace {

Solids solids_of_world(const World& w) {
    Solids s;
    if (w.kind == SceneKind::Plane) {
        Rect plane{w.plane_pose, inverse(w.plane_pose), 5.0, 5.0, {}, false, false, 0, 0, 0, 0};
        const float a = static_cast<float>(w.plane_albedo);
        plane.material = {{a, a, a}, 0};
        s.rects.push_back(plane);
        return s;
    }
    // A warm background wall, its top leaning away, with a neutral grey patch.
    Pose wall = rotation_xyz(-25, 0, 0, {0.0, 0.05, 1.18});
    Rect background{wall, inverse(wall), 0.9, 0.7, {{0.72f, 0.66f, 0.55f}, 0}, false, true,
                    -0.34, 0.12, -0.22, 0.22};
    s.rects.push_back(background);
    Rect board{w.board_pose, inverse(w.board_pose), calibration_board().width / 2,
               calibration_board().height / 2, {{1, 1, 1}, 1}, true, false, 0, 0, 0, 0};
    s.rects.push_back(board);
    s.spheres.push_back({{-0.25, -0.03, 1.0}, 0.06, {{0.75f, 0.25f, 0.2f}, 2}});
    Pose box = rotation_xyz(15, 30, 0, {0.25, 0.07, 1.04});
    s.boxes.push_back({box, inverse(box), {0.05, 0.05, 0.05}, {{0.25f, 0.6f, 0.3f}, 3}});
    Pose cylinder = rotation_xyz(0, 0, 8, {0.02, 0.2, 1.0});
    s.cylinders.push_back({cylinder, inverse(cylinder), 0.04, 0.06, {{0.25f, 0.35f, 0.75f}, 4}});
    return s;
}

}  // namespace

std::shared_ptr<const Solids> build_solids(const World& w) { return std::make_shared<Solids>(solids_of_world(w)); }

namespace {

// --- Intersections ----------------------------------------------------------

void hit_rect(const Rect& rect, Vec3 o, Vec3 d, double min_s, double footprint_per_s, Hit* best) {
    Vec3 lo = rect.inv.apply(o), ld = rect.inv.rotate(d);
    if (std::fabs(ld.z) < 1e-15) return;
    const double s = -lo.z / ld.z;
    if (!(s > min_s) || s >= best->s) return;
    const double x = lo.x + s * ld.x, y = lo.y + s * ld.y;
    if (std::fabs(x) > rect.hx || std::fabs(y) > rect.hy) return;
    best->s = s;
    best->found = true;
    Vec3 n = rect.pose.axis(2);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    best->object_id = rect.material.id;
    if (rect.board) {
        // Only the printed side (facing -z) shows the markers.
        const float r = ld.z > 0 ? static_cast<float>(board_reflectance(x, y, footprint_per_s * s)) : 0.3f;
        best->albedo[0] = best->albedo[1] = best->albedo[2] = r;
    } else if (rect.patch && x >= rect.patch_x0 && x <= rect.patch_x1 && y >= rect.patch_y0 &&
               y <= rect.patch_y1) {
        best->albedo[0] = best->albedo[1] = best->albedo[2] = 0.45f;
    } else {
        std::memcpy(best->albedo, rect.material.albedo, sizeof best->albedo);
    }
}

void hit_sphere(const Sphere& sp, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 oc = o - sp.centre;
    const double a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - sp.radius * sp.radius;
    const double disc = b * b - a * c;
    if (disc < 0) return;
    const double root = std::sqrt(disc);
    double s = (-b - root) / a;
    if (!(s > min_s)) s = (-b + root) / a;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = (1.0 / sp.radius) * (o + s * d - sp.centre);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    best->object_id = sp.material.id;
    std::memcpy(best->albedo, sp.material.albedo, sizeof best->albedo);
}

void hit_box(const Box& box, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = box.inv.apply(o), ld = box.inv.rotate(d);
    const double lo_a[3] = {lo.x, lo.y, lo.z}, ld_a[3] = {ld.x, ld.y, ld.z};
    const double half[3] = {box.half.x, box.half.y, box.half.z};
    double t0 = -kInf, t1 = kInf;
    int axis0 = 0, axis1 = 0;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(ld_a[i]) < 1e-15) {
            if (std::fabs(lo_a[i]) > half[i]) return;
            continue;
        }
        double a = (-half[i] - lo_a[i]) / ld_a[i], b = (half[i] - lo_a[i]) / ld_a[i];
        if (a > b) std::swap(a, b);
        if (a > t0) t0 = a, axis0 = i;
        if (b < t1) t1 = b, axis1 = i;
    }
    if (t0 > t1) return;
    double s = t0;
    int axis = axis0;
    if (!(s > min_s)) s = t1, axis = axis1;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = box.pose.axis(axis);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    best->object_id = box.material.id;
    std::memcpy(best->albedo, box.material.albedo, sizeof best->albedo);
}

void hit_cylinder(const Cylinder& cyl, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = cyl.inv.apply(o), ld = cyl.inv.rotate(d);
    auto take = [&](double s, Vec3 local_normal) {
        if (!(s > min_s) || s >= best->s) return;
        best->s = s;
        best->found = true;
        Vec3 n = cyl.pose.rotate(local_normal);
        best->normal = dot(n, d) > 0 ? -1.0 * n : n;
        best->object_id = cyl.material.id;
        std::memcpy(best->albedo, cyl.material.albedo, sizeof best->albedo);
    };
    const double a = ld.x * ld.x + ld.z * ld.z, b = lo.x * ld.x + lo.z * ld.z,
                 c = lo.x * lo.x + lo.z * lo.z - cyl.radius * cyl.radius;
    if (a > 1e-18) {
        const double disc = b * b - a * c;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            for (double s : {(-b - root) / a, (-b + root) / a}) {
                const double y = lo.y + s * ld.y;
                if (std::fabs(y) <= cyl.half_length)
                    take(s, normalized({lo.x + s * ld.x, 0, lo.z + s * ld.z}));
            }
        }
    }
    if (std::fabs(ld.y) > 1e-15) {
        for (double cap : {-cyl.half_length, cyl.half_length}) {
            const double s = (cap - lo.y) / ld.y;
            const double x = lo.x + s * ld.x, z = lo.z + s * ld.z;
            if (x * x + z * z <= cyl.radius * cyl.radius) take(s, {0, cap > 0 ? 1.0 : -1.0, 0});
        }
    }
}

}  // namespace

Hit trace_solids(const Solids& solids, Vec3 o, Vec3 d, double min_s, double footprint_per_s) {
    Hit best;
    best.s = kInf;
    for (const Rect& r : solids.rects) hit_rect(r, o, d, min_s, footprint_per_s, &best);
    for (const Sphere& s : solids.spheres) hit_sphere(s, o, d, min_s, &best);
    for (const Box& b : solids.boxes) hit_box(b, o, d, min_s, &best);
    for (const Cylinder& c : solids.cylinders) hit_cylinder(c, o, d, min_s, &best);
    return best;
}

}  // namespace tvx
