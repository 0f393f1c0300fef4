// Entry of the triclinic search for one volume window: the fourteen
// hypotheses on the indices of the first two lines, the special relations
// between lines (relspe) and the runs of the dichotomy.
#include <algorithm>
#include <cmath>

#include "run/run_state.h"
#include "run/stop.h"
#include "triclinic/triclinic.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

// Hypothesis tried at position k (1..14): the same order for nkl != 0, the
// four hypotheses with line 1 = 200 first for nkl = 0.
constexpr int order_nkl[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Positions count from 1, so entry 0 is padding. Each order must stay a permutation of 1 to 14, or
// a hypothesis would be skipped or run twice.
constexpr int order_nkl0[15] = {0, 3, 4, 9, 11, 1, 2, 5, 6, 7, 8, 10, 12, 13, 14};

// Fixes parameter p (1..6 = A..F) to [lo, hi] at all seven levels: it is
// neither stepped nor sliced by halving.
void fix_param(Run& run, int p, float lo, float hi)
{
    // For A to D the interval also becomes the domain (a_lo, a_hi and so on), because later bounds
    // are computed from those fields. E and F only lose their scan flag here: e_max and f_max stay
    // as they were.
    TricState& tr = run.tr;
    const float qs = run.blnk.q_scale;
    for (int L = 1; L <= 7; ++L) {
        tr.box_lo[L][p] = lo;
        tr.box_hi[L][p] = hi;
        tr.ibox_lo[L][p] = tric_iq(qs, lo);
        tr.ibox_hi[L][p] = tric_iq(qs, hi);
    }
    tr.slice_flag[p] = 0;
    switch (p) {
    case tp_a: tr.scan_flag[ts_a] = 0; tr.a_lo = lo; tr.a_hi = hi; break;
    case tp_b: tr.scan_flag[ts_b] = 0; tr.b_lo = lo; tr.b_hi = hi; break;
    case tp_c: tr.scan_flag[ts_c] = 0; tr.c_lo = lo; tr.c_hi = hi; break;
    case tp_d: tr.d_scan_flag = 0; tr.d_lo = lo; tr.d_hi = hi; break;
    case tp_e: tr.scan_flag[ts_e] = 0; break;
    case tp_f: tr.scan_flag[ts_f] = 0; break;
    default: break;
    }
}

// Parameter p is computed from others through relation `rel`.
void derive_param(TricState& tr, int p, int rel)
{
    // Sets flags only. The caller must also fill in the relation's constant and tolerance
    // (rel_c_*, rel_tol_*) and the domain of the parameters left free.
    tr.slice_flag[p] = 0;
    if (p == tp_b) tr.scan_flag[ts_b] = 0;
    if (p == tp_d) tr.d_scan_flag = 0;
    if (p == tp_e) tr.scan_flag[ts_e] = 0;
    tr.rel_flag[rel] = 1;
}

// Observed quantities of the hypotheses.
struct Obs {
    float q1, q2, e1, e2, qm, l0, t, sqt, qmst;
};

// The relation-free domain of hypotheses 1 to 4, kept for the runs.
struct FreeDomain {
    float d_lo0, d_hi0, c_lo0, c_hi0, e_max0, f_max0;
};

// Puts back the bounds only. Fixing D also cleared d_scan_flag and slice_flag[tp_d], so a caller
// that wants D stepped again must set both.
void restore_free(TricState& tr, const FreeDomain& fd)
{
    tr.d_lo = fd.d_lo0;
    tr.d_hi = fd.d_hi0;
    tr.c_lo = fd.c_lo0;
    tr.c_hi = fd.c_hi0;
    tr.e_max = fd.e_max0;
    tr.f_max = fd.f_max0;
}

// Note 1 (hypotheses 6 and 11): E from B+C with A fixed.
void note1(TricState& tr, const Obs& o)
{
    const float x = 2.0f * std::max(tr.c_hi, o.qm);
    tr.c_lo = std::max(o.q2 - o.qm - o.e2 - x, o.l0);
    tr.b_lo = std::max(o.q2 - tr.c_hi - o.e2 - x, o.l0);
    // The new upper bound of C is held apart until the end, because f_max and e_max below are also
    // capped with the old c_hi.
    const float c_hi1 = std::min(x + o.q2 - tr.b_lo + o.e2, tr.c_hi);
    tr.b_hi = std::min(x + o.q2 - tr.c_lo + o.e2, o.qm);
    tr.d_hi = std::min(std::min(std::sqrt(o.t * tr.a_hi * tr.b_hi), std::sqrt(o.t * tr.a_hi * o.qm)),
                       o.qmst);
    tr.f_max = std::min(std::min(std::sqrt(o.t * tr.a_hi * c_hi1), std::sqrt(o.t * tr.a_hi * tr.c_hi)),
                        o.qmst);
    tr.e_max = std::min(2.0f * std::sqrt(tr.b_hi * c_hi1), tr.c_hi);
    tr.c_hi = c_hi1;
    tr.rel_c_ebc = o.q2;
    tr.rel_tol_e = o.e2;
}

// Note 2 (hypotheses 8 and 10): D from A+B with C fixed.
void note2(TricState& tr, const Obs& o)
{
    tr.a_hi = tr.b_hi = std::min(o.q1 + o.e1 - o.l0 + o.qmst, o.qm);
    const float m = std::max(tr.a_hi, tr.b_hi);
    // The lower bounds take the other parameter at its maximum and D at no more than 2m, which
    // covers sqrt(t A B) because sqrt(t) is about 1.41.
    tr.a_lo = std::max(o.q1 - o.e1 - tr.b_hi - 2.0f * m, o.l0);
    tr.b_lo = std::max(o.q1 - o.e1 - tr.a_hi - 2.0f * m, o.l0);
    tr.d_hi = std::min(std::sqrt(tr.a_hi * o.t * tr.b_hi), o.qmst);
    tr.f_max = std::min(std::sqrt(tr.a_hi * o.t * tr.c_hi), o.qmst);
    tr.e_max = std::min(2.0f * std::sqrt(tr.b_hi * tr.c_hi), 2.0f * o.qm);
    tr.rel_c_dab = o.q1;
    tr.rel_tol_d = o.e1;
}

// Defaults of E and F for the hypotheses that do not set them.
void default_ef(TricState& tr, const Obs& o)
{
    // Needs the final a_hi, b_hi and c_hi, so call it after they are set. A positive definite form
    // has E < 2 sqrt(B C); with b_hi = qm and c_hi = 2 qm that is 2.83 qm, so the cap c_hi = 2 qm
    // wins.
    tr.e_max = std::min(2.0f * std::sqrt(tr.b_hi * tr.c_hi), tr.c_hi);
    tr.f_max = std::min(std::sqrt(tr.a_hi * o.t * tr.c_hi), o.qmst);
}

// Hypotheses 1 to 4: relspe, then one run per relation, then the
// relation-free run unless a relation run already gave a cell.
void relation_runs(Run& run, const Obs& o)
{
    // A and B must already be fixed and a_centre and b_centre set, since relspe reads them. The
    // free domain is saved first because each relation run overwrites D, C, E and F bounds.
    TricState& tr = run.tr;
    FreeDomain fd;
    fd.d_hi0 = std::min(std::sqrt(o.t * tr.a_hi * tr.b_hi), o.qmst);
    fd.f_max0 = std::min(std::sqrt(tr.a_hi * o.t * tr.c_hi), o.qmst);
    fd.c_lo0 = std::max(0.0f, o.l0);
    fd.e_max0 = std::min(2.0f * std::sqrt(tr.b_hi * tr.c_hi), tr.c_hi);
    fd.d_lo0 = 0.0f;
    fd.c_hi0 = tr.c_hi;
    restore_free(tr, fd);

    relspe(run);
    run.progress.relation_run(0, tr.n_relations);
    if (tr.n_relations == 0) {
        tr.d_scan_flag = 1;
        tr.slice_flag[tp_d] = 1;
        triclini2(run);
        return;
    }
    const int n_rel = tr.n_relations;
    for (int r = 1; r <= n_rel; ++r) {
        // D is limited to the overlap of the relation's interval and the free domain. A relation
        // whose overlap is empty by more than the rounding margin 1e-6 gets no run.
        const float dlo = std::max(tr.rel_d_lo[r], fd.d_lo0);
        const float dhi =
            std::min(std::min(tr.rel_d_hi[r], fd.d_hi0), std::sqrt(tr.a_hi * o.t * tr.b_hi));
        if (dlo > dhi + 1.0e-6f) continue;
        fix_param(run, tp_d, dlo, dhi);
        // C, E and F bounds start again from the saved domain in every round, otherwise the
        // narrowing of one relation would carry over to the next.
        tr.c_lo = fd.c_lo0;
        tr.c_hi = std::min(tr.rel_q_limit[r], fd.c_hi0);
        if (tr.c_lo > tr.c_hi + 1.0e-6f) continue;
        tr.e_max = std::min(2.0f * std::sqrt(tr.c_hi * tr.b_hi), fd.e_max0);
        tr.f_max = std::min(std::sqrt(tr.a_hi * o.t * tr.c_hi), fd.f_max0);
        run.progress.relation_run(r, n_rel);
        triclini2(run);
    }
    // Within this file only tric_init clears found_flag, so a cell found earlier in the same call,
    // for instance at a lower n_tolerated, also suppresses the relation-free run.
    if (tr.found_flag == 0) {
        restore_free(tr, fd);
        run.progress.relation_run(0, n_rel);
        tr.n_relations = 0;
        tr.d_scan_flag = 1;
        tr.slice_flag[tp_d] = 1;
        triclini2(run);
    }
}

} // namespace

