#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/interreflection.h"
#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

// The pattern exposures, per unit of the texels' quantised shading and
// light, and what makes a phase measurable.
struct Lights {
    struct {
        float ambient, modulation, scans;
    } exposure[3];
    int count;
    float dark;         // the weakest fringe amplitude that gives a phase
    float noise_scale;  // depth noise per unit of quantised spread, at unit fringe energy
};

// What pixel t allows: confidence 0 where it gives no phase (nothing there,
// saturated or too dark fringes).
inline void measurable(const Lights& lights, const Texel& t, float* conf, float* sigma) {
    const float shade = t.shade_q, lit = t.lit_q;
    float best = 0, total = 0;
    for (int k = 0; k < lights.count; ++k) {
        const float mod = lights.exposure[k].modulation * lit;
        if (lights.exposure[k].ambient * shade + mod >= 1) continue;  // saturated fringes: no phase
        best = std::max(best, mod);
        total += mod * lights.exposure[k].scans;
    }
    const bool ok = t.z != 0 && best >= lights.dark;
    *conf = ok ? total / (total + 0.05f) * (t.trust_q * (1.0f / 65535.0f)) : 0.0f;
    *sigma = ok ? lights.noise_scale * t.spread_q / std::sqrt(total) : 0.0f;
}

#if defined(__SSE2__)
// The same for one exposure, four texels at a time; returns how many of the
// n it did (all but the last n % 4).
inline int measurable_sse(const Lights& lights, const Texel* texels, int n, float* conf, float* sigma) {
    static_assert(offsetof(Texel, shade_q) == 8 && offsetof(Texel, lit_q) == 10 && offsetof(Texel, trust_q) == 12 &&
                      offsetof(Texel, spread_q) == 14,
                  "a texel reads as four 32-bit lanes: z, z_other, shade|lit, trust|spread");
    const __m128 ambient = _mm_set1_ps(lights.exposure[0].ambient);
    const __m128 modulation = _mm_set1_ps(lights.exposure[0].modulation);
    const __m128 scans = _mm_set1_ps(lights.exposure[0].scans), one = _mm_set1_ps(1.0f);
    const __m128 dark = _mm_set1_ps(lights.dark), offset = _mm_set1_ps(0.05f), zero = _mm_setzero_ps();
    const __m128 trust_unit = _mm_set1_ps(1.0f / 65535.0f), noise_scale = _mm_set1_ps(lights.noise_scale);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const float* at = reinterpret_cast<const float*>(texels + c);
        __m128 z = _mm_loadu_ps(at), other = _mm_loadu_ps(at + 4), light = _mm_loadu_ps(at + 8),
               quality = _mm_loadu_ps(at + 12);
        _MM_TRANSPOSE4_PS(z, other, light, quality);
        const __m128i light_q = _mm_castps_si128(light), quality_q = _mm_castps_si128(quality);
        const __m128 shade = _mm_cvtepi32_ps(_mm_and_si128(light_q, low));
        const __m128 lit = _mm_cvtepi32_ps(_mm_srli_epi32(light_q, 16));
        const __m128 trust = _mm_cvtepi32_ps(_mm_and_si128(quality_q, low));
        const __m128 spread = _mm_cvtepi32_ps(_mm_srli_epi32(quality_q, 16));
        const __m128 mod = _mm_mul_ps(modulation, lit);
        const __m128 unsaturated = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(ambient, shade), mod), one);
        const __m128 best = _mm_and_ps(unsaturated, mod);
        const __m128 total = _mm_and_ps(unsaturated, _mm_mul_ps(mod, scans));
        const __m128 ok = _mm_and_ps(_mm_cmpneq_ps(z, zero), _mm_cmpge_ps(best, dark));
        const __m128 confidence =
            _mm_mul_ps(_mm_div_ps(total, _mm_add_ps(total, offset)), _mm_mul_ps(trust, trust_unit));
        _mm_storeu_ps(conf + c, _mm_and_ps(ok, confidence));
        _mm_storeu_ps(sigma + c, _mm_and_ps(ok, _mm_div_ps(_mm_mul_ps(noise_scale, spread), _mm_sqrt_ps(total))));
    }
    return c;
}
#endif

