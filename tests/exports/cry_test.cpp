// CELREF files and the Crysfire summary file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "run/run_state.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Checks the CELREF and Crysfire output by writing a made-up condensed summary, running
// creation_fichiers_cry on it and comparing the files, the console lines and the error boxes with
// fixed texts. A test prepares the run, writes x.ucp in its scratch directory and passes that path
// without the extension, to which the routine adds its own endings. The last test starts the whole
// program instead and looks at its exit status, its output and the files left in the directory.
std::string summary_text(const std::vector<std::string>& solutions, bool wave_line)
{
    std::string s = " KORVEX CONDENSED RESULTS: \r\n   . input  file: x.kvx\r\n"
                    "   . output file: x.ind\r\n   . INSTRM:-99\r\n";
    if (wave_line) s += "   . WAVE:   1.54060  1.54440  0.50000\r\n";
    s += "    a(A)    b(A)    c(A)    alfa    beta    gama   symmetry   Volume(A3)  zero_shift "
         "      M(N)       F(N)       N     IMP\r\n";
    s += std::string(125, '-') + "\r\n";
    for (const auto& l : solutions) s += l + "\r\n";
    return s;
}

// The volume 1234.57 is deliberately easy to trace: the cell itself gives about 46.11, so the
// 1234.570 expected in the Crysfire record can only come from the volume column, not from a
// calculation on a, b and c.
const char* const hex_line = "  3.2000  3.2000  5.2000  90.000  90.000 120.000    Hexag.     1234.57"
                             "     0.0000       35.2       40.1      20       0";
// N is 8 and M(N) is 123.4 here, so the Crysfire record must start with a padded " 8" followed by
// "  123.40" in eight columns.
const char* const mono_line = "  9.1230  5.2340  7.3450  90.000 101.250  90.000    Monocl.     342.11"
                              "    -0.0100      123.4       88.8       8       2";

void prepare(Run& run, const fs::path& dir)
{
    auto& w = run.win;
    w.work_dir = dir.string() + "/";
    w.file_base = "x";
    // Ending a run through the stop box writes the settings file, so its path is kept inside the
    // scratch directory. The error cases below reach that point.
    w.settings_path = (dir / "redazer04.ini").string();
    w.instrm = -99;
    w.create_cry = 1;
    // Switched on although no PCR file is expected: the first test checks that
    // creation_fichiers_cry writes none even with this flag set.
    w.create_pcr = 1;
}

