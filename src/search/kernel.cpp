// Line-matching kernel of the cubic, tetragonal, hexagonal and orthorhombic
// systems.  Each system has a Q-range policy (the integer Q of (h,k,l) at the
// two corners of the box: lower coefficient bounds give the least Q, upper
// bounds the greatest) and its own level-1 index loops; the two-pass
// skeleton, the refinement of the parent lists and the counting are shared
// (search/kernel_impl.h).
#include "search/kernel.h"

#include "run/run_state.h"
#include "search/kernel_impl.h"

namespace korvex {

namespace {

using kernel::level1_lists;
using kernel::refine_lists;

struct CubicBox {
    long long a_up, a_lo;
    void range(int h, int k, int l, long long& q_lo, long long& q_hi) const
    {
        const long long s = static_cast<long long>(h) * h + static_cast<long long>(k) * k +
                            static_cast<long long>(l) * l;
        q_lo = a_lo * s;
        q_hi = a_up * s;
    }
};

// Tetragonal: A (h^2 + k^2) + C l^2.
struct TetragonalBox {
    long long a_up, a_lo, c_up, c_lo;
    void range(int h, int k, int l, long long& q_lo, long long& q_hi) const
    {
        const long long s = static_cast<long long>(h) * h + static_cast<long long>(k) * k;
        const long long t = static_cast<long long>(l) * l;
        q_lo = a_lo * s + c_lo * t;
        q_hi = a_up * s + c_up * t;
    }
};

// Hexagonal: A (h^2 + k^2 + h k) + C l^2, A on the 4/3 scale.
struct HexagonalBox {
    long long a_up, a_lo, c_up, c_lo;
    void range(int h, int k, int l, long long& q_lo, long long& q_hi) const
    {
        const long long s = static_cast<long long>(h) * h + static_cast<long long>(k) * k +
                            static_cast<long long>(h) * k;
        const long long t = static_cast<long long>(l) * l;
        q_lo = a_lo * s + c_lo * t;
        q_hi = a_up * s + c_up * t;
    }
};

struct OrthorhombicBox {
    long long a_up, a_lo, b_up, b_lo, c_up, c_lo;
    void range(int h, int k, int l, long long& q_lo, long long& q_hi) const
    {
        const long long hh = static_cast<long long>(h) * h;
        const long long kk = static_cast<long long>(k) * k;
        const long long ll = static_cast<long long>(l) * l;
        q_lo = a_lo * hh + b_lo * kk + c_lo * ll;
        q_hi = a_up * hh + b_up * kk + c_up * ll;
    }
};

// Tetragonal and hexagonal level-1 loops: h 0..h_max, k 0..h, l 0..l_max,
// cut-off on the l loop.
template <class Box>
void tetragonal_level1(Run& run, const Box& box)
{
    level1_lists(run, [&box](auto& pass, int h_max, int, int l_max) {
        for (int h = 0; h <= h_max; ++h)
            for (int k = 0; k <= h; ++k)
                for (int l = 0; l <= l_max; ++l) {
                    if (h == 0 && l == 0) continue; // (0,0,0); k <= h = 0
                    long long q_lo, q_hi;
                    box.range(h, k, l, q_lo, q_hi);
                    if (pass.beyond(q_lo)) break;
                    pass.take(h, k, l, q_lo, q_hi);
                }
    });
}

} // namespace

void cudhkl(Run& run, int a_up, int a_lo, int)
{
    const CubicBox box{a_up, a_lo};
    // h 1..h_max, k 0..h, l 0..k, cut-off on the l loop.
    level1_lists(run, [&box](auto& pass, int h_max, int, int) {
        for (int h = 1; h <= h_max; ++h)
            for (int k = 0; k <= h; ++k)
                for (int l = 0; l <= k; ++l) {
                    long long q_lo, q_hi;
                    box.range(h, k, l, q_lo, q_hi);
                    if (pass.beyond(q_lo)) break;
                    pass.take(h, k, l, q_lo, q_hi);
                }
    });
}

void cudhkl1(Run& run, int a_up, int a_lo, int level)
{
    refine_lists(run, CubicBox{a_up, a_lo}, level);
}

void tedhkl(Run& run, int a_up, int a_lo, int c_up, int c_lo, int system_flag, int)
{
    if (system_flag < 1)
        tetragonal_level1(run, TetragonalBox{a_up, a_lo, c_up, c_lo});
    else
        tetragonal_level1(run, HexagonalBox{a_up, a_lo, c_up, c_lo});
}

void tedhkl1(Run& run, int a_up, int a_lo, int c_up, int c_lo, int system_flag, int level)
{
    if (system_flag < 1)
        refine_lists(run, TetragonalBox{a_up, a_lo, c_up, c_lo}, level);
    else
        refine_lists(run, HexagonalBox{a_up, a_lo, c_up, c_lo}, level);
}

void ordhkl(Run& run, int a_up, int a_lo, int b_up, int b_lo, int c_up, int c_lo, int)
{
    const OrthorhombicBox box{a_up, a_lo, b_up, b_lo, c_up, c_lo};
    // h 0..h_max, k 0..k_max (cut-off on A_lo h^2 + B_lo k^2), l 0..l_max
    // (cut-off on the lower Q).
    level1_lists(run, [&box](auto& pass, int h_max, int k_max, int l_max) {
        for (int h = 0; h <= h_max; ++h) {
            const long long hh = static_cast<long long>(h) * h;
            for (int k = 0; k <= k_max; ++k) {
                if (pass.beyond(box.a_lo * hh + box.b_lo * static_cast<long long>(k) * k)) break;
                for (int l = 0; l <= l_max; ++l) {
                    if (h == 0 && k == 0 && l == 0) continue;
                    long long q_lo, q_hi;
                    box.range(h, k, l, q_lo, q_hi);
                    if (pass.beyond(q_lo)) break;
                    pass.take(h, k, l, q_lo, q_hi);
                }
            }
        }
    });
}

void ordhkl1(Run& run, int a_up, int a_lo, int b_up, int b_lo, int c_up, int c_lo, int level)
{
    refine_lists(run, OrthorhombicBox{a_up, a_lo, b_up, b_lo, c_up, c_lo}, level);
}

bool count_late_lines(Run& run)
{
    return kernel::count_level1_lines(run, 6, run.jcount.n_merit);
}

} // namespace korvex
