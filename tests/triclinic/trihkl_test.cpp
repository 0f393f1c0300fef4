// Candidate lists of the triclinic search against a plain enumeration of the
// index sets written here from their definitions (64-bit sums).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "tric_fixture.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

using Triple = std::tuple<int, int, int>;
using Lists = std::vector<std::vector<Triple>>; // [line] -> triples in order
using i64 = long long;

// Integer box, order A..F lo then A..F hi (indices 0..5 and 6..11).
using IBox = std::array<int, 12>;

void q_range(const IBox& b, int h, int k, int l, i64& qmin, i64& qmax)
{
    const i64 p[6] = {i64(h) * h, i64(k) * k, i64(l) * l, i64(h) * k, i64(k) * l, i64(h) * l};
    qmin = qmax = 0;
    for (int i = 0; i < 6; ++i) {
        const i64 lo = b[i], hi = b[6 + i];
        if (p[i] >= 0) {
            qmin += p[i] * lo;
            qmax += p[i] * hi;
        } else {
            qmin += p[i] * hi;
            qmax += p[i] * lo;
        }
    }
}

bool match(const Run& run, int j, i64 qmin, i64 qmax)
{
    const i64 iq = run.blnk.iq_obs[j], idq = run.blnk.idq_obs[j];
    return qmin - idq <= iq && iq <= qmax + idq;
}

void push(std::vector<Triple>& v, int h, int k, int l)
{
    if (v.size() == 200)
        v.back() = Triple{h, k, l};
    else
        v.emplace_back(h, k, l);
}

// kind 0: trihkl (small set <= 6, large set <= 9), kind 1: trihklb (h >= 1,
// l != 0, both sets <= 9).
Lists reference(const Run& run, const IBox& b, int kind)
{
    const int nl = run.blnk.n_lines, nm = run.jcount.n_merit;
    Lists out(nm + 1);
    for (int pass = 0; pass < 2; ++pass) {
        const int sum_max = (pass == 0 && kind == 0) ? 6 : 9;
        for (int h = 0; h <= 8; ++h)
            for (int k = -8; k <= 8; ++k)
                for (int l = -8; l <= 8; ++l) {
                    if (h == 0 && k < 0) continue;
                    if (h == 0 && k == 0 && l <= 0) continue;
                    if (std::abs(h) + std::abs(k) + std::abs(l) > sum_max) continue;
                    if (kind == 1 && (h < 1 || l == 0)) continue;
                    i64 qmin, qmax;
                    q_range(b, h, k, l, qmin, qmax);
                    const BLNK& o = run.blnk;
                    if (pass == 0) {
                        if (!(qmin - o.idq_obs[5] <= o.iq_obs[5] && o.iq_obs[1] <= o.idq_obs[1] + qmax))
                            continue;
                        for (int j = 1; j <= 5; ++j)
                            if (match(run, j, qmin, qmax)) push(out[j], h, k, l);
                    } else {
                        if (!(qmin - o.idq_obs[nl] <= o.iq_obs[nl] &&
                              (nm <= nl || o.iq_obs[nm] <= o.idq_obs[nm] + qmax)))
                            continue;
                        if (o.iq_obs[6] <= o.idq_obs[6] + qmax)
                            for (int j = 6; j <= nl; ++j)
                                if (match(run, j, qmin, qmax)) push(out[j], h, k, l);
                        if (nm != nl)
                            for (int j = nm; j >= nl + 1; --j)
                                if (match(run, j, qmin, qmax)) push(out[j], h, k, l);
                    }
                }
    }
    return out;
}

std::vector<Triple> level_list(const Run& run, int level, int j)
{
    std::vector<Triple> v;
    for (int n = 1; n <= run.baf.n_cand[level][j]; ++n)
        v.emplace_back(run.baf.h_cand[level][j][n], run.baf.k_cand[level][j][n],
                       run.baf.l_cand[level][j][n]);
    return v;
}

IBox box_around(const tric_test::Recip& r, double w)
{
    const double v[6] = {r.A, r.B, r.C, r.D, r.E, r.F};
    IBox b{};
    for (int i = 0; i < 6; ++i) {
        const double lo = std::floor(v[i] / w) * w;
        b[i] = static_cast<int>(1.0e8 * lo);
        b[6 + i] = static_cast<int>(1.0e8 * (lo + w));
    }
    return b;
}

