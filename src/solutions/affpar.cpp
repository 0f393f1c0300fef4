// Judgement of a candidate cell: refinement attempts, indexing of all lines,
// figures of merit M (de Wolff) and F (Smith and Snyder), duplicate test,
// recording of the solution, its report block and summary line, the pass
// over all input lines and the stop at the hundredth solution.
#include <algorithm>
#include <cmath>
#include <optional>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "ui/windows_module.h"

namespace korvex {

static_assert(aff_lines == max_lines, "per-line state of affpar must cover the line table");

namespace {

constexpr float rejected = -1000.0f;
constexpr int marker_single = 808;
constexpr int marker_pair = -808;

int nearest_int(float x) { return static_cast<int>(std::lround(static_cast<double>(x))); }

QForm q_form(const Run& run, int system)
{
    const float* p = run.rec.cell_par;
    const float rad = run.blnk.rad_per_deg;
    QForm q{};
    switch (system) {
    case 1: q.a = q.b = q.c = p[1] * p[1]; break;
    case 2:
        q.a = q.b = p[1] * p[1];
        q.c = p[2] * p[2];
        break;
    case 3:
        q.a = q.b = q.d = p[1] * p[1];
        q.c = p[2] * p[2];
        break;
    case 4:
        q.a = p[1] * p[1];
        q.b = p[2] * p[2];
        q.c = p[3] * p[3];
        break;
    case 5:
        q.a = p[1] * p[1];
        q.b = p[2] * p[2];
        q.c = p[3] * p[3];
        q.f = 2.0f * p[1] * p[3] * std::cos(p[4] * rad);
        break;
    default:
        q.a = p[1] * p[1];
        q.b = p[2] * p[2];
        q.c = p[3] * p[3];
        q.d = 2.0f * p[1] * p[2] * std::cos(p[6] * rad);
        q.e = 2.0f * p[2] * p[3] * std::cos(p[4] * rad);
        q.f = 2.0f * p[1] * p[3] * std::cos(p[5] * rad);
        break;
    }
    return q;
}

// Runs fn(h, k, l) over the reflections generated for the system within the
// index bounds, in the order h, k, l ascending; (0,0,0) is skipped.  Before
// each row of l, clip(h, k, l_lo, l_hi) may narrow the row or, returning
// false, drop it.
template <class Clip, class Fn>
void visit_hkl(int system, int h_max, int k_max, int l_max, Clip&& clip, Fn&& fn)
{
    const int h0 = system == 1 ? 1 : 0;
    for (int h = h0; h <= h_max; ++h) {
        int k_lo = 0, k_hi = 0;
        if (system <= 3) {
            k_hi = h;
        } else if (system <= 5) {
            k_hi = k_max;
        } else {
            k_lo = h > 0 ? -k_max : 0;
            k_hi = k_max;
        }
        for (int k = k_lo; k <= k_hi; ++k) {
            int l_lo = 0, l_hi = 0;
            if (system == 1) {
                l_hi = k;
            } else if (system <= 4) {
                l_hi = l_max;
            } else if (system == 5) {
                l_lo = h > 0 ? -l_max : 0;
                l_hi = l_max;
            } else {
                l_lo = (h == 0 && k == 0) ? 0 : -l_max;
                l_hi = l_max;
            }
            if (!clip(h, k, l_lo, l_hi)) continue;
            for (int l = l_lo; l <= l_hi; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                fn(h, k, l);
            }
        }
    }
}

template <class Fn>
void for_each_hkl(int system, int h_max, int k_max, int l_max, Fn&& fn)
{
    visit_hkl(system, h_max, k_max, l_max, [](int, int, int&, int&) { return true; }, fn);
}

// for_each_hkl for the reflections of Q at most q_lim only: for each (h, k)
// the l that the form puts clearly above q_lim are not visited.  The form is
// convex in l; its roots are found in double with a margin far above the
// rounding of the single-precision form (a few units in the last place of
// the sum of its terms' magnitudes), so every l left out has form > q_lim.
// The order of the reflections visited is that of for_each_hkl.
template <class Fn>
void for_each_hkl_up_to(int system, int h_max, int k_max, int l_max, const QForm& form,
                        float q_lim, Fn&& fn)
{
    const double c = form.c;
    const double inv_2c = 0.5 / c;
    const bool clip = c > 0.0 && std::isfinite(c) && std::isfinite(q_lim) &&
                      std::isfinite(form.a) && std::isfinite(form.b) && std::isfinite(form.d) &&
                      std::isfinite(form.e) && std::isfinite(form.f);
    auto clip_row = [&](int h, int k, int& l_lo, int& l_hi) {
        if (!clip || l_lo > l_hi) return true;
        const double dh = h, dk = k;
        const double lm = std::max(std::abs(l_lo), std::abs(l_hi));
        const double a0 = form.a * dh * dh + form.b * dk * dk + form.d * dh * dk;
        const double beta = form.e * dk + form.f * dh;
        const double mag = std::fabs(form.a) * dh * dh + std::fabs(form.b) * dk * dk +
                           std::fabs(form.d * dh * dk) + std::fabs(beta) * lm + c * lm * lm +
                           std::fabs(static_cast<double>(q_lim));
        const double top = static_cast<double>(q_lim) + 1.0e-5 * mag;
        // c l^2 + beta l + a0 <= top
        const double disc = beta * beta - 4.0 * c * (a0 - top);
        if (disc < 0.0) return false; // the whole row lies above q_lim
        if (!(disc >= 0.0)) return true; // a NaN clips nothing
        const double r = std::sqrt(disc);
        // The roots by one product each: their rounding is far inside the
        // margin and the extra l on each side.
        const double l1 = std::floor((-beta - r) * inv_2c) - 1.0;
        const double l2 = std::ceil((-beta + r) * inv_2c) + 1.0;
        if (l1 > l_hi || l2 < l_lo) return false;
        if (l1 > l_lo) l_lo = static_cast<int>(l1);
        if (l2 < l_hi) l_hi = static_cast<int>(l2);
        return true;
    };
    visit_hkl(system, h_max, k_max, l_max, clip_row, fn);
}

// Calculated 2-theta (degrees, without zero shift) of a reflection of Q q.
float two_theta(const Run& run, float q)
{
    const float s = std::min(1.0f, run.blnk.half_wave * std::sqrt(q));
    return 2.0f * run.blnk.deg_per_rad * std::asin(s);
}

// The Q intervals of the reflections that can change a line of index_sweep:
// those within the line's reach (the tolerance while its list is rebuilt,
// the distance of its nearest reflection so far while its list is empty) of
// its 2-theta position, widened by a margin far above the rounding of the
// single-precision 2-theta of a reflection (a few 1e-4 degree below 170
// degrees), and merged.  A reflection whose Q lies outside every interval
// changes no line and is passed without its arc sine.  The radii are taken
// up a ladder (base * 2^k), so that the sines of the interval ends come
// from cached sines and cosines by the addition formulas; a reach only
// shrinks, so an interval made for an older reach still holds every
// reflection that matters, and it is made again when the line's reach has
// come down a step of the ladder.  Near 180 degrees, where the arc sine
// amplifies every rounding, the upper end of an interval is left open.
class ReachWindows {
public:
    static constexpr double margin_deg = 0.01;
    static constexpr double open_above_deg = 170.0;
    static constexpr int ladder = IndexWindowCache::ladder_size;

