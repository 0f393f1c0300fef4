// KORVEX06: indexing of powder diffraction patterns by successive dichotomy.
#include <cstdio>
#include <string>

#include "exports/settings.h"
#include "run/file_write.h"
#include "pattern/pattern_run.h"
#include "run/header.h"
#include "run/options.h"
#include "run/reader.h"
#include "run/run_state.h"
#include "run/stop.h"
#include "run/zero_shift.h"
#include "ui/kit_choice.h"
#include "ui/windows_module.h"

int main(int argc, char** argv)
{
    using namespace korvex;
    ParsedOptions parsed = parse_options(argc, argv);
    if (parsed.exit_status >= 0) {
        std::fputs(parsed.output.c_str(), stdout);
        std::fputs(parsed.error.c_str(), stderr);
        return parsed.exit_status;
    }
    std::string tail = parsed.opts.input;
    while (!tail.empty() && tail.back() == ' ') tail.pop_back();
    if (tail.size() > 256) tail.resize(256);

    // Ctrl-C and SIGTERM ask the run to stop its searches and end cleanly.
    install_stop_handlers();
    auto run = make_run();
    // Closing the desktop window ends the run as the final dialog's button does.
    std::string kit_error;
    auto kit = make_window_kit(parsed.opts, [&run] { click_on_bye(*run); }, kit_error);
    if (!kit) {
        std::fputs(kit_error.c_str(), stderr);
        return 1;
    }
    run->win.kit = kit.get();
    run->opts = parsed.opts;
    try {
        get_setting_file_name(*run);
        int font = kit->select_font("courier", 8);
        run->win.main_window = kit->create_main_window("KORVEX06", run->win.win_x, run->win.win_y,
                                                       run->win.win_w, run->win.win_h, font);
        write_banner(*run);
        // A measured pattern is turned into NAME.kvx first, which is then
        // read as any input file.
        const std::string input = tail.empty() ? choose_input_file(*run) : tail;
        read_input(*run, input_from_pattern(*run, input));
        run->progress.start(progress_stream(run->opts.quiet), run->opts.time_limit,
                            &run->nbre_sol.n_solutions);
        run_passes(*run);
        run->progress.finish();
        write_closing_lines(*run);
        stop_box(*run);
    } catch (const ProgramEnd& end) {
        run->progress.finish();
        // Files still open when a run ends early: a failed write among them
        // is reported (once) and never ends in status 0.
        run->win.exit_status = end.status;
        close_written(*run, run->report);
        close_written(*run, run->summary);
        return run->win.exit_status;
    }
}
