// Monoclinic search: beta steps, index bound rule, same-reflection test,
// limits of the previous pass and of a, volume tests and the hand-off of
// candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "search/kernel.h"
#include "search/searches.h"
#include "test_support.h"

namespace korvex {
namespace {

// Feeds hand-built Run states to mono_index_bounds and mono_same_reflection, and runs monoc1 on
// twelve lines computed from a known cell. For the search tests MonoRun fills the Run, installs
// record_hook in place of the refinement and opens a report; search() runs monoc1 and closes the
// report, after which the tests compare the recorded candidates, the references left in the Run
// and the report text. The record lives in the globals g_calls and g_accept_calls, which the
// MonoRun constructor resets, so g_accept_calls has to be set after construction and before
// search().
const float kPi = 4.0f * std::atan(1.0f);
const float kRad = 0.0055555557f * kPi;

// --- index bound rule ---------------------------------------------------------

struct BoundCase {
    float e_hi, d5, d_n_lines, d_n_read;
    bool more_read; // n_merit < n_read
    // Expected least m with e_hi / m <= d: d(5) for first, capped at 11; the last used line for
    // second and the last read line for all, capped at 21. Equality is enough: 12/12 = 1.0 meets d
    // = 1.0, so the bound is 12 and not 13.
    int first, second, all;
};

TEST(MonoIndexBounds, SmallestDivisorWithCaps)
{
    const BoundCase table[] = {
        // 10/3 > 3 >= 10/4; 10/6 > 1.5 >= 10/7
        {10.0f, 3.0f, 1.5f, 1.5f, false, 4, 7, 7},
        // nothing up to 10 reaches d(5): 11; nothing up to 20: 21 (the caps)
        {30.0f, 1.0f, 0.5f, 0.5f, false, 11, 21, 21},
        {30.0f, 1.0f, 0.5f, 0.4f, true, 11, 21, 21},
        // 30/7 > 4 >= 30/8; 30/20 > 1.0: 21; d(n_read) likewise
        {30.0f, 4.0f, 1.0f, 0.5f, true, 8, 21, 21},
        // 12/5 > 2.1 >= 12/6; 12/11 > 1 >= 12/12; 12/14 > 0.8 >= 12/15
        {12.0f, 2.1f, 1.0f, 0.8f, true, 6, 12, 15},
        // the all-lines bound equals the second when n_merit = n_read
        {12.0f, 2.1f, 1.0f, 0.8f, false, 6, 12, 12},
        // e_hi below d(5): 1; 2/2 > 0.9 >= 2/3
        {2.0f, 3.0f, 0.9f, 0.9f, false, 1, 3, 3},
        // 9.5/9 > 1 >= 9.5/10 (the divisions of m = 9, 10); second from 10
        {9.5f, 1.0f, 0.5f, 0.5f, false, 10, 19, 19},
    };
    for (const BoundCase& c : table) {
        test::TestRun t;
        korvex::Run& run = *t;
        run.blnk.n_lines = 8;
        // d_obs[10] is filled in both cases but is the last read line only when n_read is 10. With
        // n_read = 8 the 0.8 in the 12.0 row must have no effect: the all-lines bound is 12 there,
        // against 15 when more lines are read.
        run.blnk.n_read = c.more_read ? 10 : 8;
        run.jcount.n_merit = 8;
        run.blnk.d_obs[5] = c.d5;
        run.blnk.d_obs[8] = c.d_n_lines;
        run.blnk.d_obs[10] = c.d_n_read;
        // Bounds start at 1, so -1 exposes an output that was left unwritten.
        int first = -1, second = -1, all = -1;
        mono_index_bounds(run, c.e_hi, first, second, all);
        EXPECT_EQ(first, c.first) << "e_hi " << c.e_hi << " d5 " << c.d5;
        EXPECT_EQ(second, c.second) << "e_hi " << c.e_hi << " d " << c.d_n_lines;
        EXPECT_EQ(all, c.all) << "e_hi " << c.e_hi << " d " << c.d_n_read;
    }
}

// --- same-reflection test -----------------------------------------------------

struct Cand {
    int h, k, l;
};

// Candidate lists are one-based: list[0] goes to slot 1, and n_cand holds the index of the last
// filled slot. Slot 0 is left alone.
void set_list(Run& run, int level, int line, std::vector<Cand> list)
{
    run.baf.n_cand[level][line] = int(list.size());
    for (std::size_t j = 0; j < list.size(); ++j) {
        run.baf.h_cand[level][line][j + 1] = std::int16_t(list[j].h);
        run.baf.k_cand[level][line][j + 1] = std::int16_t(list[j].k);
        run.baf.l_cand[level][line][j + 1] = std::int16_t(list[j].l);
    }
}

TEST(MonoSameReflection, ConsecutiveLinesWithOneSharedReflection)
{
    // A pair counts when two neighbouring lines hold exactly one candidate each and h, k and l all
    // agree; (1,1,0) against (1,1,-1) does not count. The level is rejected once n_unindexed plus
    // the number of pairs reaches n_tolerated: 0 + 1 < 2 passes, 1 + 1 = 2 is rejected.
    struct Case {
        const char* what;
        int n_unindexed, n_tolerated;
        std::vector<std::vector<Cand>> lines; // lines 1..n
        bool rejected;
    };
    const Cand c110{1, 1, 0}, c11m1{1, 1, -1}, c200{2, 0, 0}, c001{0, 0, 1};
    const std::vector<Case> table = {
        {"lines 3, 4 only (1,1,0): one extra line, one tolerated", 0, 2,
         {{c001}, {c200, c001}, {c110}, {c110}, {c11m1, c200}}, false},
        {"the extra line on top of an unindexed one", 1, 2,
         {{c001}, {c200, c001}, {c110}, {c110}, {c11m1, c200}}, true},
        {"none tolerated", 0, 1, {{c001}, {c200, c001}, {c110}, {c110}, {c200}}, true},
        {"different single reflections", 0, 1, {{c001}, {c200}, {c110}, {c11m1}, {c200, c001}},
         false},
        {"second line holds two candidates", 0, 1, {{c001}, {c200}, {c110}, {c110, c11m1}, {c001}},
         false},
        {"not consecutive", 0, 1, {{c001}, {c200}, {c110}, {c001, c200}, {c110}}, false},
        {"two pairs in a row", 0, 2, {{c001}, {c110}, {c110}, {c110}, {c200, c001}}, true},
        {"last pair", 0, 1, {{c001}, {c200, c001}, {c11m1, c001}, {c200}, {c200}}, true},
    };
    for (const Case& c : table) {
        test::TestRun t;
        korvex::Run& run = *t;
        const int level = 3;
        // n_merit sets how many lines are compared, so it must equal the number of lists for the
        // last pair (4, 5) to be reached.
        run.jcount.n_merit = int(c.lines.size());
        run.blnk.n_tolerated = c.n_tolerated;
        run.baf.n_unindexed[level] = c.n_unindexed;
        for (std::size_t i = 0; i < c.lines.size(); ++i) set_list(run, level, int(i) + 1, c.lines[i]);
        EXPECT_EQ(mono_same_reflection(run, level), c.rejected) << c.what;
        // The pairs weigh in the verdict only. The stored count must come back unchanged, whether
        // the level is rejected or not.
        EXPECT_EQ(run.baf.n_unindexed[level], c.n_unindexed) << c.what << ": count stored back";
    }
}

// --- the search ---------------------------------------------------------------

// A monoclinic cell a = 7, b = 5, c = 6, beta = 112 deg and its twelve
// lowest distinct lines (Q errors of 0.1 percent).
struct Cell {
    double a = 7.0, b = 5.0, c = 6.0, beta_deg = 112.0;
    double beta() const { return beta_deg * std::acos(-1.0) / 180.0; }
    double ap() const { return a * std::sin(beta()); }
    double cp() const { return c * std::sin(beta()); }
    // Q = 1/d^2 in unscaled units. Projected edges absorb the 1/sin^2(beta) factor of the usual
    // formula. As cos(112 deg) is negative, h l < 0 lowers Q: (1,0,-1) gives about 0.035, (1,0,1)
    // about 0.077.
    double q(int h, int k, int l) const
    {
        return double(h) * h / (ap() * ap()) + double(k) * k / (b * b) +
               double(l) * l / (cp() * cp()) - 2.0 * h * l * std::cos(beta()) / (ap() * cp());
    }
};

// Values as they stand on entry to the hook: a and c are projected edges, cell_beta is in degrees,
// ref_beta in radians.
struct Call {
    int system, nparam;
    float a, b, c, cell_beta, ref_beta;
};

std::vector<Call> g_calls;
int g_accept_calls = 0; // the first g_accept_calls candidates are kept

void record_hook(Run& run, int system, int nparam)
{
    BLNK& bk = run.blnk;
    // Must come before the division below, otherwise the tests would see true edges instead of the
    // projected box centres.
    g_calls.push_back({system, nparam, bk.cell_a, bk.cell_b, bk.cell_c, bk.cell_beta,
                       run.monoc12.ref_beta});
    // As the refinement does: true edges from the projected ones.
    const float s = std::sin(bk.cell_beta * kRad);
    bk.cell_a /= s;
    bk.cell_c /= s;
    // The current call is already in g_calls, so with g_accept_calls = 1 the first candidate gets
    // 25 and is kept; with 0 all are rejected.
    run.baf.merit = int(g_calls.size()) <= g_accept_calls ? 25.0f : -1000.0f;
}

struct MonoRun {
    test::TestRun t;
    std::filesystem::path dir;
    Cell cell;
    // Edges start here and advance in level-1 boxes of 0.4; a count of 0 still gives one box. The
    // true a' = 6.49 needs the second box [6.4, 6.8], while b = 5 and c' = 5.56 fall in their
    // first boxes and beta = 112 in the single 5 degree step.
    float a_start = 6.0f, b_start = 4.8f, c_start = 5.2f;
    int n_a = 1, n_b = 1, n_c = 1;
    float beta_lo_deg = 110.0f, beta_hi_deg = 115.0f;

