#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/interreflection.h"
#include "pipeline/lanes.h"
#include "pipeline/depth_law.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

// Four lanes' mask bits as bytes of 0 or 1.
constexpr std::uint8_t kLaneBytes[16][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};

// The per-capture constants of the pixel loop.
struct DepthPass {
    const Lights& lights;
    const Ziggurat& normal;
    float threshold;        // the least confidence measured (above 0, like the capture's own threshold)
    double z_min, z_max;    // truncation, mm
    int x0, x1;             // the region's columns in this row (none outside its rows)
};

// The smallest float at or above the double threshold, and above 0: a
// float confidence passes it exactly when it passes the capture's test.
float float_threshold(double threshold) {
    float t = float(threshold);
    if (double(t) < threshold) t = std::nextafter(t, std::numeric_limits<float>::infinity());
    return std::max(t, std::numeric_limits<float>::denorm_min());
}

// A depth in mm, or 0 where the truncation drops it (or it is no depth).
double truncated(const DepthPass& p, double mm) { return mm < p.z_min || mm > p.z_max || !(mm > 0) ? 0.0 : mm; }

// One measured pixel's depth in mm (0: none) with its noise, its flying
// depth beside an edge (`other`: the depth across it, 0 without) and a
// wrong fringe order where the fringes are weak.
double measured_depth(const DepthPass& p, float tz, float s, float jump_bound, float indirect, float other,
                      std::uint64_t bits) {
    const float u = RowRandom::unit(bits);
    float z = tz + s * RowRandom::gaussian(bits, p.normal);
    z += indirect;
    if (other != 0 && u < 0.5f) {
        z = tz + (other - tz) * (0.2f + 1.2f * u);  // flying pixel
    } else if (u < jump_bound) {
        // Weak fringes: the Gray code may name the neighbouring order.
        const float sigma_phase = s / (p.lights.depth_per_phase * tz * tz);
        if (u < order_jump_chance(sigma_phase))
            z = float(order_jumped_depth(z, p.lights.period_px, p.lights.f_times_b, RowRandom::sign(bits)));
    }
    return truncated(p, double(z) * 1000.0);
}

// A chunk's pixels, from its unit noise and confidences; the flying pixels
// and order jumps are left to `redo` (their pixels marked in `rare`).
struct Chunk {
    int start, n;
    const float* z;         // the render's depths
    const float* indirect;  // interreflection's depth error, kFringeScales apart; null for none
    const float* conf;
    const float* sigma;
    const float* jump_bound;
    const std::uint64_t* bits;  // the pixels' draws
    alignas(32) float gauss[kChunk], unit[kChunk];
};

bool inside(const DepthPass& p, const Chunk& k, int i) {
    return k.start + i >= p.x0 && k.start + i < p.x1 && k.conf[i] >= p.threshold;
}

// Depth and confidence of pixels [from, n) one at a time, as the vector path does.
void plain_pixels(const DepthPass& p, const Chunk& k, int from, double* depth, double* confidence,
                  std::uint8_t* rare) {
    for (int i = from; i < k.n; ++i) {
        double mm = 0;
        if (inside(p, k, i)) {
            const float indirect = k.indirect ? k.indirect[kFringeScales * i] : 0.0f;
            mm = truncated(p, double((k.z[i] + k.sigma[i] * k.gauss[i]) + indirect) * 1000.0);
            rare[i] = k.unit[i] < k.jump_bound[i];
        }
        depth[i] = mm;
        confidence[i] = mm == 0 ? 0.0 : double(k.conf[i]);
    }
}

// Pixel i again, in full: beside an edge (`other`), or with weak fringes.
void redo(const DepthPass& p, const Chunk& k, int i, float other, double* depth, double* confidence,
          std::uint8_t* rare) {
    const float indirect = k.indirect ? k.indirect[kFringeScales * i] : 0.0f;
    const double mm = measured_depth(p, k.z[i], k.sigma[i], k.jump_bound[i], indirect, other, k.bits[i]);
    depth[i] = mm;
    confidence[i] = mm == 0 ? 0.0 : double(k.conf[i]);
    rare[i] = 0;
}

