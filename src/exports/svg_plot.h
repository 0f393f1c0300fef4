// Picture of a run (NAME.svg): the observed lines as sticks along 2-theta
// (d or Q when the input gives d-spacings or Q values) and, under them, one
// row per solution for the best solutions by M, with the calculated
// reflections as ticks and the lines the solution leaves unindexed marked.
#pragma once

#include <string>

namespace korvex {

struct Run;

inline constexpr int plot_rows = 5; // solutions drawn, best M first

std::string results_svg(const Run& run);

} // namespace korvex
