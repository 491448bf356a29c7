// Meshes: triangles over the valid points of an organised grid, and PLY files.
#include <cmath>
#include <limits>
#include <string>

#include "core/storage.h"
#include "data/data.h"
#include "data/files.h"
#include "data/units.h"

namespace tvx {
namespace {

// One bad coordinate is enough to make the whole point count as missing, whether it is NaN or
// infinite.
bool finite_point(const double* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Left squared so that edge tests need no square root; compare it with a squared length.
double squared_distance(const double* a, const double* b) {
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// Works in two passes: the finite points are packed into the vertex list, then each grid cell is
// split into two triangles over them. `points` holds three doubles per cell, row by row, and
// max_edge is in the same unit. The mesh keeps the grid's size, so its vertex count can be lower
// than width times height.
Tavix::Mesh triangulate(Tavix::Size size, const double* points, double max_edge) {
    if (size.width <= 0 || size.height <= 0)
        return fail(Tavix::Mesh{}, kErrInvalidArgument, "mesh size must be positive");
    if (!points) return fail(Tavix::Mesh{}, kErrInvalidArgument, "point data is null");
    // Written as a negated comparison so that NaN fails as well. Infinity passes and then no edge
    // counts as too long.
    if (!(max_edge >= 0))
        return fail(Tavix::Mesh{}, kErrInvalidArgument, "maximum edge length must not be negative");
    std::size_t n = grid_elements(size, 1);
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // Vertex numbers run up to n - 1 at most, so this keeps a real vertex from ever getting the
    // number that marks a missing one.
    if (n >= kNone) return fail(Tavix::Mesh{}, kErrInvalidArgument, "mesh size too large");

    auto mesh = std::make_shared<MeshObject>();
    mesh->size = size;
    std::vector<std::uint32_t> vertex;
    // Entries must start as kNone, because the loop below writes an entry for valid points alone.
    if (!allocate(n, kNone, &vertex)) return Tavix::Mesh{};
    try {
        for (std::size_t i = 0; i < n; ++i) {
            if (!finite_point(points + 3 * i)) continue;
            // The number is taken before the point is appended. If points 0 and 2 are valid and
            // point 1 is not, the entries become 0, kNone and 1.
            vertex[i] = static_cast<std::uint32_t>(mesh->vertices.size() / 3);
            mesh->vertices.insert(mesh->vertices.end(), points + 3 * i, points + 3 * i + 3);
        }
        double limit = max_edge * max_edge;
        auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
            if (vertex[a] == kNone || vertex[b] == kNone || vertex[c] == kNone) return;
            const double *pa = points + 3 * a, *pb = points + 3 * b, *pc = points + 3 * c;
            // One side that is too long drops the triangle, which keeps the surface from bridging
            // jumps in depth. Corners (0,0,0), (1,0,0) and (0,1,0) have squared sides 1, 2 and 1:
            // they pass with max_edge 2 (limit 4) and fail with max_edge 1 (limit 1).
            if (squared_distance(pa, pb) > limit || squared_distance(pb, pc) > limit ||
                squared_distance(pc, pa) > limit)
                return;
            // What is stored are the packed vertex numbers, not the grid positions a, b and c.
            mesh->triangles.insert(mesh->triangles.end(), {vertex[a], vertex[b], vertex[c]});
        };
        std::size_t w = static_cast<std::size_t>(size.width);
        // Adding 1 on the left avoids subtracting from an unsigned size. A grid of a single row or
        // column yields vertices but no triangles.
        for (std::size_t r = 0; r + 1 < static_cast<std::size_t>(size.height); ++r) {
            for (std::size_t c = 0; c + 1 < w; ++c) {
                std::size_t i = r * w + c;
                // Both triangles share the diagonal from i + 1 to i + w and wind the same way. In
                // a grid three wide, cell 0 gives (0, 3, 1) and (1, 3, 4). Each is tested by
                // itself: without point 0 the second can still stand, but without point 1 both are
                // lost.
                add(i, i + w, i + 1);
                add(i + 1, i + w, i + w + 1);
            }
        }
    } catch (const std::bad_alloc&) {
        return fail(Tavix::Mesh{}, kErrInvalidArgument, "not enough memory for this mesh");
    }
    return meshes().add<Tavix::Mesh>(std::move(mesh));
}

}  // namespace tvx

namespace Tavix {

Mesh Mesh::CreateFromPointMapData(const Size& size, const double* points, const double& max_edge) {
    tvx::Call call("Mesh::CreateFromPointMapData",
                   {{"size", tvx::size_value(size)},
                    {"points", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(points))},
                    {"max_edge", max_edge}});
    if (call.injected()) return call.result(Mesh{});
    return tvx::triangulate(size, points, max_edge);
}

Mesh Mesh::CreateFromPointMap(const PointMap& pointmap, const double& max_edge) {
    tvx::Call call("Mesh::CreateFromPointMap",
                   {{"pointmap", tvx::handle_value(pointmap)}, {"max_edge", max_edge}});
    if (call.injected()) return call.result(Mesh{});
    // `object` stays in scope until triangulate returns, because the points are read directly from
    // it.
    auto object = tvx::pointmaps().lookup(pointmap);
    if (!object) return Mesh{};
    return tvx::triangulate(object->size, object->points, max_edge);
}

// no_reuse goes into the call's arguments and changes nothing else here. A handle the table does
// not know is reported as invalid.
void Mesh::Destroy(Mesh mesh, bool no_reuse) {
    tvx::Call call("Mesh::Destroy", {{"handle", tvx::handle_value(mesh)}, {"no_reuse", no_reuse}});
    if (call.injected()) return;
    // Meshes differ in size from one to the next: nothing is worth keeping.
    if (!tvx::meshes().remove(mesh)) tvx::meshes().report_invalid();
}

bool Mesh::IsValid() const {
    tvx::Call call("Mesh::IsValid", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(false);
    return tvx::meshes().contains(*this);
}

Size Mesh::GetSize() const {
    tvx::Call call("Mesh::GetSize", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Size{});
    auto object = tvx::meshes().lookup(*this);
    return object ? object->size : Size{};
}

// The copy is registered as a new mesh with a handle of its own, so destroying either handle
// leaves the other one in the table.
Mesh Mesh::Clone() const {
    tvx::Call call("Mesh::Clone", {{"handle", tvx::handle_value(*this)}});
    if (call.injected()) return call.result(Mesh{});
    auto object = tvx::meshes().lookup(*this);
    if (!object) return Mesh{};
    try {
        return tvx::meshes().add<Mesh>(std::make_shared<tvx::MeshObject>(*object));
    } catch (const std::bad_alloc&) {
        return tvx::fail(Mesh{}, tvx::kErrInvalidArgument, "not enough memory for this mesh");
    }
}

bool Mesh::Save(const char* filename, PointMapUnit::Enum unit) const {
    tvx::Call call("Mesh::Save", {{"handle", tvx::handle_value(*this)},
                                  {"filename", tvx::text_value(filename)},
                                  {"unit", static_cast<std::int64_t>(unit)}});
    if (call.injected()) return call.result(false);
    auto object = tvx::meshes().lookup(*this);
    if (!object) return false;
    if (!filename) return tvx::fail(false, tvx::kErrInvalidArgument, "file name is null");
    const double scale = tvx::units_per_metre(unit);
    // A factor of 0 stands for a unit that cannot be used; multiplying by it would collapse every
    // vertex onto the origin.
    if (scale == 0) return false;
    tvx::files::PlyData ply;
    try {
        // Scaling goes into a separate list so that the mesh in memory keeps its own unit. With a
        // factor of 1000, a coordinate of 0.25 is written as 250.
        ply.xyz.reserve(object->vertices.size());
        for (double v : object->vertices) ply.xyz.push_back(v * scale);
        ply.faces = object->triangles;
    } catch (const std::bad_alloc&) {
        return tvx::fail(false, tvx::kErrInvalidArgument, "not enough memory to save this mesh");
    }
    std::string error;
    if (!tvx::files::write_ply(filename, ply, true, &error)) return tvx::fail(false, tvx::kErrIo, error);
    return true;
}

}  // namespace Tavix
