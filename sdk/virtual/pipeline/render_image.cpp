#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "pipeline/lanes.h"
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

#if defined(__SSE2__)
// Dithers of the pixels [0, n) from their draws, four or eight at a time:
// two draws are four pixels' 32-bit halves, in pixel order. Returns how
// many it did.
template <class L>
int dither_lanes(const std::uint64_t* bits, int n, float* noise) {
    const typename L::I middle = L::set_i(65535);
    const typename L::F scale = L::set(float(2.449489742783178 / 65535.0));
    int c = 0;
    for (; c + L::kWidth <= n; c += L::kWidth) {
        const typename L::I halves = L::load_i(bits + c / 2);
        L::store(noise + c, L::mul(L::to_float(L::sub_i(L::add_i(L::low16(halves), L::high16(halves)), middle)), scale));
    }
    return c;
}
int dither_narrow(const std::uint64_t* bits, int n, float* noise) { return dither_lanes<Lanes4>(bits, n, noise); }
[[gnu::target("avx2"), gnu::flatten]] int dither_wide(const std::uint64_t* bits, int n, float* noise) {
    return dither_lanes<Lanes8>(bits, n, noise);
}
#endif

// The unit noise of n pixels from their draws: each draw gives two pixels
// theirs.
void draw_noise(const std::uint64_t* bits, int n, float* noise) {
    int c = 0;
#if defined(__SSE2__)
    c = wide_lanes() ? dither_wide(bits, n, noise) : dither_narrow(bits, n, noise);
#endif
    for (; c < n; ++c) noise[c] = RowRandom::dither(c & 1 ? bits[c / 2] >> 32 : bits[c / 2]);
}

// A row's draws: each chunk starts on a draw of its own.
int draws_per_row(int width) {
    int draws = 0;
    for (int start = 0; start < width; start += kChunk) draws += (std::min(width - start, kChunk) + 1) / 2;
    return draws;
}

// The level the sensor reads for `light` (full-scale units) and unit noise:
// a full well reads full scale, without noise.
inline float sensed(const ImageLight& l, float light, float unit) {
    return std::min(light + std::sqrt(std::min(light, 1.0f) * l.shot + l.read) * unit, 1.0f);
}

#if defined(__SSE2__)
// Pixels' quantised shading and projector light as floats.
template <class L>
void light_lanes(const Light* light, typename L::F* shade, typename L::F* lit) {
    const typename L::I light_q = L::load_i(light);
    *shade = L::to_float(L::low16(light_q));
    *lit = L::to_float(L::high16(light_q));
}

// Square roots of variances (never 0: the read noise), to the 12 bits a
// noise amplitude needs.
template <class L>
typename L::F root(typename L::F variance) {
    return L::mul(variance, L::rsqrt(variance));
}

// The gamma table index of levels, as GammaTable::at computes it.
template <class L>
typename L::I table_index(typename L::F level) {
    const typename L::F scaled = L::add(L::mul(level, L::set(4096.0f)), L::set(0.5f));
    return L::truncate(L::min(L::max(scaled, L::zero()), L::set(4096.0f)));
}

// The gamma table indices of a mono chunk's pixels, a lane's width at a
// time; returns how many of the n it did.
template <class L>
int mono_indices(const ImageLight& l, const Light* t, const float* noise, int n, std::int32_t* index) {
    using F = typename L::F;
    const F shade_unit = L::set(l.shade_q), lit_unit = L::set(l.lit_q), one = L::set(1.0f);
    const F shot = L::set(l.shot), read = L::set(l.read);
    int c = 0;
    for (; c + L::kWidth <= n; c += L::kWidth) {
        F shade, lit;
        if (!(c & 15)) prefetch_read(t + c + kAhead);
        light_lanes<L>(t + c, &shade, &lit);
        const F light = L::add(L::mul(shade_unit, shade), L::mul(lit_unit, lit));
        const F sigma = root<L>(L::add(L::mul(L::min(light, one), shot), read));
        const F level = L::min(L::add(light, L::mul(sigma, L::load(noise + c))), one);
        L::store_i(index + c, table_index<L>(level));
    }
    return c;
}
int mono_narrow(const ImageLight& l, const Light* t, const float* noise, int n, std::int32_t* index) {
    return mono_indices<Lanes4>(l, t, noise, n, index);
}
[[gnu::target("avx2"), gnu::flatten]] int mono_wide(const ImageLight& l, const Light* t, const float* noise, int n,
                                                     std::int32_t* index) {
    return mono_indices<Lanes8>(l, t, noise, n, index);
}

