// Settings file "redazer04.ini": window geometry and export choices kept
// between runs.  Located and read at start-up, written by the final dialog's
// button just before the program ends.
#include "exports/settings.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "run/file_write.h"
#include "run/macros.h"
#include "run/run_state.h"
#include "run/text_records.h"

namespace korvex {

namespace {

const char* const settings_name = "redazer04.ini";
const char dir_sep = '/';

const char* const default_structure = "struct";
const char* const default_cell_content = "C 4 H 9 O 6 N 1";

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool is_blank(const std::string& s)
{
    return s.find_first_not_of(' ') == std::string::npos;
}

bool file_exists(const std::string& path)
{
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The text after the line's first "=" without trailing blanks; false when
// the line has no "=" or nothing after it.
bool value_after_equal(const std::string& line, std::string& value)
{
    auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    value = trim_right(line.substr(eq + 1));
    return !is_blank(value);
}

// Positions the file at its start and looks for `key`.
bool find_key(TextIn& in, const char* key, std::string& line)
{
    in.rewind();
    int found = 0;
    line.clear();
    recherche(in, key, found, line);
    return found == 1;
}

// A window fraction read from the line of `key`; false when the key is
// missing or the value cannot be read as a finite real.
bool read_fraction(TextIn& in, const char* key, float& value)
{
    std::string line, text;
    if (!find_key(in, key, line) || !value_after_equal(line, text)) return false;
    float v = 0;
    if (list_read_text(text, {v}) != 0 || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// One list-read text value from the line of `key`; false when missing or
// unreadable.
bool read_text_value(const std::string& line, std::string& value)
{
    std::string text;
    if (!value_after_equal(line, text)) return false;
    std::string v;
    if (list_read_text(text, {v}) != 0) return false;
    v = trim_right(v);
    if (v.empty()) return false;
    value = v;
    return true;
}

// The key search hands back the line in lower case.  File names are case
// sensitive on this host, so the same record is looked up again in the file
// as written: the first non-comment record whose left-adjusted lower-case
// form equals the line found is that line.
std::string original_case_line(TextIn& in, const std::string& found_line)
{
    const std::string target = trim_right(found_line);
    in.rewind();
    std::string buf;
    while (in.read_line(buf, 256) == 0) {
        auto first = buf.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        std::string adjusted = buf.substr(first);
        if (adjusted[0] == '!' || adjusted[0] == '#') continue;
        std::string lower = adjusted;
        lower_case(lower);
        if (trim_right(lower) == target) return trim_right(adjusted);
    }
    return target;
}

void defaults_without_file(Run& run)
{
    auto& w = run.win;
    w.win_x = 0.15f;
    w.win_y = 0.05f;
    w.win_w = 0.70f;
    w.win_h = 0.45f;
    w.pcr_key_seen = 0;
    w.create_pcr = 1;
    w.create_cry = 1;
    w.create_expo = 0;
    w.irf_file.clear();
    w.expo_structure = default_structure;
    w.expo_cell_content = default_cell_content;
    w.expo_space_group.clear();
}

} // namespace

void get_create_answer(const std::string& line, int& flag)
{
    std::string text;
    if (!value_after_equal(line, text)) return;
    std::string answer;
    if (list_read_text(text, {answer}) != 0) return;
    if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) flag = 1;
}

void get_setting_file_name(Run& run)
{
    auto& w = run.win;
    std::string path;
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (!ec && !cwd.empty()) {
        path = cwd;
        if (path.back() != dir_sep) path += dir_sep;
        path += settings_name;
    }
    if (!file_exists(path)) {
        // An empty VISTORAX names no directory: treated as not set.
        const char* env = std::getenv("VISTORAX");
        std::string dir = env ? env : "";
        if (dir.empty()) {
            path = settings_name;
        } else {
            if (dir.back() == dir_sep) dir.pop_back();
            path = dir + dir_sep + settings_name;
        }
    }
    w.settings_path = path;
    if (file_exists(path))
        lecture_winkorvex_ini(run);
    else
        defaults_without_file(run);
}

void lecture_winkorvex_ini(Run& run)
{
    auto& w = run.win;
    TextIn in;
    std::error_code ec;
    if (std::filesystem::is_directory(w.settings_path, ec) || in.open(w.settings_path) != 0) {
        // The file is there but cannot be read: nothing is read.
        defaults_without_file(run);
        return;
    }
    std::string line;

    // Window position and size.
    if (!read_fraction(in, "x_pos", w.win_x) || !(w.win_x >= 0.0f && w.win_x <= 0.5f))
        w.win_x = 0.15f;
    if (!read_fraction(in, "y_pos", w.win_y) || !(w.win_y >= 0.0f && w.win_y <= 0.5f))
        w.win_y = 0.05f;
    if (!read_fraction(in, "width", w.win_w)) w.win_w = 1.0f - 2.0f * w.win_x;
    if (w.win_w < 0.0f) w.win_w = -w.win_w;
    if (w.win_w + w.win_x > 1.0f) w.win_w = 1.0f - w.win_x;
    if (!read_fraction(in, "height", w.win_h)) w.win_h = 1.0f - 2.0f * w.win_y;
    if (w.win_h < 0.0f) w.win_h = -w.win_h;
    if (w.win_h + w.win_y > 1.0f) w.win_h = 1.0f - w.win_y;

    // Rietlane.
    w.create_pcr = 0;
    w.pcr_key_seen = 0;
    std::string pcr_value;
    if (find_key(in, "create_PCR_input_file", line) && value_after_equal(line, pcr_value)) {
        w.pcr_key_seen = 1;
        get_create_answer(line, w.create_pcr);
    }

    // Instrument resolution file: kept only when it exists.
    w.irf_file.clear();
    if (find_key(in, "IRF_FILE", line)) {
        std::string name;
        std::string original = original_case_line(in, line);
        if (read_text_value(original, name) && file_exists(name)) {
            w.irf_file = name;
        } else if (read_text_value(line, name) && file_exists(name)) {
            w.irf_file = name;
        }
    }

    // Crysfire and CELREF.
    w.create_cry = 0;
    if (find_key(in, "create_CRY_input_file", line)) get_create_answer(line, w.create_cry);

    // EXPO.
    w.create_expo = 0;
    if (find_key(in, "create_expo_input_file", line)) get_create_answer(line, w.create_expo);
    w.expo_structure = default_structure;
    w.expo_cell_content = default_cell_content;
    w.expo_space_group.clear();
    if (w.create_expo == 1) {
        std::string value;
        if (find_key(in, "structure", line) && read_text_value(line, value))
            w.expo_structure = value;
        if (find_key(in, "cell_content", line) && value_after_equal(line, value))
            w.expo_cell_content = value;
        if (find_key(in, "space_group", line) && value_after_equal(line, value))
            w.expo_space_group = value;
    }
    in.close();
}

void write_settings_file(Run& run)
{
    auto& w = run.win;
    if (w.settings_path.empty()) return; // never located: nothing to write to
    // Written whole or not at all: a failed write leaves the older file.
    TextOut out;
    if (out.open_replacing(w.settings_path) != 0) {
        check_written(run, out);
        return;
    }
    out.write_record("! Setting file for REDAZER04");
    out.write_record(" ");
    out.write_record("[REDAZER04 WINDOW]");
    out.write("(A,F5.2)", {"x_pos =", w.win_x});
    out.write("(A,F5.2)", {"y_pos =", w.win_y});
    out.write("(A,F5.2)", {"width =", w.win_w});
    out.write("(A,F5.2)", {"height =", w.win_h});
    out.write_record(" ");
    out.write_record("[RIETLANE]");
    out.write_record(w.create_pcr != 0 ? "create_PCR_input_file=y" : "create_PCR_input_file=n");
    if (!is_blank(w.irf_file)) out.write_record("irf_file=" + trim_right(w.irf_file));
    out.write_record(" ");
    out.write_record("[CRYSFIRE]");
    out.write_record(w.create_cry != 0 ? "create_CRY_input_file=y" : "create_CRY_input_file=n");
    out.write_record("");
    out.write_record("[EXPO]");
    if (w.create_expo == 1) {
        out.write_record("create_expo_input_file=y");
        out.write_record("space_group=" + trim_right(w.expo_space_group));
        out.write_record("structure=" + trim_right(w.expo_structure));
        out.write_record("cell_content=" + trim_right(w.expo_cell_content));
    } else {
        out.write_record("create_expo_input_file=n");
        out.write_record("!space_group=P 21 21 21");
        out.write_record("!structure=struct");
        out.write_record("!cell_content=C4 H9 O6 N1");
    }
    close_written(run, out);
}

} // namespace korvex
