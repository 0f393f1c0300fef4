// Input reader: header variants, options, zero option, data lines, order and
// duplicates, conversion, refusals of malformed files (in the process and
// through the program).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "run/reader.h"
#include "run/run_state.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

constexpr double pi = 3.14159265358979323846;
// The same wavelength as in wave_line. The expected values computed below match the reader's only
// while the two agree.
constexpr double cu_ka1 = 1.540598;

// The first value is the number of lines to search with, the second the data kind (1 theta, 2
// 2-theta, 3 d-spacing, 4 Q). Most tests supply fewer than 20 lines, so the reader lowers the
// count.
const char* const control_line = "20 2 1 1 1 1 1 1";
// Three cell edge limits, the smallest and largest volume, then the smallest and largest beta.
const char* const limits_line = "10.0 10.0 10.0 150.0 300.0 90.0 125.0";
// The first value is the wavelength; a zero there asks for the default.
const char* const wave_line = "1.540598 0.0 0.0 0.0";

// Every line gets its newline, the last one too. An empty string in the list therefore becomes a
// blank line of the file.
std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// 2-theta positions of a few lines (aragonite example).
std::vector<std::string> some_lines(int n)
{
    // Steps of 1.5 degrees from 12.0 keep the positions distinct and valid 2-theta values: even
    // the 60 lines of the longest use end at 100.5.
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::to_string(12.0 + 1.5 * i));
    return out;
}

// A whole file: header lines, options line, data lines.
std::string input_file(const std::vector<std::string>& head, const std::string& options,
                       const std::vector<std::string>& data)
{
    // Only the order is fixed here; the number of header lines is up to the caller, so the file
    // line of the first datum is the size of head plus 2.
    std::vector<std::string> lines = head;
    lines.push_back(options);
    lines.insert(lines.end(), data.begin(), data.end());
    return join(lines);
}

std::vector<std::string> plain_head(const std::string& control = control_line,
                                    const std::string& wave = wave_line)
{
    return {"Test title", control, limits_line, wave};
}

// What is left of a call to read_input; the values read and the messages shown stay in the TestRun
// that was passed in. The status means something only when ended is true.
struct Outcome {
    bool ended = false; // the run ended through the final dialog
    int status = 0;
    fs::path dir;
    fs::path input;
};

// Writes `text` as `file_name` in a fresh scratch directory and reads it.
Outcome read_text(test::TestRun& t, const std::string& scratch, const std::string& text,
                  const std::string& file_name = "sample.kvx")
{
    // The settings path is moved into the scratch directory before the read. Only ProgramEnd is
    // turned into an Outcome; another exception goes on to the test and fails it.
    Outcome o;
    o.dir = test::scratch_dir(scratch);
    o.input = o.dir / file_name;
    test::write_file(o.input, text);
    t->win.settings_path = (o.dir / "redazer04.ini").string();
    try {
        read_input(*t, o.input.string());
    } catch (const ProgramEnd& end) {
        o.ended = true;
        o.status = end.status;
    }
    return o;
}

// A match on part of a text is enough, so tests can look for the telling words of a message and
// leave out paths and padding. An absence check therefore needs a pattern that no accepted text
// contains.
bool any_contains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const auto& s : texts)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

// Puts the recorded boxes or window lines into the failure output, so that an unexpected refusal
// shows its reason.
std::string all_of(const std::vector<std::string>& texts)
{
    std::string s;
    for (const auto& t : texts) s += t + "\n";
    return s;
}

// Fills with blanks up to n, by default the 64 characters the title is kept at. A longer string is
// cut to n, as resize works both ways.
std::string padded(const std::string& s, std::size_t n = 64)
{
    std::string out = s;
    out.resize(n, ' ');
    return out;
}

// ---------------------------------------------------------------------------
// Header lines

struct HeaderCase {
    const char* name;
    std::vector<std::string> head; // lines before the control line
    const char* title;
    // -99 stands for a file without an instrument line.
    int instrm;
    int wave_seen;
    // Without a wave line both wavelengths are the one from wave_line and the ratio is 1.
    float wave1, wave2, ratio;
};