#if defined(__SSE2__)
// The same a lane's width of pixels at a time; returns where it stopped.
template <class L>
int vector_pixels(const DepthPass& p, const Chunk& k, double* depth, double* confidence, std::uint8_t* rare) {
    using F = typename L::F;
    using D = typename L::D;
    constexpr int kHalf = L::kWidth / 2;
    const F threshold = L::set(p.threshold);
    const typename L::I x0 = L::set_i(p.x0 - 1), x1 = L::set_i(p.x1);
    const D z_min = L::set_d(p.z_min), z_max = L::set_d(p.z_max), zero = L::zero_d(), to_mm = L::set_d(1000.0);
    // Locals: the stores below cannot then make the compiler read them again.
    const float *const z_render = k.z, *const conf = k.conf, *const sigma = k.sigma, *const gauss = k.gauss;
    const float *const unit = k.unit, *const jump_bound = k.jump_bound, *const indirect = k.indirect;
    const int n = k.n, start = k.start;
    int i = 0;
    for (; i + L::kWidth <= n; i += L::kWidth) {
        const typename L::I col = L::add_i(L::set_i(start + i), L::count_up());
        const F in_region = L::as_f(L::both_i(L::gt_i(col, x0), L::lt_i(col, x1)));
        const F cf = L::load(conf + i);
        const F measured = L::both(in_region, L::ge(cf, threshold));
        F z = L::add(L::load(z_render + i), L::mul(L::load(sigma + i), L::load(gauss + i)));
        if (indirect) {
            alignas(32) float error[L::kWidth];
            for (int j = 0; j < L::kWidth; ++j) error[j] = indirect[kFringeScales * (i + j)];
            z = L::add(z, L::load(error));
        }
        const int jumps = L::bits(L::both(measured, L::lt(L::load(unit + i), L::load(jump_bound + i))));
        for (int q = 0; q < L::kWidth; q += 4) std::memcpy(rare + i + q, &kLaneBytes[(jumps >> q) & 15], 4);
        const D halves[2] = {L::low_d(z), L::high_d(z)};
        const D keep[2] = {L::low_mask(measured), L::high_mask(measured)};
        const D cfs[2] = {L::low_d(cf), L::high_d(cf)};
        for (int h = 0; h < 2; ++h) {
            const D mm = L::mul_d(halves[h], to_mm);
            const D ok = L::both_d(L::both_d(L::not_lt_d(mm, z_min), L::not_gt_d(mm, z_max)),
                                   L::both_d(L::gt_d(mm, zero), keep[h]));
            const D kept = L::both_d(ok, mm);
            L::store_d(depth + i + kHalf * h, kept);
            L::store_d(confidence + i + kHalf * h, L::both_d(L::neq_d(kept, zero), cfs[h]));
        }
    }
    return i;
}
int vector_narrow(const DepthPass& p, const Chunk& k, double* depth, double* confidence, std::uint8_t* rare) {
    return vector_pixels<Lanes4>(p, k, depth, confidence, rare);
}
[[gnu::target("avx2"), gnu::flatten]] int vector_wide(const DepthPass& p, const Chunk& k, double* depth,
                                                       double* confidence, std::uint8_t* rare) {
    return vector_pixels<Lanes8>(p, k, depth, confidence, rare);
}

// RowRandom::gaussian and ::unit of n draws, eight at a time: the
// Ziggurat's common case (a draw inside its layer's core) in lanes, the rare
// rest one by one. Returns how many it did.
[[gnu::target("avx2")]] int normal_and_unit_wide(const std::uint64_t* bits, int n, const Ziggurat& z, float* gauss,
                                                 float* unit) {
    const __m256i layers = _mm256_set1_epi32(127), sign = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);  // low words first, then high
    const __m256 unit_step = _mm256_set1_ps(1.0f / 16777216.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + i)), halves);
        const __m256i b =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + i + 4)), halves);
        const __m256i low = _mm256_permute2x128_si256(a, b, 0x20), high = _mm256_permute2x128_si256(a, b, 0x31);
        _mm256_storeu_ps(unit + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(high, 8)), unit_step));
        const __m256i layer = _mm256_and_si256(high, layers);
        const __m256i core = _mm256_i32gather_epi32(reinterpret_cast<const int*>(z.k), layer, 4);
        // |h| < k[layer], unsigned.
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_xor_si256(core, sign), _mm256_xor_si256(_mm256_abs_epi32(low), sign));
        _mm256_storeu_ps(gauss + i, _mm256_mul_ps(_mm256_cvtepi32_ps(low), _mm256_i32gather_ps(z.w, layer, 4)));
        for (int outside = ~_mm256_movemask_ps(_mm256_castsi256_ps(inside)) & 0xFF; outside; outside &= outside - 1) {
            const int j = i + __builtin_ctz(unsigned(outside));
            gauss[j] = RowRandom::gaussian(bits[j], z);
        }
    }
    return i;
}

