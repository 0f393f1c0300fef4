// Options of the command line.
//
// The program takes one positional argument, the input file, and the options
// below; `parse_options` reads them with CLI11.  The run object keeps a copy
// (`Run::opts`) so that every routine sees the options the user gave.
#pragma once

#include <string>

namespace korvex {

struct RunOptions {
    std::string input;        // the input file as given (empty: ask for one)
    int threads = 0;          // worker threads of the searches (0: all usable cores)
    bool quiet = false;       // no progress line on standard error
    bool gui = false;         // force the desktop kit
    bool console = false;     // force the console kit
    bool json = false;        // write NAME.json
    bool plot = false;        // write NAME.svg
    double stop_after = 0;    // skip lower systems after a solution with M >= this (0: off)
    double time_limit = 0;    // stop the searches after this many seconds (0: off)
    bool no_lattice = false;  // no lattice analysis (NAME.lat, window lines, JSON, picture)
    // A measured pattern given as FILE: how it is read and its lines found.
    double wavelength = 0;    // --wavelength in angstrom (0: not given)
    std::string anode;        // --anode Cu|Co|Fe|Cr|Mo|Ag (empty: not given)
    bool tof = false;         // --tof DIFC,DIFA,ZERO given
    double tof_difc = 0, tof_difa = 0, tof_zero = 0;
    double min_sigma = 3;     // --min-sigma: height above the background in counting sigmas
    int max_lines = 30;       // --max-lines: lines kept at most
    double range_lo = 0, range_hi = 0; // --range LO:HI (both 0: the whole pattern)
    bool peaks_only = false;  // --peaks-only: stop after NAME.kvx and NAME.peaks.csv
    bool force = false;       // --force: replace an existing NAME.kvx
};

// Outcome of reading the command line.
struct ParsedOptions {
    RunOptions opts;
    int exit_status = -1;     // >= 0: end the program now with this status
    std::string output;       // text for standard output (--help, --version)
    std::string error;        // text for standard error (a usage error)
};

ParsedOptions parse_options(int argc, const char* const* argv);

// The program's version, as --version prints it.
extern const char* const program_version;

} // namespace korvex