void tric_run_hypothesis(Run& run, int hyp, float& v_hi)
{
    TricState& tr = run.tr;
    const BLNK& b = run.blnk;

    // Cleared for each hypothesis, so the counts that triclini1 reports at the end include nothing
    // from earlier hypotheses.
    for (int L = 1; L <= 8; ++L) tr.box_count[L] = 0;
    tr.d_lo = 0.0f;
    tr.e_base = tr.f_base = 0.0f;
    tr.n_relations = 0;
    for (int i = 1; i <= 5; ++i) tr.scan_flag[i] = 1;
    for (int p = 1; p <= 6; ++p) tr.slice_flag[p] = 1;
    tr.d_scan_flag = 1;
    for (int i = 1; i <= 5; ++i) tr.rel_flag[i] = 0;

    Obs o;
    o.q1 = b.q_obs[1];
    o.q2 = b.q_obs[2];
    o.e1 = b.dq_obs[1];
    o.e2 = b.dq_obs[2];
    o.qm = b.q_obs[8] + b.dq_obs[8];
    o.l0 = (o.q1 - o.e1) / 4.0f;
    o.t = tr.cross_factor;
    o.sqt = std::sqrt(o.t);
    o.qmst = o.qm * o.sqt;

    // Default domain.
    tr.a_lo = tr.b_lo = tr.c_lo = o.l0;
    tr.a_hi = tr.b_hi = o.qm;
    tr.c_hi = 2.0f * o.qm;
    tr.d_hi = tr.f_max = o.qmst;
    tr.e_max = 2.0f * o.qm;
    run.amaxdd.a_max = tr.a_hi;

    const float q1 = o.q1, q2 = o.q2, e1 = o.e1, e2 = o.e2, qm = o.qm, l0 = o.l0, t = o.t;
    switch (hyp) {
    case 1: // 100 / 010
        fix_param(run, tp_a, q1 - e1, q1 + e1);
        fix_param(run, tp_b, q2 - e2, q2 + e2);
        break;
    case 2: // 100 / 020
        fix_param(run, tp_a, q1 - e1, q1 + e1);
        fix_param(run, tp_b, (q2 - e2) / 4.0f, (q2 + e2) / 4.0f);
        break;
    case 3: // 200 / 010
        fix_param(run, tp_a, (q1 - e1) / 4.0f, (q1 + e1) / 4.0f);
        fix_param(run, tp_b, q2 - e2, q2 + e2);
        break;
    case 4: // 200 / 020
        fix_param(run, tp_a, (q1 - e1) / 4.0f, (q1 + e1) / 4.0f);
        fix_param(run, tp_b, (q2 - e2) / 4.0f, (q2 + e2) / 4.0f);
        break;
    case 5: // 100 / 1-10, D from B
        fix_param(run, tp_a, q1 - e1, q1 + e1);
        derive_param(tr, tp_d, rel_d_from_b);
        tr.rel_c_db = q2 - q1;
        tr.rel_tol_d = e1 + e2;
        tr.d_hi = std::min(std::sqrt(tr.a_hi * t * qm), o.qmst);
        tr.b_lo = std::max(q2 - q1 - (e1 + e2) - tr.d_hi, l0);
        default_ef(tr, o);
        break;
    case 6: // 100 / 01-1, E from B+C
        fix_param(run, tp_a, q1 - e1, q1 + e1);
        derive_param(tr, tp_e, rel_e_from_bc);
        note1(tr, o);
        break;
    case 7: // 1-10 / 010, D from A
        fix_param(run, tp_b, q2 - e2, q2 + e2);
        derive_param(tr, tp_d, rel_d_from_a);
        tr.rel_c_da = q1 - q2;
        tr.rel_tol_d = e1 + e2;
        tr.d_hi = std::min(std::sqrt(qm * t * tr.b_hi), o.qmst);
        tr.a_lo = std::max(q1 - q2 - (e1 + e2) - tr.d_hi, l0);
        default_ef(tr, o);
        break;
    case 8: // 110 / 001, D from A+B
        fix_param(run, tp_c, q2 - e2, q2 + e2);
        derive_param(tr, tp_d, rel_d_from_ab);
        // note2 reads c_hi, so C has to be fixed before this call.
        note2(tr, o);
        break;
    case 9: // 200 / 1-10, D from B
        fix_param(run, tp_a, (q1 - e1) / 4.0f, (q1 + e1) / 4.0f);
        derive_param(tr, tp_d, rel_d_from_b);
        tr.rel_c_db = q2 - q1 / 4.0f;
        tr.rel_tol_d = e1 / 4.0f + e2;
        tr.b_lo = std::max(q2 - q1 / 4.0f - (e1 / 4.0f + e2) - tr.a_hi - o.qmst, l0);
        tr.d_hi = std::min(std::sqrt(tr.a_hi * t * qm), o.qmst);
        default_ef(tr, o);
        // Replaces the value default_ef has just set, dropping its qmst cap, so it must stay after
        // that call.
        tr.f_max = std::sqrt(tr.a_hi * t * tr.c_hi);
        break;
    case 10: // 110 / 002, D from A+B
        fix_param(run, tp_c, q2 / 4.0f - e2, q2 / 4.0f + e2);
        derive_param(tr, tp_d, rel_d_from_ab);
        note2(tr, o);
        break;
    case 11: // 200 / 01-1, E from B+C
        fix_param(run, tp_a, q1 / 4.0f - e1, q1 / 4.0f + e1);
        derive_param(tr, tp_e, rel_e_from_bc);
        note1(tr, o);
        break;
    case 12: // 1-10 / 020, D from A
        fix_param(run, tp_b, (q2 - e2) / 4.0f, (q2 + e2) / 4.0f);
        derive_param(tr, tp_d, rel_d_from_a);
        tr.rel_c_da = q1 - q2 / 4.0f;
        tr.rel_tol_d = e2 / 4.0f + e1;
        tr.d_hi = std::min(std::sqrt(tr.b_hi * qm * t), o.qmst);
        tr.a_lo = std::max(q1 - q2 / 4.0f - (e2 / 4.0f + e1) - tr.d_hi, l0);
        default_ef(tr, o);
        break;
    case 13: { // 110 / 01-1, D from A+B and E from B+C
        derive_param(tr, tp_d, rel_d_from_ab);
        derive_param(tr, tp_e, rel_e_from_bc);
        tr.rel_c_dab = q1;
        tr.rel_tol_d = e1;
        tr.rel_c_ebc = q2;
        tr.rel_tol_e = e2;
        // Both relations bound B. bm and bx are its limits from the E relation alone; a_hi, b_hi
        // and b_lo then combine them with the limits from A + B + D = q1. c_hi is replaced last
        // because the lines before still need the old value.
        const float x = 2.0f * std::max(tr.c_hi, qm);
        tr.c_lo = std::max(q2 - qm - e2 - x, l0);
        const float bm = std::max(q2 - tr.c_hi - e2 - x, l0);
        const float c_hi1 = std::min(x + q2 - bm + e2, tr.c_hi);
        const float bx = std::min(x + q2 - tr.c_lo + e2, qm);
        tr.a_hi = std::min(q1 + e1 - bm + o.qmst, qm);
        tr.b_hi = std::min(q1 + e1 - l0 + o.qmst, bx);
        const float m = std::max(tr.a_hi, tr.b_hi);
        tr.a_lo = std::max(q1 - e1 - tr.b_hi - 2.0f * m, l0);
        tr.b_lo = std::max(q1 - e1 - tr.a_hi - 2.0f * m, bm);
        tr.d_hi = std::min(std::sqrt(tr.a_hi * t * tr.b_hi), o.qmst);
        tr.f_max = std::min(std::sqrt(tr.a_hi * t * c_hi1), o.qmst);
        tr.e_max = std::min(2.0f * std::sqrt(tr.b_hi * c_hi1), 2.0f * qm);
        tr.c_hi = c_hi1;
        break;
    }
    case 14: { // 1-10 / 110, D fixed, B from A
        // The two lines are A + B - D and A + B + D, so half their difference is D and half their
        // sum is A + B. With q1 = 0.010 and q2 = 0.014, D = 0.002 and B = 0.012 - A, each within
        // s.
        const float s = (e1 + e2) / 2.0f;
        const float mid = (q1 + q2) / 2.0f;
        fix_param(run, tp_d, (q2 - q1) / 2.0f - s, (q2 - q1) / 2.0f + s);
        derive_param(tr, tp_b, rel_b_from_a);
        tr.rel_c_ba = mid;
        tr.rel_tol_b = s;
        tr.a_hi = tr.b_hi = std::min(s + mid - l0, qm);
        tr.a_lo = std::max(mid - s - tr.b_hi, l0);
        tr.b_lo = std::max(mid - s - tr.a_hi, l0);
        default_ef(tr, o);
        break;
    }
    default:
        break;
    }
    // Set again because most hypotheses have changed a_hi since the default was stored.
    run.amaxdd.a_max = tr.a_hi;

    if (hyp <= 4) {
        tr.a_centre = (tr.a_lo + tr.a_hi) / 2.0f;
        tr.b_centre = (tr.b_lo + tr.b_hi) / 2.0f;
        relation_runs(run, o);
    } else {
        triclini2(run);
    }

    if (run.blnk.extended_search == 0) v_hi = std::min(v_hi, run.blnk.vol_limit);
}

