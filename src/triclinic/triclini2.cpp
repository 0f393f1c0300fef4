// Dichotomy of the triclinic search.
//
// Level 1 steps every scanned parameter through its domain with the level-1
// step; each box that passes the relation tests, the E-feasibility test and
// the box tests (known cells, volume, candidate lists, neighbour lines) is
// halved in every scanned parameter at the next level, down to level 4; a
// box kept at level 4 goes on to triclini3.  Parameters that a hypothesis
// ties to others (the relations) are computed from them at every level.
#include <algorithm>
#include <cmath>

#include "run/run_state.h"
#include "run/stop.h"
#include "triclinic/child_masks.h"
#include "triclinic/tric_pool.h"
#include "triclinic/triclinic.h"

namespace korvex {

namespace {

constexpr float eps = 1.0e-8f;

inline float sq(float x) { return x * x; }

// Outcome of a relation test: the box goes on, the next value of the loop
// is taken, or the loop stops (at level 1 some stops end the hypothesis).
enum class Rel { go, next, stop };

// D from A or from B: D = [src_lo - c - tol, src_hi - c + tol].
Rel rel_d_single(TricState& tr, float* lo, float* hi, float src_lo, float src_hi, float c)
{
    const float t = tr.cross_factor;
    float dlo = src_lo - c - tr.rel_tol_d;
    float dhi = src_hi - c + tr.rel_tol_d;
    const float m = std::min(std::fabs(dlo), std::fabs(dhi));
    if (m > tr.d_hi && dlo >= 0.0f) return Rel::stop;
    if (m <= tr.d_hi) {
        dlo = std::max(dlo, -tr.d_hi);
        dhi = std::min(dhi, tr.d_hi);
        lo[tp_d] = dlo;
        hi[tp_d] = dhi;
        const float tab = t * hi[tp_a] * hi[tp_b];
        if (tab <= m * m && dlo >= 0.0f) return Rel::stop;
        if (m * m < tab) return Rel::go;
    }
    return Rel::next;
}

// B from A: B = [c - A_hi - tol, c - A_lo + tol].
Rel rel_b_a(TricState& tr, float* lo, float* hi)
{
    float blo = tr.rel_c_ba - hi[tp_a] - tr.rel_tol_b;
    const float bhi = tr.rel_c_ba - lo[tp_a] + tr.rel_tol_b;
    if (!(blo <= tr.b_hi && blo <= hi[tp_a])) return Rel::next;
    if (bhi <= 0.0f) return Rel::stop;
    if (blo <= 0.0f) blo = tr.b_lo;
    lo[tp_b] = blo;
    hi[tp_b] = bhi;
    if (sq(lo[tp_d] - eps) < tr.cross_factor * hi[tp_a] * bhi) return Rel::go;
    return Rel::next;
}

// D from A+B: D = [c - A_hi - B_hi - tol, c - A_lo - B_lo + tol].
Rel rel_d_ab(TricState& tr, float* lo, float* hi)
{
    float dlo = tr.rel_c_dab - hi[tp_a] - hi[tp_b] - tr.rel_tol_d;
    float dhi = tr.rel_c_dab - lo[tp_a] - lo[tp_b] + tr.rel_tol_d;
    const float m = std::min(std::fabs(dlo), std::fabs(dhi));
    const float tab = tr.cross_factor * hi[tp_a] * hi[tp_b];
    if (dhi <= 0.0f && (m > tr.d_hi || m * m >= tab)) return Rel::stop;
    if (m <= tr.d_hi) {
        dlo = std::max(dlo, -tr.d_hi);
        dhi = std::min(dhi, tr.d_hi);
        lo[tp_d] = dlo;
        hi[tp_d] = dhi;
        if (m * m < tab) return Rel::go;
    }
    return Rel::next;
}

// E from B+C: E = [C_lo + B_lo - c - tol, C_hi + B_hi - c + tol].
Rel rel_e_bc(TricState& tr, float* lo, float* hi)
{
    float elo = lo[tp_c] + lo[tp_b] - tr.rel_c_ebc - tr.rel_tol_e;
    float ehi = hi[tp_c] + hi[tp_b] - tr.rel_c_ebc + tr.rel_tol_e;
    float m = std::min(std::fabs(elo), std::fabs(ehi));
    if (m > tr.e_max && elo >= 0.0f) return Rel::stop;
    if (m <= tr.e_max) {
        elo = std::max(elo, -tr.e_max);
        ehi = std::min(ehi, tr.e_max);
        lo[tp_e] = elo;
        hi[tp_e] = ehi;
        m = std::min(std::fabs(elo), std::fabs(ehi));
        const float g = elo >= 0.0f ? tr.cross_factor : 4.0f;
        const float gbc = g * hi[tp_b] * hi[tp_c];
        if (gbc <= m * m && elo >= 0.0f) return Rel::stop;
        if (m * m < gbc) return Rel::go;
    }
    return Rel::next;
}

// Lines i and i+1 that both hold one and the same candidate count as one
// more unindexed line; true when the box survives.
bool neighbour_test(const Run& run, int level)
{
    const Baf& baf = run.baf;
    int count = baf.n_unindexed[level];
    const int n_tol = run.blnk.n_tolerated;
    if (count >= n_tol) return false;
    for (int i = 1; i < run.blnk.n_lines; ++i) {
        if (baf.n_cand[level][i] == 1 && baf.n_cand[level][i + 1] == 1 &&
            baf.h_cand[level][i][1] == baf.h_cand[level][i + 1][1] &&
            baf.k_cand[level][i][1] == baf.k_cand[level][i + 1][1] &&
            baf.l_cand[level][i][1] == baf.l_cand[level][i + 1][1]) {
            if (++count >= n_tol) return false;
        }
    }
    return true;
}

// Box tests of a box of level L (1..7); true when the box is accepted.
// Below level 1 the caller has made the box's integer copies, and `child`
// is its number among the children of its parent (triclinic/child_masks.h).
bool box_tests(Run& run, int level, int child = -1)
{
    TricState& tr = run.tr;
    float* lo = tr.box_lo[level];
    float* hi = tr.box_hi[level];

    // Known-cell skip on the lower corner.
    if (tr.speculative)
        for (int p = 1; p <= 6; ++p) {
            if (lo[p] < tr.corner_min[p]) tr.corner_min[p] = lo[p];
            if (lo[p] > tr.corner_max[p]) tr.corner_max[p] = lo[p];
        }
    for (int n = 1; n <= tr.n_known; ++n) {
        const float* kc = tr.known_cells[n];
        if (std::fabs(lo[1] - kc[1]) < tr.known_tol[1] && std::fabs(lo[2] - kc[2]) < tr.known_tol[2] &&
            std::fabs(lo[3] - kc[3]) < tr.known_tol[3] && std::fabs(lo[4] - kc[4]) < tr.known_tol[4] &&
            std::fabs(lo[5] - kc[5]) < tr.known_tol[5] && std::fabs(lo[6] - kc[6]) < tr.known_tol[6])
            return false;
    }

    // Level 1: the volume test before the lists (the cache of trihklb
    // follows the boxes that reach it).
    if (level == 1) {
        volume(run, lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6]);
        if (tr.volume_verdict == -1) return false;
    }

