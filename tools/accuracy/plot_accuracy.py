#!/usr/bin/python3
"""Pictures of the accuracy tool's CSV files (zv_accuracy --csv FILE).

    tools/accuracy/plot_accuracy.py A.csv [B.csv ...] --det det.png [--scores scores.png]

--det draws the DET curves of every (set, window) in the files on the
normal-deviate scale (false accepts across, false rejects up), with the
EER zv_accuracy prints (at the threshold where FAR and FRR are closest,
their mean) and the engine's own decision (the operating point) of each
curve marked. --scores draws the genuine and impostor score histograms
of each (set, window) with a logarithmic count axis. Each picture written
is named on a line of its own ("wrote det.png").

Uses Debian's python3-matplotlib; when it is missing the script installs it
with apt-get (as root, or through sudo), saying so in one line that warns
it may take a few minutes and names the log file apt-get's output goes
to, or says how to.

Exit codes, as the accuracy tool's: 0 done, 2 usage (the reason, with the
closest option to a mistyped one, then the usage line), 3 error (a CSV
missing, unreadable or not zv_accuracy's, a picture not written,
python3-matplotlib not installable).
"""
import argparse
import csv
import difflib
import importlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import OrderedDict
from statistics import NormalDist

USAGE = "plot_accuracy.py A.csv [B.csv ...] [--det FILE] [--scores FILE] [--title TEXT]"
OPTIONS = ["--det", "--scores", "--title", "--help"]
USAGE_ERROR, ERROR = 2, 3


def fail(message):
    """An error of the input or the output: exit 3, as the C++ tools."""
    print(f"plot_accuracy: {message}", file=sys.stderr)
    sys.exit(ERROR)


def usage_error(reason):
    """The reason, the usage line and where the whole help is, as
    zv_accuracy says it (the help would scroll the reason away)."""
    print(f"plot_accuracy: {reason}\nusage: {USAGE}\n(plot_accuracy.py --help lists every option)",
          file=sys.stderr)
    sys.exit(USAGE_ERROR)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # argparse's own words, in the tools' words where they have them.
        needs = re.fullmatch(r"argument (--\w+): expected one argument", message)
        if needs:
            message = f"{needs.group(1)} needs a value"
        elif message.startswith("the following arguments are required"):
            message = "name at least one CSV file of zv_accuracy --csv"
        usage_error(message)


def have_matplotlib():
    try:
        import matplotlib  # noqa: F401
        return True
    except ImportError:
        return False


def need_matplotlib():
    if have_matplotlib():
        return
    # Debian installs it for the system interpreter: another python3 (a
    # pyenv one, say) finds it there once it is installed.
    if "/usr/lib/python3/dist-packages" not in sys.path:
        sys.path.append("/usr/lib/python3/dist-packages")
        if have_matplotlib():
            return
    sudo = []
    if os.geteuid() != 0:
        if shutil.which("sudo") is None:
            fail("needs python3-matplotlib: apt-get install python3-matplotlib")
        sudo = ["sudo"]
    # apt-get's output goes to a log, so that the one line here is what the
    # user reads; no question can wait unseen in it.
    apt = sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get"]
    install = apt + ["install", "-y", "-q", "python3-matplotlib"]
    with tempfile.NamedTemporaryFile("w", prefix="plot_accuracy-install-", suffix=".log", delete=False) as log:
        print(f"plot_accuracy: installing Debian's python3-matplotlib and what it needs with apt-get; "
              f"this may take a few minutes (its output: {log.name})", file=sys.stderr)

        def run(command):
            log.flush()
            return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT).returncode

        if run(install) != 0:
            run(apt + ["update", "-q"])
            if run(install) != 0:
                fail(f"could not install python3-matplotlib (apt-get's output: {log.name})")
    # The folder was looked in before the package was there.
    importlib.invalidate_caches()


def read_sets(paths):
    """(set, window) -> {"genuine": [(score, accepted)], "impostor": [...]} in file order."""
    sets = OrderedDict()
    for path in paths:
        try:
            with open(path, newline="") as f:
                rows = csv.DictReader(f)
                if rows.fieldnames is None or not {"set", "window", "kind", "score", "accepted"} <= set(rows.fieldnames):
                    fail(f"{path}: not a CSV of zv_accuracy (set,window,kind,score,accepted)")
                for n, r in enumerate(rows, start=2):
                    if r["kind"] not in ("genuine", "impostor"):
                        fail(f"{path}:{n}: kind is genuine or impostor, not {r['kind']!r}")
                    try:
                        item = (int(r["score"]), r["accepted"] == "1")
                    except ValueError:
                        fail(f"{path}:{n}: the score is not a whole number")
                    sets.setdefault((r["set"], r["window"]), {"genuine": [], "impostor": []})[r["kind"]].append(item)
        except (OSError, UnicodeDecodeError) as e:
            fail(f"{path}: {(e.strerror or e) if isinstance(e, OSError) else 'not text'}")
    if not sets:
        fail("no attempts in the files")
    return sets


