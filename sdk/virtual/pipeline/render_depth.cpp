#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/interreflection.h"
#include "pipeline/depth_law.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {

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
    const Ziggurat& normal = Ziggurat::tables();
    const double threshold = o.confidence_threshold, z_min = o.truncate_z_min, z_max = o.truncate_z_max;
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? m.width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? m.height : o.roi.y + o.roi.height;
    const Pose out = job.out ? *job.out : Pose{};
    const bool identity = job.identity;
    const int fringes = fringe_scale_of(o.capture_mode);
    const int width = m.width;
    thread_local std::vector<float> ray_row;  // a row at a time is the common call: no allocation each
    ray_row.resize(2 * std::size_t(width));
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, 2);
        const std::size_t first = std::size_t(r) * width;
        const float* zs = &cache.z[first];
        const Light* light = &cache.light[first];
        const std::uint16_t* trust = &cache.trust[first];
        const Edge* edge = cache.edges.data() + cache.edge_rows[r];
        const Edge* const edges_end = cache.edges.data() + cache.edge_rows[r + 1];
        const float* indirect =
            cache.interreflection.empty() ? nullptr : &cache.interreflection[kFringeScales * first + fringes];
        cache.rays.row(r, ray_row.data());
        const float* rays = ray_row.data();
        double* depth = job.depth + first;
        double* confidence = job.confidence + first;
        double* points = job.points ? job.points + 3 * first : nullptr;
        const bool row_inside = r >= y0 && r < y1;
        for (int start = 0; start < width; start += kChunk) {
            const int end = std::min(width, start + kChunk);
            alignas(16) float conf[kChunk], sigma[kChunk], jump_bound[kChunk];
            int c = start;
#if defined(__SSE2__)
            if (kSingle)
                c = start + measurable_sse(lights, zs + start, light + start, trust + start, end - start, conf, sigma,
                                           jump_bound);
#endif
            for (int k = c; k < end; ++k) measurable(lights, cache.texel(first + k), &conf[k - start], &sigma[k - start]);
            order_jump_bounds(lights, zs + c, sigma + (c - start), end - c, jump_bound + (c - start));
            for (c = start; c < end; ++c) {
                const float tz = zs[c];
                const std::uint64_t bits = rng.next();  // drawn for every pixel: the noise does not depend on the roi
                const float cf = conf[c - start];
                double mm = 0;
                if (row_inside && c >= x0 && c < x1 && cf >= threshold && cf > 0) {
                    float other = 0;  // the depth across an edge beside the pixel
                    if (edge != edges_end && edge->col <= std::uint32_t(c)) {
                        while (edge != edges_end && edge->col < std::uint32_t(c)) ++edge;
                        if (edge != edges_end && edge->col == std::uint32_t(c)) other = edge->z_other;
                    }
                    const float u = RowRandom::unit(bits), s = sigma[c - start];
                    float z = tz + s * RowRandom::gaussian(bits, normal);
                    if (indirect) z += indirect[kFringeScales * c];
                    if (other != 0 && u < 0.5f) {
                        z = tz + (other - tz) * (0.2f + 1.2f * u);  // flying pixel
                    } else if (u < jump_bound[c - start]) {
                        // Weak fringes: the Gray code may name the neighbouring order.
                        const float sigma_phase = s / (lights.depth_per_phase * tz * tz);
                        if (u < order_jump_chance(sigma_phase))
                            z = float(order_jumped_depth(z, lights.period_px, lights.f_times_b, RowRandom::sign(bits)));
                    }
                    mm = double(z) * 1000.0;
                    if (mm < z_min || mm > z_max || !(mm > 0)) mm = 0;
                }
                depth[c] = mm;
                confidence[c] = mm == 0 ? 0.0 : double(cf);
                if (!points) continue;
                double* p = points + 3 * c;
                if (mm == 0) {
                    p[0] = p[1] = p[2] = kNaN;
                } else if (identity) {
                    const double z = mm * 1e-3;
                    p[0] = rays[2 * c] * z, p[1] = rays[2 * c + 1] * z, p[2] = z;
                } else {
                    put_point(rays + 2 * c, out, false, mm, p);
                }
            }
        }
    }
}

template void render_depth_rows<true>(const Job&, const std::vector<Exposure3d>&, int, int);
template void render_depth_rows<false>(const Job&, const std::vector<Exposure3d>&, int, int);

}  // namespace tvx