    explicit MonoRun(const std::string& name) : dir(test::scratch_dir(name))
    {
        korvex::Run& run = *t;
        BLNK& bk = run.blnk;
        std::vector<double> qs;
        // Half of the index space is enough, since (h,k,l) and (-h,k,-l) share one Q and the sign
        // of k has no effect. An index of 4 gives Q of at least 16/49 = 0.327, far above the
        // twelfth line at about 0.117.
        for (int h = 0; h <= 3; ++h)
            for (int k = 0; k <= 3; ++k)
                for (int l = -3; l <= 3; ++l)
                    if (h || k || l) qs.push_back(cell.q(h, k, l));
        std::sort(qs.begin(), qs.end());
        std::vector<double> lines;
        // Drops repeats such as (0,0,1) and (0,0,-1), and lines within 0.6 percent of the last one
        // kept, so the 0.1 percent error windows set below cannot overlap.
        for (double q : qs)
            if (lines.empty() || q > lines.back() * 1.006) lines.push_back(q);
        lines.resize(12);
        for (int i = 1; i <= 12; ++i) {
            const double q = lines[i - 1];
            bk.q_obs[i] = float(q);
            bk.d_obs[i] = float(1.0 / std::sqrt(q));
            // Integer Q in units of 1e-8, truncated: (1,0,0) has Q = 0.02374, stored as about
            // 2374000 with an error of about 2374.
            bk.iq_obs[i] = int(q * 1.0e8);
            bk.idq_obs[i] = int(q * 1.0e8 * 0.001);
        }
        bk.n_lines = bk.n_read = 12;
        run.jcount.n_merit = 12;
        bk.n_tolerated = 1;
        bk.step0 = 0.4f;
        // Entry k is the edge width of a level k+1 box: 0.2 at index 1, down to 0.4/64 = 0.00625
        // at index 6 for level 7.
        for (int k = 1; k <= 6; ++k) bk.step_by_level[k] = bk.step0 * std::ldexp(1.0f, -k);
        bk.rad_per_deg = kRad;
        bk.deg_per_rad = 180.0f / kPi;
        bk.vol_low = 0.0f;
        bk.vol_high = 400.0f;
        bk.vol_limit = 400.0f;
        run.amaxdd.a_min = 3.0f;
        run.mono.mono_a_max = 20.0f;
        run.mono.mono_limited = 1;
        run.affpar_hook = record_hook;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(run.report.open((dir / "mono.ind").string()), 0);
        g_calls.clear();
        g_accept_calls = 0;
    }
    void search()
    {
        // The upper beta comes before the lower one and b_start is last. The angles are passed in
        // radians.
        monoc1(*t, a_start, n_a, n_b, c_start, n_c, beta_hi_deg * kRad, beta_lo_deg * kRad,
               b_start);
        // report() and counts() read the file back from disk, so it has to be closed first.
        t->report.close();
    }
    std::vector<std::string> report() const { return test::read_lines(dir / "mono.ind"); }
    // The seven counts of the count record.
    std::vector<int> counts() const
    {
        const auto lines = report();
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == std::string(16, ' ') + "ITERATION NUMBER AT EACH DICHOTOMY LEVEL :") {
                std::vector<int> v;
                // Seven fields, 8 columns wide, from column 12 on the line after the heading;
                // field j holds the count of level j + 1.
                for (int j = 0; j < 7; ++j) v.push_back(std::stoi(lines[i + 1].substr(12 + 8 * j, 8)));
                return v;
            }
        ADD_FAILURE() << "no count record";
        return {};
    }
    // A candidate within the level-7 box of the true cell.
    bool found_true_cell() const
    {
        // Recorded edges are box centres, so the box that holds the cell is at most w/2 = 0.003125
        // off; a full w also admits a direct neighbour. The 0.08 degrees likewise covers one fine
        // beta step of 5/64 = 0.078.
        const float w = t.run->blnk.step_by_level[6];
        for (const Call& c : g_calls)
            if (std::fabs(c.a - cell.ap()) <= w && std::fabs(c.b - cell.b) <= w &&
                std::fabs(c.c - cell.cp()) <= w && std::fabs(c.cell_beta - cell.beta_deg) <= 0.08)
                return true;
        return false;
    }
};

TEST(Monoc1, AngleLinesStopBeforeBetaMax)
{
    struct Case {
        float lo, hi;
        std::vector<std::string> steps;
    };
    const std::vector<Case> table = {
        {100.0f, 110.0f, {"100.000", "105.000"}},
        {100.0f, 105.0f, {"100.000"}}, // the float sum of the step falls short of beta_max
        {93.0f, 103.0f, {" 93.000", " 98.000"}},
        {100.0f, 112.0f, {"100.000", "105.000", "110.000"}},
        {110.0f, 100.0f, {}},
    };
    for (const Case& c : table) {
        MonoRun m("mono_angles");
        m.beta_lo_deg = c.lo;
        m.beta_hi_deg = c.hi;
        m.t.run->mono.mono_a_max = 0.0f; // no a' box: only the angle lines
        m.search();
        std::vector<std::string> window, report;
        for (const std::string& line : m.t.kit.lines)
            if (line.find("ANGLE RANGE") != std::string::npos) window.push_back(line);
        for (const std::string& line : m.report())
            if (line.find("ANGLE RANGE") != std::string::npos) report.push_back(line);
        ASSERT_EQ(window.size(), c.steps.size()) << c.lo << " " << c.hi;
        ASSERT_EQ(report.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            char next[16];
            // The printed upper end is the step's own end, not beta_max: the step from 110 prints
            // 115 although the scan stops at 112.
            std::snprintf(next, sizeof next, "%7.3f", std::stof(c.steps[i]) + 5.0f);
            EXPECT_EQ(window[i], "  ANGLE RANGE SCANNED :  BETA MIN=" + c.steps[i] +
                                     "  Deg.  BETA MAX=" + next + " Deg.");
            EXPECT_EQ(report[i], "   ANGLE RANGE SCANNED :  BETA MIN=" + c.steps[i] +
                                     " Deg.  BETA MAX=" + next + " Deg.");
        }
        // The count record is written even when no box was tried, including the case where beta_lo
        // exceeds beta_hi.
        EXPECT_EQ(m.counts(), std::vector<int>(7, 0));
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST(Monoc1, FindsTheTrueCellAndRestoresReferencesOfRejectedCells)
{
    MonoRun m("mono_find");
    m.search();
    korvex::Run& run = *m.t;
    ASSERT_FALSE(g_calls.empty());
    EXPECT_TRUE(m.found_true_cell());
    const float w = run.blnk.step_by_level[6];
    const float fine = run.monoc12.beta_step_fine;
    EXPECT_FLOAT_EQ(fine, 5.0f * kRad / 64.0f);
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.system, 5);
        EXPECT_EQ(c.nparam, 4);
        EXPECT_FLOAT_EQ(c.cell_beta, c.ref_beta * run.blnk.deg_per_rad);
        // Centres of level-7 boxes on the grids of the edges and of beta.
        const double ia = (c.a - w / 2 - m.a_start) / w;
        // Taking half a width off the centre gives the box's lower end, which must lie a whole
        // number of widths from the start: (5.003125 - 0.003125 - 4.8) / 0.00625 = 32. The 0.01
        // absorbs single precision rounding.
        const double ib = (c.b - w / 2 - m.b_start) / w;
        const double ic = (c.c - w / 2 - m.c_start) / w;
        const double ibeta = (c.ref_beta - fine / 2 - 110.0f * kRad) / fine;
        EXPECT_NEAR(ia, std::round(ia), 0.01);
        EXPECT_NEAR(ib, std::round(ib), 0.01);
        EXPECT_NEAR(ic, std::round(ic), 0.01);
        EXPECT_NEAR(ibeta, std::round(ibeta), 0.01);
    }
    // Every candidate was rejected: the initial references are back.
    EXPECT_EQ(run.blnk.cell_a, 100.0f);
    EXPECT_EQ(run.blnk.cell_b, 100.0f);
    EXPECT_EQ(run.blnk.cell_c, 100.0f);
    // The hook never writes ref_beta; the search sets it for a candidate and has to put it back
    // itself after a rejection.
    EXPECT_EQ(run.monoc12.ref_beta, 3.0f);
    const std::vector<int> counts = m.counts();
    ASSERT_EQ(counts.size(), 7u);
    // A box counted at level 7 is handed to the hook exactly once, and reaching level 7 means that
    // the six levels above were entered.
    EXPECT_EQ(counts[6], int(g_calls.size()));
    for (int L = 1; L < 7; ++L) EXPECT_GE(counts[L - 1], 1);
    for (const std::string& line : m.report())
        EXPECT_NE(line, " " + std::string(35, ' ') + std::string(9, '-'));
}

TEST(Monoc1, KeptCellBecomesProjectedReferenceAndItsNeighboursAreSkipped)
{
    MonoRun m("mono_keep");
    g_accept_calls = 1;
    m.search();
    korvex::Run& run = *m.t;
    ASSERT_GE(g_calls.size(), 1u);
    const Call kept = g_calls.front();
    // Back-multiplied by sin(ref_beta): the projected edges of the kept box.
    EXPECT_NEAR(run.blnk.cell_a, kept.a, 2e-5);
    EXPECT_NEAR(run.blnk.cell_c, kept.c, 2e-5);
    // b is not scaled by the sine, so it must match exactly. The projected edges pass through a
    // division and a multiplication, hence their 2e-5 tolerance.
    EXPECT_EQ(run.blnk.cell_b, kept.b);
    EXPECT_EQ(run.monoc12.ref_beta, kept.ref_beta);
    const float w = run.blnk.step_by_level[6];
    const float fine = run.monoc12.beta_step_fine;
    for (std::size_t i = 1; i < g_calls.size(); ++i) {
        const Call& c = g_calls[i];
        // Lower box ends are compared with the kept centre. A candidate is a neighbour only if all
        // four differences are small: 0.1 is 16 edge steps, and 0.009 rad (about 0.52 degrees) is
        // between 6 and 7 beta steps.
        const bool near = std::fabs(c.a - w / 2 - run.blnk.cell_a) < 0.1f &&
                          std::fabs(c.b - w / 2 - run.blnk.cell_b) < 0.1f &&
                          std::fabs(c.c - w / 2 - run.blnk.cell_c) < 0.1f &&
                          std::fabs(c.ref_beta - fine / 2 - run.monoc12.ref_beta) < 0.009f;
        EXPECT_FALSE(near) << "candidate " << i << " next to the kept cell";
    }
    int separators = 0;
    const auto lines = m.report();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == " " + std::string(35, ' ') + std::string(9, '-')) {
            ++separators;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1], "");
        }
    EXPECT_EQ(separators, 1);
}

