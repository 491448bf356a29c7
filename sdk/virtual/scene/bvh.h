// A bounding volume hierarchy over boxes: the ray caster's way past the
// primitives a ray cannot meet, for a mesh's triangles and for the objects of
// a world alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/geometry.h"

namespace tvx {

// A node: inner nodes have count 0, their first child right after them and
// the second at `index`; leaves hold primitives order[index .. index + count).
struct BvhNode {
    float lo[3];
    std::uint32_t index;
    float hi[3];
    std::uint32_t count;
};

// The builder keeps every leaf within this depth, so the traversal's stack fits.
constexpr int kBvhMaxDepth = 128;

struct Bvh {
    std::vector<BvhNode> nodes;
    std::vector<std::uint32_t> order;  // primitive indices, leaf by leaf
};

// boxes: 6 floats per primitive (lo x y z, hi x y z), already rounded
// outwards. Built from the primitives' Morton order, in a few passes over
// them: a mesh loads in about the time of a capture. Leaves hold at most 4.
Bvh build_bvh(const float* boxes, std::size_t count);

// A box that surely holds the double-precision box [lo, hi].
void outward_box(Vec3 lo, Vec3 hi, float* box6);

// A ray prepared for box tests.
struct BvhRay {
    float origin[3], inverse[3];
    explicit BvhRay(Vec3 o, Vec3 d) {
        const double dv[3] = {d.x, d.y, d.z}, ov[3] = {o.x, o.y, o.z};
        for (int i = 0; i < 3; ++i) {
            origin[i] = static_cast<float>(ov[i]);
            // A zero component gives infinities, which the slab test takes.
            inverse[i] = static_cast<float>(1.0 / dv[i]);
        }
    }
    // Entry distance into the node's box, or a negative value when the ray
    // misses it within (0, max_s]. Slightly generous, so that float rounding
    // never loses a hit.
    float enter(const BvhNode& n, float max_s) const {
        float t0 = 0, t1 = max_s;
        for (int i = 0; i < 3; ++i) {
            float a = (n.lo[i] - origin[i]) * inverse[i], b = (n.hi[i] - origin[i]) * inverse[i];
            if (a > b) std::swap(a, b);
            // NaN (0 * inf on a face) compares false and leaves t0/t1 alone.
            if (a > t0) t0 = a;
            if (b < t1) t1 = b;
        }
        return t0 <= t1 * 1.0000005f + 1e-7f ? t0 : -1.0f;
    }
};

// Visits the leaves a ray may meet, nearest box first. visit(primitive,
// &max_s) may lower max_s (a nearer hit) and returns true to stop at once.
template <class Visit>
void traverse_bvh(const Bvh& bvh, const BvhRay& ray, double& max_s, Visit&& visit) {
    if (bvh.nodes.empty()) return;
    std::uint32_t stack[kBvhMaxDepth];
    int top = 0;
    std::uint32_t node = 0;
    if (ray.enter(bvh.nodes[0], static_cast<float>(max_s)) < 0) return;
    while (true) {
        const BvhNode& n = bvh.nodes[node];
        if (n.count > 0) {
            for (std::uint32_t k = 0; k < n.count; ++k)
                if (visit(bvh.order[n.index + k], &max_s)) return;
        } else {
            const std::uint32_t a = node + 1, b = n.index;
            const float limit = static_cast<float>(max_s);
            const float ta = ray.enter(bvh.nodes[a], limit), tb = ray.enter(bvh.nodes[b], limit);
            if (ta >= 0 && tb >= 0) {
                const bool a_first = ta <= tb;
                stack[top++] = a_first ? b : a;
                node = a_first ? a : b;
                continue;
            }
            if (ta >= 0) { node = a; continue; }
            if (tb >= 0) { node = b; continue; }
        }
        // Pop, skipping boxes a nearer hit has since ruled out.
        bool found = false;
        while (top > 0) {
            node = stack[--top];
            if (ray.enter(bvh.nodes[node], static_cast<float>(max_s)) >= 0) {
                found = true;
                break;
            }
        }
        if (!found) return;
    }
}

}  // namespace tvx
