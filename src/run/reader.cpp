// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/reader.h"
#include "run/run_state.h"

namespace korvex {

void read_input(Run&, const std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