TEST(Monoc1, PreviousPassLimitsSkipCoveredBoxes)
{
    {
        MonoRun m("mono_prev_covered");
        m.t.run->mono.mono_limited = 0;
        // The searched edges stay below 7, so limits of 10 cover all boxes, and these are skipped
        // before level 1 is counted.
        m.t.run->mono.mono_limits[1] = 10.0f;
        m.t.run->mono.mono_limits[2] = 10.0f;
        m.t.run->mono.mono_limits[3] = 10.0f;
        m.search();
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(m.counts(), std::vector<int>(7, 0));
    }
    {
        // A previous pass that stopped below b = 5: the true cell is searched.
        MonoRun m("mono_prev_partial");
        m.t.run->mono.mono_limited = 0;
        m.t.run->mono.mono_limits[1] = 10.0f;
        // One edge beyond its limit is enough to keep a box: b in [4.8, 5.2] reaches past 4.9.
        m.t.run->mono.mono_limits[2] = 4.9f;
        m.t.run->mono.mono_limits[3] = 10.0f;
        m.search();
        EXPECT_TRUE(m.found_true_cell());
    }
}

TEST(Monoc1, VolumeWindowBoundsTheSearch)
{
    // V of the true cell: a' b c' / sin(beta) = about 194.7 A^3.
    {
        MonoRun m("mono_vol_high");
        m.t.run->blnk.vol_high = 150.0f;
        m.search();
        // Smaller cells may still be handed over, so only the absence of the true cell is tested.
        EXPECT_FALSE(m.found_true_cell());
    }
    {
        MonoRun m("mono_vol_low");
        // Even the largest corner of the searched range, 6.8 * 5.6 * 6.0 / sin(115 deg) = about
        // 252, is below 300, so no candidate may appear at all.
        m.t.run->blnk.vol_low = 300.0f;
        m.search();
        EXPECT_TRUE(g_calls.empty());
    }
    {
        // vol_limit bounds the plain search only.
        MonoRun m("mono_vol_limit");
        m.t.run->blnk.vol_limit = 150.0f;
        m.t.run->blnk.extended_search = 1;
        m.search();
        EXPECT_TRUE(m.found_true_cell());
    }
}

// The true a' = 6.49 lies in the upper level-2 half [6.4, 6.6] of the box
// [6.2, 6.6]: with a limit of 6.75 on a = a'/sin(beta) the level-1 box
// passes (6.2/sin 110 = 6.60) but that half is left at level 2
// (6.4/sin 110 = 6.81).
TEST(Monoc1, LimitOnAActsAtLevelTwo)
{
    {
        MonoRun m("mono_amax_tight");
        m.a_start = 6.2f;
        m.n_a = 0;
        m.t.run->mono.mono_a_max = 6.75f;
        m.search();
        EXPECT_FALSE(m.found_true_cell());
        // Centres of boxes in the surviving lower half [6.2, 6.4] lie below 6.4.
        for (const Call& c : g_calls) EXPECT_LT(c.a, 6.4f);
        // The level-1 box was counted, so the limit took effect further down.
        EXPECT_GE(m.counts()[0], 1);
    }
    {
        MonoRun m("mono_amax_wide");
        m.a_start = 6.2f;
        m.n_a = 0;
        m.t.run->mono.mono_a_max = 7.5f;
        m.search();
        EXPECT_TRUE(m.found_true_cell());
    }
}

} // namespace
} // namespace korvex
