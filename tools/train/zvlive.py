"""Broader live class and live pairs for the fake-finger networks.

The single-image fake-finger networks judge a capture taken after a match, so
their live class is every capture a real finger gives on a small sensor:
faint, dry, wet and low-contrast captures, other sensors' noise and contrast,
windows the finger does not quite fill. The pair network compares the capture
with the stored enrolment image it matched, moved by the matcher's transform;
that transform is never exact, and two impressions of one finger are never
the same picture. Live pairs are therefore made two ways:

- registration-error pairs: two windows of one print, the second moved by a
  small rigid transform; the network is handed that transform spoiled by the
  matcher's error (rotation and shift, see REG_ERROR) and the capture is
  stretched by a smooth elastic field (skin pressed differently), each
  window with its own capture conditions;
- cross-impression pairs: windows of two different impressions of the same
  finger (the FVC sets hold eight), registered by SIFT keypoints and a
  rigid consensus fit of the whole impressions. The transform handed on is
  that estimate, so the pair carries real skin distortion and a real
  estimate's error; window pairs whose estimate is plainly wrong (the
  matcher would not have matched them) are dropped by a correlation test.

Simulated spoof pairs get exactly the same registration treatment, so that
a misaligned pair tells the network nothing about liveness.
"""

import itertools
import math
import os
import subprocess
import tempfile

import numpy as np
import cv2

import zvdata as D
import zvsources as S

# Matcher's transform error (registration-error pairs): rotation and shift
# standard deviations, clipped at three of them. The window-level estimate
# of a rigid fit on a few dozen keypoints is typically within a degree or two
# and a pixel or two; the tails cover poorer fits.
REG_ERROR = {"rot_sd": 1.0, "shift_sd": 1.5}
# Elastic field between impressions: displacement standard deviation in
# pixels (drawn per pair up to this) over a smooth field of a few cells.
ELASTIC_MAX = 2.0


# ---------------------------------------------------------------- single --

# Poor but live captures, by kind: other sensors' looks (zvsources.sensor_look)
# and the degradations of zvdata.degrade.
POOR_KINDS = [("faint", lambda w, rng: S.sensor_look(w, rng, 0)),
              ("dry, broken ridges", lambda w, rng: S.sensor_look(w, rng, 1)),
              ("wet, merged ridges", lambda w, rng: S.sensor_look(w, rng, 2)),
              ("line noise of the sensor", lambda w, rng: S.sensor_look(w, rng, 3)),
              ("coarser pixels", lambda w, rng: S.sensor_look(w, rng, 4)),
              ("few grey levels", lambda w, rng: S.sensor_look(w, rng, 5)),
              ("wet patches", lambda w, rng: D.degrade(w, rng, 7, 0)),
              ("dry patches", lambda w, rng: D.degrade(w, rng, 7, 1)),
              ("blotchy contact", lambda w, rng: D.degrade(w, rng, 7, 2)),
              ("low contrast", lambda w, rng: D.degrade(w, rng, 7, 3)),
              ("heavy noise", lambda w, rng: D.degrade(w, rng, 7, 4)),
              ("small wet spots", lambda w, rng: D.degrade(w, rng, 7, 5)),
              ("uneven contact", lambda w, rng: D.degrade(w, rng, 7, 6))]


def poorer_capture(win, rng):
    """A poor but live capture of one of POOR_KINDS, drawn evenly."""
    return POOR_KINDS[rng.randint(len(POOR_KINDS))][1](win, rng)


def live_finish(p_poor):
    def finish(w, rng):
        if rng.rand() < p_poor:
            w = poorer_capture(w, rng)
        return D.live_look(w, rng)
    return finish


def live_windows(images, n, rows, cols, rng, p_poor, p_part):
    """Live windows, p_part of them 85-99 % covered, p_poor of them poorer."""
    n_part = int(round(n * p_part))
    out = D._fvc_windows(images, n - n_part, rows, cols, rng, "in", live_finish(p_poor))
    if n_part:
        out += D._fvc_windows(images, n_part, rows, cols, rng, "part", live_finish(p_poor))
    return out


def spoof_part(images, n, rows, cols, rng):
    """Simulated spoofs of windows the finger covers 85-99 %: the background
    stays as it was (the fake is what lies on the sensor)."""
    return D._fvc_windows(images, n, rows, cols, rng, "part", D.spoof)


