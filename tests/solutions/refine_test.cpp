// Refinement of a candidate cell: pasaje, acosr and least-squares attempts
// against lines computed here from a known cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"

namespace korvex {
namespace {

// Reference values are worked out in double with this pi; the run under test gets its own vpi from
// a float expression in set_constants.
const double pi = 3.14159265358979323846;

struct Cell {
    double a, b, c, al, be, ga; // angstrom, degrees
};
struct Hkl {
    int h, k, l;
};
using Mat = std::array<std::array<double, 3>, 3>;

// Reciprocal metric tensor: inverse of the direct metric tensor.
Mat recip_metric(const Cell& x)
{
    const double ca = std::cos(x.al * pi / 180), cb = std::cos(x.be * pi / 180),
                 cg = std::cos(x.ga * pi / 180);
    // Entry i,j is the dot product of cell edges i and j, so the off-diagonal terms carry the
    // cosine of the angle between them: a*b*cos(ga) couples a and b.
    const Mat g = {{{x.a * x.a, x.a * x.b * cg, x.a * x.c * cb},
                    {x.a * x.b * cg, x.b * x.b, x.b * x.c * ca},
                    {x.a * x.c * cb, x.b * x.c * ca, x.c * x.c}}};
    // This determinant is the square of the cell volume, so a flat cell would make the division
    // below fail; the cells used here all have a volume.
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically gives each cofactor its sign without a separate
            // (-1)^(i+j), and building them from j for rows and i for columns transposes the
            // result. For i=0, j=1 the numerator is g[2][1]*g[0][2] - g[2][2]*g[0][1].
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
    return r;
}

// Evaluates the quadratic form of the indices with the reciprocal metric, which equals 1/d^2. For
// a cubic cell of edge 10, reflection 1 1 0 gives 0.02 and so d = 7.071.
double q_of(const Mat& r, const Hkl& x)
{
    const double v[3] = {double(x.h), double(x.k), double(x.l)};
    double q = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q += v[i] * r[i][j] * v[j];
    return q;
}

// Must run before set_lines, which takes the wavelength from half_wave, and before calls that need
// the angle factors. The 0.0055555557 is 1/180, and half_wave is half the wavelength because
// sin(theta) divided by it is 1/d.
void set_constants(Run& run, double wave = 1.5406)
{
    run.vpi = 4.0f * std::atan(1.0f);
    run.blnk.rad_per_deg = 0.0055555557f * run.vpi;
    run.blnk.deg_per_rad = 180.0f / run.vpi;
    run.blnk.half_wave = static_cast<float>(wave / 2);
}

// The n lowest distinct lines of the cell among indices -4..4, indexed by
// one reflection each, with 2-theta shifted by -zero and a fixed pattern of
// errors of amplitude noise (degrees).
std::vector<Hkl> set_lines(Run& run, const Cell& cell, int n, double zero, double noise,
                           int system)
{
    const Mat r = recip_metric(cell);
    std::vector<std::pair<double, Hkl>> all;
    for (int h = -4; h <= 4; ++h)
        for (int k = -4; k <= 4; ++k)
            for (int l = -4; l <= 4; ++l) {
                // The origin has q = 0 and would lead to a division by zero in d = 1/sqrt(q).
                if (h == 0 && k == 0 && l == 0) continue;
                // Index conventions of the system's lists.
                if (system <= 3 && (h < 0 || k < 0 || l < 0)) continue;
                if (system == 4 && (h < 0 || k < 0 || l < 0)) continue;
                // Monoclinic q depends on the sign of h*l, so negative l must stay in the list;
                // triclinic passes all these filters and keeps every sign.
                if (system == 5 && (h < 0 || k < 0)) continue;
                all.push_back({q_of(r, {h, k, l}), {h, k, l}});
            }
    // The order of reflections with equal q is left open by std::sort, so which of several
    // equivalent ones indexes a line is not fixed; they give the same position.
    std::sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<Hkl> chosen;
    // A start value below any q lets the first reflection pass the gap test.
    double last = -1;
    const double wave = 2.0 * run.blnk.half_wave;
    for (auto& [q, hkl] : all) {
        // Reflections closer than 1e-4 in relative q to the last line kept count as that same
        // line. In a cubic cell 1 0 0, 0 1 0 and 0 0 1 thus leave one entry, as do a triclinic
        // reflection and its inverse.
        if (q - last < 1e-4 * q) continue;
        last = q;
        chosen.push_back(hkl);
        const int i = static_cast<int>(chosen.size());
        const double d = 1 / std::sqrt(q);
        // Bragg's law, sin(theta) = wave / (2d), doubled and turned into degrees.
        const double tth = 2 * std::asin(wave / (2 * d)) * 180 / pi;
        auto& b = run.blnk;
        b.d_obs[i] = static_cast<float>(d);
        b.q_obs[i] = static_cast<float>(q);
        // The sine of the line number stands in for random error, so every run sees the same data.
        // The shift and noise go into tth_obs alone; d_obs and q_obs above keep the exact values.
        b.tth_obs[i] = static_cast<float>(tth - zero + noise * std::sin(1.7 * i + 0.3));
        // With q = 4 sin^2(theta) / wave^2, the derivative by 2-theta is 2 sin(2-theta) / wave^2.
        // Multiplied by 0.01 degree in radians, it gives the change in q for a 0.01 degree error,
        // which serves as the weight of the line.
        b.dq_obs[i] = static_cast<float>(2 * std::sin(tth * pi / 180) / (wave * wave) * 0.01 *
                                         pi / 180);
        // Line positions and reflection slots both count from 1. A count of 1 is what makes the
        // line an observation for refine_cell.
        run.baf.n_cand[8][i] = 1;
        run.baf.h_cand[8][i][1] = static_cast<std::int16_t>(hkl.h);
        run.baf.k_cand[8][i][1] = static_cast<std::int16_t>(hkl.k);
        run.baf.l_cand[8][i][1] = static_cast<std::int16_t>(hkl.l);
        if (i == n) break;
    }
    // The counts are set to n whatever the loop found, so n must not exceed the number of distinct
    // lines that indices up to 4 can give.
    run.blnk.n_read = run.blnk.n_lines = run.jcount.n_merit = n;
    return chosen;
}

// ---------------------------------------------------------------------------

TEST(Acosr, SnapsToTheEndsAndClampsBeyondThem)
{
    test::TestRun t;
    korvex::Run& run = *t;
    set_constants(run);
    // The true arc cosine of 0.99995 is about 0.01 rad, so exact equality with 0 or vpi shows the
    // snap at work rather than rounding. At 0.9998 the angle from the end is about 0.02 rad and
    // must be computed.
    EXPECT_EQ(acosr(run, -0.99995f), run.vpi);
    EXPECT_EQ(acosr(run, 0.99995f), 0.0f);
    EXPECT_EQ(acosr(run, -1.3f), run.vpi);
    EXPECT_EQ(acosr(run, 1.0002f), 0.0f);
    EXPECT_NEAR(acosr(run, 0.5f), pi / 3, 1e-6);
    EXPECT_NEAR(acosr(run, -0.9998f), std::acos(double(-0.9998f)), 1e-6); // outside the snap
}

// Slot 0 is unused, and the parameters are packed by system: a; a and c; a, b, c; a, b, c, beta;
// or all six. Slot 4 is therefore beta in the monoclinic case but alpha in the triclinic one.
struct RoundTrip {
    int system, nparam;
    std::array<float, 7> direct;   // slots 1..nparam
    std::array<double, 7> recip;   // expected reciprocal slots
};

TEST(Pasaje, DirectToReciprocalAndBackForAllSystems)
{
    // Expected reciprocal values from the reciprocal metric tensor.
    auto recip_of = [](const Cell& c) {
        const Mat r = recip_metric(c);
        std::array<double, 7> v{};
        // The diagonal of the reciprocal metric holds the squared reciprocal edges; dividing an
        // off-diagonal term by two edges leaves the cosine of the reciprocal angle.
        v[1] = std::sqrt(r[0][0]);
        v[2] = std::sqrt(r[1][1]);
        v[3] = std::sqrt(r[2][2]);
        v[4] = std::acos(r[1][2] / (v[2] * v[3])) * 180 / pi;
        v[5] = std::acos(r[0][2] / (v[1] * v[3])) * 180 / pi;
        v[6] = std::acos(r[0][1] / (v[1] * v[2])) * 180 / pi;
        return v;
    };
    const auto tric = recip_of({6.1, 7.3, 8.2, 95.5, 102.3, 87.1});
    const auto mono = recip_of({5.5, 6.6, 7.7, 90, 104.2, 90});
    // With a 120 degree angle a* is 1/(a sin 120), here about 0.3597 and not 1/3.21, while c* is
    // plainly 1/5.21.
    const auto hexa = recip_of({3.21, 3.21, 5.21, 90, 90, 120});
    const std::vector<RoundTrip> cases = {
        {1, 1, {0, 5.43f}, {0, 1 / 5.43}},
        {2, 2, {0, 4.2f, 9.7f}, {0, 1 / 4.2, 1 / 9.7}},
        {3, 2, {0, 3.21f, 5.21f}, {0, hexa[1], hexa[3]}},
        {4, 3, {0, 5.1f, 7.2f, 9.3f}, {0, 1 / 5.1, 1 / 7.2, 1 / 9.3}},
        {5, 4, {0, 5.5f, 6.6f, 7.7f, 104.2f}, {0, mono[1], mono[2], mono[3], mono[5]}},
        {6, 6, {0, 6.1f, 7.3f, 8.2f, 95.5f, 102.3f, 87.1f}, tric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        test::TestRun t;
        korvex::Run& run = *t;
        set_constants(run);
        // Arbitrary non-zero values, so that a valid cell can be seen to leave them alone; status
        // starts at -1 so that the 0 checked later must have been written by pasaje.
        float merit = 5.0f;
        int count = 3, status = -1;
        for (int i = 1; i <= c.nparam; ++i) run.rec.cell_par[i] = c.direct[i];
        pasaje(run, c.system, c.nparam, merit, count, status);
        ASSERT_EQ(status, 0);
        for (int i = 1; i <= c.nparam; ++i) {
            EXPECT_NEAR(run.rec.cell_out[i], c.recip[i], 2e-5 * std::fabs(c.recip[i]) + 1e-6) << i;
            // The result becomes the next input, because the conversion is its own inverse: a
            // second call with the same arguments must give back the direct cell.
            run.rec.cell_par[i] = run.rec.cell_out[i];
        }
        pasaje(run, c.system, c.nparam, merit, count, status);
        ASSERT_EQ(status, 0);
        for (int i = 1; i <= c.nparam; ++i)
            EXPECT_NEAR(run.rec.cell_out[i], c.direct[i], 2e-5 * c.direct[i]) << i;
        EXPECT_EQ(merit, 5.0f);
        EXPECT_EQ(count, 3);
    }
}

TEST(Pasaje, AngleChecksRejectImpossibleCells)
{
    struct Case {
        int system, nparam;
        std::array<float, 7> p;
        bool valid;
    };
    // Three angles close a cell when each is smaller than the sum of the other two, and equality
    // already means a flat cell. The monoclinic rows put their one angle in slot 4, where 0 and
    // 180 are both refused.
    const std::vector<Case> cases = {
        {6, 6, {0, 5, 6, 7, 30, 30, 70}, false},   // 30 + 30 <= 70
        {6, 6, {0, 5, 6, 7, 100, 100, 30}, true},  // 80, 80, 30 after the supplements
        {6, 6, {0, 5, 6, 7, 60, 70, 120}, true},   // 60 + 70 > 120 > |60 - 70|
        {6, 6, {0, 5, 6, 7, 60, 70, 130}, false},  // flat: 60 + 70 = 130
        {6, 6, {0, 5, 6, 7, 20, 30, 5}, false},    // 5 <= |20 - 30|
        {5, 4, {0, 5, 6, 7, 180, 0, 0}, false},    // beta* driven to 180
        {5, 4, {0, 5, 6, 7, 0, 0, 0}, false},
        {5, 4, {0, 5, 6, 7, 75, 0, 0}, true},
        {4, 3, {0, 5, -6, 7, 0, 0, 0}, false},     // an edge must be positive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[4] << " " << c.p[5] << " " << c.p[6]);
        test::TestRun t;
        korvex::Run& run = *t;
        set_constants(run);
        float merit = 7.0f;
        int count = 4, status = -1;
        for (int i = 1; i <= 6; ++i) run.rec.cell_par[i] = c.p[i];
        pasaje(run, c.system, c.nparam, merit, count, status);
        EXPECT_EQ(status, c.valid ? 0 : 1);
        // A rejected cell is reported three ways at once: status 1, a merit of -1000, and the
        // caller's count lowered by one, here from 4 to 3.
        EXPECT_EQ(merit, c.valid ? 7.0f : -1000.0f);
        EXPECT_EQ(count, c.valid ? 4 : 3);
    }
}

// ---------------------------------------------------------------------------

struct RefineCase {
    // n_lines is the number of lines generated and handed to refine_cell, so n_lines - nparam is
    // the expected nu.
    int system, nparam, n_lines;
    Cell truth;
};

// Packs the true cell in the slot order that cell_par and P0 use for its system, so that results
// can be compared slot by slot.
std::array<double, 7> true_slots(const RefineCase& c)
{
    const Cell& x = c.truth;
    switch (c.system) {
    case 1: return {0, x.a};
    case 2:
    case 3: return {0, x.a, x.c};
    case 4: return {0, x.a, x.b, x.c};
    case 5: return {0, x.a, x.b, x.c, x.be};
    default: return {0, x.a, x.b, x.c, x.al, x.be, x.ga};
    }
}

// Tests below pick entries by position (0 is cubic, 3 orthorhombic, 4 monoclinic), so new cases
// belong at the end. The line counts leave 7, 10, 10, 12, 16 and 24 degrees of freedom.
const std::vector<RefineCase> refine_cases = {
    {1, 1, 8, {5.4310, 5.4310, 5.4310, 90, 90, 90}},
    {2, 2, 12, {4.5937, 4.5937, 2.9587, 90, 90, 90}},
    {3, 2, 12, {3.2094, 3.2094, 5.2108, 90, 90, 120}},
    {4, 3, 15, {5.7430, 6.9120, 8.3310, 90, 90, 90}},
    {5, 4, 20, {5.6210, 6.4330, 7.8120, 90, 104.35, 90}},
    {6, 6, 30, {6.1250, 7.3410, 8.2070, 95.52, 102.31, 87.13}},
};

// Starts from the true cell with every edge 0.02 A too long and every angle
// 0.15 degree too large, refines, and returns the outcome.
RefineOutcome refine_from_wrong_start(Run& run, const RefineCase& c, double zero, int zero_ref)
{
    set_constants(run);
    set_lines(run, c.truth, c.n_lines, zero, 0.003, c.system);
    run.jcount.zero_ref = zero_ref;
    const auto t = true_slots(c);
    // The first three slots at most are edges and the rest are angles. Cubic thus starts at 5.451,
    // and monoclinic beta, in slot 4, at 104.50.
    const int n_len = std::min(c.nparam, 3);
    // refine_cell takes direct parameters in cell_par and leaves reciprocal ones there, so a
    // second refinement needs these slots filled again.
    for (int i = 1; i <= c.nparam; ++i)
        run.rec.cell_par[i] = static_cast<float>(i <= n_len ? t[i] + 0.02 : t[i] + 0.15);
    return refine_cell(run, c.system, c.nparam, c.n_lines);
}

TEST(RefineCell, ConvergesToTheTrueCellWithinItsStandardDeviations)
{
    for (const auto& c : refine_cases) {
        SCOPED_TRACE(c.system);
        test::TestRun t;
        korvex::Run& run = *t;
        ASSERT_EQ(refine_from_wrong_start(run, c, 0.0, 0), RefineOutcome::refined);
        const auto truth = true_slots(c);
        EXPECT_EQ(run.aff.n_obs, c.n_lines);
        EXPECT_EQ(run.aff.nu, c.n_lines - c.nparam);
        EXPECT_EQ(run.aff.zero2th, 0.0f);
        for (int i = 1; i <= c.nparam; ++i) {
            const double s = run.aff.sigma[i];
            EXPECT_GT(s, 0.0) << i;
            // An upper limit on sigma is needed too, since a very large one would let the 3 sigma
            // check below pass for a poor cell.
            EXPECT_LT(s, i <= 3 ? 0.01 : 0.2) << i;
            // The second term allows for float rounding, which can outweigh a very small sigma.
            EXPECT_NEAR(run.aff.P0[i], truth[i], 3 * s + 2e-5 * truth[i]) << i;
        }
        // cell_par holds the reciprocal parameters of P0.
        const Mat r = recip_metric(c.truth);
        EXPECT_NEAR(run.rec.cell_par[1] * run.rec.cell_par[1], r[0][0], 2e-3 * r[0][0]);
    }
}

TEST(RefineCell, FindsAZeroShiftAndEndsWithAFixedShiftCycle)
{
    for (int which : {0, 3, 4}) {
        const RefineCase& c = refine_cases[which];
        SCOPED_TRACE(c.system);
        test::TestRun t;
        korvex::Run& run = *t;
        // set_lines subtracts the shift from the observed angles, so zero2th must come back as
        // +0.045, the amount to add to them.
        ASSERT_EQ(refine_from_wrong_start(run, c, 0.045, 1), RefineOutcome::refined);
        EXPECT_NEAR(run.aff.zero2th, 0.045, 0.006);
        // The shift sits in the slot after the cell parameters, as theta in radians: 0.045 degree
        // of 2-theta is stored as about 0.000393.
        EXPECT_NEAR(run.rec.cell_par[c.nparam + 1] * 2 * 180 / pi, run.aff.zero2th, 1e-5);
        // The standard deviations use nu = n_o - nparam.
        EXPECT_EQ(run.aff.nu, c.n_lines - c.nparam);
        const auto truth = true_slots(c);
        for (int i = 1; i <= c.nparam; ++i)
            EXPECT_NEAR(run.aff.P0[i], truth[i], 3 * run.aff.sigma[i] + 2e-5 * truth[i]) << i;
    }
}

// A zero_ref other than 0 and 1 leaves the zero shift fixed, and with a
// fixed shift the first cycle finishes the iteration: no convergence test,
// the sum of squares is that of the starting cell.
TEST(RefineCell, ZeroRefOtherThanZeroOrOneStopsAfterOneCycle)
{
    const RefineCase& c = refine_cases[0];
    for (int zero_ref : {2, -1}) {
        SCOPED_TRACE(zero_ref);
        test::TestRun t;
        korvex::Run& run = *t;
        ASSERT_EQ(refine_from_wrong_start(run, c, 0.0, zero_ref), RefineOutcome::refined);
        EXPECT_EQ(run.aff.iterations, 1);
        EXPECT_EQ(run.aff.zero2th, 0.0f);
        // One parameter is counted, the cubic edge: 8 lines give nu = 7.
        EXPECT_EQ(run.aff.nu, c.n_lines - 1);
        // Weighted residuals at the starting edge a + 0.02.
        const auto hkl = set_lines(run, c.truth, c.n_lines, 0.0, 0.003, c.system);
        const double a0 = c.truth.a + 0.02, half = run.blnk.half_wave;
        double S = 0;
        for (int i = 1; i <= c.n_lines; ++i) {
            const Hkl& x = hkl[static_cast<std::size_t>(i - 1)];
            // tth_obs * pi / 360 is theta in radians, and its sine over half the wavelength is
            // 1/d, so sq * sq is the observed q.
            const double sq = std::sin(run.blnk.tth_obs[i] * pi / 360.0) / half;
            // For a cubic cell the calculated q is (h^2 + k^2 + l^2) / a^2, taken at the starting
            // edge 5.451. Each difference is scaled by the line's dq_obs before squaring.
            const double r = (sq * sq - (x.h * x.h + x.k * x.k + x.l * x.l) / (a0 * a0)) / run.blnk.dq_obs[i];
            S += r * r;
        }
        EXPECT_NEAR(run.aff.S, S, 2e-3 * S);
    }
}

TEST(RefineCell, ZeroShiftBeyondTwoDegreesIsTooLarge)
{
    test::TestRun t;
    korvex::Run& run = *t;
    // The lines are generated with a 2.3 degree shift; the refinement reports it as too large but
    // still leaves its estimate in zero2th.
    EXPECT_EQ(refine_from_wrong_start(run, refine_cases[0], 2.3, 1), RefineOutcome::zero_too_large);
    EXPECT_NEAR(run.aff.zero2th, 2.3, 0.05);
}

TEST(RefineCell, NeedsADegreeOfFreedom)
{
    const RefineCase cubic = refine_cases[0];
    {
        test::TestRun t;
        korvex::Run& run = *t;
        set_constants(run);
        set_lines(run, cubic.truth, 1, 0, 0.003, 1);
        run.rec.cell_par[1] = 5.45f;
        // One line and one parameter leave nu = 0, for which no standard deviation can be formed;
        // the next block shows that one line more is enough.
        EXPECT_EQ(refine_cell(run, 1, 1, 1), RefineOutcome::too_few);
    }
    {
        test::TestRun t;
        korvex::Run& run = *t;
        set_constants(run);
        set_lines(run, cubic.truth, 2, 0, 0.003, 1);
        run.rec.cell_par[1] = 5.45f;
        EXPECT_EQ(refine_cell(run, 1, 1, 2), RefineOutcome::refined);
        EXPECT_EQ(run.aff.nu, 1);
    }
    {
        // With the zero shift refined two lines leave no degree of freedom.
        test::TestRun t;
        korvex::Run& run = *t;
        set_constants(run);
        set_lines(run, cubic.truth, 2, 0, 0.003, 1);
        run.jcount.zero_ref = 1;
        run.rec.cell_par[1] = 5.45f;
        // The shift counts as a second parameter here, 2 - 1 - 1 = 0, although the final nu of a
        // completed refinement leaves it out.
        EXPECT_EQ(refine_cell(run, 1, 1, 2), RefineOutcome::too_few);
    }
}

TEST(RefineCell, LinesWithSeveralOrNoReflectionsAreNotObservations)
{
    const RefineCase& c = refine_cases[3];
    test::TestRun t;
    korvex::Run& run = *t;
    set_constants(run);
    set_lines(run, c.truth, c.n_lines, 0, 0.003, c.system);
    run.baf.n_cand[8][2] = 0;
    run.baf.n_cand[8][5] = 2;
    run.baf.h_cand[8][5][2] = 3;
    run.rec.cell_par[1] = 5.76f;
    run.rec.cell_par[2] = 6.93f;
    run.rec.cell_par[3] = 8.35f;
    ASSERT_EQ(refine_cell(run, 4, 3, c.n_lines), RefineOutcome::refined);
    EXPECT_EQ(run.aff.n_obs, c.n_lines - 2);
    EXPECT_EQ(run.aff.saved_count[5], 2);
    EXPECT_EQ(run.aff.saved_count[2], 0);
}

TEST(RefineCell, AnIndexNullForEveryObservationStopsTheRefinement)
{
    // Orthorhombic lines h00 and 0k0 only: c* is undetermined.
    test::TestRun t;
    korvex::Run& run = *t;
    set_constants(run);
    const Cell cell{5.0, 6.0, 7.0, 90, 90, 90};
    set_lines(run, cell, 4, 0, 0.003, 4);
    // These replace the indices chosen by set_lines while the angles stay as they were. Four
    // observations for three parameters leave one degree of freedom, so the outcome cannot be
    // too_few.
    const Hkl lines[4] = {{1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 2, 0}};
    for (int i = 1; i <= 4; ++i) {
        run.baf.h_cand[8][i][1] = static_cast<std::int16_t>(lines[i - 1].h);
        run.baf.k_cand[8][i][1] = static_cast<std::int16_t>(lines[i - 1].k);
        run.baf.l_cand[8][i][1] = static_cast<std::int16_t>(lines[i - 1].l);
    }
    run.rec.cell_par[1] = 5.0f;
    run.rec.cell_par[2] = 6.0f;
    run.rec.cell_par[3] = 7.0f;
    EXPECT_EQ(refine_cell(run, 4, 3, 4), RefineOutcome::special_case);

    // A cubic cell whose observations all have l = 0 is fully determined.
    test::TestRun t2;
    korvex::Run& cub = *t2;
    set_constants(cub);
    set_lines(cub, {4.0, 4.0, 4.0, 90, 90, 90}, 3, 0, 0.003, 1); // 100, 110, 111
    // Dropping the third line leaves two observations for the single edge, which is still enough
    // with nu = 1.
    cub.baf.n_cand[8][3] = 0;
    cub.rec.cell_par[1] = 4.01f;
    EXPECT_EQ(refine_cell(cub, 1, 1, 3), RefineOutcome::refined);
}

} // namespace
} // namespace korvex
