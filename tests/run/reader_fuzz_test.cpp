// The input reader under deterministic mutations of the example files: every
// mutated file either gives a sound observed-line table or ends the run with
// status 1 and a message; nothing crashes (run this under the sanitizer build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/reader.h"
#include "run/run_state.h"
#include "test_support.h"

namespace korvex {
namespace {

// xorshift64*: the same sequence on every platform.
class Prng {
public:
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced by 1.
    explicit Prng(std::uint64_t seed) : s_(seed ? seed : 1) {}
    std::uint64_t next()
    {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 2685821657736338717ULL;
    }
    // Gives a value from 0 to n - 1. For n == 0 it returns 0 without drawing, so an empty range
    // neither divides by zero nor advances the sequence.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t s_;
};

// Cuts at each newline and drops it. "a\n\nb" gives "a", "" and "b"; a final newline adds no empty
// last line, and an empty text gives an empty list, which the line mutations check for.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Ends every line with a newline, so a text whose last line had none gains one after passing
// through split_lines and join_lines.
std::string join_lines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Values at or past the edges of the number types, and spellings that are hardly numbers:
// 2147483648 is one above the largest 32-bit signed integer, and 1e-45 and 1e-40 lie below the
// smallest normal float.
const char* const numbers[] = {"1e38",   "-3.4e38", "99999999999", "2147483648", "1e-45", "1d30",
                               "0",      "-0",      "-1",          "180",        "90",    "0.7",
                               "1",      "1.0",     "1e30",        "1e-40",      "5*",    "3*2.5",
                               "/",      ",,",      "nan",         "inf",        "'x'",   "0.5"};

// One mutation of `text`.
std::string mutate(std::string text, Prng& rng)
{
    // The draw runs from 0 to 9; 9 has no label of its own and falls to the default, the swap. A
    // mutation that cannot apply leaves the text as it was.
    switch (rng.below(10)) {
    case 0: // flip a byte
        if (!text.empty()) text[rng.below(text.size())] = static_cast<char>(rng.below(256));
        break;
    case 1: // truncate
        // The + 1 lets the draw reach the full length, so the outcome ranges from an empty file to
        // an unchanged one.
        text.resize(rng.below(text.size() + 1));
        break;
    case 2: // insert a digit
        text.insert(rng.below(text.size() + 1), 1, static_cast<char>('0' + rng.below(10)));
        break;
    case 3: // insert a letter
        // Adding 32 turns a capital into its small letter: a draw of 3 gives 'D', and with the 32
        // it gives 'd'.
        text.insert(rng.below(text.size() + 1), 1, static_cast<char>('A' + rng.below(26) + 32 * rng.below(2)));
        break;
    case 4: // insert a sign, point or separator
        text.insert(rng.below(text.size() + 1), 1, "+-.,/!#*"[rng.below(8)]);
        break;
    case 5: { // insert a huge or odd number
        // The blanks on both sides make the number a token of its own; dropped inside another
        // token, it splits that token in two.
        std::string n = std::string(" ") + numbers[rng.below(std::size(numbers))] + " ";
        text.insert(rng.below(text.size() + 1), n);
        break;
    }
    case 6: { // duplicate a line, up to many times
        auto lines = split_lines(text);
        if (lines.empty()) break;
        std::size_t k = rng.below(lines.size());
        // One time in four up to 160 copies are added, enough to pass the limit of 150 data lines;
        // otherwise one to three.
        std::size_t copies = 1 + rng.below(rng.below(4) == 0 ? 160 : 3);
        lines.insert(lines.begin() + static_cast<long>(k), copies, lines[k]);
        text = join_lines(lines);
        break;
    }
    case 7: { // delete a line
        auto lines = split_lines(text);
        if (lines.empty()) break;
        lines.erase(lines.begin() + static_cast<long>(rng.below(lines.size())));
        text = join_lines(lines);
        break;
    }
    case 8: { // replace a blank-separated token by an odd value
        auto lines = split_lines(text);
        if (lines.empty()) break;
        auto& line = lines[rng.below(lines.size())];
        // Start and length of each token in the line, so that the replacement below touches no
        // blank around it.
        std::vector<std::pair<std::size_t, std::size_t>> tokens;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t b = i;
            while (i < line.size() && line[i] != ' ') ++i;
            // Trailing blanks leave b at the end of the line with nothing after it; that is not a
            // token.
            if (i > b) tokens.emplace_back(b, i - b);
        }
        if (tokens.empty()) break;
        auto [b, len] = tokens[rng.below(tokens.size())];
        line.replace(b, len, numbers[rng.below(std::size(numbers))]);
        text = join_lines(lines);
        break;
    }
    default: { // swap two lines
        auto lines = split_lines(text);
        if (lines.size() < 2) break;
        // Both draws may pick the same line, which leaves the text with its order unchanged.
        std::swap(lines[rng.below(lines.size())], lines[rng.below(lines.size())]);
        text = join_lines(lines);
        break;
    }
    }
    return text;
}

// The inputs to mutate: the examples, some with the optional header lines,
// and two of other data kinds.
std::vector<std::string> seeds()
{
    // The order of the names matters: the variants below build on out[1], out[2] and out[4], the
    // baddeleyite, CeO2 and LaB6 examples.
    std::vector<std::string> out;
    for (const char* name : {"ex_aragonite_zero", "ex_baddeleyite_perline", "ex_ceo2", "ex_kyanite",
                             "ex_lab6", "ex_rutile", "ex_uranium", "ex_zincite_d"})
        out.push_back(test::read_file(test::source_path(std::string("examples/") + name + ".kvx")));
    out.push_back("# comment\nfirst line\n! INSTRM:  1\n! WAVE: 1.5406 1.5444 0.5\n" + out[2]);
    out.push_back("! WAVE: 1.5406 1.5444 0.5\n" + out[4]);
    out.push_back("# comment\n#\n" + out[1]);
    // Data kind 4, with 1.0 at the start of the options line so that each line carries its own
    // error, and columns code 2 for the two further values.
    out.push_back("Q values with errors\n8 4 1 1 1 1 1 1\n6 6 6 40 90 90 125\n1.540598 0 0 0\n1.0 10 1 0 0 2\n"
                  "0.0474 0.0002 100 1\n0.0948 0.0003 50 2\n0.1422 0.0003 20 3\n0.1896 0.0004 10 4\n"
                  "0.2370 0.0004 5 5\n0.2844 0.0005 5 6\n0.3318 0.0005 5 7\n0.3792 0.0006 5 8\n");
    // Data kind 1 with zeros for the wavelength, error and figure of merit, which the reader
    // replaces by defaults, and all seven option values present.
    out.push_back("Theta values\n6 1 1 1 1 1 1 1\n6 6 6 40 90 90 125\n0 0 0 0\n0 0 -1 0.02 1 1 1\n"
                  "10.684 100\n15.193 50\n18.721 30\n21.754 20\n24.481 20\n26.995 10\n");
    return out;
}

TEST(ReaderFuzz, MutatedInputsGiveASoundTableOrAMessage)
{
    const auto inputs = seeds();
    auto dir = test::scratch_dir("reader_fuzz");
    auto path = dir / "fuzz.kvx";
    // The fixed seed makes a failing round come back at the same round number in the next run of
    // the same build.
    Prng rng(20071110);
    int accepted = 0;
    int refused = 0;
    const int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        std::string text = inputs[rng.below(inputs.size())];
        int n_mutations = 1 + static_cast<int>(rng.below(3));
        for (int k = 0; k < n_mutations; ++k) text = mutate(text, rng);
        test::write_file(path, text);

        test::TestRun t;
        korvex::Run& run = *t;
        run.win.settings_path = (dir / "redazer04.ini").string();
        bool ended = false;
        int status = 0;
        // ProgramEnd is the one exception taken as a refusal; anything else thrown by the reader
        // escapes and fails the test.
        try {
            read_input(run, path.string());
        } catch (const ProgramEnd& end) {
            ended = true;
            status = end.status;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", input:\n" + text);
        if (ended) {
            ++refused;
            ASSERT_EQ(status, 1);
            ASSERT_EQ(t.kit.dialogs.size(), 1u);
            // A refusal may explain itself in a message box or in a window line, so either is
            // accepted.
            bool message = !t.kit.boxes.empty();
            for (const auto& l : t.kit.lines)
                if (l.find("ERROR IN READING") != std::string::npos ||
                    l.find("Error in reading") != std::string::npos)
                    message = true;
            ASSERT_TRUE(message);
            continue;
        }
        ++accepted;
        const auto& b = run.blnk;
        ASSERT_GE(b.n_read, 5);
        ASSERT_LE(b.n_read, max_lines);
        ASSERT_GE(b.n_lines, 5);
        ASSERT_LE(b.n_lines, std::min(b.n_read, max_search_lines));
        ASSERT_EQ(run.jcount.n_merit, b.n_lines);
        ASSERT_GE(run.run_input.data_kind, 1);
        ASSERT_LE(run.run_input.data_kind, 4);
        ASSERT_GE(run.run_input.data_columns, 0);
        ASSERT_LE(run.run_input.data_columns, 2);
        // max_tolerated may equal n_lines but not pass it. It is the impurity count without its
        // sign, plus one, so with 6 lines a count of 5 just meets this check.
        ASSERT_LT(run.i_optimiz.max_tolerated, b.n_lines + 1);
        ASSERT_TRUE(run.run_input.zero_mode >= -1 && run.run_input.zero_mode <= 2);
        ASSERT_TRUE(std::isfinite(run.jcount.tth_tolerance));
        ASSERT_TRUE(std::isfinite(b.v_estimate) && b.v_estimate > 0);
        ASSERT_TRUE(std::isfinite(b.half_wave) && b.half_wave > 0);
        // The observed-line table is used from index 1 up to and including n_read.
        for (int i = 1; i <= b.n_read; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(std::isfinite(b.d_obs[i]) && b.d_obs[i] > 0);
            ASSERT_TRUE(std::isfinite(b.q_obs[i]) && b.q_obs[i] > 0);
            ASSERT_TRUE(std::isfinite(b.tth_obs[i]) && b.tth_obs[i] > 0 && b.tth_obs[i] <= 180.0f);
            ASSERT_TRUE(std::isfinite(b.dd_obs[i]) && b.dd_obs[i] >= 0);
            ASSERT_TRUE(std::isfinite(b.dq_obs[i]) && b.dq_obs[i] >= 0);
            // Q and its error together, on the scale of 1e8, must fit a 32-bit signed integer,
            // which limits their sum to about 21.47. The product is formed in double so that float
            // rounding cannot hide an overflow.
            ASSERT_LT(static_cast<double>(b.q_obs[i]) * 1e8 + static_cast<double>(b.dq_obs[i]) * 1e8,
                      2147483647.0);
            if (i > 1) {
                ASSERT_LE(b.d_obs[i], b.d_obs[i - 1]); // d in decreasing order
            }
        }
    }
    // The mutations must leave both outcomes well represented.
    EXPECT_GT(accepted, rounds / 10);
    // With 3000 rounds, more than 300 must end each way; otherwise the checks of one branch would
    // hardly have been exercised.
    EXPECT_GT(refused, rounds / 10);
    // Reached only when no assertion stopped the test, so the input of a failing round stays in
    // the directory.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace korvex
