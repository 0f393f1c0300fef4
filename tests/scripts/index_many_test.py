#!/usr/bin/env python3
"""scripts/index_many.sh on a folder of quick inputs: one CSV line per pattern
with the best solution of its summary file, every run's files beside its
input, a failing input recorded with its exit status, and the sbatch line
printed when Slurm is not there.

Usage: index_many_test.py PATH_TO_KORVEX06
"""
import csv
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "scripts", "index_many.sh")
BINARY = None
QUICK = ["ex_rutile", "ex_zincite_d", "ex_uranium"]


def read_text(path):
    with open(path) as f:
        return f.read()


def run_script(*args):
    env = dict(os.environ, KORVEX06=BINARY)
    return subprocess.run([SCRIPT, *args], env=env, capture_output=True, text=True, timeout=900)


class IndexMany(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvex_many_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def add_examples(self):
        for name in QUICK:
            lines = read_text(os.path.join(SOURCE, "examples", name + ".kvx")).split("\n")
            # No triclinic search: each run takes a fraction of a second.
            lines[1] = re.sub(r"\s1\s*$", " 0", lines[1])
            with open(os.path.join(self.dir, name + ".kvx"), "w") as f:
                f.write("\n".join(lines))

    def test_three_inputs_three_lines(self):
        self.add_examples()
        out = run_script(self.dir, "2")
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = list(csv.DictReader(io.StringIO(out.stdout)))
        self.assertEqual([r["file"] for r in rows], [n + ".kvx" for n in sorted(QUICK)])
        self.assertEqual(read_text(os.path.join(self.dir, "index_many.csv")), out.stdout)
        for r in rows:
            name = r["file"][:-4]
            self.assertEqual(r["status"], "0", name)
            self.assertGreater(float(r["seconds"]), 0.0)
            for ext in (".ind", ".ord", ".ucp", ".json", ".log"):
                self.assertTrue(os.path.exists(os.path.join(self.dir, name + ext)), name + ext)
            # The best solution by M is the true cell of these three.
            expect = read_text(os.path.join(SOURCE, "examples", name + ".expect")).split()
            cell = [float(r[k]) for k in ("a", "b", "c", "alpha", "beta", "gamma")]
            if name != "ex_uranium":
                self.assertEqual(r["system"], expect[6], name)
                for got, want in zip(cell, expect[:6]):
                    self.assertAlmostEqual(got, float(want), delta=0.002, msg=name)
            self.assertGreater(float(r["M"]), 10.0)
            self.assertEqual(r["N"], "20")

    def test_failing_input_keeps_its_status_and_empty_solution(self):
        with open(os.path.join(self.dir, 'odd, "name".in'), "w") as f:
            f.write("title only\n")
        out = run_script(self.dir, "1")
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = list(csv.DictReader(io.StringIO(out.stdout)))
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0]["file"], 'odd, "name".in')
        self.assertEqual(rows[0]["status"], "1")
        self.assertEqual(rows[0]["system"], "")

    def test_slurm_line_printed_without_slurm(self):
        if shutil.which("sbatch"):
            self.skipTest("Slurm is installed here")
        self.add_examples()
        out = run_script("--slurm", self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("sbatch --array=0-2 ", out.stdout)
        self.assertIn("--array-task", out.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "ex_rutile.ind")))
        # What the array's tasks do on the cluster, one after the other here.
        env = dict(os.environ, KORVEX06=BINARY)
        for task in range(3):
            env["SLURM_ARRAY_TASK_ID"] = str(task)
            done = subprocess.run([SCRIPT, "--array-task", self.dir], env=env,
                                  capture_output=True, text=True, timeout=900)
            self.assertEqual(done.returncode, 0, done.stderr)
        rows = list(csv.DictReader(io.StringIO(run_script("--collect", self.dir).stdout)))
        self.assertEqual([r["status"] for r in rows], ["0", "0", "0"])

    def test_usage_errors(self):
        for args in ([], [self.dir, "zero"], [os.path.join(self.dir, "missing")]):
            self.assertEqual(run_script(*args).returncode, 2, args)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
