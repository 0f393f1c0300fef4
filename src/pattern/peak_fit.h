// Least-squares fits of pseudo-Voigt profiles to a peak or a cluster of
// overlapping peaks.
#pragma once

#include <cstddef>
#include <vector>

namespace korvex {

// A pseudo-Voigt profile: height * (eta L + (1 - eta) G), L a Lorentzian and
// G a Gaussian of the same full width at half maximum.  With an asymmetry
// `asym` the width is fwhm (1 - asym) below the centre and fwhm (1 + asym)
// above it (a split profile, continuous at its top).
struct PseudoVoigt {
    double center = 0, height = 0, fwhm = 1, eta = 0.5, asym = 0;

    double value(double x) const;
    // The value and its derivatives with respect to center, height, fwhm,
    // eta and asym, in this order.
    double value_and_gradient(double x, double grad[5]) const;
};

// K-alpha1 to K-alpha2 in 2-theta degrees: 2 asin(r sin(theta1)), with r the
// ratio of the wavelengths; `slope` receives d(tth2)/d(tth1).  Returns a
// negative value when the K-alpha2 line lies beyond 180 degrees.
double alpha2_position(double tth1, double r, double* slope = nullptr);

// What is fitted: points [lo, hi) of a pattern above its background.
struct FitWindow {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* sigma = nullptr;      // one a point, positive
    const double* background = nullptr; // the SNIP background
    std::size_t lo = 0, hi = 0;
    double alpha_ratio = 0;  // intensity ratio K-alpha2 / K-alpha1; 0: single lines
    double wave_ratio = 1;   // wave2 / wave1
};

struct FittedPeak {
    PseudoVoigt profile;           // eta and asym are those of the cluster
    double sigma_center = 0;       // standard uncertainties from the covariance
    double sigma_height = 0;
    double sigma_fwhm = 0;
};

struct ClusterFit {
    std::vector<FittedPeak> peaks;
    double chi2 = 0;     // reduced chi-square
    bool converged = false;
};

// Fits `start` (centres, heights and widths; eta and asym of the first are
// the cluster's start values) to `window`.  The peaks of a cluster share eta,
// the asymmetry (fitted only when `with_asymmetry`) and a straight line added
// to the background.  Levenberg-Marquardt of Eigen, analytic derivatives.
ClusterFit fit_cluster(const FitWindow& window, const std::vector<PseudoVoigt>& start, bool with_asymmetry);

} // namespace korvex
