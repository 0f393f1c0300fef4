// Rietlane PCR files written from a small summary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "run/run_state.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// A recording kit whose dialogs can be answered by a script: each step may
// change the dialog's items (radio choice, edit texts) and returns the
// identifier of the closing button.
class ScriptedKit : public test::RecordingKit {
public:
    // Steps are used up from the front, one per dialog, so they must be pushed in the order in
    // which the dialogs open.
    std::vector<std::function<int(Dialog&)>> script;
    int dialog_box(Dialog& dialog) override
    {
        // Once the script has run out, further dialogs get the answer of the base kit, so a test
        // scripts only the dialogs it wants to steer.
        if (script.empty()) return RecordingKit::dialog_box(dialog);
        // The step is copied out before the erase, because erasing destroys the element at the
        // front of the vector.
        auto step = script.front();
        script.erase(script.begin());
        int id = step(dialog);
        // The dialog is recorded after the step has run, so the tests see its items as answered,
        // not as first shown.
        dialogs.push_back(dialog);
        return id;
    }
};

// A run whose diffractometer dialog is answered with the conventional X-ray
// diffractometer; later dialogs answer as without a terminal.
struct ConventionalRun {
    // The kit stands before the run because the run keeps a pointer to it: members are destroyed
    // in reverse order, so the kit outlives the run.
    ScriptedKit kit;
    std::unique_ptr<Run> run = make_run();
    ConventionalRun()
    {
        run->win.kit = &kit;
        // Just one step is scripted. A second dialog in the same run finds the script empty and
        // goes to RecordingKit.
        kit.script.push_back([](Dialog& d) {
            for (auto& item : d.items)
                if (item.kind == DialogItem::RadioGroup) item.selected = 0;
            return id_ok;
        });
    }
    Run& operator*() { return *run; }
};

// The zero shift of 0.0123 comes back with its sign reversed in the PCR file, as -0.0123 in the
// zero record.
const char* const orth_line = "  4.1230  5.2340  6.3450  90.000  90.000  90.000    Orthorh.     136.91"
                              "     0.0123       35.2       40.1      20       0";
// Its zero shift of exactly 0 covers the case where reversing the sign could print a minus before
// the zero. The angle of 120 degrees checks that gamma is carried over.
const char* const hex_line = "  3.2000  3.2000  5.2000  90.000  90.000 120.000    Hexag.       46.12"
                             "     0.0000       25.0       30.0      20       0";

// Builds the summary file that creation_fichiers_pcr reads: six header records, or seven with the
// wave line, then one record per solution. The wave_line argument has to agree with
// win.wave_line_seen, since the reader takes its header length from that flag.
std::string summary_text(const std::vector<std::string>& solutions, bool wave_line, int instrm = 0)
{
    std::string s = " KORVEX CONDENSED RESULTS: \r\n";
    s += "   . input  file: x.kvx\r\n";
    s += "   . output file: x.ind\r\n";
    s += "   . INSTRM:" + std::string(instrm < 0 ? "-99" : "  " + std::to_string(instrm)) + "\r\n";
    if (wave_line) s += "   . WAVE:   1.54060  1.54440  0.50000\r\n";
    s += "    a(A)    b(A)    c(A)    alfa    beta    gama   symmetry   Volume(A3)  zero_shift "
         "      M(N)       F(N)       N     IMP\r\n";
    s += std::string(125, '-') + "\r\n";
    for (const auto& l : solutions) s += l + "\r\n";
    return s;
}

// A run of the input file dir/x.kvx with six lines from 10 to 60 degrees.
void prepare(Run& run, const fs::path& dir)
{
    auto& w = run.win;
    // The directory carries its final separator, unlike the path given by path_of, which ends in
    // the base name.
    w.work_dir = dir.string() + "/";
    w.file_base = "x";
    w.settings_path = (dir / "redazer04.ini").string();
    // Equal wavelengths matter to the expected records: with X-rays and choice 1 they give a Cthm
    // of 0.7900, while different ones give 0.
    w.wave1 = w.wave2 = 1.5406f;
    w.wave_ratio = 1.0f;
    w.instrm = 0;
    w.n_read_lines = 6;
    // The line arrays are filled from index 1, and n_read_lines is the last index in use. These
    // positions become the six background points, each with the value 0 from col4_read, when there
    // is no background file.
    for (int i = 1; i <= 6; ++i) {
        w.x_read[i] = 10.0f * static_cast<float>(i);
        w.col4_read[i] = 0.0f;
    }
    w.create_pcr = 1;
    // With the key marked as seen, the question about creating PCR files is not asked, so the
    // diffractometer dialog is the first one to answer. Tests of the question set this back to 0.
    w.pcr_key_seen = 1;
    w.create_cry = 0;
    w.create_expo = 0;
}