void call_trihkl(Run& run, IBox b)
{
    trihkl(run, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
}
void call_trihklb(Run& run, IBox b)
{
    trihklb(run, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
}
void call_trihkl1(Run& run, IBox b, int level)
{
    trihkl1(run, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], level);
}

int count_first_empty(const Lists& ref, int n_tol)
{
    int n = 0;
    for (int j = 1; j <= 5; ++j) {
        if (n == n_tol) break;
        if (ref[j].empty()) ++n;
    }
    return n;
}

const tric_test::Recip cell = tric_test::recip_of(10.0, 8.5, 7.0, 85.0, 100.0, 105.0);

struct Case {
    const char* name;
    int set_aside;   // lines moved to the end as set-aside lines
    bool small_cell; // box of a cell with edges near 1.5 A (sums beyond 2^31)
    bool wide_line;  // one late line with a window wide enough to pass 200 candidates
    bool scalar;     // the pre-test of whole sets without vector instructions
};

class TrihklCases : public ::testing::TestWithParam<Case> {};

void prepare(Run& run, const Case& c)
{
    tric_test::load_pattern(run, cell, 20, 3.0e-5);
    BLNK& b = run.blnk;
    if (c.set_aside > 0) {
        // Set-aside lines: Q between lines 1 and 2, descending; the last one
        // with a wide window so that it collects candidates.
        b.n_lines = 20 - c.set_aside;
        for (int s = 0; s < c.set_aside; ++s) {
            const int j = b.n_lines + 1 + s;
            const float q = b.q_obs[1] + (b.q_obs[2] - b.q_obs[1]) * (0.8f - 0.2f * s);
            b.q_obs[j] = q;
            b.dq_obs[j] = s == c.set_aside - 1 ? 0.004f : 3.0e-5f;
            b.iq_obs[j] = static_cast<int>(1.0e8 * double(q));
            b.idq_obs[j] = static_cast<int>(1.0e8 * double(b.dq_obs[j]));
        }
    }
    if (c.wide_line) {
        b.dq_obs[20] = 0.3f;
        b.idq_obs[20] = static_cast<int>(1.0e8 * 0.3);
    }
    run.tr.first_lines = 5;
    run.tr.first_late_line = 6;
    b.h_max_first = b.k_max_first = b.l_max_first = 8;
    b.h_max_second = b.k_max_second = b.l_max_second = 8;
    tric_tables(run);
    run.tr.hkl_filter_scalar = c.scalar ? 1 : 0;
}

IBox case_box(const Case& c)
{
    if (c.small_cell) return box_around(tric_test::recip_of(1.6, 1.5, 1.4, 85, 100, 105), 0.0027);
    return box_around(cell, 0.0027);
}

TEST_P(TrihklCases, Level1ListsEqualPlainEnumeration)
{
    const Case c = GetParam();
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, c);
    const IBox box = case_box(c);
    const int nm = run.jcount.n_merit;
    // Another box first (A and D one step on, E two): what the search keeps
    // of one box for the next must not leak into the lists of this one.
    IBox other = box;
    for (int p : {0, 3, 4, 4}) {
        other[p] += 270000;
        other[6 + p] += 270000;
    }
    call_trihkl(run, other);
    call_trihklb(run, other);

    for (int n_tol : {1, 30}) {
        run.blnk.n_tolerated = n_tol;
        call_trihkl(run, box);
        const Lists ref = reference(run, box, 0);
        for (int j = 1; j <= nm; ++j) EXPECT_EQ(level_list(run, 1, j), ref[j]) << "line " << j;
        EXPECT_EQ(run.baf.n_unindexed[1], count_first_empty(ref, n_tol));
        EXPECT_EQ(run.tr.hl_cache_state, 0);
        // The cache holds the h*l = 0 part of each list.
        for (int j = 1; j <= nm; ++j) {
            std::vector<Triple> hl0;
            for (const Triple& x : ref[j])
                if (std::get<0>(x) * std::get<2>(x) == 0) push(hl0, std::get<0>(x), std::get<1>(x), std::get<2>(x));
            std::vector<Triple> cache;
            for (int n = 1; n <= run.tr.n_hl0[j]; ++n)
                cache.emplace_back(run.tr.h_hl0[j][n], run.tr.k_hl0[j][n], run.tr.l_hl0[j][n]);
            if (ref[j].size() < 200) {
                EXPECT_EQ(cache, hl0) << "line " << j;
            }
        }
    }
    if (c.small_cell) {
        // No reflection of a 1.5 A cell reaches these lines: a 32-bit sum
        // that wrapped around would have put some in.
        for (int j = 1; j <= nm; ++j) EXPECT_EQ(run.baf.n_cand[1][j], 0);
    }
    if (c.wide_line) {
        EXPECT_EQ(run.baf.n_cand[1][20], 200);
    }
}

