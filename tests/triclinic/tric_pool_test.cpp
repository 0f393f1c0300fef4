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

// The search of every hypothesis (prefill 0), or of one hypothesis only
// (prefill < 0), or of one with prefill far-away cells already in the
// known-cell list (prefill > 0), the first with the direct cell direct1
// when given.
void run_search(Run& run, float v_lo, float v_hi, int prefill, const float* direct1 = nullptr)
{
    if (prefill == 0) {
        triclini1(run, v_lo, v_hi);
        return;
    }
    tric_init(run, v_lo, v_hi);
    TricState& tr = run.tr;
    for (int n = 1; n <= prefill; ++n)
        for (int p = 1; p <= 6; ++p) {
            tr.known_cells[n][p] = 500.0f + static_cast<float>(n);
            tr.known_direct[n][p] = 1000.0f + static_cast<float>(n);
        }
    if (prefill > 0) tr.n_known = tr.n_candidates = prefill;
    if (direct1) std::copy(direct1 + 1, direct1 + 7, tr.known_direct[1] + 1);
    tric_run_hypothesis(run, 1, v_hi);
}

// prefill as run_search takes it.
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
    run_search(run, v_lo, v_hi, prefill);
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

// The search with affpar itself judging the candidates: the threads judge
// the first pass of the candidates they meet ahead of the serial order,
// and the commit takes those verdicts (or whole tokens whose candidates
// were all rejected or duplicates) in place of judging again.  The files
// and the state must be those of one thread.
struct Judged {
    std::string report, summary;
    std::vector<std::string> window;
    std::vector<int> box_count;
    std::vector<float> known;
    int n_known = 0, n_candidates = 0, known_dropped = 0, found_flag = 0, n_solutions = 0;
    int accepted_count = 0, kept_count = 0;
    float vol_limit = 0.0f, v_ceiling_sq = 0.0f;
    long long taken_ahead = 0; // verdicts found ahead and taken by the commit
    bool same_as(const Judged& o) const
    {
        return report == o.report && summary == o.summary && window == o.window &&
               box_count == o.box_count && known == o.known && n_known == o.n_known &&
               n_candidates == o.n_candidates && known_dropped == o.known_dropped &&
               found_flag == o.found_flag && n_solutions == o.n_solutions &&
               accepted_count == o.accepted_count && kept_count == o.kept_count &&
               vol_limit == o.vol_limit && v_ceiling_sq == o.v_ceiling_sq;
    }
};

Judged judged_search(int threads, float fom_min, float v_lo, float v_hi, int prefill,
                     const std::string& name, bool commit_waits)
{
    test::TestRun t;
    Run& run = *t;
    run.tric_commit_waits = commit_waits;
    tric_test::load_pattern(run, cell, 20, 3.0e-5);
    BLNK& b = run.blnk;
    const double wave = 1.5406;
    b.half_wave = static_cast<float>(wave / 2);
    b.density_mode = 1;
    const float tol = 0.03f;
    run.jcount.tth_tolerance = tol;
    for (int i = 1; i <= b.n_read; ++i) {
        const double q = b.q_obs[i];
        b.tth_obs[i] = static_cast<float>(2.0 * std::asin(wave / 2 * std::sqrt(q)) * 180.0 / M_PI);
    }
    const auto limit = [&](int k) {
        return 2 * b.q_obs[k] * tol * b.rad_per_deg / std::tan(b.tth_obs[k] / 2 * b.rad_per_deg);
    };
    run.jcount.dq_limit_n = limit(b.n_lines);
    run.jcount.dq_limit_last = limit(b.n_read);
    run.jcount.fom_min = fom_min;
    run.npos_ref.copy_lists = 1;
    run.opts.threads = threads;
    const auto dir = test::scratch_dir(name + "_" + std::to_string(threads));
    run.namfil = (dir / "x.kvx").string();
    EXPECT_EQ(run.report.open((dir / "x.ind").string()), 0);
    EXPECT_EQ(run.summary.open((dir / "x.ucp").string()), 0);
    run.win.settings_path = (dir / "redazer04.ini").string();
    // With one cell known: the true cell as its direct cell (its A..F far
    // away, so that no box is skipped): every candidate near it is a
    // duplicate.
    const float direct[7] = {0, 10.0f, 8.5f, 7.0f, 85.0f, 100.0f, 105.0f};
    run_search(run, v_lo, v_hi, prefill, prefill == 1 ? direct : nullptr);
    run.report.close();
    run.summary.close();
    Judged j;
    j.report = test::read_file(dir / "x.ind");
    j.summary = test::read_file(dir / "x.ucp");
    j.window = t.kit.lines;
    const TricState& tr = run.tr;
    j.box_count.assign(tr.box_count + 1, tr.box_count + 9);
    for (int n = 1; n <= tr.n_known; ++n)
        j.known.insert(j.known.end(), tr.known_cells[n] + 1, tr.known_cells[n] + 7);
    j.n_known = tr.n_known;
    j.n_candidates = tr.n_candidates;
    j.known_dropped = tr.known_dropped;
    j.found_flag = tr.found_flag;
    j.n_solutions = run.nbre_sol.n_solutions;
    j.accepted_count = run.jcount.accepted_count;
    j.kept_count = run.jcomp.kept_count;
    j.vol_limit = run.blnk.vol_limit;
    j.v_ceiling_sq = tr.v_ceiling_sq;
    j.taken_ahead = tr.verdicts_taken;
    return j;
}

