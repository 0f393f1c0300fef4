// Results of a run as JSON (NAME.json): the program, the input, the passes
// and every recorded solution in the order of the final report, with the
// indexing of each observed line.  The layout is described by the JSON
// Schema docs/korvex06-results.schema.json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvex {

struct Run;

// The whole document.  Reals are the 4-byte values of the run, written with
// the shortest decimal text that reads back as the same value.
nlohmann::json results_json(const Run& run);

} // namespace korvex
