// Limits of an indexing suggested from the d-spacings of its first lines.
#pragma once

#include <string>
#include <vector>

namespace korvex {

struct SuggestedLimits {
    int n_lines = 0;       // lines used by the searches and the figures of merit
    int search[6] = {1, 1, 1, 1, 1, 1}; // cubic, tetragonal, hexagonal, orthorhombic, monoclinic, triclinic
    double edge_max = 0;   // limit of a, b and c (angstrom)
    double vol_min = 0, vol_max = 0; // volume window (cubic angstrom)
    double beta_min = 90.0, beta_max = 125.0; // monoclinic angle (degrees)
    double v_estimate = 0; // the empirical volume from the last line used
    int n_impurity = 0;    // lines a solution may leave unindexed
};

// Limits from `d`, the d-spacings of the lines in decreasing order.  Fewer
// than two lines give no limits (edge_max 0).  The volume estimate is
// Smith's rule from the N-th line (N = 20, or fewer lines when there are
// fewer): V = 0.6 d(N)^3 / (1/N - 0.0052) (G. S. Smith, J. Appl. Cryst. 10
// (1977) 252), the value the program itself uses for the triclinic volumes.
SuggestedLimits suggest_limits(const std::vector<double>& d);

// The comment lines that say how the limits were chosen.
std::vector<std::string> limits_comments(const SuggestedLimits& limits, const std::vector<double>& d);

} // namespace korvex
