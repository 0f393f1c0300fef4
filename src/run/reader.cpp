// Input file reader: chooses the input file, reads and checks it, builds the
// observed-line table (sorted, without duplicates, converted to d, Q and
// 2-theta), opens the working report and the summary file and writes their
// first lines.
#include "run/reader.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "run/header.h"
#include "run/macros.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/window_kit.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

constexpr int line_length = 256;
// The searches need at least five observed lines.
constexpr int min_lines = 5;

std::string trim_right(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

bool is_blank(const std::string& s)
{
    // The carriage return counts as blank, so an empty line from a file with CRLF line ends is
    // passed over too.
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\f' && ch != '\v') return false;
    return true;
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Used after each read of numbers. A NaN compares false with everything, so without this test it
// would slip past comparisons such as the "<= 0.00001f" of the defaults.
template <typename... T>
bool all_finite(T... v)
{
    return (std::isfinite(v) && ...);
}

// Message box, exit status 1, final dialog.
[[noreturn]] void refuse(Run& run, const std::string& message)
{
    // stop_box ends the run, so the status has to be in place before it is called.
    run.win.exit_status = 1;
    if (run.win.kit) run.win.kit->message_box(format_text("(A)", {message}));
    stop_box(run);
}

// An explaining message box, then the reading error at `line_no` (with the
// line's content when it is given).
[[noreturn]] void refuse_at(Run& run, const std::string& message, int line_no,
                            const std::string& line = {}, bool with_line = false)
{
    run.win.exit_status = 1;
    if (run.win.kit) run.win.kit->message_box(format_text("(A)", {message}));
    reading_error(run, run.namfil, line_no, line, with_line);
}

// Drops the enclosing double quotes of a command-line argument: when the
// argument begins or ends with one, its first and last characters go.
std::string strip_quotes(const std::string& arg)
{
    if (arg.empty() || (arg.front() != '"' && arg.back() != '"')) return arg;
    if (arg.size() < 2) return {};
    return arg.substr(1, arg.size() - 2);
}

// A relative path is taken from the current directory; an absolute one stays.
std::string full_path(const std::string& name)
{
    if (!name.empty() && name.front() == '/') return name;
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    // When the current directory can't be found, the name is used as given and stays relative.
    if (ec) return name;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + name;
}

// Name of the final report: "ord" written over the three characters after the
// last "." of the file name, or ".ord" appended when the name has no ".".
std::string final_report_name(const std::string& path)
{
    // A "." counts only inside the file name: "/d.1/run" gives "/d.1/run.ord". "b.kvx" becomes
    // "b.ord", "b.KVX04" becomes "b.ord04", and "b.in", with two characters to overwrite, gets the
    // third appended and becomes "b.ord".
    auto sep = path.find_last_of("/\\");
    std::size_t name_start = sep == std::string::npos ? 0 : sep + 1;
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start) return path + ".ord";
    std::string out = path;
    const char* ord = "ord";
    for (std::size_t k = 0; k < 3; ++k) {
        std::size_t p = dot + 1 + k;
        if (p < out.size())
            out[p] = ord[k];
        else
            out.push_back(ord[k]);
    }
    return out;
}

bool same_file(const std::string& a, const std::string& b)
{
    // Different spellings and links to one file are found by `equivalent`. An error, for instance
    // because the output file does not exist yet, counts as "not the same".
    if (a == b) return true;
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// Refuses an input file that one of the run's output files would overwrite,
// before any output file is opened.
void check_input_spared(Run& run, const std::string& file_name, const std::string& report_path,
                        const std::string& summary_path)
{
    std::string lower = file_name;
    lower_case(lower);
    auto ends_with = [&](const char* suffix) {
        std::string s(suffix);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    // Compared in lower case, so "A.IND" is refused as well. The test goes by extension alone and
    // also stops names such as "a.b.ind", although the report would then be "a.ind".
    if (ends_with(".ind") || ends_with(".ucp"))
        refuse(run, " ! THE INPUT FILE " + run.namfil +
                        " WOULD BE OVERWRITTEN BY THE REPORT OR SUMMARY FILE: "
                        "GIVE IT ANOTHER EXTENSION THAN .ind OR .ucp !");
    for (const std::string& out : {report_path, summary_path, final_report_name(run.namfil)})
        if (same_file(run.namfil, out))
            refuse(run, " ! THE INPUT FILE " + run.namfil + " WOULD BE OVERWRITTEN BY THE OUTPUT FILE " +
                            out + " : GIVE IT ANOTHER NAME OR EXTENSION !");
}

void open_input(Run& run, TextIn& in)
{
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // refused here, where the message can still name the path without a line number.
    if (std::filesystem::is_directory(run.namfil, ec)) {
        run.win.io_status = 1;
        reading_error(run, run.namfil, 0);
    }
    run.win.io_status = in.open(run.namfil);
    if (run.win.io_status != 0) reading_error(run, run.namfil, 0);
}

// One observed line converted from the input unit.
struct Converted {
    // Spacing, Q = 1/d**2, 2-theta in degrees, and the errors of d and Q. The zeros stay for an
    // unknown data kind, and `usable` refuses them.
    float d = 0, q = 0, tth = 0, dd = 0, dq = 0;
};

// Expects a position that check_position has accepted; outside those bounds the sine, tangent or
// arc sine gives zero, infinity or NaN. At a wavelength of 1.540598, a 2-theta of 30 gives d =
// 0.770299 / sin 15 = 2.9762 and Q = 0.1129.
Converted convert_line(const Run& run, float x, float e)
{
    const auto& b = run.blnk;
    Converted c;
    switch (run.run_input.data_kind) {
    case 1:
    case 2: {
        // f takes the input angle to 2-theta and g takes it to theta, so that theta (kind 1) and
        // 2-theta (kind 2) share the formulas below. The error e is in the input's unit and needs
        // g as well.
        float f = run.run_input.data_kind == 1 ? 2.0f : 1.0f;
        float g = run.run_input.data_kind == 1 ? 1.0f : 0.5f;
        c.tth = f * x;
        float theta = g * x * b.rad_per_deg;
        c.d = b.half_wave / std::sin(theta);
        c.dd = c.d * e * b.rad_per_deg * g / std::tan(theta);
        break;
    }
    case 3:
        c.d = x;
        c.tth = 2.0f * b.deg_per_rad * std::asin(b.half_wave / c.d);
        c.dd = e;
        break;
    case 4:
        c.q = x;
        c.dq = e;
        c.d = 1.0f / std::sqrt(x);
        // From Q = 1/d**2 follows dd = d/2 * dQ/Q: Q = 0.25 with an error of 0.01 gives d = 2 and
        // dd = 0.04.
        c.dd = e / x * c.d * 0.5f;
        c.tth = 2.0f * b.deg_per_rad * std::asin(b.half_wave / c.d);
        break;
    default:
        break;
    }
    // For kind 4 the Q and error read from the file are kept, which avoids rounding them on the
    // way through d and back.
    if (run.run_input.data_kind != 4) {
        c.q = 1.0f / (c.d * c.d);
        c.dq = 2.0f * c.dd / (c.d * c.d * c.d);
    }
    return c;
}

// A converted line the rest of the run can work with: finite values, a
// positive d and Q, and Q plus its error inside the integer Q scale.
bool usable(const Run& run, const Converted& c)
{
    if (!all_finite(c.d, c.q, c.tth, c.dd, c.dq)) return false;
    if (!(c.d > 0.0f) || !(c.q > 0.0f) || c.dq < 0.0f) return false;
    // With the scale of 1e8 the bound is a Q of about 21.47, or a spacing of about 0.216 A. The
    // product is formed in double because a float can't hold the largest integer exactly.
    double top = static_cast<double>(run.blnk.q_scale) * (static_cast<double>(c.q) + c.dq);
    return top < 2147483647.0;
}

// The position X of a data line must give a real diffraction angle.
void check_position(Run& run, float x, const std::string& line)
{
    // All bounds are exclusive: at angle 0 the conversion would divide by zero, and at the other
    // end theta reaches 90 degrees. It runs on each line as it is read, before any formula with a
    // square root uses the position.
    const auto& in_p = run.run_input;
    switch (in_p.data_kind) {
    case 1:
        if (!(x > 0.0f && x < 90.0f))
            refuse_at(run, " ! THETA MUST LIE BETWEEN 0 AND 90 DEGREES !", run.win.line_no, line, true);
        break;
    case 2:
        if (!(x > 0.0f && x < 180.0f))
            refuse_at(run, " ! 2-THETA MUST LIE BETWEEN 0 AND 180 DEGREES !", run.win.line_no, line, true);
        break;
    case 3:
        if (!(x > run.blnk.half_wave))
            refuse_at(run,
                      format_text("(A,F10.5,A)",
                                  {" ! A D-SPACING MUST EXCEED HALF THE WAVELENGTH (", run.blnk.half_wave,
                                   " A) !"}),
                      run.win.line_no, line, true);
        break;
    case 4: {
        // The same limit as half the wavelength for d, since Q = 1/d**2: at 1.540598 A it is about
        // 1.685.
        float q_top = 4.0f / (in_p.wave * in_p.wave);
        if (!(x > 0.0f && x < q_top))
            refuse_at(run,
                      format_text("(A,F10.5,A)",
                                  {" ! Q MUST LIE BETWEEN 0 AND 4/WAVELENGTH**2 (", q_top, " 1/A**2) !"}),
                      run.win.line_no, line, true);
        break;
    }
    default:
        break;
    }
}

// 2-theta tolerance of a line that carries its own error E.
float line_tolerance(const Run& run, float x, float e)
{
    // Turns an error in the input unit into degrees 2-theta and adds a fixed 0.015. A theta error
    // counts twice: 0.02 gives 0.055.
    const auto& b = run.blnk;
    float wave = run.run_input.wave;
    switch (run.run_input.data_kind) {
    case 1:
        return 2.0f * e + 0.015f;
    case 2:
        return e + 0.015f;
    case 3:
        // Derivative of 2-theta = 2 asin(wave / 2d) with respect to d. The root is real because d
        // exceeds half the wavelength; very close to that limit the result may still overflow,
        // which the caller tests.
        return 2.0f * e * wave / x / std::sqrt(4.0f * x * x - wave * wave) * b.deg_per_rad + 0.015f;
    case 4:
        // Q and its error in 1/angstrom^2, as everywhere else in the run.
        return e * wave / std::sqrt((4.0f - wave * wave * x) * x) * b.deg_per_rad + 0.015f;
    default:
        return 0.015f;
    }
}

// Where a data line came from, for the messages.
struct Source {
    int line_no = 0;
    std::string text;
};

[[noreturn]] void too_big_zero(Run& run)
{
    mess(run, "   Error in reading : too big value for zero ! ");
    run.win.exit_status = 1;
    stop_box(run);
}

} // namespace

std::string input_file_path(const std::string& command_tail)
{
    // The blanks go first, so that a closing quote is the last character when the quotes are
    // looked for.
    return full_path(strip_quotes(trim_right(command_tail)));
}

std::string choose_input_file(Run& run)
{
    // Input files first (the filter shown at first), then measured patterns.
    std::string result;
    // Having no window kit is treated like a cancelled dialog. The two filter names and the two
    // pattern lists are separated by tabs and belong together in that order.
    bool picked = run.win.kit &&
                  run.win.kit->get_open_file_name(result, "Select input KVX file:", "",
                                                  "KVX FILES\tPATTERN FILES",
                                                  "*.KVX;*.KVX04;*.in\t" + std::string(pattern_file_patterns));
    if (!picked) {
        run.win.exit_status = 1; // no file chosen: no run
        stop_box(run);
    }
    return trim_right(result);
}

// Fills the run object from the input file and leaves report and summary open for the passes. Any
// fault in the input ends the run through a function that does not return, so later steps may rely
// on the earlier checks. The observed-line arrays count from 1, and until step 9 d_obs and dd_obs
// hold positions and errors in the input's own unit.
void read_input(Run& run, const std::string& command_tail)
{
    auto& w = run.win;
    auto& b = run.blnk;
    auto& in_p = run.run_input;

    // 1. The input file: named on the command line or chosen in the dialog.
    std::string arg = trim_right(command_tail);
    run.namfil = arg.empty() ? full_path(choose_input_file(run)) : input_file_path(arg);

    // 2. Names, input file, report and summary file.
    std::string file_name;
    std::string directory;
    get_name_directory(run.namfil, file_name, directory);
    w.work_dir = directory;
    // The base name ends at the first ".", while final_report_name goes by the last one: "a.b.kvx"
    // gives the base "a" and the extension "b.kvx", but the final report "a.b.ord".
    auto first_dot = file_name.find('.');
    w.file_base = file_name.substr(0, first_dot);
    w.file_ext = first_dot == std::string::npos ? std::string() : file_name.substr(first_dot + 1);

    TextIn in;
    // Opened before the output files, so that a mistyped input name leaves no empty report or
    // summary behind.
    open_input(run, in);

    std::string report_path = w.work_dir + w.file_base + ".ind";
    std::string summary_path = w.work_dir + w.file_base + ".ucp";
    check_input_spared(run, file_name, report_path, summary_path);

    w.io_status = run.report.open(report_path);
    if (w.io_status != 0) reading_error(run, report_path, 0);
    w.io_status = run.summary.open(summary_path);
    if (w.io_status != 0) reading_error(run, summary_path, 0);
    // Start of the summary header. write_closing_lines skips this header by a fixed number of
    // lines, so any line added or dropped here changes the count it needs.
    run.summary.write("(A)", {" KORVEX CONDENSED RESULTS: "});
    run.summary.write("(2A)", {"   . input  file: ", trim_right(run.namfil)});
    run.summary.write("(2A)", {"   . output file: ", report_path});
    write_file_lines(run);

    // 3. Header lines.
    w.line_no = 0;
    std::string line;
    // The line number is raised before the status is tested, so an error names the line that
    // failed. The end of the file is an error here too, because the header must be complete.
    auto read_header_line = [&](std::string& buf) {
        w.io_status = in.read_line(buf, line_length);
        ++w.line_no;
        if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
        w.line_buf = buf;
    };
    auto skip_comments = [&](std::string& buf) {
        do read_header_line(buf);
        while (!buf.empty() && buf[0] == '#');
    };

    // 3.1 Comment lines, then the first line (not used).
    skip_comments(line);

    // 3.2 Instrument line.
    read_header_line(line);
    // True when `line` already holds the next line to be examined, so that step 3.3 does not read
    // past it.
    bool line_pending = false;
    if (starts_with(line, "! INSTRM:")) {
        auto colon = line.find(':');
        w.io_status = read_iw(std::string_view(line).substr(colon + 1), 3, w.instrm);
        if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
        run.summary.write("(A,I3)", {"   . INSTRM:", w.instrm});
    } else {
        // The value -99 marks a file without an instrument line and turns off the exports that
        // need one. The INSTRM line is written in this case too, which keeps the length of the
        // summary header the same.
        w.instrm = -99;
        run.summary.write("(A,I3)", {"   . INSTRM:", w.instrm});
        // No instrument line: read again from the start of the file; the
        // comment lines are passed over again.
        in.close();
        // The unused first line exists only in files with an instrument line. In the others the
        // first line after the comments is already the WAVE line or the title, and two lines have
        // been read by now, so reading starts over.
        open_input(run, in);
        w.line_no = 0;
        skip_comments(line);
        line_pending = true;
    }

    // 3.3 Wavelength line.
    if (!line_pending) read_header_line(line);
    if (starts_with(line, "! WAVE:")) {
        auto colon = line.find(':');
        w.io_status = list_read_text(std::string_view(line).substr(colon + 1),
                                     {w.wave1, w.wave2, w.wave_ratio});
        if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
        if (!all_finite(w.wave1, w.wave2, w.wave_ratio))
            refuse_at(run, " ! A VALUE OF THE WAVE LINE IS NOT A FINITE NUMBER !", w.line_no, line, true);
        run.summary.write("(A,3(1X,F8.5))", {"   . WAVE:  ", w.wave1, w.wave2, w.wave_ratio});
        w.wave_line_seen = 1;
        // With or without a WAVE line, `line` holds the title from here on.
        read_header_line(line);
    }

    // 3.4 Title: the first 64 characters of the line.
    in_p.title = line.substr(0, 64);
    // Shorter titles are filled with blanks, so the title has 64 characters in every case.
    in_p.title.resize(64, ' ');

    // 3.5 Control line.
    w.io_status = in.list_read({b.n_lines, in_p.data_kind, in_p.search_cubic, in_p.search_tetragonal,
                                in_p.search_hexagonal, in_p.search_orthorhombic,
                                in_p.search_monoclinic, in_p.search_triclinic});
    // list_read takes its record directly from the file, past read_header_line, so the line number
    // is kept up by hand here and after the next two reads.
    ++w.line_no;
    if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
    if (b.n_lines > max_search_lines) {
        mess(run, " Only the first 50 lines will be considered !");
        b.n_lines = max_search_lines;
    }
    // Concerns the number asked for. Whether the file holds that many different lines is tested
    // again after duplicates are gone.
    if (b.n_lines < min_lines)
        refuse_at(run,
                  format_text("(3A)", {" ! THE CONTROL LINE ASKS FOR ", std::to_string(b.n_lines),
                                       " LINES: THE SEARCHES NEED AT LEAST 5 !"}),
                  w.line_no);
    if (in_p.data_kind < 1 || in_p.data_kind > 4)
        refuse_at(run,
                  format_text("(3A)", {" ! DATA KIND ", std::to_string(in_p.data_kind),
                                       " IS NOT 1 (THETA), 2 (2-THETA), 3 (D) OR 4 (Q) !"}),
                  w.line_no);

    // 3.6 Limits line, then wavelength and density line.
    w.io_status = in.list_read({run.amaxdd.a_max, in_p.b_max, in_p.c_max, in_p.vol_min, in_p.vol_max,
                                in_p.beta_min, in_p.beta_max});
    ++w.line_no;
    if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
    if (!all_finite(run.amaxdd.a_max, in_p.b_max, in_p.c_max, in_p.vol_min, in_p.vol_max,
                    in_p.beta_min, in_p.beta_max))
        refuse_at(run, " ! A VALUE OF THE LIMITS LINE IS NOT A FINITE NUMBER !", w.line_no);

    w.io_status = in.list_read({in_p.wave, in_p.mol_weight, in_p.density, in_p.density_error});
    ++w.line_no;
    if (w.io_status != 0) reading_error(run, run.namfil, w.line_no);
    if (!all_finite(in_p.wave, in_p.mol_weight, in_p.density, in_p.density_error))
        refuse_at(run, " ! A VALUE OF THE WAVELENGTH LINE IS NOT A FINITE NUMBER !", w.line_no);

    // 3.8 The rest of the summary header.
    run.summary.write("(3A)", {"    a(A)    b(A)    c(A)    alfa",
                               "    beta    gama   symmetry   Volume(A3)  zero_shift ",
                               "      M(N)       F(N)       N     IMP"});
    FmtArgs dashes;
    for (int i = 0; i < 125; ++i) dashes.emplace_back("-");
    run.summary.write("(125A1)", dashes);

    // 3.9 Defaults.
    if (in_p.wave <= 0.00001f) in_p.wave = 1.5405980f;
    // Zero or a negative number asks for the default. vol_min has none: its 0 simply means no
    // lower limit.
    if (in_p.beta_min <= 0.00001f) in_p.beta_min = 90.0f;
    if (in_p.beta_max <= 0.00001f) in_p.beta_max = 125.0f;
    if (run.amaxdd.a_max <= 0.00001f) run.amaxdd.a_max = 25.0f;
    if (in_p.b_max <= 0.00001f) in_p.b_max = 25.0f;
    if (in_p.c_max <= 0.00001f) in_p.c_max = 25.0f;
    if (in_p.vol_max <= 0.00001f) in_p.vol_max = 2500.0f;
    w.wave = in_p.wave;
    // 3.7 Without a wavelength line both wavelengths are the run's one (after
    // its default, so that the exports never see a zero wavelength).
    if (!w.wave_line_seen) {
        w.wave1 = in_p.wave;
        w.wave2 = in_p.wave;
        w.wave_ratio = 1.0f;
    }

    // 3.10 Options line.
    std::string options_line;
    read_header_line(options_line);
    // Works on a copy cut at "!", so that messages can still show the line as the user wrote it.
    std::string options = options_line;
    auto bang = options.find('!');
    if (bang != std::string::npos) options.erase(bang);
    int count = 0;
    nombre_de_colonnes(options, count);
    // An empty options line also ends here, because a blank text counts as 1 value.
    if (count < 2) {
        run.report.write_list_text(" ERROR IN READING !");
        mess(run, " ERROR IN READING !");
        w.exit_status = 1;
        stop_box(run);
    }
    if (count == 4 || count > 7) reading_error(run, run.namfil, w.line_no);
    // The shorter layouts do not contain these values, so they are set before the line is read.
    in_p.data_columns = 0;
    in_p.n_impurity = 0;
    in_p.zero_option = 0.0f;
    run.jcount.zero_ref = 0;
    b.extended_search = 0;
    // The number of values decides what each one means. data_columns is the last value in the
    // layouts of 3, 6 and 7, so in "0.03 10 1" the 1 is the columns code and not n_impurity. Four
    // values fit no layout and were refused above.
    switch (count) {
    case 2:
        w.io_status = list_read_text(options, {in_p.pos_error, run.jcount.fom_min});
        break;
    case 3:
        w.io_status = list_read_text(options, {in_p.pos_error, run.jcount.fom_min, in_p.data_columns});
        break;
    case 5:
        w.io_status = list_read_text(options, {in_p.pos_error, run.jcount.fom_min, in_p.n_impurity,
                                               in_p.zero_option, run.jcount.zero_ref});
        break;
    case 6:
        w.io_status = list_read_text(options, {in_p.pos_error, run.jcount.fom_min, in_p.n_impurity,
                                               in_p.zero_option, run.jcount.zero_ref,
                                               in_p.data_columns});
        break;
    default: // 7
        w.io_status = list_read_text(options, {in_p.pos_error, run.jcount.fom_min, in_p.n_impurity,
                                               in_p.zero_option, run.jcount.zero_ref,
                                               b.extended_search, in_p.data_columns});
        break;
    }
    if (w.io_status != 0) reading_error(run, run.namfil, w.line_no, options_line, true);
    if (!all_finite(in_p.pos_error, run.jcount.fom_min, in_p.zero_option))
        refuse_at(run, " ! A VALUE OF THE OPTIONS LINE IS NOT A FINITE NUMBER !", w.line_no,
                  options_line, true);
    // Any value other than 0 switches the extended search on, -1 and 2 included.
    if (b.extended_search > 1 || b.extended_search < 0) b.extended_search = 1;
    if (run.jcount.fom_min <= 0.00001f) run.jcount.fom_min = 10.0f;
    if (in_p.data_columns < 0 || in_p.data_columns > 2)
        refuse_at(run,
                  format_text("(3A)", {" ! THE DATA COLUMNS CODE ", std::to_string(in_p.data_columns),
                                       " IS NOT 0, 1 OR 2 !"}),
                  w.line_no, options_line, true);
    // Kept because w.line_no moves on with the data lines, while check_impurity may still have to
    // point at this line after them.
    const int options_line_no = w.line_no;

    // 4. Zero option.
    {
        // Sizes up to 0.5 are a shift and give mode 2, as 0.03 does. The whole numbers -1, 0 and 1
        // are taken as the mode itself. Sizes between 0.5 and 1, such as 0.7, and sizes above 1
        // are refused. The small margins absorb rounding in the number read.
        float z = std::fabs(in_p.zero_option);
        if (z > 0.000005f && z < 0.99999f) {
            if (z > 0.5f) too_big_zero(run);
            in_p.zero_mode = 2;
        } else {
            if (z > 1.00001f) too_big_zero(run);
            in_p.zero_mode = static_cast<int>(std::lround(in_p.zero_option));
        }
    }

    // 5. Derived values.
    long long impurity = in_p.n_impurity;
    // Done in long long because the most negative int has no positive counterpart in int.
    long long abs_impurity = impurity < 0 ? -impurity : impurity;
    // Called twice: now against the number of lines asked for, and again after the data are read,
    // when n_lines may have become smaller.
    auto check_impurity = [&] {
        if (abs_impurity >= b.n_lines)
            refuse_at(run,
                      format_text("(5A)", {" ! ", std::to_string(abs_impurity),
                                           " UNINDEXED LINES TOLERATED: THEY MUST BE FEWER THAN THE ",
                                           std::to_string(b.n_lines), " LINES SEARCHED !"}),
                      options_line_no, options_line, true);
    };
    check_impurity();
    // One more than the tolerated number: both 2 and -2 give 3, and the sign survives only in
    // optimize_unindexed.
    run.i_optimiz.max_tolerated = static_cast<int>(abs_impurity) + 1;
    b.n_tolerated = run.i_optimiz.max_tolerated;
    run.i_optimiz.optimize_unindexed = impurity < 0 ? 1 : 0;
    run.vpi = 4.0f * std::atan(1.0f);
    b.rad_per_deg = 0.0055555557f * run.vpi;
    b.deg_per_rad = 180.0f / run.vpi;
    b.half_wave = 0.5f * in_p.wave;
    b.step0 = 0.4f;
    // Each level halves the step before it: 0.2, 0.1, 0.05 and so on down to 0.00625 at level 6.
    for (int k = 1; k <= 6; ++k) b.step_by_level[k] = std::ldexp(b.step0, -k);
    b.q_scale = 1.0e8f;

    // 6. Data lines, one observed line per record, until the end of the file.
    const bool per_line = std::fabs(in_p.pos_error - 1.0f) <= 0.00001f;
    // Entry 0 is a filler, so that source[i] belongs to d_obs[i]. Every later swap or removal in
    // the table has to be repeated here, or a message would quote the wrong line.
    std::vector<Source> source(1); // 1-based, parallel to the table
    int n = 0;
    float tolerance_max = 0.0f;
    for (;;) {
        std::string buf;
        w.io_status = in.read_line(buf, line_length);
        // A negative status is the end of the file and a positive one a read error. The end is not
        // counted as a line; blank lines are, which keeps the numbers in messages equal to those
        // in an editor.
        if (w.io_status < 0) break;
        ++w.line_no;
        if (w.io_status > 0) reading_error(run, run.namfil, w.line_no);
        w.line_buf = buf;
        if (is_blank(buf)) continue;
        // Tested before anything is stored, so the 151st line that is not blank ends the run
        // instead of passing the end of the arrays.
        if (n == max_lines)
            refuse_at(run, " ! MORE THAN 150 DATA LINES IN THE FILE: AT MOST 150 ARE ACCEPTED !",
                      w.line_no);
        // Columns the layout does not read keep these zeros and so pass the finite test below.
        float x = 0.0f;
        float e = 0.0f;
        float intensity = 0.0f;
        float col4 = 0.0f;
        int status = 0;
        // An error option of 1 on the options line is a code: each data line then carries its own
        // error right after the position, and the other columns move one place to the right.
        if (per_line) {
            if (in_p.data_columns == 0)
                status = list_read_text(buf, {x, e});
            else if (in_p.data_columns == 1)
                status = list_read_text(buf, {x, e, intensity});
            else
                status = list_read_text(buf, {x, e, intensity, col4});
        } else {
            if (in_p.data_columns == 0)
                status = list_read_text(buf, {x});
            else if (in_p.data_columns == 1)
                status = list_read_text(buf, {x, intensity});
            else
                status = list_read_text(buf, {x, intensity, col4});
        }
        w.io_status = status;
        if (status != 0) reading_error(run, run.namfil, w.line_no);
        std::string text = trim_right(buf);
        if (!all_finite(x, e, intensity, col4))
            refuse_at(run, " ! A VALUE OF THE LINE IS NOT A FINITE NUMBER !", w.line_no, text, true);
        check_position(run, x, text);
        if (per_line) {
            if (e < 0.0f)
                refuse_at(run, " ! THE ERROR OF A LINE MUST NOT BE NEGATIVE !", w.line_no, text, true);
            // The largest value over all lines becomes the 2-theta tolerance of the whole run.
            float t = line_tolerance(run, x, e);
            if (!std::isfinite(t))
                refuse_at(run, " ! THE ERROR OF THIS LINE IS OUT OF RANGE !", w.line_no, text, true);
            if (t > tolerance_max) tolerance_max = t;
        }
        ++n;
        b.d_obs[n] = x;
        b.dd_obs[n] = e;
        // x_read and col4_read stay in file order; the reversal and sorting further down do not
        // touch them.
        w.x_read[n] = x;
        w.col4_read[n] = col4;
        source.push_back({w.line_no, text});
    }
    in.close();
    b.n_read = n;
    // Keeps the count with duplicates, whereas n_read is set again once they are removed.
    w.n_read_lines = n;

    if (!per_line) {
        float& pos_error = in_p.pos_error;
        const float wave = in_p.wave;
        // Without a given error the default grows with the wavelength; at 1.540598 A it is 0.03
        // degrees 2-theta.
        if (pos_error <= 0.00001f) pos_error = wave * 0.03f * 0.6490986f;
        // Has to be taken before the cases below halve pos_error to a theta error: 0.03 gives a
        // tolerance of 0.045 here and a theta error of 0.015 there.
        run.jcount.tth_tolerance = pos_error + 0.015f;
        switch (in_p.data_kind) {
        case 1:
            pos_error = 0.5f * pos_error;
            for (int i = 1; i <= n; ++i) b.dd_obs[i] = pos_error;
            break;
        case 2:
            for (int i = 1; i <= n; ++i) b.dd_obs[i] = pos_error;
            break;
        case 3: {
            pos_error = 0.5f * pos_error;
            for (int i = 1; i <= n; ++i) {
                float x = b.d_obs[i];
                // The inverse of the kind 3 formula in line_tolerance, without its 0.015: at d =
                // 2.9762 and 1.540598 A, a theta error of 0.015 degrees gives about 0.0029 A.
                b.dd_obs[i] = x / wave * pos_error * b.rad_per_deg * std::sqrt(4.0f * x * x - wave * wave);
            }
            // d-spacings given in increasing order are used in decreasing order.
            if (n >= 4 && b.d_obs[1] < b.d_obs[2] && b.d_obs[2] < b.d_obs[3] && b.d_obs[3] < b.d_obs[4]) {
                // The first four spacings alone decide on the reversal; disorder further down is
                // left to step 7.
                for (int i = 1, j = n; i < j; ++i, --j) {
                    std::swap(b.d_obs[i], b.d_obs[j]);
                    std::swap(b.dd_obs[i], b.dd_obs[j]);
                    std::swap(source[static_cast<std::size_t>(i)], source[static_cast<std::size_t>(j)]);
                }
            }
            break;
        }
        default: // 4
            pos_error = 0.5f * pos_error;
            for (int i = 1; i <= n; ++i) {
                float x = b.d_obs[i];
                b.dd_obs[i] = 2.0f * b.rad_per_deg * pos_error / wave * std::sqrt((4.0f - wave * wave * x) * x);
            }
            break;
        }
    } else {
        run.jcount.tth_tolerance = tolerance_max;
    }

    // 7. Order (decreasing d, increasing theta, 2-theta or Q) and duplicates.
    const bool decreasing = in_p.data_kind == 3;
    // Strict on purpose: two equal neighbours count as out of order and so send the table through
    // the loop that removes duplicates.
    auto before = [&](float xa, float xb) { return decreasing ? xa > xb : xa < xb; };
    bool ordered = true;
    for (int i = 2; i <= n; ++i)
        if (!before(b.d_obs[i - 1], b.d_obs[i])) ordered = false;
    if (!ordered) {
        int last = n;
        for (int i = 1; i <= last - 1; ++i) {
            for (int j = i + 1; j <= last; ++j) {
                // An equal entry is overwritten by the last one and the table shrinks; the loop
                // repeats because the entry moved in may be equal too. For 10, 20, 10, 30 the
                // second 10 is replaced by 30 and `last` drops to 3. The duplicate's own error is
                // lost with it.
                while (j <= last && b.d_obs[j] == b.d_obs[i]) {
                    b.d_obs[j] = b.d_obs[last];
                    b.dd_obs[j] = b.dd_obs[last];
                    source[static_cast<std::size_t>(j)] = source[static_cast<std::size_t>(last)];
                    --last;
                }
                if (j <= last && before(b.d_obs[j], b.d_obs[i])) {
                    std::swap(b.d_obs[i], b.d_obs[j]);
                    std::swap(b.dd_obs[i], b.dd_obs[j]);
                    std::swap(source[static_cast<std::size_t>(i)], source[static_cast<std::size_t>(j)]);
                }
            }
        }
        n = last;
    }
    b.n_read = n;
    // Later steps index the table up to n_lines, so it may not exceed the lines that are left.
    if (b.n_lines > n) b.n_lines = n;
    if (n < min_lines)
        refuse(run, format_text("(3A)", {" ! ONLY ", std::to_string(n),
                                         " DIFFERENT DATA LINES IN THE FILE: THE SEARCHES NEED AT LEAST 5 !"}));
    // Needed again: with 20 lines asked for, 8 tolerated and only 7 different ones found, the
    // first call passed and this one refuses.
    check_impurity();

    // Every line must convert to finite values inside the integer Q scale.
    for (int i = 1; i <= n; ++i) {
        // A trial conversion whose result is thrown away. It comes before the report header is
        // written, while a bad line can still be quoted from its source.
        if (!usable(run, convert_line(run, b.d_obs[i], b.dd_obs[i]))) {
            const Source& s = source[static_cast<std::size_t>(i)];
            refuse_at(run, " ! THIS LINE GIVES A POSITION OR AN ERROR OUTSIDE THE RANGE OF THE SEARCHES !",
                      s.line_no, s.text, true);
        }
    }

    // 8. Report header and echo of the observed lines, in the input unit.
    run.jcount.accepted_count = 0;
    // Taken after n_lines has its final value; write_pass_header prints it as the N of M(N).
    run.jcount.n_merit = b.n_lines;
    // These two calls must stay before step 9, which overwrites the positions and errors in the
    // input unit.
    write_report_header(run);
    keep_lines_as_read(run);

    // 9. Conversion to d, Q and 2-theta.
    for (int i = 1; i <= n; ++i) {
        // Converted as a whole first, because d_obs[i] and dd_obs[i] are both input and target.
        Converted c = convert_line(run, b.d_obs[i], b.dd_obs[i]);
        b.d_obs[i] = c.d;
        b.q_obs[i] = c.q;
        b.tth_obs[i] = c.tth;
        b.dd_obs[i] = c.dd;
        b.dq_obs[i] = c.dq;
    }

    // 10. Volume estimate for the triclinic volume domains.
    double d_last = b.d_obs[b.n_lines];
    // d_last is the smallest spacing among the lines searched. For 20 lines and d = 2 this is 8 *
    // 0.6 / (0.05 - 0.0052), about 107 A**3. The divisor stays positive because n_lines is held to
    // 50; it would reach zero near 192 lines.
    b.v_estimate = d_last * d_last * d_last * 0.6 / (1.0 / b.n_lines - 0.0052);
}

} // namespace korvex
