// Candidate lists of all the final slices of a level-7 box in one sweep
// (see slice_sweep.h).
//
// Q(hkl) is linear in A..F, so the Q range of a reflection over a slice is a
// sum of one term per parameter.  The slices are lanes of doubles: for each
// parameter that takes several slices, the lanes hold each slice's bounds;
// the parameters with one slice make one constant per reflection.  Every
// quantity is an integer below 2^42 in magnitude (|bound| < 2^31, |index
// product| <= 81, six terms), so the double sums and fused multiply-adds
// are exact and the compares are those of the 64-bit integer code of
// trihkl1.
//
// Per line, the masks of the slices each candidate indexes are OR-ed; a
// slice that a line leaves empty counts one more unindexed line, and the
// count reaching the tolerated number drops it (the verdict of trihkl1,
// which does not depend on the order in which the lines are tried).  The
// line that dropped the last slice is tried first the next time, and the
// sweep ends when every slice is dropped.
#include "triclinic/slice_sweep.h"

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "run/run_state.h"
#include "triclinic/triclinic.h"

namespace korvex {

namespace {

using i64 = long long;
// Unindexed lines a slice may still take (n_tolerated less the level-7
// count); beyond it the slices are visited one by one.
constexpr int max_t = 16;

} // namespace

struct SliceSweep {
    int n_lanes = 0, n_words = 0; // slices, words of 8 lanes
    i64 pad = 0;                  // lanes per parameter row (8 * n_words)
    unsigned vm = 0;              // parameters with several slices (bit p)
    int t = 0;                    // unindexed lines that drop a slice
    i64 fix_lo[6], fix_hi[6];     // bounds of the parameters with one slice
    std::vector<double> store;    // lane rows: lower bounds, then upper ones
    const double* lo[6];          // lower-bound row of each varying parameter
    bool small = false;           // 16 slices or fewer: 16-bit masks
    std::uint16_t alive16 = 0;
    std::uint16_t at_least16[max_t + 1];  // slices missing at least i lines
    std::vector<std::uint16_t> mask16;    // per candidate: the slices it indexes
    std::vector<std::uint8_t> alive;      // per word
    std::vector<std::uint8_t> at_least;   // [(t + 1) * n_words]
    std::vector<std::uint8_t> cmask;      // per candidate, per word
    std::vector<int> words;               // live words (scratch)
    std::vector<std::uint8_t> line_or;    // per word (scratch)
    int line_off[max_lines + 2];          // first candidate of each line in the masks
    int n_slices[7];                      // the grid: as given to slice_sweep_grid
    int count[6];                         // slices of each parameter
    std::vector<int> grid_lo[6], grid_hi[6]; // integer bounds of each slice
};

void SliceSweepDeleter::operator()(SliceSweep* s) const { delete s; }

namespace {

#define KX_AVX2 __attribute__((target("avx2,fma")))

constexpr int vindex(unsigned vm, int p) { return __builtin_popcount(vm & ((1u << p) - 1)); }

// One candidate reflection: the constant part (parameters with one slice)
// less the line's window, and per varying parameter its index product and
// the lane rows its lower and upper Q ends take.
struct Cand {
    double c[6];
    const double* pmin[6];
    const double* pmax[6];
    double kmin, kmax;
};

// The selections of rows are arithmetic: the signs of the cross products
// follow no pattern along a list.
template <unsigned VM>
inline void cand_prep(const SliceSweep& S, int h, int k, int l, i64 wlo, i64 whi, Cand& cd)
{
    const i64 co[6] = {h * h, k * k, l * l, h * k, k * l, h * l};
    i64 kmin = -whi, kmax = -wlo;
    const auto fix = [&](auto P) {
        constexpr int p = decltype(P)::value;
        if constexpr (!((VM >> p) & 1)) {
            const i64 a = co[p] * S.fix_lo[p], b = co[p] * S.fix_hi[p];
            if constexpr (p < 3) {
                kmin += a;
                kmax += b;
            } else {
                kmin += a < b ? a : b;
                kmax += a < b ? b : a;
            }
        } else {
            constexpr int v = vindex(VM, p);
            cd.c[v] = static_cast<double>(co[p]);
            if constexpr (p < 3) {
                cd.pmin[v] = S.lo[v];
                cd.pmax[v] = S.lo[v] + S.pad;
            } else {
                const i64 sl = (co[p] >> 63) & S.pad; // upper row for a negative product
                cd.pmin[v] = S.lo[v] + sl;
                cd.pmax[v] = S.lo[v] + (S.pad - sl);
            }
        }
    };
    fix(std::integral_constant<int, 0>{});
    fix(std::integral_constant<int, 1>{});
    fix(std::integral_constant<int, 2>{});
    fix(std::integral_constant<int, 3>{});
    fix(std::integral_constant<int, 4>{});
    fix(std::integral_constant<int, 5>{});
    cd.kmin = static_cast<double>(kmin);
    cd.kmax = static_cast<double>(kmax);
}

// Mask of the 8 slices of word w whose Q range reaches the window.
template <int NV>
KX_AVX2 inline unsigned word_avx2(const Cand& cd, int w)
{
    const __m256d zero = _mm256_setzero_pd();
    unsigned m = 0;
    for (int half = 0; half < 2; ++half) {
        __m256d amin = _mm256_set1_pd(cd.kmin), amax = _mm256_set1_pd(cd.kmax);
        __m256d bmin = zero, bmax = zero;
        const int o = 8 * w + 4 * half;
        for (int v = 0; v < NV; ++v) {
            const __m256d c = _mm256_set1_pd(cd.c[v]);
            if (v & 1) {
                bmin = _mm256_fmadd_pd(c, _mm256_load_pd(cd.pmin[v] + o), bmin);
                bmax = _mm256_fmadd_pd(c, _mm256_load_pd(cd.pmax[v] + o), bmax);
            } else {
                amin = _mm256_fmadd_pd(c, _mm256_load_pd(cd.pmin[v] + o), amin);
                amax = _mm256_fmadd_pd(c, _mm256_load_pd(cd.pmax[v] + o), amax);
            }
        }
        if (NV > 1) {
            amin = _mm256_add_pd(amin, bmin);
            amax = _mm256_add_pd(amax, bmax);
        }
        const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(amin, zero, _CMP_LE_OQ),
                                         _mm256_cmp_pd(amax, zero, _CMP_GE_OQ));
        m |= static_cast<unsigned>(_mm256_movemask_pd(ok)) << (4 * half);
    }
    return m;
}

// Adds one missed line to the slices of `miss`; returns the slices that
// have now missed t lines.
template <class M>
inline M count_misses(M miss, M* at_least, int t)
{
    for (int c = t; c >= 2; --c) at_least[c] = static_cast<M>(at_least[c] | (at_least[c - 1] & miss));
    at_least[1] = static_cast<M>(at_least[1] | miss);
    return at_least[t];
}

// Up to 16 slices (W words of 8): one 16-bit mask per candidate.  Returns
// the line that dropped the last slice (0 for none).
template <unsigned VM, int W>
KX_AVX2 int sweep_small(const Run& run, SliceSweep& S, int first)
{
    constexpr int NV = __builtin_popcount(VM);
    const Baf& baf = run.baf;
    const TricState& tr = run.tr;
    const int nm = run.jcount.n_merit;
    const int t = S.t;
    std::uint16_t alive = static_cast<std::uint16_t>((1u << S.n_lanes) - 1);
    for (int i = 1; i <= t; ++i) S.at_least16[i] = 0;
    std::uint16_t* masks = S.mask16.data();
    int drop = 0;
    for (int jj = 0; jj <= nm; ++jj) {
        const int j = jj == 0 ? first : jj;
        if (j == 0 || (jj != 0 && j == first)) continue;
        const int np = baf.n_cand[7][j];
        if (np == 0) continue;
        const std::int16_t* hs = baf.h_cand[7][j];
        const std::int16_t* ks = baf.k_cand[7][j];
        const std::int16_t* ls = baf.l_cand[7][j];
        const i64 wlo = tr.win_lo[j], whi = tr.win_hi[j];
        std::uint16_t* out = masks + S.line_off[j];
        unsigned line_or = 0;
        for (int m = 1; m <= np; ++m) {
            Cand cd;
            cand_prep<VM>(S, hs[m], ks[m], ls[m], wlo, whi, cd);
            unsigned mk = word_avx2<NV>(cd, 0);
            if (W == 2) mk |= word_avx2<NV>(cd, 1) << 8;
            out[m - 1] = static_cast<std::uint16_t>(mk);
            line_or |= mk;
        }
        const std::uint16_t miss = alive & static_cast<std::uint16_t>(~line_or);
        if (miss) {
            const std::uint16_t dropped = count_misses<std::uint16_t>(miss, S.at_least16, t);
            if (alive & dropped) drop = j;
            alive &= static_cast<std::uint16_t>(~dropped);
            if (alive == 0) break; // every slice dropped
        }
    }
    S.alive16 = alive;
    return drop;
}

// More than 16 slices: one byte per candidate and word; words whose slices
// are all dropped are not computed further.
template <unsigned VM>
KX_AVX2 int sweep_large(const Run& run, SliceSweep& S, int first)
{
    constexpr int NV = __builtin_popcount(VM);
    const Baf& baf = run.baf;
    const TricState& tr = run.tr;
    const int nm = run.jcount.n_merit;
    const int nw = S.n_words;
    const int t = S.t;
    std::uint8_t* alive = S.alive.data();
    std::uint8_t* at_least = S.at_least.data();
    int* words = S.words.data();
    std::uint8_t* line_or = S.line_or.data();
    int n_alive = 0;
    for (int w = 0; w < nw; ++w) {
        const int left = S.n_lanes - 8 * w;
        alive[w] = left >= 8 ? 0xff : static_cast<std::uint8_t>((1u << left) - 1);
        for (int i = 1; i <= t; ++i) at_least[i * nw + w] = 0;
        words[n_alive++] = w;
    }
    std::uint8_t* cmask = S.cmask.data();
    int drop = 0;
    for (int jj = 0; jj <= nm; ++jj) {
        const int j = jj == 0 ? first : jj;
        if (j == 0 || (jj != 0 && j == first)) continue;
        const int np = baf.n_cand[7][j];
        if (np == 0) continue;
        for (int i = 0; i < n_alive; ++i) line_or[words[i]] = 0;
        const std::int16_t* hs = baf.h_cand[7][j];
        const std::int16_t* ks = baf.k_cand[7][j];
        const std::int16_t* ls = baf.l_cand[7][j];
        const i64 wlo = tr.win_lo[j], whi = tr.win_hi[j];
        std::uint8_t* out = cmask + static_cast<std::size_t>(S.line_off[j]) * nw;
        for (int m = 1; m <= np; ++m, out += nw) {
            Cand cd;
            cand_prep<VM>(S, hs[m], ks[m], ls[m], wlo, whi, cd);
            for (int i = 0; i < n_alive; ++i) {
                const int w = words[i];
                const std::uint8_t mk = static_cast<std::uint8_t>(word_avx2<NV>(cd, w));
                out[w] = mk;
                line_or[w] |= mk;
            }
        }
        int k = 0;
        for (int i = 0; i < n_alive; ++i) {
            const int w = words[i];
            const std::uint8_t miss = alive[w] & static_cast<std::uint8_t>(~line_or[w]);
            if (miss) {
                std::uint8_t al[max_t + 1] = {};
                for (int c = 1; c <= t; ++c) al[c] = at_least[c * nw + w];
                const std::uint8_t dropped = count_misses<std::uint8_t>(miss, al, t);
                if (alive[w] & dropped) drop = j;
                alive[w] &= static_cast<std::uint8_t>(~dropped);
                for (int c = 1; c <= t; ++c) at_least[c * nw + w] = al[c];
            }
            if (alive[w]) words[k++] = w;
        }
        n_alive = k;
        if (n_alive == 0) break; // every slice dropped
    }
    return drop;
}

using SweepFn = int (*)(const Run&, SliceSweep&, int);

// One sweep per set of varying parameters (64) and size class.
template <int W, unsigned... VMs>
constexpr std::array<SweepFn, 64> make_table(std::integer_sequence<unsigned, VMs...>)
{
    if constexpr (W > 0)
        return {&sweep_small<VMs, W>...};
    else
        return {&sweep_large<VMs>...};
}
template <int W>
constexpr std::array<SweepFn, 64> sweeps = make_table<W>(std::make_integer_sequence<unsigned, 64>{});

bool detect()
{
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return false;
    const char* e = std::getenv("KORVEX06_SLICE_SWEEP");
    return !(e && std::strcmp(e, "off") == 0);
}

// Lane storage of n slices: 2 * nv rows of `pad` doubles, 32-byte aligned.
double* lane_base(SliceSweep& S, int n, int nv)
{
    S.n_lanes = n;
    S.n_words = (n + 7) / 8;
    S.pad = 8 * S.n_words;
    S.small = n <= 16;
    const std::size_t need = static_cast<std::size_t>(2 * nv) * static_cast<std::size_t>(S.pad) + 4;
    if (S.store.size() < need) S.store.resize(need);
    double* base = S.store.data();
    return base + (32 - reinterpret_cast<std::uintptr_t>(base) % 32) % 32 / sizeof(double);
}

void size_masks(const Run& run, SliceSweep& S)
{
    const Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    int tot = 0;
    for (int j = 1; j <= nm; ++j) {
        S.line_off[j] = tot;
        tot += baf.n_cand[7][j];
    }
    S.line_off[nm + 1] = tot;
    const auto nw = static_cast<std::size_t>(S.n_words);
    if (S.small) {
        if (S.mask16.size() < static_cast<std::size_t>(tot)) S.mask16.resize(static_cast<std::size_t>(tot));
    } else {
        if (S.cmask.size() < static_cast<std::size_t>(tot) * nw) S.cmask.resize(static_cast<std::size_t>(tot) * nw);
        if (S.alive.size() < nw) {
            S.alive.resize(nw);
            S.words.resize(nw);
            S.line_or.resize(nw);
        }
        if (S.at_least.size() < (max_t + 1) * nw) S.at_least.resize((max_t + 1) * nw);
    }
}

} // namespace

