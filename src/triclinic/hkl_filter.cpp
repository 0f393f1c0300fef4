// Pre-test of the level-1 lists over a whole index set (see hkl_filter.h).
#include "triclinic/hkl_filter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvex {

namespace {

using i64 = long long;

// The test is closed at both ends, so a range that only touches the window passes. With base
// 20..20, c1 = -2 and x1 in 3..5 the range is 10..14, which meets a window 14..30.
inline bool passes(const HklFilter& f, int i)
{
    i64 qmin = f.base_min[i] + hkl_term_min(f.c1[i], f.x1_lo, f.x1_hi);
    i64 qmax = f.base_max[i] + hkl_term_max(f.c1[i], f.x1_lo, f.x1_hi);
    if (f.c2) {
        qmin += hkl_term_min(f.c2[i], f.x2_lo, f.x2_hi);
        qmax += hkl_term_max(f.c2[i], f.x2_lo, f.x2_hi);
    }
    return qmin <= f.w_hi && f.w_lo <= qmax;
}

// Appends after the m positions already in out and returns the new total, so it serves both as the
// whole scalar path and as the tail of the vector loop. In the worst case out needs room for n
// entries.
int filter_scalar(const HklFilter& f, int from, int n, int* out, int m)
{
    for (int i = from; i < n; ++i)
        if (passes(f, i)) out[m++] = i;
    return m;
}

bool any_scalar(const HklFilter& f, int from, int n)
{
    for (int i = from; i < n; ++i)
        if (passes(f, i)) return true;
    return false;
}

#if defined(__x86_64__)
#define KX_AVX2 __attribute__((target("avx2")))

KX_AVX2 inline __m256i load4(const i64* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The pass bits of reflections i..i+3 (bit r for reflection i + r).
template <bool Two>
struct Lanes4 {
    __m256i x1_lo, x1_hi, x2_lo, x2_hi, w_lo, w_hi;

    KX_AVX2 explicit Lanes4(const HklFilter& f)
        : x1_lo(_mm256_set1_epi64x(f.x1_lo)), x1_hi(_mm256_set1_epi64x(f.x1_hi)),
          x2_lo(_mm256_set1_epi64x(f.x2_lo)), x2_hi(_mm256_set1_epi64x(f.x2_hi)),
          w_lo(_mm256_set1_epi64x(f.w_lo)), w_hi(_mm256_set1_epi64x(f.w_hi))
    {
    }
    KX_AVX2 unsigned bits(const HklFilter& f, int i) const
    {
        __m256i qmin = load4(f.base_min + i), qmax = load4(f.base_max + i);
        hkl_add_terms_avx2(load4(f.c1 + i), x1_lo, x1_hi, qmin, qmax);
        // Two is false exactly when c2 is null, so the null array is never loaded.
        if (Two) hkl_add_terms_avx2(load4(f.c2 + i), x2_lo, x2_hi, qmin, qmax);
        // AVX2 compares 64-bit lanes only by signed greater-than, so failure is computed and then
        // inverted; the final mask clears the upper bits that the inversion sets. If only
        // reflection i + 1 fails, the sign bits give 2 and the result is 13.
        const __m256i fail = _mm256_or_si256(_mm256_cmpgt_epi64(qmin, w_hi), _mm256_cmpgt_epi64(w_lo, qmax));
        return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail))) & 0xfu;
    }
};

template <bool Two>
KX_AVX2 int filter_avx2(const HklFilter& f, int n, int* out)
{
    const Lanes4<Two> lanes(f);
    int m = 0;
    int i = 0;
    // Only full blocks of four are loaded, so nothing past n - 1 is read: n = 10 takes blocks at 0
    // and 4 and leaves 8 and 9 to the scalar tail.
    for (; i + 4 <= n; i += 4) {
        unsigned bits = lanes.bits(f, i);
        while (bits != 0) {
            // Taking the lowest set bit first keeps the positions ascending, as the scalar path
            // gives them: bits 1010 at i = 8 write 9, then 11.
            out[m++] = i + __builtin_ctz(bits);
            bits &= bits - 1;
        }
    }
    return filter_scalar(f, i, n, out, m);
}

template <bool Two>
KX_AVX2 bool any_avx2(const HklFilter& f, int n)
{
    const Lanes4<Two> lanes(f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        if (lanes.bits(f, i) != 0) return true;
    return any_scalar(f, i, n);
}

#endif

} // namespace

bool cpu_has_avx2()
{
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

int hkl_filter(const HklFilter& f, int n, int* out, bool scalar)
{
#if defined(__x86_64__)
    if (!scalar && cpu_has_avx2()) return f.c2 ? filter_avx2<true>(f, n, out) : filter_avx2<false>(f, n, out);
#else
    (void)scalar;
#endif
    return filter_scalar(f, 0, n, out, 0);
}

bool hkl_filter_any(const HklFilter& f, int n, bool scalar)
{
#if defined(__x86_64__)
    if (!scalar && cpu_has_avx2()) return f.c2 ? any_avx2<true>(f, n) : any_avx2<false>(f, n);
#else
    (void)scalar;
#endif
    return any_scalar(f, 0, n);
}

} // namespace korvex