TEST(ReaderHeader, InstrumentWaveAndTitleLinesInTheirPlaces)
{
    // Two layouts are mixed here. With an instrument line, the line before it is passed over and
    // the title comes after the instrument and wave lines. Without one, the title is the first
    // line that is neither a comment nor a wave line.
    const std::vector<HeaderCase> cases = {
        {"title only", {"Title only"}, "Title only", -99, 0, 1.540598f, 1.540598f, 1.0f},
        {"wave line first",
         {"! WAVE: 1.54056 1.54439 0.5", "Copper doublet"},
         "Copper doublet", -99, 1, 1.54056f, 1.54439f, 0.5f},
        {"comment, first line, instrument, wave",
         {"# a comment", "first line, not used", "! INSTRM:  1", "! WAVE: 1.5406 1.5444 0.5",
          "Title after wave"},
         "Title after wave", 1, 1, 1.5406f, 1.5444f, 0.5f},
        {"instrument without wave",
         {"first line", "! INSTRM:  3", "Title after instrument"},
         "Title after instrument", 3, 0, 1.540598f, 1.540598f, 1.0f},
        // Without an instrument line the file is read again from its start:
        // the comment lines are passed over again.
        {"comments without instrument",
         {"# comment one", "#comment two", "Title below comments"},
         "Title below comments", -99, 0, 1.540598f, 1.540598f, 1.0f},
        {"comments, then a wave line, no instrument",
         {"# comment", "! WAVE: 1.78897 1.79285 0.5", "Cobalt title"},
         "Cobalt title", -99, 1, 1.78897f, 1.79285f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun t;
        std::vector<std::string> head = c.head;
        // The three fixed header lines follow the title directly, so a title taken one line too
        // early or too late would make the reader parse the wrong line as the control line.
        head.insert(head.end(), {control_line, limits_line, wave_line});
        Outcome o = read_text(t, "hdr", input_file(head, "0.03 10.0", some_lines(8)));
        ASSERT_FALSE(o.ended) << all_of(t.kit.boxes) << all_of(t.kit.lines);
        // The stored title is blank-padded, so it is compared at its full width.
        EXPECT_EQ(t->run_input.title, padded(c.title));
        EXPECT_EQ(t->win.instrm, c.instrm);
        EXPECT_EQ(t->win.wave_line_seen, c.wave_seen);
        EXPECT_FLOAT_EQ(t->win.wave1, c.wave1);
        EXPECT_FLOAT_EQ(t->win.wave2, c.wave2);
        EXPECT_FLOAT_EQ(t->win.wave_ratio, c.ratio);
        // The line count, the data kind and the triclinic flag show that reading went on at the
        // right line after each header variant.
        EXPECT_EQ(t->blnk.n_read, 8);
        EXPECT_EQ(t->run_input.data_kind, 2);
        EXPECT_EQ(t->run_input.search_triclinic, 1);
    }
}

TEST(ReaderHeader, TitleKeepsItsFirst64Characters)
{
    test::TestRun t;
    // 40 letters a and 40 letters b make 80 characters; the cut at 64 keeps all of the first and
    // 24 of the second.
    std::string long_title(40, 'a');
    long_title += std::string(40, 'b');
    std::vector<std::string> head = plain_head();
    head[0] = long_title;
    Outcome o = read_text(t, "hdr_long", input_file(head, "0.03 10.0", some_lines(6)));
    ASSERT_FALSE(o.ended);
    EXPECT_EQ(t->run_input.title, long_title.substr(0, 64));
}

TEST(ReaderHeader, DefaultsReplaceSmallValues)
{
    test::TestRun t;
    // Zeros stand wherever a default exists. The volume minimum is given as 10 because a value
    // there is kept as written.
    Outcome o = read_text(t, "hdr_def",
                          input_file({"Defaults", "6 2 1 0 0 0 1 0", "0 0 0 10 0 0 0", "0 0 0 0"},
                                     "0 0", some_lines(6)));
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    EXPECT_FLOAT_EQ(t->run_input.wave, 1.5405980f);
    // The wavelength is held both in the run input and in the window data, and the default must
    // reach both.
    EXPECT_FLOAT_EQ(t->win.wave, 1.5405980f);
    // Without a wave line both wavelengths are the one the run uses.
    EXPECT_FLOAT_EQ(t->win.wave1, 1.5405980f);
    EXPECT_FLOAT_EQ(t->win.wave2, 1.5405980f);
    EXPECT_FLOAT_EQ(t->amaxdd.a_max, 25.0f);
    EXPECT_FLOAT_EQ(t->run_input.b_max, 25.0f);
    EXPECT_FLOAT_EQ(t->run_input.c_max, 25.0f);
    EXPECT_FLOAT_EQ(t->run_input.vol_min, 10.0f); // no default
    EXPECT_FLOAT_EQ(t->run_input.vol_max, 2500.0f);
    EXPECT_FLOAT_EQ(t->run_input.beta_min, 90.0f);
    EXPECT_FLOAT_EQ(t->run_input.beta_max, 125.0f);
    EXPECT_FLOAT_EQ(t->jcount.fom_min, 10.0f);
    // pos_error 0 with wave 1.5405980 gives 0.03 and a tolerance of 0.045.
    EXPECT_NEAR(t->run_input.pos_error, 0.03f, 2e-7);
    EXPECT_NEAR(t->jcount.tth_tolerance, 0.045f, 2e-7);
    // Constants.
    EXPECT_FLOAT_EQ(t->vpi, static_cast<float>(pi));
    EXPECT_FLOAT_EQ(t->blnk.rad_per_deg, static_cast<float>(pi / 180.0));
    EXPECT_FLOAT_EQ(t->blnk.deg_per_rad, static_cast<float>(180.0 / pi));
    // Derived from the wavelength after the default was put in, so a half wavelength of 0 here
    // would mean the steps ran in the wrong order.
    EXPECT_FLOAT_EQ(t->blnk.half_wave, 0.5f * 1.5405980f);
    EXPECT_FLOAT_EQ(t->blnk.step0, 0.4f);
    EXPECT_FLOAT_EQ(t->blnk.q_scale, 1.0e8f);
}

TEST(ReaderHeader, MoreThan50LinesAskedUsesTheFirst50)
{
    test::TestRun t;
    // The file asks for 60 lines and holds 60, so the only thing that can lower the count is the
    // limit of 50.
    Outcome o = read_text(t, "hdr_60",
                          input_file(plain_head("60 2 1 1 1 1 1 1"), "0.03 10.0", some_lines(60)));
    ASSERT_FALSE(o.ended);
    EXPECT_TRUE(any_contains(t.kit.lines, " Only the first 50 lines will be considered !"));
    // The limit applies to the lines searched with, and n_merit follows it. The table keeps all 60
    // lines read.
    EXPECT_EQ(t->blnk.n_lines, 50);
    EXPECT_EQ(t->jcount.n_merit, 50);
    EXPECT_EQ(t->blnk.n_read, 60);
}

TEST(ReaderHeader, NLinesLoweredToTheLinesRead)
{
    test::TestRun t;
    // The control line asks for 20 lines and the file has 7, so both counts must come down to 7.
    Outcome o = read_text(t, "hdr_low", input_file(plain_head(), "0.03 10.0", some_lines(7)));
    ASSERT_FALSE(o.ended);
    EXPECT_EQ(t->blnk.n_lines, 7);
    EXPECT_EQ(t->jcount.n_merit, 7);
}

// ---------------------------------------------------------------------------
// Options line and zero option

struct OptionsCase {
    const char* line;
    // The first two values are present in every accepted options line; a field that the line
    // leaves out is expected as 0.
    float pos_error, fom_min;
    int n_impurity;
    float zero_option;
    int zero_ref, extended, columns, zero_mode;
};

TEST(ReaderOptions, CountSelectsTheFields)
{
    // The number of values picks the layout after error and figure of merit: a third alone is the
    // columns code; five values give impurity count, zero option and zero reference; six add the
    // columns code; seven put the extended flag before it. Text after an exclamation mark does not
    // count.
    const std::vector<OptionsCase> cases = {
        {"0.03 10. ! a comment 1 2 3", 0.03f, 10.0f, 0, 0.0f, 0, 0, 0, 0},
        {"  0.02   12.5  ", 0.02f, 12.5f, 0, 0.0f, 0, 0, 0, 0},
        {"0.02 12 1", 0.02f, 12.0f, 0, 0.0f, 0, 0, 1, 0},
        {"0.02 12 2 0.3 1", 0.02f, 12.0f, 2, 0.3f, 1, 0, 0, 2},
        {"0.02 12 -2 1 1 2", 0.02f, 12.0f, -2, 1.0f, 1, 0, 2, 1},
        {"0.02 12 1 -1 0 1 0", 0.02f, 12.0f, 1, -1.0f, 0, 1, 0, -1},
        {"0.02 12 1 0 0 5 0", 0.02f, 12.0f, 1, 0.0f, 0, 1, 0, 0},   // extended above 1 -> 1
        {"0.02 12 1 0 0 -3 0", 0.02f, 12.0f, 1, 0.0f, 0, 1, 0, 0},  // below 0 -> 1
        {"0.02 12 0 0.000004 0", 0.02f, 12.0f, 0, 0.000004f, 0, 0, 0, 0},
        {"0.02 12 0 -0.5 0", 0.02f, 12.0f, 0, -0.5f, 0, 0, 0, 2},
        {"0.02 12 0 1.00001 0", 0.02f, 12.0f, 0, 1.00001f, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::TestRun t;
        // Enough columns on every data line for the widest layout.
        std::vector<std::string> data;
        // The extra columns do no harm in layouts that ask for none, so one set of data lines
        // serves every case.
        for (const auto& x : some_lines(8)) data.push_back(x + " 100 7");
        Outcome o = read_text(t, "opt", input_file(plain_head(), c.line, data));
        ASSERT_FALSE(o.ended) << all_of(t.kit.boxes) << all_of(t.kit.lines);
        EXPECT_FLOAT_EQ(t->run_input.pos_error, c.pos_error);
        EXPECT_FLOAT_EQ(t->jcount.fom_min, c.fom_min);
        EXPECT_EQ(t->run_input.n_impurity, c.n_impurity);
        EXPECT_FLOAT_EQ(t->run_input.zero_option, c.zero_option);
        EXPECT_EQ(t->jcount.zero_ref, c.zero_ref);
        EXPECT_EQ(t->blnk.extended_search, c.extended);
        EXPECT_EQ(t->run_input.data_columns, c.columns);
        // The mode follows from the zero option: -1 gives -1, 0 gives 0, 1 gives 1, and another
        // value within half a degree gives 2. The near misses 0.000004 and 1.00001 still count as
        // 0 and 1.
        EXPECT_EQ(t->run_input.zero_mode, c.zero_mode);
        // One more than the impurity count without its sign: -2 gives 3. The sign itself only
        // switches optimize_unindexed on.
        int tolerated = (c.n_impurity < 0 ? -c.n_impurity : c.n_impurity) + 1;
        EXPECT_EQ(t->i_optimiz.max_tolerated, tolerated);
        EXPECT_EQ(t->blnk.n_tolerated, tolerated);
        EXPECT_EQ(t->i_optimiz.optimize_unindexed, c.n_impurity < 0 ? 1 : 0);
        if (c.columns == 2) {
            // With a common error there is no error column, so the third value of the line, 7, is
            // what lands in col4_read.
            EXPECT_FLOAT_EQ(t->win.col4_read[1], 7.0f);
        }
    }
}

TEST(ReaderOptions, ZeroOptionOutOfRangeStopsTheRun)
{
    // Each value lies outside -0.5 to 0.5 and is not one of the special values 1 and -1; -0.51 is
    // just past the edge.
    for (const char* zero : {"0.7", "1.5", "-0.51", "-2"}) {
        SCOPED_TRACE(zero);
        test::TestRun t;
        Outcome o = read_text(t, "zero",
                              input_file(plain_head(), std::string("0.03 10 0 ") + zero + " 0", some_lines(8)));
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        // This refusal goes to a window line and not to a message box, so it is looked for in
        // lines.
        EXPECT_TRUE(any_contains(t.kit.lines, "   Error in reading : too big value for zero !"));
        EXPECT_EQ(t.kit.dialogs.size(), 1u);
    }
}

TEST(ReaderOptions, FewerThanTwoValuesIsAnErrorInReading)
{
    // The last case has two numbers but no blank between them. Only blanks separate values for the
    // count, so it counts as one.
    for (const char* line : {"0.03", "   ", "! only a comment", "0.03,10"}) {
        SCOPED_TRACE(line);
        test::TestRun t;
        Outcome o = read_text(t, "opt_few", input_file(plain_head(), line, some_lines(8)));
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(any_contains(t.kit.lines, " ERROR IN READING !"));
        // The report must be closed before it is read back, since its last record may still be in
        // the stream's buffer.
        t->report.close();
        auto report = test::read_lines(o.dir / "sample.ind");
        ASSERT_FALSE(report.empty());
        // The report has the message with two leading blanks, the window line with one.
        EXPECT_EQ(report.back(), "  ERROR IN READING !");
    }
}

TEST(ReaderOptions, BadCountsAndValuesAreReadingErrorsAtTheOptionsLine)
{
    struct Case {
        const char* line;
        // Whether the box quotes the line. It does for a value that cannot be read or used, and
        // does not when the number of values fits no layout.
        bool with_content;
    };
    // Four and eight values match none of the layouts. The others have an accepted count but hold
    // a letter, a fraction where a whole number is needed, or a columns code of 3.
    for (const Case& c : {Case{"0.03 10 0 0", false}, Case{"1 2 3 4 5 6 7 8", false},
                          Case{"0.03 10 x", true}, Case{"0.03 ten", true},
                          Case{"0.03 10 0.5", true}, Case{"0.03 10 3", true}}) {
        SCOPED_TRACE(c.line);
        test::TestRun t;
        Outcome o = read_text(t, "opt_bad", input_file(plain_head(), c.line, some_lines(8)));
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        // Title, control, limits, wave: the options line is line 5.
        EXPECT_TRUE(any_contains(t.kit.boxes, " FILE AT LINE  5!")) << all_of(t.kit.boxes);
        // Compares two booleans, so a quoted line in the count cases fails just as a missing quote
        // does in the others.
        EXPECT_EQ(any_contains(t.kit.boxes, " The content of the line is: " + std::string(c.line)),
                  c.with_content);
    }
}

// ---------------------------------------------------------------------------
// Data lines, order, duplicates, conversion

// d of a 2-theta line and the absolute error of d, from first principles.
double d_of_2theta(double two_theta, double wave = cu_ka1)
{
    // Bragg's law, with pi / 360 halving the angle and turning it into radians at once. For 10
    // degrees 2-theta and the copper wavelength this is 1.540598 / (2 * 0.08716), about 8.838.
    return wave / (2.0 * std::sin(two_theta * pi / 360.0));
}

double dd_of_2theta(double two_theta, double err, double wave = cu_ka1)
{
    // The derivative of Bragg's law gives dd = d * dtheta / tan(theta). The error is in 2-theta,
    // so it too is halved and put in radians: 0.010 at 10 degrees gives about 0.0088 in d.
    double theta = two_theta * pi / 360.0;
    return d_of_2theta(two_theta, wave) * err * pi / 360.0 / std::tan(theta);
}

TEST(ReaderData, UnorderedLinesAreSortedAndDuplicatesDropped)
{
    // Per-line errors so that every line is seen to keep its own error.
    test::TestRun t;
    // An error of 1.0 on the options line means that the second column holds the error of each
    // line. Seven lines with 10.0 and 12.0 repeated leave five, the fewest the reader accepts.
    Outcome o = read_text(t, "sort",
                          input_file(plain_head(), "1.0 10",
                                     {"10.0 0.010", "12.0 0.012", "12.0 0.012", "11.0 0.011", "14.0 0.014",
                                      "10.0 0.010", "13.0 0.013"}));
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    const double expect[] = {10.0, 11.0, 12.0, 13.0, 14.0};
    ASSERT_EQ(t->blnk.n_read, 5);
    // n_read_lines counts the lines before duplicates are dropped, n_read those after.
    EXPECT_EQ(t->win.n_read_lines, 7);
    EXPECT_EQ(t->blnk.n_lines, 5);
    for (int i = 1; i <= 5; ++i) {
        double x = expect[i - 1];
        SCOPED_TRACE(x);
        EXPECT_FLOAT_EQ(t->blnk.tth_obs[i], static_cast<float>(x));
        EXPECT_NEAR(t->blnk.d_obs[i], d_of_2theta(x), 1e-5 * d_of_2theta(x));
        // The error of each line is a thousandth of its position, so an error left behind by the
        // sort would show up on the wrong line.
        EXPECT_NEAR(t->blnk.dd_obs[i], dd_of_2theta(x, x / 1000.0), 1e-4 * dd_of_2theta(x, x / 1000.0));
        double d = d_of_2theta(x);
        EXPECT_NEAR(t->blnk.q_obs[i], 1.0 / (d * d), 1e-5 / (d * d));
        // Q is 1 / d^2, so its error is 2 * dd / d^3.
        double dq = 2.0 * dd_of_2theta(x, x / 1000.0) / (d * d * d);
        EXPECT_NEAR(t->blnk.dq_obs[i], dq, 1e-4 * dq);
    }
    // The positions as read keep the file order.
    EXPECT_FLOAT_EQ(t->win.x_read[2], 12.0f);
    EXPECT_FLOAT_EQ(t->win.x_read[4], 11.0f);
    // Largest line tolerance: 0.014 + 0.015.
    EXPECT_NEAR(t->jcount.tth_tolerance, 0.029f, 1e-6);
}

// Every data kind, with the lines given in the expected order, in reverse
// order and shuffled, common and per-line errors: the table always ends in
// decreasing d with each line keeping its own error.
TEST(ReaderData, EveryKindIsPutInOrderWhateverTheFileOrder)
{
    // x is listed so that d decreases: theta, 2-theta and Q rise along the list, while d-spacings
    // fall.
    struct Kind {
        int data_kind;
        std::vector<double> x; // in the expected file order
    };
    const Kind kinds[] = {
        {1, {5.0, 6.0, 7.0, 8.0, 9.0, 10.0}},
        {2, {10.0, 12.0, 14.0, 16.0, 18.0, 20.0}},
        {3, {4.0, 3.5, 3.0, 2.5, 2.0, 1.5}},
        {4, {0.05, 0.1, 0.15, 0.2, 0.25, 0.3}},
    };
    // The file order in terms of indices into x: as listed, reversed and shuffled. Each row holds
    // every index once, so the same table must come out of all three.
    const int orders[][6] = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 0, 5, 1, 4, 2}};
    for (const Kind& k : kinds) {
        for (const auto& order : orders) {
            for (bool per_line : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "kind " << k.data_kind << ", order starting " << order[0]
                                                  << (per_line ? ", per-line errors" : ", common error"));
                std::vector<std::string> data;
                for (int i : order) {
                    std::string line = std::to_string(k.x[static_cast<std::size_t>(i)]);
                    // Per-line errors tell the lines apart: 0.001 times (index + 1).
                    if (per_line) {
                        line += ' ';
                        // The error is tied to the index in x and not to the place in the file.
                        // After sorting, table line i must therefore carry 0.001 * i whatever the
                        // order was.
                        line += std::to_string(0.001 * (i + 1));
                    }
                    data.push_back(line);
                }
                test::TestRun t;
                // The data kind is put into the control line as a digit. The options line carries
                // 1.0 for per-line errors and 0.02 for an error common to all lines.
                Outcome o = read_text(t, "order",
                                      input_file(plain_head(std::string("6 ") + char('0' + k.data_kind) + " 1 1 1 1 1 1"),
                                                 per_line ? "1.0 10" : "0.02 10", data));
                ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
                ASSERT_EQ(t->blnk.n_read, 6);
                for (int i = 1; i <= 6; ++i) {
                    const double x = k.x[static_cast<std::size_t>(i - 1)];
                    double d = x;
                    // Brings each kind to d: theta is doubled to use the 2-theta formula, Q goes
                    // through 1 / sqrt(Q), for example 0.05 to 4.472, and a d-spacing is taken as
                    // it is.
                    if (k.data_kind == 1) d = d_of_2theta(2.0 * x);
                    if (k.data_kind == 2) d = d_of_2theta(x);
                    if (k.data_kind == 4) d = 1.0 / std::sqrt(x);
                    EXPECT_NEAR(t->blnk.d_obs[i], d, 1e-5 * d) << i;
                    // For 2-theta the entered error has to be converted to d, while for Q below it
                    // is compared as entered. Theta and d-spacing files are checked here for their
                    // order alone.
                    if (per_line && k.data_kind == 2) {
                        const double dd = dd_of_2theta(x, 0.001 * i);
                        EXPECT_NEAR(t->blnk.dd_obs[i], dd, 1e-4 * dd) << i;
                    }
                    if (per_line && k.data_kind == 4) {
                        EXPECT_NEAR(t->blnk.dq_obs[i], 0.001 * i, 1e-7) << i;
                    }
                }
            }
        }
    }
}

