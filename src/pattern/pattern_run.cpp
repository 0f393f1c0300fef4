// A run that starts from a measured pattern (see pattern_run.h).
#include "pattern/pattern_run.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/svg_plot.h"
#include "pattern/input_writer.h"
#include "pattern/pattern_readers.h"
#include "pattern/peak_search.h"
#include "run/file_write.h"
#include "run/macros.h"
#include "run/reader.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/window_kit.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

// Turns a measured pattern into an input file and hands its path back to the run; a file that is
// no pattern passes through untouched. The order is to check the output names, read the pattern,
// search it for peaks, write the input file, then the table of peaks. The pattern and the search
// result stay in run.pattern_run for later use. Failures that end the run go through refuse or
// stop_box, which do not return, so the code after such a call relies on its condition being
// false.
std::string number(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A CSV field: quoted when it holds a comma or a quote.
std::string csv_field(const std::string& s)
{
    // A quote inside a quoted field is doubled: the field a,"b" becomes "a,""b""". Other text goes
    // out unchanged.
    if (s.find_first_of(",\"") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Message box, exit status 1, final dialog.
[[noreturn]] void refuse(Run& run, const std::string& message)
{
    // The status is set before the final dialog, since nothing after stop_box runs. The message
    // box is shown only when there is a window kit.
    run.win.exit_status = 1;
    if (run.win.kit) run.win.kit->message_box(format_text("(A)", {message}));
    stop_box(run);
}

// The comment lines of NAME.kvx: the file, its format and the options used.
std::vector<std::string> comments_of(const Run& run, const std::string& name, const Pattern& p)
{
    const RunOptions& o = run.opts;
    std::vector<std::string> c;
    c.push_back("Written by korvex06 from the measured pattern " + name);
    c.push_back("Format: " + p.format);
    const char* unit = p.x_is_d ? " A" : " degrees 2-theta";
    // front() and back() need at least one point; read_pattern has already refused patterns of
    // fewer than 10.
    c.push_back(std::to_string(p.x.size()) + " points from " + number("%.4f", p.x.front()) + " to " +
                number("%.4f", p.x.back()) + unit);
    // A pattern along d gets no wavelength line, because its wavelength is only nominal and the
    // format text above already states it.
    if (!p.x_is_d) {
        std::string w = "Wavelength " + number("%.6f", p.wave1) + " A";
        if (p.wave2 > 0)
            w = "Wavelengths K-alpha1 " + number("%.6f", p.wave1) + " A, K-alpha2 " + number("%.6f", p.wave2) +
                " A, intensity ratio " + number("%.3f", p.ratio);
        c.push_back(w);
    }
    std::string opts = "Options: --min-sigma " + number("%g", o.min_sigma) + " --max-lines " +
                       std::to_string(o.max_lines);
    // With both ends 0 the whole pattern was searched, so no range is listed.
    if (o.range_hi > o.range_lo)
        opts += " --range " + number("%g", o.range_lo) + ":" + number("%g", o.range_hi);
    if (o.wavelength > 0) opts += " --wavelength " + number("%g", o.wavelength);
    if (!o.anode.empty()) opts += " --anode " + o.anode;
    if (o.tof)
        opts += " --tof " + number("%g", o.tof_difc) + "," + number("%g", o.tof_difa) + "," +
                number("%g", o.tof_zero);
    c.push_back(opts);
    return c;
}

} // namespace

// One row for each peak found, kept or not, so the reason column shows why a line is missing from
// the input file. The first column is named after the unit of the positions, and d is given again
// in the second column for either kind.
std::string peaks_csv_text(const Pattern& pattern, const PeakSearch& search)
{
    std::string out = pattern.x_is_d ? "d_A" : "two_theta_deg";
    out += ",d_A,height,fwhm,uncertainty,residual,kept,reason\n";
    const char* pos = pattern.x_is_d ? "%.5f" : "%.4f";
    for (const Peak& p : search.peaks) {
        out += number(pos, p.position) + "," + number("%.5f", p.d) + "," + number("%.1f", p.height) + "," +
               number("%.4f", p.fwhm) + "," + number("%.5f", p.sigma) + "," + number("%.3f", p.residual) + "," +
               (p.kept ? "yes" : "no") + "," + csv_field(p.reason) + "\n";
    }
    return out;
}

// Returns the name of the file to read next: the argument itself when it is no pattern, else the
// path of the new input file. It does not return when the run is refused or only the peaks were
// asked for.
std::string input_from_pattern(Run& run, const std::string& file)
{
    const std::string path = input_file_path(file);
    if (!is_pattern_file(path)) return file;
    const RunOptions& o = run.opts;

    // NAME.kvx and NAME.peaks.csv beside the pattern, NAME being its file
    // name up to the first "." (the base name the run gives its reports).
    std::string name, dir;
    get_name_directory(path, name, dir);
    // Cut at the first dot, not the last: scan.v2.xy gives scan, hence scan.kvx and
    // scan.peaks.csv. Two patterns that differ only after the first dot therefore share their
    // output names.
    const std::string stem = name.substr(0, name.find('.'));
    const std::string kvx = dir + stem + ".kvx", csv = dir + stem + ".peaks.csv", svg = dir + stem + ".svg";
    std::error_code ec;
    // A pattern whose own name is one of the files written (NAME.peaks.csv)
    // is never written over.
    for (const std::string& out : {kvx, csv, svg}) {
        std::error_code same_ec;
        // Comparing the strings misses another spelling of the path or a link to the same file,
        // which equivalent catches. For an output that does not exist yet it gives false through
        // the error code instead of throwing.
        if (out == path || std::filesystem::equivalent(out, path, same_ec))
            refuse(run, " ! The pattern file " + path + " would be overwritten by the lines found in it: "
                                                           "give it another name !");
    }
    // Tested before reading and searching, so a refusal leaves the existing file as it was. Only
    // the input file is guarded this way; the table and the plot are replaced without --force.
    if (std::filesystem::exists(kvx, ec) && !o.force)
        refuse(run, " ! " + kvx + " exists already: it is replaced only with --force !");

    PatternReadOptions ro;
    ro.wavelength = o.wavelength;
    ro.anode = o.anode;
    ro.tof = o.tof;
    ro.difc = o.tof_difc;
    ro.difa = o.tof_difa;
    ro.zero = o.tof_zero;
    PatternRun& pr = run.pattern_run;
    std::string error;
    if (read_pattern(path, ro, pr.pattern, error) != 0) refuse(run, " ! " + error + " !");

    PeakOptions po;
    po.min_sigma = o.min_sigma;
    po.max_lines = o.max_lines;
    po.range_lo = o.range_lo;
    po.range_hi = o.range_hi;
    pr.search = find_peaks(pr.pattern, po);
    // Set only after reading and searching have succeeded, since a failed read ends the run above.
    pr.active = true;
    int kept = 0;
    for (const Peak& p : pr.search.peaks) kept += p.kept ? 1 : 0;
    mess(run, " Pattern file: " + path);
    mess(run, "   format: " + pr.pattern.format);
    mess(run, "   " + std::to_string(pr.search.peaks.size()) + " lines found, " + std::to_string(kept) +
                  " kept (the others are listed with the reason in " + stem + ".peaks.csv" + ")");

    // The input file first: the lines file without it would be of no use.
    const std::string text =
        input_file_text(pr.pattern, pr.search, "Lines found in " + name, comments_of(run, name, pr.pattern));
    // A nonzero result is an error code. Without the input file there is nothing to go on with, so
    // the run stops here, while a failure to write the table below is only reported.
    if (int err = write_file_replacing(kvx, text)) {
        report_write_failure(run, kvx, err);
        stop_box(run);
    }
    mess(run, " ==> " + stem + ".kvx" + " file has been created (input file written from the pattern)");
    if (int err = write_file_replacing(csv, peaks_csv_text(pr.pattern, pr.search)))
        report_write_failure(run, csv, err);
    else
        mess(run, " ==> " + stem + ".peaks.csv" + " file has been created (every line found)");

    // This stop comes before the test for too few lines, so a pattern with fewer than 5 kept lines
    // can still be listed and plotted.
    if (o.peaks_only) {
        if (o.plot) {
            if (int err = write_file_replacing(svg, pattern_svg(pr.pattern, pr.search, name)))
                report_write_failure(run, svg, err);
            else
                mess(run, " ==> " + stem + ".svg" + " file has been created (the pattern and its lines)");
        }
        stop_box(run);
    }
    // Tested after both files are written, so the user can look up in the table why lines were
    // left out before changing the options.
    if (kept < 5)
        refuse(run, " ! Only " + std::to_string(kept) + " lines kept in " + name +
                        ": too few to index (try a lower --min-sigma or another --range) !");
    return kvx;
}

} // namespace korvex
