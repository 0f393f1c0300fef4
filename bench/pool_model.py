#!/usr/bin/env python3
"""Model of the triclinic pool on many cores, from a per-token trace.

A discrete-event simulation of N threads: N - 1 workers and the one thread
that enumerates the tokens and commits them in the serial order, with the
rules of src/triclinic/tric_pool.cpp:

- at most 256 N tokens in flight; the enumerating thread commits the oldest
  one before it hands on a new one past that;
- a worker takes the first pending token (from the oldest in flight) and
  searches it under the published version of the moment;
- to commit the oldest token, the commit thread searches it itself in the
  serial order if nobody has taken it; waits if it is being searched,
  searching the first pending token ahead meanwhile if there is one; takes
  a finished result as it is when the search met no candidate cell and ran
  under the current version, and also, at the cost of taking what its
  candidates left of the state, when every candidate it met was found
  rejected or a duplicate ahead (a token the trace names "replayed");
  otherwise it searches the token again in the serial order (in the
  program, from the F loop that met the candidate when the version is
  current, with the verdicts found ahead: the traced in-order seconds are
  those);
- a search in the serial order that changes the published state (a new
  version) sends the finished tokens of older versions back to the workers;
  a token being searched meanwhile finishes under its older version: it
  goes back to the workers too unless it is the oldest token (then it is
  searched again at its commit), and a worker takes such a token only when
  no other token is pending.

Costs come from a trace of the program (KORVEX06_POOL_TRACE=FILE, see
src/triclinic/tric_pool.h), best one of two threads: per token, a search
ahead costs its traced search seconds (its in-order seconds if nobody
searched it ahead); a search in the serial order costs its traced in-order
seconds, or, for a token whose worker result was taken, its search seconds
(and a replayed token, taken at its traced seconds of the commit, costs its
search seconds when it is searched in the serial order).
The seconds are the searching thread's processor seconds (--clock cpu, the
default: each thread on a core of its own, whatever else the traced machine
ran), or wall-clock seconds (--clock wall: the traced run's own pace, to
compare with runs measured on the same busy machine).
Whether a token meets a candidate cell (CAND) and whether its commit
changes the state (BUMP) are facts of the serial order, the same at every
thread count.  The commit thread's other time in a run (enumerating the
level-1 boxes, handing tokens on, taking results, and with the wall clock
its waits for the pool's lock: the run's seconds less its in-order, ahead
and waiting seconds) is spread evenly over its tokens.  The workers' waits
for the lock are not modelled: the model has one core per thread and a lock
that is never held long.  The triclinic stage outside the pool (--stage
gives the traced run's stage seconds, less the wall-clock seconds of its
pool runs) is taken as serial.

Usage:
    bench/pool_model.py TRACE [--stage SECONDS] [--clock cpu|wall] [--threads 1,2,4,...]

Prints, per thread count, the predicted seconds of the pool (and of the
stage with --stage), the speed-up over one thread, how the commit thread
spent its time, and what bounds the speed-up: the serial share (searches
in the serial order and the enumeration), the waiting for the oldest token
while the window of tokens in flight is full, or the number of tokens (the
end of a run, when there are fewer tokens left than threads can take).
"""
import argparse
import heapq
import sys

PENDING, RUNNING, DONE = 0, 1, 2
WINDOW_PER_THREAD = 256


class Run:
    """One dichotomy run of the trace: per-token costs and facts."""

    def __init__(self, threads, clock):
        self.threads = threads
        self.clock = clock
        self.search = []   # seconds of a search ahead
        self.serial = []   # seconds of a search in the serial order
        self.cand = []     # meets a candidate cell in the serial order
        self.replay = []   # seconds to take it when replayable, else None
        self.bump = []     # its commit changes the published state
        self.how = []
        self.ahead_own = 0.0  # the commit thread's searches ahead, as the token lines say
        self.end = None  # the end line's figures

    def pool_seconds(self):
        """The run's seconds in the pool as traced (wall clock)."""
        return self.end["wall"] if self.end else 0.0

    def enum_cost(self):
        """Commit thread's other seconds per token."""
        n = len(self.search)
        if n == 0 or self.end is None:
            return 0.0
        e = self.end
        # Its waits for the lock are in the rest (wall clock): the model
        # has no lock.  Its time spent on the trace itself (traces that give
        # it) is not work of the pool.
        if self.clock == "cpu":
            rest = e["cpu"] - e["in_order_cpu"] - self.ahead_own
        else:
            rest = e["wall"] - e["in_order"] - self.ahead_own - e["waiting"]
        rest -= e.get("trace_cpu", 0.0)
        return max(rest, 0.0) / n


