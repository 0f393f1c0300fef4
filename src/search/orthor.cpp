// Orthorhombic search over the edges a >= b >= c: level-1 boxes in the loop
// order a, b, c, each kept box halved in all three edges down to level 7.
// The edge order is enforced at level 1 and again at level 5.
#include <cmath>

#include "run/run_state.h"
#include "run/stop.h"
#include "search/kernel.h"
#include "search/kernel_impl.h"
#include "search/searches.h"

namespace korvex {

namespace {

using kernel::box_rejected;
using kernel::coef_bound;
using kernel::q_scale_value;

// Takes a kept level-1 box down to level 7 and tries the centre of each surviving smallest box as
// a cell. The edges in run.blnk are shared state: they hold the last cell that hand_to_affpar
// accepted, and descend reads them to skip its surroundings. Level 1 of iteration_count is filled
// by orthor, the deeper levels here.
struct OrthorSearch {
    Run& run;
    int iteration_count[8] = {};

    // The arguments are the lower corner of the parent box, whose edge must be twice w for the
    // offsets 0 and w to cover it. The walk is depth first, so a cell accepted in one half already
    // affects the boxes tested after it.
    void descend(int level, float a_p, float b_p, float c_p)
    {
        BLNK& bk = run.blnk;
        const float w = bk.step_by_level[level - 1];
        for (int s = 0; s <= 1; ++s) {
            const float a = a_p + static_cast<float>(s) * w;
            const int a_up_q = coef_bound(q_scale_value, a);
            const int a_lo_q = coef_bound(q_scale_value, a + w);
            for (int t = 0; t <= 1; ++t) {
                const float b = b_p + static_cast<float>(t) * w;
                // Drops halves where b lies wholly above a: with w = 0.025 and a = 8.0, b = 8.05
                // exceeds 8.025. The second half lies higher still, so the loop can end.
                // Overlapping ranges stay, since an ordered cell may lie in them.
                if (level == 5 && b > a + w) break;
                const int b_up_q = coef_bound(q_scale_value, b);
                const int b_lo_q = coef_bound(q_scale_value, b + w);
                for (int u = 0; u <= 1; ++u) {
                    const float c = c_p + static_cast<float>(u) * w;
                    if (level == 5 && c > b + w) break;
                    if (std::fabs(a - bk.cell_a) < 0.25f && std::fabs(b - bk.cell_b) < 0.25f &&
                        std::fabs(c - bk.cell_c) < 0.25f)
                        continue;
                    // The lower corner has the smallest volume, which grows with c, so the other
                    // half cannot fit either. The upper corner test below must continue instead,
                    // because the higher half may still reach vol_low.
                    if (a * b * c > bk.vol_high) break;
                    if (!(bk.vol_low <= (a + w) * (b + w) * (c + w))) continue;
                    ordhkl1(run, a_up_q, a_lo_q, b_up_q, b_lo_q, coef_bound(q_scale_value, c),
                            coef_bound(q_scale_value, c + w), level);
                    if (box_rejected(run, level)) continue;
                    ++iteration_count[level];
                    if (level < 7)
                        descend(level + 1, a, b, c);
                    else
                        candidate(a, b, c, w);
                }
            }
        }
    }

    void candidate(float a, float b, float c, float w)
    {
        BLNK& bk = run.blnk;
        const float previous_a = bk.cell_a;
        const float previous_b = bk.cell_b;
        const float previous_c = bk.cell_c;
        // start_call reads the candidate from these fields, so the centre is stored before the
        // call. After a failure the old edges return; otherwise descend would skip boxes around a
        // refused cell.
        bk.cell_a = a + 0.5f * w;
        bk.cell_b = b + 0.5f * w;
        bk.cell_c = c + 0.5f * w;
        if (kernel::hand_to_affpar(run, 4, 3)) {
            kernel::write_separator(run);
        } else {
            bk.cell_a = previous_a;
            bk.cell_b = previous_b;
            bk.cell_c = previous_c;
        }
    }
};

} // namespace

void orthor(Run& run, float a_start, float b_start, float c_start, int n_a, int n_b, int n_c)
{
    BLNK& bk = run.blnk;
    // refine_and_index passes a cell with too few observations unrefined only while this count is
    // below 2. start_call raises it first, so the reset opens that path to the search's first kept
    // cell.
    run.jcomp.kept_count = 0;
    OrthorSearch search{run};
    // Far from the edges searched, so the 0.25 test in descend skips nothing until a cell is
    // accepted.
    bk.cell_a = 1000.0f;
    bk.cell_b = 1000.0f;
    bk.cell_c = 1000.0f;
    const float step = bk.step0;

    for (int i = 1; i <= n_a; ++i) {
        run.progress.place(0, i - 1, n_a);
        const float a_lo = a_start + step * static_cast<float>(i - 1);
        const float a_hi = a_lo + step;
        // Taken at the upper end, where the edge allows the highest indices. The bounds stay in
        // force for all boxes inside this one and for the indexing in affpar.
        kernel::edge_index_bounds(run, a_hi, bk.h_max_first, bk.h_max_second, bk.h_max_all);
        const int a_up_q = coef_bound(q_scale_value, a_lo);
        const int a_lo_q = coef_bound(q_scale_value, a_hi);

        for (int j = 1; j <= n_b; ++j) {
            run.progress.place(1, j - 1, n_b);
            const float b_lo = b_start + step * static_cast<float>(j - 1);
            const float b_hi = b_lo + step;
            if (b_lo > a_hi) break;
            kernel::edge_index_bounds(run, b_hi, bk.k_max_first, bk.k_max_second, bk.k_max_all);
            const int b_up_q = coef_bound(q_scale_value, b_lo);
            const int b_lo_q = coef_bound(q_scale_value, b_hi);

            for (int k = 1; k <= n_c; ++k) {
                run.progress.place(2, k - 1, n_c);
                run.progress.tick();
                // Leaves only the c loop; the outer loops step on and meet the test again at their
                // next c box. The counts are still written at the end.
                if (stop_requested()) break;
                const float c_lo = c_start + step * static_cast<float>(k - 1);
                const float c_hi = c_lo + step;
                if (c_lo > b_hi) break;
                const float v_lo = a_lo * b_lo * c_lo;
                // vol_limit can fall during the search, as affpar lowers it to the volume of an
                // accepted cell when extended_search is 0.
                if (v_lo > bk.vol_high || (bk.extended_search == 0 && v_lo > bk.vol_limit)) break;
                if (!(bk.vol_low <= a_hi * b_hi * c_hi)) continue;

                kernel::edge_index_bounds(run, c_hi, bk.l_max_first, bk.l_max_second,
                                          bk.l_max_all);
                ordhkl(run, a_up_q, a_lo_q, b_up_q, b_lo_q, coef_bound(q_scale_value, c_lo),
                       coef_bound(q_scale_value, c_hi), 1);
                if (box_rejected(run, 1)) continue;
                if (count_late_lines(run)) continue;
                ++search.iteration_count[1];
                search.descend(2, a_lo, b_lo, c_lo);
            }
        }
    }

    kernel::write_iteration_counts(run, search.iteration_count);
}

} // namespace korvex
