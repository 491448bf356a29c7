/*
 * Turns a world into solids and casts rays against them. build_solids adds the built-in shapes of
 * the chosen scene, then the user's meshes with a hierarchy over their boxes, and fills the object
 * listing on the way. trace_solids passes one Hit through all the tests: its s is the nearest
 * distance so far, and a test writes to it only for something nearer. The calibration board's
 * print is looked up last, and only if the board is still the nearest. segment_blocked reuses the
 * same tests for shadows, starting s at the segment's end.
 */
#include "scene/solids.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "scene/board.h"
#include "scene/meshes.h"

namespace tvx {
// Named, not anonymous: `Solids` is declared in the header and holds these.
namespace solid_parts {

constexpr double kInf = std::numeric_limits<double>::infinity();

// --- The solids of the default scene --------------------------------------

struct Material {
    float albedo[3];
    int id;  // as objects() lists it
};

// The ids of the built-in objects.
enum BuiltIn : int { kWallId = 1, kBoardId, kSphereId, kBoxId, kCylinderId, kPlaneId = 1 };

// A user's mesh, as the ray caster meets it.
struct Placed {
    // Shared ownership keeps the triangles alive for these solids even after the object has left
    // the world.
    std::shared_ptr<const TriangleMesh> mesh;
    Material material;
};

struct Rect {  // the plane z = 0 of `pose`, |x| <= hx, |y| <= hy
    // inv must be the inverse of pose: rays go into the local frame through inv, and normals come
    // back through pose.
    Pose pose, inv;
    double hx, hy;
    Material material;
    bool board = false;
    // The patch bounds below are in the rectangle's local metres and are read only when this is
    // set.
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

}  // namespace solid_parts
using namespace solid_parts;

// The hit tests only read this, so one instance can serve many tracers. The three containers for
// meshes are filled together by add_meshes: a leaf of mesh_tree names a position in meshes, so
// neither may be changed without the other.
struct Solids {
    std::vector<Rect> rects;
    std::vector<Sphere> spheres;
    std::vector<Box> boxes;
    std::vector<Cylinder> cylinders;
    std::vector<Placed> meshes;
    Bvh mesh_tree;  // over the meshes' boxes
    std::vector<std::pair<int, float>> glossy;  // (id, gloss) of the glossy meshes, by id
    std::vector<ObjectInfo> listing;
};

Pose default_board_pose() { return rotation_xyz(6, -12, 2, {0.0, -0.01, 0.92}); }

namespace {

// The weights add up to 1, so a neutral colour keeps its value. The wall's 0.72, 0.66, 0.55 come
// to about 0.665.
float grey_of(const Material& m) { return 0.299f * m.albedo[0] + 0.587f * m.albedo[1] + 0.114f * m.albedo[2]; }

void add_meshes(const World& w, Solids* s) {
    std::vector<float> boxes;
    for (const SceneObject& o : w.objects) {
        const float a = static_cast<float>(o.albedo);
        s->meshes.push_back({o.mesh, {{a, a, a}, o.id}});
        // Six floats per mesh, in the same order as meshes, so that the index the hierarchy
        // reports is the position in that vector. The boxes are already in world coordinates, so
        // the object's pose is not applied again.
        boxes.insert(boxes.end(), o.mesh->box, o.mesh->box + 6);
        s->listing.push_back({o.id, o.name, "mesh", o.pose, o.mesh->triangle_count(), o.albedo, o.gloss});
        // Objects without gloss are left out; gloss_of answers 0 for an id it doesn't find.
        if (o.gloss > 0) s->glossy.push_back({o.id, static_cast<float>(o.gloss)});
    }
    s->mesh_tree = build_bvh(boxes.data(), w.objects.size());
}

void built_in_objects(const World& w, Solids& s) {
    if (w.kind == SceneKind::Empty) return;
    if (w.kind == SceneKind::Plane) {
        // The 5.0 are half sizes: the plane is 10 m by 10 m and ends there.
        Rect plane{w.plane_pose, inverse(w.plane_pose), 5.0, 5.0, {}, false, false, 0, 0, 0, 0};
        const float a = static_cast<float>(w.plane_albedo);
        plane.material = {{a, a, a}, kPlaneId};
        s.rects.push_back(plane);
        s.listing.push_back({kPlaneId, "plane", "plane", w.plane_pose, 0, w.plane_albedo, 0});
        return;
    }
    // A warm background wall, its top leaning away, with a neutral grey patch.
    Pose wall = rotation_xyz(-25, 0, 0, {0.0, 0.05, 1.18});
    // The wall is 1.8 m by 1.4 m, and the patch on it 12 cm by 10 cm, off its centre.
    Rect background{wall, inverse(wall), 0.9, 0.7, {{0.72f, 0.66f, 0.55f}, kWallId}, false, true,
                    -0.34, 0.12, -0.22, 0.22};
    s.rects.push_back(background);
    // hit_rect uses only the id of this material, as the board's reflectance comes from its print
    // or a fixed grey.
    Rect board{w.board_pose, inverse(w.board_pose), calibration_board().width / 2,
               calibration_board().height / 2, {{1, 1, 1}, kBoardId}, true, false, 0, 0, 0, 0};
    s.rects.push_back(board);
    s.spheres.push_back({{-0.25, -0.03, 1.0}, 0.06, {{0.75f, 0.25f, 0.2f}, kSphereId}});
    Pose box = rotation_xyz(15, 30, 0, {0.25, 0.07, 1.04});
    s.boxes.push_back({box, inverse(box), {0.05, 0.05, 0.05}, {{0.25f, 0.6f, 0.3f}, kBoxId}});
    Pose cylinder = rotation_xyz(0, 0, 8, {0.02, 0.2, 1.0});
    s.cylinders.push_back({cylinder, inverse(cylinder), 0.04, 0.06, {{0.25f, 0.35f, 0.75f}, kCylinderId}});
    Pose sphere;
    sphere.t = s.spheres[0].centre;
    s.listing.push_back({kWallId, "wall", "rectangle", wall, 0, grey_of(background.material), 0});
    s.listing.push_back({kBoardId, "board", "board", w.board_pose, 0, 1, 0});
    s.listing.push_back({kSphereId, "sphere", "sphere", sphere, 0, grey_of(s.spheres[0].material), 0});
    s.listing.push_back({kBoxId, "box", "box", box, 0, grey_of(s.boxes[0].material), 0});
    s.listing.push_back({kCylinderId, "cylinder", "cylinder", cylinder, 0, grey_of(s.cylinders[0].material), 0});
}

Solids solids_of_world(const World& w) {
    Solids s;
    // The built-in objects go first so that they head the listing, ahead of the user's.
    built_in_objects(w, s);
    add_meshes(w, &s);
    return s;
}

}  // namespace

std::shared_ptr<const Solids> build_solids(const World& w) { return std::make_shared<Solids>(solids_of_world(w)); }

const std::vector<ObjectInfo>& solid_objects(const Solids& solids) { return solids.listing; }

bool has_meshes(const Solids& solids) { return !solids.meshes.empty(); }

float gloss_of(const Solids& solids, int object_id) {
    // Ids grow as objects are added, so the list is sorted already.
    auto it = std::lower_bound(solids.glossy.begin(), solids.glossy.end(), std::pair<int, float>{object_id, -1.0f});
    return it != solids.glossy.end() && it->first == object_id ? it->second : 0.0f;
}

namespace {

// --- Intersections ----------------------------------------------------------

void take_material(const Material& m, Hit* best) {
    std::memcpy(best->albedo, m.albedo, sizeof best->albedo);
    best->object_id = m.id;
}

void hit_meshes(const Solids& solids, Vec3 o, Vec3 d, double min_s, Hit* best) {
    if (solids.meshes.empty()) return;
    // Starting from the nearest built-in hit lets the walk pass over meshes that lie behind it;
    // without such a hit this is infinity.
    double max_s = best->s;
    const BvhRay ray(o, d);
    traverse_bvh(solids.mesh_tree, ray, max_s, [&](std::uint32_t k, double* limit) {
        const Placed& p = solids.meshes[k];
        // nearest_triangle lowers *limit itself when it finds something, so a later mesh must be
        // nearer still to replace this hit.
        const int t = nearest_triangle(*p.mesh, o, d, min_s, limit);
        if (t >= 0) {
            best->s = *limit;
            best->found = true;
            best->normal = triangle_normal(*p.mesh, t, d);
            take_material(p.material, best);
        }
        return false;
    });
}

// Where a ray met the board: its print is looked up only if nothing nearer
// turns up, and never for shadows.
struct BoardHit {
    // Position on the board in its local metres and the pixel's radius there, kept until the
    // nearest hit is known.
    double x = 0, y = 0, footprint = 0;
    bool printed_side = false;
    bool pending = false;
};

void hit_rect(const Rect& rect, Vec3 o, Vec3 d, double min_s, double footprint_per_s, Hit* best, BoardHit* board) {
    // The transform is rigid, so s means the same along the local ray as along the world one and
    // can be compared with best->s directly.
    Vec3 lo = rect.inv.apply(o), ld = rect.inv.rotate(d);
    // A ray this close to parallel with the plane counts as a miss, which also avoids dividing by
    // zero.
    if (std::fabs(ld.z) < 1e-15) return;
    const double s = -lo.z / ld.z;
    if (!(s > min_s) || s >= best->s) return;
    const double x = lo.x + s * ld.x, y = lo.y + s * ld.y;
    if (std::fabs(x) > rect.hx || std::fabs(y) > rect.hy) return;
    best->s = s;
    best->found = true;
    Vec3 n = rect.pose.axis(2);
    // Flipped if needed so that it faces against the ray; both sides of a rectangle can be hit.
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    if (rect.board) {
        // Only the printed side (facing -z) shows the markers.
        *board = {x, y, footprint_per_s * s, ld.z > 0, true};
        // This grey is final for the back; on the printed side trace_solids replaces it if nothing
        // nearer turns up.
        best->albedo[0] = best->albedo[1] = best->albedo[2] = 0.3f;
        best->object_id = rect.material.id;
    } else if (rect.patch && x >= rect.patch_x0 && x <= rect.patch_x1 && y >= rect.patch_y0 &&
               y <= rect.patch_y1) {
        best->albedo[0] = best->albedo[1] = best->albedo[2] = 0.45f;
        best->object_id = rect.material.id;
    } else {
        take_material(rect.material, best);
    }
}

void hit_sphere(const Sphere& sp, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 oc = o - sp.centre;
    // Solves a*s^2 + 2*b*s + c = 0, so d need not have unit length. For a unit ray straight at a
    // sphere of radius 0.06 centred 1 m ahead, a = 1, b = -1, c = 0.9964 and root = 0.06, and the
    // near hit is at s = 0.94.
    const double a = dot(d, d), b = dot(oc, d), c = dot(oc, oc) - sp.radius * sp.radius;
    const double disc = b * b - a * c;
    if (disc < 0) return;
    const double root = std::sqrt(disc);
    double s = (-b - root) / a;
    // With the near crossing at or before min_s, for example when the ray starts inside, the far
    // one is tried.
    if (!(s > min_s)) s = (-b + root) / a;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = (1.0 / sp.radius) * (o + s * d - sp.centre);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    take_material(sp.material, best);
}

// Clips the ray against the three pairs of faces: t0 is the latest entry and t1 the earliest exit,
// each with the axis whose face it crosses.
void hit_box(const Box& box, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = box.inv.apply(o), ld = box.inv.rotate(d);
    const double lo_a[3] = {lo.x, lo.y, lo.z}, ld_a[3] = {ld.x, ld.y, ld.z};
    const double half[3] = {box.half.x, box.half.y, box.half.z};
    double t0 = -kInf, t1 = kInf;
    int axis0 = 0, axis1 = 0;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(ld_a[i]) < 1e-15) {
            // A ray parallel to this pair of faces either misses the box outright or is not
            // limited by them.
            if (std::fabs(lo_a[i]) > half[i]) return;
            continue;
        }
        double a = (-half[i] - lo_a[i]) / ld_a[i], b = (half[i] - lo_a[i]) / ld_a[i];
        if (a > b) std::swap(a, b);
        if (a > t0) t0 = a, axis0 = i;
        if (b < t1) t1 = b, axis1 = i;
    }
    // Leaving one pair of faces before entering another means that the ray passes the box by. With
    // half = 0.05 and a start 1 m before the centre, a straight ray enters at 0.95 and leaves at
    // 1.05.
    if (t0 > t1) return;
    double s = t0;
    int axis = axis0;
    // The entry lies at or before min_s when the ray starts inside, so the exit face is taken
    // instead.
    if (!(s > min_s)) s = t1, axis = axis1;
    if (!(s > min_s) || s >= best->s) return;
    best->s = s;
    best->found = true;
    Vec3 n = box.pose.axis(axis);
    best->normal = dot(n, d) > 0 ? -1.0 * n : n;
    take_material(box.material, best);
}

void hit_cylinder(const Cylinder& cyl, Vec3 o, Vec3 d, double min_s, Hit* best) {
    Vec3 lo = cyl.inv.apply(o), ld = cyl.inv.rotate(d);
    // Candidates from the side and both caps pass through here in any order; the test against
    // best->s leaves the nearest.
    auto take = [&](double s, Vec3 local_normal) {
        if (!(s > min_s) || s >= best->s) return;
        best->s = s;
        best->found = true;
        Vec3 n = cyl.pose.rotate(local_normal);
        best->normal = dot(n, d) > 0 ? -1.0 * n : n;
        take_material(cyl.material, best);
    };
    const double a = ld.x * ld.x + ld.z * ld.z, b = lo.x * ld.x + lo.z * ld.z,
                 c = lo.x * lo.x + lo.z * lo.z - cyl.radius * cyl.radius;
    // A ray along the axis never crosses the curved side, and dividing by a would fail; the caps
    // are still tested below.
    if (a > 1e-18) {
        const double disc = b * b - a * c;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            // Both crossings are tried because the nearer one may lie beyond the ends of the
            // cylinder while the farther one is on it.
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
            // The flat ends are discs: the point must be within the radius, and the normal points
            // out along the axis.
            if (x * x + z * z <= cyl.radius * cyl.radius) take(s, {0, cap > 0 ? 1.0 : -1.0, 0});
        }
    }
}