TEST(ReaderData, RepeatedFirstLineIsDropped)
{
    test::TestRun t;
    // The repeat is not next to the line it repeats, so dropping it cannot rest on comparing
    // neighbours in file order.
    Outcome o = read_text(t, "dup",
                          input_file(plain_head(), "0.03 10", {"10.0", "11.0", "10.0", "12.0", "13.0", "14.0"}));
    ASSERT_FALSE(o.ended);
    ASSERT_EQ(t->blnk.n_read, 5);
    // The remaining lines are 10 to 14, which is 9 + i with the table starting at 1.
    for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(t->blnk.tth_obs[i], 9.0f + static_cast<float>(i));
}

TEST(ReaderData, IncreasingDSpacingsAreUsedDecreasing)
{
    test::TestRun t;
    // The lines come in the reverse of the table order, so every one of them except the middle
    // line has to move.
    Outcome o = read_text(t, "dinc",
                          input_file(plain_head("5 3 1 1 1 1 1 1"), "0.02 10",
                                     {"1.5", "2.0", "2.5", "3.0", "3.5"}));
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    ASSERT_EQ(t->blnk.n_read, 5);
    // pos_error is halved for d-spacings; the error of each line follows it.
    EXPECT_FLOAT_EQ(t->run_input.pos_error, 0.01f);
    for (int i = 1; i <= 5; ++i) {
        double d = 3.5 - 0.5 * (i - 1);
        SCOPED_TRACE(d);
        EXPECT_FLOAT_EQ(t->blnk.d_obs[i], static_cast<float>(d));
        // With the angle error in theta, dd is d * dtheta / tan(theta), and 1 / tan(theta) is
        // sqrt(4 d^2 - wave^2) / wave. For d = 3.5 and 0.01 degree this gives about 0.0027.
        double err = d / cu_ka1 * 0.01 * pi / 180.0 * std::sqrt(4.0 * d * d - cu_ka1 * cu_ka1);
        EXPECT_NEAR(t->blnk.dd_obs[i], err, 1e-4 * err);
        // Bragg's law solved for the angle, then doubled and put in degrees.
        double tth = 2.0 * std::asin(cu_ka1 / (2.0 * d)) * 180.0 / pi;
        EXPECT_NEAR(t->blnk.tth_obs[i], tth, 1e-4);
    }
    // x_read stays in file order, so it starts with 1.5 although the table starts with 3.5.
    EXPECT_FLOAT_EQ(t->win.x_read[1], 1.5f);
}

