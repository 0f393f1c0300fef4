// Suggested limits of an indexing; see peak_limits.h.
//
// Edges: the largest edge of a cell, in its conventional setting, is rarely
// more than twice the d-spacing of its first line (a centred cell whose
// first reflection is 200 or 110; a monoclinic angle up to 125 degrees adds
// a little more), so the limit is 2.5 d(1).  The conventional cell matters,
// not the reduced one: the searches of the higher systems find a centred
// lattice as its conventional cell (a primitive cell of that shape that
// indexes every line), and a reduced cell's edges never exceed those of the
// conventional cell.
//
// Volume: Smith's estimate V(N) is close to the volume of a triclinic cell
// and falls short of that of a cell of higher symmetry, whose reflections
// coincide in fewer lines (about 3 to 8 times for the tetragonal, hexagonal
// and primitive cubic cells, up to 30 times for a face-centred cubic cell).
// Symmetric cells are small beside their first d-spacing: their volume
// stays below about 6 d(1)^3.  At the low end, a cell that gives N distinct
// lines out to d(N) has at least 2 N points of its reciprocal lattice in a
// sphere of radius 1/d(N), so V >= 3 N d(N)^3 / (2 pi): about 0.68 V(N) for
// N = 20 with one line set aside as an impurity.  The window therefore runs
// from 0.6 V(N) to the larger of 3 V(N) and the smaller of 6 d(1)^3 and
// 40 V(N), and never above the cube of the edge limit.
//
// Systems: all on, but the triclinic search only for an estimated volume
// between 30 and 1500 cubic angstrom.  Below, the lines are those of a small
// cell of high symmetry (a triclinic cell that small is practically unknown)
// and a triclinic search over tiny volumes only runs long; above, it would
// take too long to be worth running by default.
#include "pattern/peak_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvex {

namespace {

constexpr int figure_lines = 20;
constexpr double edge_factor = 2.5;
constexpr double vol_low_factor = 0.6;
constexpr double vol_high_factor = 3.0;
constexpr double symmetric_d1_factor = 6.0;
constexpr double symmetric_v_factor = 40.0;
// The triclinic search runs for estimated volumes within these bounds.
constexpr double triclinic_volume_low = 30.0;
constexpr double triclinic_volume_high = 1500.0;

std::string fmt(const char* f, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

} // namespace

SuggestedLimits suggest_limits(const std::vector<double>& d)
{
    SuggestedLimits s;
    if (d.size() < 2) return s;
    const int n = std::min<int>(figure_lines, static_cast<int>(d.size()));
    s.n_lines = n;
    const double dn = d[static_cast<std::size_t>(n - 1)];
    const double d1 = d[0];
    s.v_estimate = dn * dn * dn * 0.6 / (1.0 / n - 0.0052);
    s.edge_max = std::ceil(edge_factor * d1 * 10.0) / 10.0;
    const double symmetric = std::min(symmetric_d1_factor * d1 * d1 * d1, symmetric_v_factor * s.v_estimate);
    double vmax = std::max(vol_high_factor * s.v_estimate, symmetric);
    vmax = std::min(vmax, s.edge_max * s.edge_max * s.edge_max);
    s.vol_min = std::floor(vol_low_factor * s.v_estimate);
    s.vol_max = std::ceil(vmax);
    s.search[5] = s.v_estimate >= triclinic_volume_low && s.v_estimate <= triclinic_volume_high ? 1 : 0;
    s.n_impurity = n >= 15 ? 1 : 0;
    return s;
}

std::vector<std::string> limits_comments(const SuggestedLimits& s, const std::vector<double>& d)
{
    std::vector<std::string> out;
    if (s.n_lines < 2) return out;
    out.push_back("Edges up to 2.5 d(1) = 2.5 x " + fmt("%.4f", d[0]) + " A.");
    out.push_back("Volume estimate V = 0.6 d(N)^3 / (1/N - 0.0052) (Smith) with N = " +
                  std::to_string(s.n_lines) + ": " + fmt("%.1f", s.v_estimate) + " A^3; window from 0.6 V" +
                  " to the larger of 3 V and min(6 d(1)^3, 40 V), at most the cube of the edge limit.");
    if (!s.search[5])
        out.push_back("Triclinic search off: the estimated volume is outside " + fmt("%.0f", triclinic_volume_low) +
                      " to " + fmt("%.0f", triclinic_volume_high) + " A^3 (switch it on in the control line if needed).");
    if (s.n_impurity > 0)
        out.push_back("One line may be left unindexed (an impurity or a doubtful line).");
    return out;
}

} // namespace korvex
