// Zero-point shift: the choice of the shifts and the loop over the passes.
#pragma once

namespace korvex {

struct Run;

// Chooses the shifts (none, known, or estimated from orders of the same
// reflection) and runs one or two search passes.
void run_passes(Run& run);

} // namespace korvex
