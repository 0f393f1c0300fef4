// Volume bounds of a box against a brute-force sampling of the determinant
// of the reciprocal metric over the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "test_support.h"
#include "tric_fixture.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

double det_of(const double* p)
{
    const double A = p[0], B = p[1], C = p[2], D = p[3], E = p[4], F = p[5];
    return (4 * A * B * C + D * E * F - A * E * E - B * F * F - C * D * D) / 4;
}

struct Sampled {
    double det_min, det_max, scale;
};

Sampled sample(const float* lo, const float* hi, std::mt19937& rng)
{
    Sampled s{1e300, -1e300, 0};
    double p[6];
    auto take = [&] {
        const double d = det_of(p);
        s.det_min = std::min(s.det_min, d);
        s.det_max = std::max(s.det_max, d);
        const double sc = std::fabs(4 * p[0] * p[1] * p[2]) + std::fabs(p[3] * p[4] * p[5]) +
                          std::fabs(p[0] * p[4] * p[4]) + std::fabs(p[1] * p[5] * p[5]) +
                          std::fabs(p[2] * p[3] * p[3]);
        s.scale = std::max(s.scale, sc / 4);
    };
    for (int corner = 0; corner < 64; ++corner) {
        for (int i = 0; i < 6; ++i) p[i] = (corner >> i) & 1 ? hi[i + 1] : lo[i + 1];
        take();
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int n = 0; n < 3000; ++n) {
        for (int i = 0; i < 6; ++i) {
            // Half of the samples on faces, where the extremes often lie.
            const double x = u(rng);
            const double f = n % 2 == 0 ? x : (x < 0.5 ? 0.0 : 1.0);
            p[i] = lo[i + 1] + (hi[i + 1] - lo[i + 1]) * (i == n % 6 ? x : f);
        }
        take();
    }
    // Points where cross terms vanish, when inside.
    for (int mask = 1; mask < 8; ++mask) {
        for (int corner = 0; corner < 64; ++corner) {
            bool ok = true;
            for (int i = 0; i < 6; ++i) {
                const bool zero = i >= 3 && ((mask >> (i - 3)) & 1);
                if (zero) {
                    if (!(lo[i + 1] <= 0 && hi[i + 1] >= 0)) ok = false;
                    p[i] = 0;
                } else {
                    p[i] = (corner >> i) & 1 ? hi[i + 1] : lo[i + 1];
                }
            }
            if (ok) take();
        }
    }
    return s;
}

struct Box {
    float lo[7], hi[7];
};

// A box of width w around a random positive definite metric; with
// `straddle` the cross terms D and E span zero.
Box random_box(std::mt19937& rng, double w, bool straddle)
{
    std::uniform_real_distribution<double> edge(3.0, 14.0), ang(65.0, 115.0), u(0.0, 1.0);
    const tric_test::Recip r = tric_test::recip_of(edge(rng), edge(rng), edge(rng), ang(rng), ang(rng), ang(rng));
    const double v[6] = {r.A, r.B, r.C, straddle ? 0.0 : r.D, straddle ? 0.0 : r.E, r.F};
    Box b{};
    for (int i = 0; i < 6; ++i) {
        const double lo = v[i] - u(rng) * w;
        b.lo[i + 1] = static_cast<float>(lo);
        b.hi[i + 1] = static_cast<float>(lo + w);
    }
    return b;
}

// Every point of the box has F^2 < 4AC, D^2 < 4AB and E^2 < 4BC, with A, B
// and C positive.
bool in_cone_box(const Box& b)
{
    auto sq_max = [&](int p) { return std::max(b.lo[p] * b.lo[p], b.hi[p] * b.hi[p]); };
    return b.lo[tp_a] > 0.0f && b.lo[tp_b] > 0.0f && b.lo[tp_c] > 0.0f &&
           sq_max(tp_f) < 4.0f * b.lo[tp_a] * b.lo[tp_c] && sq_max(tp_d) < 4.0f * b.lo[tp_a] * b.lo[tp_b] &&
           sq_max(tp_e) < 4.0f * b.lo[tp_b] * b.lo[tp_c];
}

void judge(Run& run, Box& b)
{
    volume(run, b.lo[1], b.lo[2], b.lo[3], b.lo[4], b.lo[5], b.lo[6], b.hi[1], b.hi[2], b.hi[3],
           b.hi[4], b.hi[5], b.hi[6]);
}