def det_points(genuine, impostor):
    """FAR and FRR (fractions) at every score threshold: accepted when score >= t."""
    g = sorted(s for s, _ in genuine)
    i = sorted(s for s, _ in impostor)
    thresholds = sorted(set(g) | set(i) | {max(g + i + [0]) + 1})
    far, frr = [], []
    gi = ii = 0
    for t in thresholds:
        while gi < len(g) and g[gi] < t:
            gi += 1
        while ii < len(i) and i[ii] < t:
            ii += 1
        frr.append(gi / len(g) if g else 0.0)
        far.append((len(i) - ii) / len(i) if i else 0.0)
    return far, frr


def equal_error(genuine, impostor):
    """The EER as zv_accuracy prints it: at the score threshold (0 to 257)
    where FAR and FRR are closest, their mean. Answers (eer, far, frr,
    threshold): the point is drawn at that threshold's (FAR, FRR) on the
    curve, so picture and print are one figure; where the scores jump, the
    two rates there are far apart and the curve crosses FAR = FRR elsewhere."""
    g = [s for s, _ in genuine]
    i = [s for s, _ in impostor]
    best = None
    for t in range(258):
        far = sum(v >= t for v in i) / len(i) if i else 0.0
        frr = sum(v < t for v in g) / len(g) if g else 0.0
        if best is None or abs(far - frr) < best[0]:
            best = (abs(far - frr), (far + frr) / 2, far, frr, t)
    return best[1:]


def dense(far, frr, steps=40):
    """The curve with points between the thresholds, straight in rates, so
    a jump between two scores shows as the line the equal-error point is on."""
    xs, ys = [far[0]], [frr[0]]
    for k in range(1, len(far)):
        for j in range(1, steps + 1):
            w = j / steps
            xs.append(far[k - 1] + w * (far[k] - far[k - 1]))
            ys.append(frr[k - 1] + w * (frr[k] - frr[k - 1]))
    return xs, ys


def operating_point(genuine, impostor):
    far = sum(a for _, a in impostor) / len(impostor) if impostor else 0.0
    frr = sum(not a for _, a in genuine) / len(genuine) if genuine else 0.0
    return far, frr


def pct(x):
    return f"{100 * x:.3g} %"


def save(fig, out, dpi):
    import matplotlib.pyplot as plt

    try:
        fig.savefig(out, dpi=dpi)
    except (OSError, ValueError) as e:  # ValueError: a format matplotlib does not write
        fail(f"{out}: {(e.strerror or e) if isinstance(e, OSError) else e}")
    finally:
        plt.close(fig)


