#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {

void render_image_rows(const Job& job, const GammaTable& gamma, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    const double scale = o.exposure_time_2d * db_to_linear(o.gain_2d);
    const double projector = o.use_projector_capturing_2d_image ? kProjector2d * o.projector_brightness / 255.0 : 0;
    const int channels = m.colour ? 3 : 1;
    // Float per pixel; the mono texels' quantisation steps folded in.
    const float shade = float(kAmbient2d * scale), lit = float(projector * scale);
    // A mono image sees the projector's colour as its mean.
    const float tint[3] = {job.tint[0], job.tint[1], job.tint[2]};
    const float grey_tint = (tint[0] + tint[1] + tint[2]) / 3.0f;
    const float shade_q = shade / 65535.0f, lit_q = lit * grey_tint * 8.0f / 65535.0f;
    const float balance[3] = {job.balance[0], job.balance[1], job.balance[2]};
    // Colour: per channel, the light of a unit of quantised grey shading and
    // projector light, the room's and the projector's tints included.
    float room_unit[3], lit_unit[3];
    for (int k = 0; k < 3; ++k) {
        room_unit[k] = shade * kTint[k] / 65535.0f;
        lit_unit[k] = lit * tint[k] * 8.0f / 65535.0f;
    }
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, job.image_stream);
        const std::size_t first = std::size_t(r) * m.width;
        std::uint8_t* out = job.image->data + first * channels;
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        if (channels == 1) {
            // Mono: the dithers drawn for a chunk, then the light four pixels
            // at a time, then the table lookups.
            const __m128 shade4 = _mm_set1_ps(shade_q), lit4 = _mm_set1_ps(lit_q), one = _mm_set1_ps(1.0f);
            const __m128 steps = _mm_set1_ps(4096.0f), half = _mm_set1_ps(0.5f), top = _mm_set1_ps(4096.0f);
            const __m128 zero = _mm_setzero_ps();
            const __m128i low = _mm_set1_epi32(0xFFFF);
            for (int start = 0; start < m.width; start += kChunk) {
                const int n = std::min(m.width - start, kChunk);
                alignas(16) float noise[kChunk];
                alignas(16) std::int32_t index[kChunk];
                for (int c = 0; c < n; ++c) {
                    if (!((start + c) & 1)) bits = rng.next();
                    noise[c] = 0.002f * RowRandom::dither((start + c) & 1 ? bits >> 32 : bits);
                }
                const Texel* texels = &cache.texels[first + start];
                int c = 0;
                for (; c + 4 <= n; c += 4) {
                    const float* at = reinterpret_cast<const float*>(texels + c);
                    __m128 a = _mm_loadu_ps(at), b = _mm_loadu_ps(at + 4), light = _mm_loadu_ps(at + 8),
                           d = _mm_loadu_ps(at + 12);
                    _MM_TRANSPOSE4_PS(a, b, light, d);
                    const __m128i light_q = _mm_castps_si128(light);
                    const __m128 linear = _mm_add_ps(
                        _mm_mul_ps(shade4, _mm_cvtepi32_ps(_mm_and_si128(light_q, low))),
                        _mm_mul_ps(lit4, _mm_cvtepi32_ps(_mm_srli_epi32(light_q, 16))));
                    const __m128 level = _mm_add_ps(_mm_min_ps(linear, one), _mm_load_ps(noise + c));
                    const __m128 scaled = _mm_add_ps(_mm_mul_ps(level, steps), half);
                    _mm_store_si128(reinterpret_cast<__m128i*>(index + c),
                                    _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, zero), top)));
                }
                const int vectored = c;
                for (; c < n; ++c)
                    out[start + c] = gamma.at(std::min(shade_q * texels[c].shade_q + lit_q * texels[c].lit_q, 1.0f) +
                                              noise[c]);
                for (c = 0; c < vectored; ++c) out[start + c] = gamma.level[index[c]];
            }
            continue;
        }
#endif
        if (channels == 1) {
            for (int c = 0; c < m.width; ++c) {
                if (!(c & 1)) bits = rng.next();
                const float noise = 0.002f * RowRandom::dither(c & 1 ? bits >> 32 : bits);
                const Texel& t = cache.texels[first + c];
                out[c] = gamma.at(std::min(shade_q * t.shade_q + lit_q * t.lit_q, 1.0f) + noise);
            }
            continue;
        }
        // Colour: the grey light split by the pixel's chroma.
        for (int c = 0; c < m.width; ++c) {
            if (!(c & 1)) bits = rng.next();
            const float noise = 0.002f * RowRandom::dither(c & 1 ? bits >> 32 : bits);
            const Texel& t = cache.texels[first + c];
            const float room = t.shade_q, projected = t.lit_q;
            float ratio[3];
            cache.colours[first + c].ratios(ratio);
            for (int k = 0; k < 3; ++k) {
                const float linear = ratio[k] * (room_unit[k] * room + lit_unit[k] * projected);
                out[3 * c + k] = gamma.at(std::min(linear, 1.0f) * balance[k] + noise);
            }
        }
    }
}

}  // namespace tvx
