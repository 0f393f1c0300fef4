// Field-notation formatter, output and input text files, list reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/text_records.h"
#include "test_support.h"

using namespace korvex;

namespace {

// The parentheses select the fill constructor, so blanks(3) is three spaces; braces would build a
// string from a list of characters. A negative n would turn into a huge size and throw, so callers
// pass zero or more.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// ---------------------------------------------------------------------------
// Single fields.

struct FieldCase {
    const char* format;
    // The type of the literal matters as much as its number: a float, a double, an int and a text
    // can each reach the same descriptor, and 1.5e300 has to be a double because a float cannot
    // hold it.
    FmtArg value;
    const char* expected;
};

TEST(FormatTest, SingleFields)
{
    // Rounding is expected to follow the decimal as written, not the stored binary value. 9.995f,
    // 2.675f and 0.35f are all held slightly below their decimals, yet the rows want 10.00, 2.68
    // and 0.4. Rounding can also carry into the exponent: -0.99996f has the mantissa .99996, which
    // becomes 1.0000 at four digits and so prints as -.1000E+01. For 1.5e300 the exponent 301
    // needs three digits, and the letter E gives way to them.
    const std::vector<FieldCase> cases = {
        // F: rounding, leading zero only when it fits, overflow
        {"(F8.2)", 12345.678f, "12345.68"},
        {"(F8.2)", 123456.7f, "********"},
        {"(F5.3)", 0.5f, "0.500"},
        {"(F4.3)", 0.5f, ".500"},
        {"(F3.3)", 0.5f, "***"},
        {"(F6.5)", 0.00123f, ".00123"},
        {"(F7.5)", 0.00123f, "0.00123"},
        {"(F6.3)", -0.5f, "-0.500"},
        {"(F5.3)", -0.5f, "-.500"},
        {"(F4.3)", -0.5f, "****"},
        {"(F10.5)", 1.5f, "   1.50000"},
        {"(F6.0)", 12.3f, "   12."},
        // halves away from zero, not half-even
        {"(F4.2)", 0.125f, "0.13"},
        {"(F5.2)", -0.125f, "-0.13"},
        {"(F4.1)", 0.25, " 0.3"},
        {"(F4.1)", 0.35f, " 0.4"},
        {"(F3.0)", 0.5f, " 1."},
        {"(F3.0)", 2.5f, " 3."},
        {"(F4.0)", -2.5f, " -3."},
        {"(F5.2)", 9.995f, "10.00"},
        {"(F4.2)", 9.995f, "****"},
        {"(F6.2)", 2.675f, "  2.68"},
        // values that round to zero print without a minus sign
        {"(F6.2)", -0.004f, "  0.00"},
        {"(F6.2)", -0.0f, "  0.00"},
        {"(F6.1)", -0.05f, "  -0.1"},
        // int given to F, real given to I
        {"(F6.2)", 3, "  3.00"},
        {"(I4)", 2.9f, "   2"},
        {"(I4)", -2.9f, "  -2"},
        // I
        {"(I3)", 7, "  7"},
        {"(I3)", -42, "-42"},
        {"(I3)", -420, "***"},
        {"(I3)", 1000, "***"},
        {"(I6.3)", 5, "   005"},
        {"(I8)", 0, "       0"},
        // E and EN
        {"(E10.4)", 0.0012345f, "0.1235E-02"},
        {"(E10.4)", 0.0f, "0.0000E+00"},
        {"(E10.4)", -0.99996f, "-.1000E+01"},
        {"(E11.4)", -0.99996f, "-0.1000E+01"},
        {"(E12.4)", 12345.0f, "  0.1235E+05"},
        {"(E12.4)", 1.5e300, "  0.1500+301"},
        {"(E8.4)", 1.0f, "********"},
        {"(EN12.3)", 0.0012345f, "   1.235E-03"},
        {"(EN12.3)", 999.9996f, "   1.000E+03"},
        {"(EN12.3)", -12345.0f, " -12.345E+03"},
        {"(EN12.3)", 0.0f, "   0.000E+00"},
        {"(EN12.3)", 123456.0f, " 123.456E+03"},
        // A and Aw
        {"(A)", "whole ", "whole "},
        {"(A5)", "xy", "   xy"},
        {"(A2)", "hello", "he"},
        {"(A3)", 42, " 42"},
        // a text given to a numeric field
        {"(I3)", "abc", "***"},
    };
    for (const FieldCase& c : cases) {
        FmtArgs args{c.value};
        EXPECT_EQ(format_text(c.format, args), c.expected) << c.format;
    }
}

// ---------------------------------------------------------------------------
// Whole formats.

struct RecordsCase {
    const char* format;
    // The number of values need not match the descriptors in the format: too few stop the output
    // early, too many send the format back for another record.
    FmtArgs values;
    // One string per record without a line terminator, so an empty string stands for an empty
    // record.
    std::vector<std::string> expected;
};

TEST(FormatTest, Records)
{
    // In the (2(1X,F10.1),2I8) row the first record takes 1.0, 2.0, 3 and 4. The value 5.0 then
    // finds the format used up, so a new record starts at the group with its count of 2, takes 5.0
    // and 6.0, and 7 goes to I8. In (I2,(I3),I4) the return point is (I3), so 4 is printed three
    // wide, 5 four wide, and I2 is not used again. Fields have no separator of their own: in the
    // last row 12345.679 fills F9.3 and touches the number before it.
    const std::vector<RecordsCase> cases = {
        // leading "/" writes an empty record first; a repeated literal group
        {"(/36X,\"INPUT DATA\"/36X,10(\"*\"))", {}, {"", blanks(36) + "INPUT DATA", blanks(36) + "**********"}},
        // "1" in column 1 is an ordinary character; values run out at 64A1
        {"(\"1\"/\" \",6X,68(\"-\")/\" \",6X,\"| \",64A1,\" |\"/\" \",6X,68(\"-\"))",
         {"a", "b"},
         {"1", blanks(7) + std::string(68, '-'), blanks(7) + "| ab"}},
        // reversion without a group: six values give three records
        {"(11X,F10.3,36X,F10.3)",
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f},
         {blanks(11) + "     1.000" + blanks(36) + "     2.000", blanks(11) + "     3.000" + blanks(36) + "     4.000",
          blanks(11) + "     5.000" + blanks(36) + "     6.000"}},
        // values run out: blanks before the next value descriptor still written
        {"(11X,F10.3,36X,F10.3)",
         {1.0f, 2.0f, 3.0f},
         {blanks(11) + "     1.000" + blanks(36) + "     2.000", blanks(11) + "     3.000" + blanks(36)}},
        // reversion to the last outermost group, with its repeat count
        {"(2(1X,F10.1),2I8)",
         {1.0f, 2.0f, 3, 4, 5.0f, 6.0f, 7},
         {"        1.0        2.0       3       4", "        5.0        6.0       7"}},
        {"(I2,(I3),I4)", {1, 2, 3, 4, 5}, {" 1  2   3", "  4   5"}},
        // "//" in the middle writes one empty record
        {"(\"a\"//\"b\")", {}, {"a", "", "b"}},
        {"(\"a\",2/\"b\")", {}, {"a", "", "b"}},
        // repeats, lower case, apostrophe literal with a doubled quote
        {"(12X,7I8)", {1, 2}, {blanks(12) + "       1       2"}},
        {"(7I8)", {1, 2, 3, 4, 5, 6, 7, 8}, {"       1       2       3       4       5       6       7", "       8"}},
        {"(18x,49a1)", {"x", "y"}, {blanks(18) + "xy"}},
        {"('it''s',1x,a)", {"ok"}, {"it's ok"}},
        // values end exactly at the end of the format: trailing literal kept
        {"(I2,\" end\")", {5}, {" 5 end"}},
        // no values: output stops at the first value descriptor
        {"(\" n =\",I4,\" after\")", {}, {" n ="}},
        // ":" stops when no value is left
        {"(I2,:,\" more\")", {5}, {" 5"}},
        {"(2X,I3,2I4,F10.5,F9.5,F10.5,F9.3,F9.3,F8.3)",
         {1, 2, 3, 1.5f, 0.25f, -0.125f, 12345.6789f, -0.0004f, 7.0f},
         {"    1   2   3   1.50000  0.25000  -0.1250012345.679    0.000   7.000"}},
    };
    for (const RecordsCase& c : cases) EXPECT_EQ(format_records(c.format, c.values), c.expected) << c.format;
}

