// State that the judging of a candidate cell keeps between its stages and
// between calls.
#pragma once

namespace korvex {

// Room per observed line (entries 1..150, as the observed-line table).
inline constexpr int aff_lines = 150;

// Figures of one judged cell (one pass), read by the report block, the
// window line and the summary line.
struct SolutionFigures {
    float volume;     // V of the direct cell
    float red[7];     // reduced cell A, B, C, AL, BE, GA (1..6; monoclinic, triclinic)
    float vol_red;    // volume of the reduced cell
    int n_c;          // lines considered
    int n_unindexed;  // u: empty lists plus duplicate pairs
    int n_ind;        // N_ind = n_c - u
    int n_calc;       // N_calc
    int last_line;    // L, a position in the observed-line table
    int line20;       // L20 (0 when not computed)
    int n_calc20;     // N_calc20
    float sum_q, sum_abs, sum_signed;   // S_Q, S_A, S_S
    float sum_q20, sum_abs20;           // S_Q20, S_A20
    float mean_q, mean_abs, mean_signed; // <Q>, <|D2T|>, <D2T>
    float m, f, m20, f20;
};

// What the indexing of a refined cell keeps between calls to pass over the
// reflections that no line can take without their arc sine
// (solutions/affpar.cpp, index_sweep): the sine and cosine of half of each
// observed 2-theta, with the value they were made for, and of the half
// widths of a ladder of window radii (base * 2^k plus a margin).
struct IndexWindowCache {
    static constexpr int ladder_size = 14;
    double obs_sin[aff_lines + 1], obs_cos[aff_lines + 1];
    float obs_of[aff_lines + 1];
    unsigned char obs_ready[aff_lines + 1];
    double ladder_sin[ladder_size], ladder_cos[ladder_size];
    float ladder_base; // 0: the ladder is not made
    float ladder_dpr;  // degrees per radian it was made with
};

struct AffparState {
    int system;     // crystal system of the cell being judged (1..6)
    float P0[8];    // direct cell of the last completed cycle (1..7)
    float sigma[8]; // standard deviations of the direct parameters (1..7)
    float zero2th;  // refined zero-point shift, degrees 2-theta
    float Z;        // zero-point shift of theta, radians
    float E[8];     // convergence thresholds (1..7)

    // First-pass result, saved when the pass over all lines starts.
    float save_cell_par[8];
    float save_P0[8];
    float save_sigma[8];
    float save_Z;
    float save_zero2th;

    // Nearest reflection and best 2-theta difference of a line without
    // reflection (1..150).
    int near_h[aff_lines + 1], near_k[aff_lines + 1], near_l[aff_lines + 1];
    float best_diff[aff_lines + 1];

    // Counts and single reflections of the considered lines at the start of
    // the last refinement attempt (for the change test).
    int saved_count[aff_lines + 1];
    int saved_h[aff_lines + 1], saved_k[aff_lines + 1], saved_l[aff_lines + 1];

    // Last refinement: observations, degrees of freedom, weighted sum of
    // squared residuals, iterations.
    int n_obs;
    int nu;
    float S;
    int iterations;

    int last_line;  // L of the last figure of merit (position)
    SolutionFigures fig;

    // Highest M of the solutions reported (summary lines written) since the
    // search driver last set it to 0, and the system of that solution.
    float best_m;
    int best_system;

    IndexWindowCache windows;
};

} // namespace korvex
