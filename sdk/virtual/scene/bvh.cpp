#include "scene/bvh.h"

#include <cmath>
#include <limits>

namespace tvx {
namespace {

constexpr std::uint32_t kBvhLeafSize = 4;
// Splits follow the bits of the Morton codes (30: 10 per axis), then halve
// runs of equal codes, so a tree of 2^32 primitives ends within 62 levels.
static_assert(kBvhMaxDepth > 30 + 32, "the traversal stack holds the deepest path");

// Spreads the low 10 bits of v to every third bit: Morton codes interleave
// the axes, so that sorting by them sorts the primitives along a space-filling
// curve and near ones land together.
std::uint32_t spread_bits(std::uint32_t v) {
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

// Sorts by the code in the high 32 bits (the low ones hold the index).
void sort_by_code(std::vector<std::uint64_t>& keys) {
    std::vector<std::uint64_t> buffer(keys.size());
    for (int shift = 32; shift < 64; shift += 8) {
        std::size_t counts[257] = {};
        for (std::uint64_t k : keys) ++counts[((k >> shift) & 0xFF) + 1];
        for (int i = 0; i < 256; ++i) counts[i + 1] += counts[i];
        for (std::uint64_t k : keys) buffer[counts[(k >> shift) & 0xFF]++] = k;
        keys.swap(buffer);
    }
}

}  // namespace

void outward_box(Vec3 lo, Vec3 hi, float* box6) {
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    // A micrometre's margin per metre: far more than rounding to float
    // loses, and it covers the float rounding of the box tests too.
    for (int i = 0; i < 3; ++i) {
        const double pad = 1e-6 * (1 + std::max(std::fabs(l[i]), std::fabs(h[i])));
        box6[i] = static_cast<float>(l[i] - pad);
        box6[3 + i] = static_cast<float>(h[i] + pad);
    }
}

Bvh build_bvh(const float* boxes, std::size_t count) {
    Bvh bvh;
    if (count == 0) return bvh;
    // Twice the centres (lo + hi), quantised to 10 bits per axis.
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = std::numeric_limits<float>::infinity(), hi[a] = -lo[a];
    for (std::size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            const float c = boxes[6 * i + a] + boxes[6 * i + 3 + a];
            lo[a] = std::min(lo[a], c), hi[a] = std::max(hi[a], c);
        }
    std::vector<std::uint64_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = 0;
        for (int a = 0; a < 3; ++a) {
            const float extent = hi[a] - lo[a];
            const float c = boxes[6 * i + a] + boxes[6 * i + 3 + a];
            const auto q = static_cast<std::uint32_t>(extent > 0 ? std::min(1023.0f, (c - lo[a]) / extent * 1024.0f) : 0);
            code |= spread_bits(q) << (2 - a);
        }
        keys[i] = (std::uint64_t(code) << 32) | i;
    }
    sort_by_code(keys);
    bvh.order.resize(count);
    for (std::size_t i = 0; i < count; ++i) bvh.order[i] = static_cast<std::uint32_t>(keys[i]);
    // Top-down over the sorted codes: each node splits where its range's
    // highest differing bit turns on. `parent`: the node whose second child
    // this is; the first child is built next, so it lands right after it.
    struct Job {
        std::uint32_t begin, end, parent;
    };
    std::vector<Job> jobs{{0, static_cast<std::uint32_t>(count), ~0u}};
    bvh.nodes.reserve(count);
    while (!jobs.empty()) {
        const Job job = jobs.back();
        jobs.pop_back();
        const auto at = static_cast<std::uint32_t>(bvh.nodes.size());
        if (job.parent != ~0u) bvh.nodes[job.parent].index = at;
        BvhNode node{};
        if (job.end - job.begin <= kBvhLeafSize) {
            node.index = job.begin, node.count = job.end - job.begin;
            bvh.nodes.push_back(node);
            continue;
        }
        const std::uint32_t first = keys[job.begin] >> 32, last = keys[job.end - 1] >> 32;
        std::uint32_t mid;
        if (first == last) {
            mid = job.begin + (job.end - job.begin) / 2;
        } else {
            const int bit = 31 - __builtin_clz(first ^ last);
            // The first key with that bit set.
            std::uint32_t a = job.begin, b = job.end - 1;
            while (a < b) {
                const std::uint32_t m = a + (b - a) / 2;
                if ((keys[m] >> 32 >> bit) & 1) b = m;
                else a = m + 1;
            }
            mid = a;
        }
        bvh.nodes.push_back(node);
        jobs.push_back({mid, job.end, at});
        jobs.push_back({job.begin, mid, ~0u});
    }
    // Boxes bottom-up: children come after their parent.
    for (std::size_t k = bvh.nodes.size(); k-- > 0;) {
        BvhNode& n = bvh.nodes[k];
        for (int a = 0; a < 3; ++a) n.lo[a] = std::numeric_limits<float>::infinity(), n.hi[a] = -n.lo[a];
        auto grow = [&](const float* l, const float* h) {
            for (int a = 0; a < 3; ++a) n.lo[a] = std::min(n.lo[a], l[a]), n.hi[a] = std::max(n.hi[a], h[a]);
        };
        if (n.count) {
            for (std::uint32_t i = 0; i < n.count; ++i) {
                const float* b = boxes + 6 * std::size_t(bvh.order[n.index + i]);
                grow(b, b + 3);
            }
        } else {
            grow(bvh.nodes[k + 1].lo, bvh.nodes[k + 1].hi);
            grow(bvh.nodes[n.index].lo, bvh.nodes[n.index].hi);
        }
    }
    return bvh;
}

}  // namespace tvx
