// Tetragonal, hexagonal and orthorhombic searches: the true cell reaches the
// refinement, the first-line test, the volume tests, the edge order and the
// fresh start of every call.  Candidates are caught by the search's test hook
// in place of the refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    float a, b, c;
    bool operator==(const Handed&) const = default;
};

std::vector<Handed> g_handed;
std::function<bool(const Handed&)> g_keep;

void record_hook(Run& run, int system, int nparam)
{
    Handed h{system, nparam, run.blnk.cell_a, run.blnk.cell_b, run.blnk.cell_c};
    g_handed.push_back(h);
    run.baf.merit = (g_keep && g_keep(h)) ? 25.0f : -1000.0f;
}

struct SearchFixture {
    test::TestRun t;
    korvex::Run& run;
    std::filesystem::path report_path;

    explicit SearchFixture(const std::string& name) : run(*t)
    {
        g_handed.clear();
        g_keep = nullptr;
        report_path = test::prepare_search_run(run, name, record_hook);
    }
    ~SearchFixture() { g_keep = nullptr; }

    // Observed lines from Q values (ascending), relative error rel on d.
    void set_lines(std::vector<double> q, int n, double rel, int n_tolerated)
    {
        std::sort(q.begin(), q.end());
        q.erase(std::unique(q.begin(), q.end(),
                            [](double x, double y) { return std::fabs(x - y) < 1e-7; }),
                q.end());
        q.resize(n);
        for (int i = 1; i <= n; ++i) {
            const double d = 1.0 / std::sqrt(q[i - 1]);
            const double dd = rel * d;
            const double dq = 2.0 * dd / (d * d * d);
            run.blnk.d_obs[i] = static_cast<float>(d);
            run.blnk.dd_obs[i] = static_cast<float>(dd);
            run.blnk.q_obs[i] = static_cast<float>(q[i - 1]);
            run.blnk.dq_obs[i] = static_cast<float>(dq);
            run.blnk.iq_obs[i] = static_cast<int>(q[i - 1] * 1.0e8);
            run.blnk.idq_obs[i] = static_cast<int>(dq * 1.0e8);
        }
        run.blnk.n_lines = n;
        run.blnk.n_read = n;
        run.jcount.n_merit = n;
        run.blnk.n_tolerated = n_tolerated;
    }

    std::vector<std::string> report_lines()
    {
        run.report.close();
        return test::read_lines(report_path);
    }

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

// Q values of a cell given by its quadratic form (k up to h or to max_index).
std::vector<double> pattern(const std::function<double(int, int, int)>& form, int max_index,
                            bool k_up_to_h)
{
    std::vector<double> q;
    for (int h = 0; h <= max_index; ++h)
        for (int k = 0; k <= (k_up_to_h ? h : max_index); ++k)
            for (int l = 0; l <= max_index; ++l)
                if (h || k || l) q.push_back(form(h, k, l));
    return q;
}

double small_tetragonal(int h, int k, int l) { return (h * h + k * k) / 4.0 + l * l / 5.0; }

int n_boxes(float start, float max) { return static_cast<int>((max - start) / 0.4f + 1); }

TEST(Tethex, TetragonalAndHexagonalCellsReachTheRefinement)
{
    struct Case {
        int flag;
        int system;
        bool hex;
    } cases[] = {{-1, 2, false}, {1, 3, true}};
    const double a = 4.2, c = 6.3;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flag);
        SearchFixture f(k.hex ? "tet_true_h" : "tet_true_t");
        auto form = [&](int h, int kk, int l) {
            const double s = k.hex ? 4.0 / 3.0 * (h * h + kk * kk + h * kk) : h * h + kk * kk;
            return s / (a * a) + l * l / (c * c);
        };
        f.set_lines(pattern(form, 4, true), 10, 0.0005, 1);
        // a up to 5.7: the tetragonal a*sqrt(2) cell (5.94) is left out.
        tethex(f.run, 2.5f, n_boxes(2.5f, 5.5f), n_boxes(2.5f, 7.0f), k.flag);
        ASSERT_FALSE(g_handed.empty());
        for (const Handed& h : g_handed) {
            EXPECT_EQ(h.system, k.system);
            EXPECT_EQ(h.nparam, 2);
            EXPECT_NEAR(h.a, a, 0.02);
            EXPECT_NEAR(h.c, c, 0.02);
        }
        const auto counts = f.counts();
        ASSERT_EQ(counts.size(), 7u);
        EXPECT_EQ(counts[6], static_cast<int>(g_handed.size()));
    }
}