namespace {

// Is line m explained by some hk0 reflection of the relation's cell?
bool explained(const TricState& tr, float dc, float dd, float q, float e)
{
    // The relation's cell is known only as intervals, so the margin adds half of each width times
    // its coefficient to the line's tolerance. With A = 0.010, B = 0.014 and D = 0.002, reflection
    // 110 is tried at 0.026 and 1-10 at 0.022.
    const float ac = tr.a_centre, bc = tr.b_centre;
    const float da = tr.a_hi - tr.a_lo, db = tr.b_hi - tr.b_lo;
    for (int h = 0; h <= 8; ++h) {
        for (int k = -8; k <= 8; ++k) {
            const int ak = k < 0 ? -k : k;
            if (h + ak > 6) continue;
            const float hk = static_cast<float>(h * k);
            const float hh = static_cast<float>(h * h), kk = static_cast<float>(k * k);
            if (std::fabs(dc * hk + bc * kk + ac * hh - q) <
                dd * std::fabs(hk) / 2.0f + e + da * hh / 2.0f + db * kk / 2.0f)
                return true;
        }
    }
    return false;
}

// Lines i and j are taken as Q(h,-k) and Q(h,k), whose difference is 2hkD. With h = 1, k = 2 and
// lines at 0.030 and 0.038, D = 0.008 / 2 / 1 / 2 = 0.002. A negative lower bound is raised to 0.
void record_relation(Run& run, int h, int k, int i, int j)
{
    TricState& tr = run.tr;
    const BLNK& b = run.blnk;
    if (tr.n_relations >= tric_max_relations) {
        ++tr.relations_dropped;
        return;
    }
    const int r = ++tr.n_relations;
    const float dv = ((b.q_obs[j] - b.q_obs[i]) / 2.0f) / static_cast<float>(h) / static_cast<float>(k);
    const float tol = (b.dq_obs[i] + b.dq_obs[j]) / 2.0f;
    tr.rel_d_lo[r] = dv - tol;
    if (tr.rel_d_lo[r] < 0.0f) tr.rel_d_lo[r] = 0.0f;
    tr.rel_d_hi[r] = dv + tol;
    const float dc = (tr.rel_d_lo[r] + tr.rel_d_hi[r]) / 2.0f;
    const float dd = tr.rel_d_hi[r] - tr.rel_d_lo[r];
    const int n = b.n_lines;
    // A line no hk0 reflection explains needs l != 0. The second such line becomes the relation's
    // upper limit for C; with fewer than two, the limit stays at the last line.
    tr.rel_q_limit[r] = b.q_obs[n];
    int unexplained = 0;
    for (int m = 1; m <= n; ++m) {
        if (explained(tr, dc, dd, b.q_obs[m], b.dq_obs[m])) continue;
        if (++unexplained == 2) {
            tr.rel_q_limit[r] = b.q_obs[m];
            break;
        }
    }
    tr.d_scan_flag = 0;
}

} // namespace

