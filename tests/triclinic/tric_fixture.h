// Shared fixtures of the triclinic tests: reciprocal parameters of a direct
// cell computed from the inverse metric, and observed-line tables built
// from a cell's calculated pattern.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "run/run_state.h"

namespace korvex::tric_test {

// A..F of Q = h^2 A + k^2 B + l^2 C + hk D + kl E + hl F, in double.
struct Recip {
    double A, B, C, D, E, F;
    double q(int h, int k, int l) const
    {
        return h * h * A + k * k * B + l * l * C + h * k * D + k * l * E + h * l * F;
    }
};

// Inverse of the direct metric tensor: A = G*11, D = 2 G*12, ...
inline Recip recip_of(double a, double b, double c, double al, double be, double ga)
{
    const double r = std::acos(-1.0) / 180.0;
    const double ca = std::cos(al * r), cb = std::cos(be * r), cg = std::cos(ga * r);
    const double g[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca},
                            {a * c * cb, b * c * ca, c * c}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    const double s11 = (g[1][1] * g[2][2] - g[1][2] * g[2][1]) / det;
    const double s22 = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det;
    const double s33 = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det;
    const double s12 = -(g[0][1] * g[2][2] - g[0][2] * g[2][1]) / det;
    const double s23 = -(g[0][0] * g[1][2] - g[0][2] * g[1][0]) / det;
    const double s13 = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det;
    return Recip{s11, s22, s33, 2 * s12, 2 * s23, 2 * s13};
}

// Distinct calculated Q values of the cell (indices up to 8), ascending.
inline std::vector<double> distinct_q(const Recip& r, double merge = 2.0e-5)
{
    std::vector<double> q;
    for (int h = 0; h <= 8; ++h)
        for (int k = -8; k <= 8; ++k)
            for (int l = -8; l <= 8; ++l) {
                if (h == 0 && k < 0) continue;
                if (h == 0 && k == 0 && l <= 0) continue;
                q.push_back(r.q(h, k, l));
            }
    std::sort(q.begin(), q.end());
    std::vector<double> out;
    for (double v : q)
        if (out.empty() || v - out.back() > merge) out.push_back(v);
    return out;
}

// Fills the observed-line table with the first n distinct Q of the cell,
// each with the absolute Q error `err`, and the run scalars the triclinic
// search reads.
inline void load_pattern(Run& run, const Recip& r, int n, double err)
{
    std::vector<double> q = distinct_q(r);
    BLNK& b = run.blnk;
    b.q_scale = 1.0e8f;
    b.deg_per_rad = static_cast<float>(180.0 / std::acos(-1.0));
    b.rad_per_deg = static_cast<float>(std::acos(-1.0) / 180.0);
    run.vpi = static_cast<float>(std::acos(-1.0));
    for (int i = 1; i <= n; ++i) {
        b.q_obs[i] = static_cast<float>(q[i - 1]);
        b.dq_obs[i] = static_cast<float>(err);
        b.d_obs[i] = static_cast<float>(1.0 / std::sqrt(q[i - 1]));
        b.iq_obs[i] = static_cast<int>(1.0e8 * static_cast<double>(b.q_obs[i]));
        b.idq_obs[i] = static_cast<int>(1.0e8 * static_cast<double>(b.dq_obs[i]));
    }
    b.n_lines = n;
    b.n_read = n;
    run.jcount.n_merit = n;
    b.n_tolerated = 1;
    b.vol_limit = 2500.0f;
    run.nkl = 1;
}

} // namespace korvex::tric_test
