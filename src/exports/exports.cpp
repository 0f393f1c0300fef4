// The summary file read back by the export writers: its header is passed
// over and its solution lines are read one by one.
#include "exports/exports.h"

#include <string>

#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/windows_module.h"

namespace korvex {

void open_summary_for_exports(Run& run, TextIn& in, const std::string& path, bool take_instrm)
{
    auto& w = run.win;
    w.io_status = in.open(path);
    if (w.io_status != 0) reading_error(run, path, 0);

    const int header_records = w.wave_line_seen == 1 ? 7 : 6;
    std::string record;
    for (int k = 1; k <= header_records; ++k) {
        w.io_status = in.read_line(record, 256);
        if (w.io_status != 0) {
            in.close();
            reading_error(run, path, k);
        }
        if (take_instrm && k == 4) {
            // "   . INSTRM:" followed by the code written with I3.
            auto colon = record.find(':');
            int code = 0;
            if (colon == std::string::npos ||
                read_iw(std::string_view(record).substr(colon + 1), 3, code) != 0) {
                in.close();
                reading_error(run, path, k);
            }
            w.instrm = code;
        }
    }
}

int read_summary_solution(Run& run, TextIn& in, bool with_merit)
{
    auto& p = run.pcr;
    std::string record;
    int st = in.read_line(record, 256);
    if (st != 0) return st < 0 ? -1 : st;

    // One record only: a short line must not take its values from the next.
    float cell[7]{};
    std::string system;
    float volume = 0, zero = 0, m = 0, f = 0;
    int n = 0;
    if (with_merit)
        st = list_read_text(record, {cell[1], cell[2], cell[3], cell[4], cell[5], cell[6], system,
                                     volume, zero, m, f, n});
    else
        st = list_read_text(record, {cell[1], cell[2], cell[3], cell[4], cell[5], cell[6], system,
                                     volume, zero});
    if (st != 0) return 1;
    for (int i = 1; i <= 6; ++i) p.ucp_cell[i] = cell[i];
    p.ucp_system = system;
    p.ucp_volume = volume;
    p.ucp_zero = zero;
    if (with_merit) {
        p.ucp_m = m;
        p.ucp_f = f;
        p.ucp_n = n;
    }
    return 0;
}

} // namespace korvex
