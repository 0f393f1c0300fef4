// Line-matching kernel of the monoclinic system.
//
// Variables: projected edges a' = a sin(beta), c' = c sin(beta), the edge b
// and the angle beta (obtuse).  The quadratic form is
//     Q = h^2/a'^2 + k^2/b^2 + l^2/c'^2 - 2 h l cos(beta) / (a' c').
// The level-1 loops (h 0..h_max, k 0..k_max, l -l_max..l_max for h >= 1 and
// 0..l_max for h = 0) and the refinement of the parent lists use the shared
// skeleton of search/kernel_impl.h; this unit supplies the Q range of an hkl
// over a box.
//
// Q range when h l >= 0: the cross term is >= 0 and the form grows with
// h/a', l/c' and |cos(beta)|, so the least value is at (a'_hi, c'_hi,
// beta_lo) and the greatest at (a'_lo, c'_lo, beta_hi): integer arithmetic
// on the truncated coefficients only.
//
// Q range when h l < 0 (h > 0, l < 0): with x = h/a' and u = -l/c' the form
// is  x^2 + u^2 - 2 x u |cos| + k^2/b^2,  convex in (x, u), growing with
// cos(beta) (so the least value is taken at cos2 = cos(beta_hi) with B_lo,
// the greatest at cos1 = cos(beta_lo) with B_up), over the rectangle
// x in [h/a'_hi, h/a'_lo], u in [-l/c'_hi, -l/c'_lo].
//  - Greatest value: a convex form has its maximum over a rectangle at a
//    corner; the corner (a'_hi, c'_hi) can never exceed all three others, so
//    Q_hi is the greatest of the corners LL, HL and LH.
//  - Least value: either the minimum of the form along one of the two near
//    edges (c' = c'_hi, reached when P1 <= cos2 <= P2; a' = a'_hi, reached
//    when S1 <= cos2 <= S2), which is then the least value over the whole
//    box, or else a corner among HH, HL and LH (the corner LL is never the
//    least).
// These windows hold every Q of the box.  A shortcut choosing a single
// corner from the position of cos2 among further ratios (edge minima of the
// far edges, row and column comparisons) is not used: it misses part of the
// range of a small share of the h l < 0 windows (the maximum at LL or the
// minimum at HH next to a tie: under one in a hundred for beta up to 150
// degrees, more towards 180 degrees), which would drop true reflections
// from the lists.
// The h l < 0 values mix the integer sums of the squared terms with products
// of the single-precision box ends; they are formed in double and truncated
// toward zero.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "run/run_state.h"
#include "search/kernel.h"
#include "search/kernel_impl.h"

namespace korvex {

namespace {

// Truncation toward zero of a coefficient, kept inside the int range
// (a degenerate edge gives an infinite quotient).
int trunc_coef(double v)
{
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483647.0) return -INT_MAX;
    return static_cast<int>(v);
}

// Truncation toward zero of a real Q value on the integer scale.
long long trunc_q(double v)
{
    if (v != v) return 0;
    if (v >= 4.0e18) return 4000000000000000000LL;
    if (v <= -4.0e18) return -4000000000000000000LL;
    return static_cast<long long>(v);
}

struct MonoRange {
    long long a_lo, a_up, c_lo, c_up, d1, d2, b_lo, b_up, e1, e2, f1, f2;
    float cos1, cos2, ap_lo, ap_hi, cp_lo, cp_hi;
    double k_sin2; // K (1 - cos2^2)

    explicit MonoRange(const MonoBox& m)
        : a_lo(m.a_lo), a_up(m.a_up), c_lo(m.c_lo), c_up(m.c_up), d1(m.d1), d2(m.d2),
          b_lo(m.b_lo), b_up(m.b_up), e1(m.e1), e2(m.e2), f1(m.f1), f2(m.f2), cos1(m.cos1),
          cos2(m.cos2), ap_lo(m.ap_lo), ap_hi(m.ap_hi), cp_lo(m.cp_lo), cp_hi(m.cp_hi),
          k_sin2(static_cast<double>(kernel::q_scale_value) *
                 (1.0 - static_cast<double>(m.cos2) * static_cast<double>(m.cos2)))
    {
    }

    void range(int h, int k, int l, long long& q_lo, long long& q_hi) const
    {
        const long long hh = static_cast<long long>(h) * h;
        const long long kk = static_cast<long long>(k) * k;
        const long long ll = static_cast<long long>(l) * l;
        const long long hl = static_cast<long long>(h) * l;
        if (hl >= 0) {
            q_lo = a_lo * hh + b_lo * kk + c_lo * ll - d1 * hl;
            q_hi = a_up * hh + b_up * kk + c_up * ll - d2 * hl;
            return;
        }
        cross_range(h, l, hh, kk, ll, q_lo, q_hi);
    }

