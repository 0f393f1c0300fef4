// The lattice of every solution of the final report, where the user sees
// it: NAME.lat (one block per solution), the JSON results, one line per
// solution in the window after the summary, and the conventional indices of
// the picture's reflections.  --no-lattice leaves all of them out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lattice/lattice.h"

namespace korvex {

struct Run;

struct SolutionLattice {
    int rank = 0;   // order of the final report (decreasing M)
    int number = 0; // solution number (order found)
    int system = 0; // 1 cubic .. 6 triclinic
    CellParams cell; // the refined cell of the solution's last report block
    LatticeAnalysis an;
    int family = 0;                          // smallest rank of the solutions of the same lattice
    std::vector<int> same;                   // ranks of the other solutions of the same lattice
    std::vector<std::pair<int, int>> super_of; // (rank, n): this cell is n times a cell of that solution
    std::vector<std::pair<int, int>> sub_of;   // (rank, n): this cell is 1/n of a cell of that solution
};

// The analysis of every recorded solution, in the order of the final report.
std::vector<SolutionLattice> analyse_solutions(const Run& run);

// The text of NAME.lat.
std::string lattice_file_text(const Run& run, const std::vector<SolutionLattice>& lat);

// Analyses the solutions into run.lattice and writes NAME.lat beside the
// reports (whole or not at all; a failure is reported).  Nothing with
// --no-lattice.
void write_lattice_file(Run& run);

// The window lines after the summary: one per solution.
void show_lattice_lines(Run& run);

void to_json(nlohmann::json& j, const SolutionLattice& s);

} // namespace korvex
