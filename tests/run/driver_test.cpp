// Search driver: volume domains (plain and density), stepwise tolerance of
// unindexed lines, harmonic check of the second line, refusal of unusable
// beta limits, monoclinic sweeps, triclinic segments, early stop.  The system
// searches are replaced by the driver's search hook, which records what each
// call sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/run_state.h"
#include "test_support.h"
#include "ui/window_kit.h"

namespace {

namespace fs = std::filesystem;
using korvex::test::read_lines;
using korvex::test::scratch_dir;

// Runs korvex::search_pass on a hand-made Run and checks which searches it asks for, over which
// volume domains and with which limits. The Driver fixture fills the run state, opens the reports
// in a scratch directory and installs record() as the search hook, which stores a Call per request
// and can act out a success by lowering blnk.vol_limit. A test picks systems with only(), changes
// inputs between SetUp and search_pass, then reads the calls, the report file and the window
// lines. The calls and the found_ variables are globals shared with the hook, so SetUp clears the
// calls and switches the acted success off.
constexpr double pi = 3.14159265358979323846;

// A copy of the limits at the moment of the call, needed because the driver changes them between
// calls. System 1 is cubic, 4 orthorhombic, 5 monoclinic and 6 triclinic. The order of the members
// is the order in which record() fills them.
struct Call {
    int system;
    float lo, hi;
    int n_tolerated;
    float a_max, b_max, c_max;
    float beta_min, beta_max;
    int mono_limited;
};

// In the order of the requests, which the tests on domain order rely on.
std::vector<Call> calls;
// A search of system `found_system` in the domain starting at `found_lo`
// acts as one that found a cell of volume `found_volume`.
int found_system = 0;
// Volumes start at 0, so -1 matches no domain.
float found_lo = -1.0f;
// Not reset by SetUp: it is read only when the system and the lower bound both match.
float found_volume = 0.0f;

// Stands in for a system search. Lowering vol_limit is its one effect on the run, so that is how
// the driver learns of a solution.
void record(korvex::Run& run, int system)
{
    calls.push_back({system, run.blnk.vol_low, run.blnk.vol_high, run.blnk.n_tolerated,
                     run.amaxdd.a_max, run.run_input.b_max, run.run_input.c_max,
                     run.run_input.beta_min, run.run_input.beta_max, run.mono.mono_limited});
    // The bounds are compared as exact floats: found_lo must be the very value the driver
    // computes, such as 400.0f, or no solution is acted out.
    if (system == found_system && run.blnk.vol_low == found_lo) run.blnk.vol_limit = found_volume;
}

// Observed lines given as d-spacings, stored as a 2-theta table with an
// error of 0.03 degree on every line (Cu K-alpha1-like wavelength 1.5406).
void set_lines(korvex::Run& run, const std::vector<double>& d)
{
    // The line arrays are filled from index 1, and slot 0 is left alone. A second call with fewer
    // lines leaves the older entries in the slots behind them, so the counts set at the end mark
    // where the table stops.
    auto& b = run.blnk;
    const double wave = run.run_input.wave;
    int i = 0;
    for (double di : d) {
        ++i;
        // Each d must be at least half the wavelength, about 0.77, or asin has no value.
        const double theta = std::asin(wave / (2.0 * di));
        b.d_obs[i] = static_cast<float>(di);
        b.tth_obs[i] = static_cast<float>(2.0 * theta * 180.0 / pi);
        b.q_obs[i] = static_cast<float>(1.0 / (di * di));
        // Bragg's law differentiated: dd = d * dtheta / tan(theta), where the factor 0.5 turns the
        // 2-theta error into one in theta. For d = 10 this gives about 0.034, and dq = 2 dd / d^3
        // is about 6.8e-5.
        const double dd = di * 0.03 * pi / 180.0 * 0.5 / std::tan(theta);
        b.dd_obs[i] = static_cast<float>(dd);
        b.dq_obs[i] = static_cast<float>(2.0 * dd / (di * di * di));
    }
    // The three line counts start equal; a test that needs them to differ sets one afterwards.
    b.n_lines = b.n_read = i;
    run.jcount.n_merit = i;
}

const std::vector<double> ten_lines = {10.0, 7.7, 6.1, 5.3, 4.4, 3.9, 3.3, 2.9, 2.6, 2.2};

struct Driver : ::testing::Test {
    korvex::test::TestRun t;
    fs::path dir;

