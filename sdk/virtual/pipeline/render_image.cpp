#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/render_rows.h"
#include "pipeline/rows.h"

namespace tvx {
namespace {

// A row is worked in chunks: the unit noise drawn first (in pixel order, the
// noise being a sequence), then the light four pixels at a time where the
// processor allows, then the gamma table lookups. The sensor's noise at a
// level is sqrt(level * shot + read) (sensor_variance) times the unit noise.
struct ImageLight {
    // Mono: the light of a unit of quantised shading and projector light.
    float shade_q, lit_q;
    // Colour: the same per channel, the room's and the projector's tints
    // included, and the white balance.
    float room_unit[3], lit_unit[3], balance[3];
    float shot, read;  // noise variance per level, and the read noise's variance
};

// The unit noise of n pixels: each draw gives two pixels theirs.
void draw_noise(RowRandom& rng, int n, float* noise) {
    std::uint64_t bits[kChunk / 2];
    const int draws = (n + 1) / 2;
    for (int d = 0; d < draws; ++d) bits[d] = rng.next();
    int c = 0;
#if defined(__SSE2__)
    // Two draws are four pixels' 32-bit halves, in pixel order.
    const __m128i low = _mm_set1_epi32(0xFFFF), middle = _mm_set1_epi32(65535);
    const __m128 scale = _mm_set1_ps(float(2.449489742783178 / 65535.0));
    for (; c + 4 <= n; c += 4) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + c / 2));
        const __m128i sum = _mm_sub_epi32(_mm_add_epi32(_mm_and_si128(halves, low), _mm_srli_epi32(halves, 16)), middle);
        _mm_storeu_ps(noise + c, _mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
    }
#endif
    for (; c < n; ++c) noise[c] = RowRandom::dither(c & 1 ? bits[c / 2] >> 32 : bits[c / 2]);
}

// The level the sensor reads for `light` (full-scale units) and unit noise:
// a full well reads full scale, without noise.
inline float sensed(const ImageLight& l, float light, float unit) {
    return std::min(light + std::sqrt(std::min(light, 1.0f) * l.shot + l.read) * unit, 1.0f);
}

#if defined(__SSE2__)
// Four pixels' quantised shading and projector light as floats.
inline void light_lanes(const Light* light, __m128* shade, __m128* lit) {
    const __m128i light_q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(light));
    *shade = _mm_cvtepi32_ps(_mm_and_si128(light_q, _mm_set1_epi32(0xFFFF)));
    *lit = _mm_cvtepi32_ps(_mm_srli_epi32(light_q, 16));
}

// Square roots of four variances (never 0: the read noise), to the 12 bits
// a noise amplitude needs.
inline __m128 root(__m128 variance) { return _mm_mul_ps(variance, _mm_rsqrt_ps(variance)); }

// The gamma table index of four levels, as GammaTable::at computes it.
inline __m128i table_index(__m128 level) {
    const __m128 scaled = _mm_add_ps(_mm_mul_ps(level, _mm_set1_ps(4096.0f)), _mm_set1_ps(0.5f));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(4096.0f)));
}
#endif

void mono_row(const ImageLight& l, const GammaTable& gamma, const Light* light, int width, RowRandom& rng,
              std::uint8_t* out) {
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(width - start, kChunk);
        alignas(16) float noise[kChunk];
        draw_noise(rng, n, noise);
        const Light* t = light + start;
        int c = 0;
#if defined(__SSE2__)
        alignas(16) std::int32_t index[kChunk];
        const __m128 shade4 = _mm_set1_ps(l.shade_q), lit4 = _mm_set1_ps(l.lit_q), one = _mm_set1_ps(1.0f);
        const __m128 shot = _mm_set1_ps(l.shot), read = _mm_set1_ps(l.read);
        for (; c + 4 <= n; c += 4) {
            __m128 shade, lit;
            if (!(c & 15)) prefetch_read(t + c + kAhead);
            light_lanes(t + c, &shade, &lit);
            const __m128 light = _mm_add_ps(_mm_mul_ps(shade4, shade), _mm_mul_ps(lit4, lit));
            const __m128 sigma = root(_mm_add_ps(_mm_mul_ps(_mm_min_ps(light, one), shot), read));
            const __m128 level = _mm_min_ps(_mm_add_ps(light, _mm_mul_ps(sigma, _mm_load_ps(noise + c))), one);
            _mm_store_si128(reinterpret_cast<__m128i*>(index + c), table_index(level));
        }
        for (int i = 0; i < c; ++i) out[start + i] = gamma.level[index[i]];
#endif
        for (; c < n; ++c) {
            out[start + c] = gamma.at(sensed(l, l.shade_q * t[c].shade_q + l.lit_q * t[c].lit_q, noise[c]));
        }
    }
}

