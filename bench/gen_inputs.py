#!/usr/bin/env python3
"""Writes synthetic input files for the identity check of bench/compare.sh.

Each input holds the first lines of the powder pattern of a known cell
(Cu K-alpha 1), with one of the variations the reader and the searches treat
differently: 2-theta, d or Q data, one error for all lines or one per line,
an impurity line, a known or an estimated zero-point shift.  The inputs are
fixed (a seeded generator), so two runs of this script write the same files.

    bench/gen_inputs.py DIR            every input, all systems searched
    bench/gen_inputs.py --quick DIR    inputs that end within a second or so:
                                       triclinic search off, or a triclinic
                                       cell in a narrow volume window
"""
import math
import os
import random
import sys

WAVE = 1.540598


def reciprocal_metric(a, b, c, al, be, ga):
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    g = [[a * a, a * b * cg, a * c * cb],
         [a * b * cg, b * b, b * c * ca],
         [a * c * cb, b * c * ca, c * c]]
    det = (g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1])
           - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0])
           + g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]))
    r = [[0.0] * 3 for _ in range(3)]
    r[0][0] = (g[1][1] * g[2][2] - g[1][2] * g[2][1]) / det
    r[0][1] = (g[0][2] * g[2][1] - g[0][1] * g[2][2]) / det
    r[0][2] = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det
    r[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det
    r[1][2] = (g[0][2] * g[1][0] - g[0][0] * g[1][2]) / det
    r[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det
    r[1][0], r[2][0], r[2][1] = r[0][1], r[0][2], r[1][2]
    return r, math.sqrt(det)


def q_values(cell, n_lines, min_gap):
    """The n_lines smallest distinct Q of the cell, lines closer than min_gap
    (in 2-theta degrees) merged."""
    r, vol = reciprocal_metric(*cell)
    qs = []
    for h in range(-8, 9):
        for k in range(-8, 9):
            for l in range(-8, 9):
                if (h, k, l) == (0, 0, 0):
                    continue
                v = (h, k, l)
                q = sum(v[i] * r[i][j] * v[j] for i in range(3) for j in range(3))
                if q * WAVE * WAVE / 4.0 < 0.95:
                    qs.append(q)
    qs.sort()
    out = []
    for q in qs:
        if out and tth(q) - tth(out[-1]) < min_gap:
            continue
        out.append(q)
        if len(out) == n_lines:
            break
    return out, vol


def tth(q):
    return 2.0 * math.degrees(math.asin(WAVE * math.sqrt(q) / 2.0))


# name, cell (a, b, c, alpha, beta, gamma), systems searched (c t h o m tri)
CELLS = [
    ("cub", (4.1562, 4.1562, 4.1562, 90, 90, 90)),
    ("tet", (4.7312, 4.7312, 3.0914, 90, 90, 90)),
    ("hex", (3.2417, 3.2417, 5.1931, 90, 90, 120)),
    ("ort", (4.9612, 5.7418, 7.9653, 90, 90, 90)),
    ("mon", (5.1456, 5.2079, 5.3118, 90, 99.23, 90)),
    ("tri", (5.1225, 5.5381, 6.0442, 84.21, 79.64, 71.88)),
]


def write_input(path, title, flags, cell, variant, rng, vol_window=None):
    qs, vol = q_values(cell, 20, 0.08)
    n = len(qs)
    kind, per_line, impurity, zero = variant
    shift = 0.0
    lines = []
    for q in qs:
        lines.append(q)
    if impurity:
        # A line that the cell does not index, between the 6th and 7th.
        lines.insert(6, 0.5 * (lines[5] + lines[6]) * (1.0 + 0.0007))
    positions = []
    for q in lines:
        t = tth(q)
        if zero:
            shift = 0.04
            t += shift
        t += rng.uniform(-0.004, 0.004)
        if kind == 2:
            x = "%.3f" % t
        elif kind == 3:
            x = "%.5f" % (WAVE / (2.0 * math.sin(math.radians(t / 2.0))))
        else:
            d = WAVE / (2.0 * math.sin(math.radians(t / 2.0)))
            x = "%.6f" % (1.0 / (d * d))
        if per_line:
            x += " %.3f" % (0.010 + 0.001 * rng.randint(0, 8))
        positions.append(x)
    edge = max(cell[:3]) * 1.3
    if vol_window:
        vlo, vhi = vol_window
    else:
        vlo, vhi = math.floor(vol * 0.6), math.ceil(vol * 1.25)
    err = "1.0" if per_line else "0.020"
    n_imp = 1 if impurity else 0
    zopt = {0: "0", 1: "-0.04", 2: "1"}[zero]
    with open(path, "w") as f:
        f.write("%s (generated)\n" % title)
        f.write("%d %d %s\n" % (len(positions), kind, " ".join(str(x) for x in flags)))
        f.write("%.1f %.1f %.1f %.1f %.1f 90.0 125.0\n" % (edge, edge, edge, vlo, vhi))
        f.write("%.6f 0.0 0.0 0.0\n" % WAVE)
        if n_imp or zero:
            f.write("%s 10.0 %d %s 0\n" % (err, n_imp, zopt))
        else:
            f.write("%s 10.0\n" % err)
        for x in positions:
            f.write(x + "\n")


# (data kind, per-line errors, impurity line, zero: 0 none, 1 known, 2 estimated)
VARIANTS = [
    ("2t", (2, False, False, 0)),
    ("d", (3, False, False, 0)),
    ("q", (4, False, False, 0)),
    ("perline", (2, True, False, 0)),
    ("imp", (2, False, True, 0)),
    ("zero", (2, False, False, 1)),
    ("zest", (2, False, False, 2)),
]


def main():
    args = sys.argv[1:]
    quick = False
    if args and args[0] == "--quick":
        quick = True
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        sys.exit(2)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(17)
    for name, cell in CELLS:
        for vname, variant in VARIANTS:
            stem = "gen_%s_%s" % (name, vname)
            if name == "tri":
                if quick and vname not in ("2t", "perline"):
                    continue
                # Triclinic only; in the quick set a narrow window round the
                # true volume keeps the run short.
                flags = [0, 0, 0, 0, 0, 1]
                _, vol = q_values(cell, 20, 0.08)
                window = (math.floor(vol - 6), math.ceil(vol + 6)) if quick else None
                write_input(os.path.join(out, stem + ".kvx"), stem, flags, cell,
                            variant, rng, window)
            else:
                flags = [1, 1, 1, 1, 1, 0 if quick else 1]
                write_input(os.path.join(out, stem + ".kvx"), stem, flags, cell, variant, rng)


if __name__ == "__main__":
    main()