    // h l < 0.  Corner names: first letter a' (L = a'_lo, H = a'_hi),
    // second letter c'.
    void cross_range(int h, int l, long long hh, long long kk, long long ll, long long& q_lo,
                     long long& q_hi) const
    {
        const float fh = static_cast<float>(h);
        const float fl = static_cast<float>(l);
        const double hl = static_cast<double>(h) * static_cast<double>(l);
        // Value of the form at a corner: integer squared terms with the A, B
        // and C coefficients of that corner, minus the cross term.
        auto corner = [&](long long a, long long b, long long c, float cosv, int cross) {
            return static_cast<double>(a * hh + b * kk + c * ll) -
                   static_cast<double>(cosv) * static_cast<double>(cross) * hl;
        };

        // Greatest value: corners LL, HL, LH at cos1 with B_up.
        double top = corner(a_up, b_up, c_up, cos1, f2);
        top = std::max(top, corner(a_lo, b_up, c_up, cos1, e2));
        top = std::max(top, corner(a_up, b_up, c_lo, cos1, e1));
        q_hi = trunc_q(top);

        // Least value at cos2 with B_lo.
        const double bk = static_cast<double>(b_lo * kk);
        const float p1 = (cp_hi * fh) / (ap_lo * fl);
        const float p2 = (cp_hi * fh) / (ap_hi * fl);
        if (p1 <= cos2 && cos2 <= p2) { // minimum inside the edge c' = c'_hi
            const double t = static_cast<double>(l) / static_cast<double>(cp_hi);
            q_lo = trunc_q(k_sin2 * (t * t) + bk);
            return;
        }
        const float s1 = (ap_hi * fl) / (cp_lo * fh);
        const float s2 = (ap_hi * fl) / (cp_hi * fh);
        if (s1 <= cos2 && cos2 <= s2) { // minimum inside the edge a' = a'_hi
            const double t = static_cast<double>(h) / static_cast<double>(ap_hi);
            q_lo = trunc_q(k_sin2 * (t * t) + bk);
            return;
        }
        double bottom = corner(a_lo, b_lo, c_lo, cos2, f1);
        bottom = std::min(bottom, corner(a_lo, b_lo, c_up, cos2, e2));
        bottom = std::min(bottom, corner(a_up, b_lo, c_lo, cos2, e1));
        q_lo = trunc_q(bottom);
    }
};

} // namespace

MonoBox make_mono_box(float ap_lo, float ap_hi, float b_lo, float b_hi, float cp_lo, float cp_hi,
                      float cos1, float cos2)
{
    // Every coefficient is formed in double from the single-precision box
    // ends and then truncated toward zero.
    const double k = kernel::q_scale_value;
    const double k2 = k + k;
    const double a_l = ap_lo, a_h = ap_hi, c_l = cp_lo, c_h = cp_hi;
    MonoBox m{};
    m.a_lo = kernel::coef_bound(k, ap_hi);
    m.a_up = kernel::coef_bound(k, ap_lo);
    m.c_lo = kernel::coef_bound(k, cp_hi);
    m.c_up = kernel::coef_bound(k, cp_lo);
    m.d1 = trunc_coef(k2 * static_cast<double>(cos1) / (c_h * a_h));
    m.d2 = trunc_coef(k2 * static_cast<double>(cos2) / (c_l * a_l));
    m.b_lo = kernel::coef_bound(k, b_hi);
    m.b_up = kernel::coef_bound(k, b_lo);
    m.e1 = trunc_coef(k2 / (c_h * a_l));
    m.e2 = trunc_coef(k2 / (c_l * a_h));
    m.cos1 = cos1;
    m.cos2 = cos2;
    m.ap_lo = ap_lo;
    m.ap_hi = ap_hi;
    m.cp_lo = cp_lo;
    m.cp_hi = cp_hi;
    m.f1 = trunc_coef(k2 / (c_h * a_h));
    m.f2 = trunc_coef(k2 / (c_l * a_l));
    return m;
}

void mono_q_range(const MonoBox& box, int h, int k, int l, long long& q_lo, long long& q_hi)
{
    MonoRange(box).range(h, k, l, q_lo, q_hi);
}

void modhkl(Run& run, const MonoBox& box, int)
{
    const MonoRange r(box);
    // h 0..h_max; k 0..k_max (no cut-off); l -l_max..l_max for h >= 1 and
    // 0..l_max for h = 0 ((0,k,l) and (0,k,-l) have the same Q).  Beyond the
    // reference line the l loop ends for l >= 0 (Q grows with l there); for
    // l < 0 only that hkl is skipped.
    kernel::level1_lists(run, [&r](auto& pass, int h_max, int k_max, int l_max) {
        for (int h = 0; h <= h_max; ++h) {
            const int l_first = h == 0 ? 0 : -l_max;
            for (int k = 0; k <= k_max; ++k) {
                for (int l = l_first; l <= l_max; ++l) {
                    if (h == 0 && k == 0 && l == 0) continue;
                    long long q_lo, q_hi;
                    r.range(h, k, l, q_lo, q_hi);
                    if (pass.beyond(q_lo)) {
                        if (l >= 0) break;
                        continue;
                    }
                    pass.take(h, k, l, q_lo, q_hi);
                }
            }
        }
    });
}

void modhkl1(Run& run, const MonoBox& box, int level)
{
    kernel::refine_lists(run, MonoRange(box), level);
}

} // namespace korvex
