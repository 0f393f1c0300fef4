// The verdicts of dropping lines for all children of a box, against a
// plain narrowing of each child's lists written here: the children are made
// as the level loops make them (each halved parameter in its lower or upper
// half, a parameter tied by a relation with an interval of its own for each
// combination of the A, B, C halves), judged in order as the box tests
// judge them (the masks first, then trihkl1, a dropping line learnt), and
// every child must get the plain decision and count; the masks must drop
// some children on their own.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "triclinic/child_masks.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

using i64 = long long;

// Plain verdict of a child: true when its empty lines reach the tolerated
// count (lines with an empty parent list are counted in the parent).
bool plain_drops(const Run& run, const int* il, const int* ih, int k)
{
    const Baf& baf = run.baf;
    int empty = baf.n_unindexed[k - 1];
    for (int j = 1; j <= run.jcount.n_merit; ++j) {
        const int np = baf.n_cand[k - 1][j];
        if (np == 0) continue;
        const i64 lo = i64(run.blnk.iq_obs[j]) - run.blnk.idq_obs[j];
        const i64 hi = i64(run.blnk.iq_obs[j]) + run.blnk.idq_obs[j];
        bool any = false;
        for (int m = 1; m <= np && !any; ++m) {
            const i64 h = baf.h_cand[k - 1][j][m], kk = baf.k_cand[k - 1][j][m],
                      l = baf.l_cand[k - 1][j][m];
            const i64 p[7] = {0, h * h, kk * kk, l * l, h * kk, kk * l, h * l};
            i64 qmin = 0, qmax = 0;
            for (int i = 1; i <= 6; ++i) {
                qmin += p[i] * (p[i] >= 0 ? il[i] : ih[i]);
                qmax += p[i] * (p[i] >= 0 ? ih[i] : il[i]);
            }
            any = qmin <= hi && lo <= qmax;
        }
        if (!any && ++empty >= run.blnk.n_tolerated) return true;
    }
    return false;
}

struct Case {
    const char* name;
    int n_lines;
    int n_tolerated;
    int parent_unindexed;
    int level;
    int max_parent;        // candidates per parent list: 0..max_parent
    unsigned fixed;        // bit p - 1: parameter p is not halved
    float scale = 1.0f;    // parameter centres times this (400: Q far beyond 2^31)
    unsigned tied = 0u;    // bit p - 1: parameter p (B, D or E) is computed from A, B, C
};

class ChildMasks : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