TEST(ReaderData, ThetaAndQInputsConvert)
{
    {
        SCOPED_TRACE("theta");
        test::TestRun t;
        Outcome o = read_text(t, "theta",
                              input_file(plain_head("5 1 1 1 1 1 1 1"), "0.04 10",
                                         {"5.0", "6.0", "7.0", "8.0", "9.0"}));
        ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
        EXPECT_FLOAT_EQ(t->run_input.pos_error, 0.02f); // halved
        // The tolerance is in 2-theta: the halved error of 0.02 in theta is 0.04 there, plus the
        // constant 0.015.
        EXPECT_NEAR(t->jcount.tth_tolerance, 0.055f, 1e-6);
        for (int i = 1; i <= 5; ++i) {
            // The file lists theta from 5 to 9 degrees; the table holds twice that.
            double theta = 4.0 + i;
            EXPECT_FLOAT_EQ(t->blnk.tth_obs[i], static_cast<float>(2.0 * theta));
            EXPECT_NEAR(t->blnk.d_obs[i], d_of_2theta(2.0 * theta), 1e-5);
            // Error 0.02 in theta = 0.04 in 2-theta.
            EXPECT_NEAR(t->blnk.dd_obs[i], dd_of_2theta(2.0 * theta, 0.04), 1e-4 * dd_of_2theta(2.0 * theta, 0.04));
        }
    }
    {
        SCOPED_TRACE("Q with per-line errors");
        test::TestRun t;
        const double q[] = {0.05, 0.1, 0.15, 0.2, 0.25};
        const double e[] = {0.0001, 0.0005, 0.0002, 0.0002, 0.0003};
        std::vector<std::string> data;
        // std::to_string writes six decimals, enough to carry the smallest error, 0.0001, without
        // loss.
        for (int i = 0; i < 5; ++i) data.push_back(std::to_string(q[i]) + " " + std::to_string(e[i]));
        Outcome o = read_text(t, "qval", input_file(plain_head("5 4 1 1 1 1 1 1"), "1.0 10", data));
        ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
        double worst = 0;
        for (int i = 1; i <= 5; ++i) {
            double x = q[i - 1];
            double d = 1.0 / std::sqrt(x);
            EXPECT_FLOAT_EQ(t->blnk.q_obs[i], static_cast<float>(x));
            EXPECT_FLOAT_EQ(t->blnk.dq_obs[i], static_cast<float>(e[i - 1]));
            EXPECT_NEAR(t->blnk.d_obs[i], d, 1e-5 * d);
            // From d = Q^(-1/2), the error of d is half the relative error of Q times d.
            EXPECT_NEAR(t->blnk.dd_obs[i], e[i - 1] / x * d * 0.5, 1e-4 * e[i - 1] / x * d);
            EXPECT_NEAR(t->blnk.tth_obs[i], 2.0 * std::asin(cu_ka1 / (2.0 * d)) * 180.0 / pi, 1e-4);
            // 2-theta error of a Q error, Q in 1/angstrom^2.
            double t2 = e[i - 1] * cu_ka1 / std::sqrt((4.0 - cu_ka1 * cu_ka1 * x) * x) * 180.0 / pi;
            worst = std::max(worst, t2);
        }
        // The tolerance comes from the line with the largest 2-theta error plus 0.015, so it is
        // about 0.087 here.
        EXPECT_NEAR(t->jcount.tth_tolerance, worst + 0.015, 1e-5);
        // Makes sure that the Q errors, and not the added constant, decide most of the tolerance
        // being tested.
        EXPECT_GT(worst, 0.05); // the line Q = 0.1, E = 0.0005 is worth 0.072 degree
    }
}

