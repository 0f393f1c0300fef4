// Final report: the working report's header, the solution blocks in
// decreasing order of M and the closing lines, copied byte by byte from the
// working report by the byte marks taken while it was written.  When the
// searches were stopped, the line saying so follows the header.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "exports/result_files.h"
#include "run/file_write.h"
#include "run/run_state.h"
#include "solutions/solutions.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

// The input file's path with "ord" written over the three characters after
// the last "." of its file name, or ".ord" appended when the name has none.
std::string final_report_name(const std::string& input)
{
    const std::size_t sep = input.find_last_of("/\\");
    const std::size_t name_start = sep == std::string::npos ? 0 : sep + 1;
    const std::size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || dot < name_start) return input + ".ord";
    std::string out = input;
    out.replace(dot + 1, std::min<std::size_t>(3, out.size() - dot - 1), "ord");
    return out;
}

// Bytes [first, last] (1-based positions) of the working report, or false
// when they lie beyond its end.
bool piece(const std::string& bytes, long long first, long long last, std::string_view& out)
{
    if (last < first) {
        out = {};
        return true;
    }
    if (first < 1 || last > static_cast<long long>(bytes.size())) return false;
    out = std::string_view(bytes).substr(static_cast<std::size_t>(first - 1),
                                         static_cast<std::size_t>(last - first + 1));
    return true;
}

// Writes copied bytes.  The pieces are cut at byte marks, so a piece may
// begin with the line feed of a record end whose carriage return was not
// copied: such a bare line feed is written as a whole record end, and the
// final report stays a file of CR LF records holding the same lines.
void copy_bytes(TextOut& out, std::string_view bytes, char& last)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char prev = i == 0 ? last : bytes[i - 1];
        if (bytes[i] == '\n' && prev != '\r') {
            out.write_bytes(bytes.substr(from, i - from));
            out.write_bytes("\r\n");
            from = i + 1;
        }
    }
    out.write_bytes(bytes.substr(from));
    if (!bytes.empty()) last = bytes.back();
}

} // namespace

void ord_order(const Run& run, int idx[], int n)
{
    const Solut& s = run.solut;
    for (int i = 1; i <= n; ++i) idx[i] = i;
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (s.sol_merit[idx[i]] < s.sol_merit[idx[j]]) {
                const int t = idx[i];
                idx[i] = idx[j];
                idx[j] = t;
            }
}

void cpy_ord(Run& run)
{
    // The result files asked for on the command line are written from the
    // same solution list, whatever happens to the copy below.
    write_result_files(run);

    const std::string ind_path = run.report.path();
    run.report.close();
    // A working report or summary file cut by a failed write is reported
    // here, once; the final report is then built from what could be read.
    check_written(run, run.report);
    run.summary.flush();
    check_written(run, run.summary);
    const std::string ord_path = final_report_name(run.namfil);

    // The final report replaces the one of an earlier run only when it is
    // complete: on any failure below the older one stays as it was.
    TextOut ord;
    auto write_failed = [&] {
        ord.discard();
        mess(run, "");
        mess(run, " Error in writing at end of task !");
    };
    auto read_failed = [&] {
        ord.discard();
        mess(run, "");
        mess(run, " Error in reading at end of task !");
    };

    std::string bytes;
    {
        std::ifstream ind(ind_path, std::ios::binary);
        if (!ind) {
            read_failed();
            return;
        }
        bytes.assign(std::istreambuf_iterator<char>(ind), std::istreambuf_iterator<char>());
    }
    if (ord.open_replacing(ord_path) != 0) {
        check_written(run, ord);
        write_failed();
        return;
    }

    // Order of the solutions by decreasing M.
    const Solut& s = run.solut;
    int n = run.nbre_sol.n_solutions;
    if (n > max_solutions) n = max_solutions;
    if (n < 0) n = 0;
    int idx[max_solutions + 1];
    ord_order(run, idx, n);

    std::string_view part;
    char last = '\n';
    if (!piece(bytes, 1, s.sol_start[0], part)) {
        read_failed();
        return;
    }
    copy_bytes(ord, part, last);
    // A stopped search: its line stands above the solutions found so far.
    if (s.stop_end > s.stop_start) {
        if (!piece(bytes, s.stop_start + 1, s.stop_end, part)) {
            read_failed();
            return;
        }
        copy_bytes(ord, part, last);
    }
    for (int k = 1; k <= n; ++k) {
        const int sol = idx[k];
        ord.write("(\"        SOLUTION NUMBER \",I3,\" /\",I3)", {k, n});
        last = '\n';
        if (!piece(bytes, s.sol_start[sol], s.sol_end[sol], part)) {
            read_failed();
            return;
        }
        copy_bytes(ord, part, last);
        ord.write("(\" \",35(\" \"),9(\"-\")/)");
        last = '\n';
        copy_bytes(ord, "\n\n ", last);
    }
    if (s.closing_start != 0 && s.closing_end != 0) {
        if (!piece(bytes, s.closing_start + 2, s.closing_end, part)) {
            read_failed();
            return;
        }
        copy_bytes(ord, part, last);
    }
    const long long written = ord.size();
    if (ord.close() != 0) {
        check_written(run, ord);
        mess(run, "");
        mess(run, " Error in writing at end of task !");
        return;
    }
    std::error_code ec;
    const auto on_disk = std::filesystem::file_size(ord_path, ec);
    if (ec || static_cast<long long>(on_disk) != written) {
        report_write_failure(run, ord_path, ec ? ec.value() : EIO);
        mess(run, "");
        mess(run, " Error in writing at end of task !");
    }
}

} // namespace korvex
