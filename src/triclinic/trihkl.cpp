// Candidate hkl lists of the triclinic search.
//
// trihkl builds the level-1 lists of a box from the index sets, trihklb
// rebuilds them when only F changed (the reflections with h*l = 0 come from
// the cache filled by trihkl; its later lines' part by the first trihklb
// that needs it when trihkl's box fell on the first lines), trihkl1 narrows
// the lists of level k - 1 to level k.  All line matching is integer; the
// sums are 64-bit because h^2 A can pass 2^31 for very small cells.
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

// Integer box in the order of the hkl routines' arguments.
struct IBox {
    i64 alo, blo, clo, dlo, elo, flo, ahi, bhi, chi, dhi, ehi, fhi;
};

// Lower and upper end of the contribution p * X over [X_lo, X_hi].
inline i64 tmin(i64 p, i64 lo, i64 hi) { return hkl_term_min(p, lo, hi); }
inline i64 tmax(i64 p, i64 lo, i64 hi) { return hkl_term_max(p, lo, hi); }

// A list that would pass max_cand entries keeps the count max_cand and the
// new triple replaces the last entry.
inline void append(Baf& baf, int level, int line, int h, int k, int l)
{
    int n = baf.n_cand[level][line] + 1;
    if (n > max_cand) n = max_cand;
    baf.h_cand[level][line][n] = static_cast<std::int16_t>(h);
    baf.k_cand[level][line][n] = static_cast<std::int16_t>(k);
    baf.l_cand[level][line][n] = static_cast<std::int16_t>(l);
    baf.n_cand[level][line] = n;
}

inline void append_cache(TricState& tr, int line, int h, int k, int l)
{
    int n = tr.n_hl0[line] + 1;
    if (n > max_cand) n = max_cand;
    tr.h_hl0[line][n] = static_cast<std::int16_t>(h);
    tr.k_hl0[line][n] = static_cast<std::int16_t>(k);
    tr.l_hl0[line][n] = static_cast<std::int16_t>(l);
    tr.n_hl0[line] = n;
}

inline bool matches(const TricState& tr, int j, i64 qmin, i64 qmax)
{
    return qmin <= tr.win_hi[j] && tr.win_lo[j] <= qmax;
}

IBox make_box(int a_lo, int b_lo, int c_lo, int d_lo, int e_lo, int f_lo, int a_hi, int b_hi,
              int c_hi, int d_hi, int e_hi, int f_hi)
{
    return IBox{a_lo, b_lo, c_lo, d_lo, e_lo, f_lo, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi};
}

int first_count(const Run& run)
{
    return std::min(run.tr.first_lines, run.jcount.n_merit);
}

// Where late_lines writes a reflection that reaches a line: the box's list
// (and the cache when h*l = 0), the list alone, or the cache alone.
enum class LateTo { list_and_cache, list, cache };

// First line of fll..nl whose late_max_hi reaches qmin (nl + 1 for none):
// from the line the bucket table gives for qmin's bucket, whose start lies
// at or below qmin, up to the first that reaches it.
inline int first_late_index(const TricState& tr, int fll, int nl, i64 qmin)
{
    if (tr.late_from != fll || tr.late_to != nl)
        return static_cast<int>(std::lower_bound(&tr.late_max_hi[fll], &tr.late_max_hi[nl] + 1, qmin) -
                                tr.late_max_hi);
    if (qmin <= tr.late_q0) return fll;
    if (qmin > tr.late_q1) return nl + 1;
    int j = tr.late_first[(qmin - tr.late_q0) >> tr.late_shift];
    while (tr.late_max_hi[j] < qmin) ++j;
    return j;
}

// Lines first_late_line..n_lines (ascending) and the set-aside lines
// n_merit down to n_lines + 1, for a reflection that passed the pre-test.
// The two helper arrays skip the lines whose window lies wholly below Qmin
// and end the scan once every later window lies above Qmax; the lines
// tested and their order are those of a plain scan.  `To`: where a
// reflection that reaches a line is written.
template <LateTo To>
inline void late_lines(Run& run, const TricHkl& r, i64 qmin, i64 qmax)
{
    TricState& tr = run.tr;
    const int fll = tr.first_late_line;
    const int nl = run.blnk.n_lines;
    const int nm = run.jcount.n_merit;
    if (fll <= nl && tr.win_lo[fll] <= qmax) {
        // First line whose running maximum of win_hi reaches qmin.
        for (int j = first_late_index(tr, fll, nl, qmin); j <= nl; ++j) {
            if (tr.late_min_lo[j] > qmax) break;
            if (matches(tr, j, qmin, qmax)) {
                if (To != LateTo::cache) append(run.baf, 1, j, r.h, r.k, r.l);
                if (To != LateTo::list && r.hl == 0) append_cache(tr, j, r.h, r.k, r.l);
            }
        }
    }
    if (nm != nl) {
        for (int j = nm; j >= nl + 1; --j) {
            if (j < fll) break;
            if (matches(tr, j, qmin, qmax)) {
                if (To != LateTo::cache) append(run.baf, 1, j, r.h, r.k, r.l);
                if (To != LateTo::list && r.hl == 0) append_cache(tr, j, r.h, r.k, r.l);
            }
        }
    }
}

