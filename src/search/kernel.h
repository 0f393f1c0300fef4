// Line-matching kernel: candidate hkl lists per line and level over integer
// Q windows.  Level-1 routines enumerate hkl; the level-L routines re-test
// the parent level's candidates on a sub-box.
#pragma once

namespace korvex {

struct Run;

void cudhkl(Run& run, int a_up, int a_lo, int level);
void cudhkl1(Run& run, int a_up, int a_lo, int level);
void tedhkl(Run& run, int a_up, int a_lo, int c_up, int c_lo, int system_flag, int level);
void tedhkl1(Run& run, int a_up, int a_lo, int c_up, int c_lo, int system_flag, int level);
void ordhkl(Run& run, int a_up, int a_lo, int b_up, int b_lo, int c_up, int c_lo, int level);
void ordhkl1(Run& run, int a_up, int a_lo, int b_up, int b_lo, int c_up, int c_lo, int level);

// Monoclinic box in the argument order of the monoclinic Q windows.
struct MonoBox {
    int a_lo, a_up, c_lo, c_up, d1, d2, b_lo, b_up, e1, e2;
    float cos1, cos2, ap_lo, ap_hi, cp_lo, cp_hi;
    int f1, f2;
};
void modhkl(Run& run, const MonoBox& box, int level);
void modhkl1(Run& run, const MonoBox& box, int level);
// The monoclinic box of projected edges [ap_lo, ap_hi], b edges, projected
// [cp_lo, cp_hi] and cosines cos1 = cos(beta_lo), cos2 = cos(beta_hi).
MonoBox make_mono_box(float ap_lo, float ap_hi, float b_lo, float b_hi, float cp_lo, float cp_hi,
                      float cos1, float cos2);
// Integer Q range (scale 1.0e8) of (h,k,l) over a monoclinic box.
void mono_q_range(const MonoBox& box, int h, int k, int l, long long& q_lo, long long& q_hi);

// Counts the empty level-1 lists of lines 6..n_merit into n_unindexed(1);
// returns true when the count reaches n_tolerated (box rejected).
bool count_late_lines(Run& run);

} // namespace korvex
