// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "search/kernel.h"
#include "run/run_state.h"

namespace korvex {

void cudhkl(Run&, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void cudhkl1(Run&, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void tedhkl(Run&, int, int, int, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void tedhkl1(Run&, int, int, int, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void ordhkl(Run&, int, int, int, int, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
void ordhkl1(Run&, int, int, int, int, int, int, int) { std::fputs("not built yet\n", stderr); std::abort(); }
bool count_late_lines(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