// Returns 0 for a position outside 1 to 14.
int tric_hypothesis_at(int nkl, int k)
{
    if (k < 1 || k > 14) return 0;
    return nkl == 0 ? order_nkl0[k] : order_nkl[k];
}

// Looks for pairs of lines that can be Q(h,k,0) and Q(h,-k,0). Their sum is 2(h^2 A + k^2 B)
// whatever D is, so each pair lies symmetrically about s and its spacing gives D. The lines must
// be in ascending order.
void relspe(Run& run)
{
    TricState& tr = run.tr;
    const BLNK& b = run.blnk;
    const int n = b.n_lines;
    const float ac = tr.a_centre, bc = tr.b_centre;
    const float da = tr.a_hi - tr.a_lo, db = tr.b_hi - tr.b_lo;

    for (int h = 1; h <= 4; ++h) {
        for (int k = 1; k <= 4; ++k) {
            if (h + k > 6) continue;
            const float hh = static_cast<float>(h * h), kk = static_cast<float>(k * k);
            const float s = hh * ac + kk * bc;
            int i = 0;
            // Finds the first gap between neighbouring lines, widened by their tolerances, that
            // holds s. When s falls outside all gaps, i stays 0 and this h, k is skipped.
            for (int m = 1; m <= n - 1; ++m) {
                if (b.q_obs[m] - b.dq_obs[m] < s && s < b.q_obs[m + 1] + b.dq_obs[m + 1]) {
                    i = m;
                    break;
                }
            }
            if (i == 0) continue;
            int j = i + 1;
            while (i >= 1 && j <= n) {
                // p is where the partner of line i should lie: s = 0.024 and a line at 0.020 give
                // 0.028. The margin covers the widths of A and B and both line tolerances. Every
                // step lowers i or raises j, so the walk ends; after a match only i moves, so line
                // j may pair again.
                const float p = 2.0f * s - b.q_obs[i];
                const bool compatible =
                    std::fabs(p - b.q_obs[j]) < kk * db + hh * da + b.dq_obs[i] + b.dq_obs[j] &&
                    (h + k <= 3 || i >= 5);
                if (compatible) {
                    record_relation(run, h, k, i, j);
                    --i;
                } else if (p < b.q_obs[j]) {
                    --i;
                } else {
                    ++j;
                }
            }
        }
    }
}

