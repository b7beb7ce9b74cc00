#!/usr/bin/env python3
"""Writes DETERMINISTIC PLACEHOLDER weight tables for the six networks.

These are NOT trained parameters. They only fill the fixed table layouts so
that the library builds and the forward passes compute finite, repeatable
scores. No test may read finger / non-finger or live / fake accuracy from
them. The training tool overwrites the same files with real tables.

Output: one fragment per network and version in lib/nn/weights/ (see
lib/nn/weights/README.md for the format and the array order):

    nonfinger_120x40a_v0.inc   nonfinger_120x40a_v1.inc   nonfinger_120x40b.inc
    nonfinger_40x40.inc        fakefinger_160x40.inc      fakefinger_80x64.inc
    fakefinger_pair_160x40.inc

Usage:
    gen_placeholder_weights.py [--out DIR]      write the fragments
    gen_placeholder_weights.py --layout         print every table's array list
"""

import argparse
import math
import os
import sys

# ---------------------------------------------------------------- layouts --
# Each table is a list of (array name, float count, kind, fan-in). Kinds:
# "w" convolution or dense weights, "b" bias, "scale"/"mean"/"shift" the three
# arrays of a normalisation (y = (x - mean) * scale + shift).


def _norm(prefix, n):
    return [(prefix + ".scale", n, "scale", 0), (prefix + ".mean", n, "mean", 0),
            (prefix + ".shift", n, "shift", 0)]


def _ghost(prefix, in_ch, half):
    # pointwise [half][in_ch], its normalisation, depthwise [half][3][3], its normalisation
    return ([(prefix + ".pw", half * in_ch, "w", in_ch)] + _norm(prefix + ".pw_bn", half) +
            [(prefix + ".dw", half * 9, "w", 9)] + _norm(prefix + ".dw_bn", half))


def _excite(prefix, ch, hidden):
    # first dense [hidden][ch], second dense [ch][hidden], no biases
    return [(prefix + ".fc1", hidden * ch, "w", ch), (prefix + ".fc2", ch * hidden, "w", hidden)]


def _reduce(prefix, ch):
    return [(prefix + ".dw", ch * 9, "w", 9)] + _norm(prefix + ".bn", ch)


def _dense(prefix, n_in, n_out, norm):
    arrays = [(prefix + ".w", n_out * n_in, "w", n_in), (prefix + ".b", n_out, "b", n_in)]
    if norm:
        arrays += _norm(prefix + ".bn", n_out)
    return arrays


def body_layout():
    """The shared body of the five single-image networks: 77 arrays, 11,856 floats."""
    return (_norm("body.bn0", 8) +
            _ghost("body.g1", 8, 2) + _excite("body.se1", 4, 2) +
            _ghost("body.g2", 4, 4) + _ghost("body.g3", 8, 2) + _reduce("body.r1", 4) +
            _excite("body.se2", 4, 2) + _ghost("body.g4", 4, 4) + _ghost("body.g5", 8, 2) +
            _reduce("body.r2", 4) + _excite("body.se3", 4, 2) + _ghost("body.g6", 4, 4) +
            _dense("body.fc1", 200, 50, True) + _dense("body.fc2", 50, 20, True) +
            _dense("body.fc3", 20, 2, False))


def pair_layout():
    """The pair network: branch 1,284 floats, head 181,402 floats."""
    branch = ([("front.conv1", 36, "w", 9), ("front.conv2", 288, "w", 36)] + _norm("front.bn", 8) +
              _ghost("g1", 8, 4) + _excite("se1", 8, 4) + _ghost("g2", 8, 4) + _ghost("g3", 8, 4) +
              _reduce("r1", 8) + _excite("se2", 8, 4) + _ghost("g4", 8, 4) + _ghost("g5", 8, 4) +
              _reduce("r2", 8) + _excite("se3", 8, 4) + _ghost("g6", 8, 4))
    head = (_dense("head.fc1", 800, 200, True) + _dense("head.fc2", 200, 100, True) +
            _dense("head.fc3", 100, 2, False))
    return branch + head