// Colour: the same for each channel; one noise level for the pixel's three
// channels, from their mean.
template <class L>
int colour_indices(const ImageLight& l, const Light* t, const Colour* chroma, const float* noise, int n,
                   std::int32_t (*index)[kChunk]) {
    static_assert(sizeof(Colour) == 4, "a lane's colours read as one vector");
    using F = typename L::F;
    const F unit = L::set(1.0f / 65535.0f), one = L::set(1.0f), zero = L::zero();
    const F shot = L::set(l.shot), read = L::set(l.read), third = L::set(1.0f / 3.0f);
    const F inverse_weight[3] = {L::set(1.0f / kLuminance[0]), L::set(1.0f / kLuminance[1]),
                                 L::set(1.0f / kLuminance[2])};
    int c = 0;
    for (; c + L::kWidth <= n; c += L::kWidth) {
        F shade, lit;
        if (!(c & 15)) prefetch_read(t + c + kAhead), prefetch_read(chroma + c + kAhead);
        light_lanes<L>(t + c, &shade, &lit);
        const typename L::I shares = L::load_i(chroma + c);
        const F red = L::mul(L::to_float(L::low16(shares)), unit);
        const F green = L::mul(L::to_float(L::high16(shares)), unit);
        const F blue = L::max(zero, L::sub(L::sub(one, red), green));
        const F share[3] = {red, green, blue};
        F channel[3];
        for (int k = 0; k < 3; ++k) {
            const F light = L::add(L::mul(L::set(l.room_unit[k]), shade), L::mul(L::set(l.lit_unit[k]), lit));
            channel[k] = L::mul(L::mul(share[k], inverse_weight[k]), light);
        }
        const F mean =
            L::mul(L::add(L::add(L::min(channel[0], one), L::min(channel[1], one)), L::min(channel[2], one)), third);
        const F noise_level = L::mul(root<L>(L::add(L::mul(mean, shot), read)), L::load(noise + c));
        for (int k = 0; k < 3; ++k) {
            const F sensed = L::min(L::add(channel[k], noise_level), one);
            L::store_i(index[k] + c, table_index<L>(L::mul(sensed, L::set(l.balance[k]))));
        }
    }
    return c;
}
int colour_narrow(const ImageLight& l, const Light* t, const Colour* chroma, const float* noise, int n,
                  std::int32_t (*index)[kChunk]) {
    return colour_indices<Lanes4>(l, t, chroma, noise, n, index);
}
[[gnu::target("avx2"), gnu::flatten]] int colour_wide(const ImageLight& l, const Light* t, const Colour* chroma,
                                                       const float* noise, int n, std::int32_t (*index)[kChunk]) {
    return colour_indices<Lanes8>(l, t, chroma, noise, n, index);
}
#endif

void mono_row(const ImageLight& l, const GammaTable& gamma, const Light* light, int width, const std::uint64_t* bits,
              std::uint8_t* out) {
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(width - start, kChunk);
        alignas(32) float noise[kChunk];
        draw_noise(bits, n, noise);
        bits += (n + 1) / 2;
        const Light* t = light + start;
        int c = 0;
#if defined(__SSE2__)
        alignas(32) std::int32_t index[kChunk];
        c = wide_lanes() ? mono_wide(l, t, noise, n, index) : mono_narrow(l, t, noise, n, index);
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
                const std::uint64_t* bits, std::uint8_t* out) {
    for (int start = 0; start < width; start += kChunk) {
        const int n = std::min(width - start, kChunk);
        alignas(32) float noise[kChunk];
        draw_noise(bits, n, noise);
        bits += (n + 1) / 2;
        const Light* t = light + start;
        const Colour* chroma = colours + start;
        std::uint8_t* to = out + 3 * start;
        int c = 0;
#if defined(__SSE2__)
        alignas(32) std::int32_t index[3][kChunk];
        c = wide_lanes() ? colour_wide(l, t, chroma, noise, n, index) : colour_narrow(l, t, chroma, noise, n, index);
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
    const int per_row = draws_per_row(m.width);
    thread_local std::vector<std::uint64_t> draws;
    draws.resize(kRowsDrawn * std::size_t(per_row));
    for (int r = r0; r < r1; ++r) {
        if ((r - r0) % kRowsDrawn == 0)
            draw_rows(job.world->seed, job.frame, r, std::min(r1, r + kRowsDrawn), job.image_stream, per_row,
                      draws.data());
        const std::uint64_t* bits = draws.data() + std::size_t((r - r0) % kRowsDrawn) * per_row;
        const std::size_t first = std::size_t(r) * m.width;
        std::uint8_t* out = job.image->data + first * channels;
        if (m.colour) colour_row(l, gamma, &cache.light[first], &cache.colours[first], m.width, bits, out);
        else mono_row(l, gamma, &cache.light[first], m.width, bits, out);
    }
}

}  // namespace tvx
