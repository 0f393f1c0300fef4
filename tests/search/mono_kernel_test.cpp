// Monoclinic Q windows and the monoclinic level-1 enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "search/kernel.h"
#include "test_support.h"

namespace korvex {
namespace {

constexpr double kQ = 1.0e8;

// A box in the search's own variables: projected edges, b, beta in degrees.
struct BoxSpec {
    double ap, b, cp, beta_deg; // lower ends
    double w, w_beta_deg;       // edge width, beta width
};

struct Made {
    float ap_lo, ap_hi, b_lo, b_hi, cp_lo, cp_hi, beta_lo, beta_hi;
    MonoBox box;
};

// The box as the search hands it to the kernel: single precision ends and
// cosines.
Made make(const BoxSpec& s)
{
    Made m{};
    const float rad = 0.0055555557f * (4.0f * std::atan(1.0f));
    m.ap_lo = static_cast<float>(s.ap);
    m.ap_hi = static_cast<float>(s.ap + s.w);
    m.b_lo = static_cast<float>(s.b);
    m.b_hi = static_cast<float>(s.b + s.w);
    m.cp_lo = static_cast<float>(s.cp);
    m.cp_hi = static_cast<float>(s.cp + s.w);
    m.beta_lo = static_cast<float>(s.beta_deg) * rad;
    m.beta_hi = static_cast<float>(s.beta_deg + s.w_beta_deg) * rad;
    m.box = make_mono_box(m.ap_lo, m.ap_hi, m.b_lo, m.b_hi, m.cp_lo, m.cp_hi, std::cos(m.beta_lo),
                          std::cos(m.beta_hi));
    return m;
}

double q_of(int h, int k, int l, double ap, double b, double cp, double beta)
{
    return kQ * (double(h) * h / (ap * ap) + double(k) * k / (b * b) + double(l) * l / (cp * cp) -
                 2.0 * h * l * std::cos(beta) / (ap * cp));
}

// Where the least / greatest Q of the box lies in the (a', c') rectangle.
enum Place { CornerLL, CornerLH, CornerHL, CornerHH, EdgeApHi, EdgeCpHi, Elsewhere };

struct Sampled {
    double q_min, q_max;
    Place at_min, at_max;
};

// Q over a grid of the box in double: 24 x 24 in (a', c'), 5 values of beta,
// both ends of b.
Sampled sample(const Made& m, int h, int k, int l)
{
    const int n = 24;
    Sampled r{1e300, -1e300, Elsewhere, Elsewhere};
    auto place = [n](int i, int j) {
        const bool i_lo = i == 0, i_hi = i == n, j_lo = j == 0, j_hi = j == n;
        if (i_lo && j_lo) return CornerLL;
        if (i_lo && j_hi) return CornerLH;
        if (i_hi && j_lo) return CornerHL;
        if (i_hi && j_hi) return CornerHH;
        if (i_hi) return EdgeApHi;
        if (j_hi) return EdgeCpHi;
        return Elsewhere;
    };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            for (int t = 0; t <= 4; ++t)
                for (int u = 0; u <= 1; ++u) {
                    const double ap = m.ap_lo + (double(m.ap_hi) - m.ap_lo) * i / n;
                    const double cp = m.cp_lo + (double(m.cp_hi) - m.cp_lo) * j / n;
                    const double beta = m.beta_lo + (double(m.beta_hi) - m.beta_lo) * t / 4.0;
                    const double b = u ? m.b_hi : m.b_lo;
                    const double q = q_of(h, k, l, ap, b, cp, beta);
                    if (q < r.q_min) r.q_min = q, r.at_min = place(i, j);
                    if (q > r.q_max) r.q_max = q, r.at_max = place(i, j);
                }
    return r;
}

// Allowance for the integer scale.  Every integer coefficient is truncated
// toward zero, so it is less than one unit away from its exact value; the
// squared terms are multiplied by h^2, k^2, l^2 and the cross coefficients
// (times |cos| <= 1) by |h l|, so the integer parts can fall short of the
// exact values by less than h^2 + k^2 + l^2 + |h l|; the final truncation
// adds less than 1.  The h l < 0 values are single precision sums and
// products (24-bit mantissa: about 6e-8 relative per operation, a handful of
// operations), computed from single precision box ends and cosines (about
// 1e-7 relative): well within 1e-6 of the size of the terms.
double slack(const Made& m, int h, int k, int l)
{
    const double terms = kQ * (double(h) * h / (double(m.ap_lo) * m.ap_lo) +
                               double(k) * k / (double(m.b_lo) * m.b_lo) +
                               double(l) * l / (double(m.cp_lo) * m.cp_lo) +
                               2.0 * std::abs(h * l) / (double(m.ap_lo) * m.cp_lo));
    return double(h) * h + double(k) * k + double(l) * l + std::abs(h * l) + 1.0 + 1.0e-6 * terms;
}

struct HklCase {
    BoxSpec box;
    int h, k, l;
};

void expect_window_holds(const HklCase& c, Sampled* out = nullptr)
{
    const Made m = make(c.box);
    long long q_lo = 0, q_hi = 0;
    mono_q_range(m.box, c.h, c.k, c.l, q_lo, q_hi);
    const Sampled s = sample(m, c.h, c.k, c.l);
    const double tol = slack(m, c.h, c.k, c.l);
    EXPECT_LE(double(q_lo), s.q_min + tol)
        << "hkl " << c.h << " " << c.k << " " << c.l << " box a'=" << c.box.ap << " b=" << c.box.b
        << " c'=" << c.box.cp << " beta=" << c.box.beta_deg;
    EXPECT_GE(double(q_hi), s.q_max - tol)
        << "hkl " << c.h << " " << c.k << " " << c.l << " box a'=" << c.box.ap << " b=" << c.box.b
        << " c'=" << c.box.cp << " beta=" << c.box.beta_deg;
    // The window is not wider than the box's range by more than the same
    // allowance (a window of everything would pass the test above).
    EXPECT_GE(double(q_lo), s.q_min - 0.02 * s.q_min - tol);
    EXPECT_LE(double(q_hi), s.q_max + 0.02 * s.q_max + tol);
    if (out) *out = s;
}

// Boxes and reflections with h l < 0 chosen so that the least value of the
// box lies inside the edge c' = c'_hi, inside the edge a' = a'_hi, or at one
// of the corners, and the greatest at each of the corners that can hold it.
// The last rows are boxes where a single-corner shortcut misses the range
// (the greatest Q at (a'_lo, c'_lo) next to a tie with (a'_lo, c'_hi), the
// least at (a'_hi, c'_hi)).
// Every integer coefficient of a box is the exact value of its formula on the
// single-precision box ends, truncated toward zero.
TEST(MonoWindow, CoefficientsTruncateTheExactValues)
{
    auto t = [](long double v) { return static_cast<long long>(v); };
    int off = 0, boxes = 0;
    for (double ap = 3.0; ap < 12.0; ap += 0.0537) {
        for (double beta = 90.0; beta < 150.0; beta += 7.3) {
            const Made m = make({ap, ap + 1.1, ap * 0.7 + 0.9, beta, 0.0125, 2.5});
            const long double k = 1.0e8L, a_l = m.ap_lo, a_h = m.ap_hi, b_l = m.b_lo, b_h = m.b_hi,
                              c_l = m.cp_lo, c_h = m.cp_hi, cos1 = m.box.cos1, cos2 = m.box.cos2;
            const MonoBox& x = m.box;
            const long long expect[] = {t(k / (a_h * a_h)),          t(k / (a_l * a_l)),
                                        t(k / (c_h * c_h)),          t(k / (c_l * c_l)),
                                        t(2 * k * cos1 / (c_h * a_h)), t(2 * k * cos2 / (c_l * a_l)),
                                        t(k / (b_h * b_h)),          t(k / (b_l * b_l)),
                                        t(2 * k / (c_h * a_l)),      t(2 * k / (c_l * a_h)),
                                        t(2 * k / (c_h * a_h)),      t(2 * k / (c_l * a_l))};
            const long long got[] = {x.a_lo, x.a_up, x.c_lo, x.c_up, x.d1, x.d2,
                                     x.b_lo, x.b_up, x.e1,   x.e2,   x.f1, x.f2};
            for (int i = 0; i < 12; ++i)
                if (got[i] != expect[i]) ++off;
            ++boxes;
        }
    }
    EXPECT_GT(boxes, 1000);
    EXPECT_EQ(off, 0);
}

TEST(MonoWindow, CrossTermWindowHoldsEveryQOfTheBox)
{
    const HklCase table[] = {
        {{5.0, 6.0, 4.0, 110.0, 0.4, 5.0}, 1, 0, -1},
        {{5.0, 6.0, 4.0, 120.0, 0.4, 5.0}, 2, 1, -1},
        {{5.0, 6.0, 4.0, 130.0, 0.4, 5.0}, 1, 2, -3},
        {{12.0, 7.5, 3.0, 100.0, 0.4, 5.0}, 5, 0, -1},
        {{3.0, 9.0, 14.0, 125.0, 0.4, 5.0}, 1, 1, -6},
        {{8.0, 8.0, 8.0, 145.0, 0.4, 5.0}, 3, 1, -3},
        {{8.0, 8.0, 8.0, 91.0, 0.00625, 0.078125}, 7, 2, -7},
        {{11.825, 9.0, 17.529, 143.09, 0.4, 5.0}, 10, 1, -12},
        {{20.489, 6.0, 7.351, 122.36, 0.4, 5.0}, 10, 0, -2},
        {{3.612, 6.0, 6.109, 144.59, 0.4, 5.0}, 5, 3, -7},
        {{2.898, 4.0, 14.644, 141.35, 0.4, 5.0}, 3, 4, -12},
    };
    for (const HklCase& c : table) expect_window_holds(c);
}

// A seeded sweep over level-1 and deeper boxes with beta up to 175 degrees;
// the sweep must meet every place where the extremes can lie.
TEST(MonoWindow, CrossTermSweepMeetsEveryBranchAndHoldsTheRange)
{
    std::mt19937 gen(20240611u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::set<int> min_places, max_places;
    for (int n = 0; n < 2500; ++n) {
        const int level = 1 + int(gen() % 7);
        const double w = 0.4 / double(1 << (level - 1));
        const double wb = 5.0 / double(1 << (level - 1));
        HklCase c{{2.5 + 18.0 * unit(gen) * unit(gen), 2.5 + 15.0 * unit(gen),
                   2.5 + 18.0 * unit(gen) * unit(gen), 90.0 + (85.0 - wb) * unit(gen), w, wb},
                  1 + int(gen() % 12), int(gen() % 4), -1 - int(gen() % 12)};
        Sampled s{};
        expect_window_holds(c, &s);
        if (::testing::Test::HasFailure()) return;
        min_places.insert(s.at_min);
        max_places.insert(s.at_max);
    }
    for (Place p : {EdgeCpHi, EdgeApHi, CornerHH, CornerHL, CornerLH})
        EXPECT_TRUE(min_places.count(p)) << "least value never at place " << p;
    for (Place p : {CornerLL, CornerHL, CornerLH})
        EXPECT_TRUE(max_places.count(p)) << "greatest value never at place " << p;
}

TEST(MonoWindow, SameSignWindowsHoldTheRange)
{
    const HklCase table[] = {
        {{5.0, 6.0, 4.0, 110.0, 0.4, 5.0}, 1, 0, 1},   {{5.0, 6.0, 4.0, 120.0, 0.4, 5.0}, 2, 1, 3},
        {{3.0, 9.0, 14.0, 125.0, 0.4, 5.0}, 0, 3, 5},  {{8.0, 8.0, 8.0, 145.0, 0.4, 5.0}, 4, 0, 0},
        {{2.5, 2.5, 2.5, 170.0, 0.4, 5.0}, 11, 11, 11}, {{20.0, 20.0, 20.0, 92.0, 0.00625, 0.078}, 21, 21, 21},
        {{6.0, 5.0, 4.0, 90.0, 0.4, 5.0}, 3, 2, 1},
    };
    for (const HklCase& c : table) expect_window_holds(c);
}

// l = 0 (and h = 0) follow the integer formulas with the cross term gone:
// Q_lo = trunc(K/a'_hi^2) h^2 + trunc(K/b_hi^2) k^2, Q_hi with the lower ends.
TEST(MonoWindow, ZeroLOrHUsesTheIntegerSquares)
{
    const Made m = make({5.0, 6.0, 4.0, 120.0, 0.4, 5.0});
    const long long a_lo = static_cast<long long>(1.0e8f / (m.ap_hi * m.ap_hi));
    const long long a_up = static_cast<long long>(1.0e8f / (m.ap_lo * m.ap_lo));
    const long long b_lo = static_cast<long long>(1.0e8f / (m.b_hi * m.b_hi));
    const long long b_up = static_cast<long long>(1.0e8f / (m.b_lo * m.b_lo));
    const long long c_lo = static_cast<long long>(1.0e8f / (m.cp_hi * m.cp_hi));
    const long long c_up = static_cast<long long>(1.0e8f / (m.cp_lo * m.cp_lo));
    long long q_lo, q_hi;
    mono_q_range(m.box, 3, 2, 0, q_lo, q_hi);
    EXPECT_EQ(q_lo, a_lo * 9 + b_lo * 4);
    EXPECT_EQ(q_hi, a_up * 9 + b_up * 4);
    mono_q_range(m.box, 0, 1, 2, q_lo, q_hi);
    EXPECT_EQ(q_lo, b_lo * 1 + c_lo * 4);
    EXPECT_EQ(q_hi, b_up * 1 + c_up * 4);
}

// The single precision angle of 90 degrees leaves a cosine of about -1.6e-7,
// which truncates to 0 in D1 once c'_hi a'_hi exceeds about 33 A^2.
TEST(MonoWindow, CrossBoundD1VanishesAtNinetyDegrees)
{
    const float rad = 0.0055555557f * (4.0f * std::atan(1.0f));
    const MonoBox box = make_mono_box(8.0f, 8.4f, 6.0f, 6.4f, 6.0f, 6.4f, std::cos(90.0f * rad),
                                      std::cos(95.0f * rad));
    EXPECT_EQ(box.d1, 0);
    // D2 = trunc(2K cos(95 deg) / (c'_lo a'_lo)) = trunc(-2e8 * 0.0871557 / 48)
    EXPECT_NEAR(box.d2, -363149, 3);
    // With D1 = 0 an hkl with h l > 0 has the plain sum of squares as Q_lo.
    long long q_lo, q_hi;
    mono_q_range(box, 1, 0, 1, q_lo, q_hi);
    EXPECT_EQ(q_lo, static_cast<long long>(box.a_lo) + box.c_lo);
}

// --- level-1 enumeration ----------------------------------------------------

// Five lines made from a cell with a' = 5, b = 6, c' = 4.5, beta = 110 deg:
// (0,1,0), (1,0,0), (0,0,1), (1,0,-1), (0,1,1) in ascending Q.
struct FiveLines {
    test::TestRun t;
    double beta = 110.0 * std::acos(-1.0) / 180.0;
    FiveLines()
    {
        korvex::Run& run = *t;
        const int hkl[6][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, -1}, {0, 1, 1}};
        for (int i = 1; i <= 5; ++i) {
            const double q = q_of(hkl[i][0], hkl[i][1], hkl[i][2], 5.0, 6.0, 4.5, beta) / kQ;
            run.blnk.q_obs[i] = float(q);
            run.blnk.d_obs[i] = float(1.0 / std::sqrt(q));
            run.blnk.iq_obs[i] = int(q * kQ);
            run.blnk.idq_obs[i] = 20000;
        }
        run.blnk.n_lines = 5;
        run.blnk.n_read = 5;
        run.jcount.n_merit = 5;
        run.blnk.n_tolerated = 1;
        run.blnk.h_max_first = run.blnk.k_max_first = run.blnk.l_max_first = 3;
    }
    Made box() const { return make({4.99, 5.99, 4.49, 109.9, 0.02, 0.2}); }
    bool listed(int line, int h, int k, int l)
    {
        const Baf& baf = t->baf;
        for (int j = 1; j <= baf.n_cand[1][line]; ++j)
            if (baf.h_cand[1][line][j] == h && baf.k_cand[1][line][j] == k &&
                baf.l_cand[1][line][j] == l)
                return true;
        return false;
    }
};

TEST(ModhklEnumeration, NegativeLRunsOnlyForPositiveH)
{
    FiveLines f;
    const Made m = f.box();
    modhkl(*f.t, m.box, 1);
    EXPECT_EQ(f.t->baf.n_unindexed[1], 0);
    EXPECT_TRUE(f.listed(5, 0, 1, 1));
    EXPECT_FALSE(f.listed(5, 0, 1, -1)); // same Q as (0,1,1), never generated
    EXPECT_TRUE(f.listed(3, 0, 0, 1));
    EXPECT_FALSE(f.listed(3, 0, 0, -1));
    // (1,0,-3) and (1,0,-2) lie beyond line 5 and come first in the l loop;
    // the loop goes on to (1,0,-1).
    long long q_lo, q_hi;
    mono_q_range(m.box, 1, 0, -2, q_lo, q_hi);
    ASSERT_GT(q_lo, f.t->blnk.iq_obs[5] + f.t->blnk.idq_obs[5]);
    EXPECT_TRUE(f.listed(4, 1, 0, -1));
    EXPECT_TRUE(f.listed(2, 1, 0, 0));
}

TEST(ModhklEnumeration, ListsFollowEnumerationOrderAndRefinementKeepsMatches)
{
    FiveLines f;
    korvex::Run& run = *f.t;
    // A wide level-1 box, then the narrow box at level 2.
    const Made wide = make({4.8, 5.8, 4.3, 105.0, 0.4, 5.0});
    modhkl(run, wide.box, 1);
    ASSERT_EQ(run.baf.n_unindexed[1], 0);
    for (int i = 1; i <= 5; ++i) {
        // h ascending, then k, then l (signed) within each line's list.
        for (int j = 2; j <= run.baf.n_cand[1][i]; ++j) {
            const auto prev = std::make_tuple(run.baf.h_cand[1][i][j - 1],
                                              run.baf.k_cand[1][i][j - 1],
                                              run.baf.l_cand[1][i][j - 1]);
            const auto cur = std::make_tuple(run.baf.h_cand[1][i][j], run.baf.k_cand[1][i][j],
                                             run.baf.l_cand[1][i][j]);
            EXPECT_LT(prev, cur) << "line " << i;
        }
    }
    const Made narrow = f.box();
    modhkl1(run, narrow.box, 2);
    EXPECT_EQ(run.baf.n_unindexed[2], 0);
    for (int i = 1; i <= 5; ++i) {
        const long long lo = run.blnk.iq_obs[i] - run.blnk.idq_obs[i];
        const long long hi = run.blnk.iq_obs[i] + run.blnk.idq_obs[i];
        int kept = 0;
        for (int j = 1; j <= run.baf.n_cand[1][i]; ++j) {
            long long q_lo, q_hi;
            mono_q_range(narrow.box, run.baf.h_cand[1][i][j], run.baf.k_cand[1][i][j],
                         run.baf.l_cand[1][i][j], q_lo, q_hi);
            if (q_lo <= hi && q_hi >= lo) {
                ++kept;
                ASSERT_LE(kept, run.baf.n_cand[2][i]);
                EXPECT_EQ(run.baf.l_cand[2][i][kept], run.baf.l_cand[1][i][j]);
                EXPECT_EQ(run.baf.h_cand[2][i][kept], run.baf.h_cand[1][i][j]);
            }
        }
        EXPECT_EQ(kept, run.baf.n_cand[2][i]) << "line " << i;
        EXPECT_LE(run.baf.n_cand[2][i], run.baf.n_cand[1][i]);
    }
}

} // namespace
} // namespace korvex
