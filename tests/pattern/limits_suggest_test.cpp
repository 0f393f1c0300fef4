// Limits suggested from the first lines of a pattern: the true cell of every
// example and of every generated benchmark cell lies inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/input_writer.h"
#include "pattern/peak_limits.h"

namespace korvex {
namespace {

constexpr double rad = std::numbers::pi / 180.0;

struct Cell {
    double a, b, c, alpha, beta, gamma;
    int centring = 1; // lattice points in the cell
};

double volume(const Cell& c)
{
    const double ca = std::cos(c.alpha * rad), cb = std::cos(c.beta * rad), cg = std::cos(c.gamma * rad);
    return c.a * c.b * c.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

// The distinct d-spacings of a cell down to `count` lines, from every hkl
// with |h|, |k|, |l| <= 8 (no systematic absence), lines closer than
// `min_gap` degrees 2-theta (Cu K-alpha1) merged: the lines of the
// benchmark's generated inputs.
std::vector<double> cell_lines(const Cell& c, std::size_t count, double min_gap)
{
    // Reciprocal metric from the direct one.
    const double ca = std::cos(c.alpha * rad), cb = std::cos(c.beta * rad), cg = std::cos(c.gamma * rad);
    const double g[3][3] = {{c.a * c.a, c.a * c.b * cg, c.a * c.c * cb},
                            {c.a * c.b * cg, c.b * c.b, c.b * c.c * ca},
                            {c.a * c.c * cb, c.b * c.c * ca, c.c * c.c}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            r[j][i] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
    constexpr double wave = 1.540598;
    std::vector<double> q;
    for (int h = -8; h <= 8; ++h)
        for (int k = -8; k <= 8; ++k)
            for (int l = -8; l <= 8; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const int v[3] = {h, k, l};
                double s = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) s += v[i] * r[i][j] * v[j];
                if (s * wave * wave / 4 < 0.95) q.push_back(s);
            }
    std::sort(q.begin(), q.end());
    auto tth = [](double s) { return 2.0 / rad * std::asin(wave * std::sqrt(s) / 2); };
    std::vector<double> out;
    double last = -1;
    for (double s : q) {
        if (last >= 0 && tth(s) - tth(last) < min_gap) continue;
        last = s;
        out.push_back(1.0 / std::sqrt(s));
        if (out.size() == count) break;
    }
    return out;
}

void expect_inside(const SuggestedLimits& s, const Cell& c, const std::string& name)
{
    SCOPED_TRACE(name);
    const double v = volume(c);
    EXPECT_LE(std::max({c.a, c.b, c.c}), s.edge_max);
    EXPECT_GE(v, s.vol_min);
    EXPECT_LE(v, s.vol_max);
    // The primitive (reduced) cell that the triclinic search finds.
    EXPECT_GE(v / c.centring, s.vol_min);
    if (c.alpha == 90 && c.gamma == 90 && c.beta != 90) {
        EXPECT_GE(c.beta, s.beta_min);
        EXPECT_LE(c.beta, s.beta_max);
    }
    // The search of the cell's own system is on; the triclinic one for a
    // triclinic cell.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.search[i], 1);
    if (c.alpha != 90 && c.gamma != 90 && c.gamma != 120) {
        EXPECT_EQ(s.search[5], 1);
    }
}

TEST(SuggestedLimits, TrueCellsOfTheGeneratedBenchmarkInputsInside)
{
    // The cells of the benchmark's input generator.
    const std::vector<std::pair<std::string, Cell>> cells{
        {"cub", {4.1562, 4.1562, 4.1562, 90, 90, 90}},       {"tet", {4.7312, 4.7312, 3.0914, 90, 90, 90}},
        {"hex", {3.2417, 3.2417, 5.1931, 90, 90, 120}},      {"ort", {4.9612, 5.7418, 7.9653, 90, 90, 90}},
        {"mon", {5.1456, 5.2079, 5.3118, 90, 99.23, 90}},    {"tri", {5.1225, 5.5381, 6.0442, 84.21, 79.64, 71.88}},
    };
    for (const auto& [name, cell] : cells) {
        std::vector<double> d = cell_lines(cell, 20, 0.08);
        ASSERT_EQ(d.size(), 20u) << name;
        expect_inside(suggest_limits(d), cell, name);
    }
}

TEST(SuggestedLimits, TrueCellsOfTheExamplesInside)
{
    const std::filesystem::path dir = std::filesystem::path(KORVEX_SOURCE_DIR) / "examples";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".kvx") continue;
        std::filesystem::path expect = entry.path();
        expect.replace_extension(".expect");
        std::ifstream cell_in(expect);
        ASSERT_TRUE(cell_in) << expect;
        Cell cell{};
        cell_in >> cell.a >> cell.b >> cell.c >> cell.alpha >> cell.beta >> cell.gamma;
        std::string rest;
        std::getline(cell_in, rest);
        // The lattice letter of the space group symbol, as "(F m -3 m)".
        const std::size_t paren = rest.find(" (");
        ASSERT_NE(paren, std::string::npos) << expect;
        const char letter = rest[paren + 2];
        cell.centring = letter == 'F' ? 4 : letter == 'R' && cell.gamma == 120 ? 3 : letter == 'P' ? 1 : 2;

        // The lines of the example, as d-spacings.
        std::ifstream in(entry.path());
        std::string line, title;
        std::getline(in, title);
        int n_lines = 0, kind = 0;
        double wave = 0, pos_error = 0;
        std::getline(in, line);
        std::istringstream(line) >> n_lines >> kind;
        std::getline(in, line); // limits
        std::getline(in, line);
        std::istringstream(line) >> wave;
        std::getline(in, line);
        std::istringstream(line) >> pos_error;
        std::vector<double> d;
        while (std::getline(in, line)) {
            double x = 0;
            if (!(std::istringstream(line) >> x)) continue;
            if (kind == 2) d.push_back(wave / (2 * std::sin(x * rad / 2)));
            else if (kind == 3) d.push_back(x);
            else if (kind == 4) d.push_back(1 / std::sqrt(x));
        }
        std::sort(d.rbegin(), d.rend());
        if (d.size() > 20) d.resize(20);
        expect_inside(suggest_limits(d), cell, entry.path().filename().string());
        ++seen;
    }
    EXPECT_GE(seen, 8);
}

TEST(SuggestedLimits, SmithsEstimateAndTheEdgeRule)
{
    // d(1) = 10, d(20) = 2: V = 0.6 * 8 / (1/20 - 0.0052) = 107.14.
    std::vector<double> d(20);
    for (int i = 0; i < 20; ++i) d[i] = 10.0 - 8.0 * i / 19.0;
    SuggestedLimits s = suggest_limits(d);
    EXPECT_EQ(s.n_lines, 20);
    EXPECT_NEAR(s.v_estimate, 4.8 / 0.0448, 1e-9);
    EXPECT_DOUBLE_EQ(s.edge_max, 25.0);
    // No cell below the count of reciprocal lattice points out to d(20),
    // two to a line, with one line set aside: 3 * 19 * 2^3 / (2 pi) = 72.6.
    EXPECT_LE(s.vol_min, 72.5);
    EXPECT_GE(s.vol_min, 50.0);
    EXPECT_GE(s.vol_max, 3 * s.v_estimate);
    EXPECT_EQ(s.search[5], 1);
    // A cell of tiny estimated volume is not searched as triclinic.
    for (double& x : d) x *= 0.3;
    EXPECT_EQ(suggest_limits(d).search[5], 0);
    // Fewer lines: the estimate from the last of them; one line gives nothing.
    d.resize(8);
    EXPECT_EQ(suggest_limits(d).n_lines, 8);
    EXPECT_EQ(suggest_limits({5.0}).edge_max, 0.0);
}

// The written input file, line by line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

PeakSearch search_of(const std::vector<double>& positions, bool x_is_d)
{
    PeakSearch s;
    for (double x : positions) {
        Peak p;
        p.position = x;
        p.d = x_is_d ? x : 1.540598 / (2 * std::sin(x * rad / 2));
        p.height = 100;
        p.fwhm = 0.1;
        p.sigma = x_is_d ? 0.0004 : 0.012;
        p.kept = true;
        s.peaks.push_back(p);
    }
    Peak out;
    out.position = x_is_d ? 0.9 : 70.0;
    out.reason = "too weak";
    s.peaks.push_back(out);
    return s;
}

TEST(InputFileText, HeaderLinesInTheirPlacesAndOneLineEachKeptPeak)
{
    // The 2-theta lines of a cubic cell (LaB6, a = 4.1568) with a doublet.
    std::vector<double> tth;
    for (double d : cell_lines({4.1568, 4.1568, 4.1568, 90, 90, 90}, 20, 0.02)) tth.push_back(2 / rad * std::asin(1.540598 / (2 * d)));
    Pattern p;
    p.wave1 = 1.540598;
    p.wave2 = 1.544426;
    p.ratio = 0.5;
    auto text = lines_of(input_file_text(p, search_of(tth, false), "LaB6 test", {"read from lab6.xy", "second comment"}));
    std::size_t i = 0;
    while (i < text.size() && text[i].rfind('#', 0) == 0) ++i;
    ASSERT_GE(i, 4u);
    EXPECT_EQ(text[0], "# read from lab6.xy");
    ASSERT_EQ(text.size(), i + 6 + tth.size());
    EXPECT_EQ(text[i], "! WAVE: 1.540598 1.544426 0.5000");
    EXPECT_EQ(text[i + 1], "LaB6 test");
    EXPECT_EQ(text[i + 2], "20 2 1 1 1 1 1 0"); // no triclinic search for so small a cell
    double a = 0, b = 0, c = 0, vlo = 0, vhi = 0, blo = 0, bhi = 0;
    std::istringstream(text[i + 3]) >> a >> b >> c >> vlo >> vhi >> blo >> bhi;
    EXPECT_GE(a, 4.1568);
    EXPECT_LE(vlo, 71.8);
    EXPECT_GE(vhi, 71.9);
    EXPECT_EQ(blo, 90.0);
    EXPECT_EQ(text[i + 4], "1.540598 0.0 0.0 0.0");
    EXPECT_EQ(text[i + 5].substr(0, 19), "1.0 10.0 1 0 0 1 ! ");
    double x = 0, e = 0, h = 0;
    std::istringstream(text[i + 6]) >> x >> e >> h;
    EXPECT_NEAR(x, tth[0], 1e-4);
    EXPECT_NEAR(e, 0.012, 1e-4);
    EXPECT_EQ(h, 100.0);
}

TEST(InputFileText, DSpacingsWrittenLargestFirstWithoutWaveLine)
{
    Pattern p;
    p.x_is_d = true;
    p.wave1 = 1.0;
    std::vector<double> d{1.1, 1.3, 1.6, 2.0, 2.5, 3.1};
    auto text = lines_of(input_file_text(p, search_of(d, true), "tof", {}));
    std::size_t i = 0;
    while (i < text.size() && text[i].rfind('#', 0) == 0) ++i;
    ASSERT_EQ(text.size(), i + 5 + d.size());
    EXPECT_EQ(text[i], "tof");
    EXPECT_EQ(text[i + 1], "6 3 1 1 1 1 1 0");
    EXPECT_EQ(text[i + 5], "3.10000 0.00040 100.0");
    EXPECT_EQ(text.back(), "1.10000 0.00040 100.0");
}

} // namespace
} // namespace korvex
