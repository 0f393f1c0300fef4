// KORVEX06: indexing of powder diffraction patterns by successive dichotomy.
#include <cstdio>
#include <cstring>
#include <string>

#include "exports/settings.h"
#include "run/header.h"
#include "run/reader.h"
#include "run/run_state.h"
#include "run/zero_shift.h"
#include "ui/console_kit.h"
#include "ui/windows_module.h"

namespace {

const char* usage_text =
    "Usage: korvex06 [FILE]\n"
    "Indexes the powder diffraction pattern described in FILE (*.kvx, *.KVX04, *.in).\n"
    "Without FILE the program asks for one.  The working report (FILE.ind), the\n"
    "final report (FILE.ord) and the summary file (FILE.ucp) are written beside\n"
    "the input file.  Exit status: 0 after a completed run, 1 after an error.\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace korvex;
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    while (!tail.empty() && tail.back() == ' ') tail.pop_back();
    if (tail.size() > 256) tail.resize(256);

    ConsoleKit kit;
    auto run = make_run();
    run->win.kit = &kit;
    try {
        get_setting_file_name(*run);
        int font = kit.select_font("courier", 8);
        run->win.main_window = kit.create_main_window("KORVEX06", run->win.win_x, run->win.win_y,
                                                      run->win.win_w, run->win.win_h, font);
        write_banner(*run);
        read_input(*run, tail);
        run_passes(*run);
        write_closing_lines(*run);
        stop_box(*run);
    } catch (const ProgramEnd& end) {
        run->report.close();
        run->summary.close();
        return end.status;
    }
}