TEST(Tethex, FirstLineTest)
{
    // Lines with d1 - dd1 = 3.0.  Edges start at 2.5: a boxes [2.5, 2.9] and
    // [2.9, 3.3], one c box [2.5, 2.9].  Only an a edge of 3.3 can reach 3.0
    // in the tetragonal system; the hexagonal one needs 1.1547 * 3.0 = 3.46.
    struct Case {
        int flag;
        float d1_obs;
        int level1;
    } cases[] = {
        {-1, 3.05f, 1},
        {1, 3.05f, 0},
        {1, 2.55f, 2}, // 1.1547 * 2.5 = 2.887 <= 2.9: both a boxes pass
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.flag << " " << k.d1_obs);
        SearchFixture f("tet_first");
        f.set_lines(pattern(small_tetragonal,
                            3, true),
                    8, 0.0005, 50);
        f.run.blnk.d_obs[1] = k.d1_obs;
        f.run.blnk.dd_obs[1] = 0.05f;
        tethex(f.run, 2.5f, 2, 1, k.flag);
        const auto counts = f.counts();
        ASSERT_EQ(counts.size(), 7u);
        EXPECT_EQ(counts[0], k.level1);
    }
}

TEST(Tethex, VolumeLimitAtLevelOneAndLevelSeven)
{
    // One box [3.0, 3.4]^2, tetragonal volumes 27.0 to 39.3 A^3, every box
    // kept by the kernel.  Levels 2 to 6 test vol_high only; level 7 tests
    // vol_limit in both modes; level 1 tests vol_limit only in the plain search.
    struct Case {
        int extended;
        float vol_limit;
        std::vector<int> counts;
    } cases[] = {
        {0, 1000.0f, {1, 4, 16, 64, 256, 1024, 4096}},
        {1, 1000.0f, {1, 4, 16, 64, 256, 1024, 4096}},
        {0, 26.0f, {0, 0, 0, 0, 0, 0, 0}},
        {1, 26.0f, {1, 4, 16, 64, 256, 1024, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.extended << " " << k.vol_limit);
        SearchFixture f("tet_vol");
        f.set_lines(pattern(small_tetragonal,
                            3, true),
                    8, 0.0005, 50);
        f.run.blnk.extended_search = k.extended;
        f.run.blnk.vol_limit = k.vol_limit;
        tethex(f.run, 3.0f, 1, 1, -1);
        EXPECT_EQ(f.counts(), k.counts);
        EXPECT_EQ(g_handed.size(), static_cast<std::size_t>(k.counts[6]));
    }
    // vol_limit = 30: at level 7 only boxes with c a^2 <= 30 are handed over.
    SearchFixture f("tet_vol30");
    f.set_lines(pattern(small_tetragonal,
                        3, true),
                8, 0.0005, 50);
    f.run.blnk.vol_limit = 30.0f;
    tethex(f.run, 3.0f, 1, 1, -1);
    ASSERT_FALSE(g_handed.empty());
    const float half = 0.00625f / 2;
    for (const Handed& h : g_handed)
        EXPECT_LE((h.c - half) * (h.a - half) * (h.a - half), 30.0f * 1.0001f);
}

TEST(Tethex, EveryCallStartsWithFreshReferencesAndCounts)
{
    const double a = 4.2, c = 6.3;
    SearchFixture f("tet_twice");
    f.set_lines(pattern([&](int h, int k, int l) { return (h * h + k * k) / (a * a) + l * l / (c * c); },
                        4, true),
                10, 0.0005, 1);
    g_keep = [](const Handed&) { return true; };
    const int n_a = n_boxes(2.5f, 5.5f), n_c = n_boxes(2.5f, 7.0f);
    tethex(f.run, 2.5f, n_a, n_c, -1);
    const auto first = g_handed;
    const auto first_counts = f.counts();
    ASSERT_FALSE(first.empty());
    g_handed.clear();
    tethex(f.run, 2.5f, n_a, n_c, -1);
    EXPECT_EQ(g_handed, first);
    EXPECT_EQ(f.counts(), first_counts);
    // One separator per kept cell, one count record per call.
    const auto lines = f.report_lines();
    const std::string separator = " " + std::string(35, ' ') + "---------";
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), separator)),
              2 * first.size());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("ITERATION NUMBER AT EACH DICHOTOMY LEVEL :") !=
                                       std::string::npos;
                            }),
              2);
}