// Pre-test of the first lines: the reflection's Q range meets the span of
// the windows of lines 1..nf.
inline bool first_pretest(const TricState& tr, int nf, i64 qmin, i64 qmax)
{
    return qmin <= tr.win_hi[nf] && tr.win_lo[1] <= qmax;
}

// Pre-test of the late lines: the reflection can reach the last sorted
// line's window and, when set-aside lines exist, the smallest of them.
inline bool late_pretest(const Run& run, i64 qmin, i64 qmax)
{
    const TricState& tr = run.tr;
    const int nl = run.blnk.n_lines;
    const int nm = run.jcount.n_merit;
    return qmin <= tr.win_hi[nl] && (nm <= nl || tr.win_lo[nm] <= qmax);
}

// The two pre-tests as the span [w_lo, w_hi] that a Q range must meet.
inline void first_span(const TricState& tr, int nf, HklFilter& f)
{
    f.w_lo = tr.win_lo[1];
    f.w_hi = tr.win_hi[nf];
}
inline void late_span(const Run& run, HklFilter& f)
{
    const TricState& tr = run.tr;
    const int nl = run.blnk.n_lines;
    const int nm = run.jcount.n_merit;
    f.w_lo = nm <= nl ? LLONG_MIN : tr.win_lo[nm];
    f.w_hi = tr.win_hi[nl];
}

// Reflections of a set (positions in set order) whose Q range over the box
// passes a pre-test: the A..D range `abcd_min` / `abcd_max` plus the E and F
// terms.
template <class Span>
int passing(const TricState& tr, const TricState::HklCoefs& co, const i64* abcd_min,
            const i64* abcd_max, const IBox& b, i64 f_lo, i64 f_hi, int n, int* out, Span span)
{
    HklFilter f{abcd_min, abcd_max, co.kl, static_cast<int>(b.elo), static_cast<int>(b.ehi), co.hl,
                static_cast<int>(f_lo), static_cast<int>(f_hi), 0, 0};
    span(f);
    return hkl_filter(f, n, out, tr.hkl_filter_scalar != 0);
}

// Q range of the A, B, C and D terms of each reflection of `set`.
void abcd_ranges(const IBox& b, const TricHkl* set, int n, i64* qmin, i64* qmax)
{
    for (int i = 0; i < n; ++i) {
        const TricHkl& r = set[i];
        qmin[i] = r.hh * b.alo + r.kk * b.blo + r.ll * b.clo + tmin(r.hk, b.dlo, b.dhi);
        qmax[i] = r.hh * b.ahi + r.kk * b.bhi + r.ll * b.chi + tmax(r.hk, b.dlo, b.dhi);
    }
}

// Makes the A..D ranges of two sets current for the box.
const TricState::AbcdRanges& ensure_abcd(TricState::AbcdRanges& c, const IBox& b,
                                         const TricHkl* small, int n_small, const TricHkl* large,
                                         int n_large)
{
    const int key[8] = {static_cast<int>(b.alo), static_cast<int>(b.blo), static_cast<int>(b.clo),
                        static_cast<int>(b.dlo), static_cast<int>(b.ahi), static_cast<int>(b.bhi),
                        static_cast<int>(b.chi), static_cast<int>(b.dhi)};
    if (c.valid && std::equal(key, key + 8, c.box)) return c;
    abcd_ranges(b, small, n_small, c.min_small, c.max_small);
    abcd_ranges(b, large, n_large, c.min_large, c.max_large);
    std::copy(key, key + 8, c.box);
    c.valid = 1;
    return c;
}

// The reflections of a set whose Q range over the F range [f_lo, f_hi]
// passes a pre-test (set indices, in set order, in `live`), with their Q
// range without the F term and their h*l, packed in the same order.
template <class Span>
int live_reflections(const TricState& tr, const TricHkl* set, const TricState::HklCoefs& co,
                     const i64* abcd_min, const i64* abcd_max, const IBox& b, int n, int* live,
                     i64* base_min, i64* base_max, i64* live_hl, Span span)
{
    const int n_live = passing(tr, co, abcd_min, abcd_max, b, tr.f_span_ilo, tr.f_span_ihi, n, live, span);
    for (int i = 0; i < n_live; ++i) {
        const int m = live[i];
        base_min[i] = abcd_min[m] + tmin(set[m].kl, b.elo, b.ehi);
        base_max[i] = abcd_max[m] + tmax(set[m].kl, b.elo, b.ehi);
        live_hl[i] = set[m].hl;
    }
    return n_live;
}

// Makes the F-free ranges of the h*l != 0 sets, and the reflections of
// them that can reach their lines in the current F loop, current for the
// A..E box.
void ensure_hl_bases(const Run& run, TricState& tr, const IBox& b)
{
    const int key[12] = {static_cast<int>(b.alo), static_cast<int>(b.blo), static_cast<int>(b.clo),
                         static_cast<int>(b.dlo), static_cast<int>(b.elo), static_cast<int>(b.ahi),
                         static_cast<int>(b.bhi), static_cast<int>(b.chi), static_cast<int>(b.dhi),
                         static_cast<int>(b.ehi), tr.f_span_ilo,        tr.f_span_ihi};
    if (tr.hl_base_valid && std::equal(key, key + 12, tr.hl_base_box)) return;
    const TricState::AbcdRanges& c = ensure_abcd(tr.hl_abcd, b, tr.set_hl_small, tr.n_hl_small,
                                                 tr.set_hl_large, tr.n_hl_large);
    const int nf = first_count(run);
    tr.n_hl_live_small = live_reflections(
        tr, tr.set_hl_small, tr.coef_hl_small, c.min_small, c.max_small, b, tr.n_hl_small,
        tr.hl_live_small, tr.hl_base_min_small, tr.hl_base_max_small, tr.hl_live_hl_small,
        [&](HklFilter& f) { first_span(tr, nf, f); });
    tr.n_hl_live_large = live_reflections(
        tr, tr.set_hl_large, tr.coef_hl_large, c.min_large, c.max_large, b, tr.n_hl_large,
        tr.hl_live_large, tr.hl_base_min_large, tr.hl_base_max_large, tr.hl_live_hl_large,
        [&](HklFilter& f) { late_span(run, f); });
    std::copy(key, key + 12, tr.hl_base_box);
    tr.hl_base_valid = 1;
}

