// Lines that drop the children of a box, judged for all children at once.
//
// The children of a box at levels 2 to 7 are the boxes made by halving each
// stepped parameter: up to 64, each parameter in its lower or upper half.
// Whether a line keeps a child depends only on the parent's list of that
// line and the child's integer box, and the Q bounds of a reflection over a
// child are sums of one term per parameter, each taking one of two values
// (the parameter's lower or upper half).  So once a line has dropped a
// child of a parent (two for a long list: see child_masks_learn), its
// verdict for every child of that parent is formed in one pass: the terms of each reflection
// of the list summed over two groups of three parameters (8 + 8 partial
// sums) and the 64 sums compared with the line's window.  A later child
// that misses as many of these lines as the parent can still lose is
// dropped at once; the others are judged by the plain narrowing of their
// lists, as before.  The verdict is the one the narrowing gives: a child
// dropped here has that many empty lists.
//
// Boxes whose parameters are tied by relations are not judged here (their
// children are no product of halves); nor is a child whose integer box is
// not one of the product's.
#pragma once

namespace korvex {

struct Run;

// Called where the children of the level-`level` box are about to be made
// (the box of level - 1 is the parent), level 2..7.
void child_masks_begin(Run& run, int level);

// True when the child with integer box il..ih (1..6) misses enough of the
// lines found so far to be dropped; it then sets the child's count of empty
// lines.
bool child_masks_drop(Run& run, int level, const int* il, const int* ih);

// True when the verdict of line `line` for the current parent's children
// is known (a child not dropped by the masks then keeps it, or misses too
// few lines for that line to matter on its own).
bool child_masks_knows(const Run& run, int level, int line);

// Line `line` has just dropped a child: its verdict for every child of the
// same parent is formed (once per parent and line; for a list longer than
// 16 reflections when it drops a second child of that parent).
void child_masks_learn(Run& run, int level, int line);

} // namespace korvex