TEST(Orthor, OrthorhombicCellReachesTheRefinement)
{
    const double a = 7.1, b = 5.3, c = 4.2;
    SearchFixture f("ort_true");
    f.set_lines(pattern([&](int h, int k, int l) {
                            return h * h / (a * a) + k * k / (b * b) + l * l / (c * c);
                        },
                        4, false),
                12, 0.0003, 1);
    orthor(f.run, 6.6f, 4.9f, 3.8f, 3, 3, 3);
    ASSERT_FALSE(g_handed.empty());
    for (const Handed& h : g_handed) {
        EXPECT_EQ(h.system, 4);
        EXPECT_EQ(h.nparam, 3);
        EXPECT_NEAR(h.a, a, 0.02);
        EXPECT_NEAR(h.b, b, 0.02);
        EXPECT_NEAR(h.c, c, 0.02);
    }
}

std::vector<double> any_lines()
{
    return pattern([](int h, int k, int l) { return h * h / 16.0 + k * k / 10.0 + l * l / 7.0; },
                   3, false);
}

TEST(Orthor, LevelOneEdgeOrder)
{
    const float a_start = 3.0f;
    const float a_hi = a_start + 0.4f; // formed as the search forms it
    struct Case {
        const char* what;
        float b_start, c_start;
        int level1;
    } cases[] = {
        {"b_lo equal to a_hi", a_hi, 2.5f, 1},
        {"b_lo just above a_hi", std::nextafter(a_hi, 10.0f), 2.5f, 0},
        {"c_lo equal to b_hi", 2.9f, 2.9f + 0.4f, 1},
        {"c_lo just above b_hi", 2.9f, std::nextafter(2.9f + 0.4f, 10.0f), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SearchFixture f("ort_order");
        f.set_lines(any_lines(), 8, 0.0005, 50);
        orthor(f.run, a_start, k.b_start, k.c_start, 1, 1, 1);
        const auto counts = f.counts();
        ASSERT_EQ(counts.size(), 7u);
        EXPECT_EQ(counts[0], k.level1);
    }
}

TEST(Orthor, EdgeOrderAgainAtLevelFiveOnly)
{
    // One level-1 box a in [3.00, 3.40], b in [3.01, 3.41], c in [3.02, 3.42],
    // every box kept by the kernel.  Level-5 halves (width 0.025) are numbered
    // i, j, k = 0..15 from the lower corner: b > a + w exactly when j > i,
    // c > b + w exactly when k > j.  The 816 triples k <= j <= i pass, each
    // with 64 level-7 boxes; levels 2 to 4 cut nothing.
    SearchFixture f("ort_level5");
    f.set_lines(any_lines(), 8, 0.0005, 50);
    orthor(f.run, 3.0f, 3.01f, 3.02f, 1, 1, 1);
    EXPECT_EQ(f.counts(), (std::vector<int>{1, 8, 64, 512, 816, 816 * 8, 816 * 64}));
    ASSERT_EQ(g_handed.size(), 816u * 64u);
    for (const Handed& h : g_handed) {
        const int i = static_cast<int>((h.a - 3.00f) / 0.025f);
        const int j = static_cast<int>((h.b - 3.01f) / 0.025f);
        const int k = static_cast<int>((h.c - 3.02f) / 0.025f);
        ASSERT_TRUE(k <= j && j <= i) << h.a << " " << h.b << " " << h.c;
    }
}

TEST(Orthor, VolumeLimitOnlyAtLevelOneOfThePlainSearch)
{
    // Box [3.4, 3.8] x [3.0, 3.4] x [2.6, 3.0]: volumes 26.5 to 38.8 A^3.
    for (int extended : {0, 1}) {
        SCOPED_TRACE(extended);
        SearchFixture f("ort_vol");
        f.set_lines(any_lines(), 8, 0.0005, 50);
        f.run.blnk.extended_search = extended;
        f.run.blnk.vol_limit = 20.0f;
        orthor(f.run, 3.4f, 3.0f, 2.6f, 1, 1, 1);
        const auto counts = f.counts();
        ASSERT_EQ(counts.size(), 7u);
        EXPECT_EQ(counts[0], extended);
        EXPECT_EQ(g_handed.size(), extended ? 262144u : 0u); // 8^6 level-7 boxes
    }
}

} // namespace
} // namespace korvex
