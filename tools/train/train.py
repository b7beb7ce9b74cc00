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
RESULTS_DIR = [os.path.join(HERE, "results")]  # per-table figures (--results)
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "nnweights"))
import zvdata as D  # noqa: E402
import zvnets as N  # noqa: E402
import zvsources as S  # noqa: E402
import zvfeatures as F  # noqa: E402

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

# Revision of the repository whose tables the broad recipe starts from (the
# original recipe's tables), so that a rerun repeats it whatever is shipped now.
BASE_REV = "987834f"

# The broad recipe: fewer CC0 photo windows and old patterns, in their place
# images of the trained packages and the generated failure families; real
# fingers also partly off the window (85 % covered or more) and in other
# sensors' looks (`sensor`: share of the training fingers). It starts from the
# shipped table and trains on a fresh draw every epoch with a smaller step.
RECIPE_BROAD = dict(RECIPE_NONFINGER, photos=7000, patterns=4000, broad=True, part=2000, looks=1000, sensor=0.1,
                    packages=4000, families=4000, init=BASE_REV, epochs=6, share=0.5, lr=1.5e-3, dshift=50000)

# fraction of validation fingers kept on the finger / live side, per task
LIVE_TARGET = {"finger": 0.999, "fake": 0.999, "pair": 0.999}
# share of real training / validation fingers made poorer by zvdata.degrade, per task
# (the training share of the non-finger networks comes from RECIPE)
DEGRADE = {"finger": 0.2, "fake": 0.35, "pair": 0.35}


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


# ------------------------------------------------------------------ data --

class Sources:
    def __init__(self, fvc, nonfinger, debian=None):
        t = time.time()
        self.fvc = D.load_fvc(fvc)
        self.photos = D.load_nonfinger(nonfinger)
        self.debian = S.load_debian(debian) if debian else []
        # whole packages are either trained on or held out (figures on never-seen material)
        self.images = {"train": [im for im in self.debian if S.PACKAGES[im.family][1] == "train"]}
        for pkg, (_, role) in S.PACKAGES.items():
            if role == "heldout":
                self.images[pkg] = [im for im in self.debian if im.family == pkg]
        self.synth = {k: D.SynthFingers(s) for k, s in
                      (("train", SYNTH_TRAIN), ("val", SYNTH_VAL), ("test", SYNTH_TEST))}
        log("sources loaded in %.0f s: FVC train %d, val %d, test %d images; %d photos; %d package images "
            "(%d trained on)" % (time.time() - t, len(self.fvc["train"]), len(self.fvc["val"]),
                                 len(self.fvc["test"]), len(self.photos), len(self.debian),
                                 len(self.images["train"])))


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
    if recipe.get("broad"):
        groups += broad_sets(src, rows, cols, part, scale, rng, recipe)
    return groups


def poorer(p_sensor, p_degrade, kinds):
    """Window finish of a broad-recipe finger: another sensor's look or the
    degradations, then the capture-to-capture variation."""
    def finish(w, rng):
        r = rng.rand()
        if r < p_sensor:
            w = S.sensor_look(w, rng)
        elif r < p_sensor + p_degrade:
            w = D.degrade(w, rng, kinds)
        return D.live_look(w, rng)
    return finish


def looks(images, n, rows, cols, rng):
    """Finger windows in another sensor's look (faint, dry, wet, line noise, coarse, few levels)."""
    return D._fvc_windows(images, n, rows, cols, rng, "in", poorer(1.0, 0.0, 5))


