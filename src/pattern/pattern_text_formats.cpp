// The text formats that xylib does not read as people write them: column
// text, GSAS raw files and Rigaku RAS files (see pattern_formats.h).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "pattern/pattern_formats.h"

namespace korvex::pattern_io {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string quoted(std::string_view s)
{
    if (s.size() > 40) s = s.substr(0, 40);
    std::string out(1, '"');
    out += s;
    out += '"';
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Fields of a column-text line.  With a semicolon on the line the fields are
// separated by semicolons (and blanks), and a comma inside a field is a
// decimal comma; otherwise blanks, tabs and commas separate fields.
std::vector<std::string> column_fields(std::string_view line)
{
    const bool semicolons = line.find(';') != std::string_view::npos;
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        const bool sep = is_blank(c) || c == ';' || (!semicolons && c == ',');
        if (sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += semicolons && c == ',' ? '.' : c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Blank-separated words of a line.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// A fixed-width field of a GSAS record (columns past the end are blank); a
// blank field reads as 0, as the format's Fortran reads do.
bool fixed_field(std::string_view line, std::size_t start, std::size_t width, double& v)
{
    std::string_view f = start < line.size() ? line.substr(start, width) : std::string_view{};
    f = trim(f);
    if (f.empty()) {
        v = 0;
        return true;
    }
    return parse_number(f, v);
}

} // namespace

std::vector<std::string_view> split_lines(std::string_view bytes)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            out.push_back(bytes.substr(start, i - start));
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < bytes.size()) out.push_back(bytes.substr(start));
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view s, double& value)
{
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return false;
    }
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(value);
}

// ---------------------------------------------------------------------------
// Column text.

