// EXPO input files written beside the PCR files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "run/run_state.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Runs creation_fichiers_pcr with scripted dialog answers and checks the EXPO input files, the
// texts kept in the run and the console lines. Each script step answers one dialog and is then
// dropped, so the steps must stand in the order in which the dialogs open; when none is left, the
// recording kit answers. Each scripted dialog is stored before its step changes it, so the tests
// see what the user was offered.
class ScriptedKit : public test::RecordingKit {
public:
    std::vector<std::function<int(Dialog&)>> script;
    int dialog_box(Dialog& dialog) override
    {
        if (script.empty()) return RecordingKit::dialog_box(dialog);
        auto step = script.front();
        script.erase(script.begin());
        dialogs.push_back(dialog); // as offered
        return step(dialog);
    }
};

// With a = b and a different c, this solution makes the dialog offer "P 4/m m m"; the orthorhombic
// one below leads to "P m m m".
const char* const tetr_line = "  4.1230  4.1230  6.3450  90.000  90.000  90.000    Tetrag.      107.86"
                              "     0.0000       35.2       40.1      20       0";
const char* const orth_line = "  4.1230  5.2340  6.3450  90.000  90.000  90.000    Orthorh.     136.91"
                              "     0.0123       35.2       40.1      20       0";

std::string summary_text(const std::vector<std::string>& solutions)
{
    std::string s = " KORVEX CONDENSED RESULTS: \r\n   . input  file: x.kvx\r\n"
                    "   . output file: x.ind\r\n   . INSTRM:  0\r\n";
    s += "    a(A)    b(A)    c(A)    alfa    beta    gama   symmetry   Volume(A3)  zero_shift "
         "      M(N)       F(N)       N     IMP\r\n";
    s += std::string(125, '-') + "\r\n";
    for (const auto& l : solutions) s += l + "\r\n";
    return s;
}

// The run keeps only the address of the kit, so the tests declare the kit before the run, which
// makes it outlive the run.
void prepare(Run& run, const fs::path& dir, ScriptedKit& kit)
{
    auto& w = run.win;
    w.kit = &kit;
    w.work_dir = dir.string() + "/";
    w.file_base = "x";
    w.settings_path = (dir / "redazer04.ini").string();
    // Without an IRF file this wavelength reaches the EXPO file, as 1.540600.
    w.wave1 = w.wave2 = 1.5406f;
    w.wave_ratio = 1.0f;
    w.n_read_lines = 2;
    // The positions are stored from index 1, so two lines fill x_read[1] and x_read[2].
    w.x_read[1] = 10.0f;
    w.x_read[2] = 60.0f;
    w.create_pcr = 1;
    w.pcr_key_seen = 1;
    w.create_expo = 1;
    w.expo_structure = "struct";
    w.expo_cell_content = "C 4 H 9 O 6 N 1";
    // Left empty so that the first dialog offers the symbol of its solution; a text already there
    // is kept for later solutions.
    w.expo_space_group.clear();
}

// Answers the diffractometer dialog with its first button. Only the radio group is touched.
int choose_conventional(Dialog& d)
{
    for (auto& item : d.items)
        if (item.kind == DialogItem::RadioGroup) item.selected = 0;
    return id_ok;
}

