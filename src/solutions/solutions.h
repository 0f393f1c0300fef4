// What happens to a candidate cell: refinement, judgement, report, summary.
#pragma once

#include <vector>

#include "solutions/solution_record.h"

namespace korvex {

struct Run;

// Refines and judges the candidate in the run's candidate slots; leaves the
// verdict in run.baf.merit (-1000.0: rejected).
void affpar(Run& run, int system, int nparam);
// The first pass of affpar up to its verdict, on lines 1..n_merit: true
// when affpar would reject the cell there, which it does without writing
// anything (refinement failed, too few observations with two cells kept
// already, too many unindexed lines, the cell of a recorded solution, a
// figure M not above the minimum).  Leaves the counts as affpar would;
// changes nothing else but affpar's working state (run.rec, run.aff, the
// level-8 lists, baf.n_calc).
bool affpar_rejects_silently(Run& run, int system, int nparam);
// What such a rejection leaves of the run besides affpar's working state:
// the verdict in run.baf.merit and the settings of the call.
void affpar_rejected_silently(Run& run, int system);
// Direct <-> reciprocal conversion of rec.cell_par into rec.cell_out.
void pasaje(Run& run, int system, int nparam, float& merit, int& accepted_count, int& status);
// Arc cosine in radians with the 1.0e-4 snap to 0 and pi.
float acosr(Run& run, float x);

void reduimai(Run& run, float& a, float& b, float& c, float& alpha, float& beta, float& gamma,
              float& A, float& B, float& C, float& AL, float& BE, float& GA, float& V);
void cmp_cel(Run& run, float& a1, float& b1, float& c1, float& alpha1, float& beta1,
             float& gamma1, float& a2, float& b2, float& c2, float& alpha2, float& beta2,
             float& gamma2, int& same);

// Outcome of one least-squares refinement attempt.
enum class RefineOutcome {
    refined,          // cell_par reciprocal, P0 direct, sigma, Z and zero2th set
    too_few,          // no degree of freedom left
    invalid_cell,     // pasaje refused a cell (merit and accepted_count already set)
    singular,         // a pivot of the normal matrix is 1.0e-8 or less
    no_convergence,   // 400 iterations without convergence
    zero_too_large,   // |zero2th| > 2 degrees 2-theta
    special_case      // one index is null for every observation
};

// One refinement attempt of the candidate in rec.cell_par (direct cell on
// entry) against the single-reflection lines among lines 1..n_c of the
// refinement's list level.
RefineOutcome refine_cell(Run& run, int system, int nparam, int n_c);

// Input line i (1-based) sits at this position of the observed-line table.
int line_position(const Run& run, int i);

// Calculated values of reflection hkl of the refined cell (rec.cell_par,
// system run.aff.system) against an observed line at tth_obs.
struct ReflectionValues {
    float q_c;     // calculated Q
    float tth_cal; // calculated 2-theta, corrected by the refined zero shift
    float d_cal;   // calculated d
    float dq;      // |Q' - 1/d_cal^2|, Q' of the observed angle
    float dd;      // 1/sqrt(Q') - d_cal
    float dtth;    // tth_obs - tth_cal
};
ReflectionValues reflection_values(const Run& run, int h, int k, int l, float tth_obs);

// Report block of a judged cell (run.aff.fig, P0, sigma, zero2th).
// all_lines: false for the pass over the search's lines, true for the pass
// over all input lines.
void write_solution_head(Run& run, int system, bool all_lines);
void write_solution_body(Run& run, int system, bool all_lines);
// Whether input line i (of the n_c lines of a block) is marked with stars in
// the report: a line sharing its single reflection with a neighbour, or an
// unindexed line whose nearest reflection a neighbour shows.
bool starred_line(const Run& run, int i, int n_c);
// The six cell values a, b, c, alpha, beta, gamma (1..6) of the refined
// parameters p (1..nparam) of a system.
void full_cell(int system, const float* p, float cell[7]);
// Every reflection of the refined cell (rec.cell_par, aff.P0, aff.zero2th)
// with 1.0e-6 <= Q <= q_max, in the generation order of the indexing, each
// (h, k, l) once.
std::vector<CalcReflection> calculated_reflections(const Run& run, float q_max);

// Order of the final report: the solution numbers by decreasing M of the
// first pass (exchange sort, equal values not exchanged); idx[1..n].
void ord_order(const Run& run, int idx[], int n);

// Summary-file line of a solution, in its two parts.
void write_summary_start(Run& run, int system);
void write_summary_end(Run& run);

// The three literature reference lines of the report, (10X,"* ",A) each:
// written after the closing heading at the normal end of the run and at the
// stop on the hundredth solution.
void write_references(Run& run);

// Builds the final report (".ord") from the working report's byte marks.
void cpy_ord(Run& run);

// Reciprocal quadratic form Q = A h^2 + B k^2 + C l^2 + D hk + E kl + F hl of
// the refined reciprocal parameters in rec.cell_par.
struct QForm {
    float a, b, c, d, e, f;
    float operator()(int h, int k, int l) const
    {
        const float fh = static_cast<float>(h), fk = static_cast<float>(k),
                    fl = static_cast<float>(l);
        return a * fh * fh + b * fk * fk + c * fl * fl + d * fh * fk + e * fk * fl + f * fh * fl;
    }
};

// One sweep of the indexing of a refined cell: the reflections of the
// system within the index bounds and up to q_lim (in the order h, k, l
// ascending) against lines first..last.  A line whose list is rebuilt (all
// lines, or with keep_search_lists only those after n_merit) collects the
// reflections within the 2-theta tolerance; a line whose list is empty keeps
// its nearest reflection in aff.best_diff and aff.near_h/k/l.
void index_sweep(Run& run, const QForm& form, int system, int h_max, int k_max, int l_max,
                 float q_lim, int first, int last, bool keep_search_lists);

} // namespace korvex