void add_set(TricHkl* set, TricState::HklCoefs& co, int& n, int h_max, int k_max, int l_max,
             int sum_max, bool hl_only)
{
    n = 0;
    for (int h = hl_only ? 1 : 0; h <= h_max; ++h) {
        for (int k = (h == 0 ? 0 : -k_max); k <= k_max; ++k) {
            for (int l = (h == 0 && k == 0 ? 1 : -l_max); l <= l_max; ++l) {
                if (hl_only && l == 0) continue;
                int s = (h < 0 ? -h : h) + (k < 0 ? -k : k) + (l < 0 ? -l : l);
                if (s > sum_max) continue;
                if (n >= tric_max_hkl) return;
                co.kl[n] = k * l;
                co.hl[n] = h * l;
                set[n++] = TricHkl{h, k, l, h * h, k * k, l * l, h * k, k * l, h * l};
            }
        }
    }
}

// The bucket table of first_late_index over lines fll..nl: the buckets,
// 2^late_shift wide, cover late_max_hi[fll]..late_max_hi[nl].
void late_table(TricState& tr, int fll, int nl)
{
    tr.late_from = 1;
    tr.late_to = 0;
    if (fll > nl) return;
    const i64 q0 = tr.late_max_hi[fll], q1 = tr.late_max_hi[nl];
    int shift = 0;
    while (((q1 - q0) >> shift) >= TricState::late_buckets) ++shift;
    int j = fll;
    for (int b = 0; b <= TricState::late_buckets; ++b) {
        const i64 q = q0 + (static_cast<i64>(b) << shift);
        while (j <= nl && tr.late_max_hi[j] < q) ++j;
        tr.late_first[b] = j;
    }
    tr.late_q0 = q0;
    tr.late_q1 = q1;
    tr.late_shift = shift;
    tr.late_from = fll;
    tr.late_to = nl;
}

} // namespace

void tric_tables(Run& run)
{
    TricState& tr = run.tr;
    const BLNK& b = run.blnk;
    add_set(tr.set_small, tr.coef_small, tr.n_small, b.h_max_first, b.k_max_first, b.l_max_first, 6,
            false);
    add_set(tr.set_large, tr.coef_large, tr.n_large, b.h_max_second, b.k_max_second, b.l_max_second,
            9, false);
    add_set(tr.set_hl_small, tr.coef_hl_small, tr.n_hl_small, b.h_max_first, b.k_max_first,
            b.l_max_first, 9, true);
    add_set(tr.set_hl_large, tr.coef_hl_large, tr.n_hl_large, b.h_max_second, b.k_max_second,
            b.l_max_second, 9, true);
    tr.n_large_hl0 = 0;
    for (int n = 0; n < tr.n_large; ++n)
        if (tr.set_large[n].hl == 0) tr.large_hl0[tr.n_large_hl0++] = n;
    tr.hl_base_valid = 0; // the sets changed: their partial ranges are stale
    tr.abcd.valid = 0;
    tr.hl_abcd.valid = 0;

    for (int j = 1; j <= max_lines; ++j) {
        tr.win_lo[j] = static_cast<i64>(b.iq_obs[j]) - b.idq_obs[j];
        tr.win_hi[j] = static_cast<i64>(b.iq_obs[j]) + b.idq_obs[j];
        tr.late_max_hi[j] = LLONG_MAX;
        tr.late_min_lo[j] = LLONG_MIN;
    }
    const int fll = std::max(tr.first_late_line, 1);
    const int nl = std::min(b.n_lines, max_lines);
    if (fll <= nl) {
        tr.late_max_hi[fll] = tr.win_hi[fll];
        for (int j = fll + 1; j <= nl; ++j)
            tr.late_max_hi[j] = std::max(tr.late_max_hi[j - 1], tr.win_hi[j]);
        tr.late_min_lo[nl] = tr.win_lo[nl];
        for (int j = nl - 1; j >= fll; --j)
            tr.late_min_lo[j] = std::min(tr.late_min_lo[j + 1], tr.win_lo[j]);
    }
    late_table(tr, fll, nl);
}

