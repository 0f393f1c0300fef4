// Monoclinic search (unique axis b) over the projected edges a' = a sin(beta),
// c' = c sin(beta), the edge b and the obtuse angle beta.  Level-1 boxes are
// taken in the loop order beta (5 degree steps), a', b, c'; every box the
// kernel keeps is halved in all four parameters down to level 7, and each
// level-7 box is handed to the refinement as a candidate cell.
#include <cmath>

#include "run/run_state.h"
#include "run/stop.h"
#include "search/kernel.h"
#include "search/kernel_impl.h"
#include "search/searches.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

using kernel::box_rejected;

// e_hi / m for the index bound rule: single precision reciprocals for
// m = 1 to 8, a division from 9 on.
float bound_quotient(float e_hi, int m)
{
    static constexpr float reciprocal[9] = {0.0f,  1.0f,        0.5f,        0.33333334f, 0.25f,
                                            0.2f,  0.16666667f, 0.14285715f, 0.125f};
    return m <= 8 ? e_hi * reciprocal[m] : e_hi / static_cast<float>(m);
}

// The smallest m from m_first to m_last with e_hi/m <= d, or m_last + 1.
int smallest_divisor(float e_hi, float d, int m_first, int m_last)
{
    int m = m_first;
    while (m <= m_last && d < bound_quotient(e_hi, m)) ++m;
    return m;
}

struct MonoSearch {
    Run& run;
    float w_beta;                // level-1 width of beta (radians)
    int iteration_count[8] = {}; // boxes accepted per level (1..7)

    // Proximity to the last kept cell in all four parameters.
    bool near_reference(float beta, float ap, float b, float cp) const
    {
        const BLNK& bk = run.blnk;
        return std::fabs(ap - bk.cell_a) < 0.1f && std::fabs(b - bk.cell_b) < 0.1f &&
               std::fabs(cp - bk.cell_c) < 0.1f &&
               std::fabs(beta - run.monoc12.ref_beta) < 0.009f;
    }

    // A box already covered by the previous monoclinic pass.
    bool covered_before(float ap_hi, float b_hi, float cp_hi) const
    {
        const Mono& mo = run.mono;
        return mo.mono_limited == 0 && ap_hi <= mo.mono_limits[1] && b_hi <= mo.mono_limits[2] &&
               cp_hi <= mo.mono_limits[3];
    }

    // The 16 sub-boxes of the parent box with lower corner (beta_p, ap_p,
    // b_p, cp_p) at `level` (2 to 7).
    void descend(int level, float beta_p, float ap_p, float b_p, float cp_p)
    {
        const BLNK& bk = run.blnk;
        const float w = bk.step_by_level[level - 1];
        const float w_l = w_beta * std::ldexp(1.0f, 1 - level);
        for (int s = 0; s <= 1; ++s) {
            const float beta = beta_p + w_l * static_cast<float>(s);
            const float beta_hi = beta + w_l;
            const float cos1 = std::cos(beta);
            const float cos2 = std::cos(beta_hi);
            const float sin_lo = std::sin(beta);
            const float sin_hi = std::sin(beta_hi);
            for (int t = 0; t <= 1; ++t) {
                const float ap = ap_p + w * static_cast<float>(t);
                if (level == 2 && ap / sin_lo >= run.mono.mono_a_max) break;
                for (int u = 0; u <= 1; ++u) {
                    const float b = b_p + w * static_cast<float>(u);
                    for (int v = 0; v <= 1; ++v) {
                        const float cp = cp_p + w * static_cast<float>(v);
                        if (cp >= ap + w) break;
                        if (near_reference(beta, ap, b, cp)) continue;
                        if (b * ap * cp / sin_lo > bk.vol_high) break;
                        if (covered_before(ap + w, b + w, cp + w)) continue;
                        if (!(bk.vol_low <= (b + w) * (ap + w) * (cp + w) / sin_hi)) continue;
                        modhkl1(run, make_mono_box(ap, ap + w, b, b + w, cp, cp + w, cos1, cos2),
                                level);
                        if (box_rejected(run, level)) continue;
                        if (mono_same_reflection(run, level)) continue;
                        ++iteration_count[level];
                        if (level == 6) {
                            float* lo = run.monoc12.level6_lo;
                            lo[0] = beta;
                            lo[1] = ap;
                            lo[2] = b;
                            lo[3] = cp;
                        }
                        if (level < 7)
                            descend(level + 1, beta, ap, b, cp);
                        else
                            candidate(beta, ap, b, cp, w);
                    }
                }
            }
        }
    }

