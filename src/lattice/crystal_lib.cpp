// The crystallographic libraries (see crystal_lib.h).
#include "lattice/crystal_lib.h"

#include <cmath>
#include <map>

#include <gemmi/symmetry.hpp>
#include <spglib.h>

namespace korvex::crystal_lib {

namespace {

// spglib's lattice: the basis vectors as columns.
void to_spglib(const Basis& b, double lat[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lat[i][j] = b[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
}

bool invert(const Matrix3& m, Matrix3& inv)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-12) return false;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
            inv[i][j] = (m[j1][i1] * m[j2][i2] - m[j1][i2] * m[j2][i1]) / det;
        }
    return true;
}

// Reflections of the box that tells the extinction symbols apart: every
// condition of the tables is periodic with a period of at most 6 in each
// index.
constexpr int sig_box = 6;

bool in_family(const gemmi::SpaceGroup& sg, char family)
{
    const int n = sg.number;
    const std::string hm = sg.hm;
    switch (family) {
    case 'a': return n <= 2 && hm[0] == 'P'; // the reduced cell is primitive
    case 'm':
        // Unique axis b: "X 1 g 1".
        return n >= 3 && n <= 15 && hm.size() > 6 && hm[2] == '1' && hm.compare(hm.size() - 2, 2, " 1") == 0;
    case 'o': return n >= 16 && n <= 74;
    case 't': return n >= 75 && n <= 142;
    case 'h': return n >= 143 && n <= 194 && sg.ext != 'R';
    case 'c': return n >= 195;
    default: return false;
    }
}

} // namespace

bool niggli_reduce(Basis& basis, double tol)
{
    double lat[3][3];
    to_spglib(basis, lat);
    if (spg_niggli_reduce(lat, tol) == 0) return false;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) basis[j][i] = lat[i][j];
    return true;
}

LatticeSymmetry lattice_symmetry(const Basis& basis, const std::vector<Vec3>& points,
                                 double length_tol, double angle_tol_deg)
{
    LatticeSymmetry out;
    double lat[3][3];
    to_spglib(basis, lat);
    std::vector<double> pos(3 * (points.size() + 1), 0.0);
    for (std::size_t p = 0; p < points.size(); ++p)
        for (std::size_t i = 0; i < 3; ++i) pos[3 * (p + 1) + i] = points[p][i];
    const std::vector<int> types(points.size() + 1, 1);
    SpglibDataset* d = spgat_get_dataset(lat, reinterpret_cast<double(*)[3]>(pos.data()), types.data(),
                                         static_cast<int>(types.size()), length_tol, angle_tol_deg);
    if (!d) return out;
    // spglib: (a_s b_s c_s) = (a b c) P^-1, the basis as columns; here the
    // conventional rows are (P^-1)^T applied to the rows a, b, c.
    Matrix3 p{}, pinv{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) p[i][j] = d->transformation_matrix[i][j];
    out.holohedry = d->spacegroup_number;
    spg_free_dataset(d);
    if (!invert(p, pinv)) return out;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) out.to_conventional[i][j] = pinv[j][i];
    out.found = true;
    return out;
}

struct ExtinctionClasses::Impl {
    std::vector<std::vector<std::string>> names;
    std::vector<char> centring;
    std::vector<gemmi::GroupOps> ops; // one group of each class
};

ExtinctionClasses::ExtinctionClasses(char family)
{
    auto impl = std::make_shared<Impl>();
    std::map<std::vector<bool>, std::size_t> by_signature;
    // The settings of the International Tables (Vol. B) come first in
    // gemmi's table; the entries after them are other origins and names
    // of the same groups.
    constexpr std::size_t itb_settings = 530;
    for (std::size_t n = 0; n < itb_settings && n < std::size(gemmi::spacegroup_tables::main); ++n) {
        const gemmi::SpaceGroup& sg = gemmi::spacegroup_tables::main[n];
        if (!in_family(sg, family)) continue;
        gemmi::GroupOps ops = sg.operations();
        std::vector<bool> sig;
        sig.reserve((2 * sig_box + 1) * (2 * sig_box + 1) * (2 * sig_box + 1));
        for (int h = -sig_box; h <= sig_box; ++h)
            for (int k = -sig_box; k <= sig_box; ++k)
                for (int l = -sig_box; l <= sig_box; ++l)
                    sig.push_back(ops.is_systematically_absent({{h, k, l}}));
        auto [it, added] = by_signature.emplace(sig, impl->names.size());
        if (added) {
            impl->names.emplace_back();
            impl->centring.push_back(sg.hm[0]);
            impl->ops.push_back(std::move(ops));
        }
        auto& names = impl->names[it->second];
        // Origin choices of one group are the same symbol.
        if (std::find(names.begin(), names.end(), sg.hm) == names.end()) names.emplace_back(sg.hm);
    }
    impl_ = std::move(impl);
}

std::size_t ExtinctionClasses::size() const { return impl_->names.size(); }

const std::vector<std::string>& ExtinctionClasses::names(std::size_t i) const { return impl_->names[i]; }

char ExtinctionClasses::centring(std::size_t i) const { return impl_->centring[i]; }

bool ExtinctionClasses::absent(std::size_t i, int h, int k, int l) const
{
    return impl_->ops[i].is_systematically_absent({{h, k, l}});
}

} // namespace korvex::crystal_lib
