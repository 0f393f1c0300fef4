// Runs ended before their searches are done, through the real program: what
// the files keep after a hard kill, after a stop asked by a signal, and after
// the run's own limits (--time-limit, --stop-after); and the clock of the
// time limit in the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/progress.h"
#include "run/stop.h"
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

struct SignalCase {
    int sig;
    int status;
};

class StopBySignal : public ::testing::TestWithParam<SignalCase> {};

// The first SIGINT or SIGTERM ends the run cleanly with what it found.
TEST_P(StopBySignal, EndsCleanlyWithTheSolutionsFoundSoFar)
{
    const SignalCase c = GetParam();
    auto dir = long_run_dir("stop_signal_" + std::to_string(c.sig));
    test::Started child = test::start_program(dir, {"lab6.kvx"});
    const bool some = wait_for_solutions(dir / "lab6.ucp", 1, 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(child.pid, c.sig);
    std::string out, err;
    const int status = test::finish_program(child, out, err, 60);
    ASSERT_TRUE(some) << "no solution within a minute";
    ASSERT_EQ(status, c.status) << err;

    const std::string stop_line =
        " SEARCH STOPPED BY THE USER: THE SOLUTIONS BELOW ARE THOSE FOUND SO FAR";
    EXPECT_NE(out.find(stop_line), std::string::npos);
    EXPECT_NE(out.find("K O R V E X 0 4    S O L U T I O N (S)"), std::string::npos);

    // Summary file and working report agree, solution by solution.
    const Lines ucp = summary_solutions(dir / "lab6.ucp");
    const Lines ind = test::read_lines(dir / "lab6.ind");
    const Lines blocks = block_merits(ind);
    ASSERT_GE(ucp.size(), 1u);
    ASSERT_EQ(ucp.size(), blocks.size());
    for (std::size_t i = 0; i < ucp.size(); ++i)
        EXPECT_EQ(trimmed(summary_m(ucp[i])), trimmed(blocks[i])) << "solution " << i + 1;
    // The search ended where it stood: no end line after the stop line.
    std::size_t at = 0;
    while (at < ind.size() && ind[at] != stop_line) ++at;
    ASSERT_LT(at, ind.size());
    for (std::size_t i = at; i < ind.size(); ++i)
        EXPECT_EQ(ind[i].find("END OF SEARCH"), std::string::npos) << ind[i];

    // Final report: header, the stop line, the solutions in decreasing M,
    // the closing lines.
    const Lines ord = test::read_lines(dir / "lab6.ord");
    std::size_t header = ord.size(), stop = ord.size(), first = ord.size(), closing = ord.size();
    int numbered = 0;
    for (std::size_t i = 0; i < ord.size(); ++i) {
        if (ord[i].find("INPUT DATA") != std::string::npos && header == ord.size()) header = i;
        if (ord[i] == stop_line) stop = i;
        if (ord[i].find("SOLUTION NUMBER") != std::string::npos) {
            if (first == ord.size()) first = i;
            ++numbered;
        }
        if (ord[i].find("USEFUL REFERENCES") != std::string::npos) closing = i;
    }
    EXPECT_LT(header, stop);
    EXPECT_LT(stop, first);
    EXPECT_LT(first, closing);
    EXPECT_LT(closing, ord.size());
    EXPECT_GE(numbered, 1);
    EXPECT_LE(numbered, static_cast<int>(ucp.size()));
    const Lines ord_merits = block_merits(ord);
    ASSERT_EQ(static_cast<int>(ord_merits.size()), numbered);
    for (std::size_t i = 1; i < ord_merits.size(); ++i)
        EXPECT_GE(std::stod(ord_merits[i - 1]), std::stod(ord_merits[i])) << "solution " << i + 1;

    // The final dialog's button saved the settings.
    EXPECT_TRUE(std::filesystem::exists(dir / "redazer04.ini"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                             return std::string(p.param.sig == SIGINT ? "sigint" : "sigterm");
                         });

// The progress line is a terminal's affair: a batch run (standard error to
// a file) writes exactly what a run with --quiet writes, and no terminal
// control at all.
TEST(ProgressLine, AbsentWhenStandardErrorIsNotATerminal)
{
    std::string outputs[2];
    for (int quiet = 0; quiet <= 1; ++quiet) {
        auto dir = test::scratch_dir("progress_batch"); // one name: the window shows it
        test::write_file(dir / "ceo2.kvx", test::read_file(test::source_path("examples/ex_ceo2.kvx")));
        std::string out, err;
        std::vector<std::string> args{"ceo2.kvx"};
        if (quiet) args.insert(args.begin(), "--quiet");
        ASSERT_EQ(test::run_program(dir, args, out, err), 0) << err;
        EXPECT_EQ(err, "");
        std::string files = out + test::read_file(dir / "ceo2.ind") + test::read_file(dir / "ceo2.ucp");
        EXPECT_EQ(files.find('\x1b'), std::string::npos);
        // Elapsed times differ from run to run.
        std::string masked;
        for (const auto& line : test::read_lines(dir / "ceo2.ind"))
            masked += line.find("TIME") == std::string::npos ? line + "\n" : "";
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            masked += line.find("TIME") == std::string::npos ? line + "\n" : "";
        outputs[quiet] = masked;
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Under a terminal the line appears during the searches, and it is always
// erased before a window line is written.
TEST(ProgressLine, DrawnOnATerminalAndErasedBeforeEveryWindowLine)
{
    auto dir = long_run_dir("progress_pty");
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw); // no translation of line ends: "\r" comes from the progress line only
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) _exit(127);
        ::close(master);
        std::string prog = KORVEX_BINARY, arg = "lab6.kvx";
        char* argv[] = {prog.data(), arg.data(), nullptr};
        ::execv(prog.c_str(), argv);
        _exit(127);
    }
    ::close(slave);

    // Reads everything the program writes until it ends; asks it to stop
    // once the line has shown the triclinic search.
    std::string bytes;
    bool stopped = false, ended = false;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
            else if (ended) break; // EIO: the program and its terminal are gone
        } else if (ended) {
            break;
        }
        if (!stopped && bytes.find(" TRICLINIC ") != std::string::npos &&
            bytes.find("/14", bytes.find(" TRICLINIC ")) != std::string::npos) {
            ::kill(pid, SIGINT);
            stopped = true;
        }
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    ASSERT_TRUE(ended) << "the run did not end within two minutes";
    EXPECT_TRUE(stopped) << "no progress line of the triclinic search";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);

    // A draw is "\r" text "\x1b[K", an erasure "\r\x1b[K"; any other byte
    // belongs to a window line and must not follow a draw before its erasure.
    const std::string clear = "\x1b[K";
    int draws = 0;
    bool shown = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\r') {
            const std::size_t end = bytes.find(clear, i);
            ASSERT_NE(end, std::string::npos) << "unterminated progress line";
            const std::string text = bytes.substr(i + 1, end - i - 1);
            ASSERT_EQ(text.find('\n'), std::string::npos) << "progress line across a line end";
            if (text.empty()) {
                shown = false;
            } else {
                ++draws;
                shown = true;
                EXPECT_NE(text.find("% BOXES"), std::string::npos) << text;
                EXPECT_NE(text.find(" SOL."), std::string::npos) << text;
            }
            i = end + clear.size();
            continue;
        }
        ASSERT_FALSE(shown) << "window output while the progress line is shown, at byte " << i
                            << ": " << bytes.substr(i, 60);
        ++i;
    }
    EXPECT_GE(draws, 1);
    EXPECT_FALSE(shown) << "the line is left on the terminal at the end";
    EXPECT_NE(bytes.find("K O R V E X 0 4    S O L U T I O N (S)"), std::string::npos);
}

