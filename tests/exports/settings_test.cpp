// Settings file: location, reading rules and the written layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exports/settings.h"
#include "run/run_state.h"
#include "test_support.h"
#include "ui/windows_module.h"

namespace fs = std::filesystem;
using namespace korvex;

namespace {

// Runs each test inside its own scratch directory with VISTORAX unset; the
// working directory and the variable are put back afterwards.
class SettingsTest : public ::testing::Test {
protected:
    // Saves the directory and the variable before changing either, so TearDown can restore them
    // and no test sees the settings of the machine.
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // be valid after unsetenv.
        if (const char* v = std::getenv("VISTORAX")) old_env_ = v;
        ::unsetenv("VISTORAX");
        // The test name is part of the directory name, which keeps the tests from finding each
        // other's files.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = test::scratch_dir(std::string("settings_") + info->name());
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // The working directory is left before it is deleted further down.
        fs::current_path(old_cwd_);
        // An empty optional means that the variable was not set at all, which differs from being
        // set to an empty text.
        if (old_env_)
            ::setenv("VISTORAX", old_env_->c_str(), 1);
        else
            ::unsetenv("VISTORAX");
        std::error_code ec;
        // With the error code argument a failed removal does not throw out of TearDown.
        fs::remove_all(dir_, ec);
    }

    // Writes `text` as the settings file of the current directory and reads it.
    void read_settings(const std::string& text)
    {
        // The current directory is searched first, so the file written here is the one that
        // get_setting_file_name finds. That call also reads the file and sets the values in win.
        test::write_file(dir_ / "redazer04.ini", text);
        get_setting_file_name(*t);
    }

    // Writes to win.settings_path, so get_setting_file_name has to be called first to set it.
    std::vector<std::string> write_and_read_back()
    {
        write_settings_file(*t);
        return test::read_lines(t->win.settings_path);
    }

    // The framework builds a new fixture for each test, so no setting passes from one test to the
    // next. Within a test the same run is read into repeatedly.
    test::TestRun t;
    fs::path dir_;

private:
    fs::path old_cwd_;
    std::optional<std::string> old_env_;
};

// The 19 records of the default file; tests index into them from 0. As EXPO is off, its three
// values are written as comments. An irf_file line, when there is one, goes in at index 10 and
// moves the rest down.
const std::vector<std::string> layout_without_file = {
    "! Setting file for REDAZER04",
    " ",
    "[REDAZER04 WINDOW]",
    "x_pos = 0.15",
    "y_pos = 0.05",
    "width = 0.70",
    "height = 0.45",
    " ",
    "[RIETLANE]",
    "create_PCR_input_file=y",
    " ",
    "[CRYSFIRE]",
    "create_CRY_input_file=y",
    "",
    "[EXPO]",
    "create_expo_input_file=n",
    "!space_group=P 21 21 21",
    "!structure=struct",
    "!cell_content=C4 H9 O6 N1",
};