    // Integer copies of the parameters that change from box to box; those
    // of the fixed parameters were made once for the run (tric_fixed_iq).
    int* il = tr.ibox_lo[level];
    int* ih = tr.ibox_hi[level];
    const float qs = run.blnk.q_scale;
    for (int n = 0; level == 1 && n < tr.n_vary; ++n) {
        const int p = tr.vary[n];
        il[p] = tric_iq(qs, lo[p]);
        ih[p] = tric_iq(qs, hi[p]);
    }
    Baf& baf = run.baf;
    const int n_tol = run.blnk.n_tolerated;
    if (level == 1) {
        const bool cached = tr.hl_cache_state != -1;
        if (cached)
            trihklb(run, il[1], il[2], il[3], il[4], il[5], il[6], ih[1], ih[2], ih[3], ih[4], ih[5], ih[6]);
        else
            trihkl(run, il[1], il[2], il[3], il[4], il[5], il[6], ih[1], ih[2], ih[3], ih[4], ih[5], ih[6]);
        if (baf.n_unindexed[1] >= n_tol) return false;
        for (int j = tr.first_late_line; j <= run.jcount.n_merit; ++j) {
            if (baf.n_cand[1][j] == 0) {
                if (++baf.n_unindexed[1] >= n_tol) return false;
            }
        }
        if (cached) tric_copy_cache(run);
    } else {
        // Below level 1 the box is judged by the cheapest tests first: the
        // verdicts of the lines that dropped its siblings, the hint test of
        // its lists, the volume test, and only then the narrowing of every
        // list.  Each test reads nothing the others write (a dropped box's
        // lists are never read), so the verdict is that of any order.  A
        // line that drops children is judged at once for all their
        // siblings (triclinic/child_masks.h).
        if (child_masks_drop(run, level, child)) return false;
        if (!child_masks_knows(run, level, tr.drop_line[level]) &&
            trihkl1_hint_drops(run, il, ih, level)) {
            child_masks_learn(run, level, tr.drop_line[level]);
            return false;
        }
        volume(run, lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6]);
        if (tr.volume_verdict == -1) return false;
        trihkl1_past_hint(run, il, ih, level);
        if (baf.n_unindexed[level] >= n_tol) {
            child_masks_learn(run, level, tr.drop_line[level]);
            return false;
        }
    }

