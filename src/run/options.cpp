// Reading of the command line with CLI11.
#include "run/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace korvex {

const char* const program_version = "ver. 10 Nov. 2007";

namespace {

// Lines a pattern may give at most (the observed-line table).
constexpr int max_lines_kept = 150;

// `text` as exactly `n` numbers separated by `sep`.
bool split_numbers(const std::string& text, char sep, double* v, int n)
{
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        // The last number takes the whole rest of the text, so a separator too many lands in it:
        // with n = 3, "1,2,3,4" leaves "3,4", which strtod reads only up to the comma, and the
        // text is refused. With "1,2" the search for the second separator fails first.
        const std::size_t end = i + 1 < n ? text.find(sep, start) : text.size();
        if (end == std::string::npos) return false;
        const std::string part = text.substr(start, end - start);
        char* stop = nullptr;
        v[i] = std::strtod(part.c_str(), &stop);
        // The test for an empty part is needed on its own: strtod stops at once on "" and leaves
        // `stop` on the terminating zero, so "1,,3" would read as 1, 0, 3. strtod also takes "nan"
        // and "inf", hence the finite test. On failure `v` may be partly filled; callers read it
        // after a success only.
        if (part.empty() || *stop != '\0' || !std::isfinite(v[i])) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

ParsedOptions parse_options(int argc, const char* const* argv)
{
    ParsedOptions out;
    RunOptions& o = out.opts;
    CLI::App app{"Indexes the powder diffraction pattern described in FILE (*.kvx, *.KVX04, *.in).\n"
                 "Without FILE the program asks for one.  The working report (FILE.ind), the\n"
                 "final report (FILE.ord) and the summary file (FILE.ucp) are written beside\n"
                 "the input file.  Exit status: 0 after a completed run, 1 after an error,\n"
                 "2 after a usage error, 130/143 after a stop by SIGINT/SIGTERM.\n"
                 "FILE may also be a measured pattern (.xy .xye .csv .chi .txt .raw .uxd .xrdml\n"
                 ".dat .udf .rd .cif .vms .cpi .dbw .gsa .gsas .gda .fxye .ras): its lines are\n"
                 "found and written to NAME.kvx (with suggested limits) and NAME.peaks.csv, and\n"
                 "NAME.kvx is indexed.",
                 "korvex06"};
    // The input file is one argument; a name with blanks given without quotes
    // arrives as several words, which are joined again with one blank.
    std::vector<std::string> words;
    app.add_option("FILE", words, "input file (*.kvx, *.KVX04, *.in)");
    app.add_option("--threads", o.threads,
                   "worker threads of the searches (default: all usable cores; "
                   "also KORVEX06_THREADS)")
        ->envname("KORVEX06_THREADS")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--quiet", o.quiet, "no progress line on standard error");
    auto* gui = app.add_flag("--gui", o.gui, "use the desktop window");
    auto* console = app.add_flag("--console", o.console, "use the terminal, never a window");
    // With both flags on the command line, parsing ends as a usage error with status 2.
    gui->excludes(console);
    app.add_flag("--json", o.json, "also write the results as NAME.json");
    app.add_flag("--plot", o.plot, "also draw the observed and calculated lines in NAME.svg");
    // 0 means "off" in RunOptions, so the check keeps a typed 0 from passing as a value;
    // --time-limit follows the same rule.
    app.add_option("--stop-after", o.stop_after,
                   "skip the lower-symmetry systems after a solution with M >= this value")
        ->check(CLI::PositiveNumber);
    app.add_option("--time-limit", o.time_limit,
                   "stop the searches after this many seconds and keep what was found")
        ->check(CLI::PositiveNumber);
    app.add_flag("--no-lattice", o.no_lattice,
                 "no lattice analysis of the solutions (NAME.lat and its lines elsewhere)");
    // Measured patterns.
    std::string tof, range;
    auto* wave = app.add_option("--wavelength", o.wavelength,
                                "wavelength in angstrom of a pattern file that holds none")
                     ->check(CLI::Range(0.05, 10.0));
    app.add_option("--anode", o.anode,
                   "X-ray tube of a pattern file that holds no wavelength: its K-alpha1/K-alpha2 doublet")
        ->check(CLI::IsMember({"Cu", "Co", "Fe", "Cr", "Mo", "Ag"}, CLI::ignore_case))
        ->excludes(wave);
    app.add_option("--tof", tof, "DIFC,DIFA,ZERO: time of flight to d of a GSAS time-of-flight bank");
    app.add_option("--min-sigma", o.min_sigma,
                   "a line must stand this many counting sigmas above the background (default 3)")
        ->check(CLI::PositiveNumber);
    // The lower bound agrees with read_input, which refuses a file with fewer than 5 different
    // lines, and the upper one with the 150 data lines it accepts.
    app.add_option("--max-lines", o.max_lines, "lines of a pattern kept at most (default 30)")
        ->check(CLI::Range(5, max_lines_kept));
    app.add_option("--range", range, "LO:HI: search lines between these positions only");
    app.add_flag("--peaks-only", o.peaks_only, "stop after writing NAME.kvx and NAME.peaks.csv");
    app.add_flag("--force", o.force, "replace an existing NAME.kvx written from a pattern");
    app.set_version_flag("--version", std::string("korvex06 ") + program_version);

    try {
        // Help and version requests also arrive as exceptions, of types derived from
        // CLI::ParseError. Their handlers must therefore stand before the general one, or --help
        // would end in status 2 with its text on standard error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out.output = app.help();
        out.exit_status = 0;
        return out;
    } catch (const CLI::CallForVersion& v) {
        out.output = std::string(v.what()) + "\n";
        out.exit_status = 0;
        return out;
    } catch (const CLI::ParseError& e) {
        out.error = std::string("korvex06: ") + e.what() + "\n\n" + app.help();
        out.exit_status = 2;
        return out;
    }
    // --tof DIFC,DIFA,ZERO and --range LO:HI: numbers, DIFC and HI - LO positive.
    auto usage = [&](const std::string& what) {
        // Fills the shared result in the same way as a CLI11 error does and returns a copy of it,
        // so that the checks below can leave with one statement.
        out.error = "korvex06: " + what + "\n\n" + app.help();
        out.exit_status = 2;
        return out;
    };
    if (!tof.empty()) {
        double v[3];
        // `v` has no initial values; the || reads v[0] only after split_numbers has filled all
        // three.
        if (!split_numbers(tof, ',', v, 3) || !(v[0] > 0))
            return usage("--tof: DIFC,DIFA,ZERO expected (three numbers, DIFC positive): " + tof);
        o.tof = true;
        o.tof_difc = v[0];
        o.tof_difa = v[1];
        o.tof_zero = v[2];
    }
    if (!range.empty()) {
        double v[2];
        // "20:60" is accepted, "60:20" and "20:20" are not. As HI ends up above LO and LO is not
        // negative, HI is positive, so a given range can't be mistaken for the pair 0, 0 that
        // stands for the whole pattern.
        if (!split_numbers(range, ':', v, 2) || !(v[1] > v[0]) || v[0] < 0)
            return usage("--range: LO:HI expected (0 <= LO < HI): " + range);
        o.range_lo = v[0];
        o.range_hi = v[1];
    }
    // Without any word the input stays empty and main opens the file dialog. Several blanks in an
    // unquoted name are lost to the shell and come back as one.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) o.input += ' ';
        o.input += words[i];
    }
    return out;
}

} // namespace korvex
