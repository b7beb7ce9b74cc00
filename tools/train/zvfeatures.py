"""The 17-feature non-finger classifier: features from the library itself, the
hidden layers trained, the standardisation and output biases kept.

The library's classifier standardises 17 texture and edge features with one of
seven parameter sets (means, scales: fixed values), then runs a 17-13-13-2
network (tanh, tanh, e^z; the output biases are fixed values too) whose first
output's share is the finger probability; a capture is a finger when that
probability is greater than the threshold (0.5 by default).

Features come from `nffeatures` (tools/nffeatures), which runs the library's
own feature code, so training sees exactly what the library computes. Each set
is trained on the same windows through its own standardisation. The second
hidden layer's last unit is held at a constant (no weights, bias 3) so that
its output weights act as the output biases the fixed ones cannot: the
operating point moves through the first output's weight on it.
"""

import math
import os
import re
import struct
import subprocess
import tempfile

import numpy as np
import torch

import zvmine as M

FEATURES, HIDDEN, OUTPUTS, SETS = 17, 13, 2, 7
CONST_BIAS = 3.0  # bias of the constant unit: tanh(3) = 0.995


def array_of(text, name):
    """The float literals of the C array `name` in a library source, flat."""
    body = text[text.index(name + "["):]
    body = body[body.index("{") + 1:body.index("};")]
    return np.array([float(v.rstrip("f")) for v in re.findall(r"-?[0-9.]+(?:e-?[0-9]+)?f", body)], np.float32)


def read_params(path):
    """Means [17][7], scales [17][7] and output biases [7][2] of the library's source."""
    text = open(path).read()
    return (array_of(text, "gNonFingerMean").reshape(FEATURES, SETS),
            array_of(text, "gNonFingerScale").reshape(FEATURES, SETS),
            array_of(text, "gNonFingerB3").reshape(SETS, OUTPUTS))


def features(tool, images):
    """(codes, float32 features [n][17]) of 8-bit captures, by the library's code."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.bin"), os.path.join(d, "out.bin")
        with open(src, "wb") as f:
            for im in images:
                h, w = im.shape
                f.write(struct.pack("<HH", w, h))
                f.write(np.ascontiguousarray(im, np.uint8).tobytes())
        subprocess.run([tool, src, dst], check=True)
        raw = np.fromfile(dst, np.uint8).reshape(len(images), 4 + 4 * FEATURES)
    codes = raw[:, :4].copy().view(np.int32)[:, 0]
    return codes, raw[:, 4:].copy().view(np.float32)


def standardise(x, mean, scale, s):
    return ((x - mean[:, s][None, :]) / scale[:, s][None, :]).astype(np.float32)


def tanh45(z):
    """The library's tanh: clamped to +-45, (e^z - e^-z) / (e^z + e^-z) in single precision."""
    z = np.clip(z, np.float32(-45), np.float32(45)).astype(np.float32)
    a, b = np.exp(z).astype(np.float32), np.exp(-z).astype(np.float32)
    return ((a - b) / (a + b)).astype(np.float32)


def probability(x, mean, scale, b3, w, s):
    """The library's probability in single precision: standardise, units in
    input order, tanh clamped at 45, e^z, o0 / (o0 + o1)."""
    z = standardise(x, mean, scale, s)
    w1, b1, w2, b2, w3 = w
    h1 = tanh45((z @ w1.T + b1).astype(np.float32))
    h2 = tanh45((h1 @ w2.T + b2).astype(np.float32))
    o = np.exp((h2 @ w3.T + b3[s]).astype(np.float32)).astype(np.float32)
    return (o[:, 0] / (o[:, 0] + o[:, 1])).astype(np.float32)


class Net(torch.nn.Module):
    def __init__(self, b3):
        super().__init__()
        self.l1 = torch.nn.Linear(FEATURES, HIDDEN)
        self.l2 = torch.nn.Linear(HIDDEN, HIDDEN - 1)
        self.w3 = torch.nn.Linear(HIDDEN, OUTPUTS, bias=False)
        self.register_buffer("b3", torch.tensor(b3))

    def forward(self, x):
        h1 = torch.tanh(self.l1(x))
        h2 = torch.tanh(self.l2(h1))
        const = torch.full((len(x), 1), math.tanh(CONST_BIAS), dtype=x.dtype)
        return self.w3(torch.cat([h2, const], 1)) + self.b3

    def tables(self):
        """(w1 [13][17], b1, w2 [13][13], b2, w3 [2][13]) with the constant unit last."""
        with torch.no_grad():
            w2 = np.zeros((HIDDEN, HIDDEN), np.float32)
            w2[:HIDDEN - 1] = self.l2.weight.numpy()
            b2 = np.full(HIDDEN, CONST_BIAS, np.float32)
            b2[:HIDDEN - 1] = self.l2.bias.numpy()
            return (self.l1.weight.numpy().astype(np.float32).copy(), self.l1.bias.numpy().astype(np.float32).copy(),
                    w2, b2, self.w3.weight.numpy().astype(np.float32).copy())


