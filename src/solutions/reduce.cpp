// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "solutions/solutions.h"
#include "run/run_state.h"

namespace korvex {

void reduimai(Run&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&) { std::fputs("not built yet\n", stderr); std::abort(); }
void cmp_cel(Run&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, float&, int&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