TEST(Volume, DeterminantBoundsEncloseSampledExtremes)
{
    test::TestRun t;
    korvex::Run& run = *t;
    run.tr.v_lo_sq = 0.0f;
    run.tr.v_hi_sq = 1.0e12f;
    run.tr.v_ceiling_sq = 1.0e12f;
    std::mt19937 rng(20240611);
    const double widths[] = {0.0027, 0.00135, 0.000675, 4.21875e-05, 0.001, 0.01};
    int passed = 0;
    for (int n = 0; n < 1500; ++n) {
        const double w = widths[n % 6];
        Box b = random_box(rng, w, n % 5 == 4);
        judge(run, b);
        float det_min = 0.0f, det_max = 0.0f;
        volume_bounds(b.lo, b.hi, det_min, det_max);
        const Sampled s = sample(b.lo, b.hi, rng);
        const double tol = 2.0e-6 * s.scale + 1.0e-12;
        if (run.tr.volume_verdict == 0) {
            ++passed;
            EXPECT_LE(s.det_max, det_max + tol) << "box " << n;
            EXPECT_GE(s.det_min, det_min - tol) << "box " << n << " " << b.lo[1] << " " << b.hi[1] << " " << b.lo[2] << " " << b.hi[2] << " " << b.lo[3] << " " << b.hi[3] << " " << b.lo[4] << " " << b.hi[4] << " " << b.lo[5] << " " << b.hi[5] << " " << b.lo[6] << " " << b.hi[6];
        }
        // A box holding points of positive determinant is never given a
        // non-positive upper bound.
        if (s.det_max > tol) {
            EXPECT_GT(det_max, 0.0f) << "box " << n;
        }
    }
    EXPECT_GT(passed, 1000);
}

TEST(Volume, WindowAndCeilingDecideTheVerdict)
{
    test::TestRun t;
    korvex::Run& run = *t;
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        Box b = random_box(rng, 0.00135, false);
        const Sampled s = sample(b.lo, b.hi, rng);
        const double v_min = 1.0 / std::sqrt(s.det_max), v_max = 1.0 / std::sqrt(s.det_min);
        const double v_mid = 0.5 * (v_min + v_max);
        auto set = [&](double lo, double hi, double ceiling) {
            run.tr.v_lo_sq = static_cast<float>(lo * lo);
            run.tr.v_hi_sq = static_cast<float>(hi * hi);
            run.tr.v_ceiling_sq = static_cast<float>(ceiling * ceiling);
        };
        set(v_mid * 0.999, v_mid * 1.001, 1.0e5);
        judge(run, b);
        EXPECT_EQ(run.tr.volume_verdict, 0) << "box " << n;
        set(v_max * 1.05, v_max * 1.5, 1.0e5); // window wholly above the box
        judge(run, b);
        EXPECT_EQ(run.tr.volume_verdict, -1) << "box " << n;
        set(v_min * 0.5, v_min * 0.95, 1.0e5); // wholly below
        judge(run, b);
        EXPECT_EQ(run.tr.volume_verdict, -1) << "box " << n;
        // Inside the window but above 1.02 times the volume limit.
        set(v_min * 0.9, v_max * 1.1, v_min / 1.03);
        judge(run, b);
        EXPECT_EQ(run.tr.volume_verdict, -1) << "box " << n;
        set(v_min * 0.9, v_max * 1.1, v_min / 1.01);
        judge(run, b);
        EXPECT_EQ(run.tr.volume_verdict, 0) << "box " << n;
    }
}

// The verdict of the window rule on complete bounds: the smallest volume
// 1/sqrt(det_max) inside the window and not above 1.02 times the volume
// limit, the largest 1/sqrt(det_min) (det_min at least 1e-7) reaching it.
int rule_verdict(float det_min, float det_max, float v_lo_sq, float v_hi_sq, float ceiling_sq)
{
    if (!(det_max > 0.0f)) return -1;
    const float v_min_sq = 1.0f / det_max;
    const float v_max_sq = 1.0f / std::max(det_min, 1.0e-7f);
    const float ceiling = ceiling_sq > 0.0f ? std::sqrt(ceiling_sq) : 0.0f;
    return v_min_sq <= v_hi_sq && v_lo_sq <= v_max_sq && std::sqrt(v_min_sq) <= 1.02f * ceiling ? 0
                                                                                                   : -1;
}

