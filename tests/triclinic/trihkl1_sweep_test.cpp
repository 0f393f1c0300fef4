// The children sweep of trihkl1 (tries first the line that dropped the last
// child, builds lists only as needed) against the plain sweep over the lines
// in order, written here as the level routine states it: for random parent
// lists and random child boxes, the same keep/drop decision and count of
// unindexed lines for every child, and the same lists in the same order for
// every child that is kept.  Each case runs on the vector path (where the
// processor has it) and without vector instructions.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

using i64 = long long;
using IBox = std::array<int, 12>; // A..F lo, then A..F hi
using Triple = std::tuple<int, int, int>;

struct Plain {
    bool dropped = false;
    int n_unindexed = 0;
    std::vector<std::vector<Triple>> lists; // [line]
};

// Plain narrowing of the level k-1 lists of `run` to level k over `b`.
Plain plain_sweep(const Run& run, const IBox& b, int k)
{
    Plain out;
    const Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    out.n_unindexed = baf.n_unindexed[k - 1];
    out.lists.assign(static_cast<std::size_t>(nm) + 1, {});
    for (int j = 1; j <= nm; ++j) {
        const int np = baf.n_cand[k - 1][j];
        if (np == 0) continue;
        const i64 lo = i64(run.blnk.iq_obs[j]) - run.blnk.idq_obs[j];
        const i64 hi = i64(run.blnk.iq_obs[j]) + run.blnk.idq_obs[j];
        for (int m = 1; m <= np; ++m) {
            const int h = baf.h_cand[k - 1][j][m], kk = baf.k_cand[k - 1][j][m],
                      l = baf.l_cand[k - 1][j][m];
            const i64 p[6] = {i64(h) * h, i64(kk) * kk, i64(l) * l, i64(h) * kk, i64(kk) * l,
                              i64(h) * l};
            i64 qmin = 0, qmax = 0;
            for (int i = 0; i < 6; ++i) {
                qmin += p[i] * (p[i] >= 0 ? b[i] : b[6 + i]);
                qmax += p[i] * (p[i] >= 0 ? b[6 + i] : b[i]);
            }
            if (qmin <= hi && lo <= qmax) out.lists[j].emplace_back(h, kk, l);
        }
        if (out.lists[j].empty()) {
            ++out.n_unindexed;
            if (out.n_unindexed == run.blnk.n_tolerated) {
                out.dropped = true;
                return out;
            }
        }
    }
    return out;
}

struct Case {
    const char* name;
    int n_lines;
    int n_tolerated;
    int parent_unindexed; // n_unindexed of the parent level
    int level;
    int max_parent; // candidates per line in the parent lists: 0..max_parent
    double width;   // child box width, in units of the parameter spread
    int scale = 1;  // parameter centres times this (400: Q sums far beyond 2^31)
    int wide = 0;   // parent lists also hold reflections with indices up to this
};

class Trihkl1Sweep : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Trihkl1Sweep, SameDecisionCountAndListsAsPlainSweep)
{
    const Case c = std::get<0>(GetParam());
    std::mt19937 rng(1234u + static_cast<unsigned>(c.level * 7 + c.n_tolerated));
    auto run = make_run();
    run->tr.narrow_scalar = std::get<1>(GetParam()) ? 1 : 0;
    run->blnk.n_lines = c.n_lines;
    run->jcount.n_merit = c.n_lines;
    run->blnk.n_tolerated = c.n_tolerated;
    run->blnk.q_scale = 1.0e8f;
    // Centre of the reciprocal parameters (integer scale): A, B, C about
    // 0.02 to 0.05, D, E, F about +-0.01.
    std::uniform_int_distribution<int> abc(2000000 * c.scale, 5000000 * c.scale),
        def(-1000000 * c.scale, 1000000 * c.scale);
    std::uniform_int_distribution<int> idx(-4, 4), cnt(0, c.max_parent), wide(-c.wide, c.wide);
    const int centre[6] = {abc(rng), abc(rng), abc(rng), def(rng), def(rng), def(rng)};
    // Observed lines: Q of a random reflection at the centre, with a window;
    // the reflection is put in most parent lists of its line, so that
    // children round the centre keep some lines.
    std::vector<Triple> source(static_cast<std::size_t>(c.n_lines) + 1);
    for (int j = 1; j <= c.n_lines; ++j) {
        i64 q = 0;
        int h = 0, k = 0, l = 0;
        while (q <= 0 || q > 2000000000) {
            h = idx(rng) + 4, k = idx(rng), l = idx(rng);
            if (c.scale > 1) h = h % 2, k = k % 2, l = l % 2; // Q within the range of int
            q = i64(h) * h * centre[0] + i64(k) * k * centre[1] + i64(l) * l * centre[2] +
                i64(h) * k * centre[3] + i64(k) * l * centre[4] + i64(h) * l * centre[5];
        }
        source[j] = Triple(h, k, l);
        run->blnk.iq_obs[j] = static_cast<int>(q);
        run->blnk.idq_obs[j] = 20000 + static_cast<int>(rng() % 40000);
    }
    run->tr.first_late_line = 6;
    run->blnk.h_max_first = run->blnk.k_max_first = run->blnk.l_max_first = 8;
    run->blnk.h_max_second = run->blnk.k_max_second = run->blnk.l_max_second = 8;
    tric_tables(*run);