bool read_column_text(std::string_view bytes, Raw& raw, Failure& fail)
{
    auto& p = raw.p;
    p.format = "column text";
    std::size_t columns = 0;
    const auto lines = split_lines(bytes);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const int line_no = static_cast<int>(k) + 1;
        std::string_view line = trim(lines[k]);
        if (line.empty() || line.front() == '#' || line.front() == '!' || line.front() == ';') continue;
        const auto fields = column_fields(line);
        if (fields.empty()) continue; // separators only
        double v[3] = {0, 0, 0};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            double value = 0;
            if (!parse_number(fields[i], value)) {
                if (p.x.empty()) goto next_line; // a text header before the data
                fail = {line_no, "not a number: " + quoted(fields[i])};
                return false;
            }
            if (i < 3) v[i] = value;
        }
        if (fields.size() == 1) {
            // A value alone on the first line is the wavelength.
            if (p.x.empty() && p.wave1 == 0) {
                if (!(v[0] > 0.05 && v[0] < 10)) {
                    fail = {line_no, "a value alone before the data is read as the wavelength, but " +
                                         quoted(fields[0]) + " is no wavelength in angstrom"};
                    return false;
                }
                p.wave1 = v[0];
                p.format = "column text, wavelength on its first line";
                continue;
            }
            fail = {line_no, "1 column where 2 or 3 are expected"};
            return false;
        }
        if (fields.size() > 3) {
            fail = {line_no, std::to_string(fields.size()) + " columns where 2 or 3 are expected"};
            return false;
        }
        if (columns == 0) columns = fields.size();
        if (fields.size() != columns) {
            fail = {line_no, std::to_string(fields.size()) + " columns where the lines above have " +
                                 std::to_string(columns)};
            return false;
        }
        p.x.push_back(v[0]);
        p.y.push_back(v[1]);
        if (columns == 3) p.sigma.push_back(v[2]);
        raw.line.push_back(line_no);
    next_line:;
    }
    if (p.x.empty()) {
        fail = {0, "no lines of 2 or 3 numbers (position, counts, uncertainty)"};
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// GSAS raw files.
//
// A title line, then comment and instrument lines, then a bank:
//   BANK ibank nchan nrec bintyp bcoef1 bcoef2 bcoef3 bcoef4 type
// bintyp CONST (or CONS): positions bcoef1 + i*bcoef2; SLOG: bcoef1 times
// (1 + bcoef3)^i.  Positions are centidegrees of 2-theta for a constant
// wavelength and microseconds for time of flight.  Record types:
//   STD   ten (I2 count of averaged points, F6.0 counts) per 80-column record;
//         uncertainty sqrt(counts / averaged points)
//   ESD   five (F8.0 counts, F8.0 uncertainty) per record
//   ALT   four (F8.0 position, F7.4 counts, F5.4 uncertainty) per record
//   FXYE  position, counts, uncertainty in free format, one point a line
// The first bank of the file is read.

bool read_gsas(std::string_view bytes, const PatternReadOptions& options, Raw& raw, Failure& fail)
{
    auto& p = raw.p;
    const auto lines = split_lines(bytes);
    std::size_t k = 0;
    for (; k < lines.size(); ++k)
        if (starts_with_nocase(trim(lines[k]), "BANK") && k > 0) break;
    if (k == lines.size()) {
        fail = {0, "no BANK line after the title line"};
        return false;
    }
    const int bank_line = static_cast<int>(k) + 1;
    const auto w = words(trim(lines[k]));
    // BANK ibank nchan nrec bintyp bcoef...; the record type is the last word
    // unless the bank gives no coefficients after the binning.
    if (w.size() < 6) {
        fail = {bank_line, "a BANK line needs the bank, the points, the records, the binning and its coefficients"};
        return false;
    }
    double nchan_d = 0;
    if (!parse_number(w[2], nchan_d) || nchan_d < 1 || nchan_d > 1e7 || nchan_d != std::floor(nchan_d)) {
        fail = {bank_line, "the number of points " + quoted(w[2]) + " is no positive whole number"};
        return false;
    }
    const auto nchan = static_cast<std::size_t>(nchan_d);
    std::string bintyp(w[4]);
    for (auto& c : bintyp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<double> coef;
    std::string type = "STD";
    for (std::size_t i = 5; i < w.size(); ++i) {
        double v = 0;
        if (parse_number(w[i], v)) {
            coef.push_back(v);
        } else {
            type.assign(w[i]);
            for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        }
    }
    if (type != "STD" && type != "ESD" && type != "ALT" && type != "FXYE") {
        fail = {bank_line, "record type " + quoted(type) + " (STD, ESD, ALT or FXYE expected)"};
        return false;
    }
    if (bintyp == "CONS") bintyp = "CONST";
    const bool explicit_x = type == "ALT" || type == "FXYE";
    if (bintyp != "CONST" && bintyp != "SLOG" && !(explicit_x && bintyp == "LOG6")) {
        fail = {bank_line, "binning " + quoted(bintyp) + " is not read (CONST and SLOG are)"};
        return false;
    }
    if (!explicit_x && coef.size() < (bintyp == "SLOG" ? 3u : 2u)) {
        fail = {bank_line, "the binning " + bintyp + " needs its coefficients"};
        return false;
    }
    // Time of flight: an SLOG bank always, a CONST bank when --tof is given.
    raw.time_of_flight = bintyp != "CONST" || options.tof;
    p.format = "GSAS " + type + " bank " + std::string(w[1]) + (raw.time_of_flight ? ", time of flight" : "");

    auto position = [&](std::size_t i) {
        if (bintyp == "SLOG") return coef[0] * std::pow(1.0 + coef[2], static_cast<double>(i));
        return coef[0] + coef[1] * static_cast<double>(i);
    };
    auto add = [&](double x, double y, double e, int line_no) {
        p.x.push_back(x);
        p.y.push_back(y);
        p.sigma.push_back(e);
        raw.line.push_back(line_no);
    };
    for (++k; k < lines.size() && p.x.size() < nchan; ++k) {
        const int line_no = static_cast<int>(k) + 1;
        std::string_view line = lines[k];
        if (starts_with_nocase(trim(line), "BANK")) break;
        if (trim(line).empty()) continue;
        if (type == "FXYE") {
            const auto f = words(trim(line));
            double v[3] = {0, 0, 0};
            if (f.size() != 3) {
                fail = {line_no, std::to_string(f.size()) + " columns where an FXYE bank has 3"};
                return false;
            }
            for (int i = 0; i < 3; ++i)
                if (!parse_number(f[static_cast<std::size_t>(i)], v[i])) {
                    fail = {line_no, "not a number: " + quoted(f[static_cast<std::size_t>(i)])};
                    return false;
                }
            add(v[0], v[1], v[2], line_no);
            continue;
        }
        const std::size_t per = type == "STD" ? 10 : type == "ESD" ? 5 : 4;
        const std::size_t width = type == "STD" ? 8 : type == "ESD" ? 16 : 20;
        for (std::size_t j = 0; j < per && p.x.size() < nchan; ++j) {
            const std::size_t at = j * width;
            double a = 0, b = 0, c = 0;
            bool ok = true;
            if (type == "STD") {
                ok = fixed_field(line, at, 2, a) && fixed_field(line, at + 2, 6, b);
                const double n = a >= 1 ? a : 1;
                add(position(p.x.size()), b, std::sqrt(std::max(b, 0.0) / n), line_no);
            } else if (type == "ESD") {
                ok = fixed_field(line, at, 8, a) && fixed_field(line, at + 8, 8, b);
                add(position(p.x.size()), a, b, line_no);
            } else {
                ok = fixed_field(line, at, 8, a) && fixed_field(line, at + 8, 7, b) &&
                     fixed_field(line, at + 15, 5, c);
                add(a, b, c, line_no);
            }
            if (!ok) {
                fail = {line_no, "not a number in columns " + std::to_string(at + 1) + " to " +
                                     std::to_string(at + width)};
                return false;
            }
        }
    }
    if (p.x.size() < nchan) {
        fail = {static_cast<int>(k), "the bank ends after " + std::to_string(p.x.size()) + " of its " +
                                         std::to_string(nchan) + " points"};
        return false;
    }
    // Constant wavelength: centidegrees to degrees.
    if (!raw.time_of_flight)
        for (double& x : p.x) x *= 0.01;
    return true;
}

// ---------------------------------------------------------------------------
// Rigaku RAS files: *RAS_HEADER_START ... *RAS_HEADER_END with "*KEY "value""
// lines, then *RAS_INT_START, lines of position, counts and attenuator
// factor, and *RAS_INT_END.  The counts are multiplied by the factor.  The
// first scan of the file is read.

bool read_ras(std::string_view bytes, Raw& raw, Failure& fail)
{
    auto& p = raw.p;
    p.format = "Rigaku RAS";
    const auto lines = split_lines(bytes);
    bool in_data = false, seen_start = false;
    double alpha2 = 0;
    auto header_value = [](std::string_view line, std::string_view key, double& v) {
        if (line.substr(0, key.size()) != key) return false;
        std::string_view rest = trim(line.substr(key.size()));
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
        return parse_number(trim(rest), v);
    };
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const int line_no = static_cast<int>(k) + 1;
        std::string_view line = trim(lines[k]);
        if (line.empty()) continue;
        if (line.front() == '*') {
            if (line.substr(0, 14) == "*RAS_INT_START") {
                in_data = seen_start = true;
            } else if (line.substr(0, 12) == "*RAS_INT_END") {
                if (in_data) break;
            } else if (!seen_start) {
                double v = 0;
                if (header_value(line, "*HW_XG_WAVE_LENGTH_ALPHA1 ", v) && v > 0) p.wave1 = v;
                if (header_value(line, "*HW_XG_WAVE_LENGTH_ALPHA2 ", v) && v > 0) alpha2 = v;
            }
            continue;
        }
        if (!in_data) continue;
        const auto f = words(line);
        if (f.size() < 2 || f.size() > 3) {
            fail = {line_no, std::to_string(f.size()) + " columns where 2 or 3 are expected"};
            return false;
        }
        double v[3] = {0, 0, 1};
        for (std::size_t i = 0; i < f.size(); ++i)
            if (!parse_number(f[i], v[i])) {
                fail = {line_no, "not a number: " + quoted(f[i])};
                return false;
            }
        p.x.push_back(v[0]);
        p.y.push_back(v[1] * v[2]);
        // Counting statistics of the counts before the attenuator factor.
        p.sigma.push_back(std::sqrt(std::max(v[1], 1.0)) * std::fabs(v[2]));
        raw.line.push_back(line_no);
    }
    if (!seen_start) {
        fail = {0, "no *RAS_INT_START line"};
        return false;
    }
    if (in_data && p.x.empty()) {
        fail = {0, "no points between *RAS_INT_START and *RAS_INT_END"};
        return false;
    }
    if (p.wave1 > 0 && alpha2 > p.wave1) {
        // The header gives no intensity ratio; K-alpha2 / K-alpha1 is 0.5.
        p.wave2 = alpha2;
        p.ratio = 0.5;
    }
    return true;
}

} // namespace korvex::pattern_io
