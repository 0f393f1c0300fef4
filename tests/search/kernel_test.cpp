// Line-matching kernel of the cubic, tetragonal, hexagonal and orthorhombic
// systems: candidate lists against a brute-force enumeration, window ends,
// counting of unindexed lines and the early return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "run/run_state.h"
#include "search/kernel.h"
#include "search/kernel_impl.h"
#include "test_support.h"

namespace korvex {
namespace {

struct Hkl {
    int h, k, l;
    bool operator==(const Hkl&) const = default;
};

using QRange = std::function<void(const Hkl&, long long&, long long&)>;

// Observed lines given as integer windows (iq, idq).
void set_lines(Run& run, const std::vector<std::pair<int, int>>& lines, int n_lines, int n_merit,
               int n_tolerated)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        run.blnk.iq_obs[i + 1] = lines[i].first;
        run.blnk.idq_obs[i + 1] = lines[i].second;
    }
    run.blnk.n_lines = n_lines;
    run.jcount.n_merit = n_merit;
    run.blnk.n_read = n_merit;
    run.blnk.n_tolerated = n_tolerated;
}

// Lines from exact Q values (1/A^2) with one Q error for all.
std::vector<std::pair<int, int>> windows_of(const std::vector<double>& q, double dq)
{
    std::vector<std::pair<int, int>> w;
    for (double v : q) w.emplace_back(static_cast<int>(v * 1.0e8), static_cast<int>(dq * 1.0e8));
    return w;
}

std::vector<Hkl> list_of(const Run& run, int level, int line)
{
    std::vector<Hkl> out;
    for (int j = 1; j <= run.baf.n_cand[level][line]; ++j)
        out.push_back({run.baf.h_cand[level][line][j], run.baf.k_cand[level][line][j],
                       run.baf.l_cand[level][line][j]});
    return out;
}

bool matches(const Run& run, int line, long long lo, long long hi)
{
    const long long iq = run.blnk.iq_obs[line], idq = run.blnk.idq_obs[line];
    return lo - idq <= iq && iq <= hi + idq;
}

// Brute force: every triple of `order` whose Q range meets the line's window.
std::vector<Hkl> expected_list(const Run& run, int line, const std::vector<Hkl>& order,
                               const QRange& q)
{
    std::vector<Hkl> out;
    for (const Hkl& t : order) {
        long long lo, hi;
        q(t, lo, hi);
        if (matches(run, line, lo, hi)) out.push_back(t);
    }
    return out;
}

std::vector<Hkl> cubic_order(int h_max)
{
    std::vector<Hkl> o;
    for (int h = 1; h <= h_max; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l) o.push_back({h, k, l});
    return o;
}

std::vector<Hkl> tetragonal_order(int h_max, int l_max)
{
    std::vector<Hkl> o;
    for (int h = 0; h <= h_max; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= l_max; ++l)
                if (h || k || l) o.push_back({h, k, l});
    return o;
}

std::vector<Hkl> orthorhombic_order(int h_max, int k_max, int l_max)
{
    std::vector<Hkl> o;
    for (int h = 0; h <= h_max; ++h)
        for (int k = 0; k <= k_max; ++k)
            for (int l = 0; l <= l_max; ++l)
                if (h || k || l) o.push_back({h, k, l});
    return o;
}

int coef(double scale, double e) { return static_cast<int>(scale / (e * e)); }

// Checks the level-1 lists of lines 1..n_merit: lines 1-5 from the
// first-pass order, the others from the second-pass order.
void expect_level1(const Run& run, const std::vector<Hkl>& first, const std::vector<Hkl>& second,
                   const QRange& q)
{
    int total = 0;
    for (int i = 1; i <= run.jcount.n_merit; ++i) {
        const auto want = expected_list(run, i, i <= 5 ? first : second, q);
        EXPECT_EQ(list_of(run, 1, i), want) << "line " << i;
        total += static_cast<int>(want.size());
    }
    EXPECT_GT(total, 0); // the fixture does produce candidates
}

