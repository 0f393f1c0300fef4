// Lines that drop the children of a box, judged for all children at once
// (see child_masks.h).
#include "triclinic/child_masks.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "run/run_state.h"
#include "triclinic/hkl_filter.h"
#include "triclinic/triclinic.h"

namespace korvex {

namespace {

using i64 = long long;

// Longest parent list whose verdict is formed at the first child it drops.
constexpr int learn_at_once = 16;

// For each byte b of a mask of kept children: eight bytes, byte i 1 when
// bit i of b is clear.
struct MissBytes {
    std::uint8_t of[256][8];
};

constexpr MissBytes make_miss_bytes()
{
    MissBytes t{};
    for (unsigned b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) t.of[b][i] = ((b >> i) & 1u) == 0 ? 1 : 0;
    return t;
}

constexpr MissBytes miss_bytes = make_miss_bytes();

// True when a relation computes parameter p from A, B and C.
bool tied(const TricState& tr, int p)
{
    const int* rf = tr.rel_flag;
    switch (p) {
    case tp_b: return rf[rel_b_from_a] == 1;
    case tp_d: return rf[rel_d_from_b] == 1 || rf[rel_d_from_a] == 1 || rf[rel_d_from_ab] == 1;
    case tp_e: return rf[rel_e_from_bc] == 1;
    default: return false;
    }
}

// Q bounds over the 8 combinations of a group of the reflection of index
// products coef (1..6): the sum over the group's parameters of coef * X at
// the lower or upper end of X's interval in each combination.
void group_sums(const TricState::ChildMasks& cm, const i64* coef, const int* params, int n_params,
                i64* sum_min, i64* sum_max)
{
    std::fill(sum_min, sum_min + 8, 0);
    std::fill(sum_max, sum_max + 8, 0);
    for (int i = 0; i < n_params; ++i) {
        const int p = params[i];
        const i64 c = coef[p];
        const i64* at_min = c < 0 ? cm.hi[p] : cm.lo[p];
        const i64* at_max = c < 0 ? cm.lo[p] : cm.hi[p];
        for (int g = 0; g < 8; ++g) {
            sum_min[g] += c * at_min[g];
            sum_max[g] += c * at_max[g];
        }
    }
}

// Children (abc, def) that keep the line for one reflection: those with
// abc_min + def_min <= win_hi and win_lo <= abc_max + def_max; bit
// abc + 8 def.
std::uint64_t kept_children(const i64* abc_min, const i64* abc_max, const i64* def_min,
                            const i64* def_max, i64 win_lo, i64 win_hi)
{
    std::uint64_t kept = 0;
    for (int d = 0; d < 8; ++d) {
        const i64 top = win_hi - def_min[d], bottom = win_lo - def_max[d];
        unsigned bits = 0;
        for (int a = 0; a < 8; ++a)
            bits |= static_cast<unsigned>((abc_min[a] <= top) & (abc_max[a] >= bottom)) << a;
        kept |= static_cast<std::uint64_t>(bits) << (8 * d);
    }
    return kept;
}

#if defined(__x86_64__)
#define KX_AVX2 __attribute__((target("avx2")))

KX_AVX2 inline __m256i load_lanes(const i64* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// group_sums four combinations at a time; each product is exact in its
// 64-bit lane (the index products of 16-bit indices and the bounds fit in
// 32 bits, and _mm256_mul_epi32 multiplies the signed low halves).
KX_AVX2 inline void group_sums_avx2(const TricState::ChildMasks& cm, const i64* coef,
                                    const int* params, int n_params, __m256i* sum_min,
                                    __m256i* sum_max)
{
    sum_min[0] = sum_min[1] = sum_max[0] = sum_max[1] = _mm256_setzero_si256();
    for (int i = 0; i < n_params; ++i) {
        const int p = params[i];
        const i64 c = coef[p];
        const __m256i cv = _mm256_set1_epi64x(c);
        const i64* at_min = c < 0 ? cm.hi[p] : cm.lo[p];
        const i64* at_max = c < 0 ? cm.lo[p] : cm.hi[p];
        for (int h = 0; h < 2; ++h) {
            sum_min[h] = _mm256_add_epi64(sum_min[h], _mm256_mul_epi32(cv, load_lanes(at_min + 4 * h)));
            sum_max[h] = _mm256_add_epi64(sum_max[h], _mm256_mul_epi32(cv, load_lanes(at_max + 4 * h)));
        }
    }
}

// The line's verdict of one reflection for every child, four 64-bit lanes
// at a time.
KX_AVX2 std::uint64_t kept_children_avx2(const TricState::ChildMasks& cm, const i64* coef,
                                         i64 win_lo, i64 win_hi)
{
    __m256i abc_min[2], abc_max[2], def_min_v[2], def_max_v[2];
    group_sums_avx2(cm, coef, cm.abc_params, cm.n_abc_params, abc_min, abc_max);
    group_sums_avx2(cm, coef, cm.def_params, cm.n_def_params, def_min_v, def_max_v);
    alignas(32) i64 def_min[8], def_max[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(def_min), def_min_v[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(def_min + 4), def_min_v[1]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(def_max), def_max_v[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(def_max + 4), def_max_v[1]);
    std::uint64_t kept = 0;
    for (int d = 0; d < 8; ++d) {
        const __m256i top = _mm256_set1_epi64x(win_hi - def_min[d]);
        const __m256i bottom = _mm256_set1_epi64x(win_lo - def_max[d]);
        // A lane fails when abc_min > top or bottom > abc_max.
        const __m256i fail0 = _mm256_or_si256(_mm256_cmpgt_epi64(abc_min[0], top),
                                              _mm256_cmpgt_epi64(bottom, abc_max[0]));
        const __m256i fail1 = _mm256_or_si256(_mm256_cmpgt_epi64(abc_min[1], top),
                                              _mm256_cmpgt_epi64(bottom, abc_max[1]));
        const unsigned fails =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail0))) |
            (static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail1))) << 4);
        kept |= static_cast<std::uint64_t>(~fails & 0xffu) << (8 * d);
    }
    return kept;
}
#endif

} // namespace