// Second parameter: the verdicts formed without vector instructions (the
// vector path is taken only where the processor has it).
TEST_P(ChildMasks, DropOnlyWhatThePlainNarrowingDrops)
{
    const Case c = std::get<0>(GetParam());
    std::mt19937 rng(99u + static_cast<unsigned>(c.level * 13 + c.n_tolerated + c.max_parent));
    auto run = make_run();
    TricState& tr = run->tr;
    tr.child_masks_scalar = std::get<1>(GetParam()) ? 1 : 0;
    tr.narrow_scalar = tr.child_masks_scalar;
    Baf& baf = run->baf;
    const int k = c.level;
    run->blnk.n_lines = c.n_lines;
    run->jcount.n_merit = c.n_lines;
    run->blnk.n_tolerated = c.n_tolerated;
    run->blnk.q_scale = 1.0e8f;
    const float qs = run->blnk.q_scale;
    std::uniform_real_distribution<float> abc(0.02f, 0.05f), def(-0.01f, 0.01f);
    std::uniform_int_distribution<int> idx(-4, 4), cnt(0, c.max_parent);
    float centre[7];
    for (int p = 1; p <= 6; ++p) centre[p] = (p <= 3 ? abc(rng) : def(rng)) * c.scale;
    // Lines: Q of a reflection at the centre, with a window.
    std::vector<std::array<int, 3>> source(static_cast<std::size_t>(c.n_lines) + 1);
    for (int j = 1; j <= c.n_lines; ++j) {
        double q = 0;
        std::array<int, 3> t{};
        while (!(q > 0 && q < 2.0e9)) {
            t = {idx(rng) + 4, idx(rng), idx(rng)};
            if (c.scale > 1.0f) t = {t[0] % 2, t[1] % 2, t[2] % 2};
            const double co[7] = {0, double(t[0]) * t[0], double(t[1]) * t[1], double(t[2]) * t[2],
                                  double(t[0]) * t[1], double(t[1]) * t[2], double(t[0]) * t[2]};
            q = 0;
            for (int p = 1; p <= 6; ++p) q += co[p] * double(centre[p]) * qs;
        }
        source[j] = t;
        run->blnk.iq_obs[j] = static_cast<int>(q);
        run->blnk.idq_obs[j] = static_cast<int>(q * (0.002 + 0.004 * (rng() % 100) / 100.0));
    }
    run->tr.first_late_line = 6;
    run->blnk.h_max_first = run->blnk.k_max_first = run->blnk.l_max_first = 8;
    run->blnk.h_max_second = run->blnk.k_max_second = run->blnk.l_max_second = 8;
    tric_tables(*run);

    // Halved parameters, as the level loops read them; a tied parameter is
    // not halved.
    bool halved[7] = {false}, tied[7] = {false};
    for (int p = 1; p <= 6; ++p) {
        tied[p] = (c.tied >> (p - 1)) & 1u;
        halved[p] = !((c.fixed >> (p - 1)) & 1u) && !tied[p];
    }
    tr.rel_flag[rel_b_from_a] = tied[2];
    tr.rel_flag[rel_d_from_ab] = tied[4];
    tr.rel_flag[rel_e_from_bc] = tied[5];
    tr.scan_flag[ts_a] = halved[1];
    tr.scan_flag[ts_b] = halved[2];
    tr.scan_flag[ts_c] = halved[3];
    tr.d_scan_flag = halved[4];
    tr.scan_flag[ts_e] = halved[5];
    tr.scan_flag[ts_f] = halved[6];

    std::uniform_real_distribution<float> shift(-0.6f, 0.6f);
    int mask_drops = 0, drops = 0, keeps = 0;
    for (int parent = 0; parent < 60; ++parent) {
        // Parent box round the centre, halved into children of width w.
        float w[7], plo[7];
        for (int p = 1; p <= 6; ++p) {
            w[p] = 0.0004f * c.scale * (p <= 3 ? 1.0f : 0.7f);
            plo[p] = centre[p] + shift(rng) * 2.0f * w[p] - w[p];
            tr.box_lo[k - 1][p] = plo[p];
            tr.box_hi[k - 1][p] = plo[p] + 2.0f * w[p];
            tr.width[k][p] = w[p];
            // A parameter that is not halved keeps one interval at every level.
            tr.box_lo[k][p] = plo[p];
            tr.box_hi[k][p] = plo[p] + 2.0f * w[p];
            tr.ibox_lo[k][p] = tric_iq(qs, tr.box_lo[k][p]);
            tr.ibox_hi[k][p] = tric_iq(qs, tr.box_hi[k][p]);
        }
        baf.n_unindexed[k - 1] = c.parent_unindexed;
        for (int j = 1; j <= c.n_lines; ++j) {
            const int n = cnt(rng);
            baf.n_cand[k - 1][j] = n;
            const int at = n > 0 && rng() % 16 != 0 ? 1 + static_cast<int>(rng() % n) : 0;
            for (int m = 1; m <= n; ++m) {
                std::array<int, 3> t = {idx(rng) + 4, idx(rng), idx(rng)};
                if (m == at) t = source[j];
                baf.h_cand[k - 1][j][m] = static_cast<std::int16_t>(t[0]);
                baf.k_cand[k - 1][j][m] = static_cast<std::int16_t>(t[1]);
                baf.l_cand[k - 1][j][m] = static_cast<std::int16_t>(t[2]);
            }
        }

        int half_lo[7][2], half_hi[7][2];
        for (int p = 1; p <= 6; ++p) {
            for (int j = 0; j < 2; ++j) {
                const float lo = plo[p] + static_cast<float>(j) * w[p];
                half_lo[p][j] = halved[p] ? tric_iq(qs, lo) : tr.ibox_lo[k][p];
                half_hi[p][j] = halved[p] ? tric_iq(qs, lo + w[p]) : tr.ibox_hi[k][p];
            }
        }
        child_masks_begin(*run, k, half_lo, half_hi);
        // The A, B, C combinations the loops reach (some are skipped, as a
        // relation skips them), each with its own interval of the tied
        // parameters, given before any child is judged.
        int tied_lo[8][7] = {}, tied_hi[8][7] = {};
        bool reached[8] = {};
        for (int g = 0; g < 8; ++g) {
            reached[g] = rng() % 8 != 0;
            for (int p = 1; p <= 3; ++p)
                reached[g] = reached[g] && (halved[p] || ((g >> (p - 1)) & 1) == 0);
            if (!reached[g]) continue;
            for (int p = 1; p <= 6; ++p) {
                if (!tied[p]) continue;
                const float lo = plo[p] + shift(rng) * w[p];
                tied_lo[g][p] = tric_iq(qs, lo);
                tied_hi[g][p] = tric_iq(qs, lo + w[p] * (0.5f + shift(rng) + 0.6f));
            }
            child_masks_tied(*run, k, g, tied_lo[g], tied_hi[g]);
        }
        for (int child = 0; child < 64; ++child) {
            int il[7] = {}, ih[7] = {};
            bool exists = reached[child & 7];
            for (int p = 1; p <= 6; ++p) {
                const int half = (child >> (p - 1)) & 1;
                if (tied[p]) {
                    exists = exists && half == 0;
                    il[p] = tied_lo[child & 7][p];
                    ih[p] = tied_hi[child & 7][p];
                    continue;
                }
                exists = exists && (halved[p] || half == 0);
                il[p] = half_lo[p][half];
                ih[p] = half_hi[p][half];
            }
            if (!exists) continue;
            const bool want = plain_drops(*run, il, ih, k);
            bool got = false;
            if (child_masks_drop(*run, k, child)) {
                got = true;
                ++mask_drops;
            } else {
                int lv = k;
                trihkl1(*run, il[1], il[2], il[3], il[4], il[5], il[6], ih[1], ih[2], ih[3], ih[4],
                        ih[5], ih[6], lv);
                got = baf.n_unindexed[k] >= c.n_tolerated;
                if (got) child_masks_learn(*run, k, tr.drop_line[k]);
            }
            ASSERT_EQ(got, want) << "parent " << parent << " child " << child;
            if (got) {
                ASSERT_EQ(baf.n_unindexed[k], c.n_tolerated);
                ++drops;
            } else {
                ++keeps;
            }
        }
    }
    EXPECT_GT(keeps, 0);
    EXPECT_GT(drops, 0);
    EXPECT_GT(mask_drops, 0);
}

