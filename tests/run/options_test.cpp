// The command line: the input file as one argument, the options, --help,
// --version and usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "run/options.h"
#include "test_support.h"

namespace korvex {
namespace {

// Checks the command line at two levels: parse calls parse_options directly with a program name
// put in front, since argument 0 is not an option, and the last test starts the program itself. An
// exit_status of -1 means that the run goes on with the parsed options; 2 marks a usage error,
// with the text to show in error. The thread count can also come from KORVEX06_THREADS, which is
// state of the whole process, so the test that sets it must also clear it.
ParsedOptions parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "korvex06");
    return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, InputFileAndOptions)
{
    ParsedOptions p = parse({"--threads", "3", "--quiet", "--json", "--plot", "--stop-after",
                             "20", "--time-limit", "2.5", "my", "file.kvx"});
    EXPECT_EQ(p.exit_status, -1);
    EXPECT_EQ(p.opts.input, "my file.kvx"); // unquoted blanks joined again
    EXPECT_EQ(p.opts.threads, 3);
    EXPECT_TRUE(p.opts.quiet);
    EXPECT_TRUE(p.opts.json);
    EXPECT_TRUE(p.opts.plot);
    EXPECT_DOUBLE_EQ(p.opts.stop_after, 20.0);
    EXPECT_DOUBLE_EQ(p.opts.time_limit, 2.5);

    ParsedOptions none = parse({});
    // An empty command line is no error: the input name stays empty and the thread count stays 0.
    EXPECT_EQ(none.exit_status, -1);
    EXPECT_TRUE(none.opts.input.empty());
    EXPECT_EQ(none.opts.threads, 0);
    EXPECT_FALSE(none.opts.gui || none.opts.console || none.opts.quiet);
}

TEST(Options, ThreadsFromTheEnvironmentUnlessGiven)
{
    struct Case {
        const char* env; // KORVEX06_THREADS, nullptr: unset
        std::vector<const char*> args;
        int exit_status;
        int threads;
    };
    // Bad values in the variable are usage errors, just as they are after --threads. The 0 in
    // those two rows is a filler, as threads is compared only when parsing succeeds.
    const Case cases[] = {
        {"2", {"f.kvx"}, -1, 2},
        {"2", {"--threads", "5", "f.kvx"}, -1, 5}, // the command line wins
        {nullptr, {"f.kvx"}, -1, 0},
        {"many", {"f.kvx"}, 2, 0},
        {"-1", {"f.kvx"}, 2, 0},
    };
    for (const Case& c : cases) {
        if (c.env)
            setenv("KORVEX06_THREADS", c.env, 1);
        else
            unsetenv("KORVEX06_THREADS");
        ParsedOptions p = parse(c.args);
        EXPECT_EQ(p.exit_status, c.exit_status) << (c.env ? c.env : "unset");
        if (c.exit_status < 0) {
            EXPECT_EQ(p.opts.threads, c.threads);
        }
    }
    // Without this, the "-1" of the last case would stay set and make later calls of parse in this
    // process end with status 2.
    unsetenv("KORVEX06_THREADS");
}

TEST(Options, UsageErrorsEndWithStatusTwo)
{
    // Besides an unknown option, these cover a value that is no number, a negative count, two
    // options that exclude each other, a limit of zero and an option whose value is absent.
    for (auto args : std::vector<std::vector<const char*>>{{"--bogus"},
                                                           {"--threads", "many"},
                                                           {"--threads", "-1"},
                                                           {"--gui", "--console"},
                                                           {"--time-limit", "0"},
                                                           {"--stop-after"}}) {
        ParsedOptions p = parse(args);
        EXPECT_EQ(p.exit_status, 2) << args[0];
        EXPECT_NE(p.error.find("Usage: korvex06"), std::string::npos) << args[0];
    }
}

TEST(Options, HelpAndVersionThroughTheProgram)
{
    auto dir = test::scratch_dir("options");
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--help"}, out, err), 0);
    for (const char* option : {"--threads", "--quiet", "--gui", "--console", "--json", "--plot",
                               "--stop-after", "--time-limit", "--version", "--help"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    ASSERT_EQ(test::run_program(dir, {"--version"}, out, err), 0);
    // The whole output is compared, so --version may print nothing beyond this line, and
    // run_program must replace the text that --help left in out.
    EXPECT_EQ(out, std::string("korvex06 ") + program_version + "\n");
    EXPECT_EQ(test::run_program(dir, {"--no-such-option"}, out, err), 2);
    // The message goes to the error stream and has to name the rejected option.
    EXPECT_NE(err.find("--no-such-option"), std::string::npos);
}

} // namespace
} // namespace korvex