bool slice_sweep_available()
{
    static const bool value = detect();
    return value;
}

// Float and integer bounds of slice i of parameter p, as the final stage
// forms them.
static inline void slice_bounds(const TricState& tr, float qs, const int* n_slices, int p, int i,
                         float& flo, float& fhi, int& ilo, int& ihi)
{
    const float lo = tr.box_lo[7][p];
    if (n_slices[p] < 0) {
        flo = lo;
        fhi = tr.box_hi[7][p];
    } else {
        const float w = tr.width[7][p];
        flo = lo + static_cast<float>(i) * w;
        fhi = lo + static_cast<float>(i + 1) * w;
    }
    ilo = tric_iq(qs, flo);
    ihi = tric_iq(qs, fhi);
}

bool slice_sweep_grid(Run& run, const int* n_slices)
{
    if (!slice_sweep_available()) return false;
    const int t = run.blnk.n_tolerated - run.baf.n_unindexed[7];
    if (t < 1 || t > max_t) return false;
    long long n = 1;
    int count[6];
    unsigned vm = 0;
    for (int p = 0; p < 6; ++p) {
        count[p] = n_slices[p + 1] < 0 ? 1 : n_slices[p + 1] + 1;
        n *= count[p];
        if (n > (1 << 24)) return false; // a grid this large is visited slice by slice
        if (count[p] > 1) vm |= 1u << p;
    }
    if (!run.slice_sweep) run.slice_sweep.reset(new SliceSweep);
    SliceSweep& S = *run.slice_sweep;
    const TricState& tr = run.tr;
    const float qs = run.blnk.q_scale;
    for (int p = 1; p <= 6; ++p) {
        S.n_slices[p] = n_slices[p];
        S.count[p - 1] = count[p - 1];
        auto& gl = S.grid_lo[p - 1];
        auto& gh = S.grid_hi[p - 1];
        gl.resize(static_cast<std::size_t>(count[p - 1]));
        gh.resize(static_cast<std::size_t>(count[p - 1]));
        for (int i = 0; i < count[p - 1]; ++i) {
            float flo, fhi;
            slice_bounds(tr, qs, n_slices, p, i, flo, fhi, gl[static_cast<std::size_t>(i)],
                         gh[static_cast<std::size_t>(i)]);
        }
    }
    S.t = t;
    S.vm = vm;
    for (int p = 0; p < 6; ++p) {
        S.fix_lo[p] = S.grid_lo[p][0];
        S.fix_hi[p] = S.grid_hi[p][0];
    }
    const int ni = static_cast<int>(n);
    double* base = lane_base(S, ni, __builtin_popcount(vm));
    // Lane c: slice (c / stride_p) % count_p of parameter p, stride_p the
    // product of the counts of the parameters after p; the padding lanes
    // repeat the last slice.
    int v = 0, stride = ni;
    for (int p = 0; p < 6; ++p) {
        stride /= count[p];
        if (!((vm >> p) & 1)) continue;
        double* l = base + static_cast<std::size_t>(2 * v) * static_cast<std::size_t>(S.pad);
        double* h = l + S.pad;
        const int* glo = S.grid_lo[p].data();
        const int* ghi = S.grid_hi[p].data();
        int c = 0;
        while (c < ni)
            for (int i = 0; i < count[p]; ++i)
                for (int r = 0; r < stride; ++r, ++c) {
                    l[c] = glo[i];
                    h[c] = ghi[i];
                }
        for (; c < S.pad; ++c) {
            l[c] = l[ni - 1];
            h[c] = h[ni - 1];
        }
        S.lo[v++] = l;
    }
    size_masks(run, S);
    int& hint = run.tr.drop_line[8];
    const int nm = run.jcount.n_merit;
    const int first = (hint >= 1 && hint <= nm) ? hint : 0;
    int drop;
    if (ni <= 8)
        drop = sweeps<1>[vm](run, S, first);
    else if (ni <= 16)
        drop = sweeps<2>[vm](run, S, first);
    else
        drop = sweeps<0>[vm](run, S, first);
    if (drop) hint = drop;
    return true;
}