    if (!neighbour_test(run, level)) return false;
    ++tr.box_count[level];
    return true;
}

void next_level(Run& run, int level)
{
    if (level == 4)
        triclini3(run);
    else if (level == 7)
        tric_final(run);
    else
        tric_level(run, level + 1);
}

} // namespace

bool tric_neighbour_test(const Run& run, int level) { return neighbour_test(run, level); }

namespace {

// The branch of the E-feasibility test that alone can end the F loop: the
// box reaches 4AC <= F^2 or 4AB < D^2 (its F upper bound f_hi).  Shared by
// the test and by the F loop, which passes over a run of boxes without the
// test when the run's largest F upper bound does not reach it: F_hi^2 only
// grows with F_hi >= 0 (single-precision products round monotonically), so
// no box of the run does either.
inline bool e_outside_cone(const float* lo, const float* hi, float f_hi)
{
    const float dM = std::max(std::fabs(lo[tp_d]), std::fabs(hi[tp_d]));
    return 4.0f * lo[tp_a] * lo[tp_c] <= f_hi * f_hi || 4.0f * lo[tp_a] * lo[tp_b] < dM * dM;
}

} // namespace

int tric_e_feasible(Run& run, const float* lo, const float* hi)
{
    (void)run;
    const float alo = lo[tp_a], blo = lo[tp_b], clo = lo[tp_c], dlo = lo[tp_d], elo = lo[tp_e],
                flo = lo[tp_f];
    const float ahi = hi[tp_a], bhi = hi[tp_b], chi = hi[tp_c], dhi = hi[tp_d], ehi = hi[tp_e],
                fhi = hi[tp_f];
    const float dm = std::min(std::fabs(dlo), std::fabs(dhi));
    const float dM = std::max(std::fabs(dlo), std::fabs(dhi));
    const float w = 2.0f * elo * alo;

    if (e_outside_cone(lo, hi, fhi)) {
        const float arg = sq(dM * fhi) + 16.0f * ahi * ahi * bhi * chi - 4.0f * alo * blo * flo * flo -
                          4.0f * alo * clo * dm * dm;
        if (!(arg >= 0.0f)) return 0; // no real root: the box is dropped
        const float r = std::sqrt(arg);
        if (2.0f * ehi * ahi - dlo * flo + r >= 0.0f) {
            if (r + fhi * dhi - w < 0.0f) return -1;
            return 1;
        }
        return 0;
    }

    const float p = 4.0f * ahi * bhi;
    const float s = dm * dm * 4.0f * chi * ahi;
    const float g = 16.0f * ahi * ahi * bhi * chi;
    const float t = dM * flo;
    const float u = dM * fhi;
    const float arg1 = g - flo * flo * p - s + t * t;
    if (!(arg1 >= 0.0f)) return 0;
    if (2.0f * ahi * ehi - dlo * flo + std::sqrt(arg1) < eps) return 0;
    float v;
    if (!(chi > 0.0f) || !(bhi / chi >= 0.0f)) return 0;
    const float ratio = std::sqrt(bhi / chi);
    if (fhi * ratio < dlo || dhi < flo * ratio) {
        const float r1 = std::sqrt(t * t + g - flo * flo * p - s);
        const float arg2 = u * u + g - p * fhi * fhi - s;
        float r2 = 0.0f;
        if (!(4.0f * chi * ahi < fhi * fhi)) {
            if (!(arg2 >= 0.0f)) return 0;
            r2 = std::sqrt(arg2);
        }
        const float p1 = t - w + r1;
        const float p2 = u - w + r2;
        float p3 = u - w;
        const float r1_used = (dM * dM <= p) ? 0.0f : r1;
        if (r1_used * r2 != 0.0f) {
            if (!(arg2 >= 0.0f)) return 0;
            p3 += std::sqrt(arg2);
        }
        v = std::max(p1, std::max(p2, p3));
    } else {
        if (!(chi * bhi >= 0.0f)) return 0;
        v = 4.0f * std::sqrt(chi * bhi) * ahi - 2.0f * elo * ahi;
    }
    return v >= eps ? 1 : 0;
}

