// Indexing sweep of a refined cell against a plain sweep written here: every
// reflection of the system within the bounds, in the order h, k, l
// ascending, tried against every line in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"

namespace korvex {
namespace {

// Reflections of a system in the order of the sweep: cubic h >= k >= l >= 0
// (h >= 1), tetragonal and hexagonal h >= k >= 0, l >= 0, orthorhombic all
// indices >= 0, monoclinic k >= 0 and l of either sign for h > 0,
// triclinic k and l of either sign after the first non-zero index.
std::vector<std::array<int, 3>> reflections(int system, int h_max, int k_max, int l_max)
{
    std::vector<std::array<int, 3>> out;
    for (int h = 0; h <= h_max; ++h)
        for (int k = -k_max; k <= std::max(k_max, h); ++k)
            for (int l = -l_max; l <= std::max(l_max, k); ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                bool in = false;
                switch (system) {
                case 1: in = h >= 1 && k >= 0 && k <= h && l >= 0 && l <= k; break;
                case 2:
                case 3: in = k >= 0 && k <= h && l >= 0 && l <= l_max; break;
                case 4: in = k >= 0 && k <= k_max && l >= 0 && l <= l_max; break;
                case 5: in = k >= 0 && k <= k_max && l <= l_max && (h > 0 ? l >= -l_max : l >= 0); break;
                default:
                    in = k <= k_max && l <= l_max && (h > 0 || k >= 0) && (h > 0 || k > 0 || l >= 0);
                    break;
                }
                if (in) out.push_back({h, k, l});
            }
    return out;
}

void plain_sweep(korvex::Run& run, const QForm& form, int system, int h_max, int k_max, int l_max,
                 float q_lim, int first, int last, bool keep)
{
    auto& b = run.blnk;
    auto& baf = run.baf;
    auto& aff = run.aff;
    const float l2 = b.half_wave * b.half_wave;
    const float tol = run.jcount.tth_tolerance;
    for (const auto& r : reflections(system, h_max, k_max, l_max)) {
        const float q = form(r[0], r[1], r[2]);
        if (q > q_lim || q * l2 > 1.0f || q < 1.0e-6f) continue;
        const float s = std::min(1.0f, b.half_wave * std::sqrt(q));
        const float tth_c = 2.0f * b.deg_per_rad * std::asin(s);
        for (int line = first; line <= last; ++line) {
            const float diff = tth_c - (aff.zero2th + b.tth_obs[line]);
            int& count = baf.n_cand[8][line];
            if ((!keep || line > run.jcount.n_merit) && std::fabs(diff) <= tol) {
                if (count < max_cand) {
                    ++count;
                    baf.h_cand[8][line][count] = static_cast<std::int16_t>(r[0]);
                    baf.k_cand[8][line][count] = static_cast<std::int16_t>(r[1]);
                    baf.l_cand[8][line][count] = static_cast<std::int16_t>(r[2]);
                }
            } else if (count == 0 && std::fabs(diff) < std::fabs(aff.best_diff[line])) {
                aff.best_diff[line] = diff;
                aff.near_h[line] = r[0];
                aff.near_k[line] = r[1];
                aff.near_l[line] = r[2];
            }
        }
    }
}

struct Case {
    const char* name;
    int system;
    bool keep;         // the search's lists of lines 1..n_merit are kept
    float tolerance;   // degrees 2-theta
    bool equal_lines;  // lines with the same position, and lines out of order
    bool nan_zero;     // a zero shift that is not a number
    float top_angle;   // lines from 10 degrees up to this
    float wave;        // wavelength
};

class IndexSweep : public ::testing::TestWithParam<Case> {};

TEST_P(IndexSweep, SameListsAndNearestReflectionsAsThePlainSweep)
{
    const Case c = GetParam();
    std::mt19937 rng(1234u + static_cast<unsigned>(c.system));
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 40; ++trial) {
        test::TestRun ta, tb;
        korvex::Run& a = *ta;
        korvex::Run& b = *tb;
        const float pi = 4.0f * std::atan(1.0f);
        // Cell of the system with random edges 3..12 A and angles 60..120.
        const float ea = 3.0f + 9.0f * u(rng);
        float eb = 3.0f + 9.0f * u(rng), ec = 3.0f + 9.0f * u(rng);
        float al = pi / 2, be = pi / 2, ga = pi / 2;
        if (c.system == 1) eb = ec = ea;
        if (c.system == 2 || c.system == 3) eb = ea;
        if (c.system == 3) ga = 2 * pi / 3;
        if (c.system == 5) be = pi * (0.5f + 0.15f * u(rng));
        if (c.system == 6) {
            al = pi * (0.4f + 0.2f * u(rng));
            be = pi * (0.4f + 0.2f * u(rng));
            ga = pi * (0.4f + 0.2f * u(rng));
        }
        // Reciprocal metric (small cells may have negative cross terms).
        const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
        const double v = ea * eb * ec * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        const double as = eb * ec * std::sin(al) / v, bs = ea * ec * std::sin(be) / v,
                     cs = ea * eb * std::sin(ga) / v;
        const double cas = (cb * cg - ca) / (std::sin(be) * std::sin(ga)),
                     cbs = (ca * cg - cb) / (std::sin(al) * std::sin(ga)),
                     cgs = (ca * cb - cg) / (std::sin(al) * std::sin(be));
        QForm form{static_cast<float>(as * as), static_cast<float>(bs * bs), static_cast<float>(cs * cs),
                   static_cast<float>(2 * as * bs * cgs), static_cast<float>(2 * bs * cs * cas),
                   static_cast<float>(2 * as * cs * cbs)};
        if (c.system == 3) form.d = form.a; // the hexagonal form of the program

        const int n_read = 30, n_merit = 20;
        // Two rounds on the same runs: the second with another zero shift
        // and some lines moved, as a refinement makes them, so that what
        // the sweep keeps from the first round must not be taken stale.
        for (int round = 0; round < 2; ++round) {
        for (korvex::Run* r : {&a, &b}) {
            r->blnk.half_wave = c.wave / 2;
            r->blnk.deg_per_rad = 180.0f / pi;
            r->jcount.tth_tolerance = c.tolerance;
            r->jcount.n_merit = n_merit;
            r->aff.zero2th = c.nan_zero ? std::nanf("") : (round == 0 ? 0.03f : -0.21f);
        }
        // Lines at random positions 10..100 degrees, ascending, with a few
        // repeated and a few moved out of order.
        float tth[n_read + 1];
        for (int j = 1; j <= n_read; ++j) tth[j] = 10.0f + (c.top_angle - 10.0f) * u(rng);
        std::sort(tth + 1, tth + n_read + 1);
        if (round == 1)
            for (int j = 2; j <= n_read; j += 3) tth[j] = std::min(tth[j] + 0.5f * u(rng), c.top_angle);
        if (c.equal_lines) {
            tth[5] = tth[4];
            tth[12] = tth[11] = tth[10];
            std::swap(tth[3], tth[17]);
            std::swap(tth[25], tth[21]);
        }
        for (int j = 1; j <= n_read; ++j) {
            for (korvex::Run* r : {&a, &b}) {
                r->blnk.tth_obs[j] = tth[j];
                // Lists of the search for lines 1..n_merit: some empty.
                const int n = (j % 3 == 0) ? 0 : j % 4;
                r->baf.n_cand[8][j] = n;
                for (int m = 1; m <= n; ++m) {
                    r->baf.h_cand[8][j][m] = static_cast<std::int16_t>(m);
                    r->baf.k_cand[8][j][m] = 0;
                    r->baf.l_cand[8][j][m] = 0;
                }
                if (!c.keep || j > n_merit) r->baf.n_cand[8][j] = 0;
                r->aff.best_diff[j] = 89.98f;
                r->aff.near_h[j] = r->aff.near_k[j] = r->aff.near_l[j] = 0;
            }
        }
        const float q_first = 0.6f * u(rng) + 0.1f, q_all = q_first + 0.2f;
        index_sweep(a, form, c.system, 6, 6, 6, q_first, 1, n_merit, c.keep);
        index_sweep(a, form, c.system, 9, 9, 9, q_all, n_merit + 1, n_read, c.keep);
        plain_sweep(b, form, c.system, 6, 6, 6, q_first, 1, n_merit, c.keep);
        plain_sweep(b, form, c.system, 9, 9, 9, q_all, n_merit + 1, n_read, c.keep);

        for (int j = 1; j <= n_read; ++j) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " line " << j);
            ASSERT_EQ(a.baf.n_cand[8][j], b.baf.n_cand[8][j]);
            for (int m = 1; m <= a.baf.n_cand[8][j]; ++m) {
                EXPECT_EQ(a.baf.h_cand[8][j][m], b.baf.h_cand[8][j][m]);
                EXPECT_EQ(a.baf.k_cand[8][j][m], b.baf.k_cand[8][j][m]);
                EXPECT_EQ(a.baf.l_cand[8][j][m], b.baf.l_cand[8][j][m]);
            }
            if (!c.nan_zero) {
                EXPECT_EQ(a.aff.best_diff[j], b.aff.best_diff[j]);
            }
            EXPECT_EQ(a.aff.near_h[j], b.aff.near_h[j]);
            EXPECT_EQ(a.aff.near_k[j], b.aff.near_k[j]);
            EXPECT_EQ(a.aff.near_l[j], b.aff.near_l[j]);
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, IndexSweep,
    ::testing::Values(Case{"cubic", 1, false, 0.03f, false, false, 100.0f, 1.5406f},
                      Case{"tetragonal", 2, false, 0.03f, false, false, 100.0f, 1.5406f},
                      Case{"hexagonal_kept_lists", 3, true, 0.03f, false, false, 100.0f, 1.5406f},
                      Case{"orthorhombic", 4, false, 0.1f, true, false, 100.0f, 1.5406f},
                      Case{"monoclinic_kept_lists", 5, true, 0.05f, true, false, 100.0f, 1.5406f},
                      Case{"triclinic", 6, false, 0.03f, false, false, 100.0f, 1.5406f},
                      Case{"triclinic_wide_tolerance", 6, false, 2.0f, true, false, 100.0f, 1.5406f},
                      Case{"triclinic_kept_lists", 6, true, 0.03f, true, false, 100.0f, 1.5406f},
                      Case{"triclinic_zero_not_a_number", 6, false, 0.03f, false, true, 100.0f, 1.5406f},
                      // Lines up to 179.5 degrees (molybdenum radiation), where
                      // the arc sine magnifies every rounding; a tiny tolerance.
                      Case{"triclinic_back_reflection", 6, false, 0.01f, false, false, 179.5f, 0.7107f},
                      Case{"monoclinic_back_reflection_kept", 5, true, 0.004f, true, false, 179.5f, 0.7107f}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace korvex
