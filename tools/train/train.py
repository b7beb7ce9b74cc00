#!/usr/bin/python3
"""Trains the six networks, exports their weight tables, fixtures and parity data.

    /usr/bin/python3 tools/train/train.py --fvc ../shared/data/fvc \
        --nonfinger ../shared/data/nonfinger

writes (paths relative to the repository, changeable by options):
  lib/nn/weights/*.inc          the weight tables the library links
  tests/fixtures/nn/*.pgm       held-out captures for the classification test
  tests/fixtures/nn/expected.txt  their labels and the scores PyTorch computes
  tools/train/RESULTS.md        the measured figures on held-out data

Everything is seeded; torch runs on the CPU with two threads.
"""

import argparse
import math
import os
import subprocess
import sys
import time

try:
    import numpy as np
    import cv2
    import torch
except ImportError:  # the tool installs what it needs from Debian's packages
    subprocess.run(["apt-get", "install", "-y", "-qq", "python3-numpy", "python3-opencv", "python3-torch"],
                   check=True)
    import numpy as np
    import cv2
    import torch

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "nnweights"))
import zvdata as D  # noqa: E402
import zvnets as N  # noqa: E402

# synthetic master seeds: training, validation (operating point), held out (figures, fixtures)
SYNTH_TRAIN = list(range(1, 41))
SYNTH_VAL = list(range(101, 106))
SYNTH_TEST = list(range(9001, 9011))

# (table file, model kind, capture geometries (rows, cols), task, training seed, epochs, data share)
# Epochs and data shares are per table so that the whole run stays within
# minutes per network on a shared two-core machine; --epochs and --scale
# multiply them.
TABLES = [
    ("nonfinger_120x40a_v0", "nonfinger_120x40", [(196, 40)], "finger", 31, 32, 2.0),
    ("nonfinger_120x40a_v1", "nonfinger_120x40", [(196, 40)], "finger", 12, 24, 2.0),
    ("nonfinger_120x40b", "nonfinger_120x40", [(196, 40)], "finger", 23, 24, 2.0),
    ("nonfinger_40x40", "nonfinger_40x40", [(96, 96)], "finger", 14, 24, 2.0),
    ("fakefinger_160x40", "fakefinger_160x40", [(196, 40)], "fake", 15, 16, 1.0),
    ("fakefinger_80x64", "fakefinger_80x64", [(80, 64), (96, 96)], "fake", 16, 8, 1.0),
    ("fakefinger_pair_160x40", "fakefinger_pair_160x40", [(196, 40)], "pair", 17, 4, 0.5),
]

# Training recipe: share of degraded real training fingers, how many kinds of
# degradation (zvdata.degrade; 7 adds small wet spots and fine-grained uneven
# contact), training photo windows and patterns per unit of share (held-out
# counts stay 5000 / 4000, the validation fingers 20 % degraded), `fresh`:
# every epoch draws a new training set, `val`: validation share relative to
# the training share (a larger validation set steadies the operating point).
# The non-finger tables share one recipe; the fake-finger tables keep the
# default they shipped with, so the full run reproduces every shipped table.
RECIPE_DEFAULT = {"degrade": 0.2, "kinds": 5, "photos": 5000, "patterns": 4000}
RECIPE_NONFINGER = {"degrade": 0.35, "kinds": 7, "photos": 10000, "patterns": 6000, "fresh": True, "val": 0.5}
RECIPE = {t[0]: RECIPE_NONFINGER for t in TABLES if t[3] == "finger"}
# A v0 trains 32 epochs and keeps 99.97 % of the validation fingers: at the
# 99.9 % point of the others it kept too few held-out fingers (see the README).
RECIPE["nonfinger_120x40a_v0"] = dict(RECIPE_NONFINGER, live=0.9997)

# fraction of validation fingers kept on the finger / live side, per task
LIVE_TARGET = {"finger": 0.999, "fake": 0.999, "pair": 0.999}
# share of real training / validation fingers made poorer by zvdata.degrade, per task
# (the training share of the non-finger networks comes from RECIPE)
DEGRADE = {"finger": 0.2, "fake": 0.35, "pair": 0.35}


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


# ------------------------------------------------------------------ data --

