// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "search/searches.h"
#include "run/run_state.h"

namespace korvex {

void cubique(Run&, float, float, int) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
