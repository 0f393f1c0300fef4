// The stages of the peak search on synthetic profiles made from known lines.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "pattern/peak_background.h"
#include "pattern/peak_candidates.h"
#include "pattern/peak_fit.h"
#include "pattern/peak_search.h"

namespace korvex {
namespace {

// Builds noisy powder profiles from lists of known lines and checks that single stages of the
// search, and then find_peaks as a whole, give those lines back. A Line goes through pv() onto
// background_at(), synthetic() adds the K-alpha2 partner on request and draws Poisson counts, and
// kept(), listing() and expect_lines_found() read the PeakSearch that results. The PeakStages
// tests call one function each on input with a known answer; the PeakSearchSynthetic tests run the
// full search. The seeds are fixed, so one standard library repeats the same counts on each run.
constexpr double cu_ka1 = 1.540598, cu_ka2 = 1.544426;

// position and fwhm share the unit of the pattern's x. eta is the Lorentzian share of the profile:
// 0 is a pure Gaussian, 1 a pure Lorentzian.
struct Line {
    double position, height, fwhm, eta;
};

// Half a width from the centre u is 1 and both terms come to one half, so the value is height / 2
// whatever eta is.
double pv(double x, const Line& l)
{
    const double u = 2.0 * (x - l.position) / l.fwhm;
    return l.height * (l.eta / (1.0 + u * u) + (1.0 - l.eta) * std::exp(-std::numbers::ln2 * u * u));
}

// A sloping and curved background.
double background_at(double x) { return 120.0 + 400.0 * std::exp(-x / 12.0) + 1.5 * x; }

// The K-alpha2 place of a K-alpha1 line, from Bragg's law with the two
// wavelengths: the same d at both.
double ka2_of(double tth1)
{
    // Dividing by 360 halves 2-theta and turns it into radians in one step. For 40 degrees d is
    // about 2.2522 and the K-alpha2 line falls about 0.10 degree higher.
    const double d = cu_ka1 / (2.0 * std::sin(tth1 * std::numbers::pi / 360.0));
    return 360.0 / std::numbers::pi * std::asin(cu_ka2 / (2.0 * d));
}

// A pattern of `lines` (with their K-alpha2 at half height when `doublet`)
// on the background, with Poisson noise from a fixed seed.
Pattern synthetic(const std::vector<Line>& lines, bool doublet, double from = 5.0, double to = 75.0,
                  double step = 0.01, unsigned seed = 20241)
{
    // sigma stays empty, so the search has to work from the counts alone.
    Pattern p;
    p.wave1 = cu_ka1;
    if (doublet) {
        p.wave2 = cu_ka2;
        p.ratio = 0.5;
    }
    std::mt19937 rng(seed);
    // The slack of 1e-9 keeps the end point in when the rounding of thousands of added steps
    // carries x slightly past `to`.
    for (double x = from; x <= to + 1e-9; x += step) {
        double mean = background_at(x);
        for (const Line& l : lines) {
            mean += pv(x, l);
            if (doublet) {
                Line l2 = l;
                l2.position = ka2_of(l.position);
                // This factor has to stay equal to p.ratio above; the partner keeps the width and
                // eta of its K-alpha1 line.
                l2.height *= 0.5;
                mean += pv(x, l2);
            }
        }
        // The mean is background plus lines, so the scatter grows with the square root of the
        // total. The distribution is made anew at each point, while rng runs on through the
        // pattern.
        std::poisson_distribution<int> count(mean);
        p.x.push_back(x);
        p.y.push_back(count(rng));
    }
    return p;
}

// The pointers lead into s.peaks: the search result must outlive them, and assigning a new result
// to it makes them invalid.
std::vector<const Peak*> kept(const PeakSearch& s)
{
    std::vector<const Peak*> out;
    for (const Peak& p : s.peaks)
        if (p.kept) out.push_back(&p);
    return out;
}

// Goes into the failure message, where the reasons of the rejected peaks show why a line is
// missing.
std::string listing(const PeakSearch& s)
{
    std::string out;
    for (const Peak& p : s.peaks)
        out += std::to_string(p.position) + " h " + std::to_string(p.height) + " w " + std::to_string(p.fwhm) +
               (p.kept ? " kept" : " " + p.reason) + "\n";
    return out;
}

// Every line is found within `fraction` of its FWHM, and nothing else is kept.
void expect_lines_found(const PeakSearch& s, const std::vector<Line>& lines, double fraction)
{
    // Peaks and lines are paired by index, so `lines` must be in ascending position. The size is
    // asserted first because a shorter k would be read past its end; that assertion leaves only
    // this helper, not the calling test.
    auto k = kept(s);
    ASSERT_EQ(k.size(), lines.size()) << listing(s);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(k[i]->position, lines[i].position, fraction * lines[i].fwhm) << "line " << i;
        EXPECT_GT(k[i]->sigma, 0.0);
        EXPECT_NEAR(k[i]->fwhm, lines[i].fwhm, 0.25 * lines[i].fwhm) << "line " << i;
    }
}

TEST(PeakStages, SavitzkyGolayIsExactOnAQuadratic)
{
    // The second derivative of 1.5 i^2 is 3 per point squared. The loop takes in the end points
    // too, where a window centred on the point would reach outside the data.
    std::vector<double> y;
    for (int i = 0; i < 40; ++i) y.push_back(5.0 - 0.5 * i + 1.5 * i * i);
    std::vector<double> smooth, second;
    for (int half : {2, 4, 7}) {
        savitzky_golay(y, half, smooth, second);
        for (int i = 0; i < 40; ++i) {
            EXPECT_NEAR(smooth[i], y[i], 1e-8) << "half " << half << " point " << i;
            EXPECT_NEAR(second[i], 3.0, 1e-9) << "half " << half << " point " << i;
        }
    }
}

TEST(PeakStages, SnipFollowsASlopingCurvedBackgroundUnderPeaks)
{
    std::vector<Line> lines{{12.0, 3000, 0.1, 0.3}, {20.0, 800, 0.1, 0.3}, {20.3, 1500, 0.1, 0.3}, {45.0, 500, 0.12, 0.3}};
    Pattern p = synthetic(lines, false);
    std::vector<double> bg = snip_background(p.y, 30);
    double worst = 0;
    // The first and last 100 points, one degree at each end, are not judged. The deviation is in
    // units of the square root of the true background: at 45 degrees that is about 14 counts, so
    // climbing 60 counts into the line there would already fail.
    for (std::size_t i = 100; i + 100 < p.x.size(); ++i) {
        const double truth = background_at(p.x[i]);
        worst = std::max(worst, std::abs(bg[i] - truth) / std::sqrt(truth));
    }
    // Within a few counting sigmas everywhere, under the peaks included.
    EXPECT_LT(worst, 4.0);
}

TEST(PeakStages, TypicalWidthOfThePeaksInPoints)
{
    std::vector<Line> lines{{12.0, 3000, 0.08, 0.3}, {25.0, 2000, 0.08, 0.3}, {33.0, 1000, 0.08, 0.3}};
    Pattern p = synthetic(lines, false);
    EXPECT_NEAR(typical_fwhm_points(p.y), 8.0, 1.5); // 0.08 degrees in steps of 0.01
}

TEST(PeakStages, ProfileDerivativesMatchDifferences)
{
    PseudoVoigt v{30.0, 100.0, 0.1, 0.4, 0.15};
    for (double x : {29.93, 29.99, 30.02, 30.11}) {
        double g[5];
        v.value_and_gradient(x, g);
        // The order here must be the one in which value_and_gradient fills g, or a derivative is
        // compared with that of another parameter.
        double* param[5] = {&v.center, &v.height, &v.fwhm, &v.eta, &v.asym};
        for (int k = 0; k < 5; ++k) {
            const double h = 1e-6, keep = *param[k];
            *param[k] = keep + h;
            const double up = v.value(x);
            *param[k] = keep - h;
            const double down = v.value(x);
            *param[k] = keep;
            // The tolerance is absolute for small derivatives and relative for large ones, as the
            // slopes in height and in center differ by orders of magnitude.
            EXPECT_NEAR(g[k], (up - down) / (2 * h), 1e-4 * (1 + std::abs(g[k]))) << "x " << x << " parameter " << k;
        }
    }
}

TEST(PeakStages, KAlpha2PlaceHasTheSameD)
{
    for (double t : {10.0, 45.0, 120.0}) EXPECT_NEAR(alpha2_position(t, cu_ka2 / cu_ka1), ka2_of(t), 1e-9);
    // At 179.5 degrees sin(theta) is almost 1, and 1.01 times that exceeds 1: no such angle
    // exists, which the function reports as a negative value.
    EXPECT_LT(alpha2_position(179.5, 1.01), 0.0);
}

TEST(PeakStages, ClusterFitRecoversADoubletWithoutNoise)
{
    // A K-alpha1/K-alpha2 pair on a flat background, fitted from a start
    // away from the answer.
    std::vector<double> x, y, s, bg;
    const Line l{40.0, 1000.0, 0.09, 0.35};
    Line l2 = l;
    l2.position = ka2_of(l.position);
    l2.height = 500.0;
    for (double t = 39.5; t < 40.7; t += 0.005) {
        x.push_back(t);
        y.push_back(50.0 + pv(t, l) + pv(t, l2));
        s.push_back(std::sqrt(y.back()));
        bg.push_back(50.0);
    }
    // The window holds bare pointers into the four vectors, so they must not grow from here on.
    // The last two values tie the K-alpha2 partner to its main line by height and wavelength.
    FitWindow w{x.data(), y.data(), s.data(), bg.data(), 0, x.size(), 0.5, cu_ka2 / cu_ka1};
    // One start profile stands for both maxima. It is 0.02 degree off, a fifth too low and a third
    // too wide.
    PseudoVoigt start{40.02, 800.0, 0.12, 0.5, 0.0};
    ClusterFit f = fit_cluster(w, {start}, false);
    ASSERT_EQ(f.peaks.size(), 1u);
    EXPECT_NEAR(f.peaks[0].profile.center, 40.0, 1e-6);
    EXPECT_NEAR(f.peaks[0].profile.height, 1000.0, 1e-3);
    EXPECT_NEAR(f.peaks[0].profile.fwhm, 0.09, 1e-7);
    EXPECT_NEAR(f.peaks[0].profile.eta, 0.35, 1e-6);
}

// Lines of a made-up pattern: heights from strong to weak (down to about 8
// counting sigmas), widths growing with the angle.
std::vector<Line> test_lines()
{
    // pos and h must have equal length, and pos must ascend because the tests pair lines with
    // peaks by index. The widths run from about 0.080 at 8.31 degrees to 0.146 at 63.12.
    std::vector<Line> out;
    const double pos[] = {8.31, 11.92, 14.6, 17.05, 21.4, 23.93, 26.2, 29.75, 33.1, 36.48, 41.06, 44.2, 47.9, 52.35, 58.7, 63.12};
    const double h[] = {4000, 900, 2500, 300, 1200, 160, 700, 2000, 240, 550, 130, 900, 350, 600, 200, 450};
    for (std::size_t i = 0; i < std::size(pos); ++i)
        out.push_back({pos[i], h[i], 0.07 + 0.0012 * pos[i], 0.4});
    return out;
}

TEST(PeakSearchSynthetic, EveryLineFoundAndNoNoiseLine)
{
    auto lines = test_lines();
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        PeakSearch s = find_peaks(synthetic(lines, false, 5.0, 75.0, 0.01, seed), PeakOptions{});
        expect_lines_found(s, lines, 0.1);
        // d has to follow from the reported position itself, with the K-alpha1 wavelength.
        for (const Peak* p : kept(s)) EXPECT_NEAR(p->d, cu_ka1 / (2 * std::sin(p->position * std::numbers::pi / 360)), 1e-9);
    }
}

