// The lattice of every solution where the user sees it (see
// lattice_results.h).
#include "lattice/lattice_results.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "run/file_write.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "solutions/solutions.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

// Shared by the text file and the JSON, so both stop at the same number of extinction symbols;
// show_lattice_lines prints just the first one.
constexpr int top_groups = 5; // extinction symbols shown per solution

// Uses the `first` block until `all` has been written. The reference points into the record, so it
// must not outlive `s`.
const SolutionBlock& last_block(const SolutionRecord& s) { return s.all.written ? s.all : s.first; }

const char* system_label(int system)
{
    // Slot 0 is a placeholder so that system codes 1 to 6 index the table directly; a code outside
    // that range falls back to the triclinic label instead of reading past the array.
    static const char* const names[7] = {"", "Cubic", "Tetrag.", "Hexag.", "Orthorh.", "Monocl.", "Tricl."};
    return system >= 1 && system <= 6 ? names[system] : "Tricl.";
}

// "1/2", "-2", "1/3": a coefficient of a transformation.
std::string fraction(double v)
{
    // Denominators are tried in ascending order, so the first hit is already in lowest terms: 0.5
    // fails for 1, gives 1 for 2 and returns "1/2" before 4 or 6 could give "2/4" or "3/6". The
    // tolerance absorbs rounding noise from the matrix arithmetic.
    for (int den : {1, 2, 3, 4, 6}) {
        const double num = v * den;
        if (std::fabs(num - std::round(num)) < 1e-6) {
            const long n = std::lround(num);
            return den == 1 ? std::to_string(n) : std::to_string(n) + "/" + std::to_string(den);
        }
    }
    // Reached by values that are no multiple of 1/2, 1/3, 1/4 or 1/6, such as 0.2, which are
    // printed as decimals.
    return format_text("(F8.4)", {v});
}

// "a' = a + b" form of one row of a transformation.
std::string axis_text(const std::array<double, 3>& row)
{
    std::string t;
    const char* const axes[3] = {"a", "b", "c"};
    for (std::size_t j = 0; j < 3; ++j) {
        // Terms that are zero up to rounding are left out, so an unchanged axis reads "a" and not
        // "a + 0b + 0c".
        if (std::fabs(row[j]) < 1e-9) continue;
        // The sign is written separately below, so only the magnitude is formatted; a magnitude of
        // 1 is dropped. The row {-0.5, 1, 0} becomes "-1/2a + b".
        std::string coef = fraction(std::fabs(row[j]));
        if (coef == "1") coef.clear();
        // The first printed term takes a bare minus or nothing, later ones a spaced operator. The
        // test is on the text and not on j, because leading zero terms may have been skipped.
        if (t.empty())
            t = row[j] < 0 ? "-" : "";
        else
            t += row[j] < 0 ? " - " : " + ";
        t += coef + axes[j];
    }
    return t.empty() ? "0" : t;
}

std::string transform_text(const Transform& t)
{
    return "a' = " + axis_text(t[0]) + "   b' = " + axis_text(t[1]) + "   c' = " + axis_text(t[2]);
}

std::string cell_text(const CellParams& c, double v)
{
    return format_text("(\"a=\",F9.5,\" b=\",F9.5,\" c=\",F9.5,\" alpha=\",F8.3,\" beta=\",F8.3,"
                       "\" gamma=\",F8.3,\"  V=\",F10.2)",
                       {c.a, c.b, c.c, c.alpha, c.beta, c.gamma, v});
}

std::string joined(const std::vector<std::string>& v, const char* sep)
{
    std::string t;
    for (const auto& s : v) t += (t.empty() ? "" : sep) + s;
    return t;
}

std::string ranks_text(const std::vector<int>& v)
{
    std::vector<std::string> s;
    for (int r : v) s.push_back(std::to_string(r));
    return joined(s, ", ");
}

