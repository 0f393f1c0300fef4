// Small routines on texts shared by the input reader, the settings reader and
// the export writers.
#pragma once

#include <string>

namespace korvex {

class TextIn;

// directory = path up to and including its last separator ("/" or "\\"),
// name = the rest.  A path without a separator gives an empty directory.
void get_name_directory(const std::string& path, std::string& name, std::string& directory);
void lower_case(std::string& text);
// Left-adjusts `text` in place and counts its blank-separated values
// (an all-blank text counts 1).
void nombre_de_colonnes(std::string& text, int& count);
// Key search from the file's current position: found = 1 and the line (in
// lower case) when a line not beginning with "!" or "#" contains the key.
void recherche(TextIn& in, const std::string& key, int& found, std::string& line);
// The value written with the fewest decimals (0 to 5) that show it.
void transf_variable_text_formate(float value, std::string& text);
void determ_format(float value, int& decimals);
void format_ecriture(float value, int decimals, std::string& format);
// Removes every blank.
void chaine_sans_blanc(std::string& text);

} // namespace korvex
