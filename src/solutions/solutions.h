// What happens to a candidate cell: refinement, judgement, report, summary.
#pragma once

namespace korvex {

struct Run;

// Refines and judges the candidate in the run's candidate slots; leaves the
// verdict in run.baf.merit (-1000.0: rejected).
void affpar(Run& run, int system, int nparam);
// Direct <-> reciprocal conversion of rec.cell_par into rec.cell_out.
void pasaje(Run& run, int system, int nparam, float& merit, int& accepted_count, int& status);
// Arc cosine in radians with the 1.0e-4 snap to 0 and pi.
float acosr(Run& run, float x);

void reduimai(Run& run, float& a, float& b, float& c, float& alpha, float& beta, float& gamma,
              float& A, float& B, float& C, float& AL, float& BE, float& GA, float& V);
void cmp_cel(Run& run, float& a1, float& b1, float& c1, float& alpha1, float& beta1,
             float& gamma1, float& a2, float& b2, float& c2, float& alpha2, float& beta2,
             float& gamma2, int& same);

// Builds the final report (".ord") from the working report's byte marks.
void cpy_ord(Run& run);

} // namespace korvex
