// Triangle meshes the user places in the world, and the ray queries on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/bvh.h"
#include "scene/geometry.h"

namespace tvx {

// Limits on one mesh: what a file or arrays may ask the process to hold.
constexpr std::size_t kMaxMeshVertices = 20'000'000;
constexpr std::size_t kMaxMeshTriangles = 20'000'000;

// A mesh placed in the world: its triangles in world coordinates, in the
// order of its hierarchy's leaves.
struct TriangleMesh {
    struct Triangle {
        Vec3 a, ab, ac;  // a corner and the two edges from it
    };
    std::vector<Triangle> triangles;
    Bvh bvh;
    float box[6];  // the whole mesh, rounded outwards
    std::size_t triangle_count() const { return triangles.size(); }
};

// vertices: 3 doubles per vertex (metres, the mesh's own frame); triangles:
// 3 vertex indices each, all below vertex_count. `pose` places the mesh in
// the world. Null with *error saying why for non-finite vertices, indices
// out of range, too many of either, or no triangle at all.
TVX_EXPORT std::shared_ptr<const TriangleMesh> make_mesh(const double* vertices, std::size_t vertex_count,
                                              const std::int64_t* triangles, std::size_t triangle_count,
                                              const Pose& pose, std::string* error);

// The nearest triangle along o + s * d with min_s < s < *max_s: lowers
// *max_s to it and returns its index, else -1.
int nearest_triangle(const TriangleMesh& mesh, Vec3 o, Vec3 d, double min_s, double* max_s);
// Whether any triangle lies along o + s * d with min_s < s < max_s.
bool any_triangle(const TriangleMesh& mesh, Vec3 o, Vec3 d, double min_s, double max_s);
// The unit normal of a triangle, facing against d.
Vec3 triangle_normal(const TriangleMesh& mesh, int index, Vec3 d);

}  // namespace tvx