std::string related_text(const SolutionLattice& s)
{
    std::vector<std::string> parts;
    // The numbers in this text are ranks, the same ones that head each solution in the file, not
    // the solution numbers of the run.
    if (!s.same.empty()) parts.push_back("same lattice as " + ranks_text(s.same));
    for (auto [r, n] : s.super_of) parts.push_back("super-cell (x" + std::to_string(n) + ") of " + std::to_string(r));
    for (auto [r, n] : s.sub_of) parts.push_back("sub-cell (1/" + std::to_string(n) + ") of " + std::to_string(r));
    return parts.empty() ? "none" : joined(parts, "; ");
}

// General triclinic formula: the product of the edges times the square root of an angular factor.
// For 90, 90, 120 degrees the factor is 1 - 0.25 = 0.75, so V = 0.866 abc. Angles that cannot
// close a cell, such as three of 130 degrees, make the factor negative; it is clamped to 0 so that
// the volume is 0 and not NaN.
double cell_volume(const CellParams& c)
{
    const double d = M_PI / 180;
    const double ca = std::cos(c.alpha * d), cb = std::cos(c.beta * d), cg = std::cos(c.gamma * d);
    return c.a * c.b * c.c * std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
}

} // namespace

// Works in two passes: first each solution is analysed on its own in rank order, then the cells
// are compared pair by pair. The second pass relies on `out` being sorted by rank.
std::vector<SolutionLattice> analyse_solutions(const Run& run)
{
    std::vector<SolutionLattice> out;
    const auto& sols = run.results.solutions;
    // The upper clamp also protects `idx`, which has room for ranks 1 to max_solutions only.
    int n = std::clamp(run.nbre_sol.n_solutions, 0, max_solutions);
    // Solutions are counted from 1, so n of them need n + 1 elements: with 4 elements, at most 3
    // are taken. An empty vector gives -1, which the next test turns into an empty result.
    if (static_cast<std::size_t>(n) + 1 > sols.size()) n = static_cast<int>(sols.size()) - 1;
    if (n <= 0) return out;
    int idx[max_solutions + 1];
    ord_order(run, idx, n);
    // Declared outside the loop so that the extinction classes of a crystal family are built once
    // and reused by later solutions of that family.
    FamilyTables tables;
    for (int rank = 1; rank <= n; ++rank) {
        const SolutionRecord& s = sols[static_cast<std::size_t>(idx[rank])];
        const SolutionBlock& k = last_block(s);
        SolutionLattice sl;
        sl.rank = rank;
        sl.number = idx[rank];
        sl.system = s.system;
        // Each solution starts as a group of its own; the pair loop below lowers this when an
        // earlier rank has the same lattice.
        sl.family = rank;
        // The block's cell array is used from index 1: edges in 1 to 3, angles in 4 to 6.
        sl.cell = {k.cell[1], k.cell[2], k.cell[3], k.cell[4], k.cell[5], k.cell[6]};
        std::vector<IndexedLine> lines;
        for (const auto& line : k.lines) {
            // A line without reflections is still added, with an empty list, which is how
            // IndexedLine marks a line that is not indexed.
            IndexedLine il;
            for (const auto& r : line.refl) il.refl.push_back({r.h, r.k, r.l});
            lines.push_back(std::move(il));
        }
        sl.an = analyse_cell(sl.cell, lines, k.q_limit, LatticeTolerance{}, tables);
        out.push_back(std::move(sl));
    }
    // Related cells, each pair once.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = i + 1; j < out.size(); ++j) {
            int ratio = 1;
            // The relation is that of out[i] to out[j], so each case records it on i and its
            // mirror on j. Swapping the arguments would swap super-cells and sub-cells.
            switch (relate_cells(out[i].cell, out[j].cell, ratio)) {
            case CellRelation::same:
                out[i].same.push_back(out[j].rank);
                out[j].same.push_back(out[i].rank);
                // Only the later rank changes. Because i ascends, out[i].family already holds what
                // earlier ranks gave it, so the value passes along a chain: if 1 matches 2 and 2
                // matches 3, rank 3 gets family 1. Super-cells and sub-cells do not join a family.
                out[j].family = std::min(out[j].family, out[i].family);
                break;
            case CellRelation::super_cell:
                out[i].super_of.emplace_back(out[j].rank, ratio);
                out[j].sub_of.emplace_back(out[i].rank, ratio);
                break;
            case CellRelation::sub_cell:
                out[i].sub_of.emplace_back(out[j].rank, ratio);
                out[j].super_of.emplace_back(out[i].rank, ratio);
                break;
            case CellRelation::none: break;
            }
        }
    return out;
}

