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
// Of these a token's search reads only the known cells and `v_ceiling_sq`;
// the commit publishes them with a version number that grows whenever one
// of them changes.
//
// How a worker's result is committed: the worker records the version it
// searched under, the boxes it accepted per level, and whether it met a
// candidate cell (which it does not hand on: its search of the token ends
// at the first one, since the rest will be searched again anyway), with the
// boxes of the F loops before the one that met it.  When the commit reaches
// the token, the result is added to `box_count` only if its version is
// still the current one: the whole result when the token met no candidate;
// when it met one, the result of the loops before it, and the commit thread
// searches the token from that loop on itself, in the serial order, on the
// real state (the earlier loops met no candidate, so they changed nothing a
// later loop reads).  A stale result is searched again whole.  A change of the published state also sends the finished
// tokens of older versions back to the workers.  A token nobody has taken
// yet when the commit reaches it is searched by the commit thread directly.
//
// Every search of a token, in a worker or in the commit thread, starts at
// tric_f_loop, whose per-box loop is where a stop request is seen.
#pragma once

#include <memory>

namespace korvex {

struct Run;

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
