// The sweep over all the final slices of a level-7 box against a plain
// narrowing of the level-7 lists written here, slice by slice: for random
// lists, windows and grids (one to a few hundred slices, negative cross
// terms, Q sums beyond 2^31, several tolerated lines, lists at the 200 cap),
// the same keep/drop decision and count of unindexed lines for every slice,
// the same lists in the same order for every kept slice, and the slices
// visited in the order of the final stage (A outermost) with its bounds.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "triclinic/slice_sweep.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

using i64 = long long;
using Triple = std::tuple<int, int, int>;

struct Plain {
    bool dropped = false;
    int n_unindexed = 0;
    std::vector<std::vector<Triple>> lists; // [line]
};

// Narrowing of the level-7 lists over the integer box lo..hi (A..F), every
// line tried in order, as the level routine states it.
Plain plain_narrowing(const Run& run, const std::array<i64, 6>& lo, const std::array<i64, 6>& hi)
{
    Plain out;
    const Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    out.n_unindexed = baf.n_unindexed[7];
    out.lists.assign(static_cast<std::size_t>(nm) + 1, {});
    for (int j = 1; j <= nm; ++j) {
        const int np = baf.n_cand[7][j];
        if (np == 0) continue;
        const i64 wlo = i64(run.blnk.iq_obs[j]) - run.blnk.idq_obs[j];
        const i64 whi = i64(run.blnk.iq_obs[j]) + run.blnk.idq_obs[j];
        for (int m = 1; m <= np; ++m) {
            const int h = baf.h_cand[7][j][m], k = baf.k_cand[7][j][m], l = baf.l_cand[7][j][m];
            const i64 p[6] = {i64(h) * h, i64(k) * k, i64(l) * l, i64(h) * k, i64(k) * l, i64(h) * l};
            i64 qmin = 0, qmax = 0;
            for (int i = 0; i < 6; ++i) {
                qmin += p[i] * (p[i] >= 0 ? lo[i] : hi[i]);
                qmax += p[i] * (p[i] >= 0 ? hi[i] : lo[i]);
            }
            if (qmin <= whi && wlo <= qmax) out.lists[j].emplace_back(h, k, l);
        }
        if (out.lists[j].empty() && ++out.n_unindexed == run.blnk.n_tolerated) {
            out.dropped = true;
            return out;
        }
    }
    return out;
}

struct Case {
    const char* name;
    int n_lines;
    int n_tolerated;
    int parent_unindexed;     // unindexed lines of the level-7 box
    int max_parent;           // candidates per line in the level-7 lists: 0..max_parent
    std::array<int, 6> slices; // n_slices of A..F (-1: the whole interval)
    float q_scale;
    int max_index;   // |h|, |k|, |l| at most this
    int miss_one_in; // a list lacks its line's source reflection one time in this many
};

class SliceSweepGrid : public ::testing::TestWithParam<Case> {};