// Cubic pattern of a = 5.0: Q = s/25 with s = 1,2,3,4,5,6,8,9,10,11,12,13.
std::vector<double> cubic_q()
{
    std::vector<double> q;
    for (int s : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) q.push_back(s / 25.0);
    return q;
}

TEST(Kernel, CubicLevel1ListsMatchBruteForce)
{
    test::TestRun t;
    korvex::Run& run = *t;
    set_lines(run, windows_of(cubic_q(), 0.0004), 12, 12, 50);
    const int a_up = coef(1.0e8, 4.9), a_lo = coef(1.0e8, 5.3);
    run.blnk.h_max_first = 3;
    run.blnk.h_max_second = 4;
    cudhkl(run, a_up, a_lo, 1);
    QRange q = [&](const Hkl& x, long long& lo, long long& hi) {
        const long long s = x.h * x.h + x.k * x.k + x.l * x.l;
        lo = a_lo * s;
        hi = a_up * s;
    };
    expect_level1(run, cubic_order(3), cubic_order(4), q);
    // (1,0,0) sits on line 1 only; (2,0,0) reaches line 4 (s = 4) in the first pass.
    EXPECT_EQ(list_of(run, 1, 1).front(), (Hkl{1, 0, 0}));
    EXPECT_EQ(run.baf.n_unindexed[1], 0);
}

TEST(Kernel, CubicWithSetAsideLinesMatchesBruteForce)
{
    test::TestRun t;
    korvex::Run& run = *t;
    // Ten sorted lines, then two set-aside lines in descending Q below line 2.
    auto q = cubic_q();
    q.resize(10);
    q.push_back(1.9 / 25.0);
    q.push_back(1.04 / 25.0);
    set_lines(run, windows_of(q, 0.0004), 10, 12, 50);
    const int a_up = coef(1.0e8, 4.9), a_lo = coef(1.0e8, 5.3);
    run.blnk.h_max_first = 3;
    run.blnk.h_max_second = 4;
    cudhkl(run, a_up, a_lo, 1);
    QRange qr = [&](const Hkl& x, long long& lo, long long& hi) {
        const long long s = x.h * x.h + x.k * x.k + x.l * x.l;
        lo = a_lo * s;
        hi = a_up * s;
    };
    expect_level1(run, cubic_order(3), cubic_order(4), qr);
    EXPECT_FALSE(list_of(run, 1, 11).empty());
    EXPECT_FALSE(list_of(run, 1, 12).empty());
}

TEST(Kernel, TetragonalAndHexagonalLevel1ListsMatchBruteForce)
{
    for (int flag : {-1, 1}) {
        SCOPED_TRACE(flag);
        test::TestRun t;
        korvex::Run& run = *t;
        const bool hex = flag >= 1;
        // Pattern of a = 4.0, c = 6.0: the 11 lowest distinct Q values.
        std::vector<double> q;
        for (int h = 0; h <= 4; ++h)
            for (int k = 0; k <= h; ++k)
                for (int l = 0; l <= 6; ++l) {
                    if (!h && !k && !l) continue;
                    const double s = hex ? 4.0 / 3.0 * (h * h + k * k + h * k) : h * h + k * k;
                    q.push_back(s / 16.0 + l * l / 36.0);
                }
        std::sort(q.begin(), q.end());
        q.erase(std::unique(q.begin(), q.end(),
                            [](double x, double y) { return std::fabs(x - y) < 1e-9; }),
                q.end());
        q.resize(11);
        set_lines(run, windows_of(q, 0.0003), 11, 11, 50);
        const double sa = hex ? 1.0e8 * 4.0 / 3.0 : 1.0e8;
        const int a_up = coef(sa, 3.9), a_lo = coef(sa, 4.3);
        const int c_up = coef(1.0e8, 5.8), c_lo = coef(1.0e8, 6.2);
        run.blnk.h_max_first = 2;
        run.blnk.l_max_first = 3;
        run.blnk.h_max_second = 3;
        run.blnk.l_max_second = 5;
        tedhkl(run, a_up, a_lo, c_up, c_lo, flag, 1);
        QRange qr = [&](const Hkl& x, long long& lo, long long& hi) {
            const long long s = x.h * x.h + x.k * x.k + (hex ? x.h * x.k : 0);
            lo = a_lo * s + static_cast<long long>(c_lo) * x.l * x.l;
            hi = a_up * s + static_cast<long long>(c_up) * x.l * x.l;
        };
        expect_level1(run, tetragonal_order(2, 3), tetragonal_order(3, 5), qr);
    }
}

