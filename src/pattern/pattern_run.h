// A run that starts from a measured pattern: the pattern named on the
// command line is read, its lines are found, NAME.kvx (the input file, with
// suggested limits) and NAME.peaks.csv (every line found) are written beside
// it, and the run goes on with NAME.kvx exactly as with a typed input file.
#pragma once

#include <string>

#include "pattern/pattern.h"

namespace korvex {

struct Run;

// What a run started from a pattern keeps for its picture.
struct PatternRun {
    bool active = false; // the run started from a pattern
    Pattern pattern;
    PeakSearch search;
};

// When `file` (the command-line argument) names a measured pattern: reads it
// with the options of the run, finds its lines, writes NAME.kvx and
// NAME.peaks.csv, keeps the pattern and its lines in `run.pattern_run`, and
// returns the path of NAME.kvx.  Otherwise returns `file` as it is.
// A failure shows its message and ends the program through the stop box
// with exit status 1 (an existing NAME.kvx is kept unless --force is given);
// with --peaks-only the program ends after the files (and NAME.svg with
// --plot), with status 0.
std::string input_from_pattern(Run& run, const std::string& file);

// The text of NAME.peaks.csv: one row a line found, kept or left out.
std::string peaks_csv_text(const Pattern& pattern, const PeakSearch& search);

} // namespace korvex
