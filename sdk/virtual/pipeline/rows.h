// Row bands on all cores, and deterministic random numbers per row: a row's
// noise depends on the seed, the frame and the row only, never on which
// thread renders it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tvx {

// --- Deterministic per-row random numbers ----------------------------------

inline std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Ziggurat;

struct RowRandom {
    std::uint64_t state;
    RowRandom(std::uint64_t seed, std::uint64_t frame, std::uint64_t row, std::uint64_t stream)
        : state(splitmix(splitmix(splitmix(seed) ^ frame) ^ (row << 8 | stream))) {}
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    // Two small triangular dithers of unit variance from one draw.
    static float dither(std::uint64_t bits) {
        return float(std::int32_t(bits & 0xFFFF) + std::int32_t((bits >> 16) & 0xFFFF) - 65535) *
               float(2.449489742783178 / 65535.0);
    }
    // From one draw, for the depth noise: a standard normal from bits 0..38
    // (Ziggurat: a 32-bit value and a layer of 128; the rare draws outside
    // the layers continue from a hash of the bits, so each pixel still takes
    // exactly one draw), a uniform in [0, 1) from bits 40..63, and a sign
    // from bit 39.
    static float gaussian(std::uint64_t bits, const Ziggurat& z);
    static float unit(std::uint64_t bits) { return float(bits >> 40) * (1.0f / 16777216.0f); }
    static bool sign(std::uint64_t bits) { return (bits >> 39) & 1; }
    // Sum of four uniforms, scaled to unit variance: close enough to normal.
    double normal() {
        const std::uint64_t r = next();
        const double sum = double(r & 0xFFFF) + double((r >> 16) & 0xFFFF) + double((r >> 32) & 0xFFFF) +
                           double(r >> 48);
        return (sum - 2 * 65535.0) * (1.7320508075688772 / 65535.0);
    }
};

// Rows' draws from their own sequences, `count` each, row after row in
// `out`; up to kRowsDrawn rows at once, their chains side by side for the
// processor to overlap (a chain alone waits on itself). The draws are those
// of one RowRandom per row, whatever rows a call takes.
constexpr int kRowsDrawn = 4;
inline void draw_rows(std::uint64_t seed, std::uint64_t frame, int r0, int r1, std::uint64_t stream, int count,
                      std::uint64_t* out) {
    RowRandom rows[kRowsDrawn] = {{seed, frame, std::uint64_t(r0), stream},
                                  {seed, frame, std::uint64_t(r0 + 1), stream},
                                  {seed, frame, std::uint64_t(r0 + 2), stream},
                                  {seed, frame, std::uint64_t(r0 + 3), stream}};
    if (r1 - r0 == kRowsDrawn) {
        for (int i = 0; i < count; ++i)
            for (int q = 0; q < kRowsDrawn; ++q) out[std::size_t(q) * count + i] = rows[q].next();
        return;
    }
    for (int q = 0; q < r1 - r0; ++q)
        for (int i = 0; i < count; ++i) out[std::size_t(q) * count + i] = rows[q].next();
}

// Marsaglia and Tsang's Ziggurat tables for the standard normal, 128 layers.
struct Ziggurat {
    std::uint32_t k[128];
    float w[128], f[128];
    Ziggurat() {
        const double m1 = 2147483648.0, vn = 9.91256303526217e-3;
        double dn = 3.442619855899, tn = dn;
        const double q = vn / std::exp(-0.5 * dn * dn);
        k[0] = std::uint32_t((dn / q) * m1);
        k[1] = 0;
        w[0] = float(q / m1);
        w[127] = float(dn / m1);
        f[0] = 1.0f;
        f[127] = float(std::exp(-0.5 * dn * dn));
        for (int i = 126; i >= 1; --i) {
            dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
            k[i + 1] = std::uint32_t((dn / tn) * m1);
            tn = dn;
            f[i] = float(std::exp(-0.5 * dn * dn));
            w[i] = float(dn / m1);
        }
    }
    static const Ziggurat& tables() {
        static const Ziggurat z;
        return z;
    }
};

inline float RowRandom::gaussian(std::uint64_t bits, const Ziggurat& z) {
    std::int32_t h = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    int layer = int((bits >> 32) & 127);
    const std::uint32_t magnitude = h < 0 ? std::uint32_t(0) - std::uint32_t(h) : std::uint32_t(h);
    if (magnitude < z.k[layer]) return float(h) * z.w[layer];
    // Outside the layer's core (about 1 draw in 80): the exact tests, with
    // more uniforms hashed from the draw.
    std::uint64_t more = bits;
    auto uniform = [&more] {
        more = splitmix(more);
        return float((more >> 40) + 1) * (1.0f / 16777217.0f);  // (0, 1)
    };
    for (;;) {
        const float x = float(h) * z.w[layer];
        if (layer == 0) {
            constexpr float r = 3.442620f;
            float tail, y;
            do {
                tail = -std::log(uniform()) / r;
                y = -std::log(uniform());
            } while (y + y < tail * tail);
            return h > 0 ? r + tail : -r - tail;
        }
        if (z.f[layer] + uniform() * (z.f[layer - 1] - z.f[layer]) < std::exp(-0.5f * x * x)) return x;
        more = splitmix(more);
        h = static_cast<std::int32_t>(static_cast<std::uint32_t>(more));
        layer = int((more >> 32) & 127);
        const std::uint32_t m = h < 0 ? std::uint32_t(0) - std::uint32_t(h) : std::uint32_t(h);
        if (m < z.k[layer]) return float(h) * z.w[layer];
    }
}

// --- Prefetching -------------------------------------------------------------

// The row passes stream the render and the frames; asking for memory this
// many pixels ahead keeps them from waiting on it where the hardware's own
// prefetcher does not (on virtual machines especially).
constexpr int kAhead = 64;
inline void prefetch_read(const void* p) { __builtin_prefetch(p, 0); }
inline void prefetch_write(const void* p) { __builtin_prefetch(p, 1); }

// --- Pixel positions ---------------------------------------------------------

// std::lround (half away from zero) without the library call, for positions
// within a pixel grid; NaN and anything beyond 2^31 give `outside`.
inline long round_pixel(double v, long outside) {
    if (!(v > -2147483647.0 && v < 2147483647.0)) return outside;
    const long whole = static_cast<long>(v);  // toward zero; v - whole is exact
    const double rest = v - double(whole);
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// --- Row bands on all cores --------------------------------------------------

// Nothing escapes a band's thread (that would end the process): the first
// failure of any band is thrown here once all have ended. A band whose thread
// cannot be started (no memory for its stack) runs in the caller's.
template <class F>
void parallel_rows(int rows, F&& body) {
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int bands = static_cast<int>(std::min<unsigned>(cores, static_cast<unsigned>(std::max(1, rows / 16))));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto band = [&](int r0, int r1) {
        try {
            body(r0, r1);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(bands - 1);
    const int step = (rows + bands - 1) / bands;
    for (int b = 1; b < bands; ++b) {
        const int r0 = b * step, r1 = std::min(rows, r0 + step);
        if (r0 >= r1) continue;
        try {
            threads.emplace_back(band, r0, r1);
        } catch (const std::system_error&) {
            band(r0, r1);
        }
    }
    band(0, std::min(rows, step));
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tvx