void trihkl(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
            int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const IBox box = make_box(a_lo, b_lo, c_lo, d_lo, e_lo, f_lo, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi);
    const int nm = run.jcount.n_merit;
    const int nf = first_count(run);

    tr.hl_cache_state = 0;
    baf.n_unindexed[1] = 0;
    for (int j = 1; j <= nm; ++j) {
        baf.n_cand[1][j] = 0;
        tr.n_hl0[j] = 0;
    }

    const TricState::AbcdRanges& c =
        ensure_abcd(tr.abcd, box, tr.set_small, tr.n_small, tr.set_large, tr.n_large);
    // Q range of reflection n of a set: its A..D range plus the E and F terms.
    const auto q_of = [&box](const TricHkl& r, const i64* lo_abcd, const i64* hi_abcd, int n,
                             i64& qmin, i64& qmax) {
        qmin = lo_abcd[n] + tmin(r.kl, box.elo, box.ehi) + tmin(r.hl, box.flo, box.fhi);
        qmax = hi_abcd[n] + tmax(r.kl, box.elo, box.ehi) + tmax(r.hl, box.flo, box.fhi);
    };
    int pass[tric_max_hkl];

    // Small set, lines 1..first_lines.
    const int n_small = passing(tr, tr.coef_small, c.min_small, c.max_small, box, box.flo, box.fhi,
                                tr.n_small, pass, [&](HklFilter& f) { first_span(tr, nf, f); });
    for (int i = 0; i < n_small; ++i) {
        const int n = pass[i];
        const TricHkl& r = tr.set_small[n];
        i64 qmin, qmax;
        q_of(r, c.min_small, c.max_small, n, qmin, qmax);
        for (int j = 1; j <= nf; ++j) {
            if (matches(tr, j, qmin, qmax)) {
                append(baf, 1, j, r.h, r.k, r.l);
                if (r.hl == 0) append_cache(tr, j, r.h, r.k, r.l);
            }
        }
    }
    for (int j = 1; j <= nf; ++j) {
        if (baf.n_unindexed[1] == run.blnk.n_tolerated) break;
        if (baf.n_cand[1][j] == 0) ++baf.n_unindexed[1];
    }

    // Large set, later lines, unless the first lines drop the box (the box
    // tests read no list then): the cache of the later lines is made by the
    // first box of the F loop that gets past the first lines.
    tr.hl_cache_late = 0;
    if (baf.n_unindexed[1] >= run.blnk.n_tolerated) return;
    tr.hl_cache_late = 1;
    const int n_large = passing(tr, tr.coef_large, c.min_large, c.max_large, box, box.flo, box.fhi,
                                tr.n_large, pass, [&](HklFilter& f) { late_span(run, f); });
    for (int i = 0; i < n_large; ++i) {
        const int n = pass[i];
        const TricHkl& r = tr.set_large[n];
        i64 qmin, qmax;
        q_of(r, c.min_large, c.max_large, n, qmin, qmax);
        late_lines<LateTo::list_and_cache>(run, r, qmin, qmax);
    }
}

