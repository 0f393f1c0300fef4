// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "search/kernel.h"
#include "run/run_state.h"

namespace korvex {

void modhkl(Run&, const MonoBox&, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void modhkl1(Run&, const MonoBox&, int) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
