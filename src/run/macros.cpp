// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/macros.h"
#include "run/run_state.h"

namespace korvex {

void get_name_directory(const std::string&, std::string&, std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void lower_case(std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void nombre_de_colonnes(std::string&, int&) { std::fputs("not built yet\n", stderr); std::abort(); }
void recherche(TextIn&, const std::string&, int&, std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void transf_variable_text_formate(float, std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void determ_format(float, int&) { std::fputs("not built yet\n", stderr); std::abort(); }
void format_ecriture(float, int, std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void chaine_sans_blanc(std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