void tric_fixed_iq(Run& run)
{
    TricState& tr = run.tr;
    const int* rf = tr.rel_flag;
    const bool vary[7] = {false,
                          tr.scan_flag[ts_a] == 1,
                          tr.scan_flag[ts_b] == 1 || rf[rel_b_from_a] == 1,
                          tr.scan_flag[ts_c] == 1,
                          tr.d_scan_flag == 1 || rf[rel_d_from_b] == 1 || rf[rel_d_from_a] == 1 ||
                              rf[rel_d_from_ab] == 1,
                          tr.scan_flag[ts_e] == 1 || rf[rel_e_from_bc] == 1,
                          tr.scan_flag[ts_f] == 1};
    const float qs = run.blnk.q_scale;
    tr.n_vary = 0;
    for (int p = 1; p <= 6; ++p) {
        if (vary[p]) {
            tr.vary[tr.n_vary++] = p;
            continue;
        }
        for (int L = 1; L <= 7; ++L) {
            tr.ibox_lo[L][p] = tric_iq(qs, tr.box_lo[L][p]);
            tr.ibox_hi[L][p] = tric_iq(qs, tr.box_hi[L][p]);
        }
    }
}

void tric_f_loop(Run& run)
{
    TricState& tr = run.tr;
    const float* st = tr.step1;
    float* lo = tr.box_lo[1];
    float* hi = tr.box_hi[1];
    const bool scan_f = tr.scan_flag[ts_f] == 1;
    const int n_f = static_cast<int>((tr.f_max - tr.f_base) / st[tp_f]);
    const float tac = tr.cross_factor * hi[tp_a] * hi[tp_c];

    // Integer F range that holds every F box of the loop: the boxes' bounds
    // grow with jf, so it runs from the first box's lower bound to the upper
    // bound of box n_f.
    if (scan_f) {
        const float qs = run.blnk.q_scale;
        const float last_lo = tr.f_base + static_cast<float>(std::max(n_f, 0)) * st[tp_f];
        tr.f_span_ilo = tric_iq(qs, tr.f_base + 0.0f * st[tp_f]);
        tr.f_span_ihi = tric_iq(qs, last_lo + st[tp_f]);
    } else {
        tr.f_span_ilo = tr.ibox_lo[1][tp_f];
        tr.f_span_ihi = tr.ibox_hi[1][tp_f];
    }

    // Runs of F boxes that all fail the volume test are found ahead and
    // passed over (volume_fails_throughout); the boxes inside a run still
    // take the E-feasibility test, whose -1 ends the loop, unless the run
    // goes on to the loop's last box.  A run proven under one volume limit
    // holds under a lower one (the limit only comes down during a search);
    // it is planned again when the limit has changed all the same.  A run
    // passed over is only a saving: a box of it that were judged would fail
    // the volume test and change nothing, so where no run is sought the
    // loop's outcome is the same.
    const auto f_lo_of = [&](int j) { return tr.f_base + static_cast<float>(j) * st[tp_f]; };
    const auto in_loop = [&](int j) {
        const float f = f_lo_of(j);
        return !(f > tr.f_max - eps) && !(tac < sq(f - eps));
    };
    int last = -1; // the last F box the loop reaches (E-feasibility aside)
    if (scan_f && tr.f_base >= 0.0f) { // F grows with j: the stops are monotone
        int lo_j = 0, hi_j = n_f; // in_loop holds up to some j and fails after
        if (n_f >= 0 && in_loop(0)) {
            while (lo_j < hi_j) {
                const int mid = lo_j + (hi_j - lo_j + 1) / 2;
                if (in_loop(mid))
                    lo_j = mid;
                else
                    hi_j = mid - 1;
            }
            last = lo_j;
        }
    }
    int skip_to = -1;
    float skip_ceiling = tr.v_ceiling_sq;
    // The box before this one passed the volume test: the boxes that pass
    // it come in runs (det is concave in F), so no failing run is sought
    // until a box fails it again.
    bool after_pass = false;
    const auto fails_to = [&](int j, int k) {
        float ulo[7], uhi[7];
        for (int p = 1; p <= 6; ++p) {
            ulo[p] = lo[p];
            uhi[p] = hi[p];
        }
        ulo[tp_f] = f_lo_of(j);
        uhi[tp_f] = f_lo_of(k) + st[tp_f];
        return volume_fails_throughout(tr, ulo, uhi);
    };

    tr.hl_cache_state = -1;
    for (int jf = 0; jf <= (scan_f ? n_f : 0); ++jf) {
        // A stop request ends the F loop as if its range were exhausted
        // (workers see the same flag).
        if (stop_requested()) return;
        if (scan_f) {
            lo[tp_f] = tr.f_base + static_cast<float>(jf) * st[tp_f];
            if (lo[tp_f] > tr.f_max - eps) break;
            hi[tp_f] = lo[tp_f] + st[tp_f];
            if (tac < sq(lo[tp_f] - eps)) break;
            if (tr.v_ceiling_sq != skip_ceiling) {
                skip_to = -1;
                skip_ceiling = tr.v_ceiling_sq;
            }
            if (jf > skip_to && jf <= last && !after_pass) {
                // Longest run jf..jf + 2^n - 1 (or to the last box) proven
                // to fail.  Once the first box is proven, the run to the
                // last box is tried next: a run of failing boxes most often
                // goes on to the end of the loop.  A run that stops short of
                // the last box is then lengthened by halving the gap to the
                // first length not proven.
                int unproven = -1;
                for (int len = 1;; len *= 2) {
                    const int k = std::min(jf + len - 1, last);
                    if (!fails_to(jf, k)) {
                        unproven = k;
                        break;
                    }
                    skip_to = k;
                    if (k == last || len > last) break;
                    if (len == 1 && jf + 1 < last) {
                        if (fails_to(jf, last)) {
                            skip_to = last;
                            break;
                        }
                    }
                }
                if (skip_to >= jf) {
                    while (unproven - skip_to > 1) {
                        const int mid = skip_to + (unproven - skip_to) / 2;
                        if (fails_to(jf, mid))
                            skip_to = mid;
                        else
                            unproven = mid;
                    }
                }
                if (skip_to >= last) break;
                // The boxes of the run are passed over; the E-feasibility
                // test, whose -1 would end the loop inside the run, is not
                // needed when no box of the run can return it.
                if (jf <= skip_to && !e_outside_cone(lo, hi, f_lo_of(skip_to) + st[tp_f])) {
                    jf = skip_to;
                    continue;
                }
            }
        }
        after_pass = false;
        const int feasible = tric_e_feasible(run, lo, hi);
        if (feasible == -1) break;
        if (feasible == 0) continue;
        if (jf <= skip_to) continue;
        tr.volume_verdict = 1; // box_tests sets it when it reaches the volume test
        const bool kept = box_tests(run, 1);
        after_pass = tr.volume_verdict == 0;
        if (kept) {
            next_level(run, 1);
            // A copy searching ahead that met a candidate cell stops: the
            // F loop will be searched again in the serial order.
            if (tr.token_dirty) return;
        }
    }
}

