// What the result files (NAME.json, NAME.svg) need of a run and that the
// reports print and then forget: the observed lines as read, the line table
// of every pass, and every recorded solution with the indexing of each of
// its lines, at the full precision of the refined values.
//
// The records are filled while the run goes on (the solution blocks by
// affpar when it writes them, the passes by run_passes) and read once, when
// the final report is built.  A solution slot that affpar gives back (a cell
// reported unrefined) is overwritten by the next solution recorded, as in
// the solution list.
#pragma once

#include <vector>

namespace korvex {

struct Run;

// One reflection that indexes an observed line.
struct RecordedReflection {
    int h, k, l;
    float q_cal;   // 1/d_cal^2
    float d_cal;   // calculated d (after the refined zero shift)
    float tth_cal; // calculated 2-theta (after the refined zero shift)
    float dd;      // d_obs - d_cal
    float dq;      // |Q' - 1/d_cal^2|, Q' from the observed 2-theta
    float dtth;    // 2-theta observed - calculated
};

// One observed line of a solution block, in input order.
struct RecordedLine {
    int line;     // input line number
    int position; // position in the observed-line table
    float d_obs, q_obs, tth_obs;
    bool star;    // marked with stars in the report (shared single reflection)
    std::vector<RecordedReflection> refl; // empty: the line is not indexed
    // Not indexed: the nearest reflection and its 2-theta difference
    // (calculated - observed, as the report prints it).
    int near_h, near_k, near_l;
    float near_diff;
};

// A calculated reflection of a refined cell, for the picture.
struct CalcReflection {
    int h, k, l;
    float q;   // calculated Q
    float tth; // calculated 2-theta corrected by the refined zero shift
};

// One report block of a solution (the pass over the search's lines or the
// pass over all input lines).
struct SolutionBlock {
    bool written = false;
    float cell[7] = {};    // a, b, c, alpha, beta, gamma (1..6), by system
    float sigma[7] = {};   // standard deviations of the refined parameters (1..nparam)
    float volume = 0;
    float red[7] = {};     // reduced cell (monoclinic, triclinic)
    float vol_red = 0;
    float zero2th = 0;     // refined zero-point shift, degrees 2-theta
    int n_c = 0, n_ind = 0, n_unindexed = 0, n_calc = 0;
    float mean_q = 0, mean_abs = 0, mean_signed = 0;
    float m = 0, f = 0;
    bool twenty = false;   // M(20) and F(20) computed
    int n_calc20 = 0;
    float m20 = 0, f20 = 0, mean_abs20 = 0;
    std::vector<RecordedLine> lines;
    float q_limit = 0;     // the calculated reflections below go up to this Q
    std::vector<CalcReflection> calc;
};

struct SolutionRecord {
    int system = 0;        // 1 cubic .. 6 triclinic
    int pass = 0;          // search pass that found it
    float zero_w = 0;      // zero shift applied to the line table in that pass
    float merit = 0;       // M of the first pass (the order of the final report)
    SolutionBlock first;   // block of the pass over the search's lines
    SolutionBlock all;     // block of the pass over all input lines (when written)
};

// Line table of one search pass, in input order (1..n).
struct PassRecord {
    int pass = 0;
    float zero_w = 0;      // zero shift applied to the line table
    int n = 0;
    std::vector<float> d, dd, q, dq, tth; // slot 0 unused
};

struct ResultRecords {
    // Observed lines after sorting, in the input unit (1..n_read), and the
    // limits and tolerance the passes start from.
    int n_read = 0;
    std::vector<float> x_read, e_read; // slot 0 unused
    float a_max = 0, b_max = 0, c_max = 0, beta_min = 0, beta_max = 0;
    float pos_error = 0, tth_tolerance = 0;
    int current_pass = 0;
    std::vector<PassRecord> passes;
    std::vector<SolutionRecord> solutions; // slot s: solution number s (slot 0 unused)
};

// The sorted observed lines in the input unit, before the conversion to d.
void keep_lines_as_read(Run& run);
// The line table and limits at the start of search pass `pass`.
void keep_pass(Run& run, int pass);
// The report block just written for the last recorded solution: the first
// pass (all_lines false) also starts the solution's record.
void keep_solution_block(Run& run, bool all_lines);

} // namespace korvex
