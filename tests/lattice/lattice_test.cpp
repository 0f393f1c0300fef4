// The lattice of a cell, its centring and the space groups its lines allow,
// on cells given in a lower setting and on line lists generated from the
// reflection conditions of the International Tables (Vol. A).
#include "lattice/lattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace korvex {
namespace {

using V = std::array<double, 3>;

double dotp(const V& u, const V& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
double len(const V& u) { return std::sqrt(dotp(u, u)); }
double ang(const V& u, const V& v) { return std::acos(dotp(u, v) / (len(u) * len(v))) * 180.0 / M_PI; }

// The cell of three Cartesian vectors.
CellParams cell_of_vectors(const V& a, const V& b, const V& c)
{
    return {len(a), len(b), len(c), ang(b, c), ang(a, c), ang(a, b)};
}

V comb(double x, const V& a, double y, const V& b, double z, const V& c)
{
    return {x * a[0] + y * b[0] + z * c[0], x * a[1] + y * b[1] + z * c[1], x * a[2] + y * b[2] + z * c[2]};
}

// Q = 1/d^2 of hkl: s . s with the reciprocal metric, the inverse of the
// cell's metric tensor.
double q_of(const CellParams& c, int h, int k, int l)
{
    const double r = M_PI / 180;
    const double g[3][3] = {{c.a * c.a, c.a * c.b * std::cos(c.gamma * r), c.a * c.c * std::cos(c.beta * r)},
                            {c.a * c.b * std::cos(c.gamma * r), c.b * c.b, c.b * c.c * std::cos(c.alpha * r)},
                            {c.a * c.c * std::cos(c.beta * r), c.b * c.c * std::cos(c.alpha * r), c.c * c.c}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv[i][j] = (g[(j + 1) % 3][(i + 1) % 3] * g[(j + 2) % 3][(i + 2) % 3] -
                         g[(j + 1) % 3][(i + 2) % 3] * g[(j + 2) % 3][(i + 1) % 3]) /
                        det;
    const int x[3] = {h, k, l};
    double q = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q += x[i] * inv[i][j] * x[j];
    return q;
}

// Every reflection of the cell with Q <= q_max that `allowed` keeps, one
// line each (one of each Friedel pair): the lines of a pattern recorded up
// to q_max.
std::vector<IndexedLine> lines_of(const CellParams& c, double q_max, const std::function<bool(int, int, int)>& allowed)
{
    std::vector<IndexedLine> out;
    const int n = 12;
    for (int h = -n; h <= n; ++h)
        for (int k = -n; k <= n; ++k)
            for (int l = -n; l <= n; ++l) {
                const bool first = h > 0 || (h == 0 && (k > 0 || (k == 0 && l > 0)));
                if (first && q_of(c, h, k, l) <= q_max && allowed(h, k, l)) out.push_back({{{h, k, l}}});
            }
    return out;
}

bool any(int, int, int) { return true; }
bool even(int v) { return v % 2 == 0; }

struct LatticeCase {
    const char* what;
    CellParams cell;
    std::function<bool(int, int, int)> lines; // reflections observed, in the cell given
    const char* bravais;
    CellParams conventional; // a = 0: not checked
    double volume_ratio;     // conventional volume / volume of the cell given
};

TEST(Lattice, CellsGivenInALowerSettingGiveTheirBravaisLattice)
{
    const double ac = 5.4;
    // cF as its primitive rhombohedral cell: a = a_c / sqrt 2, alpha = 60.
    const CellParams fcc_prim{ac / std::sqrt(2.0), ac / std::sqrt(2.0), ac / std::sqrt(2.0), 60, 60, 60};
    // tI a = 4, c = 9 as the reduced triclinic cell a, b, (a + b + c) / 2.
    const V ta{4, 0, 0}, tb{0, 4, 0}, tc{0, 0, 9};
    const CellParams bct = cell_of_vectors(ta, tb, comb(0.5, ta, 0.5, tb, 0.5, tc));
    // mC a = 10, b = 6, c = 7, beta = 105 as the primitive cell (a + b) / 2, b, c.
    const double be = 105 * M_PI / 180;
    const V ma{10, 0, 0}, mb{0, 6, 0}, mc{7 * std::cos(be), 0, 7 * std::sin(be)};
    const CellParams mono_prim = cell_of_vectors(comb(0.5, ma, 0.5, mb, 0, mc), mb, mc);
    // hR a = 5, c = 14 in hexagonal axes and as its primitive rhombohedral
    // cell (2a + b + c) / 3, (-a + b + c) / 3, (-a - 2b + c) / 3.
    const V ha{5, 0, 0}, hb{-2.5, 2.5 * std::sqrt(3.0), 0}, hc{0, 0, 14};
    const CellParams rh = cell_of_vectors(comb(2.0 / 3, ha, 1.0 / 3, hb, 1.0 / 3, hc),
                                          comb(-1.0 / 3, ha, 1.0 / 3, hb, 1.0 / 3, hc),
                                          comb(-1.0 / 3, ha, -2.0 / 3, hb, 1.0 / 3, hc));
    auto obverse = [](int h, int k, int l) { return (-h + k + l) % 3 == 0; };

    const LatticeCase cases[] = {
        {"cF as rhombohedral primitive", fcc_prim, any, "cF", {ac, ac, ac, 90, 90, 90}, 4},
        {"tI as reduced triclinic", bct, any, "tI", {4, 4, 9, 90, 90, 90}, 2},
        {"mC as primitive", mono_prim, any, "mC", {}, 2},
        {"hR in hexagonal axes", {5, 5, 14, 90, 90, 120}, obverse, "hR", {5, 5, 14, 90, 90, 120}, 1},
        {"hR in rhombohedral axes", rh, any, "hR", {5, 5, 14, 90, 90, 120}, 3},
        {"cubic cell of an F lattice", {ac, ac, ac, 90, 90, 90},
         [](int h, int k, int l) { return even(h + k) && even(k + l); }, "cF", {ac, ac, ac, 90, 90, 90}, 1},
        {"cubic cell of a P lattice", {ac, ac, ac, 90, 90, 90}, any, "cP", {ac, ac, ac, 90, 90, 90}, 1},
        {"orthorhombic cell of a C lattice", {2.85, 5.87, 4.96, 90, 90, 90},
         [](int h, int k, int) { return even(h + k); }, "oC", {2.85, 5.87, 4.96, 90, 90, 90}, 1},
        {"hexagonal P", {3.25, 3.25, 5.21, 90, 90, 120}, any, "hP", {3.25, 3.25, 5.21, 90, 90, 120}, 1},
        // Within the tolerance (0.2 deg, 0.3 %) the metric is raised ...
        {"beta 90.1 is orthorhombic", {5, 6, 7, 90, 90.1, 90}, any, "oP", {}, 1},
        {"a = b within 0.1 % is tetragonal", {4, 4.004, 7, 90, 90, 90}, any, "tP", {}, 1},
        // ... just outside it the metric stays low.
        {"beta 90.4 stays monoclinic", {5, 6, 7, 90, 90.4, 90}, any, "mP", {}, 1},
        {"a = b within 1 % stays orthorhombic", {4, 4.04, 7, 90, 90, 90}, any, "oP", {}, 1},
        {"alpha 60.5 stays rhombohedral", {3.8, 3.8, 3.8, 60.5, 60.5, 60.5}, any, "hR", {}, 3},
    };
    FamilyTables tables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double q_max = 0.5; // d down to 1.41 A
        const auto an = analyse_cell(c.cell, lines_of(c.cell, q_max, c.lines), q_max, LatticeTolerance{}, tables);
        ASSERT_TRUE(an.found);
        EXPECT_EQ(an.bravais, c.bravais);
        if (c.conventional.a > 0) {
            EXPECT_NEAR(an.conventional.a, c.conventional.a, 1e-6);
            EXPECT_NEAR(an.conventional.b, c.conventional.b, 1e-6);
            EXPECT_NEAR(an.conventional.c, c.conventional.c, 1e-6);
            EXPECT_NEAR(an.conventional.alpha, c.conventional.alpha, 1e-6);
            EXPECT_NEAR(an.conventional.beta, c.conventional.beta, 1e-6);
            EXPECT_NEAR(an.conventional.gamma, c.conventional.gamma, 1e-6);
        }
        // The transformation takes the cell given to the conventional cell.
        const auto back = cell_of_transform(c.cell, an.transform);
        EXPECT_NEAR(back.a, an.conventional.a, 1e-9);
        const CellParams& g = c.cell;
        const double ca = std::cos(g.alpha * M_PI / 180), cb = std::cos(g.beta * M_PI / 180),
                     cg = std::cos(g.gamma * M_PI / 180);
        const double v = g.a * g.b * g.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        EXPECT_NEAR(an.conventional_volume / v, c.volume_ratio, 1e-6);
    }
}

TEST(Lattice, CentringCountsAreTheObservedLinesEachCentringForbids)
{
    // A P cubic cell whose lines are 100, 110, 111, 200 and a line indexed
    // by both 210 and 300: I forbids 100, 111 and 210/300 together only
    // when both are forbidden (210 odd, 300 odd: forbidden); F forbids 100,
    // 110, 210/300.
    std::vector<IndexedLine> lines = {{{{1, 0, 0}}}, {{{1, 1, 0}}}, {{{1, 1, 1}}}, {{{2, 0, 0}}},
                                      {{{2, 1, 0}, {3, 0, 0}}}, {{}}};
    FamilyTables tables;
    const auto an = analyse_cell({4, 4, 4, 90, 90, 90}, lines, 0.5, LatticeTolerance{}, tables);
    ASSERT_TRUE(an.found);
    EXPECT_EQ(an.lines_indexed, 5);
    ASSERT_EQ(an.centrings.size(), 3u);
    EXPECT_EQ(an.centrings[0].centring, "P");
    EXPECT_EQ(an.centrings[0].forbidden, 0);
    EXPECT_EQ(an.centrings[1].centring, "I");
    EXPECT_EQ(an.centrings[1].forbidden, 3);
    EXPECT_EQ(an.centrings[2].centring, "F");
    EXPECT_EQ(an.centrings[2].forbidden, 3);
    EXPECT_EQ(an.bravais, "cP");
}

bool has_group(const GroupClassRank& g, const std::string& name)
{
    return std::find(g.names.begin(), g.names.end(), name) != g.names.end();
}

struct GroupCase {
    const char* group; // Hermann-Mauguin symbol as the tables write it
    CellParams cell;
    std::function<bool(int, int, int)> allowed; // reflection conditions (Vol. A)
    const char* bravais;
};

TEST(Lattice, TheTrueGroupOfGeneratedLinesRanksFirst)
{
    auto odd = [](int v) { return v % 2 != 0; };
    const GroupCase cases[] = {
        // P 21/c: h0l l = 2n; 0k0 k = 2n.
        {"P 1 21/c 1", {7, 8, 9, 90, 100, 90},
         [&](int h, int k, int l) { return !(k == 0 && odd(l)) && !(h == 0 && l == 0 && odd(k)); }, "mP"},
        // P 21 21 21: h00, 0k0, 00l with an even index.
        {"P 21 21 21", {5, 6, 7, 90, 90, 90},
         [&](int h, int k, int l) {
             return !(k == 0 && l == 0 && odd(h)) && !(h == 0 && l == 0 && odd(k)) &&
                    !(h == 0 && k == 0 && odd(l));
         },
         "oP"},
        // I 41/a: h + k + l = 2n; hk0 h, k = 2n; 00l l = 4n.
        {"I 41/a", {5, 5, 11, 90, 90, 90},
         [&](int h, int k, int l) {
             return even(h + k + l) && !(l == 0 && (odd(h) || odd(k))) && !(h == 0 && k == 0 && l % 4 != 0);
         },
         "tI"},
        // F d -3 m: h, k, l of one parity; 0kl k + l = 4n, in every
        // permutation (h00 h = 4n follows).
        {"F d -3 m", {8, 8, 8, 90, 90, 90},
         [&](int h, int k, int l) {
             if (!(even(h + k) && even(k + l))) return false;
             if (h == 0) return (k + l) % 4 == 0;
             if (k == 0) return (h + l) % 4 == 0;
             if (l == 0) return (h + k) % 4 == 0;
             return true;
         },
         "cF"},
        // R -3 c (hexagonal axes, obverse): -h + k + l = 3n; h-h0l and its
        // three-fold equivalents h0l, 0kl: l = 2n.
        {"R -3 c", {5, 5, 13, 90, 90, 120},
         [&](int h, int k, int l) {
             return (-h + k + l) % 3 == 0 && !((h == 0 || k == 0 || h == -k) && odd(l));
         },
         "hR"},
    };
    FamilyTables tables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const double q_max = 0.4;
        auto lines = lines_of(c.cell, q_max, c.allowed);
        // An ambiguous line: an allowed reflection and a forbidden one.
        const auto forbidden = lines_of(c.cell, q_max, [&](int h, int k, int l) { return !c.allowed(h, k, l); });
        ASSERT_FALSE(forbidden.empty());
        lines.push_back({{lines.front().refl[0], forbidden.front().refl[0]}});
        const auto an = analyse_cell(c.cell, lines, q_max, LatticeTolerance{}, tables);
        ASSERT_TRUE(an.found);
        EXPECT_EQ(an.bravais, c.bravais);
        ASSERT_FALSE(an.groups.empty());
        EXPECT_TRUE(has_group(an.groups[0], c.group)) << an.groups[0].names[0];
        EXPECT_EQ(an.groups[0].violations, 0);
        // A group of the same family with fewer absences allowed everything
        // too, and ranks lower.
        ASSERT_GT(an.groups.size(), 1u);
        EXPECT_LT(an.groups[1].absences, an.groups[0].absences);
    }
}

TEST(Lattice, RelatedCells)
{
    int ratio = 0;
    // The same lattice in another setting: a permutation.
    EXPECT_EQ(relate_cells({5, 6, 7, 90, 90, 90}, {7, 5, 6, 90, 90, 90}, ratio), CellRelation::same);
    // The cubic cell of an F lattice is a super-cell (x4) of its primitive cell.
    const double ac = 5.4, ap = ac / std::sqrt(2.0);
    EXPECT_EQ(relate_cells({ac, ac, ac, 90, 90, 90}, {ap, ap, ap, 60, 60, 60}, ratio), CellRelation::super_cell);
    EXPECT_EQ(ratio, 4);
    EXPECT_EQ(relate_cells({ap, ap, ap, 60, 60, 60}, {ac, ac, ac, 90, 90, 90}, ratio), CellRelation::sub_cell);
    EXPECT_EQ(ratio, 4);
    // A doubled axis.
    EXPECT_EQ(relate_cells({5, 6, 14, 90, 90, 90}, {5, 6, 7, 90, 90, 90}, ratio), CellRelation::super_cell);
    EXPECT_EQ(ratio, 2);
    // Twice the volume but not nested.
    EXPECT_EQ(relate_cells({5.3, 6.1, 13.1, 90, 90, 90}, {5, 6, 7, 90, 90, 90}, ratio), CellRelation::none);
    EXPECT_EQ(relate_cells({5, 6, 7, 90, 90, 90}, {5, 6, 7.5, 90, 90, 90}, ratio), CellRelation::none);
}

} // namespace
} // namespace korvex