std::string lattice_file_text(const Run& run, const std::vector<SolutionLattice>& lat)
{
    // Must stay the same default tolerance that analyse_solutions passes to analyse_cell, since
    // the header line reports it as the one used. The length is relative, so 0.003 prints as 0.30
    // %.
    const LatticeTolerance tol;
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\n"; };
    line(" KORVEX06 LATTICE OF THE SOLUTIONS: " + run.win.file_base +
         (run.win.file_ext.empty() ? "" : "." + run.win.file_ext));
    line(format_text("(\"   . metric tolerance: lengths \",F5.2,\" % of the mean edge, angles \",F5.2,\" deg\")",
                     {100 * tol.length, tol.angle}));
    line("   . Bravais lattices: aP mP mC oP oC oI oF tP tI hP hR cP cI cF");
    if (lat.empty()) {
        line("");
        line("                ! N O   S O L U T I O N !");
    }
    for (const auto& s : lat) {
        const LatticeAnalysis& a = s.an;
        line("");
        line(format_text("(\" SOLUTION NUMBER \",I3,\" /\",I3,3X,A8,2X,A)",
                         {s.rank, static_cast<int>(lat.size()), system_label(s.system),
                          cell_text(s.cell, cell_volume(s.cell))}));
        // Without a lattice the remaining fields hold no result, so the rest of the entry,
        // including the related solutions, is skipped.
        if (!a.found) {
            line("   no lattice found for this cell");
            continue;
        }
        line("   Niggli cell        " + cell_text(a.niggli, a.niggli_volume));
        line("   Metric symmetry    " + a.metric + "   conventional axes: " + transform_text(a.metric_transform));
        std::string cc;
        for (const auto& c : a.centrings)
            cc += format_text("(A,\":\",I4,3X)", {c.centring, c.forbidden});
        line("   Centring check     " + cc + "(observed lines forbidden, of " + std::to_string(a.lines_indexed) +
             " indexed)");
        line("   Bravais lattice    " + a.bravais);
        line("   Conventional cell  " + cell_text(a.conventional, a.conventional_volume));
        line("   Transformation     " + transform_text(a.transform));
        line(format_text("(\"   Largest deviation \",F9.5,\" A \",F8.3,\" deg\")", {a.dev_length, a.dev_angle}));
        line("   Space groups       violations  absences   groups of one extinction symbol");
        // The groups arrive ranked by fewest violations and then most absences, so cutting the
        // list keeps the best ones.
        for (std::size_t g = 0; g < a.groups.size() && g < static_cast<std::size_t>(top_groups); ++g)
            line(format_text("(5X,I2,\".\",15X,I6,4X,I6,3X,A)",
                             {static_cast<int>(g) + 1, a.groups[g].violations, a.groups[g].absences,
                              joined(a.groups[g].names, ", ")}));
        line("   Related solutions  " + related_text(s));
    }
    return t;
}

void write_lattice_file(Run& run)
{
    // Cleared before the early return, so a run object used again does not keep the lattices of
    // its previous solutions.
    run.lattice.clear();
    // No input file name, no NAME.lat (a run object that never read an
    // input file).
    if (run.opts.no_lattice || run.win.file_base.empty()) return;
    // Stored in the run before the file is written: show_lattice_lines reads it from there, and it
    // stays available even when writing fails.
    run.lattice = analyse_solutions(run);
    const std::string path = run.win.work_dir + run.win.file_base + ".lat";
    if (int err = write_file_replacing(path, lattice_file_text(run, run.lattice)))
        report_write_failure(run, path, err);
}

