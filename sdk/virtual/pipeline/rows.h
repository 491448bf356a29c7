// Row bands on all cores, and deterministic random numbers per row: a row's
// noise depends on the seed, the frame and the row only, never on which
// thread renders it.
#pragma once

#include <algorithm>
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
    // From one draw, for the depth noise: a uniform in [0, 1) from the top
    // 16 bits and a sum of three uniforms of unit variance (close to normal)
    // from the other 48.
    static float unit(std::uint64_t bits) { return float(bits >> 48) * (1.0f / 65536.0f); }
    static float normal(std::uint64_t bits) {
        const std::int32_t sum = std::int32_t(bits & 0xFFFF) + std::int32_t((bits >> 16) & 0xFFFF) +
                                 std::int32_t((bits >> 32) & 0xFFFF);
        return (float(sum) - 98302.5f) * (2.0f / 65535.0f);
    }
    // Sum of four uniforms, scaled to unit variance: close enough to normal.
    double normal() {
        const std::uint64_t r = next();
        const double sum = double(r & 0xFFFF) + double((r >> 16) & 0xFFFF) + double((r >> 32) & 0xFFFF) +
                           double(r >> 48);
        return (sum - 2 * 65535.0) * (1.7320508075688772 / 65535.0);
    }
};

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