// Colour: the grey light split by each pixel's chroma; the noise follows the
// mean of its channels.
void colour_row(const ImageLight& l, const GammaTable& gamma, const Light* light, const Colour* colours, int width,
                RowRandom& rng, std::uint8_t* out) {
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(width - start, kChunk);
        alignas(16) float noise[kChunk];
        draw_noise(rng, n, noise);
        const Light* t = light + start;
        const Colour* chroma = colours + start;
        std::uint8_t* to = out + 3 * start;
        int c = 0;
#if defined(__SSE2__)
        static_assert(sizeof(Colour) == 4, "four colours read as one vector");
        alignas(16) std::int32_t index[3][kChunk];
        const __m128 unit = _mm_set1_ps(1.0f / 65535.0f), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
        const __m128 shot = _mm_set1_ps(l.shot), read = _mm_set1_ps(l.read), third = _mm_set1_ps(1.0f / 3.0f);
        const __m128 inverse_weight[3] = {_mm_set1_ps(1.0f / kLuminance[0]), _mm_set1_ps(1.0f / kLuminance[1]),
                                          _mm_set1_ps(1.0f / kLuminance[2])};
        for (; c + 4 <= n; c += 4) {
            __m128 shade, lit;
            if (!(c & 15)) prefetch_read(t + c + kAhead), prefetch_read(chroma + c + kAhead);
            light_lanes(t + c, &shade, &lit);
            const __m128i shares = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + c));
            const __m128 red = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(shares, _mm_set1_epi32(0xFFFF))), unit);
            const __m128 green = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(shares, 16)), unit);
            const __m128 blue = _mm_max_ps(zero, _mm_sub_ps(_mm_sub_ps(one, red), green));
            const __m128 share[3] = {red, green, blue};
            __m128 channel[3];
            for (int k = 0; k < 3; ++k) {
                const __m128 light = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(l.room_unit[k]), shade),
                                                _mm_mul_ps(_mm_set1_ps(l.lit_unit[k]), lit));
                channel[k] = _mm_mul_ps(_mm_mul_ps(share[k], inverse_weight[k]), light);
            }
            // One noise level for the pixel's three channels, from their mean.
            const __m128 mean = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_min_ps(channel[0], one), _mm_min_ps(channel[1], one)),
                                                      _mm_min_ps(channel[2], one)),
                                           third);
            const __m128 noise4 = _mm_mul_ps(root(_mm_add_ps(_mm_mul_ps(mean, shot), read)), _mm_load_ps(noise + c));
            for (int k = 0; k < 3; ++k) {
                const __m128 sensed = _mm_min_ps(_mm_add_ps(channel[k], noise4), one);
                const __m128 level = _mm_mul_ps(sensed, _mm_set1_ps(l.balance[k]));
                _mm_store_si128(reinterpret_cast<__m128i*>(index[k] + c), table_index(level));
            }
        }
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < 3; ++k) to[3 * i + k] = gamma.level[index[k][i]];
#endif
        for (; c < n; ++c) {
            float ratio[3];
            chroma[c].ratios(ratio);
            const float shade = t[c].shade_q, lit = t[c].lit_q;
            float light[3], mean = 0;
            for (int k = 0; k < 3; ++k) {
                light[k] = ratio[k] * (l.room_unit[k] * shade + l.lit_unit[k] * lit);
                mean += std::min(light[k], 1.0f) * (1.0f / 3.0f);
            }
            const float noise_level = std::sqrt(mean * l.shot + l.read) * noise[c];
            for (int k = 0; k < 3; ++k)
                to[3 * c + k] = gamma.at(std::min(light[k] + noise_level, 1.0f) * l.balance[k]);
        }
    }
}

}  // namespace

void render_image_rows(const Job& job, const GammaTable& gamma, int r0, int r1) {
    const RenderCache& cache = *job.cache;
    const CameraModel& m = cache.model;
    const Tavix::X1::CaptureOptions& o = *job.o;
    const double gain = db_to_linear(o.gain_2d), scale = o.exposure_time_2d * gain;
    const double projector = o.use_projector_capturing_2d_image ? kProjector2d * o.projector_brightness / 255.0 : 0;
    const float shade = float(kAmbient2d * job.world->ambient * scale), lit = float(projector * scale);
    // A mono image sees the projector's colour as its mean.
    const float grey_tint = (job.tint[0] + job.tint[1] + job.tint[2]) / 3.0f;
    ImageLight l{shade / 65535.0f, lit * grey_tint * 8.0f / 65535.0f, {}, {}, {}, 0, 0};
    l.read = float(sensor_variance(0, gain));
    l.shot = float(sensor_variance(1, gain)) - l.read;
    for (int k = 0; k < 3; ++k) {
        l.room_unit[k] = shade * kTint[k] / 65535.0f;
        l.lit_unit[k] = lit * job.tint[k] * 8.0f / 65535.0f;
        l.balance[k] = job.balance[k];
    }
    const int channels = m.colour ? 3 : 1;
    for (int r = r0; r < r1; ++r) {
        RowRandom rng(job.world->seed, job.frame, r, job.image_stream);
        const std::size_t first = std::size_t(r) * m.width;
        std::uint8_t* out = job.image->data + first * channels;
        if (m.colour) colour_row(l, gamma, &cache.light[first], &cache.colours[first], m.width, rng, out);
        else mono_row(l, gamma, &cache.light[first], m.width, rng, out);
    }
}

}  // namespace tvx
