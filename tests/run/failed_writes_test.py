#!/usr/bin/env python3
"""Writes that fail are never taken for a success.

Whole runs of a small input (cubic to orthorhombic, two solutions) with the
CELREF/Crysfire exports switched on by the settings file and the JSON and SVG
results asked for, under conditions that make writes fail:

- a file-size limit (RLIMIT_FSIZE in the child, SIGXFSZ ignored, so that a
  write past the limit fails with EFBIG) at sizes that cut the working
  report, the final report, the summary file, an export, the results and the
  settings file;
- a file of the run replaced by a directory of the same name;
- a small tmpfs, when the test runs as root and may mount one.

Before each run every file that a run replaces whole (the final report, the
exports, the results, the settings file) holds an older content.  After it:
each such file holds either the complete new content (that of a run without
failures, elapsed times and dates masked) or its older content byte for byte,
never anything else, and no temporary file is left; a file left old or cut
short makes the exit status non-zero, is named by a message with the
system's reason, and has no "has been created" line.

Usage: failed_writes_test.py PATH_TO_KORVEX06
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = None

with open(os.path.join(SOURCE, "tests", "exports", "result_files_test.py")) as f:
    _text = f.read()
_start = _text.index('FIXTURE = """') + len('FIXTURE = """')
FIXTURE = _text[_start:_text.index('"""', _start)]

# The exports come from the settings file; an older settings file is told
# apart from the one the program writes by its first line.
OLD_SETTINGS = ("! an older settings file\n[CRYSFIRE]\ncreate_CRY_input_file=y\n"
                "[RIETLANE]\ncreate_PCR_input_file=n\n")
SETTINGS = "redazer04.ini"
# Files a run replaces whole, and files it writes as it goes.
REPLACED = ["fixture.ord", "fixture_1.cry", "fixture_2.cry", "fixture_korvex_cell.sum",
            "fixture.json", "fixture.svg", "fixture.lat", SETTINGS]
IN_PLACE = ["fixture.ind", "fixture.ucp"]


def old_content(name):
    return OLD_SETTINGS.encode() if name == SETTINGS else ("older " + name + "\n").encode()


def masked(data):
    text = data.decode("latin-1")
    text = re.sub(r"(TIME[^:]*:) *[0-9.]+ *SEC", r"\1 <elapsed> SEC", text)
    text = re.sub(r"[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", "<date>", text)
    text = re.sub(r"(input  file: |output file: |Working directory : ).*/", r"\1<folder>/", text)
    return text


def prepare(directory, older=True):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "fixture.kvx"), "w") as f:
        f.write(FIXTURE)
    for name in REPLACED if older else [SETTINGS]:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(old_content(name))


def run(directory, size_limit=None):
    def child():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))
    env = dict(os.environ)
    env.pop("VISTORAX", None)
    out = subprocess.run([BINARY, "--console", "--quiet", "--json", "--plot", "fixture.kvx"],
                         cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=600, preexec_fn=child, env=env)
    return out.returncode, out.stdout.decode("latin-1"), out.stderr.decode("latin-1")