void tric_init(Run& run, float v_lo, float v_hi)
{
    TricState& tr = run.tr;
    BLNK& b = run.blnk;

    run.jcomp.kept_count = 0;
    tr.found_flag = 0;
    for (int p = 1; p <= 6; ++p) {
        tr.known_tol[p] = 0.005f;
        tr.step1[p] = 0.0027f;
    }
    // Each level halves the one before, starting from the level-1 step: 0.0027 / 2 = 0.00135 at
    // level 2, down to 0.0027 / 64 = 4.21875e-05 at level 7. Changing step1 means changing these
    // too.
    const float widths[8] = {0, 0, 0.00135f, 0.000675f, 0.0003375f, 0.00016875f, 8.4375e-05f,
                             4.21875e-05f};
    for (int L = 2; L <= 7; ++L)
        for (int p = 1; p <= 6; ++p) tr.width[L][p] = widths[L];
    tr.first_lines = 5;
    tr.first_late_line = 6;
    tr.cross_factor = 1.9829607f;
    // The list starts with one dummy entry, filled with 1000.0 below, so n_known is 1 while no
    // candidate has been met.
    tr.n_known = 1;
    tr.n_candidates = 0;
    tr.known_dropped = 0;
    tr.relations_dropped = 0;
    for (int p = 1; p <= 6; ++p) tr.known_cells[1][p] = 1000.0f;
    tr.v_hi_sq = v_hi * v_hi;
    tr.v_lo_sq = v_lo * v_lo;
    tr.v_ceiling_sq = b.vol_limit * b.vol_limit;
    b.h_max_first = b.k_max_first = b.l_max_first = 8;
    b.h_max_second = b.k_max_second = b.l_max_second = 8;
    b.h_max_all = b.k_max_all = b.l_max_all = 8;
    tr.hl_cache_state = -1;
    tric_tables(run);

    tr.n_hyp_tried = 0;
    tr.n_dichotomy_runs = 0;
}

