// Result files asked for on the command line (see result_files.h).
#include "exports/result_files.h"

#include <string>

#include "exports/json_out.h"
#include "exports/svg_plot.h"
#include "lattice/lattice_results.h"
#include "run/file_write.h"
#include "run/run_state.h"

namespace korvex {

void write_result_files(Run& run)
{
    const std::string base = run.win.work_dir + run.win.file_base;
    // Each file is written whole or not at all; a failed one is reported and
    // the others are still written.
    auto write = [&](const std::string& path, const std::string& text) {
        if (int err = write_file_replacing(path, text)) report_write_failure(run, path, err);
    };
    // The lattice of every solution (NAME.lat), which the files below show too.
    write_lattice_file(run);
    if (run.opts.json) write(base + ".json", results_json(run).dump(1) + "\n");
    if (run.opts.plot) write(base + ".svg", results_svg(run));
}

} // namespace korvex
