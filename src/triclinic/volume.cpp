// Volume bounds of a box of reciprocal parameters.
//
// det = (4ABC + DEF - AE^2 - BF^2 - CD^2) / 4 is the determinant of the
// reciprocal metric and V = 1/sqrt(det).  The box passes when its range of
// V can meet the volume window and does not lie wholly above 1.02 times the
// current volume limit.
//
// When the box is well inside the positive cone (F^2 < 4AC, D^2 < 4AB,
// E^2 < 4BC over the whole box) det grows with A, B and C and is concave in
// each of D, E, F: its minimum is at a corner with A, B, C low, and its
// maximum, with A, B, C high, at a corner, on an edge (one of D, E, F at its
// stationary value) or where two or three of D, E, F vanish (the only
// stationary points of det on a face or inside the box).  Otherwise det is
// bounded term by term; the interval bounds are taken together with the
// plain term-by-term formula, whichever is wider, so that a box holding
// negative cross terms or a cross term interval that spans zero is never
// judged on a bound that its own points exceed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "run/run_state.h"
#include "triclinic/triclinic.h"

namespace korvex {

namespace {

// Smallest and largest |x| over [lo, hi].
inline float abs_min(float lo, float hi)
{
    if (lo <= 0.0f && hi >= 0.0f) return 0.0f;
    return std::min(std::fabs(lo), std::fabs(hi));
}
inline float abs_max(float lo, float hi) { return std::max(std::fabs(lo), std::fabs(hi)); }

} // namespace

// The verdict reads the bounds through two tests.  Both are monotone: the
// upper bound test, once true, stays true for any larger upper bound (1/x
// and sqrt never decrease the order of their arguments), and the lower
// bound test, once true, stays true for any smaller lower bound.
namespace {

struct Limits {
    float v_lo_sq, v_hi_sq, ceiling102;
};

Limits limits_of(const TricState& tr)
{
    const float ceiling = tr.v_ceiling_sq > 0.0f ? std::sqrt(tr.v_ceiling_sq) : 0.0f;
    return {tr.v_lo_sq, tr.v_hi_sq, 1.02f * ceiling};
}

// The smallest volume of the box (1 / sqrt(det_max)) lies in the window and
// not above 1.02 times the volume limit.
inline bool upper_bound_passes(float det_max, const Limits& lim)
{
    if (!(det_max > 0.0f)) return false;
    const float v_min_sq = 1.0f / det_max;
    return v_min_sq <= lim.v_hi_sq && std::sqrt(v_min_sq) <= lim.ceiling102;
}

// The largest volume of the box (1 / sqrt(det_min)) reaches the window.
inline bool lower_bound_passes(float det_min, const Limits& lim)
{
    det_min = std::max(det_min, 1.0e-7f);
    return lim.v_lo_sq <= 1.0f / det_min;
}

// The two tests as thresholds, for the limits of the moment.  Each test is
// monotone in its bound (above), so over the positive floats, whose bit
// patterns order as their values, the upper bound test holds from one
// value up and the lower bound test up to one value; both are found by
// bisection over the bit patterns, evaluating the tests themselves, and
// kept until the limits change.
float bits_float(std::uint32_t b) { return std::bit_cast<float>(b); }

constexpr std::uint32_t inf_bits = 0x7f800000u;

// Smallest passing upper bound among 1..inf_bits, NaN when none passes.
float det_max_threshold(const Limits& lim)
{
    if (!upper_bound_passes(bits_float(inf_bits), lim)) return std::numeric_limits<float>::quiet_NaN();
    std::uint32_t fail = 0, pass = inf_bits;
    while (pass - fail > 1) {
        const std::uint32_t mid = fail + (pass - fail) / 2;
        (upper_bound_passes(bits_float(mid), lim) ? pass : fail) = mid;
    }
    return bits_float(pass);
}

const TricState::VolumeCuts& volume_cuts(TricState& tr)
{
    TricState::VolumeCuts& c = tr.volume_cuts;
    const std::uint32_t key[3] = {std::bit_cast<std::uint32_t>(tr.v_lo_sq), std::bit_cast<std::uint32_t>(tr.v_hi_sq),
                                  std::bit_cast<std::uint32_t>(tr.v_ceiling_sq)};
    if (c.valid && std::equal(key, key + 3, c.key)) return c;
    const Limits lim = limits_of(tr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    c.det_max_from = det_max_threshold(lim);
    // Largest passing lower bound among 1e-7..inf_bits.
    const std::uint32_t floor_bits = std::bit_cast<std::uint32_t>(1.0e-7f);
    if (!lower_bound_passes(bits_float(floor_bits), lim)) {
        c.det_min_upto = nan;
    } else if (lower_bound_passes(bits_float(inf_bits), lim)) {
        c.det_min_upto = bits_float(inf_bits);
    } else {
        std::uint32_t pass = floor_bits, fail = inf_bits;
        while (fail - pass > 1) {
            const std::uint32_t mid = pass + (fail - pass) / 2;
            (lower_bound_passes(bits_float(mid), lim) ? pass : fail) = mid;
        }
        c.det_min_upto = bits_float(pass);
    }
    std::copy(key, key + 3, c.key);
    c.valid = 1;
    return c;
}

// The tests through the thresholds: a NaN bound or threshold fails, as the
// tests fail a NaN bound.
inline bool upper_passes(float det_max, const TricState::VolumeCuts& c) { return det_max >= c.det_max_from; }
inline bool lower_passes(float det_min, const TricState::VolumeCuts& c)
{
    return std::max(det_min, 1.0e-7f) <= c.det_min_upto;
}

// Box well inside the positive cone (see the head of this file).
inline bool in_cone(const float* lo, const float* hi)
{
    const float e_max_abs = std::max(std::fabs(lo[5]), std::fabs(hi[5]));
    const float d_max_abs = std::max(std::fabs(lo[4]), std::fabs(hi[4]));
    const float f_max_abs = std::max(std::fabs(lo[6]), std::fabs(hi[6]));
    return f_max_abs * f_max_abs < 4.0f * lo[1] * lo[3] && d_max_abs * d_max_abs < 4.0f * lo[1] * lo[2] &&
           e_max_abs * e_max_abs < 4.0f * lo[2] * lo[3] && lo[1] > 0.0f && lo[2] > 0.0f && lo[3] > 0.0f;
}

template <class T>
inline T det4t(T A, T B, T C, T D, T E, T F)
{
    return (T(4) * A * B * C + D * E * F - A * E * E - B * F * F - C * D * D) / T(4);
}

// Upper bound of det in the cone, in three groups of candidates (corners,
// edges, stationary points of the faces and inside), in the precision T;
// the groups stop as soon as `enough` holds for the running maximum.
template <class T, class Enough>
inline T cone_sup(const float* lo, const float* hi, Enough enough)
{
    const T a_hi = hi[1], b_hi = hi[2], c_hi = hi[3];
    const T d_lo = lo[4], d_hi = hi[4], e_lo = lo[5], e_hi = hi[5], f_lo = lo[6], f_hi = hi[6];
    const T ds[2] = {d_lo, d_hi}, es[2] = {e_lo, e_hi}, fs[2] = {f_lo, f_hi};
    const T abc4 = T(4) * a_hi * b_hi * c_hi;
    auto in = [](T x, T x_lo, T x_hi) { return x >= x_lo && x <= x_hi; };
    T det_max = 0;
    for (T D : ds)
        for (T E : es)
            for (T F : fs) det_max = std::max(det_max, det4t<T>(a_hi, b_hi, c_hi, D, E, F));
    if (enough(det_max)) return det_max;
    for (T E : es)
        for (T F : fs) {
            const T dst = E * F / (T(2) * c_hi);
            if (in(dst, d_lo, d_hi))
                det_max = std::max(det_max, (E * E * F * F / (T(4) * c_hi) + abc4 - a_hi * E * E -
                                             b_hi * F * F) / T(4));
        }
    for (T D : ds)
        for (T F : fs) {
            const T est = D * F / (T(2) * a_hi);
            if (in(est, e_lo, e_hi))
                det_max = std::max(det_max, (D * D * F * F / (T(4) * a_hi) + abc4 - b_hi * F * F -
                                             c_hi * D * D) / T(4));
        }
    for (T D : ds)
        for (T E : es) {
            const T fst = D * E / (T(2) * b_hi);
            if (in(fst, f_lo, f_hi))
                det_max = std::max(det_max, (D * D * E * E / (T(4) * b_hi) + abc4 - a_hi * E * E -
                                             c_hi * D * D) / T(4));
        }
    if (enough(det_max)) return det_max;
    // Stationary points on the faces (two of D, E, F zero) and inside.
    const bool d0 = in(0, d_lo, d_hi), e0 = in(0, e_lo, e_hi), f0 = in(0, f_lo, f_hi);
    if (d0 && e0)
        for (T F : fs) det_max = std::max(det_max, det4t<T>(a_hi, b_hi, c_hi, 0, 0, F));
    if (d0 && f0)
        for (T E : es) det_max = std::max(det_max, det4t<T>(a_hi, b_hi, c_hi, 0, E, 0));
    if (e0 && f0)
        for (T D : ds) det_max = std::max(det_max, det4t<T>(a_hi, b_hi, c_hi, D, 0, 0));
    if (d0 && e0 && f0) det_max = std::max(det_max, det4t<T>(a_hi, b_hi, c_hi, 0, 0, 0));
    return det_max;
}

// Upper bound of det in the cone; with `enough`, the groups of candidates
// stop as soon as the running maximum passes the upper bound test.
inline float cone_det_max(const float* lo, const float* hi, const Limits* enough)
{
    return cone_sup<float>(lo, hi, [enough](float d) { return enough && upper_bound_passes(d, *enough); });
}

// Lower bound of det in the cone: the smallest value at the corners with A,
// B and C low (the first is the corner where every parameter is low).
template <class T>
inline T cone_inf(const float* lo, const float* hi)
{
    const T a_lo = lo[1], b_lo = lo[2], c_lo = lo[3];
    const T ds[2] = {lo[4], hi[4]}, es[2] = {lo[5], hi[5]}, fs[2] = {lo[6], hi[6]};
    T det_min = det4t<T>(a_lo, b_lo, c_lo, ds[0], es[0], fs[0]);
    for (T D : ds)
        for (T E : es)
            for (T F : fs) det_min = std::min(det_min, det4t<T>(a_lo, b_lo, c_lo, D, E, F));
    return det_min;
}
inline float cone_det_min(const float* lo, const float* hi) { return cone_inf<float>(lo, hi); }

// Bounds of a box outside the cone: term by term, and by intervals,
// whichever is wider.
void outer_bounds(const float* lo, const float* hi, float& det_min, float& det_max)
{
    const float a_lo = lo[1], b_lo = lo[2], c_lo = lo[3], d_lo = lo[4], e_lo = lo[5], f_lo = lo[6];
    const float a_hi = hi[1], b_hi = hi[2], c_hi = hi[3], d_hi = hi[4], e_hi = hi[5], f_hi = hi[6];
    const float e_min_abs = std::min(std::fabs(e_lo), std::fabs(e_hi));
    const float e_max_abs = std::max(std::fabs(e_lo), std::fabs(e_hi));
    const float ds[2] = {d_lo, d_hi}, es[2] = {e_lo, e_hi}, fs[2] = {f_lo, f_hi};
    det_max = (d_hi * e_max_abs * f_hi + 4.0f * a_hi * b_hi * c_hi - a_lo * e_min_abs * e_min_abs -
               b_lo * f_lo * f_lo - c_lo * d_lo * d_lo) / 4.0f;
    det_min = (e_min_abs * d_lo * f_lo + 4.0f * a_lo * b_lo * c_lo - a_hi * e_max_abs * e_max_abs -
               b_hi * f_hi * f_hi - c_hi * d_hi * d_hi) / 4.0f;
    // Interval bounds: DEF is multilinear, so its extremes are at corners.
    float def_lo = d_lo * e_lo * f_lo, def_hi = def_lo;
    for (float D : ds)
        for (float E : es)
            for (float F : fs) {
                def_lo = std::min(def_lo, D * E * F);
                def_hi = std::max(def_hi, D * E * F);
            }
    const float dn = abs_min(d_lo, d_hi), dx = abs_max(d_lo, d_hi);
    const float en = abs_min(e_lo, e_hi), ex = abs_max(e_lo, e_hi);
    const float fn = abs_min(f_lo, f_hi), fx = abs_max(f_lo, f_hi);
    // 4ABC is multilinear and X*Y^2 is linear in X for a fixed Y^2, so
    // their extremes are found among the end values.
    const float as[2] = {a_lo, a_hi}, bs[2] = {b_lo, b_hi}, cs[2] = {c_lo, c_hi};
    float abc_lo = 4.0f * a_lo * b_lo * c_lo, abc_hi = abc_lo;
    for (float A : as)
        for (float B : bs)
            for (float C : cs) {
                abc_lo = std::min(abc_lo, 4.0f * A * B * C);
                abc_hi = std::max(abc_hi, 4.0f * A * B * C);
            }
    auto lin_min = [](float x_lo, float x_hi, float y2_lo, float y2_hi) {
        return std::min(std::min(x_lo * y2_lo, x_lo * y2_hi), std::min(x_hi * y2_lo, x_hi * y2_hi));
    };
    auto lin_max = [](float x_lo, float x_hi, float y2_lo, float y2_hi) {
        return std::max(std::max(x_lo * y2_lo, x_lo * y2_hi), std::max(x_hi * y2_lo, x_hi * y2_hi));
    };
    const float i_max = (def_hi + abc_hi - lin_min(a_lo, a_hi, en * en, ex * ex) -
                         lin_min(b_lo, b_hi, fn * fn, fx * fx) - lin_min(c_lo, c_hi, dn * dn, dx * dx)) /
                        4.0f;
    const float i_min = (def_lo + abc_lo - lin_max(a_lo, a_hi, en * en, ex * ex) -
                         lin_max(b_lo, b_hi, fn * fn, fx * fx) - lin_max(c_lo, c_hi, dn * dn, dx * dx)) /
                        4.0f;
    det_max = std::max(det_max, i_max);
    det_min = std::min(det_min, i_min);
}

// Size of the terms of det over a box: the single-precision bounds of the
// volume test differ from the exact ones by a few units of 2^-24 of it.
double det_scale(const float* lo, const float* hi)
{
    const double a_hi = hi[1], b_hi = hi[2], c_hi = hi[3];
    const double dx = abs_max(lo[4], hi[4]), ex = abs_max(lo[5], hi[5]), fx = abs_max(lo[6], hi[6]);
    return 4.0 * a_hi * b_hi * c_hi + dx * ex * fx + a_hi * ex * ex + b_hi * fx * fx + c_hi * dx * dx;
}

} // namespace

float volume_det_max_from(const TricState& tr) { return det_max_threshold(limits_of(tr)); }

bool volume_fails_throughout(const TricState& tr, const float* lo, const float* hi)
{
    if (!in_cone(lo, hi)) return false;
    const Limits lim = limits_of(tr);
    if (!(lim.v_hi_sq > 0.0f) || !(lim.ceiling102 > 0.0f)) return false;
    // In the cone det grows with A, B and C and is concave in each of D, E
    // and F, so the candidates of the volume test give, in double, its
    // exact supremum (A, B, C high; the only stationary points of det in two
    // or three of D, E, F are where they vanish, since D*E != 0 would need
    // D^2 = 4AB) and its exact infimum (a corner with A, B, C low).  A
    // margin of 1e-5 of the terms' size covers the rounding of the
    // single-precision bounds (under 1e-6 of it) many times over, and 1e-5
    // of the limits that of the reciprocal and the square root.
    // The upper bound test fails when det_max lies below either of its
    // limits (the volume window's top, 1.02 times the volume limit), so
    // every box fails when the supremum lies below the larger of the two.
    const double margin = 1.0e-5 * det_scale(lo, hi);
    const double ceiling = lim.ceiling102;
    const double upper_limit = std::max(1.0 / static_cast<double>(lim.v_hi_sq), 1.0 / (ceiling * ceiling));
    // The lower bound first (eight corners); the candidates of the upper
    // bound stop once their running maximum rules the proof out (the
    // maximum only grows).
    if (lim.v_lo_sq > 0.0f &&
        cone_inf<double>(lo, hi) - margin > (1.0 + 1.0e-5) / static_cast<double>(lim.v_lo_sq))
        return true;
    const double top = (1.0 - 1.0e-5) * upper_limit;
    const auto out_of_reach = [margin, top](double det_max) { return !(det_max + margin < top); };
    return cone_sup<double>(lo, hi, out_of_reach) + margin < top;
}

void volume_bounds(const float* lo, const float* hi, float& det_min, float& det_max)
{
    if (in_cone(lo, hi)) {
        det_max = cone_det_max(lo, hi, nullptr);
        det_min = cone_det_min(lo, hi);
    } else {
        outer_bounds(lo, hi, det_min, det_max);
    }
}

// The box passes when its range of volumes meets the window and its
// smallest volume is not above 1.02 times the volume limit.  The upper
// bound of det is judged first: most boxes that fail, fail there, and the
// lower bound is then not needed; in the cone the candidates of the upper
// bound stop at the first group that settles the test.  The verdict is
// that of the complete bounds (volume_bounds).
void volume(Run& run, float& a_lo, float& b_lo, float& c_lo, float& d_lo, float& e_lo,
            float& f_lo, float& a_hi, float& b_hi, float& c_hi, float& d_hi, float& e_hi,
            float& f_hi)
{
    TricState& tr = run.tr;
    const float lo[7] = {0.0f, a_lo, b_lo, c_lo, d_lo, e_lo, f_lo};
    const float hi[7] = {0.0f, a_hi, b_hi, c_hi, d_hi, e_hi, f_hi};
    const TricState::VolumeCuts& cuts = volume_cuts(tr);
    bool pass;
    float det_max;
    if (in_cone(lo, hi)) {
        det_max = cone_sup<float>(lo, hi, [&cuts](float d) { return upper_passes(d, cuts); });
        pass = upper_passes(det_max, cuts) && lower_passes(cone_det_min(lo, hi), cuts);
    } else {
        float det_min;
        outer_bounds(lo, hi, det_min, det_max);
        pass = upper_passes(det_max, cuts) && lower_passes(det_min, cuts);
    }
    tr.volume_verdict = pass ? 0 : -1;
    // In the cone the upper bound may stop short of the full one once it
    // passes; it is still a bound that a lower ceiling's threshold can be
    // checked against (the full bound is at least as large).
    if (pass && tr.speculative && det_max < tr.det_max_passed) tr.det_max_passed = det_max;
}

} // namespace korvex