TEST_P(SliceSweepGrid, SameDecisionsAndListsAsSliceBySlice)
{
    if (!slice_sweep_available()) GTEST_SKIP() << "no AVX2 on this processor";
    const Case c = GetParam();
    std::mt19937 rng(777u + static_cast<unsigned>(c.n_lines * 31 + c.n_tolerated));
    auto run = make_run();
    run->blnk.n_lines = c.n_lines;
    run->jcount.n_merit = c.n_lines;
    run->blnk.n_tolerated = c.n_tolerated;
    run->blnk.q_scale = c.q_scale;
    const int mi = c.max_index;
    std::uniform_int_distribution<int> idx(-mi, mi), cnt(0, c.max_parent);
    std::uniform_real_distribution<float> abc(0.02f, 0.05f), def(-0.012f, 0.012f);
    const float centre[6] = {abc(rng), abc(rng), abc(rng), def(rng), def(rng), def(rng)};
    // Lines: the Q of a random reflection at the centre of the box, with a
    // window; that reflection is put in most lists of its line.
    std::vector<Triple> source(static_cast<std::size_t>(c.n_lines) + 1);
    const double qs = c.q_scale;
    for (int j = 1; j <= c.n_lines; ++j) {
        double q = 0.0;
        int h = 0, k = 0, l = 0;
        while (q <= 0.0 || q * qs >= 2.0e9) {
            h = idx(rng), k = idx(rng), l = idx(rng);
            q = double(h) * h * centre[0] + double(k) * k * centre[1] + double(l) * l * centre[2] +
                double(h) * k * centre[3] + double(k) * l * centre[4] + double(h) * l * centre[5];
        }
        source[static_cast<std::size_t>(j)] = Triple(h, k, l);
        run->blnk.iq_obs[j] = static_cast<int>(q * qs);
        run->blnk.idq_obs[j] = static_cast<int>((2.0e-5 + 4.0e-5 * (rng() % 1000) / 1000.0) * qs);
    }
    run->tr.first_late_line = 6;
    run->blnk.h_max_first = run->blnk.k_max_first = run->blnk.l_max_first = 8;
    run->blnk.h_max_second = run->blnk.k_max_second = run->blnk.l_max_second = 8;
    tric_tables(*run);

    int n_slices[7] = {0};
    std::array<int, 6> count{};
    for (int p = 1; p <= 6; ++p) {
        n_slices[p] = c.slices[static_cast<std::size_t>(p - 1)];
        count[static_cast<std::size_t>(p - 1)] = n_slices[p] < 0 ? 1 : n_slices[p] + 1;
    }
    int kept = 0, dropped = 0;
    TricState& tr = run->tr;
    Baf& baf = run->baf;
    for (int box = 0; box < 12; ++box) {
        // Level-7 box holding the centre, slices of about 2e-5.
        for (int p = 1; p <= 6; ++p) {
            const float w = 2.0e-5f * (1.0f + 0.5f * static_cast<float>(rng() % 100) / 100.0f);
            const int n = count[static_cast<std::size_t>(p - 1)];
            tr.width[7][p] = w;
            const float span = n_slices[p] < 0 ? 0.6f * w : static_cast<float>(n) * w;
            tr.box_lo[7][p] = centre[p - 1] - 0.5f * span +
                              0.25f * w * (static_cast<float>(rng() % 200) / 100.0f - 1.0f);
            tr.box_hi[7][p] = tr.box_lo[7][p] + span;
        }
        baf.n_unindexed[7] = c.parent_unindexed;
        for (int j = 1; j <= c.n_lines; ++j) {
            const int n = cnt(rng);
            baf.n_cand[7][j] = n;
            const int at = n > 0 && rng() % static_cast<unsigned>(c.miss_one_in) != 0 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(n)) : 0;
            for (int m = 1; m <= n; ++m) {
                Triple t(idx(rng), idx(rng), idx(rng));
                if (m == at) t = source[static_cast<std::size_t>(j)];
                baf.h_cand[7][j][m] = static_cast<std::int16_t>(std::get<0>(t));
                baf.k_cand[7][j][m] = static_cast<std::int16_t>(std::get<1>(t));
                baf.l_cand[7][j][m] = static_cast<std::int16_t>(std::get<2>(t));
            }
        }
        ASSERT_TRUE(slice_sweep_grid(*run, n_slices));
        int n = 1;
        for (int v : count) n *= v;
        ASSERT_EQ(slice_sweep_size(*run), n);
        int next = slice_sweep_next_kept(*run, 0);
        for (int s = 0; s < n; ++s) {
            // Slice s of the grid, A outermost, with the final stage's bounds.
            std::array<i64, 6> lo{}, hi{};
            int rest = s;
            std::array<int, 6> at{};
            for (int p = 6; p >= 1; --p) {
                at[static_cast<std::size_t>(p - 1)] = rest % count[static_cast<std::size_t>(p - 1)];
                rest /= count[static_cast<std::size_t>(p - 1)];
            }
            slice_sweep_set(*run, s);
            for (int p = 1; p <= 6; ++p) {
                const int i = at[static_cast<std::size_t>(p - 1)];
                float flo = tr.box_lo[7][p], fhi = tr.box_hi[7][p];
                if (n_slices[p] >= 0) {
                    flo = tr.box_lo[7][p] + static_cast<float>(i) * tr.width[7][p];
                    fhi = tr.box_lo[7][p] + static_cast<float>(i + 1) * tr.width[7][p];
                }
                ASSERT_EQ(tr.slice_box[p][1], flo);
                ASSERT_EQ(tr.slice_box[p][2], fhi);
                lo[static_cast<std::size_t>(p - 1)] = tric_iq(c.q_scale, flo);
                hi[static_cast<std::size_t>(p - 1)] = tric_iq(c.q_scale, fhi);
                ASSERT_EQ(tr.islice_box[p][1], lo[static_cast<std::size_t>(p - 1)]);
                ASSERT_EQ(tr.islice_box[p][2], hi[static_cast<std::size_t>(p - 1)]);
            }
            const Plain want = plain_narrowing(*run, lo, hi);
            const bool got_kept = slice_sweep_take(*run, s);
            ASSERT_EQ(got_kept, !want.dropped) << "box " << box << " slice " << s;
            if (want.dropped) {
                ++dropped;
                ASSERT_NE(next, s);
                continue;
            }
            ++kept;
            ASSERT_EQ(next, s) << "the next kept slice";
            next = slice_sweep_next_kept(*run, s + 1);
            ASSERT_EQ(baf.n_unindexed[8], want.n_unindexed);
            for (int j = 1; j <= c.n_lines; ++j) {
                std::vector<Triple> got;
                for (int m = 1; m <= baf.n_cand[8][j]; ++m)
                    got.emplace_back(baf.h_cand[8][j][m], baf.k_cand[8][j][m], baf.l_cand[8][j][m]);
                ASSERT_EQ(got, want.lists[static_cast<std::size_t>(j)]) << "line " << j;
            }
        }
        ASSERT_EQ(next, -1);
    }
    // The table is only useful when it holds both outcomes.
    EXPECT_GT(kept, 0);
    EXPECT_GT(dropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    RandomGrids, SliceSweepGrid,
    ::testing::Values(
        // One varying parameter, up to 8 slices (one word of masks).
        Case{"one_word_tol1", 20, 1, 0, 4, {-1, -1, -1, 5, -1, -1}, 1.0e8f, 6, 400},
        // 9 to 16 slices, two tolerated lines, one already used.
        Case{"two_words_tol2", 20, 2, 1, 5, {1, -1, 2, -1, 1, -1}, 1.0e8f, 6, 8},
        // A large grid of every parameter, three tolerated lines.
        Case{"large_grid_tol3", 24, 3, 0, 6, {2, 1, 2, 1, 2, 1}, 1.0e8f, 6, 8},
        // Bounds near 2^31 with indices up to 9: Q sums far beyond 2^31.
        Case{"large_q_sums", 16, 2, 0, 5, {3, 2, -1, 2, -1, 3}, 4.0e10f, 9, 8},
        // Lists at the cap of 200 candidates.
        Case{"full_lists", 12, 2, 0, 200, {2, -1, 1, 1, -1, 2}, 1.0e8f, 9, 8},
        // Many tolerated lines, more than a few hundred slices.
        Case{"many_slices_tol6", 30, 6, 2, 4, {4, 3, 3, 2, 2, 2}, 1.0e8f, 6, 8}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
} // namespace korvex
