// Least-squares refinement of a candidate cell: the direct/reciprocal
// conversion `pasaje`, the guarded arc cosine `acosr` and one refinement
// attempt over the lines whose candidate list holds a single reflection.
#include <algorithm>
#include <cmath>

#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

// Arc cosine that accepts arguments slightly outside [-1, 1]. Values within 1.0e-4 of an end are
// snapped to it, so angles below about 0.81 degree come back as 0 and those equally close to 180
// as pi. A NaN fails all four tests and reaches std::acos, which returns NaN.
float acosr(Run& run, float x)
{
    if (std::fabs(-1.0f - x) < 1.0e-4f) return run.vpi;
    if (std::fabs(1.0f - x) < 1.0e-4f) return 0.0f;
    // Beyond +-1 (rounding of a nearly flat cell): the nearest end.
    if (x < -1.0f) return run.vpi;
    if (x > 1.0f) return 0.0f;
    return std::acos(x);
}

// Converts the cell in rec.cell_par into its reciprocal in rec.cell_out. The same formulas serve
// both directions, so feeding a result back in returns the first cell: for system 3, an edge of 3
// gives 2/(3*sqrt(3)) = 0.3849, and 0.3849 gives 3 again. An invalid cell leaves cell_out as it
// was, and only then are merit and accepted_count changed.
void pasaje(Run& run, int system, int nparam, float& merit, int& accepted_count, int& status)
{
    const float* p = run.rec.cell_par;
    float* out = run.rec.cell_out;
    const float pi = 4.0f * std::atan(1.0f);
    const float rad = pi * 0.0055555557f;
    const float deg = 180.0f / pi;

    status = 0;
    bool invalid = false;

    // Reversing a cell axis turns two angles into their supplements and leaves the lattice
    // unchanged. This brings the first two angles to 90 or less before the test below: 100, 95, 92
    // becomes 80, 88 for the first and third, then 85 and 92 for the second and third.
    float x4 = p[4], x5 = p[5], x6 = p[6];
    if (p[4] > 90.0f) {
        x4 = 180.0f - p[4];
        x6 = 180.0f - p[6];
    }
    if (nparam == 6 && p[5] > 90.0f) {
        x5 = 180.0f - p[5];
        x6 = 180.0f - x6;
    }
    if (nparam == 4 && (!std::isfinite(p[4]) || p[4] <= 0.0f || p[4] >= 180.0f)) invalid = true;
    if (nparam == 6) {
        // Three angles can meet at a corner only if the third lies strictly between the difference
        // and the sum of the other two. A NaN makes both comparisons false, so it falls through to
        // the finiteness test in the else branch.
        if (x4 + x5 <= x6 || x6 <= std::fabs(x4 - x5)) {
            invalid = true;
        } else {
            for (int i = 4; i <= 6; ++i)
                if (!std::isfinite(p[i]) || p[i] < 0.0f || p[i] > 180.0f) invalid = true;
        }
    }
    // An edge (direct or reciprocal) must be a positive number.
    const int n_len = std::min(nparam, 3);
    // Only real edges are tested. With fewer than three cell parameters the next slot of cell_par
    // may hold the zero shift, which can rightly be zero or negative.
    for (int i = 1; i <= n_len; ++i)
        if (!std::isfinite(p[i]) || !(p[i] > 0.0f)) invalid = true;

    if (!invalid) {
        switch (system) {
        case 1: out[1] = 1.0f / p[1]; break;
        case 2:
            out[1] = 1.0f / p[1];
            out[2] = 1.0f / p[2];
            break;
        case 3:
            out[1] = (2.0f / p[1]) / std::sqrt(3.0f);
            out[2] = 1.0f / p[2];
            break;
        case 4:
            out[1] = 1.0f / p[1];
            out[2] = 1.0f / p[2];
            out[3] = 1.0f / p[3];
            break;
        case 5: {
            // Taking the supplement of the angle leaves its sine unchanged, which is why this case
            // also undoes itself when applied twice.
            const float s = std::sin(p[4] * rad);
            out[1] = (1.0f / p[1]) / s;
            out[2] = 1.0f / p[2];
            out[3] = (1.0f / p[3]) / s;
            out[4] = 180.0f - p[4];
            break;
        }
        default: {
            const float ca = std::cos(p[4] * rad), cb = std::cos(p[5] * rad),
                        cg = std::cos(p[6] * rad);
            const float sa = std::sin(p[4] * rad), sb = std::sin(p[5] * rad),
                        sg = std::sin(p[6] * rad);
            const float det = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
            // A non-positive determinant describes no lattice.
            if (!(det > 0.0f)) {
                invalid = true;
                // Leaves the switch before any element of cell_out is written; the block after it
                // then reports the failure.
                break;
            }
            // Reciprocal of the cell volume, since the volume is the product of the edges and
            // sqrt(det). Each reciprocal edge below is the area of one cell face times this value.
            const float t = 1.0f / std::sqrt(det) / p[1] / p[2] / p[3];
            out[1] = sa * p[3] * p[2] * t;
            out[2] = sb * p[1] * p[3] * t;
            out[3] = sg * p[1] * p[2] * t;
            out[4] = acosr(run, (cb * cg - ca) / sb / sg) * deg;
            out[5] = acosr(run, (ca * cg - cb) / sa / sg) * deg;
            out[6] = acosr(run, (ca * cb - cg) / sa / sb) * deg;
            break;
        }
        }
    }

    // Shared exit for every rejected cell. refine_cell returns at the first failed conversion, so
    // one attempt lowers accepted_count at most once.
    if (invalid) {
        if (run.rec.all_lines_pass == 1)
            run.report.write("(1X,A)",
                             {" Divergence of the program. Calculation Stopped for this solution!"});
        merit = -1000.0f;
        --accepted_count;
        status = 1;
    }
}