TEST(FormatTest, FormatTextJoinsRecords)
{
    // The line feed stands between records only, with none after the last.
    EXPECT_EQ(format_text("(I2/I2)", {1, 2}), " 1\n 2");
    EXPECT_EQ(format_text("(I2)", {}), "");
}

TEST(FormatDeathTest, BadFormatAbortsNamingIt)
{
    // EXPECT_DEATH runs the statement in a child process and matches the pattern as a regular
    // expression against its error output, which is why the parentheses are escaped here. The
    // cases are an unknown descriptor, missing outer parentheses, F without decimals, an unclosed
    // literal, and a value that no descriptor can take. In the last one, going back over the
    // format would never use the value up.
    EXPECT_DEATH(format_records("(I3,Q5)", {1}), "\\(I3,Q5\\)");
    EXPECT_DEATH(format_records("I3", {1}), "I3");
    EXPECT_DEATH(format_records("(F8)", {1.0f}), "F8");
    EXPECT_DEATH(format_records("(\"abc)", {}), "abc");
    EXPECT_DEATH(format_records("(\"no value\")", {1}), "no value");
}

// ---------------------------------------------------------------------------
// TextOut

TEST(TextOutTest, RecordsEndWithCrLfAndSizeCountsBytes)
{
    auto dir = test::scratch_dir("textout");
    auto path = dir / "out.ind";
    TextOut out;
    ASSERT_EQ(out.open(path.string()), 0);
    out.write("(I3/\"ab\")", {7});                  // "  7\r\nab\r\n"       9 bytes
    EXPECT_EQ(out.size(), 9);
    // A partial write ends no record, so the next write continues on the same line and the file
    // holds "x 4+ 2.5".
    out.write_partial("(\"x\",I2)", {4});          // "x 4" left open      3 bytes
    EXPECT_EQ(out.size(), 12);
    out.write("(\"+\",F4.1)", {2.5f});             // "+ 2.5\r\n"          7 bytes
    out.write_list_text("note");                   // " note\r\n"          7 bytes
    out.write_record("as is");                     // "as is\r\n"          7 bytes
    out.write_bytes("raw");                        // 3 bytes
    // The count goes on from 12: 7 + 7 + 7 + 3 more bytes make 36, with two bytes for each CR LF
    // and none after the raw bytes.
    EXPECT_EQ(out.size(), 36);
    out.write_partial("(\"end\")");                // 3 bytes, closed by close()
    out.close();
    EXPECT_EQ(test::read_file(path), "  7\r\nab\r\nx 4+ 2.5\r\n note\r\nas is\r\nrawend\r\n");

    // reopening overwrites from the start and resets the count
    ASSERT_EQ(out.open(path.string()), 0);
    EXPECT_EQ(out.size(), 0);
    // The slash ends one empty record and the end of the format ends a second, giving two CR LF
    // pairs, or 4 bytes. The later comparison also proves that nothing of the longer earlier
    // content is left.
    out.write("(/)");
    EXPECT_EQ(out.size(), 4);
    out.close();
    EXPECT_EQ(test::read_file(path), "\r\n\r\n");
}

