// Readers of measured powder patterns: one entry, `read_pattern`, that
// recognises the format of a file by its extension and its first bytes and
// hands it to the reader of that format.
//
// Formats that xylib reads (laboratory .raw of every version, .uxd, .xrdml,
// Rigaku .dat, Philips .udf/.rd/.sd, pdCIF, VAMAS, CPI, DBWS, ChiPLOT) go
// through xylib; three small readers of our own cover what it lacks:
//   column text   .xy .xye .csv .txt (and .chi without a ChiPLOT header):
//                 2 or 3 columns (position, counts, standard uncertainty)
//                 separated by blanks, tabs, commas or semicolons; comment
//                 lines (#, !, ;) and a text header skipped; a first line
//                 holding the wavelength alone;
//   GSAS raw      .gsa .gsas .gda .fxye, and .raw with a BANK line:
//                 STD, ESD, ALT and FXYE banks;
//   Rigaku RAS    .ras, text with *RAS_ header lines.
// Each reader fills a `Pattern` with strictly increasing positions; on bad
// input it returns a message naming the file (and the line, where there is
// one) and leaves the pattern empty.
#pragma once

#include <string>

#include "pattern/pattern.h"

namespace korvex {

// What the command line adds to a file: a wavelength or an anode when the
// file holds none, and the diffractometer constants of a time-of-flight bank
// (TOF = DIFC*d + DIFA*d^2 + ZERO, microseconds and angstrom).
struct PatternReadOptions {
    double wavelength = 0; // --wavelength (angstrom); 0: not given
    std::string anode;     // --anode Cu|Co|Fe|Cr|Mo|Ag; empty: not given
    bool tof = false;      // --tof given
    double difc = 0, difa = 0, zero = 0;
};

// K-alpha1 and K-alpha2 wavelengths (angstrom) of an X-ray tube anode, with
// the intensity ratio 0.5.  False for an unknown anode name (case ignored).
bool anode_wavelengths(const std::string& anode, double& wave1, double& wave2, double& ratio);

// True when `path` names a measured pattern rather than an input file of the
// program: a pattern extension, or (for another extension) first bytes that
// only a diffractometer file has.  *.kvx, *.kvx04 and *.in are never patterns.
bool is_pattern_file(const std::string& path);

// Reads the pattern in `path`.  Returns 0, or 1 with `error` set (a message
// naming the file, and the line where there is one).  The wavelength comes
// from the file when it holds one, else from the options; a pattern along
// 2-theta without any is an error that says which option to give.
int read_pattern(const std::string& path, const PatternReadOptions& options, Pattern& out,
                 std::string& error);

} // namespace korvex
