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

} // namespace korvex