TEST(Kernel, OrthorhombicLevel1ListsMatchBruteForce)
{
    test::TestRun t;
    korvex::Run& run = *t;
    // Pattern of a = 7, b = 5, c = 4.
    std::vector<double> q;
    for (int h = 0; h <= 5; ++h)
        for (int k = 0; k <= 4; ++k)
            for (int l = 0; l <= 3; ++l)
                if (h || k || l) q.push_back(h * h / 49.0 + k * k / 25.0 + l * l / 16.0);
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end(),
                        [](double x, double y) { return std::fabs(x - y) < 1e-9; }),
            q.end());
    q.resize(12);
    set_lines(run, windows_of(q, 0.0003), 12, 12, 50);
    const int a_up = coef(1.0e8, 6.9), a_lo = coef(1.0e8, 7.3);
    const int b_up = coef(1.0e8, 4.9), b_lo = coef(1.0e8, 5.3);
    const int c_up = coef(1.0e8, 3.9), c_lo = coef(1.0e8, 4.3);
    run.blnk.h_max_first = 2;
    run.blnk.k_max_first = 1;
    run.blnk.l_max_first = 1;
    run.blnk.h_max_second = 4;
    run.blnk.k_max_second = 3;
    run.blnk.l_max_second = 2;
    ordhkl(run, a_up, a_lo, b_up, b_lo, c_up, c_lo, 1);
    QRange qr = [&](const Hkl& x, long long& lo, long long& hi) {
        lo = static_cast<long long>(a_lo) * x.h * x.h + static_cast<long long>(b_lo) * x.k * x.k +
             static_cast<long long>(c_lo) * x.l * x.l;
        hi = static_cast<long long>(a_up) * x.h * x.h + static_cast<long long>(b_up) * x.k * x.k +
             static_cast<long long>(c_up) * x.l * x.l;
    };
    expect_level1(run, orthorhombic_order(2, 1, 1), orthorhombic_order(4, 3, 2), qr);
}

TEST(Kernel, RefinementKeepsParentOrderAndCountsNewlyEmptyLines)
{
    test::TestRun t;
    korvex::Run& run = *t;
    set_lines(run, windows_of(cubic_q(), 0.0004), 12, 12, 50);
    run.blnk.h_max_first = 3;
    run.blnk.h_max_second = 4;
    const int a_up = coef(1.0e8, 4.9), a_lo = coef(1.0e8, 5.3);
    cudhkl(run, a_up, a_lo, 1);
    ASSERT_FALSE(count_late_lines(run));
    const int before = run.baf.n_unindexed[1];

    // Sub-box [5.1, 5.3]: away from the true edge 5.0.
    const int s_up = coef(1.0e8, 5.1), s_lo = coef(1.0e8, 5.3);
    cudhkl1(run, s_up, s_lo, 2);
    int newly_empty = 0;
    for (int i = 1; i <= 12; ++i) {
        std::vector<Hkl> want;
        for (const Hkl& x : list_of(run, 1, i)) {
            const long long s = x.h * x.h + x.k * x.k + x.l * x.l;
            if (matches(run, i, s_lo * s, s_up * s)) want.push_back(x);
        }
        EXPECT_EQ(list_of(run, 2, i), want) << "line " << i;
        if (want.empty() && run.baf.n_cand[1][i] > 0) ++newly_empty;
    }
    EXPECT_GT(newly_empty, 0);
    EXPECT_EQ(run.baf.n_unindexed[2], before + newly_empty);
}