def broad_sets(src, rows, cols, part, scale, rng, recipe):
    """The broad recipe's extra training / validation groups: fingers partly
    off the window (85 % covered or more) and in other sensors' looks, images
    of the trained packages, and the generated failure families."""
    fv = src.fvc[part]
    # The operating point is set on real and partly covered fingers only: the
    # strongest looks are barely captures, and keeping 99.9 % of them would
    # give away most of the rejection (first broad run: 40x40 kept 97.4 % of
    # the looks and rejected 89.7 % of the old held-out non-fingers).
    train = part == "train"
    groups = [
        ("real fingers, 85-99 % covered", 0, D.fvc_part(fv, int(recipe["part"] * scale), rows, cols, rng,
                                                        poorer(recipe["sensor"] if train else 0.0, 0.2,
                                                               recipe["kinds"]))),
    ]
    if train:
        groups.append(("real fingers, other sensors' looks", 0, looks(fv, int(recipe["looks"] * scale), rows, cols,
                                                                      rng)))
    return groups + [
        ("package images", 1, S.image_windows(src.images["train"], int(recipe["packages"] * scale), rows, cols,
                                              rng, D.live_look)),
        ("generated failure families", 1, S.generated(int(recipe["families"] * scale), rows, cols, rng)),
    ]


def family_sets(src, rows, cols, scale, rng):
    """Held-out source families: a sensor never trained on, every set's
    held-out fingers, windows the finger covers from 85 %, other sensors'
    looks of held-out fingers; images of packages never trained on; the
    generated failure families (trained families, draws of their own seed)."""
    test = src.fvc["test"]
    groups = [("held-out sensor %s" % D.FVC_TEST_SET, 0,
               D.fvc_live([im for im in test if im.dataset == D.FVC_TEST_SET], int(2000 * scale), rows, cols,
                          rng, 0.0))]
    for ds in sorted(set(im.dataset for im in test) - {D.FVC_TEST_SET}):
        groups.append(("%s fingers %s" % (ds, "/".join(str(v) for v in D.TEST_FINGERS)), 0,
                       D.fvc_live([im for im in test if im.dataset == ds], int(500 * scale), rows, cols, rng, 0.0)))
    groups.append(("held-out fingers 85-99 % covered", 0, D.fvc_part(test, int(1500 * scale), rows, cols, rng)))
    groups.append(("held-out fingers, other sensors' looks", 0, looks(test, int(1500 * scale), rows, cols, rng)))
    for pkg, (_, role) in S.PACKAGES.items():
        if role == "heldout" and src.images.get(pkg):
            groups.append(("held-out package %s" % pkg, 1,
                           S.image_windows(src.images[pkg], int(2500 * scale), rows, cols, rng, D.live_look)))
    for name, gen in S.FAMILIES:
        groups.append(("generated: %s" % name, 1, [gen(rows, cols, rng) for _ in range(int(600 * scale))]))
    return groups


# which family groups count as held-out source families in the summary line
def family_kind(name):
    if name.startswith("generated"):
        return "generated"
    if name.startswith("held-out fingers, other"):
        return "looks"
    return "family"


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

