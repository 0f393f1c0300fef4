// Cubic search: boxes, volume tests, proximity to a kept cell, hand-off of
// candidates and the report records.  Candidates are caught by the search's
// test hook in place of the refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "search/searches.h"
#include "search_fixture.h"
#include "test_support.h"

namespace korvex {
namespace {

struct Handed {
    int system, nparam;
    float a;
    int level7_line1; // candidates of line 1 in the level-7 list
};

std::vector<Handed> g_handed;
std::function<bool(const Handed&)> g_keep; // verdict of the stand-in refinement

void record_hook(Run& run, int system, int nparam)
{
    Handed h{system, nparam, run.blnk.cell_a, run.baf.n_cand[7][1]};
    g_handed.push_back(h);
    run.baf.merit = (g_keep && g_keep(h)) ? 25.0f : -1000.0f;
}

struct CubicFixture {
    test::TestRun t;
    korvex::Run& run;
    std::filesystem::path report_path;

    explicit CubicFixture(const std::string& name) : run(*t)
    {
        g_handed.clear();
        g_keep = nullptr;
        report_path = test::prepare_search_run(run, name, record_hook);
    }
    ~CubicFixture() { g_keep = nullptr; }

    // Lines of a cubic cell of edge a for the sums s = h^2 + k^2 + l^2,
    // with a relative error rel on d.
    void cubic_pattern(double a, const std::vector<int>& sums, double rel, int n_tolerated)
    {
        int i = 0;
        for (int s : sums) {
            ++i;
            const double d = a / std::sqrt(static_cast<double>(s));
            const double q = 1.0 / (d * d);
            const double dd = rel * d;
            run.blnk.d_obs[i] = static_cast<float>(d);
            run.blnk.dd_obs[i] = static_cast<float>(dd);
            run.blnk.q_obs[i] = static_cast<float>(q);
            run.blnk.dq_obs[i] = static_cast<float>(2.0 * dd / (d * d * d));
            run.blnk.iq_obs[i] = static_cast<int>(q * 1.0e8);
            run.blnk.idq_obs[i] = static_cast<int>(2.0 * dd / (d * d * d) * 1.0e8);
        }
        run.blnk.n_lines = i;
        run.blnk.n_read = i;
        run.jcount.n_merit = i;
        run.blnk.n_tolerated = n_tolerated;
    }

    std::vector<std::string> report_lines()
    {
        run.report.close();
        return test::read_lines(report_path);
    }

    // The seven counts of the last window line.
    std::vector<int> counts()
    {
        std::vector<int> c;
        if (t.kit.lines.empty()) return c;
        std::istringstream in(t.kit.lines.back());
        int v;
        while (in >> v) c.push_back(v);
        return c;
    }
};

const std::vector<int> cubic_sums = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11};

std::vector<std::string> count_record(const std::vector<int>& c)
{
    std::string second(12, ' ');
    for (int v : c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%8d", v);
        second += buf;
    }
    return {std::string(16, ' ') + "ITERATION NUMBER AT EACH DICHOTOMY LEVEL :", second};
}

const std::string separator = " " + std::string(35, ' ') + "---------";

TEST(Cubique, HandsTheTrueCellToTheRefinement)
{
    CubicFixture f("cub_true");
    f.cubic_pattern(5.1, cubic_sums, 0.0005, 1);
    cubique(f.run, 4.4f, 6.0f, 4);
    ASSERT_FALSE(g_handed.empty());
    for (const Handed& h : g_handed) {
        EXPECT_EQ(h.system, 1);
        EXPECT_EQ(h.nparam, 1);
        EXPECT_NEAR(h.a, 5.1, 0.01);
        EXPECT_GT(h.level7_line1, 0); // the level-7 lists are those of the box
    }
    const auto c = f.counts();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0], 1); // only [4.8, 5.2] survives the kernel at level 1
    EXPECT_EQ(c[6], static_cast<int>(g_handed.size()));
    // No cell kept: the report holds the count record only.
    EXPECT_EQ(f.report_lines(), count_record(c));
}

TEST(Cubique, KeptCellWritesSeparatorAndSilencesItsNeighbours)
{
    CubicFixture f("cub_kept");
    f.cubic_pattern(5.1, cubic_sums, 0.0005, 1);
    cubique(f.run, 4.4f, 6.0f, 4);
    const std::size_t all = g_handed.size();
    ASSERT_GE(all, 2u); // neighbouring level-7 boxes index the pattern too

    CubicFixture g("cub_kept2");
    g.cubic_pattern(5.1, cubic_sums, 0.0005, 1);
    g_keep = [](const Handed&) { return true; };
    cubique(g.run, 4.4f, 6.0f, 4);
    EXPECT_EQ(g_handed.size(), 1u); // the others lie within 0.25 A of the kept centre
    EXPECT_FLOAT_EQ(g.run.blnk.cell_a, g_handed[0].a);
    auto want = std::vector<std::string>{separator, ""};
    for (const auto& l : count_record(g.counts())) want.push_back(l);
    EXPECT_EQ(g.report_lines(), want);
}

// With a tolerance above the number of lines the kernel keeps every box,
// so only the geometric rules of the search decide what is handed over.
struct BoxCase {
    const char* what;
    float a_start, a_max;
    int n_steps;
    float vol_low, vol_high, vol_limit;
    int extended;
    int level1; // expected level-1 boxes searched
};

