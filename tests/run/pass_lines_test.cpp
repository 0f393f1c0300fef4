// Pass header (limits boxes, option lines, zero-point lines) and closing
// lines (total time, references, final report, window summary).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "run/header.h"
#include "run/run_state.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using korvex::test::read_lines;
using korvex::test::scratch_dir;

// Checks the text written around a search pass, by filling a Run by hand and calling
// write_pass_header or write_closing_lines without any search. The fixture opens a report and a
// summary file in a scratch folder; the tests then compare the report read back from disk, and the
// window lines and message boxes that the test kit collects. The closing lines depend on earlier
// state: the summary must already hold its header, and sol_start must mark where the first pass
// begins in the report. Expected lines are built with sp, since the column positions are part of
// what is checked.
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Holds one Run for the length of a test. Flags and window lines set by a test stay in it, even
// when the test calls SetUp a second time.
struct PassLines : ::testing::Test {
    korvex::test::TestRun t;
    fs::path dir;

    korvex::Run& run() { return *t; }

    // Two tests also call this in mid-body to start on a new report. It resets just the fields
    // assigned here, so search flags set before such a call remain set.
    void SetUp() override
    {
        // The folder is named after the running test, which keeps the files of different tests
        // apart.
        dir = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        korvex::Run& r = *t;
        // These limits reappear in the expected lines, b_max = 6 as "6.00 A" for instance, so a
        // change here has to be carried over to them.
        auto& in = r.run_input;
        in.wave = 1.540598f;
        in.vol_min = 50.0f;
        in.vol_max = 95.0f;
        in.beta_min = 90.0f;
        in.beta_max = 125.0f;
        in.b_max = 6.0f;
        in.c_max = 7.0f;
        r.amaxdd.a_max = 5.0f;
        r.jcount.n_merit = 20;
        r.jcount.fom_min = 10.0f;
        r.zero_passes.n_passes = 1;
        r.namfil = (dir / "sample.dat").string();
        r.win.work_dir = dir.string() + "/";
        r.win.file_base = "sample";
        r.win.settings_path = (dir / "redazer04.ini").string();
        r.win.instrm = -99;
        ASSERT_EQ(r.report.open((dir / "sample.ind").string()), 0);
        ASSERT_EQ(r.summary.open((dir / "sample.ucp").string()), 0);
    }

    std::vector<std::string> report()
    {
        // Records may still be buffered, so they are flushed before the file is read back. The
        // file is read anew at every call and shows what has been written up to then.
        run().report.flush();
        return read_lines(dir / "sample.ind");
    }

    bool report_has(const std::string& line)
    {
        // The whole line must match, blanks included, so a shifted column or a different box width
        // fails.
        for (const auto& l : report())
            if (l == line) return true;
        return false;
    }

