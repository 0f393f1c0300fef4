// Result files written beside the reports when the final report is built:
// NAME.lat (unless --no-lattice), NAME.json (--json) and NAME.svg (--plot).
#pragma once

namespace korvex {

struct Run;

// Writes the files the run's options ask for.  A file that cannot be
// written is reported (file_write.h) and gives the run exit status 1.
void write_result_files(Run& run);

} // namespace korvex
