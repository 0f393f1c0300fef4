// The input file written from the lines of a peak search: the lines kept,
// limits suggested from them, and comment lines saying how they were found.
#pragma once

#include <string>
#include <vector>

#include "pattern/pattern.h"

namespace korvex {

// The whole text of NAME.kvx.  `comments` are written as "#" lines at its
// top (how the pattern was read and with which options), before the lines
// that say how the limits were chosen.
std::string input_file_text(const Pattern& pattern, const PeakSearch& search,
                            const std::string& title, const std::vector<std::string>& comments);

} // namespace korvex
