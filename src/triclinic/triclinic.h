// Triclinic search over the six reciprocal parameters A..F.
#pragma once

namespace korvex {

struct Run;

// Searches one volume window; lowers v_hi to vol_limit when the search is
// not extended.
void triclini1(Run& run, float& v_lo, float& v_hi);

} // namespace korvex