    int report_count(const std::string& text)
    {
        int n = 0;
        // A line counts once, however often the text occurs in it.
        for (const auto& l : report())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    // Summary header of six records (no wavelength line), then `lines`.
    void write_summary(const std::vector<std::string>& lines)
    {
        // All six records are needed even with no solutions to list: a header cut short makes
        // write_closing_lines end the run.
        auto& s = run().summary;
        s.write_record(" KORVEX CONDENSED RESULTS: ");
        s.write_record("   . input  file: x");
        s.write_record("   . output file: x.ind");
        s.write_record("   . INSTRM:-99");
        s.write_record("    a(A)    b(A)    c(A)    alfa    beta    gama   symmetry   Volume(A3)");
        s.write_record(std::string(125, '-'));
        for (const auto& l : lines) s.write_record(l);
    }
};

TEST_F(PassLines, FirstPassWithMonoclinicSearchShowsTheFullLimitsBox)
{
    run().run_input.search_monoclinic = 1;
    korvex::write_pass_header(run(), 1);
    // The left box is 33 characters wide inside and the right one 32. Here 4 blanks, 24 characters
    // of text and 5 blanks make 33; the longer beta line has 27 characters and so ends with 2
    // blanks.
    EXPECT_TRUE(report_has(sp(4) + "|" + sp(4) + "A MAXIMUM    =    5.00 A" + sp(5) + "|" + sp(5) + "|" +
                           sp(32) + "|"));
    EXPECT_TRUE(report_has(sp(4) + "|" + sp(4) + "B MAXIMUM    =    6.00 A" + sp(5) + "|" + sp(5) + "|" +
                           sp(2) + "VOLUME MINIMUM =   50.00 A**3 |"));
    EXPECT_TRUE(report_has(sp(4) + "|" + sp(4) + "BETA MINIMUM =   90.00 Deg." + sp(2) + "|" + sp(5) +
                           "|" + sp(2) + "VOLUME MAXIMUM =   95.00 A**3 |"));
    EXPECT_TRUE(report_has(sp(30) + "WAVELENGTH = 1.540598 A"));
    EXPECT_TRUE(report_has("  LOWER FIGURE OF MERIT REQUIRED FOR PRINTED SOLUTION(S) :  M( 20) =  10.0"));
    const std::string unindexed =
        " MAXIMUM NUMBER OF ACCEPTED UNINDEXED LINES AMONG THE FIRST 20 INPUT LINES: 0";
    EXPECT_TRUE(report_has(unindexed));
    // The same line is also the last one sent to the window, not just to the report.
    EXPECT_EQ(t.kit.lines.back(), unindexed);
    EXPECT_EQ(report_count("WARNING    : ARE YOUR DATA IRREPROACHABLE ?"), 1);
    EXPECT_TRUE(report_has("  SELECTED OPTION  =====>  KORVEX04"));
    EXPECT_EQ(report_count("MOLECULAR WEIGHT"), 0);
}

TEST_F(PassLines, LimitsBoxFollowsTheSystemsSearched)
{
    // A triclinic search alone has no limits on edges or beta to show, so a single box with the
    // volumes replaces the two boxes.
    run().run_input.search_triclinic = 1;
    korvex::write_pass_header(run(), 1);
    EXPECT_TRUE(report_has(sp(22) + "|" + sp(3) + " VOLUME MINIMUM =   50.00 A**3" + sp(5) + "|"));
    EXPECT_EQ(report_count("PARAMETER LIMITS"), 0);

    // Starts a new report, but search_triclinic is still 1. The box below is therefore that of
    // both systems together: edge limits appear because of the orthorhombic search, and beta is
    // left out.
    SetUp();
    run().run_input.search_orthorhombic = 1;
    korvex::write_pass_header(run(), 1);
    EXPECT_TRUE(report_has(sp(4) + "|" + sp(8) + "A MAXIMUM =  5.00 A" + sp(6) + "|" + sp(5) + "|" + sp(32) +
                           "|"));
    EXPECT_EQ(report_count("BETA MINIMUM"), 0);
}

TEST_F(PassLines, LaterPassesRepeatOnlyThePassLines)
{
    auto& in = run().run_input;
    in.search_cubic = 1;
    in.mol_weight = 100.0f;
    in.density = 2.0f;
    in.density_error = 0.1f;
    // A negative number is printed as a sign in brackets followed by its size, so -2 becomes "(-)
    // 2".
    in.n_impurity = -2;
    run().blnk.density_mode = 2;
    run().blnk.extended_search = 1;
    korvex::write_pass_header(run(), 1);
    EXPECT_EQ(t.kit.lines.back(),
              " MAXIMUM NUMBER OF ACCEPTED UNINDEXED LINES AMONG THE FIRST 20 INPUT LINES: (-) 2");
    korvex::write_pass_header(run(), 2);
    // A count of 1 after two passes means that the line belongs to the first pass alone; a count
    // of 2 means that every pass repeats it. Limits, wavelength and the data warning are of the
    // first kind, density and selected option of the second.
    EXPECT_EQ(report_count("PARAMETER LIMITS"), 1);
    EXPECT_EQ(report_count("WAVELENGTH ="), 1);
    EXPECT_EQ(report_count("IRREPROACHABLE"), 1);
    EXPECT_EQ(report_count("  MOLECULAR WEIGHT = 100.0000  MEASURED DENSITY =  2.0000 +-  0.1000 G CM(-3)"), 2);
    EXPECT_EQ(report_count("    SELECTED OPTION  =====>  KORVEX06 WITH EXTENDED (EXHAUSTIVE) SEARCH"), 2);
}

TEST_F(PassLines, ZeroPointLinesComeAfterTheSelectedOption)
{
    run().zero_w = 0.25f;
    run().zero_passes.shift_applied = 0.25f;
    korvex::write_pass_header(run(), 1);
    const auto lines = report();
    // Index 0 stands for a line not found. The chain of comparisons below then fails for a missing
    // line as well as for a wrong order, because each index must exceed the one before it and
    // option must exceed 0.
    std::size_t option = 0, zero = 0, search = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "  SELECTED OPTION  =====>  KORVEX04") option = i;
        if (lines[i] == ">>>>  SEARCH OF SOLUTIONS WITH A ZERO ERROR ON INPUT DATA = 0.250 Deg. 2Theta") zero = i;
        if (lines[i] == ">>>>" + sp(28) + "Search No. 1 (1/1)") search = i;
    }
    EXPECT_GT(option, 0u);
    EXPECT_GT(zero, option);
    EXPECT_GT(search, zero);

    // The first half wrote the zero error line to the same path, so the count of 0 at the end
    // holds only if opening the report again empties it.
    SetUp();
    run().zero_w = 0.0f;
    run().zero_passes.shift_applied = 0.0f;
    // With a shift of zero and this flag set, the header says that the search failed instead of
    // announcing a zero error.
    run().zero_passes.search_failed = 1;
    korvex::write_pass_header(run(), 1);
    EXPECT_TRUE(report_has(sp(10) + "THE SEARCH OF A ZERO-POINT SHIFT IS UNSUCCESSFUL. "));
    EXPECT_EQ(report_count("ZERO ERROR ON INPUT DATA"), 0);
}

