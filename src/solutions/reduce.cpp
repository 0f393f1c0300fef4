// Reduced cell of a monoclinic or triclinic solution (reduimai) and the
// comparison of two cells within the run's tolerances (cmp_cel).
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

namespace {

// Enumeration bound: a cell so flat or so skewed that the search sphere
// would hold more lattice points than this is not reduced.
constexpr double max_enumerated = 2.0e7;

struct Tol {
    float angle, length;
    bool near90(float x) const { return std::fabs(x - 90.0f) < angle; }
    bool near120(float x) const { return std::fabs(x - 120.0f) < angle; }
    bool equal(float x, float y) const { return std::fabs(x - y) < length; }
};

// Arc cosine with the argument held within [-1, 1]: rounding can carry a
// normalised product or a projected cosine just beyond it.
float acos_guarded(Run& run, float x)
{
    if (!(x >= -1.0f)) x = -1.0f; // also a NaN argument
    if (x > 1.0f) x = 1.0f;
    return acosr(run, x);
}

// Volume factor sqrt(1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ) of
// angles in radians; 0 for a flat (or impossible) set of angles.
float volume_factor(float ca, float cb, float cg)
{
    float d = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
    return d > 0.0f ? std::sqrt(d) : 0.0f;
}

// Metric of the input cell for index triples.
struct Metric {
    float a, b, c, ca, cb, cg;
    float length2(int u, int v, int w) const
    {
        float fu = static_cast<float>(u), fv = static_cast<float>(v), fw = static_cast<float>(w);
        return a * a * fu * fu + b * b * fv * fv + c * c * fw * fw + 2.0f * a * b * cg * fu * fv +
               2.0f * b * c * ca * fv * fw + 2.0f * a * c * cb * fu * fw;
    }
    float scalar(const int* t1, const int* t2) const
    {
        float u1 = static_cast<float>(t1[0]), v1 = static_cast<float>(t1[1]),
              w1 = static_cast<float>(t1[2]);
        float u2 = static_cast<float>(t2[0]), v2 = static_cast<float>(t2[1]),
              w2 = static_cast<float>(t2[2]);
        return a * a * u1 * u2 + b * b * v1 * v2 + c * c * w1 * w2 +
               a * b * cg * (u1 * v2 + v1 * u2) + b * c * ca * (v1 * w2 + w1 * v2) +
               a * c * cb * (u1 * w2 + w1 * u2);
    }
};

// Ranges of one layer of the search sphere.
struct Layer {
    int u_lo, u_hi, v_lo, v_hi;
    bool only_axis; // the last layer of step 4 holding only (0, 0, w)
};

bool parallel(const int* t1, int u, int v, int w)
{
    long long x = static_cast<long long>(t1[1]) * w - static_cast<long long>(t1[2]) * v;
    long long y = static_cast<long long>(t1[2]) * u - static_cast<long long>(t1[0]) * w;
    long long z = static_cast<long long>(t1[0]) * v - static_cast<long long>(t1[1]) * u;
    return x == 0 && y == 0 && z == 0;
}

bool coplanar(const int* t1, const int* t2, int u, int v, int w)
{
    long long d = static_cast<long long>(t1[0]) * (static_cast<long long>(t2[1]) * w -
                                                   static_cast<long long>(t2[2]) * v) -
                  static_cast<long long>(t1[1]) * (static_cast<long long>(t2[0]) * w -
                                                   static_cast<long long>(t2[2]) * u) +
                  static_cast<long long>(t1[2]) * (static_cast<long long>(t2[0]) * v -
                                                   static_cast<long long>(t2[1]) * u);
    return d == 0;
}

} // namespace

