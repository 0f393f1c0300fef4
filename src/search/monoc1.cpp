// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "search/searches.h"
#include "run/run_state.h"

namespace korvex {

void monoc1(Run&, float, int, int, float, int, float, float, float) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