// The first solution is tetragonal: the dialog offers its Laue symbol, which
// is confirmed; the second dialog opens with the first answers and is
// confirmed with every field emptied, which gives the defaults.
TEST(ExpoFiles, DialogAnswersAndDefaults)
{
    auto dir = test::scratch_dir("expo_defaults");
    ScriptedKit kit;
    auto run_ptr = make_run();
    korvex::Run& run = *run_ptr;
    prepare(run, dir, kit);
    test::write_file(dir / "x.ucp", summary_text({tetr_line, orth_line}));
    // The diffractometer dialog opens once, before the EXPO dialogs, which open once per solution:
    // three steps for two solutions.
    kit.script.push_back(choose_conventional);
    kit.script.push_back([](Dialog&) { return id_ok; });
    kit.script.push_back([](Dialog& d) {
        for (auto& item : d.items)
            if (item.kind == DialogItem::EditField) item.value = "";
        return id_ok;
    });
    creation_fichiers_pcr(run, (dir / "x").string());

    ASSERT_EQ(kit.dialogs.size(), 3u);
    const Dialog& first = kit.dialogs[1];
    EXPECT_EQ(first.title, "Enter parameters for EXPO input file:");
    ASSERT_GE(first.items.size(), 5u);
    EXPECT_EQ(first.items[0].text, " Name of the structure:");
    EXPECT_EQ(first.items[0].value, "struct");
    EXPECT_EQ(first.items[1].text, " Space group:");
    EXPECT_EQ(first.items[1].value, "P 4/m m m");
    EXPECT_EQ(first.items[2].text, " Cell contents:");
    EXPECT_EQ(first.items[2].value, "C 4 H 9 O 6 N 1");
    // The second dialog keeps the space group of the first answer.
    EXPECT_EQ(kit.dialogs[2].items[1].value, "P 4/m m m");

    std::vector<std::string> want1 = {
        "%struct  struct",
        "%job     struct",
        "%init",
        "%data",
        "   cont  C 4 H 9 O 6 N 1",
        "   wave   1.540600",
        "   cell     4.123000   4.123000   6.345000  90.000000  90.000000  90.000000",
        "   space P 4/m m m",
        "   ref2  expo.hkl",
        "%continue",
    };
    EXPECT_EQ(test::read_lines(dir / "x_1_expo.in"), want1);
    // Comparing the raw bytes also checks the CR LF at the end of each line.
    std::string joined;
    for (const auto& l : want1) joined += l + "\r\n";
    EXPECT_EQ(test::read_file(dir / "x_1_expo.in"), joined);

    // Emptied fields give the default texts, not the offered ones: the space group becomes "P 21
    // 21 21" instead of the "P 4/m m m" shown in the dialog. Wavelength and cell do not come from
    // the dialog and stay those of the run and of the second solution.
    std::vector<std::string> want2 = {
        "%struct  expo structure",
        "%job     expo structure",
        "%init",
        "%data",
        "   cont  C4 O6 H9 N1",
        "   wave   1.540600",
        "   cell     4.123000   5.234000   6.345000  90.000000  90.000000  90.000000",
        "   space P 21 21 21",
        "   ref2  expo.hkl",
        "%continue",
    };
    EXPECT_EQ(test::read_lines(dir / "x_2_expo.in"), want2);

    std::vector<std::string> lines = {
        "  ", " ==> x_1.pcr file has been created (Rietlane input file)",
        "  ", " ==> x_1_expo.in file has been created (EXPO input file)",
        "  ", " ==> x_2.pcr file has been created (Rietlane input file)",
        "  ", " ==> x_2_expo.in file has been created (EXPO input file)"};
    EXPECT_EQ(kit.lines, lines);
    // The defaults are stored back in the run, replacing the texts set by prepare.
    EXPECT_EQ(run.win.expo_structure, "expo structure");
    EXPECT_EQ(run.win.expo_space_group, "P 21 21 21");
    EXPECT_EQ(run.win.expo_cell_content, "C4 O6 H9 N1");
}

// A cancelled EXPO dialog skips that solution's EXPO file only; the space
// group offered stays in the texts.
TEST(ExpoFiles, CancelledDialogSkipsOneFile)
{
    auto dir = test::scratch_dir("expo_cancel");
    ScriptedKit kit;
    auto run_ptr = make_run();
    korvex::Run& run = *run_ptr;
    prepare(run, dir, kit);
    test::write_file(dir / "x.ucp", summary_text({orth_line, tetr_line}));
    kit.script.push_back(choose_conventional);
    // This step meets the EXPO dialog of the first solution, the orthorhombic one; its PCR file
    // must exist all the same.
    kit.script.push_back([](Dialog&) { return id_cancel; });
    kit.script.push_back([](Dialog&) { return id_ok; });
    creation_fichiers_pcr(run, (dir / "x").string());
    EXPECT_TRUE(fs::exists(dir / "x_1.pcr"));
    EXPECT_FALSE(fs::exists(dir / "x_1_expo.in"));
    EXPECT_TRUE(fs::exists(dir / "x_2.pcr"));
    auto l = test::read_lines(dir / "x_2_expo.in");
    ASSERT_EQ(l.size(), 10u);
    // The second solution is tetragonal, yet it gets the orthorhombic symbol, because the text was
    // no longer empty when its dialog opened.
    EXPECT_EQ(l[7], "   space P m m m"); // offered for the first solution, kept
}

// With an IRF file, the wavelength is the IRF file's first one.
TEST(ExpoFiles, IrfWavelength)
{
    auto dir = test::scratch_dir("expo_irf");
    ScriptedKit kit;
    auto run_ptr = make_run();
    korvex::Run& run = *run_ptr;
    prepare(run, dir, kit);
    test::write_file(dir / "i.irf", "title\r\nWAVE 1.2345 1.3 0.5\r\n0.1 0.2 0.3 0 0 0\r\n");
    run.win.irf_file = (dir / "i.irf").string();
    test::write_file(dir / "x.ucp", summary_text({orth_line}));
    // One step is enough: with an IRF file named, the diffractometer dialog does not open, and
    // this OK goes to the EXPO dialog.
    kit.script.push_back([](Dialog&) { return id_ok; });
    creation_fichiers_pcr(run, (dir / "x").string());
    auto l = test::read_lines(dir / "x_1_expo.in");
    ASSERT_EQ(l.size(), 10u);
    // The value 1.2345 from the WAVE record wins over the 1.5406 set by prepare, and the second
    // wavelength, 1.3, is not used here.
    EXPECT_EQ(l[5], "   wave   1.234500");
}

} // namespace
} // namespace korvex
