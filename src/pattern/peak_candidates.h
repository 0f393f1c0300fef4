// Candidate peaks: minima of the smoothed second derivative that stand far
// enough above the background.
#pragma once

#include <cstddef>
#include <vector>

namespace korvex {

// Savitzky-Golay filters of half width `half` (2 half + 1 points, a quadratic
// fitted by least squares around each point), on the point index: the
// smoothed values and the second derivative (counts per point squared).
// Within `half` points of the ends the nearest full window is used.
void savitzky_golay(const std::vector<double>& y, int half, std::vector<double>& smooth,
                    std::vector<double>& second);

struct Candidate {
    double index = 0;  // position in points (fractional)
    double height = 0; // smoothed counts above the background at the minimum
};

// The candidates among points [lo, hi): local minima of the second derivative
// (SG half width `half`) whose smoothed height above `background` exceeds
// `k` counting sigmas (`sigma`, one a point) and whose curvature exceeds `k`
// times its own noise.  By increasing index.
std::vector<Candidate> find_candidates(const std::vector<double>& y, const std::vector<double>& sigma,
                                       const std::vector<double>& background, int half, double k,
                                       std::size_t lo, std::size_t hi);

} // namespace korvex
