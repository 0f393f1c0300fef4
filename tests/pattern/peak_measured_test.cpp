// The peak search on a measured synchrotron pattern whose cell is known:
// every line kept is a reflection of that cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/peak_limits.h"
#include "pattern/peak_search.h"

namespace korvex {
namespace {

constexpr double rad = std::numbers::pi / 180.0;

// The test's own reader of this file: the wavelength alone on the first
// line, then 2-theta, counts and their standard uncertainty.
Pattern read_xye(const std::filesystem::path& path)
{
    Pattern p;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> p.wave1;
    while (std::getline(in, line)) {
        double x = 0, y = 0, s = 0;
        if (std::istringstream(line) >> x >> y >> s) {
            p.x.push_back(x);
            p.y.push_back(y);
            p.sigma.push_back(s);
        }
    }
    return p;
}

// 2-theta of every reflection of the monoclinic cell (unique axis b) down to
// `d_min`, at wavelength `wave`.
std::vector<double> reflections(double a, double b, double c, double beta, double wave, double d_min)
{
    const double sb = std::sin(beta * rad), cb = std::cos(beta * rad);
    std::vector<double> out;
    for (int h = -8; h <= 8; ++h)
        for (int k = 0; k <= 8; ++k)
            for (int l = -8; l <= 8; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const double q = (h * h / (a * a) + l * l / (c * c) - 2.0 * h * l * cb / (a * c)) / (sb * sb) + k * k / (b * b);
                const double d = 1.0 / std::sqrt(q);
                if (d >= d_min) out.push_back(2.0 / rad * std::asin(wave / (2.0 * d)));
            }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PeakSearchMeasured, LinesOfTheSynchrotronPatternAreReflectionsOfItsCell)
{
    const Pattern p = read_xye(std::filesystem::path(KORVEX_SOURCE_DIR) / "tests/pattern/data/example.xye");
    ASSERT_GT(p.x.size(), 9000u);
    ASSERT_DOUBLE_EQ(p.wave1, 1.1294);
    // The cell stated with the pattern (a Pawley fit of these data).
    const std::vector<double> calc = reflections(9.93817, 8.49777, 7.31696, 111.1893, p.wave1, 1.5);
    PeakSearch s = find_peaks(p, PeakOptions{});
    ASSERT_EQ(s.background.size(), p.x.size());

    std::vector<double> offsets;
    std::vector<const Peak*> kept;
    for (const Peak& k : s.peaks) {
        if (!k.kept) continue;
        kept.push_back(&k);
        const auto it = std::lower_bound(calc.begin(), calc.end(), k.position);
        double best = 1e9;
        if (it != calc.end()) best = *it - k.position;
        if (it != calc.begin() && std::abs(*(it - 1) - k.position) < std::abs(best)) best = *(it - 1) - k.position;
        offsets.push_back(best);
    }
    ASSERT_EQ(kept.size(), 30u);
    // The pattern's own zero shifts every line alike; beyond it each line
    // lies within a fifth of its width of a reflection.
    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + 15, sorted.end());
    const double zero = sorted[15];
    EXPECT_LT(std::abs(zero), 0.01);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_LT(std::abs(offsets[i] - zero), 0.2 * kept[i]->fwhm) << "line at " << kept[i]->position;
        EXPECT_GE(kept[i]->sigma, 0.2 * kept[i]->fwhm - 1e-12);
    }

    // The limits suggested from these lines hold the cell.
    std::vector<double> d;
    for (const Peak* k : kept) d.push_back(k->d);
    SuggestedLimits lim = suggest_limits(d);
    const double volume = 9.93817 * 8.49777 * 7.31696 * std::sin(111.1893 * rad);
    EXPECT_GE(lim.edge_max, 9.93817);
    EXPECT_GE(volume, lim.vol_min);
    EXPECT_LE(volume, lim.vol_max);
    EXPECT_LE(lim.beta_min, 111.1893);
    EXPECT_GE(lim.beta_max, 111.1893);
}

} // namespace
} // namespace korvex
