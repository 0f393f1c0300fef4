// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/header.h"
#include "run/run_state.h"

namespace korvex {

void write_banner(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }
void write_file_lines(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }
void write_report_header(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