// Level-1 lists written by hand: one candidate (1,0,0) per listed line.
void hand_lists(Run& run, const std::vector<int>& n_per_line)
{
    for (std::size_t i = 0; i < n_per_line.size(); ++i) {
        run.baf.n_cand[1][i + 1] = 0;
        for (int j = 0; j < n_per_line[i]; ++j) kernel::append_cand(run.baf, 1, i + 1, 1, 0, 0);
    }
}

TEST(Kernel, LineLosingItsCandidatesIsCountedOnceAtThatLevel)
{
    test::TestRun t;
    korvex::Run& run = *t;
    const int X = 4000000; // A of the sub-box: Q(1,0,0) = X exactly
    // Lines 1, 3, 4: reached by (1,0,0); line 2: already empty at level 1;
    // line 5: listed but out of reach at level 2.
    set_lines(run, {{X, 10}, {X, 10}, {X, 10}, {X, 10}, {X + 5000, 10}}, 5, 5, 10);
    hand_lists(run, {1, 0, 1, 1, 1});
    run.baf.n_unindexed[1] = 1;
    cudhkl1(run, X, X, 2);
    EXPECT_EQ(run.baf.n_cand[2][1], 1);
    EXPECT_EQ(run.baf.n_cand[2][2], 0);
    EXPECT_EQ(run.baf.n_cand[2][5], 0);
    EXPECT_EQ(run.baf.n_unindexed[2], 2); // line 2 from level 1, line 5 new
    // Level 3 from level 2: nothing new is lost, nothing counted again.
    cudhkl1(run, X, X, 3);
    EXPECT_EQ(run.baf.n_unindexed[3], 2);
}

TEST(Kernel, RefinementReturnsWhenTheCountReachesTheTolerance)
{
    test::TestRun t;
    korvex::Run& run = *t;
    const int X = 4000000;
    set_lines(run, {{X, 10}, {X + 5000, 10}, {X, 10}, {X, 10}, {X, 10}}, 5, 5, 1);
    hand_lists(run, {1, 1, 1, 1, 1});
    run.baf.n_unindexed[1] = 0;
    run.baf.n_cand[2][3] = 77; // stale value of an earlier box
    cudhkl1(run, X, X, 2);
    EXPECT_EQ(run.baf.n_unindexed[2], 1);
    EXPECT_TRUE(kernel::box_rejected(run, 2));
    EXPECT_EQ(run.baf.n_cand[2][3], 77); // lines after the rejecting one are not touched
}

TEST(Kernel, WindowEndsAreInclusive)
{
    const int X = 4000000, dq = 300;
    struct Case {
        int iq;
        bool match;
    } cases[] = {
        {X + dq, true},      // Q at the lower end of the window
        {X + dq + 1, false}, // just beyond
        {X - dq, true},      // Q at the upper end of the window
        {X - dq - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iq);
        test::TestRun t;
        korvex::Run& run = *t;
        // Refinement: candidate (1,0,0) with A_up = A_lo = X.
        set_lines(run, {{c.iq, dq}, {2 * X, 0}, {3 * X, 0}, {3 * X, 0}, {3 * X, 0}}, 5, 5, 10);
        hand_lists(run, {1, 1, 1, 1, 1});
        run.baf.n_unindexed[1] = 0;
        cudhkl1(run, X, X, 2);
        EXPECT_EQ(run.baf.n_cand[2][1], c.match ? 1 : 0);
        // Level 1 with h_max = 1: (1,0,0), (1,1,0), (1,1,1).
        run.blnk.h_max_first = 1;
        run.blnk.h_max_second = 1;
        cudhkl(run, X, X, 1);
        EXPECT_EQ(list_of(run, 1, 2), (std::vector<Hkl>{{1, 1, 0}}));
        EXPECT_EQ(run.baf.n_cand[1][1], c.match ? 1 : 0);
    }
}

