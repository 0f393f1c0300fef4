// Reading of the command line with CLI11.
#include "run/options.h"

#include <CLI/CLI.hpp>

#include <vector>

namespace korvex {

const char* const program_version = "ver. 10 Nov. 2007";

ParsedOptions parse_options(int argc, const char* const* argv)
{
    ParsedOptions out;
    RunOptions& o = out.opts;
    CLI::App app{"Indexes the powder diffraction pattern described in FILE (*.kvx, *.KVX04, *.in).\n"
                 "Without FILE the program asks for one.  The working report (FILE.ind), the\n"
                 "final report (FILE.ord) and the summary file (FILE.ucp) are written beside\n"
                 "the input file.  Exit status: 0 after a completed run, 1 after an error,\n"
                 "2 after a usage error, 130/143 after a stop by SIGINT/SIGTERM.",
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
    gui->excludes(console);
    app.add_flag("--json", o.json, "also write the results as NAME.json");
    app.add_flag("--plot", o.plot, "also draw the observed and calculated lines in NAME.svg");
    app.add_option("--stop-after", o.stop_after,
                   "skip the lower-symmetry systems after a solution with M >= this value")
        ->check(CLI::PositiveNumber);
    app.add_option("--time-limit", o.time_limit,
                   "stop the searches after this many seconds and keep what was found")
        ->check(CLI::PositiveNumber);
    app.add_flag("--no-lattice", o.no_lattice,
                 "no lattice analysis of the solutions (NAME.lat and its lines elsewhere)");
    app.set_version_flag("--version", std::string("korvex06 ") + program_version);

    try {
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
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) o.input += ' ';
        o.input += words[i];
    }
    return out;
}

} // namespace korvex
