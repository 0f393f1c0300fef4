// Stop requests: how a run is asked to end its searches early.
//
// A request comes from the user (SIGINT, SIGTERM) or from the run's time
// limit.  It is one atomic value: the signal handler only stores into it,
// and the searches load it (relaxed) at their cheap points, once per level-1
// box and once per hypothesis run, never inside the kernel loops.  A search
// that sees it returns as if its domain were exhausted, and the driver then
// goes straight to the end of the run.  Worker threads read the same value.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvex {

enum class StopCause : int {
    none = 0,
    interrupt = 1,  // SIGINT
    terminate = 2,  // SIGTERM
    time_limit = 3, // the --time-limit of the command line
};

// Installs the handlers of SIGINT and SIGTERM.  The first of them asks the
// run to stop; a second SIGINT ends the process at once.
void install_stop_handlers();

// True once a stop has been asked for.
bool stop_requested();
// What asked for it (none while no stop was asked for).
StopCause stop_cause();
// Asks for a stop; the first request is the one kept.
void request_stop(StopCause cause);
// Forgets a request (tests that run several searches in one process).
void clear_stop();

// The clock of a time limit: a thread of its own that sleeps until the
// limit and then asks for a stop (StopCause::time_limit).  The request thus
// comes on time wherever the searches are, also while the thread that runs
// the level-1 loops is busy elsewhere (refining candidate cells in the
// serial order of the triclinic pool, say); the searches see it at their
// next look at the flag.  `disarm` (or the destructor) ends the wait early.
class StopTimer {
public:
    StopTimer() = default;
    StopTimer(const StopTimer&) = delete;
    StopTimer& operator=(const StopTimer&) = delete;
    ~StopTimer() { disarm(); }

    // Asks for a stop `seconds` from now (any earlier timer is disarmed
    // first; `seconds` <= 0: none).
    void arm(double seconds);
    void disarm();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

// Exit status of a run ended by `cause`: 130 after SIGINT and 143 after
// SIGTERM as shells report them, 0 otherwise.
int stop_exit_status(StopCause cause);

} // namespace korvex
