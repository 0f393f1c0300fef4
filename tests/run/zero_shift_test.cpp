// Zero-point shift: the known shift, the estimate from pairs of orders of the
// same reflection (candidates, clusters, refinement, decision) and the passes
// it makes, observed through the driver's search hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "run/zero_shift.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using korvex::test::read_lines;
using korvex::test::scratch_dir;

constexpr double pi = 3.14159265358979323846;
constexpr double wave = 1.5406;

double tth_of(double d) { return 2.0 * std::asin(wave / (2.0 * d)) * 180.0 / pi; }

struct PassSeen {
    float zero_w;
    float zero_current;
    std::vector<float> tth;
};
std::vector<PassSeen> passes;

void record(korvex::Run& run, int)
{
    PassSeen p{run.zero_w, run.jcount.zero_current, {}};
    for (int i = 1; i <= run.blnk.n_read; ++i) p.tth.push_back(run.blnk.tth_obs[i]);
    passes.push_back(p);
}

struct ZeroShift : ::testing::Test {
    korvex::test::TestRun t;
    fs::path dir;
    std::vector<double> tth0; // 2-theta of the table before any shift

    korvex::Run& run() { return *t; }

    void SetUp() override
    {
        passes.clear();
        dir = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        korvex::Run& r = *t;
        auto& in = r.run_input;
        in.data_kind = 2;
        in.wave = static_cast<float>(wave);
        in.pos_error = 0.015f;
        in.vol_min = 0.0f;
        in.vol_max = 300.0f;
        in.beta_min = 90.0f;
        in.beta_max = 125.0f;
        in.b_max = in.c_max = 25.0f;
        in.search_cubic = 1;
        r.amaxdd.a_max = 25.0f;
        r.vpi = 4.0f * std::atan(1.0f);
        r.blnk.rad_per_deg = 0.0055555557f * r.vpi;
        r.blnk.deg_per_rad = 180.0f / r.vpi;
        r.blnk.half_wave = 0.5f * in.wave;
        r.blnk.step0 = 0.4f;
        r.blnk.q_scale = 1.0e8f;
        r.jcount.tth_tolerance = 0.045f;
        r.jcount.fom_min = 10.0f;
        r.i_optimiz.max_tolerated = 1;
        r.namfil = (dir / "z.kvx").string();
        r.win.work_dir = dir.string() + "/";
        r.win.file_base = "z";
        ASSERT_EQ(r.report.open((dir / "z.ind").string()), 0);
        r.search_hook = record;
    }

    // Observed 2-theta values (degrees), error 0.03 degree each.
    void set_tth(std::vector<double> tth)
    {
        std::sort(tth.begin(), tth.end());
        tth0 = tth;
        auto& b = run().blnk;
        int i = 0;
        for (double t2 : tth) {
            ++i;
            const double theta = t2 * 0.5 * pi / 180.0;
            const double d = wave / (2.0 * std::sin(theta));
            b.tth_obs[i] = static_cast<float>(t2);
            b.d_obs[i] = static_cast<float>(d);
            b.q_obs[i] = static_cast<float>(1.0 / (d * d));
            b.dd_obs[i] = static_cast<float>(d * 0.03 * pi / 180.0 * 0.5 / std::tan(theta));
            b.dq_obs[i] = static_cast<float>(2.0 * b.dd_obs[i] / (d * d * d));
        }
        b.n_lines = b.n_read = i;
        run().jcount.n_merit = i;
    }

    // Lines of two lattices of orders, d = D / k: the first seen 2-theta
    // `za` too low (its pairs ask for +za), the second `zb` too low.
    void two_groups(double da, std::vector<int> ka, double za, double db, std::vector<int> kb,
                    double zb)
    {
        std::vector<double> tth;
        for (int k : ka) tth.push_back(tth_of(da / k) - za);
        for (int k : kb) tth.push_back(tth_of(db / k) - zb);
        set_tth(tth);
    }

    int count_report(const std::string& text)
    {
        run().report.flush();
        int n = 0;
        for (const auto& l : read_lines(dir / "z.ind"))
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(ZeroShift, NoZeroOptionMakesOnePassWithoutShift)
{
    two_groups(8.7, {1, 2, 3, 4}, 0.05, 6.9, {1, 2, 4}, -0.05);
    korvex::run_passes(run());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].zero_w, 0.0f);
    for (std::size_t i = 0; i < tth0.size(); ++i) EXPECT_FLOAT_EQ(passes[0].tth[i], float(tth0[i]));
    EXPECT_EQ(count_report("ZERO ERROR ON INPUT DATA"), 0);
    EXPECT_EQ(count_report("ZERO-POINT SHIFT IS UNSUCCESSFUL"), 0);
}