namespace {

// Counts the empty lists of lines 1..nf after the h*l != 0 reflections of
// trihklb; true when the box has lost as many lines as it may.
bool first_lines_drop(Run& run, int nf)
{
    Baf& baf = run.baf;
    for (int j = 1; j <= nf; ++j) {
        if (baf.n_cand[1][j] == 0) {
            ++baf.n_unindexed[1];
            if (baf.n_unindexed[1] == run.blnk.n_tolerated) {
                run.tr.first_drop_line = j;
                return true;
            }
        }
    }
    return false;
}

// The hint test of the first lines: when a single empty line drops the box,
// the line that dropped the last box is tried first.  Its list is empty
// when the cache holds nothing for it and no live reflection of the small
// set both passes the pre-test of the first lines and meets its window,
// that is meets the common part of the span and the window.  A box dropped
// here is dropped by the plain count too (whose lists are then never read);
// true when it is, with the count of the plain routine set.
bool first_hint_drops(Run& run, const IBox& box, int nf)
{
    TricState& tr = run.tr;
    const int j = tr.first_drop_line;
    if (run.blnk.n_tolerated != 1 || j < 1 || j > nf || tr.n_hl0[j] != 0) return false;
    HklFilter f{tr.hl_base_min_small, tr.hl_base_max_small, tr.hl_live_hl_small,
                static_cast<int>(box.flo), static_cast<int>(box.fhi), nullptr, 0, 0, 0, 0};
    first_span(tr, nf, f);
    f.w_lo = std::max(f.w_lo, tr.win_lo[j]);
    f.w_hi = std::min(f.w_hi, tr.win_hi[j]);
    if (hkl_filter_any(f, tr.n_hl_live_small, tr.hkl_filter_scalar != 0)) return false;
    run.baf.n_unindexed[1] = 1;
    return true;
}

// The later lines' part of the cache, as trihkl makes it (the reflections
// of the large set with h*l = 0, in set order, whose Q range does not depend
// on F), and the lists of the box's later lines started from it.
void cache_late_lines(Run& run, const IBox& box, int nf)
{
    TricState& tr = run.tr;
    const TricState::AbcdRanges& c =
        ensure_abcd(tr.abcd, box, tr.set_small, tr.n_small, tr.set_large, tr.n_large);
    for (int i = 0; i < tr.n_large_hl0; ++i) {
        const int n = tr.large_hl0[i];
        const TricHkl& r = tr.set_large[n];
        const i64 qmin = c.min_large[n] + tmin(r.kl, box.elo, box.ehi);
        const i64 qmax = c.max_large[n] + tmax(r.kl, box.elo, box.ehi);
        if (!late_pretest(run, qmin, qmax)) continue;
        late_lines<LateTo::cache>(run, r, qmin, qmax);
    }
    for (int j = nf + 1; j <= run.jcount.n_merit; ++j) run.baf.n_cand[1][j] = tr.n_hl0[j];
    tr.hl_cache_late = 1;
}

// The hint test of the later lines: when one more empty line drops the box
// (the box tests count the lines first_late_line..n_merit after those of
// trihklb), the line that would have dropped the last box is tried first.
// Its list is empty when the cache holds nothing for it and no live
// reflection of the large set passes every test that late_lines puts
// before appending to it: the pre-test of the later lines, for a sorted
// line the lowest later window, and its window.  True when the box is
// dropped, with a count that the box tests drop it at.
bool late_hint_drops(Run& run, const IBox& box)
{
    TricState& tr = run.tr;
    const int j = tr.late_drop_line;
    const int n_tol = run.blnk.n_tolerated;
    const int fll = tr.first_late_line, nl = run.blnk.n_lines;
    if (run.baf.n_unindexed[1] + 1 < n_tol || j < fll || j > run.jcount.n_merit || tr.n_hl0[j] != 0)
        return false;
    HklFilter f{tr.hl_base_min_large, tr.hl_base_max_large, tr.hl_live_hl_large,
                static_cast<int>(box.flo), static_cast<int>(box.fhi), nullptr, 0, 0, 0, 0};
    late_span(run, f);
    f.w_lo = std::max(f.w_lo, tr.win_lo[j]);
    if (j <= nl) f.w_lo = std::max(f.w_lo, tr.win_lo[fll]);
    f.w_hi = std::min(f.w_hi, tr.win_hi[j]);
    if (hkl_filter_any(f, tr.n_hl_live_large, tr.hkl_filter_scalar != 0)) return false;
    run.baf.n_unindexed[1] = n_tol;
    return true;
}

// After the later lines' lists of a box are built: the first later line
// whose empty list the box tests would count as the one that drops it.
void late_hint_learn(Run& run)
{
    const Baf& baf = run.baf;
    TricState& tr = run.tr;
    if (baf.n_unindexed[1] + 1 < run.blnk.n_tolerated) return;
    for (int j = tr.first_late_line; j <= run.jcount.n_merit; ++j) {
        if (baf.n_cand[1][j] == 0) {
            tr.late_drop_line = j;
            return;
        }
    }
}

// trihklb for an F box outside the F loop's range: every reflection of the
// two h*l != 0 sets is tried, from the A..D ranges that ensure_hl_bases made
// current for the box.
void trihklb_outside_span(Run& run, const IBox& box)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const int nf = first_count(run);
    const TricState::AbcdRanges& c = tr.hl_abcd;
    const auto q_of = [&box](const TricHkl& r, i64 abcd_min, i64 abcd_max, i64& qmin, i64& qmax) {
        qmin = abcd_min + tmin(r.kl, box.elo, box.ehi) + tmin(r.hl, box.flo, box.fhi);
        qmax = abcd_max + tmax(r.kl, box.elo, box.ehi) + tmax(r.hl, box.flo, box.fhi);
    };
    for (int n = 0; n < tr.n_hl_small; ++n) {
        const TricHkl& r = tr.set_hl_small[n];
        i64 qmin, qmax;
        q_of(r, c.min_small[n], c.max_small[n], qmin, qmax);
        if (!first_pretest(tr, nf, qmin, qmax)) continue;
        for (int j = 1; j <= nf; ++j)
            if (matches(tr, j, qmin, qmax)) append(baf, 1, j, r.h, r.k, r.l);
    }
    if (first_lines_drop(run, nf)) return;
    if (!tr.hl_cache_late) cache_late_lines(run, box, nf);
    for (int n = 0; n < tr.n_hl_large; ++n) {
        const TricHkl& r = tr.set_hl_large[n];
        i64 qmin, qmax;
        q_of(r, c.min_large[n], c.max_large[n], qmin, qmax);
        if (!late_pretest(run, qmin, qmax)) continue;
        late_lines<LateTo::list>(run, r, qmin, qmax);
    }
}

} // namespace

