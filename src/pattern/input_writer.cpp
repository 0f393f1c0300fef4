// The input file written from a peak search; see input_writer.h.
#include "pattern/input_writer.h"

#include <algorithm>
#include <cstdio>

#include "pattern/peak_limits.h"

namespace korvex {

namespace {

// Builds the text of an input file in one string, in a fixed order: comment lines, an optional
// wavelength line, the title, the control numbers, then one line for each kept peak. The kept
// peaks are first put in order of falling d, and their d values alone go to suggest_limits. Its
// result fills both the comment lines on the limits and the control numbers, so the two agree.
// Nothing is written to disk here; the caller gets the finished text.
template <typename... Args>
void append(std::string& out, const char* format, Args... args)
{
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // snprintf returns the length the full text needed, not what fitted, so the count is capped at
    // the 255 characters really in the buffer. A longer text is cut short, and a negative result
    // adds nothing.
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

void comment(std::string& out, const std::string& text)
{
    // One "#" line a line of text.
    std::size_t start = 0;
    // The "<=" lets an empty text still give one comment line. For "a\nb" start goes 0, 2, 4, and
    // 4 is past the size 3, so two lines come out.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that already begins with "#" is kept as it is, without a second mark.
        if (line.rfind('#', 0) != 0) out += "# ";
        out += line;
        out += '\n';
        start = end + 1;
    }
}

} // namespace

std::string input_file_text(const Pattern& pattern, const PeakSearch& search, const std::string& title,
                            const std::vector<std::string>& comments)
{
    // The kept lines, first lines (largest d) first.
    std::vector<const Peak*> lines;
    for (const Peak& p : search.peaks)
        if (p.kept) lines.push_back(&p);
    // Peaks come by increasing position. A small 2-theta means a large d, so that order already
    // fits, while positions that are d themselves must be reversed.
    if (!pattern.x_is_d) {
        // by increasing 2-theta already
    } else {
        std::vector<const Peak*> rev(lines.rbegin(), lines.rend());
        lines.swap(rev);
    }
    std::vector<double> d;
    for (const Peak* p : lines) d.push_back(p->d);
    SuggestedLimits lim = suggest_limits(d);

    std::string out;
    for (const std::string& c : comments) comment(out, c);
    std::size_t left_out = 0;
    for (const Peak& p : search.peaks)
        if (!p.kept) ++left_out;
    comment(out, std::to_string(lines.size()) + " lines kept of " + std::to_string(search.peaks.size()) +
                     " found (" + std::to_string(left_out) + " left out: too weak, too broad, unresolved or beyond the first lines).");
    comment(out, "Background by SNIP; candidates at the minima of the Savitzky-Golay second derivative;");
    comment(out, std::string("positions from least-squares fits of pseudo-Voigt profiles") +
                     (pattern.wave2 > 0 && !pattern.x_is_d ? " fitted as K-alpha1/K-alpha2 pairs (K-alpha1 positions);"
                                                          : ";"));
    comment(out, "each line with the standard uncertainty of its position from the fit.");
    for (const std::string& c : limits_comments(lim, d)) comment(out, c);

    // Stricter than the test for the comment above: the line also carries the intensity ratio, so
    // a ratio of 0 suppresses it.
    const bool doublet = pattern.wave2 > 0 && pattern.ratio > 0 && !pattern.x_is_d;
    if (doublet)
        append(out, "! WAVE: %.6f %.6f %.4f\n", pattern.wave1, pattern.wave2, pattern.ratio);
    std::string t = title.empty() ? std::string("Lines found in a measured pattern") : title;
    // The title must stay on one line, or the control numbers below it would move down.
    for (char& ch : t)
        if (ch == '\n' || ch == '\r') ch = ' ';
    out += t;
    out += '\n';
    const int kind = pattern.x_is_d ? 3 : 2;
    // When no line count is suggested (0 or less), all kept lines are counted.
    const int n_lines = lim.n_lines > 0 ? lim.n_lines : static_cast<int>(lines.size());
    append(out, "%d %d %d %d %d %d %d %d\n", n_lines, kind, lim.search[0], lim.search[1], lim.search[2],
           lim.search[3], lim.search[4], lim.search[5]);
    append(out, "%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", lim.edge_max, lim.edge_max, lim.edge_max, lim.vol_min,
           lim.vol_max, lim.beta_min, lim.beta_max);
    // A pattern along d also has a value here, the nominal wavelength set by read_pattern.
    append(out, "%.6f 0.0 0.0 0.0\n", pattern.wave1);
    append(out, "1.0 10.0 %d 0 0 1 ! errors given per line, M(N) at least 10, lines left unindexed, "
                "no zero-point search, intensities\n",
           lim.n_impurity);
    for (const Peak* p : lines) {
        if (pattern.x_is_d)
            append(out, "%.5f %.5f %.1f\n", p->position, p->sigma, p->height);
        else
            append(out, "%.4f %.4f %.1f\n", p->position, p->sigma, p->height);
    }
    return out;
}

} // namespace korvex