TEST_F(ZeroShift, KnownShiftIsAppliedInOnePass)
{
    set_tth({12.0, 17.3, 21.9, 25.4, 30.2, 33.3, 38.8});
    run().run_input.zero_option = 0.25f;
    run().run_input.zero_mode = 2;
    korvex::run_passes(run());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_FLOAT_EQ(passes[0].zero_w, 0.25f);
    for (std::size_t i = 0; i < tth0.size(); ++i) EXPECT_NEAR(passes[0].tth[i], tth0[i] + 0.25, 1e-4);
    // d, Q follow the shifted 2-theta.
    const auto& b = run().blnk;
    const double theta = (tth0[0] + 0.25) * 0.5 * pi / 180.0;
    EXPECT_NEAR(b.d_obs[1], wave / (2.0 * std::sin(theta)), 1e-4);
    EXPECT_NEAR(b.q_obs[1], 1.0 / (b.d_obs[1] * b.d_obs[1]), 1e-7);
    EXPECT_EQ(count_report(">>>>  SEARCH OF SOLUTIONS WITH A ZERO ERROR ON INPUT DATA = 0.250 Deg. 2Theta"), 1);
    EXPECT_EQ(count_report(">>>>" + std::string(28, ' ') + "Search No. 1 (1/1)"), 1);
}

TEST_F(ZeroShift, PairOfOrdersGivesTheShiftThatMakesThemExact)
{
    set_tth({10.00, 20.10});
    korvex::ZeroCandidates cand;
    korvex::collect_zero_candidates(run(), cand);
    ASSERT_EQ(cand.n_pos, 1);
    EXPECT_EQ(cand.n_neg, 0);
    const double z = cand.pos[1].z; // radians of 2-theta
    EXPECT_NEAR(z * 180.0 / pi, 0.022, 0.001);
    // Shifted by z, the low-angle line's d is exactly twice the other's.
    const double s_i = std::sin((10.00 * pi / 180.0 + z) / 2.0);
    const double s_j = std::sin((20.10 * pi / 180.0 + z) / 2.0);
    EXPECT_NEAR(s_j / s_i, 2.0, 1e-5);
}

TEST_F(ZeroShift, ClustersOfOppositeSignGiveTwoPassesLargerFirst)
{
    // 4 pairs ask for +0.05 degree, 3 pairs for -0.05 degree.
    two_groups(8.7, {1, 2, 3, 4}, 0.05, 6.9, {1, 2, 4}, -0.05);
    run().run_input.zero_mode = 1;
    run().run_input.zero_option = 1.0f;
    korvex::run_passes(run());
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_NEAR(passes[0].zero_w, 0.05, 5e-4);
    EXPECT_NEAR(passes[1].zero_w, -0.05, 5e-4);
    EXPECT_FLOAT_EQ(passes[0].zero_current, passes[0].zero_w);
    EXPECT_FLOAT_EQ(passes[1].zero_current, passes[1].zero_w);
    // Each pass sees the table shifted by its own total shift.
    for (std::size_t i = 0; i < tth0.size(); ++i) {
        EXPECT_NEAR(passes[0].tth[i], tth0[i] + passes[0].zero_w, 2e-4);
        EXPECT_NEAR(passes[1].tth[i], tth0[i] + passes[1].zero_w, 2e-4);
    }
    EXPECT_EQ(count_report("Search No. 1 (1/2)"), 1);
    EXPECT_EQ(count_report("Search No. 2 (2/2)"), 1);
}

TEST_F(ZeroShift, FiveNegativeAgainstTwoPositiveGiveOnePassWithTheNegativeMean)
{
    // 2 pairs ask for +0.05 degree, 5 pairs for -0.05 degree.
    two_groups(8.7, {1, 2, 3}, 0.05, 6.9, {1, 2, 3, 6}, -0.05);
    run().run_input.zero_mode = -1;
    run().run_input.zero_option = -1.0f;
    korvex::run_passes(run());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_NEAR(passes[0].zero_w, -0.05, 5e-4);
    EXPECT_EQ(count_report("Search No. 1 (1/1)"), 1);
}

TEST_F(ZeroShift, NoConsistentPairsMakeOnePassAndSaySo)
{
    set_tth({12.0, 17.3, 21.9, 25.4, 30.2, 33.3, 38.8});
    run().run_input.zero_mode = 1;
    korvex::run_passes(run());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].zero_w, 0.0f);
    EXPECT_EQ(count_report("THE SEARCH OF A ZERO-POINT SHIFT IS UNSUCCESSFUL."), 1);
    EXPECT_EQ(count_report("ZERO ERROR ON INPUT DATA"), 0);
}