int measurable_narrow(const Lights& lights, const float* zs, const Light* light, const std::uint16_t* trusts, int n,
                      float* conf, float* sigma, float* jump_bound) {
    return measurable_lanes<Lanes4>(lights, zs, light, trusts, n, conf, sigma, jump_bound);
}
[[gnu::target("avx2"), gnu::flatten]] int measurable_wide(const Lights& lights, const float* zs, const Light* light,
                                                           const std::uint16_t* trusts, int n, float* conf,
                                                           float* sigma, float* jump_bound) {
    return measurable_lanes<Lanes8>(lights, zs, light, trusts, n, conf, sigma, jump_bound);
}
#endif

// The points of pixels [0, n) on their rays (x y interleaved) at their depths.
void put_points(const float* rays, const double* depth, int n, const Pose& out, bool identity, double* points) {
    int i = 0;
#if defined(__SSE2__)
    if (identity) {
        const __m128d none = _mm_set1_pd(kNaN), to_m = _mm_set1_pd(1e-3), zero = _mm_setzero_pd();
        for (; i + 2 <= n; i += 2) {
            const __m128d mm = _mm_loadu_pd(depth + i);
            const __m128d measured = _mm_cmpneq_pd(mm, zero);
            const __m128d z = _mm_or_pd(_mm_and_pd(measured, _mm_mul_pd(mm, to_m)), _mm_andnot_pd(measured, none));
            const __m128 ray = _mm_loadu_ps(rays + 2 * i);
            const __m128d first = _mm_mul_pd(_mm_cvtps_pd(ray), _mm_unpacklo_pd(z, z));
            const __m128d second = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(ray, ray)), _mm_unpackhi_pd(z, z));
            double* p = points + 3 * i;
            _mm_storeu_pd(p, first);
            _mm_storeu_pd(p + 2, _mm_unpacklo_pd(z, second));
            _mm_storeu_pd(p + 4, _mm_unpackhi_pd(second, z));
        }
    }
#endif
    for (; i < n; ++i) {
        double* p = points + 3 * i;
        if (depth[i] == 0) p[0] = p[1] = p[2] = kNaN;
        else put_point(rays + 2 * i, out, identity, depth[i], p);
    }
}

}  // namespace


void measure_texels(const Tavix::X1::CaptureOptions& o, const std::vector<Exposure3d>& exposures,
                    const RenderCache& cache, std::size_t first, int n, TexelMeasure* out) {
    const Lights lights = make_lights(o, exposures, cache.model);
    Lights bright = lights;
    bright.dark = 0;
    for (int i = 0; i < n; ++i) {
        const Texel t = cache.texel(first + i);
        TexelMeasure& m = out[i];
        m.saturated = false;
        measurable(lights, t, &m.confidence, &m.sigma_m);
        if (m.confidence == 0 && t.z != 0 && t.lit_q != 0 && t.trust_q != 0) {
            // Without a darkness floor, a pixel that still gives no phase
            // lost every exposure to saturation.
            float confidence, sigma;
            measurable(bright, t, &confidence, &sigma);
            m.saturated = !(confidence > 0);
        }
    }
}

