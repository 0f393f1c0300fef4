// Report block of a judged cell and its summary-file line.
#include <algorithm>
#include <cmath>

#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

namespace {

// Reflection (h, k, l) that a line shows to its neighbours: its single
// reflection, its nearest one when it has none, nothing when it has several.
bool shown_reflection(const Run& run, int pos, int& h, int& k, int& l)
{
    const auto& baf = run.baf;
    const int count = baf.n_cand[8][pos];
    // Candidate lists count from slot 1, so a single reflection sits in slot 1.
    if (count == 1) {
        h = baf.h_cand[8][pos][1];
        k = baf.k_cand[8][pos][1];
        l = baf.l_cand[8][pos][1];
        return true;
    }
    if (count == 0) {
        h = run.aff.near_h[pos];
        k = run.aff.near_k[pos];
        l = run.aff.near_l[pos];
        return true;
    }
    // h, k and l are left untouched here, so the caller may use them only after a true result.
    return false;
}

// Writes the lines in input order, whatever their position in the table. An indexed line takes one
// row per reflection, and only the first of them carries the observed values; an unindexed line
// takes one row with its nearest reflection.
void write_rows(Run& run, int n_c)
{
    const auto& b = run.blnk;
    const auto& baf = run.baf;
    const auto& aff = run.aff;
    auto& report = run.report;
    for (int i = 1; i <= n_c; ++i) {
        const int pos = line_position(run, i);
        const int count = baf.n_cand[8][pos];
        const bool star = starred_line(run, i, n_c);
        if (count > 0) {
            // The list is read only up to max_cand entries, even if the count is higher.
            const int n = count < max_cand ? count : max_cand;
            for (int j = 1; j <= n; ++j) {
                const int h = baf.h_cand[8][pos][j], k = baf.k_cand[8][pos][j],
                          l = baf.l_cand[8][pos][j];
                const ReflectionValues v = reflection_values(run, h, k, l, b.tth_obs[pos]);
                // Only this first row needs a starred form: starred_line accepts an indexed line
                // only when it has exactly one reflection, so a starred line has no further rows.
                if (j == 1) {
                    // The starred format opens with 1X and a star where the plain one has 2X, so
                    // both fill two columns and the numbers stay aligned.
                    report.write(star ? R"f((1X,"*",I3,2I4,F10.5,F9.5,F10.5,F9.3,F9.3,F8.3," *"))f"
                                      : R"f((2X,I3,2I4,F10.5,F9.5,F10.5,F9.3,F9.3,F8.3))f",
                                 {h, k, l, b.d_obs[pos], v.d_cal, v.dd, b.tth_obs[pos], v.tth_cal,
                                  v.dtth});
                } else {
                    report.write(R"f((2X,I3,2I4,11X,F8.5,F10.5,5X,5X,F8.3,F8.3))f",
                                 {h, k, l, v.d_cal, v.dd, v.tth_cal, v.dtth});
                }
            }
            continue;
        }
        // No reflection: the nearest one.
        report.write(star ? R"f(("*(",I3,2I4,")",F9.5,2X,16("*"),F10.3,9X,F8.3,"*"))f"
                          : R"f((1X,"(",I3,2I4,")",F9.5,2X,16("*"),F10.3,9X,F8.3))f",
                     {aff.near_h[pos], aff.near_k[pos], aff.near_l[pos], b.d_obs[pos],
                      b.tth_obs[pos], aff.best_diff[pos]});
    }
}

} // namespace

// Depends on the level-8 lists and on the nearest reflections of the last indexing, so it has to
// be asked before another cell overwrites them. The result is used both for the printed rows and
// for the star kept in the solution record.
bool starred_line(const Run& run, int i, int n_c)
{
    const auto& baf = run.baf;
    const int pos = line_position(run, i);
    const int count = baf.n_cand[8][pos];
    // A line with one reflection shared with the next or the previous
    // position (marked -808 by the indexing).
    if (count > 0) return count == 1 && baf.h_cand[8][pos][2] == -808;
    // No reflection: starred when a neighbouring position shows the same
    // reflection as its nearest one.  Every line held is indexed, so a
    // neighbour may lie beyond the n_c lines of the pass (the second line
    // moved to the end of the searched lines).
    const auto& aff = run.aff;
    const int h = aff.near_h[pos], k = aff.near_k[pos], l = aff.near_l[pos];
    const int neighbours[2] = {i != 1 ? pos - 1 : 0, i != n_c ? pos + 1 : 0};
    for (int nb : neighbours) {
        // Drops the 0 entries and positions past the last line read.
        if (nb < 1 || nb > run.blnk.n_read) continue;
        int nh = 0, nk = 0, nl = 0;
        // A neighbour with several reflections shows none and never causes a star. The indices
        // must agree in sign as well: (1, 0, -1) and (-1, 0, 1) count as different.
        if (shown_reflection(run, nb, nh, nk, nl) && nh == h && nk == k && nl == l) return true;
    }
    return false;
}

