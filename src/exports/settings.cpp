// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "exports/settings.h"
#include "run/run_state.h"

namespace korvex {

void get_setting_file_name(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }
void lecture_winkorvex_ini(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }
void write_settings_file(Run&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
