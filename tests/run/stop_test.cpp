// Runs ended before their searches are done, through the real program: what
// the files keep after a hard kill, after a stop asked by a signal, and after
// the run's own limits (--time-limit, --stop-after).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

using Lines = std::vector<std::string>;

// The lanthanum hexaboride example with every system searched: its cubic
// cell comes at once, its triclinic search takes minutes.
const char* const long_example = "ex_lab6";

std::filesystem::path long_run_dir(const std::string& name)
{
    auto dir = test::scratch_dir(name);
    test::write_file(dir / "lab6.kvx",
                     test::read_file(test::source_path(std::string("examples/") + long_example +
                                                       ".kvx")));
    return dir;
}

// Solution lines of a summary file: the lines after its rule of 125 dashes.
Lines summary_solutions(const std::filesystem::path& path)
{
    Lines out;
    bool after_rule = false;
    for (const auto& line : test::read_lines(path)) {
        if (after_rule && !line.empty()) out.push_back(line);
        after_rule = after_rule || line.rfind(std::string(125, '-'), 0) == 0;
    }
    return out;
}

// M as the summary line prints it: the first F10.1 field after column 84.
std::string summary_m(const std::string& line) { return line.size() >= 95 ? line.substr(84, 11) : ""; }

// M(N) of every complete solution block of a report, in file order.  A
// block runs from its title (" ... S Y S T E M ...") to its first F(N)
// line; the figures of the same solution over all lines follow without a
// title of their own.
Lines block_merits(const Lines& report)
{
    Lines out;
    bool open = false;
    std::string m;
    for (const auto& line : report) {
        if (line.find("S Y S T E M") != std::string::npos) {
            open = true;
            m.clear();
        }
        if (!open) continue;
        if (line.find("1.- M(") != std::string::npos) m = line.substr(line.find('=') + 1);
        if (line.find("2.- F(") != std::string::npos) {
            out.push_back(m);
            open = false;
        }
    }
    return out;
}

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Waits until the summary file holds `n` solutions (at most `timeout_s`).
bool wait_for_solutions(const std::filesystem::path& ucp, std::size_t n, double timeout_s)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (summary_solutions(ucp).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(HardKill, SummaryAndReportKeepEverySolutionWrittenBeforeTheKill)
{
    auto dir = long_run_dir("stop_kill");
    test::Started child = test::start_program(dir, {"lab6.kvx"});
    const bool some = wait_for_solutions(dir / "lab6.ucp", 1, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(child.pid, SIGKILL);
    std::string out, err;
    ASSERT_EQ(test::finish_program(child, out, err, 30), 128 + SIGKILL);
    ASSERT_TRUE(some) << "no solution within a minute";

    // Unflushed, the summary file held nothing and the report ended inside a
    // 4096-byte block.  Flushed per block, the two files agree: every
    // summary line has its complete block, in the same order, except for the
    // one solution a kill can catch between the two flushes.
    const Lines ucp = summary_solutions(dir / "lab6.ucp");
    const Lines blocks = block_merits(test::read_lines(dir / "lab6.ind"));
    ASSERT_GE(ucp.size(), 1u);
    const std::size_t n = std::min(ucp.size(), blocks.size());
    EXPECT_LE(std::max(ucp.size(), blocks.size()) - n, 1u);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(trimmed(summary_m(ucp[i])), trimmed(blocks[i])) << "solution " << i + 1;
}

} // namespace
} // namespace korvex
