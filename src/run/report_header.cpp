// Lines that run control writes at the start of a run: the window banner,
// the window lines naming the files, and the report's title box with the
// echo of the observed lines.
#include <string>

#include "run/header.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/windows_module.h"

namespace korvex {

void write_banner(Run& run)
{
    mess(run, "");
    mess(run, "       **********************************************");
    mess(run, "       **    Program KORVEX06 (ver. 10 Nov. 2007)  **");
    mess(run, "       **   POWDER PATTERN INDEXING WITH THE       **");
    mess(run, "       **            DICHOTOMY METHOD              **");
    mess(run, "       **                                          **");
    mess(run, "       **   by the KORVEX06 developers             **");
    mess(run, "       **   exhaustive search, integer Q scale     **");
    mess(run, "       **                                          **");
    mess(run, "       **********************************************");
    mess(run, "");
    // The program and its authors.
    mess(run, "   KORVEX06 developers");
    mess(run, "   Indexing of X-ray and neutron powder");
    mess(run, "   diffraction patterns by successive");
    mess(run, "   dichotomy of the cell parameter space");
    mess(run, "   (cubic down to triclinic)");
    mess(run, "");
    // The method.
    mess(run, "   Method: exhaustive search; boxes of cell");
    mess(run, "   parameters halved level after level;");
    mess(run, "   line matching in integer arithmetic");
    mess(run, "   on a fixed Q scale");
    mess(run, "");
    // This version.
    mess(run, "   Text console version by the KORVEX06");
    mess(run, "   developers (ver. 10 Nov. 2007)");
    mess(run, "");
}

void write_file_lines(Run& run)
{
    const auto& w = run.win;
    mess(run, "");
    mess_format(run, "(2A)", {" . Working directory : ", w.work_dir});
    mess_format(run, "(4A)", {" . input file        : ", w.file_base, ".", w.file_ext});
    mess_format(run, "(3A)", {" . output file       : ", w.file_base, ".ind"});
    mess(run, "");
    mess_format(run, R"fmt((80("-")))fmt");
    mess(run, "");
    mess(run, "");
}

void write_report_header(Run& run)
{
    // Title box: the 64 title characters between bars.
    std::string title = run.run_input.title;
    title.resize(64, ' ');
    FmtArgs cells;
    for (char ch : title) cells.emplace_back(std::string(1, ch));
    run.report.write(R"fmt(("1"/" ",6X,68("-")/" ",6X,"| ",64A1," |"/" ",6X,68("-")))fmt", cells);

    run.nbre_en.start_time = timer();

    run.report.write(R"fmt((/36X,"INPUT DATA"/36X,10("*")))fmt");

    // Heading and echo of lines 1 to n_lines: position as read and its error
    // (the table still holds them in the input unit).
    const char* heading = nullptr;
    const char* echo = nullptr;
    switch (run.run_input.data_kind) {
    case 1:
        heading = R"fmt((12X,"EXPERIMENTAL",35X,"EXPERIMENTAL"/15X,"THETA",43X,"ERROR"/))fmt";
        echo = "(11X,F10.3,36X,F10.3)";
        break;
    case 2:
        heading = R"fmt((12X,"EXPERIMENTAL",35X,"EXPERIMENTAL"/14X,"2-THETA",42X,"ERROR"/))fmt";
        echo = "(11X,F10.3,36X,F10.3)";
        break;
    case 3:
        heading = R"fmt((12X,"EXPERIMENTAL",35X,"EXPERIMENTAL"/14X,"D VALUES",41X,"ERROR"/))fmt";
        echo = "(11X,F10.4,37X,F10.4)";
        break;
    case 4:
        heading = R"fmt((12X,"EXPERIMENTAL",35X,"EXPERIMENTAL"/14X,"Q VALUES",41X,"ERROR"/))fmt";
        echo = "(11X,F10.3,36X,F10.3)";
        break;
    default:
        return; // the reader refuses any other data kind before this point
    }
    run.report.write(heading);
    FmtArgs values;
    for (int i = 1; i <= run.blnk.n_lines && i <= max_lines; ++i) {
        values.emplace_back(run.blnk.d_obs[i]);
        values.emplace_back(run.blnk.dd_obs[i]);
    }
    if (!values.empty()) run.report.write(echo, values);
}

} // namespace korvex