void trihklb(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
             int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const IBox box = make_box(a_lo, b_lo, c_lo, d_lo, e_lo, f_lo, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi);
    const int nm = run.jcount.n_merit;
    const int nf = first_count(run);

    baf.n_unindexed[1] = 0;
    for (int j = 1; j <= nm; ++j) baf.n_cand[1][j] = tr.n_hl0[j];
    ensure_hl_bases(run, tr, box);

    // Only the reflections that can pass the pre-test somewhere in the F
    // loop's range are tried, with their ranges packed by ensure_hl_bases.
    // A box outside that range (none is) tries every reflection.
    if (!(box.flo >= tr.f_span_ilo && box.fhi <= tr.f_span_ihi)) {
        trihklb_outside_span(run, box);
        return;
    }
    if (first_hint_drops(run, box, nf)) return;
    int pass[tric_max_hkl];
    HklFilter f{tr.hl_base_min_small, tr.hl_base_max_small, tr.hl_live_hl_small,
                static_cast<int>(box.flo), static_cast<int>(box.fhi), nullptr, 0, 0, 0, 0};
    first_span(tr, nf, f);
    const int n_small = hkl_filter(f, tr.n_hl_live_small, pass, tr.hkl_filter_scalar != 0);
    for (int i = 0; i < n_small; ++i) {
        const int m = pass[i];
        const TricHkl& r = tr.set_hl_small[tr.hl_live_small[m]];
        const i64 qmin = tr.hl_base_min_small[m] + tmin(r.hl, box.flo, box.fhi);
        const i64 qmax = tr.hl_base_max_small[m] + tmax(r.hl, box.flo, box.fhi);
        for (int j = 1; j <= nf; ++j)
            if (matches(tr, j, qmin, qmax)) append(baf, 1, j, r.h, r.k, r.l);
    }
    if (first_lines_drop(run, nf)) return;
    if (!tr.hl_cache_late) cache_late_lines(run, box, nf);
    if (late_hint_drops(run, box)) return;

    f = HklFilter{tr.hl_base_min_large, tr.hl_base_max_large, tr.hl_live_hl_large,
                  static_cast<int>(box.flo), static_cast<int>(box.fhi), nullptr, 0, 0, 0, 0};
    late_span(run, f);
    const int n_large = hkl_filter(f, tr.n_hl_live_large, pass, tr.hkl_filter_scalar != 0);
    for (int i = 0; i < n_large; ++i) {
        const int m = pass[i];
        const TricHkl& r = tr.set_hl_large[tr.hl_live_large[m]];
        const i64 qmin = tr.hl_base_min_large[m] + tmin(r.hl, box.flo, box.fhi);
        const i64 qmax = tr.hl_base_max_large[m] + tmax(r.hl, box.flo, box.fhi);
        late_lines<LateTo::list>(run, r, qmin, qmax);
    }
    late_hint_learn(run);
}

void tric_copy_cache(Run& run)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    for (int j = 1; j <= nm; ++j) {
        const int n = tr.n_hl0[j];
        for (int m = 1; m <= n; ++m) {
            baf.h_cand[1][j][m] = tr.h_hl0[j][m];
            baf.k_cand[1][j][m] = tr.k_hl0[j][m];
            baf.l_cand[1][j][m] = tr.l_hl0[j][m];
        }
    }
}

namespace {

// Q range of a reflection of indices (h, k, l) over the box: each cross term
// takes its lower or upper parameter bound by the sign of its index product.
// Both products are formed and one is selected, which compiles without
// branches.
struct HklRange {
    i64 qmin, qmax;
};

inline i64 pick(bool neg, i64 a, i64 b) { return neg ? b : a; }

inline HklRange hkl_range(const IBox& b, i64 h, i64 k, i64 l)
{
    const i64 hk = h * k, kl = k * l, hl = h * l;
    const i64 sq = h * h * b.alo + k * k * b.blo + l * l * b.clo;
    const i64 sq_hi = h * h * b.ahi + k * k * b.bhi + l * l * b.chi;
    const i64 dlo = hk * b.dlo, dhi = hk * b.dhi;
    const i64 elo = kl * b.elo, ehi = kl * b.ehi;
    const i64 flo = hl * b.flo, fhi = hl * b.fhi;
    return {sq + pick(hk < 0, dlo, dhi) + pick(kl < 0, elo, ehi) + pick(hl < 0, flo, fhi),
            sq_hi + pick(hk < 0, dhi, dlo) + pick(kl < 0, ehi, elo) + pick(hl < 0, fhi, flo)};
}

#if defined(__x86_64__)
#define KX_AVX2 __attribute__((target("avx2")))

// The box's bounds in every 64-bit lane.
struct BoxLanes {
    __m256i alo, blo, clo, dlo, elo, flo, ahi, bhi, chi, dhi, ehi, fhi;
};

KX_AVX2 inline BoxLanes box_lanes(const IBox& b)
{
    return {_mm256_set1_epi64x(b.alo), _mm256_set1_epi64x(b.blo), _mm256_set1_epi64x(b.clo),
            _mm256_set1_epi64x(b.dlo), _mm256_set1_epi64x(b.elo), _mm256_set1_epi64x(b.flo),
            _mm256_set1_epi64x(b.ahi), _mm256_set1_epi64x(b.bhi), _mm256_set1_epi64x(b.chi),
            _mm256_set1_epi64x(b.dhi), _mm256_set1_epi64x(b.ehi), _mm256_set1_epi64x(b.fhi)};
}

// Four consecutive 16-bit indices of a list.
KX_AVX2 inline __m128i load4(const std::int16_t* s)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
}