def parse_trace(lines, clock="wall"):
    """Runs of a trace file (an iterable of lines), with the costs of that
    clock ("wall": seconds, "cpu": processor seconds of the thread);
    ValueError when malformed."""
    runs = []
    cur = None
    for no, line in enumerate(lines, 1):
        f = line.split()
        if not f:
            continue
        if f[0] == "#":
            if len(f) >= 5 and f[1] == "run" and f[3] == "threads":
                cur = Run(int(f[4]), clock)
                runs.append(cur)
            elif len(f) >= 3 and f[1] == "end" and f[2] == "run" and cur is not None:
                try:
                    kv = dict(zip(f[4::2], (float(x) for x in f[5::2])))
                    for k in ("wall", "in_order", "ahead", "waiting", "cpu", "in_order_cpu",
                              "ahead_cpu"):
                        kv[k] = kv[k]
                except (KeyError, ValueError):
                    raise ValueError(f"line {no}: not an end line: {line.rstrip()}") from None
                cur.end = kv
            continue
        try:
            if cur is None or len(f) != 10:
                raise ValueError
            i = 1 if clock == "wall" else 2
            search_s, serial_s = float(f[i]), float(f[i + 3])
            by, how = f[3], f[6]
            cand, bump = int(f[7]), int(f[8])
            if (how not in ("taken", "replayed", "candidate", "stale", "unsearched")
                    or by not in "WA-"):
                raise ValueError
        except ValueError:
            raise ValueError(f"line {no}: not a token line of a run: {line.rstrip()}") from None
        ser = search_s if how in ("taken", "replayed") else serial_s
        cur.replay.append(serial_s if how == "replayed" else None)
        cur.search.append(search_s if search_s > 0.0 else ser)
        if by == "A":
            cur.ahead_own += search_s
        cur.serial.append(ser)
        cur.cand.append(cand != 0)
        cur.bump.append(bump != 0)
        cur.how.append(how)
    return runs


class Result:
    def __init__(self):
        self.time = 0.0
        self.enum = 0.0        # commit thread: enumeration and hand-over
        self.in_order = {"candidate": 0.0, "stale": 0.0, "unsearched": 0.0, "replayed": 0.0}
        self.n_in_order = {"candidate": 0, "stale": 0, "unsearched": 0, "replayed": 0}
        self.ahead = 0.0       # commit thread searching ahead
        self.wait_window = 0.0  # waiting for the oldest token, window full
        self.wait_tokens = 0.0  # waiting at the end of a run: no more tokens
        self.worker_busy = 0.0
        self.n_taken = 0
        self.n_sent_back = 0

    def add(self, o):
        self.time += o.time
        self.enum += o.enum
        for k in self.in_order:
            self.in_order[k] += o.in_order[k]
            self.n_in_order[k] += o.n_in_order[k]
        self.ahead += o.ahead
        self.wait_window += o.wait_window
        self.wait_tokens += o.wait_tokens
        self.worker_busy += o.worker_busy
        self.n_taken += o.n_taken
        self.n_sent_back += o.n_sent_back


