// Result files asked for on the command line (see result_files.h).
#include "exports/result_files.h"

#include <string>

#include "exports/json_out.h"
#include "exports/svg_plot.h"
#include "run/run_state.h"
#include "ui/windows_module.h"

namespace korvex {

void write_result_files(Run& run)
{
    const std::string base = run.win.work_dir + run.win.file_base;
    auto failed = [&](const std::string& path) {
        mess(run, "");
        mess_format(run, "(3A)", {" Error in writing ", path, " !"});
        run.win.exit_status = 1;
    };
    if (run.opts.json && !write_json(run, base + ".json")) failed(base + ".json");
    if (run.opts.plot && !write_svg(run, base + ".svg")) failed(base + ".svg");
}

} // namespace korvex
