// What a cell is (see lattice.h).
#include "lattice/lattice.h"

#include <algorithm>
#include <cmath>

#include "lattice/crystal_lib.h"

namespace korvex {

using crystal_lib::Basis;
using crystal_lib::Vec3;

namespace {

constexpr double deg = M_PI / 180.0;

Basis basis_of(const CellParams& c)
{
    const double ca = std::cos(c.alpha * deg), cb = std::cos(c.beta * deg), cg = std::cos(c.gamma * deg);
    const double sg = std::sin(c.gamma * deg);
    const double cx = c.c * cb, cy = c.c * (ca - cb * cg) / sg;
    const double cz2 = c.c * c.c - cx * cx - cy * cy;
    return {{{c.a, 0, 0}, {c.b * cg, c.b * sg, 0}, {cx, cy, std::sqrt(std::max(0.0, cz2))}}};
}

double dot(const Vec3& u, const Vec3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
double norm(const Vec3& u) { return std::sqrt(dot(u, u)); }
double angle(const Vec3& u, const Vec3& v)
{
    const double c = dot(u, v) / (norm(u) * norm(v));
    return std::acos(std::clamp(c, -1.0, 1.0)) / deg;
}
double volume(const Basis& b)
{
    const Vec3& u = b[0];
    const Vec3& v = b[1];
    const Vec3& w = b[2];
    return std::fabs(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                     u[2] * (v[0] * w[1] - v[1] * w[0]));
}

CellParams cell_of(const Basis& b)
{
    return {norm(b[0]), norm(b[1]), norm(b[2]), angle(b[1], b[2]), angle(b[0], b[2]), angle(b[0], b[1])};
}

Basis transformed(const Transform& t, const Basis& b)
{
    Basis out{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t x = 0; x < 3; ++x) out[i][x] += t[i][j] * b[j][x];
    return out;
}

constexpr Transform identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Bravais lattice of a lattice's holohedry (the space group spglib finds for
// a cell holding only lattice points).
std::string bravais_of(int holohedry)
{
    switch (holohedry) {
    case 2: return "aP";
    case 10: return "mP";
    case 12: return "mC";
    case 47: return "oP";
    case 65: return "oC";
    case 69: return "oF";
    case 71: return "oI";
    case 123: return "tP";
    case 139: return "tI";
    case 166: return "hR";
    case 191: return "hP";
    case 221: return "cP";
    case 225: return "cF";
    case 229: return "cI";
    default: return "";
    }
}

// A centring of a conventional cell: its reflection condition and its
// translations.
struct Centring {
    const char* name;
    int multiplicity;
    std::vector<Vec3> vectors;
};

bool allowed(const std::string& name, const Hkl& r)
{
    const int h = r[0], k = r[1], l = r[2];
    auto even = [](int v) { return v % 2 == 0; };
    auto third = [](int v) { return v % 3 == 0; };
    if (name == "I") return even(h + k + l);
    if (name == "F") return even(h + k) && even(k + l);
    if (name == "C") return even(h + k);
    if (name == "A") return even(k + l);
    if (name == "B") return even(h + l);
    if (name == "R") return third(-h + k + l);
    if (name == "R(rev)") return third(h - k + l);
    return true;
}

// The centrings of the conventional cells of a crystal family (monoclinic:
// unique axis b; rhombohedral: hexagonal axes, obverse and reverse).
std::vector<Centring> centrings_of(char family)
{
    const Centring p{"P", 1, {}};
    const Centring i{"I", 2, {{0.5, 0.5, 0.5}}};
    const Centring f{"F", 4, {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}};
    const Centring c{"C", 2, {{0.5, 0.5, 0}}};
    const Centring a{"A", 2, {{0, 0.5, 0.5}}};
    const Centring b{"B", 2, {{0.5, 0, 0.5}}};
    const Centring r{"R", 3, {{2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}}};
    const Centring rr{"R(rev)", 3, {{1.0 / 3, 2.0 / 3, 1.0 / 3}, {2.0 / 3, 1.0 / 3, 2.0 / 3}}};
    switch (family) {
    case 'c': return {p, i, f};
    case 't': return {p, i};
    case 'h': return {p, r, rr};
    case 'o': return {p, c, a, b, i, f};
    case 'm': return {p, c, a, i};
    default: return {p};
    }
}

// Whether the cell in its own axes already has the metric of `family`'s
// conventional cell (then its axes are kept as the conventional ones).
bool fits_family(const CellParams& c, char family, double len_tol, double ang_tol)
{
    auto eq = [&](double x, double y) { return std::fabs(x - y) <= len_tol; };
    auto ang = [&](double x, double y) { return std::fabs(x - y) <= ang_tol; };
    const bool right = ang(c.alpha, 90) && ang(c.beta, 90) && ang(c.gamma, 90);
    switch (family) {
    case 'c': return right && eq(c.a, c.b) && eq(c.b, c.c);
    case 't': return right && eq(c.a, c.b);
    case 'h': return ang(c.alpha, 90) && ang(c.beta, 90) && ang(c.gamma, 120) && eq(c.a, c.b);
    case 'o': return right;
    case 'm': return ang(c.alpha, 90) && ang(c.gamma, 90);
    default: return false; // triclinic: the reduced cell
    }
}

// Largest deviations of a conventional cell from the ideal metric of its
// crystal family.
void deviation(const CellParams& c, char family, double& dl, double& da)
{
    dl = 0;
    da = 0;
    auto lengths = [&](std::initializer_list<double> v) {
        double m = 0;
        for (double x : v) m += x;
        m /= static_cast<double>(v.size());
        for (double x : v) dl = std::max(dl, std::fabs(x - m));
    };
    auto angles = [&](double al, double be, double ga) {
        if (al > 0) da = std::max(da, std::fabs(c.alpha - al));
        if (be > 0) da = std::max(da, std::fabs(c.beta - be));
        if (ga > 0) da = std::max(da, std::fabs(c.gamma - ga));
    };
    switch (family) {
    case 'c': lengths({c.a, c.b, c.c}); angles(90, 90, 90); break;
    case 't': lengths({c.a, c.b}); angles(90, 90, 90); break;
    case 'h': lengths({c.a, c.b}); angles(90, 90, 120); break;
    case 'o': angles(90, 90, 90); break;
    case 'm': angles(90, 0, 90); break;
    default: break;
    }
}

// The reflections of each line, and the calculated ones, in the axes `t`
// (reflections that are not whole numbers there are left out).
std::vector<std::vector<Hkl>> lines_in(const Transform& t, const std::vector<IndexedLine>& lines)
{
    std::vector<std::vector<Hkl>> out;
    for (const auto& line : lines) {
        std::vector<Hkl> refl;
        for (const auto& r : line.refl) {
            Hkl h;
            if (transform_hkl(t, r, h)) refl.push_back(h);
        }
        if (!refl.empty()) out.push_back(std::move(refl));
    }
    return out;
}

// Reflections counted for the absences a rule predicts: the first ones by
// Q, enough for any pattern of at most 150 lines, so that a large cell
// with a long range (thousands of reflections, each tested against every
// group of the family) costs no more than a usual one.
constexpr std::size_t max_counted = 3000;

// The reflections of a cell with 0 < Q <= q_max, one of each Friedel pair,
// by increasing Q (at most max_counted).
std::vector<Hkl> reflections_of(const Basis& b, double q_max)
{
    std::vector<std::pair<double, Hkl>> found;
    std::vector<Hkl> out;
    const double v = volume(b);
    if (!(v > 0) || !(q_max > 0)) return out;
    // Reciprocal vectors: a* = (b x c) / V, and so on.
    auto cross = [](const Vec3& u, const Vec3& w) {
        return Vec3{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    };
    const Vec3 as = cross(b[1], b[2]), bs = cross(b[2], b[0]), cs = cross(b[0], b[1]);
    // About (2 pi / 3) V Q^(3/2) reflections (one of each pair) lie below Q:
    // twice max_counted of them are enough.
    q_max = std::min(q_max, std::pow(3.0 * 2.0 * max_counted / (2.0 * M_PI * v), 2.0 / 3.0));
    // |h| = |a . s| <= |a| |s|; a bound that keeps the loops finite on any cell.
    const double s = std::sqrt(q_max);
    auto bound = [&](const Vec3& axis) { return static_cast<int>(std::min(60.0, std::floor(norm(axis) * s))); };
    const int hm = bound(b[0]), km = bound(b[1]), lm = bound(b[2]);
    for (int h = 0; h <= hm; ++h)
        for (int k = h == 0 ? 0 : -km; k <= km; ++k)
            for (int l = (h == 0 && k == 0) ? 1 : -lm; l <= lm; ++l) {
                Vec3 r{};
                for (std::size_t x = 0; x < 3; ++x) r[x] = (h * as[x] + k * bs[x] + l * cs[x]) / v;
                const double q = dot(r, r);
                if (q <= q_max * (1 + 1e-9)) found.push_back({q, {h, k, l}});
            }
    std::sort(found.begin(), found.end());
    if (found.size() > max_counted) found.resize(max_counted);
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

// Lines broken by a rule: every reflection of the line breaks it.
template <class Allowed>
int broken_lines(const std::vector<std::vector<Hkl>>& lines, Allowed ok)
{
    int n = 0;
    for (const auto& refl : lines)
        if (std::none_of(refl.begin(), refl.end(), ok)) ++n;
    return n;
}

} // namespace

bool transform_hkl(const Transform& t, const Hkl& h, Hkl& out)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = t[i][0] * h[0] + t[i][1] * h[1] + t[i][2] * h[2];
        const double r = std::round(v);
        if (std::fabs(v - r) > 1e-4) return false;
        out[i] = static_cast<int>(r);
    }
    return true;
}

CellParams cell_of_transform(const CellParams& cell, const Transform& t)
{
    return cell_of(transformed(t, basis_of(cell)));
}

const crystal_lib::ExtinctionClasses& FamilyTables::of(char family)
{
    auto& slot = tables_[family];
    if (!slot) slot = std::make_shared<crystal_lib::ExtinctionClasses>(family);
    return *slot;
}

LatticeAnalysis analyse_cell(const CellParams& cell, const std::vector<IndexedLine>& lines, double q_max,
                             const LatticeTolerance& tol, FamilyTables& tables)
{
    LatticeAnalysis out;
    const Basis basis = basis_of(cell);
    const double v0 = volume(basis);
    if (!(v0 > 0) || !std::isfinite(v0)) return out;

    Basis red = basis;
    if (!crystal_lib::niggli_reduce(red, 1e-5 * (cell.a + cell.b + cell.c) / 3.0)) return out;
    out.niggli = cell_of(red);
    out.niggli_volume = volume(red);
    // The tolerance on lengths scales with the reduced cell, which a long
    // description of the same lattice does not change.
    const double len_tol = tol.length * (out.niggli.a + out.niggli.b + out.niggli.c) / 3.0;

    // 1. Metric symmetry of the cell's lattice.
    const auto ms = crystal_lib::lattice_symmetry(basis, {}, len_tol, tol.angle);
    out.metric = ms.found ? bravais_of(ms.holohedry) : "";
    if (out.metric.empty()) return out;
    const char family = out.metric[0];
    out.metric_transform = out.metric[1] == 'P' && fits_family(cell, family, len_tol, tol.angle)
                               ? identity
                               : ms.to_conventional;
    for (const auto& line : lines)
        if (!line.refl.empty()) ++out.lines_indexed;

    // 2. Centring check on the metric's conventional cell.
    const auto metric_lines = lines_in(out.metric_transform, lines);
    const auto metric_calc = reflections_of(transformed(out.metric_transform, basis), q_max);
    const auto centrings = centrings_of(family);
    const Centring* chosen = &centrings[0];
    for (const auto& c : centrings) {
        const std::string name = c.name;
        CentringCount cc;
        cc.centring = name;
        cc.forbidden = broken_lines(metric_lines, [&](const Hkl& h) { return allowed(name, h); });
        cc.predicted = static_cast<int>(std::count_if(metric_calc.begin(), metric_calc.end(),
                                                      [&](const Hkl& h) { return !allowed(name, h); }));
        out.centrings.push_back(cc);
        // The densest lattice the lines allow; among equals, the one that
        // explains the most absences.
        const CentringCount& best = out.centrings[static_cast<std::size_t>(chosen - centrings.data())];
        if (out.lines_indexed > 0 && cc.forbidden == 0 && (c.multiplicity > chosen->multiplicity ||
                                  (c.multiplicity == chosen->multiplicity && cc.predicted > best.predicted)))
            chosen = &c;
    }

    // 3. The lattice of the crystal: the cell's lattice with the chosen
    // centring's translations added.
    out.bravais = out.metric;
    out.transform = out.metric_transform;
    // (The metric lattice's own centring adds no point.)
    if (chosen->multiplicity > 1) {
        std::vector<Vec3> points;
        for (const auto& t : chosen->vectors) {
            Vec3 x{};
            for (std::size_t j = 0; j < 3; ++j)
                for (std::size_t i = 0; i < 3; ++i) x[j] += out.metric_transform[i][j] * t[i];
            for (auto& v : x) v -= std::floor(v + 1e-9);
            if (std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(x[2]) > 1e-6) points.push_back(x);
        }
        if (!points.empty()) {
            const auto fs = crystal_lib::lattice_symmetry(basis, points, len_tol, tol.angle);
            const std::string b = fs.found ? bravais_of(fs.holohedry) : "";
            if (!b.empty()) {
                const std::string name = chosen->name;
                // A standard centring of the same family keeps the metric's
                // axes (an orthorhombic cell with C-centred lines is the
                // conventional cell of its oC lattice).
                const bool standard = name == "C" || name == "I" || name == "F" || name == "R";
                if (b[0] == family && standard && b[1] == name[0]) {
                    out.bravais = b;
                } else {
                    out.bravais = b;
                    out.transform = fs.to_conventional;
                }
            }
        }
    }
    out.conventional = cell_of_transform(cell, out.transform);
    out.conventional_volume = volume(transformed(out.transform, basis));
    deviation(out.conventional, out.bravais[0], out.dev_length, out.dev_angle);

    // 4. Extinction analysis in the conventional cell.
    const auto conv_lines = lines_in(out.transform, lines);
    const auto conv_calc = reflections_of(transformed(out.transform, basis), q_max);
    const auto& classes = tables.of(out.bravais[0]);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        GroupClassRank g;
        g.names = classes.names(i);
        g.violations =
            broken_lines(conv_lines, [&](const Hkl& h) { return !classes.absent(i, h[0], h[1], h[2]); });
        g.absences = static_cast<int>(std::count_if(conv_calc.begin(), conv_calc.end(), [&](const Hkl& h) {
            return classes.absent(i, h[0], h[1], h[2]);
        }));
        out.groups.push_back(std::move(g));
    }
    std::stable_sort(out.groups.begin(), out.groups.end(), [](const GroupClassRank& x, const GroupClassRank& y) {
        if (x.violations != y.violations) return x.violations < y.violations;
        return x.absences > y.absences;
    });
    out.found = true;
    return out;
}

namespace {

// Whether the lattice of `big` is a sublattice of index n of the lattice of
// `small`: three vectors of `small`'s lattice with the lengths and angles of
// `big`'s reduced basis, spanning a cell n times as large.
bool nests(const CellParams& big, const CellParams& small, int n)
{
    constexpr double rel = 0.005, ang = 0.5;
    constexpr int range = 4;
    Basis bb = basis_of(big), sb = basis_of(small);
    if (!crystal_lib::niggli_reduce(bb, 1e-5 * big.a) || !crystal_lib::niggli_reduce(sb, 1e-5 * small.a))
        return false;
    struct Cand {
        Vec3 v;
        std::array<int, 3> x;
    };
    std::array<std::vector<Cand>, 3> cands;
    for (int i = -range; i <= range; ++i)
        for (int j = -range; j <= range; ++j)
            for (int k = -range; k <= range; ++k) {
                Vec3 v{};
                for (std::size_t d = 0; d < 3; ++d) v[d] = i * sb[0][d] + j * sb[1][d] + k * sb[2][d];
                const double len = norm(v);
                for (std::size_t a = 0; a < 3; ++a)
                    if (std::fabs(len - norm(bb[a])) <= rel * norm(bb[a])) cands[a].push_back({v, {i, j, k}});
            }
    const double al = angle(bb[1], bb[2]), be = angle(bb[0], bb[2]), ga = angle(bb[0], bb[1]);
    for (const auto& u : cands[0])
        for (const auto& v : cands[1]) {
            if (std::fabs(angle(u.v, v.v) - ga) > ang) continue;
            for (const auto& w : cands[2]) {
                if (std::fabs(angle(u.v, w.v) - be) > ang || std::fabs(angle(v.v, w.v) - al) > ang) continue;
                const auto& a = u.x;
                const auto& b = v.x;
                const auto& c = w.x;
                const int det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                a[2] * (b[0] * c[1] - b[1] * c[0]);
                if (std::abs(det) == n) return true;
            }
        }
    return false;
}

} // namespace

CellRelation relate_cells(const CellParams& a, const CellParams& b, int& ratio)
{
    ratio = 1;
    const double va = volume(basis_of(a)), vb = volume(basis_of(b));
    if (!(va > 0) || !(vb > 0)) return CellRelation::none;
    const double r = va / vb;
    if (std::fabs(r - 1) < 0.02) return nests(a, b, 1) ? CellRelation::same : CellRelation::none;
    const bool bigger = r > 1;
    const double q = bigger ? r : 1 / r;
    const int n = static_cast<int>(std::lround(q));
    if (n < 2 || n > 8 || std::fabs(q - n) > 0.02 * n) return CellRelation::none;
    ratio = n;
    if (bigger) return nests(a, b, n) ? CellRelation::super_cell : CellRelation::none;
    return nests(b, a, n) ? CellRelation::sub_cell : CellRelation::none;
}

} // namespace korvex