// Prints what write_lattice_file left in run.lattice, so it has to be called after it; with an
// empty list even the heading is omitted.
void show_lattice_lines(Run& run)
{
    if (run.opts.no_lattice || run.lattice.empty()) return;
    mess_format(run, "(20X,A)", {" L A T T I C E S   (" + run.win.file_base + ".lat)"});
    mess(run, "");
    mess(run, "  SOL.  LATTICE     a(A)    b(A)    c(A)    alfa    beta    gama"
              "   FIRST EXTINCTION SYMBOL: ITS GROUPS, LINES THAT BREAK IT");
    for (const auto& s : run.lattice) {
        const LatticeAnalysis& a = s.an;
        if (!a.found) {
            mess_format(run, "(2X,I4,4X,A)", {s.rank, "no lattice found"});
            continue;
        }
        std::string groups;
        if (!a.groups.empty()) {
            // The best ranked symbol. Its list of names must not be empty, because back() is
            // called on it.
            const auto& g = a.groups[0];
            // The last group of the symbol (the holohedral one when there is one).
            groups = g.names.back();
            // With four names the text is the last one followed by " and 3 more", then a comma and
            // the number of violations.
            if (g.names.size() > 1) groups += " and " + std::to_string(g.names.size() - 1) + " more";
            groups += ", " + std::to_string(g.violations);
        }
        const CellParams& c = a.conventional;
        mess_format(run, "(2X,I4,5X,A2,3X,3F8.4,3F8.3,3X,A)",
                    {s.rank, a.bravais, c.a, c.b, c.c, c.alpha, c.beta, c.gamma, groups});
    }
    mess(run, "");
}

// Found by nlohmann::json through argument-dependent lookup, so a SolutionLattice, or a vector of
// them, converts to JSON by plain assignment. It has to stay in the namespace of the type.
void to_json(nlohmann::json& j, const SolutionLattice& s)
{
    using nlohmann::json;
    const LatticeAnalysis& a = s.an;
    auto cell = [](const CellParams& c, double v) {
        return json{{"a", c.a},         {"b", c.b},         {"c", c.c},     {"alpha", c.alpha},
                    {"beta", c.beta},   {"gamma", c.gamma}, {"volume", v}};
    };
    // One inner array per new axis, holding its coefficients along a, b and c.
    auto matrix = [](const Transform& t) {
        json m = json::array();
        for (const auto& row : t) m.push_back({row[0], row[1], row[2]});
        return m;
    };
    j = json::object();
    j["found"] = a.found;
    // The keys below exist only when a lattice was found, so a reader has to test "found" first.
    if (a.found) {
        j["niggli_cell"] = cell(a.niggli, a.niggli_volume);
        j["metric_symmetry"] = a.metric;
        j["metric_transformation"] = matrix(a.metric_transform);
        json cc = json::array();
        for (const auto& c : a.centrings)
            cc.push_back({{"centring", c.centring}, {"forbidden_lines", c.forbidden}, {"predicted_absences", c.predicted}});
        j["centring_check"] = cc;
        j["lines_indexed"] = a.lines_indexed;
        j["bravais_lattice"] = a.bravais;
        j["conventional_cell"] = cell(a.conventional, a.conventional_volume);
        j["transformation"] = matrix(a.transform);
        j["largest_deviation"] = {{"length", a.dev_length}, {"angle", a.dev_angle}};
        json groups = json::array();
        for (std::size_t g = 0; g < a.groups.size() && g < static_cast<std::size_t>(top_groups); ++g)
            groups.push_back({{"space_groups", a.groups[g].names},
                              {"violations", a.groups[g].violations},
                              {"absences", a.groups[g].absences}});
        j["top_groups"] = groups;
    }
    // Written whether or not a lattice was found, as the relations come from comparing the cells
    // and not from the analysis. Empty lists stay as empty arrays.
    json super = json::array(), sub = json::array();
    for (auto [r, n] : s.super_of) super.push_back({{"rank", r}, {"ratio", n}});
    for (auto [r, n] : s.sub_of) sub.push_back({{"rank", r}, {"ratio", n}});
    j["related"] = {{"group", s.family}, {"same_lattice", s.same}, {"super_cell_of", super}, {"sub_cell_of", sub}};
}

} // namespace korvex