// Covers the case of no settings file and no variable: the values, the path and the exact file
// that is then written.
TEST_F(SettingsTest, WithoutAnyFileTheDefaultsAreWrittenInTheCurrentDirectory)
{
    // An old path has to be replaced, or a second call would write to the wrong place.
    t->win.settings_path = "left over from an earlier call";
    get_setting_file_name(*t);
    EXPECT_EQ(t->win.settings_path, "redazer04.ini");
    EXPECT_FLOAT_EQ(t->win.win_x, 0.15f);
    EXPECT_FLOAT_EQ(t->win.win_y, 0.05f);
    EXPECT_FLOAT_EQ(t->win.win_w, 0.70f);
    EXPECT_FLOAT_EQ(t->win.win_h, 0.45f);
    EXPECT_EQ(t->win.create_pcr, 1);
    // PCR creation is on by default, but the key counts as not seen because no file held it.
    EXPECT_EQ(t->win.pcr_key_seen, 0);
    EXPECT_EQ(t->win.create_cry, 1);
    EXPECT_EQ(t->win.create_expo, 0);
    EXPECT_EQ(t->win.irf_file, "");

    write_settings_file(*t);
    EXPECT_EQ(test::read_lines(dir_ / "redazer04.ini"), layout_without_file);
    // Records end in CR LF.
    std::string raw = test::read_file(dir_ / "redazer04.ini");
    // The 28 characters of the first record plus CR LF make 30.
    EXPECT_EQ(raw.substr(0, 30), "! Setting file for REDAZER04\r\n");
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

// Sets the variable to a directory with a file of its own, to show that the current directory
// comes first: x_pos is 0.2 from here and not 0.3 from there.
TEST_F(SettingsTest, FileInTheCurrentDirectoryIsFoundAndRewrittenThere)
{
    fs::path other = test::scratch_dir("settings_vistorax_other");
    test::write_file(other / "redazer04.ini", "x_pos = 0.3\n");
    ::setenv("VISTORAX", other.c_str(), 1);
    read_settings("x_pos = 0.2\n");
    EXPECT_TRUE(fs::equivalent(t->win.settings_path, dir_ / "redazer04.ini"));
    // The last 14 characters include the separator, so a file that was found is stored with its
    // directory, unlike the bare name used when there is none.
    EXPECT_EQ(t->win.settings_path.substr(t->win.settings_path.size() - 14), "/redazer04.ini");
    EXPECT_FLOAT_EQ(t->win.win_x, 0.2f);
    fs::remove_all(other);
}

// Checks that a final separator in the variable is not doubled in the path, and that the directory
// is kept as the place to write even when it holds no file.
TEST_F(SettingsTest, VistoraxDirectoryIsUsedWithOrWithoutItsFinalSeparator)
{
    fs::path other = test::scratch_dir("settings_vistorax");
    test::write_file(other / "redazer04.ini", "x_pos = 0.3\ncreate_PCR_input_file=n\n");
    for (std::string value : {other.string(), other.string() + "/"}) {
        ::setenv("VISTORAX", value.c_str(), 1);
        get_setting_file_name(*t);
        EXPECT_EQ(t->win.settings_path, other.string() + "/redazer04.ini") << value;
        EXPECT_FLOAT_EQ(t->win.win_x, 0.3f);
        EXPECT_EQ(t->win.create_pcr, 0);
        EXPECT_EQ(t->win.pcr_key_seen, 1);
    }
    // No file there: the defaults without a file, and the file is written there.
    fs::remove(other / "redazer04.ini");
    get_setting_file_name(*t);
    EXPECT_EQ(t->win.settings_path, other.string() + "/redazer04.ini");
    // The file read before had set this to 0. The default of 1 has to return once the file is
    // gone.
    EXPECT_EQ(t->win.create_pcr, 1);
    write_settings_file(*t);
    EXPECT_EQ(test::read_lines(other / "redazer04.ini"), layout_without_file);
    EXPECT_FALSE(fs::exists(dir_ / "redazer04.ini"));
    fs::remove_all(other);
}

// An empty value must not lead to the path /redazer04.ini in the root directory.
TEST_F(SettingsTest, EmptyVistoraxCountsAsNotSet)
{
    ::setenv("VISTORAX", "", 1);
    get_setting_file_name(*t);
    EXPECT_EQ(t->win.settings_path, "redazer04.ini");
}

// Positions count from 0 to 0.5; others fall back to 0.15 and 0.05. A missing width is 1 - 2x and
// a missing height 1 - 2y, so y at 0.05 gives 0.90. A given size loses its minus sign and is cut
// at 1 minus the position: width 0.9 at x 0.15 becomes 0.85. The height of 0.45 applies only when
// there is no file.
TEST_F(SettingsTest, WindowValuesAreBoundedAsTheRulesSay)
{
    struct Case {
        const char* text;
        float x, y, w, h;
    } cases[] = {
        // Out of range positions fall back; missing sizes follow the position.
        {"x_pos = 0.7\n", 0.15f, 0.05f, 0.70f, 0.90f},
        {"x_pos = -0.01\ny_pos = 0.51\n", 0.15f, 0.05f, 0.70f, 0.90f},
        {"x_pos = 0.5\ny_pos = 0\n", 0.5f, 0.0f, 0.0f, 1.0f},
        {"x_pos = 0.15\nwidth = -0.6\n", 0.15f, 0.05f, 0.6f, 0.9f},
        {"x_pos = 0.15\nwidth = 0.9\n", 0.15f, 0.05f, 0.85f, 0.9f},
        {"y_pos = 0.3\nheight = 0.8\n", 0.15f, 0.3f, 0.7f, 0.7f},
        {"y_pos = 0.3\nheight = -0.5\n", 0.15f, 0.3f, 0.7f, 0.5f},
        // Unreadable or empty values count as missing.
        {"x_pos = abc\nwidth =\nheight\n", 0.15f, 0.05f, 0.7f, 0.9f},
        {"x_pos = nan\ny_pos = inf\nwidth = nan\n", 0.15f, 0.05f, 0.7f, 0.9f},
        // Keys in any case, anywhere in the line, after blanks; comments skipped.
        {"   X_POS = 0.2\n! y_pos = 0.4\n# width = 0.1\nmy HEIGHT is = 0.3\n", 0.2f, 0.05f,
         0.6f, 0.3f},
        // The first line holding the key wins.
        {"x_pos = 0.1\nx_pos = 0.4\n", 0.1f, 0.05f, 0.8f, 0.9f},
    };
    // All cases go through one run, so a value missing from a text must be set afresh and not kept
    // from the case before.
    for (const auto& c : cases) {
        read_settings(c.text);
        EXPECT_FLOAT_EQ(t->win.win_x, c.x) << c.text;
        EXPECT_FLOAT_EQ(t->win.win_y, c.y) << c.text;
        EXPECT_FLOAT_EQ(t->win.win_w, c.w) << c.text;
        EXPECT_FLOAT_EQ(t->win.win_h, c.h) << c.text;
    }
}

// A file without the create keys turns everything off, whereas no file at all turns PCR and CRY
// on. For PCR the key counts as seen with the answer n as well, but not when its value is blank.
TEST_F(SettingsTest, CreateFlagsFollowTheirKeys)
{
    struct Case {
        const char* text;
        int pcr, pcr_seen, cry, expo;
    } cases[] = {
        // A file without the keys: nothing is created.
        {"x_pos = 0.2\n", 0, 0, 0, 0},
        {"create_CRY_input_file = Yes\n", 0, 0, 1, 0},
        {" create_cry_input_file = no\n", 0, 0, 0, 0},
        {"create_PCR_input_file=n\n", 0, 1, 0, 0},
        {"CREATE_PCR_INPUT_FILE='y'\n", 1, 1, 0, 0},
        // Without "=" or with nothing after it the key counts as missing.
        {"create_PCR_input_file\n", 0, 0, 0, 0},
        {"create_PCR_input_file=\n", 0, 0, 0, 0},
        {"create_PCR_input_file=   \n", 0, 0, 0, 0},
        {"! create_expo_input_file=y\n", 0, 0, 0, 0},
        {"# create_expo_input_file=y\ncreate_expo_input_file=   y\n", 0, 0, 0, 1},
        {"create_expo_input_file=\n", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        read_settings(c.text);
        EXPECT_EQ(t->win.create_pcr, c.pcr) << c.text;
        EXPECT_EQ(t->win.pcr_key_seen, c.pcr_seen) << c.text;
        EXPECT_EQ(t->win.create_cry, c.cry) << c.text;
        EXPECT_EQ(t->win.create_expo, c.expo) << c.text;
    }
}

// The answer is what follows the first equals sign, past blanks and an opening quote: for "key =
// x=y" it begins with x and sets nothing. As the flag is never cleared, a caller has to set it to
// 0 first.
TEST(GetCreateAnswer, SetsOnlyOnAnAnswerBeginningWithY)
{
    struct Case {
        const char* line;
        int before, after;
    } cases[] = {
        {"key=yes", 0, 1},      {"key = Y", 0, 1},  {"key='yes please'", 0, 1},
        {"key=n", 0, 0},        {"key=n", 1, 1}, // never cleared
        {"key=", 0, 0},         {"key", 0, 0},      {"key =   ", 1, 1},
        {"key = x=y", 0, 0},    {"a=b=y", 0, 0},
    };
    for (const auto& c : cases) {
        // Works on a copy, since the function changes the flag through its argument.
        int flag = c.before;
        get_create_answer(c.line, flag);
        EXPECT_EQ(flag, c.after) << c.line;
    }
}

// A name without a file behind it is cleared on reading, so the rewritten file has the same number
// of records as the default layout, with no irf_file line.
TEST_F(SettingsTest, MissingIrfFileIsDroppedAndNotWrittenBack)
{
    read_settings("[RIETLANE]\ncreate_PCR_input_file=y\nirf_file=no_such_file.irf\n");
    EXPECT_EQ(t->win.irf_file, "");
    EXPECT_EQ(t->win.create_pcr, 1);
    auto lines = write_and_read_back();
    for (const auto& l : lines) EXPECT_EQ(l.find("irf_file"), std::string::npos) << l;
    EXPECT_EQ(lines.size(), layout_without_file.size());
}

TEST_F(SettingsTest, ExistingIrfFileIsKeptWithItsOwnCaseAndWrittenBack)
{
    test::write_file(dir_ / "Inst_D2B.IRF", "! instrument\n");
    read_settings("create_PCR_input_file=y\nIRF_FILE = Inst_D2B.IRF\n");
    // The key is matched in any case, but the file name keeps its own, which matters where file
    // names are case sensitive.
    EXPECT_EQ(t->win.irf_file, "Inst_D2B.IRF");
    auto lines = write_and_read_back();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[9], "create_PCR_input_file=y");
    EXPECT_EQ(lines[10], "irf_file=Inst_D2B.IRF");
    EXPECT_EQ(lines[11], " ");

    // A quoted name with blanks.
    test::write_file(dir_ / "my inst.irf", "");
    // The quotes are removed and the blank inside the name stays. An empty file is enough here, as
    // only its existence counts.
    read_settings("irf_file='my inst.irf'\n");
    EXPECT_EQ(t->win.irf_file, "my inst.irf");
}

// Reads three files in turn, which also shows that the values of the second do not survive into
// the third.
TEST_F(SettingsTest, ExpoValuesAreReadOnlyWhenExpoIsAsked)
{
    // Not asked: the values keep their defaults and the comments are written.
    read_settings("create_expo_input_file=n\nstructure=mine\ncell_content=C 6\n");
    EXPECT_EQ(t->win.expo_structure, "struct");
    EXPECT_EQ(t->win.expo_cell_content, "C 4 H 9 O 6 N 1");
    EXPECT_EQ(t->win.expo_space_group, "");

    // Asked: the values come in lower case, cell content and space group
    // being the whole rest of their lines.
    read_settings("[EXPO]\ncreate_expo_input_file=y\nspace_group=P 21/c  \n"
                  "structure=MyPhase extra\ncell_content=C 6 H 6\n");
    EXPECT_EQ(t->win.create_expo, 1);
    // The structure name is only the first word, so "extra" is dropped, while cell content and
    // space group keep their inner blanks and lose those at the end.
    EXPECT_EQ(t->win.expo_structure, "myphase");
    EXPECT_EQ(t->win.expo_cell_content, "c 6 h 6");
    EXPECT_EQ(t->win.expo_space_group, "p 21/c");
    auto lines = write_and_read_back();
    // The count stays at 19, because the three values take the places of their commented forms.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[14], "[EXPO]");
    EXPECT_EQ(lines[15], "create_expo_input_file=y");
    EXPECT_EQ(lines[16], "space_group=p 21/c");
    EXPECT_EQ(lines[17], "structure=myphase");
    EXPECT_EQ(lines[18], "cell_content=c 6 h 6");

    // Asked, values missing: the defaults.
    read_settings("create_expo_input_file=y\nstructure=\n");
    EXPECT_EQ(t->win.expo_structure, "struct");
    EXPECT_EQ(t->win.expo_cell_content, "C 4 H 9 O 6 N 1");
    EXPECT_EQ(t->win.expo_space_group, "");
}

// Starts from values that two decimals hold exactly as typed and that lie within the bounds, so
// neither rounding nor limiting can change them on the way back.
TEST_F(SettingsTest, WrittenFileReadsBackToTheSameValues)
{
    read_settings("x_pos = 0.25\ny_pos = 0.1\nwidth = 0.5\nheight = 0.6\n"
                  "create_PCR_input_file=n\ncreate_CRY_input_file=y\n");
    auto lines = write_and_read_back();
    ASSERT_GT(lines.size(), 13u);
    EXPECT_EQ(lines[3], "x_pos = 0.25");
    EXPECT_EQ(lines[4], "y_pos = 0.10");
    EXPECT_EQ(lines[5], "width = 0.50");
    EXPECT_EQ(lines[6], "height = 0.60");
    EXPECT_EQ(lines[9], "create_PCR_input_file=n");
    EXPECT_EQ(lines[12], "create_CRY_input_file=y");

    // This second reading takes its values from the file just written, not from the text above.
    get_setting_file_name(*t);
    EXPECT_FLOAT_EQ(t->win.win_x, 0.25f);
    EXPECT_FLOAT_EQ(t->win.win_y, 0.1f);
    EXPECT_FLOAT_EQ(t->win.win_w, 0.5f);
    EXPECT_FLOAT_EQ(t->win.win_h, 0.6f);
    EXPECT_EQ(t->win.create_pcr, 0);
    EXPECT_EQ(t->win.pcr_key_seen, 1);
    EXPECT_EQ(t->win.create_cry, 1);
    EXPECT_EQ(t->win.create_expo, 0);
}

// A directory with the name of the settings file makes reading fail. The height of 0.45 shows that
// this counts as having no file, since a file lacking the key would give 0.90.
TEST_F(SettingsTest, UnreadableSettingsFileGivesTheDefaultsWithoutAFile)
{
    fs::create_directory(dir_ / "redazer04.ini");
    get_setting_file_name(*t);
    EXPECT_FLOAT_EQ(t->win.win_x, 0.15f);
    EXPECT_FLOAT_EQ(t->win.win_w, 0.70f);
    EXPECT_FLOAT_EQ(t->win.win_h, 0.45f);
    EXPECT_EQ(t->win.create_pcr, 1);
    EXPECT_EQ(t->win.create_cry, 1);
    // Writing there fails quietly.
    write_settings_file(*t);
    EXPECT_TRUE(fs::is_directory(dir_ / "redazer04.ini"));
}

// The program saves its settings when the final dialog closes, so stop_box has to write the file
// before it throws ProgramEnd.
TEST_F(SettingsTest, FinalDialogButtonWritesTheSettingsFile)
{
    read_settings("x_pos = 0.2\ncreate_CRY_input_file=n\n");
    t->win.win_x = 0.3f; // moved during the run
    EXPECT_THROW(stop_box(*t), ProgramEnd);
    auto lines = test::read_lines(dir_ / "redazer04.ini");
    ASSERT_EQ(lines.size(), 19u);
    // The written position is the one changed in memory, not the 0.2 read from the file.
    EXPECT_EQ(lines[3], "x_pos = 0.30");
    // The file read at the start had no PCR key, which turned the flag off. It is now written out
    // as n, so the next reading will count the key as seen.
    EXPECT_EQ(lines[9], "create_PCR_input_file=n");
    EXPECT_EQ(lines[12], "create_CRY_input_file=n");
}

} // namespace