// The files of a run in `dir` with elapsed times masked.
std::string files_without_times(const std::filesystem::path& dir, const std::string& name)
{
    std::string all;
    for (const char* ext : {".ind", ".ord", ".ucp"}) {
        all += std::string("== ") + ext + "\n";
        for (const auto& line : test::read_lines(dir / (name + ext)))
            all += line.find(" TIME ") == std::string::npos ? line + "\n" : "(time)\n";
    }
    return all;
}

std::filesystem::path example_dir(const std::string& tag, const std::string& name)
{
    auto dir = test::scratch_dir(tag);
    test::write_file(dir / (name + ".kvx"),
                     test::read_file(test::source_path("examples/" + name + ".kvx")));
    return dir;
}

struct StopAfterCase {
    const char* example;
    const char* system;              // the system of the solution that ends the pass
    std::vector<const char*> absent; // blocks that must not be searched
};

class StopAfter : public ::testing::TestWithParam<StopAfterCase> {};

TEST_P(StopAfter, HighSymmetrySolutionEndsThePass)
{
    const StopAfterCase c = GetParam();
    auto dir = example_dir(std::string("stop_after_") + c.example, c.example);
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--stop-after", "20", std::string(c.example) + ".kvx"}, out,
                                err),
              0)
        << err;
    const std::string ind = test::read_file(dir / (std::string(c.example) + ".ind"));
    for (const char* block : c.absent) EXPECT_EQ(ind.find(block), std::string::npos) << block;
    const std::string line =
        std::string(" LOWER-SYMMETRY SYSTEMS NOT SEARCHED: ") + c.system + " SOLUTION WITH M =";
    EXPECT_NE(ind.find(line), std::string::npos);
    EXPECT_NE(out.find(line), std::string::npos);
    // The line stands where the next block would have begun.
    EXPECT_LT(ind.find("END OF SEARCH FOR"), ind.find(line));
    // The run ends as usual.
    EXPECT_NE(ind.find("USEFUL REFERENCES"), std::string::npos);
    EXPECT_NE(test::read_file(dir / (std::string(c.example) + ".ord")).find("SOLUTION NUMBER"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, StopAfter,
    ::testing::Values(StopAfterCase{"ex_ceo2", "CUBIC",
                                    {"TETRAGONAL AND/OR HEXAGONAL SOLUTION(S)",
                                     "SEARCH OF ORTHORHOMBIC", "SEARCH OF MONOCLINIC",
                                     "SEARCH OF TRICLINIC"}},
                      StopAfterCase{"ex_rutile", "TETRAGONAL",
                                    {"SEARCH OF ORTHORHOMBIC", "SEARCH OF MONOCLINIC",
                                     "SEARCH OF TRICLINIC"}}),
    [](const ::testing::TestParamInfo<StopAfterCase>& p) { return std::string(p.param.example); });

// The first solution is the one the full run reports first.
TEST(StopAfterOption, FirstSolutionAsWithoutTheOption)
{
    std::string first[2];
    for (int with = 0; with <= 1; ++with) {
        auto dir = example_dir("stop_after_first", "ex_ceo2");
        std::vector<std::string> args{"ex_ceo2.kvx"};
        if (with) args.insert(args.begin(), {"--stop-after", "20"});
        std::string out, err;
        ASSERT_EQ(test::run_program(dir, args, out, err), 0) << err;
        const Lines ucp = summary_solutions(dir / "ex_ceo2.ucp");
        ASSERT_FALSE(ucp.empty());
        first[with] = ucp[0];
    }
    EXPECT_EQ(first[0], first[1]);
}

// A value above every M reached changes nothing.
TEST(StopAfterOption, AboveEveryMTheFilesAreThoseOfARunWithoutIt)
{
    for (const char* name : {"ex_ceo2", "ex_kyanite"}) {
        std::string files[2];
        for (int with = 0; with <= 1; ++with) {
            auto dir = example_dir("stop_after_above", name);
            std::vector<std::string> args{std::string(name) + ".kvx"};
            if (with) args.insert(args.begin(), {"--stop-after", "100000"});
            std::string out, err;
            ASSERT_EQ(test::run_program(dir, args, out, err), 0) << err;
            files[with] = files_without_times(dir, name);
        }
        EXPECT_EQ(files[0], files[1]) << name;
    }
}

// The time limit stops the searches as a stop request does, with status 0.
TEST(TimeLimit, StopsTheSearchesAndKeepsWhatWasFound)
{
    auto dir = long_run_dir("time_limit");
    const auto t0 = std::chrono::steady_clock::now();
    test::Started child = test::start_program(dir, {"--time-limit", "2", "lab6.kvx"});
    std::string out, err;
    const int status = test::finish_program(child, out, err, 120);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(status, 0) << err;
    EXPECT_GE(wall, 2.0);
    // The search stops at its next level-1 box; a full run takes minutes.
    EXPECT_LT(wall, 2.0 + 20.0);
    const std::string line = " SEARCH STOPPED BY THE TIME LIMIT OF 2.00 SEC: THE SOLUTIONS BELOW "
                             "ARE THOSE FOUND SO FAR";
    EXPECT_NE(out.find(line), std::string::npos);
    const Lines ord = test::read_lines(dir / "lab6.ord");
    EXPECT_NE(std::find(ord.begin(), ord.end(), line), ord.end());
    int numbered = 0;
    for (const auto& l : ord) numbered += l.find("SOLUTION NUMBER") != std::string::npos;
    EXPECT_GE(numbered, 1);
    // A cell reported unrefined has a summary line but no place in the list.
    EXPECT_LE(static_cast<std::size_t>(numbered), summary_solutions(dir / "lab6.ucp").size());
}

// The time limit asks for a stop on time while no level-1 box is passed
// (the thread of the level-1 loops busy with the candidate cells of one
// box, say): nothing calls `tick` here.
TEST(TimeLimitClock, AsksForAStopWithoutAnyTick)
{
    clear_stop();
    Progress progress;
    const auto t0 = std::chrono::steady_clock::now();
    progress.start(nullptr, 0.2, nullptr);
    const auto until = t0 + std::chrono::seconds(20);
    while (!stop_requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(stop_requested());
    EXPECT_EQ(stop_cause(), StopCause::time_limit);
    EXPECT_GE(waited.count(), 0.2);
    progress.finish();
    clear_stop();
}

// The end of the searches disarms the clock; no limit means no clock.
TEST(TimeLimitClock, NoStopAfterFinishOrWithoutALimit)
{
    clear_stop();
    Progress ended, unlimited;
    ended.start(nullptr, 0.2, nullptr);
    unlimited.start(nullptr, 0, nullptr);
    ended.finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(stop_requested());
    unlimited.finish();
}

} // namespace
} // namespace korvex