// Gives the common stem of the file names. For dir/x the summary is x.ucp, the background file
// x_background.xy and the output x_1.pcr, x_2.pcr and so on.
std::string path_of(const fs::path& dir) { return (dir / "x").string(); }

// The 43 records of the PCR file of the orthorhombic solution, for the
// conventional X-ray diffractometer, background from the six observed lines.
std::vector<std::string> expected_orthorhombic_pcr()
{
    // The tests address these strings by index from 0: the job flags are at 2, the wavelengths at
    // 8, the background points at 15 to 20, the zero shift at 30, the space group at 40, the
    // resolution at 45 and the cell at 48. One more or one fewer background point moves all that
    // follows. The escape \xEB is a single byte and ends at the blank after it, since a blank is
    // no hexadecimal digit.
    std::vector<std::string> e = {
        "COMM REDAZER04 solution (Automatic generated PCR file)",
        "!Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor Opt Aut",
        "   0   5   1   6   2   0   1   1   0   0   1   0   0   0   0   0   0   0   1",
        "!",
        "!Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana ",
        "   0   0   1   0   1   0   0   0   0   3   0   0   0  -2   0   0   0",
        "! >>> WARNING: Please check CTHM value  <<<",
        "! lambda1 Lambda2    Ratio   Bkpos    Wdt    Cthm     muR   AsyLim   Rpolarz",
        " 1.540600 1.540600  1.0000 40.0000  7.0000  0.7900  0.0000 30.0000  0.0000",
        "!",
        "!NCY  Eps R_at R_an R_pr R_gl     Thmin      Step     Thmax       PSD    Sent0",
        "  10 0.30 1.00 1.00 1.00 1.00",
        "!",
        "! >>> WARNING: Select manually background points to improve the quality of the "
        "background <<<",
        "!  2Theta/TOF   Background",
        "       10.000        0.000",
        "       20.000        0.000",
        "       30.000        0.000",
        "       40.000        0.000",
        "       50.000        0.000",
        "       60.000        0.000",
        "!",
        "! >>> WARNING: Extend the angular range to the whole measured pattern <<<",
        "! Excluded regions (LowT  HighT)",
        "        0.00        5.00",
        "       65.00      180.00",
        "!",
        "   0          !Number of refined parameters",
        "!",
        "!  Zero   Code   Sycos    Code   Sysin    Code  Lambda     Code",
        " -0.0123    0.0000    0.0000    0.0000    0.0000    0.0000",
        "!",
        " phase 1:",
        "!",
        "!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More",
        "   0   0   0 0.0 0.0 0.0   2   0   0   0   0        0.00   0   5   0",
        "! >>> WARNING: The following space group corresponds to the Lau\xEB group     <<<",
        "! >>> in the crystal system that has been found by ROVIZOZ06. Please check <<<",
        "! >>> carrefully possible extinctions and Bravais lattice to find the      <<<",
        "! >>> correct space group.                                                 <<<",
        "P m m m" + std::string(25, ' ') + std::string(10, ' ') + "<--Space group symbol",
        "!  Scale       Shape1      Bov     Str1     Str2     Str3    Strain-Model",
        ".10000E-03    0.25   0.0000   0.0000   0.0000   0.0000       0",
        "     0.00000    0.00     0.00     0.00     0.00     0.00",
        "!      U       V       W         X         Y     GauSiz   LorSiz Size-Model",
        "  0.0080 -0.0080  0.0090  0.0000  0.0000   0.00000   0.00000   0",
        "   0.00    0.00    0.00      0.00      0.00      0.00      0.00",
        "!     a          b         c        alpha      beta       gamma",
        "   4.123000   5.234000   6.345000  90.000000  90.000000  90.000000",
        "       0.00       0.00       0.00       0.00       0.00       0.00",
        "!  Pref1  Pref2   Asy1    Asy2    Asy3     Asy4",
        " 1.00000 0.00000 0.00000 0.00000 0.00000 0.00000",
        "    0.00    0.00    0.00    0.00    0.00    0.00",
    };
    return e;
}

