// Lines that drop the children of a box, judged for all children at once.
//
// The children of a box at levels 2 to 7 are the boxes made by halving each
// stepped parameter: up to 64, child number abc + 8 def, where bit p - 1 is
// set when parameter p is in its upper half (abc: A, B, C; def: D, E, F).
// A parameter that a relation computes (B from A, D from A, B or both, E
// from B and C) is not halved: its interval is a function of the child's A,
// B, C combination.  Whether a line keeps a child depends only on the
// parent's list of that line and the child's integer box, and the Q bounds
// of a reflection over a child are sums of one term per parameter.  So the
// bounds of a reflection over every child are the sums of one partial sum
// over the parameters that go by the A, B, C combination (8 of them) and
// one over the others (8): once a line has dropped a child of a parent (two
// for a long list: see child_masks_learn), its verdict for every child of
// that parent is formed in one pass over its list, the 64 sums compared
// with the line's window.  A later child that misses as many of these lines
// as the parent can still lose is dropped at once; the others are judged by
// the plain narrowing of their lists, as before.  The verdict is the one
// the narrowing gives: a child dropped here has that many empty lists.
#pragma once

namespace korvex {

struct Run;

// Called where the children of the level-`level` box are about to be made
// (the box of level - 1 is the parent), level 2..7.  half_lo[p][j],
// half_hi[p][j] (p 1..6, j 0 lower and 1 upper half): the integer bounds of
// the halves of each parameter as the level loops make them (both the
// level's interval when p is not halved; not read for a parameter that a
// relation computes).
void child_masks_begin(Run& run, int level, const int (*half_lo)[2], const int (*half_hi)[2]);

// The integer bounds il, ih (1..6) of the children whose A, B, C
// combination is `abc` (0..7): the parameters that a relation computes are
// read from them.  Called for every combination the level loops reach,
// before its first child is judged.
void child_masks_tied(Run& run, int level, int abc, const int* il, const int* ih);

// True when child `child` (0..63) misses enough of the lines found so far
// to be dropped; it then sets the child's count of empty lines.
bool child_masks_drop(Run& run, int level, int child);

// True when the verdict of line `line` for the current parent's children
// is known (a child not dropped by the masks then keeps it, or misses too
// few lines for that line to matter on its own).
bool child_masks_knows(const Run& run, int level, int line);

// Line `line` has just dropped a child: its verdict for every child of the
// same parent is formed (once per parent and line; for a list longer than
// 16 reflections when it drops a second child of that parent).
void child_masks_learn(Run& run, int level, int line);

} // namespace korvex