namespace {

// Calls pasaje with the shared verdict and count; true when the cell is valid.
bool convert(Run& run, int system, int nparam)
{
    int status = 0;
    pasaje(run, system, nparam, run.baf.merit, run.jcount.accepted_count, status);
    return status == 0;
}

// Inverts the symmetric m x m matrix held in the upper triangle of a
// (1-based) by the Cholesky method; the square roots of the pivots are kept
// as reciprocals.  False when a pivot is 1.0e-8 or less.
bool cholesky_invert(const float a[9][9], int m, float inv[9][9])
{
    // Factor with a = uᵀu, except that the diagonal holds reciprocals. The sums below use only
    // off-diagonal elements of u, so the reciprocals act purely as multipliers. For a = (4, 2; 2,
    // 5): u11 = 1/2, u12 = 1, u22 = 1/2.
    float u[9][9] = {};
    for (int i = 1; i <= m; ++i) {
        for (int j = i; j <= m; ++j) {
            float s = a[i][j];
            for (int k = 1; k < i; ++k) s -= u[k][i] * u[k][j];
            if (j == i) {
                // Written as a negated comparison so that a NaN pivot is refused too. The caller's
                // inv is still untouched at this point.
                if (!(s > 1.0e-8f)) return false;
                u[i][i] = 1.0f / std::sqrt(s);
            } else {
                u[i][j] = s * u[i][i];
            }
        }
    }
    // v = inverse of the triangular factor (upper triangular).
    float v[9][9] = {};
    for (int j = 1; j <= m; ++j) {
        v[j][j] = u[j][j];
        // Runs upwards from the diagonal because each element needs those below it in the same
        // column. In the example, v12 = -(1 * 1/2) * 1/2 = -1/4.
        for (int i = j - 1; i >= 1; --i) {
            float s = 0.0f;
            for (int k = i + 1; k <= j; ++k) s += u[i][k] * v[k][j];
            v[i][j] = -s * u[i][i];
        }
    }
    // The inverse is v times its transpose, and the sum starts at max(i, j) because v is zero
    // below the diagonal. Both triangles are filled, as the caller reads whole rows. The example
    // gives 5/16, -2/16 and 4/16.
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= m; ++j) {
            float s = 0.0f;
            for (int k = std::max(i, j); k <= m; ++k) s += v[i][k] * v[j][k];
            inv[i][j] = s;
        }
    return true;
}

