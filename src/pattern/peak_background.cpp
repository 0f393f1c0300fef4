// SNIP background and the typical peak width; see peak_background.h.
#include "pattern/peak_background.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace korvex {

namespace {

double lls(double y) { return std::log(std::log(std::sqrt(std::max(y, 0.0) + 1.0) + 1.0) + 1.0); }

double lls_inverse(double v)
{
    double r = std::exp(std::exp(v) - 1.0) - 1.0;
    return r * r - 1.0;
}

} // namespace

std::vector<double> snip_background(const std::vector<double>& y, int half_width)
{
    const std::size_t n = y.size();
    std::vector<double> v(n), w(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = lls(y[i]);
    const std::size_t m = static_cast<std::size_t>(std::max(half_width, 1));
    for (std::size_t p = 1; p <= m && 2 * p < n; ++p) {
        w = v;
        for (std::size_t i = p; i + p < n; ++i) w[i] = std::min(v[i], 0.5 * (v[i - p] + v[i + p]));
        // Near the ends the window is as wide as the pattern allows.
        for (std::size_t i = 1; i < p; ++i) w[i] = std::min(v[i], 0.5 * (v[0] + v[2 * i]));
        for (std::size_t i = n - p; i + 1 < n; ++i) {
            std::size_t q = n - 1 - i;
            w[i] = std::min(v[i], 0.5 * (v[i - q] + v[n - 1]));
        }
        v.swap(w);
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::min(lls_inverse(v[i]), std::max(y[i], 0.0));
    return out;
}

double typical_fwhm_points(const std::vector<double>& y)
{
    const std::size_t n = y.size();
    if (n < 16) return 2.0;
    const int coarse = static_cast<int>(std::clamp<std::size_t>(n / 40, 8, 200));
    // A light 5-point smoothing first, so that neither the clipping nor the
    // widths follow the noise.
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        int c = 0;
        for (std::size_t j = (i >= 2 ? i - 2 : 0); j <= std::min(i + 2, n - 1); ++j, ++c) s += y[j];
        smooth[i] = s / c;
    }
    std::vector<double> bg = snip_background(smooth, coarse);
    std::vector<double> net(n);
    for (std::size_t i = 0; i < n; ++i) net[i] = smooth[i] - bg[i];
    // Local maxima, strongest first; those standing well above the noise and
    // within a tenth of the strongest, away from the ends and from the
    // peaks measured already.
    std::vector<std::size_t> tops;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (net[i] > 0 && net[i] >= net[i - 1] && net[i] > net[i + 1]) tops.push_back(i);
    std::sort(tops.begin(), tops.end(), [&](std::size_t a, std::size_t b) { return net[a] > net[b]; });
    std::vector<double> widths;
    std::vector<std::pair<double, double>> taken; // measured peaks: left and right half-height points
    const double strongest = tops.empty() ? 0.0 : net[tops.front()];
    for (std::size_t t : tops) {
        if (widths.size() >= 15 || net[t] < 0.1 * strongest) break;
        if (net[t] < 5.0 * std::sqrt(std::max(bg[t], 1.0))) break;
        if (t < 4 || t + 4 >= n) continue;
        const double half = 0.5 * net[t];
        std::size_t l = t, r = t;
        while (l > 0 && net[l] > half) --l;
        while (r + 1 < n && net[r] > half) ++r;
        if (net[l] > half || net[r] > half) continue;
        // Half-height crossings interpolated between points.
        const double xl = static_cast<double>(l) + (half - net[l]) / (net[l + 1] - net[l]);
        const double xr = static_cast<double>(r) - (half - net[r]) / (net[r - 1] - net[r]);
        bool overlaps = false;
        for (const auto& [a, b] : taken)
            if (xr > a - 2.0 * (b - a) && xl < b + 2.0 * (b - a)) overlaps = true;
        if (overlaps) continue;
        taken.emplace_back(xl, xr);
        widths.push_back(xr - xl);
    }
    if (widths.empty()) return 2.0;
    std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
    return std::max(2.0, widths[widths.size() / 2]);
}

} // namespace korvex