TEST(Kernel, NoToleranceRejectsOnFirstEmptyListAndSkipsSecondPass)
{
    struct Case {
        bool line4_lost; // line 3 is always out of reach, line 4 too when set
        int n_tolerated;
        int unindexed;
        bool rejected;
    } cases[] = {
        {false, 1, 1, true},
        {true, 1, 1, true}, // stops counting at the first empty list
        {false, 2, 1, false},
        {true, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line4_lost << " " << c.n_tolerated);
        test::TestRun t;
        korvex::Run& run = *t;
        // Cubic a = 5 pattern with line 3 (and 4) moved where no hkl of the
        // box [4.95, 5.05] can reach it.
        auto q = cubic_q();
        q[2] = 3.5 / 25.0;
        if (c.line4_lost) q[3] = 3.6 / 25.0;
        set_lines(run, windows_of(q, 0.0001), 12, 12, c.n_tolerated);
        run.blnk.h_max_first = 3;
        run.blnk.h_max_second = 4;
        cudhkl(run, coef(1.0e8, 4.95), coef(1.0e8, 5.05), 1);
        EXPECT_EQ(run.baf.n_cand[1][3], 0);
        EXPECT_EQ(run.baf.n_cand[1][4] == 0, c.line4_lost);
        EXPECT_EQ(run.baf.n_unindexed[1], c.unindexed);
        EXPECT_EQ(kernel::box_rejected(run, 1), c.rejected);
        // Line 6 (s = 6) is reachable: listed only when the second pass ran.
        if (c.rejected)
            EXPECT_EQ(run.baf.n_cand[1][6], 0);
        else
            EXPECT_EQ(list_of(run, 1, 6), (std::vector<Hkl>{{2, 1, 1}}));
    }
}

TEST(Kernel, LateLinesCountedByTheCallerWithEarlyReturn)
{
    test::TestRun t;
    korvex::Run& run = *t;
    set_lines(run, windows_of(cubic_q(), 0.0001), 9, 9, 3);
    for (int i = 1; i <= 9; ++i) run.baf.n_cand[1][i] = (i == 6 || i == 7 || i == 9) ? 0 : 1;
    run.baf.n_unindexed[1] = 1;
    EXPECT_TRUE(count_late_lines(run)); // 1 + line 6 + line 7 = 3
    EXPECT_EQ(run.baf.n_unindexed[1], 3);
    run.blnk.n_tolerated = 4;
    run.baf.n_unindexed[1] = 0;
    EXPECT_FALSE(count_late_lines(run)); // lines 6, 7 and 9
    EXPECT_EQ(run.baf.n_unindexed[1], 3);
}

TEST(Kernel, NoSetAsideShortcutWhenAllLinesAreSorted)
{
    // n_merit = n_lines: line n_merit is the largest Q, and an hkl below it
    // must still be listed for line 6.
    test::TestRun t;
    korvex::Run& run = *t;
    set_lines(run, windows_of(cubic_q(), 0.0001), 12, 12, 50);
    run.blnk.h_max_first = 3;
    run.blnk.h_max_second = 4;
    cudhkl(run, coef(1.0e8, 4.99), coef(1.0e8, 5.01), 1);
    EXPECT_EQ(list_of(run, 1, 6), (std::vector<Hkl>{{2, 1, 1}})); // s = 6
    EXPECT_EQ(list_of(run, 1, 12), (std::vector<Hkl>{{3, 2, 0}})); // s = 13
}