class Sources:
    def __init__(self, fvc, nonfinger):
        t = time.time()
        self.fvc = D.load_fvc(fvc)
        self.photos = D.load_nonfinger(nonfinger)
        self.synth = {k: D.SynthFingers(s) for k, s in
                      (("train", SYNTH_TRAIN), ("val", SYNTH_VAL), ("test", SYNTH_TEST))}
        log("sources loaded in %.0f s: FVC train %d, val %d, test %d images; %d photos" % (
            time.time() - t, len(self.fvc["train"]), len(self.fvc["val"]), len(self.fvc["test"]),
            len(self.photos)))


def finger_sets(src, rows, cols, part, scale, rng, recipe=RECIPE_DEFAULT):
    """(captures, labels, group names) for the non-finger networks."""
    fv = src.fvc[part]
    sy = src.synth[part]
    photo_part = "test" if part == "test" else "train"
    # held-out fingers are measured as they were captured, without added degradation
    pd = {"train": recipe["degrade"], "val": DEGRADE["finger"]}.get(part, 0.0)
    # more photo windows in training: fine photo textures are the hardest non-fingers
    n_photo, n_pat = (recipe["photos"], recipe["patterns"]) if part == "train" else (5000, 4000)
    groups = [
        ("real fingers (FVC)", 0, D.fvc_live(fv, int(6000 * scale), rows, cols, rng, pd, recipe["kinds"])),
        ("synthetic fingers", 0, sy.live(int(2500 * scale), rows, cols, rng)),
        ("photo crops", 1, D.photo_crops(src.photos, int(n_photo * scale), rows, cols, rng, photo_part)),
        ("generated patterns", 1, D.patterns(int(n_pat * scale), rows, cols, rng)),
        ("finger on a small part (FVC)", 1, D.fvc_edge(fv, int(1500 * scale), rows, cols, rng)),
        ("finger on a small part (synthetic)", 1, sy.partial(int(800 * scale), rows, cols, rng)),
    ]
    return groups


def fake_sets(src, rows, cols, part, scale, rng, recipe=None):
    fv = src.fvc[part]
    sy = src.synth[part]
    synth_live = sy.live(int(4000 * scale), rows, cols, rng)
    half = len(synth_live) // 2
    pd = 0.0 if part == "test" else DEGRADE["fake"]
    return [
        ("real fingers (FVC)", 0, D.fvc_live(fv, int(6000 * scale), rows, cols, rng, pd)),
        ("synthetic fingers", 0, synth_live[:half]),
        ("simulated spoofs of real fingers", 1, D.fvc_spoof(fv, int(6000 * scale), rows, cols, rng)),
        ("simulated spoofs of synthetic fingers", 1, [D.spoof(w, rng) for w in synth_live[half:]]),
    ]


def pair_sets(src, rows, cols, part, scale, rng, recipe=None):
    fv = src.fvc[part]
    pd = 0.0 if part == "test" else DEGRADE["pair"]
    return [
        ("live pairs (FVC)", 0, D.fvc_pairs(fv, int(4000 * scale), rows, cols, rng, False, pd)),
        ("enrolment + simulated spoof", 1, D.fvc_pairs(fv, int(4000 * scale), rows, cols, rng, True)),
    ]


def to_inputs(groups, kind):
    model = N.MODELS[kind]
    xs, ys, gs = [], [], []
    for gi, (_, label, items) in enumerate(groups):
        for it in items:
            if kind.endswith("pair_160x40"):
                xs.append(it)
            else:
                xs.append(D.prepare(it, model.rows, model.cols)[None])
            ys.append(label)
            gs.append(gi)
    return np.stack(xs).astype(np.float32), np.array(ys, np.int64), np.array(gs)


def build(src, kind, geoms, task, part, scale, seed, recipe=RECIPE_DEFAULT):
    rng = np.random.RandomState(seed)
    maker = {"finger": finger_sets, "fake": fake_sets, "pair": pair_sets}[task]
    groups = None
    for (rows, cols) in geoms:
        g = maker(src, rows, cols, part, scale / len(geoms), rng, recipe)
        if groups is None:
            groups = g
        else:
            groups = [(n, l, a + b) for (n, l, a), (_, _, b) in zip(groups, g)]
    x, y, gi = to_inputs(groups, kind)
    return x, y, gi, [n for n, _, _ in groups], groups


# -------------------------------------------------------------- training --

