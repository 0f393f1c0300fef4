// Triclinic search driver, relations and final stage.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "tric_fixture.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

// a = 10, b = 8.5, c = 7 A, alpha = 85, beta = 100, gamma = 105 deg: lines 1
// and 2 are 100 and 010, 1-10 and 110 are lines 3 and 6, D > 0 and F > 0.
const tric_test::Recip cell = tric_test::recip_of(10.0, 8.5, 7.0, 85.0, 100.0, 105.0);
const double cell_volume = [] {
    const double r = std::acos(-1.0) / 180.0;
    const double ca = std::cos(85 * r), cb = std::cos(100 * r), cg = std::cos(105 * r);
    return 10.0 * 8.5 * 7.0 * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}();

void setup(Run& run, int n_lines = 20)
{
    tric_test::load_pattern(run, cell, n_lines, 3.0e-5);
    run.npos_ref.copy_lists = 1;
}

// What the refinement would decide, as seen by the search.
struct HookLog {
    int calls = 0;
    int accepted = 0;
    bool accept_true_cell = true;
    std::vector<std::vector<float>> cells;
    std::vector<int> copy_lists;
};
HookLog hook_log;

bool near_true_cell(const Run& run)
{
    const double tol = 4.0e-4;
    return std::fabs(run.blnk.cell_a - cell.A) < tol && std::fabs(run.blnk.cell_b - cell.B) < tol &&
           std::fabs(run.blnk.cell_c - cell.C) < tol &&
           std::fabs(std::fabs(run.ddeeff.cand_def[1]) - std::fabs(cell.D)) < tol &&
           std::fabs(std::fabs(run.ddeeff.cand_def[2]) - std::fabs(cell.E)) < tol &&
           std::fabs(std::fabs(run.ddeeff.cand_def[3]) - std::fabs(cell.F)) < tol;
}

void judge_hook(Run& run, int system, int nparam)
{
    EXPECT_EQ(system, 6);
    EXPECT_EQ(nparam, 6);
    ++hook_log.calls;
    hook_log.cells.push_back({run.tr.tric_candidate[1], run.tr.tric_candidate[2], run.tr.tric_candidate[3],
                              run.tr.tric_candidate[4], run.tr.tric_candidate[5], run.tr.tric_candidate[6]});
    hook_log.copy_lists.push_back(run.npos_ref.copy_lists);
    if (hook_log.accept_true_cell && near_true_cell(run)) {
        ++hook_log.accepted;
        run.baf.merit = 50.0f;
        run.blnk.vol_limit = static_cast<float>(cell_volume);
    } else {
        run.baf.merit = -1000.0f;
    }
}

void accept_all_hook(Run& run, int, int)
{
    ++hook_log.calls;
    run.baf.merit = 20.0f;
}

void reject_all_hook(Run& run, int, int)
{
    ++hook_log.calls;
    hook_log.copy_lists.push_back(run.npos_ref.copy_lists);
    run.baf.merit = -1000.0f;
}

// The F loop passes over a run of boxes that fail the volume test without
// their E-feasibility test when the run's largest F upper bound has
// F^2 < 4AC and D^2 <= 4AB (A, B, C at their lower bounds): the test must
// then never end the loop (return -1) for a box of the run.  Random A..E
// boxes, F on the level-1 grid from 0 to beyond 2 sqrt(AC); the test ends
// loops often enough elsewhere for the rule to matter.
TEST(TricEFeasible, NoStopWhereTheFLoopPassesOverIt)
{
    test::TestRun t;
    korvex::Run& run = *t;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float step = 0.0027f;
    int stops = 0, boxes_passed_over = 0;
    for (int n = 0; n < 4000; ++n) {
        float lo[7] = {}, hi[7] = {};
        const float w = n % 2 ? 0.0027f : 0.0004f;
        for (int p = tp_a; p <= tp_c; ++p) {
            lo[p] = 0.004f + 0.1f * u(rng);
            hi[p] = lo[p] + w;
        }
        const float d_reach = 2.4f * std::sqrt(lo[tp_a] * lo[tp_b]);
        lo[tp_d] = d_reach * (2.0f * u(rng) - 1.0f);
        hi[tp_d] = lo[tp_d] + w;
        lo[tp_e] = 2.0f * std::sqrt(lo[tp_b] * lo[tp_c]) * u(rng);
        hi[tp_e] = lo[tp_e] + w;
        const int n_f = static_cast<int>(2.4f * std::sqrt(lo[tp_a] * lo[tp_c]) / step);
        const float dM = std::max(std::fabs(lo[tp_d]), std::fabs(hi[tp_d]));
        const bool d_in = !(4.0f * lo[tp_a] * lo[tp_b] < dM * dM);
        for (int j = 0; j <= n_f; ++j) {
            lo[tp_f] = static_cast<float>(j) * step;
            hi[tp_f] = lo[tp_f] + step;
            const int verdict = tric_e_feasible(run, lo, hi);
            if (verdict == -1) ++stops;
            // Any run that ends at or after this box and whose last upper F
            // bound stays inside would pass over this box: its F_hi is at
            // least this box's, so checking this box's own bound is the
            // strictest case.
            if (d_in && !(4.0f * lo[tp_a] * lo[tp_c] <= hi[tp_f] * hi[tp_f])) {
                ++boxes_passed_over;
                ASSERT_NE(verdict, -1) << "box " << n << " F box " << j;
            }
        }
    }
    EXPECT_GT(stops, 1000);
    EXPECT_GT(boxes_passed_over, 10000);
}