namespace {

// Level-1 loops over A..E; each A..E box that reaches the F loop is searched
// at once (one thread) or handed to the pool, which commits the results in
// this same order.
void level1_loops(Run& run, TricPool* pool)
{
    TricState& tr = run.tr;
    const float t = tr.cross_factor;
    const float* st = tr.step1;

    const int n_a = static_cast<int>((tr.a_hi - tr.a_lo) / st[tp_a]);
    const int n_b = static_cast<int>((tr.b_hi - tr.b_lo) / st[tp_b]);
    const int n_c = static_cast<int>((tr.c_hi - tr.c_lo) / st[tp_c]);
    const int n_d = static_cast<int>((tr.d_hi - tr.d_lo) / st[tp_d]);
    const int n_e = static_cast<int>((tr.e_max - tr.e_base) / st[tp_e]);
    const int n_f = static_cast<int>((tr.f_max - tr.f_base) / st[tp_f]);
    if (n_a < 0 || n_b < 0 || n_c < 0 || n_d < 0 || n_e < 0 || n_f < 0) return;

    float* lo = tr.box_lo[1];
    float* hi = tr.box_hi[1];
    const bool scan_a = tr.scan_flag[ts_a] == 1, scan_b = tr.scan_flag[ts_b] == 1,
               scan_c = tr.scan_flag[ts_c] == 1, scan_d = tr.d_scan_flag == 1,
               scan_e = tr.scan_flag[ts_e] == 1;
    const int* rf = tr.rel_flag;

    for (int ia = 0; ia <= (scan_a ? n_a : 0); ++ia) {
        run.progress.place(0, ia, scan_a ? n_a + 1 : 1);
        if (scan_a) {
            lo[tp_a] = tr.a_lo + static_cast<float>(ia) * st[tp_a];
            hi[tp_a] = lo[tp_a] + st[tp_a];
        }
        if (rf[rel_d_from_a] == 1) {
            const Rel r = rel_d_single(tr, lo, hi, lo[tp_a], hi[tp_a], tr.rel_c_da);
            if (r == Rel::stop) return;
            if (r == Rel::next) continue;
        }
        if (rf[rel_b_from_a] == 1) {
            const Rel r = rel_b_a(tr, lo, hi);
            if (r == Rel::stop) return;
            if (r == Rel::next) continue;
        }

        for (int ib = 0; ib <= (scan_b ? n_b : 0); ++ib) {
            run.progress.place(1, ib, scan_b ? n_b + 1 : 1);
            if (scan_b) {
                lo[tp_b] = tr.b_lo + static_cast<float>(ib) * st[tp_b];
                hi[tp_b] = lo[tp_b] + st[tp_b];
            }
            if (rf[rel_d_from_b] == 1) {
                const Rel r = rel_d_single(tr, lo, hi, lo[tp_b], hi[tp_b], tr.rel_c_db);
                if (r == Rel::stop) return;
                if (r == Rel::next) continue;
            }
            if (rf[rel_d_from_ab] == 1) {
                const Rel r = rel_d_ab(tr, lo, hi);
                if (r == Rel::stop) break;
                if (r == Rel::next) continue;
            }

            for (int ic = 0; ic <= (scan_c ? n_c : 0); ++ic) {
                run.progress.place(2, ic, scan_c ? n_c + 1 : 1);
                if (scan_c) {
                    lo[tp_c] = tr.c_lo + static_cast<float>(ic) * st[tp_c];
                    if (lo[tp_c] > tr.c_hi + eps) break;
                    hi[tp_c] = lo[tp_c] + st[tp_c];
                }
                if (rf[rel_e_from_bc] == 1) {
                    const Rel r = rel_e_bc(tr, lo, hi);
                    if (r == Rel::stop) break;
                    if (r == Rel::next) continue;
                }
                const float tab = t * hi[tp_a] * hi[tp_b];
                const float e_pos_lim = std::sqrt(t * hi[tp_b] * hi[tp_c]);
                const float e_neg_lim = std::sqrt(4.0f * hi[tp_b] * hi[tp_c]);

                for (int id = 0; id <= (scan_d ? n_d : 0); ++id) {
                    if (scan_d) {
                        lo[tp_d] = tr.d_lo + static_cast<float>(id) * st[tp_d];
                        if (!(lo[tp_d] <= tr.d_hi + eps && sq(lo[tp_d] - eps) <= tab)) break;
                        hi[tp_d] = lo[tp_d] + st[tp_d];
                    }

                    for (int ie = (scan_e ? -n_e : 0); ie <= (scan_e ? n_e : 0); ++ie) {
                        if (scan_e) {
                            lo[tp_e] = tr.e_base + static_cast<float>(ie) * st[tp_e];
                            hi[tp_e] = lo[tp_e] + st[tp_e];
                            if (lo[tp_e] >= 0.0f) {
                                if (lo[tp_e] > tr.e_max + eps || e_pos_lim < lo[tp_e] - eps) break;
                            } else {
                                const float a = std::fabs(hi[tp_e] - eps);
                                if (!(a <= tr.e_max && a <= e_neg_lim)) continue;
                            }
                        }

                        // One level-1 box: the progress line and the stop
                        // request are looked at here, by the thread that
                        // runs these loops.
                        run.progress.tick();
                        if (stop_requested()) return;
                        if (pool)
                            pool->submit();
                        else
                            tric_f_loop(run);
                    }
                }
            }
        }
    }
}

} // namespace

