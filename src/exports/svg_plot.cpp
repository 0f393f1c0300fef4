// Picture of a run (see svg_plot.h).
//
// Positions are drawn in the frame of the data as read: the observed lines
// at their positions before any zero-point shift, and the reflections of a
// solution at their calculated 2-theta minus the whole zero shift of the
// solution (the shift applied to the data in its pass and the refined one),
// so that an observed line and the reflection that indexes it meet.
// A row shows the solution's last report block: the pass over all input
// lines when it was written, otherwise the pass over the search's lines.
#include "exports/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "exports/svg_writer.h"
#include "lattice/lattice_results.h"
#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

namespace {

// Layout, in picture units.
constexpr double width = 1000;
constexpr double left = 30, right = 970;
constexpr double obs_top = 50, obs_base = 150;
constexpr double row_height = 60;
constexpr double row_label = 15;  // label baseline below the row's top
constexpr double tick_top = 28, tick_base = 54;
constexpr int hkl_labels = 10; // indexed lines of the best solution labelled with their hkl

const char* const css =
    "text{font-family:DejaVu Sans,Arial,Helvetica,sans-serif;font-size:12px;fill:#000}"
    ".title{font-size:15px;font-weight:bold}"
    ".obs{stroke:#000;stroke-width:1.6}"
    ".calc{stroke:#1f4e9c;stroke-width:1}"
    ".unindexed{stroke:#c0392b;stroke-width:1.4;stroke-dasharray:3,2}"
    ".mark{fill:none;stroke:#c0392b;stroke-width:1.2}"
    ".frame{stroke:#888;stroke-width:0.8;fill:none}"
    ".axis{stroke:#000;stroke-width:1}"
    ".hkl{font-size:9px;fill:#1f4e9c}";

// The x axis: the data kind's quantity and the mapping of its values.
struct Axis {
    int kind = 2;      // data kind: 1 and 2 draw 2-theta, 3 d, 4 Q
    double lo = 0, hi = 1;
    double half_wave = 0.77;

    // The axis value of a position as read (input unit).
    double of_read(double x) const { return kind == 1 ? 2.0 * x : x; }
    // The axis value of a 2-theta (degrees); NaN outside 0..180.
    double of_tth(double tth) const
    {
        if (kind <= 2) return tth;
        const double s = std::sin(tth * M_PI / 360.0);
        if (!(s > 0.0) || s > 1.0) return std::numeric_limits<double>::quiet_NaN();
        const double d = half_wave / s;
        return kind == 3 ? d : 1.0 / (d * d);
    }
    // Picture x of an axis value; d-spacings decrease to the right, so that
    // the pattern reads from low to high angle in every kind.
    double x(double v) const
    {
        const double t = (v - lo) / (hi - lo);
        return kind == 3 ? right - t * (right - left) : left + t * (right - left);
    }
    const char* label() const
    {
        switch (kind) {
        case 3: return "d (\xC3\x85)";
        case 4: return "Q = 1/d\xC2\xB2 (\xC3\x85\xE2\x81\xBB\xC2\xB2)";
        default: return "2\xCE\xB8 (degrees)";
        }
    }
};

// Step of the axis graduation: 1, 2 or 5 times a power of ten, giving about
// eight intervals.
double nice_step(double span)
{
    const double raw = span / 8.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * p) return m * p;
    return 10.0 * p;
}

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

const char* system_title(int system)
{
    static const char* const names[7] = {"",           "Cubic",      "Tetragonal", "Hexagonal",
                                         "Orthorhombic", "Monoclinic", "Triclinic"};
    return system >= 1 && system <= 6 ? names[system] : "Triclinic";
}