// An empty string counts as all digits, so callers must pass pieces of known length. The cast is
// needed because isdigit is undefined for negative char values.
bool all_digits(const std::string& s)
{
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A hexagonal and a monoclinic solution, summary file without the
// wavelength line.
TEST(CryFiles, CelrefFilesAndCrysfireSummary)
{
    auto dir = test::scratch_dir("cry_two");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    test::write_file(dir / "x.ucp", summary_text({hex_line, mono_line}, false));
    // The path has no extension: x.ucp is read, and x_1.cry, x_2.cry and x_korvex_cell.sum are
    // written beside it.
    creation_fichiers_cry(run, (dir / "x").string());

    std::vector<std::string> hex = {"Korvex04 solution: 1 (Automatic generated CRY file)", "HEXA",
                                    "P6/mmm",
                                    "    3.2000    3.2000    5.2000   90.0000   90.0000  120.0000"};
    EXPECT_EQ(test::read_lines(dir / "x_1.cry"), hex);
    // The comparison by lines does not show the line ends, so the raw bytes are compared as well;
    // each line, the last one included, must end in CR LF.
    std::string joined;
    for (const auto& l : hex) joined += l + "\r\n";
    EXPECT_EQ(test::read_file(dir / "x_1.cry"), joined);

    std::vector<std::string> mono = {"Korvex04 solution: 2 (Automatic generated CRY file)", "MONO",
                                     "P2/m",
                                     "    9.1230    5.2340    7.3450   90.0000  101.2500   90.0000"};
    EXPECT_EQ(test::read_lines(dir / "x_2.cry"), mono);

    auto sum = test::read_lines(dir / "x_korvex_cell.sum");
    ASSERT_EQ(sum.size(), 2u);
    // Columns: N 1-2, M 3-10, V 11-21, 1.00 22-27, P 29, REDAZER04 33-41,
    // date 43-50, time 52-59, blanks 60-66, a b c 67-93, angles 94-117.
    const std::string& r = sum[0];
    // Fixed columns are cut out below, so a wrong length stops the test here before a substr could
    // start past the end and throw.
    ASSERT_EQ(r.size(), 117u);
    EXPECT_EQ(r.substr(0, 2), "20");
    EXPECT_EQ(r.substr(2, 8), "   35.20");
    EXPECT_EQ(r.substr(10, 11), "   1234.570");
    EXPECT_EQ(r.substr(21, 6), "  1.00");
    EXPECT_EQ(r.substr(27, 2), " P");
    EXPECT_EQ(r.substr(29, 12), "   REDAZER04");
    EXPECT_EQ(r[41], ' ');
    // Date and time come from the clock, so only their shape is checked: two digits, a separator,
    // two digits, a separator, two digits.
    EXPECT_TRUE(all_digits(r.substr(42, 2)) && r[44] == '/' && all_digits(r.substr(45, 2)) &&
                r[47] == '/' && all_digits(r.substr(48, 2)))
        << r.substr(42, 8);
    EXPECT_EQ(r[50], ' ');
    EXPECT_TRUE(all_digits(r.substr(51, 2)) && r[53] == ':' && all_digits(r.substr(54, 2)) &&
                r[56] == ':' && all_digits(r.substr(57, 2)))
        << r.substr(51, 8);
    EXPECT_EQ(r.substr(59, 7), std::string(7, ' '));
    // Three lengths of nine columns and three angles of eight make 51, which added to the 66
    // columns before them gives the record length of 117.
    EXPECT_EQ(r.substr(66), "   3.2000   3.2000   5.2000  90.000  90.000 120.000");
    EXPECT_EQ(sum[1].substr(0, 21), " 8  123.40    342.110");
    EXPECT_EQ(sum[1].substr(66), "   9.1230   5.2340   7.3450  90.000 101.250  90.000");

    // A blank line precedes each message, and one more closes the list after the Crysfire message,
    // which comes after those of all the CELREF files.
    std::vector<std::string> lines = {
        "  ", " ==> x_1.cry file has been created (CELREF format)",
        "  ", " ==> x_2.cry file has been created (CELREF format)",
        "  ", " ==> x_korvex_cell.sum file has been created (Crysfire summary file)", "  "};
    EXPECT_EQ(t.kit.lines, lines);
    EXPECT_FALSE(fs::exists(dir / "x_1.pcr"));
}

// Twelve solutions with the wavelength line: the twelfth file carries 12.
// An N of 100 or more does not fit its two columns.
TEST(CryFiles, TwelveSolutionsWithWavelengthLine)
{
    auto dir = test::scratch_dir("cry_twelve");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    run.win.wave_line_seen = 1;
    std::vector<std::string> sols(11, hex_line);
    // Same cell as the others but with N = 100, one digit too many for the two columns checked at
    // the end.
    sols.push_back("  3.2000  3.2000  5.2000  90.000  90.000 120.000    Hexag.       46.12"
                   "     0.0000       35.2       40.1     100       0");
    test::write_file(dir / "x.ucp", summary_text(sols, true));
    creation_fichiers_cry(run, (dir / "x").string());
    auto l = test::read_lines(dir / "x_12.cry");
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "Korvex04 solution: 12 (Automatic generated CRY file)");
    auto sum = test::read_lines(dir / "x_korvex_cell.sum");
    ASSERT_EQ(sum.size(), 12u);
    // A number too wide for its field is shown as asterisks, as in Fortran output, so the columns
    // after it do not shift.
    EXPECT_EQ(sum[11].substr(0, 2), "**");
}

// Nothing without create_cry; a missing summary file or a short header ends
// the run with the reading message.
TEST(CryFiles, FlagAndReadingErrors)
{
    {
        auto dir = test::scratch_dir("cry_off");
        test::TestRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        run.win.create_cry = 0;
        // A valid summary is present, so the missing files and messages can only be due to the
        // flag.
        test::write_file(dir / "x.ucp", summary_text({hex_line}, false));
        creation_fichiers_cry(run, (dir / "x").string());
        EXPECT_FALSE(fs::exists(dir / "x_1.cry"));
        EXPECT_FALSE(fs::exists(dir / "x_korvex_cell.sum"));
        EXPECT_TRUE(t.kit.lines.empty());
    }
    {
        auto dir = test::scratch_dir("cry_missing");
        test::TestRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        // The summary file was never written. The reading error does not return; in the tests the
        // end of the program arrives as a ProgramEnd exception, which lets the boxes and the exit
        // status be checked afterwards.
        EXPECT_THROW(creation_fichiers_cry(run, (dir / "x").string()), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0], " ! ERROR OPENING THE " + (dir / "x.ucp").string() + " FILE !");
        EXPECT_EQ(run.win.exit_status, 1);
    }
    {
        auto dir = test::scratch_dir("cry_short");
        test::TestRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        test::write_file(dir / "x.ucp", " KORVEX CONDENSED RESULTS: \r\n   . input  file: x.kvx\r\n");
        // The Crysfire file of an earlier run is left as it was.
        test::write_file(dir / "x_korvex_cell.sum", "earlier run\n");
        EXPECT_THROW(creation_fichiers_cry(run, (dir / "x").string()), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0],
                  " ! ERROR READING THE " + (dir / "x.ucp").string() + " FILE AT LINE  3!");
        EXPECT_EQ(test::read_file(dir / "x_korvex_cell.sum"), "earlier run\n");
    }
}

