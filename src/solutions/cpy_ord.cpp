// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "solutions/solutions.h"
#include "run/run_state.h"

namespace korvex {

void cpy_ord(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