template <bool kSingle>
void render_depth_rows(const Job& job, const std::vector<Exposure3d>& exposures, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    // Per-pixel maths in float, with the texels' quantisation steps folded
    // into the law's constants; a local copy, so that the stores below need
    // not reload them.
    Lights lights = make_lights(o, exposures, m);
    if (kSingle) lights.count = 1;
    DepthPass pass{lights, Ziggurat::tables(), float_threshold(o.confidence_threshold), o.truncate_z_min,
                   o.truncate_z_max, 0, 0};
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? m.width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? m.height : o.roi.y + o.roi.height;
    const Pose out = job.out ? *job.out : Pose{};
    const int fringes = fringe_scale_of(o.capture_mode);
    const int width = m.width;
    thread_local std::vector<float> ray_row;  // a row at a time is the common call: no allocation each
    ray_row.resize(2 * std::size_t(width));
    thread_local std::vector<std::uint64_t> draws;
    draws.resize(kRowsDrawn * std::size_t(width));
    Chunk k;
#if defined(__SSE2__)
    const bool wide = wide_lanes();
#endif
    for (int r = r0; r < r1; ++r) {
        // One draw per pixel, measured or not: the noise does not depend on the region.
        if ((r - r0) % kRowsDrawn == 0)
            draw_rows(job.world->seed, job.frame, r, std::min(r1, r + kRowsDrawn), 2, width, draws.data());
        const std::uint64_t* row_draws = draws.data() + std::size_t((r - r0) % kRowsDrawn) * width;
        const std::size_t first = std::size_t(r) * width;
        const float* zs = &cache.z[first];
        const Light* light = &cache.light[first];
        const std::uint16_t* trust = &cache.trust[first];
        const Edge* edge = cache.edges.data() + cache.edge_rows[r];
        const Edge* const edges_end = cache.edges.data() + cache.edge_rows[r + 1];
        const float* indirect =
            cache.interreflection.empty() ? nullptr : &cache.interreflection[kFringeScales * first + fringes];
        double* points = job.points ? job.points + 3 * first : nullptr;
        if (points) cache.rays.row(r, ray_row.data());
        const bool row_inside = r >= y0 && r < y1;
        pass.x0 = row_inside ? x0 : 0;
        pass.x1 = row_inside ? x1 : 0;
        std::uint32_t last_edge = ~0u;
        for (int start = 0; start < width; start += kChunk) {
            const int end = std::min(width, start + kChunk), n = end - start;
            alignas(32) float conf[kChunk], sigma[kChunk], jump_bound[kChunk];
            int c = start;
#if defined(__SSE2__)
            if (kSingle)
                c = start + (wide ? measurable_wide : measurable_narrow)(lights, zs + start, light + start,
                                                                        trust + start, n, conf, sigma, jump_bound);
#endif
            for (int i = c; i < end; ++i) measurable(lights, cache.texel(first + i), &conf[i - start], &sigma[i - start]);
            order_jump_bounds(lights, zs + c, sigma + (c - start), end - c, jump_bound + (c - start));
            k.start = start, k.n = n, k.z = zs + start, k.conf = conf, k.sigma = sigma, k.jump_bound = jump_bound;
            k.indirect = indirect ? indirect + kFringeScales * start : nullptr;
            k.bits = row_draws + start;
            int drawn = 0;
#if defined(__SSE2__)
            if (wide) drawn = normal_and_unit_wide(k.bits, n, pass.normal, k.gauss, k.unit);
#endif
            for (int i = drawn; i < n; ++i) {
                k.gauss[i] = RowRandom::gaussian(k.bits[i], pass.normal);
                k.unit[i] = RowRandom::unit(k.bits[i]);
            }
            double* depth = job.depth + first + start;
            double* confidence = job.confidence + first + start;
            std::uint8_t rare[kChunk];
            int i = 0;
#if defined(__SSE2__)
            i = (wide ? vector_wide : vector_narrow)(pass, k, depth, confidence, rare);
#endif
            plain_pixels(pass, k, i, depth, confidence, rare);
            // Beside a depth edge the first entry of its column counts.
            for (; edge != edges_end && edge->col < std::uint32_t(end); last_edge = edge->col, ++edge)
                if (edge->col != last_edge && inside(pass, k, int(edge->col) - start))
                    redo(pass, k, int(edge->col) - start, edge->z_other, depth, confidence, rare);
            for (int at = 0; at < n; at += 8) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, rare + at, std::min(8, n - at));
                if (!eight) continue;
                for (int j = at; j < std::min(n, at + 8); ++j)
                    if (rare[j]) redo(pass, k, j, 0, depth, confidence, rare);
            }
            if (points)
                put_points(ray_row.data() + 2 * start, depth, n, out, job.identity, points + 3 * start);
        }
    }
}

template void render_depth_rows<true>(const Job&, const std::vector<Exposure3d>&, int, int);
template void render_depth_rows<false>(const Job&, const std::vector<Exposure3d>&, int, int);

}  // namespace tvx