// The search's volume test stops computing bounds once its verdict is
// settled; its verdict must be the rule's on the complete bounds, also for
// windows and limits placed exactly on, just inside and just outside the
// bounds of the box, and for boxes inside and outside the positive cone.
TEST(Volume, VerdictIsThatOfTheCompleteBounds)
{
    test::TestRun t;
    korvex::Run& run = *t;
    std::mt19937 rng(99);
    const double widths[] = {0.0027, 0.00135, 0.000675, 4.21875e-05, 0.01, 0.05};
    int passes = 0, rejects = 0, cone = 0;
    for (int n = 0; n < 4000; ++n) {
        Box b = random_box(rng, widths[n % 6], n % 5 == 4);
        float det_min = 0.0f, det_max = 0.0f;
        volume_bounds(b.lo, b.hi, det_min, det_max);
        if (!(det_max > 0.0f)) continue;
        cone += b.lo[tp_a] > 0.0f && det_min > 0.0f;
        const float v_min_sq = 1.0f / det_max;
        const float v_max_sq = 1.0f / std::max(det_min, 1.0e-7f);
        const float v_min = std::sqrt(v_min_sq);
        auto near = [](float x, int steps) {
            for (; steps > 0; --steps) x = std::nextafter(x, 1e30f);
            for (; steps < 0; ++steps) x = std::nextafter(x, 0.0f);
            return x;
        };
        for (int s = -2; s <= 2; ++s) {
            const float windows[][3] = {
                {0.0f, near(v_min_sq, s), 1.0e12f},           // top of the window at the smallest volume
                {near(v_max_sq, s), 1.0e12f, 1.0e12f},        // bottom at the largest volume
                {0.0f, 1.0e12f, near(v_min / 1.02f, s) * near(v_min / 1.02f, s)}, // volume limit
                {near(v_min_sq, s), near(v_max_sq, -s), 1.0e12f},
                {0.0f, 1.0e12f, 0.0f},                         // no volume limit yet
            };
            for (const auto& w : windows) {
                run.tr.v_lo_sq = w[0];
                run.tr.v_hi_sq = w[1];
                run.tr.v_ceiling_sq = w[2];
                judge(run, b);
                const int expected = rule_verdict(det_min, det_max, w[0], w[1], w[2]);
                ASSERT_EQ(run.tr.volume_verdict, expected)
                    << "box " << n << " window " << w[0] << " " << w[1] << " " << w[2];
                (expected == 0 ? passes : rejects)++;
            }
        }
    }
    EXPECT_GT(passes, 5000);
    EXPECT_GT(rejects, 5000);
    EXPECT_GT(cone, 1000);
}