TEST(TextOutTest, OpenFailureGivesPositiveStatus)
{
    auto dir = test::scratch_dir("textout_fail");
    TextOut out;
    // The parent directory does not exist, so the file cannot be created.
    EXPECT_GT(out.open((dir / "missing_dir" / "x.ind").string()), 0);
    EXPECT_FALSE(out.is_open());
    out.write("(I3)", {1}); // ignored, no crash
    EXPECT_EQ(out.size(), 0);
}

// ---------------------------------------------------------------------------
// TextIn: whole-line reads

TEST(TextInTest, WholeLineReads)
{
    auto dir = test::scratch_dir("textin_lines");
    auto path = dir / "in.kvx";
    // The text mixes CR LF, a bare LF and a last line with no terminator. The 300 characters
    // exceed the default read length of 256.
    test::write_file(path, "first\r\n\r\n" + std::string(300, 'z') + "\nlast");
    TextIn in;
    ASSERT_EQ(in.open(path.string()), 0);
    std::string buf;
    ASSERT_EQ(in.read_line(buf), 0);
    // 5 characters and 251 blanks make the default length of 256; the CR must not end up in the
    // buffer.
    EXPECT_EQ(buf, "first" + blanks(251));
    ASSERT_EQ(in.read_line(buf), 0); // empty line: 256 blanks
    EXPECT_EQ(buf, blanks(256));
    ASSERT_EQ(in.read_line(buf), 0); // cut at the length
    EXPECT_EQ(buf, std::string(256, 'z'));
    ASSERT_EQ(in.read_line(buf, 6), 0); // last line without terminator
    EXPECT_EQ(buf, "last  ");
    // The end of the file gives a negative status, while a failed open gives a positive one, so
    // callers can tell them apart by sign.
    EXPECT_LT(in.read_line(buf), 0);
    // Called after the end was reached, so it has to clear that state as well as go back to the
    // first line.
    in.rewind();
    ASSERT_EQ(in.read_line(buf, 5), 0);
    EXPECT_EQ(buf, "first");

    TextIn missing;
    EXPECT_GT(missing.open((dir / "nope.kvx").string()), 0);
}