    // An accepted level-7 box with lower corner (beta, ap, b, cp).
    void candidate(float beta, float ap, float b, float cp, float w)
    {
        BLNK& bk = run.blnk;
        Monoc12& m12 = run.monoc12;
        const float previous_a = bk.cell_a;
        const float previous_b = bk.cell_b;
        const float previous_c = bk.cell_c;
        const float previous_beta = m12.ref_beta;
        const float previous_cell_beta = bk.cell_beta;
        bk.cell_a = ap + w / 2.0f;
        bk.cell_b = b + w / 2.0f;
        bk.cell_c = cp + w / 2.0f;
        m12.ref_beta = beta + m12.beta_step_fine / 2.0f;
        bk.cell_beta = m12.ref_beta * bk.deg_per_rad;
        // The refinement turns cell_a and cell_c into true edges; a kept
        // cell's edges go back to projected ones to serve as the reference.
        if (kernel::hand_to_affpar(run, 5, 4)) {
            const float s = std::sin(m12.ref_beta);
            bk.cell_a *= s;
            bk.cell_c *= s;
            kernel::write_separator(run);
        } else {
            bk.cell_a = previous_a;
            bk.cell_b = previous_b;
            bk.cell_c = previous_c;
            m12.ref_beta = previous_beta;
            bk.cell_beta = previous_cell_beta;
        }
    }
};

} // namespace

void mono_index_bounds(const Run& run, float e_hi, int& first, int& second, int& all)
{
    const BLNK& b = run.blnk;
    first = smallest_divisor(e_hi, b.d_obs[5], 1, 10);
    second = smallest_divisor(e_hi, b.d_obs[b.n_lines], first, 20);
    all = run.jcount.n_merit < b.n_read ? smallest_divisor(e_hi, b.d_obs[b.n_read], first, 20)
                                        : second;
}

bool mono_same_reflection(const Run& run, int level)
{
    const Baf& baf = run.baf;
    const int n_tolerated = run.blnk.n_tolerated;
    int count = baf.n_unindexed[level];
    if (count >= n_tolerated) return true;
    const int n_merit = run.jcount.n_merit;
    for (int i = 1; i < n_merit; ++i) {
        if (baf.n_cand[level][i] != 1 || baf.n_cand[level][i + 1] != 1) continue;
        if (baf.h_cand[level][i][1] == baf.h_cand[level][i + 1][1] &&
            baf.k_cand[level][i][1] == baf.k_cand[level][i + 1][1] &&
            baf.l_cand[level][i][1] == baf.l_cand[level][i + 1][1]) {
            if (++count >= n_tolerated) return true;
        }
    }
    return false;
}