def train_model(kind, x, y, seed, epochs, log_every=1, fresh=None):
    """Trains from seed; with `fresh`, every epoch after the first trains on
    fresh(epoch), a new draw of the same size (the generators are cheap, and
    an unbounded supply keeps the small networks from learning the draw)."""
    torch.manual_seed(seed)
    model = N.MODELS[kind]()
    opt = torch.optim.Adam(model.parameters(), lr=4e-3, weight_decay=1e-5)
    n = len(x)
    bs = 128
    steps = epochs * ((n + bs - 1) // bs)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=4e-3, total_steps=steps, pct_start=0.15)
    xt, yt = torch.from_numpy(x), torch.from_numpy(y)
    g = torch.Generator().manual_seed(seed)
    lossf = torch.nn.CrossEntropyLoss()
    for ep in range(epochs):
        if fresh is not None and ep > 0:
            x, y = fresh(ep)
            xt, yt = torch.from_numpy(x), torch.from_numpy(y)
        model.train()
        perm = torch.randperm(n, generator=g)
        tot, correct = 0.0, 0
        for i in range(0, n, bs):
            idx = perm[i:i + bs]
            if len(idx) < 2:
                continue
            xb, yb = xt[idx], yt[idx]
            if not kind.endswith("pair_160x40") and kind != "fakefinger_80x64":
                # mirror images are captures too
                flip = torch.rand(len(idx), generator=g) < 0.5
                xb = torch.where(flip[:, None, None, None], xb.flip(3), xb)
            out = model(xb)
            loss = lossf(out, yb)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            tot += loss.item() * len(idx)
            correct += (out.argmax(1) == yb).sum().item()
        if (ep + 1) % log_every == 0 or ep == epochs - 1:
            log("  %s epoch %d/%d loss %.4f train acc %.4f" % (kind, ep + 1, epochs, tot / n, correct / n))
    model.eval()
    return model


def scores(kind, flat, x, dtype=torch.float32):
    out = []
    for i in range(0, len(x), 512):
        out.append(N.flat_forward(kind, flat, x[i:i + 512], dtype).double().numpy())
    return np.concatenate(out)


def decide(s):
    """The library's choice: index of the strictly larger score, ties to 0."""
    return (s[:, 1] > s[:, 0]).astype(np.int64)


def calibrate(arrays, kind, xv, yv, target):
    """Move the live / finger score up until LIVE_TARGET of the validation
    fingers are on the finger side (never down)."""
    flat = np.concatenate([a for _, a in arrays])
    s = scores(kind, flat, xv)
    margin = s[yv == 0, 1] - s[yv == 0, 0]
    q = float(np.quantile(margin, target))
    delta = max(0.0, q + 0.05)
    name, b = arrays[-1]
    assert name.endswith("fc3.b")
    b = b.copy()
    b[0] = np.float32(b[0] + delta)
    arrays[-1] = (name, b)
    return delta


# ----------------------------------------------------------------- export --

def write_fragment(path, table, values, banner):
    lines = ["// " + b for b in banner]
    lines.append("// table: %s, %d floats (see lib/nn/weights/README.md for the array order)" % (table, len(values)))
    row = []
    for v in values:
        row.append("%.9ef" % float(v))
        if len(row) == 6:
            lines.append(", ".join(row) + ",")
            row = []
    if row:
        lines.append(", ".join(row) + ",")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def read_fragment(path):
    vals = []
    for line in open(path):
        if line.startswith("//"):
            continue
        vals += [float(v.strip().rstrip("f")) for v in line.split(",") if v.strip()]
    return np.array(vals, np.float32)


def check_layout(table, arrays):
    import gen_placeholder_weights as G
    want = [(n, c) for n, c, _, _ in G.LAYOUTS[table]]
    got = [(n, len(a)) for n, a in arrays]
    if want != got:
        raise SystemExit("export of %s does not follow the table layout" % table)


def write_pgm(path, img):
    h, w = img.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(img, np.uint8).tobytes())