// Q of hkl and its derivatives with respect to the reciprocal parameters
// (angles in degrees) of the system.
float q_and_derivatives(int system, const float* p, float rad, int h, int k, int l, float* dq)
{
    const float fh = static_cast<float>(h), fk = static_cast<float>(k),
                fl = static_cast<float>(l);
    switch (system) {
    case 1: {
        const float s = fh * fh + fk * fk + fl * fl;
        dq[1] = 2.0f * p[1] * s;
        return p[1] * p[1] * s;
    }
    case 2:
    case 3: {
        // Systems 2 and 3 differ only in the hk cross term: for h = 2, k = 1 the sum is 5 in
        // system 2 and 7 in system 3.
        const float s = system == 2 ? fh * fh + fk * fk : fh * fh + fh * fk + fk * fk;
        dq[1] = 2.0f * p[1] * s;
        dq[2] = 2.0f * p[2] * fl * fl;
        return p[1] * p[1] * s + p[2] * p[2] * fl * fl;
    }
    case 4:
        dq[1] = 2.0f * p[1] * fh * fh;
        dq[2] = 2.0f * p[2] * fk * fk;
        dq[3] = 2.0f * p[3] * fl * fl;
        return p[1] * p[1] * fh * fh + p[2] * p[2] * fk * fk + p[3] * p[3] * fl * fl;
    case 5: {
        const float cb = std::cos(p[4] * rad), sb = std::sin(p[4] * rad);
        dq[1] = 2.0f * p[1] * fh * fh + 2.0f * p[3] * fh * fl * cb;
        dq[2] = 2.0f * p[2] * fk * fk;
        dq[3] = 2.0f * p[3] * fl * fl + 2.0f * p[1] * fh * fl * cb;
        // The factor rad makes this a derivative per degree, matching the unit in which the angles
        // are stored and corrected.
        dq[4] = -2.0f * p[1] * p[3] * fh * fl * sb * rad;
        return p[1] * p[1] * fh * fh + p[2] * p[2] * fk * fk + p[3] * p[3] * fl * fl +
               2.0f * p[1] * p[3] * fh * fl * cb;
    }
    default: {
        const float ca = std::cos(p[4] * rad), cb = std::cos(p[5] * rad),
                    cg = std::cos(p[6] * rad);
        const float sa = std::sin(p[4] * rad), sb = std::sin(p[5] * rad),
                    sg = std::sin(p[6] * rad);
        dq[1] = 2.0f * p[1] * fh * fh + 2.0f * p[3] * fh * fl * cb + 2.0f * p[2] * fh * fk * cg;
        dq[2] = 2.0f * p[2] * fk * fk + 2.0f * p[3] * fk * fl * ca + 2.0f * p[1] * fh * fk * cg;
        dq[3] = 2.0f * p[3] * fl * fl + 2.0f * p[2] * fk * fl * ca + 2.0f * p[1] * fh * fl * cb;
        dq[4] = -2.0f * p[2] * p[3] * fk * fl * sa * rad;
        dq[5] = -2.0f * p[1] * p[3] * fh * fl * sb * rad;
        dq[6] = -2.0f * p[1] * p[2] * fh * fk * sg * rad;
        return p[1] * p[1] * fh * fh + p[2] * p[2] * fk * fk + p[3] * p[3] * fl * fl +
               2.0f * p[2] * p[3] * fk * fl * ca + 2.0f * p[1] * p[3] * fh * fl * cb +
               2.0f * p[1] * p[2] * fh * fk * cg;
    }
    }
}

// True when an index that alone carries a refined parameter is zero for
// every observation, which leaves that parameter undetermined.
bool one_index_always_null(int system, int n_o, int n_h0, int n_k0, int n_l0)
{
    // An undetermined parameter would give a column of zeros in the normal matrix and hence a zero
    // pivot in cholesky_invert; testing the indices first lets the caller report this case
    // separately.
    switch (system) {
    case 1: return false; // every index carries a*
    case 2:
    case 3: return n_h0 == n_o || n_l0 == n_o; // h = 0 implies k = 0 (k <= h)
    default: return n_h0 == n_o || n_k0 == n_o || n_l0 == n_o;
    }
}

} // namespace

