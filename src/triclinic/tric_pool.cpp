// Parallel level 1 of the triclinic dichotomy (see tric_pool.h for how a
// worker's result is committed).
#include "triclinic/tric_pool.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "triclinic/triclinic.h"

namespace korvex {

int tric_threads(const Run& run)
{
    int n = run.opts.threads;
    if (n <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            n = CPU_COUNT(&set);
        else
            n = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp(n, 1, 256);
}

TricVerdict tric_verdict_of(const Run& run, float A, float B, float C, float D, float E, float F)
{
    // FNV-1a over the cell's bits and the lists affpar starts from.
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t x) {
        for (int i = 0; i < 8; ++i) {
            h ^= (x >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    };
    for (const float x : {A, B, C, D, E, F}) mix(std::bit_cast<std::uint32_t>(x));
    const Baf& baf = run.baf;
    const int level = run.npos_ref.copy_lists == 1 ? 7 : 8;
    mix(static_cast<std::uint32_t>(run.npos_ref.copy_lists));
    mix(static_cast<std::uint32_t>(baf.n_unindexed[level]));
    for (int line = 1; line <= run.jcount.n_merit; ++line) {
        const int n = baf.n_cand[level][line];
        mix(static_cast<std::uint32_t>(n));
        for (int j = 1; j <= std::min(n, max_cand); ++j)
            mix((static_cast<std::uint64_t>(static_cast<std::uint16_t>(baf.h_cand[level][line][j])) << 32) |
                (static_cast<std::uint64_t>(static_cast<std::uint16_t>(baf.k_cand[level][line][j])) << 16) |
                static_cast<std::uint16_t>(baf.l_cand[level][line][j]));
    }
    return TricVerdict{h};
}

bool tric_record_verdict(TricVerdictLog& log, const TricVerdict& v)
{
    if (log.room->fetch_sub(1) <= 0) {
        log.room->fetch_add(1);
        return false;
    }
    log.entries.push_back(v);
    return true;
}

namespace {

enum class Tok { pending, running, done };

// Consecutive F loops are searched as one token, enough of them to make a
// token worth a thread's hand-over (about 0.2 ms of search, learnt from the
// tokens searched so far); the order within a token is the serial order.
constexpr int max_batch = 64;
constexpr double token_target_s = 2.0e-4;

struct Token {
    int n_loops;                          // F loops in the token
    float lo[max_batch][7], hi[max_batch][7]; // their level-1 boxes (A..E as enumerated)
    Tok state;
    long long version; // published version the search ran under
    int dirty;         // the search met a candidate cell
    std::vector<TricVerdict> verdicts; // the candidates it found rejected, in order
    // Set when the search went through the whole token and every candidate
    // it met was found rejected or a duplicate: then the commit takes the
    // whole result with what the candidates left of the state (`left`).
    int resolved;
    struct Left {
        float tric_candidate[7];
        float cell_a, cell_b, cell_c;
        float cand_def[4];
        int n_candidates, n_known;
        int known_dropped; // added in the token
        long long n_rejected;
    } left;
    // known_cells and known_direct keep_from + 1..n_known, 7 + 7 a cell: the
    // entries the candidates added (keep_from: n_known at the start of the
    // search, or 0 when no candidate had been handed on then, for the first
    // candidate then takes entry 1).
    std::vector<float> left_known;
    int keep_from;
    int n_candidates_from; // n_candidates at the start of the search
    int copy_lists;    // npos_ref.copy_lists as the search left it, -1 if untouched
    int box_count[9];
    // With a candidate cell: the F loops before the first that met one (a
    // search of them saw no candidate, so their result stands under the
    // same version), their box counts and the copy_lists they left.
    int clean_loops;
    int clean_copy_lists;
    int clean_box_count[9];
    // The range of the lower corners whose known-cell skip the search made
    // (TricState::corner_min, corner_max), the least bound of det of its
    // boxes that passed the volume test (TricState::det_max_passed), and
    // the range of its candidates' direct cells (TricState::cand_min,
    // cand_max).
    float corner_min[7], corner_max[7];
    float det_max_passed;
    float cand_min[7], cand_max[7];
    // For KORVEX06_POOL_TRACE: the last search ahead and who made it.
    double search_s;   // seconds, 0 if never searched ahead
    double search_cpu; // processor seconds of that search
    char by;           // 'W' a worker, 'A' the commit thread ahead, '-' nobody
    int sent_back;     // times its finished result was sent back to the workers
    int late;          // sent back when its search ended under an older version
};

// How a token was committed, as the trace names it.
enum class How { taken, replayed, candidate, stale, unsearched };
const char* how_name(How h)
{
    switch (h) {
    case How::taken: return "taken";
    case How::replayed: return "replayed";
    case How::candidate: return "candidate";
    case How::stale: return "stale";
    case How::unsearched: return "unsearched";
    }
    return "?";
}

// One line of the trace, kept until the records are appended to the file.
struct TraceRecord {
    float search_s, search_cpu, serial_s, serial_cpu;
    int n_loops, sent_back;
    char by;
    How how;
    bool cand, bump;
};
constexpr std::size_t trace_block = 1 << 16; // records held before an append

// What a token's search reads of the state the commit owns.
// The candidates' handling in a copy searching ahead (the known-cell list
// and the duplicate test, the judgement's first pass) also reads the direct
// cells of the known list, the counts of candidates and of kept cells, and
// the cells of the recorded solutions.
struct Published {
    long long version = 0;
    int n_known = 0, n_candidates = 0, kept_count = 0, n_solutions = 0;
    float known_cells[tric_max_known + 1][7];
    float known_direct[tric_max_known + 1][7];
    float solutions[6][max_solutions + 1]; // a, b, c, alpha, beta, gamma
    float v_ceiling_sq = 0.0f;
};

// The solution cells of the run, 1..n_solutions, as six arrays.
std::array<float*, 6> solution_cells(Solut& s)
{
    return {s.sol_a, s.sol_b, s.sol_c, s.sol_alpha, s.sol_beta, s.sol_gamma};
}

int n_solutions_of(const Run& run) { return std::clamp(run.nbre_sol.n_solutions, 0, max_solutions); }

bool same_as(const Published& p, Run& run)
{
    const TricState& tr = run.tr;
    if (p.n_known != tr.n_known || p.v_ceiling_sq != tr.v_ceiling_sq ||
        p.n_candidates != tr.n_candidates || p.kept_count != run.jcomp.kept_count ||
        p.n_solutions != run.nbre_sol.n_solutions)
        return false;
    const int n = std::clamp(tr.n_known, 0, tric_max_known);
    if (std::memcmp(p.known_cells[1], tr.known_cells[1], sizeof(float) * 7 * n) != 0 ||
        std::memcmp(p.known_direct[1], tr.known_direct[1], sizeof(float) * 7 * n) != 0)
        return false;
    const auto cells = solution_cells(run.solut);
    for (int k = 0; k < 6; ++k)
        if (std::memcmp(p.solutions[k] + 1, cells[k] + 1, sizeof(float) * n_solutions_of(run)) != 0)
            return false;
    return true;
}

void take(Published& p, Run& run)
{
    const TricState& tr = run.tr;
    p.n_known = tr.n_known;
    p.n_candidates = tr.n_candidates;
    p.kept_count = run.jcomp.kept_count;
    p.n_solutions = run.nbre_sol.n_solutions;
    p.v_ceiling_sq = tr.v_ceiling_sq;
    const int n = std::clamp(tr.n_known, 0, tric_max_known);
    std::memcpy(p.known_cells[1], tr.known_cells[1], sizeof(float) * 7 * n);
    std::memcpy(p.known_direct[1], tr.known_direct[1], sizeof(float) * 7 * n);
    const auto cells = solution_cells(run.solut);
    for (int k = 0; k < 6; ++k)
        std::memcpy(p.solutions[k] + 1, cells[k] + 1, sizeof(float) * n_solutions_of(run));
}

void give(const Published& p, Run& run)
{
    TricState& tr = run.tr;
    tr.n_known = p.n_known;
    tr.n_candidates = p.n_candidates;
    run.jcomp.kept_count = p.kept_count;
    run.nbre_sol.n_solutions = p.n_solutions;
    tr.v_ceiling_sq = p.v_ceiling_sq;
    const int n = std::clamp(p.n_known, 0, tric_max_known);
    std::memcpy(tr.known_cells[1], p.known_cells[1], sizeof(float) * 7 * n);
    std::memcpy(tr.known_direct[1], p.known_direct[1], sizeof(float) * 7 * n);
    const auto cells = solution_cells(run.solut);
    for (int k = 0; k < 6; ++k)
        std::memcpy(cells[k] + 1, p.solutions[k] + 1, sizeof(float) * n_solutions_of(run));
}

// What a publication changed of what a token's search reads: the volume
// ceiling (whether it stayed or fell, and then the new threshold of the
// upper bound test), the known cells that came, went or changed (A..F, 6
// floats each) with their direct cells, and, for the candidates' handling,
// whether the count of kept cells did not fall, the recorded solutions
// were kept and at most added to, and some candidate is handed on.
struct StateChange {
    bool ceiling_same = true;
    bool ceiling_fell = false;
    float det_max_from = 0.0f;
    std::vector<float> cells;
    std::vector<float> directs;
    bool judgement_grew = false;
};

StateChange change_of(const Published& p, Run& run)
{
    const TricState& tr = run.tr;
    StateChange ch;
    ch.ceiling_same = std::bit_cast<std::uint32_t>(p.v_ceiling_sq) ==
                      std::bit_cast<std::uint32_t>(tr.v_ceiling_sq);
    ch.ceiling_fell = tr.v_ceiling_sq < p.v_ceiling_sq;
    if (ch.ceiling_fell) ch.det_max_from = volume_det_max_from(tr);
    const int s_old = std::clamp(p.n_solutions, 0, max_solutions);
    const auto sol = solution_cells(run.solut);
    bool kept_solutions = run.nbre_sol.n_solutions >= p.n_solutions;
    for (int k = 0; k < 6 && kept_solutions; ++k)
        kept_solutions = std::memcmp(p.solutions[k] + 1, sol[k] + 1, sizeof(float) * s_old) == 0;
    ch.judgement_grew = kept_solutions && run.jcomp.kept_count >= p.kept_count && tr.n_candidates >= 1;
    const int n_old = std::clamp(p.n_known, 0, tric_max_known);
    const int n_new = std::clamp(tr.n_known, 0, tric_max_known);
    for (int k = 1; k <= std::max(n_old, n_new); ++k) {
        const bool in_old = k <= n_old, in_new = k <= n_new;
        if (in_old && in_new && std::memcmp(p.known_cells[k] + 1, tr.known_cells[k] + 1, 6 * sizeof(float)) == 0 &&
            std::memcmp(p.known_direct[k] + 1, tr.known_direct[k] + 1, 6 * sizeof(float)) == 0)
            continue;
        const auto note = [&ch](const float* cell, const float* direct) {
            ch.cells.insert(ch.cells.end(), cell + 1, cell + 7);
            ch.directs.insert(ch.directs.end(), direct + 1, direct + 7);
        };
        if (in_old) note(p.known_cells[k], p.known_direct[k]);
        if (in_new) note(tr.known_cells[k], tr.known_direct[k]);
    }
    return ch;
}

// y lies at least t outside [lo, hi].
bool beyond(double y, float lo, float hi, double t)
{
    return y - static_cast<double>(hi) >= t || static_cast<double>(lo) - y >= t;
}

} // namespace

bool tric_skips_none(const float* kc, const float* lo, const float* hi, const float* tol)
{
    for (int p = 0; p < 6; ++p)
        if (beyond(kc[p], lo[p + 1], hi[p + 1], 1.001 * static_cast<double>(tol[p + 1]))) return true;
    return false;
}

bool tric_duplicates_none(const float* kd, const float* lo, const float* hi)
{
    for (int p = 0; p < 3; ++p)
        if (beyond(kd[p], lo[p + 1], hi[p + 1], 1.001 * static_cast<double>(0.1f))) return true;
    constexpr double angle_t = 0.5 + 1.0e-3;
    for (int p = 3; p < 6; ++p)
        if (beyond(kd[p], lo[p + 1], hi[p + 1], angle_t) &&
            beyond(180.0 - static_cast<double>(kd[p]), lo[p + 1], hi[p + 1], angle_t))
            return true;
    return false;
}

namespace {

// A thread's own copy of the search.
struct Context {
    std::unique_ptr<Run> run;
    long long version = -1; // -1: its state is to be taken again
    TricVerdictLog log;
};

using Clock = std::chrono::steady_clock;

// Processor seconds of the calling thread (for the trace: the cost of a
// search on a core of its own, whatever else the machine runs).
double thread_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

} // namespace

struct TricPool::Impl {
    Run& main;
    int n_threads;
    std::size_t window; // tokens in flight at most
    std::vector<Token> ring;
    long long head = 0, tail = 0; // tokens [head, tail) are in flight; at(tail) is being filled
    // F loops per token: learnt by the searching threads (lock held), read
    // by the enumerating thread for each F loop without the lock.
    std::atomic<int> batch{1};
    int filling = 0;              // F loops already in at(tail)
    double loop_cost_s = 0.0;     // running mean of the search time of one F loop
    int n_pending = 0;
    long long scan_from = 0; // no token before this one is pending
    bool stopping = false;
    std::mutex m;
    std::condition_variable work_cv, done_cv;
    Published pub;
    // changes[v]: what the publication of version v + 1 changed of version v.
    std::vector<StateChange> changes;
    std::vector<Context> ctx; // one per worker, the last for the commit thread
    std::vector<std::thread> threads;

    // Work split, for KORVEX06_POOL_STATS.
    long long n_tokens = 0, n_worker = 0, n_main_ahead = 0, n_main_direct = 0, n_redo_dirty = 0,
              n_redo_stale = 0, n_requeued = 0, n_late = 0, n_loops_kept = 0, n_replayed = 0,
              n_carried = 0;
    Clock::duration commit_time{}, commit_wait{}, worker_wait{};
    long long verdicts_taken0 = 0;

    // Per-token trace (KORVEX06_POOL_TRACE=FILE), empty path when off.
    std::string trace_path;
    std::vector<TraceRecord> trace;
    bool trace_started = false; // this run's header is in the file
    Clock::time_point trace_t0{};
    bool trace_cpu = false;       // set before the workers start, then read only
    Clock::duration ahead_time{}; // the commit thread searching ahead
    double cpu0 = 0.0, ahead_cpu = 0.0, in_order_cpu = 0.0; // its processor seconds
    // The commit thread's processor seconds spent on the trace itself,
    // outside the searches it times: writing the file, and half of the two
    // clock readings that frame each of its searches (one reading's cost
    // falls inside the search it times, one outside).  The model counts
    // the rest of its time as serial work, which these are not.
    double clock_read_cpu = 0.0; // one reading of the thread's processor clock
    long long n_timed = 0;       // searches the commit thread timed
    double write_cpu = 0.0;

    // Room for the verdicts held by the tokens in flight (8 bytes each).
    static constexpr long long verdicts_per_thread = 1 << 16;
    std::atomic<long long> verdict_room;

    Impl(Run& run, int n)
        : main(run), n_threads(n), window(static_cast<std::size_t>(256 * n)),
          verdict_room(verdicts_per_thread * n)
    {
    }

    void drop_verdicts(Token& t)
    {
        verdict_room.fetch_add(static_cast<long long>(t.verdicts.size()));
        std::vector<TricVerdict>().swap(t.verdicts);
    }

    Token& at(long long s) { return ring[static_cast<std::size_t>(s % static_cast<long long>(window))]; }

    void start()
    {
        if (const char* f = std::getenv("KORVEX06_POOL_TRACE"); f && *f) {
            trace_path = f;
            trace.reserve(1024);
            trace_t0 = Clock::now();
            trace_cpu = true;
            constexpr int reads = 64;
            const double a = thread_cpu_s();
            for (int i = 0; i < reads; ++i) (void)thread_cpu_s();
            clock_read_cpu = (thread_cpu_s() - a) / (reads + 1);
            cpu0 = thread_cpu_s();
        }
        ring.resize(window);
        verdicts_taken0 = main.tr.verdicts_taken;
        take(pub, main);
        ctx.resize(static_cast<std::size_t>(n_threads));
        for (Context& c : ctx) {
            c.run = make_run();
            Run& r = *c.run;
            r.blnk = main.blnk;
            r.jcount = main.jcount;
            r.tr = main.tr;
            // What the first pass of the judgement reads besides.
            r.amaxdd = main.amaxdd;
            r.i_optimiz = main.i_optimiz;
            r.zero_w = main.zero_w;
            r.vpi = main.vpi;
            r.jcomp = main.jcomp;
            r.rec = main.rec;
            r.err = main.err;
            r.npos_ref = main.npos_ref;
            r.ddeeff = main.ddeeff;
            r.aff = main.aff;
            r.tr.speculative = 1;
            r.tr.token_met_candidate = 0;
            r.tr.verdicts_in = nullptr;
            r.tr.n_verdicts_in = r.tr.next_verdict_in = 0;
            c.log.room = &verdict_room;
            // A test hook judges the candidates: none is judged ahead.
            r.tr.verdict_log = main.affpar_hook ? nullptr : &c.log;
            c.version = -1;
        }
        for (int i = 0; i + 1 < n_threads; ++i)
            threads.emplace_back([this, i] { worker(ctx[static_cast<std::size_t>(i)]); });
    }

    // First pending token, or -1 (lock held).  The tokens sent back late
    // (searched across a change of the state) come after every other
    // pending token: searched again ahead, such a token may well be
    // overtaken by the next change, while a new token is work that stands.
    long long find_pending()
    {
        if (n_pending == 0) return -1;
        long long first_late = -1;
        for (long long s = std::max(head, scan_from); s < tail; ++s) {
            const Token& t = at(s);
            if (t.state != Tok::pending) continue;
            if (first_late < 0) scan_from = s;
            if (!t.late || s == head) return s;
            if (first_late < 0) first_late = s;
        }
        return first_late;
    }

    // Searches token s ahead of the commit in context c; called with the
    // lock held, returns with it held.
    void search_ahead(std::unique_lock<std::mutex>& lk, Context& c, long long s)
    {
        Token& t = at(s);
        t.state = Tok::running;
        --n_pending;
        if (c.version != pub.version) {
            give(pub, *c.run);
            c.version = pub.version;
        }
        const long long searched_under = c.version;
        lk.unlock();
        // The slot is not written by others while the token runs.
        const auto t0 = Clock::now();
        const double c0 = trace_cpu ? thread_cpu_s() : 0.0;
        TricState& tr = c.run->tr;
        std::fill(tr.box_count, tr.box_count + 9, 0);
        tr.token_dirty = 0;
        tr.token_met_candidate = 0;
        constexpr float inf = std::numeric_limits<float>::infinity();
        std::fill(tr.corner_min, tr.corner_min + 7, inf);
        std::fill(tr.corner_max, tr.corner_max + 7, -inf);
        tr.det_max_passed = inf;
        std::fill(tr.cand_min, tr.cand_min + 7, inf);
        std::fill(tr.cand_max, tr.cand_max + 7, -inf);
        const int n_candidates_from = tr.n_candidates;
        const int keep_from = tr.n_candidates >= 1 ? std::clamp(tr.n_known, 0, tric_max_known) : 0;
        const int known_dropped0 = tr.known_dropped;
        c.log.entries.clear();
        // The final stage of a box sets copy_lists (read by the end of the
        // volume domain); a worker's value reaches the run at the commit.
        c.run->npos_ref.copy_lists = -1;
        int clean_loops = t.n_loops, clean_copy_lists = -1;
        int clean_box_count[9];
        for (int i = 0; i < t.n_loops; ++i) {
            if (clean_loops == t.n_loops) {
                std::copy(tr.box_count, tr.box_count + 9, clean_box_count);
                clean_copy_lists = c.run->npos_ref.copy_lists;
            }
            std::copy(t.lo[i], t.lo[i] + 7, tr.box_lo[1]);
            std::copy(t.hi[i], t.hi[i] + 7, tr.box_hi[1]);
            tric_f_loop(*c.run);
            // The token is searched again in the serial order from the
            // first loop that met a candidate cell, with the verdicts
            // found here; the search goes on past the cells found rejected
            // and past duplicates, and ends at any other.
            if (tr.token_met_candidate && clean_loops == t.n_loops) clean_loops = i;
            if (tr.token_dirty) break;
        }
        Token::Left left{};
        std::vector<float> left_known;
        const bool resolved = tr.token_met_candidate && !tr.token_dirty;
        if (resolved) {
            const Run& r = *c.run;
            std::copy(tr.tric_candidate, tr.tric_candidate + 7, left.tric_candidate);
            left.cell_a = r.blnk.cell_a;
            left.cell_b = r.blnk.cell_b;
            left.cell_c = r.blnk.cell_c;
            std::copy(r.ddeeff.cand_def, r.ddeeff.cand_def + 4, left.cand_def);
            left.n_candidates = tr.n_candidates;
            left.n_known = tr.n_known;
            left.known_dropped = tr.known_dropped - known_dropped0;
            left.n_rejected = static_cast<long long>(c.log.entries.size());
            const int n = std::clamp(tr.n_known, 0, tric_max_known);
            left_known.reserve(static_cast<std::size_t>(14 * std::max(n - keep_from, 0)));
            for (int k = keep_from + 1; k <= n; ++k) {
                left_known.insert(left_known.end(), tr.known_cells[k], tr.known_cells[k] + 7);
                left_known.insert(left_known.end(), tr.known_direct[k], tr.known_direct[k] + 7);
            }
        }
        // The copy's own state followed its candidates: it is taken again
        // from the published state before its next search.
        if (tr.token_met_candidate) c.version = -1;
        const auto t1 = Clock::now();
        const double spent = std::chrono::duration<double>(t1 - t0).count();
        const double spent_cpu = trace_cpu ? thread_cpu_s() - c0 : 0.0;
        lk.lock();
        account_search(c, t, t1 - t0, spent, spent_cpu);
        std::copy(tr.corner_min, tr.corner_min + 7, t.corner_min);
        std::copy(tr.corner_max, tr.corner_max + 7, t.corner_max);
        t.det_max_passed = tr.det_max_passed;
        std::copy(tr.cand_min, tr.cand_min + 7, t.cand_min);
        std::copy(tr.cand_max, tr.cand_max + 7, t.cand_max);
        t.dirty = tr.token_met_candidate;
        t.resolved = resolved;
        t.keep_from = keep_from;
        t.n_candidates_from = n_candidates_from;
        t.left = left;
        const bool current = searched_under == pub.version || carries(t, searched_under);
        if (!current && s != head) {
            // The state changed while the token was searched: its result
            // would be searched again in order at its commit, so it goes
            // back to the workers (not the oldest token: the commit thread
            // needs that one next and searches it itself).
            c.log.room->fetch_add(static_cast<long long>(c.log.entries.size()));
            drop_verdicts(t);
            t.late = 1;
            send_back(t, s);
            ++n_late;
            work_cv.notify_one();
            return;
        }
        // The slot still holds token s: the commit waits for a running token.
        t.version = current ? pub.version : searched_under;
        drop_verdicts(t);
        if (resolved) {
            // Taken whole: the verdicts are not needed again.
            c.log.room->fetch_add(static_cast<long long>(c.log.entries.size()));
            t.left_known.swap(left_known);
        } else {
            t.verdicts.assign(c.log.entries.begin(), c.log.entries.end());
            std::vector<float>().swap(t.left_known);
        }
        t.copy_lists = c.run->npos_ref.copy_lists;
        std::copy(tr.box_count, tr.box_count + 9, t.box_count);
        t.clean_loops = clean_loops;
        t.clean_copy_lists = clean_copy_lists;
        std::copy(clean_box_count, clean_box_count + 9, t.clean_box_count);
        t.state = Tok::done;
        done_cv.notify_all();
    }

    // The trace's record of a search ahead, the commit thread's time ahead,
    // and the token size learnt from the search (lock held).
    void account_search(const Context& c, Token& t, Clock::duration d, double spent, double spent_cpu)
    {
        t.search_cpu = spent_cpu;
        t.search_s = spent;
        t.by = &c == &ctx.back() ? 'A' : 'W';
        if (&c == &ctx.back()) {
            ahead_time += d;
            ahead_cpu += spent_cpu;
            ++n_timed;
        }
        const double cost = spent / t.n_loops;
        loop_cost_s = loop_cost_s == 0.0 ? cost : 0.9 * loop_cost_s + 0.1 * cost;
        batch.store(std::clamp(static_cast<int>(token_target_s / std::max(loop_cost_s, 1.0e-9)), 1,
                               max_batch),
                    std::memory_order_relaxed);
    }

    void worker(Context& c)
    {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            const auto w0 = Clock::now();
            work_cv.wait(lk, [&] { return stopping || n_pending > 0; });
            worker_wait += Clock::now() - w0;
            if (stopping) return;
            const long long s = find_pending();
            if (s < 0) continue;
            search_ahead(lk, c, s);
            ++n_worker;
        }
    }

    // Searches the F loops of token s from `from` on in the serial order on
    // the real state (lock not held), then publishes the state if the
    // search changed it; the record of the trace is written here when one
    // is kept.
    void search_in_order(const Token& t, How how, int from = 0)
    {
        const auto t0 = Clock::now();
        const double c0 = trace_cpu ? thread_cpu_s() : 0.0;
        TricState& tr = main.tr;
        // Every candidate cell the search meets (accepted, duplicate or
        // rejected) leaves its cell here.
        float cand0[7];
        std::copy(tr.tric_candidate, tr.tric_candidate + 7, cand0);
        bool bump = false;
        float lo[7], hi[7]; // the enumeration's own level-1 box
        std::copy(tr.box_lo[1], tr.box_lo[1] + 7, lo);
        std::copy(tr.box_hi[1], tr.box_hi[1] + 7, hi);
        // The verdicts a search ahead found under the state of now, taken
        // where the same candidates come again with the same inputs.
        const bool current = t.version == pub.version;
        tr.verdicts_in = current ? t.verdicts.data() : nullptr;
        tr.n_verdicts_in = current ? static_cast<int>(t.verdicts.size()) : 0;
        tr.next_verdict_in = 0;
        for (int i = from; i < t.n_loops; ++i) {
            std::copy(t.lo[i], t.lo[i] + 7, tr.box_lo[1]);
            std::copy(t.hi[i], t.hi[i] + 7, tr.box_hi[1]);
            tric_f_loop(main);
        }
        tr.verdicts_in = nullptr;
        tr.n_verdicts_in = tr.next_verdict_in = 0;
        std::copy(lo, lo + 7, tr.box_lo[1]);
        std::copy(hi, hi + 7, tr.box_hi[1]);
        if (!same_as(pub, main)) {
            bump = true;
            std::lock_guard<std::mutex> g(m);
            publish();
        }
        const auto spent = Clock::now() - t0;
        commit_time += spent;
        if (!trace_path.empty()) {
            const double cpu = thread_cpu_s() - c0;
            in_order_cpu += cpu;
            ++n_timed;
            record(t, how, std::chrono::duration<double>(spent).count(), cpu,
                   !std::equal(cand0, cand0 + 7, tr.tric_candidate), bump);
        }
    }

    // Publishes the state of the run under a new version (lock held); the
    // finished results of older versions go back to the workers.
    void publish()
    {
        changes.push_back(change_of(pub, main));
        take(pub, main);
        ++pub.version;
        for (long long s = head + 1; s < tail; ++s) {
            Token& o = at(s);
            if (o.state != Tok::done || o.version == pub.version) continue;
            if (carries(o, o.version)) {
                o.version = pub.version;
                ++n_carried;
            } else {
                send_back(o, s);
            }
        }
        if (n_pending > 0) work_cv.notify_all();
    }

    // True when the result of token t, searched under version `from`, is
    // also the result under the current version (lock held; see
    // tric_pool.h).  Without candidates its search read of the published
    // state only the volume ceiling and the known cells near the corners it
    // tested: the ceiling's new threshold must not pass the least bound of
    // its boxes, and no known cell that came, went or changed since may be
    // near those corners.  With candidates all found rejected or
    // duplicates, these hold as well, and the candidates are so again
    // (carries_candidates).
    bool carries(const Token& t, long long from) const
    {
        if (from < 0) return false;
        if (t.dirty && !carries_candidates(t)) return false;
        for (long long v = from; v < pub.version; ++v) {
            const StateChange& ch = changes[static_cast<std::size_t>(v)];
            // A lower ceiling drops a box that passed only when its bound
            // lies below the new threshold (the test is monotone in it).
            if (!ch.ceiling_same && !(ch.ceiling_fell && t.det_max_passed >= ch.det_max_from))
                return false;
            for (std::size_t k = 0; k < ch.cells.size(); k += 6) {
                if (!tric_skips_none(ch.cells.data() + k, t.corner_min, t.corner_max, main.tr.known_tol))
                    return false;
                if (t.dirty && !tric_duplicates_none(ch.directs.data() + k, t.cand_min, t.cand_max))
                    return false;
            }
            if (t.dirty && !ch.judgement_grew) return false;
        }
        return true;
    }

    // The candidates of token t, all found rejected or duplicates, are so
    // again under the current state (with carries' checks of the known
    // cells' direct cells): the count of kept cells and the recorded
    // solutions only grew, and the first pass rejects a cell whatever cells
    // were recorded or kept since (a cell equal to a new solution is
    // rejected too, and one with too few observations is reported
    // unrefined only while fewer than two cells are kept).  Its additions
    // to the known-cell list are entered after the current entries; the
    // list must hold them, and every rejected candidate's passage, as it
    // did.  A token whose search stopped at a cell left to the serial order
    // is not kept.
    bool carries_candidates(const Token& t) const
    {
        return t.resolved && t.n_candidates_from >= 1 && t.left.known_dropped == 0 &&
               pub.n_known + (t.left.n_known - t.keep_from) + 1 <= tric_max_known;
    }

    // Token s goes back to the workers, pending again (lock held).
    void send_back(Token& t, long long s)
    {
        scan_from = std::min(scan_from, s);
        t.state = Tok::pending;
        ++t.sent_back;
        ++n_pending;
        ++n_requeued;
    }

    // What the candidates of a resolved token left of the state, as the
    // serial order's search of the token leaves it: the last candidate's
    // cell, the counts and the known-cell list, and what affpar leaves of
    // the last cell it rejected.  Affpar's working state (run.rec, run.aff,
    // the level-8 lists) is not taken: each call writes it before reading
    // it, and the search writes its level-8 lists before reading them.
    void take_left(const Token& t)
    {
        TricState& tr = main.tr;
        const Token::Left& l = t.left;
        std::copy(l.tric_candidate, l.tric_candidate + 7, tr.tric_candidate);
        main.blnk.cell_a = l.cell_a;
        main.blnk.cell_b = l.cell_b;
        main.blnk.cell_c = l.cell_c;
        std::copy(l.cand_def, l.cand_def + 4, main.ddeeff.cand_def);
        // The entries the candidates added follow those of now (the same
        // entries as at the search unless the token was kept across a
        // change).
        tr.n_candidates += l.n_candidates - t.n_candidates_from;
        const int base = t.keep_from == 0 ? 0 : tr.n_known;
        const int added = std::clamp(l.n_known, 0, tric_max_known) - t.keep_from;
        for (int k = 1; k <= added; ++k) {
            const float* e = t.left_known.data() + 14 * (k - 1);
            std::copy(e, e + 7, tr.known_cells[base + k]);
            std::copy(e + 7, e + 14, tr.known_direct[base + k]);
        }
        tr.n_known = base + added;
        tr.known_dropped += l.known_dropped;
        if (l.n_rejected > 0) {
            affpar_rejected_silently(main, 6);
            tr.verdicts_taken += l.n_rejected;
        }
    }

    void record(const Token& t, How how, double serial_s, double serial_cpu, bool cand, bool bump)
    {
        trace.push_back({static_cast<float>(t.search_s), static_cast<float>(t.search_cpu),
                         static_cast<float>(serial_s), static_cast<float>(serial_cpu), t.n_loops,
                         t.sent_back, t.by, how, cand, bump});
        if (trace.size() >= trace_block) append_trace(false);
    }

    // Appends the records held to the trace file (after this run's header),
    // and at the end of the run its footer.  The trace is a diagnostic file,
    // not a file of the run: one that cannot be written is named in one
    // line on standard error, and this run goes on without it.
    void append_trace(bool end)
    {
        const double w0 = thread_cpu_s();
        std::FILE* f = std::fopen(trace_path.c_str(), "a");
        bool ok = f != nullptr;
        int err = errno;
        if (ok) {
            if (!trace_started)
                std::fprintf(f, "# run %d threads %d\n", main.tr.n_dichotomy_runs, n_threads);
            trace_started = true;
            for (const TraceRecord& r : trace)
                std::fprintf(f, "%d %.7f %.7f %c %.7f %.7f %s %d %d %d\n", r.n_loops, r.search_s,
                             r.search_cpu, r.by, r.serial_s, r.serial_cpu, how_name(r.how),
                             r.cand ? 1 : 0, r.bump ? 1 : 0, r.sent_back);
            if (end) {
                const auto secs = [](Clock::duration d) {
                    return std::chrono::duration<double>(d).count();
                };
                const double cpu = thread_cpu_s();
                write_cpu += cpu - w0;
                std::fprintf(f,
                             "# end run %d tokens %lld wall %.6f in_order %.6f ahead %.6f "
                             "waiting %.6f workers_waiting %.6f cpu %.6f in_order_cpu %.6f "
                             "ahead_cpu %.6f trace_cpu %.6f\n",
                             main.tr.n_dichotomy_runs, n_tokens, secs(Clock::now() - trace_t0),
                             secs(commit_time), secs(ahead_time), secs(commit_wait),
                             secs(worker_wait), cpu - cpu0, in_order_cpu, ahead_cpu,
                             write_cpu + static_cast<double>(n_timed) * clock_read_cpu);
            }
            ok = !std::ferror(f);
            if (!ok) err = errno;
            if (std::fclose(f) != 0 && ok) {
                ok = false;
                err = errno;
            }
        }
        trace.clear();
        if (!end) write_cpu += thread_cpu_s() - w0;
        if (!ok) {
            std::fprintf(stderr,
                         "korvex06: the pool trace %s cannot be written (%s); a diagnostic file, "
                         "the run goes on without it\n",
                         trace_path.c_str(), std::strerror(err));
            trace_path.clear();
        }
    }

    // Commits the oldest token in flight.
    void commit_head()
    {
        std::unique_lock<std::mutex> lk(m);
        Token& t = at(head);
        const bool waits = main.tric_commit_waits;
        for (;;) {
            if (t.state == Tok::pending && !waits) {
                t.state = Tok::running;
                --n_pending;
                lk.unlock();
                search_in_order(t, How::unsearched);
                lk.lock();
                drop_verdicts(t);
                ++n_main_direct;
                ++head;
                return;
            }
            if (t.state == Tok::done) break;
            // The oldest token is still being searched: search a later one
            // meanwhile, or wait.
            const long long s = waits ? -1 : find_pending();
            if (s >= 0) {
                search_ahead(lk, ctx.back(), s);
                ++n_main_ahead;
                continue;
            }
            const auto w0 = Clock::now();
            done_cv.wait(lk);
            commit_wait += Clock::now() - w0;
        }
        const auto t0 = Clock::now();
        if ((!t.dirty || t.resolved) && t.version == pub.version) {
            for (int L = 1; L <= 8; ++L) main.tr.box_count[L] += t.box_count[L];
            if (t.copy_lists != -1) main.npos_ref.copy_lists = t.copy_lists;
            bool bump = false;
            if (t.dirty) {
                take_left(t);
                ++n_replayed;
                if (!same_as(pub, main)) {
                    bump = true;
                    publish();
                }
            }
            ++head;
            const auto spent = Clock::now() - t0;
            commit_time += spent;
            if (!trace_path.empty()) {
                lk.unlock(); // the slot is not reused before the next submit
                const double secs = std::chrono::duration<double>(spent).count();
                record(t, t.dirty ? How::replayed : How::taken, t.dirty ? secs : 0.0,
                       t.dirty ? secs : 0.0, t.dirty != 0, bump);
            }
            return;
        }
        int from = 0;
        if (t.dirty) {
            ++n_redo_dirty;
            if (t.version == pub.version) {
                // The loops before the candidate's stand as searched.
                for (int L = 1; L <= 8; ++L) main.tr.box_count[L] += t.clean_box_count[L];
                if (t.clean_copy_lists != -1) main.npos_ref.copy_lists = t.clean_copy_lists;
                from = t.clean_loops;
                n_loops_kept += from;
            }
        } else {
            ++n_redo_stale;
        }
        t.state = Tok::running;
        lk.unlock();
        search_in_order(t, t.dirty ? How::candidate : How::stale, from);
        lk.lock();
        drop_verdicts(t);
        ++head;
    }

    void submit()
    {
        if (ctx.empty()) start();
        // The slot at(tail) is filled only while fewer than `window` tokens
        // are in flight, so no thread reads it meanwhile.
        while (tail - head >= static_cast<long long>(window)) commit_head();
        Token& t = at(tail);
        std::copy(main.tr.box_lo[1], main.tr.box_lo[1] + 7, t.lo[filling]);
        std::copy(main.tr.box_hi[1], main.tr.box_hi[1] + 7, t.hi[filling]);
        ++filling;
        // The lock is taken only to hand the token on: this thread alone
        // fills the slot and counts its loops.
        if (filling >= batch.load(std::memory_order_relaxed) || filling == max_batch) {
            std::lock_guard<std::mutex> g(m);
            publish_tail();
        }
    }

    // Hands the token being filled to the workers (lock held).
    void publish_tail()
    {
        Token& t = at(tail);
        t.n_loops = filling;
        t.state = Tok::pending;
        t.search_s = 0.0;
        t.search_cpu = 0.0;
        t.by = '-';
        t.sent_back = 0;
        t.late = 0;
        filling = 0;
        ++tail;
        ++n_pending;
        ++n_tokens;
        work_cv.notify_one();
    }

    void finish()
    {
        if (ctx.empty()) return;
        {
            std::lock_guard<std::mutex> g(m);
            if (filling > 0) publish_tail();
        }
        while (head < tail) commit_head();
        if (!trace_path.empty()) append_trace(true);
        if (n_tokens > 0 && std::getenv("KORVEX06_POOL_STATS")) {
            std::fprintf(stderr,
                         "triclinic pool: %d threads, %lld tokens: %lld by workers, %lld by the "
                         "commit thread ahead, %lld in order (%lld with candidates, %lld stale, "
                         "%lld sent back, %lld of them when searched across a change; %lld F loops "
                         "before candidates taken as searched); "
                         "commit thread in order %.3f s, waiting %.3f s; workers waiting %.3f s; "
                         "%lld tokens with candidates taken whole; "
                         "%lld rejections found ahead taken; "
                         "%lld results kept across a change\n",
                         n_threads, n_tokens, n_worker, n_main_ahead,
                         n_main_direct + n_redo_dirty + n_redo_stale, n_redo_dirty, n_redo_stale,
                         n_requeued, n_late, n_loops_kept, std::chrono::duration<double>(commit_time).count(),
                         std::chrono::duration<double>(commit_wait).count(),
                         std::chrono::duration<double>(worker_wait).count(), n_replayed,
                         main.tr.verdicts_taken - verdicts_taken0, n_carried);
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> g(m);
            stopping = true;
        }
        work_cv.notify_all();
        for (std::thread& th : threads) th.join();
        threads.clear();
    }
};

TricPool::TricPool(Run& run, int n_threads) : impl_(std::make_unique<Impl>(run, n_threads)) {}

TricPool::~TricPool() { impl_->stop(); }

void TricPool::submit() { impl_->submit(); }

void TricPool::finish() { impl_->finish(); }

} // namespace korvex