void reduimai(Run& run, float& a, float& b, float& c, float& alpha, float& beta, float& gamma,
              float& A, float& B, float& C, float& AL, float& BE, float& GA, float& V)
{
    const Tol tol{run.err.tol_angle, run.err.tol_length};
    const float pi = 4.0f * std::atan(1.0f);
    const float rad = pi * 0.0055555557f;
    const float deg = 180.0f / pi;

    // 1. Orientation: a single angle that differs from 90 becomes gamma.
    if (tol.near90(alpha) && tol.near90(gamma) && std::fabs(beta - 90.0f) > tol.angle) {
        std::swap(b, c);
        float old_beta = beta;
        beta = gamma;
        gamma = old_beta;
    } else if (tol.near90(beta) && tol.near90(gamma) && !tol.near90(alpha)) {
        std::swap(a, c);
        std::swap(alpha, gamma);
    }

    auto volume = [&] {
        V = A * B * C * volume_factor(std::cos(AL * rad), std::cos(BE * rad), std::cos(GA * rad));
    };

    const Metric m{a, b, c, std::cos(alpha * rad), std::cos(beta * rad), std::cos(gamma * rad)};
    const float sin_g = std::sin(gamma * rad);

    // 2. Radius of the search sphere.
    const float r_max = std::max({a, b, c});

    // 3. Height of c above the a-b plane and offsets of its projection.
    float h_c = c, s_u = 0.0f, s_v = 0.0f;
    const float vf = volume_factor(m.ca, m.cb, m.cg);
    if (!tol.near90(alpha) || !tol.near90(beta)) {
        h_c = a * b * c * vf / (a * b * sin_g);
        float p2 = c * c - h_c * h_c;
        float p = p2 > 0.0f ? std::sqrt(p2) : 0.0f;
        if (p > 0.0f) {
            float phi = acos_guarded(run, m.cb * c / p);
            float psi = acos_guarded(run, m.ca * c / p);
            if (gamma * rad < phi + psi && phi < psi) phi = -phi;
            s_v = p * std::sin(phi);
            s_u = p * std::sin(gamma * rad - phi);
        } else {
            // c perpendicular to the a-b plane.
            h_c = c;
        }
    }

    // A cell that is flat, not finite, or so skewed that the sphere cannot
    // be searched is handed back as it came (after the orientation).
    auto unreduced = [&] {
        A = a;
        B = b;
        C = c;
        AL = alpha;
        BE = beta;
        GA = gamma;
        volume();
    };
    if (!(a > 0.0f && b > 0.0f && c > 0.0f && vf > 0.0f && sin_g > 0.0f && h_c > 0.0f) ||
        !std::isfinite(r_max) || !std::isfinite(s_u) || !std::isfinite(s_v)) {
        unreduced();
        return;
    }

    // 4. Layers.
    const double layers = static_cast<double>(r_max) / static_cast<double>(h_c);
    if (layers > max_enumerated) {
        unreduced();
        return;
    }
    const int m_lay = static_cast<int>(r_max / h_c);
    const float mp1 = static_cast<float>(m_lay + 1);
    int w_max;
    bool last_axis_only;
    if (r_max * r_max - h_c * h_c * mp1 * mp1 < -0.001f) {
        w_max = m_lay;
        last_axis_only = false;
    } else {
        w_max = m_lay + 1;
        last_axis_only = true;
    }

    // 5. Ranges of each layer; the total size is checked before the integer
    // conversions.
    const float a_s = a * sin_g, b_s = b * sin_g;
    std::vector<Layer> ranges(static_cast<std::size_t>(w_max) + 1);
    double total = 0.0;
    for (int w = 0; w <= w_max; ++w) {
        Layer& L = ranges[static_cast<std::size_t>(w)];
        if (last_axis_only && w == w_max) {
            L = {0, 0, 0, 0, true};
            total += 1.0;
            continue;
        }
        const float fw = static_cast<float>(w);
        float r2 = r_max * r_max - h_c * h_c * fw * fw;
        const float r_w = r2 > 0.0f ? std::sqrt(r2) : 0.0f;
        const float u_lo = (r_w - s_u * fw) / a_s, u_hi = (s_u * fw + r_w) / a_s;
        const float v_lo = (r_w - s_v * fw) / b_s, v_hi = (s_v * fw + r_w) / b_s;
        const double span_u = std::fabs(static_cast<double>(u_lo)) + std::fabs(u_hi) + 3.0;
        const double span_v = std::fabs(static_cast<double>(v_lo)) + std::fabs(v_hi) + 3.0;
        total += span_u * span_v;
        if (!(total <= max_enumerated)) {
            unreduced();
            return;
        }
        L.u_lo = -(static_cast<int>(u_lo) + 1);
        L.u_hi = static_cast<int>(u_hi) + 1;
        L.v_lo = -(static_cast<int>(v_lo) + 1);
        L.v_hi = static_cast<int>(v_hi) + 1;
        L.only_axis = false;
    }

    // 6. Three enumerations: shortest vector, shortest not parallel to it,
    // shortest not coplanar with both.
    int t[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float best[3];
    for (int pass = 0; pass < 3; ++pass) {
        best[pass] = r_max + 1.0f;
        for (int w = 0; w <= w_max; ++w) {
            const Layer& L = ranges[static_cast<std::size_t>(w)];
            const int ul = L.only_axis ? 0 : L.u_lo, uh = L.only_axis ? 0 : L.u_hi;
            const int vl = L.only_axis ? 0 : L.v_lo, vh = L.only_axis ? 0 : L.v_hi;
            for (int u = ul; u <= uh; ++u) {
                for (int v = vl; v <= vh; ++v) {
                    if (u == 0 && v == 0 && w == 0) continue;
                    if (pass >= 1 && parallel(t[0], u, v, w)) continue;
                    if (pass == 2 && coplanar(t[0], t[1], u, v, w)) continue;
                    float l2 = m.length2(u, v, w);
                    float len = std::sqrt(l2 > 0.0f ? l2 : 0.0f);
                    if (len < best[pass]) {
                        best[pass] = len;
                        t[pass][0] = u;
                        t[pass][1] = v;
                        t[pass][2] = w;
                    }
                }
            }
        }
        if (t[pass][0] == 0 && t[pass][1] == 0 && t[pass][2] == 0) {
            // No vector found inside the sphere (cannot happen for a valid
            // cell, whose three edges lie inside it).
            unreduced();
            return;
        }
    }

    // 7. Reduced edges and angles.
    A = best[0];
    B = best[1];
    C = best[2];
    GA = acos_guarded(run, m.scalar(t[0], t[1]) / (A * B)) * deg;
    AL = acos_guarded(run, m.scalar(t[1], t[2]) / (B * C)) * deg;
    BE = acos_guarded(run, m.scalar(t[0], t[2]) / (A * C)) * deg;

    // 8. Presentation.
    const bool all90 = tol.near90(AL) && tol.near90(BE) && tol.near90(GA);
    if (tol.equal(A, B) && tol.equal(A, C) && all90) {
        volume();
        return;
    }
    if (tol.equal(A, B) && all90) {
        volume();
        return;
    }
    if (tol.equal(A, C) && all90) {
        std::swap(B, C);
    } else if (tol.equal(B, C) && all90) {
        std::swap(A, C);
    } else if (tol.equal(A, B) && tol.near90(AL) && tol.near90(BE) && tol.near120(GA)) {
        volume();
        return;
    } else if (tol.equal(A, C) && tol.near90(AL) && tol.near90(GA) && tol.near120(BE)) {
        std::swap(B, C);
        std::swap(BE, GA);
    } else if (tol.equal(B, C) && tol.near90(BE) && tol.near90(GA) && tol.near120(AL)) {
        std::swap(A, C);
        std::swap(AL, GA);
    } else {
        // All three angles acute or all obtuse.
        if ((AL > 90 && BE > 90 && GA < 90) || (AL < 90 && BE < 90 && GA > 90)) {
            AL = 180.0f - AL;
            BE = 180.0f - BE;
        } else if ((AL > 90 && BE < 90 && GA > 90) || (AL < 90 && BE > 90 && GA < 90)) {
            AL = 180.0f - AL;
            GA = 180.0f - GA;
        } else if ((AL > 90 && BE < 90 && GA < 90) || (AL < 90 && BE > 90 && GA > 90)) {
            BE = 180.0f - BE;
            GA = 180.0f - GA;
        }
    }

    // 9. A single angle that differs from 90 is presented as beta, obtuse.
    if (tol.near90(AL) && tol.near90(GA) && !tol.near90(BE)) {
        if (BE < 90) BE = 180.0f - BE;
    } else if (tol.near90(BE) && tol.near90(GA) && !tol.near90(AL)) {
        if (AL < 90) AL = 180.0f - AL;
        std::swap(A, B);
        std::swap(AL, BE);
    } else if (tol.near90(AL) && tol.near90(BE) && !tol.near90(GA)) {
        if (GA < 90) GA = 180.0f - GA;
        std::swap(B, C);
        std::swap(BE, GA);
    }

    // 10. Volume.
    volume();
}

void cmp_cel(Run& run, float& a1, float& b1, float& c1, float& alpha1, float& beta1,
             float& gamma1, float& a2, float& b2, float& c2, float& alpha2, float& beta2,
             float& gamma2, int& same)
{
    const float tl = run.err.tol_length, ta = run.err.tol_angle;

    // 1. Edges in ascending order, each carrying its own angle.  The work is
    // done on copies, so the twelve arguments come back unchanged.
    struct Cell {
        float a, b, c, al, be, ga;
    };
    auto order = [](Cell x) {
        if (x.b < x.a) {
            std::swap(x.a, x.b);
            std::swap(x.al, x.be);
        }
        if (x.c < x.a) {
            x = {x.c, x.a, x.b, x.ga, x.al, x.be};
        } else if (x.c < x.b) {
            std::swap(x.b, x.c);
            std::swap(x.be, x.ga);
        }
        return x;
    };
    const Cell p = order({a1, b1, c1, alpha1, beta1, gamma1});
    const Cell q = order({a2, b2, c2, alpha2, beta2, gamma2});
    auto dl = [tl](float x, float y) { return std::fabs(x - y) < tl; };
    auto da = [ta](float x, float y) { return std::fabs(x - y) < ta; };

    same = 0;
    // 2. Same order.
    if (dl(p.a, q.a) && dl(p.b, q.b) && dl(p.c, q.c) && da(p.al, q.al) && da(p.be, q.be) &&
        da(p.ga, q.ga)) {
        same = 1;
        return;
    }
    // 3. Orders allowed by nearly equal edges of the first cell.
    const float d_ab = std::fabs(p.a - p.b), d_ac = std::fabs(p.a - p.c),
                d_bc = std::fabs(p.b - p.c);
    if (d_ab < tl && d_ac > tl && d_bc > tl) {
        same = (dl(p.c, q.c) && da(p.ga, q.ga) && dl(p.b, q.a) && da(p.be, q.al) &&
                dl(p.a, q.b) && da(p.al, q.be))
                   ? 1
                   : 0;
    } else if (d_ac < tl && d_ab > tl && d_bc > tl) {
        same = (dl(p.b, q.b) && da(p.be, q.be) && dl(p.c, q.a) && da(p.ga, q.al) &&
                dl(p.a, q.c) && da(p.al, q.ga))
                   ? 1
                   : 0;
    } else if (d_bc < tl) {
        if (d_ab <= tl || d_ac <= tl) {
            if (d_ab < tl && d_ac < tl && d_bc < tl && dl(p.a, q.a) && dl(p.b, q.b) &&
                dl(p.c, q.c)) {
                const float x[3] = {p.al, p.be, p.ga};
                const float y[3] = {q.al, q.be, q.ga};
                static const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                               {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
                for (const auto& pm : perm) {
                    if (da(x[0], y[pm[0]]) && da(x[1], y[pm[1]]) && da(x[2], y[pm[2]])) {
                        same = 1;
                        break;
                    }
                }
            }
        } else {
            same = (dl(p.a, q.a) && da(p.al, q.al) && dl(p.c, q.b) && da(p.ga, q.be) &&
                    dl(p.b, q.c) && da(p.be, q.ga))
                       ? 1
                       : 0;
        }
    }
    // 4. The arguments were never changed.
}

} // namespace korvex