void triclini2(Run& run)
{
    TricState& tr = run.tr;
    ++tr.n_dichotomy_runs;
    tric_fixed_iq(run);
    const int n_threads = tric_threads(run);
    if (n_threads <= 1) {
        level1_loops(run, nullptr);
        return;
    }
    TricPool pool(run, n_threads);
    level1_loops(run, &pool);
    pool.finish();
}

namespace {

// One combination of the A, B and C halves of the children of a box, as
// the A, B and C loops leave the child box: the bounds of the parameters a
// relation computes from them (lo, hi: only those are kept), the integer
// copies of A..E and the limits the D, E and F loops read.
struct AbcPart {
    int abc; // bit 0: A in its upper half, bit 1: B, bit 2: C
    float lo[7], hi[7];
    int il[7], ih[7];
    float tab, tac, e_pos_lim, e_neg_lim;
};

} // namespace

void tric_level(Run& run, int level)
{
    TricState& tr = run.tr;
    const float t = tr.cross_factor;
    const float* plo = tr.box_lo[level - 1];
    float* lo = tr.box_lo[level];
    float* hi = tr.box_hi[level];
    int* il = tr.ibox_lo[level];
    int* ih = tr.ibox_hi[level];
    const float* w = tr.width[level];
    const bool scan_a = tr.scan_flag[ts_a] == 1, scan_b = tr.scan_flag[ts_b] == 1,
               scan_c = tr.scan_flag[ts_c] == 1, scan_d = tr.d_scan_flag == 1,
               scan_e = tr.scan_flag[ts_e] == 1, scan_f = tr.scan_flag[ts_f] == 1;
    const bool scan[7] = {false, scan_a, scan_b, scan_c, scan_d, scan_e, scan_f};
    const int* rf = tr.rel_flag;
    const float qs = run.blnk.q_scale;
    // Parameters computed by a relation from A, B and C.
    const bool derived[6] = {false, false, rf[rel_b_from_a] == 1, false,
                             rf[rel_d_from_b] == 1 || rf[rel_d_from_a] == 1 || rf[rel_d_from_ab] == 1,
                             rf[rel_e_from_bc] == 1};
    int derived_params[3], n_derived = 0;
    for (int p = 1; p <= 5; ++p)
        if (derived[p]) derived_params[n_derived++] = p;

    // Integer copies of the halves of the halved parameters, made once for
    // all children (the bounds the loops below set); a parameter that is
    // not halved keeps the copies of its interval.
    int half_lo[7][2], half_hi[7][2];
    for (int p = 1; p <= 6; ++p) {
        for (int j = 0; j < 2; ++j) {
            if (scan[p]) {
                const float x = plo[p] + static_cast<float>(j) * w[p];
                half_lo[p][j] = tric_iq(qs, x);
                half_hi[p][j] = tric_iq(qs, x + w[p]);
            } else {
                half_lo[p][j] = il[p];
                half_hi[p][j] = ih[p];
            }
        }
    }
    child_masks_begin(run, level, half_lo, half_hi);

    // The A, B and C loops first (they read nothing the children's tests
    // write), then the D, E and F loops of each combination they reach, in
    // the same order.
    AbcPart parts[8];
    int n_parts = 0;
    const auto reach = [&](int ja, int jb, int jc) {
        AbcPart& q = parts[n_parts++];
        q.abc = ja | (jb << 1) | (jc << 2);
        // One parameter at a time: a copy of the whole box would read the
        // bounds just stored one by one in wider loads, which wait for the
        // stores to be written.
        for (int i = 0; i < n_derived; ++i) {
            const int p = derived_params[i];
            q.lo[p] = lo[p];
            q.hi[p] = hi[p];
        }
        const int jp[4] = {0, ja, jb, jc};
        for (int p = 1; p <= 5; ++p) {
            if (p <= 3 && scan[p]) {
                q.il[p] = half_lo[p][jp[p]];
                q.ih[p] = half_hi[p][jp[p]];
            } else if (scan[p]) {
                q.il[p] = q.ih[p] = 0; // set by its own loop
            } else if (derived[p]) {
                q.il[p] = tric_iq(qs, lo[p]);
                q.ih[p] = tric_iq(qs, hi[p]);
            } else {
                q.il[p] = il[p]; // fixed for the run (tric_fixed_iq)
                q.ih[p] = ih[p];
            }
        }
        q.il[6] = q.ih[6] = 0;
        q.tab = t * hi[tp_a] * hi[tp_b];
        q.tac = t * hi[tp_a] * hi[tp_c];
        q.e_pos_lim = std::sqrt(t * hi[tp_b] * hi[tp_c]);
        q.e_neg_lim = std::sqrt(4.0f * hi[tp_b] * hi[tp_c]);
        child_masks_tied(run, level, q.abc, q.il, q.ih);
    };

    for (int ja = 0; ja <= (scan_a ? 1 : 0); ++ja) {
        if (scan_a) {
            lo[tp_a] = plo[tp_a] + static_cast<float>(ja) * w[tp_a];
            hi[tp_a] = lo[tp_a] + w[tp_a];
        }
        if (rf[rel_d_from_a] == 1) {
            const Rel r = rel_d_single(tr, lo, hi, lo[tp_a], hi[tp_a], tr.rel_c_da);
            if (r == Rel::stop) break;
            if (r == Rel::next) continue;
        }
        if (rf[rel_b_from_a] == 1) {
            const Rel r = rel_b_a(tr, lo, hi);
            if (r == Rel::stop) break;
            if (r == Rel::next) continue;
        }

        for (int jb = 0; jb <= (scan_b ? 1 : 0); ++jb) {
            if (scan_b) {
                lo[tp_b] = plo[tp_b] + static_cast<float>(jb) * w[tp_b];
                hi[tp_b] = lo[tp_b] + w[tp_b];
            }
            if (rf[rel_d_from_b] == 1) {
                const Rel r = rel_d_single(tr, lo, hi, lo[tp_b], hi[tp_b], tr.rel_c_db);
                if (r == Rel::stop) break;
                if (r == Rel::next) continue;
            }
            if (rf[rel_d_from_ab] == 1) {
                const Rel r = rel_d_ab(tr, lo, hi);
                if (r == Rel::stop) break;
                if (r == Rel::next) continue;
            }

            for (int jc = 0; jc <= (scan_c ? 1 : 0); ++jc) {
                if (scan_c) {
                    lo[tp_c] = plo[tp_c] + static_cast<float>(jc) * w[tp_c];
                    hi[tp_c] = lo[tp_c] + w[tp_c];
                }
                if (rf[rel_e_from_bc] == 1) {
                    const Rel r = rel_e_bc(tr, lo, hi);
                    if (r == Rel::stop) break;
                    if (r == Rel::next) continue;
                }
                reach(ja, jb, jc);
            }
        }
    }

    for (int n = 0; n < n_parts; ++n) {
        const AbcPart& q = parts[n];
        // The child box as the A, B and C loops left it for this
        // combination: the halves of A, B and C (the same sums), the
        // parameters computed by relations; the others are fixed or set by
        // the loops below.
        const int jp[4] = {0, q.abc & 1, (q.abc >> 1) & 1, (q.abc >> 2) & 1};
        for (int p = 1; p <= 3; ++p) {
            if (!scan[p]) continue;
            lo[p] = plo[p] + static_cast<float>(jp[p]) * w[p];
            hi[p] = lo[p] + w[p];
        }
        for (int i = 0; i < n_derived; ++i) {
            const int p = derived_params[i];
            lo[p] = q.lo[p];
            hi[p] = q.hi[p];
        }
        for (int p = 1; p <= 5; ++p) {
            if (p >= 4 && scan[p]) continue;
            il[p] = q.il[p];
            ih[p] = q.ih[p];
        }
        for (int jd = 0; jd <= (scan_d ? 1 : 0); ++jd) {
            if (scan_d) {
                lo[tp_d] = plo[tp_d] + static_cast<float>(jd) * w[tp_d];
                hi[tp_d] = lo[tp_d] + w[tp_d];
                if (q.tab < sq(lo[tp_d] - eps)) break;
                il[tp_d] = half_lo[tp_d][jd];
                ih[tp_d] = half_hi[tp_d][jd];
            }
            for (int je = 0; je <= (scan_e ? 1 : 0); ++je) {
                if (scan_e) {
                    lo[tp_e] = plo[tp_e] + static_cast<float>(je) * w[tp_e];
                    hi[tp_e] = lo[tp_e] + w[tp_e];
                    if (lo[tp_e] >= 0.0f) {
                        if (q.e_pos_lim < lo[tp_e] - eps) break;
                    } else if (!(std::fabs(hi[tp_e] - eps) <= q.e_neg_lim)) {
                        continue;
                    }
                    il[tp_e] = half_lo[tp_e][je];
                    ih[tp_e] = half_hi[tp_e][je];
                }
                for (int jf = 0; jf <= (scan_f ? 1 : 0); ++jf) {
                    if (scan_f) {
                        lo[tp_f] = plo[tp_f] + static_cast<float>(jf) * w[tp_f];
                        hi[tp_f] = lo[tp_f] + w[tp_f];
                        if (q.tac < sq(lo[tp_f] - eps)) break;
                        il[tp_f] = half_lo[tp_f][jf];
                        ih[tp_f] = half_hi[tp_f][jf];
                    }
                    const int child = q.abc | (jd << 3) | (je << 4) | (jf << 5);
                    if (box_tests(run, level, child)) {
                        next_level(run, level);
                        if (tr.token_dirty) return; // see tric_f_loop
                    }
                }
            }
        }
    }
}

} // namespace korvex
