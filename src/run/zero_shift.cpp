// Zero-point shift: a known shift, or an estimate from pairs of lines that
// are orders of the same reflection, decides the passes of the search and
// the shift applied to the line table in each.
#include "run/zero_shift.h"

#include <cmath>

#include "run/driver.h"
#include "run/run_state.h"

namespace korvex {

namespace {

// Values the searches change, put back at the start of every pass.
struct SavedLimits {
    float a_max, b_max, c_max, beta_min, beta_max, pos_error, step0, tth_tolerance;
    int copy_lists, unrefined_flag;
};

SavedLimits save_limits(const Run& run)
{
    return {run.amaxdd.a_max,        run.run_input.b_max,    run.run_input.c_max,
            run.run_input.beta_min,  run.run_input.beta_max, run.run_input.pos_error,
            run.blnk.step0,          run.jcount.tth_tolerance, run.npos_ref.copy_lists,
            run.jcount.unrefined_flag};
}

void restore_limits(Run& run, const SavedLimits& s)
{
    run.amaxdd.a_max = s.a_max;
    run.run_input.b_max = s.b_max;
    run.run_input.c_max = s.c_max;
    run.run_input.beta_min = s.beta_min;
    run.run_input.beta_max = s.beta_max;
    run.run_input.pos_error = s.pos_error;
    run.blnk.step0 = s.step0;
    run.jcount.tth_tolerance = s.tth_tolerance;
    run.npos_ref.copy_lists = s.copy_lists;
    run.jcount.unrefined_flag = s.unrefined_flag;
}

bool errors_per_line(const Run& run) { return std::fabs(run.run_input.pos_error - 1.0f) <= 0.00001f; }

} // namespace

void collect_zero_candidates(Run& run, ZeroCandidates& cand)
{
    cand.n_neg = 0;
    cand.n_pos = 0;
    cand.n_dropped = 0;
    const BLNK& b = run.blnk;
    const int n_read = b.n_read < max_lines ? b.n_read : max_lines;
    const float rad = b.rad_per_deg;
    const float limit = 0.0001f * rad;
    int first = 1;
    while (first <= n_read && !(b.tth_obs[first] > 0.0f)) ++first;
    for (int i = first; i < n_read; ++i) {
        for (int j = i + 1; j <= n_read; ++j) {
            if (!(b.d_obs[j] > 0.0f)) continue;
            const float r = b.d_obs[i] / b.d_obs[j];
            const long n = std::lround(r);
            if (n < 2) continue;
            const float fn = static_cast<float>(n);
            const float th_i = 0.5f * b.tth_obs[i] * rad;
            const float th_j = 0.5f * b.tth_obs[j] * rad;
            const float cot_i = 1.0f / std::tan(th_i);
            const float cot_j = 1.0f / std::tan(th_j);
            const float window =
                ((cot_i - cot_j) * 0.05f + (cot_i + cot_j) * run.jcount.tth_tolerance * 0.5f) * fn * rad;
            if (!(std::fabs(fn - r) <= window)) continue;
            const float z = 2.0f * std::atan((std::sin(th_j) - fn * std::sin(th_i)) /
                                             (fn * std::cos(th_i) - std::cos(th_j)));
            ZeroCandidate c{z, th_i, th_j};
            if (z < -limit) {
                if (cand.n_neg < max_zero_candidates)
                    cand.neg[++cand.n_neg] = c;
                else
                    ++cand.n_dropped;
            } else if (z > limit) {
                if (cand.n_pos < max_zero_candidates)
                    cand.pos[++cand.n_pos] = c;
                else
                    ++cand.n_dropped;
            }
        }
    }
}

ZeroCluster cluster_zero_candidates(Run& run, const ZeroCandidate* list, int n)
{
    ZeroCluster c{0, 0, 0.0f, 0};
    if (n > max_zero_candidates) n = max_zero_candidates;
    if (n <= 0) return c;
    const float w = 2.0f * (run.jcount.tth_tolerance - 0.015f) * run.blnk.rad_per_deg;

    // Clusters in list order; a candidate joins the first cluster that takes it.
    bool marked[max_zero_candidates + 1] = {};
    c.best = 1;
    c.leader = 1;
    for (int k = 1; k < n; ++k) {
        if (marked[k]) continue;
        int count = 1;
        for (int l = k + 1; l <= n; ++l) {
            if (!marked[l] && std::fabs(list[l].z - list[k].z) < w) {
                ++count;
                marked[l] = true;
            }
        }
        if (count > c.best) {
            c.best = count;
            c.leader = k;
        }
    }
    if (c.best <= 1) {
        c.kept = c.best;
        return c;
    }

    // Members: the leader and every later candidate close to it.
    int members[max_zero_candidates + 1];
    int n_members = 0;
    members[++n_members] = c.leader;
    for (int l = c.leader + 1; l <= n; ++l)
        if (std::fabs(list[l].z - list[c.leader].z) < w) members[++n_members] = l;
    float sum = 0.0f;
    for (int m = 1; m <= c.best; ++m) sum += list[members[m]].z;
    float mean = sum / static_cast<float>(c.best);

    // Refinement: a member whose pair is not made of exact orders under the
    // mean shift leaves the mean.  Only the members that make up the mean
    // are examined.
    int kept = c.best;
    for (int m = 1; m <= c.best && m <= n_members; ++m) {
        const ZeroCandidate& cd = list[members[m]];
        const float ratio = std::sin(0.5f * mean + cd.theta_j) / std::sin(0.5f * mean + cd.theta_i);
        const float nearest = static_cast<float>(std::lround(ratio));
        if (std::fabs(ratio - nearest) > 0.009f) {
            mean = (mean * static_cast<float>(kept) - cd.z) / static_cast<float>(kept - 1);
            --kept;
            if (kept < 2) break;
        }
    }
    c.mean = mean;
    c.kept = kept;
    return c;
}

ZeroChoice decide_zero_shifts(int kept_neg, float mean_neg, int kept_pos, float mean_pos)
{
    ZeroChoice ch{1, 0.0f, 0.0f, 1};
    if (kept_neg < 2 && kept_pos < 2) {
        ch.found = 0;
    } else if (kept_neg < 2) {
        ch.shift1 = mean_pos;
    } else if (kept_pos >= 2 && kept_neg <= kept_pos + 2) {
        if (kept_pos > kept_neg + 2) {
            ch.shift1 = mean_pos;
        } else {
            ch.n_passes = 2;
            if (kept_pos > kept_neg) {
                ch.shift1 = mean_pos;
                ch.shift2 = mean_neg;
            } else {
                ch.shift1 = mean_neg;
                ch.shift2 = mean_pos;
            }
        }
    } else {
        ch.shift1 = mean_neg;
    }
    return ch;
}

ZeroChoice choose_zero_shifts(Run& run)
{
    const int mode = run.run_input.zero_mode;
    if (mode == 2) return ZeroChoice{1, run.run_input.zero_option, 0.0f, 1};
    if (mode != 1 && mode != -1) return ZeroChoice{1, 0.0f, 0.0f, 1};

    ZeroCandidates cand;
    collect_zero_candidates(run, cand);
    if (cand.n_dropped > 0 && run.report.is_open())
        run.report.write("(/2X,\"ZERO-POINT ESTIMATION:\",I6,\" CANDIDATE PAIR(S) BEYOND \","
                         "\"THE 100 OF EACH SIGN NOT USED\")",
                         {cand.n_dropped});
    const ZeroCluster neg = cluster_zero_candidates(run, cand.neg, cand.n_neg);
    const ZeroCluster pos = cluster_zero_candidates(run, cand.pos, cand.n_pos);
    return decide_zero_shifts(neg.kept, neg.mean * run.blnk.deg_per_rad, pos.kept,
                              pos.mean * run.blnk.deg_per_rad);
}

void apply_zero_shift(Run& run, float shift)
{
    BLNK& b = run.blnk;
    const int n_read = b.n_read < max_lines ? b.n_read : max_lines;
    const int kind = run.run_input.data_kind;
    const float wave = run.run_input.wave;
    for (int i = 1; i <= n_read; ++i) {
        b.tth_obs[i] += shift;
        const float d = b.half_wave / std::sin(0.5f * b.tth_obs[i] * b.rad_per_deg);
        b.q_obs[i] = (1.0f / d) * (1.0f / d);
        b.dq_obs[i] = 2.0f * b.dd_obs[i] / (d * d * d);
        b.d_obs[i] = d;
        // d-spacings and Q values carry no 2-theta error of their own: without
        // per-line errors the error of d follows the new d from the error of
        // theta (pos_error, already halved by the reader); errors given per
        // line stay as read.
        if ((kind == 3 || kind == 4) && !errors_per_line(run))
            b.dd_obs[i] = d / wave * run.run_input.pos_error * b.rad_per_deg *
                          std::sqrt(4.0f * d * d - wave * wave);
    }
    if (b.n_lines >= 1 && b.n_lines <= max_lines) {
        const double dn = b.d_obs[b.n_lines];
        b.v_estimate = dn * dn * dn * 0.6 / (1.0 / b.n_lines - 0.0052);
    }
}

void run_passes(Run& run)
{
    const SavedLimits saved = save_limits(run);
    const int mode = run.run_input.zero_mode;
    const ZeroChoice ch = choose_zero_shifts(run);
    run.zero_passes.n_passes = ch.n_passes;
    run.zero_passes.search_failed = (mode == 1 || mode == -1) && !ch.found ? 1 : 0;
    run.jcount.zero_current = ch.shift1;

    try {
        for (int p = 1; p <= ch.n_passes; ++p) {
            restore_limits(run, saved);
            float shift = p == 1 ? ch.shift1 : ch.shift2 - ch.shift1;
            if (p == 2) run.jcount.zero_current = ch.shift2;
            if (mode == 0) shift = 0.0f;
            if (shift != 0.0f) apply_zero_shift(run, shift);
            run.zero_passes.shift_applied = shift;
            // The shift of this pass is known before its searches: the
            // solution handling reads it for every cell it reports.
            run.zero_w = p == 1 ? ch.shift1 : ch.shift2;
            keep_pass(run, p);
            search_pass(run, p);
        }
    } catch (const SearchStopped&) {
        // Asked to stop: no further search; the run ends with what it found.
        write_stop_line(run);
    }
}

} // namespace korvex
