// Profile fits of the peak search; see peak_fit.h.
#include "pattern/peak_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

namespace korvex {

namespace {

// Fits overlapping peaks together by weighted least squares and estimates the uncertainty of each
// centre, height and width. fit_cluster packs the start values into one parameter vector, four
// shared entries followed by three per peak, and lets the Levenberg-Marquardt solver refine it.
// The solver calls ClusterFunctor for residuals and derivatives; both come from the same model
// routine, which sums the profiles and their K-alpha2 partners over the background. After the fit
// the same functor is evaluated again at the final parameters to give chi-square and covariance.
constexpr double ln2 = std::numbers::ln2;
constexpr double deg = std::numbers::pi / 180.0;

} // namespace

double PseudoVoigt::value(double x) const
{
    double g[5];
    return value_and_gradient(x, g);
}

double PseudoVoigt::value_and_gradient(double x, double grad[5]) const
{
    const double dx = x - center;
    const double side = dx < 0 ? -1.0 : 1.0;
    const double w = fwhm * (1.0 + side * asym);
    // Scaled so that u = 1 or -1 at half height on either side: there lor = 1 / (1 + 1) = 0.5 and
    // gau = exp(-ln2) = 0.5, so the mix is 0.5 for any eta.
    const double u = 2.0 * dx / w;
    const double lor = 1.0 / (1.0 + u * u);
    const double gau = std::exp(-ln2 * u * u);
    const double shape = eta * lor + (1.0 - eta) * gau;
    // d(shape)/du
    const double dshape = eta * (-2.0 * u * lor * lor) + (1.0 - eta) * (-2.0 * ln2 * u * gau);
    // Centre, fwhm and asym act on the shape only through u, so their derivatives share this
    // factor. It is zero at u = 0, which keeps the gradient continuous where `side` flips.
    const double hd = height * dshape;
    grad[0] = hd * (-2.0 / w);                      // center
    grad[1] = shape;                                // height
    grad[2] = hd * (-u / w) * (1.0 + side * asym);  // fwhm
    grad[3] = height * (lor - gau);                 // eta
    grad[4] = hd * (-u / w) * (side * fwhm);        // asym
    return height * shape;
}

double alpha2_position(double tth1, double r, double* slope)
{
    const double t1 = 0.5 * tth1 * deg;
    const double s = r * std::sin(t1);
    // Must precede asin and the division by cos(t2), which is zero at s = 1. `slope` is left
    // unwritten on this path.
    if (s >= 1.0) return -1.0;
    const double t2 = std::asin(s);
    if (slope) *slope = r * std::cos(t1) / std::cos(t2);
    return 2.0 * t2 / deg;
}

namespace {

// Parameters: eta, asym, b0, b1, then centre, height and width of each peak.
constexpr int n_shared = 4;

// Holds the window by reference, so the FitWindow must outlive the functor.
struct ClusterFunctor : Eigen::DenseFunctor<double> {
    const FitWindow& win;
    std::size_t n_peaks;
    bool with_asym;
    double x_mid;

    ClusterFunctor(const FitWindow& w, std::size_t peaks, bool asym)
        : Eigen::DenseFunctor<double>(static_cast<int>(n_shared + 3 * peaks), static_cast<int>(w.hi - w.lo)),
          win(w), n_peaks(peaks), with_asym(asym), x_mid(0.5 * (w.x[w.lo] + w.x[w.hi - 1]))
    {
    }

    // The solver's parameters are unbounded; this maps them to a usable profile. Limiting asym to
    // 0.5 keeps each side at least half of fwhm wide, and the floor on the width avoids a division
    // by zero.
    PseudoVoigt peak(const Eigen::VectorXd& p, std::size_t k) const
    {
        PseudoVoigt v;
        v.eta = std::clamp(p[0], 0.0, 1.0);
        v.asym = with_asym ? std::clamp(p[1], -0.5, 0.5) : 0.0;
        v.center = p[n_shared + 3 * k];
        v.height = p[n_shared + 3 * k + 1];
        v.fwhm = std::max(std::abs(p[n_shared + 3 * k + 2]), 1e-9);
        return v;
    }

    // Model and, when `jac` is given, its derivatives at point i.
    double model(const Eigen::VectorXd& p, std::size_t i, double* jac) const
    {
        const double x = win.x[i];
        double m = win.background[i] + p[2] + p[3] * (x - x_mid);
        if (jac) {
            // Cleared first because the shared entries accumulate contributions from every peak.
            std::fill(jac, jac + p.size(), 0.0);
            jac[2] = 1.0;
            jac[3] = x - x_mid;
        }
        double g[5];
        for (std::size_t k = 0; k < n_peaks; ++k) {
            PseudoVoigt v = peak(p, k);
            const int c = static_cast<int>(n_shared + 3 * k);
            m += v.value_and_gradient(x, g);
            if (jac) {
                jac[c] += g[0];
                jac[c + 1] += g[1];
                // The width enters as its absolute value, so a negative parameter flips the sign
                // of the derivative.
                jac[c + 2] += g[2] * (p[c + 2] < 0 ? -1.0 : 1.0);
                // Beyond the clamp limits eta no longer changes the model, so its derivative is
                // zero; asym is treated likewise.
                jac[0] += (p[0] > 0 && p[0] < 1) ? g[3] : 0.0;
                if (with_asym && std::abs(p[1]) < 0.5) jac[1] += g[4];
            }
            if (win.alpha_ratio > 0) {
                double slope = 0;
                PseudoVoigt a2 = v;
                a2.center = alpha2_position(v.center, win.wave_ratio, &slope);
                if (a2.center < 0) continue;
                a2.height = v.height * win.alpha_ratio;
                m += a2.value_and_gradient(x, g);
                if (jac) {
                    // The partner adds no parameters: its centre follows from the first line,
                    // hence the chain-rule factor `slope`, and its height is a fixed share.
                    jac[c] += g[0] * slope;
                    jac[c + 1] += g[1] * win.alpha_ratio;
                    jac[c + 2] += g[2] * (p[c + 2] < 0 ? -1.0 : 1.0);
                    jac[0] += (p[0] > 0 && p[0] < 1) ? g[3] : 0.0;
                    if (with_asym && std::abs(p[1]) < 0.5) jac[1] += g[4];
                }
            }
        }
        return m;
    }

    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& f) const
    {
        // Rows count from win.lo, in the same order and with the same sign and weighting as in df;
        // the two must stay in step.
        for (std::size_t i = win.lo; i < win.hi; ++i)
            f[static_cast<Eigen::Index>(i - win.lo)] = (model(p, i, nullptr) - win.y[i]) / win.sigma[i];
        return 0;
    }

