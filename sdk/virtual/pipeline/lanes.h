// Vector lanes for the row kernels: SSE2's (four floats) on every x86-64
// processor, AVX2's (eight) where the processor has them. A kernel is a
// template on its lanes; its wide entry point is compiled for AVX2 and
// flattened, so that the lanes' operations inline into it, and runs when
// wide_lanes() says so. Both give the same bits: the same operations in the
// same order, lane by lane (no fused multiply-add).
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

namespace tvx {

// AVX2, unless the processor lacks it or the environment sets
// TAVIX_SIMD=sse2 (to compare the two, or to rule the wide one out).
bool wide_lanes();

// Holds no data: a kernel takes this struct as its template parameter and reaches the operations
// by name, so a function that a shared kernel uses must exist here and in Lanes8 with the same
// result per lane, NaN included.
struct Lanes4 {
    static constexpr int kWidth = 4;
    using F = __m128;   // floats, or their masks
    using I = __m128i;  // 32-bit integers
    using D = __m128d;  // doubles: half as many

    // Unaligned, so a row may start anywhere, but kWidth whole floats are read; a shorter
    // remainder of a row needs separate handling.
    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F a) { _mm_storeu_ps(p, a); }
    static F set(float f) { return _mm_set1_ps(f); }
    static F zero() { return _mm_setzero_ps(); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    // Where either operand is NaN the result is b, so operand order matters: min(NaN, 1) is 1 but
    // min(1, NaN) is NaN. max follows the same rule.
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    // An estimate good to about 12 bits, as is rsqrt; div gives the correctly rounded quotient.
    static F rcp(F a) { return _mm_rcp_ps(a); }
    static F rsqrt(F a) { return _mm_rsqrt_ps(a); }
    static F both(F a, F b) { return _mm_and_ps(a, b); }
    // The first operand is the one complemented: b survives where not_this has zero bits. With
    // -0.0f as not_this only the sign bit is cleared, which gives the absolute value of b.
    static F but_not(F not_this, F b) { return _mm_andnot_ps(not_this, b); }
    static F either(F a, F b) { return _mm_or_ps(a, b); }
    // Comparisons give all ones or all zeros per lane, for use with both, but_not and either. A
    // NaN operand makes lt, le, gt and ge false.
    static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F le(F a, F b) { return _mm_cmple_ps(a, b); }
    static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    // Unlike the four comparisons above, true where an operand is NaN.
    static F neq(F a, F b) { return _mm_cmpneq_ps(a, b); }
    // A value is unordered with itself only when it is NaN, so this masks the lanes that hold
    // numbers, infinities included.
    static F ordered(F a) { return _mm_cmpord_ps(a, a); }
    // Bit i is the top bit of lane i. With every lane true that is 15 here and 255 in Lanes8, so a
    // test for a full mask has to follow kWidth.
    static int bits(F mask) { return _mm_movemask_ps(mask); }

    static I load_i(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store_i(void* p, I a) { _mm_storeu_si128(static_cast<__m128i*>(p), a); }
    static I set_i(int v) { return _mm_set1_epi32(v); }
    // The intrinsic takes the highest lane first, so lane i holds i; added to set_i(c) it gives
    // the indices c to c + 3.
    static I count_up() { return _mm_set_epi32(3, 2, 1, 0); }
    static I add_i(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub_i(I a, I b) { return _mm_sub_epi32(a, b); }
    static I gt_i(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I lt_i(I a, I b) { return _mm_cmplt_epi32(a, b); }
    static I both_i(I a, I b) { return _mm_and_si128(a, b); }
    // The low and high 16 bits of each lane (pairs packed in 32).
    static I low16(I a) { return _mm_and_si128(a, _mm_set1_epi32(0xFFFF)); }
    // The shift brings in zeros, so the upper half comes out unsigned: 0xFFFF0003 gives 65535 here
    // and 3 from low16.
    static I high16(I a) { return _mm_srli_epi32(a, 16); }
    // Reads exactly four values (8 bytes) and interleaves them with zeros, so 65535 stays 65535
    // rather than becoming -1.
    static I widen16(const std::uint16_t* p) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static F to_float(I a) { return _mm_cvtepi32_ps(a); }
    // Rounds toward zero, so -1.7 becomes -1. NaN and values outside the int range become INT_MIN,
    // so clamp first where the result serves as an index.
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    // Reinterprets the bits without converting, so that an integer comparison's mask can go into
    // the float both and but_not.
    static F as_f(I a) { return _mm_castsi128_ps(a); }
    static I as_i(F a) { return _mm_castps_si128(a); }

    // Doubles from the first and the second half of the float lanes (masks
    // stay masks).
    static D low_d(F a) { return _mm_cvtps_pd(a); }
    // The conversion takes only the two lowest lanes, so lanes 2 and 3 are moved down first.
    static D high_d(F a) { return _mm_cvtps_pd(_mm_movehl_ps(a, a)); }
    // Each 32-bit mask is repeated to fill 64 bits. Converting it as low_d does would break it:
    // all ones is a NaN as a float and widens to 0xFFFFFFFFE0000000, with the low 29 bits clear.
    static D low_mask(F m) { return _mm_castps_pd(_mm_unpacklo_ps(m, m)); }
    static D high_mask(F m) { return _mm_castps_pd(_mm_unpackhi_ps(m, m)); }
    static D load_d(const double* p) { return _mm_loadu_pd(p); }
    static void store_d(double* p, D a) { _mm_storeu_pd(p, a); }
    static D set_d(double v) { return _mm_set1_pd(v); }
    static D zero_d() { return _mm_setzero_pd(); }
    static D add_d(D a, D b) { return _mm_add_pd(a, b); }
    static D sub_d(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul_d(D a, D b) { return _mm_mul_pd(a, b); }
    static D max_d(D a, D b) { return _mm_max_pd(a, b); }
    static D both_d(D a, D b) { return _mm_and_pd(a, b); }
    static D but_not_d(D not_this, D b) { return _mm_andnot_pd(not_this, b); }
    static D lt_d(D a, D b) { return _mm_cmplt_pd(a, b); }
    static D le_d(D a, D b) { return _mm_cmple_pd(a, b); }
    static D gt_d(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static D neq_d(D a, D b) { return _mm_cmpneq_pd(a, b); }
    // True where a >= b and also where either is NaN, which a plain >= would reject; not_gt_d
    // likewise accepts NaN alongside a <= b.
    static D not_lt_d(D a, D b) { return _mm_cmpnlt_pd(a, b); }
    static D not_gt_d(D a, D b) { return _mm_cmpngt_pd(a, b); }
    // Half as many bits as bits() gives: joining both halves into one lane mask takes low | high
    // << (kWidth / 2).
    static int bits_d(D mask) { return _mm_movemask_pd(mask); }

    // x, y and z of four points (doubles, interleaved), as floats.
    static void points(const double* p, F* x, F* y, F* z) {
        const auto pair = [](const double* d) { return _mm_cvtpd_ps(_mm_loadu_pd(d)); };
        // The twelve doubles land as a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3. Each
        // output then picks out its coordinate in point order. For x, the inner shuffle makes x2
        // x2 x3 x3, and the outer one takes lanes 0 and 3 of a and lanes 0 and 2 of that, giving
        // x0 x1 x2 x3.
        const F a = _mm_movelh_ps(pair(p), pair(p + 2)), b = _mm_movelh_ps(pair(p + 4), pair(p + 6)),
                c = _mm_movelh_ps(pair(p + 8), pair(p + 10));
        *x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
        *y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)),
                            _MM_SHUFFLE(2, 0, 2, 0));
        *z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)),
                            _MM_SHUFFLE(2, 0, 2, 0));
    }
    // u v pairs of the lanes stored as doubles, interleaved.
    static void pairs(double* out, F u, F v) {
        // Interleaving gives first = u0 v0 u1 v1 and second = u2 v2 u3 v3; each half of these
        // widens to two doubles, so eight doubles are written to out.
        const F first = _mm_unpacklo_ps(u, v), second = _mm_unpackhi_ps(u, v);
        _mm_storeu_pd(out, _mm_cvtps_pd(first));
        _mm_storeu_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(first, first)));
        _mm_storeu_pd(out + 4, _mm_cvtps_pd(second));
        _mm_storeu_pd(out + 6, _mm_cvtps_pd(_mm_movehl_ps(second, second)));
    }
};

