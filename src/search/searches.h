// The dichotomy searches of the cubic to monoclinic systems.
#pragma once

namespace korvex {

struct Run;

void cubique(Run& run, float a_start, float a_max, int n_steps);
// system_flag < 1: tetragonal, >= 1: hexagonal.
void tethex(Run& run, float e_start, int n_a, int n_c, int system_flag);
void orthor(Run& run, float a_start, float b_start, float c_start, int n_a, int n_b, int n_c);
// Edges are projected (a' = a sin beta, c' = c sin beta); angles in radians.
void monoc1(Run& run, float a_start, int n_a, int n_b, float c_start, int n_c, float beta_max,
            float beta_min, float b_start);
// Monoclinic index bounds of an edge whose upper end is e_hi: the smallest m
// with e_hi/m <= d(5) (first pass, at most 11), then <= d(n_lines) (second
// pass) and <= d(n_read) (all lines), both from the first bound on, at most 21.
void mono_index_bounds(const Run& run, float e_hi, int& first, int& second, int& all);
// Same-reflection test of the monoclinic search at `level`: the level's
// unindexed count plus one for every pair of consecutive lines each indexed
// by the same single (h,k,l); true when that reaches n_tolerated.
bool mono_same_reflection(const Run& run, int level);

} // namespace korvex