TEST(ReaderData, QErrorsDerivedFromTheCommonError)
{
    test::TestRun t;
    const double q[] = {0.05, 0.1, 0.15, 0.2, 0.25};
    std::vector<std::string> data;
    for (double x : q) data.push_back(std::to_string(x));
    // The options line has 0.03 as common error and the data lines hold Q alone, so the reader
    // must work out an error in Q for each line.
    Outcome o = read_text(t, "qcommon", input_file(plain_head("5 4 1 1 1 1 1 1"), "0.03 10", data));
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    for (int i = 1; i <= 5; ++i) {
        double x = q[i - 1];
        // Half of 0.03 degree 2-theta (that is 0.015 degree theta) expressed in Q.
        double err = 2.0 * pi / 180.0 * 0.015 / cu_ka1 * std::sqrt((4.0 - cu_ka1 * cu_ka1 * x) * x);
        EXPECT_NEAR(t->blnk.dq_obs[i], err, 1e-4 * err);
    }
}

TEST(ReaderData, VolumeEstimateFromTheLastSearchedLine)
{
    test::TestRun t;
    Outcome o = read_text(t, "vest", input_file(plain_head("6 2 1 1 1 1 1 1"), "0.03 10", some_lines(9)));
    ASSERT_FALSE(o.ended);
    double d = t->blnk.d_obs[6];
    EXPECT_NEAR(d, d_of_2theta(12.0 + 1.5 * 5), 1e-5);
    // The 1 / 6 holds the number of lines searched. With d about 4.549 the estimate is close to
    // 350. It is compared tightly because both sides start from the same stored d.
    EXPECT_DOUBLE_EQ(t->blnk.v_estimate, d * d * d * 0.6 / (1.0 / 6.0 - 0.0052));
}

TEST(ReaderData, BlankLinesBetweenDataLinesArePassedOver)
{
    test::TestRun t;
    // One blank line is empty, one holds only blanks and one ends the file; none of them may be
    // taken for a datum or for the end of the data.
    Outcome o = read_text(t, "blank",
                          input_file(plain_head(), "0.03 10", {"10.0", "", "11.0", "   ", "12", "13", "14", ""}));
    ASSERT_FALSE(o.ended);
    EXPECT_EQ(t->blnk.n_read, 5);
}

TEST(ReaderData, AtMost150DataLines)
{
    {
        test::TestRun t;
        std::vector<std::string> data;
        // The positions run from 5.0 to 79.5 without repeats, so neither the range check nor the
        // dropping of duplicates can change the count.
        for (int i = 0; i < 150; ++i) data.push_back(std::to_string(5.0 + 0.5 * i));
        Outcome o = read_text(t, "n150", input_file(plain_head(), "0.03 10", data));
        ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
        EXPECT_EQ(t->blnk.n_read, 150);
    }
    {
        test::TestRun t;
        std::vector<std::string> data;
        // One line over the limit, otherwise the same data. Its place in the file is 5 header and
        // options lines plus 151.
        for (int i = 0; i < 151; ++i) data.push_back(std::to_string(5.0 + 0.5 * i));
        Outcome o = read_text(t, "n151", input_file(plain_head(), "0.03 10", data));
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(any_contains(t.kit.boxes, "MORE THAN 150 DATA LINES"));
        // Line 156 of the file prints as two asterisks in the I2 field.
        EXPECT_TRUE(any_contains(t.kit.boxes, " FILE AT LINE **!"));
    }
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    // Each case is one whole file and a part of the message that its refusal must show.
    const char* name;
    std::string text;
    const char* box; // a message box holding this text
};

