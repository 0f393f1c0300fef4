// Savitzky-Golay filters and candidate peaks; see peak_candidates.h.
#include "pattern/peak_candidates.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

// The curvature of a candidate must exceed its own noise this many times: a
// noise bump on the flank of a strong peak stands high above the background
// but is barely curved.
constexpr double curvature_sigmas = 2.0;

// Weights of the quadratic least-squares fit over j = -h .. h: the smoothed
// value is sum c0[j] y[j]; the second derivative sum c2[j] y[j].
void sg_weights(int h, std::vector<double>& c0, std::vector<double>& c2)
{
    c0.assign(2 * h + 1, 0.0);
    c2.assign(2 * h + 1, 0.0);
    const double hh = h;
    const double mean_j2 = hh * (hh + 1) / 3.0;
    double s22 = 0;
    for (int j = -h; j <= h; ++j) s22 += (j * j - mean_j2) * (j * j - mean_j2);
    const double norm = (2 * hh - 1) * (2 * hh + 1) * (2 * hh + 3);
    for (int j = -h; j <= h; ++j) {
        c0[j + h] = (3.0 * (3 * hh * hh + 3 * hh - 1) - 15.0 * j * j) / norm;
        c2[j + h] = 2.0 * (j * j - mean_j2) / s22;
    }
}

} // namespace

void savitzky_golay(const std::vector<double>& y, int half, std::vector<double>& smooth,
                    std::vector<double>& second)
{
    const int n = static_cast<int>(y.size());
    smooth.assign(y.size(), 0.0);
    second.assign(y.size(), 0.0);
    int h = std::max(1, half);
    if (n < 2 * h + 1) h = (n - 1) / 2;
    if (h < 1) {
        smooth = y;
        return;
    }
    std::vector<double> c0, c2;
    sg_weights(h, c0, c2);
    for (int i = 0; i < n; ++i) {
        const int c = std::clamp(i, h, n - 1 - h); // the nearest full window
        double s0 = 0, s2 = 0;
        for (int j = -h; j <= h; ++j) {
            s0 += c0[j + h] * y[c + j];
            s2 += c2[j + h] * y[c + j];
        }
        if (c == i) {
            smooth[i] = s0;
        } else {
            // Outside the full windows: the value of the fitted quadratic there.
            double s1 = 0, s11 = 0;
            for (int j = -h; j <= h; ++j) {
                s1 += j * y[c + j];
                s11 += static_cast<double>(j) * j;
            }
            const double t = i - c;
            smooth[i] = s0 + (s1 / s11) * t + 0.5 * s2 * t * t;
        }
        second[i] = s2;
    }
}

std::vector<Candidate> find_candidates(const std::vector<double>& y, const std::vector<double>& sigma,
                                       const std::vector<double>& background, int half, double k,
                                       std::size_t lo, std::size_t hi)
{
    std::vector<double> smooth, second;
    savitzky_golay(y, half, smooth, second);
    const int h = std::max(1, half);
    // Noise of the second derivative for unit counting sigma.
    std::vector<double> c0, c2;
    sg_weights(h, c0, c2);
    double noise2 = 0;
    for (double c : c2) noise2 += c * c;
    noise2 = std::sqrt(noise2);

    std::vector<Candidate> out;
    hi = std::min(hi, y.size());
    for (std::size_t i = std::max<std::size_t>(lo, 1); i + 1 < hi; ++i) {
        const double d = second[i];
        if (!(d < 0 && d < second[i - 1] && d <= second[i + 1])) continue;
        const double height = smooth[i] - background[i];
        if (height <= k * sigma[i]) continue;
        if (-d <= curvature_sigmas * sigma[i] * noise2) continue;
        // The minimum of the parabola through the three second derivatives.
        const double a = second[i - 1], c = second[i + 1];
        const double den = a - 2 * d + c;
        double shift = den > 0 ? 0.5 * (a - c) / den : 0.0;
        shift = std::clamp(shift, -0.5, 0.5);
        out.push_back({static_cast<double>(i) + shift, height});
    }
    return out;
}

} // namespace korvex
