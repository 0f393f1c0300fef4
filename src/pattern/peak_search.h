// Peak search of a measured pattern: background, candidates, profile fits
// and the choice of the lines an indexing uses.
#pragma once

#include "pattern/pattern.h"

namespace korvex {

// Every stage in turn on `pattern`; the result holds the background and every
// line found, kept or left out (with the reason).
PeakSearch find_peaks(const Pattern& pattern, const PeakOptions& options);

} // namespace korvex
