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

} // namespace korvex