TEST(PeakSearchSynthetic, KAlphaDoubletGivesKAlpha1LinesOnly)
{
    auto lines = test_lines();
    for (unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        // The partner is 0.02 degree away at 8.31, well inside the width of 0.08, but 0.17 away at
        // 63.12, beyond the width of 0.146. Both the merged and the split case must leave one
        // line.
        PeakSearch s = find_peaks(synthetic(lines, true, 5.0, 75.0, 0.01, seed), PeakOptions{});
        expect_lines_found(s, lines, 0.1);
    }
}

TEST(PeakSearchSynthetic, OverlappingPairsResolved)
{
    // Two lines of equal width, the second weaker, ever closer: resolved down
    // to a separation of 0.9 FWHM.
    for (unsigned seed : {7u, 8u, 9u, 10u})
        for (double sep : {2.0, 1.2, 1.0, 0.9}) {
            SCOPED_TRACE(testing::Message() << "separation " << sep << " seed " << seed);
            const double w = 0.1;
            // At a separation of 0.9 the pair is 0.09 degree apart, nine steps of the pattern.
            std::vector<Line> lines{{20.0, 2000, w, 0.4}, {20.0 + sep * w, 1200, w, 0.4}, {35.0, 1500, w, 0.4}};
            PeakSearch s = find_peaks(synthetic(lines, false, 10.0, 50.0, 0.01, seed), PeakOptions{});
            expect_lines_found(s, lines, 0.15);
        }
}

