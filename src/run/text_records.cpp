// Not yet built: replaced by the real implementation.
#include <cstdio>
#include <cstdlib>
#include "run/text_records.h"
#include "run/run_state.h"

namespace korvex {

std::vector<std::string> format_records(std::string_view, const FmtArgs&) { std::fputs("not built yet\n", stderr); std::abort(); }
std::string format_text(std::string_view, const FmtArgs&) { std::fputs("not built yet\n", stderr); std::abort(); }
TextOut::~TextOut() {}
int TextOut::open(const std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::close() {}
void TextOut::write(std::string_view, const FmtArgs&) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::write_partial(std::string_view, const FmtArgs&) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::write_list_text(std::string_view) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::write_record(std::string_view) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::write_bytes(std::string_view) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextOut::flush() { std::fputs("not built yet\n", stderr); std::abort(); }
TextIn::~TextIn() {}
int TextIn::open(const std::string&) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextIn::open_text(std::string) { std::fputs("not built yet\n", stderr); std::abort(); }
void TextIn::close() { std::fputs("not built yet\n", stderr); std::abort(); }
void TextIn::rewind() { std::fputs("not built yet\n", stderr); std::abort(); }
int TextIn::read_line(std::string&, int) { std::fputs("not built yet\n", stderr); std::abort(); }
int TextIn::list_read(std::initializer_list<ListItem>) { std::fputs("not built yet\n", stderr); std::abort(); }
int list_read_text(std::string_view, std::initializer_list<ListItem>) { std::fputs("not built yet\n", stderr); std::abort(); }
int read_iw(std::string_view, int, int&) { std::fputs("not built yet\n", stderr); std::abort(); }

} // namespace korvex