void child_masks_begin(Run& run, int level, const int (*half_lo)[2], const int (*half_hi)[2])
{
    TricState& tr = run.tr;
    TricState::ChildMasks& cm = tr.child_masks[level];
    cm.active = 0;
    cm.need = run.blnk.n_tolerated - run.baf.n_unindexed[level - 1];
    if (cm.need < 1 || cm.need > 255) return;
    if (cm.epoch <= 0 || cm.epoch == INT_MAX) {
        std::fill(cm.line_epoch, cm.line_epoch + max_lines + 1, 0);
        std::fill(cm.line_seen, cm.line_seen + max_lines + 1, 0);
        cm.epoch = 0;
    }
    ++cm.epoch;

    cm.n_abc_params = cm.n_def_params = 0;
    cm.any_tied = 0;
    for (int p = 1; p <= 6; ++p) {
        const bool by_relation = tied(tr, p);
        cm.any_tied |= by_relation ? 1 : 0;
        if (p <= 3 || by_relation)
            cm.abc_params[cm.n_abc_params++] = p;
        else
            cm.def_params[cm.n_def_params++] = p;
        if (by_relation) {
            std::fill(cm.lo[p], cm.lo[p] + 8, 0); // set by child_masks_tied
            std::fill(cm.hi[p], cm.hi[p] + 8, 0);
            continue;
        }
        // The half of p in combination g of its group is bit p - 1 of the
        // child's number, shifted by the group's first bit.
        const int shift = p <= 3 ? p - 1 : p - 4;
        for (int g = 0; g < 8; ++g) {
            const int j = (g >> shift) & 1;
            cm.lo[p][g] = half_lo[p][j];
            cm.hi[p][g] = half_hi[p][j];
        }
    }
    std::fill(cm.miss, cm.miss + 64, static_cast<unsigned char>(0));
    cm.active = 1;
}

