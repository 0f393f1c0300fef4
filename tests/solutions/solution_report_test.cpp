// Report block and summary line of a solution, against text derived by hand
// from the layouts of the report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"

namespace korvex {
namespace {

void constants(Run& run)
{
    run.vpi = 4.0f * std::atan(1.0f);
    run.blnk.rad_per_deg = 0.0055555557f * run.vpi;
    run.blnk.deg_per_rad = 180.0f / run.vpi;
    run.blnk.half_wave = 0.7703f;
    run.blnk.density_mode = 1;
}

// Stores an observed line at a position counted from 1, with its reflections in slots from 1 on.
// An empty list makes the line unindexed. Slots past the new count are not cleared, so the count
// alone decides what is valid.
void set_line(Run& run, int pos, float tth, float d, std::vector<std::array<int, 3>> refl)
{
    run.blnk.tth_obs[pos] = tth;
    run.blnk.d_obs[pos] = d;
    run.baf.n_cand[8][pos] = static_cast<int>(refl.size());
    for (std::size_t j = 0; j < refl.size(); ++j) {
        run.baf.h_cand[8][pos][j + 1] = static_cast<std::int16_t>(refl[j][0]);
        run.baf.k_cand[8][pos][j + 1] = static_cast<std::int16_t>(refl[j][1]);
        run.baf.l_cand[8][pos][j + 1] = static_cast<std::int16_t>(refl[j][2]);
    }
}

// A cubic cell of edge 10 A (lambda 1.5406 A) and six lines: 1 0 0; a pair
// of lines both indexed by 1 1 0 alone; two lines without reflection (the
// first one nearest to 1 1 0, the reflection of its neighbour); a line with
// the three reflections of h^2 + k^2 + l^2 = 41.
TEST(SolutionReport, CubicBlockLineByLine)
{
    test::TestRun t;
    korvex::Run& run = *t;
    constants(run);
    const auto dir = test::scratch_dir("solution_report_cubic");
    ASSERT_EQ(run.report.open((dir / "x.ind").string()), 0);
    ASSERT_EQ(run.summary.open((dir / "x.ucp").string()), 0);
    run.aff.system = 1;
    // The same cell is given twice, as the reciprocal edge 0.1 in cell_par and as the direct edge
    // 10 in P0, and the two must agree.
    run.rec.cell_par[1] = 0.1f;
    run.aff.P0[1] = 10.0f;
    run.aff.sigma[1] = 0.00012f;
    run.aff.zero2th = 0.0f;
    run.jcount.n_merit = 6;
    run.blnk.n_lines = 6;
    run.blnk.n_read = 6;
    // Printed in the block as the maximum error accepted.
    run.jcount.tth_tolerance = 0.05f;

    set_line(run, 1, 8.840f, 9.99519f, {{1, 0, 0}});
    // 1 1 0 is calculated at d = 10 / sqrt(2) = 7.07107 and 12.508 degrees, between these two
    // lines. Since neighbouring lines share the reflection, both rows are expected with stars at
    // either end.
    set_line(run, 2, 12.490f, 7.08126f, {{1, 1, 0}});
    set_line(run, 3, 12.530f, 7.05874f, {{1, 1, 0}});
    set_line(run, 4, 12.700f, 6.96463f, {});
    set_line(run, 5, 15.500f, 5.71223f, {});
    // All three triples sum to 41 when squared: 16+16+9, 25+16+0 and 36+4+1. They share d =
    // 1.56174, and the rows after the first leave out the observed columns.
    set_line(run, 6, 59.100f, 1.56190f, {{4, 4, 3}, {5, 4, 0}, {6, 2, 1}});
    // These lines have a count of 1, so their second slot lies past the valid entries. The
    // expected text shows no trace of the values put there.
    run.baf.h_cand[8][1][2] = 808;
    run.baf.h_cand[8][2][2] = -808;
    run.baf.h_cand[8][3][2] = -808;
    run.aff.near_h[4] = 1, run.aff.near_k[4] = 1, run.aff.near_l[4] = 0;
    // The difference is calculated minus observed 2-theta: 12.508 - 12.700 = -0.192.
    run.aff.best_diff[4] = -0.192f;
    run.aff.near_h[5] = 1, run.aff.near_k[5] = 1, run.aff.near_l[5] = 1;
    run.aff.best_diff[5] = -0.166f;

    auto& fig = run.aff.fig;
    // The figures are filled in by hand and are not worked out from the lines above: four lines
    // carry reflections, yet n_ind is 3, and the text must show 3.
    fig.volume = 1000.0f;
    fig.n_c = 6;
    fig.n_ind = 3;
    fig.n_calc = 60;
    fig.mean_q = 1.234e-4f;
    fig.mean_abs = 0.0123f;
    fig.m = 12.3f;
    fig.f = 4.5f;

    // The two files are written in turn: the summary line is begun after the head and finished
    // after the body, and must still come out as one line.
    write_solution_head(run, 1, false);
    write_summary_start(run, 1);
    write_solution_body(run, 1, false);
    write_summary_end(run);
    // Both files are closed before they are read back, so that the whole text is on disk.
    run.report.close();
    run.summary.close();

    // Standard deviations are expected without a leading zero, and the exponent form has its
    // mantissa below 1, so 1.234e-4 reads 0.1234E-03. The number in M(  3) and F(  3) is n_ind,
    // and the parentheses after F hold mean_abs and n_calc.
    const std::vector<std::string> expected = {
        "",
        "                     C U B I C    S Y S T E M ",
        "      DIRECT PARAMETERS :    A= 10.00000    VOLUME=  1000.00",
        "      STANDARD DEVIATIONS :       .00012",
        "",
        "    H   K   L    DOBS     DCAL    DOBS-DCAL 2TH.OBS  2TH.CAL  DIF.2TH.",
        "",
        //  2X I3  I4  I4   F10.5    F9.5     F10.5     F9.3     F9.3    F8.3
        "    1   0   0   9.99519 10.00000  -0.00481    8.840    8.836   0.004",
        " *  1   1   0   7.08126  7.07107   0.01019   12.490   12.508  -0.018 *",
        " *  1   1   0   7.05874  7.07107  -0.01233   12.530   12.508   0.022 *",
        "*(  1   1   0)  6.96463  ****************    12.700           -0.192*",
        " (  1   1   1)  5.71223  ****************    15.500           -0.166",
        "    4   4   3   1.56190  1.56174   0.00016   59.100   59.107  -0.007",
        // 2X I3 I4 I4 11X F8.5 F10.5 5X 5X F8.3 F8.3
        "    5   4   0            1.56174   0.00016            59.107  -0.007",
        "    6   2   1            1.56174   0.00016            59.107  -0.007",
        "",
        "          * NUMBER OF LINES",
        "               .- LINES INPUT      =    6",
        "               .- LINES INDEXED    =    3",
        "               .- LINES CALCULATED =   60",
        "          * MEAN ABSOLUTE DISCREPANCIES",
        "                                              <Q> =0.1234E-03",
        "                                 <DELTA(2-THETA)> =0.1230E-01",
        "               MAX. ERROR ACCEPTED (DEG. 2-THETA) =0.5000E-01",
        "",
        "",
        "          * FIGURES OF MERIT",
        "                 1.- M(  3) =   12.3",
        "                 2.- F(  3) =    4.5(0.0123,   60)",
        "",
    };
    const auto lines = test::read_lines(run.report.path());
    // Stopping on a different length keeps the loop below from indexing past the end of lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;

    const auto ucp = test::read_lines(run.summary.path());
    ASSERT_EQ(ucp.size(), 1u);
    // The cubic edge is repeated for a, b and c and the angles are filled in as 90. The last two
    // columns are n_ind = 3 and the unindexed lines, 6 - 3 = 3.
    EXPECT_EQ(ucp[0], " 10.0000 10.0000 10.0000  90.000  90.000  90.000    Cubic       1000.00"
                      "       0.0000       12.3        4.5       3       3");
}

// First pass after the harmonic check moved input line 2 to position
// n_merit = 5: its neighbours are positions 4 and 6, and position 6 (beyond
// the lines of the pass, but indexed) shows the reflection nearest to it.
TEST(SolutionReport, MovedSecondLineIsStarredAgainstThePositionAfterIt)
{
    test::TestRun t;
    korvex::Run& run = *t;
    constants(run);
    const auto dir = test::scratch_dir("solution_report_moved_line");
    ASSERT_EQ(run.report.open((dir / "x.ind").string()), 0);
    run.aff.system = 1;
    run.rec.cell_par[1] = 0.1f;
    run.aff.P0[1] = 10.0f;
    // n_merit = 5 takes in the moved line, n_lines = 4 stops before it, and n_read = 6 makes
    // position 6 available as a neighbour.
    run.jcount.n_merit = 5;
    run.blnk.n_lines = 4;
    run.blnk.n_read = 6;
    run.jcount.tth_tolerance = 0.05f;
    set_line(run, 1, 8.840f, 9.99519f, {{1, 0, 0}});
    set_line(run, 2, 12.490f, 7.08126f, {{1, 1, 0}});
    set_line(run, 3, 15.330f, 5.77531f, {{1, 1, 1}});
    set_line(run, 4, 19.830f, 4.47361f, {{2, 1, 0}});
    // At 17.600 degrees this line belongs between positions 3 and 4 by angle, so the positions are
    // not in ascending order here.
    set_line(run, 5, 17.600f, 5.03494f, {}); // the former line 2
    set_line(run, 6, 17.720f, 5.00104f, {{2, 0, 0}});
    // The nearest reflection is the 2 0 0 that indexes position 6. It is calculated at d = 5, or
    // 17.725 degrees, which gives the difference of 0.125 set below.
    run.aff.near_h[5] = 2, run.aff.near_k[5] = 0, run.aff.near_l[5] = 0;
    run.aff.best_diff[5] = 0.125f;
    auto& fig = run.aff.fig;
    fig.volume = 1000.0f;
    fig.n_c = 5;
    fig.n_ind = 4;
    fig.n_calc = 10;
    write_solution_body(run, 1, false);
    run.report.close();
    int starred = 0;
    // rfind with position 0 tests whether the row begins with the text. The star in front of the
    // parenthesis is the mark sought, and it must appear on exactly one row.
    for (const auto& l : test::read_lines(run.report.path()))
        if (l.rfind("*(  2   0   0)", 0) == 0) ++starred;
    EXPECT_EQ(starred, 1);
}

// The IMP column counts the unindexed lines among those the pass used; the
// harmonic check may have left n_lines one below them.
TEST(SolutionReport, SummaryImpCountsTheUnindexedLinesOfThePass)
{
    struct Case {
        int n_lines, n_c, n_ind, imp;
    };
    // imp is n_c - n_ind: 20 - 18 = 2 in the second case. Counting from n_lines = 19 would give -1
    // in the first case and 1 in the second.
    for (const Case c : {Case{19, 20, 20, 0}, Case{19, 20, 18, 2}, Case{20, 20, 17, 3}}) {
        SCOPED_TRACE(c.n_ind);
        test::TestRun t;
        korvex::Run& run = *t;
        // The name is the same for each case, which works because scratch_dir empties the
        // directory on every call.
        const auto dir = test::scratch_dir("solution_report_imp");
        ASSERT_EQ(run.summary.open((dir / "x.ucp").string()), 0);
        run.blnk.n_lines = c.n_lines;
        run.aff.fig.n_c = c.n_c;
        run.aff.fig.n_ind = c.n_ind;
        run.aff.fig.m = 25.0f;
        run.aff.fig.f = 40.0f;
        // Without write_summary_start the line holds just the closing columns: the two figures of
        // merit, the indexed lines and the unindexed ones.
        write_summary_end(run);
        run.summary.close();
        const auto ucp = test::read_lines(run.summary.path());
        ASSERT_EQ(ucp.size(), 1u);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%11.1f%11.1f%8d%8d", 25.0, 40.0, c.n_ind, c.imp);
        EXPECT_EQ(ucp[0], expected);
    }
}

TEST(SolutionReport, TriclinicHeadWithDeviationsZeroShiftAndReducedCell)
{
    test::TestRun t;
    korvex::Run& run = *t;
    constants(run);
    const auto dir = test::scratch_dir("solution_report_triclinic");
    ASSERT_EQ(run.report.open((dir / "x.ind").string()), 0);
    // Slot 0 is unused; edges take slots 1 to 3 and angles 4 to 6, for the deviations and the
    // reduced cell as well.
    const float p[7] = {0, 5.1f, 6.2f, 7.3f, 80.5f, 95.25f, 100.125f};
    const float s[7] = {0, 0.0012f, 0.0023f, 0.0034f, 0.012f, 0.023f, 0.034f};
    for (int i = 1; i <= 6; ++i) {
        run.aff.P0[i] = p[i];
        run.aff.sigma[i] = s[i];
    }
    // The reduced cell keeps the edges and has the supplements of the angles, 180 - 80.5 = 99.5
    // for the first, so its row cannot be mistaken for the direct one.
    const float red[7] = {0, 5.1f, 6.2f, 7.3f, 99.5f, 84.75f, 79.875f};
    for (int i = 1; i <= 6; ++i) run.aff.fig.red[i] = red[i];
    run.aff.fig.vol_red = 210.5f;
    run.aff.fig.volume = 210.5f;
    // With zero_ref at 1 the head includes the row for the refined zero-point shift.
    run.jcount.zero_ref = 1;
    run.aff.zero2th = 0.0123f;
    // In this mode the block ends the cell part with a row for the number of molecules, which
    // shows domain_index as Z=  4.
    run.blnk.density_mode = 2;
    run.blnk.domain_index = 4;
    run.aff.fig.n_c = 0;

    write_solution_head(run, 6, false);
    write_solution_body(run, 6, false);
    // The head is written again with the flag set, after the body, so its rows are the last three
    // of the file.
    write_solution_head(run, 6, true);
    run.report.close();
    const std::vector<std::string> expected = {
        "",
        "                    T R I C L I N I C    S Y S T E M ",
        " DIRECT PARAMETERS AND THEIR STANDARD DEVIATIONS :",
        " A= 5.1000 B= 6.2000 C= 7.3000  ALP= 80.500 BET= 95.250 GAM=100.125 VOL= 210.50",
        "      .0012      .0023      .0034         .012        .023        .034",
        " REFINED ZERO-POINT SHIFT : 0.0123 deg. 2-theta",
        "",
        " REDUCED CELL :",
        " A= 5.1000 B= 6.2000 C= 7.3000  ALP= 99.500 BET= 84.750 GAM= 79.875 VOL= 210.50",
        "",
        "      NUMBER OF MOLECULES IN THE UNIT CELL :         Z=  4",
    };
    const auto lines = test::read_lines(run.report.path());
    // The body adds rows after the expected ones, so the beginning and the end of the file are
    // compared and the middle is left open.
    ASSERT_GT(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
    // The head of the pass over all lines: no title, an F8.2 volume.
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_EQ(lines[n - 2], " DIRECT PARAMETERS AND THEIR STANDARD DEVIATIONS :");
    EXPECT_EQ(lines[n - 1],
              " A= 5.1000 B= 6.2000 C= 7.3000  ALP= 80.500 BET= 95.250 GAM=100.125 VOL=  210.50");
}

} // namespace
} // namespace korvex