TEST(PeakSearchSynthetic, WeakLinesAndTheThreshold)
{
    // A line of about 2 sigmas is no line; with --min-sigma 10 a line of 6
    // sigmas is left out too.
    const double b = background_at(30.0);
    // The background is close to 198 counts at 30 degrees and 194 at 40, so the two weak lines are
    // about 28 and 84 counts high.
    std::vector<Line> lines{{15.0, 2000, 0.1, 0.4}, {30.0, 2.0 * std::sqrt(b), 0.1, 0.4}, {40.0, 6.0 * std::sqrt(background_at(40.0)), 0.1, 0.4}};
    Pattern p = synthetic(lines, false, 10.0, 50.0, 0.01, 11);
    PeakSearch s = find_peaks(p, PeakOptions{});
    auto k = kept(s);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_NEAR(k[0]->position, 15.0, 0.01);
    EXPECT_NEAR(k[1]->position, 40.0, 0.02);
    PeakOptions strict;
    strict.min_sigma = 10;
    // This assignment ends the life of the peaks that k points to; k must not be read below.
    s = find_peaks(p, strict);
    EXPECT_EQ(kept(s).size(), 1u);
}

TEST(PeakSearchSynthetic, FirstLinesKeptAndTheRestListedWithTheReason)
{
    auto lines = test_lines();
    PeakOptions opt;
    opt.max_lines = 10;
    PeakSearch s = find_peaks(synthetic(lines, false), opt);
    auto k = kept(s);
    ASSERT_EQ(k.size(), 10u);
    EXPECT_NEAR(k.back()->position, lines[9].position, 0.01);
    int beyond = 0;
    for (const Peak& p : s.peaks)
        if (!p.kept) {
            EXPECT_FALSE(p.reason.empty());
            if (p.reason.find("beyond") != std::string::npos) ++beyond;
        }
    // Sixteen lines less the ten kept.
    EXPECT_EQ(beyond, 6);
    // A range limits the search.
    opt.max_lines = 30;
    // max_lines is back above the number of lines, so the range alone decides. Six lines lie in 20
    // to 40, from 21.4 to 36.48.
    opt.range_lo = 20;
    opt.range_hi = 40;
    s = find_peaks(synthetic(lines, false), opt);
    k = kept(s);
    ASSERT_EQ(k.size(), 6u);
    EXPECT_NEAR(k.front()->position, 21.4, 0.01);
    EXPECT_NEAR(k.back()->position, 36.48, 0.01);
}