def simulate_costs(search, serial, cand, bump, n_threads, enum=0.0, window=None, replay=None):
    """Simulated pool of n_threads on tokens with these costs; a Result.
    replay[t]: seconds to take token t's result when it met candidates that
    were all resolved ahead, None when it is searched again in order."""
    n_tok = len(search)
    if replay is None:
        replay = [None] * n_tok
    if window is None:
        window = WINDOW_PER_THREAD * n_threads
    res = Result()
    state = [PENDING] * n_tok
    version_of = [0] * n_tok
    late = [False] * n_tok  # went back when its search ended under an old version
    sim = {"now": 0.0, "head": 0, "tail": 0, "pending": 0, "scan_from": 0, "version": 0,
           "main_waiting": False, "enumerated": False}
    idle = []      # workers waiting for work
    heap = []      # (time, seq, thread)
    seq = [0]
    threads = []

    def wake(t):
        seq[0] += 1
        heapq.heappush(heap, (sim["now"], seq[0], t))

    def find_pending():
        # The first pending token, the tokens sent back late after all others.
        if sim["pending"] == 0:
            return -1
        s = max(sim["head"], sim["scan_from"])
        first_late = -1
        while s < sim["tail"]:
            if state[s] == PENDING:
                if first_late < 0:
                    sim["scan_from"] = s
                if not late[s] or s == sim["head"]:
                    return s
                if first_late < 0:
                    first_late = s
            s += 1
        return first_late

    def start_ahead(s):
        state[s] = RUNNING
        sim["pending"] -= 1
        return sim["version"]

    def end_ahead(s, v):
        version_of[s] = v
        state[s] = DONE
        if v != sim["version"] and s != sim["head"]:
            # Searched across a change of the state: back to the workers.
            state[s] = PENDING
            late[s] = True
            sim["pending"] += 1
            sim["scan_from"] = min(sim["scan_from"], s)
            res.n_sent_back += 1
            while idle:
                wake(idle.pop())
        if sim["main_waiting"]:
            sim["main_waiting"] = False
            wake(threads[0])

    def in_order_done(t):
        # The search in the serial order changed the state: a new version,
        # finished tokens of older versions go back to the workers.
        if not bump[t]:
            return
        sim["version"] += 1
        v = sim["version"]
        for s in range(sim["head"] + 1, sim["tail"]):
            if state[s] == DONE and version_of[s] != v:
                sim["scan_from"] = min(sim["scan_from"], s)
                state[s] = PENDING
                sim["pending"] += 1
                res.n_sent_back += 1
        if sim["pending"] > 0:
            while idle:
                wake(idle.pop())

    def worker(cell):
        while True:
            while sim["pending"] == 0:
                idle.append(cell[0])
                yield None
            s = find_pending()
            if s < 0:
                continue
            v = start_ahead(s)
            yield search[s]
            res.worker_busy += search[s]
            end_ahead(s, v)

    def commit_head():
        t = sim["head"]
        while True:
            if state[t] == PENDING:
                state[t] = RUNNING
                sim["pending"] -= 1
                yield serial[t]
                res.in_order["unsearched"] += serial[t]
                res.n_in_order["unsearched"] += 1
                in_order_done(t)
                sim["head"] += 1
                return
            if state[t] == DONE:
                break
            s = find_pending()
            if s >= 0:
                v = start_ahead(s)
                yield search[s]
                res.ahead += search[s]
                end_ahead(s, v)
                continue
            sim["main_waiting"] = True
            w0 = sim["now"]
            yield None
            if sim["enumerated"]:
                res.wait_tokens += sim["now"] - w0
            else:
                res.wait_window += sim["now"] - w0
        if (not cand[t] or replay[t] is not None) and version_of[t] == sim["version"]:
            if cand[t]:
                yield replay[t]
                res.in_order["replayed"] += replay[t]
                res.n_in_order["replayed"] += 1
                in_order_done(t)
            else:
                res.n_taken += 1
            sim["head"] += 1
            return
        why = "candidate" if cand[t] else "stale"
        state[t] = RUNNING
        yield serial[t]
        res.in_order[why] += serial[t]
        res.n_in_order[why] += 1
        in_order_done(t)
        sim["head"] += 1

    def main():
        for i in range(n_tok):
            if enum > 0.0:
                yield enum
                res.enum += enum
            while sim["tail"] - sim["head"] >= window:
                yield from commit_head()
            state[i] = PENDING
            sim["tail"] += 1
            sim["pending"] += 1
            if idle:
                wake(idle.pop())
        sim["enumerated"] = True
        while sim["head"] < sim["tail"]:
            yield from commit_head()

    threads.append(main())
    for _ in range(n_threads - 1):
        cell = []
        cell.append(worker(cell))
        threads.append(cell[0])
    for t in threads:
        wake(t)

    main_gen = threads[0]
    while heap:
        now, _, t = heapq.heappop(heap)
        sim["now"] = now
        try:
            d = next(t)
        except StopIteration:
            if t is main_gen:
                break
            continue
        if d is not None:
            seq[0] += 1
            heapq.heappush(heap, (now + d, seq[0], t))
    res.time = sim["now"]
    return res


