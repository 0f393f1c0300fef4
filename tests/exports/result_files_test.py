#!/usr/bin/env python3
"""Result files of whole runs (--json --plot) on the bundled examples and on a
fixture with a split line and an impurity line.

NAME.json must validate against docs/korvex06-results.schema.json and agree
with the final report NAME.ord, which the program writes through another
path (the field-notation formatter): the cell, volume and M of every block
rounded as the report prints them, and, line by line, the reflections, the
star marks and the unindexed lines.  NAME.svg must be well-formed XML with one
stick per observed line and, per solution row, one tick per calculated
reflection of the pattern's range (the report's count of calculated lines)
and one mark per unindexed line.

Usage: result_files_test.py PATH_TO_KORVEX06
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from decimal import ROUND_HALF_UP, Decimal

import jsonschema

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = None
SVG = "{http://www.w3.org/2000/svg}"
with open(os.path.join(SOURCE, "docs", "korvex06-results.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)

EXAMPLES = ["ex_aragonite_zero", "ex_baddeleyite_perline", "ex_ceo2", "ex_kyanite",
            "ex_lab6", "ex_rutile", "ex_uranium", "ex_zincite_d"]

# LaB6 with line 3 split in two (both indexed by the single reflection 110:
# a starred pair) and an impurity line at 26.1 degrees (not indexed, its
# nearest reflection shared with a neighbour: starred); cubic to
# orthorhombic searched, two unindexed lines tolerated.
FIXTURE = """fixture: LaB6 with a split line and an impurity line
20 2 1 1 1 1 0 0
5.0 5.0 5.0 50.0 95.0 90.0 125.0
1.540598 0.0 0.0 0.0
0.015 10.0 2 0 0
21.368
26.100
30.386
30.410
37.442
43.509
48.962
53.990
63.213
67.550
71.755
75.855
79.872
83.849
87.787
95.664
99.651
103.659
107.744
111.931
116.243
120.725
130.419
135.796
"""

# Printed direct parameters of each system, in the order of the report.
PRINTED = {
    "cubic": [("A", "a")],
    "tetragonal": [("A", "a"), ("C", "c")],
    "hexagonal": [("A", "a"), ("C", "c")],
    "orthorhombic": [("A", "a"), ("B", "b"), ("C", "c")],
    "monoclinic": [("A", "a"), ("B", "b"), ("C", "c"), ("BETA", "beta")],
    "triclinic": [("A", "a"), ("B", "b"), ("C", "c"), ("ALP", "alpha"), ("BET", "beta"),
                  ("GAM", "gamma")],
}


def read_text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def without_triclinic(text):
    """The input with the triclinic flag (last value of the control line,
    the second line of the bundled files) switched off: runs of a second."""
    lines = text.split("\n")
    lines[1] = re.sub(r"\s1\s*$", " 0", lines[1])
    return "\n".join(lines)


def run(directory, name, *options):
    out = subprocess.run([BINARY, "--console", "--quiet", *options, name], cwd=directory,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    return out.returncode, out.stdout + out.stderr


def printed_equal(value, text):
    """value rounded (halves away from zero) to the decimals of the printed text."""
    places = len(text.split(".")[1]) if "." in text else 0
    got = Decimal(repr(value)).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    return got == Decimal(text)


def read_ord(path):
    """Solutions of a final report: per solution, its blocks (pass over the
    search's lines, then pass over all lines); a block holds its printed
    parameters, M, the count of calculated lines and its table rows."""
    lines = read_text(path).replace("\r\n", "\n").split("\n")
    solutions = []
    for line in lines:
        if "SOLUTION NUMBER" in line:
            solutions.append([{"text": [], "rows": None}])
        elif not solutions:
            continue
        elif "THE SOLUTION IS NOW USED" in line:
            solutions[-1].append({"text": [], "rows": None})
        else:
            solutions[-1][-1]["text"].append(line)
    for blocks in solutions:
        for b in blocks:
            text = b["text"]
            params = {}
            for t in text:
                if "REDUCED CELL" in t:
                    break
                for key, val in re.findall(r"\b(A|B|C|BETA|ALP|BET|GAM|VOLUME|VOL)=\s*(-?[\d.]+)", t):
                    params.setdefault(key, val)
            b["params"] = params
            m = [re.search(r"1\.- M\(\s*\d+\) =\s*(\S+)", t) for t in text]
            b["M"] = next(x.group(1) for x in m if x)
            b["n_calc"] = next(int(t.split("=")[1]) for t in text if "LINES CALCULATED" in t)
            start = next(i for i, t in enumerate(text) if "DOBS" in t)
            end = next(i for i, t in enumerate(text) if "* NUMBER OF LINES" in t)
            b["rows"] = [t for t in text[start + 1:end] if t.strip()]
    return solutions


def row_groups(rows):
    """Table rows grouped by observed line: a first row and its continuation
    rows (further reflections, with blanks where d observed stands)."""
    groups = []
    for r in rows:
        unindexed = r.startswith("*(") or r.startswith(" (")
        continuation = not unindexed and not r.startswith(" *") and r[13:24].strip() == ""
        hkl = tuple(int(x) for x in r[2:13].split())
        if continuation:
            groups[-1]["hkl"].append(hkl)
        else:
            groups.append({"row": r, "unindexed": unindexed, "star": r.startswith(" *") or
                           r.startswith("*("), "hkl": [hkl]})
    return groups


class ResultFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="korvex_results_")
        cls.runs = {}
        for name in EXAMPLES:
            text = read_text(os.path.join(SOURCE, "examples", name + ".kvx"))
            cls.runs[name] = without_triclinic(text)
        cls.runs["fixture"] = FIXTURE
        cls.status = {}
        for name, text in cls.runs.items():
            with open(os.path.join(cls.tmp, name + ".kvx"), "w") as f:
                f.write(text)
            cls.status[name] = run(cls.tmp, name + ".kvx", "--json", "--plot")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def files(self, name):
        base = os.path.join(self.tmp, name)
        status, output = self.status[name]
        self.assertEqual(status, 0, output)
        with open(base + ".json") as f:
            doc = json.load(f)
        return doc, read_ord(base + ".ord"), ET.parse(base + ".svg")

    def test_json_validates_against_the_schema(self):
        validator = jsonschema.Draft202012Validator(SCHEMA)
        for name in self.runs:
            with self.subTest(name):
                doc, _, _ = self.files(name)
                errors = [e.message for e in validator.iter_errors(doc)]
                self.assertEqual(errors, [])
                # The schema is strict enough to notice a broken document.
                del doc["solutions"]
                doc["input"]["data_kind"] = "theta or so"
                self.assertEqual(len(list(validator.iter_errors(doc))), 2)

    def test_json_solutions_agree_with_the_final_report(self):
        for name in self.runs:
            with self.subTest(name):
                doc, ord_solutions, _ = self.files(name)
                self.assertEqual(len(doc["solutions"]), len(ord_solutions))
                self.assertEqual(len(doc["input"]["lines"]), len(doc["passes"][0]["lines"]))
                for sol, blocks in zip(doc["solutions"], ord_solutions):
                    json_blocks = [sol["search_lines"]] + ([sol["all_lines"]] if sol["all_lines"] else [])
                    self.assertEqual(len(json_blocks), len(blocks), sol["rank"])
                    for jb, ob in zip(json_blocks, blocks):
                        self.check_block(sol, jb, ob)

    def check_block(self, sol, jb, ob):
        where = "solution %d" % sol["rank"]
        for key, field in PRINTED[sol["system"]]:
            self.assertTrue(printed_equal(jb["cell"][field], ob["params"][key]),
                            "%s %s: %r vs %s" % (where, key, jb["cell"][field], ob["params"][key]))
        volume = ob["params"].get("VOLUME", ob["params"].get("VOL"))
        self.assertTrue(printed_equal(jb["volume"], volume), where)
        # With more than 20 indexed lines the pass over all lines prints M(20)
        # first.
        m = jb["M20"] or jb["M"]
        self.assertTrue(printed_equal(m["value"], ob["M"]), "%s M %r vs %s" % (where, m["value"], ob["M"]))
        self.assertEqual(jb["reflections_calculated"], ob["n_calc"], where)
        groups = row_groups(ob["rows"])
        self.assertEqual(len(groups), len(jb["lines"]), where)
        for g, line in zip(groups, jb["lines"]):
            lw = "%s line %d" % (where, line["line"])
            self.assertEqual(line["indexed"], not g["unindexed"], lw)
            self.assertEqual(line["star"], g["star"], lw)
            if line["indexed"]:
                self.assertEqual([(r["h"], r["k"], r["l"]) for r in line["reflections"]], g["hkl"], lw)
                self.assertTrue(printed_equal(line["d_obs"], g["row"][13:23].strip()), lw)
                self.assertTrue(printed_equal(line["two_theta_obs"], g["row"][42:51].strip()), lw)
            else:
                n = line["nearest"]
                self.assertEqual([(n["h"], n["k"], n["l"])], g["hkl"], lw)

    def test_first_solution_and_marks_of_the_fixture(self):
        doc, ord_solutions, _ = self.files("fixture")
        first = doc["solutions"][0]
        self.assertEqual(first["system"], "cubic")
        self.assertAlmostEqual(first["search_lines"]["cell"]["a"], 4.1569, delta=0.0005)
        lines = first["search_lines"]["lines"]
        # Lines 3 and 4 share 110 and are starred; line 2 is not indexed.
        self.assertEqual([l["line"] for l in lines if l["star"] and l["indexed"]], [3, 4])
        self.assertEqual([(r["h"], r["k"], r["l"]) for r in lines[2]["reflections"]], [(1, 1, 0)])
        self.assertFalse(lines[1]["indexed"])
        self.assertEqual(lines[1]["reflections"], [])
        self.assertIn("nearest", lines[1])
        self.assertEqual(first["search_lines"]["lines_unindexed"], 2)

    def test_svg_sticks_ticks_and_marks(self):
        for name in self.runs:
            with self.subTest(name):
                doc, ord_solutions, tree = self.files(name)
                lines = list(tree.iter(SVG + "line"))
                sticks = [e for e in lines if e.get("class") == "obs"]
                self.assertEqual(len(sticks), len(doc["input"]["lines"]))
                rows = [g for g in tree.iter(SVG + "g") if g.get("class") == "solution"]
                self.assertEqual(len(rows), min(5, len(doc["solutions"])))
                for g, sol, blocks in zip(rows, doc["solutions"], ord_solutions):
                    ticks = [e for e in g.iter(SVG + "line") if e.get("class") == "calc"]
                    marks = [e for e in g.iter(SVG + "line") if e.get("class") == "unindexed"]
                    drawn = sol["all_lines"] or sol["search_lines"]
                    if sol["all_lines"]:
                        # Every reflection up to the last line's tolerance:
                        # the calculated lines of the pass over all lines.
                        self.assertEqual(len(ticks), blocks[-1]["n_calc"], sol["rank"])
                    else:
                        # The search's lines end at the last indexed line.
                        self.assertGreaterEqual(len(ticks), blocks[0]["n_calc"], sol["rank"])
                    self.assertEqual(len(marks), sum(1 for l in drawn["lines"] if not l["indexed"]))
                    # Ticks lie within the picture's axis.
                    xs = [float(e.get("x1")) for e in ticks + sticks]
                    self.assertTrue(all(30 <= x <= 970 for x in xs), name)

    def test_result_file_that_cannot_be_written_ends_in_error(self):
        for ext in (".json", ".lat"):
            with self.subTest(ext):
                blocked = os.path.join(self.tmp, "blocked" + ext)
                os.makedirs(os.path.join(blocked, "fixture" + ext))
                with open(os.path.join(blocked, "fixture.kvx"), "w") as f:
                    f.write(FIXTURE)
                status, output = run(blocked, "fixture.kvx", "--json", "--plot")
                self.assertEqual(status, 1, output)
                self.assertIn("Error in writing", output)
                self.assertIn("fixture" + ext, output)
                # The other result files and the reports are still written.
                for other in (".json", ".lat", ".svg", ".ord", ".ucp"):
                    if other != ext:
                        self.assertTrue(os.path.isfile(os.path.join(blocked, "fixture" + other)), other)

    # The lattice of each example's true cell (its .expect file, from the
    # International Tables' lattice of its space group), and a group of that
    # space group among the top extinction symbols.
    TRUE_LATTICES = {
        "ex_aragonite_zero": ("oP", "P b n m"),   # Pmcn in the axes the search reports
        "ex_baddeleyite_perline": ("mP", "P 1 21/a 1"),  # P21/c with a and c exchanged
        "ex_ceo2": ("cF", "F m -3 m"),
        "ex_lab6": ("cP", "P m -3 m"),
        "ex_rutile": ("tP", "P 42/m n m"),
        "ex_uranium": ("oC", "C m c m"),
        "ex_zincite_d": ("hP", "P 63 m c"),
    }

    def test_lattice_of_the_rank_1_solution(self):
        for name, (bravais, group) in self.TRUE_LATTICES.items():
            with self.subTest(name):
                doc, _, _ = self.files(name)
                lat = doc["solutions"][0]["lattice"]
                self.assertEqual(lat["bravais_lattice"], bravais)
                self.assertTrue(any(group in g["space_groups"] for g in lat["top_groups"]),
                                lat["top_groups"])
                self.assertEqual(lat["top_groups"][0]["violations"], 0)
                with open(os.path.join(self.tmp, name + ".lat")) as f:
                    text = f.read()
                first = text.split(" SOLUTION NUMBER   2 /")[0]
                self.assertIn("Bravais lattice    " + bravais, first)
        # The C-centred cell alpha-uranium's expect file names, whatever the
        # order of the axes the search reported.
        doc, _, _ = self.files("ex_uranium")
        conv = doc["solutions"][0]["lattice"]["conventional_cell"]
        for key, value in (("a", 2.8537), ("b", 5.8695), ("c", 4.9548)):
            self.assertAlmostEqual(conv[key], value, delta=0.005)

    def test_no_lattice_leaves_out_the_analysis_and_nothing_else(self):
        bare = os.path.join(self.tmp, "bare")
        os.makedirs(bare, exist_ok=True)
        with open(os.path.join(bare, "fixture.kvx"), "w") as f:
            f.write(FIXTURE)
        status, output = run(bare, "fixture.kvx", "--json", "--plot", "--no-lattice")
        self.assertEqual(status, 0, output)
        self.assertFalse(os.path.exists(os.path.join(bare, "fixture.lat")))
        with open(os.path.join(bare, "fixture.json")) as f:
            doc = json.load(f)
        self.assertTrue(all("lattice" not in s for s in doc["solutions"]))
        svg = ET.parse(os.path.join(bare, "fixture.svg"))
        self.assertEqual([g for g in svg.iter(SVG + "g") if g.get("class") == "reflection"], [])
        self.assertNotIn("L A T T I C E S", output)
        # The window with the analysis holds the same lines and one block
        # more, after the summary.
        _, with_lattice = self.status["fixture"]
        def masked(text, folder):
            return re.sub(r"\d+\.\d+ SEC", "SEC", text.replace(folder, "DIR")).splitlines()

        plain, full = masked(output, bare), masked(with_lattice, self.tmp)
        start = next(i for i, l in enumerate(full) if "L A T T I C E S" in l)
        end = start + 4 + len(doc["solutions"])
        self.assertEqual(full[:start] + full[end:], plain)
        for ext in (".ind", ".ord", ".ucp"):
            self.assertEqual(masked(read_text(os.path.join(bare, "fixture" + ext)), bare),
                             masked(read_text(os.path.join(self.tmp, "fixture" + ext)), self.tmp), ext)

    def test_other_files_do_not_change_with_the_options(self):
        plain = os.path.join(self.tmp, "plain")
        os.makedirs(plain, exist_ok=True)
        with open(os.path.join(plain, "fixture.kvx"), "w") as f:
            f.write(FIXTURE)
        status, output = run(plain, "fixture.kvx")
        self.assertEqual(status, 0, output)
        self.assertFalse(os.path.exists(os.path.join(plain, "fixture.json")))
        self.assertFalse(os.path.exists(os.path.join(plain, "fixture.svg")))

        def masked(path):
            text = re.sub(r"\d+\.\d+ SEC", "SEC", read_text(path))
            return text.replace(plain, "DIR").replace(self.tmp, "DIR")

        for ext in (".ind", ".ord", ".ucp"):
            self.assertEqual(masked(os.path.join(plain, "fixture" + ext)),
                             masked(os.path.join(self.tmp, "fixture" + ext)), ext)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
