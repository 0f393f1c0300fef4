// Final report: header, solution blocks by decreasing M, closing lines, the
// final report's name, and the messages of a failed copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using korvex::test::read_lines;
using korvex::test::scratch_dir;

struct CpyOrd : ::testing::Test {
    korvex::test::TestRun t;
    fs::path dir;

    korvex::Run& run() { return *t; }

    void SetUp() override
    {
        dir = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // A working report with a header, progress lines around three solution
    // blocks of merits 12.0, 30.5 and 18.2, and the closing lines.
    void write_report(const std::string& input_name)
    {
        korvex::Run& r = run();
        r.namfil = (dir / input_name).string();
        ASSERT_EQ(r.report.open((dir / "x.ind").string()), 0);
        auto& rep = r.report;
        rep.write_record("TITLE BOX");
        rep.write_record("INPUT DATA");
        r.solut.sol_start[0] = rep.size();
        const float merits[] = {12.0f, 30.5f, 18.2f};
        for (int s = 1; s <= 3; ++s) {
            rep.write_record("  VOLUME DOMAIN BEING SCANNED :");
            r.solut.sol_start[s] = rep.size();
            rep.write("(\" BLOCK\",I2,\" TITLE\"/\" M =\",F5.1)", {s, merits[s - 1]});
            r.solut.sol_end[s] = rep.size();
            rep.write_record("                                    NO SOLUTION");
            r.solut.sol_merit[s] = merits[s - 1];
        }
        r.nbre_sol.n_solutions = 3;
        rep.write_record("  --- T O T A L   CALCULATION TIME :      1.000 SEC");
        r.solut.closing_start = rep.size();
        rep.write("(/8X,\"KORVEX04 : USEFUL REFERENCES\"/8X,\"--------\")");
        r.solut.closing_end = rep.size();
    }

    std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& text)
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
};

TEST_F(CpyOrd, SolutionsInDecreasingMeritBetweenHeaderAndClosingLines)
{
    write_report("x.kvx");
    korvex::cpy_ord(run());
    const auto ord = read_lines(dir / "x.ord");
    ASSERT_GE(ord.size(), 2u);
    EXPECT_EQ(ord[0], "TITLE BOX");
    EXPECT_EQ(ord[1], "INPUT DATA");
    // Blocks and their numbers, in order.
    const auto numbers = lines_with(ord, "SOLUTION NUMBER");
    ASSERT_EQ(numbers.size(), 3u);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NE(numbers[k - 1].find("SOLUTION NUMBER   " + std::to_string(k) + " /  3"), std::string::npos);
    EXPECT_EQ(lines_with(ord, " M ="),
              (std::vector<std::string>{" M = 30.5", " M = 18.2", " M = 12.0"}));
    EXPECT_EQ(lines_with(ord, " BLOCK").size(), 3u);
    EXPECT_EQ(lines_with(ord, std::string(36, ' ') + "---------").size(), 3u);
    // Each block follows its number.
    std::size_t pos_number = 0, pos_block = 0;
    for (std::size_t i = 0; i < ord.size(); ++i) {
        if (ord[i].find("SOLUTION NUMBER   1 /  3") != std::string::npos) pos_number = i;
        if (ord[i] == " BLOCK 2 TITLE") pos_block = i;
    }
    EXPECT_GT(pos_block, pos_number);
    EXPECT_LE(pos_block, pos_number + 2);
    // Progress lines stay in the working report only.
    EXPECT_TRUE(lines_with(ord, "VOLUME DOMAIN").empty());
    EXPECT_TRUE(lines_with(ord, "NO SOLUTION").empty());
    EXPECT_TRUE(lines_with(ord, "T O T A L").empty());
    EXPECT_EQ(ord.back(), "        --------");
    EXPECT_EQ(ord[ord.size() - 2], "        KORVEX04 : USEFUL REFERENCES");
    EXPECT_TRUE(t.kit.lines.empty());
    // Every record of the final report ends with CR LF.
    const std::string bytes = korvex::test::read_file(dir / "x.ord");
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "byte " << i;
        }
}

TEST_F(CpyOrd, EqualMeritsKeepTheExchangeOrder)
{
    // The exchange sort is not stable: with M = 5, 5, 9 the exchange that
    // brings the 9 first also puts solution 1 behind solution 2.
    write_report("x.kvx");
    auto& s = run().solut;
    s.sol_merit[1] = 5.0f;
    s.sol_merit[2] = 5.0f;
    s.sol_merit[3] = 9.0f;
    korvex::cpy_ord(run());
    const auto titles = lines_with(read_lines(dir / "x.ord"), " BLOCK");
    // i = 1: j = 3 exchanges (1 <-> 3): order 3, 2, 1; i = 2: 5 < 5 is false.
    EXPECT_EQ(titles, (std::vector<std::string>{" BLOCK 3 TITLE", " BLOCK 2 TITLE", " BLOCK 1 TITLE"}));
}

TEST_F(CpyOrd, FinalReportNameReplacesTheExtension)
{
    struct Case {
        const char* input;
        const char* ord;
    };
    const Case cases[] = {{"x.in", "x.ord"}, {"x.KVX04", "x.ord04"}, {"plain", "plain.ord"}};
    for (const auto& c : cases) {
        SetUp();
        write_report(c.input);
        korvex::cpy_ord(run());
        EXPECT_TRUE(fs::exists(dir / c.ord)) << c.input;
    }
}

TEST_F(CpyOrd, NoSolutionGivesHeaderAndClosingLinesOnly)
{
    write_report("x.kvx");
    run().nbre_sol.n_solutions = 0;
    korvex::cpy_ord(run());
    const auto ord = read_lines(dir / "x.ord");
    EXPECT_EQ(ord, (std::vector<std::string>{"TITLE BOX", "INPUT DATA", "",
                                             "        KORVEX04 : USEFUL REFERENCES", "        --------"}));
}

TEST_F(CpyOrd, MarksBeyondTheWorkingReportAreAReadError)
{
    write_report("x.kvx");
    run().solut.sol_end[2] = 1000000;
    {
        std::ofstream older(dir / "x.ord", std::ios::binary);
        older << "older final report\r\n";
    }
    korvex::cpy_ord(run());
    const auto& w = t.kit.lines;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "  ");
    EXPECT_EQ(w[1], " Error in reading at end of task !");
    // An incomplete final report never takes the place of an older one.
    EXPECT_EQ(read_lines(dir / "x.ord"), std::vector<std::string>{"older final report"});
    EXPECT_FALSE(fs::exists(dir / "x.ord.tmp"));
}

TEST_F(CpyOrd, UnwritableFinalReportIsAWriteError)
{
    write_report("x.kvx");
    fs::create_directory(dir / "x.ord"); // a directory where the file should go
    korvex::cpy_ord(run());
    const auto& w = t.kit.lines;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], " Error in writing at end of task !");
}

} // namespace