// hkl_range of four consecutive reflections of a list (slots m..m+3, their
// indices loaded by load4) against the window [lo, hi]: bit i set when
// reflection m + i meets it.  Each lane is exact: the index products are at
// most 2^30 in magnitude, the box bounds 32-bit integers, and
// _mm256_mul_epi32 multiplies the low 32 bits of each lane (signed) into 64.
KX_AVX2 inline unsigned meets4(__m128i hs, __m128i ks, __m128i ls, const BoxLanes& b, __m256i lo,
                               __m256i hi)
{
    const __m256i h = _mm256_cvtepi16_epi64(hs);
    const __m256i k = _mm256_cvtepi16_epi64(ks);
    const __m256i l = _mm256_cvtepi16_epi64(ls);
    const __m256i hh = _mm256_mul_epi32(h, h), kk = _mm256_mul_epi32(k, k), ll = _mm256_mul_epi32(l, l);
    __m256i qmin = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(hh, b.alo), _mm256_mul_epi32(kk, b.blo)),
                                    _mm256_mul_epi32(ll, b.clo));
    __m256i qmax = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(hh, b.ahi), _mm256_mul_epi32(kk, b.bhi)),
                                    _mm256_mul_epi32(ll, b.chi));
    hkl_add_terms_avx2(_mm256_mul_epi32(h, k), b.dlo, b.dhi, qmin, qmax);
    hkl_add_terms_avx2(_mm256_mul_epi32(k, l), b.elo, b.ehi, qmin, qmax);
    hkl_add_terms_avx2(_mm256_mul_epi32(h, l), b.flo, b.fhi, qmin, qmax);
    const __m256i fail = _mm256_or_si256(_mm256_cmpgt_epi64(qmin, hi), _mm256_cmpgt_epi64(lo, qmax));
    return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fail))) & 0xfu;
}

KX_AVX2 inline unsigned meets4(const std::int16_t* hs, const std::int16_t* ks, const std::int16_t* ls,
                               const BoxLanes& b, __m256i lo, __m256i hi)
{
    return meets4(load4(hs), load4(ks), load4(ls), b, lo, hi);
}

// Byte shuffles that move the 16-bit lanes of a group of four whose bits
// are set in the index (0..15) to the front, in order, and zero the rest;
// and the number of those lanes.
struct PackFour {
    alignas(16) std::uint8_t shuffle[16][16];
    std::uint8_t count[16];
};

constexpr PackFour make_pack_four()
{
    PackFour t{};
    for (int bits = 0; bits < 16; ++bits) {
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            if (((bits >> i) & 1) == 0) continue;
            t.shuffle[bits][2 * n] = static_cast<std::uint8_t>(2 * i);
            t.shuffle[bits][2 * n + 1] = static_cast<std::uint8_t>(2 * i + 1);
            ++n;
        }
        for (int q = 2 * n; q < 16; ++q) t.shuffle[bits][q] = 0x80;
        t.count[bits] = static_cast<std::uint8_t>(n);
    }
    return t;
}

constexpr PackFour pack_four = make_pack_four();

// The lanes of `v` whose bits are set, written from slot `at` on (four
// slots are written; those past the packed lanes are zeroed).
KX_AVX2 inline void store_packed(std::int16_t* at, __m128i v, unsigned bits)
{
    const __m128i sh = _mm_load_si128(reinterpret_cast<const __m128i*>(pack_four.shuffle[bits]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(v, sh));
}

// The vector path reads the slots of a list four at a time from slot 1: the
// last group of a list ends at slot max_cand at most, inside the list's
// array.  The slots past the list's count hold earlier entries or zeros;
// their lanes' results are not used.
static_assert(max_cand % 4 == 0, "a list's groups of four end inside its array");

inline unsigned lanes_in(int np, int m) { return np - m >= 3 ? 0xfu : (1u << (np - m + 1)) - 1u; }
#endif

// True when some reflection of the parent list of line j keeps it indexed.
inline bool line_kept(const Baf& baf, const TricState& tr, const IBox& box, int k, int j)
{
    const int np = baf.n_cand[k - 1][j];
    const std::int16_t* hs = baf.h_cand[k - 1][j];
    const std::int16_t* ks = baf.k_cand[k - 1][j];
    const std::int16_t* ls = baf.l_cand[k - 1][j];
    const i64 lo = tr.win_lo[j], hi = tr.win_hi[j];
    for (int m = 1; m <= np; ++m) {
        const HklRange q = hkl_range(box, hs[m], ks[m], ls[m]);
        if (q.qmin <= hi && lo <= q.qmax) return true;
    }
    return false;
}

} // namespace

