// Parallel level 1 of the triclinic dichotomy, committed in serial order.
//
// A token is a run of consecutive F loops of level 1 (up to 64, as many as
// make about 0.2 ms of search): each the A..E box that triclini2's loops
// reach, with everything the search does below it (tric_f_loop).  The
// thread that runs triclini2 enumerates the tokens in the serial order and
// is the only one that commits them; worker threads search the tokens ahead
// of the commit, each in its own copy of the search (a Run of its own, with
// `speculative` set).
//
// State the commit owns: everything a search in the serial order may change
// -- the known-cell list (`known_cells`, `n_known`, `n_candidates`,
// `known_direct`), `found_flag`, `v_ceiling_sq`, `vol_limit`, the calls of
// `affpar` with the solution list and every report line, `box_count`, and
// `npos_ref.copy_lists`, which the final stage of every box sets and the end
// of the volume domain reads to choose the form of its count lines (a token
// hands on the value its search left, if it set one).
// Of these a token's search reads the known cells and `v_ceiling_sq`, and
// its handling of candidate cells also the direct cells of the known list,
// `n_candidates`, `jcomp.kept_count` and the cells of the recorded
// solutions; the commit publishes them with a version number that grows
// whenever one of them changes.
//
// Candidate cells met ahead: a worker's copy hands a candidate through the
// known-cell list and the duplicate test as the serial order does, and
// judges it by the first pass of affpar alone (affpar_rejects_silently).
// Most cells end there, rejected without a word and leaving the state as
// it was (the cell leaves the known-cell list again); the copy records
// such a verdict (TricVerdict: a hash of the cell and of the lists it was
// handed on with) and goes on, as it goes on past a duplicate.  Any other
// cell (one the serial order may accept, or one past the room for
// verdicts) ends the copy's search of the token there.
//
// How a worker's result is committed: the worker records the version it
// searched under, the boxes it accepted per level, whether it met a
// candidate cell, with the boxes of the F loops before the first that met
// one, its verdicts, and, when its search went through the whole token,
// what the candidates left of the state (the last cell handed on, the
// counts, the known-cell list).  When the commit reaches the token, the
// result is added to `box_count` only if its version is still the current
// one: the whole result when the token met no candidate cell, or met only
// cells found rejected or duplicates (the token is then "replayed": the
// state its candidates left is taken, and what affpar leaves of the last
// cell it rejected, affpar_rejected_silently); otherwise the result of the
// loops before the first candidate, and the commit thread searches the
// token from that loop on itself, in the serial order, on the real state
// (the earlier loops met no candidate, so they changed nothing a later
// loop reads), taking a verdict found ahead in place of affpar where the
// same cell comes again with the same lists.  A stale result is searched
// again whole, without its verdicts.
//
// Results kept across a change of the state.  Between two publications the
// known-cell list only grows (a candidate enters it at the end; one that
// is rejected leaves it again, a duplicate stays; the entries before it are
// never rewritten, and the dummy entry 1 is replaced only by the first
// candidate, while none is handed on), the volume ceiling only falls
// (tric_candidate_cell lowers it to an accepted cell's volume), and the
// count of kept cells and the recorded solutions only grow.  So a finished
// result searched under an older version is still the result under the
// new one when what changed reads nothing of it: each publication records
// the known cells that came, went or changed and the ceiling's new
// threshold, and the search records the range of the lower corners it
// tested against the known cells, the least upper bound of det among the
// level-1 boxes that passed the volume test, and the range of the direct
// cells of its candidates.  A result is kept (its version made the current
// one) when no changed known cell is within the skip's tolerance of that
// corner range, the ceiling stayed or its new threshold lies at or below
// that bound, and, for a token whose candidates were all rejected or
// duplicates, no changed direct cell is within the duplicate test's
// tolerance of its candidates' range, the count of kept cells and the
// solutions grew at most, and the list holds its additions after the
// current entries (a rejection by the first pass stays a rejection when
// more cells are kept or recorded).  The checks do not rely on the growth:
// any other change sends the result back.
//
// Any other change of the published state sends the finished tokens of
// older versions back to the workers, and a search that ends under an
// older version sends its token back at once, unless it is the oldest in
// flight (the commit thread needs that one next); the workers take such a
// token only when no other is pending.  A token nobody has taken yet when
// the commit reaches it is searched by the commit thread directly.
//
// Every search of a token, in a worker or in the commit thread, starts at
// tric_f_loop, whose per-box loop is where a stop request is seen.
//
// Diagnostics, both off by default.  KORVEX06_POOL_STATS (any value): after
// each dichotomy run, one line on standard error with the work split.
// KORVEX06_POOL_TRACE=FILE: one line per token, in commit order, appended to
// FILE (a diagnostic file, not a file of the run: remove it before a run;
// one that cannot be opened or written is named on standard error, in one
// line for each dichotomy run, and the run goes on without it). Per
// dichotomy run:
//   # run R threads N
//   LOOPS SEARCH_S SEARCH_CPU BY SERIAL_S SERIAL_CPU HOW CAND BUMP SENT_BACK
//   # end run R tokens T wall S in_order S ahead S waiting S workers_waiting S
//     cpu S in_order_cpu S ahead_cpu S trace_cpu S        (on one line)
// One token line per token.  LOOPS: F loops in the token.  SEARCH_S: seconds
// of its last search ahead of the commit, 0 if none, SEARCH_CPU the
// processor seconds of the thread that made it; BY: who made it, W a worker,
// A the commit thread ahead, - nobody.  SERIAL_S, SERIAL_CPU: seconds the
// commit thread spent on it in the serial order (0 when the worker's result
// was taken).  HOW: taken (the worker's result as it was), replayed (the
// worker's result with what its candidates, all found rejected or
// duplicates, left of the state), candidate
// (searched in order from the F loop that met a candidate cell, the loops
// before it taken when its version is current), stale (searched in order:
// searched under an older version), unsearched (searched in order: nobody
// had searched it, or it was sent back and not searched again).  CAND: 1 if
// it meets a candidate cell in the serial order (accepted, duplicate or
// rejected).  BUMP: 1 if the commit changed the published state.
// SENT_BACK: times its result went back to the workers (finished under an
// older version, or found so as its search ended).  The end
// line: tokens, seconds from the first token to the end of the commits, the
// commit thread's seconds in the serial order (taken results included),
// searching ahead and waiting, the workers' seconds waiting, and the commit
// thread's processor seconds in all, in order, ahead, and spent on the
// trace itself outside the searches it timed (writing the file, and one
// reading of the processor clock for each search it timed: a reading is a
// system call, of the order of a microsecond, and one of the two that
// frame a search falls outside it).
// bench/pool_model.py reads it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "triclinic/tric_state.h"