void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    // The size check protects the indexing below. A failed ASSERT leaves only this helper, so the
    // calling test goes on with its own checks.
    ASSERT_EQ(got.size(), want.size());
    // The message counts records from 1, while the vector is indexed from 0: a difference at e[2]
    // is reported as record 3.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "record " << i + 1;
}

// The user asks for PCR files and picks the conventional X-ray
// diffractometer in the dialogs; two solutions give two files.
TEST(PcrFiles, InteractiveConventionalDiffractometer)
{
    auto dir = test::scratch_dir("pcr_interactive");
    ScriptedKit kit;
    auto run_ptr = make_run();
    korvex::Run& run = *run_ptr;
    run.win.kit = &kit;
    prepare(run, dir);
    // Undoes the two settings made by prepare, so that the run has to ask whether PCR files are
    // wanted.
    run.win.pcr_key_seen = 0;
    run.win.create_pcr = 0;
    test::write_file(dir / "x.ucp", summary_text({orth_line, hex_line}, false));

    // Answers the question. This step has to come before the choice of diffractometer, since the
    // dialogs open in that order.
    kit.script.push_back([](Dialog&) { return id_yes; });
    kit.script.push_back([](Dialog& d) {
        for (auto& item : d.items)
            if (item.kind == DialogItem::RadioGroup) item.selected = 0;
        return id_ok;
    });
    creation_fichiers_pcr(run, path_of(dir));

    // Both dialogs are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(kit.dialogs.size(), 2u);
    EXPECT_EQ(kit.dialogs[0].title, "REDAZER04");
    EXPECT_EQ(kit.dialogs[0].items[0].text, " Create PCR input files for Rietlane ?");
    EXPECT_EQ(kit.dialogs[1].title, "      Select your diffractometer:      ");
    // The flag was 0 before the call, so the value 1 comes from the Yes answer.
    EXPECT_EQ(run.win.create_pcr, 1);

    expect_lines(test::read_lines(dir / "x_1.pcr"), expected_orthorhombic_pcr());

    // Byte for byte: CR LF after every record, one byte 0xEB.
    std::string bytes = test::read_file(dir / "x_1.pcr");
    // The lines compared above no longer show how each record ended, so the raw bytes are compared
    // as well.
    std::string joined;
    for (const auto& l : expected_orthorhombic_pcr()) joined += l + "\r\n";
    EXPECT_EQ(bytes, joined);

    auto hex = test::read_lines(dir / "x_2.pcr");
    // The second file has as many records as the first because the background table depends on the
    // observed lines, not on the solution.
    ASSERT_EQ(hex.size(), 53u);
    // The symbol fills a field of 32 characters, followed by 10 blanks: 9 + 23 here, 7 + 25 for P
    // m m m.
    EXPECT_EQ(hex[40], "P 6/m m m" + std::string(23, ' ') + std::string(10, ' ') +
                           "<--Space group symbol");
    // A zero shift of 0 has to print without a minus sign, although the sign of the shift is
    // reversed on output.
    EXPECT_EQ(hex[30], "  0.0000    0.0000    0.0000    0.0000    0.0000    0.0000");
    EXPECT_EQ(hex[48], "   3.200000   3.200000   5.200000  90.000000  90.000000 120.000000");

    // Each message is preceded by a record of two blanks, so two files give four lines.
    std::vector<std::string> want_lines = {
        "  ", " ==> x_1.pcr file has been created (Rietlane input file)",
        "  ", " ==> x_2.pcr file has been created (Rietlane input file)"};
    EXPECT_EQ(kit.lines, want_lines);
}

// The four warning records before the space group are 78 characters each.
TEST(PcrFiles, WarningRecordsAreSeventyEightCharacters)
{
    auto e = expected_orthorhombic_pcr();
    // size() counts bytes. The record at index 36 holds the byte 0xEB and reaches 78 only because
    // that letter takes one byte; in UTF-8 it would take two.
    for (int i = 36; i <= 39; ++i) EXPECT_EQ(e[i].size(), 78u) << i;
    std::string all;
    for (const auto& r : e) all += r;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\xEB'), 1);
    // rfind gives the blank that starts " group", so one position before it is the last letter of
    // the preceding word, where the special byte must stand.
    EXPECT_EQ(e[36].find('\xEB'), e[36].rfind(" group") - 1);
}

// Without a terminal every dialog is closed without OK: the question gives
// no PCR file, and a cancelled diffractometer dialog gives none either.
TEST(PcrFiles, CancelledDialogsWriteNothing)
{
    // The value 0 leads to the question first and the value 1 straight to the diffractometer
    // dialog, so each pass cancels a different dialog.
    for (int key_seen : {0, 1}) {
        auto dir = test::scratch_dir("pcr_cancel" + std::to_string(key_seen));
        test::TestRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        // Has to follow prepare, which sets this flag to 1.
        run.win.pcr_key_seen = key_seen;
        test::write_file(dir / "x.ucp", summary_text({orth_line}, false));
        creation_fichiers_pcr(run, path_of(dir));
        EXPECT_FALSE(fs::exists(dir / "x_1.pcr"));
        EXPECT_TRUE(t.kit.lines.empty());
        // prepare leaves create_pcr at 1. Closing the question turns it to 0, while cancelling the
        // diffractometer dialog keeps the wish for PCR files and merely writes none.
        EXPECT_EQ(run.win.create_pcr, key_seen == 0 ? 0 : 1);
    }
}

// With the user's own X-ray diffractometer and the U, V, W dialog cancelled,
// no PCR file is written.
TEST(PcrFiles, OwnDiffractometerWithCancelledResolution)
{
    auto dir = test::scratch_dir("pcr_own_cancel");
    ScriptedKit kit;
    auto run_ptr = make_run();
    korvex::Run& run = *run_ptr;
    run.win.kit = &kit;
    prepare(run, dir);
    test::write_file(dir / "x.ucp", summary_text({orth_line}, false));
    kit.script.push_back([](Dialog& d) {
        // Index 2 is the third choice, the user's own X-ray diffractometer. It opens a second
        // dialog for U, V and W, which the next step cancels.
        for (auto& item : d.items)
            if (item.kind == DialogItem::RadioGroup) item.selected = 2;
        return id_ok;
    });
    kit.script.push_back([](Dialog&) { return id_cancel; });
    creation_fichiers_pcr(run, path_of(dir));
    EXPECT_FALSE(fs::exists(dir / "x_1.pcr"));
    // Checks that the second dialog was really reached; without it, the absence of a file could
    // also come from a failure before that point.
    ASSERT_EQ(kit.dialogs.size(), 2u);
    EXPECT_EQ(kit.dialogs[1].title, "Enter U,V,W instrumental resolution parameters:");
}

