// Records of the run kept for the result files (see solution_record.h).
#include "solutions/solution_record.h"

#include <algorithm>

#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

// Must run while d_obs and dd_obs still hold the input unit. Slot 0 is copied along, so index i of
// the record is line i; with no lines read, each vector holds slot 0 alone.
void keep_lines_as_read(Run& run)
{
    auto& r = run.results;
    const auto& b = run.blnk;
    // The clamp keeps the copy length below from turning negative or passing max_lines + 1 values.
    r.n_read = std::clamp(b.n_read, 0, max_lines);
    r.x_read.assign(b.d_obs, b.d_obs + r.n_read + 1);
    r.e_read.assign(b.dd_obs, b.dd_obs + r.n_read + 1);
}

// Appends one record per call and sets current_pass, which keep_solution_block later stamps on new
// solutions. It therefore has to run before the pass records its first solution.
void keep_pass(Run& run, int pass)
{
    auto& r = run.results;
    const auto& b = run.blnk;
    r.current_pass = pass;
    if (pass == 1) {
        // The searches change these during a pass; every pass starts again
        // from the values read.
        r.a_max = run.amaxdd.a_max;
        r.b_max = run.run_input.b_max;
        r.c_max = run.run_input.c_max;
        r.beta_min = run.run_input.beta_min;
        r.beta_max = run.run_input.beta_max;
        r.pos_error = run.run_input.pos_error;
        r.tth_tolerance = run.jcount.tth_tolerance;
    }
    PassRecord p;
    p.pass = pass;
    p.zero_w = run.zero_w;
    p.n = std::clamp(b.n_read, 0, max_lines);
    // One slot more than the line count, so that lines keep their numbers from 1: three lines give
    // four elements, and slot 0 stays 0.
    for (auto* v : {&p.d, &p.dd, &p.q, &p.dq, &p.tth}) v->assign(static_cast<std::size_t>(p.n) + 1, 0.0f);
    // A pass may start with the first lines in the order an earlier pass
    // left them: the record keeps the input order.
    for (int i = 1; i <= p.n; ++i) {
        const int pos = line_position(run, i);
        const auto k = static_cast<std::size_t>(i);
        p.d[k] = b.d_obs[pos];
        p.dd[k] = b.dd_obs[pos];
        p.q[k] = b.q_obs[pos];
        p.dq[k] = b.dq_obs[pos];
        p.tth[k] = b.tth_obs[pos];
    }
    r.passes.push_back(std::move(p));
}

// Works on the slot numbered n_solutions, so both calls for one solution need that count unchanged
// between them. The call with all_lines false comes first, because it resets the whole slot.
void keep_solution_block(Run& run, bool all_lines)
{
    const int n = run.nbre_sol.n_solutions;
    if (n < 1 || n > max_solutions) return;
    auto& sols = run.results.solutions;
    // The vector only grows: solution 3 needs four elements, and a slot that is used again keeps
    // its place.
    if (sols.size() < static_cast<std::size_t>(n) + 1) sols.resize(static_cast<std::size_t>(n) + 1);
    SolutionRecord& s = sols[static_cast<std::size_t>(n)];
    const auto& aff = run.aff;
    const auto& fig = aff.fig;
    const auto& b = run.blnk;
    const auto& baf = run.baf;
    if (!all_lines) {
        // Clears both blocks, so the all-lines block of a solution that held this slot before
        // cannot survive when the new one gets no such block.
        s = SolutionRecord{};
        s.system = aff.system;
        s.pass = run.results.current_pass;
        s.zero_w = run.zero_w;
        s.merit = run.solut.sol_merit[n];
    }
    SolutionBlock& k = all_lines ? s.all : s.first;
    k = SolutionBlock{};
    k.written = true;
    full_cell(aff.system, aff.P0, k.cell);
    std::copy(aff.sigma + 1, aff.sigma + 7, k.sigma + 1);
    k.volume = fig.volume;
    std::copy(fig.red + 1, fig.red + 7, k.red + 1);
    k.vol_red = fig.vol_red;
    k.zero2th = aff.zero2th;
    k.n_c = fig.n_c;
    k.n_ind = fig.n_ind;
    k.n_unindexed = fig.n_unindexed;
    k.n_calc = fig.n_calc;
    k.mean_q = fig.mean_q;
    k.mean_abs = fig.mean_abs;
    k.mean_signed = fig.mean_signed;
    k.m = fig.m;
    k.f = fig.f;
    // The same condition picks the M(20) and F(20) lines in write_solution_body; change both
    // together, or the record and the report disagree.
    k.twenty = all_lines && fig.n_ind > 20 && fig.line20 > 0;
    if (k.twenty) {
        k.n_calc20 = fig.n_calc20;
        k.m20 = fig.m20;
        k.f20 = fig.f20;
        // 0.05 is 1/20 and turns the sum into a mean: a sum of 0.4 gives 0.02.
        k.mean_abs20 = 0.05f * fig.sum_abs20;
    }

    for (int i = 1; i <= fig.n_c; ++i) {
        const int pos = line_position(run, i);
        RecordedLine line{};
        line.line = i;
        line.position = pos;
        line.d_obs = b.d_obs[pos];
        line.q_obs = b.q_obs[pos];
        line.tth_obs = b.tth_obs[pos];
        line.star = starred_line(run, i, fig.n_c);
        // Capped at max_cand as in write_rows, so that the record holds the same reflections as
        // the report.
        const int count = std::min(baf.n_cand[8][pos], max_cand);
        for (int j = 1; j <= count; ++j) {
            const int h = baf.h_cand[8][pos][j], kk = baf.k_cand[8][pos][j],
                      l = baf.l_cand[8][pos][j];
            const ReflectionValues v = reflection_values(run, h, kk, l, b.tth_obs[pos]);
            // The third-last step of the chain from d_cal: q_cal is formed from d_cal and not
            // taken from v.q_c, so the two always match; a d_cal of 2 gives 0.25.
            line.refl.push_back({h, kk, l, 1.0f / (v.d_cal * v.d_cal), v.d_cal, v.tth_cal, v.dd,
                                 v.dq, v.dtth});
        }
        // For an indexed line these fields keep the zeros of the initialisation, so a reader must
        // test refl for being empty before using them.
        if (count == 0) {
            line.near_h = aff.near_h[pos];
            line.near_k = aff.near_k[pos];
            line.near_l = aff.near_l[pos];
            line.near_diff = aff.best_diff[pos];
        }
        k.lines.push_back(std::move(line));
    }

    // Every reflection of the cell up to the end of the pattern: the
    // observed range of all lines and its 2-theta tolerance.
    const int n_merit = run.jcount.n_merit;
    // With 20 search lines out of 25 read, the limit is q_obs[25] plus dq_limit_last. When the
    // search already takes every line read, the n_lines entry and dq_limit_n are used instead.
    k.q_limit = n_merit < b.n_read ? run.jcount.dq_limit_last + b.q_obs[b.n_read]
                                   : run.jcount.dq_limit_n + b.q_obs[b.n_lines];
    k.calc = calculated_reflections(run, k.q_limit);
}

} // namespace korvex
