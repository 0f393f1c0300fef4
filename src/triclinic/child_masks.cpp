// Lines that drop the children of a box, judged for all children at once
// (see child_masks.h).
#include "triclinic/child_masks.h"

#include <algorithm>
#include <climits>
#include <cstdint>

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

bool halved(const TricState& tr, int p)
{
    switch (p) {
    case tp_a: return tr.scan_flag[ts_a] == 1;
    case tp_b: return tr.scan_flag[ts_b] == 1;
    case tp_c: return tr.scan_flag[ts_c] == 1;
    case tp_d: return tr.d_scan_flag == 1;
    case tp_e: return tr.scan_flag[ts_e] == 1;
    default: return tr.scan_flag[ts_f] == 1;
    }
}

// Child number of an integer box: bit p - 1 set when parameter p is in its
// upper half; -1 when the box is not one of the parent's product of halves.
int child_of(const TricState::ChildMasks& cm, const int* il, const int* ih)
{
    int c = 0;
    for (int p = 1; p <= 6; ++p) {
        if (il[p] == cm.half_lo[p][0] && ih[p] == cm.half_hi[p][0]) continue;
        if (il[p] == cm.half_lo[p][1] && ih[p] == cm.half_hi[p][1]) {
            c |= 1 << (p - 1);
            continue;
        }
        return -1;
    }
    return c;
}

// Bounds of the terms coef * X of one parameter over its two halves.
inline void terms(i64 coef, const i64* lo, const i64* hi, i64* t_min, i64* t_max)
{
    for (int j = 0; j < 2; ++j) {
        const i64 at_lo = coef * lo[j], at_hi = coef * hi[j];
        t_min[j] = coef < 0 ? at_hi : at_lo;
        t_max[j] = coef < 0 ? at_lo : at_hi;
    }
}

// Sums of the terms of three parameters over their 8 combinations of
// halves (bit 0 the first parameter, bit 2 the third).
inline void group_sums(const i64 (*t)[2], i64* sum)
{
    for (int i = 0; i < 8; ++i) sum[i] = t[0][i & 1] + t[1][(i >> 1) & 1] + t[2][(i >> 2) & 1];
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
// The same with four 64-bit lanes at a time.
__attribute__((target("avx2"))) std::uint64_t kept_children_avx2(const i64* abc_min,
                                                                 const i64* abc_max,
                                                                 const i64* def_min,
                                                                 const i64* def_max, i64 win_lo,
                                                                 i64 win_hi)
{
    const __m256i min0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(abc_min));
    const __m256i min1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(abc_min + 4));
    const __m256i max0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(abc_max));
    const __m256i max1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(abc_max + 4));
    std::uint64_t kept = 0;
    for (int d = 0; d < 8; ++d) {
        const __m256i top = _mm256_set1_epi64x(win_hi - def_min[d]);
        const __m256i bottom = _mm256_set1_epi64x(win_lo - def_max[d]);
        // A lane fails when abc_min > top or bottom > abc_max.
        const __m256i fail0 =
            _mm256_or_si256(_mm256_cmpgt_epi64(min0, top), _mm256_cmpgt_epi64(bottom, max0));
        const __m256i fail1 =
            _mm256_or_si256(_mm256_cmpgt_epi64(min1, top), _mm256_cmpgt_epi64(bottom, max1));
        const unsigned fails =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail0))) |
            (static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail1))) << 4);
        kept |= static_cast<std::uint64_t>(~fails & 0xffu) << (8 * d);
    }
    return kept;
}
#endif

} // namespace

void child_masks_begin(Run& run, int level)
{
    TricState& tr = run.tr;
    TricState::ChildMasks& cm = tr.child_masks[level];
    cm.active = 0;
    for (int r = 1; r <= 5; ++r)
        if (tr.rel_flag[r] == 1) return;
    cm.need = run.blnk.n_tolerated - run.baf.n_unindexed[level - 1];
    if (cm.need < 1 || cm.need > 255) return;
    if (cm.epoch <= 0 || cm.epoch == INT_MAX) {
        std::fill(cm.line_epoch, cm.line_epoch + max_lines + 1, 0);
        std::fill(cm.line_seen, cm.line_seen + max_lines + 1, 0);
        cm.epoch = 0;
    }
    ++cm.epoch;

    const float* plo = tr.box_lo[level - 1];
    const float* w = tr.width[level];
    const float qs = run.blnk.q_scale;
    for (int p = 1; p <= 6; ++p) {
        if (halved(tr, p)) {
            // The halves as the level loops make them.
            for (int j = 0; j < 2; ++j) {
                const float lo = plo[p] + static_cast<float>(j) * w[p];
                const float hi = lo + w[p];
                cm.half_lo[p][j] = tric_iq(qs, lo);
                cm.half_hi[p][j] = tric_iq(qs, hi);
            }
        } else {
            cm.half_lo[p][0] = cm.half_lo[p][1] = tr.ibox_lo[level][p];
            cm.half_hi[p][0] = cm.half_hi[p][1] = tr.ibox_hi[level][p];
        }
    }
    std::fill(cm.miss, cm.miss + 64, static_cast<unsigned char>(0));
    cm.active = 1;
}

bool child_masks_drop(Run& run, int level, const int* il, const int* ih)
{
    TricState::ChildMasks& cm = run.tr.child_masks[level];
    if (!cm.active) return false;
    const int c = child_of(cm, il, ih);
    if (c < 0 || cm.miss[c] < cm.need) return false;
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
        i64 t_min[7][2], t_max[7][2];
        for (int p = 1; p <= 6; ++p) terms(coef[p], cm.half_lo[p], cm.half_hi[p], t_min[p], t_max[p]);
        i64 abc_min[8], abc_max[8], def_min[8], def_max[8];
        group_sums(t_min + 1, abc_min);
        group_sums(t_max + 1, abc_max);
        group_sums(t_min + 4, def_min);
        group_sums(t_max + 4, def_max);
#if defined(__x86_64__)
        if (use_avx2) {
            kept |= kept_children_avx2(abc_min, abc_max, def_min, def_max, win_lo, win_hi);
            continue;
        }
#endif
        kept |= kept_children(abc_min, abc_max, def_min, def_max, win_lo, win_hi);
    }
    for (int c = 0; c < 64; ++c) cm.miss[c] += static_cast<unsigned char>(((kept >> c) & 1) == 0);
}

} // namespace korvex