def train_model(kind, x, y, seed, epochs, log_every=1, fresh=None, init=None, lr=4e-3):
    """Trains from seed; with `fresh`, every epoch after the first trains on
    fresh(epoch), a new draw of the same size (the generators are cheap, and
    an unbounded supply keeps the small networks from learning the draw)."""
    torch.manual_seed(seed)
    model = N.MODELS[kind]()
    if init is not None:
        load_into(model, init)
    opt = torch.optim.Adam(model.parameters(), lr=lr, weight_decay=1e-5)
    n = len(x)
    bs = 128
    steps = epochs * ((n + bs - 1) // bs)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.15)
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

def measure(kind, flat, x, y, g, names):
    """[(group, class, inputs, share classed correctly)], class 0 kept, class 1 caught."""
    pred = decide(scores(kind, flat, x))
    rows = []
    for gi, nm in enumerate(names):
        sel = g == gi
        if not sel.any():
            continue
        lab = int(y[sel][0])
        rows.append((nm, lab, int(sel.sum()), float((pred[sel] == lab).mean())))
    live = y == 0
    return rows, float((pred[live] == 0).mean()), float((pred[~live] == 1).mean()), pred


def family_summary(rows):
    """Fingers kept over the held-out finger families (not the other sensors'
    looks, reported apart), non-fingers rejected over the held-out packages,
    and over the generated families."""
    def pooled(sel):
        n = sum(r[2] for r in sel)
        return sum(r[2] * r[3] for r in sel) / n if n else float("nan")
    fam = [r for r in rows if family_kind(r[0]) == "family"]
    return (pooled([r for r in fam if r[1] == 0]), pooled([r for r in fam if r[1] == 1]),
            pooled([r for r in rows if family_kind(r[0]) == "generated"]),
            pooled([r for r in rows if family_kind(r[0]) == "looks"]))


def table_lines(rows):
    out = ["| held-out group | class | inputs | classed correctly |", "|---|---|---:|---:|"]
    out += ["| %s | %d | %d | %.2f %% |" % (nm, lab, n, 100 * acc) for nm, lab, n, acc in rows]
    return out


def family_lines(rows, task):
    if not rows:
        return []
    f0, f1, gen, lk = family_summary(rows)
    out = ["", "Held-out source families (sensor, sets and packages never trained on; targets: fingers kept "
               ">= 99.5 %, non-fingers rejected >= 98 %):", ""] + table_lines(rows)
    out += ["", "- held-out families: real fingers kept (85 %% coverage or more) %.2f %%%s" % (
        100 * f0, "; non-finger windows rejected %.2f %%; generated failure families rejected %.2f %%" % (
            100 * f1, 100 * gen) if task == "finger" else ""),
            "- other sensors' looks of held-out fingers (faint, dry, wet, line noise, coarse): kept %.2f %%" % (
                100 * lk), ""]
    return out


def worse(new, old):
    """Groups and totals on which a candidate table is worse than the shipped one."""
    (rn, k0n, k1n), (ro, k0o, k1o) = new, old
    bad = ["%s %.2f < %.2f" % (a[0], 100 * a[3], 100 * b[3]) for a, b in zip(rn, ro) if a[3] < b[3] - 1e-12]
    if k0n < k0o - 1e-12:
        bad.append("class 0 kept %.2f < %.2f" % (100 * k0n, 100 * k0o))
    if k1n < k1o - 1e-12:
        bad.append("class 1 caught %.2f < %.2f" % (100 * k1n, 100 * k1o))
    return bad


def base_table(rev, table):
    """The table as the repository held it at revision rev."""
    text = subprocess.run(["git", "-C", REPO, "show", "%s:lib/nn/weights/%s.inc" % (rev, table)], check=True,
                          capture_output=True, text=True).stdout
    vals = []
    for line in text.split("\n"):
        if line and not line.startswith("//"):
            vals += [float(v.strip().rstrip("f")) for v in line.split(",") if v.strip()]
    return np.array(vals, np.float32)


def load_into(model, flat):
    """Sets a model's parameters from an exported flat table (a normalisation's
    scale becomes its gamma over a unit variance), to train on from the shipped values."""
    i = 0
    with torch.no_grad():
        for name, t in model.arrays():
            if isinstance(t, tuple):
                bn = t[1]
                n = bn.weight.numel()
                bn.weight.copy_(torch.from_numpy(flat[i:i + n].copy()).reshape(bn.weight.shape))
                bn.running_var.fill_(1.0 - bn.eps)
            else:
                n = t.numel()
                t.copy_(torch.from_numpy(flat[i:i + n].copy()).reshape(t.shape))
            i += n
    if i != len(flat):
        raise SystemExit("table length does not match the model")


CLASSIFIER_GEOMS = [(96, 96), (196, 40), (80, 64)]
CLASSIFIER_LIVE = 0.999


def classifier_data(src, part, scale, seed, recipe):
    """Windows of every classifier geometry: (images, labels, group index, group names)."""
    rng = np.random.RandomState(seed)
    groups = None
    for rows, cols in CLASSIFIER_GEOMS:
        if part == "family":
            g = family_sets(src, rows, cols, scale, rng)
        else:
            g = finger_sets(src, rows, cols, part, scale, rng, recipe)
        groups = g if groups is None else [(n, l, a + b) for (n, l, a), (_, _, b) in zip(groups, g)]
    groups = [gr for gr in groups if gr[2]]
    ims, ys, gs = [], [], []
    for gi, (_, lab, items) in enumerate(groups):
        ims += items
        ys += [lab] * len(items)
        gs += [gi] * len(items)
    return ims, np.array(ys, np.int64), np.array(gs), [n for n, _, _ in groups]


def train_classifier(src, args):
    """Trains the 17-feature classifier's seven sets, writes their table, figures and fixture lines."""
    t = time.time()
    mean, scale, b3 = F.read_params(os.path.join(REPO, "lib", "quality", "zv_nonfinger_params.cpp"))
    recipe = dict(RECIPE_BROAD, init=None)
    sets = {}
    for part, sc, seed in (("train", 0.6, 5001), ("val", 0.3, 5002), ("test", 0.25, 5003), ("family", 0.25, 5004)):
        ims, y, g, names = classifier_data(src, part, sc * args.scale, seed, recipe if part != "test" else RECIPE_DEFAULT)
        codes, x = F.features(args.nffeatures, ims)
        sets[part] = (x, y, g, names, codes)
        log("classifier %s: %d windows, %d without features (%.0f s)" % (part, len(y), int((codes != 0).sum()),
                                                                        time.time() - t))
    x, y, _, _, codes = sets["train"]
    xv, yv, _, _, cv = sets["val"]
    tables, deltas = [], []
    for s_ in range(F.SETS):
        w = F.train_set(x[codes == 0], y[codes == 0], mean, scale, b3, s_, seed=77)
        w, d = F.calibrate(w, xv[cv == 0], yv[cv == 0], mean, scale, b3, s_, CLASSIFIER_LIVE)
        tables.append(w)
        deltas.append(d)
    F.write_cpp(os.path.join(REPO, "lib", "quality", "zv_nonfinger_weights.cpp"), tables)

    def rows_of(part):
        xx, yy, gg, names, cc = sets[part]
        out = []
        for gi, nm in enumerate(names):
            sel = gg == gi
            accs = []
            for s_ in range(F.SETS):
                p = F.probability(xx[sel], mean, scale, b3, tables[s_], s_)
                finger = (p > np.float32(0.5)) & (cc[sel] == 0)
                accs.append(float((finger == (yy[sel][0] == 0)).mean()))
            out.append((nm, int(yy[sel][0]), int(sel.sum()), accs))
        return out

    def summary(rows, kinds):
        res = []
        for lab in (0, 1):
            sel = [r for r in rows if r[1] == lab and kinds(r[0])]
            n = sum(r[2] for r in sel)
            res.append([sum(r[2] * r[3][k] for r in sel) / n if n else float("nan") for k in range(F.SETS)])
        return res

    head = "| held-out group | class | inputs | " + " | ".join("set %d" % (k + 1) for k in range(F.SETS)) + " |"
    sep = "|---|---|---:|" + "---:|" * F.SETS
    lines = ["### nonfinger_features (17-feature classifier, 17-13-13-2)", "",
             "training %d windows of %s captures, %.0f s; first output raised by %s (99.9 %% of the validation "
             "fingers above 0.5); decision: finger when the probability is greater than 0.5." % (
                 len(y), ", ".join("%dx%d" % g for g in CLASSIFIER_GEOMS), time.time() - t,
                 " / ".join("%.2f" % d for d in deltas)), "", head, sep]
    legacy = rows_of("test")
    lines += ["| %s | %d | %d | %s |" % (nm, lab, n, " | ".join("%.2f %%" % (100 * a) for a in accs))
              for nm, lab, n, accs in legacy]
    k0, k1 = summary(legacy, lambda n: True)
    lines += ["", "- class 0 kept: %s; class 1 caught: %s" % (
        " / ".join("%.2f" % (100 * v) for v in k0), " / ".join("%.2f" % (100 * v) for v in k1)), "",
        "Held-out source families:", "", head, sep]
    fam = rows_of("family")
    lines += ["| %s | %d | %d | %s |" % (nm, lab, n, " | ".join("%.2f %%" % (100 * a) for a in accs))
              for nm, lab, n, accs in fam]
    f0, f1 = summary(fam, lambda n: family_kind(n) == "family")
    _, gen = summary(fam, lambda n: family_kind(n) == "generated")
    lines += ["", "- held-out families, per set: real fingers kept %s; non-fingers rejected %s; generated failure "
              "families rejected %s" % tuple(" / ".join("%.2f" % (100 * v) for v in a) for a in (f0, f1, gen)), ""]
    with open(os.path.join(RESULTS_DIR[0], "nonfinger_features.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    log("\n".join(lines))
    # fixture lines: the probability the library must compute for each held-out fixture capture, every set
    fx = sorted(f for f in os.listdir(args.fixtures_out) if f.endswith(".pgm"))
    ims = [cv2.imread(os.path.join(args.fixtures_out, f), cv2.IMREAD_GRAYSCALE) for f in fx]
    codes, xf = F.features(args.nffeatures, ims)
    out = ["# 17-feature classifier on the held-out fixtures: file, set (1-7), expected class, the probability",
           "# computed in single precision from the library's features. Written by tools/train/train.py."]
    for s_ in range(F.SETS):
        p = F.probability(xf, mean, scale, b3, tables[s_], s_)
        for name, c, pv in zip(fx, codes, p):
            if c == 0:
                out.append("%s %d %d %.9g" % (name, s_ + 1, 0 if name.startswith("finger") else 1, pv))
    with open(os.path.join(args.fixtures_out, "nonfinger_features.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fvc", required=True, help="folder of the FVC sets (one sub-folder per set)")
    ap.add_argument("--nonfinger", required=True, help="folder of the non-finger photographs")
    ap.add_argument("--debian", default=os.path.join(REPO, "build", "train-debian"),
                    help="cache folder of the Debian packages whose images are used (downloaded when missing)")
    ap.add_argument("--weights-out", default=os.path.join(REPO, "lib", "nn", "weights"))
    ap.add_argument("--fixtures-out", default=os.path.join(REPO, "tests", "fixtures", "nn"))
    ap.add_argument("--report", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--manifest", default=os.path.join(HERE, "SOURCES.md"))
    ap.add_argument("--only", default="", help="comma-separated tables to train (default all)")
    ap.add_argument("--scale", type=float, default=1.0, help="data size factor (1.0 ships the tables)")
    ap.add_argument("--epochs", type=float, default=1.0, help="factor on every table's epochs")
    ap.add_argument("--measure", action="store_true",
                    help="train nothing: measure the shipped tables, held-out families included")
    ap.add_argument("--dump", default="", help="folder for pictures of misclassified held-out inputs")
    ap.add_argument("--classifier", action="store_true",
                    help="train the 17-feature non-finger classifier (lib/quality/zv_nonfinger_weights.cpp) only")
    ap.add_argument("--nffeatures", default=os.path.join(REPO, "build", "p", "tools", "nffeatures", "nffeatures"),
                    help="the built feature tool (tools/nffeatures)")
    ap.add_argument("--recipe", choices=("broad", "original"), default="broad",
                    help="non-finger tables: the broad recipe (from the original tables) or the original one")
    ap.add_argument("--results", default=RESULTS_DIR[0], help="folder of the per-table figures")
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    RESULTS_DIR[0] = args.results

    if args.recipe == "broad":
        for t in TABLES:
            if t[3] == "finger":
                RECIPE[t[0]] = dict(RECIPE_BROAD, live=RECIPE[t[0]].get("live", LIVE_TARGET["finger"]))
    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    np.random.seed(0)
    t0 = time.time()
    src = Sources(args.fvc, args.nonfinger, args.debian)
    S.write_manifest(args.manifest, src.debian)
    if args.classifier:
        os.makedirs(os.path.join(RESULTS_DIR[0]), exist_ok=True)
        train_classifier(src, args)
        write_report(args)
        log("done in %.0f s" % (time.time() - t0))
        return
    only = set(filter(None, args.only.split(",")))
    os.makedirs(args.weights_out, exist_ok=True)
    os.makedirs(args.fixtures_out, exist_ok=True)
    os.makedirs(os.path.join(RESULTS_DIR[0]), exist_ok=True)
    flats = {}
    for ti, (table, kind, geoms, task, seed, t_epochs, t_share) in enumerate(TABLES):
        if only and table not in only:
            continue
        t = time.time()
        # the three 120x40 non-finger tables draw their data from one seed, each trains from its own
        dseed = 1000 + (1 if kind == "nonfinger_120x40" else ti)
        recipe = RECIPE.get(table, RECIPE_DEFAULT)
        share = args.scale * t_share * recipe.get("share", 1.0)
        epochs = max(1, int(round(recipe.get("epochs", t_epochs) * args.epochs)))
        path = os.path.join(args.weights_out, table + ".inc")
        shipped = read_fragment(path) if os.path.exists(path) else None

        xt, yt, gt, names, _ = build(src, kind, geoms, task, "test", args.scale * t_share * 0.5, dseed + 200)
        fam = None
        if task == "finger":
            rng = np.random.RandomState(dseed + 300)
            groups = None
            for (rows, cols) in geoms:
                gset = family_sets(src, rows, cols, args.scale * t_share * 0.5 / len(geoms), rng)
                groups = gset if groups is None else [(n, l, a + b) for (n, l, a), (_, _, b) in zip(groups, gset)]
            groups = [gr for gr in groups if gr[2]]
            xf, yf, gf = to_inputs(groups, kind)
            fam = (xf, yf, gf, [n for n, _, _ in groups])

        def figures(flat):
            legacy = measure(kind, flat, xt, yt, gt, names)
            return legacy, (measure(kind, flat, *fam)[0] if fam else [])

        if args.measure:
            if shipped is None:
                continue
            (rows, k0, k1, pred), frows = figures(shipped)
            head = open(os.path.join(RESULTS_DIR[0], table + ".md")).read().split("\n")[:3] \
                if os.path.exists(os.path.join(RESULTS_DIR[0], table + ".md")) else ["### %s (%s)" % (table, kind), "", ""]
            lines = head + [""] + table_lines(rows) + [
                "", "- class 0 (finger / live) kept: %.2f %%; class 1 (not finger / fake) caught: %.2f %%" % (
                    100 * k0, 100 * k1)] + family_lines(frows, task)
            with open(os.path.join(RESULTS_DIR[0], table + ".md"), "w") as f:
                f.write("\n".join(lines) + "\n")
            log("\n".join(lines))
            if args.dump and fam:
                dump_errors(args.dump, table + "_families", fam[0], fam[1], measure(kind, shipped, *fam)[3])
            continue

        def draw(ep):
            """Training set of epoch ep (epoch 0: the one drawn from the data seed)."""
            xe, ye, _, _, _ = build(src, kind, geoms, task, "train", share, dseed + 7919 * ep + recipe.get("dshift", 0),
                                    recipe)
            return xe, ye

        x, y = draw(0)
        xv, yv, _, _, _ = build(src, kind, geoms, task, "val", share * recipe.get("val", 0.25),
                              dseed + 100 + recipe.get("dshift", 0), recipe)
        log("%s: %d training, %d validation, %d test inputs (%.0f s)" % (table, len(x), len(xv), len(xt),
                                                                          time.time() - t))
        init = None
        if recipe.get("init"):
            init = base_table(recipe["init"], table)
        model = train_model(kind, x, y, recipe.get("seed", seed), epochs, fresh=draw if recipe.get("fresh") else None,
                            init=init, lr=recipe.get("lr", 4e-3))
        arrays = N.export(model)
        check_layout(table, arrays)
        delta = calibrate(arrays, kind, xv, yv, recipe.get("live", LIVE_TARGET[task]))
        flat = np.concatenate([a for _, a in arrays]).astype(np.float32)
        (rows, k0, k1, pred), frows = figures(flat)
        lines = ["### %s (%s)" % (table, kind), "",
                 "training %d inputs, %d epochs, %.0f s; live-side offset added to the first score: %.3f" % (
                     len(x), epochs, time.time() - t, delta),
                 ""] + table_lines(rows) + [
                 "", "- class 0 (finger / live) kept: %.2f %%; class 1 (not finger / fake) caught: %.2f %%" % (
                     100 * k0, 100 * k1)] + family_lines(frows, task)
        bad = []
        if shipped is not None:
            (ro, k0o, k1o, _), fro = figures(shipped)
            bad = worse((rows, k0, k1), (ro, k0o, k1o))
            lines += ["Shipped table on the same held-out data: class 0 kept %.2f %%, class 1 caught %.2f %%%s" % (
                100 * k0o, 100 * k1o, "; held-out families: fingers kept %.2f %%, non-fingers rejected %.2f %%, "
                "generated families rejected %.2f %%" % tuple(100 * v for v in family_summary(fro)[:3])
                if fro else ""), ""]
        if bad:
            lines += ["NOT SHIPPED: worse than the shipped table on " + "; ".join(bad), ""]
            with open(os.path.join(RESULTS_DIR[0], table + ".candidate.md"), "w") as f:
                f.write("\n".join(lines) + "\n")
            log("\n".join(lines))
            continue
        flats[table] = flat
        write_fragment(path, table, flat,
                       ["Trained weights. Generated by tools/train/train.py (see tools/train/README.md);",
                        "do not edit by hand: rerun the tool to reproduce or retrain."])
        with open(os.path.join(RESULTS_DIR[0], table + ".md"), "w") as f:
            f.write("\n".join(lines) + "\n")
        log("\n".join(lines))
        if args.dump:
            dump_errors(args.dump, table, xt, yt, pred)
    for table, *_ in TABLES:  # tables not trained in this run: as shipped
        path = os.path.join(args.weights_out, table + ".inc")
        if table not in flats and os.path.exists(path):
            flats[table] = read_fragment(path)
    write_fixtures(src, flats, args.fixtures_out)
    if not only and not args.measure:  # a full run also makes the 17-feature classifier's weights
        if not os.path.exists(args.nffeatures):
            raise SystemExit("build the feature tool first: cmake --build build/p --target nffeatures")
        train_classifier(src, args)
    write_report(args)
    log("done in %.0f s" % (time.time() - t0))


def write_report(args):
    report = []
    for table in [t[0] for t in TABLES] + ["nonfinger_features"]:
        path = os.path.join(RESULTS_DIR[0], table + ".md")
        if os.path.exists(path):
            report.append(open(path).read())
    with open(args.report, "w") as f:
        f.write("# Measured figures on held-out data\n\n")
        f.write("Produced by `tools/train/train.py` (scale %.2f, epochs x %.2f, %d threads; each table's "
                "training time is given with it).\n"
                "Held out: every image of %s, fingers %s of the other sets (validation: finger %s), synthetic "
                "masters %d-%d, the right 30 %% of every photograph, pattern and spoof draws of their own seeds; "
                "for the held-out source families also whole packages of images never trained on "
                "(SOURCES.md).\n"
                "Class decision as in the library: class 1 only when its score is strictly larger.\n\n" % (
                    args.scale, args.epochs, args.threads, D.FVC_TEST_SET,
                    "/".join(str(v) for v in D.TEST_FINGERS), "/".join(str(v) for v in D.VAL_FINGERS),
                    SYNTH_TEST[0], SYNTH_TEST[-1]))
        f.write("\n".join(report) + "\n")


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
