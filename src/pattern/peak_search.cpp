// Peak search: background, candidates, profile fits, choice of the lines.
//
// 1. The typical peak width (in points) from the strongest peaks.
// 2. The background by SNIP, clipping over about three widths.
// 3. Candidates at the minima of the Savitzky-Golay second derivative that
//    stand k counting sigmas above the background; with a K-alpha doublet the
//    K-alpha2 shoulder of a stronger candidate is no candidate of its own.
// 4. Overlapping candidates form clusters; each cluster is fitted with
//    pseudo-Voigt profiles (K-alpha1/K-alpha2 pairs with a doublet), with an
//    asymmetry when it lowers the misfit markedly.
// 5. Doubtful lines (fit failed, too weak, too broad, unresolved) are left
//    out with their reason; the first lines by decreasing d are kept.
#include "pattern/peak_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "pattern/peak_background.h"
#include "pattern/peak_candidates.h"
#include "pattern/peak_fit.h"

namespace korvex {

namespace {

constexpr double deg = std::numbers::pi / 180.0;
constexpr double sg_half_widths = 0.4;   // Savitzky-Golay half window: lines 0.9 FWHM apart stay apart
constexpr std::size_t max_cluster = 8;   // peaks fitted together at most
constexpr double window_widths = 2.5;    // a cluster's window reaches this many widths beyond its peaks
constexpr double join_widths = 3.0;      // candidates closer than this many widths are fitted together
constexpr double unresolved_widths = 0.35; // two fitted lines closer than this are one line
constexpr double broad_factor = 3.0;     // a line broader than this times the typical width is doubtful
constexpr double narrow_factor = 0.25;   // and one narrower than this a spike, no reflection
constexpr double asym_trial_chi2 = 1.5;  // a cluster fitted this badly is tried with an asymmetry
constexpr double asym_gain = 0.9;        // which is kept when it lowers the misfit by a tenth
constexpr double width_floor = 0.2;      // a position is not known better than this fraction of the FWHM

double x_at(const std::vector<double>& x, double index)
{
    const double last = static_cast<double>(x.size() - 1);
    index = std::clamp(index, 0.0, last);
    const auto i = static_cast<std::size_t>(index);
    if (i + 1 >= x.size()) return x.back();
    const double t = index - static_cast<double>(i);
    return x[i] + t * (x[i + 1] - x[i]);
}

// Width in x of `points` points around index i.
double span_at(const std::vector<double>& x, std::size_t i, double points)
{
    const std::size_t a = i > 0 ? i - 1 : 0;
    const std::size_t b = std::min(i + 1, x.size() - 1);
    return points * (x[b] - x[a]) / static_cast<double>(b - a);
}

std::size_t index_at_or_after(const std::vector<double>& x, double v)
{
    return static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), v) - x.begin());
}

std::string fmt(const char* f, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

struct Work {
    bool doublet;
    double wave_ratio;
    std::vector<double> sigma;
    std::vector<double> background;
};

double d_of(const Pattern& p, double position)
{
    if (p.x_is_d) return position;
    if (p.wave1 <= 0 || position <= 0) return 0;
    return p.wave1 / (2.0 * std::sin(0.5 * position * deg));
}

// Position of the K-alpha2 line of a line at x (x itself without a doublet).
double partner(const Work& w, double x)
{
    if (!w.doublet) return x;
    double x2 = alpha2_position(x, w.wave_ratio);
    return x2 > 0 ? x2 : x;
}

} // namespace

