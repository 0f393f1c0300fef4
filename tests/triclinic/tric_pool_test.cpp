// The triclinic search with worker threads gives what one thread gives: the
// same candidates handed to the refinement in the same order, the same
// counters per level, the same window lines and the same end state, also
// when a cell is accepted early and when the known-cell list fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "test_support.h"
#include "tric_fixture.h"
#include "triclinic/tric_pool.h"
#include "triclinic/triclinic.h"

namespace korvex {
namespace {

// a = 10, b = 8.5, c = 7 A, alpha = 85, beta = 100, gamma = 105 deg.
const tric_test::Recip cell = tric_test::recip_of(10.0, 8.5, 7.0, 85.0, 100.0, 105.0);

enum class Verdict { reject_all, accept_true_cell, accept_all };

struct Record {
    std::vector<std::vector<float>> candidates; // A..F as handed on, in order
    std::vector<int> box_count;
    std::vector<std::string> window;
    std::vector<float> known; // the known-cell list at the end
    int n_known = 0, known_dropped = 0, found_flag = 0, n_hyp_tried = 0, n_candidates = 0;
    int copy_lists = 0; // as the last final stage in the serial order left it
    float v_hi = 0.0f, vol_limit = 0.0f;
    bool operator==(const Record&) const = default;
};

Record* current = nullptr;
Verdict verdict = Verdict::reject_all;

void recording_hook(Run& run, int, int)
{
    current->candidates.push_back({run.blnk.cell_a, run.blnk.cell_b, run.blnk.cell_c,
                                   run.ddeeff.cand_def[1], run.ddeeff.cand_def[2],
                                   run.ddeeff.cand_def[3]});
    const double tol = 4.0e-4;
    const bool true_cell = std::fabs(run.blnk.cell_a - cell.A) < tol &&
                           std::fabs(run.blnk.cell_b - cell.B) < tol &&
                           std::fabs(run.blnk.cell_c - cell.C) < tol;
    if (verdict == Verdict::accept_all || (verdict == Verdict::accept_true_cell && true_cell)) {
        run.baf.merit = 20.0f;
        // The accepted cell lowers the volume limit, as a refined cell would:
        // the later boxes see a new ceiling.
        run.blnk.vol_limit = std::min(run.blnk.vol_limit, 566.0f) * 0.999f;
        // A slow refinement: the workers meanwhile search ahead under the
        // old state, whose results the commit must not take.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } else {
        run.baf.merit = -1000.0f;
    }
}

// prefill > 0: one hypothesis only, with that many far-away cells already
// in the known-cell list; prefill < 0: one hypothesis only.
Record search(int threads, Verdict v, float v_lo, float v_hi, int optimize, int prefill)
{
    test::TestRun t;
    Run& run = *t;
    tric_test::load_pattern(run, cell, 20, 3.0e-5);
    run.npos_ref.copy_lists = 1;
    run.opts.threads = threads;
    run.affpar_hook = recording_hook;
    run.blnk.vol_limit = 2500.0f;
    if (optimize) {
        run.i_optimiz.optimize_unindexed = 1;
        run.i_optimiz.max_tolerated = 2;
    }
    Record r;
    current = &r;
    verdict = v;
    if (prefill == 0) {
        triclini1(run, v_lo, v_hi);
    } else if (prefill < 0) {
        tric_init(run, v_lo, v_hi);
        tric_run_hypothesis(run, 1, v_hi);
    } else {
        tric_init(run, v_lo, v_hi);
        TricState& tr = run.tr;
        for (int n = 1; n <= prefill; ++n)
            for (int p = 1; p <= 6; ++p) {
                tr.known_cells[n][p] = 500.0f + static_cast<float>(n);
                tr.known_direct[n][p] = 1000.0f + static_cast<float>(n);
            }
        tr.n_known = tr.n_candidates = prefill;
        tric_run_hypothesis(run, 1, v_hi);
    }
    const TricState& tr = run.tr;
    r.box_count.assign(tr.box_count + 1, tr.box_count + 9);
    r.window = t.kit.lines;
    for (int n = 1; n <= tr.n_known; ++n) r.known.insert(r.known.end(), tr.known_cells[n] + 1, tr.known_cells[n] + 7);
    r.n_known = tr.n_known;
    r.known_dropped = tr.known_dropped;
    r.found_flag = tr.found_flag;
    r.n_hyp_tried = tr.n_hyp_tried;
    r.n_candidates = tr.n_candidates;
    r.copy_lists = run.npos_ref.copy_lists;
    r.v_hi = v_hi;
    r.vol_limit = run.blnk.vol_limit;
    current = nullptr;
    return r;
}

struct Case {
    const char* name;
    Verdict verdict;
    float v_lo, v_hi;
    int optimize;
    int prefill;
};

class TricThreads : public ::testing::TestWithParam<Case> {};

TEST_P(TricThreads, SameAsOneThread)
{
    const Case c = GetParam();
    const Record one = search(1, c.verdict, c.v_lo, c.v_hi, c.optimize, c.prefill);
    for (int threads : {2, 3}) {
        const Record many = search(threads, c.verdict, c.v_lo, c.v_hi, c.optimize, c.prefill);
        EXPECT_EQ(many.candidates, one.candidates) << threads << " threads";
        EXPECT_EQ(many.box_count, one.box_count) << threads << " threads";
        EXPECT_EQ(many.window, one.window) << threads << " threads";
        EXPECT_TRUE(many == one) << threads << " threads";
    }
    // What each case is meant to exercise.
    switch (c.verdict) {
    case Verdict::reject_all:
        EXPECT_GT(one.candidates.size(), 0u);
        EXPECT_EQ(one.found_flag, 0);
        break;
    case Verdict::accept_true_cell:
        EXPECT_EQ(one.found_flag, 1);
        EXPECT_EQ(one.n_hyp_tried, 1); // the later hypotheses do not start
        break;
    case Verdict::accept_all:
        EXPECT_EQ(one.n_known, tric_max_known);
        EXPECT_GT(one.known_dropped, 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SmallCell, TricThreads,
    ::testing::Values(
        // All fourteen hypotheses, in a narrow window round the cell.
        Case{"every_candidate_rejected", Verdict::reject_all, 560.0f, 570.0f, 0, 0},
        Case{"cell_accepted_early", Verdict::accept_true_cell, 400.0f, 800.0f, 0, 0},
        // One hypothesis in a wide window: F loops that accept boxes without
        // meeting a candidate come before candidates in the same token.
        Case{"boxes_before_candidates", Verdict::reject_all, 300.0f, 900.0f, 0, -1},
        Case{"accepted_early_two_tolerances", Verdict::accept_true_cell, 400.0f, 800.0f, 1, 0},
        // 97 cells known: the fourth candidate finds the list full.
        Case{"known_cell_list_fills", Verdict::accept_all, 400.0f, 800.0f, 0, 97}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(TricThreadCount, ZeroMeansEveryUsableCore)
{
    test::TestRun t;
    t->opts.threads = 3;
    EXPECT_EQ(tric_threads(*t), 3);
    t->opts.threads = 0;
    EXPECT_GE(tric_threads(*t), 1);
}

} // namespace
} // namespace korvex
