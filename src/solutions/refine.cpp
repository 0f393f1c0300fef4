// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "solutions/solutions.h"
#include "run/run_state.h"

namespace korvex {

void pasaje(Run&, int, int, float&, int&, int&) { std::fputs("not built yet\n", stderr); std::abort(); }
float acosr(Run&, float) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