    korvex::Run& run() { return *t; }

    // The framework calls this before each test, and UnusableBetaLimitsSkipTheMonoclinicSearch
    // calls it again for each of its cases. An input that a test changes has to be set here, or
    // the change carries over to the next case.
    void SetUp() override
    {
        calls.clear();
        found_system = 0;
        found_lo = -1.0f;
        dir = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        korvex::Run& r = *t;
        auto& in = r.run_input;
        in.data_kind = 2;
        in.wave = 1.5406f;
        in.pos_error = 0.03f;
        in.vol_min = 0.0f;
        in.vol_max = 2500.0f;
        in.beta_min = 90.0f;
        in.beta_max = 125.0f;
        in.b_max = in.c_max = 25.0f;
        r.amaxdd.a_max = 25.0f;
        r.vpi = 4.0f * std::atan(1.0f);
        // The factor is 1/180, so this is pi / 180 and needs vpi set first; half_wave below
        // depends on in.wave in the same way.
        r.blnk.rad_per_deg = 0.0055555557f * r.vpi;
        r.blnk.deg_per_rad = 180.0f / r.vpi;
        r.blnk.half_wave = 0.5f * in.wave;
        r.blnk.step0 = 0.4f;
        r.blnk.q_scale = 1.0e8f;
        r.jcount.tth_tolerance = 0.045f;
        r.jcount.fom_min = 10.0f;
        r.i_optimiz.max_tolerated = 1;
        r.blnk.n_tolerated = 1;
        r.namfil = (dir / "x.kvx").string();
        r.win.work_dir = dir.string() + "/";
        r.win.file_base = "x";
        r.win.settings_path = (dir / "redazer04.ini").string();
        r.zero_passes.n_passes = 1;
        ASSERT_EQ(r.report.open((dir / "x.ind").string()), 0);
        ASSERT_EQ(r.summary.open((dir / "x.ucp").string()), 0);
        set_lines(r, ten_lines);
        r.search_hook = record;
    }

    // Writes all six flags, so a system left on by an earlier choice goes off.
    void only(int cubic, int tet, int hex, int ortho, int mono, int tric)
    {
        auto& in = run().run_input;
        in.search_cubic = cubic;
        in.search_tetragonal = tet;
        in.search_hexagonal = hex;
        in.search_orthorhombic = ortho;
        in.search_monoclinic = mono;
        in.search_triclinic = tric;
    }

    // The flush comes first because text still in the buffer would be missing from the file that
    // is read back.
    std::vector<std::string> report()
    {
        run().report.flush();
        return read_lines(dir / "x.ind");
    }

