// Cubic search: the edge a is cut into boxes of step0 at level 1, and every
// box the kernel keeps is halved down to level 7; each level-7 box is handed
// to the refinement as a candidate cell.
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

struct CubicSearch {
    Run& run;
    int iteration_count[8] = {}; // boxes accepted per level (1..7)

    // The two halves of the parent interval [a_p, a_p + 2w] at `level`.
    void descend(int level, float a_p)
    {
        BLNK& b = run.blnk;
        const float w = b.step_by_level[level - 1];
        for (int s = 0; s <= 1; ++s) {
            const float a = a_p + static_cast<float>(s) * w;
            const float a_hi = a + w;
            if (std::fabs(a - b.cell_a) < 0.25f) continue; // next to the last kept cell
            if (a * a * a > b.vol_high) break;              // the other half is larger still
            if (a_hi * a_hi * a_hi < b.vol_low) continue;
            cudhkl1(run, coef_bound(q_scale_value, a), coef_bound(q_scale_value, a_hi), level);
            if (box_rejected(run, level)) continue;
            ++iteration_count[level];
            if (level < 7)
                descend(level + 1, a);
            else
                candidate(a, w);
        }
    }

    void candidate(float a, float w)
    {
        BLNK& b = run.blnk;
        const float previous = b.cell_a;
        b.cell_a = a + 0.5f * w;
        if (kernel::hand_to_affpar(run, 1, 1))
            kernel::write_separator(run);
        else
            b.cell_a = previous;
    }
};

} // namespace

void cubique(Run& run, float a_start, float a_max, int n_steps)
{
    BLNK& b = run.blnk;
    run.jcomp.kept_count = 0;
    CubicSearch search{run};
    b.cell_a = 1000.0f;

    for (int i = 1; i <= n_steps; ++i) {
        run.progress.place(0, i - 1, n_steps);
        run.progress.tick();
        if (stop_requested()) break;
        const float a_lo = a_start + b.step0 * static_cast<float>(i - 1);
        const float a_hi = a_lo + b.step0;
        if (a_lo > a_max) continue;
        const float v_lo = a_lo * a_lo * a_lo;
        const float v_hi = a_hi * a_hi * a_hi;
        if (!(b.vol_low <= v_hi && v_lo <= b.vol_high && v_lo <= b.vol_limit)) continue;

        kernel::edge_index_bounds(run, a_hi, b.h_max_first, b.h_max_second, b.h_max_all);
        cudhkl(run, coef_bound(q_scale_value, a_lo), coef_bound(q_scale_value, a_hi), 1);
        if (box_rejected(run, 1)) continue;
        if (count_late_lines(run)) continue;
        ++search.iteration_count[1];
        search.descend(2, a_lo);
    }

    kernel::write_iteration_counts(run, search.iteration_count);
}

} // namespace korvex