void child_masks_tied(Run& run, int level, int abc, const int* il, const int* ih)
{
    TricState::ChildMasks& cm = run.tr.child_masks[level];
    if (!cm.active || !cm.any_tied) return;
    for (const int p : {tp_b, tp_d, tp_e}) {
        if (!tied(run.tr, p)) continue;
        cm.lo[p][abc] = il[p];
        cm.hi[p][abc] = ih[p];
    }
}

bool child_masks_drop(Run& run, int level, int child)
{
    const TricState::ChildMasks& cm = run.tr.child_masks[level];
    if (!cm.active || cm.miss[child] < cm.need) return false;
    run.baf.n_unindexed[level] = run.blnk.n_tolerated;
    return true;
}

bool child_masks_knows(const Run& run, int level, int line)
{
    const TricState::ChildMasks& cm = run.tr.child_masks[level];
    return cm.active && line >= 1 && line <= max_lines && cm.line_epoch[line] == cm.epoch;
}

void child_masks_learn(Run& run, int level, int line)
{
    TricState& tr = run.tr;
    TricState::ChildMasks& cm = tr.child_masks[level];
    if (!cm.active || line < 1 || line > max_lines || cm.line_epoch[line] == cm.epoch) return;
    const Baf& baf = run.baf;
    const int np = baf.n_cand[level - 1][line];
    // The verdict costs about as much as narrowing the line for a dozen
    // children, and the narrowing of one child that it saves holds about ten
    // lines: it is formed at once for a short list (most are one to three
    // reflections), and for a long one only when the line drops a second
    // child of the parent.
    if (np > learn_at_once && cm.line_seen[line] != cm.epoch) {
        cm.line_seen[line] = cm.epoch;
        return;
    }
    cm.line_epoch[line] = cm.epoch;

    const std::int16_t* hs = baf.h_cand[level - 1][line];
    const std::int16_t* ks = baf.k_cand[level - 1][line];
    const std::int16_t* ls = baf.l_cand[level - 1][line];
    const i64 win_lo = tr.win_lo[line], win_hi = tr.win_hi[line];
#if defined(__x86_64__)
    const bool use_avx2 = !tr.child_masks_scalar && cpu_has_avx2();
#endif
    std::uint64_t kept = 0;
    for (int m = 1; m <= np && kept != ~std::uint64_t{0}; ++m) {
        const i64 h = hs[m], k = ks[m], l = ls[m];
        const i64 coef[7] = {0, h * h, k * k, l * l, h * k, k * l, h * l};
#if defined(__x86_64__)
        if (use_avx2) {
            kept |= kept_children_avx2(cm, coef, win_lo, win_hi);
            continue;
        }
#endif
        i64 abc_min[8], abc_max[8], def_min[8], def_max[8];
        group_sums(cm, coef, cm.abc_params, cm.n_abc_params, abc_min, abc_max);
        group_sums(cm, coef, cm.def_params, cm.n_def_params, def_min, def_max);
        kept |= kept_children(abc_min, abc_max, def_min, def_max, win_lo, win_hi);
    }
    // Eight children at a time: a byte of the mask spread to one byte per
    // child (1 where the child misses the line), added to eight counts in
    // one 64-bit sum.  No count carries into the next (a count is at most
    // the number of lines learnt for the parent, below 256), so the sum is
    // that of each byte on any byte order.
    for (int w = 0; w < 8; ++w) {
        std::uint64_t counts, add;
        std::memcpy(&counts, cm.miss + 8 * w, 8);
        std::memcpy(&add, miss_bytes.of[(kept >> (8 * w)) & 0xffu], 8);
        counts += add;
        std::memcpy(cm.miss + 8 * w, &counts, 8);
    }
}

} // namespace korvex
