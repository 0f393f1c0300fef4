/*
 * Checks the exact text that the message, result-line and reading-error functions send to the user
 * interface. Each test builds a fresh TestRun, calls one function on it and reads back what its
 * kit recorded as lines, boxes or dialogs, so spacing and padding count as much as the words.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "ui/windows_module.h"

namespace korvex {
namespace {

TEST(Mess, EmptyAndBlankTextsShowAnEmptyLine)
{
    test::TestRun t;
    mess(*t, "");
    mess(*t, "     ");
    mess(*t, " abc   ");
    ASSERT_EQ(t.kit.lines.size(), 3u);
    EXPECT_EQ(t.kit.lines[0], "  ");
    EXPECT_EQ(t.kit.lines[1], "  ");
    // Trailing blanks are dropped but the leading one is kept.
    EXPECT_EQ(t.kit.lines[2], " abc");
}

TEST(Mess, LongTextIsCutAt256)
{
    test::TestRun t;
    mess(*t, std::string(300, 'x'));
    EXPECT_EQ(t.kit.lines.at(0).size(), 256u);
}

TEST(WindowLines, SearchSolutionUnderlinesNamePlus22)
{
    test::TestRun t;
    write_search_solution(*t, "TETRAGONAL AND/OR HEXAGONAL");
    ASSERT_EQ(t.kit.lines.size(), 4u);
    EXPECT_EQ(t.kit.lines[1], std::string(18, ' ') + "SEARCH OF TETRAGONAL AND/OR HEXAGONAL SOLUTION(S)");
    // The name has 27 characters and the fixed words around it 22, hence 49 asterisks.
    EXPECT_EQ(t.kit.lines[3], std::string(18, ' ') + std::string(49, '*'));
}

TEST(WindowLines, SystemLine)
{
    test::TestRun t;
    write_system(*t, "HEXAGONAL");
    ASSERT_EQ(t.kit.lines.size(), 2u);
    EXPECT_EQ(t.kit.lines[0], "        HEXAGONAL SYSTEM");
    // The rule is as long as the text above it: 9 for the name plus 7 for " SYSTEM".
    EXPECT_EQ(t.kit.lines[1], std::string(8, ' ') + std::string(16, '-'));
}

TEST(WindowLines, CellVolumeLine)
{
    test::TestRun t;
    write_cell_volume(*t, 71.83f, 20, 123.4f, 0.0f, 56.7f, 0.0051f, 22);
    ASSERT_EQ(t.kit.lines.size(), 1u);
    EXPECT_EQ(t.kit.lines[0],
              "  =====>  CELL VOLUME =      71.8 A**3   M(20)= 123.4  F(20)=  56.7(0.0051; 22)");
}

TEST(ReadingError, LineNumberRightAlignedInTwoColumnsThenStopBox)
{
    test::TestRun t;
    t->win.settings_path = (test::scratch_dir("reading_error") / "redazer04.ini").string();
    // A plain EXPECT_THROW would not give access to the exit status, which must be 1.
    try {
        reading_error(*t, "x.kvx", 7, "bad line   ", true);
        FAIL() << "reading_error returned";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    ASSERT_EQ(t.kit.boxes.size(), 2u);
    // The 7 is padded to two columns, which gives two spaces after LINE.
    EXPECT_EQ(t.kit.boxes[0], " ! ERROR READING THE x.kvx FILE AT LINE  7!");
    EXPECT_EQ(t.kit.boxes[1], " The content of the line is: bad line");
    ASSERT_EQ(t.kit.dialogs.size(), 1u);
    EXPECT_EQ(t.kit.dialogs[0].title, "KORVEX program");
}

TEST(ReadingError, OpeningMessageHasNoSecondBox)
{
    test::TestRun t;
    t->win.settings_path = (test::scratch_dir("reading_error0") / "redazer04.ini").string();
    // Line number 0 selects the opening message, which has no line content to show.
    EXPECT_THROW(reading_error(*t, "missing/none.kvx", 0), ProgramEnd);
    ASSERT_EQ(t.kit.boxes.size(), 1u);
    EXPECT_EQ(t.kit.boxes[0], " ! ERROR OPENING THE missing/none.kvx FILE !");
}

} // namespace
} // namespace korvex