// "2. Hexagonal  a=3.2499 c=5.2066  V=47.62  M(20)=328.6"
std::string row_label_text(int rank, const SolutionRecord& s, const SolutionBlock& k)
{
    std::string t = std::to_string(rank) + ". " + system_title(s.system) + "  ";
    const float* c = k.cell;
    switch (s.system) {
    case 1: t += "a=" + fixed(c[1], 4); break;
    case 2:
    case 3: t += "a=" + fixed(c[1], 4) + " c=" + fixed(c[3], 4); break;
    case 4: t += "a=" + fixed(c[1], 4) + " b=" + fixed(c[2], 4) + " c=" + fixed(c[3], 4); break;
    case 5:
        t += "a=" + fixed(c[1], 4) + " b=" + fixed(c[2], 4) + " c=" + fixed(c[3], 4) +
             " beta=" + fixed(c[5], 3);
        break;
    default:
        t += "a=" + fixed(c[1], 4) + " b=" + fixed(c[2], 4) + " c=" + fixed(c[3], 4) +
             " alpha=" + fixed(c[4], 3) + " beta=" + fixed(c[5], 3) + " gamma=" + fixed(c[6], 3);
        break;
    }
    t += "  V=" + fixed(k.volume, 2);
    t += "  M(" + std::to_string(s.first.n_ind) + ")=" + fixed(s.first.m, 1);
    return t;
}

// The measured profile of a run started from a pattern: drawn above the
// observed lines, with its own classes (added to the sheet only then, so
// that the picture of a typed input file is as before).
constexpr double profile_height = 230; // panel and its label
const char* const profile_css =
    ".profile{fill:none;stroke:#000;stroke-width:0.8}"
    ".background{fill:none;stroke:#2a9d3a;stroke-width:1;stroke-dasharray:5,3}"
    ".found{stroke:#c0392b;stroke-width:1.4}"
    ".left-out{stroke:#999;stroke-width:1;stroke-dasharray:2,2}";

// Counts on a square-root scale, so that weak lines show beside strong ones.
struct CountScale {
    double lo = 0, hi = 1, top = 0, base = 1;
    double y(double v) const
    {
        const double t = std::sqrt(std::max(0.0, v - lo)) / std::sqrt(std::max(hi - lo, 1e-12));
        return base - std::min(1.0, t) * (base - top);
    }
};

// The points of a curve along the axis, at most a few per picture column
// (the first, lowest, highest and last of each), in order.
std::vector<std::pair<double, double>> curve(const Axis& axis, const CountScale& scale,
                                             const std::vector<double>& x, const std::vector<double>& v)
{
    std::vector<std::pair<double, double>> out;
    std::size_t i = 0;
    const std::size_t n = std::min(x.size(), v.size());
    while (i < n) {
        const double px = axis.x(x[i]);
        const long column = std::lround(std::floor(px));
        std::size_t j = i, lo = i, hi = i;
        while (j < n && std::lround(std::floor(axis.x(x[j]))) == column) {
            if (v[j] < v[lo]) lo = j;
            if (v[j] > v[hi]) hi = j;
            ++j;
        }
        std::size_t keep[4] = {i, std::min(lo, hi), std::max(lo, hi), j - 1};
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && keep[k] == keep[k - 1]) continue;
            if (px < left - 1 || px > right + 1) break;
            out.emplace_back(axis.x(x[keep[k]]), scale.y(v[keep[k]]));
        }
        i = j;
    }
    return out;
}

// The profile, its background and the lines found, between `top` and `base`.
void draw_profile(SvgWriter& svg, const Axis& axis, const Pattern& p, const PeakSearch& s, double top,
                  double base)
{
    CountScale scale;
    scale.top = top + 22;
    scale.base = base;
    scale.lo = std::numeric_limits<double>::infinity();
    scale.hi = -scale.lo;
    for (double v : p.y) {
        scale.lo = std::min(scale.lo, v);
        scale.hi = std::max(scale.hi, v);
    }
    for (double v : s.background) scale.lo = std::min(scale.lo, v);
    if (!(scale.lo < scale.hi)) scale.hi = scale.lo + 1;
    int kept = 0;
    for (const Peak& pk : s.peaks) kept += pk.kept ? 1 : 0;

    svg.begin_group({{"class", "measured"}});
    svg.text(left, top - 6,
             "Measured profile (" + std::to_string(p.x.size()) + " points, square-root scale), background and " +
                 std::to_string(s.peaks.size()) + " lines found (" + std::to_string(kept) + " kept)");
    svg.polyline(curve(axis, scale, p.x, p.y), {{"class", "profile"}});
    if (s.background.size() == p.x.size()) svg.polyline(curve(axis, scale, p.x, s.background), {{"class", "background"}});
    for (const Peak& pk : s.peaks) {
        const double x = axis.x(pk.position);
        if (!std::isfinite(x) || x < left || x > right) continue;
        // Just above the highest count within half a FWHM of the line (at
        // least the nearest points), or above its fitted top.
        const double half = std::max(0.0, 0.5 * pk.fwhm);
        auto from = std::lower_bound(p.x.begin(), p.x.end(), pk.position - half);
        auto to = std::upper_bound(p.x.begin(), p.x.end(), pk.position + half);
        if (from != p.x.begin()) --from;
        if (to != p.x.end()) ++to;
        double peak_top = -std::numeric_limits<double>::infinity();
        for (auto it = from; it != to; ++it)
            peak_top = std::max(peak_top, p.y[static_cast<std::size_t>(it - p.x.begin())]);
        const std::size_t at = std::min(static_cast<std::size_t>(from - p.x.begin()), p.x.size() - 1);
        const double bg = at < s.background.size() ? s.background[at] : scale.lo;
        peak_top = std::max(peak_top, bg + pk.height);
        const double y = std::max(top + 4, scale.y(peak_top) - 4);
        svg.line(x, y - 14, x, y,
                 {{"class", pk.kept ? "found" : "left-out"}, {"data-position", fixed(pk.position, 4)}});
    }
    svg.line(left, base, right, base, {{"class", "frame"}});
    svg.end_group();
}

