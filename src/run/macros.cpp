// Small routines on blank-padded texts: path splitting, case, column count,
// key search in a settings-like file, compact writing of a real, blank removal.
//
// A tab counts as a blank where values are counted (nombre_de_colonnes), as
// in the list reads, so that tab-separated input columns are counted right.
#include "run/macros.h"

#include <cmath>
#include <cstdlib>

#include "run/text_records.h"

namespace korvex {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s)
{
    std::size_t last = s.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// Removes leading blanks and pads with blanks to the same length.
void left_adjust(std::string& text)
{
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    if (first == 0) return;
    std::size_t len = text.size();
    text.erase(0, first);
    text.resize(len, ' ');
}

} // namespace

void get_name_directory(const std::string& path, std::string& name, std::string& directory)
{
    std::string p = trimmed(path);
    std::size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos) {
        directory.clear();
        name = p;
    } else {
        directory = p.substr(0, sep + 1);
        name = p.substr(sep + 1);
    }
}

void lower_case(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void nombre_de_colonnes(std::string& text, int& count)
{
    left_adjust(text);
    std::size_t last = text.find_last_not_of(" \t");
    count = 1;
    if (last == std::string::npos) return;
    for (std::size_t i = 1; i <= last; ++i)
        if (!is_blank(text[i]) && is_blank(text[i - 1])) ++count;
}

void recherche(TextIn& in, const std::string& key, int& found, std::string& line)
{
    std::string k = key;
    k.resize(32, ' ');
    lower_case(k);
    k = trimmed(k);
    found = 0;
    std::string buf;
    for (;;) {
        if (in.read_line(buf, 256) != 0) return;
        left_adjust(buf);
        if (buf[0] == '!' || buf[0] == '#') continue;
        lower_case(buf);
        if (buf.find(k) != std::string::npos) {
            found = 1;
            line = buf;
            return;
        }
    }
}

void determ_format(float value, int& decimals)
{
    float a = std::fabs(value);
    decimals = 0;
    // Beyond the integer range (or not a number) a 4-byte real has no
    // fractional digits to show.
    if (!(a < 2147483648.0f)) return;
    int ip = static_cast<int>(a);
    float f = (a - static_cast<float>(ip)) * 100000.0f;
    int nf = static_cast<int>(std::round(f)); // nearest, halves away from zero
    if (nf == 0) return;
    std::string t = format_text("(I5)", {nf});
    int zeros = 0;
    for (std::size_t i = t.size(); i > 0 && t[i - 1] == '0'; --i) ++zeros;
    decimals = 5 - zeros;
}

void format_ecriture(float value, int decimals, std::string& format)
{
    std::string t;
    if (decimals == 0) {
        t = format_text("(I16)", {value}); // a real in an I field is truncated
        left_adjust(t);
        format = "(I" + std::to_string(trimmed(t).size()) + ")";
    } else {
        t = format_text("(F16." + std::to_string(decimals) + ")", {value});
        left_adjust(t);
        format = "(F" + std::to_string(trimmed(t).size()) + "." + std::to_string(decimals) + ")";
    }
}

void transf_variable_text_formate(float value, std::string& text)
{
    int decimals = 0;
    determ_format(value, decimals);
    std::string format;
    format_ecriture(value, decimals, format);
    text = format_text(format, {value}); // truncated when the format is an I format
}

void chaine_sans_blanc(std::string& text)
{
    std::size_t len = text.size();
    std::string out;
    out.reserve(len);
    for (char c : text)
        if (c != ' ') out += c;
    out.resize(len, ' ');
    text = std::move(out);
}

} // namespace korvex
