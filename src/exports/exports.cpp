// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "exports/exports.h"
#include "run/run_state.h"

namespace korvex {

void creation_fichiers_pcr(Run&, const std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void creation_fichiers_cry(Run&, const std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