    // pos: the sorted 2-theta positions zero2th + tth_obs[line_at[i]].
    ReachWindows(IndexWindowCache& cache, const float* tth_obs, const int* line_at, const float* pos,
                 int n_pos, float zero2th, float tol, float half_wave, float deg_per_rad)
        : n_lines_(n_pos), pos_(pos), inv_hw_(1.0 / static_cast<double>(half_wave)),
          base_(std::max(tol, 0.005f)), cache_(cache)
    {
        const double to_half_rad = 1.0 / (2.0 * static_cast<double>(deg_per_rad));
        if (cache.ladder_base != base_ || cache.ladder_dpr != deg_per_rad) {
            for (int k = 0; k < ladder; ++k) {
                const double w = std::ldexp(static_cast<double>(base_), k) + margin_deg;
                cache.ladder_sin[k] = std::sin(w * to_half_rad);
                cache.ladder_cos[k] = std::cos(w * to_half_rad);
            }
            if (cache.ladder_dpr != deg_per_rad)
                for (int j = 0; j <= aff_lines; ++j) cache.obs_ready[j] = 0;
            cache.ladder_base = base_;
            cache.ladder_dpr = deg_per_rad;
        }
        const double z = static_cast<double>(zero2th) * to_half_rad;
        const double sz = std::sin(z), cz = std::cos(z);
        for (int i = 0; i < n_pos; ++i) {
            const int line = line_at[i];
            if (!cache.obs_ready[line] || cache.obs_of[line] != tth_obs[line]) {
                const double a = static_cast<double>(tth_obs[line]) * to_half_rad;
                cache.obs_sin[line] = std::sin(a);
                cache.obs_cos[line] = std::cos(a);
                cache.obs_of[line] = tth_obs[line];
                cache.obs_ready[line] = 1;
            }
            const double so = cache.obs_sin[line], co = cache.obs_cos[line];
            sin_pos_[i] = so * cz + co * sz;
            cos_pos_[i] = co * cz - so * sz;
            level_[i] = ladder; // open until the first renewal
            q_lo_[i] = -HUGE_VAL;
            q_hi_[i] = HUGE_VAL;
        }
        merge();
    }

    // Takes the lines' reaches now (reach(i) < 0: the line changes no more);
    // an interval is made again when its line has come down the ladder.
    template <class Reach>
    void renew(Reach reach)
    {
        bool changed = false;
        for (int i = 0; i < n_lines_; ++i) {
            const int k = level_of(reach(i));
            if (k < level_[i]) {
                set_line(i, k);
                changed = true;
            }
        }
        if (changed) merge();
    }

    bool holds(float q) const
    {
        const double x = q;
        const double* it = std::lower_bound(hi_, hi_ + n_, x);
        return it != hi_ + n_ && lo_[it - hi_] <= x;
    }

private:
    int level_of(float r) const
    {
        if (!(r >= 0.0f)) return -1;
        float w = base_;
        for (int k = 0; k < ladder; ++k, w *= 2.0f)
            if (r <= w) return k;
        return ladder;
    }

    void set_line(int i, int k)
    {
        level_[i] = k;
        if (k < 0) { // no interval
            q_lo_[i] = HUGE_VAL;
            q_hi_[i] = -HUGE_VAL;
            return;
        }
        const double w = std::ldexp(static_cast<double>(base_), k) + margin_deg;
        const double p = pos_[i];
        const double sw = cache_.ladder_sin[k], cw = cache_.ladder_cos[k];
        // Sines of the half angles (p -+ w) / 2, over half the wavelength.
        const double sl = (sin_pos_[i] * cw - cos_pos_[i] * sw) * inv_hw_;
        const double sh = (sin_pos_[i] * cw + cos_pos_[i] * sw) * inv_hw_;
        q_lo_[i] = p - w <= 0.0 ? -HUGE_VAL : sl * sl;
        q_hi_[i] = p + w >= open_above_deg ? HUGE_VAL : sh * sh;
    }

    void merge()
    {
        int m = 0;
        for (int i = 0; i < n_lines_; ++i)
            if (q_lo_[i] <= q_hi_[i]) order_[m++] = i;
        std::sort(order_, order_ + m, [&](int x, int y) { return q_lo_[x] < q_lo_[y]; });
        n_ = 0;
        for (int k = 0; k < m; ++k) {
            const int i = order_[k];
            if (n_ > 0 && q_lo_[i] <= hi_[n_ - 1]) {
                hi_[n_ - 1] = std::max(hi_[n_ - 1], q_hi_[i]);
            } else {
                lo_[n_] = q_lo_[i];
                hi_[n_] = q_hi_[i];
                ++n_;
            }
        }
    }

