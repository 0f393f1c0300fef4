// Progress line of the searches, and the clock of the run's time limit.
//
// While a system search runs, one line on standard error rewrites itself:
// the system, the volume domain, for the triclinic search the hypothesis
// (k of 14) and the relation run, the share of level-1 boxes done, the
// solutions so far and the elapsed time.  It is drawn only when standard
// error is a terminal and --quiet is not given, never into a file, and it is
// erased before every window line (`mess` calls `erase`).
//
// The searches say where they are (`system`, `domain`, `hypothesis`,
// `relation_run`, `place`) and call `tick` once per level-1 box, never
// inside the kernel loops.  `tick` reads a coarse clock (a few nanoseconds)
// and redraws at most four times a second.  All calls come from the thread
// that runs the search loops.  The time limit has a clock of its own
// (StopTimer, run/stop.h), armed by `start` and disarmed by `finish`, so a
// stop is asked for on time even while no level-1 box is passed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "run/stop.h"

namespace korvex {

class Progress {
public:
    // Starts the run's clock.  `out`: where the line goes (nullptr: no
    // line); `time_limit`: seconds (0: none); `solutions`: the count of
    // solutions found, read when the line is drawn.
    void start(std::FILE* out, double time_limit, const int* solutions);

    void system(std::string_view name);
    void domain(float lower, float upper);
    void hypothesis(int k);          // triclinic: position 1..14 (0: none)
    void relation_run(int r, int n); // triclinic: run r of n relations (0: relation-free)
    // Position of the loop at nesting `depth` (0..2, outermost first):
    // `index` (from 0) of `count`.  Deeper positions start again at 0.
    void place(int depth, int index, int count);

    // One level-1 box.
    void tick()
    {
        const long long now = clock_ms();
        if (now >= next_check_) check(now);
    }

    // Removes the line from the terminal, if it is shown.
    void erase();
    // End of the searches: the line is erased and not drawn again.
    void finish();

    // The text of the line as it stands (without terminal controls).
    std::string text(long long now_ms) const;

    // Coarse monotonic clock in milliseconds.
    static long long clock_ms();

private:
    void check(long long now);

    std::FILE* out_ = nullptr;
    const int* solutions_ = nullptr;
    long long start_ms_ = 0;
    long long next_check_ = 1LL << 62; // nothing to do before start()
    long long next_draw_ = 0;
    bool shown_ = false;
    std::string system_;
    float lower_ = 0, upper_ = 0;
    int hypothesis_ = 0, relation_ = 0, relations_ = 0;
    int index_[3] = {0, 0, 0};
    int count_[3] = {1, 1, 1};
    StopTimer time_limit_;
};

// The stream of the progress line: standard error when it is a terminal and
// `quiet` is false, otherwise none.
std::FILE* progress_stream(bool quiet);

} // namespace korvex
