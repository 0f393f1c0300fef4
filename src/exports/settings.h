// Settings file: window geometry and export choices kept between runs.
#pragma once

namespace korvex {

struct Run;

// Locates the settings file and reads it, or applies the defaults.
void get_setting_file_name(Run& run);
void lecture_winkorvex_ini(Run& run);
// Writes the settings file at the remembered path.
void write_settings_file(Run& run);

} // namespace korvex