PeakSearch find_peaks(const Pattern& pattern, const PeakOptions& options)
{
    PeakSearch out;
    const std::size_t n = std::min(pattern.x.size(), pattern.y.size());
    if (n < 8) {
        out.background.assign(n, 0.0);
        return out;
    }
    Work w{!pattern.x_is_d && pattern.wave2 > 0 && pattern.wave1 > 0 && pattern.ratio > 0,
           pattern.wave1 > 0 ? pattern.wave2 / pattern.wave1 : 1.0, {}, {}};
    std::vector<double> y(pattern.y.begin(), pattern.y.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<double> x(pattern.x.begin(), pattern.x.begin() + static_cast<std::ptrdiff_t>(n));
    w.sigma.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = i < pattern.sigma.size() ? pattern.sigma[i] : 0.0;
        if (!(s > 0) || !std::isfinite(s)) s = std::sqrt(std::max(y[i], 1.0));
        w.sigma[i] = s;
    }

    // Points searched.
    std::size_t lo = 0, hi = n;
    if (options.range_lo != 0 || options.range_hi != 0) {
        lo = index_at_or_after(x, options.range_lo);
        if (options.range_hi > options.range_lo) hi = index_at_or_after(x, options.range_hi);
        // The last point within the range counts too.
        while (hi < n && x[hi] <= options.range_hi) ++hi;
    }

    const double fwhm_points = typical_fwhm_points(y);
    const int half = std::max(2, static_cast<int>(std::lround(sg_half_widths * fwhm_points)));
    {
        // The background is clipped from the smoothed counts, so that it runs
        // through the noise and not along its lower edge.
        std::vector<double> smooth, second;
        savitzky_golay(y, half, smooth, second);
        w.background = snip_background(smooth, static_cast<int>(std::ceil(3.0 * fwhm_points)));
    }
    const double k = options.min_sigma > 0 ? options.min_sigma : 3.0;
    std::vector<Candidate> cands = find_candidates(y, w.sigma, w.background, half, k, lo, hi);

    // K-alpha2 shoulders: a candidate at the K-alpha2 place of a stronger one
    // and not much stronger than that line's K-alpha2 share is dropped.
    if (w.doublet) {
        std::vector<std::size_t> order(cands.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return cands[a].height > cands[b].height; });
        std::vector<bool> dropped(cands.size(), false);
        for (std::size_t a : order) {
            if (dropped[a]) continue;
            const double xa = x_at(x, cands[a].index);
            const double x2 = partner(w, xa);
            const double tol = 0.5 * span_at(x, static_cast<std::size_t>(cands[a].index), fwhm_points);
            for (std::size_t b = 0; b < cands.size(); ++b) {
                if (b == a || dropped[b]) continue;
                const double xb = x_at(x, cands[b].index);
                if (std::abs(xb - x2) < tol && cands[b].height < (pattern.ratio + 0.35) * cands[a].height)
                    dropped[b] = true;
            }
        }
        std::vector<Candidate> kept;
        for (std::size_t i = 0; i < cands.size(); ++i)
            if (!dropped[i]) kept.push_back(cands[i]);
        cands.swap(kept);
    }

    // Two minima of the second derivative closer than half a width belong
    // to one peak (noise splits a weak one): the higher is kept.
    {
        std::vector<Candidate> merged;
        for (const Candidate& c : cands) {
            if (!merged.empty() && c.index - merged.back().index < 0.5 * fwhm_points) {
                if (c.height > merged.back().height) merged.back() = c;
                continue;
            }
            merged.push_back(c);
        }
        cands.swap(merged);
    }

    // Clusters and their fits.
    std::vector<Peak> peaks;
    std::vector<double> widths; // fitted widths of the lines that are not doubtful otherwise
    std::size_t c0 = 0;
    while (c0 < cands.size()) {
        std::size_t c1 = c0 + 1;
        const double fw0 = span_at(x, static_cast<std::size_t>(cands[c0].index), fwhm_points);
        while (c1 < cands.size() && c1 - c0 < max_cluster) {
            const double prev_end = partner(w, x_at(x, cands[c1 - 1].index));
            if (x_at(x, cands[c1].index) - prev_end > join_widths * fw0) break;
            ++c1;
        }
        std::vector<PseudoVoigt> start;
        for (std::size_t c = c0; c < c1; ++c) {
            PseudoVoigt v;
            v.center = x_at(x, cands[c].index);
            v.height = cands[c].height;
            v.fwhm = span_at(x, static_cast<std::size_t>(cands[c].index), fwhm_points);
            start.push_back(v);
        }
        const double x_lo = start.front().center - window_widths * start.front().fwhm;
        const double x_hi = partner(w, start.back().center) + window_widths * start.back().fwhm;
        FitWindow win;
        win.x = x.data();
        win.y = y.data();
        win.sigma = w.sigma.data();
        win.background = w.background.data();
        win.lo = index_at_or_after(x, x_lo);
        win.hi = std::min(n, index_at_or_after(x, x_hi) + 1);
        win.alpha_ratio = w.doublet ? pattern.ratio : 0.0;
        win.wave_ratio = w.wave_ratio;
        // A start line that the fit drives to a negative height, out of the
        // window or onto another line is no line of its own: it is listed as
        // such and the rest refitted.
        ClusterFit fit;
        while (!start.empty()) {
            fit = fit_cluster(win, start, false);
            if (fit.peaks.size() != start.size()) break;
            std::size_t bad = start.size();
            for (std::size_t j = 0; j < start.size() && bad == start.size(); ++j) {
                const PseudoVoigt& v = fit.peaks[j].profile;
                if (!(v.height > 0) || !std::isfinite(v.center) || v.center <= x[win.lo] || v.center >= x[win.hi - 1])
                    bad = j;
            }
            // Two lines that the fit drives onto one another are one line.
            for (std::size_t j = 0; j + 1 < start.size() && bad == start.size(); ++j) {
                const PseudoVoigt& a = fit.peaks[j].profile;
                const PseudoVoigt& b = fit.peaks[j + 1].profile;
                if (std::abs(b.center - a.center) < unresolved_widths * std::max(a.fwhm, b.fwhm))
                    bad = a.height < b.height ? j : j + 1;
            }
            if (bad == start.size() || start.size() == 1) break;
            Peak gone;
            gone.position = start[bad].center;
            gone.height = start[bad].height;
            gone.fwhm = start[bad].fwhm;
            gone.reason = "not confirmed by the profile fit";
            peaks.push_back(gone);
            start.erase(start.begin() + static_cast<std::ptrdiff_t>(bad));
        }
        // An asymmetric profile where it lowers the misfit markedly (low
        // angles, axial divergence).
        if (fit.chi2 > asym_trial_chi2 && fit.peaks.size() == start.size()) {
            ClusterFit asym = fit_cluster(win, start, true);
            if (asym.peaks.size() == start.size() && asym.chi2 < asym_gain * fit.chi2) fit = asym;
        }
        for (std::size_t j = 0; j < start.size(); ++j) {
            Peak pk;
            if (j < fit.peaks.size()) {
                const FittedPeak& f = fit.peaks[j];
                pk.position = f.profile.center;
                pk.height = f.profile.height;
                pk.fwhm = f.profile.fwhm;
                pk.sigma = f.sigma_center;
                pk.residual = fit.chi2;
                const bool inside = win.hi > win.lo && pk.position > x[win.lo] && pk.position < x[win.hi - 1];
                if (!inside || !(pk.height > 0) || !std::isfinite(pk.position) ||
                    pk.fwhm > x[win.hi - 1] - x[win.lo])
                    pk.reason = "fit failed";
                else if (pk.height < k * f.sigma_height || pk.sigma > 0.3 * pk.fwhm ||
                         pk.height < k * w.sigma[std::min(index_at_or_after(x, pk.position), n - 1)])
                    pk.reason = pk.fwhm < narrow_factor * start[j].fwhm ? "too narrow (a spike)" : "too weak";
                else
                    widths.push_back(pk.fwhm);
            } else {
                pk.position = start[j].center;
                pk.height = start[j].height;
                pk.fwhm = start[j].fwhm;
                pk.reason = "fit failed";
            }
            peaks.push_back(pk);
        }
        c0 = c1;
    }

    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.position < b.position; });

    // Too broad: beside the typical width of the lines fitted.
    double typical = 0;
    if (!widths.empty()) {
        std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
        typical = widths[widths.size() / 2];
    }
    for (Peak& p : peaks) {
        if (!p.reason.empty() || typical <= 0) continue;
        if (p.fwhm > broad_factor * typical) p.reason = "too broad";
        else if (p.fwhm < narrow_factor * typical) p.reason = "too narrow (a spike)";
    }

    // Unresolved: of two lines closer than a fraction of their width, the
    // weaker one.
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i) {
        Peak& a = peaks[i];
        Peak& b = peaks[i + 1];
        if (!a.reason.empty() || !b.reason.empty()) continue;
        if (b.position - a.position < unresolved_widths * std::max(a.fwhm, b.fwhm)) {
            Peak& weak = a.height < b.height ? a : b;
            const Peak& strong = a.height < b.height ? b : a;
            weak.reason = "unresolved from the line at " + fmt("%.4f", strong.position);
        }
    }

    // Uncertainty floor: half the local step, and a fifth of the line's
    // width, for what counting statistics do not see (the profile's
    // imperfect shape, the instrument's zero and the sample's displacement);
    // the searches take these errors as their tolerances.
    for (Peak& p : peaks) {
        p.d = d_of(pattern, p.position);
        const std::size_t i = std::min(index_at_or_after(x, p.position), n - 1);
        p.sigma = std::max({p.sigma, span_at(x, i, 0.5), width_floor * p.fwhm});
    }

    // The first lines (largest d) kept.
    std::vector<std::size_t> order(peaks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (pattern.x_is_d) std::reverse(order.begin(), order.end());
    const int max_lines = options.max_lines > 0 ? options.max_lines : 30;
    int kept = 0;
    for (std::size_t i : order) {
        Peak& p = peaks[i];
        if (!p.reason.empty()) continue;
        if (kept < max_lines) {
            p.kept = true;
            ++kept;
        } else {
            p.reason = "beyond the first " + std::to_string(max_lines) + " lines";
        }
    }
    out.peaks = std::move(peaks);
    out.background = std::move(w.background);
    return out;
}

} // namespace korvex
