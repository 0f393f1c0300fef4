// State of the triclinic search (filled in by the triclinic search).
#pragma once

namespace korvex {

struct TricState {
    float tric_candidate[7]; // a, b, c, alpha, beta, gamma of the candidate (1..6)
};

} // namespace korvex