// The x axis with its graduation and label, at height `axis_y`.
void draw_axis(SvgWriter& svg, const Axis& axis, double axis_y)
{
    svg.begin_group({{"class", "x-axis"}});
    svg.line(left, axis_y, right, axis_y, {{"class", "axis"}});
    const double step = nice_step(axis.hi - axis.lo);
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step))));
    for (double v = std::ceil(axis.lo / step) * step; v <= axis.hi + 1e-9 * step; v += step) {
        const double x = axis.x(v);
        svg.line(x, axis_y, x, axis_y + 5, {{"class", "axis"}});
        svg.text(x, axis_y + 18, fixed(v, decimals), {{"text-anchor", "middle"}});
    }
    svg.text((left + right) / 2, axis_y + 36, axis.label(), {{"text-anchor", "middle"}});
    svg.end_group();
}

// The legend of the profile's curves and marks, from `x0` along `ly`.
void profile_legend(SvgWriter& svg, double x0, double ly, const std::string& stem)
{
    svg.line(x0, ly - 5, x0 + 24, ly - 5, {{"style", "stroke:#2a9d3a;stroke-width:1;stroke-dasharray:5,3"}});
    svg.text(x0 + 30, ly, "background");
    svg.line(x0 + 120, ly - 12, x0 + 120, ly + 2, {{"style", "stroke:#c0392b;stroke-width:1.4"}});
    svg.text(x0 + 128, ly, "line kept");
    svg.line(x0 + 210, ly - 12, x0 + 210, ly + 2, {{"style", "stroke:#999;stroke-width:1;stroke-dasharray:2,2"}});
    svg.text(x0 + 218, ly, "line left out (see " + stem + ".peaks.csv)");
}

} // namespace

std::string pattern_svg(const Pattern& pattern, const PeakSearch& search, const std::string& name)
{
    Axis axis;
    axis.kind = pattern.x_is_d ? 3 : 2;
    double lo = pattern.x.empty() ? 0 : pattern.x.front(), hi = pattern.x.empty() ? 1 : pattern.x.back();
    if (!(lo < hi)) hi = lo + 1;
    const double pad = 0.02 * (hi - lo);
    axis.lo = std::max(0.0, lo - pad);
    axis.hi = hi + pad;
    const double top = 50, base = top + profile_height - 30, axis_y = base + 8, height = axis_y + 80;
    SvgWriter svg(width, height);
    svg.style(std::string(css) + profile_css);
    svg.rect(0, 0, width, height, {{"fill", "#fff"}});
    svg.text(left, 24, "Lines found in " + name, {{"class", "title"}});
    draw_profile(svg, axis, pattern, search, top, base);
    draw_axis(svg, axis, axis_y);
    svg.begin_group({{"class", "legend"}});
    profile_legend(svg, left, axis_y + 64, name.substr(0, name.find('.')));
    svg.end_group();
    return svg.str();
}

