// State that the judging of a candidate cell keeps between its stages and
// between calls.
#pragma once

namespace korvex {

struct AffparState {
    float P0[8];    // direct cell of the last completed cycle (1..7)
    float sigma[8]; // standard deviations of the direct parameters (1..7)
    float zero2th;  // refined zero-point shift, degrees 2-theta
};

} // namespace korvex
