// The readers behind `read_pattern` (pattern_readers.h), one per format,
// and the pieces they share.  Each reader takes the whole file; it fills the
// positions, counts and uncertainties it finds, with the file line of each
// point where the format has lines, and any wavelength the file holds.  The
// entry then puts the points in order, checks them and settles the
// wavelength, the same way for every format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pattern/pattern.h"
#include "pattern/pattern_readers.h"

namespace korvex::pattern_io {

// A pattern as one reader found it.
struct Raw {
    Pattern p;              // x, y, sigma (sigma empty or one per point), wavelengths, format
    std::vector<int> line;  // file line of each point (empty: the format has no lines)
    bool time_of_flight = false; // x is a time of flight (microseconds), to convert to d
};

// A failure: `line` 0 when it belongs to no line.
struct Failure {
    int line = 0;
    std::string what;
};

// The readers.  Each returns true, or false with `fail` set.
bool read_column_text(std::string_view bytes, Raw& raw, Failure& fail);
bool read_gsas(std::string_view bytes, const PatternReadOptions& options, Raw& raw, Failure& fail);
bool read_ras(std::string_view bytes, Raw& raw, Failure& fail);
// `format` is xylib's name of the format (bruker_raw, uxd, xrdml, ...).
bool read_with_xylib(const std::string& format, std::string_view bytes, Raw& raw, Failure& fail);

// Shared text handling.
// The lines of a text, without their line ends (LF, CR LF or CR).
std::vector<std::string_view> split_lines(std::string_view bytes);
std::string_view trim(std::string_view s);
// A finite number, the whole of `s` (a leading "+" allowed).
bool parse_number(std::string_view s, double& value);

} // namespace korvex::pattern_io