TEST(TricThreadsJudged, SameFilesAndStateAsOneThread)
{
    struct JudgedCase {
        const char* name;
        float fom_min, v_lo, v_hi;
        int prefill;
    };
    const JudgedCase cases[] = {
        // A figure no cell reaches: every candidate is rejected, without a
        // word, by the first pass.
        {"every_candidate_rejected", 1.0e6f, 560.0f, 570.0f, 0},
        // The true cell is accepted (its search ends its hypothesis, the
        // volume ceiling falls) among rejected cells and duplicates.
        {"true_cell_accepted", 5.0f, 400.0f, 800.0f, 0},
        // 97 cells known: the list fills.
        {"known_cell_list_fills", 5.0f, 400.0f, 800.0f, 97},
        // The true cell known already: the cells near it are duplicates,
        // each entered in the known-cell list, which fills.
        {"duplicates_of_a_known_cell", 5.0f, 400.0f, 800.0f, 1},
    };
    for (const JudgedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Judged one = judged_search(1, c.fom_min, c.v_lo, c.v_hi, c.prefill, c.name, false);
        EXPECT_EQ(one.taken_ahead, 0);
        long long taken_ahead = 0;
        // Also with every token searched ahead before its commit.
        for (const auto& [threads, waits] : {std::pair{2, false}, {3, false}, {2, true}, {3, true}}) {
            const Judged many =
                judged_search(threads, c.fom_min, c.v_lo, c.v_hi, c.prefill, c.name, waits);
            EXPECT_EQ(many.report, one.report) << threads << " threads, waits " << waits;
            EXPECT_EQ(many.box_count, one.box_count) << threads << " threads, waits " << waits;
            EXPECT_TRUE(many.same_as(one)) << threads << " threads, waits " << waits;
            taken_ahead += many.taken_ahead;
        }
        if (c.fom_min > 1000.0f) {
            EXPECT_EQ(one.n_solutions, 0);
            // Thousands of candidates: the workers, searching ahead of a
            // commit that judges each one, found verdicts it took.
            EXPECT_GT(taken_ahead, 0);
        } else if (c.prefill == 1) {
            EXPECT_GT(one.n_known, 2); // duplicates entered
        } else {
            EXPECT_GT(one.n_solutions, 0);
            EXPECT_EQ(one.found_flag, 1);
        }
    }
}

// The known-cell skip's own test, |corner - kc| < tol in single
// precision, for the worst corner of a range: the end nearest kc (the
// rounded difference is monotone in the corner), or kc itself when the
// range holds it.
bool skip_meets_range(float kc, float lo, float hi, float tol)
{
    if (kc >= lo && kc <= hi) return true;
    const float nearest = kc > hi ? hi : lo;
    return std::fabs(nearest - kc) < tol;
}

// The duplicate test's angle_close for the worst angle of a range: both of
// its differences are monotone in the angle, so the nearest values lie at
// the ends, or a sign change inside the range meets y exactly.
bool angle_meets_range(float y, float lo, float hi)
{
    const auto close = [y](float x) { return std::fabs(x - y) < 0.5f || std::fabs(180.0f - x - y) < 0.5f; };
    const bool crosses = (lo - y) * (hi - y) <= 0.0f || (180.0f - lo - y) * (180.0f - hi - y) <= 0.0f;
    return crosses || close(lo) || close(hi);
}

