// Search driver: one search pass over the crystal systems and volume domains.
#pragma once

namespace korvex {

struct Run;

// Pass preparation (harmonic check, integer Q, limits), pass header and the
// system searches.  `pass` counts from 1.
void search_pass(Run& run, int pass);

// Thrown by `search_pass` when a search returned early because a stop was
// asked for (run/stop.h): the pass ends at once, without its end lines, and
// the run goes on to its closing lines.
struct SearchStopped {};

// The line that tells the report and the window that the searches were
// stopped, and by what; its byte marks let the final report show it above
// the solutions.
void write_stop_line(Run& run);

} // namespace korvex