TEST_F(ZeroShift, RefinementDropsAPairThatIsNotMadeOfOrders)
{
    // Three candidates within the clustering window (0.06 degree); the third
    // one's angles are 0.5 degree off an exact order; its shift leaves the
    // mean.
    const double rad = pi / 180.0;
    auto pair = [&](double th_i_deg, int n, double z) {
        const double th_i = th_i_deg * rad;
        const double th_j = std::asin(n * std::sin(th_i + z / 2)) - z / 2;
        return korvex::ZeroCandidate{float(z), float(th_i), float(th_j)};
    };
    korvex::ZeroCandidate list[4];
    list[1] = pair(6.0, 2, 0.040 * rad);
    list[2] = pair(8.0, 3, 0.050 * rad);
    list[3] = pair(7.0, 2, 0.055 * rad);
    list[3].theta_j += float(0.5 * rad);
    const auto c = korvex::cluster_zero_candidates(run(), list, 3);
    EXPECT_EQ(c.best, 3);
    EXPECT_EQ(c.leader, 1);
    EXPECT_EQ(c.kept, 2);
    EXPECT_NEAR(c.mean, 0.045 * rad, 1e-7); // mean of 0.040 and 0.050
}

TEST_F(ZeroShift, DecisionTable)
{
    struct Case {
        int kn;
        float mn;
        int kp;
        float mp;
        int passes;
        float s1, s2;
        int found;
    };
    const Case cases[] = {
        {0, 0.f, 1, .1f, 1, 0.f, 0.f, 0},     // nothing found
        {1, -.1f, 3, .1f, 1, .1f, 0.f, 1},    // positive only
        {3, -.1f, 0, 0.f, 1, -.1f, 0.f, 1},   // negative only
        {5, -.1f, 2, .1f, 1, -.1f, 0.f, 1},   // negative well ahead
        {2, -.1f, 5, .1f, 1, .1f, 0.f, 1},    // positive well ahead
        {3, -.1f, 4, .1f, 2, .1f, -.1f, 1},   // close counts: larger first
        {4, -.1f, 4, .1f, 2, -.1f, .1f, 1},   // tie: negative first
        {4, -.1f, 2, .1f, 2, -.1f, .1f, 1},   // kn = kp + 2
    };
    for (const auto& c : cases) {
        const auto ch = korvex::decide_zero_shifts(c.kn, c.mn, c.kp, c.mp);
        EXPECT_EQ(ch.n_passes, c.passes) << c.kn << " " << c.kp;
        EXPECT_FLOAT_EQ(ch.shift1, c.s1) << c.kn << " " << c.kp;
        if (c.passes == 2) {
            EXPECT_FLOAT_EQ(ch.shift2, c.s2) << c.kn << " " << c.kp;
        }
        EXPECT_EQ(ch.found, c.found);
    }
}

TEST_F(ZeroShift, CandidatesBeyondTheRoomOfAListAreDropped)
{
    // d = D / k, k = 1..40: well over 100 pairs of orders, all asking for the
    // same positive shift.
    std::vector<double> tth;
    for (int k = 1; k <= 40; ++k) tth.push_back(tth_of(35.0 / k) - 0.02);
    set_tth(tth);
    korvex::ZeroCandidates cand;
    korvex::collect_zero_candidates(run(), cand);
    EXPECT_EQ(cand.n_pos, korvex::max_zero_candidates);
    EXPECT_GT(cand.n_dropped, 0);
}

TEST_F(ZeroShift, DSpacingErrorsFollowTheShiftedLines)
{
    // d-spacings without errors per line: the error of d is derived again from
    // the error of theta (pos_error, halved by the reader); with errors per
    // line the errors as read stay.
    for (int per_line = 0; per_line <= 1; ++per_line) {
        set_tth({12.0, 17.3, 21.9, 25.4, 30.2, 33.3, 38.8});
        auto& r = run();
        r.run_input.data_kind = 3;
        r.run_input.pos_error = per_line ? 1.0f : 0.01f;
        for (int i = 1; i <= r.blnk.n_read; ++i) r.blnk.dd_obs[i] = 0.004f;
        korvex::apply_zero_shift(r, 0.3f);
        for (int i = 1; i <= r.blnk.n_read; ++i) {
            const double d = r.blnk.d_obs[i];
            const double theta = std::asin(wave / (2.0 * d));
            // Error of d for an error e of theta (degrees): d cot(theta) e.
            const double expect = per_line ? 0.004 : d / std::tan(theta) * 0.01 * pi / 180.0;
            EXPECT_NEAR(r.blnk.dd_obs[i], expect, 1e-6) << i;
            // dQ uses the error before the shift.
            EXPECT_NEAR(r.blnk.dq_obs[i], 2.0 * 0.004 / (d * d * d), 1e-7) << i;
        }
    }
}

} // namespace