std::string results_svg(const Run& run)
{
    const auto& r = run.results;
    Axis axis;
    axis.kind = run.run_input.data_kind >= 1 && run.run_input.data_kind <= 4 ? run.run_input.data_kind : 2;
    axis.half_wave = run.blnk.half_wave;

    // The solutions drawn, best M first.
    int n = std::clamp(run.nbre_sol.n_solutions, 0, max_solutions);
    if (static_cast<std::size_t>(n) + 1 > r.solutions.size()) n = static_cast<int>(r.solutions.size()) - 1;
    std::vector<const SolutionRecord*> rows;
    if (n > 0) {
        int idx[max_solutions + 1];
        ord_order(run, idx, n);
        for (int k = 1; k <= n && k <= plot_rows; ++k)
            rows.push_back(&r.solutions[static_cast<std::size_t>(idx[k])]);
    }
    auto block = [](const SolutionRecord& s) -> const SolutionBlock& {
        return s.all.written ? s.all : s.first;
    };
    auto tick_value = [&](const SolutionRecord& s, const CalcReflection& c) {
        return axis.of_tth(static_cast<double>(c.tth) - s.zero_w);
    };

    // Range of the axis: every line and every reflection drawn, and a margin.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    auto widen = [&](double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (int i = 1; i <= r.n_read; ++i) widen(axis.of_read(r.x_read[static_cast<std::size_t>(i)]));
    // A run from a pattern: the profile above the observed lines, the axis
    // over the whole pattern.
    const PatternRun* measured = run.pattern_run.active && !run.pattern_run.pattern.x.empty() ? &run.pattern_run : nullptr;
    const double dy = measured ? profile_height : 0;
    if (measured) {
        widen(measured->pattern.x.front());
        widen(measured->pattern.x.back());
    }
    for (const auto* s : rows)
        for (const auto& c : block(*s).calc) widen(tick_value(*s, c));
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
    }
    const double pad = hi > lo ? 0.03 * (hi - lo) : std::max(1.0e-3, 0.05 * std::fabs(hi));
    axis.lo = std::max(0.0, lo - pad);
    axis.hi = hi + pad;

    const double o_top = obs_top + dy, o_base = obs_base + dy;
    const double rows_top = o_base + 16;
    const double rows_end = rows_top + row_height * static_cast<double>(std::max<std::size_t>(rows.size(), 1));
    const double axis_y = rows_end + 8;
    const double height = axis_y + 92 + (measured ? 20 : 0);

    SvgWriter svg(width, height);
    svg.style(measured ? std::string(css) + profile_css : std::string(css));
    svg.rect(0, 0, width, height, {{"fill", "#fff"}});
    std::string title = run.run_input.title;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    std::string file = run.win.file_base + (run.win.file_ext.empty() ? "" : "." + run.win.file_ext);
    svg.text(left, 24, title.empty() ? file : title + "  (" + file + ")", {{"class", "title"}});

    if (measured) draw_profile(svg, axis, measured->pattern, measured->search, obs_top, obs_top + profile_height - 30);

    // Observed lines.
    svg.begin_group({{"class", "observed"}});
    svg.text(left, o_top - 6, "Observed lines (" + std::to_string(r.n_read) + ")");
    for (int i = 1; i <= r.n_read; ++i) {
        const double x = axis.x(axis.of_read(r.x_read[static_cast<std::size_t>(i)]));
        svg.line(x, o_top, x, o_base, {{"class", "obs"}, {"data-line", std::to_string(i)}});
    }
    svg.line(left, o_base, right, o_base, {{"class", "frame"}});
    svg.end_group();

    // The indices of the first indexed lines by the best solution, beside
    // their sticks (in the conventional cell when the lattice is known).
    if (!rows.empty()) {
        const SolutionRecord& s = *rows.front();
        const SolutionLattice* lat = !run.lattice.empty() && run.lattice.front().an.found ? &run.lattice.front() : nullptr;
        svg.begin_group({{"class", "hkl-labels"}});
        int shown = 0;
        double last_x = -1.0e9; // a label closer than its own height to the last one is left out
        for (const auto& line : block(s).lines) {
            if (shown == hkl_labels) break;
            if (line.refl.empty() || line.line < 1 || line.line > r.n_read) continue;
            const RecordedReflection& f = line.refl.front();
            Hkl hkl{f.h, f.k, f.l};
            if (lat) transform_hkl(lat->an.transform, {f.h, f.k, f.l}, hkl);
            std::string text = std::to_string(hkl[0]) + " " + std::to_string(hkl[1]) + " " + std::to_string(hkl[2]);
            if (line.refl.size() > 1) text += " +";
            const double x = axis.x(axis.of_read(r.x_read[static_cast<std::size_t>(line.line)]));
            if (x - last_x < 11) continue;
            last_x = x;
            char rotate[96];
            std::snprintf(rotate, sizeof rotate, "rotate(90 %.2f %.2f)", x + 3, o_top + 4);
            svg.text(x + 3, o_top + 4, text, {{"class", "hkl"}, {"transform", rotate}});
            ++shown;
        }
        svg.end_group();
    }

    // One row per solution.
    if (rows.empty()) svg.text(left, rows_top + row_label + 10, "No solution");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const SolutionRecord& s = *rows[k];
        const SolutionBlock& b = block(s);
        const double top = rows_top + row_height * static_cast<double>(k);
        const int rank = static_cast<int>(k) + 1;
        svg.begin_group({{"class", "solution"}, {"data-rank", std::to_string(rank)}});
        // With the lattice analysis, the row names the solution's Bravais
        // lattice and every tick carries the reflection's indices in its
        // conventional cell (shown as a tooltip).
        const SolutionLattice* lat = k < run.lattice.size() && run.lattice[k].an.found ? &run.lattice[k] : nullptr;
        svg.text(left, top + row_label,
                 row_label_text(rank, s, b) + (lat ? "  lattice " + lat->an.bravais : std::string()));
        for (const auto& c : b.calc) {
            const double v = tick_value(s, c);
            if (!std::isfinite(v)) continue;
            const double x = axis.x(v);
            Hkl hkl{c.h, c.k, c.l};
            if (lat && transform_hkl(lat->an.transform, {c.h, c.k, c.l}, hkl)) {
                const std::string text = std::to_string(hkl[0]) + " " + std::to_string(hkl[1]) + " " +
                                         std::to_string(hkl[2]);
                svg.begin_group({{"class", "reflection"}, {"data-hkl", text}});
                svg.title(text + " (" + lat->an.bravais + ")");
                svg.line(x, top + tick_top, x, top + tick_base, {{"class", "calc"}});
                svg.end_group();
                continue;
            }
            svg.line(x, top + tick_top, x, top + tick_base, {{"class", "calc"}});
        }
        for (const auto& line : b.lines) {
            if (!line.refl.empty() || line.line < 1 || line.line > r.n_read) continue;
            const double x = axis.x(axis.of_read(r.x_read[static_cast<std::size_t>(line.line)]));
            svg.line(x, top + tick_top, x, top + tick_base, {{"class", "unindexed"}});
            svg.circle(x, top + tick_top - 3, 3, {{"class", "mark"}});
        }
        svg.line(left, top + tick_base, right, top + tick_base, {{"class", "frame"}});
        svg.end_group();
    }

    // Axis with its graduation.
    draw_axis(svg, axis, axis_y);

    // Legend, drawn with their own classes so that they are not counted as
    // lines of the pattern.
    const double ly = axis_y + 64;
    svg.begin_group({{"class", "legend"}});
    svg.line(left, ly - 12, left, ly + 2, {{"style", "stroke:#000;stroke-width:1.6"}});
    svg.text(left + 8, ly, "observed line");
    svg.line(left + 150, ly - 12, left + 150, ly + 2, {{"style", "stroke:#1f4e9c;stroke-width:1"}});
    svg.text(left + 158, ly, "calculated reflection");
    svg.line(left + 330, ly - 10, left + 330, ly + 2,
             {{"style", "stroke:#c0392b;stroke-width:1.4;stroke-dasharray:3,2"}});
    svg.circle(left + 330, ly - 13, 3, {{"style", "fill:none;stroke:#c0392b;stroke-width:1.2"}});
    svg.text(left + 338, ly, "line not indexed by the solution");
    svg.text(right, ly, "best " + std::to_string(rows.size()) + " of " + std::to_string(n) +
                            " solution(s) by M", {{"text-anchor", "end"}});
    if (measured) profile_legend(svg, left, ly + 20, run.win.file_base);
    svg.end_group();
    return svg.str();
}

} // namespace korvex