// A run of level-1 F boxes declared to fail throughout must hold no box that
// passes, for limits placed on, just inside and just outside the bounds of
// its own boxes (where the margin for rounding is what decides), and for
// runs that leave the positive cone.
TEST(Volume, RunsProvenToFailHoldNoPassingBox)
{
    test::TestRun t;
    korvex::Run& run = *t;
    std::mt19937 rng(4242);
    const float step = 0.0027f;
    auto f_lo = [&](int j) { return static_cast<float>(j) * step; };
    int proven = 0, unproven = 0, boxes_checked = 0;
    int clear_failures[3] = {0, 0, 0}, clear_proven[3] = {0, 0, 0};
    for (int n = 0; n < 6000; ++n) {
        Box b = random_box(rng, step, n % 5 == 4);
        // F on the level-1 grid, from zero to a little beyond the cone
        // (F^2 < 4AC).
        if (!(b.lo[tp_a] > 0.0f && b.lo[tp_c] > 0.0f)) continue;
        const int j_cone = static_cast<int>(std::sqrt(4.0 * b.lo[tp_a] * b.lo[tp_c]) / step);
        const int j0 = std::uniform_int_distribution<int>(0, j_cone)(rng);
        const int j1 = std::min(j0 + std::uniform_int_distribution<int>(0, 30)(rng), j_cone);
        // Limits taken from the bounds of the whole run, moved by a few
        // units of the last place or by a fraction.
        Box probe = b;
        probe.lo[tp_f] = f_lo(j0);
        probe.hi[tp_f] = f_lo(j1) + step;
        float det_min = 0.0f, det_max = 0.0f;
        volume_bounds(probe.lo, probe.hi, det_min, det_max);
        if (!(det_max > 0.0f)) continue;
        const float v_min_sq = 1.0f / det_max, v_max_sq = 1.0f / std::max(det_min, 1.0e-7f);
        // Each limit on the run's own bound, a few units of the last place
        // off it, and moved by 1e-6 to 1e-2 of it to either side.
        const double factors[] = {0.99, 0.999, 0.9999, 0.99999, 0.999999, 1.0, 1.000001, 1.00001, 1.001};
        for (int kind = 0; kind < 3; ++kind) {
            for (int variant = 0; variant < 9 + 7; ++variant) {
                float x = kind == 0 ? v_min_sq : kind == 1 ? v_max_sq : v_min_sq / (1.02f * 1.02f);
                if (variant < 9) {
                    // Below the smallest volume (kinds 0, 2) or above the
                    // largest (kind 1) is where the run fails.
                    const double f = kind == 1 ? 2.0 - factors[variant] : factors[variant];
                    x = static_cast<float>(x * f);
                } else {
                    for (int k = variant - 12; k > 0; --k) x = std::nextafter(x, 1e30f);
                    for (int k = variant - 12; k < 0; ++k) x = std::nextafter(x, 0.0f);
                }
                run.tr.v_lo_sq = kind == 1 ? x : 0.0f;
                run.tr.v_hi_sq = kind == 0 ? x : 1.0e12f;
                run.tr.v_ceiling_sq = kind == 2 ? x : 1.0e12f;
                Box u = b;
                u.lo[tp_f] = f_lo(j0);
                u.hi[tp_f] = f_lo(j1) + step;
                const bool proven_here = volume_fails_throughout(run.tr, u.lo, u.hi);
                // The volume window's top or the volume limit 1 % below the
                // run's smallest volume, the other limits wide open: every
                // box fails by that upper limit alone, far from any
                // rounding, and the run must be proven (in the cone, with a
                // determinant clear of zero).
                if (kind != 1 && variant == 0 && det_min > 1.0e-7f && in_cone_box(probe)) {
                    ++clear_failures[kind];
                    if (proven_here) ++clear_proven[kind];
                }
                if (!proven_here) {
                    ++unproven;
                    continue;
                }
                ++proven;
                for (int j = j0; j <= j1; ++j) {
                    Box sub = b;
                    sub.lo[tp_f] = f_lo(j);
                    sub.hi[tp_f] = f_lo(j) + step;
                    judge(run, sub);
                    ++boxes_checked;
                    ASSERT_EQ(run.tr.volume_verdict, -1)
                        << "run " << n << " box " << j << " of " << j0 << ".." << j1 << " limit " << kind << " variant " << variant;
                }
            }
        }
    }
    EXPECT_GT(proven, 1000);
    EXPECT_GT(unproven, 1000);
    EXPECT_GT(boxes_checked, 10000);
    for (int kind : {0, 2}) {
        EXPECT_GT(clear_failures[kind], 500) << "limit " << kind;
        EXPECT_EQ(clear_proven[kind], clear_failures[kind]) << "limit " << kind;
    }
}

TEST(Volume, NonPositiveDeterminantRejects)
{
    test::TestRun t;
    korvex::Run& run = *t;
    run.tr.v_lo_sq = 0.0f;
    run.tr.v_hi_sq = 1.0e12f;
    run.tr.v_ceiling_sq = 1.0e12f;
    // |D| > 2 sqrt(AB) over the whole box: no metric of the box is positive.
    Box b{};
    const float v[7] = {0, 0.01f, 0.01f, 0.02f, 0.0f, 0.0f, 0.0f};
    for (int i = 1; i <= 6; ++i) {
        b.lo[i] = v[i];
        b.hi[i] = v[i] + 1.0e-5f;
    }
    b.lo[tp_d] = 0.0205f;
    b.hi[tp_d] = 0.021f;
    judge(run, b);
    EXPECT_EQ(run.tr.volume_verdict, -1);
}

} // namespace
} // namespace korvex