    // Counts the lines that contain the text, not its occurrences, and reads the file anew at each
    // call.
    int count_report(const std::string& text)
    {
        int n = 0;
        for (const auto& l : report())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    // Looks through all the lines the window kit has gathered since they were last cleared.
    bool window_has(const std::string& text)
    {
        for (const auto& l : t.kit.lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Keeps the order of the calls, so index 0 is the first domain asked for in that system.
    std::vector<Call> calls_of(int system)
    {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.system == system) out.push_back(c);
        return out;
    }
};

TEST_F(Driver, PlainOrthorhombicDomainsStepBy400UpToTheMaximumVolume)
{
    only(0, 0, 0, 1, 0, 0);
    korvex::search_pass(run(), 1);
    const auto c = calls_of(4);
    // Six whole steps of 400 reach 2400, and the seventh domain is the 100 left over. The hook
    // finds nothing, so each of the seven must also report NO SOLUTION.
    const float bounds[8] = {0, 400, 800, 1200, 1600, 2000, 2400, 2500};
    ASSERT_EQ(c.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(c[i].lo, bounds[i]);
        EXPECT_FLOAT_EQ(c[i].hi, bounds[i + 1]);
    }
    EXPECT_EQ(count_report("NO SOLUTION"), 7);
    EXPECT_EQ(count_report("VOLUME DOMAIN BEING SCANNED :"), 7);
    EXPECT_EQ(count_report("END OF SEARCH FOR ORTHORHOMBIC SOLUTION(S)"), 1);
}

TEST_F(Driver, SolutionEndsTheSystemAndLowersTheDomainsOfTheNextOnes)
{
    only(0, 0, 0, 1, 1, 0);
    found_system = 4;
    found_lo = 400.0f;
    found_volume = 650.0f;
    korvex::search_pass(run(), 1);
    const auto ortho = calls_of(4);
    ASSERT_EQ(ortho.size(), 2u); // 0-400, then 400-800 where the cell is found
    // One failure comes from 0-400. The monoclinic calls all fail too, since the hook acts out a
    // solution for system 4 alone.
    EXPECT_EQ(count_report("NO SOLUTION"), 1 + static_cast<int>(calls_of(5).size()));
    const auto mono = calls_of(5);
    ASSERT_FALSE(mono.empty());
    // The volume found, 650, now takes the place of vol_max = 2500. The limits are swept more than
    // once, so the bound is checked on each call.
    for (const auto& m : mono) EXPECT_LE(m.hi, 650.0f);
    EXPECT_FLOAT_EQ(mono[0].lo, 0.0f);
    EXPECT_FLOAT_EQ(mono[0].hi, 400.0f);
    EXPECT_FLOAT_EQ(mono[1].lo, 400.0f);
    EXPECT_FLOAT_EQ(mono[1].hi, 650.0f);
    EXPECT_TRUE(window_has("--- TIME FOR SEARCH DOWN TO ORTHORHOMBIC SYMMETRY:"));
}

TEST_F(Driver, DensityGivesOneDomainPerNumberOfFormulaUnits)
{
    only(1, 0, 0, 0, 0, 0);
    auto& in = run().run_input;
    in.mol_weight = 100.0f;
    in.density = 2.0f;
    in.density_error = 0.1f;
    korvex::search_pass(run(), 1);
    // Volume per formula unit: 100 * 1.6604317 / (2.0 +- 0.1).
    const double vz_min = 166.04317 / 2.1, vz_max = 166.04317 / 1.9;
    EXPECT_NEAR(vz_min, 79.07, 0.005);
    EXPECT_NEAR(vz_max, 87.39, 0.005);
    const auto c = calls_of(1);
    ASSERT_GE(c.size(), 2u);
    EXPECT_NEAR(c[0].lo, vz_min, 1e-3);
    EXPECT_NEAR(c[0].hi, vz_max, 1e-3);
    EXPECT_NEAR(c[1].lo, 2 * vz_min, 1e-3);
    EXPECT_NEAR(c[1].hi, 2 * vz_max, 1e-3);
    // From ten formula units on, the raw ranges overlap: ten end at about 874, eleven would start
    // at about 870. The lower bound must then be lifted to the end of the domain before.
    for (std::size_t i = 1; i < c.size(); ++i) {
        EXPECT_GE(c[i].lo, c[i - 1].hi - 1e-3f); // domains never overlap
        EXPECT_LE(c[i].hi, 2500.0f);
    }
    EXPECT_EQ(count_report("MOLECULAR WEIGHT ="), 1);
}

TEST_F(Driver, DensityWithoutErrorFallsBackToPlainVolumes)
{
    only(1, 0, 0, 1, 0, 0);
    auto& in = run().run_input;
    in.mol_weight = 100.0f;
    in.density = 2.0f;
    // A zero error switches the density off although weight and density are given. Cubic then gets
    // the whole range as one domain, while orthorhombic goes back to steps of 400.
    in.density_error = 0.0f;
    korvex::search_pass(run(), 1);
    const auto cubic = calls_of(1);
    ASSERT_EQ(cubic.size(), 1u);
    EXPECT_FLOAT_EQ(cubic[0].lo, 0.0f);
    EXPECT_FLOAT_EQ(cubic[0].hi, 2500.0f);
    EXPECT_EQ(calls_of(4).size(), 7u);
    EXPECT_EQ(count_report("MOLECULAR WEIGHT ="), 0);
}

TEST_F(Driver, StepwiseToleranceCallsEachSearchOncePerCount)
{
    only(1, 1, 1, 0, 0, 1);
    // The driver's count runs from 1 to max_tolerated and the report prints one less: 1, 2 and 3
    // appear as 0, 1 and 2 unindexed lines.
    run().run_input.n_impurity = -2;
    run().i_optimiz.max_tolerated = 3;
    run().run_input.vol_max = 300.0f; // one domain per system
    korvex::search_pass(run(), 1);
    for (int system : {1, 2, 3}) {
        const auto c = calls_of(system);
        ASSERT_EQ(c.size(), 3u) << "system " << system;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i].n_tolerated, i + 1);
    }
    // Triclinic does not step: a call there carries the full count at once.
    for (const auto& c : calls_of(6)) EXPECT_EQ(c.n_tolerated, 3);
    const auto lines = report();
    std::vector<std::string> counts;
    for (const auto& l : lines)
        if (l.find(" NUMBER OF UNINDEXED LINES =") != std::string::npos) counts.push_back(l);
    // Three systems times three counts; the triclinic search adds no such line.
    ASSERT_EQ(counts.size(), 9u);
    EXPECT_EQ(counts[0], "      NUMBER OF UNINDEXED LINES =  0");
    EXPECT_EQ(counts[1], "      NUMBER OF UNINDEXED LINES =  1");
    EXPECT_EQ(counts[2], "      NUMBER OF UNINDEXED LINES =  2");
    EXPECT_TRUE(window_has("      NUMBER OF UNINDEXED LINES =  2"));
}

TEST_F(Driver, SecondLineAnOrderOfTheFirstLeavesTheLinesToIndex)
{
    only(1, 0, 0, 0, 0, 0);
    set_lines(run(), {10.0, 5.0, 4.4, 3.9, 3.3, 2.9, 2.6});
    // Replaces the errors that set_lines derived, about 0.034 for d = 10, by the same small value
    // on both lines. The ratio 10.0 / 5.0 is exactly 2, so it holds at any error.
    run().blnk.dd_obs[1] = run().blnk.dd_obs[2] = 0.01f;
    korvex::search_pass(run(), 1);
    auto& b = run().blnk;
    // Seven lines become six: 4.4 to 2.6 each move up one slot, and 5.0 goes to slot 7, just past
    // n_lines.
    EXPECT_EQ(b.n_lines, 6);
    EXPECT_FLOAT_EQ(b.d_obs[2], 4.4f);
    EXPECT_FLOAT_EQ(b.d_obs[6], 2.6f);
    EXPECT_FLOAT_EQ(b.d_obs[7], 5.0f); // the former second line, just after the lines to index
    EXPECT_EQ(run().nkl, 1);
    EXPECT_EQ(calls_of(1).size(), 1u);
}

TEST_F(Driver, ThreeToTwoRelationClearsNkl)
{
    only(1, 0, 0, 0, 0, 0);
    // 6.0 / 4.0 is exactly 3 / 2. The second line is set aside here as well, but nkl ends as 0,
    // where the 2 to 1 case gives 1.
    set_lines(run(), {6.0, 4.0, 3.7, 3.3, 2.9, 2.6, 2.3});
    run().blnk.dd_obs[1] = run().blnk.dd_obs[2] = 0.01f;
    korvex::search_pass(run(), 1);
    EXPECT_EQ(run().nkl, 0);
    EXPECT_EQ(run().blnk.n_lines, 6);
    EXPECT_FLOAT_EQ(run().blnk.d_obs[2], 3.7f);
}

TEST_F(Driver, HarmonicCheckLeavingFewerThanFiveLinesEndsThePass)
{
    // All six systems are on, so an empty call list shows that the pass ended before the first of
    // them.
    only(1, 1, 1, 1, 1, 1);
    set_lines(run(), {10.0, 5.0, 4.4, 3.9, 3.3});
    run().blnk.dd_obs[1] = run().blnk.dd_obs[2] = 0.01f;
    korvex::search_pass(run(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(run().blnk.n_lines, 4);
    EXPECT_EQ(count_report("EXPERIMENTAL ERROR TOO LARGE !"), 1);
    EXPECT_EQ(count_report("LINES LEFT TO INDEX (AT LEAST 5 NEEDED)"), 1);
    EXPECT_TRUE(window_has(" EXPERIMENTAL ERROR TOO LARGE !"));
    EXPECT_TRUE(window_has(" 4 LINES LEFT TO INDEX (AT LEAST 5 NEEDED) !"));
    // The report's header still goes to the final report.
    EXPECT_EQ(run().solut.sol_start[0], run().report.size());
}

TEST_F(Driver, UnusableBetaLimitsSkipTheMonoclinicSearch)
{
    struct Case {
        float beta_min, beta_max;
        bool searched;
    };
    const Case cases[] = {
        {80.0f, 120.0f, false},  // degrees below 90: read as radians
        {95.0f, 185.0f, false},  // beta max beyond 180 degrees
        {120.0f, 100.0f, false}, // beta min above beta max
        {95.0f, 125.0f, true},
        {1.7f, 2.1f, true}, // radians
    };
    for (const auto& c : cases) {
        // Starts each case with no calls, fresh inputs and reopened reports; without it the calls
        // of an earlier case would count as a search in this one.
        SetUp();
        only(0, 0, 0, 0, 1, 0);
        run().run_input.beta_min = c.beta_min;
        run().run_input.beta_max = c.beta_max;
        run().run_input.vol_max = 300.0f;
        korvex::search_pass(run(), 1);
        EXPECT_EQ(!calls_of(5).empty(), c.searched) << c.beta_min << " " << c.beta_max;
        EXPECT_EQ(window_has("THE MONOCLINIC SEARCH IS SKIPPED !"), !c.searched)
            << c.beta_min << " " << c.beta_max;
        EXPECT_EQ(count_report("THE MONOCLINIC SEARCH IS SKIPPED !"), c.searched ? 0 : 1);
        if (c.searched) {
            const auto m = calls_of(5);
            // The hook sees beta in radians. A limit in degrees must have been converted, 95 to
            // about 1.658, while 1.7 must come through unchanged.
            EXPECT_NEAR(m[0].beta_min, c.beta_min > 89 ? c.beta_min * pi / 180 : c.beta_min, 1e-5);
        }
        // SetUp does not clear the window, so the message of a skipped case would otherwise be
        // found again in the next one.
        t.kit.lines.clear();
    }
}

TEST_F(Driver, MonoclinicLimitsGrowBy8UntilTheFullLimits)
{
    only(0, 0, 0, 0, 1, 0);
    run().run_input.vol_max = 300.0f; // one domain per sweep
    korvex::search_pass(run(), 1);
    const auto m = calls_of(5);
    ASSERT_GE(m.size(), 2u);
    const double s = std::sin(pi / 2); // beta min = 90 degrees
    const double full = 25.0 * s;
    // First sweep: reduced limits from the second line, y = 2 / sqrt(Q2 - dQ2) + 0.5.
    const auto& b = run().blnk;
    // With d = 7.7 for the second line y is about 15.94, and as s is 1 the limits on a and b go
    // 15.94, 23.94, 25: the last step is cut at the full limit.
    const double y = 2.0 / std::sqrt(double(b.q_obs[2]) - b.dq_obs[2]) + 0.5;
    EXPECT_NEAR(m[0].a_max, std::min(y * s, full), 1e-3);
    EXPECT_NEAR(m[0].b_max, std::min(y, 25.0), 1e-3);
    EXPECT_EQ(m[0].mono_limited, 1);
    for (std::size_t i = 1; i < m.size(); ++i) {
        EXPECT_NEAR(m[i].a_max, std::min(m[i - 1].a_max + 8.0, full), 1e-3);
        EXPECT_NEAR(m[i].b_max, std::min(m[i - 1].b_max + 8.0, 25.0), 1e-3);
        EXPECT_EQ(m[i].mono_limited, 0);
    }
    EXPECT_NEAR(m.back().a_max, full, 1e-4);
    EXPECT_NEAR(m.back().b_max, 25.0, 1e-4);
    EXPECT_NEAR(m.back().c_max, full, 1e-4);
    // Each sweep after the first announces itself once.
    EXPECT_EQ(count_report("EXTENSION OF THE SEARCH OF MONOCLINIC SOLUTION(S)"),
              static_cast<int>(m.size()) - 1);
}

TEST_F(Driver, MonoclinicSweepsEndWhenCIsHeldBelowItsLimitByA)
{
    only(0, 0, 0, 0, 1, 0);
    run().amaxdd.a_max = 12.0f;
    // c may not exceed a, so with a at most 12 it never gets to 20. Sweeps that went on until c
    // reached its own limit would not end, hence the bound on their number below.
    run().run_input.c_max = 20.0f;
    run().run_input.vol_max = 300.0f;
    korvex::search_pass(run(), 1);
    const auto m = calls_of(5);
    ASSERT_FALSE(m.empty());
    EXPECT_LT(m.size(), 10u);
    EXPECT_NEAR(m.back().a_max, 12.0, 1e-4);
    EXPECT_NEAR(m.back().c_max, 12.0, 1e-4); // held at a
}

TEST_F(Driver, TriclinicSegmentsAroundTheVolumeEstimate)
{
    only(0, 0, 0, 0, 0, 1);
    // The central segment runs from 0.7 to 1.3 times the estimate: 350 to 650.
    run().blnk.v_estimate = 500.0;
    korvex::search_pass(run(), 1);
    const auto c = calls_of(6);
    // Central [350, 650] whole; upper [650, 2500] by 400; lower [0, 350] by 200.
    const float expect[][2] = {{350, 650},   {650, 1050},  {1050, 1450}, {1450, 1850},
                               {1850, 2250}, {2250, 2500}, {0, 200},     {200, 350}};
    ASSERT_EQ(c.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(c[i].lo, expect[i][0], 1e-3) << i;
        EXPECT_NEAR(c[i].hi, expect[i][1], 1e-3) << i;
    }
}

TEST_F(Driver, TriclinicEstimateOutsideTheLimitsScansTheWholeRangeBy400)
{
    only(0, 0, 0, 0, 0, 1);
    run().blnk.v_estimate = 5000.0; // 0.7 V above the maximum volume
    korvex::search_pass(run(), 1);
    // 0.7 times 5000 is 3500, beyond the 2500 allowed, so there is no central segment and the
    // steps start from 0.
    const auto c = calls_of(6);
    const float bounds[8] = {0, 400, 800, 1200, 1600, 2000, 2400, 2500};
    ASSERT_EQ(c.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(c[i].lo, bounds[i]);
        EXPECT_FLOAT_EQ(c[i].hi, bounds[i + 1]);
    }
}

TEST_F(Driver, TriclinicDensityDomainsNearTheEstimateFirstThenEveryOtherZOnce)
{
    only(0, 0, 0, 0, 0, 1);
    auto& in = run().run_input;
    in.mol_weight = 100.0f;
    in.density = 2.0f;
    in.density_error = 0.1f;
    // Z = 2 ends at about 174.8 and Z = 5 starts at about 395.3, which leaves Z = 3 and 4 as the
    // ones touching the first sweep.
    run().blnk.v_estimate = 300.0; // first sweep over [210, 390]
    korvex::search_pass(run(), 1);
    const double vz_min = 166.04317 / 2.1, vz_max = 166.04317 / 1.9;
    const auto c = calls_of(6);
    // Z = 3 and 4 overlap [210, 390]; then Z = 1, 2 and from 5 on.
    const int z_order[] = {3, 4, 1, 2, 5, 6};
    ASSERT_GE(c.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(c[i].lo, z_order[i] * vz_min, 1e-3) << i;
        EXPECT_NEAR(c[i].hi, z_order[i] * vz_max, 1e-3) << i;
    }
    // Whole lines are compared, so a longer line that contains the heading does not count. One
    // heading is due per domain.
    int triclinic_lines = 0;
    for (const auto& l : t.kit.lines)
        if (l == "        TRICLINIC SYSTEM") ++triclinic_lines;
    EXPECT_EQ(triclinic_lines, static_cast<int>(c.size()));

    // The first sweep ends at Z = 5, whose domain starts above 390 and is
    // not scanned there; the second sweep takes it up, so that every Z
    // domain of [vol_min, vol_max] is scanned once and only once.  The
    // domains of Z = 1, 2, ... up to vol_max = 2500 start at the end of the
    // one before when they overlap.
    std::vector<std::pair<double, double>> domains;
    double prev_hi = 0.0;
    for (int z = 1; z <= 50; ++z) {
        // The lower bound must be taken before prev_hi moves on to this Z, as it needs the end of
        // the domain before.
        const double lo = std::max(z * vz_min, prev_hi);
        prev_hi = z * vz_max;
        domains.emplace_back(lo, std::min(prev_hi, 2500.0));
        if (prev_hi >= 2500.0) break;
    }
    // 28 units end at about 2447 and 29 at about 2534, so the 29th domain is the first to reach
    // 2500 and is cut there.
    ASSERT_EQ(domains.size(), 29u);
    std::vector<int> order;
    for (const auto& call : c) {
        // Zero stands for a call that fits no domain and makes the comparison of the orders fail.
        // The tolerance of 0.05 takes up float rounding and is far below the spacing of the
        // domains.
        int z = 0;
        for (size_t i = 0; i < domains.size(); ++i)
            if (std::fabs(call.lo - domains[i].first) < 0.05 && std::fabs(call.hi - domains[i].second) < 0.05)
                z = static_cast<int>(i) + 1;
        order.push_back(z);
    }
    std::vector<int> expected = {3, 4, 1, 2};
    for (int z = 5; z <= 29; ++z) expected.push_back(z);
    EXPECT_EQ(order, expected);
}

TEST_F(Driver, TriclinicStopsAtTheFirstDomainWithASolution)
{
    only(0, 0, 0, 0, 0, 1);
    run().blnk.v_estimate = 500.0;
    found_system = 6;
    // The second segment, 650 to 1050, holds the cell, so the central one is scanned without
    // success first and the other six are never asked for.
    found_lo = 650.0f;
    found_volume = 700.0f;
    korvex::search_pass(run(), 1);
    EXPECT_EQ(calls_of(6).size(), 2u);
}

TEST_F(Driver, TooManyToleratedLinesStopsTheRunWithTheFinalReport)
{
    only(1, 0, 0, 0, 0, 0);
    // Replaces the ten set by set_lines. Three tolerated lines out of three is the limiting case:
    // equality is enough to stop the run.
    run().jcount.n_merit = 3;
    run().i_optimiz.max_tolerated = 3;
    bool ended = false;
    try {
        korvex::search_pass(run(), 1);
    } catch (const korvex::ProgramEnd&) {
        ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(calls.empty());
    // Read straight from disk without the flush in report(): both files must be complete by the
    // time the exception leaves search_pass.
    const auto ind = read_lines(dir / "x.ind");
    const auto ord = read_lines(dir / "x.ord");
    ASSERT_GE(ind.size(), 2u);
    EXPECT_EQ(ind[ind.size() - 2], " The number of tolerated lines is equal or greater than");
    EXPECT_EQ(ind.back(), " the number of input lines !!");
    EXPECT_EQ(ord, ind); // the whole report is its header
}

} // namespace