# --------------------------------------------------------------- moulds --

def mould_spoof(win, rng):
    """A cast fake of the finger in `win` that differs from a poor live
    capture in what the object is, not in how well it was captured: the
    cast keeps no sweat pores or skin micro-texture, its ridges are
    plateaus with sharp edges (a relief cut or cast, not a rounded ridge),
    its contact is even along the ridges (no sweat), and the material shows
    a grain of its own where it touches. Its contrast is drawn over the live
    range, and the capture then goes through the same capture-to-capture
    variation as a live one (and now and then the same poor capture), so
    contrast and blur alone do not tell it from a live capture."""
    rows, cols = win.shape
    f = win.astype(np.float32)
    # no pores or fine skin texture: bright specks inside the dark ridges go
    f = cv2.morphologyEx(f, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3)))
    level = cv2.GaussianBlur(f, (0, 0), 8)
    detail = cv2.GaussianBlur(f - level, (0, 0), rng.uniform(0.5, 1.0))
    sd = detail.std() + 1e-6
    # plateau ridges with sharp edges, even contact along them
    detail = np.tanh(detail / sd * rng.uniform(1.5, 4.0)) * sd
    # the material's grain where it touches the sensor (ridges are dark)
    grain = cv2.GaussianBlur(rng.normal(0, 1, (rows, cols)).astype(np.float32), (0, 0), rng.uniform(0.6, 1.3))
    grain /= grain.std() + 1e-6
    touch = np.clip(-detail / sd, 0, 1)
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    a = rng.uniform(0, 2 * math.pi)
    t = jj * math.cos(a) + ii * math.sin(a)
    t = (t - t.min()) / (np.ptp(t) + 1e-6)
    gain = rng.uniform(0.35, 1.1) * (1 - rng.uniform(0, 0.4) * t)
    f = level + detail * gain + grain * touch * rng.uniform(0.15, 0.4) * sd * gain
    f += rng.uniform(-30, 30)
    for _ in range(rng.randint(0, 4)):  # a few air bubbles
        r = rng.uniform(1.5, 4.0)
        d = np.hypot(jj - rng.uniform(0, cols), ii - rng.uniform(0, rows))
        w = np.clip((r + 0.8 - d) / 1.6, 0, 1)
        f = f * (1 - w) + rng.uniform(200, 250) * w
    f = np.clip(np.round(f), 0, 255).astype(np.uint8)
    if rng.rand() < 0.35:
        f = poorer_capture(f, rng)
    return D.live_look(f, rng)


def mould_sets(src, rows, cols, scale, rng):
    """Held-out casts (mould_spoof) of the held-out sensor and fingers, whole
    and 85-99 % covered: a second simulation of the negative class, measured
    apart from the held-out families (whose negative class stays zvdata.spoof)."""
    test = src.fvc["test"]
    sensor = [im for im in test if im.dataset == D.FVC_TEST_SET]
    others = [im for im in test if im.dataset != D.FVC_TEST_SET]
    n = int(1500 * scale)
    return [("casts (second simulation), held-out sensor", 1, D._fvc_windows(sensor, n, rows, cols, rng, "in",
                                                                             mould_spoof)),
            ("casts (second simulation), held-out fingers", 1, D._fvc_windows(others, n, rows, cols, rng, "in",
                                                                              mould_spoof)),
            ("casts (second simulation), 85-99 % covered", 1, D._fvc_windows(test, n // 2, rows, cols, rng, "part",
                                                                             mould_spoof))]


# ------------------------------------------------------------ registration --

_SIFT = None


def _rigid_fit(src, dst):
    """Rotation and translation (no scale) of least squares from src to dst."""
    ms, md = src.mean(0), dst.mean(0)
    h = (src - ms).T @ (dst - md)
    u, _, vt = np.linalg.svd(h)
    r = (u @ vt).T
    if np.linalg.det(r) < 0:
        vt[-1] *= -1
        r = (u @ vt).T
    t = md - r @ ms
    return np.array([[r[0, 0], r[0, 1], t[0]], [r[1, 0], r[1, 1], t[1]], [0, 0, 1]])


