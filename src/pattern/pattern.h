// A measured powder pattern and the lines found in it.
//
// The stages are separate and testable one by one:
//   read (pattern_readers.h) -> background -> candidates -> fit -> choose
//   lines (peak_search.h) -> suggest limits -> write the input file
//   (input_writer.h).
// This header holds only the data that passes between them.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// A pattern as read from a file: counts along 2-theta in degrees, or along d
// in angstrom for a time-of-flight bank converted with DIFC, DIFA and ZERO.
struct Pattern {
    std::string path;          // the file it was read from
    std::string format;        // the format read, in words (for the comment lines written)
    bool x_is_d = false;       // positions are d-spacings (angstrom), else 2-theta (degrees)
    std::vector<double> x;     // positions, strictly increasing
    std::vector<double> y;     // counts
    std::vector<double> sigma; // standard uncertainties of y; empty: sqrt of the counts
    double wave1 = 0;          // the wavelength, K-alpha1 for a doublet (angstrom); 0: unknown
    double wave2 = 0;          // K-alpha2 (angstrom); 0: a single wavelength
    double ratio = 0;          // intensity ratio K-alpha2 / K-alpha1; 0 without a doublet
};

// Options of the peak search (command line: --min-sigma, --max-lines, --range).
struct PeakOptions {
    double min_sigma = 3.0;         // a candidate must stand this many counting sigmas above the background
    int max_lines = 30;             // lines kept at most (20 for the figures of merit, up to 10 more)
    double range_lo = 0, range_hi = 0; // positions searched (both 0: the whole pattern)
};

// One line found: a K-alpha1 position (or d for time-of-flight data).
struct Peak {
    double position = 0;  // 2-theta in degrees (K-alpha1), or d in angstrom when x_is_d
    double d = 0;         // angstrom
    double height = 0;    // counts above the background
    double fwhm = 0;      // in the unit of position
    double sigma = 0;     // standard uncertainty of the position (with a floor)
    double residual = 0;  // fit residual of the cluster it was fitted in (reduced chi-square)
    bool kept = false;    // among the lines written to the input file
    std::string reason;   // why it was left out (empty when kept)
};

struct PeakSearch {
    std::vector<double> background; // one value per point of the pattern
    std::vector<Peak> peaks;        // every line found, kept or left out, by increasing position
};

} // namespace korvex