TEST(Cubique, LevelOneBoxRules)
{
    const float a_max_equal = 4.4f + 0.4f; // second box starts exactly at a_max
    const BoxCase cases[] = {
        {"second box starts above a_max", 4.4f, 4.5f, 2, 0, 5000, 5000, 0, 1},
        {"second box starts at a_max", 4.4f, a_max_equal, 2, 0, 5000, 5000, 0, 2},
        {"box straddles vol_low", 4.8f, 6.0f, 1, 120, 5000, 5000, 0, 1},
        {"box below vol_low", 4.8f, 6.0f, 1, 141, 5000, 5000, 0, 0},
        {"box above vol_high", 4.8f, 6.0f, 1, 0, 110, 5000, 0, 0},
        {"vol_limit under the box, extended search", 4.8f, 6.0f, 1, 0, 5000, 100, 1, 0},
        {"vol_limit under the box, plain search", 4.8f, 6.0f, 1, 0, 5000, 100, 0, 0},
        {"vol_limit inside the box, extended search", 4.8f, 6.0f, 1, 0, 5000, 115, 1, 1},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        CubicFixture f("cub_rules");
        f.cubic_pattern(5.1, cubic_sums, 0.0005, 50);
        f.run.blnk.vol_low = c.vol_low;
        f.run.blnk.vol_high = c.vol_high;
        f.run.blnk.vol_limit = c.vol_limit;
        f.run.blnk.extended_search = c.extended;
        cubique(f.run, c.a_start, c.a_max, c.n_steps);
        const auto counts = f.counts();
        ASSERT_EQ(counts.size(), 7u);
        EXPECT_EQ(counts[0], c.level1);
        if (c.level1 > 0 && c.vol_low == 0 && c.vol_high > 1000) {
            EXPECT_EQ(counts[6], 64 * c.level1); // every level-7 box of the boxes
        }
        EXPECT_EQ(g_handed.size(), static_cast<std::size_t>(counts[6]));
    }
}

TEST(Cubique, HalvesAboveVolHighEndTheLoop)
{
    // Box [4.8, 5.2] with vol_high = 120: the half at 5.0 (125 A^3) is not
    // tried; inside [4.8, 5.0] the halves at 4.8 and 4.9 are (117.6 A^3).
    CubicFixture f("cub_vhigh");
    f.cubic_pattern(5.1, cubic_sums, 0.0005, 50);
    f.run.blnk.vol_high = 120.0f;
    cubique(f.run, 4.8f, 6.0f, 1);
    const auto c = f.counts();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], 2);
    for (const Handed& h : g_handed) EXPECT_LE(std::pow(h.a - 0.003125, 3), 120.0);
}

TEST(Cubique, ProximityAfterAKeptCell)
{
    // Boxes [9.7, 10.1] and [10.1, 10.5].  The refinement keeps the level-7
    // box centred on 10.003125.  Afterwards every half within 0.25 A of it
    // is skipped: the rest of [9.9, 10.1], and the level-2 half at 10.1 of
    // the next box (the level-1 box itself is searched); the half at 10.3
    // (0.297 A away) is searched.
    CubicFixture f("cub_prox");
    f.cubic_pattern(10.0, cubic_sums, 0.0005, 50);
    g_keep = [](const Handed& h) { return std::fabs(h.a - 10.003125f) < 0.001f; };
    cubique(f.run, 9.7f, 11.0f, 2);
    ASSERT_EQ(g_handed.size(), 32u + 17u + 32u);
    EXPECT_NEAR(g_handed[48].a, 10.003125, 1e-4);
    EXPECT_NEAR(g_handed[49].a, 10.303125, 1e-4);
    EXPECT_NEAR(g_handed.back().a, 10.496875, 1e-4);
    const auto c = f.counts();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(f.run.blnk.cell_a, g_handed[48].a); // the reference stays on the kept cell

    // The 0.25 A limit itself: with level-1 boxes of 0.32 A, [9.903, 10.223]
    // and [10.223, 10.543], the kept centre is 10.0005; the level-2 half at
    // 10.223 (0.2225 A away) is skipped, the one at 10.383 is searched.
    CubicFixture e("cub_prox3");
    e.cubic_pattern(10.0, cubic_sums, 0.0005, 50);
    e.run.blnk.step0 = 0.32f;
    for (int k = 1; k <= 6; ++k) e.run.blnk.step_by_level[k] = 0.32f * std::pow(0.5f, k);
    g_handed.clear();
    g_keep = [](const Handed& h) { return std::fabs(h.a - 10.0005f) < 0.001f; };
    cubique(e.run, 9.903f, 11.0f, 2);
    ASSERT_EQ(g_handed.size(), 20u + 32u);
    EXPECT_NEAR(g_handed[19].a, 10.0005, 1e-4);
    EXPECT_NEAR(g_handed[20].a, 10.3855, 1e-4);
    const auto ce = e.counts();
    ASSERT_EQ(ce.size(), 7u);
    EXPECT_EQ(ce[1], 2); // [9.903, 10.063] and [10.383, 10.543]

    // A rejected cell leaves the reference alone: nothing is skipped.
    CubicFixture g("cub_prox2");
    g.cubic_pattern(10.0, cubic_sums, 0.0005, 50);
    g_keep = nullptr;
    cubique(g.run, 9.7f, 11.0f, 2);
    EXPECT_EQ(g_handed.size(), 128u);
    EXPECT_EQ(g.run.blnk.cell_a, 1000.0f);
}

} // namespace
} // namespace korvex