def register(images, min_inliers=12):
    """Rigid transforms between impressions of the same finger:
    [(image a, image b, T)] with T (3x3) mapping b's pixels onto a's.
    Only pairs whose keypoint consensus is strong enough are kept."""
    global _SIFT
    if _SIFT is None:
        _SIFT = cv2.SIFT_create(nfeatures=800)
    bf = cv2.BFMatcher(cv2.NORM_L2)
    feats = {id(im): _SIFT.detectAndCompute(cv2.equalizeHist(im.img), None) for im in images}
    by_finger = {}
    for im in images:
        by_finger.setdefault((im.dataset, im.finger), []).append(im)
    out = []
    for key in sorted(by_finger):
        for a, b in itertools.combinations(sorted(by_finger[key], key=lambda im: im.imp), 2):
            ka, da = feats[id(a)]
            kb, db = feats[id(b)]
            if da is None or db is None or len(da) < 2 or len(db) < 2:
                continue
            good = [m[0] for m in bf.knnMatch(db, da, k=2) if len(m) == 2 and m[0].distance < 0.8 * m[1].distance]
            if len(good) < min_inliers:
                continue
            pb = np.float32([kb[m.queryIdx].pt for m in good])
            pa = np.float32([ka[m.trainIdx].pt for m in good])
            cv2.setRNGSeed(1)
            M, mask = cv2.estimateAffinePartial2D(pb, pa, method=cv2.RANSAC, ransacReprojThreshold=6)
            if M is None or int(mask.sum()) < min_inliers:
                continue
            s = math.hypot(M[0, 0], M[1, 0])
            if abs(s - 1) > 0.08:  # same sensor, same resolution: a scale is a wrong fit
                continue
            sel = mask.ravel() > 0
            T = _rigid_fit(pb[sel].astype(np.float64), pa[sel].astype(np.float64))
            out.append((a, b, T))
            out.append((b, a, np.linalg.inv(T)))
    return out


def _affine(cx, cy, angle, rows, cols):
    """Window (x, y) -> image: rotation about the window centre placed at (cx, cy)."""
    t = math.radians(angle)
    c, s = math.cos(t), math.sin(t)
    return np.array([[c, -s, cx - c * cols / 2 + s * rows / 2], [s, c, cy - s * cols / 2 - c * rows / 2], [0, 0, 1]])


def _inside(mask, A, rows, cols):
    mw = cv2.warpAffine(mask, A[:2], (cols, rows), flags=cv2.INTER_NEAREST | cv2.WARP_INVERSE_MAP)
    return mw.mean() >= 0.999


def _cut(img, A, rows, cols):
    return cv2.warpAffine(img, A[:2], (cols, rows), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REPLICATE)


def _agreement(we, wc, m):
    """Correlation of the ridge patterns of the enrolment window and the
    capture moved onto it by m, over the part they share."""
    rows, cols = we.shape
    M = np.array(m[:6], np.float64).reshape(2, 3)
    moved = cv2.warpAffine(wc.astype(np.float32), M, (cols, rows), flags=cv2.INTER_LINEAR, borderValue=-1)
    cover = cv2.warpAffine(np.ones_like(wc, np.float32), M, (cols, rows), flags=cv2.INTER_NEAREST) > 0

    def band(f):
        f = f.astype(np.float32)
        return cv2.GaussianBlur(f, (0, 0), 1.0) - cv2.GaussianBlur(f, (0, 0), 4.0)
    a, b = band(we)[cover], band(np.where(cover, moved, 0))[cover]
    if cover.sum() < 0.3 * rows * cols:
        return -1.0
    a, b = a - a.mean(), b - b.mean()
    return float((a * b).sum() / (math.sqrt((a * a).sum() * (b * b).sum()) + 1e-6))


def _err(m, rows, cols, rng, scale=1.0):
    """m spoiled by the matcher's error: a small rotation about the window
    centre and a shift, applied after m (in the enrolment frame)."""
    if scale <= 0:
        return m
    rs, ss = REG_ERROR["rot_sd"] * scale, REG_ERROR["shift_sd"] * scale
    da = math.radians(float(np.clip(rng.normal(0, rs), -3 * rs, 3 * rs)))
    dx, dy = (float(np.clip(rng.normal(0, ss), -3 * ss, 3 * ss)) for _ in range(2))
    c, s = math.cos(da), math.sin(da)
    cx, cy = cols / 2, rows / 2
    E = np.array([[c, -s, cx - c * cx + s * cy + dx], [s, c, cy - s * cx - c * cy + dy], [0, 0, 1]])
    M = np.array([[m[0], m[1], m[2]], [m[3], m[4], m[5]], [0, 0, 1]])
    R = E @ M
    return (R[0, 0], R[0, 1], R[0, 2], R[1, 0], R[1, 1], R[1, 2])