// Starts from a cube of edge p[1] and lets each system replace what differs, reading no more
// parameters than the system has. Slot 0 of the cell is never set.
void full_cell(int system, const float* p, float cell[7])
{
    cell[1] = cell[2] = cell[3] = p[1];
    cell[4] = cell[5] = cell[6] = 90.0f;
    switch (system) {
    case 1: break;
    case 2:
    case 3:
        // Two parameters serve both systems, the second being c: p = 4, 6 gives 4, 4, 6 with
        // angles 90, 90, 90 for system 2 and 90, 90, 120 for system 3.
        cell[3] = p[2];
        if (system == 3) cell[6] = 120.0f;
        break;
    case 4:
        cell[2] = p[2];
        cell[3] = p[3];
        break;
    case 5:
        cell[2] = p[2];
        cell[3] = p[3];
        // The fourth monoclinic parameter is beta, which belongs in slot 5 of the full cell; alpha
        // and gamma stay at 90.
        cell[5] = p[4];
        break;
    default:
        // Any other system number lands here, so p must then hold all six values.
        for (int i = 1; i <= 6; ++i) cell[i] = p[i];
        break;
    }
}

// Needs P0 and the volume in place. The title with the system name appears only in the first block
// of a solution; the all-lines block starts directly with the parameters. Values are passed in the
// order of the fields in the format, with the volume last.
void write_solution_head(Run& run, int system, bool all_lines)
{
    const float* p = run.aff.P0;
    const float v = run.aff.fig.volume;
    auto& report = run.report;
    switch (system) {
    case 1:
        report.write(all_lines
                         ? R"f((6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,4X,"VOLUME=",F9.2))f"
                         : R"f((/20X," C U B I C    S Y S T E M "/6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,4X,"VOLUME=",F9.2))f",
                     {p[1], v});
        break;
    case 2:
        report.write(all_lines
                         ? R"f((6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"C=",F9.5,4X,"VOLUME=",F9.2))f"
                         : R"f((/20X,"T E T R A G O N A L   S Y S T E M  "/6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"C=",F9.5,4X,"VOLUME=",F9.2))f",
                     {p[1], p[2], v});
        break;
    case 3:
        report.write(all_lines
                         ? R"f((6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"C=",F9.5,4X,"VOLUME=",F9.2))f"
                         : R"f((/20X,"H E X A G O N A L    S Y S T E M "/6X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"C=",F9.5,4X,"VOLUME=",F9.2))f",
                     {p[1], p[2], v});
        break;
    case 4:
        report.write(all_lines
                         ? R"f((2X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"B=",F9.5,2X,"C=",F9.5,3X,"VOLUME=",F8.2))f"
                         : R"f((/20X,"O R T H O R H O M B I C    S Y S T E M "/2X,"DIRECT PARAMETERS :",4X,"A=",F9.5,2X,"B=",F9.5,2X,"C=",F9.5,3X,"VOLUME=",F8.2))f",
                     {p[1], p[2], p[3], v});
        break;
    case 5:
        report.write(all_lines
                         ? R"f((1X,"DIRECT PARAMETERS :",1X,"A=",F7.4," B=",F7.4," C=",F7.4,1X,"BETA=",F7.3,1X,"VOLUME=",F8.2))f"
                         : R"f((/20X,"M O N O C L I N I C    S Y S T E M "/1X,"DIRECT PARAMETERS :",1X,"A=",F7.4," B=",F7.4," C=",F7.4,1X,"BETA=",F7.3,1X,"VOLUME=",F7.2))f",
                     {p[1], p[2], p[3], p[4], v});
        break;
    default:
        // This heading announces the standard deviations too, because write_solution_body prints
        // the triclinic ones without a label of their own.
        report.write(all_lines
                         ? R"f((/1X,"DIRECT PARAMETERS AND THEIR STANDARD DEVIATIONS :"/1X,"A=",F7.4," B=",F7.4," C=",F7.4,2X,"ALP=",F7.3,1X,"BET=",F7.3," GAM=",F7.3,1X,"VOL=",F8.2))f"
                         : R"f((/20X,"T R I C L I N I C    S Y S T E M "/1X,"DIRECT PARAMETERS AND THEIR STANDARD DEVIATIONS :"/1X,"A=",F7.4," B=",F7.4," C=",F7.4,2X,"ALP=",F7.3,1X,"BET=",F7.3," GAM=",F7.3,1X,"VOL=",F7.2))f",
                     {p[1], p[2], p[3], p[4], p[5], p[6], v});
        break;
    }
}