def simulate(run, n_threads):
    return simulate_costs(run.search, run.serial, run.cand, run.bump, n_threads,
                          enum=run.enum_cost(), replay=run.replay)


def reason(res, n_threads, speedup):
    """What bounds the speed-up at n_threads, in a few words."""
    if n_threads == 1:
        return "-"
    if speedup >= 0.8 * n_threads:
        return "none: the work is shared out"
    t = res.time or 1.0
    shares = {
        "serial share (in-order searches and enumeration)":
            (res.enum + sum(res.in_order.values())) / t,
        "waiting for the oldest token (window full)": res.wait_window / t,
        "number of tokens (end of runs)": res.wait_tokens / t,
    }
    name = max(shares, key=shares.get)
    return f"{name}: {100.0 * shares[name]:.0f} % of the time"


def predict(runs, threads, stage=None):
    """Rows of the prediction: (threads, pool s, stage s or None, speed-up, Result)."""
    other = None
    if stage is not None:
        walls = sum(r.pool_seconds() for r in runs)
        other = max(stage - walls, 0.0)
    rows = []
    for n in threads:
        tot = Result()
        for r in runs:
            tot.add(simulate(r, n))
        full = tot.time + (other or 0.0)
        rows.append([n, tot.time, full if other is not None else None, tot])
    one = next((row for row in rows if row[0] == 1), None)
    out = []
    for n, t, full, tot in rows:
        ref = (one[2] if other is not None else one[1]) if one else None
        mine = full if other is not None else t
        sp = ref / mine if ref and mine > 0 else None
        out.append((n, t, full, sp, tot))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("trace", help="file written with KORVEX06_POOL_TRACE")
    ap.add_argument("--stage", type=float, default=None,
                    help="the traced run's triclinic-stage seconds (its part outside the "
                         "pool is counted as serial)")
    ap.add_argument("--clock", choices=("wall", "cpu"), default="cpu",
                    help="costs: processor seconds of the thread (cpu, the default: a core "
                         "of its own) or wall-clock seconds (wall: as the traced run was slowed "
                         "by the rest of the machine)")
    ap.add_argument("--threads", default="1,2,4,8,16,32,64",
                    help="thread counts, comma-separated (default 1,2,4,8,16,32,64)")
    a = ap.parse_args(argv)
    try:
        threads = [int(x) for x in a.threads.split(",")]
        if not threads or min(threads) < 1:
            raise ValueError
    except ValueError:
        ap.error("--threads: positive integers separated by commas")
    if 1 not in threads:
        threads = [1] + threads
    try:
        with open(a.trace) as f:
            runs = parse_trace(f, a.clock)
    except (OSError, ValueError) as e:
        print(f"pool_model.py: {a.trace}: {e}", file=sys.stderr)
        return 1
    if not runs:
        print(f"pool_model.py: {a.trace}: no run in the trace", file=sys.stderr)
        return 1
    n_tok = sum(len(r.search) for r in runs)
    traced = sorted({r.threads for r in runs})
    print(f"{a.trace}: {len(runs)} runs, {n_tok} tokens, traced with "
          f"{'/'.join(str(t) for t in traced)} threads; "
          f"searches ahead {sum(sum(r.search) for r in runs):.2f} s, "
          f"in order {sum(sum(s for s, c in zip(r.serial, r.cand) if c) for r in runs):.2f} s "
          f"for the tokens with candidates")
    head = f"{'threads':>7} {'pool (s)':>9}"
    if a.stage is not None:
        head += f" {'stage (s)':>9}"
    head += (f" {'speed-up':>8}  {'commit thread: enum / in order / ahead / waiting (s)':<52}"
             f" reason")
    print(head)
    for n, t, full, sp, tot in predict(runs, threads, a.stage):
        line = f"{n:>7} {t:>9.2f}"
        if a.stage is not None:
            line += f" {full:>9.2f}"
        io = sum(tot.in_order.values())
        split = (f"{tot.enum:.2f} / {io:.2f} ({tot.n_in_order['candidate']} cand, "
                 f"{tot.n_in_order['stale']} stale, {tot.n_in_order['unsearched']} unsearched, "
                 f"{tot.n_in_order['replayed']} replayed)"
                 f" / {tot.ahead:.2f} / {tot.wait_window + tot.wait_tokens:.2f}")
        line += f" {sp:>7.2f}x  {split:<52} {reason(tot, n, sp)}"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
