// Pre-test of the level-1 lists over a whole index set at once.
//
// The level-1 lists test every reflection of an index set against the
// windows of the lines, but only a few reflections in ten reach the span of
// the windows at all.  hkl_filter finds those few: for reflection i of a
// list (in list order) its Q range over the box is
//     qmin = base_min[i] + tmin(c1[i], x1_lo, x1_hi) + tmin(c2[i], x2_lo, x2_hi)
//     qmax = base_max[i] + tmax(c1[i], x1_lo, x1_hi) + tmax(c2[i], x2_lo, x2_hi)
// (tmin / tmax: the lower and upper end of c * X over [X_lo, X_hi]; no
// second term when c2 is null), and it passes when qmin <= w_hi and
// w_lo <= qmax.  The sums are exact 64-bit integers on every path: the
// coefficients are index products (|c| <= 81) and the bounds 32-bit
// integers.  With AVX2 (chosen at run time) four reflections are tested
// at a time; the result is the same without it.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvex {

// Lower and upper end of the contribution c * X over [X_lo, X_hi].  Both
// products are formed and one is selected: the sign of c follows no pattern
// that a branch predictor learns along a reflection list, and a select
// compiles without a branch.
inline long long hkl_term_min(long long c, long long lo, long long hi)
{
    const long long at_lo = c * lo, at_hi = c * hi;
    return c < 0 ? at_hi : at_lo;
}
inline long long hkl_term_max(long long c, long long lo, long long hi)
{
    const long long at_lo = c * lo, at_hi = c * hi;
    return c < 0 ? at_lo : at_hi;
}

struct HklFilter {
    const long long* base_min;
    const long long* base_max;
    const long long* c1; // coefficients of the first parameter (one per reflection)
    int x1_lo, x1_hi;
    const long long* c2; // of the second parameter, or null
    int x2_lo, x2_hi;
    long long w_lo, w_hi; // span the Q range must meet
};

// True when the processor has AVX2 (the vector paths of the triclinic
// lists are chosen by this at run time).
bool cpu_has_avx2();

#if defined(__x86_64__)
// The term c * X over [X_lo, X_hi] added to both ends of a Q range, in each
// 64-bit lane: the products of the low 32 bits (signed, exact in 64 bits),
// the one to take chosen by the sign of c, as hkl_term_min / max choose it.
__attribute__((target("avx2"))) inline void hkl_add_terms_avx2(__m256i c, __m256i x_lo, __m256i x_hi,
                                                               __m256i& qmin, __m256i& qmax)
{
    const __m256i at_lo = _mm256_mul_epi32(c, x_lo), at_hi = _mm256_mul_epi32(c, x_hi);
    const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), c);
    qmin = _mm256_add_epi64(qmin, _mm256_blendv_epi8(at_lo, at_hi, neg));
    qmax = _mm256_add_epi64(qmax, _mm256_blendv_epi8(at_hi, at_lo, neg));
}
#endif

// Positions (ascending) of the reflections 0..n-1 that pass, written to
// `out`; returns their number.  `scalar` forces the path without vector
// instructions (for the tests).
int hkl_filter(const HklFilter& f, int n, int* out, bool scalar);
// True when some reflection of 0..n-1 passes (it stops at the first).
bool hkl_filter_any(const HklFilter& f, int n, bool scalar);

} // namespace korvex
