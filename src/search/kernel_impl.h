// Shared machinery of the line-matching kernel and of the dichotomy searches.
//
// How a crystal system plugs in
// -----------------------------
// 1. Q-range policy.  A small struct that holds the integer coefficient
//    bounds of one box and gives the integer Q range of (h,k,l) over it:
//
//        struct MyBox {
//            void range(int h, int k, int l, long long& q_lo, long long& q_hi) const;
//        };
//
//    q_lo / q_hi are the least / greatest calculated Q (scale 1.0e8) of the
//    reflection over the whole box.  Keep it integer where the form allows;
//    sums are 64-bit so that large indices on short edges cannot overflow.
//
// 2. Levels 2 to 7: `refine_lists(run, box, level)` re-tests the parent
//    level's lists of every line with the box's windows, keeps the parent's
//    order and counts the lines that lose all candidates (early return when
//    the count reaches n_tolerated).
//
// 3. Level 1: `level1_lists(run, enumerate)`.  `enumerate` is a generic
//    lambda  [&](auto& pass, int h_max, int k_max, int l_max) { ... }  that
//    runs the system's own index loops (ranges and cut-offs) and, for each
//    (h,k,l) other than (0,0,0), does
//
//        box.range(h, k, l, q_lo, q_hi);
//        if (pass.beyond(q_lo)) break;        // cut-off on the reference line
//        pass.take(h, k, l, q_lo, q_hi);      // shortcuts, line tests, append
//
//    (a k-loop cut-off tests pass.beyond() on the h,k part of the lower Q).
//    The skeleton resets the level-1 lists, runs the first pass (lines 1-5,
//    first-pass bounds), counts lines 1-5 with the early return, and runs the
//    second pass (lines 6 to n_merit, second-pass bounds).  Lines 6 to
//    n_merit are counted by the calling search with count_late_lines().
//
// Every list holds at most max_cand (200) triples: a full list keeps its
// first 200 entries and drops the rest (append_cand).
//
// The searches share the closing of a call (write_iteration_counts), the
// separator after a kept cell (write_separator), the integer coefficient
// bounds of an edge interval (coef_bound) and the hand-off of a candidate
// (hand_to_affpar).
#pragma once

#include <climits>
#include <cstdint>

#include "run/run_state.h"
#include "search/kernel.h"
#include "solutions/solutions.h"
#include "ui/windows_module.h"

