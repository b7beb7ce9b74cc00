#!/usr/bin/env python3
"""tools/accuracy/plot_accuracy.py on input it must refuse: each case exits
with its code (2 usage, 3 error, as the C++ tools), prints exactly its lines
on stderr (a usage error as zv_accuracy's three: the reason, with the
closest option to a mistyped one, the usage line, where the help is), and
writes no picture. None of them gets as far as matplotlib, so this runs
where it is not installed and never installs it.
"""
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLOT = os.path.join(TOP, "tools", "accuracy", "plot_accuracy.py")
USAGE = [
    "usage: plot_accuracy.py A.csv [B.csv ...] [--det FILE] [--scores FILE] [--title TEXT]",
    "(plot_accuracy.py --help lists every option)",
]

# (arguments, exit code, stderr lines)
CASES = [
    (["missing.csv", "--det", "d.png"], 3, ["plot_accuracy: missing.csv: No such file or directory"]),
    (["ok.csv", "missing.csv", "--scores", "s.png"], 3, ["plot_accuracy: missing.csv: No such file or directory"]),
    (["other.csv", "--det", "d.png"], 3,
     ["plot_accuracy: other.csv: not a CSV of zv_accuracy (set,window,kind,score,accepted)"]),
    (["ok.csv", "--dett", "d.png"], 2, ["plot_accuracy: unknown option --dett (did you mean --det?)"] + USAGE),
    (["--scroes=s.png", "ok.csv"], 2, ["plot_accuracy: unknown option --scroes (did you mean --scores?)"] + USAGE),
    (["ok.csv", "--det", "d.png", "--titel", "x"], 2,
     ["plot_accuracy: unknown option --titel (did you mean --title?)"] + USAGE),
    (["ok.csv", "--zzz", "d.png"], 2, ["plot_accuracy: unknown option --zzz"] + USAGE),
    (["ok.csv"], 2, ["plot_accuracy: name at least one picture: --det FILE and/or --scores FILE"] + USAGE),
    (["ok.csv", "--det"], 2, ["plot_accuracy: --det needs a value"] + USAGE),
    (["--det", "d.png"], 2, ["plot_accuracy: name at least one CSV file of zv_accuracy --csv"] + USAGE),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "ok.csv"), "w") as f:
            f.write("set,window,kind,score,accepted\ns,96x96,genuine,80,1\ns,96x96,impostor,3,0\n")
        with open(os.path.join(folder, "other.csv"), "w") as f:
            f.write("name,value\na,1\n")
        for args, code, lines in CASES:
            done = subprocess.run([sys.executable, PLOT] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
            said = done.stderr.splitlines()
            drawn = sorted(set(os.listdir(folder)) - {"ok.csv", "other.csv"})
            if done.returncode != code or said != lines or done.stdout or drawn:
                failures += 1
                print(f"plot_accuracy: `{' '.join(args)}` exited {done.returncode} (wanted {code}), "
                      f"wrote {drawn or 'nothing'}, printed:")
                print("\n".join("    " + line for line in done.stdout.splitlines() + said))
                print("  wanted on stderr:")
                print("\n".join("    " + line for line in lines))
    if failures:
        print(f"plot_accuracy: {failures} of {len(CASES)} cases wrong")
        return 1
    print(f"plot_accuracy: {len(CASES)} kinds of bad input refused with their exit code and words, nothing drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