    int n_lines_, n_ = 0;
    const float* pos_;
    double inv_hw_;
    float base_;
    IndexWindowCache& cache_;
    double sin_pos_[aff_lines], cos_pos_[aff_lines];
    int level_[aff_lines];
    double q_lo_[aff_lines], q_hi_[aff_lines];
    double lo_[aff_lines], hi_[aff_lines];
    int order_[aff_lines];
};

// Everything the judgement keeps during one call.
struct Call {
    int system = 0;
    int nparam = 0;
    float q_first = 0;
    float q_all = 0;
    int n_c = 0;
};

// The lines past the first n_merit get the reflections of the refined cell
// (the second sweep of index_lines, with the bounds of all lines).  Their
// state was reset by index_lines.
void index_later_lines(Run& run, const Call& c, bool keep_search_lists)
{
    auto& b = run.blnk;
    const int n_merit = run.jcount.n_merit;
    const int n_read = b.n_read;
    if (n_read <= n_merit) return;
    index_sweep(run, q_form(run, c.system), c.system, b.h_max_all, b.k_max_all, b.l_max_all,
                c.q_all, n_merit + 1, n_read, keep_search_lists);
}

// Step 6: every line gets the reflections of the refined cell within the
// 2-theta tolerance, or its nearest reflection.  With keep_search_lists the
// lists of lines 1..n_merit (the search's lists) are left as they are and
// only the nearest reflection of their empty lines is looked for.  Without
// later_lines the lines past n_merit are only reset: index_later_lines
// indexes them, with the same cell, when they come to be read.
void index_lines(Run& run, const Call& c, bool keep_search_lists, bool later_lines = true)
{
    auto& b = run.blnk;
    auto& baf = run.baf;
    auto& aff = run.aff;
    const int n_merit = run.jcount.n_merit;
    const int n_read = b.n_read;

    for (int line = 1; line <= n_read; ++line) {
        if (!keep_search_lists || line > n_merit) baf.n_cand[8][line] = 0;
        aff.best_diff[line] = 89.98f;
        aff.near_h[line] = aff.near_k[line] = aff.near_l[line] = 0;
    }

    index_sweep(run, q_form(run, c.system), c.system, b.h_max_second, b.k_max_second,
                b.l_max_second, c.q_first, 1, std::min(n_merit, n_read), keep_search_lists);
    if (later_lines) index_later_lines(run, c, keep_search_lists);
}

} // namespace

// One sweep of the indexing of a refined cell.  A line changes on a
// reflection only when the reflection lies within the tolerance of it (a
// rebuilt list) or nearer than its nearest so far (an empty list), and each
// line's change depends on nothing but that line.  So the lines are taken in
// order of position, and for each reflection only the run of lines within
// `reach` of it -- the tolerance and the largest nearest distance of an
// empty list, an upper bound that is renewed every few reflections, as the
// distances only shrink and lists only grow -- is visited.  The lines
// visited change exactly as in a visit of every line in turn.
void index_sweep(Run& run, const QForm& form, int system, int h_max, int k_max, int l_max,
                 float q_lim, int first, int last, bool keep_search_lists)
{
    if (last < first) return;
    auto& b = run.blnk;
    auto& baf = run.baf;
    auto& aff = run.aff;
    const int n_merit = run.jcount.n_merit;
    const float l2 = b.half_wave * b.half_wave;
    const float tol = run.jcount.tth_tolerance;

    const int n = last - first + 1;
    int line_at[aff_lines];
    float pos[aff_lines];
    bool ordered = true;
    for (int i = 0; i < n; ++i) {
        line_at[i] = first + i;
        if (std::isnan(aff.zero2th + b.tth_obs[first + i])) ordered = false;
    }
    const auto obs = [&](int line) { return aff.zero2th + b.tth_obs[line]; };
    if (ordered)
        std::stable_sort(line_at, line_at + n, [&](int x, int y) { return obs(x) < obs(y); });
    for (int i = 0; i < n; ++i) pos[i] = obs(line_at[i]);

    const auto rebuilt = [&](int line) { return !keep_search_lists || line > n_merit; };
    bool any_rebuilt = false;
    for (int i = 0; i < n; ++i) any_rebuilt = any_rebuilt || rebuilt(line_at[i]);
    const auto reach_now = [&] {
        float r = any_rebuilt ? tol : 0.0f;
        for (int i = 0; i < n; ++i) {
            const int line = line_at[i];
            if (baf.n_cand[8][line] == 0) r = std::max(r, std::fabs(aff.best_diff[line]));
        }
        return r;
    };
    constexpr int renew_every = 32;
    float reach = reach_now();
    int since_renewed = 0;

    // Reach of the line at sorted place i (-1: it changes no more): its
    // list is rebuilt within the tolerance, or it is empty and takes a
    // nearer reflection.
    const auto line_reach = [&](int i) {
        const int line = line_at[i];
        float r = rebuilt(line) ? tol : -1.0f;
        if (baf.n_cand[8][line] == 0) r = std::max(r, std::fabs(aff.best_diff[line]));
        return r;
    };
    const bool windowed = ordered && std::isfinite(b.half_wave) && b.half_wave > 0.0f &&
                          std::isfinite(b.deg_per_rad) && b.deg_per_rad > 0.0f &&
                          std::isfinite(tol) &&
                          std::all_of(pos, pos + n, [](float p) { return std::isfinite(p); });
    std::optional<ReachWindows> windows;
    if (windowed)
        windows.emplace(aff.windows, b.tth_obs, line_at, pos, n, aff.zero2th, tol, b.half_wave,
                        b.deg_per_rad);

    for_each_hkl_up_to(system, h_max, k_max, l_max, form, q_lim, [&](int h, int k, int l) {
        const float q = form(h, k, l);
        if (q > q_lim || q * l2 > 1.0f || q < 1.0e-6f) return;
        if (ordered && ++since_renewed == renew_every) {
            reach = reach_now();
            since_renewed = 0;
            if (windows) windows->renew(line_reach);
        }
        if (windows && !windows->holds(q)) return; // within reach of no line
        const float tth_c = two_theta(run, q);
        int lo = 0, hi = n;
        if (ordered) {
            // diff = tth_c - pos falls as pos grows; the lines within reach
            // are few, so the end of their run is found by a scan.
            lo = static_cast<int>(std::partition_point(pos, pos + n, [&](float p) {
                                      return tth_c - p > reach;
                                  }) - pos);
            hi = lo;
            while (hi < n && tth_c - pos[hi] >= -reach) ++hi;
        }
        for (int i = lo; i < hi; ++i) {
            const int line = line_at[i];
            const float diff = tth_c - pos[i];
            int& count = baf.n_cand[8][line];
            if (rebuilt(line) && std::fabs(diff) <= tol) {
                // A full list keeps its first max_cand reflections.
                if (count < max_cand) {
                    ++count;
                    baf.h_cand[8][line][count] = static_cast<std::int16_t>(h);
                    baf.k_cand[8][line][count] = static_cast<std::int16_t>(k);
                    baf.l_cand[8][line][count] = static_cast<std::int16_t>(l);
                }
            } else if (count == 0 && std::fabs(diff) < std::fabs(aff.best_diff[line])) {
                aff.best_diff[line] = diff;
                aff.near_h[line] = h;
                aff.near_k[line] = k;
                aff.near_l[line] = l;
            }
        }
    });
}

namespace {

bool same_single(const Baf& baf, int i, int j)
{
    return baf.h_cand[8][i][1] == baf.h_cand[8][j][1] && baf.k_cand[8][i][1] == baf.k_cand[8][j][1] &&
           baf.l_cand[8][i][1] == baf.l_cand[8][j][1];
}

// Step 7: markers of single reflections and of consecutive lines sharing
// one; returns u, the unindexed lines (duplicate pairs counted when
// count_pairs).
int mark_lines(Run& run, int n_c, bool count_pairs)
{
    auto& baf = run.baf;
    int u = 0;
    for (int line = 1; line <= n_c; ++line) {
        if (baf.n_cand[8][line] == 0) ++u;
        else if (baf.n_cand[8][line] == 1) baf.h_cand[8][line][2] = marker_single;
    }
    for (int k = 1; k <= run.jcount.n_merit - 1; ++k) {
        if (baf.n_cand[8][k] == 1 && baf.n_cand[8][k + 1] == 1 && same_single(baf, k, k + 1)) {
            if (count_pairs) ++u;
            baf.h_cand[8][k][2] = marker_pair;
            baf.h_cand[8][k + 1][2] = marker_pair;
        }
    }
    return u;
}

// Step 8: did the indexing change since the start of the attempt?
bool indexing_changed(const Run& run, int n_c)
{
    const auto& baf = run.baf;
    const auto& aff = run.aff;
    for (int line = 1; line <= n_c; ++line) {
        const int before = aff.saved_count[line];
        const int now = baf.n_cand[8][line];
        if (before == 1 && now == 0) return true;
        if (before == 1 && now == 1 &&
            (baf.h_cand[8][line][1] != aff.saved_h[line] ||
             baf.k_cand[8][line][1] != aff.saved_k[line] ||
             baf.l_cand[8][line][1] != aff.saved_l[line]))
            return true;
        if (before > 1 && now == 1) return true;
    }
    return false;
}

// Step 11: the comparison cell of the refined direct cell P0 (and the
// reduced cell of monoclinic and triclinic cells).
void comparison_cell(Run& run, const Call& c, float cmp[7])
{
    auto& aff = run.aff;
    const float* p = aff.P0;
    auto& fig = aff.fig;
    switch (c.system) {
    case 1: cmp[1] = cmp[2] = cmp[3] = p[1]; break;
    case 2:
    case 3:
        cmp[1] = cmp[2] = p[1];
        cmp[3] = p[2];
        break;
    case 4: {
        const float lo = std::min({p[1], p[2], p[3]});
        const float hi = std::max({p[1], p[2], p[3]});
        cmp[1] = lo;
        cmp[2] = p[1] + p[2] + p[3] - lo - hi;
        cmp[3] = hi;
        break;
    }
    default: break;
    }
    if (c.system <= 4) {
        cmp[4] = cmp[5] = 90.0f;
        cmp[6] = c.system == 3 ? 120.0f : 90.0f;
        return;
    }
    float a = p[1], b = p[2], cc = p[3];
    float al = 90.0f, be = p[4], ga = 90.0f;
    if (c.system == 6) {
        be = p[5];
        al = p[4];
        ga = p[6];
    }
    reduimai(run, a, b, cc, al, be, ga, fig.red[1], fig.red[2], fig.red[3], fig.red[4], fig.red[5],
             fig.red[6], fig.vol_red);
    for (int i = 1; i <= 6; ++i) cmp[i] = fig.red[i];
}

float cell_volume(const Run& run, int system)
{
    const float* p = run.aff.P0;
    const float rad = run.blnk.rad_per_deg;
    switch (system) {
    case 1: return p[1] * p[1] * p[1];
    case 2: return p[2] * p[1] * p[1];
    case 3: return p[2] * p[1] * p[1] * std::sqrt(3.0f) * 0.5f;
    case 4: return p[1] * p[2] * p[3];
    case 5: return p[1] * p[2] * p[3] * std::sin(p[4] * rad);
    default: {
        const float ca = std::cos(p[4] * rad), cb = std::cos(p[5] * rad), cg = std::cos(p[6] * rad);
        const float det = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
        return p[1] * p[2] * p[3] * std::sqrt(std::max(0.0f, det));
    }
    }
}

int count_reflections(const QForm& form, int system, int h_max, int k_max, int l_max,
                      float q_lim)
{
    int n = 0;
    for_each_hkl(system, h_max, k_max, l_max, [&](int h, int k, int l) {
        const float q = form(h, k, l);
        if (q >= 0.0f && q <= q_lim) ++n;
    });
    return n;
}

// Steps 14 to 22: the figures of the indexed cell.  False when no line is
// indexed (or no reflection is calculated up to the last indexed line).
bool judge(Run& run, const Call& c, int u, bool all_lines)
{
    auto& b = run.blnk;
    auto& baf = run.baf;
    auto& aff = run.aff;
    auto& fig = aff.fig;
    const int n_merit = run.jcount.n_merit;
    const QForm form = q_form(run, c.system);

    fig.volume = cell_volume(run, c.system);
    fig.n_c = c.n_c;
    fig.n_unindexed = u;
    fig.n_ind = c.n_c - u;
    if (fig.n_ind <= 0) return false;

    // L: the last indexed line (a position).
    int last = 0;
    if (all_lines)
        for (int line = b.n_read; line > n_merit && last == 0; --line)
            if (baf.n_cand[8][line] > 0) last = line;
    if (last == 0)
        for (int i = n_merit; i >= 2 && last == 0; --i) {
            const int pos = line_position(run, i);
            if (baf.n_cand[8][pos] > 0) last = pos;
        }
    // Only line 1 indexed: its own Q bounds the calculated lines.
    if (last == 0) last = 1;
    aff.last_line = last;
    fig.last_line = last;

    if (all_lines)
        fig.n_calc = count_reflections(form, c.system, b.h_max_all, b.k_max_all, b.l_max_all,
                                       c.q_all);
    else
        fig.n_calc = count_reflections(form, c.system, b.h_max_second, b.k_max_second,
                                       b.l_max_second, b.q_obs[last] + b.dq_obs[last]);
    if (fig.n_calc <= 0) return false;

    fig.line20 = 0;
    fig.n_calc20 = 0;
    if (all_lines) {
        int seen = 0;
        for (int line = 1; line <= b.n_read && fig.line20 == 0; ++line)
            if (baf.n_cand[8][line] > 0 && ++seen == 20) fig.line20 = line;
        int with_refl = 0;
        for (int line = 1; line <= b.n_read; ++line)
            if (baf.n_cand[8][line] > 0) ++with_refl;
        if (with_refl < 21) fig.line20 = 0;
        if (fig.line20 > 0)
            fig.n_calc20 = count_reflections(form, c.system, b.h_max_all, b.k_max_all,
                                             b.l_max_all,
                                             b.q_obs[fig.line20] + b.dq_obs[fig.line20]);
    }

    const bool twenty = all_lines && fig.n_ind > 20 && fig.line20 > 0;
    fig.sum_q = fig.sum_abs = fig.sum_signed = 0.0f;
    fig.sum_q20 = fig.sum_abs20 = 0.0f;
    for (int i = 1; i <= c.n_c; ++i) {
        const int pos = line_position(run, i);
        const int count = baf.n_cand[8][pos];
        if (count == 0) continue;
        float dq_min = 100.0f, dtth_min = 0.0f;
        for (int j = 1; j <= std::min(count, max_cand); ++j) {
            const ReflectionValues v =
                reflection_values(run, baf.h_cand[8][pos][j], baf.k_cand[8][pos][j],
                                  baf.l_cand[8][pos][j], b.tth_obs[pos]);
            if (v.dq < dq_min) {
                dq_min = v.dq;
                dtth_min = v.dtth;
            }
        }
        fig.sum_q += dq_min;
        fig.sum_abs += std::fabs(dtth_min);
        fig.sum_signed += dtth_min;
        if (twenty && pos <= fig.line20) {
            fig.sum_q20 += dq_min;
            fig.sum_abs20 += std::fabs(dtth_min);
        }
    }
    const float n_ind = static_cast<float>(fig.n_ind);
    fig.mean_q = fig.sum_q / n_ind;
    fig.mean_abs = fig.sum_abs / n_ind;
    fig.mean_signed = fig.sum_signed / n_ind;
    const float n_calc = static_cast<float>(fig.n_calc);
    fig.m = b.q_obs[last] / (2.0f * n_calc * fig.mean_q);
    fig.f = n_ind / (fig.mean_abs * n_calc);
    baf.merit = fig.m;
    baf.n_calc = fig.n_calc;
    fig.m20 = fig.f20 = 0.0f;
    if (twenty) {
        const float n20 = static_cast<float>(fig.n_calc20);
        fig.m20 = (b.q_obs[fig.line20] + b.dq_obs[fig.line20]) /
                  (2.0f * n20 * 0.05f * fig.sum_q20);
        fig.f20 = 20.0f / (0.05f * fig.sum_abs20 * n20);
    }
    return true;
}

void reject(Run& run)
{
    run.baf.merit = rejected;
    --run.jcount.accepted_count;
}

// The run stops at the hundredth recorded solution.
[[noreturn]] void stop_at_hundred(Run& run)
{
    auto& report = run.report;
    const float t = 0.01f * static_cast<float>(timer() - run.nbre_en.start_time);
    report.write(R"f((2X,"--- T O T A L   CALCULATION TIME : ",F10.3," SEC"))f", {t});
    mess(run, "");
    mess_format(run, "(2X,A,F10.3,A)", {"--- T O T A L   CALCULATION TIME : ", t, " SEC"});
    run.solut.closing_start = report.size();
    const char* warning =
        R"f((//10X,"W A R N I N G   :"/6X,"THE NUMBER OF SOLUTIONS FOUND,WITH M(",I2,") .GT.",F5.2,", IS GREATER THAN ",I3/29X,"THE CALCULATION HAS BEEN STOPPED."/29X,"PLEASE, CHECK YOUR INPUT DATA!"))f";
    const FmtArgs values{run.jcount.n_merit, run.jcount.fom_min, max_solutions};
    mess_format(run, warning, values);
    report.write(warning, values);
    report.write(R"f((//8X,"KORVEX04 : USEFUL REFERENCES"/8X,"--------"))f");
    write_references(run);
    run.solut.closing_end = report.size();
    cpy_ord(run);
    stop_box(run);
}

// Records the solution and writes its first-pass block, window line and
// summary line.
void write_first_pass(Run& run, const Call& c, const float cmp[7])
{
    auto& s = run.solut;
    auto& aff = run.aff;
    int& n = run.nbre_sol.n_solutions;
    if (n < max_solutions) ++n;
    s.sol_merit[n] = aff.fig.m;
    s.sol_a[n] = cmp[1];
    s.sol_b[n] = cmp[2];
    s.sol_c[n] = cmp[3];
    s.sol_alpha[n] = cmp[4];
    s.sol_beta[n] = cmp[5];
    s.sol_gamma[n] = cmp[6];
    s.sol_system[n] = c.system;
    if (c.system == 6) {
        // The triclinic search goes on from the refined cell.
        const float* p = run.rec.cell_par;
        const float rad = run.blnk.rad_per_deg;
        for (int i = 1; i <= 6; ++i) run.tr.tric_candidate[i] = aff.P0[i];
        run.blnk.cell_a = p[1] * p[1];
        run.blnk.cell_b = p[2] * p[2];
        run.blnk.cell_c = p[3] * p[3];
        run.ddeeff.cand_def[1] = 2.0f * p[1] * p[2] * std::cos(p[6] * rad);
        run.ddeeff.cand_def[2] = 2.0f * p[2] * p[3] * std::cos(p[4] * rad);
        run.ddeeff.cand_def[3] = 2.0f * p[3] * p[1] * std::cos(p[5] * rad);
    }

    if (run.jcount.accepted_count == 1 && run.jcount.unrefined_flag == 1)
        run.report.write(R"f((/10X,"WARNING ! THE FOLLOWING SOLUTION IS NOT REFINED !"/))f");
    s.sol_start[n] = run.report.size();
    write_solution_head(run, c.system, false);
    write_summary_start(run, c.system);
    write_solution_body(run, c.system, false);
    const auto& fig = aff.fig;
    write_cell_volume(run, fig.volume, fig.n_ind, fig.m, 0.0f, fig.f, fig.mean_abs, fig.n_calc);
    write_summary_end(run);
    s.sol_end[n] = run.report.size();
    if (fig.m > aff.best_m) {
        aff.best_m = fig.m;
        aff.best_system = c.system;
    }
    // The solution reaches the disk as soon as its block and summary line
    // are complete: the summary line first, then the block.
    run.summary.flush();
    run.report.flush();
}

// Refinement attempts and indexing of one pass.  Returns false when the call
// is to end (the cell rejected); sets unrefined when the first pass reports
// the cell without refinement.
bool refine_and_index(Run& run, Call& c, bool all_lines, bool& unrefined, int& u)
{
    auto& rec = run.rec;
    auto& aff = run.aff;
    const int nparam = c.nparam;
    int attempts = 1;
    for (;;) {
        if (!all_lines) run.jcount.unrefined_flag = 0;
        const RefineOutcome out = refine_cell(run, c.system, nparam, c.n_c);
        bool fallback = false;
        switch (out) {
        case RefineOutcome::refined: break;
        case RefineOutcome::invalid_cell: return false; // already counted by pasaje
        case RefineOutcome::too_few:
            if (!all_lines) {
                if (run.jcomp.kept_count < 2) {
                    unrefined = true;
                    return true;
                }
                reject(run);
                return false;
            }
            fallback = true;
            break;
        case RefineOutcome::singular:
            if (!all_lines) {
                reject(run);
                return false;
            }
            fallback = true;
            break;
        case RefineOutcome::special_case:
            if (all_lines) {
                run.report.write("(1X,A)", {" SPECIAL CASE : One index is always null !."});
                run.report.write("(1X,A)", {" Calculation stopped for this solution !"});
            }
            reject(run);
            return false;
        case RefineOutcome::no_convergence:
        case RefineOutcome::zero_too_large:
            reject(run);
            return false;
        }

        if (fallback) {
            // Back to the first-pass cell, which then indexes all lines.
            for (int i = 1; i <= 7; ++i) {
                rec.cell_par[i] = aff.save_cell_par[i];
                aff.P0[i] = aff.save_P0[i];
                aff.sigma[i] = aff.save_sigma[i];
            }
            aff.Z = aff.save_Z;
            aff.zero2th = aff.save_zero2th;
            run.report.write(
                R"f((4X,"SINGULAR MATRIX: The review of all input data is carried out  "/"    with the solution found from the first",I3," lines"/))f",
                {run.jcount.n_merit});
            index_lines(run, c, false);
            u = mark_lines(run, c.n_c, true);
            return true;
        }

        // The first pass refines, judges and rejects on lines 1..n_merit
        // alone (n_c), and most cells end there: the later lines are
        // indexed once the cell it hands on is settled.
        index_lines(run, c, false, all_lines);
        u = mark_lines(run, c.n_c, true);
        const bool changed = indexing_changed(run, c.n_c);
        if (changed) ++attempts;
        if (!all_lines && u >= run.blnk.n_tolerated) {
            reject(run);
            return false;
        }
        if (changed && attempts < 10) {
            for (int i = 1; i <= nparam; ++i) rec.cell_par[i] = aff.P0[i];
            continue;
        }
        if (!all_lines) index_later_lines(run, c, false);
        return true;
    }
}

} // namespace

int line_position(const Run& run, int i)
{
    const int n_merit = run.jcount.n_merit;
    const int n_lines = run.blnk.n_lines;
    if (i <= 1) return 1;
    if (i > n_merit) return i;
    if (i <= n_merit + 1 - n_lines) return n_merit + 2 - i;
    return i + n_lines - n_merit;
}

ReflectionValues reflection_values(const Run& run, int h, int k, int l, float tth_obs)
{
    const auto& b = run.blnk;
    const QForm form = q_form(run, run.aff.system);
    ReflectionValues v{};
    const float sq = std::sin(b.rad_per_deg * tth_obs / 2.0f) / b.half_wave;
    const float q_obs = sq * sq;
    v.q_c = form(h, k, l);
    v.tth_cal = two_theta(run, v.q_c) - run.aff.zero2th;
    v.d_cal = b.half_wave / std::sin(b.rad_per_deg * v.tth_cal / 2.0f);
    v.dq = std::fabs(q_obs - 1.0f / (v.d_cal * v.d_cal));
    v.dd = 1.0f / std::sqrt(q_obs) - v.d_cal;
    v.dtth = tth_obs - v.tth_cal;
    return v;
}

std::vector<CalcReflection> calculated_reflections(const Run& run, float q_max)
{
    const int system = run.aff.system;
    const QForm form = q_form(run, system);
    float cell[7];
    full_cell(system, run.aff.P0, cell);
    if (!(q_max > 0.0f)) return {};
    // |h| <= a |d*|: an edge times sqrt(q_max) bounds its index (at most the
    // 200 of the candidate lists, also for a cell that is not finite).
    const float s = std::sqrt(q_max);
    auto bound = [&](float edge) {
        const float x = std::fabs(edge) * s;
        return (x < 200.0f ? static_cast<int>(x) : 200) + 1;
    };
    const float l2 = run.blnk.half_wave * run.blnk.half_wave;
    std::vector<CalcReflection> out;
    for_each_hkl(system, bound(cell[1]), bound(cell[2]), bound(cell[3]), [&](int h, int k, int l) {
        const float q = form(h, k, l);
        if (q < 1.0e-6f || q > q_max || q * l2 > 1.0f) return;
        out.push_back({h, k, l, q, two_theta(run, q) - run.aff.zero2th});
    });
    return out;
}

void write_references(Run& run)
{
    static const char* const references[3] = {
        "KORVEX06 developers: KORVEX06, powder pattern indexing by successive dichotomy",
        "de Wolff, J. Appl. Cryst. 1 (1968) 108-113 (figure of merit M(N))",
        "Smith & Snyder, J. Appl. Cryst. 12 (1979) 60-65 (figure of merit F(N))"};
    for (const char* r : references) run.report.write(R"f((10X,"* ",A))f", {r});
}

namespace {

// The start of a call: the call's values, the tolerances of the cell
// comparison, the index bounds of a triclinic candidate (the run's own are
// kept in saved_bounds), the search's lists of lines 1..n_merit when the
// search left them at level 7, the counts of accepted and kept cells
// raised, and the candidate's cell as the refinement's start.
Call start_call(Run& run, int system, int nparam, int saved_bounds[6])
{
    auto& b = run.blnk;
    auto& jc = run.jcount;
    auto& baf = run.baf;
    auto& aff = run.aff;
    auto& rec = run.rec;
    const int n_merit = jc.n_merit;
    const int n_read = b.n_read;

    Call c;
    c.system = system;
    c.nparam = nparam;
    aff.system = system;

    run.err.tol_angle = 0.15f;
    run.err.tol_length = 0.03f;

    c.q_first = jc.dq_limit_n + b.q_obs[b.n_lines];
    c.q_all = n_merit < n_read ? jc.dq_limit_last + b.q_obs[n_read] : c.q_first;

    // Triclinic cells: index bounds from the candidate's edges.
    const int bounds[6] = {b.h_max_second, b.k_max_second, b.l_max_second,
                           b.h_max_all,    b.k_max_all,    b.l_max_all};
    std::copy(bounds, bounds + 6, saved_bounds);
    if (system == 6) {
        const float* t = run.tr.tric_candidate;
        b.h_max_second = nearest_int(t[1] / b.d_obs[b.n_lines]);
        b.k_max_second = nearest_int(t[2] / b.d_obs[b.n_lines]);
        b.l_max_second = nearest_int(t[3] / b.d_obs[b.n_lines]);
        if (n_merit < n_read) {
            b.h_max_all = nearest_int(t[1] / b.d_obs[n_read]);
            b.k_max_all = nearest_int(t[2] / b.d_obs[n_read]);
            b.l_max_all = nearest_int(t[3] / b.d_obs[n_read]);
        } else {
            b.h_max_all = b.h_max_second;
            b.k_max_all = b.k_max_second;
            b.l_max_all = b.l_max_second;
        }
    }

    c.n_c = n_merit;
    rec.all_lines_pass = 0;
    if (run.npos_ref.copy_lists == 1) {
        for (int line = 1; line <= n_merit; ++line) {
            const int n = std::min(baf.n_cand[7][line], max_cand);
            baf.n_cand[8][line] = n;
            for (int j = 1; j <= n; ++j) {
                baf.h_cand[8][line][j] = baf.h_cand[7][line][j];
                baf.k_cand[8][line][j] = baf.k_cand[7][line][j];
                baf.l_cand[8][line][j] = baf.l_cand[7][line][j];
            }
        }
        baf.n_unindexed[8] = baf.n_unindexed[7];
    }
    for (int i = 1; i <= 7; ++i) aff.P0[i] = aff.sigma[i] = 0.0f;
    ++jc.accepted_count;
    ++run.jcomp.kept_count;

    if (system == 5) {
        const float s = std::sin(b.cell_beta * b.rad_per_deg);
        b.cell_a /= s;
        b.cell_c /= s;
    }
    float* cp = rec.cell_par;
    switch (system) {
    case 1: cp[1] = b.cell_a; break;
    case 2:
    case 3:
        cp[1] = b.cell_a;
        cp[2] = b.cell_c;
        break;
    case 4:
        cp[1] = b.cell_a;
        cp[2] = b.cell_b;
        cp[3] = b.cell_c;
        break;
    case 5:
        cp[1] = b.cell_a;
        cp[2] = b.cell_b;
        cp[3] = b.cell_c;
        cp[4] = b.cell_beta;
        break;
    default:
        for (int i = 1; i <= 6; ++i) cp[i] = run.tr.tric_candidate[i];
        break;
    }
    for (int i = 1; i <= nparam; ++i) aff.P0[i] = cp[i];
    return c;
}

// The first pass's verdict on a refined cell: rejected (false) when it
// equals a recorded solution or its figure M is not above the minimum.
bool compare_and_judge(Run& run, const Call& c, int u, float cmp[7])
{
    comparison_cell(run, c, cmp);
    for (int i = 1; i <= run.nbre_sol.n_solutions; ++i) {
        auto& s = run.solut;
        float a1 = s.sol_a[i], b1 = s.sol_b[i], c1 = s.sol_c[i];
        float al1 = s.sol_alpha[i], be1 = s.sol_beta[i], ga1 = s.sol_gamma[i];
        float a2 = cmp[1], b2 = cmp[2], c2 = cmp[3], al2 = cmp[4], be2 = cmp[5], ga2 = cmp[6];
        int same = 0;
        cmp_cel(run, a1, b1, c1, al1, be1, ga1, a2, b2, c2, al2, be2, ga2, same);
        if (same == 1) {
            reject(run);
            return false;
        }
    }
    if (!judge(run, c, u, false) || run.aff.fig.m <= run.jcount.fom_min) {
        reject(run);
        return false;
    }
    return true;
}

void restore_bounds(Run& run, int system, const int saved_bounds[6])
{
    if (system != 6) return;
    auto& b = run.blnk;
    b.h_max_second = saved_bounds[0];
    b.k_max_second = saved_bounds[1];
    b.l_max_second = saved_bounds[2];
    b.h_max_all = saved_bounds[3];
    b.k_max_all = saved_bounds[4];
    b.l_max_all = saved_bounds[5];
}

} // namespace

bool affpar_rejects_silently(Run& run, int system, int nparam)
{
    int saved_bounds[6];
    Call c = start_call(run, system, nparam, saved_bounds);
    bool unrefined = false;
    int u = 0;
    bool go = refine_and_index(run, c, false, unrefined, u);
    if (go && !unrefined) {
        float cmp[7] = {};
        go = compare_and_judge(run, c, u, cmp);
    }
    restore_bounds(run, system, saved_bounds);
    // The counts as affpar leaves them: a rejection has lowered the count of
    // accepted cells already.
    --run.jcomp.kept_count;
    if (go) --run.jcount.accepted_count;
    return !go;
}

void affpar_rejected_silently(Run& run, int system)
{
    run.aff.system = system;
    run.err.tol_angle = 0.15f;
    run.err.tol_length = 0.03f;
    run.rec.all_lines_pass = 0;
    run.jcount.unrefined_flag = 0;
    run.baf.merit = rejected;
}

void affpar(Run& run, int system, int nparam)
{
    auto& b = run.blnk;
    auto& jc = run.jcount;
    auto& baf = run.baf;
    auto& aff = run.aff;
    auto& rec = run.rec;
    const int n_merit = jc.n_merit;
    const int n_read = b.n_read;
    const long long report_at_call = run.report.size();
    float* cp = rec.cell_par;

    int saved_bounds[6];
    Call c = start_call(run, system, nparam, saved_bounds);

    bool unrefined = false;       // reported without refinement
    bool recorded = false;        // recorded in the first pass
    bool all_started = false;     // the pass over all lines began
    bool all_written = false;     // ... and wrote its block

    int u = 0;
    bool go = refine_and_index(run, c, false, unrefined, u);
    if (go && unrefined) {
        // Too few observations in the first cell of a search: reported as
        // it stands, with a zero shift of 0 and the search's lists.
        jc.unrefined_flag = 1;
        int status = 0;
        pasaje(run, system, nparam, baf.merit, jc.accepted_count, status);
        if (status != 0) {
            go = false;
        } else {
            for (int i = 1; i <= nparam; ++i) cp[i] = rec.cell_out[i];
            for (int i = 1; i <= 7; ++i) aff.sigma[i] = 0.0f;
            aff.Z = 0.0f;
            aff.zero2th = 0.0f;
            if (jc.zero_ref == 1) cp[nparam + 1] = 0.0f;
            index_lines(run, c, true);
            u = mark_lines(run, c.n_c, false);
        }
    }

    if (go) {
        float cmp[7] = {};
        go = compare_and_judge(run, c, u, cmp);
        if (go) {
            write_first_pass(run, c, cmp);
            keep_solution_block(run, false);
            recorded = true;
        }
    }

    if (go && n_read > n_merit) {
        run.report.write(
            R"f((3X,"THE SOLUTION IS NOW USED TO TRY TO INDEX ALL INPUT ",I3," LINES :"/3X,62("=")))f",
            {n_read});
        all_started = true;
        rec.all_lines_pass = 1;
        c.n_c = n_read;
        for (int i = 1; i <= 7; ++i) {
            aff.save_cell_par[i] = cp[i];
            aff.save_P0[i] = aff.P0[i];
            aff.save_sigma[i] = aff.sigma[i];
        }
        aff.save_Z = aff.Z;
        aff.save_zero2th = aff.zero2th;
        for (int i = 1; i <= nparam; ++i) cp[i] = aff.P0[i];
        bool unused = false;
        go = refine_and_index(run, c, true, unused, u);
        if (go) {
            float cmp[7] = {};
            comparison_cell(run, c, cmp);
            if (!judge(run, c, u, true)) {
                reject(run);
                go = false;
            }
        }
        if (go) {
            write_solution_head(run, system, true);
            write_solution_body(run, system, true);
            all_written = true;
            run.solut.sol_end[run.nbre_sol.n_solutions] = run.report.size();
            keep_solution_block(run, true);
        }
    }

    if (go) {
        if (b.extended_search == 0) b.vol_limit = std::min(b.vol_limit, aff.fig.volume);
        else b.vol_limit = aff.fig.volume;
    }
    // A cell reported unrefined stays in the report and the summary file
    // but leaves the solution list and the count of accepted cells again,
    // also when its pass over all lines was rejected (which lowered the
    // count once already).
    if (unrefined && recorded) {
        --jc.accepted_count;
        --run.nbre_sol.n_solutions;
        baf.merit = rejected;
    }

    // End of the call.
    if (all_started && !all_written) {
        run.report.write("(1X,A)",
                         {"     The refinement of this solution has been stopped due to a divergence!"});
        run.report.write(R"f((" ",35X,9("-")/))f");
    }
    restore_bounds(run, system, saved_bounds);
    const bool reported_unrefined = unrefined && recorded;
    if (baf.merit == rejected && !reported_unrefined) --run.jcomp.kept_count;
    // The rest of what this call wrote (the block over all lines) reaches
    // the disk too; a call that wrote nothing costs nothing.
    if (run.report.size() != report_at_call) run.report.flush();
    if (run.nbre_sol.n_solutions == max_solutions) stop_at_hundred(run);
}

} // namespace korvex