void monoc1(Run& run, float a_start, int n_a, int n_b, float c_start, int n_c, float beta_max,
            float beta_min, float b_start)
{
    BLNK& bk = run.blnk;
    Monoc12& m12 = run.monoc12;
    const float step = bk.step0;
    MonoSearch search{run, 5.0f * bk.rad_per_deg};
    const float w_beta = search.w_beta;

    run.jcomp.kept_count = 0;
    bk.cell_a = 100.0f;
    bk.cell_b = 100.0f;
    bk.cell_c = 100.0f;
    m12.ref_beta = 3.0f;
    m12.beta_step_fine = w_beta * 0.015625f;

    // Number of beta steps; limits that are reversed or not numbers give no
    // step, and a range wider than a full turn is not stepped beyond it.
    const float beta_steps = (beta_max - beta_min) / w_beta;
    int n_beta = -1;
    if (beta_steps >= 72.0f)
        n_beta = 72;
    else if (beta_steps > -1.0f)
        n_beta = static_cast<int>(beta_steps);

    for (int i = 0; i <= n_beta; ++i) {
        run.progress.place(0, i, n_beta + 1);
        if (stop_requested()) break;
        const float beta_lo = beta_min + w_beta * static_cast<float>(i);
        // The step starting at beta_max is not made.  The step ends are
        // single precision sums, a few units of the last place away from
        // beta_max where the range is a whole number of steps, hence a
        // tolerance far above that rounding and far below a step.
        if (beta_lo >= beta_max - 1.0e-5f) break;
        const float beta_hi = beta_lo + w_beta;

        const float deg_lo = beta_lo * bk.deg_per_rad;
        const float deg_hi = beta_hi * bk.deg_per_rad;
        mess_format(run, "(\"  ANGLE RANGE SCANNED :  BETA MIN=\",F7.3,\"  Deg.  BETA MAX=\",F7.3,\" Deg.\")",
                    {deg_lo, deg_hi});
        run.report.write(
            "(\" \",2X,\"ANGLE RANGE SCANNED :\",2X,\"BETA MIN=\",F7.3,\" Deg.  BETA MAX=\",F7.3,\" Deg.\")",
            {deg_lo, deg_hi});

        const float cos1 = std::cos(beta_lo);
        const float cos2 = std::cos(beta_hi);
        const float sin_lo = std::sin(beta_lo);
        const float sin_hi = std::sin(beta_hi);

        for (int j = 0; j <= n_a; ++j) {
            run.progress.place(1, j, n_a + 1);
            const float ap_lo = a_start + step * static_cast<float>(j);
            if (ap_lo / sin_lo >= run.mono.mono_a_max) break;
            const float ap_hi = ap_lo + step;
            mono_index_bounds(run, ap_hi, bk.h_max_first, bk.h_max_second, bk.h_max_all);

            for (int m = 0; m <= n_b; ++m) {
                run.progress.place(2, m, n_b + 1);
                const float b_lo = b_start + step * static_cast<float>(m);
                const float b_hi = b_lo + step;
                if (!(run.amaxdd.a_min <= ap_hi / sin_hi || run.amaxdd.a_min <= b_hi)) continue;
                mono_index_bounds(run, b_hi, bk.k_max_first, bk.k_max_second, bk.k_max_all);

                for (int p = 0; p <= n_c; ++p) {
                    run.progress.tick();
                    if (stop_requested()) break;
                    const float cp_lo = c_start + step * static_cast<float>(p);
                    if (!(cp_lo < ap_hi)) break;
                    const float cp_hi = cp_lo + step;
                    if (search.near_reference(beta_lo, ap_lo, b_lo, cp_lo)) continue;
                    if (search.covered_before(ap_hi, b_hi, cp_hi)) continue;
                    const float v_lo = b_lo * ap_lo * cp_lo / sin_lo;
                    if (v_lo > bk.vol_high || (bk.extended_search == 0 && v_lo > bk.vol_limit))
                        break;
                    if (!(bk.vol_low <= b_hi * ap_hi * cp_hi / sin_hi)) continue;

                    mono_index_bounds(run, cp_hi, bk.l_max_first, bk.l_max_second, bk.l_max_all);
                    modhkl(run, make_mono_box(ap_lo, ap_hi, b_lo, b_hi, cp_lo, cp_hi, cos1, cos2),
                           1);
                    if (box_rejected(run, 1)) continue;
                    if (count_late_lines(run)) continue;
                    if (mono_same_reflection(run, 1)) continue;
                    ++search.iteration_count[1];
                    search.descend(2, beta_lo, ap_lo, b_lo, cp_lo);
                }
            }
        }
    }

    kernel::write_iteration_counts(run, search.iteration_count);
}

} // namespace korvex