namespace korvex::kernel {

// --- candidate lists -------------------------------------------------------

// Appends (h,k,l) to the list of `line` at `level`; a full list is left as it is.
inline void append_cand(Baf& baf, int level, int line, int h, int k, int l)
{
    int& n = baf.n_cand[level][line];
    if (n >= max_cand) return;
    ++n;
    baf.h_cand[level][line][n] = static_cast<std::int16_t>(h);
    baf.k_cand[level][line][n] = static_cast<std::int16_t>(k);
    baf.l_cand[level][line][n] = static_cast<std::int16_t>(l);
}

// Integer window of an observed line, both ends inclusive.
struct Window {
    long long lo, hi;
};

inline Window line_window(const BLNK& b, int line)
{
    const long long iq = b.iq_obs[line];
    const long long idq = b.idq_obs[line];
    return {iq - idq, iq + idq};
}

// Q range [q_lo, q_hi] meets the window (touching counts).
inline bool meets(long long q_lo, long long q_hi, const Window& w)
{
    return q_lo <= w.hi && q_hi >= w.lo;
}

// The level's verdict: the number of unindexed lines has reached n_tolerated.
inline bool box_rejected(const Run& run, int level)
{
    return run.baf.n_unindexed[level] >= run.blnk.n_tolerated;
}

// --- level 2 to 7 ----------------------------------------------------------

template <class Box>
inline void refine_lists(Run& run, const Box& box, int level)
{
    Baf& baf = run.baf;
    const BLNK& b = run.blnk;
    const int n_merit = run.jcount.n_merit;
    const int parent = level - 1;
    const int n_tolerated = b.n_tolerated;
    int unindexed = baf.n_unindexed[parent];
    baf.n_unindexed[level] = unindexed;
    for (int i = 1; i <= n_merit; ++i) {
        baf.n_cand[level][i] = 0;
        const int n_parent = baf.n_cand[parent][i];
        if (n_parent == 0) continue;
        const Window w = line_window(b, i);
        const std::int16_t* hp = baf.h_cand[parent][i];
        const std::int16_t* kp = baf.k_cand[parent][i];
        const std::int16_t* lp = baf.l_cand[parent][i];
        for (int j = 1; j <= n_parent; ++j) {
            long long q_lo, q_hi;
            box.range(hp[j], kp[j], lp[j], q_lo, q_hi);
            if (meets(q_lo, q_hi, w)) append_cand(baf, level, i, hp[j], kp[j], lp[j]);
        }
        if (baf.n_cand[level][i] == 0) {
            baf.n_unindexed[level] = ++unindexed;
            if (unindexed >= n_tolerated) return;
        }
    }
}

// --- level 1 ---------------------------------------------------------------

// First pass: lines 1 to 5, cut-off on line 5, line-1 shortcut.
class FirstPass {
public:
    explicit FirstPass(Run& run) : baf_(run.baf)
    {
        for (int i = 1; i <= 5; ++i) w_[i] = line_window(run.blnk, i);
    }
    // Lower Q beyond the window of the reference line: the cut loop ends.
    bool beyond(long long q_lo) const { return q_lo > w_[5].hi; }
    void take(int h, int k, int l, long long q_lo, long long q_hi)
    {
        if (q_hi < w_[1].lo) return; // cannot reach line 1, hence none of lines 1-5
        for (int i = 1; i <= 5; ++i)
            if (meets(q_lo, q_hi, w_[i])) append_cand(baf_, 1, i, h, k, l);
    }

private:
    Baf& baf_;
    Window w_[6];
};

// Second pass: lines 6 to n_merit, cut-off on line n_lines, shortcuts on the
// smallest set-aside line (n_merit) and on line 6.
class SecondPass {
public:
    explicit SecondPass(Run& run)
        : baf_(run.baf), b_(run.blnk), n_lines_(run.blnk.n_lines), n_merit_(run.jcount.n_merit),
          aside_(run.jcount.n_merit > run.blnk.n_lines), ref_(line_window(run.blnk, n_lines_)),
          w6_(line_window(run.blnk, 6)), w_last_(line_window(run.blnk, n_merit_))
    {
    }
    bool beyond(long long q_lo) const { return q_lo > ref_.hi; }
    void take(int h, int k, int l, long long q_lo, long long q_hi)
    {
        if (aside_ && q_hi < w_last_.lo) return; // cannot reach any line from 6 on
        if (q_hi >= w6_.lo)
            for (int i = 6; i <= n_lines_; ++i)
                if (meets(q_lo, q_hi, line_window(b_, i))) append_cand(baf_, 1, i, h, k, l);
        if (aside_)
            for (int i = n_merit_; i > n_lines_; --i)
                if (meets(q_lo, q_hi, line_window(b_, i))) append_cand(baf_, 1, i, h, k, l);
    }

private:
    Baf& baf_;
    const BLNK& b_;
    int n_lines_, n_merit_;
    bool aside_;
    Window ref_, w6_, w_last_;
};

// Counts the empty level-1 lists of lines first..last into n_unindexed(1);
// true as soon as the count reaches n_tolerated.
inline bool count_level1_lines(Run& run, int first, int last)
{
    Baf& baf = run.baf;
    for (int i = first; i <= last; ++i) {
        if (baf.n_cand[1][i] == 0) {
            ++baf.n_unindexed[1];
            if (baf.n_unindexed[1] >= run.blnk.n_tolerated) return true;
        }
    }
    return false;
}

template <class Enumerate>
inline void level1_lists(Run& run, Enumerate&& enumerate)
{
    Baf& baf = run.baf;
    const BLNK& b = run.blnk;
    const int n_merit = run.jcount.n_merit;
    baf.n_unindexed[1] = 0;
    for (int i = 1; i <= n_merit; ++i) baf.n_cand[1][i] = 0;

    FirstPass first(run);
    enumerate(first, b.h_max_first, b.k_max_first, b.l_max_first);
    if (count_level1_lines(run, 1, 5)) return; // rejected: no second pass

    if (n_merit < 6) return;
    SecondPass second(run);
    enumerate(second, b.h_max_second, b.k_max_second, b.l_max_second);
}

// --- shared parts of the searches -----------------------------------------

// Scale of the integer Q values (1/angstrom^2 times 1.0e8).
inline constexpr float q_scale_value = 1.0e8f;

// trunc(scale / e^2), formed in double from the single-precision edge and
// then truncated toward zero, like every integer Q; an edge so short that the
// value leaves the int range gives INT_MAX (every Q then reaches every
// window).
inline int coef_bound(double scale, float e)
{
    const double ed = e;
    const double v = scale / (ed * ed);
    if (!(v < 2147483647.0)) return INT_MAX; // also catches e == 0 (inf) and NaN
    return static_cast<int>(v);
}

// trunc(e_hi / d) for the index bounds; never negative.
inline int index_bound(float e_hi, float d)
{
    const float v = e_hi / d;
    if (!(v > 0.0f)) return 0;
    if (v >= 32767.0f) return 32767; // indices are stored as 16-bit integers
    return static_cast<int>(v);
}

// The three index bounds of an edge whose upper end is e_hi (cubic to
// orthorhombic rule): first from d(5), second from d(n_lines), all from
// d(n_read) when n_merit < n_read, else the second.
inline void edge_index_bounds(const Run& run, float e_hi, int& first, int& second, int& all)
{
    const BLNK& b = run.blnk;
    first = index_bound(e_hi, b.d_obs[5]);
    second = index_bound(e_hi, b.d_obs[b.n_lines]);
    all = run.jcount.n_merit < b.n_read ? index_bound(e_hi, b.d_obs[b.n_read]) : second;
}

// Hands the candidate in the cell slots to the refinement (or to the test
// hook); true when the cell was kept.
inline bool hand_to_affpar(Run& run, int system, int nparam)
{
    if (run.affpar_hook)
        run.affpar_hook(run, system, nparam);
    else
        affpar(run, system, nparam);
    return run.baf.merit != -1000.0f;
}

// Separator written to the report after a kept cell.
inline void write_separator(Run& run)
{
    run.report.write("(\" \",35X,9(\"-\")/)");
}

// Closing of a search call: the boxes accepted at each level (1-based
// counts[1..7]) in the window and in the report.
inline void write_iteration_counts(Run& run, const int* counts)
{
    write_texte_format_10(run, counts, 1, 7);
    FmtArgs values;
    for (int i = 1; i <= 7; ++i) values.emplace_back(counts[i]);
    run.report.write("(16X,\"ITERATION NUMBER AT EACH DICHOTOMY LEVEL :\"/12X,7I8)", values);
}

} // namespace korvex::kernel
