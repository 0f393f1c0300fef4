// Candidate lists of all the final slices of a level-7 box in one sweep.
//
// The final slices of a box accepted at level 7 form a product grid: each
// parameter A..F takes one or more consecutive slices, and the slices are
// visited with A outermost.  Whether a slice keeps enough lines indexed
// (trihkl1 at level 8) depends only on the level-7 lists and the slice's
// integer box, not on anything a candidate cell changes, so it can be
// decided for every slice of the grid before the first one is visited.  The
// sweep does that with vector instructions (AVX2, chosen when the processor
// has it), keeps per candidate reflection the slices it indexes, and writes
// the lists of a kept slice when the slice is reached, as trihkl1 would
// have written them.  Without AVX2 the caller visits the slices one by one
// with trihkl1.
#pragma once

#include <memory>

namespace korvex {

struct Run;
struct SliceSweep; // the sweep's working storage, one per copy of the search

// Frees the storage held in a run (defined where the type is complete).
struct SliceSweepDeleter {
    void operator()(SliceSweep* s) const;
};
using SliceSweepPtr = std::unique_ptr<SliceSweep, SliceSweepDeleter>;

// True when the sweep runs on this processor (AVX2 and FMA), and not
// switched off by KORVEX06_SLICE_SWEEP=off in the environment.
bool slice_sweep_available();

// Sweeps the final slices of the level-7 box (tr.box_lo[7], box_hi[7]):
// parameter p (1..6 for A..F) keeps its whole interval when n_slices[p] < 0
// and is otherwise cut into n_slices[p] + 1 slices of width tr.width[7][p],
// as the final stage visits them; slice c of the grid has A outermost and F
// innermost.  Uses the level-7 lists of run.baf.  False when the sweep is
// not available: the caller visits the slices with trihkl1.
bool slice_sweep_grid(Run& run, const int* n_slices);

// Slices in the grid of the last sweep.
int slice_sweep_size(const Run& run);

// Sets the current final slice (tr.slice_box, tr.islice_box) to slice c of
// the last sweep, with the bounds the final stage gives it.
void slice_sweep_set(Run& run, int c);

// The first kept slice of the last sweep from slice c on, or -1 for none.
int slice_sweep_next_kept(const Run& run, int c);

// Slice c of the last sweep: writes its level-8 lists and its count of
// unindexed lines as trihkl1 does; true when it is kept (a dropped slice
// gets the count n_tolerated and no lists).
bool slice_sweep_take(Run& run, int c);

} // namespace korvex