    std::uniform_int_distribution<int> spread(-150000, 150000);
    const int w = static_cast<int>(c.width * 300000.0);
    int kept = 0, dropped = 0;
    for (int parent = 0; parent < 40; ++parent) {
        // Parent lists: random reflections, some lines empty.
        Baf& baf = run->baf;
        baf.n_unindexed[c.level - 1] = c.parent_unindexed;
        for (int j = 1; j <= c.n_lines; ++j) {
            const int n = cnt(rng);
            baf.n_cand[c.level - 1][j] = n;
            const int at = n > 0 && rng() % 8 != 0 ? 1 + static_cast<int>(rng() % n) : 0;
            for (int m = 1; m <= n; ++m) {
                Triple t(idx(rng) + 4, idx(rng), idx(rng));
                if (c.wide > 0 && rng() % 3 == 0) t = Triple(wide(rng), wide(rng), wide(rng));
                if (m == at) t = source[j];
                baf.h_cand[c.level - 1][j][m] = static_cast<std::int16_t>(std::get<0>(t));
                baf.k_cand[c.level - 1][j][m] = static_cast<std::int16_t>(std::get<1>(t));
                baf.l_cand[c.level - 1][j][m] = static_cast<std::int16_t>(std::get<2>(t));
            }
        }
        // Several children of the parent, so that the sweep's memory of the
        // last dropping line is exercised from child to child.
        for (int child = 0; child < 30; ++child) {
            IBox b;
            for (int p = 0; p < 6; ++p) {
                b[p] = centre[p] + static_cast<int>(spread(rng) * c.width) - w / 2;
                b[6 + p] = b[p] + w;
            }
            const Plain want = plain_sweep(*run, b, c.level);
            int lv = c.level;
            trihkl1(*run, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                    lv);
            const bool got_dropped = baf.n_unindexed[c.level] >= c.n_tolerated;
            ASSERT_EQ(got_dropped, want.dropped) << "parent " << parent << " child " << child;
            ASSERT_EQ(baf.n_unindexed[c.level], want.n_unindexed);
            if (want.dropped) {
                ++dropped;
                continue;
            }
            ++kept;
            for (int j = 1; j <= c.n_lines; ++j) {
                std::vector<Triple> got;
                for (int m = 1; m <= baf.n_cand[c.level][j]; ++m)
                    got.emplace_back(baf.h_cand[c.level][j][m], baf.k_cand[c.level][j][m],
                                     baf.l_cand[c.level][j][m]);
                ASSERT_EQ(got, want.lists[j]) << "line " << j;
            }
        }
    }
    // The table is only useful when it holds both outcomes.
    EXPECT_GT(kept, 0);
    EXPECT_GT(dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    RandomBoxes, Trihkl1Sweep,
    ::testing::Combine(::testing::Values(Case{"level2_tol1", 20, 1, 0, 2, 4, 1.5},
                      Case{"level4_tol1_short_lists", 12, 1, 0, 4, 2, 2.0},
                      Case{"level5_tol2_parent_one_empty", 20, 2, 1, 5, 4, 1.0},
                      Case{"level3_tol3", 20, 3, 0, 3, 3, 1.0},
                      Case{"level8_tol2", 16, 2, 0, 8, 5, 1.5},
                      Case{"level6_tol4_parent_two_empty", 25, 4, 2, 6, 3, 0.8},
                      Case{"level3_tol2_long_lists", 20, 2, 0, 3, 40, 1.5},
                      Case{"level5_tol1_lists_to_the_cap", 12, 1, 0, 5, max_cand, 2.0},
                      Case{"level4_tol2_q_beyond_2_31", 16, 2, 0, 4, 30, 1.5, 400},
                      // Index products up to 2^30, Q terms up to 2^52.
                      Case{"level3_tol2_indices_to_the_int16_range", 16, 2, 0, 3, 9, 1.5, 1, 32767}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_scalar" : "");
    });

} // namespace
} // namespace korvex