// Tries the hypotheses in the order for run.nkl until one finds a cell or a stop is requested,
// then reports the box counts. v_hi may come back lowered to vol_limit unless the extended search
// is on.
void triclini1(Run& run, float& v_lo, float& v_hi)
{
    TricState& tr = run.tr;
    BLNK& b = run.blnk;
    tric_init(run, v_lo, v_hi);

    for (int k = 1; k <= 14; ++k) {
        if (stop_requested()) break;
        run.progress.hypothesis(k);
        const int hyp = tric_hypothesis_at(run.nkl, k);
        tr.hyp_order[k] = hyp;
        tr.n_hyp_tried = k;
        const int opt = run.i_optimiz.optimize_unindexed;
        if (opt == 0) {
            tric_run_hypothesis(run, hyp, v_hi);
        } else {
            // With opt 1 the hypothesis is repeated for 1, 2, ... max_tolerated tolerated lines;
            // any other nonzero value gives one run with 1. With opt 0, n_tolerated is left as the
            // caller set it.
            const int top = opt == 1 ? run.i_optimiz.max_tolerated : 1;
            for (int nt = 1; nt <= top; ++nt) {
                b.n_tolerated = nt;
                tric_run_hypothesis(run, hyp, v_hi);
            }
        }
        // Tested after the whole tolerance loop, so a cell found with one tolerated line does not
        // prevent the runs with more under the same hypothesis.
        if (tr.found_flag == 1) break;
    }

    const int* bc = tr.box_count;
    // copy_lists selects the form of the report: seven levels when it is set, eight when it is 0.
    if (run.npos_ref.copy_lists != 0) {
        mess_format(run, "(20X,A)", {"ITERATION NUMBER AT EACH DICHOTOMY LEVEL :"});
        mess_format(run, "(12X,7I10)", {bc[1], bc[2], bc[3], bc[4], bc[5], bc[6], bc[7]});
        run.report.write("(20X,\"ITERATION NUMBER AT EACH DICHOTOMY LEVEL :\"/12X,7I10)",
                         {bc[1], bc[2], bc[3], bc[4], bc[5], bc[6], bc[7]});
    } else {
        mess_format(run, "(20X,A)", {"ITERATION NUMBER AT EACH DICHOTOMY :"});
        mess_format(run, "(1X,8I10)", {bc[1], bc[2], bc[3], bc[4], bc[5], bc[6], bc[7], bc[8]});
        run.report.write("(20X,\"ITERATION NUMBER AT EACH DICHOTOMY : \"/1X,8I10/)",
                         {bc[1], bc[2], bc[3], bc[4], bc[5], bc[6], bc[7], bc[8]});
    }
}

} // namespace korvex
