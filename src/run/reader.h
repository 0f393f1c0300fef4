// Input file reader: chooses the input file, reads and checks it, builds the
// observed-line table, opens the working report and the summary file and
// writes their first lines.
#pragma once

#include <string>

namespace korvex {

struct Run;

// Reads the input named by `command_tail` (the program's argument; empty:
// ask with the open-file dialog).  Every failure shows its message and ends
// the program through the stop box.
void read_input(Run& run, const std::string& command_tail);

// The path of the file named by a command-line argument: enclosing double
// quotes dropped, a relative name taken from the current directory.
std::string input_file_path(const std::string& command_tail);

// The open-file dialog of the input file; its filters are the input files
// and the measured patterns.  Cancelling ends the program (stop box, exit
// status 1).
std::string choose_input_file(Run& run);

// The name patterns of measured pattern files, for the open-file dialog.
inline constexpr const char* pattern_file_patterns =
    "*.xy;*.xye;*.csv;*.chi;*.txt;*.raw;*.uxd;*.xrdml;*.dat;*.udf;*.rd;*.sd;*.cif;*.vms;*.cpi;*.dbw;"
    "*.rit;*.neu;*.gsa;*.gsas;*.gda;*.fxye;*.ras";

} // namespace korvex