// Batch runs of the program (no terminal, every dialog closed without OK).
// Without a settings file the CELREF and Crysfire files are written and the
// Rietlane question is answered No; with a settings file that names an IRF
// file and asks for PCR files, the PCR file is written without a dialog.
TEST(CryFiles, BatchRuns)
{
    std::string ceo2 = test::read_file(test::source_path("examples/ex_ceo2.kvx"));
    // Cubic search only, with an instrument line after the first line.
    auto nl = ceo2.find('\n');
    std::string rest = ceo2.substr(nl + 1);
    // Only the text up to the newline is replaced; the newline stays, so the following lines of
    // the example keep their order.
    rest.replace(0, rest.find('\n'), "15 2 1 0 0 0 0 0");
    const std::string input = "CeO2 batch export run\n! INSTRM:  0\nCeO2 ceria\n" + rest;
    {
        auto dir = test::scratch_dir("cry_batch");
        test::write_file(dir / "ceo2.kvx", input);
        std::string out, err;
        int status = test::run_program(dir, {"ceo2.kvx"}, out, err);
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(fs::exists(dir / "ceo2_1.cry")) << out;
        EXPECT_TRUE(fs::exists(dir / "ceo2_korvex_cell.sum"));
        EXPECT_FALSE(fs::exists(dir / "ceo2_1.pcr"));
        auto l = test::read_lines(dir / "ceo2_1.cry");
        ASSERT_EQ(l.size(), 4u);
        EXPECT_EQ(l[1], "CUBI");
        EXPECT_EQ(l[2], "Pm3m");
        EXPECT_NE(out.find(" ==> ceo2_korvex_cell.sum file has been created (Crysfire summary file)"),
                  std::string::npos);
    }
    {
        auto dir = test::scratch_dir("pcr_batch");
        test::write_file(dir / "ceo2.kvx", input);
        test::write_file(dir / "inst.irf", "CeO2 test instrument\r\nJOBT xrays\r\n"
                                           "WAVE 1.540598 1.540598 0.0\r\n"
                                           "0.004 -0.003 0.005 0.0 0.0 0.0\r\n");
        test::write_file(dir / "redazer04.ini", "[RIETLANE]\r\ncreate_PCR_input_file=y\r\n"
                                                "irf_file=inst.irf\r\n[CRYSFIRE]\r\n"
                                                "create_CRY_input_file=n\r\n");
        std::string out, err;
        int status = test::run_program(dir, {"ceo2.kvx"}, out, err);
        EXPECT_EQ(status, 0) << err;
        EXPECT_FALSE(fs::exists(dir / "ceo2_1.cry"));
        EXPECT_FALSE(fs::exists(dir / "ceo2_korvex_cell.sum"));
        auto l = test::read_lines(dir / "ceo2_1.pcr");
        // This guards the index counted from the end below, which would wrap around for a file of
        // fewer than eight lines.
        ASSERT_GT(l.size(), 45u) << out;
        EXPECT_EQ(l[0], "COMM REDAZER04 solution (Automatic generated PCR file)");
        // U, V and W are those of the last record of inst.irf: 0.004, -0.003 and 0.005, written
        // with four decimals.
        EXPECT_EQ(l[l.size() - 8], "  0.0040 -0.0030  0.0050  0.0000  0.0000   0.00000   0.00000   0");
        EXPECT_NE(out.find(" ==> ceo2_1.pcr file has been created (Rietlane input file)"),
                  std::string::npos);
        // The IRF name must still be in the settings file after the program has ended, so that the
        // next run finds it.
        EXPECT_NE(test::read_file(dir / "redazer04.ini").find("irf_file=inst.irf"), std::string::npos);
    }
}

} // namespace
} // namespace korvex
