// The program started on a measured pattern, as a user starts it: the files
// written, the refusals, and the indexing of a real pattern (example.xye,
// MIT licence beside it) to the cell its source states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

fs::path with_example(const std::string& name)
{
    const fs::path dir = test::scratch_dir(name);
    fs::copy_file(test::source_path("tests/pattern/data/example.xye"), dir / "example.xye");
    return dir;
}

TEST(PatternRun, PeaksOnlyWritesTheInputFileAndTheLines)
{
    const fs::path dir = with_example("pattern_peaks_only");
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--console", "--quiet", "--peaks-only", "--plot", "example.xye"}, out, err), 0)
        << err;
    const auto kvx = test::read_lines(dir / "example.kvx");
    ASSERT_FALSE(kvx.empty());
    EXPECT_EQ(kvx[0], "# Written by korvex06 from the measured pattern example.xye");
    EXPECT_NE(test::read_file(dir / "example.kvx").find("# Options: --min-sigma 3 --max-lines 30"),
              std::string::npos);
    const auto csv = test::read_lines(dir / "example.peaks.csv");
    ASSERT_GT(csv.size(), 21u);
    EXPECT_EQ(csv[0], "two_theta_deg,d_A,height,fwhm,uncertainty,residual,kept,reason");
    // Every row: position, d (Bragg's law at the file's 1.1294 A), ..., kept.
    int kept = 0;
    for (std::size_t i = 1; i < csv.size(); ++i) {
        double tth = 0, d = 0;
        ASSERT_EQ(std::sscanf(csv[i].c_str(), "%lf,%lf", &tth, &d), 2) << csv[i];
        EXPECT_NEAR(d, 1.1294 / (2 * std::sin(tth * M_PI / 360)), 2e-4) << csv[i];
        kept += csv[i].find(",yes,") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(kept, 30);
    EXPECT_FALSE(fs::exists(dir / "example.ind")); // no indexing
    const std::string svg = test::read_file(dir / "example.svg");
    EXPECT_NE(svg.find("class=\"profile\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"found\""), std::string::npos);
    EXPECT_NE(out.find("example.kvx file has been created"), std::string::npos) << out;

    // An existing NAME.kvx is kept without --force, replaced with it.
    test::write_file(dir / "example.kvx", "mine\n");
    EXPECT_EQ(test::run_program(dir, {"--console", "--quiet", "--peaks-only", "example.xye"}, out, err), 1);
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    EXPECT_EQ(test::read_file(dir / "example.kvx"), "mine\n");
    EXPECT_EQ(test::run_program(dir, {"--console", "--quiet", "--peaks-only", "--force", "example.xye"}, out, err),
              0)
        << err;
    EXPECT_NE(test::read_file(dir / "example.kvx"), "mine\n");
}

TEST(PatternRun, BadPatternsEndWithStatusOneAndWriteNothing)
{
    const fs::path dir = test::scratch_dir("pattern_bad");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> args;
        std::string expect;
    };
    std::string good;
    for (int i = 0; i < 20; ++i) good += std::to_string(10 + i) + " 5\n";
    for (const Case& c : std::vector<Case>{
             {"a.xy", "1.54\n10 5\n11 x\n", {}, "a.xy, line 3: not a number"},
             {"b.xy", good, {}, "--wavelength LAMBDA"},
             {"c.xy", good, {"--wavelength", "1.54"}, "too few to index"},
             {"d.peaks.csv", good, {"--wavelength", "1.54"}, "would be overwritten"},
         }) {
        std::string out, err;
        std::vector<std::string> args = {"--console", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.name);
        test::write_file(dir / c.name, c.text);
        EXPECT_EQ(test::run_program(dir, args, out, err), 1) << c.name;
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.name << ": " << err;
        const std::string stem = std::string(c.name).substr(0, 1);
        EXPECT_FALSE(fs::exists(dir / (stem + ".ind"))) << c.name;
    }
    EXPECT_EQ(test::read_file(dir / "d.peaks.csv"), good);
}

TEST(PatternRun, OptionsInTheHelpAndTheirUsageErrors)
{
    const fs::path dir = test::scratch_dir("pattern_options");
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--help"}, out, err), 0);
    for (const char* opt : {"--wavelength", "--anode", "--tof", "--min-sigma", "--max-lines", "--range",
                            "--peaks-only", "--force"})
        EXPECT_NE(out.find(opt), std::string::npos) << opt;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--tof", "1000,0"}, {"--tof", "0,0,0"}, {"--range", "40:10"}, {"--range", "a:b"},
             {"--anode", "W"}, {"--max-lines", "2"}, {"--wavelength", "1", "--anode", "Cu"}}) {
        std::vector<std::string> args = bad;
        args.push_back("x.xye");
        EXPECT_EQ(test::run_program(dir, args, out, err), 2) << bad[0] << " " << bad[1];
    }
}

// The one-command path: the lines found in example.xye index to the
// monoclinic cell its source states (a Pawley fit: a 9.93817, b 8.49777,
// c 7.31696 A, beta 111.1893 deg), at rank 1 of NAME.ord, with the limits
// suggested from the lines.  --stop-after skips the triclinic search once a
// solution of M >= 50 is found (the cell is found before it).
TEST(PatternRun, ExampleIndexesToTheStatedCell)
{
    const fs::path dir = with_example("pattern_example");
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--console", "--quiet", "--stop-after", "50", "example.xye"}, out, err), 0)
        << err;
    const auto ord = test::read_lines(dir / "example.ord");
    double a = 0, b = 0, c = 0, beta = 0;
    bool found = false;
    for (const auto& line : ord)
        if (std::sscanf(line.c_str(), " DIRECT PARAMETERS : A=%lf B=%lf C=%lf BETA=%lf", &a, &b, &c, &beta) == 4) {
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "no solution in example.ord";
    // The same lattice, possibly in another setting: a and c may exchange.
    if (a < c) std::swap(a, c);
    EXPECT_NEAR(a, 9.93817, 0.02);
    EXPECT_NEAR(b, 8.49777, 0.02);
    EXPECT_NEAR(c, 7.31696, 0.02);
    EXPECT_NEAR(beta, 111.1893, 0.1);
}

} // namespace
} // namespace korvex