INSTANTIATE_TEST_SUITE_P(
    RandomParents, ChildMasks,
    ::testing::Combine(::testing::Values(Case{"level2_tol1_all_halved", 20, 1, 0, 2, 4, 0u},
                      Case{"level4_tol2", 20, 2, 0, 4, 4, 0u},
                      Case{"level5_tol3_parent_two_empty", 24, 3, 2, 5, 3, 0u},
                      Case{"level3_tol3_short_lists", 16, 3, 0, 3, 2, 0u},
                      Case{"level6_tol1_d_and_f_fixed", 20, 1, 0, 6, 4, 8u | 32u},
                      Case{"level7_tol1_only_c_and_e_halved", 18, 1, 0, 7, 5, 1u | 2u | 8u | 32u},
                      Case{"level3_tol1_lists_to_the_cap", 12, 1, 0, 3, max_cand, 0u},
                      Case{"level4_tol2_q_beyond_2_31", 16, 2, 0, 4, 20, 0u, 400.0f},
                      Case{"level3_tol1_b_from_a", 20, 1, 0, 3, 4, 0u, 1.0f, 2u},
                      Case{"level2_tol2_d_from_a_and_b", 20, 2, 0, 2, 4, 0u, 1.0f, 8u},
                      Case{"level5_tol1_d_and_e_tied_c_fixed", 18, 1, 0, 5, 3, 4u, 1.0f, 8u | 16u},
                      Case{"level4_tol3_e_tied_lists_to_the_cap", 14, 3, 1, 4, max_cand, 0u, 1.0f, 16u},
                      Case{"level6_tol2_d_tied_q_beyond_2_31", 16, 2, 0, 6, 20, 0u, 400.0f, 8u}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_scalar" : "");
    });

} // namespace
} // namespace korvex