// Continues the block opened by write_solution_head and must follow it directly with the same
// system and all_lines, since the deviations are laid out to stand under the parameters printed
// there.
void write_solution_body(Run& run, int system, bool all_lines)
{
    const auto& aff = run.aff;
    const auto& fig = aff.fig;
    const float* s = aff.sigma;
    auto& report = run.report;

    switch (system) {
    // F6.5 has room for the point and five decimals only, so a deviation of 0.00123 appears as
    // .00123.
    case 1: report.write(R"f((6X,"STANDARD DEVIATIONS :",7X,F6.5))f", {s[1]}); break;
    case 2:
    case 3:
        report.write(R"f((6X,"STANDARD DEVIATIONS :",7X,F6.5,7X,F6.5))f", {s[1], s[2]});
        break;
    case 4:
        report.write(R"f((2X,"STANDARD DEVIATIONS :",7X,F6.5,4X,F6.5,4X,F6.5))f",
                     {s[1], s[2], s[3]});
        break;
    case 5:
        report.write(R"f((1X,"STANDARD DEVIATIONS:",4X,F5.4,6X,F5.4,6X,F5.4,9X,F4.3))f",
                     {s[1], s[2], s[3], s[4]});
        break;
    default:
        report.write(R"f((6X,F5.4,6X,F5.4,6X,F5.4,9X,F4.3,8X,F4.3,8X,F4.3))f",
                     {s[1], s[2], s[3], s[4], s[5], s[6]});
        break;
    }

    if (run.jcount.zero_ref == 1) {
        // The indent follows the parameter line of the head: six columns for systems 1 to 3, two
        // for system 4, one for the others.
        const char* format =
            system <= 3   ? R"f((6X,"REFINED ZERO-POINT SHIFT :",F7.4," deg. 2-theta"))f"
            : system == 4 ? R"f((2X,"REFINED ZERO-POINT SHIFT :",F7.4," deg. 2-theta"))f"
                          : R"f((1X,"REFINED ZERO-POINT SHIFT :",F7.4," deg. 2-theta"))f";
        report.write(format, {aff.zero2th});
    }

    // The reduced cell uses the full six-value layout, so beta is red[5] here, while the refined
    // parameters of the same monoclinic cell hold it in slot 4. The other systems have no such
    // row.
    if (system == 5)
        report.write(
            R"f((/1X,"REDUCED CELL :",1X,"A=",F7.4," B=",F7.4," C=",F7.4,1X,"BETA=",F7.3,1X,"VOLUME=",F7.2))f",
            {fig.red[1], fig.red[2], fig.red[3], fig.red[5], fig.vol_red});
    else if (system == 6)
        report.write(
            R"f((/1X,"REDUCED CELL :"/1X,"A=",F7.4," B=",F7.4," C=",F7.4,2X,"ALP=",F7.3,1X,"BET=",F7.3," GAM=",F7.3,1X,"VOL=",F7.2))f",
            {fig.red[1], fig.red[2], fig.red[3], fig.red[4], fig.red[5], fig.red[6], fig.vol_red});

    if (run.blnk.density_mode != 1)
        report.write(R"f((/6X,"NUMBER OF MOLECULES IN THE UNIT CELL :  ",7X,"Z=",I3))f",
                     {run.blnk.domain_index});

    report.write(
        R"f((/4X,"H",3X,"K",3X,"L",4X,"DOBS",5X,"DCAL",4X,"DOBS-DCAL",1X,"2TH.OBS",2X,"2TH.CAL",2X,"DIF.2TH."/))f");
    write_rows(run, fig.n_c);

    report.write(
        R"f((/10X,"* NUMBER OF LINES"/15X,".- LINES INPUT      =",I5/15X,".- LINES INDEXED    =",I5/15X,".- LINES CALCULATED =",I5))f",
        {fig.n_c, fig.n_ind, fig.n_calc});

    const float tol = run.jcount.tth_tolerance;
    // Only the all-lines block adds the signed average. It shows a lean to one side that the
    // absolute mean hides: differences of 0.02 and -0.02 average 0 signed and 0.02 absolute.
    if (!all_lines)
        report.write(
            R"f((10X,"* MEAN ABSOLUTE DISCREPANCIES"/46X,"<Q> =",E10.4/33X,"<DELTA(2-THETA)> =",E10.4/15X,"MAX. ERROR ACCEPTED (DEG. 2-THETA) =",E10.4))f",
            {fig.mean_q, fig.mean_abs, tol});
    else
        report.write(
            R"f((10X,"* AVERAGE 2-Theta DIFFERENCE FOR INDEXED LINES =",F7.4/10X,"* MEAN ABSOLUTE DISCREPANCIES"/46X,"<Q> =",E10.4/33X,"<DELTA(2-THETA)> =",E10.4/15X,"MAX. ERROR ACCEPTED (DEG. 2-THETA) =",E10.4))f",
            {fig.mean_signed, fig.mean_q, fig.mean_abs, tol});

    // With 25 indexed lines in the all-lines block this prints M(20), F(20) and F(25). With
    // exactly 20 the other branch prints fig.m and fig.f, labelled by n_ind. The factor 0.05 makes
    // a mean of the sum over twenty lines.
    if (all_lines && fig.n_ind > 20 && fig.line20 > 0)
        report.write(
            R"f((10X,"* FIGURES OF MERIT"/17X,"1.- M(",I3,") =",F7.1/17X,"2.- F(",I3,") =",F7.1,"(",F6.4,",",I5,")"/17X,"3.- F(",I3,") =",F7.1,"(",F6.4,",",I5,")"/))f",
            {20, fig.m20, 20, fig.f20, 0.05f * fig.sum_abs20, fig.n_calc20, fig.n_ind, fig.f,
             fig.mean_abs, fig.n_calc});
    else
        report.write(
            R"f((//10X,"* FIGURES OF MERIT"/17X,"1.- M(",I3,") =",F7.1/17X,"2.- F(",I3,") =",F7.1,"(",F6.4,",",I5,")"/))f",
            {fig.n_ind, fig.m, fig.n_ind, fig.f, fig.mean_abs, fig.n_calc});
}