TEST_F(PassLines, ClosingWithoutSolutionGivesHeaderAndClosingLinesAndSaysSo)
{
    auto& rep = run().report;
    rep.write_record("HEADER LINE 1");
    rep.write_record("HEADER LINE 2");
    // Marks the end of the header part. What the report holds before this position is copied to
    // the .ord file; the volume line written next lies after it and must not appear there.
    run().solut.sol_start[0] = rep.size();
    rep.write_record("  VOLUME DOMAIN BEING SCANNED :");
    write_summary({});
    korvex::write_closing_lines(run());

    const auto ind = read_lines(dir / "sample.ind");
    ASSERT_GE(ind.size(), 9u);
    EXPECT_EQ(ind[3].substr(0, 37), "  --- T O T A L   CALCULATION TIME : ");
    EXPECT_EQ(ind[5], sp(8) + "KORVEX04 : USEFUL REFERENCES");
    EXPECT_EQ(ind[6], sp(8) + "--------");
    for (int i = 7; i <= 9; ++i) EXPECT_EQ(ind[i].substr(0, 12), sp(10) + "* ");

    const auto ord = read_lines(dir / "sample.ord");
    // Two header lines, a blank line and the references taken from the report. Neither the
    // calculation time nor the volume line is carried over.
    const std::vector<std::string> expect = {"HEADER LINE 1", "HEADER LINE 2", "", ind[5], ind[6],
                                             ind[7], ind[8], ind[9]};
    EXPECT_EQ(ord, expect);

    const auto& w = t.kit.lines;
    bool please = false;
    // The window names the report without its folder, although it was opened by its full path.
    for (const auto& l : w)
        if (l == sp(10) + " >>>>> PLEASE READ THE KORVEX OUTPUT FILE: sample.ind <<<<<") please = true;
    EXPECT_TRUE(please);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2], "                ! N O   S O L U T I O N !");
    EXPECT_EQ(w.back(), "  ");
}

TEST_F(PassLines, ClosingShowsTheSolutionsReadBackFromTheSummary)
{
    run().solut.sol_start[0] = 0;
    const std::string s1 = "  4.1568  4.1568  4.1568  90.000  90.000  90.000    Cubic         71.83";
    const std::string s2 = "  5.4117  5.4117  5.4117  90.000  90.000  90.000    Cubic        158.49";
    // The first line gets three extra blanks, yet s1 is looked for without them below: blanks at
    // the end of a summary line must not reach the window.
    write_summary({s1 + "   ", s2});
    korvex::write_closing_lines(run());
    const auto& w = t.kit.lines;
    std::size_t title = 0, first = 0, second = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == sp(20) + " K O R V E X 0 4    S O L U T I O N (S)") title = i;
        if (w[i] == s1) first = i;
        if (w[i] == s2) second = i;
    }
    EXPECT_GT(title, 0u);
    // Positions are counted from the title: the rule two lines above it, the column headings two
    // below, the first solution four below and the second directly after, in summary order.
    EXPECT_EQ(w[title - 2], std::string(125, '='));
    EXPECT_EQ(w[title + 2].substr(0, 48), "    a(A)    b(A)    c(A)    alfa    beta    gama");
    EXPECT_EQ(first, title + 4);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(w[w.size() - 2], std::string(125, '='));
    for (const auto& l : w) EXPECT_EQ(l.find("N O   S O L U T I O N"), std::string::npos);
}

TEST_F(PassLines, UnreadableSummaryEndsTheRunWithAMessage)
{
    run().run_input.search_cubic = 1;
    run().summary.write_record(" KORVEX CONDENSED RESULTS: "); // header cut short
    // The checks in the handler run only when ProgramEnd is thrown. This flag makes the test fail
    // if write_closing_lines returns normally instead.
    bool ended = false;
    try {
        korvex::write_closing_lines(run());
    } catch (const korvex::ProgramEnd& e) {
        ended = true;
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_TRUE(ended);
    // One message box, no more, tells the user which file could not be read, with its full path.
    ASSERT_EQ(t.kit.boxes.size(), 1u);
    EXPECT_EQ(t.kit.boxes[0], "ERROR IN READING THE " + (dir / "sample.ucp").string() + " FILE !");
}

} // namespace