def read(directory, name):
    path = os.path.join(directory, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class FailedWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvex_writes_")
        ref = os.path.join(cls.tmp, "reference")
        prepare(ref, older=False)
        status, window, errors = run(ref)
        assert status == 0, window + errors
        cls.reference = {name: read(ref, name) for name in REPLACED + IN_PLACE}
        for name, data in cls.reference.items():
            assert data, name
        # The limits below are placed from the sizes of these files.
        cls.sizes = {name: len(data) for name, data in cls.reference.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_run(self, directory, status, window, errors):
        """The invariants of a run whose writes may have failed; returns the
        names of the files that were not written completely."""
        context = f"{directory}: status {status}\n{window}\n{errors}"
        self.assertNotIn(status, (-signal.SIGXFSZ, 128 + signal.SIGXFSZ), context)
        failed = []
        for name in REPLACED:
            data = read(directory, name)
            if data is not None and masked(data) == masked(self.reference[name]):
                continue
            failed.append(name)
            if not os.path.isdir(os.path.join(directory, name)):
                self.assertEqual(data, old_content(name), f"{name} is neither new nor old\n" +
                                 context)
            self.assertNotIn(" ==> " + name + " file has been created", window, context)
        for name in IN_PLACE:
            data = read(directory, name)
            if data is not None and masked(data) == masked(self.reference[name]):
                continue
            failed.append(name)
            self.assertIn(name + ":", errors, context)
        leftovers = [n for n in os.listdir(directory) if n.endswith(".tmp")]
        self.assertEqual(leftovers, [], context)
        if failed:
            self.assertNotEqual(status, 0, context)
            # A file of its own that could not be written is named with the
            # system's reason; the final report of an incomplete working
            # report is left old, and the working report is named.
            for name in failed:
                named = name + ":" in errors or (name == "fixture.ord" and
                                                 "fixture.ind:" in errors)
                if name in ("fixture_1.cry", "fixture_2.cry", "fixture_korvex_cell.sum"):
                    # Not made from a summary file that was cut.
                    named = named or "fixture.ucp:" in errors
                self.assertTrue(named, f"{name} not named\n" + context)
            self.assertRegex(errors, r"Error in writing .*: \w")
        else:
            self.assertEqual(status, 0, context)
        return failed

    def test_file_size_limits(self):
        s = self.sizes
        self.assertLess(s["fixture.ind"], s["fixture.json"])
        limits = {
            # during the working report: the final report, built from it,
            # stays old
            "working report": s["fixture.ind"] - 1000,
            # during the final report
            "final report": s["fixture.ord"] - 1000,
            # during a result file, every other file complete
            "results": (s["fixture.ind"] + s["fixture.json"]) // 2,
            # during the summary file: the exports made from it are not made
            "summary file": s["fixture.ucp"] - 100,
            # during the settings file (and every larger file)
            "settings file": s[SETTINGS] - 10,
        }
        for what, limit in limits.items():
            with self.subTest(what=what, limit=limit):
                directory = os.path.join(self.tmp, "limit_%d" % limit)
                prepare(directory)
                status, window, errors = run(directory, limit)
                failed = self.check_run(directory, status, window, errors)
                # Exactly the files larger than the limit failed, with the
                # final report of a cut working report and the exports of a
                # cut summary file.
                expected = {n for n in REPLACED + IN_PLACE if s[n] > limit}
                if "fixture.ind" in expected:
                    expected.add("fixture.ord")
                if "fixture.ucp" in expected:
                    expected |= {"fixture_1.cry", "fixture_2.cry", "fixture_korvex_cell.sum"}
                self.assertEqual(set(failed), expected, what)
                if what == "settings file":
                    self.assertEqual(read(directory, SETTINGS), OLD_SETTINGS.encode())

    def test_file_replaced_by_a_directory(self):
        # An export and the results: the run goes on and writes the others.
        for name in ["fixture.ord", "fixture_1.cry", "fixture.json"]:
            with self.subTest(name=name):
                directory = os.path.join(self.tmp, "dir_" + name)
                prepare(directory)
                os.remove(os.path.join(directory, name))
                os.makedirs(os.path.join(directory, name, "inside"))
                status, window, errors = run(directory)
                failed = self.check_run(directory, status, window, errors)
                self.assertEqual(failed, [name])
                self.assertTrue(os.path.isdir(os.path.join(directory, name, "inside")))
        self.assertIn(" ==> fixture_2.cry file has been created", window)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to mount")
    def test_small_tmpfs(self):
        mount = os.path.join(self.tmp, "small")
        os.makedirs(mount)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48k", "tmpfs", mount],
                              capture_output=True)
        if done.returncode != 0:
            self.skipTest("tmpfs cannot be mounted here: " + done.stderr.decode().strip())
        try:
            prepare(mount)
            status, window, errors = run(mount)
            failed = self.check_run(mount, status, window, errors)
            self.assertTrue(failed)
            self.assertIn("No space left on device", errors)
        finally:
            subprocess.run(["umount", mount])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