def read_tables(path):
    """[set] -> (w1, b1, w2, b2, w3) of a zv_nonfinger_weights.cpp as write_cpp writes it."""
    return tables_of(open(path).read())


def tables_of(text):
    """read_tables of the source text."""

    def grab(name, n):
        return array_of(text, name).reshape(SETS, n)
    w1, b1 = grab("gNonFingerW1", HIDDEN * FEATURES), grab("gNonFingerB1", HIDDEN)
    w2, b2 = grab("gNonFingerW2", HIDDEN * HIDDEN), grab("gNonFingerB2", HIDDEN)
    w3 = grab("gNonFingerW3", OUTPUTS * HIDDEN)
    return [(w1[s].reshape(HIDDEN, FEATURES), b1[s], w2[s].reshape(HIDDEN, HIDDEN), b2[s],
             w3[s].reshape(OUTPUTS, HIDDEN)) for s in range(SETS)]


def output_margins(w, z, b3, s):
    """Second output minus first (positive: the non-finger side) of standardised
    features z, in z's precision."""
    w1, b1, w2, b2, w3 = w
    o = np.tanh(np.tanh(z @ w1.T + b1) @ w2.T + b2) @ w3.T + b3[s]
    return o[:, 1] - o[:, 0]


def margins(w, x, mean, scale, b3, s):
    """output_margins of raw features x in double precision."""
    return output_margins(w, standardise(x, mean, scale, s).astype(np.float64), b3, s)


