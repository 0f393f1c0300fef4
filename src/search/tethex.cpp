// Tetragonal and hexagonal search over the two edges a and c.  The a boxes
// form the outer loop, the c boxes the inner one; every box the kernel keeps
// is halved in both edges down to level 7.
#include <cmath>

#include "run/run_state.h"
#include "search/kernel.h"
#include "search/kernel_impl.h"
#include "search/searches.h"

namespace korvex {

namespace {

using kernel::box_rejected;
using kernel::coef_bound;
using kernel::q_scale_value;

// Halves a kept box in a and c down to level 7 and tries the centre of each survivor. One code
// serves both systems: a_scale and vol_factor carry the metric difference, and system_flag goes on
// to the kernel. As in the orthorhombic search, the edges in run.blnk hold the last accepted cell
// and steer which boxes are skipped.
struct TethexSearch {
    Run& run;
    int system_flag;
    double a_scale;   // scale of the A bounds (4/3 of the Q scale for hexagonal)
    float vol_factor; // V = vol_factor * a^2 * c
    int iteration_count[8] = {};

    void descend(int level, float a_p, float c_p)
    {
        BLNK& b = run.blnk;
        const float w = b.step_by_level[level - 1];
        for (int s = 0; s <= 1; ++s) {
            const float a = a_p + static_cast<float>(s) * w;
            const float a_hi = a + w;
            // The lower end of the edge gives the upper coefficient bound and the upper end the
            // lower one, because the coefficient falls as the edge grows.
            const int a_up_q = coef_bound(a_scale, a);
            const int a_lo_q = coef_bound(a_scale, a_hi);
            for (int t = 0; t <= 1; ++t) {
                const float c = c_p + static_cast<float>(t) * w;
                const float c_hi = c + w;
                if (std::fabs(a - b.cell_a) < 0.25f && std::fabs(c - b.cell_c) < 0.25f) continue;
                // affpar sets vol_limit from the volume of an accepted cell, so at level 7 a box
                // whose smallest volume exceeds it is not tried. Coarser boxes are held only to
                // vol_high.
                const float v_cap = level == 7 ? b.vol_limit : b.vol_high;
                if (vol_factor * c * a * a > v_cap) break;
                if (!(b.vol_low <= vol_factor * a_hi * a_hi * c_hi)) continue;
                tedhkl1(run, a_up_q, a_lo_q, coef_bound(q_scale_value, c),
                        coef_bound(q_scale_value, c_hi), system_flag, level);
                if (box_rejected(run, level)) continue;
                ++iteration_count[level];
                if (level < 7)
                    descend(level + 1, a, c);
                else
                    candidate(a, c, w);
            }
        }
    }

    void candidate(float a, float c, float w)
    {
        BLNK& b = run.blnk;
        const float previous_a = b.cell_a;
        const float previous_c = b.cell_c;
        b.cell_a = a + 0.5f * w;
        b.cell_c = c + 0.5f * w;
        // System codes 2 and 3 both take two parameters, which start_call reads from cell_a and
        // cell_c. cell_b therefore needs no value here.
        if (kernel::hand_to_affpar(run, system_flag < 1 ? 2 : 3, 2)) {
            kernel::write_separator(run);
        } else {
            b.cell_a = previous_a;
            b.cell_c = previous_c;
        }
    }
};

} // namespace

void tethex(Run& run, float e_start, int n_a, int n_c, int system_flag)
{
    BLNK& b = run.blnk;
    const bool hexagonal = system_flag >= 1;
    // The longest hexagonal spacing in the basal plane is a * sqrt(3)/2, so a must reach 2/sqrt(3)
    // times the spacing: for d1 = 9, a_hi must be at least about 10.39.
    const float edge_factor = hexagonal ? 1.1547005f : 1.0f; // first-line test
    // The hexagonal volume factor is sqrt(3)/2, as in cell_volume: a = c = 10 gives about 866,
    // against 1000 for tetragonal.
    TethexSearch search{run, system_flag,
                        hexagonal ? static_cast<double>(q_scale_value) * static_cast<double>(1.3333334f)
                                  : static_cast<double>(q_scale_value),
                        hexagonal ? 0.8660254f : 1.0f};
    run.jcomp.kept_count = 0;
    b.cell_a = 1000.0f;
    b.cell_c = 1000.0f;
    // The first spacing less its error is the least it can be, so a box is not dropped for a
    // difference within that error.
    const float d1 = b.d_obs[1] - b.dd_obs[1];
    const float f = search.vol_factor;

    for (int i = 1; i <= n_a; ++i) {
        const float a_lo = e_start + b.step0 * static_cast<float>(i - 1);
        const float a_hi = a_lo + b.step0;
        // No k bounds are set, since for these systems visit_hkl runs k only up to h.
        kernel::edge_index_bounds(run, a_hi, b.h_max_first, b.h_max_second, b.h_max_all);
        const int a_up_q = coef_bound(search.a_scale, a_lo);
        const int a_lo_q = coef_bound(search.a_scale, a_hi);

        for (int j = 1; j <= n_c; ++j) {
            // Both edges start from e_start but run independently: c may be shorter or longer than
            // a, so no order test ends this loop.
            const float c_lo = e_start + b.step0 * static_cast<float>(j - 1);
            const float c_hi = c_lo + b.step0;
            // One edge must be able to reach the largest observed spacing.
            if (!(edge_factor * d1 <= a_hi || d1 <= c_hi)) continue;
            const float v_lo = f * c_lo * a_lo * a_lo;
            // Volume grows with c, so all later c boxes fail too. The spacing test above has to
            // continue instead, because a longer c may still reach d1.
            if (v_lo > b.vol_high || (b.extended_search == 0 && v_lo > b.vol_limit)) break;
            if (!(b.vol_low <= f * c_hi * a_hi * a_hi)) continue;

            kernel::edge_index_bounds(run, c_hi, b.l_max_first, b.l_max_second, b.l_max_all);
            tedhkl(run, a_up_q, a_lo_q, coef_bound(q_scale_value, c_lo),
                   coef_bound(q_scale_value, c_hi), system_flag, 1);
            if (box_rejected(run, 1)) continue;
            // Asked only at level 1 and only for boxes the kernel kept; a box dropped here is
            // neither counted nor halved.
            if (count_late_lines(run)) continue;
            ++search.iteration_count[1];
            search.descend(2, a_lo, c_lo);
        }
    }

    kernel::write_iteration_counts(run, search.iteration_count);
}

} // namespace korvex
