// Lines of every search pass (limits, options, zero-point shift) and the
// closing lines of the run: total time, references, final report, window
// summary of the solutions and the export files.
#include <string>

#include "exports/exports.h"
#include "lattice/lattice_results.h"
#include "run/file_write.h"
#include "run/header.h"
#include "run/run_state.h"
#include "solutions/solutions.h"
#include "ui/window_kit.h"
#include "ui/windows_module.h"

namespace korvex {

// Called with the pass number, counted from 1. The limits, wavelength, merit and unindexed-line
// texts and the data warning go out in pass 1 only; density, search option and zero shift are
// written again in later passes.
void write_pass_header(Run& run, int pass)
{
    const RunInput& in = run.run_input;
    TextOut& out = run.report;

    if (pass == 1) {
        // The table shown depends on the systems searched: monoclinic adds the beta limits, the
        // systems from cubic to orthorhombic need only the three axes, and a run with none of
        // these gets the volume limits alone. Monoclinic wins when several are switched on.
        const bool mono = in.search_monoclinic != 0;
        const bool up_to_ortho = in.search_cubic != 0 || in.search_tetragonal != 0 ||
                                 in.search_hexagonal != 0 || in.search_orthorhombic != 0;
        if (mono) {
            // The values are taken in the order in which the format meets them, row by row across
            // both boxes. That is why vol_min follows b_max and vol_max follows beta_min; moving a
            // row in the format means moving its value too.
            out.write(R"f((/21X,42("*")/4X,3("-"),"----  PARAMETER LIMITS  ----",4("-"),5X,5("-"),"---  VOLUME LIMITS  ---",6("-")/4X,"|",33X,"|",5X,"|",32X,"|"/4X,"|",4X,"A MAXIMUM    =",F8.2," A",5X,"|",5X,"|",32X,"|"/4X,"|",4X,"B MAXIMUM    =",F8.2," A",5X,"|",5X,"|",2X,"VOLUME MINIMUM =",F8.2," A**3 |"/4X,"|",4X,"C MAXIMUM    =",F8.2," A",5X,"|",5X,"|",32X,"|"/4X,"|",4X,"BETA MINIMUM =",F8.2," Deg.",2X,"|",5X,"|",2X,"VOLUME MAXIMUM =",F8.2," A**3 |"/4X,"|",4X,"BETA MAXIMUM =",F8.2," Deg.",2X,"|",5X,"|",32X,"|"/4X,"|",33X,"|",5X,"|",32X,"|"/4X,35("-"),5X,34("-")/))f",
                      {run.amaxdd.a_max, in.b_max, in.vol_min, in.c_max, in.beta_min, in.vol_max,
                       in.beta_max});
        } else if (up_to_ortho) {
            out.write(R"f((/21X,42("*")//4X,3("-"),"----  PARAMETER LIMITS  ----",4("-"),5X,5("-"),"---  VOLUME LIMITS  ---",6("-")/4X,"|",8X,"A MAXIMUM =",F6.2," A",6X,"|",5X,"|",32X,"|"/4X,"|",33X,"|",5X,"|",2X,"VOLUME MINIMUM =",F8.2," A**3 |"/4X,"|",8X,"B MAXIMUM =",F6.2," A",6X,"|",5X,"|",32X,"|"/4X,"|",33X,"|",5X,"|",2X,"VOLUME MAXIMUM =",F8.2," A**3 |"/4X,"|",8X,"C MAXIMUM =",F6.2," A",6X,"|",5X,"|",32X,"|"/4X,35("-"),5X,34("-")/))f",
                      {run.amaxdd.a_max, in.vol_min, in.b_max, in.vol_max, in.c_max});
        } else {
            out.write(R"f((/21X,42("*")//22X,9("-"),"---  VOLUME LIMITS  ---",8("-")/22X,"|",3X," VOLUME MINIMUM =",F8.2," A**3",5X,"|"/22X,"|",3X," VOLUME MAXIMUM =",F8.2," A**3",5X,"|"/22X,40("-")/))f",
                      {in.vol_min, in.vol_max});
        }
        out.write(R"f((30X,"WAVELENGTH =",F9.6," A"/))f", {in.wave});
        out.write(R"f((2X,"LOWER FIGURE OF MERIT REQUIRED FOR PRINTED SOLUTION(S) :  M(",I3,") = ",F5.1))f",
                  {run.jcount.n_merit, run.jcount.fom_min});
        // The sign of n_impurity is an option, not a quantity: read_input turns a negative one
        // into optimize_unindexed = 1. The size is printed and the sign goes into the text, so -2
        // shows as "(-) 2".
        const int n_imp = in.n_impurity < 0 ? -in.n_impurity : in.n_impurity;
        const char* unindexed =
            in.n_impurity >= 0
                ? R"f((1X,"MAXIMUM NUMBER OF ACCEPTED UNINDEXED LINES AMONG THE FIRST ",I2," INPUT LINES:",I2))f"
                : R"f((1X,"MAXIMUM NUMBER OF ACCEPTED UNINDEXED LINES AMONG THE FIRST ",I2," INPUT LINES: (-)",I2))f";
        out.write(unindexed, {run.jcount.n_merit, n_imp});
        mess_format(run, unindexed, {run.jcount.n_merit, n_imp});
    }
    if (run.blnk.density_mode == 2)
        out.write(R"f((2X,"MOLECULAR WEIGHT =",F9.4,2X,"MEASURED DENSITY =",F8.4," +- ",F7.4," G CM(-3)"))f",
                  {in.mol_weight, in.density, in.density_error});
    if (pass == 1)
        out.write(R"f((/12X,60("*")/12X,"**",56X,"**"/12X,"**  ATTENTION  : VOS DONNEES SONT-ELLES IRREPROCHABLES ?  **"/12X,"**  WARNING    : ARE YOUR DATA IRREPROACHABLE ?           **"/12X,"**",56X,"**"/12X,60("*")/))f");
    if (run.blnk.extended_search == 1)
        out.write(R"f((//2X,"  SELECTED OPTION  =====>  KORVEX06 WITH EXTENDED (EXHAUSTIVE) SEARCH"//))f");
    else
        out.write(R"f((//2X,"SELECTED OPTION  =====>  KORVEX04"//))f");

    // Zero-point shift of this pass.
    if (run.zero_passes.shift_applied != 0.0f)
        out.write(R"f((/6X,71("=")/">>>>  SEARCH OF SOLUTIONS WITH A ZERO ERROR ON INPUT DATA = ",F5.3," Deg. 2Theta"//">>>>    ",24X,"Search No. ",I1," (",I1,"/",I1,")"/6X,71("=")/))f",
                  {run.zero_w, pass, pass, run.zero_passes.n_passes});
    if (run.zero_passes.search_failed != 0)
        out.write(R"f((///10X,"THE SEARCH OF A ZERO-POINT SHIFT IS UNSUCCESSFUL. "//))f");
}

namespace {

// The summary file could not be read back: message box, then the end.
[[noreturn]] void summary_read_failure(Run& run, const std::string& path)
{
    // The status must be set first, because stop_box ends the run and does not come back here.
    run.win.exit_status = 1;
    if (run.win.kit) run.win.kit->message_box("ERROR IN READING THE " + path + " FILE !");
    stop_box(run);
}

} // namespace

// Runs once after the last pass, and its order matters: the report gets its closing text, cpy_ord
// is called, the summary file is closed and read back for the window, and the exports come last,
// when the number of solutions is known.
void write_closing_lines(Run& run)
{
    TextOut& out = run.report;
    // The timer counts hundredths of a second: a difference of 1234 gives 12.34 s.
    const float t = 0.01f * static_cast<float>(timer() - run.nbre_en.start_time);
    out.write(R"f((2X,"--- T O T A L   CALCULATION TIME : ",F10.3," SEC"))f", {t});
    mess(run, "");
    mess_format(run, "(2X,A,F10.3,A)", {"--- T O T A L   CALCULATION TIME : ", t, " SEC"});

    // closing_start and closing_end enclose the references within the report. Both are sizes of
    // the report, so each has to be taken right before and right after that text, and both are set
    // by the time cpy_ord runs.
    run.solut.closing_start = out.size();
    out.write(R"f((/8X,"KORVEX04 : USEFUL REFERENCES"/8X,"--------"))f");
    write_references(run);
    run.solut.closing_end = out.size();

    // The fallback builds the name just as read_input does when it opens the summary file.
    std::string summary_path = run.summary.path();
    if (summary_path.empty()) summary_path = run.win.work_dir + run.win.file_base + ".ucp";
    cpy_ord(run);
    // Must come before the file is opened again for reading below, so that lines still held in a
    // buffer are in it.
    close_written(run, run.summary);

    mess(run, "");
    mess_format(run, "(10X,2A)", {" >>>>> PLEASE READ THE KORVEX OUTPUT FILE: ",
                                  run.win.file_base + ".ind" + " <<<<<"});
    mess(run, "");
    mess(run, "");

    // Window summary read back from the summary file.
    TextIn in;
    if (in.open(summary_path) != 0) summary_read_failure(run, summary_path);
    mess(run, "");
    // Counts the lines read_input puts at the head of the summary: title, input file, output file,
    // INSTRM, column titles and the row of dashes make 6, and a WAVE line makes 7. A header line
    // added there has to be counted here, or it would be shown as a solution.
    const int header_lines = run.win.wave_line_seen == 1 ? 7 : 6;
    std::string line;
    for (int i = 1; i <= header_lines; ++i)
        if (in.read_line(line, 256) != 0) {
            in.close();
            summary_read_failure(run, summary_path);
        }
    const std::string rule(125, '=');
    int n_solutions = 0;
    // Each line after the header counts as one solution, whatever it holds. Nothing else may be
    // written to the summary file after its header.
    while (in.read_line(line, 256) == 0) {
        // The heading waits for the first solution, so that a run without any shows just the
        // message further down.
        if (n_solutions == 0) {
            mess(run, rule);
            mess(run, "");
            mess_format(run, "(20X,A)", {" K O R V E X 0 4    S O L U T I O N (S)"});
            mess(run, "");
            mess(run, std::string("    a(A)    b(A)    c(A)    alfa    beta    gama") +
                          "   symmetry  Volume(A3)   zero_shift       M(N) " +
                          "      F(N)       N     IMP");
            mess(run, "");
        }
        ++n_solutions;
        mess(run, line);
    }
    if (n_solutions == 0) {
        mess(run, "                ! N O   S O L U T I O N !");
        mess(run, "");
    } else {
        mess(run, "");
        mess(run, "");
        mess(run, rule);
        mess(run, "");
        show_lattice_lines(run);
    }
    in.close();

    // The exports are made from the summary file: one that could not be
    // written completely would give exports that miss solutions.
    if (n_solutions > 0 && run.summary.error() != 0) {
        mess(run, "");
        mess(run, " The export files are not written: the summary file is incomplete !");
    } else if (n_solutions > 0) {
        const std::string path_without_ext = run.win.work_dir + run.win.file_base;
        // read_input sets instrm to -99 when the input has no instrument line, which leaves these
        // files out; the ones below need a solution only.
        if (run.win.instrm >= 0) creation_fichiers_pcr(run, path_without_ext);
        creation_fichiers_cry(run, path_without_ext);
    }
}

} // namespace korvex
