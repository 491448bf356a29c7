/*
 * Places a user's mesh in the world and answers ray queries on it. make_mesh checks its input,
 * moves the vertices into world coordinates, boxes each triangle, builds the hierarchy over those
 * boxes and stores the triangles in leaf order. nearest_triangle and any_triangle then walk that
 * hierarchy with meet_triangle as the exact test, and triangle_normal turns a returned index into
 * a surface normal. The finished mesh is handed out as const and the queries only read it, so many
 * worlds can share one.
 */
#include "scene/meshes.h"

#include <cmath>
#include <new>

namespace tvx {
namespace {

// Moeller-Trumbore; edges count as inside, so that neighbouring triangles
// leave no crack between them.
inline bool meet_triangle(const TriangleMesh::Triangle& t, Vec3 o, Vec3 d, double min_s, double max_s,
                          double* s) {
    const Vec3 p = cross(d, t.ac);
    const double det = dot(t.ab, p);
    // A zero det means that the ray runs parallel to the triangle's plane or that the triangle has
    // no area. Overflowed or NaN values are dropped here too, before the division.
    if (det == 0 || !std::isfinite(det)) return false;
    const double inv = 1.0 / det;
    const Vec3 tv = o - t.a;
    const double u = dot(tv, p) * inv;
    // u and v are the weights of the edges ab and ac at the meeting point, which is inside when
    // neither is negative and their sum is at most 1.
    if (u < 0 || u > 1) return false;
    const Vec3 q = cross(tv, t.ab);
    const double v = dot(d, q) * inv;
    if (v < 0 || u + v > 1) return false;
    const double at = dot(t.ac, q) * inv;
    // Written as negations so that a NaN distance fails the test and counts as a miss.
    if (!(at > min_s) || !(at < max_s)) return false;
    *s = at;
    return true;
}

}  // namespace

std::shared_ptr<const TriangleMesh> make_mesh(const double* vertices, std::size_t vertex_count,
                                              const std::int64_t* triangles, std::size_t triangle_count,
                                              const Pose& pose, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    if (vertex_count > kMaxMeshVertices) return fail("the mesh has more than 20,000,000 vertices");
    if (triangle_count > kMaxMeshTriangles) return fail("the mesh has more than 20,000,000 triangles");
    if (triangle_count == 0) return fail("the mesh has no triangle");
    // Every vertex is checked, even one that no triangle uses.
    for (std::size_t i = 0; i < 3 * vertex_count; ++i)
        if (!std::isfinite(vertices[i])) return fail("vertex " + std::to_string(i / 3) + " is not finite");
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. With 8 vertices the valid indices are 0 to 7.
    for (std::size_t i = 0; i < 3 * triangle_count; ++i)
        if (triangles[i] < 0 || static_cast<std::uint64_t>(triangles[i]) >= vertex_count)
            return fail("triangle " + std::to_string(i / 3) + " refers to vertex " + std::to_string(triangles[i]) +
                        " of " + std::to_string(vertex_count));
    try {
        auto mesh = std::make_shared<TriangleMesh>();
        std::vector<Vec3> placed(vertex_count);
        for (std::size_t i = 0; i < vertex_count; ++i)
            placed[i] = pose.apply({vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]});
        std::vector<float> boxes(6 * triangle_count);
        // The mesh's box starts from a corner of the first triangle and grows by triangles only,
        // so stray vertices that no triangle uses don't widen it.
        Vec3 all_lo = placed[triangles[0]], all_hi = all_lo;
        for (std::size_t i = 0; i < triangle_count; ++i) {
            const Vec3 a = placed[triangles[3 * i]], b = placed[triangles[3 * i + 1]], c = placed[triangles[3 * i + 2]];
            const Vec3 lo{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
            const Vec3 hi{std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
            outward_box(lo, hi, &boxes[6 * i]);
            all_lo = {std::min(all_lo.x, lo.x), std::min(all_lo.y, lo.y), std::min(all_lo.z, lo.z)};
            all_hi = {std::max(all_hi.x, hi.x), std::max(all_hi.y, hi.y), std::max(all_hi.z, hi.z)};
        }
        outward_box(all_lo, all_hi, mesh->box);
        mesh->bvh = build_bvh(boxes.data(), triangle_count);
        // Triangles in leaf order, so that a leaf's triangles sit together.
        mesh->triangles.resize(triangle_count);
        // order[k] names the input triangle that belongs at leaf position k. It is read first and
        // then overwritten with k, because the triangles themselves now follow that order and the
        // queries use the index they are handed directly on mesh.triangles.
        for (std::size_t k = 0; k < triangle_count; ++k) {
            const std::size_t i = mesh->bvh.order[k];
            const Vec3 a = placed[triangles[3 * i]];
            mesh->triangles[k] = {a, placed[triangles[3 * i + 1]] - a, placed[triangles[3 * i + 2]] - a};
            mesh->bvh.order[k] = static_cast<std::uint32_t>(k);
        }
        return mesh;
    } catch (const std::bad_alloc&) {
        return fail("out of memory for a mesh of " + std::to_string(triangle_count) + " triangles");
    }
}

int nearest_triangle(const TriangleMesh& mesh, Vec3 o, Vec3 d, double min_s, double* max_s) {
    int found = -1;
    const BvhRay ray(o, d);
    traverse_bvh(mesh.bvh, ray, *max_s, [&](std::uint32_t k, double* limit) {
        double s;
        // Each hit lowers the limit, so a later triangle counts only if it is strictly nearer.
        // Returning false keeps the walk going, since leaves need not come in order of distance.
        if (meet_triangle(mesh.triangles[k], o, d, min_s, *limit, &s)) *limit = s, found = static_cast<int>(k);
        return false;
    });
    return found;
}

bool any_triangle(const TriangleMesh& mesh, Vec3 o, Vec3 d, double min_s, double max_s) {
    bool found = false;
    const BvhRay ray(o, d);
    traverse_bvh(mesh.bvh, ray, max_s, [&](std::uint32_t k, double* limit) {
        double s;
        // Returning true ends the walk at the first hit. Going on would let a later miss overwrite
        // found.
        found = meet_triangle(mesh.triangles[k], o, d, min_s, *limit, &s);
        return found;
    });
    return found;
}

// The cross product's sign depends on the order of the corners, so the normal is flipped when it
// points along d. The triangle must have an area, or the length divided by is zero.
Vec3 triangle_normal(const TriangleMesh& mesh, int index, Vec3 d) {
    const TriangleMesh::Triangle& t = mesh.triangles[index];
    const Vec3 c = cross(t.ab, t.ac);
    const Vec3 n = (1.0 / std::sqrt(dot(c, c))) * c;
    return dot(n, d) > 0 ? -1.0 * n : n;
}

}  // namespace tvx