LAYOUTS = {
    # front conv1 [4][1][5][3], front conv2 [8][4] (1x1)
    "nonfinger_120x40a_v0": [("front.conv1", 60, "w", 15), ("front.conv2", 32, "w", 4)] + body_layout(),
    "nonfinger_120x40a_v1": [("front.conv1", 60, "w", 15), ("front.conv2", 32, "w", 4)] + body_layout(),
    "nonfinger_120x40b": [("front.conv1", 60, "w", 15), ("front.conv2", 32, "w", 4)] + body_layout(),
    # front conv [8][1][3][3]
    "nonfinger_40x40": [("front.conv", 72, "w", 9)] + body_layout(),
    # front conv1 [4][1][5][3], conv2 [8][4][3][1]
    "fakefinger_160x40": [("front.conv1", 60, "w", 15), ("front.conv2", 96, "w", 12)] + body_layout(),
    # front convA [4][1][3][3], convB [4][4][5][3], convC [8][4][5][3]
    "fakefinger_80x64": [("front.convA", 36, "w", 9), ("front.convB", 240, "w", 60),
                         ("front.convC", 480, "w", 60)] + body_layout(),
    "fakefinger_pair_160x40": pair_layout(),
}

EXPECTED_FLOATS = {
    "nonfinger_120x40a_v0": 11948, "nonfinger_120x40a_v1": 11948, "nonfinger_120x40b": 11948,
    "nonfinger_40x40": 11928, "fakefinger_160x40": 12012, "fakefinger_80x64": 12612,
    "fakefinger_pair_160x40": 182686,
}

# ------------------------------------------------------------- placeholder --


class _Rng:
    """xorshift32 seeded from the table name: same output on every machine."""

    def __init__(self, name):
        h = 2166136261
        for ch in name.encode():
            h = ((h ^ ch) * 16777619) & 0xFFFFFFFF
        self.s = h or 1

    def uniform(self):  # [-1, 1)
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return (s / 2147483648.0) - 1.0


def placeholder_values(table):
    rng = _Rng("placeholder/" + table)
    out = []
    for _, count, kind, fan_in in LAYOUTS[table]:
        for _ in range(count):
            u = rng.uniform()
            if kind == "w":
                v = u * (1.5 / math.sqrt(fan_in))
            elif kind == "b":
                v = u * 0.05
            elif kind == "scale":
                v = 1.0 + 0.2 * u
            elif kind == "mean":
                v = 0.05 * u
            else:  # shift
                v = 0.05 * u
            out.append(v)
    return out


def format_fragment(table, values, banner):
    lines = ["// " + line for line in banner] + [
        "// table: %s, %d floats (see lib/nn/weights/README.md for the array order)" % (table, len(values))]
    row = []
    for v in values:
        row.append("%.6ef" % v)
        if len(row) == 8:
            lines.append(", ".join(row) + ",")
            row = []
    if row:
        lines.append(", ".join(row) + ",")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "lib", "nn", "weights"))
    ap.add_argument("--layout", action="store_true", help="print the array list of every table")
    args = ap.parse_args()

    for table, layout in LAYOUTS.items():
        total = sum(c for _, c, _, _ in layout)
        if total != EXPECTED_FLOATS[table]:
            sys.exit("layout of %s has %d floats, expected %d" % (table, total, EXPECTED_FLOATS[table]))

    if args.layout:
        for table, layout in LAYOUTS.items():
            print("## %s (%d arrays, %d floats)" % (table, len(layout), EXPECTED_FLOATS[table]))
            off = 0
            for name, count, _, _ in layout:
                print("%-16s %7d %7d" % (name, off, count))
                off += count
        return

    banner = ["PLACEHOLDER WEIGHTS - NOT TRAINED. Generated by tools/nnweights/gen_placeholder_weights.py",
              "(deterministic pseudo-random values). Replace with the training tool's export."]
    os.makedirs(args.out, exist_ok=True)
    for table in LAYOUTS:
        path = os.path.join(args.out, table + ".inc")
        with open(path, "w", newline="\n") as f:
            f.write(format_fragment(table, placeholder_values(table), banner))
        print("wrote", path)


if __name__ == "__main__":
    main()
