// Triclinic search over the six reciprocal parameters A..F.
#pragma once

#include <climits>

namespace korvex {

struct Run;
struct TricState;

// Searches one volume window; lowers v_hi to vol_limit when the search is
// not extended.
void triclini1(Run& run, float& v_lo, float& v_hi);

// Initialisation of a call of triclini1 for the window [v_lo, v_hi].
void tric_init(Run& run, float v_lo, float v_hi);
// One run of hypothesis `hyp` (1..14) with the current n_tolerated: the
// domain, relspe and the relation runs for hypotheses 1 to 4, the
// dichotomy; lowers v_hi to vol_limit when the search is not extended.
void tric_run_hypothesis(Run& run, int hyp, float& v_hi);

// Special relations between pairs of lines (hk0 and h-k0) for the A and B
// intervals of the current hypothesis.
void relspe(Run& run);

// Position k (1..14) of the hypothesis loop -> hypothesis number, for the
// given nkl.
int tric_hypothesis_at(int nkl, int k);

// Integer copies of the fixed parameters at every level, and the list of
// the parameters that change from box to box, for the current run.
void tric_fixed_iq(Run& run);
// Dichotomy over the domain prepared by triclini1 (levels 1 to 4).  With
// more than one thread (tric_threads) the F loops of level 1 are searched in
// parallel and committed in their serial order (triclinic/tric_pool.h).
void triclini2(Run& run);
// Levels 5 to 7, final slices and candidate cells, from the level-4 box.
void triclini3(Run& run);
// The level-1 F loop of the A..E box held in the level-1 box, with
// everything below it (levels 2 to 7, final stage, candidates).
void tric_f_loop(Run& run);
// One level step (L = 2..7) from the accepted box of level L - 1; accepted
// boxes go on to the next level (after level 4 to triclini3, after level 7
// to the final stage).
void tric_level(Run& run, int level);
// Neighbour test at a level: lines i and i+1 holding one and the same single
// candidate count as one more unindexed line; true when the box survives.
bool tric_neighbour_test(const Run& run, int level);
// Final stage of a box accepted at level 7: slices and candidates.
void tric_final(Run& run);
// Records a candidate cell A..F and hands it to the refinement.
void tric_candidate_cell(Run& run, float A, float B, float C, float D, float E, float F);

// Volume test of a box; sets tr.volume_verdict (0 pass, -1 rejected).
void volume(Run& run, float& a_lo, float& b_lo, float& c_lo, float& d_lo, float& e_lo,
            float& f_lo, float& a_hi, float& b_hi, float& c_hi, float& d_hi, float& e_hi,
            float& f_hi);

// True when every box inside lo..hi fails the volume test, proven from the
// exact range of det over lo..hi with a margin for the rounding of the
// test's single-precision bounds; false when it cannot be shown (boxes
// outside the cone are never judged here).  The F loop uses it to pass
// over runs of F boxes that `volume` would reject one by one.
bool volume_fails_throughout(const TricState& tr, const float* lo, const float* hi);

// The smallest upper bound of det that passes the upper bound test of the
// volume test under the run's limits of the moment (NaN when none does):
// the test holds exactly for the bounds from this one up, and a lower volume
// ceiling only raises it.
float volume_det_max_from(const TricState& tr);

// Bounds of the determinant of the reciprocal metric over the box lo..hi
// (parameters 1..6); the volume test's verdict is that of these bounds.
void volume_bounds(const float* lo, const float* hi, float& det_min, float& det_max);

// E-feasibility test of a level-1 box.  Returns 1 when the box passes, 0 when
// the next F is to be tried, -1 when the F loop stops.
int tric_e_feasible(Run& run, const float* lo, const float* hi);

// Index sets and integer line windows used by the hkl routines; built from
// the run's index bounds and observed lines.  triclini1 calls it.
void tric_tables(Run& run);

// Candidate lists of a box given in integer form.
void trihkl(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
            int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi);
void trihklb(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
             int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi);
void trihkl1(Run& run, int& a_lo, int& b_lo, int& c_lo, int& d_lo, int& e_lo, int& f_lo,
             int& a_hi, int& b_hi, int& c_hi, int& d_hi, int& e_hi, int& f_hi, int& level);
// trihkl1 in two steps, for callers that put another test between them:
// the hint test (true when it drops the child, whose count it sets), then
// the narrowing of every line.  il and ih hold the integer box (1..6).
bool trihkl1_hint_drops(Run& run, const int* il, const int* ih, int level);
void trihkl1_past_hint(Run& run, const int* il, const int* ih, int level);
// Copies the cached F-independent candidates into the front of every
// level-1 list (after trihklb, when the box was kept).
void tric_copy_cache(Run& run);

// Integer copy of a reciprocal parameter: trunc(q_scale * value), kept
// within the range of int.  The product of the two single-precision
// operands is formed in double (exact) and then truncated, never rounded to
// single precision first.  Inline: the final stage makes one for every
// slice bound.
inline int tric_iq(float q_scale, float value)
{
    const double v = static_cast<double>(q_scale) * static_cast<double>(value);
    if (v != v) return 0;
    if (v <= -2147483520.0) return INT_MIN + 128;
    if (v >= 2147483520.0) return INT_MAX - 127;
    return static_cast<int>(v);
}

} // namespace korvex