    int df(const Eigen::VectorXd& p, Eigen::MatrixXd& jac) const
    {
        Eigen::VectorXd row(p.size());
        for (std::size_t i = win.lo; i < win.hi; ++i) {
            model(p, i, row.data());
            jac.row(static_cast<Eigen::Index>(i - win.lo)) = row.transpose() / win.sigma[i];
        }
        return 0;
    }
};

} // namespace

ClusterFit fit_cluster(const FitWindow& window, const std::vector<PseudoVoigt>& start, bool with_asymmetry)
{
    ClusterFit out;
    const std::size_t np = start.size();
    const std::size_t m = window.hi > window.lo ? window.hi - window.lo : 0;
    // Requires one point more than there are parameters, so a single peak needs 4 + 3 + 1 = 8. The
    // empty result, with no peaks, is how find_peaks recognises that no fit was made. It also
    // protects the functor's constructor, which reads the window's first and last points.
    if (np == 0 || m < n_shared + 3 * np + 1) return out;

    ClusterFunctor functor(window, np, with_asymmetry);
    Eigen::VectorXd p(n_shared + 3 * np);
    p[0] = start[0].eta;
    p[1] = with_asymmetry ? start[0].asym : 0.0;
    p[2] = 0;
    p[3] = 0;
    for (std::size_t k = 0; k < np; ++k) {
        p[n_shared + 3 * k] = start[k].center;
        p[n_shared + 3 * k + 1] = start[k].height;
        p[n_shared + 3 * k + 2] = start[k].fwhm;
    }
    Eigen::LevenbergMarquardt<ClusterFunctor> lm(functor);
    // A fit that has not settled after this many evaluations is a bad start
    // (a line collapsing to a spike, two lines sliding onto one); the
    // checks after the fit judge what it reached.
    lm.setMaxfev(120);
    lm.setXtol(1e-8);
    lm.setFtol(1e-8);
    Eigen::LevenbergMarquardtSpace::Status status = lm.minimize(p);
    // Even when converged is false, the peaks below are still filled in from the parameters
    // reached.
    out.converged = status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters &&
                    status != Eigen::LevenbergMarquardtSpace::TooManyFunctionEvaluation;

    Eigen::VectorXd f(static_cast<Eigen::Index>(m));
    functor(p, f);
    // Asym counts as a parameter even when held at zero, so fits of one window with and without it
    // share the same divisor.
    const double dof = static_cast<double>(m) - static_cast<double>(p.size());
    out.chi2 = f.squaredNorm() / std::max(dof, 1.0);

    // Covariance: (J^T J)^-1 scaled by the reduced chi-square when it exceeds
    // one (the profile model is not perfect; counting statistics alone would
    // understate the uncertainties).  The shared parameters that are not
    // fitted are left out.
    Eigen::MatrixXd jac(static_cast<Eigen::Index>(m), p.size());
    functor.df(p, jac);
    if (!with_asymmetry) jac.col(1).setZero();
    Eigen::MatrixXd normal = jac.transpose() * jac;
    // A parameter without influence, such as the unused asym or a clamped eta, leaves a zero row
    // and column. A one on the diagonal makes the matrix invertible without altering the other
    // variances.
    for (Eigen::Index i = 0; i < normal.rows(); ++i)
        if (normal(i, i) == 0) normal(i, i) = 1.0;
    Eigen::MatrixXd cov = normal.ldlt().solve(Eigen::MatrixXd::Identity(p.size(), p.size()));
    cov *= std::max(1.0, out.chi2);

    for (std::size_t k = 0; k < np; ++k) {
        FittedPeak fp;
        fp.profile = functor.peak(p, k);
        const auto c = static_cast<Eigen::Index>(n_shared + 3 * k);
        // Rounding can leave a tiny negative variance, which would turn the square root into NaN.
        fp.sigma_center = std::sqrt(std::max(cov(c, c), 0.0));
        fp.sigma_height = std::sqrt(std::max(cov(c + 1, c + 1), 0.0));
        fp.sigma_fwhm = std::sqrt(std::max(cov(c + 2, c + 2), 0.0));
        out.peaks.push_back(fp);
    }
    return out;
}

} // namespace korvex