#pragma GCC push_options
#pragma GCC target("avx2")

struct Lanes8 {
    static constexpr int kWidth = 8;
    using F = __m256;
    using I = __m256i;
    using D = __m256d;

    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a); }
    static F set(float f) { return _mm256_set1_ps(f); }
    static F zero() { return _mm256_setzero_ps(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F rcp(F a) { return _mm256_rcp_ps(a); }
    static F rsqrt(F a) { return _mm256_rsqrt_ps(a); }
    static F both(F a, F b) { return _mm256_and_ps(a, b); }
    static F but_not(F not_this, F b) { return _mm256_andnot_ps(not_this, b); }
    static F either(F a, F b) { return _mm256_or_ps(a, b); }
    // The ordered predicates are false on NaN, matching the SSE comparisons in Lanes4; neq needs
    // the unordered one to stay true on NaN.
    static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    static F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    static F ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    static F neq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static F ordered(F a) { return _mm256_cmp_ps(a, a, _CMP_ORD_Q); }
    static int bits(F mask) { return _mm256_movemask_ps(mask); }

    static I load_i(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store_i(void* p, I a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a); }
    static I set_i(int v) { return _mm256_set1_epi32(v); }
    static I count_up() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
    static I add_i(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub_i(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I gt_i(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    // AVX2 compares integers for greater-than and equality only, so the operands are swapped.
    static I lt_i(I a, I b) { return _mm256_cmpgt_epi32(b, a); }
    static I both_i(I a, I b) { return _mm256_and_si256(a, b); }
    static I low16(I a) { return _mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)); }
    static I high16(I a) { return _mm256_srli_epi32(a, 16); }
    // Reads eight values (16 bytes). A 256-bit unpack with zeros would interleave within each half
    // and break the lane order.
    static I widen16(const std::uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static F to_float(I a) { return _mm256_cvtepi32_ps(a); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static F as_f(I a) { return _mm256_castsi256_ps(a); }
    static I as_i(F a) { return _mm256_castps_si256(a); }

    static D low_d(F a) { return _mm256_cvtps_pd(_mm256_castps256_ps128(a)); }
    static D high_d(F a) { return _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)); }
    // Sign extension turns a lane of -1 into 64 one bits and leaves 0 as 0. Unpacking m with
    // itself, as Lanes4 does, would pick lanes 0, 1, 4 and 5 here instead of the first four.
    static D low_mask(F m) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(as_i(m)))); }
    static D high_mask(F m) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(as_i(m), 1))); }
    static D load_d(const double* p) { return _mm256_loadu_pd(p); }
    static void store_d(double* p, D a) { _mm256_storeu_pd(p, a); }
    static D set_d(double v) { return _mm256_set1_pd(v); }
    static D zero_d() { return _mm256_setzero_pd(); }
    static D add_d(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub_d(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul_d(D a, D b) { return _mm256_mul_pd(a, b); }
    static D max_d(D a, D b) { return _mm256_max_pd(a, b); }
    static D both_d(D a, D b) { return _mm256_and_pd(a, b); }
    static D but_not_d(D not_this, D b) { return _mm256_andnot_pd(not_this, b); }
    static D lt_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
    static D le_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
    static D gt_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
    static D neq_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    static D not_lt_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_US); }
    static D not_gt_d(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NGT_US); }
    static int bits_d(D mask) { return _mm256_movemask_pd(mask); }

    static void points(const double* p, F* x, F* y, F* z) {
        __m128 x0, y0, z0, x1, y1, z1;
        Lanes4::points(p, &x0, &y0, &z0);
        // Four points take 12 doubles, so the second half starts there and 24 doubles are read in
        // total.
        Lanes4::points(p + 12, &x1, &y1, &z1);
        *x = _mm256_set_m128(x1, x0), *y = _mm256_set_m128(y1, y0), *z = _mm256_set_m128(z1, z0);
    }
    static void pairs(double* out, F u, F v) {
        // Four pairs fill eight doubles, so lanes 4 to 7 go to out + 8 and sixteen doubles are
        // written.
        Lanes4::pairs(out, _mm256_castps256_ps128(u), _mm256_castps256_ps128(v));
        Lanes4::pairs(out + 8, _mm256_extractf128_ps(u, 1), _mm256_extractf128_ps(v, 1));
    }
};

#pragma GCC pop_options

}  // namespace tvx

#endif