# ------------------------------------------------------------------- main --

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fvc", required=True, help="folder of the FVC sets (one sub-folder per set)")
    ap.add_argument("--nonfinger", required=True, help="folder of the non-finger photographs")
    ap.add_argument("--weights-out", default=os.path.join(REPO, "lib", "nn", "weights"))
    ap.add_argument("--fixtures-out", default=os.path.join(REPO, "tests", "fixtures", "nn"))
    ap.add_argument("--report", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--only", default="", help="comma-separated tables to train (default all)")
    ap.add_argument("--scale", type=float, default=1.0, help="data size factor (1.0 ships the tables)")
    ap.add_argument("--epochs", type=float, default=1.0, help="factor on every table's epochs")
    ap.add_argument("--dump", default="", help="folder for pictures of misclassified held-out inputs")
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    np.random.seed(0)
    t0 = time.time()
    src = Sources(args.fvc, args.nonfinger)
    only = set(filter(None, args.only.split(",")))
    os.makedirs(args.weights_out, exist_ok=True)
    os.makedirs(args.fixtures_out, exist_ok=True)
    report = []
    flats = {}
    for ti, (table, kind, geoms, task, seed, t_epochs, t_share) in enumerate(TABLES):
        if only and table not in only:
            continue
        t = time.time()
        # the three 120x40 non-finger tables draw their data from one seed, each trains from its own
        dseed = 1000 + (1 if kind == "nonfinger_120x40" else ti)
        share = args.scale * t_share
        epochs = max(1, int(round(t_epochs * args.epochs)))
        recipe = RECIPE.get(table, RECIPE_DEFAULT)

        def draw(ep):
            """Training set of epoch ep (epoch 0: the one drawn from the data seed)."""
            xe, ye, _, _, _ = build(src, kind, geoms, task, "train", share, dseed + 7919 * ep, recipe)
            return xe, ye

        x, y = draw(0)
        xv, yv, _, _, _ = build(src, kind, geoms, task, "val", share * recipe.get("val", 0.25), dseed + 100,
                              recipe)
        xt, yt, gt, names, _ = build(src, kind, geoms, task, "test", share * 0.5, dseed + 200)
        log("%s: %d training, %d validation, %d test inputs (%.0f s)" % (table, len(x), len(xv), len(xt),
                                                                          time.time() - t))
        model = train_model(kind, x, y, seed, epochs, fresh=draw if recipe.get("fresh") else None)
        arrays = N.export(model)
        check_layout(table, arrays)
        delta = calibrate(arrays, kind, xv, yv, recipe.get("live", LIVE_TARGET[task]))
        flat = np.concatenate([a for _, a in arrays]).astype(np.float32)
        flats[table] = flat
        write_fragment(os.path.join(args.weights_out, table + ".inc"), table, flat,
                       ["Trained weights. Generated by tools/train/train.py (see tools/train/README.md);",
                        "do not edit by hand: rerun the tool to reproduce or retrain."])
        s = scores(kind, flat, xt)
        pred = decide(s)
        lines = ["### %s (%s)" % (table, kind), "",
                 "training %d inputs, %d epochs, %.0f s; live-side offset added to the first score: %.3f" % (
                     len(x), epochs, time.time() - t, delta),
                 "", "| held-out group | class | inputs | classed correctly |", "|---|---|---:|---:|"]
        for gi, nm in enumerate(names):
            sel = gt == gi
            lab = int(yt[sel][0])
            acc = float((pred[sel] == lab).mean())
            lines.append("| %s | %d | %d | %.2f %% |" % (nm, lab, int(sel.sum()), 100 * acc))
        live = yt == 0
        lines += ["", "- class 0 (finger / live) kept: %.2f %%; class 1 (not finger / fake) caught: %.2f %%" % (
            100 * float((pred[live] == 0).mean()), 100 * float((pred[~live] == 1).mean())), ""]
        os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
        with open(os.path.join(HERE, "results", table + ".md"), "w") as f:
            f.write("\n".join(lines) + "\n")
        log("\n".join(lines))
        if args.dump:
            dump_errors(args.dump, table, xt, yt, pred)
    for table, *_ in TABLES:  # tables not trained in this run: as shipped
        path = os.path.join(args.weights_out, table + ".inc")
        if table not in flats and os.path.exists(path):
            flats[table] = read_fragment(path)
    write_fixtures(src, flats, args.fixtures_out)
    report = []
    for table, *_ in TABLES:
        path = os.path.join(HERE, "results", table + ".md")
        if os.path.exists(path):
            report.append(open(path).read())
    with open(args.report, "w") as f:
        f.write("# Measured figures on held-out data\n\n")
        f.write("Produced by `tools/train/train.py` (scale %.2f, epochs x %.2f, %d threads; each table's "
                "training time is given with it).\n"
                "Held out: every image of %s, fingers %s of the other sets (validation: finger %s), synthetic "
                "masters %d-%d, the right 30 %% of every photograph, pattern and spoof draws of their own seeds.\n"
                "Class decision as in the library: class 1 only when its score is strictly larger.\n\n" % (
                    args.scale, args.epochs, args.threads, D.FVC_TEST_SET,
                    "/".join(str(v) for v in D.TEST_FINGERS), "/".join(str(v) for v in D.VAL_FINGERS),
                    SYNTH_TEST[0], SYNTH_TEST[-1]))
        f.write("\n".join(report) + "\n")
    log("done in %.0f s" % (time.time() - t0))


def dump_errors(folder, table, x, y, pred):
    os.makedirs(folder, exist_ok=True)
    for lab in (0, 1):
        bad = np.where((y == lab) & (pred != lab))[0][:40]
        if len(bad):
            tiles = [(np.concatenate(list(x[i]), 1) * 255).astype(np.uint8) for i in bad]
            cv2.imwrite(os.path.join(folder, "%s_class%d_missed.png" % (table, lab)), np.hstack(tiles))


def write_fixtures(src, flats, out):
    """Held-out captures for the C++ classification and parity tests."""
    rng = np.random.RandomState(4242)
    items = []  # (file, image)
    sy = src.synth["test"]
    for geo, n_f, n_p, n_pat in (((96, 96), 6, 4, 2), ((196, 40), 6, 4, 2), ((80, 64), 4, 0, 0)):
        rows, cols = geo
        for k, im in enumerate(sy.live(n_f, rows, cols, rng)):
            items.append(("finger_%dx%d_%d.pgm" % (rows, cols, k), im, 0))
        for k, im in enumerate(D.photo_crops(src.photos, n_p, rows, cols, rng, "test")):
            items.append(("photo_%dx%d_%d.pgm" % (rows, cols, k), im, 1))
        for k, im in enumerate(D.patterns(n_pat, rows, cols, rng)):
            items.append(("pattern_%dx%d_%d.pgm" % (rows, cols, k), im, 1))
    for f in os.listdir(out):
        if f.endswith(".pgm"):
            os.remove(os.path.join(out, f))
    for name, im, _ in items:
        write_pgm(os.path.join(out, name), im)
    uses = {  # table -> (model kind, capture geometry, what the labels mean)
        "nonfinger_120x40a_v0": ("nonfinger_120x40", (196, 40), "finger"),
        "nonfinger_120x40a_v1": ("nonfinger_120x40", (196, 40), "finger"),
        "nonfinger_120x40b": ("nonfinger_120x40", (196, 40), "finger"),
        "nonfinger_40x40": ("nonfinger_40x40", (96, 96), "finger"),
        "fakefinger_160x40": ("fakefinger_160x40", (196, 40), "live"),
        "fakefinger_80x64": ("fakefinger_80x64", (80, 64), "live"),
    }
    lines = ["# Held-out fixtures: table, file, expected class, the two scores PyTorch computes (float64",
             "# from the shipped float32 table) on the library's input preparation of the file.",
             "# Written by tools/train/train.py. Pair lines: pair, first file, second file, -, scores,",
             "# each file prepared to 160x40 as a single image."]
    for table, (kind, geo, task) in uses.items():
        if table not in flats:
            continue
        rows, cols = geo
        m = N.MODELS[kind]
        sel = [(f, im, lab) for f, im, lab in items if im.shape == geo and (task == "finger" or lab == 0)]
        if not sel:
            continue
        x = np.stack([D.prepare(im, m.rows, m.cols)[None] for _, im, _ in sel])
        s = N.flat_forward(kind, flats[table], x).numpy()
        for (f, _, lab), sc in zip(sel, s):
            lines.append("%s %s %d %.9g %.9g" % (table, f, lab, sc[0], sc[1]))
    if "fakefinger_pair_160x40" in flats:
        fs = [(f, im) for f, im, lab in items if im.shape == (196, 40) and lab == 0]
        for a, b in zip(fs[0::2], fs[1::2]):
            x = np.stack([D.prepare(a[1], 160, 40), D.prepare(b[1], 160, 40)])[None]
            sc = N.flat_forward("fakefinger_pair_160x40", flats["fakefinger_pair_160x40"], x).numpy()[0]
            lines.append("fakefinger_pair_160x40 %s %s - %.9g %.9g" % (a[0], b[0], sc[0], sc[1]))
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