def elastic(win, rng, amp=None):
    """The capture stretched by a smooth random field (skin pressed otherwise)."""
    rows, cols = win.shape
    amp = rng.uniform(0, ELASTIC_MAX) if amp is None else amp
    if amp <= 0:
        return win
    fields = []
    for _ in range(2):
        g = rng.normal(0, 1, (int(rng.randint(2, 4)), int(rng.randint(2, 6)))).astype(np.float32)
        fields.append(cv2.resize(g, (cols, rows), interpolation=cv2.INTER_CUBIC) * amp)
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    return cv2.remap(win, jj + fields[0], ii + fields[1], cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


class Pairs:
    """Window pairs of a list of FVC images, live or with a simulated spoof."""

    def __init__(self, images):
        self.images = images
        self.reg = register(images)

    def _same(self, rows, cols, rng, error, err_scale=None):
        im = self.images[rng.randint(len(self.images))]
        h, w = im.img.shape
        for _ in range(60):
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            a0 = rng.uniform(-180, 180)
            da, dx, dy = rng.uniform(-12, 12), rng.uniform(-8, 8), rng.uniform(-30, 30)
            Ae = _affine(cx, cy, a0, rows, cols)
            Ac = _affine(cx + dx, cy + dy, a0 + da, rows, cols)
            if _inside(im.mask, Ae, rows, cols) and _inside(im.mask, Ac, rows, cols):
                T = np.linalg.inv(Ae) @ Ac
                m = (T[0, 0], T[0, 1], T[0, 2], T[1, 0], T[1, 1], T[1, 2])
                wc = _cut(im.img, Ac, rows, cols)
                if error:
                    m = _err(m, rows, cols, rng, 1.0 if err_scale is None else rng.uniform(*err_scale))
                    wc = elastic(wc, rng)
                return _cut(im.img, Ae, rows, cols), wc, m
        return None

    def _cross(self, rows, cols, rng, min_agree=0.2):
        if not self.reg:
            return None
        a, b, T = self.reg[rng.randint(len(self.reg))]  # T: b's pixels -> a's
        h, w = a.img.shape
        Tinv = np.linalg.inv(T)
        rot = math.degrees(math.atan2(Tinv[1, 0], Tinv[0, 0]))
        for _ in range(60):
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            a0 = rng.uniform(-180, 180)
            da, dx, dy = rng.uniform(-12, 12), rng.uniform(-8, 8), rng.uniform(-30, 30)
            Ae = _affine(cx, cy, a0, rows, cols)
            if not _inside(a.mask, Ae, rows, cols):
                continue
            # the capture's window: where the enrolment window's (moved) centre falls on impression b
            p = Tinv @ np.array([cx + dx, cy + dy, 1.0])
            Ac = _affine(p[0], p[1], a0 + rot + da, rows, cols)
            if not _inside(b.mask, Ac, rows, cols):
                continue
            M = np.linalg.inv(Ae) @ T @ Ac
            m = (M[0, 0], M[0, 1], M[0, 2], M[1, 0], M[1, 1], M[1, 2])
            we, wc = _cut(a.img, Ae, rows, cols), _cut(b.img, Ac, rows, cols)
            if _agreement(we, wc, m) < min_agree:
                continue
            return we, wc, m
        return None

    def make(self, n, rows, cols, rng, fake, how, p_poor=0.0, poor_enrol=0.0, mix=(0.15, 0.6), err_scale=None):
        """n prepared pairs (2 x 160 x 40). how: 'exact' (the transform as it
        was), 'error' (matcher's error and elastic stretch), 'cross' (two
        impressions, estimated transform), or 'mixed' (exact below mix[0] of
        a uniform draw, error below mix[1], cross above). err_scale (lo, hi):
        the matcher's error of each error pair scaled by a draw between them
        (None: as REG_ERROR)."""
        out = []
        tries = 0
        while len(out) < n:
            tries += 1
            if tries > 50 * n + 1000:
                break
            kind = how
            if how == "mixed":
                r = rng.rand()
                kind = "exact" if r < mix[0] else ("error" if r < mix[1] or not self.reg else "cross")
            r = self._cross(rows, cols, rng) if kind == "cross" else \
                self._same(rows, cols, rng, kind == "error", err_scale)
            if r is None:
                continue
            we, wc, m = r
            if rng.rand() < poor_enrol:
                we = poorer_capture(we, rng)
            enrol = D.live_look(we, rng)
            if fake:
                cap = D.spoof(wc, rng)
            else:
                cap = D.live_look(poorer_capture(wc, rng) if rng.rand() < p_poor else wc, rng)
            x1, x2 = D.prepare_pair(enrol.astype(np.float32), cap.astype(np.float32), m)
            out.append(np.stack([x1, x2]))
        return out


_PAIRS = {}


def pairs_of(images):
    """Registered pairs of an image list, made once per list."""
    key = id(images)
    if key not in _PAIRS:
        _PAIRS[key] = (images, Pairs(images))
    return _PAIRS[key][1]


# ------------------------------------------------------------ recipes --

# Broad live recipe of the fake-finger networks: per unit of share, the share
# of poorer live windows, of partly covered ones; fine-tuned from the shipped
# table (`init`) with a fresh draw each epoch.
RECIPE_FAKE = {"p_poor": 0.35, "p_part": 0.15, "fresh": True, "epochs": 8, "lr": 1.5e-3, "dshift": 60000,
               "val_poor": 0.2}
# The pair network trains from scratch: the original table had learned that
# a live pair lines up exactly, which no matcher delivers. Its operating
# point is set on live pairs as captured (poorer captures: reported apart).
RECIPE_PAIR = {"p_poor": 0.15, "poor_enrol": 0.1, "fresh": True, "epochs": 12, "share": 2.0, "val": 0.5, "lr": 4e-3,
               "dshift": 60000, "val_poor": 0.0}


# A short fine-tune of the shipped pair table (from the revision that
# shipped it, read with git show; normalisation statistics kept as loaded)
# on a draw that leans on registration error: few exact pairs (mix: exact
# below 0.05, matcher's error below 0.65, two impressions above), and the
# matcher's error of each pair scaled by 0.5 to 1.5, so that the tail of
# poorer fits is seen more often. Live and spoof pairs get the same
# treatment, and the operating point is set again on validation pairs of
# the same mix.
PAIR_REV = "1527392"
RECIPE_PAIR_TUNE = dict(RECIPE_PAIR, init=PAIR_REV, freeze_bn=True, epochs=4, lr=1e-3, mix=(0.05, 0.65),
                        err_scale=(0.5, 1.5), dshift=70000)


def spoofer(p_mould):
    """The negative class's simulation: zvdata.spoof, or with p_mould a cast
    (mould_spoof) instead (0 leaves the draws as they were)."""
    if not p_mould:
        return D.spoof
    return lambda w, rng: mould_spoof(w, rng) if rng.rand() < p_mould else D.spoof(w, rng)


def fake_sets(src, rows, cols, part, scale, rng, recipe):
    """Training / validation groups of the single-image fake-finger networks
    under the broad live recipe (held-out groups: test_sets)."""
    fv, sy = src.fvc[part], src.synth[part]
    p_poor = recipe["p_poor"] if part == "train" else recipe["val_poor"]
    synth_live = sy.live(int(4000 * scale), rows, cols, rng)
    half = len(synth_live) // 2
    fake = spoofer(recipe.get("mould", 0.0))
    n_sp = int(6000 * scale)
    return [
        ("real fingers (FVC)", 0, live_windows(fv, n_sp, rows, cols, rng, p_poor, recipe["p_part"])),
        ("synthetic fingers", 0, synth_live[:half]),
        ("simulated spoofs of real fingers", 1,
         D._fvc_windows(fv, int(n_sp * (1 - recipe["p_part"])), rows, cols, rng, "in", fake) +
         D._fvc_windows(fv, int(n_sp * recipe["p_part"]), rows, cols, rng, "part", fake)),
        ("simulated spoofs of synthetic fingers", 1, [fake(w, rng) for w in synth_live[half:]]),
    ]


def pair_sets(src, rows, cols, part, scale, rng, recipe):
    """Training / validation groups of the pair network: live and spoof pairs
    with the matcher's error, across impressions, and now and then exact."""
    P = pairs_of(src.fvc[part])
    p_poor = recipe["p_poor"] if part == "train" else recipe["val_poor"]
    n = int(4000 * scale)
    how = {"mix": recipe.get("mix", (0.15, 0.6)), "err_scale": recipe.get("err_scale")}
    return [
        ("live pairs (FVC)", 0, P.make(n, rows, cols, rng, False, "mixed", p_poor, recipe["poor_enrol"], **how)),
        ("enrolment + simulated spoof", 1, P.make(n, rows, cols, rng, True, "mixed", 0.0, recipe["poor_enrol"], **how)),
    ]


def family_sets(src, rows, cols, scale, rng, task):
    """Held-out source families of the fake-finger networks: the sensor
    never trained on and every other set's held-out fingers (live; for the
    pair network with the matcher's error and across impressions), windows
    85-99 % covered, poorer captures of held-out fingers (reported apart),
    and simulated spoofs of the same held-out fingers."""
    test = src.fvc["test"]
    sensor = [im for im in test if im.dataset == D.FVC_TEST_SET]
    others = [im for im in test if im.dataset != D.FVC_TEST_SET]
    groups = []
    if task == "pair":
        n = int(1000 * scale)
        for name, imgs in (("held-out sensor %s" % D.FVC_TEST_SET, sensor),
                           ("held-out fingers %s of the other sets" % "/".join(str(v) for v in D.TEST_FINGERS),
                            others)):
            P = pairs_of(imgs)
            groups += [
                ("live pairs, %s, matcher's error" % name, 0, P.make(n, rows, cols, rng, False, "error")),
                ("live pairs, %s, two impressions" % name, 0, P.make(n, rows, cols, rng, False, "cross")),
                ("live pairs, %s, exact transform" % name, 0, P.make(n // 2, rows, cols, rng, False, "exact")),
            ]
        P = pairs_of(test)
        groups += [
            ("live pairs, poorer captures of held-out fingers", 0,
             P.make(n, rows, cols, rng, False, "mixed", 1.0, 0.15)),
            ("spoof pairs, held-out sensor, matcher's error", 1,
             pairs_of(sensor).make(n, rows, cols, rng, True, "error")),
            ("spoof pairs, held-out fingers, two impressions", 1, P.make(n, rows, cols, rng, True, "cross")),
            ("spoof pairs, held-out fingers, exact transform", 1, P.make(n // 2, rows, cols, rng, True, "exact")),
        ]
        return groups
    n = int(1500 * scale)
    groups.append(("live, held-out sensor %s" % D.FVC_TEST_SET, 0, D.fvc_live(sensor, 2 * n, rows, cols, rng, 0.0)))
    for ds in sorted(set(im.dataset for im in others)):
        groups.append(("live, %s fingers %s" % (ds, "/".join(str(v) for v in D.TEST_FINGERS)), 0,
                       D.fvc_live([im for im in others if im.dataset == ds], n // 3, rows, cols, rng, 0.0)))
    groups.append(("live, held-out fingers 85-99 % covered", 0, D.fvc_part(test, n, rows, cols, rng)))
    for name, fn in POOR_KINDS:
        groups.append(("poorer captures of held-out fingers: %s" % name, 0, D._fvc_windows(
            test, max(1, 2 * n // len(POOR_KINDS)), rows, cols, rng, "in",
            lambda w, rng, fn=fn: D.live_look(fn(w, rng), rng))))
    groups.append(("simulated spoofs, held-out sensor", 1, D.fvc_spoof(sensor, n, rows, cols, rng)))
    groups.append(("simulated spoofs, held-out fingers", 1, D.fvc_spoof(others, n, rows, cols, rng)))
    groups.append(("simulated spoofs, 85-99 % covered", 1, spoof_part(test, n // 2, rows, cols, rng)))
    return groups


# ------------------------------------------------------------ capture gates --

# Verdicts of tools/livegate: 0 the capture passes every gate that runs before
# the fake-finger check (the engine's quality gate on the sample, the
# library's repair and rating, its identification gates); the match itself
# is not run, so passing is the upper bound of what reaches the check.
GATE_NAMES = {0: "passed", 1: "engine quality gate", 2: "bad-pixel repair", 3: "no finger in the rating",
              4: "identification quality gate", 5: "identification area gate", -1: "not rated"}


def gate_verdicts(windows, tool):
    """[(verdict, engine quality, area, condition, library quality, area)]
    of every window (uint8, rows x cols) by the built tools/livegate."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
        with open(src, "wb") as f:
            for w in windows:
                w = np.ascontiguousarray(w, np.uint8)
                f.write(np.array([w.shape[1], w.shape[0]], "<u2").tobytes())
                f.write(w.tobytes())
        subprocess.run([tool, src, dst], check=True, stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        out = np.fromfile(dst, "<i4").reshape(-1, 6)
    if len(out) != len(windows):
        raise SystemExit("livegate answered %d of %d captures" % (len(out), len(windows)))
    return out


def gate_setting(geoms):
    """Which engine setting the gates of a table's capture sizes are."""
    if list(geoms) == [(196, 40)]:
        return "sensor 40 x 196, the engine's one setting that runs this single-image check, after a match"
    return "sensors of %s (columns x rows); the engine's setting for them leaves the fake-finger check off" % \
        " and ".join("%d x %d" % (c, r) for r, c in geoms)


def gated_rows(groups, verdicts, pred):
    """Figures of the held-out groups behind the capture gates: [(group,
    class, inputs, share classed correctly, inputs passing the gates, share
    of those classed correctly)]; verdicts and pred follow the groups' order."""
    rows, at = [], 0
    for name, lab, items in groups:
        n = len(items)
        v, p = verdicts[at:at + n, 0], pred[at:at + n]
        at += n
        ok = p == lab
        passed = v == 0
        rows.append((name, lab, n, float(ok.mean()) if n else float("nan"), int(passed.sum()),
                     float(ok[passed].mean()) if passed.any() else float("nan")))
    return rows


def gated_lines(rows, sensor):
    """Figure lines of the groups as generated and behind the capture gates."""
    out = ["", "Behind the capture gates (%s: the engine's sample quality gate, the library's rating and "
           "identification gates, run by tools/livegate; the match is not run). \"as generated\": every "
           "input; \"passing the gates\": only the inputs the gates would hand on:" % sensor, "",
           "| held-out group | class | inputs | classed correctly, as generated | passing the gates | "
           "classed correctly, passing the gates |", "|---|---|---:|---:|---:|---:|"]
    for nm, lab, n, acc, npass, accp in rows:
        out.append("| %s | %d | %d | %.2f %% | %d (%.1f %%) | %s |" % (
            nm, lab, n, 100 * acc, npass, 100.0 * npass / max(1, n),
            "%.2f %%" % (100 * accp) if npass else "-"))

    def pooled(sel, k):
        sel = list(sel)
        n = sum(r[2] if k == 3 else r[4] for r in sel)
        return sum((r[2] if k == 3 else r[4]) * (r[k] if (r[2] if k == 3 else r[4]) else 0) for r in sel) / n \
            if n else float("nan")
    poor = [r for r in rows if family_kind(r[0]) == "looks"]
    fam0 = [r for r in rows if family_kind(r[0]) == "family" and r[1] == 0]
    fam1 = [r for r in rows if family_kind(r[0]) == "family" and r[1] == 1]
    out += ["", "- poorer captures kept: %.2f %% as generated; %.2f %% of the %d passing the gates" % (
        100 * pooled(poor, 3), 100 * pooled(poor, 5), sum(r[4] for r in poor)),
            "- held-out families, live kept: %.2f %% as generated; %.2f %% passing the gates" % (
        100 * pooled(fam0, 3), 100 * pooled(fam0, 5)),
            "- simulated spoofs caught: %.2f %% as generated; %.2f %% passing the gates" % (
        100 * pooled(fam1, 3), 100 * pooled(fam1, 5)), ""]
    return out


def separation_lines(m_fam, y_fam, m_cast, passed=None, passed_cast=None):
    """Spoofs caught at a given share of live inputs kept (the threshold set
    on the pooled held-out live inputs, families and poorer captures), for
    the held-out families' simulated spoofs and for the casts; with the gate
    verdicts also among the inputs passing the capture gates."""
    out = ["", "Separation (spoofs caught with the live-side threshold set to keep a share of the held-out live "
           "inputs, families and poorer captures pooled):", "",
           "| inputs | live kept | simulated spoofs caught (families) | casts caught (second simulation) |",
           "|---|---:|---:|---:|"]
    sets = [("as generated", np.ones(len(y_fam), bool), np.ones(len(m_cast), bool))]
    if passed is not None:
        sets.append(("passing the capture gates", passed, passed_cast))
    for label, sel, selc in sets:
        live = m_fam[(y_fam == 0) & sel]
        spoofs = m_fam[(y_fam == 1) & sel]
        casts = m_cast[selc]
        for keep in (0.95, 0.99, 0.995):
            thr = float(np.quantile(live, keep))
            out.append("| %s | %.1f %% | %.2f %% | %.2f %% |" % (label, 100 * keep, 100 * float((spoofs > thr).mean()),
                                                               100 * float((casts > thr).mean()) if len(casts)
                                                               else float("nan")))
        out.append("| %s | at its point (%.2f %%) | %.2f %% | %.2f %% |" % (
            label, 100 * float((live <= 0).mean()), 100 * float((spoofs > 0).mean()),
            100 * float((casts > 0).mean()) if len(casts) else float("nan")))
    return out + [""]


def family_kind(name):
    """'looks' for the poorer captures (our own generator, reported apart),
    else 'family'."""
    return "looks" if "poorer" in name else "family"


def family_lines(rows, pooled_summary):
    """Figure lines of the held-out families of a fake-finger table."""
    f0, f1, lk = pooled_summary(rows)
    return ["", "Held-out source families (sensor and fingers never trained on; target: live kept >= 99.5 %):",
            ""] + [r for r in rows_table(rows)] + [
        "", "- held-out families: live kept %.2f %%; simulated spoofs caught %.2f %%" % (100 * f0, 100 * f1),
        "- poorer captures of held-out fingers (faint, dry, wet, low contrast, other sensors' noise): kept %.2f %%"
        % (100 * lk), ""]


def summary(rows):
    def pooled(sel):
        n = sum(r[2] for r in sel)
        return sum(r[2] * r[3] for r in sel) / n if n else float("nan")
    fam = [r for r in rows if family_kind(r[0]) == "family"]
    return (pooled([r for r in fam if r[1] == 0]), pooled([r for r in fam if r[1] == 1]),
            pooled([r for r in rows if family_kind(r[0]) == "looks"]))


def rows_table(rows):
    out = ["| held-out group | class | inputs | classed correctly |", "|---|---|---:|---:|"]
    out += ["| %s | %d | %d | %.2f %% |" % (nm, lab, n, 100 * acc) for nm, lab, n, acc in rows]
    return out



def worse(fam_new, fam_old, margins_new, margins_old, y, per_group=False):
    """Shipping gate of a retrained fake-finger table: the places where it is
    worse than the shipped one. The shipped tables and a retrained one work
    at different operating points, so spoof rejection is compared at equal
    live acceptance: at the threshold where the retrained table keeps as
    many held-out live inputs (families and poorer captures pooled) as the
    shipped one does at its point, it must catch at least as many spoofs.
    At its own point it must keep more live inputs than the shipped one, and
    no fewer of the real live captures of the held-out families. With
    per_group (the pair table), it must also catch at least as many spoofs
    as the shipped one at its own point in every held-out spoof group."""
    live = y == 0
    keep_old, catch_old = float((margins_old[live] <= 0).mean()), float((margins_old[~live] > 0).mean())
    keep_new = float((margins_new[live] <= 0).mean())
    thr = float(np.quantile(margins_new[live], keep_old))
    catch_same = float((margins_new[~live] > thr).mean())
    bad = []
    if keep_new <= keep_old:
        bad.append("held-out live kept %.2f <= %.2f" % (100 * keep_new, 100 * keep_old))
    if catch_same < catch_old - 1e-12:
        bad.append("spoofs caught at the shipped table's live acceptance %.2f < %.2f" % (100 * catch_same,
                                                                                         100 * catch_old))
    f_new, f_old = summary(fam_new)[0], summary(fam_old)[0]
    if f_new < min(f_old, 0.995) - 1e-12:
        bad.append("real live captures of the held-out families kept %.2f < %.2f" % (100 * f_new, 100 * f_old))
    if per_group:
        bad += ["%s caught %.2f < %.2f" % (a[0], 100 * a[3], 100 * b[3]) for a, b in zip(fam_new, fam_old)
                if a[1] == 1 and a[3] < b[3] - 1e-12]
    return bad, "spoofs caught at the shipped table's live acceptance (%.2f %%): %.2f %% (shipped %.2f %%)" % (
        100 * keep_old, 100 * catch_same, 100 * catch_old)