int slice_sweep_size(const Run& run) { return run.slice_sweep->n_lanes; }

void slice_sweep_set(Run& run, int c)
{
    const SliceSweep& S = *run.slice_sweep;
    TricState& tr = run.tr;
    const float qs = run.blnk.q_scale;
    for (int p = 6; p >= 1; --p) {
        const int i = c % S.count[p - 1];
        c /= S.count[p - 1];
        slice_bounds(tr, qs, S.n_slices, p, i, tr.slice_box[p][1], tr.slice_box[p][2],
                     tr.islice_box[p][1], tr.islice_box[p][2]);
    }
}

int slice_sweep_next_kept(const Run& run, int c)
{
    const SliceSweep& S = *run.slice_sweep;
    if (c >= S.n_lanes) return -1;
    if (S.small) {
        const unsigned rest = static_cast<unsigned>(S.alive16) >> c;
        return rest ? c + __builtin_ctz(rest) : -1;
    }
    for (int w = c >> 3; w < S.n_words; ++w) {
        const unsigned bits = w == (c >> 3) ? static_cast<unsigned>(S.alive[w]) >> (c & 7) << (c & 7)
                                            : S.alive[w];
        if (bits) return 8 * w + __builtin_ctz(bits);
    }
    return -1;
}

bool slice_sweep_take(Run& run, int c)
{
    const SliceSweep& S = *run.slice_sweep;
    Baf& baf = run.baf;
    const int nm = run.jcount.n_merit;
    const int nw = S.n_words, w = c >> 3;
    const unsigned bit = c & 7;
    const bool kept = S.small ? (S.alive16 >> c) & 1 : (S.alive[w] >> bit) & 1;
    if (!kept) {
        baf.n_unindexed[8] = run.blnk.n_tolerated;
        return false;
    }
    // Lines missed: the number of "missed at least i lines" sets holding the
    // slice, i < t (a kept slice missed fewer than t).
    int miss = 0;
    for (int i = 1; i < S.t; ++i)
        miss += S.small ? (S.at_least16[i] >> c) & 1 : (S.at_least[i * nw + w] >> bit) & 1;
    baf.n_unindexed[8] = baf.n_unindexed[7] + miss;
    for (int j = 1; j <= nm; ++j) {
        const int np = baf.n_cand[7][j];
        const std::int16_t* hs = baf.h_cand[7][j];
        const std::int16_t* ks = baf.k_cand[7][j];
        const std::int16_t* ls = baf.l_cand[7][j];
        std::int16_t* ho = baf.h_cand[8][j];
        std::int16_t* ko = baf.k_cand[8][j];
        std::int16_t* lo = baf.l_cand[8][j];
        int k = 0;
        // Written always, counted only when the slice is in the mask; k
        // never passes the parent's count, so slot k + 1 exists.
        if (S.small) {
            const std::uint16_t* mk = S.mask16.data() + S.line_off[j];
            for (int m = 1; m <= np; ++m) {
                ho[k + 1] = hs[m];
                ko[k + 1] = ks[m];
                lo[k + 1] = ls[m];
                k += (mk[m - 1] >> c) & 1;
            }
        } else {
            const std::uint8_t* cm = S.cmask.data() + static_cast<std::size_t>(S.line_off[j]) * nw + w;
            for (int m = 1; m <= np; ++m) {
                ho[k + 1] = hs[m];
                ko[k + 1] = ks[m];
                lo[k + 1] = ls[m];
                k += (cm[static_cast<std::size_t>(m - 1) * nw] >> bit) & 1;
            }
        }
        baf.n_cand[8][j] = k;
    }
    return true;
}

} // namespace korvex