TEST(Kernel, CubicBoxShorterThanFifthSpacingGivesNoHkl)
{
    test::TestRun t;
    korvex::Run& run = *t;
    set_lines(run, windows_of(cubic_q(), 0.0001), 12, 12, 6);
    for (int i = 1; i <= 12; ++i) run.blnk.d_obs[i] = static_cast<float>(1.0 / std::sqrt(cubic_q()[i - 1]));
    const float a_hi = run.blnk.d_obs[5] - 0.01f; // d(5) = 2.236
    kernel::edge_index_bounds(run, a_hi, run.blnk.h_max_first, run.blnk.h_max_second,
                              run.blnk.h_max_all);
    EXPECT_EQ(run.blnk.h_max_first, 0);
    cudhkl(run, coef(1.0e8, a_hi - 0.4), coef(1.0e8, a_hi), 1);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(run.baf.n_cand[1][i], 0);
    EXPECT_EQ(run.baf.n_unindexed[1], 5);
}

TEST(Kernel, FullListKeepsItsFirst200Candidates)
{
    test::TestRun t;
    korvex::Run& run = *t;
    // Line 5 with a huge window: every hkl up to h = 12 reaches it.
    std::vector<std::pair<int, int>> w = {{1000000, 999999}, {1000000, 999999},
                                          {1000000, 999999}, {1000000, 999999},
                                          {50000000, 49999999}};
    set_lines(run, w, 5, 5, 10);
    const int X = 100000;
    run.blnk.h_max_first = 12;
    cudhkl(run, X, X, 1);
    QRange qr = [&](const Hkl& x, long long& lo, long long& hi) {
        lo = hi = static_cast<long long>(X) * (x.h * x.h + x.k * x.k + x.l * x.l);
    };
    auto want = expected_list(run, 5, cubic_order(12), qr);
    ASSERT_GT(want.size(), 200u);
    want.resize(200);
    EXPECT_EQ(run.baf.n_cand[1][5], 200);
    EXPECT_EQ(list_of(run, 1, 5), want);
}

TEST(Kernel, LargeIndicesOnShortEdgesDoNotOverflow)
{
    // A * (h^2 + k^2 + l^2) passes 2^31 here.  Wrapped to 32 bits, (9,9,9)
    // with A = 25905215 would give 6294967245 - 2^32 = 1999999949 and fall
    // into the window of line 5; the true Q is far beyond it.
    test::TestRun t;
    korvex::Run& run = *t;
    const int X = 25905215;
    set_lines(run, {{X, 10}, {2 * X, 10}, {3 * X, 10}, {4 * X, 10}, {2000000000, 100}}, 5, 5, 10);
    run.baf.n_unindexed[1] = 0;
    hand_lists(run, {0, 0, 0, 0, 0});
    kernel::append_cand(run.baf, 1, 5, 9, 9, 9);
    cudhkl1(run, X, X, 2);
    EXPECT_EQ(run.baf.n_cand[2][5], 0);
}

// The coefficient bound of an edge is the exact quotient of the scale (1.0e8,
// or 1.0e8 times the single-precision 4/3 for the hexagonal a edge) by the
// square of the single-precision edge, truncated toward zero.
TEST(Kernel, CoefficientBoundsTruncateTheExactQuotient)
{
    const long double scales[] = {1.0e8L, 1.0e8L * static_cast<long double>(1.3333334f)};
    const double scale_args[] = {1.0e8, 1.0e8 * static_cast<double>(1.3333334f)};
    for (int s = 0; s < 2; ++s) {
        int off = 0;
        for (int i = 0; i <= 8000; ++i) {
            const float e = 2.5f + 0.00625f * static_cast<float>(i); // box ends as the searches form them
            const long double exact = scales[s] / (static_cast<long double>(e) * e);
            if (kernel::coef_bound(scale_args[s], e) != static_cast<long long>(exact)) ++off;
        }
        EXPECT_EQ(off, 0) << "scale " << s;
    }
}

} // namespace
} // namespace korvex