TEST_P(TrihklCases, CachedFPathEqualsUncachedPath)
{
    const Case c = GetParam();
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, c);
    run.blnk.n_tolerated = 30;
    const int nm = run.jcount.n_merit;
    const IBox box1 = case_box(c);
    IBox box2 = box1;
    box2[5] += 270000; // next F of the loop
    box2[11] += 270000;

    call_trihkl(run, box2);
    Lists uncached(nm + 1);
    for (int j = 1; j <= nm; ++j) uncached[j] = level_list(run, 1, j);

    const Lists ref_full = reference(run, box1, 0);
    const Lists ref_b = reference(run, box2, 1);

    // The F range of the loop that the box belongs to: none given (the box
    // lies outside it and every reflection is tried), exactly the box's F,
    // and a loop of ten F boxes around it (reflections that reach no line
    // anywhere in it are skipped).
    const int f_spans[3][2] = {{0, 0}, {box2[5], box2[11]}, {box1[5] - 1350000, box2[11] + 1080000}};
    for (const auto& span : f_spans) {
        SCOPED_TRACE(testing::Message() << "F range " << span[0] << " " << span[1]);
        run.tr.f_span_ilo = span[0];
        run.tr.f_span_ihi = span[1];
        call_trihkl(run, box1); // fills the cache
        call_trihklb(run, box2);
        tric_copy_cache(run);

        for (int j = 1; j <= nm; ++j) {
            // Expected order: the cached h*l = 0 reflections, then the h*l != 0
            // ones of trihklb.
            std::vector<Triple> expect;
            for (const Triple& x : ref_full[j])
                if (std::get<0>(x) * std::get<2>(x) == 0) expect.push_back(x);
            for (const Triple& x : ref_b[j]) expect.push_back(x);
            const std::vector<Triple> got = level_list(run, 1, j);
            if (expect.size() <= 200) {
                EXPECT_EQ(got, expect) << "line " << j;
            }

            // Against the uncached path: the same reflections for the later
            // lines; lines 1..5 may in addition hold h*l != 0 reflections with
            // |h|+|k|+|l| of 7 to 9.
            if (uncached[j].size() >= 200 || got.size() >= 200) continue;
            std::set<Triple> a(got.begin(), got.end()), b(uncached[j].begin(), uncached[j].end());
            if (j >= 6) {
                EXPECT_EQ(a, b) << "line " << j;
            } else {
                std::set<Triple> extra;
                for (const Triple& x : a)
                    if (!b.count(x)) extra.insert(x);
                for (const Triple& x : b) EXPECT_TRUE(a.count(x)) << "line " << j;
                for (const Triple& x : extra) {
                    const int s = std::abs(std::get<0>(x)) + std::abs(std::get<1>(x)) + std::abs(std::get<2>(x));
                    EXPECT_GE(s, 7);
                    EXPECT_NE(std::get<0>(x) * std::get<2>(x), 0);
                }
            }
        }
    }
}

// Along an F loop (trihkl on its first box, trihklb on the others) the
// level-1 verdict (at least n_tolerated empty lines among 1..5 and 6..n_merit,
// as the box tests count them) is that of the plain enumeration, and every
// box kept has the plain lists; boxes far from the cell's F lose lines, so
// both verdicts occur, with one to three lines tolerated.  The loop is also
// started at boxes that the first lines drop, whose later lines trihkl does
// not list: the boxes after them must still have the plain lists.
TEST_P(TrihklCases, FLoopVerdictsAndListsEqualPlainEnumeration)
{
    const Case c = GetParam();
    test::TestRun t;
    korvex::Run& run = *t;
    prepare(run, c);
    const int nm = run.jcount.n_merit;
    // A..E narrow (as deep boxes are) so that F decides which lines stay
    // indexed; F in level-1 steps.
    const int step = 270000; // 0.0027 on the integer scale of the fixture
    IBox centre = c.small_cell ? case_box(c) : box_around(cell, 0.00005);
    centre[5] = case_box(c)[5];
    centre[11] = centre[5] + step;
    const int first = -25, last = 25;
    const auto box_at = [&](int jf) {
        IBox box = centre;
        box[5] += jf * step;
        box[11] += jf * step;
        return box;
    };
    std::vector<Lists> ref_full, ref_b;
    for (int jf = first; jf <= last; ++jf) {
        ref_full.push_back(reference(run, box_at(jf), 0));
        ref_b.push_back(reference(run, box_at(jf), 1));
    }
    int kept = 0, dropped = 0, kept_after_first_lines_drop = 0;
    for (int n_tol = 1; n_tol <= 3; ++n_tol) {
        run.blnk.n_tolerated = n_tol;
        run.tr.f_span_ilo = centre[5] + first * step;
        run.tr.f_span_ihi = centre[11] + last * step;
        // The first box of the loop, then up to four boxes that the first
        // lines drop.
        std::vector<int> starts{first};
        for (int jf = first + 1; jf < last && starts.size() < 5; ++jf)
            if (count_first_empty(ref_full[jf - first], n_tol) >= n_tol) starts.push_back(jf);
        for (const int start : starts) {
            const bool start_dropped = count_first_empty(ref_full[start - first], n_tol) >= n_tol;
            for (int jf = start; jf <= last; ++jf) {
                const IBox box = box_at(jf);
                if (jf == start) {
                    call_trihkl(run, box);
                } else {
                    call_trihklb(run, box);
                }
                // The count of the box tests.
                int empty = run.baf.n_unindexed[1];
                bool drop = empty >= n_tol;
                for (int j = 6; j <= nm && !drop; ++j)
                    if (run.baf.n_cand[1][j] == 0 && ++empty >= n_tol) drop = true;

                Lists expect(nm + 1);
                int ref_empty = 0;
                for (int j = 1; j <= nm; ++j) {
                    if (jf == start) {
                        expect[j] = ref_full[jf - first][j];
                    } else {
                        for (const Triple& x : ref_full[jf - first][j])
                            if (std::get<0>(x) * std::get<2>(x) == 0) expect[j].push_back(x);
                        for (const Triple& x : ref_b[jf - first][j])
                            push(expect[j], std::get<0>(x), std::get<1>(x), std::get<2>(x));
                    }
                    if (expect[j].empty()) ++ref_empty;
                }
                ASSERT_EQ(drop, ref_empty >= n_tol) << "F box " << jf << " from " << start << " n_tolerated " << n_tol;
                if (drop) {
                    ++dropped;
                    continue;
                }
                ++kept;
                if (start_dropped) ++kept_after_first_lines_drop;
                if (jf != start) tric_copy_cache(run);
                for (int j = 1; j <= nm; ++j)
                    if (expect[j].size() < 200) {
                        EXPECT_EQ(level_list(run, 1, j), expect[j]) << "F box " << jf << " from " << start << " line " << j;
                    }
            }
        }
    }
    if (!c.small_cell) { // the small cell's boxes index nothing
        EXPECT_GT(kept, 0);
        EXPECT_GT(kept_after_first_lines_drop, 0);
    }
    EXPECT_GT(dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, TrihklCases,
                         ::testing::Values(Case{"sorted", 0, false, false, false},
                                           Case{"set_aside", 3, false, false, false},
                                           Case{"small_cell", 0, true, false, false},
                                           Case{"wide_line", 0, false, true, false},
                                           Case{"sorted_scalar", 0, false, false, true},
                                           Case{"set_aside_scalar", 3, false, false, true},
                                           Case{"small_cell_scalar", 0, true, false, true},
                                           Case{"wide_line_scalar", 0, false, true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Trihkl, IndexSetsTakeOneReflectionOfEachFriedelPair)
{
    test::TestRun t;
    korvex::Run& run = *t;
    tric_test::load_pattern(run, cell, 20, 3.0e-5);
    run.tr.first_lines = 5;
    run.tr.first_late_line = 6;
    run.blnk.h_max_first = run.blnk.k_max_first = run.blnk.l_max_first = 8;
    run.blnk.h_max_second = run.blnk.k_max_second = run.blnk.l_max_second = 8;
    tric_tables(run);
    std::set<Triple> seen;
    for (int n = 0; n < run.tr.n_large; ++n) {
        const TricHkl& r = run.tr.set_large[n];
        EXPECT_FALSE(r.h == 0 && r.k == 0 && r.l == 0);
        EXPECT_GE(r.h, 0);
        if (r.h == 0) {
            EXPECT_GE(r.k, 0);
        }
        if (r.h == 0 && r.k == 0) {
            EXPECT_GT(r.l, 0);
        }
        EXPECT_FALSE(seen.count({-r.h, -r.k, -r.l}));
        seen.insert({r.h, r.k, r.l});
    }
    // Half of the 1159 points with |h|+|k|+|l| <= 9, origin excluded (579),
    // less the three with an index of 9 (the bounds are 8).
    EXPECT_EQ(run.tr.n_large, 576);
    EXPECT_EQ(run.tr.n_small, 188);
}

TEST(Trihkl1, NarrowsTheParentListsAndCountsLostLines)
{
    test::TestRun t;
    korvex::Run& run = *t;
    tric_test::load_pattern(run, cell, 20, 3.0e-5);
    run.tr.first_lines = 5;
    run.tr.first_late_line = 6;
    run.blnk.h_max_first = run.blnk.k_max_first = run.blnk.l_max_first = 8;
    run.blnk.h_max_second = run.blnk.k_max_second = run.blnk.l_max_second = 8;
    tric_tables(run);
    run.blnk.n_tolerated = 30;
    const IBox box = box_around(cell, 0.0027);
    call_trihkl(run, box);
    const int nm = run.jcount.n_merit;
    // Lower half in every parameter.
    IBox sub = box;
    for (int i = 0; i < 6; ++i) sub[6 + i] = box[i] + (box[6 + i] - box[i]) / 2;
    call_trihkl1(run, sub, 2);
    int lost = 0;
    for (int j = 1; j <= nm; ++j) {
        std::vector<Triple> expect;
        for (const Triple& x : level_list(run, 1, j)) {
            i64 qmin, qmax;
            q_range(sub, std::get<0>(x), std::get<1>(x), std::get<2>(x), qmin, qmax);
            if (match(run, j, qmin, qmax)) expect.push_back(x);
        }
        EXPECT_EQ(level_list(run, 2, j), expect) << "line " << j;
        if (run.baf.n_cand[1][j] > 0 && expect.empty()) ++lost;
    }
    EXPECT_EQ(run.baf.n_unindexed[2], run.baf.n_unindexed[1] + lost);

    // With no unindexed line tolerated, a box far from the cell stops at
    // the first line that loses all its candidates.
    IBox far = box;
    for (int i = 0; i < 3; ++i) {
        far[i] += 2000000;
        far[6 + i] += 2000000;
    }
    run.blnk.n_tolerated = 1;
    run.baf.n_unindexed[1] = 0;
    call_trihkl1(run, far, 2);
    EXPECT_EQ(run.baf.n_unindexed[2], 1);
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

// The integer copy of a box bound is 1.0e8 times the single-precision bound,
// taken exactly and truncated toward zero (0.0971f is 0.0970999971...: 9709999).
TEST(TricIq, TruncatesTheExactProductOfTheSinglePrecisionBound)
{
    EXPECT_EQ(tric_iq(1.0e8f, 0.0971f), 9709999);
    int off = 0;
    for (int i = -3000; i <= 30000; ++i) {
        const float v = static_cast<float>(i) * 0.0000137f;
        const long double exact = 1.0e8L * static_cast<long double>(v);
        const long long expected = static_cast<long long>(exact); // truncation toward zero
        if (tric_iq(1.0e8f, v) != expected) ++off;
    }
    EXPECT_EQ(off, 0);
}

// Out of the range of int, and NaN: clamped to +-2147483520, NaN to 0.
TEST(TricIq, ClampsBeyondTheRangeOfIntAndTakesNanAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float scale, value;
        int want;
    } cases[] = {
        {1.0e8f, std::numeric_limits<float>::quiet_NaN(), 0},
        {1.0e8f, inf, 2147483520},
        {1.0e8f, -inf, -2147483520},
        {1.0e8f, 30.0f, 2147483520},
        {1.0e8f, -30.0f, -2147483520},
        {1.0f, 2147483520.0f, 2147483520},  // exactly at the bound
        {1.0f, -2147483520.0f, -2147483520},
        {1.0f, 2147483392.0f, 2147483392},  // the float below it, kept
        {1.0f, -2147483392.0f, -2147483392},
        {1.0e8f, -0.0000001f, -10},         // truncated toward zero
    };
    for (const auto& c : cases) EXPECT_EQ(tric_iq(c.scale, c.value), c.want) << c.value;
}

} // namespace
} // namespace korvex
