// Zero-point shift: the choice of the shifts and the loop over the passes.
#pragma once

namespace korvex {

struct Run;

// Chooses the shifts (none, known, or estimated from orders of the same
// reflection) and runs one or two search passes.
void run_passes(Run& run);

// ---------------------------------------------------------------------------
// Pieces of the estimation, used by run_passes (and open to the tests).

inline constexpr int max_zero_candidates = 100; // room of each candidate list

// A pair of lines that are orders of the same reflection: the shift of
// 2-theta that makes them exact orders (radians) and their two theta values
// (radians; line i is the low-angle line).
struct ZeroCandidate {
    float z;
    float theta_i;
    float theta_j;
};

struct ZeroCandidates {
    ZeroCandidate neg[max_zero_candidates + 1]; // 1..n_neg
    ZeroCandidate pos[max_zero_candidates + 1]; // 1..n_pos
    int n_neg;
    int n_pos;
    int n_dropped; // candidates found beyond the room of their list
};

// Best cluster of one candidate list.
struct ZeroCluster {
    int best;   // size of the best cluster (0 for an empty list)
    int leader; // its first candidate
    float mean; // mean shift of the cluster after the refinement (radians)
    int kept;   // members kept by the refinement
};

// The shifts chosen for the passes (degrees 2-theta).
struct ZeroChoice {
    int n_passes;
    float shift1;
    float shift2;
    int found; // 0 when the estimation found no shift
};

// Candidate pairs over the observed lines (d_obs, tth_obs, n_read, tth_tolerance).
void collect_zero_candidates(Run& run, ZeroCandidates& cand);
// Clustering, member list, mean and refinement of one list (1..n).
ZeroCluster cluster_zero_candidates(Run& run, const ZeroCandidate* list, int n);
// Decision from the kept counts and means (degrees) of both lists.
ZeroChoice decide_zero_shifts(int kept_neg, float mean_neg, int kept_pos, float mean_pos);
// Whole choice by the zero mode of the input.
ZeroChoice choose_zero_shifts(Run& run);
// Adds `shift` (degrees 2-theta) to every line held and derives d, Q and
// their errors again.
void apply_zero_shift(Run& run, float shift);

} // namespace korvex