TEST(PeakSearchSynthetic, SpikeAndBroadHumpAreLeftOut)
{
    std::vector<Line> lines{{15.0, 2000, 0.1, 0.4}, {25.0, 1500, 0.1, 0.4}, {40.0, 1000, 0.1, 0.4}};
    Pattern p = synthetic(lines, false, 10.0, 50.0, 0.01, 13);
    // A one-point spike and a hump ten times broader than the lines.
    const std::size_t spike = 1200;
    // Point 1200 is at 22.00 degrees, clear of the three lines, and the spike is higher than any
    // of them.
    p.y[spike] += 3000;
    for (std::size_t i = 0; i < p.x.size(); ++i) p.y[i] += std::round(pv(p.x[i], {33.0, 400, 1.0, 0.0}));
    PeakSearch s = find_peaks(p, PeakOptions{});
    auto k = kept(s);
    ASSERT_EQ(k.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(k[i]->position, lines[i].position, 0.01);
}

TEST(PeakSearchSynthetic, TimeOfFlightInDKeepsTheLargestD)
{
    // Positions in d: the first lines are those of largest d.
    Pattern p;
    p.x_is_d = true;
    std::vector<Line> lines{{1.2, 800, 0.004, 0.3}, {1.5, 600, 0.005, 0.3}, {2.1, 900, 0.007, 0.3}, {2.6, 700, 0.009, 0.3}};
    std::mt19937 rng(3);
    for (double x = 1.0; x < 3.0; x += 0.0005) {
        double mean = 50.0 + 10 * x;
        for (const Line& l : lines) mean += pv(x, l);
        p.x.push_back(x);
        p.y.push_back(std::poisson_distribution<int>(mean)(rng));
    }
    PeakOptions opt;
    opt.max_lines = 3;
    PeakSearch s = find_peaks(p, opt);
    // Of the four lines, 1.2 is the one dropped, but the list still ascends in position: the
    // largest d comes last.
    auto k = kept(s);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_NEAR(k[0]->position, 1.5, 0.001);
    EXPECT_NEAR(k[2]->position, 2.6, 0.001);
    EXPECT_DOUBLE_EQ(k[2]->d, k[2]->position);
}

TEST(PeakSearchSynthetic, TinyFlatOrOddPatterns)
{
    Pattern p;
    EXPECT_TRUE(find_peaks(p, PeakOptions{}).peaks.empty());
    p.x = {1, 2, 3};
    p.y = {5, 50, 5};
    EXPECT_TRUE(find_peaks(p, PeakOptions{}).peaks.empty());
    p.x.assign(100, 0);
    p.y.assign(100, 0);
    for (int i = 0; i < 100; ++i) p.x[i] = 10 + 0.01 * i;
    EXPECT_TRUE(find_peaks(p, PeakOptions{}).peaks.empty());
    // Short patterns with a lone huge count, negative counts, a gap in the
    // counts or a narrow doublet: a result, a background a point, no fault.
    for (int n : {8, 9, 12, 20, 50})
        for (int kind = 0; kind < 4; ++kind) {
            Pattern q;
            q.wave1 = cu_ka1;
            if (kind == 3) {
                q.wave2 = cu_ka2;
                q.ratio = 0.5;
            }
            for (int i = 0; i < n; ++i) {
                // The lone count sits at the whole-number n / 2, the doublet at n / 2.0: for n = 9
                // these are 4 and 4.5. Kind 1 stays negative throughout, as i - 50 reaches only -1
                // at n = 50.
                const double u = i - n / 2.0;
                const double y = kind == 0 ? (i == n / 2 ? 1e9 : 0.0)
                               : kind == 1 ? i - 50.0
                               : kind == 2 ? (i == 3 ? std::nan("") : 100.0 + i * i)
                                           : 100.0 + 1000.0 * std::exp(-u * u / 2);
                q.x.push_back(10 + 0.01 * i);
                q.y.push_back(y);
            }
            PeakSearch s = find_peaks(q, PeakOptions{});
            EXPECT_EQ(s.background.size(), q.x.size()) << n << " " << kind;
        }
}

} // namespace
} // namespace korvex
