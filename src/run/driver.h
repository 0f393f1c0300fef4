// Search driver: one search pass over the crystal systems and volume domains.
#pragma once

namespace korvex {

struct Run;

// Pass preparation (harmonic check, integer Q, limits), pass header and the
// system searches.  `pass` counts from 1.
void search_pass(Run& run, int pass);

} // namespace korvex