// ---------------------------------------------------------------------------
// List reads

TEST(ListReadTest, ContinuesOverRecordsAndSkipsRestOfLastRecord)
{
    TextIn in;
    // The first read takes 7 and 2, moves on to the second record for its third value, and drops
    // the remaining "1 1". The next read therefore finds 9.
    in.open_text("7 2\r\n1 1 1\r\n9\r\n");
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(in.list_read({a, b, c}), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 1);
    int d = 0;
    EXPECT_EQ(in.list_read({d}), 0); // starts after the second line
    EXPECT_EQ(d, 9);
    EXPECT_LT(in.list_read({d}), 0);
}

TEST(ListReadTest, NullValueLeavesVariableUnchanged)
{
    TextIn in;
    // A comma with blanks after it is one separator, but two commas with nothing between them hold
    // a null value. That null uses up r[2] without storing anything, and 0 goes to r[3].
    in.open_text("25., 25.,, 0 2500\n");
    float r[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(in.list_read({r[0], r[1], r[2], r[3], r[4]}), 0);
    EXPECT_EQ(r[0], 25.0f);
    EXPECT_EQ(r[1], 25.0f);
    EXPECT_EQ(r[2], -1.0f);
    EXPECT_EQ(r[3], 0.0f);
    EXPECT_EQ(r[4], 2500.0f);
}

struct ListCase {
    const char* text;
    int status; // 0, >0 (1) or <0 (-1)
    std::vector<float> expected; // four reals, starting from -1
};

TEST(ListReadTest, Reals)
{
    // "3*1.5" stands for three values and "2*" with nothing after it for two nulls. A slash ends
    // the read with status 0 and leaves the remaining variables alone. A malformed number, or one
    // too large for a float such as 1e60, fails but keeps the values stored before it. Surplus
    // values are ignored.
    const std::vector<ListCase> cases = {
        {"25 25. .03 2.5E3", 0, {25, 25, 0.03f, 2500}},
        {"1.5D0,-2e-1 , +3 4", 0, {1.5f, -0.2f, 3, 4}},
        {"3*1.5 7", 0, {1.5f, 1.5f, 1.5f, 7}},
        {"2* 5 6", 0, {-1, -1, 5, 6}},
        {"1 2/ 3 4", 0, {1, 2, -1, -1}},
        {",2,,4", 0, {-1, 2, -1, 4}},
        {"1 2 x 4", 1, {1, 2, -1, -1}},
        {"1 2 . 4", 1, {1, 2, -1, -1}},
        {"1 2 1e 4", 1, {1, 2, -1, -1}},
        {"1 2 1e60 4", 1, {1, 2, -1, -1}},
        {"1\t2 3 4 5 6", 0, {1, 2, 3, 4}},
    };
    for (const ListCase& c : cases) {
        float r[4] = {-1, -1, -1, -1};
        int st = list_read_text(c.text, {r[0], r[1], r[2], r[3]});
        // Reduces the status to 1, 0 or -1, because the cases fix only its sign.
        EXPECT_EQ((st > 0) - (st < 0), c.status) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r[i], c.expected[static_cast<std::size_t>(i)]) << c.text << " #" << i;
    }
}

