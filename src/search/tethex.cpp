// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "search/searches.h"
#include "run/run_state.h"

namespace korvex {

void tethex(Run&, float, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