void hit_built_ins(const Solids& solids, Vec3 o, Vec3 d, double min_s, double footprint_per_s, Hit* out,
                   BoardHit* board) {
    Hit& best = *out;
    for (const Rect& r : solids.rects) hit_rect(r, o, d, min_s, footprint_per_s, &best, board);
    for (const Sphere& s : solids.spheres) hit_sphere(s, o, d, min_s, &best);
    for (const Box& b : solids.boxes) hit_box(b, o, d, min_s, &best);
    for (const Cylinder& c : solids.cylinders) hit_cylinder(c, o, d, min_s, &best);
}

}  // namespace

Hit trace_solids(const Solids& solids, Vec3 o, Vec3 d, double min_s, double footprint_per_s) {
    Hit best;
    best.s = kInf;
    BoardHit board;
    // Built-ins go first, so that hit_meshes starts with their nearest distance as its limit.
    hit_built_ins(solids, o, d, min_s, footprint_per_s, &best, &board);
    hit_meshes(solids, o, d, min_s, &best);
    // A nearer object met after the board has put its own id in best, so the id tells whether the
    // board is still what the ray sees. This keeps the lookup to at most one per ray.
    if (board.pending && best.object_id == kBoardId && board.printed_side) {
        const float r = static_cast<float>(board_reflectance(board.x, board.y, board.footprint));
        best.albedo[0] = best.albedo[1] = best.albedo[2] = r;
    }
    return best;
}

bool segment_blocked(const Solids& solids, Vec3 o, Vec3 d, double min_s, double max_s) {
    Hit best;
    // With s preset to the segment's end, the shape tests reject anything at or beyond it, and
    // found stays false unless something lies in between.
    best.s = max_s;
    BoardHit board;
    // The footprint is 0 because the board's print is not looked up here: the board blocks light
    // whatever is printed on it.
    hit_built_ins(solids, o, d, min_s, 0, &best, &board);
    if (best.found) return true;
    if (solids.meshes.empty()) return false;
    bool blocked = false;
    const BvhRay ray(o, d);
    traverse_bvh(solids.mesh_tree, ray, max_s, [&](std::uint32_t k, double* limit) {
        blocked = any_triangle(*solids.meshes[k].mesh, o, d, min_s, *limit);
        // Returning true stops at the first mesh that blocks; which one it is doesn't matter.
        return blocked;
    });
    return blocked;
}

}  // namespace tvx