// The lights of `count` of the capture's exposures, per unit of the texels'
// quantised shading and light.
Lights lights_of(const Tavix::X1::CaptureOptions& o, const std::vector<Exposure3d>& exposures, int count) {
    Lights lights{};
    lights.count = count;
    for (int k = 0; k < lights.count; ++k)
        lights.exposure[k] = {float(exposures[k].ambient / 65535.0), float(exposures[k].modulation * 8.0 / 65535.0),
                              float(exposures[k].scans)};
    lights.noise_scale = float(mode_noise(o.capture_mode) * 32.0 / 65535.0 * std::sqrt(kReferenceModulation));
    lights.dark = std::max(1, o.light_contrast_threshold) / 255.0f;
    return lights;
}

}  // namespace

void measure_texels(const Tavix::X1::CaptureOptions& o, const std::vector<Exposure3d>& exposures, const Texel* texels,
                    int n, TexelMeasure* out) {
    const Lights lights = lights_of(o, exposures, static_cast<int>(std::min<std::size_t>(3, exposures.size())));
    Lights bright = lights;
    bright.dark = 0;
    for (int i = 0; i < n; ++i) {
        const Texel& t = texels[i];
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
    // into the exposure constants; locals, so that the stores below need not
    // reload them.
    const Lights lights =
        lights_of(o, exposures, kSingle ? 1 : static_cast<int>(std::min<std::size_t>(3, exposures.size())));
    const double threshold = o.confidence_threshold, z_min = o.truncate_z_min, z_max = o.truncate_z_max;
    const bool whole = o.roi.width == 0 && o.roi.height == 0;
    const int x0 = whole ? 0 : o.roi.x, x1 = whole ? m.width : o.roi.x + o.roi.width;
    const int y0 = whole ? 0 : o.roi.y, y1 = whole ? m.height : o.roi.y + o.roi.height;
    const Pose out = job.out ? *job.out : Pose{};
    const bool identity = job.identity;
    const int fringes = fringe_scale_of(o.capture_mode);
    const int width = m.width;
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, 2);
        const std::size_t first = std::size_t(r) * width;
        const Texel* texels = &cache.texels[first];
        const float* indirect =
            cache.interreflection.empty() ? nullptr : &cache.interreflection[kFringeScales * first + fringes];
        const float* rays = &cache.rays[2 * first];
        double* depth = job.depth + first;
        double* confidence = job.confidence + first;
        double* points = job.points ? job.points + 3 * first : nullptr;
        const bool row_inside = r >= y0 && r < y1;
        for (int start = 0; start < width; start += kChunk) {
            const int end = std::min(width, start + kChunk);
            float conf[kChunk], sigma[kChunk];
            int c = start;
#if defined(__SSE2__)
            if (kSingle) c = start + measurable_sse(lights, texels + start, end - start, conf, sigma);
#endif
            for (; c < end; ++c) measurable(lights, texels[c], &conf[c - start], &sigma[c - start]);
            for (c = start; c < end; ++c) {
                const Texel& t = texels[c];
                const std::uint64_t bits = rng.next();  // drawn for every pixel: the noise does not depend on the roi
                const float cf = conf[c - start];
                double mm = 0;
                if (row_inside && c >= x0 && c < x1 && cf >= threshold && cf > 0) {
                    const float u = RowRandom::unit(bits);
                    float z = t.z + sigma[c - start] * RowRandom::normal(bits);
                    if (indirect) z += indirect[kFringeScales * c];
                    if (t.z_other != 0 && u < 0.5f) z = t.z + (t.z_other - t.z) * (0.2f + 1.2f * u);  // flying pixel
                    else if (u >= 0.9999f) z *= 1 + 0.1f * (u - 0.99995f) * 1e4f;  // rare outlier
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
                    put_point(cache, out, false, first + c, mm, p);
                }
            }
        }
    }
}

template void render_depth_rows<true>(const Job&, const std::vector<Exposure3d>&, int, int);
template void render_depth_rows<false>(const Job&, const std::vector<Exposure3d>&, int, int);

}  // namespace tvx