TEST(TricPoolKeptResults, FarCellsMeetNoCornerAndNoCandidate)
{
    // Ranges of one parameter at the magnitudes the search meets (and the
    // dummy entry's 1000), a known cell at the skip's tolerance from an end
    // times 1 + offset, and its float neighbours.
    const float tol = 0.005f;
    const float tols[7] = {0, tol, tol, tol, tol, tol, tol};
    const float magnitudes[] = {1.0e-3f, 0.031f, 0.25f, 1.7f, 40.0f, 1000.0f};
    const double offsets[] = {-1.0e-2, -1.0e-4, -1.0e-6, 0.0, 1.0e-7, 1.0e-6, 1.0e-4, 1.0e-3, 1.2e-3, 2.0e-2, 3.0};
    int far_found = 0;
    for (const float m : magnitudes)
        for (const double off : offsets)
            for (const int side : {1, -1})
                for (int step = -2; step <= 2; ++step) {
                    const float lo = m, hi = m * 1.5f;
                    const double edge = side > 0 ? hi : lo;
                    float kc = static_cast<float>(edge + side * tol * (1.0 + off));
                    for (int i = 0; i < std::abs(step); ++i)
                        kc = std::nextafter(kc, step > 0 ? HUGE_VALF : -HUGE_VALF);
                    // The parameter under test is the fourth; the others
                    // hold every corner (the known cell inside their range).
                    float klist[6] = {lo, lo, lo, kc, lo, lo};
                    float lo6[7] = {0, lo, lo, lo, lo, lo, lo}, hi6[7] = {0, hi, hi, hi, hi, hi, hi};
                    const bool none = tric_skips_none(klist, lo6, hi6, tols);
                    SCOPED_TRACE(testing::Message() << "m " << m << " off " << off << " side " << side << " step " << step);
                    if (none) { EXPECT_FALSE(skip_meets_range(kc, lo, hi, tol)); }
                    // Not much more cautious than needed: a cell a little
                    // farther than the tolerance is found far.
                    if (side * (static_cast<double>(kc) - edge) >= 1.002 * tol) { EXPECT_TRUE(none); }
                    far_found += none;

                    // Direct cells: an edge at 0.1 times 1 + offset from the
                    // candidates' range, or an angle (a, b, c inside).
                    const float d = 0.1f;
                    const float dlo = m * 10.0f, dhi = dlo * 1.2f;
                    float kd = static_cast<float>((side > 0 ? dhi : dlo) + side * d * (1.0 + off));
                    for (int i = 0; i < std::abs(step); ++i)
                        kd = std::nextafter(kd, step > 0 ? HUGE_VALF : -HUGE_VALF);
                    const float clo[7] = {0, dlo, dlo, dlo, 60.0f, 60.0f, 60.0f};
                    const float chi[7] = {0, dhi, dhi, dhi, 70.0f, 70.0f, 70.0f};
                    const float edge_cell[6] = {dlo, kd, dlo, 65.0f, 65.0f, 65.0f};
                    const bool edge_none = tric_duplicates_none(edge_cell, clo, chi);
                    const bool edge_meets = !(kd < dlo || kd > dhi) || std::fabs((kd > dhi ? dhi : dlo) - kd) < d;
                    if (edge_none) { EXPECT_FALSE(edge_meets); }
                    const double dedge = side > 0 ? dhi : dlo;
                    if (side * (static_cast<double>(kd) - dedge) >= 1.002 * d) { EXPECT_TRUE(edge_none); }
                }
    EXPECT_GT(far_found, 0);
    // Angles: a known angle near the candidates' range or near its
    // supplement meets it; one far from both does not.
    const float clo[7] = {0, 5, 5, 5, 60.0f, 80.0f, 100.0f};
    const float chi[7] = {0, 6, 6, 6, 70.0f, 89.9f, 110.0f};
    for (float y = 40.0f; y <= 140.0f; y += 0.0625f) {
        for (int p = 4; p <= 6; ++p) {
            float kd[6] = {5.5f, 5.5f, 5.5f, 65.0f, 85.0f, 105.0f};
            kd[p - 1] = y;
            const bool none = tric_duplicates_none(kd, clo, chi);
            SCOPED_TRACE(testing::Message() << "angle " << p << " at " << y);
            if (none) { EXPECT_FALSE(angle_meets_range(y, clo[p], chi[p])); }
            const bool far = std::min(std::fabs(y - clo[p]), std::fabs(y - chi[p])) > 0.51f &&
                             (y < clo[p] || y > chi[p]) &&
                             std::min(std::fabs(180.0f - y - clo[p]), std::fabs(180.0f - y - chi[p])) > 0.51f &&
                             (180.0f - y < clo[p] || 180.0f - y > chi[p]);
            EXPECT_EQ(none, far);
        }
    }
}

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