TEST(ReaderRefusals, ImpossibleValuesStopWithAClearMessage)
{
    auto with = [](const std::vector<std::string>& head, const std::string& options,
                   const std::vector<std::string>& data) { return input_file(head, options, data); };
    // Six sound 2-theta lines, from 12.0 to 19.5, shared by the cases whose fault lies in the
    // header or options.
    std::vector<std::string> good = some_lines(6);
    // Adds the given line to the sound ones instead of replacing one, so six good lines remain and
    // a refusal cannot come from having too few.
    auto bad = [&](const std::string& line, int at = 2) {
        std::vector<std::string> d = good;
        d.insert(d.begin() + at, line);
        return d;
    };
    // The limits themselves are refused: 180 and 0 for 2-theta, 90 for theta. With a wavelength of
    // 2.5 a d-spacing must exceed 1.25, so 1.2 fails; with 1.540598 the Q limit is about 1.685, so
    // 1.7 fails. An impurity count of 6 tolerates 7 of 6 lines. -2147483648 is the lowest 32-bit
    // integer, whose positive counterpart does not fit. A d of 1e20 gives a Q of 1e-40, far below
    // one unit on the 1e8 scale.
    const std::vector<RefusalCase> cases = {
        {"2-theta of 180", with(plain_head(), "0.03 10", bad("180.0")), "2-THETA MUST LIE BETWEEN 0 AND 180"},
        {"negative 2-theta", with(plain_head(), "0.03 10", bad("-12.0")), "2-THETA MUST LIE BETWEEN 0 AND 180"},
        {"zero 2-theta", with(plain_head(), "0.03 10", bad("0")), "2-THETA MUST LIE BETWEEN 0 AND 180"},
        {"theta of 90", with(plain_head("6 1 1 1 1 1 1 1"), "0.03 10", bad("90")),
         "THETA MUST LIE BETWEEN 0 AND 90"},
        {"negative d", with(plain_head("6 3 1 1 1 1 1 1"), "0.03 10", {"5", "4", "-3", "2.5", "2", "1.9"}),
         "A D-SPACING MUST EXCEED HALF THE WAVELENGTH"},
        {"wavelength too long for a d",
         with(plain_head("6 3 1 1 1 1 1 1", "2.5 0 0 0"), "0.03 10", {"5", "4", "3", "2.5", "2", "1.2"}),
         "A D-SPACING MUST EXCEED HALF THE WAVELENGTH"},
        {"Q beyond 4/lambda^2", with(plain_head("6 4 1 1 1 1 1 1"), "0.03 10",
                                     {"0.1", "0.2", "0.3", "0.4", "0.5", "1.7"}),
         "Q MUST LIE BETWEEN 0 AND 4/WAVELENGTH**2"},
        {"negative error of a line", with(plain_head(), "1.0 10",
                                          {"10 0.01", "11 0.01", "12 -0.01", "13 0.01", "14 0.01"}),
         "THE ERROR OF A LINE MUST NOT BE NEGATIVE"},
        {"control line asks for 4 lines", with(plain_head("4 2 1 1 1 1 1 1"), "0.03 10", good),
         "AT LEAST 5"},
        {"four data lines", with(plain_head(), "0.03 10", {"10", "11", "12", "13"}), "ONLY 4 DIFFERENT"},
        {"five lines with a repeat", with(plain_head(), "0.03 10", {"10", "11", "12", "13", "12"}),
         "ONLY 4 DIFFERENT"},
        {"data kind 5", with(plain_head("6 5 1 1 1 1 1 1"), "0.03 10", good), "DATA KIND 5"},
        {"data kind 0", with(plain_head("6 0 1 1 1 1 1 1"), "0.03 10", good), "DATA KIND 0"},
        {"data columns 3", with(plain_head(), "0.03 10 3", good), "DATA COLUMNS CODE 3"},
        {"all lines tolerated unindexed", with(plain_head("6 2 1 1 1 1 1 1"), "0.03 10 6 0 0", good),
         "UNINDEXED LINES TOLERATED"},
        {"stepwise tolerance of every line", with(plain_head("6 2 1 1 1 1 1 1"), "0.03 10 -2147483648 0 0", good),
         "UNINDEXED LINES TOLERATED"},
        {"error out of the Q scale", with(plain_head(), "1.0 10",
                                          {"10 0.01", "11 0.01", "12 1e30", "13 0.01", "14 0.01"}),
         "OUTSIDE THE RANGE OF THE SEARCHES"},
        {"d far too large for the Q scale", with(plain_head("5 3 1 1 1 1 1 1"), "0.03 10",
                                                 {"1e20", "5", "4", "3", "2"}),
         "OUTSIDE THE RANGE OF THE SEARCHES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun t;
        Outcome o = read_text(t, "refuse", c.text);
        ASSERT_TRUE(o.ended) << all_of(t.kit.lines);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(any_contains(t.kit.boxes, c.box)) << all_of(t.kit.boxes);
        EXPECT_EQ(t.kit.dialogs.size(), 1u); // the final dialog, once
    }
}

TEST(ReaderRefusals, LineOfAnImpossibleValueIsNamedWithItsContent)
{
    test::TestRun t;
    // Title, control, limits, wave, options: data lines start at line 6.
    Outcome o = read_text(t, "refuse_line",
                          input_file(plain_head(), "0.03 10", {"10", "11", "12", "200.5", "13", "14"}));
    ASSERT_TRUE(o.ended);
    EXPECT_TRUE(any_contains(t.kit.boxes, " FILE AT LINE  9!")) << all_of(t.kit.boxes);
    EXPECT_TRUE(any_contains(t.kit.boxes, " The content of the line is: 200.5"));
}

TEST(ReaderRefusals, HeaderReadFailuresNameTheirLine)
{
    struct Case {
        const char* name;
        std::string text;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"empty file", "", " FILE AT LINE  1!"},
        {"title only", "Title\n", " FILE AT LINE  2!"},
        {"truncated after control", "Title\n20 2 1 1 1 1 1 1\n", " FILE AT LINE  3!"},
        {"letter in control line", "Title\n20 2 1 x 1 1 1 1\n10 10 10 1 2 90 125\n1.5 0 0 0\n0.03 10\n",
         " FILE AT LINE  2!"},
        {"letter in limits", "Title\n20 2 1 1 1 1 1 1\n10 10 1O 1 2 90 125\n1.5 0 0 0\n0.03 10\n",
         " FILE AT LINE  3!"},
        {"no options line", "Title\n20 2 1 1 1 1 1 1\n10 10 10 1 2 90 125\n1.5 0 0 0\n", " FILE AT LINE  5!"},
        {"bad instrument code", "first\n! INSTRM: x\nTitle\n", " FILE AT LINE  2!"},
        {"bad wave line", "! WAVE: 1.5 abc 0.5\nTitle\n", " FILE AT LINE  1!"},
        {"letter in a data line",
         input_file(plain_head(), "0.03 10", {"10", "11", "12a", "13", "14", "15"}), " FILE AT LINE  8!"},
        {"missing per-line error", input_file(plain_head(), "1.0 10", {"10 0.01", "11 0.01", "12", "13 0.01"}),
         " FILE AT LINE  8!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun t;
        Outcome o = read_text(t, "hdr_fail", c.text);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        // The box must name the full path as well as the line, so the whole start of the message
        // is put together from the path of this case.
        EXPECT_TRUE(any_contains(t.kit.boxes, " ! ERROR READING THE " + o.input.string() + c.where))
            << all_of(t.kit.boxes);
    }
}

TEST(ReaderRefusals, MissingFileIsAnOpeningError)
{
    test::TestRun t;
    auto dir = test::scratch_dir("missing");
    t->win.settings_path = (dir / "redazer04.ini").string();
    auto path = (dir / "absent.kvx").string();
    try {
        read_input(*t, path);
        // Reached only if read_input returns. FAIL records the failure and leaves the test, so the
        // checks after the catch see only runs that ended.
        FAIL() << "the run should have ended";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    ASSERT_FALSE(t.kit.boxes.empty());
    EXPECT_EQ(t.kit.boxes[0], " ! ERROR OPENING THE " + path + " FILE !");
    // The report file must not have been created for an input that could not be opened.
    EXPECT_FALSE(fs::exists(dir / "absent.ind"));
}

TEST(ReaderRefusals, InputThatAnOutputWouldOverwriteIsLeftAlone)
{
    // Names that match an output of the same base name. The capitals in the second show that the
    // extension is compared without regard to case.
    for (const char* name : {"sample.ind", "sample.UCP", "sample.ord", "sample.ordx"}) {
        SCOPED_TRACE(name);
        test::TestRun t;
        // The content is sound, so the name alone can be the cause of the refusal.
        std::string text = input_file(plain_head(), "0.03 10", some_lines(6));
        Outcome o = read_text(t, "overwrite", text, name);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(any_contains(t.kit.boxes, "WOULD BE OVERWRITTEN")) << all_of(t.kit.boxes);
        // The input must still hold exactly what was written, which would fail if an output had
        // been opened over it.
        EXPECT_EQ(test::read_file(o.input), text);
        // Nothing was opened for writing.
        EXPECT_FALSE(fs::exists(o.dir / "sample.ucp"));
        // For the first name sample.ind is the input itself and has to exist, so the check applies
        // to the other names only.
        EXPECT_FALSE(fs::exists(o.dir / "sample.ind") && std::string(name) != "sample.ind");
    }
}

TEST(ReaderRefusals, NameWithoutExtensionIsAccepted)
{
    test::TestRun t;
    Outcome o = read_text(t, "noext", input_file(plain_head(), "0.03 10", some_lines(6)), "sample");
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    EXPECT_EQ(t->win.file_base, "sample");
    EXPECT_EQ(t->win.file_ext, "");
    EXPECT_TRUE(fs::exists(o.dir / "sample.ind"));
    // The name line keeps its dot before the (empty) extension.
    EXPECT_TRUE(any_contains(t.kit.lines, " . input file        : sample.")) << all_of(t.kit.lines);
    // A search for one dot also matches two, so the doubled dot has to be ruled out separately.
    EXPECT_FALSE(any_contains(t.kit.lines, " . input file        : sample.."));
}

TEST(ReaderRefusals, CancelledFileDialogEndsWithStatus1)
{
    test::TestRun t;
    t->win.settings_path = (test::scratch_dir("cancel") / "redazer04.ini").string();
    try {
        // A name of blanks names no file, so nothing can be read and the run has to end here.
        read_input(*t, "   ");
        FAIL() << "the run should have ended";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(t.kit.dialogs.size(), 1u);
}

// ---------------------------------------------------------------------------
// Files and names

TEST(ReaderFiles, NamesAndSummaryHeader)
{
    test::TestRun t;
    Outcome o = read_text(t, "names",
                          input_file({"! WAVE: 1.54056 1.54439 0.5", "Title", control_line, limits_line, wave_line},
                                     "0.03 10", some_lines(6)),
                          "pat.tern.kvx");
    ASSERT_FALSE(o.ended) << all_of(t.kit.boxes);
    // The working directory is stored with its closing slash, so a file name can be appended to it
    // directly.
    std::string dir = o.dir.string() + "/";
    EXPECT_EQ(t->namfil, o.input.string());
    EXPECT_EQ(t->win.work_dir, dir);
    // The name is split at its first dot and not at its last: pat.tern.kvx gives the base pat, so
    // the outputs are pat.ind and pat.ucp.
    EXPECT_EQ(t->win.file_base, "pat");
    EXPECT_EQ(t->win.file_ext, "tern.kvx");
    // Closed first so that all header records are in the file when it is read back.
    t->summary.close();
    auto summary = test::read_lines(o.dir / "pat.ucp");
    // Seven records because the input has a wave line, which adds a record between the instrument
    // and the column headings.
    ASSERT_EQ(summary.size(), 7u);
    EXPECT_EQ(summary[0], " KORVEX CONDENSED RESULTS: ");
    EXPECT_EQ(summary[1], "   . input  file: " + o.input.string());
    EXPECT_EQ(summary[2], "   . output file: " + dir + "pat.ind");
    EXPECT_EQ(summary[3], "   . INSTRM:-99");
    // (A,3(1X,F8.5)): the label, then a blank and eight columns per value.
    EXPECT_EQ(summary[4], "   . WAVE:  " + std::string(" ") + " 1.54056" + " " + " 1.54439" + " " + " 0.50000");
    EXPECT_EQ(summary[5], "    a(A)    b(A)    c(A)    alfa    beta    gama   symmetry   Volume(A3)  zero_shift "
                          "      M(N)       F(N)       N     IMP");
    EXPECT_EQ(summary[6], std::string(125, '-'));
    // Window lines naming the files.
    EXPECT_TRUE(any_contains(t.kit.lines, " . Working directory : " + dir));
    EXPECT_TRUE(any_contains(t.kit.lines, " . input file        : pat.tern.kvx"));
    EXPECT_TRUE(any_contains(t.kit.lines, " . output file       : pat.ind"));
}

TEST(ReaderFiles, SummaryHeaderWithInstrumentAndNoWaveHasSixRecords)
{
    test::TestRun t;
    Outcome o = read_text(t, "sum6",
                          input_file({"first", "! INSTRM:  2", "Title", control_line, limits_line, wave_line},
                                     "0.03 10", some_lines(6)));
    ASSERT_FALSE(o.ended);
    t->summary.close();
    auto summary = test::read_lines(o.dir / "sample.ucp");
    // Without a wave line its record is left out and not written empty, so the ruled line moves up
    // from index 6 to index 5.
    ASSERT_EQ(summary.size(), 6u);
    // The instrument number takes three columns: -99 fills them and 2 gets two blanks in front.
    EXPECT_EQ(summary[3], "   . INSTRM:  2");
    EXPECT_EQ(summary[5], std::string(125, '-'));
}

TEST(ReaderFiles, QuotedArgumentIsUnquoted)
{
    test::TestRun t;
    auto dir = test::scratch_dir("quoted");
    auto path = dir / "q.kvx";
    test::write_file(path, input_file(plain_head(), "0.03 10", some_lines(6)));
    t->win.settings_path = (dir / "redazer04.ini").string();
    // Puts the double quotes into the argument itself, as they arrive when a caller passes them on
    // with the path.
    std::string quoted = std::string(1, '"').append(path.string()).append(1, '"');
    // Not wrapped in a try block: a reader that kept the quotes could not open the file, and the
    // ProgramEnd would fail the test.
    read_input(*t, quoted);
    EXPECT_EQ(t->namfil, path.string());
    EXPECT_EQ(t->blnk.n_read, 6);
}

// ---------------------------------------------------------------------------
// Through the program

TEST(ReaderProgram, RelativePathIsTakenFromTheCurrentDirectory)
{
    // A zero option of 0.7 ends the run right after the file lines.
    auto dir = test::scratch_dir("relative");
    fs::create_directories(dir / "sub");
    test::write_file(dir / "sub" / "rel.kvx", input_file(plain_head(), "0.03 10 0 0.7 0", some_lines(6)));
    // The second form has the quotes inside the argument. Both must lead to the same directory and
    // file name.
    for (const std::string arg : {"sub/rel.kvx", "\"sub/rel.kvx\""}) {
        SCOPED_TRACE(arg);
        std::string out, err;
        int status = test::run_program(dir, {arg}, out, err);
        EXPECT_EQ(status, 1);
        // The canonical path is compared because the program's own current directory may be
        // reported with symbolic links resolved.
        std::string cwd = fs::canonical(dir).string();
        // The newline in the pattern pins the end of the line, so a longer path would not match.
        EXPECT_NE(out.find(" . Working directory : " + cwd + "/sub/\n"), std::string::npos) << out;
        EXPECT_NE(out.find(" . input file        : rel.kvx\n"), std::string::npos);
        // The report goes next to the input, in sub, and not into the directory the program was
        // started from.
        EXPECT_TRUE(fs::exists(dir / "sub" / "rel.ind"));
    }
}

TEST(ReaderProgram, MalformedFilesEndWithTheirMessageAndStatus1)
{
    std::string garbage;
    unsigned seed = 12345;
    for (int i = 0; i < 600; ++i) {
        // Unsigned arithmetic wraps by definition, so this sequence, and with it the garbage, is
        // the same in each run. The bytes are taken from bits 16 to 23 of the state.
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>((seed >> 16) & 0xff);
    }
    std::vector<std::string> lines200;
    // The positions end at 104.5 and are all valid 2-theta values, so only their number can cause
    // the refusal.
    for (int i = 0; i < 200; ++i) lines200.push_back(std::to_string(5.0 + 0.5 * i));
    struct Case {
        const char* name;
        std::string text;
        const char* message;
        // In these cases message boxes come out on standard error and window lines on standard
        // output; the message is looked for in the right one only.
        bool on_stderr; // else on standard output (a window line)
    };
    const std::vector<Case> cases = {
        {"empty", "", " FILE AT LINE  1!", true},
        {"truncated header", "Title\n20 2 1 1 1 1 1 1\n10 10 10\n", " FILE AT LINE  3!", true},
        {"letters in numbers", input_file(plain_head("20 2 1 one 1 1 1 1"), "0.03 10", some_lines(6)),
         " FILE AT LINE  2!", true},
        {"four values on the options line", input_file(plain_head(), "0.03 10 0 1", some_lines(6)),
         " FILE AT LINE  5!", true},
        {"200 data lines", input_file(plain_head(), "0.03 10", lines200), "MORE THAN 150 DATA LINES", true},
        {"zero option 0.7", input_file(plain_head(), "0.03 10 0 0.7 0", some_lines(6)),
         "   Error in reading : too big value for zero !", false},
        {"one value on the options line", input_file(plain_head(), "0.03", some_lines(6)), " ERROR IN READING !",
         false},
        {"2-theta of 190", input_file(plain_head(), "0.03 10", {"10", "20", "190", "30", "40", "50"}),
         "2-THETA MUST LIE BETWEEN 0 AND 180", true},
        {"four lines", input_file(plain_head(), "0.03 10", some_lines(4)), "AT LEAST 5", true},
        {"binary garbage", garbage, " ! ERROR READING THE ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = test::scratch_dir("malformed");
        test::write_file(dir / "bad.kvx", c.text);
        std::string out, err;
        // The file name is given relative to dir, which is where the program is started.
        int status = test::run_program(dir, {"bad.kvx"}, out, err);
        EXPECT_EQ(status, 1) << out << err;
        EXPECT_NE((c.on_stderr ? err : out).find(c.message), std::string::npos) << "stdout:\n" << out
                                                                                  << "stderr:\n" << err;
    }
}

TEST(ReaderProgram, MissingAndOverwritingInputsThroughTheProgram)
{
    auto dir = test::scratch_dir("prog_names");
    // A sound input under the name of a report, so the second call below can be refused for its
    // name alone.
    test::write_file(dir / "x.ind", input_file(plain_head(), "0.03 10", some_lines(6)));
    std::string out, err;
    EXPECT_EQ(test::run_program(dir, {"absent.kvx"}, out, err), 1);
    EXPECT_NE(err.find(" ! ERROR OPENING THE "), std::string::npos) << err;
    EXPECT_NE(err.find("absent.kvx FILE !"), std::string::npos) << err;
    EXPECT_EQ(test::run_program(dir, {"x.ind"}, out, err), 1);
    EXPECT_NE(err.find("WOULD BE OVERWRITTEN"), std::string::npos) << err;
    // The refusal has to come before any output is opened, so no summary file may exist.
    EXPECT_FALSE(fs::exists(dir / "x.ucp"));
}

// A complete run of a good example: the working report starts with the title
// box and the input data, the summary file with its header.  (This needs the
// whole program, search passes included.)
TEST(ReaderProgram, GoodExampleStartsItsReportAndSummary)
{
    auto dir = test::scratch_dir("good");
    // The example is copied because outputs are written beside the input; the run must not leave
    // files in the source tree.
    fs::copy_file(test::source_path("examples/ex_ceo2.kvx"), dir / "ex_ceo2.kvx");
    std::string out, err;
    int status = test::run_program(dir, {"ex_ceo2.kvx"}, out, err);
    EXPECT_EQ(status, 0) << err;
    auto report = test::read_lines(dir / "ex_ceo2.ind");
    // The checks below index into the report, so a short one has to stop the test here.
    ASSERT_GE(report.size(), 12u);
    std::string title = "ex_ceo2: CeO2 ceria (line-position standard) (synthetic)";
    EXPECT_EQ(report[0], "1");
    EXPECT_EQ(report[1], std::string(7, ' ') + std::string(68, '-'));
    // The padded title of 64 characters plus a bar and a blank on each side makes 68, the width of
    // the ruled lines above and below.
    EXPECT_EQ(report[2], std::string(7, ' ') + "| " + padded(title) + " |");
    EXPECT_EQ(report[3], report[1]);
    EXPECT_EQ(report[4], "");
    EXPECT_EQ(report[5], std::string(36, ' ') + "INPUT DATA");
    EXPECT_EQ(report[6], std::string(36, ' ') + std::string(10, '*'));
    EXPECT_EQ(report[8], std::string(14, ' ') + "2-THETA" + std::string(42, ' ') + "ERROR");
    // The first data row: position and error each right-aligned in ten columns with three
    // decimals, under the headings checked above.
    EXPECT_EQ(report[10], std::string(11, ' ') + "    28.542" + std::string(36, ' ') + "     0.020");
    auto summary = test::read_lines(dir / "ex_ceo2.ucp");
    ASSERT_GE(summary.size(), 6u);
    EXPECT_EQ(summary[0], " KORVEX CONDENSED RESULTS: ");
    EXPECT_EQ(summary[3], "   . INSTRM:-99");
    // The example has no wave line, so its header is six records long and the ruled line stands at
    // index 5.
    EXPECT_EQ(summary[5], std::string(125, '-'));
}

} // namespace
} // namespace korvex