TEST(Triclini1, HypothesisOrderFollowsNkl)
{
    // The order for nkl != 0 and nkl = 0, as the hypothesis table gives it.
    const int expect_1[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const int expect_0[15] = {0, 3, 4, 9, 11, 1, 2, 5, 6, 7, 8, 10, 12, 13, 14};
    for (int nkl : {1, 0}) {
        test::TestRun t;
        korvex::Run& run = *t;
        setup(run);
        run.nkl = nkl;
        run.affpar_hook = reject_all_hook;
        hook_log = HookLog{};
        // A window far above the cell's volume: every box is dropped.
        float v_lo = 5000.0f, v_hi = 5400.0f;
        run.blnk.vol_limit = 6000.0f;
        triclini1(run, v_lo, v_hi);
        ASSERT_EQ(run.tr.n_hyp_tried, 14);
        for (int k = 1; k <= 14; ++k) {
            EXPECT_EQ(run.tr.hyp_order[k], nkl == 0 ? expect_0[k] : expect_1[k]) << "position " << k;
            EXPECT_EQ(tric_hypothesis_at(nkl, k), nkl == 0 ? expect_0[k] : expect_1[k]);
        }
        EXPECT_EQ(hook_log.calls, 0);
        // Closing lines: seven counters (copy_lists is 1).
        ASSERT_GE(t.kit.lines.size(), 2u);
        EXPECT_EQ(t.kit.lines[t.kit.lines.size() - 2],
                  std::string(20, ' ') + "ITERATION NUMBER AT EACH DICHOTOMY LEVEL :");
        std::string counts = std::string(12, ' ');
        for (int i = 0; i < 7; ++i) counts += std::string(9, ' ') + "0";
        EXPECT_EQ(t.kit.lines.back(), counts);
        // v_hi lowered to vol_limit only when that is smaller.
        EXPECT_FLOAT_EQ(v_hi, 5400.0f);
    }
}

TEST(Relspe, PairsOfTheFirstFourLinesNeedHPlusKAtMostThree)
{
    // A = B = 0.005 exactly: S(2,2) = 0.04 lies between two lines placed
    // symmetrically around it; no other (h, k) finds a pair (checked by
    // hand for these lines).
    struct Fixture {
        std::vector<float> q;
        int expect_relations;
    };
    const std::vector<Fixture> fixtures = {
        // Pair (2, 3) around 0.04: not recorded (h + k = 4, i < 5).
        {{0.0123f, 0.0371f, 0.0429f, 0.0583f, 0.0617f, 0.0771f, 0.0938f, 0.1187f}, 0},
        // Pair (5, 6) around 0.04: recorded.
        {{0.0123f, 0.0188f, 0.0262f, 0.0331f, 0.0371f, 0.0429f, 0.0583f, 0.0771f}, 1},
    };
    for (const Fixture& f : fixtures) {
        test::TestRun t;
        korvex::Run& run = *t;
        const int n = static_cast<int>(f.q.size());
        for (int i = 1; i <= n; ++i) {
            run.blnk.q_obs[i] = f.q[i - 1];
            run.blnk.dq_obs[i] = 1.0e-5f;
        }
        run.blnk.n_lines = n;
        TricState& tr = run.tr;
        tr.a_lo = tr.a_hi = tr.b_lo = tr.b_hi = 0.005f;
        tr.a_centre = tr.b_centre = 0.005f;
        tr.n_relations = 0;
        tr.d_scan_flag = 1;
        relspe(run);
        ASSERT_EQ(tr.n_relations, f.expect_relations);
        if (f.expect_relations == 1) {
            // D = ((q6 - q5)/2)/h/k with h = k = 2, tolerance (e5 + e6)/2.
            EXPECT_NEAR(tr.rel_d_lo[1], 0.000725 - 1.0e-5, 1.0e-7);
            EXPECT_NEAR(tr.rel_d_hi[1], 0.000725 + 1.0e-5, 1.0e-7);
            // hk0 of the relation's cell (A = B = 0.005, D = 0.000725)
            // explain lines 5 and 6 only: line 1 is passed over, line 2
            // (0.0188) is the second unexplained line.
            EXPECT_FLOAT_EQ(tr.rel_q_limit[1], 0.0188f);
            EXPECT_EQ(tr.d_scan_flag, 0);
        } else {
            EXPECT_EQ(tr.d_scan_flag, 1);
        }
    }
}

TEST(Relspe, RelationArraysAreBounded)
{
    // Wide A and B intervals make nearly every pair of 50 evenly spaced
    // lines compatible: far more than 150 relations.
    test::TestRun t;
    korvex::Run& run = *t;
    for (int i = 1; i <= 50; ++i) {
        run.blnk.q_obs[i] = 0.001f * static_cast<float>(i);
        run.blnk.dq_obs[i] = 1.0e-5f;
    }
    run.blnk.n_lines = 50;
    TricState& tr = run.tr;
    tr.a_lo = tr.b_lo = 0.0f;
    tr.a_hi = tr.b_hi = 1.0f;
    tr.a_centre = tr.b_centre = 0.0015f;
    relspe(run);
    EXPECT_EQ(tr.n_relations, tric_max_relations);
    EXPECT_GT(tr.relations_dropped, 0);
}

TEST(Triclini1, RelationRunThatFindsTheCellSuppressesTheRelationFreeRun)
{
    int runs_with_cell = -1;
    for (bool accept : {true, false}) {
        test::TestRun t;
        korvex::Run& run = *t;
        setup(run);
        run.affpar_hook = judge_hook;
        hook_log = HookLog{};
        hook_log.accept_true_cell = accept;
        float v_lo = 400.0f, v_hi = 800.0f;
        run.blnk.vol_limit = 2500.0f;
        tric_init(run, v_lo, v_hi);
        tric_run_hypothesis(run, 1, v_hi);
        const TricState& tr = run.tr;
        if (accept) {
            // relspe found the 1-10 / 110 pair with the cell's D.
            bool has_true_d = false;
            for (int r = 1; r <= tr.n_relations; ++r)
                if (tr.rel_d_lo[r] <= cell.D && cell.D <= tr.rel_d_hi[r]) has_true_d = true;
            EXPECT_TRUE(has_true_d);
            EXPECT_GE(hook_log.accepted, 1);
            EXPECT_EQ(tr.found_flag, 1);
            runs_with_cell = tr.n_dichotomy_runs;
            EXPECT_GE(runs_with_cell, 1);
            // The accepted cell lowered the volume limit and v_hi with it.
            EXPECT_FLOAT_EQ(v_hi, static_cast<float>(cell_volume));
            EXPECT_FLOAT_EQ(tr.v_ceiling_sq, static_cast<float>(cell_volume) * static_cast<float>(cell_volume));
        } else {
            EXPECT_EQ(tr.found_flag, 0);
            EXPECT_EQ(tr.n_dichotomy_runs, runs_with_cell + 1);
            EXPECT_EQ(tr.n_relations, 0); // cleared for the relation-free run
            EXPECT_EQ(tr.d_scan_flag, 1);
        }
    }
}

TEST(Triclini1, AcceptedCellEndsTheHypothesisLoop)
{
    test::TestRun t;
    korvex::Run& run = *t;
    setup(run);
    run.affpar_hook = judge_hook;
    hook_log = HookLog{};
    float v_lo = 400.0f, v_hi = 800.0f;
    run.blnk.vol_limit = 2500.0f;
    triclini1(run, v_lo, v_hi);
    EXPECT_EQ(run.tr.found_flag, 1);
    EXPECT_EQ(run.tr.n_hyp_tried, 1);
    EXPECT_GE(hook_log.accepted, 1);
    // The accepted cell is the true one, in direct form.
    bool seen = false;
    for (const auto& c : hook_log.cells)
        if (std::fabs(c[0] - 10.0f) < 0.05f && std::fabs(c[1] - 8.5f) < 0.05f && std::fabs(c[2] - 7.0f) < 0.05f)
            seen = true;
    EXPECT_TRUE(seen);
}

TEST(Triclini1, ToleranceLoopRunsEveryValueAndKeepsTheLast)
{
    test::TestRun t;
    korvex::Run& run = *t;
    setup(run);
    run.affpar_hook = judge_hook;
    hook_log = HookLog{};
    run.i_optimiz.optimize_unindexed = 1;
    run.i_optimiz.max_tolerated = 3;
    float v_lo = 400.0f, v_hi = 800.0f;
    run.blnk.vol_limit = 2500.0f;
    triclini1(run, v_lo, v_hi);
    // The cell is accepted at the first value; the hypothesis still runs
    // with 2 and 3, and no further hypothesis starts.
    EXPECT_EQ(run.tr.n_hyp_tried, 1);
    EXPECT_EQ(run.blnk.n_tolerated, 3);
}

// A level-7 box around the cell, with parameter widths given.
void level7_box(Run& run, const double* widths)
{
    const double v[7] = {0, cell.A, cell.B, cell.C, cell.D, cell.E, cell.F};
    for (int p = 1; p <= 6; ++p) {
        run.tr.box_lo[7][p] = static_cast<float>(v[p] - widths[p] / 2);
        run.tr.box_hi[7][p] = static_cast<float>(v[p] + widths[p] / 2);
    }
}

void final_stage_setup(Run& run)
{
    setup(run);
    float v_lo = 400.0f, v_hi = 800.0f;
    tric_init(run, v_lo, v_hi);
    for (int p = 1; p <= 6; ++p) run.tr.slice_flag[p] = 1;
    // Level-7 lists that every slice keeps: no candidates, nothing unindexed.
    for (int j = 1; j <= run.jcount.n_merit; ++j) run.baf.n_cand[7][j] = 0;
    run.baf.n_unindexed[7] = 0;
    run.blnk.n_tolerated = 1;
}

TEST(TricFinal, NarrowBoxGivesItsCentreWithTheLevel7Lists)
{
    test::TestRun t;
    korvex::Run& run = *t;
    final_stage_setup(run);
    run.affpar_hook = reject_all_hook;
    hook_log = HookLog{};
    const double w = 4.21875e-05 * 0.999; // every width at most the final width
    const double widths[7] = {0, w, w, w, w, w, w};
    level7_box(run, widths);
    tric_final(run);
    ASSERT_EQ(hook_log.calls, 1);
    EXPECT_EQ(hook_log.copy_lists[0], 1);
    EXPECT_NEAR(run.blnk.cell_a, cell.A, 1e-6);
    EXPECT_NEAR(run.ddeeff.cand_def[2], cell.E, 1e-6);
    // The direct cell of the centre.
    EXPECT_NEAR(run.tr.tric_candidate[1], 10.0, 1e-3);
    EXPECT_NEAR(run.tr.tric_candidate[2], 8.5, 1e-3);
    EXPECT_NEAR(run.tr.tric_candidate[3], 7.0, 1e-3);
    EXPECT_NEAR(run.tr.tric_candidate[4], 85.0, 1e-2);
    EXPECT_NEAR(run.tr.tric_candidate[5], 100.0, 1e-2);
    EXPECT_NEAR(run.tr.tric_candidate[6], 105.0, 1e-2);
    // Rejected: the known list is back to the dummy entry.
    EXPECT_EQ(run.tr.n_candidates, 0);
    EXPECT_EQ(run.tr.n_known, 1);
    EXPECT_FLOAT_EQ(run.tr.known_cells[1][1], 1000.0f);
}

TEST(TricFinal, FixedParameterOfWidthTwoErrorsGivesTwentyFiveSlices)
{
    test::TestRun t;
    korvex::Run& run = *t;
    final_stage_setup(run);
    run.affpar_hook = reject_all_hook;
    hook_log = HookLog{};
    const double w = 4.21875e-05;
    const double widths[7] = {0, 0.001, w, w, w, w, w}; // A = q1 +- 0.0005
    level7_box(run, widths);
    run.tr.slice_flag[tp_a] = 0;
    run.tr.scan_flag[ts_a] = 0;
    tric_final(run);
    EXPECT_EQ(hook_log.calls, 25);
    EXPECT_EQ(run.tr.box_count[8], 25);
    for (int c : hook_log.copy_lists) EXPECT_EQ(c, 0);
}

TEST(TricCandidate, SupplementaryAnglesAreDuplicatesAndTheFirstIsNeverTested)
{
    test::TestRun t;
    korvex::Run& run = *t;
    final_stage_setup(run);
    run.affpar_hook = accept_all_hook;
    hook_log = HookLog{};
    // D = F = 0: flipping E turns alpha into 180 - alpha, the rest unchanged.
    const float A = 0.01f, B = 0.014f, C = 0.02f, E = 0.004f;
    tric_candidate_cell(run, A, B, C, 0.0f, E, 0.0f);
    EXPECT_EQ(hook_log.calls, 1);
    EXPECT_EQ(run.tr.found_flag, 1);
    const float alpha = run.tr.tric_candidate[4];
    tric_candidate_cell(run, A, B, C, 0.0f, -E, 0.0f);
    EXPECT_NEAR(run.tr.tric_candidate[4], 180.0f - alpha, 1e-3);
    EXPECT_EQ(hook_log.calls, 1); // not refined
    EXPECT_EQ(run.tr.n_candidates, 1);
    EXPECT_EQ(run.tr.n_known, 2); // stays in the list, boxes around it are skipped
    // A cell 0.2 A longer in a is new.
    tric_candidate_cell(run, A * 0.96f, B, C, 0.0f, E, 0.0f);
    EXPECT_EQ(hook_log.calls, 2);
}

TEST(TricCandidate, KnownCellListIsBounded)
{
    test::TestRun t;
    korvex::Run& run = *t;
    final_stage_setup(run);
    run.affpar_hook = accept_all_hook;
    hook_log = HookLog{};
    // 105 accepted cells, a growing by 0.5 A each time.
    for (int i = 0; i < 105; ++i) {
        const float a = 5.0f + 0.5f * static_cast<float>(i);
        tric_candidate_cell(run, 1.0f / (a * a), 0.014f, 0.02f, 0.0f, 0.0f, 0.0f);
    }
    EXPECT_EQ(hook_log.calls, 105);
    EXPECT_EQ(run.tr.n_known, tric_max_known);
    EXPECT_EQ(run.tr.known_dropped, 5);
}

TEST(TricCandidate, NonPositiveMetricIsDropped)
{
    test::TestRun t;
    korvex::Run& run = *t;
    final_stage_setup(run);
    run.affpar_hook = accept_all_hook;
    hook_log = HookLog{};
    // D^2 > 4AB.
    tric_candidate_cell(run, 0.01f, 0.01f, 0.02f, 0.021f, 0.0f, 0.0f);
    EXPECT_EQ(hook_log.calls, 0);
    EXPECT_EQ(run.tr.n_candidates, 0);
}

TEST(Triclini2, EmptyCDomainGivesNoBox)
{
    test::TestRun t;
    korvex::Run& run = *t;
    setup(run);
    float v_lo = 400.0f, v_hi = 800.0f;
    tric_init(run, v_lo, v_hi);
    TricState& tr = run.tr;
    tr.a_lo = 0.0109f; tr.a_hi = 0.0111f;
    tr.b_lo = 0.0148f; tr.b_hi = 0.0150f;
    tr.c_lo = 0.03f; tr.c_hi = 0.02f;
    tr.d_lo = 0.0f; tr.d_hi = 0.01f; tr.e_max = 0.01f; tr.f_max = 0.01f;
    for (int i = 1; i <= 5; ++i) tr.scan_flag[i] = 1;
    tr.d_scan_flag = 1;
    for (int i = 1; i <= 5; ++i) tr.rel_flag[i] = 0;
    for (int L = 1; L <= 8; ++L) tr.box_count[L] = 0;
    triclini2(run);
    EXPECT_EQ(tr.box_count[1], 0);
}

} // namespace
} // namespace korvex
