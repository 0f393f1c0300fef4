// Export files written after a run with solutions.
#pragma once

#include <string>

namespace korvex {

struct Run;

// Rietlane PCR files (and EXPO files beside them).
void creation_fichiers_pcr(Run& run, const std::string& path_without_ext);
// CELREF files and the Crysfire summary file.
void creation_fichiers_cry(Run& run, const std::string& path_without_ext);

} // namespace korvex