// An IRF file named in the settings: no dialog, the values come from it.
TEST(PcrFiles, IrfFileFromSettings)
{
    auto dir = test::scratch_dir("pcr_irf");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    // Must match the wave line that summary_text adds below, or the reader would count one header
    // record too few.
    run.win.wave_line_seen = 1;
    // Each value differs from what a run without this file would print, so the records below show
    // where it lands. The last line has no keyword and holds the resolution values.
    test::write_file(dir / "inst.irf", "Test instrument\r\n"
                                       "JOBT neutrons\r\n"
                                       "THRG 5.0 0.05 160.0\r\n"
                                       "CTHM 0.5\r\n"
                                       "GEOM psd 250.0\r\n"
                                       "PROF 7 0.5 0.1 0.2\r\n"
                                       "ASYM 0.01 0.02 25.0\r\n"
                                       "WAVE 1.2 1.3 0.4\r\n"
                                       "0.11 -0.12 0.13 0.014 0.015 0.0\r\n");
    // A named instrument file takes the place of the diffractometer dialog.
    run.win.irf_file = (dir / "inst.irf").string();
    run.win.create_expo = 1; // its dialog is cancelled: no EXPO file
    // The third solution repeats the first. It still gets its own file, since the numbering goes
    // by position in the summary and not by cell.
    test::write_file(dir / "x.ucp", summary_text({orth_line, hex_line, orth_line}, true));
    creation_fichiers_pcr(run, path_of(dir));

    // One dialog per solution is expected. A diffractometer dialog would make this count four.
    EXPECT_TRUE(t.kit.dialogs.size() == 3u); // the three EXPO dialogs only
    for (const auto& d : t.kit.dialogs) EXPECT_EQ(d.title, "Enter parameters for EXPO input file:");
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(fs::exists(dir / ("x_" + std::to_string(n) + ".pcr")));
        EXPECT_FALSE(fs::exists(dir / ("x_" + std::to_string(n) + "_expo.in")));
    }
    auto l = test::read_lines(dir / "x_1.pcr");
    ASSERT_EQ(l.size(), 53u);
    // Job is 1 because JOBT says neutrons, and Npr is the 7 that opens the PROF line. The six
    // observed lines still supply the background points.
    EXPECT_EQ(l[2], "   1   7   1   6   2   0   1   1   0   1   1   0   0   0   0   0   0   0   1");
    // The WAVE line replaces the run's own wavelengths of 1.5406 and its ratio of 1. Cthm is the
    // 0.5 of the CTHM line, and AsyLim is the third ASYM value, 25.
    EXPECT_EQ(l[8], " 1.200000 1.300000  0.4000 40.0000 10.0000  0.5000  0.0000 25.0000  0.0000");
    // The last four columns stay blank without an instrument file. Here they hold the THRG values
    // and the 250 of the GEOM line.
    EXPECT_EQ(l[11], "  10 0.30 1.00 1.00 1.00 1.00    5.0000    0.0500  160.0000    250.00");
    EXPECT_EQ(l[42], ".10000E+01    0.00   0.0000   0.0000   0.0000   0.0000       0");
    // U, V, W, X and Y are the first five numbers of the line without a keyword.
    EXPECT_EQ(l[45], "  0.1100 -0.1200  0.1300  0.0140  0.0150   0.00000   0.00000   0");
    // The first two ASYM values go to the Asy3 and Asy4 columns, while Asy1 and Asy2 stay 0.
    EXPECT_EQ(l[51], " 1.00000 0.00000 0.00000 0.00000 0.01000 0.02000");
}

// An IRF file without a resolution record still gives PCR files (choice -1,
// U to Y zero).
TEST(PcrFiles, IrfFileWithoutResolutionRecord)
{
    auto dir = test::scratch_dir("pcr_irf_empty");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    test::write_file(dir / "inst.irf", "Title only\r\nJOBT xrays\r\n");
    run.win.irf_file = (dir / "inst.irf").string();
    test::write_file(dir / "x.ucp", summary_text({orth_line}, false));
    creation_fichiers_pcr(run, path_of(dir));
    auto l = test::read_lines(dir / "x_1.pcr");
    ASSERT_EQ(l.size(), 53u);
    // The flag stays 0 without a resolution record, yet this does not stop the output: the file
    // has its full number of records.
    EXPECT_EQ(run.pcr.irf_read_ok, 0);
    // The range and PSD columns are printed as zeros, not left blank, because an instrument file
    // is in use even though it gives no such values.
    EXPECT_EQ(l[11], "  10 0.30 1.00 1.00 1.00 1.00    0.0000    0.0000    0.0000      0.00");
    EXPECT_EQ(l[45], "  0.0000  0.0000  0.0000  0.0000  0.0000   0.00000   0.00000   0");
}

