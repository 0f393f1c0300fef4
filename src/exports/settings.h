// Settings file: window geometry and export choices kept between runs.
#pragma once

#include <string>

namespace korvex {

struct Run;

// Locates the settings file and reads it, or applies the defaults.
void get_setting_file_name(Run& run);
void lecture_winkorvex_ini(Run& run);
// Sets `flag` to 1 when the value after the line's first "=" begins with
// "y" or "Y"; otherwise the flag is left as it was.
void get_create_answer(const std::string& line, int& flag);
// Writes the settings file at the remembered path.
void write_settings_file(Run& run);

} // namespace korvex
