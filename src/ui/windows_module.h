// Window text output: every line the user sees goes through these routines,
// and every run ends through `stop_box`.
#pragma once

#include <string>
#include <string_view>

#include "run/text_records.h"

namespace korvex {

struct Run;

// One console line: the text cut to 256 characters, trailing blanks removed;
// an empty result shows an empty line.
void mess(Run& run, std::string_view text);
// Formats `values` under `format` and shows every record with `mess`.
void mess_format(Run& run, std::string_view format, const FmtArgs& values = {});

void write_search_solution(Run& run, std::string_view system_name);
void write_system(Run& run, std::string_view system_name);
void write_time(Run& run, float seconds, std::string_view system_name);
void write_scanned_volume(Run& run, float lower, float upper);
void write_texte_format_808(Run& run, float a, float b, float c);
void write_texte_format_809(Run& run, float a, float b, float c);
// Shows entries first..last (at most 7) of a 1-based integer array.
void write_texte_format_10(Run& run, const int* counts, int first, int last);
void write_cell_volume(Run& run, float volume, int n, float m, float unused, float f, float mean,
                       int n_calc);

// Reading error: message boxes, then the stop box (does not return).
// `line_no` 0 means the file could not be opened.  `line_text` is shown in a
// second box when `with_line` is true.
[[noreturn]] void reading_error(Run& run, std::string_view file_name, int line_no,
                                std::string_view line_text = {}, bool with_line = false);

// Final dialog "KORVEX program" with its button "Kenavo !".  Ends the program.
[[noreturn]] void stop_box(Run& run);
// The button's action: writes the settings file and ends the program.
[[noreturn]] void click_on_bye(Run& run);

// Clock in hundredths of a second (differences only).
long long timer();

} // namespace korvex