def train_set(x, y, mean, scale, b3, s, seed, epochs=40, lr=3e-3, init=None):
    """One parameter set's network trained on features x (labels y); `init`
    (a state of Net) continues an earlier training."""
    torch.manual_seed(seed + s)
    net = Net(b3[s])
    if init is not None:
        net.load_state_dict(init)
    xt = torch.from_numpy(standardise(x, mean, scale, s))
    yt = torch.from_numpy(y)
    # the classes are weighted to equal say, fingers somewhat more: refusing a finger costs more
    wts = torch.tensor([2.0 * len(y) / max(1, (y == 0).sum()), len(y) / max(1, (y == 1).sum())], dtype=torch.float32)
    lossf = torch.nn.CrossEntropyLoss(weight=wts / wts.sum())
    opt = torch.optim.Adam(net.parameters(), lr=lr, weight_decay=1e-5)
    g = torch.Generator().manual_seed(seed + 100 * s)
    bs = 256
    steps = epochs * ((len(y) + bs - 1) // bs)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.1)
    for _ in range(epochs):
        perm = torch.randperm(len(y), generator=g)
        for i in range(0, len(y), bs):
            idx = perm[i:i + bs]
            if len(idx) < 2:
                continue
            loss = lossf(net(xt[idx]), yt[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
    return net


def train_mined(x, y, pool_x, pool_y, mean, scale, b3, s, seed, recipe):
    """train_set on (x, y), then `mine` rounds that add the pool's non-fingers
    the network takes most readily for a finger (n1) and the fingers it is
    closest to refusing (n0) and continue training at a smaller step. The
    pool holds training-side draws only."""
    net = train_set(x, y, mean, scale, b3, s, seed, recipe["epochs"])
    for r in range(recipe.get("mine", 0)):
        m = margins(net.tables(), pool_x, mean, scale, b3, s)
        i1 = np.where(pool_y == 1)[0][np.argsort(m[pool_y == 1], kind="stable")[:recipe["n1"]]]
        i0 = np.where(pool_y == 0)[0][np.argsort(-m[pool_y == 0], kind="stable")[:recipe["n0"]]]
        x, y = np.concatenate([x, pool_x[i1], pool_x[i0]]), np.concatenate([y, pool_y[i1], pool_y[i0]])
        state = {k: v.clone() for k, v in net.state_dict().items()}
        net = train_set(x, y, mean, scale, b3, s, seed + 1000 * (r + 1), recipe["mine_epochs"], recipe["mine_lr"], state)
    return net.tables()


def calibrate(w, xv, yv, mean, scale, b3, s, target):
    """Raises the first output through its weight on the constant unit until
    `target` of the validation fingers have a probability above 0.5 (never
    lowers it); returns the change of the first output."""
    w1, b1, w2, b2, w3 = w
    delta = M.point_offset(output_margins(w, standardise(xv[yv == 0], mean, scale, s), b3, s), target)
    w3 = w3.copy()
    w3[0, HIDDEN - 1] = np.float32(w3[0, HIDDEN - 1] + delta / math.tanh(CONST_BIAS))
    return (w1, b1, w2, b2, w3), delta


def fmt(v):
    s = repr(float(np.float32(v)))
    return s + "f" if ("." in s or "e" in s) else s + ".0f"


def write_cpp(path, tables):
    """zv_nonfinger_weights.cpp from [set] -> (w1, b1, w2, b2, w3)."""
    def emit(name, dims, arrays):
        lines = ["extern const float %s%s = {" % (name, "".join("[%d]" % d for d in dims))]
        for s, values in enumerate(arrays):
            values = np.asarray(values, np.float32).flatten()
            lines.append("    // set %d" % (s + 1))
            lines.append("    {")
            for i in range(0, len(values), 6):
                lines.append("        " + ", ".join(fmt(v) for v in values[i:i + 6]) + ",")
            lines.append("    },")
        lines.append("};")
        return "\n".join(lines)

    parts = ["// GENERATED by tools/train/train.py --classifier (see tools/train/README.md) -- do not edit.",
             "// Trained hidden layers and output weights of the 17-feature non-finger classifier;",
             "// the last unit of the second hidden layer is a constant (no weights, bias 3) whose",
             "// output weights act as trained output biases. Flat rows: [set][unit * inputs + input].",
             '#include "quality/zv_nonfinger_tables.h"', ""]
    names = [("gNonFingerW1", HIDDEN * FEATURES), ("gNonFingerB1", HIDDEN), ("gNonFingerW2", HIDDEN * HIDDEN),
             ("gNonFingerB2", HIDDEN), ("gNonFingerW3", OUTPUTS * HIDDEN)]
    for k, (name, n) in enumerate(names):
        parts.append(emit(name, (SETS, n), [t[k] for t in tables]))
        parts.append("")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(parts))


def net_of(w, b3, s):
    """A Net holding the tables w (w1, b1, w2, b2, w3) of set s."""
    w1, b1, w2, b2, w3 = w
    if np.any(w2[HIDDEN - 1] != 0) or b2[HIDDEN - 1] != np.float32(CONST_BIAS):
        raise SystemExit("set %d: the second layer's last unit is not the constant unit" % (s + 1))
    net = Net(b3[s])
    with torch.no_grad():
        net.l1.weight.copy_(torch.from_numpy(np.array(w1, np.float32)))
        net.l1.bias.copy_(torch.from_numpy(np.array(b1, np.float32)))
        net.l2.weight.copy_(torch.from_numpy(np.array(w2[:HIDDEN - 1], np.float32)))
        net.l2.bias.copy_(torch.from_numpy(np.array(b2[:HIDDEN - 1], np.float32)))
        net.w3.weight.copy_(torch.from_numpy(np.array(w3, np.float32)))
    return net


def train_hold(x, y, mean, scale, b3, s, seed, base, recipe, log=print, peer=None):
    """Fine-tune of the shipped set `base` (its operating offset included)
    with the shipped set as a frozen teacher holding its margins on both
    classes: a finger whose student margin (finger output minus non-finger
    output) falls below min(teacher margin, cap) adds hold * shortfall^2, a
    non-finger whose margin rises above max(teacher margin, -cap) adds
    hold_neg * excess^2 (sums over the batch / batch size). Cross-entropy on
    the wider draw then moves the student only where that costs the teacher
    nothing. With `peer` (another set's tables, its offset included) a
    finger asks for the larger of the two teachers' margins and a non-finger
    for the smaller, each then capped. Returns the student's tables (its
    offset as trained)."""
    torch.manual_seed(seed + s)
    net = net_of(base, b3, s)
    teacher = net_of(base, b3, s)
    xt = torch.from_numpy(standardise(x, mean, scale, s))
    yt = torch.from_numpy(y)
    with torch.no_grad():  # the teacher is frozen: its capped margins once for the whole draw
        t = teacher(xt)
        tm = t[:, 0] - t[:, 1]
        if peer is not None:
            p = net_of(peer, b3, s)(xt)
            tm = torch.where(yt == 0, torch.maximum(tm, p[:, 0] - p[:, 1]), torch.minimum(tm, p[:, 0] - p[:, 1]))
        cap = recipe["hold_cap"]
        tm = torch.where(yt == 0, torch.clamp(tm, max=cap), torch.clamp(tm, min=-cap))
    wts = torch.tensor([2.0 * len(y) / max(1, (y == 0).sum()), len(y) / max(1, (y == 1).sum())], dtype=torch.float32)
    lossf = torch.nn.CrossEntropyLoss(weight=wts / wts.sum())
    opt = torch.optim.Adam(net.parameters(), lr=recipe["lr"])
    g = torch.Generator().manual_seed(seed + 100 * s)
    bs = 256
    steps = recipe["epochs"] * ((len(y) + bs - 1) // bs)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=recipe["lr"], total_steps=steps, pct_start=0.1)
    for ep in range(recipe["epochs"]):
        perm = torch.randperm(len(y), generator=g)
        ce_sum, short, over, n = 0.0, 0, 0, 0
        for i in range(0, len(y), bs):
            idx = perm[i:i + bs]
            if len(idx) < 2:
                continue
            out = net(xt[idx])
            yb, tb = yt[idx], tm[idx]
            m = out[:, 0] - out[:, 1]
            fing = yb == 0
            gap0 = torch.relu(tb - m) * fing
            gap1 = torch.relu(m - tb) * ~fing
            ce = lossf(out, yb)
            loss = ce + (recipe["hold"] * (gap0 * gap0).sum() + recipe["hold_neg"] * (gap1 * gap1).sum()) / len(idx)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            ce_sum += float(ce) * len(idx)
            short += int((gap0 > 0.05).sum())
            over += int((gap1 > 0.05).sum())
            n += len(idx)
        log("classifier set %d seed %d epoch %d: cross-entropy %.4f; %.2f %% of the fingers below the teacher's "
            "margin, %.2f %% of the non-fingers above it" % (s + 1, seed, ep + 1, ce_sum / n,
                                                               100.0 * short / max(1, int((y == 0).sum())),
                                                               100.0 * over / max(1, int((y == 1).sum()))))
    return net.tables()


def mix(base, tuned, w):
    """(1 - w) base + w tuned, table by table (the constant unit stays: both hold it)."""
    return tuple(((1.0 - w) * np.asarray(a, np.float64) + w * np.asarray(b, np.float64)).astype(np.float32)
                 for a, b in zip(base, tuned))


def set_point(w, x0, mean, scale, b3, s, target):
    """Moves the first output through its weight on the constant unit so that
    `target` of the fingers x0 have a probability above 0.5, up or down (a
    fine-tune of a calibrated set starts at its offset and may keep more
    fingers than asked); returns (tables, change of the first output)."""
    delta = M.point_offset(output_margins(w, standardise(x0, mean, scale, s), b3, s), target, lower=True)
    return moved_first(w, delta), delta


def moved_first(w, d):
    """The tables with the first output moved by d through its weight on the constant unit."""
    w1, b1, w2, b2, w3 = w
    w3 = w3.copy()
    w3[0, HIDDEN - 1] = np.float32(w3[0, HIDDEN - 1] + d / math.tanh(CONST_BIAS))
    return (w1, b1, w2, b2, w3)


def hold_edge(w, x, g, need, mean, scale, b3, s, fingers=False):
    """How far the first output moves, through its weight on the constant
    unit, while every group of the windows x (group index g) keeps at least
    need[group] of them on its own side: without `fingers` (non-fingers) the
    largest move at which they keep a probability of 0.5 or less, with it
    (fingers) the smallest at which they keep one above 0.5. Checked in the
    library's single precision and backed off where rounding would cost a
    window. Returns the move."""
    sign = -1.0 if fingers else 1.0
    # a non-finger stays rejected while the move stays at or below its margin
    delta = sign * M.group_bound(sign * margins(w, x, mean, scale, b3, s), g, need)
    if not math.isfinite(delta):
        raise SystemExit("set %d: no %s group to hold" % (s + 1, "finger" if fingers else "non-finger"))
    step = 1e-5
    while True:
        d = delta - sign * step
        finger = probability(x, mean, scale, b3, moved_first(w, d), s) > np.float32(0.5)
        if all(int((finger[g == gi] == fingers).sum()) >= k for gi, k in enumerate(need)):
            return d
        step *= 2
