#!/usr/bin/env python3
"""bench/pool_model.py: the simulated pool on hand-made traces whose times
are worked out by hand below, and a real trace of the program read back.

Usage: pool_model_test.py PATH_TO_KORVEX06
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import pool_model  # noqa: E402

BINARY = None
CASE = "gen_tri_2t"  # a triclinic cell in a narrow window: a second or so


def sim(search, serial, cand, bump, threads, enum=0.0):
    return pool_model.simulate_costs(search, serial, cand, bump, threads, enum=enum)


class HandMadeTraces(unittest.TestCase):
    def test_equal_clean_tokens_share_out(self):
        # 8 tokens of 1 s, none with a candidate: the commit thread searches
        # the first in order, then searches ahead like a worker; every
        # result of the current version is taken.  8 / N seconds.
        for n, expect in ((1, 8.0), (2, 4.0), (4, 2.0), (8, 1.0)):
            with self.subTest(threads=n):
                r = sim([1.0] * 8, [1.0] * 8, [False] * 8, [False] * 8, n)
                self.assertAlmostEqual(r.time, expect)
                self.assertEqual(r.n_sent_back, 0)
                self.assertEqual(r.n_taken + sum(r.n_in_order.values()), 8)
                self.assertEqual(r.n_in_order["candidate"] + r.n_in_order["stale"], 0)

    def test_enumeration_is_serial(self):
        # 0.5 s to enumerate each token, 1 s to search it: with 8 threads the
        # last token is handed on at 4 s and searched by 5 s.
        r = sim([1.0] * 8, [1.0] * 8, [False] * 8, [False] * 8, 8, enum=0.5)
        self.assertAlmostEqual(r.time, 5.0)
        self.assertAlmostEqual(r.enum, 4.0)

    def test_candidate_in_the_middle_is_searched_again_in_order(self):
        # Token 4 meets a candidate: its search ahead stops there (0.5 s),
        # its search in the serial order takes 3 s.  With 8 threads the
        # commit thread searches token 0 (0-1 s), the 7 workers tokens 1-7
        # (done by 1 s); tokens 1-3 are taken, token 4 searched in order
        # (1-4 s), tokens 5-7 taken: 4 s.  One thread: 7 + 3 s.
        search = [1.0] * 8
        serial = [1.0] * 8
        search[4], serial[4] = 0.5, 3.0
        cand = [i == 4 for i in range(8)]
        r = sim(search, serial, cand, [False] * 8, 8)
        self.assertAlmostEqual(r.time, 4.0)
        self.assertEqual(r.n_in_order["candidate"], 1)
        self.assertEqual(r.n_taken, 6)
        self.assertAlmostEqual(sim(search, serial, cand, [False] * 8, 1).time, 10.0)

    def test_candidates_resolved_ahead_are_taken_at_their_replay_cost(self):
        # As above, but every candidate of token 4 was found rejected ahead:
        # its result is taken at 0.1 s (1-1.1 s), the rest taken: 1.1 s.  One
        # thread searches every token in order: 7 + 3 s.
        search = [1.0] * 8
        serial = [1.0] * 8
        search[4], serial[4] = 0.5, 3.0
        cand = [i == 4 for i in range(8)]
        replay = [0.1 if i == 4 else None for i in range(8)]
        r = pool_model.simulate_costs(search, serial, cand, [False] * 8, 8, replay=replay)
        self.assertAlmostEqual(r.time, 1.1)
        self.assertEqual(r.n_in_order["replayed"], 1)
        self.assertEqual(r.n_in_order["candidate"], 0)
        r1 = pool_model.simulate_costs(search, serial, cand, [False] * 8, 1, replay=replay)
        self.assertAlmostEqual(r1.time, 10.0)

    def test_state_change_sends_finished_tokens_back(self):
        # Token 1 meets a candidate that changes the state (a new version):
        # 8 threads, token 0 in order 0-1 s, workers finish tokens 1-7 by
        # 1 s under version 0; token 1 searched in order 1-3 s; at 3 s the
        # six finished tokens 2-7 go back.  The commit thread reaches token 2
        # pending and searches it in order (3-4 s) while the workers search
        # 3-7 again (3-4 s), whose results are then taken: 4 s.
        search = [1.0] * 8
        serial = [1.0] * 8
        search[1], serial[1] = 0.5, 2.0
        cand = [i == 1 for i in range(8)]
        bump = [i == 1 for i in range(8)]
        r = sim(search, serial, cand, bump, 8)
        self.assertAlmostEqual(r.time, 4.0)
        self.assertEqual(r.n_sent_back, 6)
        self.assertEqual(r.n_in_order, {"candidate": 1, "stale": 0, "unsearched": 2, "replayed": 0})
        self.assertEqual(r.n_taken, 5)

    def test_token_searched_across_a_state_change_is_stale(self):
        # 3 threads, tokens 0 and 1 of 1 s, token 2 of 4 s.  The commit
        # thread searches token 0 in order (0-1 s), a worker token 1 (0-1 s),
        # the other token 2 (0-4 s, version 0).  Token 1 meets a candidate
        # and changes the state (in order 1-3 s): token 2, still being
        # searched, is not sent back but is stale at its commit and searched
        # again in order (4-8 s).
        r = sim([1.0, 1.0, 4.0], [1.0, 2.0, 4.0], [False, True, False], [False, True, False], 3)
        self.assertAlmostEqual(r.time, 8.0)
        self.assertEqual(r.n_in_order, {"candidate": 1, "stale": 1, "unsearched": 1, "replayed": 0})
        self.assertEqual(r.n_sent_back, 0)

    def test_token_searched_across_a_state_change_goes_back_unless_oldest(self):
        # 3 threads.  The commit thread searches token 0 in order (0-1 s); the
        # workers search tokens 1 and 2 (0-0.5 s), then one takes token 3
        # (0.5-3.5 s, version 0).  Token 1 meets a candidate that changes the
        # state (in order 1-2 s): token 2, finished, goes back and the commit
        # thread searches it in order (2-6 s, a candidate that changes
        # nothing).  Token 3 ends at 3.5 s under the old version while token
        # 2 is the oldest: it goes back, and its worker searches it again
        # (3.5-6.5 s, version 1), whose result is taken: 6.5 s.  Searched
        # again at its commit it would end at 6 + 3 = 9 s.
        search = [1.0, 0.5, 0.5, 3.0]
        serial = [1.0, 1.0, 4.0, 3.0]
        cand = [False, True, True, False]
        bump = [False, True, False, False]
        r = sim(search, serial, cand, bump, 3)
        self.assertAlmostEqual(r.time, 6.5)
        self.assertEqual(r.n_in_order, {"candidate": 1, "stale": 0, "unsearched": 2, "replayed": 0})
        self.assertEqual(r.n_sent_back, 2)
        self.assertEqual(r.n_taken, 1)

    def test_tokens_sent_back_late_come_after_other_pending_tokens(self):
        # 3 threads, searches ahead 1, 0.5, 2, 1, 2 s.  The commit thread
        # searches token 0 in order (0-2 s); the workers search token 1
        # (0-0.5), 3 (0.5-1.5), 4 (1.5-3.5) and 2 (0-2), all under version 0.
        # At 2 s token 0 changes the state: the finished tokens 1 and 3 go
        # back, the commit thread searches token 1 in order (2-4 s), and
        # token 2 ends under the old version and goes back late.  Its worker
        # takes token 3 first (2-3 s), then token 2 (3-5 s); token 4 ends at
        # 3.5 s under the old version, goes back and is searched again
        # (3.5-5.5 s).  Tokens 2-4 are taken: 5.5 s.  Were token 2 taken
        # first (2-4 s), the worker freed at 3.5 s would take token 3
        # (3.5-4.5 s) and the commit thread, free at 4 s, token 4 ahead
        # (4-6 s): 6 s.
        search = [1.0, 0.5, 2.0, 1.0, 2.0]
        serial = [2.0, 2.0, 3.0, 3.0, 3.0]
        cand = [True, False, False, False, False]
        r = sim(search, serial, cand, cand, 3)
        self.assertAlmostEqual(r.time, 5.5)
        self.assertEqual(r.n_sent_back, 4)
        self.assertEqual(r.n_in_order, {"candidate": 0, "stale": 0, "unsearched": 2, "replayed": 0})
        self.assertEqual(r.n_taken, 3)

    def test_window_of_tokens_in_flight(self):
        # 0.1 s to enumerate a token, 1 s to search it, 8 threads.  A worker
        # takes token i as it is handed on, at 0.1 (i + 1) s.  With no bound
        # the last is searched 0.8-1.8 s.  With a window of 2 tokens the
        # commit thread, holding tokens 0 and 1 (searched 0.1-1.1 and
        # 0.2-1.2 s), waits to commit token 0 before it hands on token 2
        # (1.1-2.1 s), and so on, two tokens a second: token 7 is searched
        # 3.2-4.2 s.
        args = ([1.0] * 8, [1.0] * 8, [False] * 8, [False] * 8, 8)
        r = pool_model.simulate_costs(*args, enum=0.1)
        self.assertAlmostEqual(r.time, 1.8)
        # The commit thread, done enumerating at 0.8 s, finds the last token
        # not yet taken and searches it ahead itself.
        self.assertAlmostEqual(r.ahead, 1.0)
        self.assertEqual(r.wait_window, 0.0)
        r = pool_model.simulate_costs(*args, enum=0.1, window=2)
        self.assertAlmostEqual(r.time, 4.2)
        self.assertGreater(r.wait_window, 2.0)

    def test_trace_costs_and_enumeration(self):
        # A taken token is searched in order at its search cost; a token
        # nobody searched ahead would be searched ahead at its in-order cost;
        # the commit thread's rest (wall less in order, its own searches ahead
        # as the token lines give them, waiting) is spread over the tokens;
        # wall-clock or processor seconds.
        text = ["# run 1 threads 2\n",
                "3 0.5000000 0.4000000 W 0.0000000 0.0000000 taken 0 0 0\n",
                "1 0.0000000 0.0000000 - 0.2500000 0.2000000 unsearched 0 0 0\n",
                "2 0.1000000 0.0500000 A 0.7500000 0.6000000 candidate 1 1 2\n",
                "# end run 1 tokens 3 wall 2.0 in_order 1.0 ahead 0.2 waiting 0.3 "
                "workers_waiting 0.0 cpu 1.8 in_order_cpu 0.8 ahead_cpu 0.1\n"]
        (run,) = pool_model.parse_trace(text)
        self.assertEqual(run.threads, 2)
        self.assertEqual(run.search, [0.5, 0.25, 0.1])
        self.assertEqual(run.serial, [0.5, 0.25, 0.75])
        self.assertEqual(run.cand, [False, False, True])
        self.assertEqual(run.bump, [False, False, True])
        self.assertAlmostEqual(run.enum_cost(), (2.0 - 1.0 - 0.1 - 0.3) / 3)
        (run,) = pool_model.parse_trace(text, "cpu")
        self.assertEqual(run.search, [0.4, 0.2, 0.05])
        self.assertEqual(run.serial, [0.4, 0.2, 0.6])
        self.assertAlmostEqual(run.enum_cost(), (1.8 - 0.8 - 0.05) / 3)
        # The commit thread's time spent on the trace itself is not work of
        # the pool.
        text[-1] = text[-1].rstrip("\n") + " trace_cpu 0.15\n"
        (run,) = pool_model.parse_trace(text, "cpu")
        self.assertAlmostEqual(run.enum_cost(), (1.8 - 0.8 - 0.05 - 0.15) / 3)
        for bad in (["3 0.5 0.4 W 0.0 0.0 taken 0 0 0\n"],  # no run header
                    ["# run 1 threads 2\n", "3 0.5 0.4 W 0.0 0.0 kept 0 0 0\n"],
                    ["# run 1 threads 2\n", "3 0.5 W 0.0 taken 0 0 0\n"],
                    ["# run 1 threads 2\n", "# end run 1 tokens 0 wall x\n"]):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                pool_model.parse_trace(bad)


class RealTrace(unittest.TestCase):
    """A short run with 2 threads writes a trace the model reads; the trace
    changes nothing in the run's files; a trace that cannot be written is
    named on standard error and the run goes on."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvex-pool-trace-")
        inputs = os.path.join(cls.tmp, "inputs")
        subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "gen_inputs.py"),
                        "--quick", inputs], check=True, capture_output=True)
        cls.input = os.path.join(inputs, CASE + ".kvx")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_case(self, name, trace):
        d = os.path.join(self.tmp, name)
        os.mkdir(d)
        shutil.copy(self.input, d)
        env = dict(os.environ)
        env.pop("KORVEX06_POOL_TRACE", None)
        if trace is not None:
            env["KORVEX06_POOL_TRACE"] = trace
        p = subprocess.run([BINARY, "--threads", "2", CASE + ".kvx"], cwd=d, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return d, p

    def test_trace_of_a_run_with_two_threads(self):
        trace = os.path.join(self.tmp, "trace.txt")
        d, p = self.run_case("traced", trace)
        self.assertEqual(p.returncode, 0, p.stderr)
        plain, q = self.run_case("plain", None)
        self.assertEqual(q.returncode, 0, q.stderr)
        for ext in (".ucp", ".ord", ".lat"):
            # The summary names the run's folder.
            texts = []
            for folder in (d, plain):
                with open(os.path.join(folder, CASE + ext), newline="") as f:
                    texts.append(f.read().replace(folder, "FOLDER"))
            self.assertEqual(texts[0], texts[1], ext)
        with open(trace) as f:
            lines = f.readlines()
        runs = pool_model.parse_trace(lines)
        self.assertGreater(len(runs), 0)
        ends = [ln.split() for ln in lines if ln.startswith("# end run")]
        self.assertEqual(len(ends), len(runs))
        for run, end in zip(runs, ends):
            self.assertEqual(run.threads, 2)
            self.assertEqual(len(run.search), int(end[end.index("tokens") + 1]))
            # The trace's own cost: at least one clock reading for each
            # search the commit thread timed, less than all its time.
            own = float(end[end.index("trace_cpu") + 1])
            self.assertGreater(own, 0.0)
            self.assertLess(own, float(end[end.index("cpu") + 1]))
            self.assertTrue(all(x >= 0.0 for x in run.search + run.serial))
            # A change of the state comes from a candidate cell met in order.
            self.assertTrue(all(c for c, b in zip(run.cand, run.bump) if b))
            # A result taken as it was met no candidate.
            self.assertFalse(any(c for c, h in zip(run.cand, run.how) if h == "taken"))
        # This input's triclinic cell is found: some token meets it.
        self.assertTrue(any(any(r.cand) for r in runs))
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "pool_model.py"),
                              trace, "--threads", "1,2,64"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"\n\s+64 ")

    def test_trace_that_cannot_be_written(self):
        trace = os.path.join(self.tmp, "no-such-folder", "trace.txt")
        d, p = self.run_case("unwritable", trace)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = [ln for ln in p.stderr.splitlines() if trace in ln]
        self.assertGreater(len(lines), 0, p.stderr)
        self.assertIn("the run goes on", lines[0])
        self.assertTrue(os.path.exists(os.path.join(d, CASE + ".ucp")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: pool_model_test.py PATH_TO_KORVEX06")
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
