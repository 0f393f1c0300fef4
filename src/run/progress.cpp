/*
 * Keeps the searches' position as a small state and turns it into a status line when one is due.
 * The search loops set system, domain and loop positions, which costs a few assignments; `tick`
 * compares the clock with next_check_ and enters `check` for a redraw. The value 1LL << 62 in
 * next_check_ stands for "not due". `start` has to come first for a line to appear, and `finish`
 * puts the object back to rest.
 */
#include "run/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "run/stop.h"
#include "run/text_records.h"

namespace korvex {

namespace {

constexpr long long draw_interval_ms = 250;

// Terminal controls: back to the start of the line, clear to its end.
constexpr const char* line_start = "\r";
constexpr const char* clear_to_end = "\x1b[K";

} // namespace

long long Progress::clock_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Progress::start(std::FILE* out, double time_limit, const int* solutions)
{
    out_ = out;
    solutions_ = solutions;
    start_ms_ = clock_ms();
    next_draw_ = start_ms_ + draw_interval_ms;
    // Without a stream the time is put out of reach, so `tick` stays a single comparison.
    next_check_ = out_ ? next_draw_ : 1LL << 62;
    time_limit_.arm(time_limit);
}

void Progress::system(std::string_view name)
{
    system_ = name;
    hypothesis_ = relation_ = relations_ = 0;
    place(0, 0, 1);
}

void Progress::domain(float lower, float upper)
{
    lower_ = lower;
    upper_ = upper;
    place(0, 0, 1);
}

void Progress::hypothesis(int k)
{
    hypothesis_ = k;
    relation_ = relations_ = 0;
    place(0, 0, 1);
}

void Progress::relation_run(int r, int n)
{
    relation_ = r;
    relations_ = n;
    place(0, 0, 1);
}

void Progress::place(int depth, int index, int count)
{
    if (depth < 0 || depth > 2) return;
    index_[depth] = index;
    // A count of 0 is raised to 1 because `text` divides by it.
    count_[depth] = count > 0 ? count : 1;
    for (int d = depth + 1; d < 3; ++d) {
        index_[d] = 0;
        count_[d] = 1;
    }
}

std::string Progress::text(long long now_ms) const
{
    // Share of the level-1 grid passed: the loop positions read as the
    // digits of a mixed-radix fraction.
    double share = 0, scale = 1;
    // Position 1 of 4 outside and 1 of 2 inside give 1/4 + 1/8 = 0.375, shown as 37 %.
    for (int d = 0; d < 3; ++d) {
        scale /= count_[d];
        share += index_[d] * scale;
    }
    const int percent = static_cast<int>(100.0 * share);
    std::string line = format_text("(1X,A,F8.1,\"-\",F7.1)", {system_, lower_, upper_});
    if (hypothesis_ > 0) line += format_text("(\"  HYP\",I3,\"/14\")", {hypothesis_});
    if (relation_ > 0) line += format_text("(\" REL\",I3,\"/\",I2)", {relation_, relations_});
    const int found = solutions_ ? *solutions_ : 0;
    const float seconds = static_cast<float>(now_ms - start_ms_) / 1000.0f;
    line += format_text("(I5,\"% BOXES\",I4,\" SOL.\",F8.1,\" S\")", {percent, found, seconds});
    return line;
}

void Progress::check(long long now)
{
    if (out_ && now >= next_draw_) {
        std::string line = text(now);
        // Never wider than the terminal: a wrapped line could not be redrawn.
        winsize ws{};
        // In a terminal of 80 columns the text is cut to 79 characters, which keeps the cursor off
        // the last column.
        if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 &&
            line.size() >= ws.ws_col)
            line.resize(ws.ws_col - 1u);
        std::fputs(line_start, out_);
        std::fputs(line.c_str(), out_);
        std::fputs(clear_to_end, out_);
        std::fflush(out_);
        shown_ = true;
        next_draw_ = now + draw_interval_ms;
    }
    next_check_ = out_ ? next_draw_ : 1LL << 62;
}

void Progress::erase()
{
    if (!shown_) return;
    std::fputs(line_start, out_);
    std::fputs(clear_to_end, out_);
    std::fflush(out_);
    shown_ = false;
}

// May be called twice or before `start`, as main does when a run ends early. The erasing needs
// out_, so it comes before out_ is cleared.
void Progress::finish()
{
    erase();
    out_ = nullptr;
    time_limit_.disarm();
    next_check_ = 1LL << 62;
}

std::FILE* progress_stream(bool quiet)
{
    if (quiet || isatty(STDERR_FILENO) == 0) return nullptr;
    return stderr;
}

} // namespace korvex
