// CELREF files (one small cell file per solution) and the Crysfire summary
// file of all solutions, read back from the run's summary file.
#include <ctime>
#include <string>

#include "exports/exports.h"
#include "run/file_write.h"
#include "run/macros.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string name_only(const std::string& path)
{
    std::string name, directory;
    get_name_directory(path, name, directory);
    return name;
}

// Local date and time as dd/mm/yy and hh:mm:ss.
void date_and_time(std::string& date, std::string& time_text)
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    date = format_text("(I2.2,A,I2.2,A,I2.2)", {t.tm_mday, "/", t.tm_mon + 1, "/", t.tm_year % 100});
    time_text = format_text("(I2.2,A,I2.2,A,I2.2)", {t.tm_hour, ":", t.tm_min, ":", t.tm_sec});
}

} // namespace

void creation_fichiers_cry(Run& run, const std::string& path_without_ext)
{
    auto& w = run.win;
    auto& p = run.pcr;
    if (w.create_cry == 0) return;

    // The run's summary file is opened first, so that a summary file that
    // cannot be read leaves no empty Crysfire file behind.
    const std::string summary_path = path_without_ext + ".ucp";
    TextIn in;
    open_summary_for_exports(run, in, summary_path, false);

    const std::string sum_path = path_without_ext + "_korvex_cell.sum";
    TextOut sum;
    if (sum.open_replacing(sum_path) != 0) {
        in.close();
        reading_error(run, sum_path, 0);
    }

    const std::string stem = trim_right(w.work_dir) + trim_right(w.file_base) + "_";
    for (int n = 1;; ++n) {
        int st = read_summary_solution(run, in, true);
        if (st < 0) break;
        if (st > 0) continue; // a line that is not a solution: passed over
        const std::string cry_name = stem + std::to_string(n) + ".cry";
        laue_class(p.ucp_system, p.space_group_symbol);
        const bool written = create_fichier_cry(run, cry_name, n);
        std::string date, time_text;
        date_and_time(date, time_text);
        sum.write("(I2,F8.2,F11.3,F6.2,A2,A12,A9,A9,A7,3F9.4,3F8.3)",
                  {p.ucp_n, p.ucp_m, p.ucp_volume, 1.00f, "P", " REDAZER04", date, time_text, " ",
                   p.ucp_cell[1], p.ucp_cell[2], p.ucp_cell[3], p.ucp_cell[4], p.ucp_cell[5],
                   p.ucp_cell[6]});
        if (written) {
            mess(run, "");
            mess(run, " ==> " + name_only(cry_name) + " file has been created (CELREF format)");
        }
    }
    in.close();
    // The summary file takes the place of an older one only when complete.
    if (close_written(run, sum)) {
        mess(run, "");
        mess(run, " ==> " + name_only(sum_path) + " file has been created (Crysfire summary file)");
    }
    mess(run, "");
}

bool create_fichier_cry(Run& run, const std::string& file_name, int n)
{
    auto& p = run.pcr;
    TextOut out;
    if (out.open_replacing(file_name) != 0) reading_error(run, file_name, 0);
    out.write_record("Korvex04 solution: " + std::to_string(n) + " (Automatic generated CRY file)");

    const std::string label = trim_right(p.ucp_system);
    const char* keyword = nullptr;
    if (label == "Cubic")
        keyword = "CUBI";
    else if (label == "Tetrag.")
        keyword = "TETR";
    else if (label == "Hexag.")
        keyword = "HEXA";
    else if (label == "Orthorh.")
        keyword = "ORTH";
    else if (label == "Monocl.")
        keyword = "MONO";
    else if (label == "Tricl.")
        keyword = "TRIC";
    if (keyword) out.write_record(keyword);

    std::string symbol = p.space_group_symbol;
    chaine_sans_blanc(symbol);
    out.write_record(trim_right(symbol));
    out.write("(6F10.4)", {p.ucp_cell[1], p.ucp_cell[2], p.ucp_cell[3], p.ucp_cell[4],
                           p.ucp_cell[5], p.ucp_cell[6]});
    return close_written(run, out);
}

} // namespace korvex