// Cthm by wavelengths and choice; the neutron table.
TEST(PcrFiles, CthmAndInstrumentTable)
{
    // A kind of 0 stands for X-rays and 1 for neutrons. Choices count from 1, so the first radio
    // button, index 0 in the dialogs, gives the same records as choice 1 here.
    struct Case {
        int kind, choice;
        float wave2;
        const char* record9;
        const char* record36;
    };
    // The first three rows show that Cthm is 0.7900 only for X-rays with choice 1 and equal
    // wavelengths: a second wavelength of 1.5444 or choice 2 brings it to 0. The neutron rows
    // differ from each other only in U, V and W.
    const Case cases[] = {
        {0, 1, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  7.0000  0.7900  0.0000 30.0000  0.0000",
         "  0.0080 -0.0080  0.0090  0.0000  0.0000   0.00000   0.00000   0"},
        {0, 1, 1.5444f, " 1.540600 1.544400  1.0000 40.0000  7.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.0080 -0.0080  0.0090  0.0000  0.0000   0.00000   0.00000   0"},
        {0, 2, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  7.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.0000  0.0000  0.0020  0.0000  0.0000   0.00000   0.00000   0"},
        {1, 1, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  3.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.1130 -0.2080  0.2230  0.0000  0.0000   0.00000   0.00000   0"},
        {1, 2, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  3.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.8100 -0.2800  0.0800  0.0000  0.0000   0.00000   0.00000   0"},
        {1, 3, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  3.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.3060 -0.4680  0.2360  0.0000  0.0000   0.00000   0.00000   0"},
        {1, 4, 1.5406f, " 1.540600 1.540600  1.0000 40.0000  3.0000  0.0000  0.0000 30.0000  0.0000",
         "  0.0860 -0.2290  0.2540  0.0000  0.0000   0.00000   0.00000   0"},
    };
    // All cases write to the same c.pcr, so each call has to replace the file of the case before
    // it; appended records would fail the size check.
    auto dir = test::scratch_dir("pcr_cthm");
    for (const auto& c : cases) {
        test::TestRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        run.win.wave2 = c.wave2;
        // The writer is called directly, without get_background_points, so the test itself states
        // that there is no background table.
        run.pcr.bkg_present = 0;
        fichier_pcr_pm(run, (dir / "c.pcr").string(), c.kind, c.choice);
        auto l = test::read_lines(dir / "c.pcr");
        // Without a background table, eight records go (the warning, the column titles and six
        // points) and four come in for the background coefficients: 53 - 8 + 4 = 49. Records after
        // the coefficients therefore stand four places earlier than in the full list.
        ASSERT_EQ(l.size(), 49u);
        EXPECT_EQ(l[8], c.record9) << c.kind << " " << c.choice;
        EXPECT_EQ(l[41], c.record36) << c.kind << " " << c.choice;
        // Kind also sets the starting scale and shape: 0.0001 and 0.25 for X-rays, 1 and 0 for
        // neutrons.
        EXPECT_EQ(l[38], c.kind == 0 ? ".10000E-03    0.25   0.0000   0.0000   0.0000   0.0000       0"
                                     : ".10000E+01    0.00   0.0000   0.0000   0.0000   0.0000       0");
    }
}

// Excluded regions from positions 2 to 170: the limits are kept in (0, 180).
TEST(PcrFiles, ExcludedRegionsClamped)
{
    auto dir = test::scratch_dir("pcr_excl");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    // Entries 3 to 6 still hold the positions from prepare. The upper region has to follow
    // x_read[2], the last line counted here, and not those leftovers.
    run.win.n_read_lines = 2;
    run.win.x_read[1] = 2.0f;
    run.win.x_read[2] = 170.0f;
    run.pcr.bkg_present = 0;
    fichier_pcr_pm(run, (dir / "c.pcr").string(), 0, 1);
    auto l = test::read_lines(dir / "c.pcr");
    ASSERT_GE(l.size(), 19u);
    // Without a background table the excluded regions come at indexes 16 and 17, eight places
    // earlier than with six points. The lower region still ends above 0 and the upper one still
    // starts below 180.
    EXPECT_EQ(l[16], "        0.00        0.10");
    EXPECT_EQ(l[17], "      179.90      180.00");
}

// A background file holding only comments: no background table, the
// background coefficients follow the zero line.
TEST(PcrFiles, BackgroundFileWithOnlyComments)
{
    auto dir = test::scratch_dir("pcr_bkg_comments");
    ConventionalRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    // Both comment marks are tried, one of them after blanks. The file exists but yields no
    // points.
    test::write_file(dir / "x_background.xy", "! background points\r\n# none yet\r\n   ! indented\r\n");
    test::write_file(dir / "x.ucp", summary_text({orth_line}, false));
    creation_fichiers_pcr(run, path_of(dir));
    auto l = test::read_lines(dir / "x_1.pcr");
    ASSERT_EQ(l.size(), 49u);
    // An existing file without points does not bring back the observed lines as background,
    // although six of them are there.
    EXPECT_EQ(run.pcr.bkg_present, 0);
    // Nba is 0 instead of 6. The comparison is exact to the blank: this form of the record has one
    // more blank before Ias than the form with points.
    EXPECT_EQ(l[2], "   0   5   1   0   2   0   1   1   0   0    1   0   0   0   0   0   0   0   1");
    EXPECT_EQ(l[12], "!");
    EXPECT_EQ(l[13], "!");
    EXPECT_EQ(l[14], "! >>> WARNING: Extend the angular range to the whole measured pattern <<<");
    EXPECT_EQ(l[22], " -0.0123    0.0000    0.0000    0.0000    0.0000    0.0000");
    EXPECT_EQ(l[23], "!");
    EXPECT_EQ(l[24], "! Background coefficients");
    // The two coefficients start at 50 and 0 and stand between the zero record and the phase, a
    // block that is absent when there is a table.
    EXPECT_EQ(l[25], "   50.0");
    EXPECT_EQ(l[26], "    0.0");
    EXPECT_EQ(l[27], "!");
    EXPECT_EQ(l[28], " phase 1:");
}

// A background file: comments and blank lines passed over, unreadable rows
// passed over with a warning line, at most 500 rows kept.
TEST(PcrFiles, BackgroundFileRows)
{
    auto dir = test::scratch_dir("pcr_bkg_rows");
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    // One good row, one blank line and two unreadable rows: a text, and a position without a
    // value. The blank line is not counted in the warning.
    std::string text = "! 2theta background\r\n\r\n  12.5  101.25\r\nnot a number\r\n13.0\r\n";
    // Adds 505 good rows at 21 to 525 degrees. With the first row that makes 506, six more than
    // are kept.
    for (int i = 1; i <= 505; ++i) text += std::to_string(20 + i) + ".0 7\r\n";
    test::write_file(dir / "x_background.xy", text);
    get_background_points(run, path_of(dir));
    EXPECT_EQ(run.pcr.bkg_present, 1);
    EXPECT_EQ(run.pcr.n_bkg, 500);
    EXPECT_FLOAT_EQ(run.pcr.bkg_pos[1], 12.5f);
    EXPECT_FLOAT_EQ(run.pcr.bkg_value[1], 101.25f);
    // The unreadable rows leave no gap: the point after 12.5 is the first row of the loop.
    EXPECT_FLOAT_EQ(run.pcr.bkg_pos[2], 21.0f);
    // Loop row i is stored at index i + 1, so index 500 holds row 499, at 20 + 499 = 519 degrees.
    EXPECT_FLOAT_EQ(run.pcr.bkg_pos[500], 519.0f);
    ASSERT_EQ(t.kit.lines.size(), 4u);
    EXPECT_EQ(t.kit.lines[1],
              " ==> WARNING:     2 unreadable line(s) of the x_background.xy file passed over");
    EXPECT_EQ(t.kit.lines[3], " ==> WARNING:     6 line(s) of the x_background.xy file beyond "
                              "the first  500 background points not used");

    // The writer uses the points that get_background_points has just left in run.pcr.
    fichier_pcr_pm(run, (dir / "c.pcr").string(), 0, 1);
    auto l = test::read_lines(dir / "c.pcr");
    // 500 points in place of the six in the usual list add 494 records.
    ASSERT_EQ(l.size(), 53u + 494u);
    // The first five fields are four characters wide, so a count of 500 still leaves a blank
    // before it.
    EXPECT_EQ(l[2].substr(0, 20), "   0   5   1 500   2");
    EXPECT_EQ(l[15], "       12.500      101.250");
}

// Failures: a background file that cannot be opened, a summary file that is
// missing or whose instrument record cannot be read.
TEST(PcrFiles, ReadingErrors)
{
    {
        auto dir = test::scratch_dir("pcr_err_bkg");
        ConventionalRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        // A directory with the name of the background file exists but cannot be read as text,
        // which forces the opening error without relying on file permissions.
        fs::create_directory(dir / "x_background.xy");
        test::write_file(dir / "x.ucp", summary_text({orth_line}, false));
        EXPECT_THROW(creation_fichiers_pcr(run, path_of(dir)), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0],
                  " ! ERROR OPENING THE " + (dir / "x_background.xy").string() + " FILE !");
    }
    {
        auto dir = test::scratch_dir("pcr_err_ucp");
        ConventionalRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        // No summary file was written in this directory. The background file is missing too, but
        // that alone is no error.
        EXPECT_THROW(creation_fichiers_pcr(run, path_of(dir)), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0], " ! ERROR OPENING THE " + (dir / "x.ucp").string() + " FILE !");
    }
    {
        auto dir = test::scratch_dir("pcr_err_instrm");
        ConventionalRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        std::string s = summary_text({orth_line}, false);
        // Replaces 12 characters by 12, so only the colon turns into a blank and the other records
        // keep their places.
        s.replace(s.find("   . INSTRM:"), 12, "   . INSTRM ");
        test::write_file(dir / "x.ucp", s);
        EXPECT_THROW(creation_fichiers_pcr(run, path_of(dir)), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0],
                  " ! ERROR READING THE " + (dir / "x.ucp").string() + " FILE AT LINE  4!");
        EXPECT_FALSE(fs::exists(dir / "x_1.pcr"));
    }
    {
        auto dir = test::scratch_dir("pcr_err_header");
        ConventionalRun t;
        korvex::Run& run = *t;
        prepare(run, dir);
        // The file ends after its sixth record, so the reader fails on the seventh and reports
        // that number.
        run.win.wave_line_seen = 1; // seven header records expected, six there
        test::write_file(dir / "x.ucp", summary_text({}, false));
        EXPECT_THROW(creation_fichiers_pcr(run, path_of(dir)), ProgramEnd);
        ASSERT_FALSE(t.kit.boxes.empty());
        EXPECT_EQ(t.kit.boxes[0],
                  " ! ERROR READING THE " + (dir / "x.ucp").string() + " FILE AT LINE  7!");
    }
}

// A summary line that cannot be read is passed over; the numbering follows
// the lines of the summary file.
TEST(PcrFiles, UnreadableSummaryLinePassedOver)
{
    auto dir = test::scratch_dir("pcr_bad_line");
    ConventionalRun t;
    korvex::Run& run = *t;
    prepare(run, dir);
    // The unreadable line still uses up number 1, so the good solution becomes x_2.pcr and file
    // numbers can be matched with lines of the summary.
    test::write_file(dir / "x.ucp", summary_text({"  garbage line", orth_line}, false));
    creation_fichiers_pcr(run, path_of(dir));
    EXPECT_FALSE(fs::exists(dir / "x_1.pcr"));
    EXPECT_TRUE(fs::exists(dir / "x_2.pcr"));
}

// Checks that laue_class turns the symmetry label of a summary line into a space group symbol, and
// what it does with a label it does not know.
TEST(PcrFiles, LaueClassSymbols)
{
    const std::pair<const char*, const char*> table[] = {
        {"Cubic", "P m 3 m"}, {"Tetrag.", "P 4/m m m"}, {"Hexag.", "P 6/m m m"},
        {"Orthorh.", "P m m m"}, {"Monocl.", "P 2/m"}, {"Tricl.", "P -1"}};
    for (const auto& [label, symbol] : table) {
        std::string s;
        // The label is passed with blanks behind it, as if cut from a fixed-width column, and has
        // to match all the same.
        laue_class(std::string(label) + "   ", s);
        std::string want = symbol;
        // The symbol comes back filled with blanks to 32 characters, the width of its field in the
        // PCR record.
        want.resize(32, ' ');
        EXPECT_EQ(s, want) << label;
    }
    // An unknown label leaves the string as it was, so a caller has to give it a usable value
    // beforehand.
    std::string s = "unchanged";
    laue_class("Rhombo.", s);
    EXPECT_EQ(s, "unchanged");
}

} // namespace
} // namespace korvex
