// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "triclinic/triclinic.h"
#include "run/run_state.h"

namespace korvex {

void triclini1(Run&, float&, float&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
