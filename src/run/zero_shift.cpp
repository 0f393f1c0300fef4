// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/zero_shift.h"
#include "run/run_state.h"

namespace korvex {

void run_passes(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