namespace {

// Line j's list at level k - 1 and where its narrowed list goes.
struct NarrowedLine {
    int np;
    const std::int16_t *hs, *ks, *ls;
    std::int16_t *ho, *ko, *lo;
};

inline NarrowedLine narrowed_line(Baf& baf, int k, int j)
{
    return {baf.n_cand[k - 1][j], baf.h_cand[k - 1][j], baf.k_cand[k - 1][j], baf.l_cand[k - 1][j],
            baf.h_cand[k][j],     baf.k_cand[k][j],     baf.l_cand[k][j]};
}

// Line j's narrowed list has n entries: its count is set, and an empty list
// that brings the empty lines to the tolerated count drops the box (true).
inline bool line_drops(Run& run, int k, int j, int n, int n_tol)
{
    Baf& baf = run.baf;
    baf.n_cand[k][j] = n;
    if (n != 0) return false;
    if (++baf.n_unindexed[k] != n_tol) return false;
    run.tr.drop_line[k] = j;
    return true;
}

#if defined(__x86_64__)
inline bool use_vectors(const TricState& tr) { return !tr.narrow_scalar && cpu_has_avx2(); }

// line_kept four reflections at a time.
KX_AVX2 bool line_kept_avx2(const Baf& baf, const TricState& tr, const IBox& box, int k, int j)
{
    const int np = baf.n_cand[k - 1][j];
    const std::int16_t* hs = baf.h_cand[k - 1][j];
    const std::int16_t* ks = baf.k_cand[k - 1][j];
    const std::int16_t* ls = baf.l_cand[k - 1][j];
    const BoxLanes b = box_lanes(box);
    const __m256i lo = _mm256_set1_epi64x(tr.win_lo[j]), hi = _mm256_set1_epi64x(tr.win_hi[j]);
    for (int m = 1; m <= np; m += 4)
        if (meets4(hs + m, ks + m, ls + m, b, lo, hi) & lanes_in(np, m)) return true;
    return false;
}

// narrow_lists four reflections at a time; the lists and counts are those
// of the plain loop (the slots past a list's count, which nothing reads,
// may differ): the entries of a group of four that match are packed and
// written at once.
KX_AVX2 void narrow_lists_avx2(Run& run, const IBox& box, int k)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    const int n_tol = run.blnk.n_tolerated;
    const BoxLanes b = box_lanes(box);
    baf.n_unindexed[k] = baf.n_unindexed[k - 1];
    for (int j = 1; j <= nm; ++j) {
        baf.n_cand[k][j] = 0;
        const NarrowedLine x = narrowed_line(baf, k, j);
        if (x.np == 0) continue;
        const __m256i lo = _mm256_set1_epi64x(tr.win_lo[j]), hi = _mm256_set1_epi64x(tr.win_hi[j]);
        int n = 0;
        for (int m = 1; m <= x.np; m += 4) {
            const __m128i h4 = load4(x.hs + m), k4 = load4(x.ks + m), l4 = load4(x.ls + m);
            const unsigned bits = meets4(h4, k4, l4, b, lo, hi) & lanes_in(x.np, m);
            // n + 1 <= m: the four slots written end at m + 3 <= max_cand.
            store_packed(x.ho + n + 1, h4, bits);
            store_packed(x.ko + n + 1, k4, bits);
            store_packed(x.lo + n + 1, l4, bits);
            n += pack_four.count[bits];
        }
        if (line_drops(run, k, j, n, n_tol)) return;
    }
}
#else
inline bool use_vectors(const TricState&) { return false; }
inline bool line_kept_avx2(const Baf&, const TricState&, const IBox&, int, int) { return false; }
inline void narrow_lists_avx2(Run&, const IBox&, int) {}
#endif

// The hint test: when one more empty line drops the child, the line that
// dropped the last child of the same level is tried first; a child that
// loses it is dropped without building any list.  True when it is dropped.
bool hint_drops(Run& run, const IBox& box, int k)
{
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const int hint = tr.drop_line[k];
    const bool one_more_drops = baf.n_unindexed[k - 1] + 1 >= run.blnk.n_tolerated;
    if (one_more_drops && hint >= 1 && hint <= run.jcount.n_merit && baf.n_cand[k - 1][hint] != 0 &&
        !(use_vectors(tr) ? line_kept_avx2(baf, tr, box, k, hint) : line_kept(baf, tr, box, k, hint))) {
        baf.n_unindexed[k] = baf.n_unindexed[k - 1] + 1;
        return true;
    }
    return false;
}

// The lists of level k narrowed from those of level k - 1, line by line in
// order, until the empty lines reach the tolerated count.
void narrow_lists(Run& run, const IBox& box, int k)
{
    if (use_vectors(run.tr)) {
        narrow_lists_avx2(run, box, k);
        return;
    }
    TricState& tr = run.tr;
    Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    const int n_tol = run.blnk.n_tolerated;
    baf.n_unindexed[k] = baf.n_unindexed[k - 1];
    for (int j = 1; j <= nm; ++j) {
        baf.n_cand[k][j] = 0;
        const NarrowedLine x = narrowed_line(baf, k, j);
        if (x.np == 0) continue;
        const i64 lo = tr.win_lo[j], hi = tr.win_hi[j];
        int n = 0;
        for (int m = 1; m <= x.np; ++m) {
            const HklRange q = hkl_range(box, x.hs[m], x.ks[m], x.ls[m]);
            // Written always, counted only on a match: no branch on the
            // outcome.  n never passes the parent's count (at most max_cand),
            // so slot n + 1 exists.
            x.ho[n + 1] = x.hs[m];
            x.ko[n + 1] = x.ks[m];
            x.lo[n + 1] = x.ls[m];
            n += (q.qmin <= hi) & (lo <= q.qmax);
        }
        if (line_drops(run, k, j, n, n_tol)) return;
    }
}

IBox box_of(const int* il, const int* ih)
{
    return make_box(il[1], il[2], il[3], il[4], il[5], il[6], ih[1], ih[2], ih[3], ih[4], ih[5], ih[6]);
}

} // namespace

// Most children of a box are dropped, and most of those at the first line
// whose list empties: the hint test catches them (see hint_drops).  Whether
// a child is dropped does not depend on the order in which its lines are
// tried, and the lists and the count of a dropped child are never read, so
// the result is that of the plain sweep over the lines in order.
void trihkl1(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
             int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi, int& level)
{
    const IBox box = make_box(a_lo, b_lo, c_lo, d_lo, e_lo, f_lo, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi);
    if (hint_drops(run, box, level)) return;
    narrow_lists(run, box, level);
}

bool trihkl1_hint_drops(Run& run, const int* il, const int* ih, int level)
{
    return hint_drops(run, box_of(il, ih), level);
}

void trihkl1_past_hint(Run& run, const int* il, const int* ih, int level)
{
    narrow_lists(run, box_of(il, ih), level);
}

} // namespace korvex
