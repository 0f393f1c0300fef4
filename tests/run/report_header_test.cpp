// Banner, file lines and the report header with the echo of the observed lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/header.h"
#include "run/run_state.h"
#include "test_support.h"
#include "ui/windows_module.h"

namespace korvex {
namespace {

// The window tests compare whole strings, so a blank line must be exactly these two spaces. In the
// report file read back by header_lines a blank line is "" instead.
const std::string blank_line = "  "; // how the window shows an empty line

TEST(Banner, FramedLinesAndCounts)
{
    test::TestRun t;
    write_banner(*t);
    const auto& l = t.kit.lines;
    // An ASSERT, since the indexing below would run past the end if lines were missing.
    ASSERT_EQ(l.size(), 25u);
    EXPECT_EQ(l[0], blank_line);
    const std::string stars = std::string(7, ' ') + std::string(46, '*');
    EXPECT_EQ(l[1], stars);
    EXPECT_EQ(l[2], "       **    Program KORVEX06 (ver. 10 Nov. 2007)  **");
    EXPECT_EQ(l[3], "       **   POWDER PATTERN INDEXING WITH THE       **");
    EXPECT_EQ(l[4], "       **            DICHOTOMY METHOD              **");
    EXPECT_EQ(l[5], "       **" + std::string(42, ' ') + "**");
    EXPECT_EQ(l[8], l[5]);
    EXPECT_EQ(l[9], stars);
    // Both edges of the frame are pinned: 7 spaces, 2 stars, 42 characters of text and 2 stars
    // make 53, the width of the star rule (7 + 46). The closing stars therefore start at offset
    // 51.
    for (int i = 2; i <= 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l[i].size(), 53u);
        EXPECT_EQ(l[i].substr(0, 9), "       **");
        EXPECT_EQ(l[i].substr(51), "**");
    }
    // The two lines naming the authors inside the frame.
    EXPECT_NE(l[6].find("KORVEX06 developers"), std::string::npos);
    EXPECT_NE(l[7], l[5]);
    // Blank line, five lines, blank, four lines, blank, two lines, blank.
    const std::vector<int> blanks = {10, 16, 21, 24};
    for (int i = 10; i < 25; ++i) {
        SCOPED_TRACE(i);
        bool expect_blank = std::find(blanks.begin(), blanks.end(), i) != blanks.end();
        // Compares two booleans, so a blank line that gains text fails just as a text line that
        // turns blank does.
        EXPECT_EQ(l[i] == blank_line, expect_blank);
    }
    EXPECT_NE(l[11].find("KORVEX06 developers"), std::string::npos);
    for (const auto& line : l) EXPECT_LE(line.size(), 53u);
}

TEST(FileLines, DirectoryInputAndOutputNames)
{
    test::TestRun t;
    t->win.work_dir = "runs/today/";
    t->win.file_base = "lab6";
    t->win.file_ext = "kvx";
    write_file_lines(*t);
    // The output name is built from file_base with .ind in place of file_ext. Comparing the whole
    // vector also catches an extra, missing or reordered line.
    const std::vector<std::string> expect = {
        blank_line,
        " . Working directory : runs/today/",
        " . input file        : lab6.kvx",
        " . output file       : lab6.ind",
        blank_line,
        std::string(80, '-'),
        blank_line,
        blank_line,
    };
    EXPECT_EQ(t.kit.lines, expect);
}

// One row of the table below: the data kind, the column heading it selects, and the value x with
// its error e that must print as echo.
struct HeaderKind {
    int kind;
    std::string second_heading;
    float x, e;
    std::string echo;
};

// Runs write_report_header into a real file and returns its lines. The report is closed before
// reading, so buffered text has reached the file.
std::vector<std::string> header_lines(test::TestRun& t, const std::string& name)
{
    auto dir = test::scratch_dir(name);
    EXPECT_EQ(t->report.open((dir / "h.ind").string()), 0);
    write_report_header(*t);
    t->report.close();
    return test::read_lines(dir / "h.ind");
}

TEST(ReportHeader, TitleBoxInputDataHeadingAndEchoByDataKind)
{
    const std::string e12(12, ' ');
    auto sp = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
    // ERROR starts after 63 characters for each kind, e.g. 15 + 5 + 43 for THETA and 14 + 8 + 41
    // for D VALUES. Kind 3 echoes four decimals instead of three, and its error field sits one
    // column further right.
    const std::vector<HeaderKind> cases = {
        {1, sp(15) + "THETA" + sp(43) + "ERROR", 5.25f, 0.015f, sp(11) + "     5.250" + sp(36) + "     0.015"},
        {2, sp(14) + "2-THETA" + sp(42) + "ERROR", 10.0f, 0.03f, sp(11) + "    10.000" + sp(36) + "     0.030"},
        {3, sp(14) + "D VALUES" + sp(41) + "ERROR", 3.1234f, 0.0012f,
         sp(11) + "    3.1234" + sp(37) + "    0.0012"},
        {4, sp(14) + "Q VALUES" + sp(41) + "ERROR", 0.125f, 0.002f, sp(11) + "     0.125" + sp(36) + "     0.002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh run for each kind, so no settings carry over from the previous case.
        test::TestRun t;
        t->run_input.title = "Short title";
        t->run_input.data_kind = c.kind;
        t->blnk.n_lines = 1;
        t->blnk.n_read = 1;
        // Observed lines are stored from index 1.
        t->blnk.d_obs[1] = c.x;
        t->blnk.dd_obs[1] = c.e;
        auto l = header_lines(t, "hdr_kind");
        // Ten header lines, 0 to 9, plus one echo record.
        ASSERT_EQ(l.size(), 11u);
        EXPECT_EQ(l[0], "1");
        const std::string rule = std::string(7, ' ') + std::string(68, '-');
        EXPECT_EQ(l[1], rule);
        std::string title = "Short title";
        title.resize(64, ' ');
        EXPECT_EQ(l[2], "       | " + title + " |");
        EXPECT_EQ(l[3], rule);
        EXPECT_EQ(l[4], "");
        EXPECT_EQ(l[5], std::string(36, ' ') + "INPUT DATA");
        EXPECT_EQ(l[6], std::string(36, ' ') + "**********");
        EXPECT_EQ(l[7], e12 + "EXPERIMENTAL" + std::string(35, ' ') + "EXPERIMENTAL");
        EXPECT_EQ(l[8], c.second_heading);
        EXPECT_EQ(l[9], "");
        EXPECT_EQ(l[10], c.echo);
    }
}

TEST(ReportHeader, TwoThetaEchoOneRecordPerSearchedLine)
{
    test::TestRun t;
    t->run_input.title = std::string(70, 'T'); // only 64 characters go in the box
    t->run_input.data_kind = 2;
    // Four lines are read but three are searched, so 130.0 must not be echoed: 10 header lines + 3
    // records = 13.
    t->blnk.n_read = 4;
    t->blnk.n_lines = 3;
    const float x[] = {0, 10.0f, 12.5f, 101.25f, 130.0f};
    for (int i = 1; i <= 4; ++i) {
        t->blnk.d_obs[i] = x[i];
        t->blnk.dd_obs[i] = 0.03f;
    }
    t->nbre_en.start_time = 0;
    // Writing the header also sets start_time. This reading has to come before the call, so that
    // it and a later one bracket the stored value.
    long long before = timer();
    auto l = header_lines(t, "hdr_echo");
    EXPECT_GE(t->nbre_en.start_time, before);
    EXPECT_LE(t->nbre_en.start_time, timer());
    ASSERT_EQ(l.size(), 13u);
    EXPECT_EQ(l[2], "       | " + std::string(64, 'T') + " |");
    const std::string gap(36, ' ');
    EXPECT_EQ(l[10], std::string(11, ' ') + "    10.000" + gap + "     0.030");
    EXPECT_EQ(l[11], std::string(11, ' ') + "    12.500" + gap + "     0.030");
    EXPECT_EQ(l[12], std::string(11, ' ') + "   101.250" + gap + "     0.030");
}

} // namespace
} // namespace korvex