// Refines the direct cell given in rec.cell_par by least squares on its reciprocal parameters.
// Once the iterations start, cell_par holds reciprocal values, and after a refined outcome the
// direct cell must be read from aff.P0: rec.cell_out then holds the last trial cell of the sigma
// step. The outcomes too_few and special_case return before cell_par's cell values are replaced.
RefineOutcome refine_cell(Run& run, int system, int nparam, int n_c)
{
    auto& aff = run.aff;
    auto& rec = run.rec;
    auto& baf = run.baf;
    const auto& b = run.blnk;
    float* cp = rec.cell_par;
    const float rad = b.rad_per_deg;
    const float wl = b.half_wave;

    // Convergence thresholds: edges (angstrom), angles (degree), zero shift
    // (radian).
    for (int i = 1; i <= 3; ++i) aff.E[i] = 1.0e-4f;
    for (int i = 4; i <= 7; ++i) aff.E[i] = 1.0e-3f;
    // The zero shift sits directly after the cell parameters, so this must follow the two loops:
    // with nparam = 1 it replaces the edge threshold in E[2].
    aff.E[nparam + 1] = 1.0e-4f * rad;

    // 1. Start.
    const bool zero_refined = run.jcount.zero_ref == 1;
    int m = zero_refined ? nparam + 1 : nparam;
    if (zero_refined) {
        // On a pass with all_lines_pass set, the shift already in this slot is kept as the
        // starting value.
        if (rec.all_lines_pass == 0) cp[nparam + 1] = 0.0f;
    } else {
        aff.Z = 0.0f;
    }
    aff.zero2th = 0.0f;

    // 2. Observations: the lines whose list holds exactly one reflection.
    int oh[aff_lines + 1], ok[aff_lines + 1], ol[aff_lines + 1];
    float ow[aff_lines + 1], otth[aff_lines + 1];
    int n_o = 0, n_h0 = 0, n_k0 = 0, n_l0 = 0;
    for (int line = 1; line <= n_c; ++line) {
        const int count = baf.n_cand[8][line];
        // The count is saved for every line, but the indices only for lines with a single
        // candidate; for other lines the saved_h, saved_k and saved_l entries are left unchanged.
        aff.saved_count[line] = count;
        if (count != 1) continue;
        const int h = baf.h_cand[8][line][1], k = baf.k_cand[8][line][1],
                  l = baf.l_cand[8][line][1];
        aff.saved_h[line] = h;
        aff.saved_k[line] = k;
        aff.saved_l[line] = l;
        ++n_o;
        oh[n_o] = h;
        ok[n_o] = k;
        ol[n_o] = l;
        ow[n_o] = 1.0f / b.dq_obs[line];
        otth[n_o] = b.tth_obs[line];
        if (h == 0) ++n_h0;
        if (k == 0) ++n_k0;
        if (l == 0) ++n_l0;
    }
    aff.n_obs = n_o;
    int nu = n_o - m;
    aff.nu = nu;
    // Four observations for four parameters give nu = 0 and stop here. From this point nu is at
    // least 1, which the division by nu in the sigma step relies on.
    if (nu <= 0) return RefineOutcome::too_few;
    if (one_index_always_null(system, n_o, n_h0, n_k0, n_l0)) return RefineOutcome::special_case;

    // 3. Starting cell: direct -> reciprocal, and back for P0.
    if (!convert(run, system, nparam)) return RefineOutcome::invalid_cell;
    // Copies only the cell parameters, so the zero shift in the next slot survives. The second
    // conversion gives P0 the same rounding as the cells later compared with it.
    for (int i = 1; i <= nparam; ++i) cp[i] = rec.cell_out[i];
    if (!convert(run, system, nparam)) return RefineOutcome::invalid_cell;
    for (int i = 1; i <= nparam; ++i) aff.P0[i] = rec.cell_out[i];

    // 4. Iterations.
    float a[9][9];
    float inv[9][9] = {};
    float S = 0.0f;
    bool z_free = zero_refined;
    int iter = 1;
    for (;;) {
        if (z_free) aff.Z = cp[nparam + 1];
        m = z_free ? nparam + 1 : nparam;
        for (int i = 1; i <= m + 1; ++i)
            for (int j = 1; j <= m + 1; ++j) a[i][j] = 0.0f;

        for (int o = 1; o <= n_o; ++o) {
            float row[9];
            float dq[7];
            const float w = ow[o];
            // aff.Z is a shift in theta, in radians, so it enters the 2-theta angle doubled.
            const float x = 2.0f * aff.Z + rad * otth[o];
            float s = 0.0f;
            const float q_calc = q_and_derivatives(system, cp, rad, oh[o], ok[o], ol[o], dq);
            for (int i = 1; i <= nparam; ++i) row[i] = dq[i] * w;
            if (z_free) {
                // Rows hold the derivatives of calculated minus observed Q. The shift acts on the
                // observed side, hence the minus sign.
                row[nparam + 1] = -(std::sin(x) / wl / wl) * w;
                s = -(2.0f * std::cos(x) / wl / wl) * w;
            }
            const float sq = std::sin(x / 2.0f) / wl;
            const float q = sq * sq;
            const float r = (q - q_calc) * w;
            // Carrying the residual as an extra column accumulates the right-hand side in column m
            // + 1 and the weighted sum of squares in its diagonal element. S therefore belongs to
            // the parameters before this cycle's correction.
            row[m + 1] = r;
            for (int i = 1; i <= m + 1; ++i)
                for (int j = i; j <= m + 1; ++j) a[i][j] += row[i] * row[j];
            if (z_free) a[m][m] += r * s;
        }
        S = a[m + 1][m + 1];

        if (!cholesky_invert(a, m, inv)) return RefineOutcome::singular;

        float delta[8];
        for (int i = 1; i <= m; ++i) {
            float s = 0.0f;
            for (int j = 1; j <= m; ++j) s += inv[i][j] * a[j][m + 1];
            delta[i] = s;
        }
        for (int i = 1; i <= m; ++i) cp[i] += delta[i];

        if (!convert(run, system, nparam)) return RefineOutcome::invalid_cell;

        float d[8];
        for (int i = 1; i <= nparam; ++i) {
            // Convergence is judged on the change of the direct cell, in angstroms and degrees,
            // although the corrections apply to reciprocal parameters.
            d[i] = rec.cell_out[i] - aff.P0[i];
            aff.P0[i] = rec.cell_out[i];
        }
        if (z_free) d[nparam + 1] = delta[nparam + 1];

        // With a zero_ref other than 0, a cycle with the zero shift held
        // fixed ends the iteration (zero_ref = 1: the cycle after
        // convergence; any other non-zero value: the first cycle).
        if (run.jcount.zero_ref != 0 && !z_free) break;
        bool moved = false;
        for (int i = 1; i <= m; ++i)
            if (std::fabs(d[i]) > aff.E[i]) moved = true;
        if (moved) {
            // A cycle that still moves after the 400th gives up, leaving aff.iterations at 401.
            if (++iter > 400) {
                aff.iterations = iter;
                return RefineOutcome::no_convergence;
            }
            continue;
        }
        if (!z_free) break;
        // Converged with the zero shift: fix it and run one more cycle.
        z_free = false;
        aff.Z = cp[nparam + 1];
        // Fixing the shift frees one degree of freedom: 20 lines with 4 cell parameters go from 15
        // to 16. The loop ends only with z_free false, so the final inv covers the cell parameters
        // alone.
        ++nu;
    }
    aff.iterations = iter;
    aff.nu = nu;
    aff.S = S;

    // 5. Standard deviations by finite differences through pasaje.
    float jac[7][7] = {};
    for (int i = 1; i <= std::min(nparam, 3); ++i) {
        cp[i] *= 1.001f;
        if (!convert(run, system, nparam)) return RefineOutcome::invalid_cell;
        // Undoes the step up to rounding, since 1.001 * 0.999001 is 1.000000001. Dividing the
        // change by 0.001 * cp[i] then gives the derivative of each direct parameter.
        cp[i] *= 0.999001f;
        for (int j = 1; j <= nparam; ++j)
            jac[i][j] = (rec.cell_out[j] - aff.P0[j]) * 1000.0f / cp[i];
    }
    for (int i = 4; i <= nparam; ++i) {
        cp[i] += 0.01f;
        if (!convert(run, system, nparam)) return RefineOutcome::invalid_cell;
        cp[i] -= 0.01f;
        for (int j = 1; j <= nparam; ++j) jac[i][j] = (rec.cell_out[j] - aff.P0[j]) * 100.0f;
    }
    const float scale = S / static_cast<float>(nu);
    for (int j = 1; j <= nparam; ++j) {
        float s = 0.0f;
        // Propagates the covariance of the reciprocal parameters to the direct ones, including
        // cross terms. The clamp below keeps a slightly negative rounded sum out of the square
        // root.
        for (int i = 1; i <= nparam; ++i)
            for (int k = 1; k <= nparam; ++k) s += jac[i][j] * inv[i][k] * jac[k][j];
        aff.sigma[j] = std::sqrt(std::max(0.0f, scale * s));
    }

    // 6. Zero shift in degrees 2-theta.
    aff.zero2th = zero_refined ? 2.0f * aff.Z * b.deg_per_rad : 0.0f;
    // Tested last, so the cell, sigma and S are already stored in aff when this outcome is
    // returned. A shift of 0.001 radian in theta gives about 0.115 degree here.
    if (std::fabs(aff.zero2th) > 2.0f) return RefineOutcome::zero_too_large;
    return RefineOutcome::refined;
}

} // namespace korvex