TEST(ListReadTest, IntegersAcceptSignAndDigitsOnly)
{
    int a = -1, b = -1;
    EXPECT_EQ(list_read_text("+12 -3", {a, b}), 0);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -3);
    a = b = -1;
    EXPECT_GT(list_read_text("4 2.5", {a, b}), 0);
    EXPECT_EQ(a, 4); // filled before the failure
    EXPECT_EQ(b, -1);
    // 3000000000 is above 2147483647, the largest 32-bit int, so it must fail and not wrap.
    EXPECT_GT(list_read_text("3000000000", {a}), 0);
    EXPECT_GT(list_read_text("2.", {a}), 0);
}

TEST(ListReadTest, Texts)
{
    std::string s1, s2, s3;
    int n = 0;
    // An unquoted text ends at a blank, while a quoted one keeps its blanks and may contain the
    // other kind of quote.
    EXPECT_EQ(list_read_text("abc 'two words', \"it's\" 5", {s1, s2, s3, n}), 0);
    EXPECT_EQ(s1, "abc");
    EXPECT_EQ(s2, "two words");
    EXPECT_EQ(s3, "it's");
    EXPECT_EQ(n, 5);
    EXPECT_EQ(list_read_text("'don''t' x/y", {s1, s2}), 0);
    EXPECT_EQ(s1, "don't");
    EXPECT_EQ(s2, "x"); // the slash ends the token and the read
    EXPECT_EQ(list_read_text("2*'q'", {s1, s2}), 0);
    EXPECT_EQ(s1, "q");
    EXPECT_EQ(s2, "q");
}

TEST(ListReadTest, InternalReadRunningOutIsAFailure)
{
    int a = -1, b = -1;
    // A text in memory has no further record to go on to, so running out counts as a failure with
    // a positive status. A file that ends early gives a negative one.
    EXPECT_GT(list_read_text("5", {a, b}), 0);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, -1);
    EXPECT_GT(list_read_text("", {a}), 0);
    EXPECT_GT(list_read_text("'open", {a}), 0);
}

TEST(ListReadTest, FileEndsBeforeListIsFilled)
{
    TextIn in;
    in.open_text("1 2\n");
    int a = 0, b = 0, c = -1;
    EXPECT_LT(in.list_read({a, b, c}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, -1);
}

TEST(ListReadTest, FailureConsumesTheRecord)
{
    TextIn in;
    // The failed read must still move past "x"; otherwise the second read would meet it again and
    // never reach 8.
    in.open_text("x\n8\n");
    int a = 0;
    EXPECT_GT(in.list_read({a}), 0);
    EXPECT_EQ(in.list_read({a}), 0);
    EXPECT_EQ(a, 8);
}

TEST(ListReadTest, NullsAcrossRecordEndAndBlankLines)
{
    TextIn in;
    // The end of a record acts like a blank and the empty line adds nothing, so the text reads as
    // "1, ,3": the second comma closes a null for b, and 3 goes to c.
    in.open_text("1,\n\n,3\n");
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(in.list_read({a, b, c}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 3);
}

// ---------------------------------------------------------------------------
// Iw field reads

TEST(ReadIwTest, Fields)
{
    struct Case {
        const char* text;
        int w;
        int status;
        int value;
    };
    // Only the first w characters count, so "12345" with w = 3 gives 123. Blanks are skipped even
    // between digits, so " 1 2" gives 12, and an empty or blank field is 0. A sign needs a digit
    // after it and may not follow one.
    const std::vector<Case> cases = {
        {" -1", 3, 0, -1}, {"   ", 3, 0, 0},   {"", 3, 0, 0},     {"12345", 3, 0, 123},
        {" 1 2", 4, 0, 12}, {"+7", 2, 0, 7},   {"1a", 2, 1, 99},  {"-", 1, 1, 99},
        {"2.", 2, 1, 99},   {"1-", 2, 1, 99},
    };
    for (const Case& c : cases) {
        // 99 shows whether the variable was written: the failing cases expect it back unchanged.
        int v = 99;
        int st = read_iw(c.text, c.w, v);
        EXPECT_EQ((st > 0) - (st < 0), c.status) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

} // namespace
