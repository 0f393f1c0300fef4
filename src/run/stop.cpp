// Stop requests.  The value is a lock-free atomic, so that storing into it
// from a signal handler is async-signal-safe.
#include "run/stop.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace korvex {

namespace {

std::atomic<int> stop_value{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig)
{
    const int cause = static_cast<int>(sig == SIGINT ? StopCause::interrupt : StopCause::terminate);
    int none = 0;
    if (stop_value.compare_exchange_strong(none, cause, std::memory_order_relaxed)) return;
    // A stop was already asked for: a second Ctrl-C ends the process now,
    // killed by the signal as if no handler were installed.
    if (sig == SIGINT) {
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
}

} // namespace

void install_stop_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Reads and writes in progress go on after the handler: the request is
    // only a flag that the searches look at.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool stop_requested() { return stop_value.load(std::memory_order_relaxed) != 0; }

StopCause stop_cause() { return static_cast<StopCause>(stop_value.load(std::memory_order_relaxed)); }

void request_stop(StopCause cause)
{
    int none = 0;
    stop_value.compare_exchange_strong(none, static_cast<int>(cause), std::memory_order_relaxed);
}

void clear_stop() { stop_value.store(0, std::memory_order_relaxed); }

void StopTimer::arm(double seconds)
{
    disarm();
    if (!(seconds > 0)) return;
    // Beyond three years the limit is none in practice; the cap keeps the
    // clock arithmetic within range.
    seconds = std::min(seconds, 1.0e8);
    using Clock = std::chrono::steady_clock;
    const std::chrono::duration<double> span(seconds);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
    {
        std::lock_guard lk(m_);
        cancelled_ = false;
    }
    thread_ = std::thread([this, deadline] {
        std::unique_lock lk(m_);
        if (!cv_.wait_until(lk, deadline, [this] { return cancelled_; }))
            request_stop(StopCause::time_limit);
    });
}

void StopTimer::disarm()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(m_);
        cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

int stop_exit_status(StopCause cause)
{
    switch (cause) {
    case StopCause::interrupt: return 128 + SIGINT;
    case StopCause::terminate: return 128 + SIGTERM;
    default: return 0;
    }
}

} // namespace korvex
