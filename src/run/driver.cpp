// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/driver.h"
#include "run/run_state.h"

namespace korvex {

void search_pass(Run&, int) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
