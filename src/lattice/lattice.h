// What a cell is: its Bravais lattice, the centrings and space groups its
// indexed lines allow, and how the cells of several solutions are related.
//
// From a refined cell and the reflections that index its observed lines:
//  1. the Niggli-reduced cell and the metric symmetry of the cell's lattice
//     (the highest of the 14 Bravais lattices whose metric it fits within
//     the tolerance), with that lattice's conventional cell;
//  2. the centring check: for every centring of that conventional cell's
//     crystal family, the observed lines it forbids.  The densest centring
//     that forbids none is the lattice of the crystal (a cubic cell whose
//     lines all have h, k, l of one parity is the conventional cell of a cF
//     lattice), whose conventional cell, transformation and largest
//     deviation from the ideal metric are reported;
//  3. the extinction analysis: every space group of that crystal family in
//     the standard tables, gathered by extinction symbol, with the number of
//     indexed lines that break its systematic absences, ranked by fewest
//     violations and then by most absences predicted in the observed range.
// The libraries behind it are in crystal_lib.h.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

namespace crystal_lib {
class ExtinctionClasses;
}

struct CellParams {
    double a = 0, b = 0, c = 0;             // angstroms
    double alpha = 90, beta = 90, gamma = 90; // degrees
};

using Hkl = std::array<int, 3>;
using Transform = std::array<std::array<double, 3>, 3>; // rows: new axes in terms of a, b, c

// An observed line: the reflections of the cell that index it (empty when
// it is not indexed).
struct IndexedLine {
    std::vector<Hkl> refl;
};

struct LatticeTolerance {
    double length = 0.003; // relative to the mean edge of the reduced cell
    double angle = 0.2;    // degrees
};

struct CentringCount {
    std::string centring; // "P", "I", "F", "C", "A", "B", "R", "R(rev)"
    int forbidden = 0;    // observed lines every reflection of which it forbids
    int predicted = 0;    // reflections of the observed range it forbids
};

struct GroupClassRank {
    std::vector<std::string> names; // space groups of one extinction symbol
    int violations = 0;             // indexed lines breaking its absences
    int absences = 0;               // absences it predicts in the observed range
};

struct LatticeAnalysis {
    bool found = false;
    CellParams niggli;
    double niggli_volume = 0;
    std::string metric;                   // Bravais lattice of the cell's own metric
    Transform metric_transform{};         // its conventional axes from the cell's
    std::vector<CentringCount> centrings; // on the metric's conventional cell
    std::string bravais;                  // lattice of the crystal
    CellParams conventional;
    double conventional_volume = 0;
    Transform transform{};                // conventional axes from the cell's
    double dev_length = 0;                // largest deviation from the ideal metric (angstroms)
    double dev_angle = 0;                 // (degrees)
    int lines_indexed = 0;
    std::vector<GroupClassRank> groups;   // every extinction symbol, ranked
};

// Indices of a reflection of the cell in the axes `t` (h' = t h); false when
// they are not whole numbers.
bool transform_hkl(const Transform& t, const Hkl& h, Hkl& out);

// The extinction classes of each crystal family, built once per analysis
// of a run.
class FamilyTables {
public:
    const crystal_lib::ExtinctionClasses& of(char family);

private:
    std::map<char, std::shared_ptr<crystal_lib::ExtinctionClasses>> tables_;
};

// The analysis of one cell; `q_max` (1/d^2, 1/angstrom^2) is the end of the
// observed range, where the absences a centring or a group predicts are
// counted.
LatticeAnalysis analyse_cell(const CellParams& cell, const std::vector<IndexedLine>& lines, double q_max,
                             const LatticeTolerance& tol, FamilyTables& tables);

// How two cells are related.
enum class CellRelation { none, same, sub_cell, super_cell };
// `same`: one lattice (the same reduced cell within the tolerance, in any
// setting); `super_cell`: the lattice of `a` is a sublattice of index
// `ratio` (2 to 8) of the lattice of `b`; `sub_cell` the reverse.
CellRelation relate_cells(const CellParams& a, const CellParams& b, int& ratio);

// The cell of a basis, and a basis of a cell (a along x, b in the xy plane).
CellParams cell_of_transform(const CellParams& cell, const Transform& t);

} // namespace korvex
