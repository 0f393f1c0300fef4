// Whole runs of the program on the bundled examples: the true lattice of each
// example must be among the solutions of the summary file.
//
// Lattices are compared by their powder patterns, not by the printed setting:
// two cells describe the same lattice when their lists of distinct Q = 1/d^2
// values agree.  The lists are computed here from the cell parameters alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace korvex {
namespace {

struct Cell {
    double a, b, c, alpha, beta, gamma;
};

// The `count` smallest Q values (1/A^2) of the lattice, with their
// multiplicities: the same lattice in any setting gives the same multiset.
std::vector<double> q_list(const Cell& cell, int count)
{
    const double d2r = M_PI / 180.0;
    double ca = std::cos(cell.alpha * d2r), cb = std::cos(cell.beta * d2r),
           cg = std::cos(cell.gamma * d2r);
    // Direct metric tensor and its inverse (the reciprocal metric).
    double g[3][3] = {{cell.a * cell.a, cell.a * cell.b * cg, cell.a * cell.c * cb},
                      {cell.a * cell.b * cg, cell.b * cell.b, cell.b * cell.c * ca},
                      {cell.a * cell.c * cb, cell.b * cell.c * ca, cell.c * cell.c}};
    double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                 g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                 g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double r[3][3];
    r[0][0] = (g[1][1] * g[2][2] - g[1][2] * g[2][1]) / det;
    r[0][1] = (g[0][2] * g[2][1] - g[0][1] * g[2][2]) / det;
    r[0][2] = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det;
    r[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det;
    r[1][2] = (g[0][2] * g[1][0] - g[0][0] * g[1][2]) / det;
    r[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det;
    r[1][0] = r[0][1];
    r[2][0] = r[0][2];
    r[2][1] = r[1][2];
    std::vector<double> qs;
    const int n = 12;
    for (int h = -n; h <= n; ++h)
        for (int k = -n; k <= n; ++k)
            for (int l = -n; l <= n; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                int v[3] = {h, k, l};
                double q = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) q += v[i] * r[i][j] * v[j];
                qs.push_back(q);
            }
    std::sort(qs.begin(), qs.end());
    qs.resize(std::min<std::size_t>(qs.size(), static_cast<std::size_t>(count)));
    return qs;
}

bool same_lattice(const Cell& x, const Cell& y)
{
    auto qx = q_list(x, 60), qy = q_list(y, 60);
    if (qx.size() != qy.size()) return false;
    for (std::size_t i = 0; i < qx.size(); ++i)
        if (std::abs(qx[i] - qy[i]) > 3e-3 * qx[i]) return false;
    return true;
}

struct Solution {
    Cell cell;
    std::string system;
    double m;
};

// Solution lines of a summary file: (3F8.4,3F8.3,4X,A8,F11.2,5X,F8.4,2(1X,F10.1),2I8).
std::vector<Solution> read_summary(const std::filesystem::path& path)
{
    std::vector<Solution> out;
    auto lines = test::read_lines(path);
    bool after_rule = false;
    for (const auto& line : lines) {
        if (!after_rule) {
            after_rule = line.rfind(std::string(125, '-'), 0) == 0;
            continue;
        }
        if (line.size() < 98) continue;
        auto num = [&](std::size_t pos, std::size_t w) { return std::stod(line.substr(pos, w)); };
        Solution s;
        s.cell = {num(0, 8), num(8, 8), num(16, 8), num(24, 8), num(32, 8), num(40, 8)};
        s.system = line.substr(52, 8);
        s.m = num(85, 11);
        out.push_back(s);
    }
    return out;
}

Cell read_expect(const std::string& name)
{
    std::ifstream in(test::source_path("examples/" + name + ".expect"));
    Cell c{};
    in >> c.a >> c.b >> c.c >> c.alpha >> c.beta >> c.gamma;
    return c;
}

TEST(SameLattice, SettingsOfOneLatticeAgreeAndOthersDoNot)
{
    // A monoclinic cell and the same lattice with a' = a + c.
    Cell m{5.0, 6.0, 7.0, 90, 100, 90};
    double rad = M_PI / 180;
    double ap = std::sqrt(25 + 49 + 2 * 5 * 7 * std::cos(100 * rad));
    double cos_beta_p = (7 * 7 + 5 * 7 * std::cos(100 * rad)) / (ap * 7);
    Cell m2{ap, 6.0, 7.0, 90, std::acos(cos_beta_p) / rad, 90};
    EXPECT_TRUE(same_lattice(m, m2));
    EXPECT_FALSE(same_lattice(m, Cell{5.0, 6.0, 7.0, 90, 101, 90}));
    EXPECT_FALSE(same_lattice(Cell{4, 4, 4, 90, 90, 90}, Cell{4, 4, 4.02, 90, 90, 90}));
}

struct Example {
    const char* name;
    bool heavy;               // left out of the sanitizer build (minutes under instrumentation)
    const char* control = ""; // replaces the control line when set (fewer systems searched)
};

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, TrueLatticeIsAmongTheSolutions)
{
    const Example ex = GetParam();
#ifdef KORVEX_SANITIZED
    if (ex.heavy) GTEST_SKIP() << "whole triclinic/monoclinic runs are left to the normal build";
#endif
    auto dir = test::scratch_dir(std::string("e2e_") + ex.name);
    std::string input = test::read_file(test::source_path(std::string("examples/") + ex.name + ".kvx"));
    if (*ex.control) {
        // The control line is the second line of these files (no comment,
        // instrument or wavelength line before the title).
        auto first = input.find('\n');
        auto second = input.find('\n', first + 1);
        input = input.substr(0, first + 1) + ex.control + input.substr(second);
    }
    test::write_file(dir / (std::string(ex.name) + ".kvx"), input);
    std::string out, err;
    int status = test::run_program(dir, {std::string(ex.name) + ".kvx"}, out, err);
    ASSERT_EQ(status, 0) << err;
    auto solutions = read_summary(dir / (std::string(ex.name) + ".ucp"));
    ASSERT_FALSE(solutions.empty()) << out;
    Cell expect = read_expect(ex.name);
    bool found = false;
    for (const auto& s : solutions) found = found || same_lattice(s.cell, expect);
    EXPECT_TRUE(found) << "no solution of " << ex.name << " has the lattice of its .expect";
    // The final report holds the recorded solutions (a cell reported
    // unrefined has a summary line but is not recorded).
    auto ord = test::read_lines(dir / (std::string(ex.name) + ".ord"));
    int headings = 0;
    for (const auto& line : ord)
        if (line.find("SOLUTION NUMBER") != std::string::npos) ++headings;
    EXPECT_GE(headings, 1);
    EXPECT_LE(headings, static_cast<int>(solutions.size()));
}

std::string example_name(const ::testing::TestParamInfo<Example>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Bundled, Examples,
                         ::testing::Values(Example{"ex_lab6", true}, Example{"ex_ceo2", false},
                                           Example{"ex_kyanite", false},
                                           Example{"ex_aragonite_zero", true},
                                           Example{"ex_baddeleyite_perline", true},
                                           // These three search down to monoclinic only: their
                                           // triclinic search takes minutes after the cell is found,
                                           // without it they take a fraction of a second.
                                           Example{"ex_rutile", false, "20 2 1 1 1 1 1 0"},
                                           Example{"ex_zincite_d", false, "20 3 1 1 1 1 1 0"},
                                           Example{"ex_uranium", false, "20 2 1 1 1 1 1 0"}),
                         example_name);

} // namespace
} // namespace korvex