def draw_det(sets, out, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    nd = NormalDist()
    curves = OrderedDict()
    for key, data in sets.items():
        if data["genuine"] and data["impostor"]:
            curves[key] = det_points(data["genuine"], data["impostor"])
    if not curves:
        fail("a DET curve needs both genuine and impostor attempts")
    # The axes reach a little below the smallest rate that is not zero and
    # above the largest below one. A false accept rate of zero cannot be
    # drawn on this scale: it has a column of its own left of the axis, one
    # place in it per curve, so no curve's marks hide another's; the curve's
    # part at no false accept is a dotted line into that column.
    rates = [r for far, frr in curves.values() for r in far + frr if 0 < r < 1]
    for data in sets.values():
        rates += [r for r in operating_point(data["genuine"], data["impostor"]) if 0 < r < 1]
    low = min([0.001] + rates) / 2
    high = 0.6 if max(rates + [0]) <= 0.45 else 0.995
    edge = low * 1.15
    step = 0.2
    column = nd.inv_cdf(low) - step * (len(curves) + 1) / 2

    def z(p):
        return nd.inv_cdf(min(max(p, edge), high))

    def x_of(far, k):
        return column + step * (k - (len(curves) - 1) / 2) if far == 0 else z(far)

    ticks = [t for t in (0.0001, 0.001, 0.01, 0.02, 0.05, 0.1, 0.2, 0.4, 0.6, 0.8, 0.95, 0.99) if low <= t <= high]
    fig, ax = plt.subplots(figsize=(8.5, 8))
    for idx, ((name, window), (far, frr)) in enumerate(curves.items()):
        data = sets[(name, window)]
        colour = f"C{idx % 10}"
        xs, ys = dense(far, frr)
        inside = [(x, y) for x, y in zip(xs, ys) if low <= x <= high and low <= y <= high]
        ax.plot([z(x) for x, _ in inside], [z(y) for _, y in inside], color=colour, lw=1.8,
                label=f"{name} {window}: {len(data['genuine']):,} genuine, {len(data['impostor']):,} impostor attempts")
        zero = [y for x, y in zip(far, frr) if x == 0]
        if zero and inside:
            ax.plot([z(inside[-1][0]), x_of(0, idx)], [z(inside[-1][1]), z(zero[0])], color=colour, lw=1.2, ls=":")
            ax.plot(x_of(0, idx), z(zero[0]), "<", color=colour, ms=8, zorder=3,
                    label=f"    false rejects at no false accept: {pct(zero[0])}")
        eer, efar, efrr, et = equal_error(data["genuine"], data["impostor"])
        same = "" if abs(efar - efrr) < 0.005 else f" = mean of FAR {pct(efar)}, FRR {pct(efrr)} at score >= {et}"
        ax.plot(x_of(efar, idx), z(efrr), "o", color=colour, ms=8, mec="black", zorder=4,
                label=f"    EER (as zv_accuracy prints it): {pct(eer)}{same}")
        ofar, ofrr = operating_point(data["genuine"], data["impostor"])
        ax.plot(x_of(ofar, idx), z(ofrr), "*", color=colour, ms=15, mec="black", zorder=5,
                label=f"    engine's decision: FAR {pct(ofar)}, FRR {pct(ofrr)}")
    lim = (nd.inv_cdf(low), nd.inv_cdf(high))
    ax.set_xlim(column - step * (len(curves) + 1) / 2, lim[1])
    ax.set_ylim(lim)
    ax.axvline(lim[0], color="black", lw=0.8)
    ax.plot(lim, lim, color="grey", lw=0.8, ls="--", label="FAR = FRR")
    ax.set_xticks([column] + [nd.inv_cdf(t) for t in ticks])
    ax.set_yticks([nd.inv_cdf(t) for t in ticks])
    labels = [f"{100 * t:g}" for t in ticks]
    ax.set_xticklabels(["0"] + labels)
    ax.set_yticklabels(labels)
    ax.grid(True, color="#cccccc")
    ax.set_xlabel("false accept rate (%): impostor attempts accepted")
    ax.set_ylabel("false reject rate (%): genuine attempts refused")
    ax.set_title(title or "DET: identification of sensor-sized windows (normal-deviate scale)")
    ax.legend(loc="lower left", fontsize=8, framealpha=0.95)
    fig.tight_layout()
    save(fig, out, 110)


def draw_scores(sets, out, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(sets)
    cols = min(n, 2)
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(6.5 * cols, 4 * rows), squeeze=False)
    for ax, ((name, window), data) in zip(axes.flat, sets.items()):
        scores = [s for s, _ in data["genuine"] + data["impostor"]]
        bins = range(0, max(scores + [1]) + 2)
        for kind, colour in (("impostor", "C3"), ("genuine", "C2")):
            values = [s for s, _ in data[kind]]
            if values:
                ax.hist(values, bins=bins, histtype="stepfilled", alpha=0.45, color=colour, ec=colour,
                        label=f"{kind} ({len(values):,})")
        accepted = [s for s, a in data["genuine"] + data["impostor"] if a]
        if accepted:
            ax.axvline(min(accepted) - 0.5, color="black", ls="--", lw=1,
                       label=f"lowest accepted score {min(accepted)}")
        ax.set_yscale("log")
        ax.set_xlabel("score (higher is more alike)")
        ax.set_ylabel("attempts")
        ax.set_title(f"{name} {window}")
        ax.grid(True, which="major", color="#dddddd")
        ax.legend(fontsize=8)
    for ax in list(axes.flat)[n:]:
        ax.set_visible(False)
    if title:
        fig.suptitle(title)
    fig.tight_layout()
    save(fig, out, 100)


def main():
    p = Parser(usage=USAGE, description="DET and score pictures from zv_accuracy --csv files.",
               epilog="exit codes: 0 done, 2 usage, 3 error (a CSV missing, unreadable or not zv_accuracy's, "
               "a picture not written, python3-matplotlib not installable)")
    p.add_argument("csv", nargs="+", help="CSV files written by zv_accuracy --csv")
    p.add_argument("--det", metavar="FILE", help="DET picture to write (PNG, SVG or PDF by the name)")
    p.add_argument("--scores", metavar="FILE", help="score histogram picture to write")
    p.add_argument("--title", metavar="TEXT", default="", help="title of the pictures")
    a, rest = p.parse_known_intermixed_args()
    for word in rest:
        name = word.split("=", 1)[0]
        if len(name) > 1 and name.startswith("-"):
            close = difflib.get_close_matches(name, OPTIONS, n=1)
            usage_error(f"unknown option {name}" + (f" (did you mean {close[0]}?)" if close else ""))
    if rest:
        usage_error(f"unexpected argument {rest[0]}")
    if not a.det and not a.scores:
        usage_error("name at least one picture: --det FILE and/or --scores FILE")
    sets = read_sets(a.csv)
    need_matplotlib()
    if a.det:
        draw_det(sets, a.det, a.title)
        print(f"wrote {a.det}")
    if a.scores:
        draw_scores(sets, a.scores, a.title)
        print(f"wrote {a.scores}")


if __name__ == "__main__":
    main()