// Leaves the summary line open for write_summary_end, so the two calls form a pair and nothing
// else may be written to the summary between them.
void write_summary_start(Run& run, int system)
{
    const auto& fig = run.aff.fig;
    float cell[7];
    full_cell(system, run.aff.P0, cell);
    // The labels are padded to eight characters because the A field takes the width of its text; a
    // shorter label would shift the columns after it.
    const char* const labels[7] = {"", "Cubic   ", "Tetrag. ", "Hexag.  ",
                                   "Orthorh.", "Monocl. ", "Tricl.  "};
    const bool listed = system >= 1 && system <= 4;
    // Any number outside 1 to 5 falls back to the last label, which keeps the index inside the
    // table and agrees with the default case of full_cell.
    const char* label = labels[listed || system == 5 ? system : 6];
    // Monoclinic and triclinic cells are summed up by their reduced volume.
    const float volume = listed ? fig.volume : fig.vol_red;
    // The last value is the total zero shift, the one applied to the line table plus the one
    // refined on top of it: 0.05 and -0.02 give 0.03.
    run.summary.write_partial("(3F8.4,3F8.3,4X,A,F11.2,5X,F8.4)",
                              {cell[1], cell[2], cell[3], cell[4], cell[5], cell[6], label, volume,
                               run.zero_w + run.aff.zero2th});
}

void write_summary_end(Run& run)
{
    // IMP: the unindexed lines among the n_c lines of the pass, never below
    // 0 (n_lines may be one below n_c after the harmonic check of the
    // second line).
    const auto& fig = run.aff.fig;
    // With 20 lines in the pass and 18 indexed this gives 2.
    const int imp = std::max(fig.n_c - fig.n_ind, 0);
    // Completes the line that write_summary_start left open, with the figures of the block judged
    // last, so fig must already hold the values meant for the summary.
    run.summary.write("(2(1X,F10.1),2I8)", {fig.m, fig.f, fig.n_ind, imp});
}

} // namespace korvex
