// Picture of a run (NAME.svg): the observed lines as sticks along 2-theta
// (d or Q when the input gives d-spacings or Q values) and, under them, one
// row per solution for the best solutions by M, with the calculated
// reflections as ticks and the lines the solution leaves unindexed marked.
#pragma once

#include <string>

#include "pattern/pattern.h"

namespace korvex {

struct Run;

inline constexpr int plot_rows = 5; // solutions drawn, best M first

// With a run started from a measured pattern, the profile, its background
// and the lines found are drawn above the observed lines.
std::string results_svg(const Run& run);

// The picture of a pattern alone (--peaks-only --plot): the profile, its
// background and the lines found, kept or left out.
std::string pattern_svg(const Pattern& pattern, const PeakSearch& search, const std::string& name);

} // namespace korvex