namespace korvex {

struct Run;

// The candidates that a copy's search of a token found rejected, in order,
// within the room the pool leaves for such records (entries over all the
// tokens in flight).
struct TricVerdictLog {
    std::vector<TricVerdict> entries;
    std::atomic<long long>* room = nullptr;
};

// The candidate A..F as the search hands it on, with the lists the
// judgement starts from (level 7 when copy_lists is 1, level 8 otherwise).
TricVerdict tric_verdict_of(const Run& run, float A, float B, float C, float D, float E, float F);
// Appends v to the log; false, and nothing recorded, when no room is left.
bool tric_record_verdict(TricVerdictLog& log, const TricVerdict& v);

// True when the known cell kc (A..F, kc[0..5]) skips no box whose lower
// corner lies in lo..hi (parameters 1..6): in some parameter it is farther
// than the skip's tolerance tol[1..6] from the range, with a margin of a
// thousandth of the tolerance for the rounding of the differences, so that
// the skip's own test |corner - kc| < tol fails for every such corner.
bool tric_skips_none(const float* kc, const float* lo, const float* hi, const float* tol);
// True when no candidate whose direct cell lies in lo..hi (1..6: a, b, c,
// alpha, beta, gamma) is a duplicate of the direct cell kd (kd[0..5]): in
// some edge it is farther than the duplicate test's 0.1, or in some angle
// both kd and its supplement are farther than its 0.5 (with margins for
// the rounding of the test's single-precision differences).
bool tric_duplicates_none(const float* kd, const float* lo, const float* hi);

// Threads of the searches: the command line's --threads (or
// KORVEX06_THREADS), 0 meaning every core the process may use.
int tric_threads(const Run& run);

class TricPool {
public:
    // No thread starts before the first token.
    TricPool(Run& run, int n_threads);
    ~TricPool(); // stops and joins the workers; commits nothing
    TricPool(const TricPool&) = delete;
    TricPool& operator=(const TricPool&) = delete;

    // The level-1 box of the run holds the A..E box of the next F loop.
    void submit();
    // Commits every token in flight, in order.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvex
