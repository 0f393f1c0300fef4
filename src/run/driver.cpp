// Search driver: one pass of the search over the crystal systems, cubic to
// triclinic, each over its sequence of cell-volume domains.
#include "run/driver.h"

#include <climits>
#include <string>
#include <cmath>

#include "run/header.h"
#include "run/run_state.h"
#include "search/searches.h"
#include "solutions/solutions.h"
#include "triclinic/triclinic.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

// The kernels of the searches look at the fifth line of the table.
constexpr int min_lines_to_index = 5;

// Truncation toward zero into an int, bounded (a real outside the int range
// gives the nearest bound, a NaN gives 0).
int trunc_int(double x)
{
    // A NaN compares false with both bounds below, so without this test it would reach the cast,
    // which is undefined for it.
    if (!(x == x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

float elapsed_seconds(const Run& run)
{
    // The factor 0.01 turns the timer's difference into seconds: 250 ticks after the start give
    // 2.5.
    return 0.01f * static_cast<float>(timer() - run.nbre_en.start_time);
}

// Report line written as a list write, shown in the window as well.
void report_and_window(Run& run, const std::string& text)
{
    run.report.write_list_text(text);
    mess(run, " " + text);
}

// Values of one pass that the system blocks share.
struct PassState {
    // Working upper volume: it starts at vol_max and follows vol_limit down, so that later systems
    // search a smaller range.
    float vmax_cur = 0;
    float c_lower = 2.5f;
    // Numbers of steps of step0 along the edges. search_pass fills them from the edge limits; the
    // monoclinic block overwrites n_a, n_b and n_c for each of its boxes.
    int n_a = 0, n_a_c = 0, n_b = 0, n_c = 0;
    // Volume of one formula unit at the highest and at the lowest density allowed by the error;
    // set when `density` is true.
    float vz_min = 0, vz_max = 0;
    int n_vol_domains = 0;
    bool density = false;
};

// ---------------------------------------------------------------------------
// Pass preparation.

void move_second_line_to(Run& run, int last)
{
    BLNK& b = run.blnk;
    const float d = b.d_obs[2], t = b.tth_obs[2], q = b.q_obs[2], dd = b.dd_obs[2], dq = b.dq_obs[2];
    for (int i = 2; i < last; ++i) {
        b.d_obs[i] = b.d_obs[i + 1];
        b.tth_obs[i] = b.tth_obs[i + 1];
        b.q_obs[i] = b.q_obs[i + 1];
        b.dd_obs[i] = b.dd_obs[i + 1];
        b.dq_obs[i] = b.dq_obs[i + 1];
    }
    b.d_obs[last] = d;
    b.tth_obs[last] = t;
    b.q_obs[last] = q;
    b.dd_obs[last] = dd;
    b.dq_obs[last] = dq;
}

// The pass cannot go on: the report's header ends here when no earlier pass
// marked it, so that the final report keeps it.
void abandon_pass(Run& run)
{
    // Zero means that no pass has set the mark yet; a mark left by an earlier pass is kept.
    if (run.solut.sol_start[0] == 0) run.solut.sol_start[0] = run.report.size();
}

// Harmonic check of the second line: a second line that is an order of the
// first (j = 1) or in a 3:2 relation with it (j = 2) leaves the lines to be
// indexed.  Returns false when too few lines are left to search.
bool harmonic_check(Run& run)
{
    BLNK& b = run.blnk;
    run.nkl = 1;
    if (b.n_lines < min_lines_to_index) {
        report_and_window(run, "NOT ENOUGH LINES TO INDEX: AT LEAST 5 ARE NEEDED !");
        abandon_pass(run);
        return false;
    }
    for (int j = 1; j <= 2; ++j) {
        // Each move brings a new line into second place, so the test is repeated until the second
        // line passes.
        for (;;) {
            const float d1 = b.d_obs[1], d2 = b.d_obs[2];
            // Guards the division below, and stops on a NaN as well.
            if (!(d2 > 0.0f)) break;
            const float fj = static_cast<float>(j);
            // Nearest whole ratio. For j = 1, d1 = 10 and d2 = 5 give n = 2, and 2*5 - 10 = 0 lies
            // within the errors. For j = 2, d1 = 9 and d2 = 6 give n = 3, and 3*6 - 2*9 = 0.
            const long n = std::lround(fj * d1 / d2);
            if (n == 1) break;
            const float fn = static_cast<float>(n);
            // The allowed gap is the sum of both spacing errors, each multiplied by the same
            // factor as its spacing.
            if (!(std::fabs(fn * d2 - fj * d1) < fn * b.dd_obs[2] + fj * b.dd_obs[1])) break;
            // nkl stays 1 unless the second round (j = 2) moves a line.
            if (j == 2 && run.nkl == 1) run.nkl = 0;
            move_second_line_to(run, b.n_lines);
            // The moved line stays in the table just past the new n_lines. n_read is unchanged, so
            // integer_q still converts this line.
            --b.n_lines;
            if (b.n_lines < min_lines_to_index) {
                report_and_window(run, "EXPERIMENTAL ERROR TOO LARGE !");
                report_and_window(run, format_text("(A,I2,A)", {"ONLY ", b.n_lines,
                                                                " LINES LEFT TO INDEX (AT LEAST 5 NEEDED) !"}));
                abandon_pass(run);
                return false;
            }
        }
    }
    return true;
}

void integer_q(Run& run)
{
    BLNK& b = run.blnk;
    // Runs up to n_read, not n_lines, so that lines set aside by harmonic_check get integer values
    // too; the bound keeps the index inside the table.
    const int n = b.n_read < max_lines ? b.n_read : max_lines;
    for (int i = 1; i <= n; ++i) {
        // The product is formed in double because a float would lose the low digits of a large
        // scaled value. The fraction is dropped, not rounded: 123.9 gives 123.
        b.iq_obs[i] = trunc_int(static_cast<double>(b.q_scale) * static_cast<double>(b.q_obs[i]));
        b.idq_obs[i] = trunc_int(static_cast<double>(b.q_scale) * static_cast<double>(b.dq_obs[i]));
    }
}

float dq_limit(const Run& run, int line)
{
    const BLNK& b = run.blnk;
    // A line number outside the table gives a limit of 0 instead of a read past the arrays.
    if (line < 1 || line > max_lines) return 0.0f;
    // Q varies as the squared sine of theta, so a small shift of theta changes Q by 2 * Q * shift
    // / tan(theta). The tolerance, turned into radians, serves as the shift: Q = 0.1, theta = 45
    // degrees and a tolerance of 0.03 give about 0.000105.
    const float theta = 0.5f * b.tth_obs[line] * b.rad_per_deg;
    return 2.0f * b.q_obs[line] * run.jcount.tth_tolerance * b.rad_per_deg / std::tan(theta);
}

// ---------------------------------------------------------------------------
// Calls of the system searches.

void call_search(Run& run, int system, const PassState& ps, float mono_bounds[4])
{
    // A hook, when set, replaces the real searches and receives the system number: 1 to 5 from
    // here, 6 from the triclinic block.
    if (run.search_hook) {
        run.search_hook(run, system);
        return;
    }
    // A local copy, so that a search cannot change the run's own a_min through this argument.
    float a_min = run.amaxdd.a_min;
    switch (system) {
    case 1: cubique(run, a_min, run.amaxdd.a_max, ps.n_a); break;
    // Tetragonal and hexagonal share one routine; the last argument, -1 or +1, tells them apart.
    case 2: tethex(run, ps.c_lower, ps.n_a_c, ps.n_c, -1); break;
    case 3: tethex(run, ps.c_lower, ps.n_a_c, ps.n_c, +1); break;
    case 4: orthor(run, a_min, run.amaxdd.b_min, ps.c_lower, ps.n_a, ps.n_b, ps.n_c); break;
    case 5:
        // Needs the array filled by monoclinic_block: elements 1, 2 and 3 are the lower limits for
        // a, b and c, and element 0 is unused. The other systems never read it, which is why their
        // blocks may pass a null pointer.
        monoc1(run, mono_bounds[1], ps.n_a, ps.n_b, mono_bounds[3], ps.n_c, run.run_input.beta_max,
               run.run_input.beta_min, mono_bounds[2]);
        break;
    default: break;
    }
}

// A search of the cubic to monoclinic systems over the current domain, once
// or once per number of tolerated unindexed lines.  After every call the
// domain's upper bound follows a lowered vol_limit.
void search_with_tolerance(Run& run, int system, const PassState& ps, bool lower_always,
                           float mono_bounds[4])
{
    BLNK& b = run.blnk;
    auto after = [&] {
        // With extended_search on, the domain keeps its full height after a solution, unless the
        // caller asks for the lowering in every case, as the plain cubic search does.
        if ((lower_always || b.extended_search == 0) && b.vol_limit < b.vol_high)
            b.vol_high = b.vol_limit;
    };
    const int max_tol = run.i_optimiz.max_tolerated;
    // Without the stepwise option there is one call, made with the full tolerance.
    if (run.i_optimiz.optimize_unindexed == 0) {
        b.n_tolerated = max_tol;
        call_search(run, system, ps, mono_bounds);
        after();
        return;
    }
    // Tolerances are tried from the strictest up, and a solution does not end the loop.
    // n_tolerated is one more than the number printed: max_tol = 3 makes three calls, announced as
    // 0, 1 and 2 unindexed lines.
    for (int nt = 1; nt <= max_tol; ++nt) {
        b.n_tolerated = nt;
        run.report.write("(//5X,\" NUMBER OF UNINDEXED LINES =\",I3//)", {nt - 1});
        mess(run, "");
        mess_format(run, "(5X,A,I3)", {" NUMBER OF UNINDEXED LINES =", nt - 1});
        mess(run, "");
        call_search(run, system, ps, mono_bounds);
        after();
    }
}

void announce_domain(Run& run)
{
    // Reads the domain from the shared state, so vol_low and vol_high must be set before the call.
    BLNK& b = run.blnk;
    run.report.write("(/2X,\"VOLUME DOMAIN BEING SCANNED :\"/2X,27(\"=\")/13X,\"LOWER BOUND = \","
                     "F10.2,\" A**3\",5X,\"HIGHER BOUND = \",F10.2,\" A**3\")",
                     {b.vol_low, b.vol_high});
    write_scanned_volume(run, b.vol_low, b.vol_high);
    // Everything written up to a domain header (the summary file's header
    // too) is on disk before its search.
    run.report.flush();
    run.summary.flush();
}

void no_solution(Run& run) { run.report.write("(36X,\"NO SOLUTION\")"); }

bool solution_found(const Run& run, const PassState& ps, float v0)
{
    // A search reports success by moving vol_limit, so v0 must be read just before it starts. From
    // a volume of 16 up, neighbouring floats differ by more than either threshold, so there the
    // smallest change counts.
    const double eps = ps.density ? 1.0e-6 : 1.0e-12;
    return std::fabs(static_cast<double>(run.blnk.vol_limit) - static_cast<double>(v0)) > eps;
}

// Plain-volume domains of 400 cubic angstrom from vol_min up to vmax_cur.
// `scan` returns true to end the loop.
template <class F>
void plain_domains(Run& run, const PassState& ps, F&& scan)
{
    BLNK& b = run.blnk;
    const float vol_min = run.run_input.vol_min;
    // Seeds the density and plain loops alike: the upper bound of the last domain is where the
    // next one may begin.
    b.vol_high = vol_min;
    for (int dom = 1; dom <= ps.n_vol_domains; ++dom) {
        // Domains join end to end. With vol_min = 0 and vmax_cur = 1000 they are 0 to 400, 400 to
        // 800 and 800 to 1000.
        b.vol_low = dom == 1 ? vol_min : b.vol_high;
        // vmax_cur may have dropped since n_vol_domains was counted from vol_max, so the loop can
        // end before its count.
        if (b.vol_low >= ps.vmax_cur) break;
        b.vol_high = b.vol_low + 400.0f;
        if (b.vol_high > ps.vmax_cur) b.vol_high = ps.vmax_cur;
        b.domain_index = dom;
        if (scan(dom)) break;
    }
}

// Density domains: Z formula units in the cell, Z = 1 to 50.  `admit(Z)`
// returns 0 to scan the domain, 1 to skip it, 2 to end the loop.
template <class A, class F>
void density_domains(Run& run, const PassState& ps, A&& admit, F&& scan)
{
    BLNK& b = run.blnk;
    const float vol_min = run.run_input.vol_min;
    b.vol_high = vol_min;
    for (int z = 1; z <= 50; ++z) {
        const float fz = static_cast<float>(z);
        float lo = fz * ps.vz_min;
        // Domains of neighbouring Z overlap once Z is large enough; starting at the previous upper
        // bound avoids scanning a volume twice. With 90 to 110 per unit, Z = 5 covers 450 to 550
        // and Z = 6 covers 550 to 660 instead of 540 to 660.
        if (lo < b.vol_high) lo = b.vol_high;
        b.vol_low = lo;
        b.vol_high = fz * ps.vz_max;
        // Skips a Z whose domain is empty or lies wholly below vol_min. vol_high has already taken
        // this Z's value, which may be under vol_min, so the next lower bound can be too; the
        // raise to vol_min further down deals with that.
        if (b.vol_low > b.vol_high || b.vol_high < vol_min) continue;
        if (b.vol_high > ps.vmax_cur) b.vol_high = ps.vmax_cur;
        if (b.vol_low >= ps.vmax_cur) break;
        if (b.vol_low < vol_min) b.vol_low = vol_min;
        b.domain_index = z;
        // Asked after the bounds are final, because the triclinic conditions read vol_low and
        // vol_high.
        const int a = admit(z);
        if (a == 2) break;
        if (a == 0 && scan(z)) break;
        // A domain that reaches vmax_cur is the last: the next Z would start at or above it. This
        // holds for a skipped domain as well.
        if (std::fabs(static_cast<double>(b.vol_high) - ps.vmax_cur) <= 1.0e-8) break;
    }
}

template <class F>
void scan_domains(Run& run, const PassState& ps, F&& scan)
{
    // In density mode each Z that survives the volume limits is scanned, since the condition
    // passed here returns 0.
    if (ps.density)
        density_domains(run, ps, [](int) { return 0; }, scan);
    else
        plain_domains(run, ps, scan);
}

void lower_vmax(Run& run, PassState& ps)
{
    // With extended_search on, vmax_cur is left alone and the lower symmetries keep the wider
    // range.
    if (run.blnk.extended_search == 0 && run.blnk.vol_limit < ps.vmax_cur)
        ps.vmax_cur = run.blnk.vol_limit;
}

// ---------------------------------------------------------------------------
// System blocks.

void cubic_block(Run& run, PassState& ps)
{
    BLNK& b = run.blnk;
    run.report.write("(/18X,\"SEARCH OF CUBIC SOLUTION(S)\"/18X,27(\"*\"))");
    write_search_solution(run, "CUBIC");
    if (!ps.density) {
        // Without a density the whole volume range is a single cubic domain, not steps of 400.
        b.vol_low = run.run_input.vol_min;
        b.vol_high = ps.vmax_cur;
        b.domain_index = 1;
        announce_domain(run);
        const float v0 = b.vol_limit;
        // The `true` makes vol_high follow vol_limit between tolerance levels even in an extended
        // search.
        search_with_tolerance(run, 1, ps, true, nullptr);
        if (!solution_found(run, ps, v0)) no_solution(run);
        run.report.write("(/2X,\"END OF SEARCH FOR CUBIC SOLUTION(S)\"/2X,35(\"-\"))");
        b.vol_high = run.run_input.vol_min;
        // Unlike lower_vmax, this lowers vmax_cur whatever extended_search says.
        if (b.vol_limit < ps.vmax_cur) ps.vmax_cur = b.vol_limit;
        return;
    }
    bool found = false;
    scan_domains(run, ps, [&](int) {
        announce_domain(run);
        const float v0 = b.vol_limit;
        search_with_tolerance(run, 1, ps, false, nullptr);
        if (solution_found(run, ps, v0)) {
            found = true;
            return true;
        }
        no_solution(run);
        return false;
    });
    // After a solution the block ends without its closing line and leaves vmax_cur as it is; the
    // orthorhombic, monoclinic and triclinic blocks each call lower_vmax at their start.
    if (found) return;
    run.report.write("(/2X,\"END OF SEARCH FOR CUBIC SOLUTION(S)\"/2X,35(\"-\"))");
    lower_vmax(run, ps);
}

void tetragonal_hexagonal_block(Run& run, PassState& ps)
{
    BLNK& b = run.blnk;
    const bool tetragonal = run.run_input.search_tetragonal != 0;
    const bool hexagonal = run.run_input.search_hexagonal != 0;
    if (!ps.density) mess(run, "");
    run.report.write("(/18X,\"SEARCH OF TETRAGONAL AND/OR HEXAGONAL SOLUTION(S)\"/18X,49(\"*\"))");
    write_search_solution(run, "TETRAGONAL AND/OR HEXAGONAL");
    // Both systems are tried in a domain before the loop may end, so a tetragonal solution does
    // not prevent the hexagonal search of the same domain; it does prevent the next domain.
    scan_domains(run, ps, [&](int) {
        announce_domain(run);
        bool found = false;
        if (tetragonal) {
            run.report.write("(8X,\"TETRAGONAL SYSTEM\"/8X,17(\"-\"))");
            write_system(run, "TETRAGONAL");
            const float v0 = b.vol_limit;
            search_with_tolerance(run, 2, ps, false, nullptr);
            if (solution_found(run, ps, v0))
                found = true;
            else if (!ps.density)
                no_solution(run);
        }
        if (hexagonal) {
            run.report.write("(8X,\"HEXAGONAL SYSTEM\"/8X,16(\"-\"))");
            write_system(run, "HEXAGONAL");
            // Read afresh, so that a change of vol_limit made by the tetragonal search is not
            // counted as a hexagonal solution.
            const float v0 = b.vol_limit;
            search_with_tolerance(run, 3, ps, false, nullptr);
            if (solution_found(run, ps, v0))
                found = true;
            else
                no_solution(run);
        }
        return found;
    });
    run.report.write(
        "(/2X,\"END OF SEARCH FOR TETRAGONAL AND/OR HEXAGONAL SOLUTION(S)\"/2X,57(\"-\"))");
    // The time line is written when the orthorhombic search follows.
    if (run.run_input.search_orthorhombic != 0)
        run.report.write("(/2X,\"--- TIME FOR SEARCH DOWN TO TETRAGONAL AND/OR HEXAGONAL SYMMETRY:\","
                         "F10.3,\" SEC\"/)",
                         {elapsed_seconds(run)});
}

void orthorhombic_block(Run& run, PassState& ps)
{
    BLNK& b = run.blnk;
    // Takes in a vol_limit lowered by the systems searched before, so that this block starts from
    // the smaller range.
    lower_vmax(run, ps);
    if (!ps.density) mess(run, "");
    run.report.write("(/18X,\"SEARCH OF ORTHORHOMBIC SOLUTION(S)\"/18X,34(\"*\"))");
    write_search_solution(run, "ORTHORHOMBIC");
    scan_domains(run, ps, [&](int) {
        announce_domain(run);
        const float v0 = b.vol_limit;
        search_with_tolerance(run, 4, ps, false, nullptr);
        if (solution_found(run, ps, v0)) return true;
        no_solution(run);
        return false;
    });
    run.report.write("(/2X,\"END OF SEARCH FOR ORTHORHOMBIC SOLUTION(S)\"/2X,42(\"-\"))");
    if (run.run_input.search_monoclinic != 0) {
        // Read once, so that window and report show the same time.
        const float t = elapsed_seconds(run);
        write_time(run, t, "ORTHORHOMBIC");
        run.report.write("(/2X,\"--- TIME FOR SEARCH DOWN TO ORTHORHOMBIC SYMMETRY:\",F10.3,\" SEC\"/)",
                         {t});
    }
}

// Limits of beta typed in degrees are turned into radians (values of 89 or
// less are taken as radians already).
void beta_to_radians(Run& run)
{
    RunInput& in = run.run_input;
    // beta_min alone decides for both limits. A repeated call changes nothing, since 90 degrees
    // has become 1.5708; monoclinic_block relies on this when it calls again for each domain.
    if (in.beta_min > 89.0f) {
        in.beta_min *= run.blnk.rad_per_deg;
        in.beta_max *= run.blnk.rad_per_deg;
    }
}

// The monoclinic windows assume an obtuse beta between 90 and 180 degrees,
// with beta_min below beta_max.
bool beta_limits_usable(const Run& run)
{
    const RunInput& in = run.run_input;
    // Compared in degrees with a slack of 0.001, because 90 degrees stored as a float in radians
    // may come back slightly below 90.
    const double lo = static_cast<double>(in.beta_min) * run.blnk.deg_per_rad;
    const double hi = static_cast<double>(in.beta_max) * run.blnk.deg_per_rad;
    // The negated comparisons also reject a NaN. Keeping the upper limit below 180 keeps its sine
    // above zero, and monoclinic_block divides by that sine.
    if (!(lo >= 90.0 - 1.0e-3)) return false;
    if (!(hi < 180.0 - 1.0e-3)) return false;
    return in.beta_min < in.beta_max;
}

void monoclinic_block(Run& run, PassState& ps)
{
    BLNK& b = run.blnk;
    RunInput& in = run.run_input;
    Mono& mono = run.mono;
    // References, not copies: assigning to a_max, b_max or c_max changes the run's own limits.
    float& a_max = run.amaxdd.a_max;
    float& b_max = in.b_max;
    float& c_max = in.c_max;
    const float step0 = b.step0;

    lower_vmax(run, ps);
    if (!ps.density) mess(run, "");
    run.report.write("(/18X,\"SEARCH OF MONOCLINIC SOLUTION(S)\"/18X,32(\"*\"))");
    write_search_solution(run, "MONOCLINIC");

    beta_to_radians(run);
    if (!beta_limits_usable(run)) {
        const FmtArgs limits{in.beta_min * b.deg_per_rad, in.beta_max * b.deg_per_rad};
        const char* f1 = "(2X,\"LIMITS OF BETA NOT SUITED TO THE MONOCLINIC SEARCH: BETA MIN =\","
                         "F9.2,\" Deg.  BETA MAX =\",F9.2,\" Deg.\")";
        const char* f2 = "(2X,\"(BETA MIN AT LEAST 90 Deg., BETA MAX ABOVE BETA MIN AND BELOW \","
                         "\"180 Deg.; LIMITS OF 89 OR LESS ARE READ AS RADIANS)\")";
        const char* f3 = "(2X,\"THE MONOCLINIC SEARCH IS SKIPPED !\")";
        run.report.write(f1, limits);
        run.report.write(f2);
        run.report.write(f3);
        mess(run, "");
        mess_format(run, f1, limits);
        mess_format(run, f2);
        mess_format(run, f3);
        run.report.write("(/2X,\"END OF SEARCH FOR MONOCLINIC SOLUTIONS\"/2X,38(\"-\"))");
        return;
    }

    // Between 90 and 180 degrees the sine falls, so sin_min, taken at beta_min, is the larger one:
    // limits of 90 and 120 give 1 and 0.866.
    const float sin_min = std::sin(in.beta_min);
    const float sin_max = std::sin(in.beta_max);
    // The limits as given, before the sines are multiplied in; they cap the edges that are
    // printed.
    const float a0 = a_max;
    const float c0 = c_max;
    float bounds[4] = {0, 0, 0, 0};
    // From here a and c stand for the edge times sin(beta). The smallest sine gives the lower
    // bound and the largest sine, further down, the upper one.
    bounds[1] = run.amaxdd.b_min * sin_max;
    bounds[2] = 2.5f;
    // The lower bound of c is placed a whole number of steps below that of a, at or under 2.5 *
    // sin_max. With bounds[1] = 4, sin_max = 0.8 and a step of 0.6, x is 2; 3 steps cover 1.8, so
    // k becomes 4 and the bound is 1.6.
    const float x = bounds[1] - 2.5f * sin_max;
    long k = std::lround(x / step0);
    if (step0 * static_cast<float>(k) < x) ++k;
    bounds[3] = bounds[1] - step0 * static_cast<float>(k);
    a_max = a_max * sin_min;
    c_max = c_max * sin_min;

    // The full limits, at which the widening of the box ends.
    float a1 = a_max, b1 = b_max, c1 = c_max;
    if (b.extended_search != 1) {
        a1 = a_max;
        b1 = b_max;
        c1 = ps.density ? a_max : c_max;
        // Unless extended_search is 1, the first box is a small one drawn from the second line.
        // Twice its spacing plus 0.5 bounds the edges, taken at the low side of its Q: q2 = 0.04
        // gives y = 10.5. When q2 is not positive, 1.0e30 lets the full limits stand.
        const float q2 = b.q_obs[2] - b.dq_obs[2];
        const float y = q2 > 0.0f ? 2.0f / std::sqrt(q2) + 0.5f : 1.0e30f;
        a_max = std::fmin(sin_min * y, a1);
        b_max = std::fmin(y, b1);
        // c is held at or below a; the widening step keeps to the same rule.
        c_max = std::fmin(c_max, a_max);
        // Marks the first box, whose limits are printed just below; the loop prints its own
        // heading when this is 0.
        mono.mono_limited = 1;
    } else if (!ps.density) {
        mono.mono_limited = 1;
    }

    const char* box = "(/3X,\"SEARCH OF MONOCLINIC SOLUTION(S) WITHIN THE LIMITS ON LINEAR "
                      "PARAMETERS\"/3X,71(\"*\")/3X,\"(SLIGHT TOLERANCE ACCEPTED):\",\"  AMAX=\",F7.3,"
                      "\"   BMAX=\",F7.3,\"   CMAX=\",F7.3)";
    // Dividing by the sine gives back the edge; the original limit caps it.
    mono.mono_a_max = std::fmin(a_max / sin_min, a0);
    float c_print = std::fmin(c_max / sin_min, c0);
    run.report.write(box, {mono.mono_a_max, b_max, c_print});
    write_texte_format_808(run, mono.mono_a_max, b_max, c_print);

    for (;;) {
        // Counted again for each box, since the upper limits grow while the lower bounds stay.
        ps.n_a = trunc_int((a_max - bounds[1]) / step0);
        ps.n_b = trunc_int((b_max - bounds[2]) / step0);
        ps.n_c = trunc_int((c_max - bounds[3]) / step0);
        // The smaller sine gives the longest edge that this range can stand for, again capped by
        // the original limit.
        mono.mono_a_max = std::fmin(a_max / sin_max, a0);
        c_print = std::fmin(c_max / sin_max, c0);
        if (mono.mono_limited == 0) {
            if (!ps.density) {
                run.report.write("(/12X,\"====> EXTENSION OF THE SEARCH OF MONOCLINIC SOLUTION(S)\""
                                 "/20X,\"WITHIN THE LIMITS ON LINEAR PARAMETERS :\"/14X,\"A MAX =\","
                                 "F8.3,6X,\"B MAX =\",F8.3,6X,\"C MAX =\",F8.3)",
                                 {mono.mono_a_max, b_max, c_print});
                write_texte_format_809(run, mono.mono_a_max, b_max, c_print);
            } else {
                run.report.write(box, {mono.mono_a_max, b_max, c_print});
                write_texte_format_808(run, mono.mono_a_max, b_max, c_print);
            }
        }
        // Taken before the whole sweep, while v0 inside is taken for each domain: this one decides
        // whether the box is widened.
        const float v_sweep = b.vol_limit;
        scan_domains(run, ps, [&](int) {
            announce_domain(run);
            const float v0 = b.vol_limit;
            beta_to_radians(run);
            search_with_tolerance(run, 5, ps, false, bounds);
            if (solution_found(run, ps, v0)) return true;
            no_solution(run);
            return false;
        });
        if (solution_found(run, ps, v_sweep) || b.extended_search != 0) break;

        // Keeps the limits of the box just searched before they grow.
        mono.mono_limits[1] = a_max;
        mono.mono_limits[2] = b_max;
        mono.mono_limits[3] = c_max;
        const bool reached = ps.density ? (a_max == a1 && b_max == b1 && c_max == c1)
                                        : (a_max >= a1 && b_max >= b1 && c_max >= c1);
        if (reached) break;
        // Each limit grows by 8 up to its full value: a b limit of 10.5 with a full limit of 20
        // goes to 18.5 and then 20. c uses the new a, so it cannot pass it.
        const float na = std::fmin(a_max + 8.0f, a1);
        const float nb = std::fmin(b_max + 8.0f, b1);
        const float nc = std::fmin(std::fmin(c_max + 8.0f, na), c1);
        // c is held at a: when c's full limit lies above a's, the limits stop
        // growing before they reach it, and the search ends there.
        if (na == a_max && nb == b_max && nc == c_max) break;
        a_max = na;
        b_max = nb;
        c_max = nc;
        // Makes the next round print its heading with the wider limits.
        mono.mono_limited = 0;
    }
    run.report.write("(/2X,\"END OF SEARCH FOR MONOCLINIC SOLUTIONS\"/2X,38(\"-\"))");
}

// The ends compared here were mostly chosen by fmax or fmin from the same values, so a chosen end
// matches exactly.
bool near(double x, double y) { return std::fabs(x - y) <= 1.0e-6; }

void triclinic_block(Run& run, PassState& ps)
{
    BLNK& b = run.blnk;
    const float vol_min = run.run_input.vol_min;
    const float vol_max = run.run_input.vol_max;
    lower_vmax(run, ps);
    run.report.write("(/18X,\"SEARCH OF TRICLINIC SOLUTION(S)\"/18X,31(\"*\"))");
    write_search_solution(run, "TRICLINIC");

    // One triclinic domain; true when it yields a solution.
    auto search = [&](float lo, float hi) {
        b.vol_low = lo;
        b.vol_high = hi;
        announce_domain(run);
        const float v0 = b.vol_limit;
        if (run.search_hook) {
            run.search_hook(run, 6);
        } else {
            // Copies, so that the domain's own bounds stay as they were whatever the search does
            // with its arguments.
            float v_lo = lo, v_hi = hi;
            triclini1(run, v_lo, v_hi);
        }
        if (solution_found(run, ps, v0)) return true;
        no_solution(run);
        return false;
    };

    const float v = static_cast<float>(b.v_estimate);
    // The window around the estimated volume is 30 percent either side: 500 gives 350 to 650.
    const float v07 = 0.7f * v;
    const float v13 = 1.3f * v;

    if (!ps.density) {
        // A segment is one domain when it runs between the natural ends, else
        // it is cut in steps of s.
        auto segment = [&](float lo, float hi, float s, bool may_be_whole) {
            const bool whole = may_be_whole && (near(lo, v07) || near(lo, vol_min)) &&
                               (near(hi, v13) || near(hi, ps.vmax_cur));
            if (whole) return search(lo, hi);
            const float w = hi - lo;
            if (!(w > 0.0f)) return false;
            // A segment shorter than a step becomes one domain.
            if (w < s) s = w;
            // m is the index of the last step. A width of 500 with s = 200 gives 1 here; two steps
            // cover 400, so the next line raises m to 2 and the domains are 200, 200 and 100 wide.
            int m = trunc_int(w / (s - 1.0e-8f) - 1.0f);
            if (s * static_cast<float>(m + 1) + 1.0e-6f < w) ++m;
            for (int t = 0; t <= m; ++t) {
                const float d_lo = lo + static_cast<float>(t) * s;
                if (d_lo >= hi) break;
                float d_hi = d_lo + s;
                if (d_hi > hi) d_hi = hi;
                if (search(d_lo, d_hi)) return true;
            }
            return false;
        };
        if (v13 < vol_min || v07 > vol_max) {
            // The estimate is out of the limits: the whole range by steps.
            segment(vol_min, vol_max, 400.0f, false);
        } else {
            // The window around the estimate is searched first, then the volumes above it, then
            // those below; a solution ends the sequence. With an estimate of 1000 and limits 0 and
            // 2000, that is 700 to 1300 whole, 1300 to 2000 in steps of 400, then 0 to 700 in
            // steps of 200.
            const float lo_c = std::fmax(v07, vol_min);
            const float hi_c = std::fmin(v13, ps.vmax_cur);
            // Happens when earlier systems lowered vmax_cur under the window, say to 600 with an
            // estimate of 1000; the remaining range is then one domain.
            if (lo_c > hi_c) {
                search(vol_min, ps.vmax_cur);
            } else if (!segment(lo_c, hi_c, 200.0f, true)) {
                bool found = false;
                if (!near(hi_c, ps.vmax_cur)) found = segment(hi_c, ps.vmax_cur, 400.0f, true);
                if (!found && !near(lo_c, vol_min)) segment(vol_min, lo_c, 200.0f, true);
            }
        }
    } else {
        const float lim_lo = std::fmax(v07, vol_min);
        const float lim_hi = std::fmin(v13, ps.vmax_cur);
        // Z values scanned by the first sweep; 0 means none yet.
        int z_first = 0, z_last = 0;
        bool found = false;
        auto scan = [&](int z) {
            write_system(run, "TRICLINIC");
            if (z_first == 0) z_first = z;
            z_last = z;
            found = search(b.vol_low, b.vol_high);
            return found;
        };
        density_domains(
            run, ps,
            [&](int) {
                // Z domains below the window are passed over; the first one above it ends the
                // sweep, because the bounds rise with Z.
                if (b.vol_high < lim_lo) return 1;
                if (b.vol_low > lim_hi) return 2;
                return 0;
            },
            scan);
        // The second sweep is needed when the first found nothing and its window was narrower than
        // the volume limits.
        if (!found && !(lim_lo == vol_min && lim_hi == ps.vmax_cur)) {
            // The second sweep skips only the Z values the first one scanned:
            // the Z whose domain ended the first sweep (it starts above the
            // sweep's upper limit) was not scanned there and is scanned now,
            // so that no Z domain of the volume limits is left out.
            const int first = z_first, last = z_last;
            // Starts again from vol_min with its own bounds. When the first sweep scanned nothing,
            // `first` is 0 and no Z is skipped.
            density_domains(
                run, ps,
                [&](int z) { return first != 0 && z >= first && z <= last ? 1 : 0; },
                [&](int z) {
                    write_system(run, "TRICLINIC");
                    (void)z;
                    return search(b.vol_low, b.vol_high);
                });
        }
    }
    run.report.write("(/2X,\"END OF SEARCH FOR TRICLINIC SOLUTIONS\"/2X,37(\"-\"))");
}

} // namespace

void search_pass(Run& run, int pass)
{
    BLNK& b = run.blnk;
    RunInput& in = run.run_input;
    PassState ps;

    // 1. Harmonic check of the second line.
    if (!harmonic_check(run)) return;
    // 2, 3. Integer Q and the Q limits of the last lines.
    integer_q(run);
    // The two limits differ when n_lines is below n_read, for instance after harmonic_check set
    // lines aside.
    run.jcount.dq_limit_n = dq_limit(run, b.n_lines);
    run.jcount.dq_limit_last = dq_limit(run, b.n_read);
    // 4. Volumes from the density, when it is given with its error.
    b.density_mode = in.mol_weight * in.density * in.density_error > 0.0001f ? 2 : 1;
    ps.density = b.density_mode == 2;
    // 5. Pass header.
    write_pass_header(run, pass);
    // 6. Tolerated lines.
    if (run.jcount.n_merit - run.i_optimiz.max_tolerated < 1) {
        report_and_window(run, "The number of tolerated lines is equal or greater than");
        report_and_window(run, "the number of input lines !!");
        run.solut.sol_start[0] = run.report.size();
        run.win.exit_status = 1;
        cpy_ord(run);
        stop_box(run);
    }
    // Read after the pass header is written, so that the mark falls right behind it.
    run.solut.sol_start[0] = run.report.size();
    // 7. Bounds of the pass.
    run.i_optimiz.optimize_unindexed = in.n_impurity < 0 ? 1 : 0;
    // Both bounds start again from vol_max, so solutions of an earlier pass do not narrow this
    // one.
    b.vol_limit = in.vol_max;
    ps.vmax_cur = in.vol_max;
    float f = 1.0f;
    for (int k = 1; k <= 6; ++k) {
        f *= 0.5f;
        // Each level halves the step: with step0 = 0.4, level 1 is 0.2 and level 6 is 0.00625.
        b.step_by_level[k] = b.step0 * f;
    }
    // 8. Lower limits of the edges.
    const int k = run.i_optimiz.max_tolerated;
    // Line k + 2 may be read below, so it must lie in the table; otherwise a_min and b_min keep
    // their former values.
    if (k >= 1 && k + 2 <= max_lines) {
        run.amaxdd.a_min = b.d_obs[k] - b.dd_obs[k];
        // When line k + 1 is the second order of line k within the errors, it says nothing new
        // about b, and line k + 2 is used. Spacings of 10 and 5.01 with errors of 0.01 differ by
        // 0.02 against 0.03 allowed, so they count as orders.
        if (std::fabs(2.0f * b.d_obs[k + 1] - b.d_obs[k]) <= 2.0f * b.dd_obs[k + 1] + b.dd_obs[k])
            run.amaxdd.b_min = b.d_obs[k + 2] - b.dd_obs[k + 2];
        else
            run.amaxdd.b_min = b.d_obs[k + 1] - b.dd_obs[k + 1];
    }
    ps.c_lower = 2.5f;
    // The added 1 counts the starting point: 3 to 10 in steps of 0.4 gives 18.5, cut to 18.
    ps.n_a = trunc_int((run.amaxdd.a_max - run.amaxdd.a_min) / b.step0 + 1.0f);
    ps.n_a_c = trunc_int((run.amaxdd.a_max - 2.5f) / b.step0 + 1.0f);
    ps.n_b = trunc_int((in.b_max - run.amaxdd.b_min) / b.step0 + 1.0f);
    ps.n_c = trunc_int((in.c_max - 2.5f) / b.step0 + 1.0f);
    const int n_dom = trunc_int((in.vol_max - in.vol_min) * 0.0025f);
    // The added 1 covers the part of the range left after whole domains of 400. trunc_int may
    // return INT_MAX, where adding 1 would overflow.
    ps.n_vol_domains = n_dom < INT_MAX ? n_dom + 1 : n_dom;
    // 9. Volume per formula unit.
    if (ps.density) {
        b.mass_factor = in.mol_weight * 1.6604317f;
        // Volume is mass over density, so the highest density gives the smallest volume.
        ps.vz_min = b.mass_factor / (in.density + in.density_error);
        ps.vz_max = b.mass_factor / (in.density - in.density_error);
    }

    // The order matters: a solution in a higher symmetry can lower vol_limit, and the blocks after
    // it then search smaller volumes.
    if (in.search_cubic != 0) cubic_block(run, ps);
    if (in.search_tetragonal != 0 || in.search_hexagonal != 0) tetragonal_hexagonal_block(run, ps);
    if (in.search_orthorhombic != 0) orthorhombic_block(run, ps);
    if (in.search_monoclinic != 0) {
        monoclinic_block(run, ps);
        if (in.search_triclinic != 0) {
            const float t = elapsed_seconds(run);
            run.report.write("(/2X,\"--- TIME FOR SEARCH DOWN TO MONOCLINIC SYMMETRY:\",F10.3,\" SEC\"/)",
                             {t});
            if (!ps.density) write_time(run, t, "MONOCLINIC");
        }
    }
    if (in.search_triclinic != 0) triclinic_block(run, ps);
}

} // namespace korvex
