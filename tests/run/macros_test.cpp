// Text utilities of the module macros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/macros.h"
#include "run/text_records.h"

using namespace korvex;

namespace {

// Checks of the text helpers on small inputs with known results. Outputs are given values that no
// case expects before the call, so a helper that leaves its output unset fails. Helpers that edit
// text in place keep its length and fill the freed columns with blanks, and the expected strings
// count those blanks. The keyword search carries state between calls through the read position of
// its TextIn, so the order of its calls matters.
TEST(MacrosTest, GetNameDirectory)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"C:\\a\\b.kvx", "C:\\a\\", "b.kvx"},
        {"C:\\a\\b.kvx    ", "C:\\a\\", "b.kvx"},
        {"data/run1/x.kvx", "data/run1/", "x.kvx"},
        {"d:\\w/mixed\\y.in", "d:\\w/mixed\\", "y.in"},
        {"plain.kvx", "", "plain.kvx"},
        {"C:\\dir\\", "C:\\dir\\", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that an empty directory or name is really written: "plain.kvx"
        // must clear dir, and "C:\dir\" must clear name.
        std::string name = "old", dir = "old";
        get_name_directory(c.path, name, dir);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(MacrosTest, LowerCaseTouchesOnlyLetters)
{
    // '@' and '[' stand just before 'A' and just after 'Z' in ASCII, so a range test wrong by one
    // at either end would change them.
    std::string t = "X_POS = 0.2 Ab;Z@[";
    lower_case(t);
    EXPECT_EQ(t, "x_pos = 0.2 ab;z@[");
}

TEST(MacrosTest, NombreDeColonnes)
{
    struct Case {
        std::string text;
        int count;
        std::string adjusted;
    };
    // Leading blanks move to the end: " 1 2 3" becomes "1 2 3 ", still six characters. Runs of
    // blanks and a tab each separate columns once, and blank or empty text still counts as one
    // column.
    const std::vector<Case> cases = {
        {"  0.03  10.   ", 2, "0.03  10.     "},
        {"21.368", 1, "21.368"},
        {"      ", 1, "      "},
        {"", 1, ""},
        {" 1 2 3", 3, "1 2 3 "},
        {"1\t2  3", 3, "1\t2  3"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        int n = -1;
        nombre_de_colonnes(t, n);
        EXPECT_EQ(n, c.count) << '"' << c.text << '"';
        EXPECT_EQ(t, c.adjusted) << '"' << c.text << '"';
    }
}

TEST(MacrosTest, RechercheSkipsCommentsAndReturnsLowerCaseLine)
{
    TextIn in;
    in.open_text("! x_pos = 9\r\n   # X_POS = 8\r\nY_POS = 1\r\n  X_POS = 0.2\r\nx_pos = 5\r\n");
    int found = -1;
    std::string line;
    recherche(in, "X_POS", found, line);
    EXPECT_EQ(found, 1);
    // The line comes back padded with blanks to 256 characters, without its leading blanks, which
    // is why the text compared below starts at column 0.
    EXPECT_EQ(line.size(), 256u);
    EXPECT_EQ(line.substr(0, 12), "x_pos = 0.2 ");
    // the search goes on from the current position
    recherche(in, "x_pos", found, line);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(line.substr(0, 10), "x_pos = 5 ");
    // Both matching lines are used up by now, so this search reaches the end of the text and
    // reports 0.
    recherche(in, "x_pos", found, line);
    EXPECT_EQ(found, 0);
    // the caller repositions the file
    in.rewind();
    recherche(in, "y_pos", found, line);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(line.substr(0, 9), "y_pos = 1");
    in.rewind();
    recherche(in, "absent", found, line);
    EXPECT_EQ(found, 0);
}

TEST(MacrosTest, TransfVariableTextFormate)
{
    struct Case {
        float value;
        int decimals;
        const char* format;
        const char* text;
    };
    // The width covers sign, digits and point: -1.25 takes five characters with two decimals,
    // hence (F5.2). Values without decimals use the integer form, so -40 gives (I3).
    const std::vector<Case> cases = {
        {12.5f, 1, "(F4.1)", "12.5"},
        {3.0f, 0, "(I1)", "3"},
        {0.0025f, 4, "(F6.4)", "0.0025"},
        {-1.25f, 2, "(F5.2)", "-1.25"},
        {0.0f, 0, "(I1)", "0"},
        {-40.0f, 0, "(I3)", "-40"},
        {1.00001f, 5, "(F7.5)", "1.00001"},
        {0.1f, 1, "(F3.1)", "0.1"},
        {123456.0f, 0, "(I6)", "123456"},
    };
    for (const Case& c : cases) {
        int d = -1;
        determ_format(c.value, d);
        EXPECT_EQ(d, c.decimals) << c.value;
        std::string fmt;
        // The expected count is passed, not d, so a wrong result of determ_format does not also
        // fail this check.
        format_ecriture(c.value, c.decimals, fmt);
        EXPECT_EQ(fmt, c.format) << c.value;
        std::string text;
        transf_variable_text_formate(c.value, text);
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST(MacrosTest, ChaineSansBlanc)
{
    // The blank inside the formula is closed up and reappears at the end, so the text keeps its
    // eight characters.
    std::string t = "C4 H9   ";
    chaine_sans_blanc(t);
    EXPECT_EQ(t, "C4H9    ");
    std::string e = "   ";
    chaine_sans_blanc(e);
    EXPECT_EQ(e, "   ");
}

} // namespace
