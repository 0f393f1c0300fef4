// Lines that run control writes at the start and the end of a run.
#pragma once

namespace korvex {

struct Run;

void write_banner(Run& run);
// Window lines naming the working directory, input and output files.
void write_file_lines(Run& run);
// Title box, "INPUT DATA" and the echo of the observed lines (report).
void write_report_header(Run& run);
// Header of a search pass (limits box, wavelength, options lines...).
void write_pass_header(Run& run, int pass);
// Total time, references, final report, window summary, exports.
void write_closing_lines(Run& run);

} // namespace korvex
