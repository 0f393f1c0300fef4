#!/usr/bin/env python3
"""bench/compare.sh --reference: the first side is read from the runs that
an earlier --keep left, not run again.  Those runs compare identical with a
new run of the same build; a changed report in the reference is found, and a
reference run of another input is not compared.

Usage: compare_reference_test.py PATH_TO_KORVEX06
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "bench", "compare.sh")
BINARY = None
CASE = "gen_tri_2t"  # a triclinic cell in a narrow window: a second or so


def compare(*args):
    p = subprocess.run([SCRIPT, "--quick", "--only", CASE] + list(args),
                       capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class Reference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvex-reference-")
        cls.keep = os.path.join(cls.tmp, "keep")
        status, out = compare("--keep", cls.keep, BINARY, BINARY)
        assert status == 0, out

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def reference_copy(self):
        ref = os.path.join(self.tmp, "ref-%s" % self._testMethodName)
        shutil.copytree(os.path.join(self.keep, "a"), ref)
        return ref

    def test_kept_runs_equal_a_new_run_with_one_and_two_threads(self):
        ref = self.reference_copy()
        for threads in ("1", "2"):
            status, out = compare("--reference", ref, "--threads-b", threads, BINARY)
            self.assertEqual(status, 0, out)
            self.assertRegex(out, CASE + r" .* identical")
            self.assertIn("1 cases, 0 not identical", out)

    def test_a_changed_report_line_is_found(self):
        ref = self.reference_copy()
        ind = os.path.join(ref, CASE, CASE + ".ind")
        # newline="": the reports' line ends stay as the program wrote them.
        with open(ind, newline="") as f:
            text = f.read()
        # One digit of the first figure of merit changed.
        at = text.index("M( ")
        at = text.index(".", at + 8) + 1
        digit = "1" if text[at] != "1" else "2"
        with open(ind, "w", newline="") as f:
            f.write(text[:at] + digit + text[at + 1:])
        status, out = compare("--reference", ref, BINARY)
        self.assertEqual(status, 1, out)
        self.assertIn("DIFFERENT: %s.ind" % CASE, out)

    def test_elapsed_time_lines_do_not_count(self):
        ref = self.reference_copy()
        ind = os.path.join(ref, CASE, CASE + ".ind")
        with open(ind, newline="") as f:
            text = f.read()
        self.assertIn("SEC", text)
        changed = re.sub(r"(TIME[^:\n]*:) *[0-9.]+ *SEC", r"\1   987.654 SEC", text)
        self.assertNotEqual(changed, text)
        with open(ind, "w", newline="") as f:
            f.write(changed)
        status, out = compare("--reference", ref, BINARY)
        self.assertEqual(status, 0, out)

    def test_a_run_of_another_input_is_not_compared(self):
        ref = self.reference_copy()
        kvx = os.path.join(ref, CASE, CASE + ".kvx")
        with open(kvx, "a", newline="") as f:
            f.write("\n")
        status, out = compare("--reference", ref, BINARY)
        self.assertEqual(status, 1, out)
        self.assertIn("NOT COMPARED", out)

    def test_reference_takes_exactly_one_build(self):
        ref = self.reference_copy()
        status, _ = compare("--reference", ref, BINARY, BINARY)
        self.assertEqual(status, 2)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
