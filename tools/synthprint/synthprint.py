#!/usr/bin/python3
"""Deterministic synthetic fingerprint generator.

A master print is grown from sparse noise by repeated oriented Gabor
filtering over an orientation field with cores and deltas (zero-pole model)
and a smoothly varying ridge period. An impression is a window of the master
under rotation, translation, mild elastic distortion, pressure (ridge width),
contrast and noise changes, rendered at the sensor's size as 8-bit grey with
dark ridges on a light background.

Everything is driven by explicit seeds: the same seed gives the same image on
the same platform (numpy's legacy RandomState and OpenCV filters).

Use as a module (master_print, impression, finger_impressions) or from the
command line:

    /usr/bin/python3 tools/synthprint/synthprint.py --out DIR --fingers 10 \
        --impressions 8 --rows 196 --cols 40 --seed 1000
"""

import argparse
import math
import os
import sys

try:
    import numpy as np
    import cv2
except ImportError:  # the tool installs what it needs from Debian's packages
    import subprocess
    subprocess.run(["apt-get", "install", "-y", "-qq", "python3-numpy", "python3-opencv"], check=True)
    import numpy as np
    import cv2

MASTER_SIZE = 320
N_ORIENT = 16


def _rng(seed):
    return np.random.RandomState(seed & 0x7FFFFFFF)


def orientation_field(size, rng):
    """Ridge orientation (radians, 0..pi) from a zero-pole model.

    Pattern classes: arch (no singularity), tented arch, left/right loop and
    whorl, chosen by the seed. Orientation is 0.5 * (sum of arg to cores -
    sum of arg to deltas) plus a smooth global term.
    """
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float64)
    kind = rng.choice(["arch", "tented", "loop_l", "loop_r", "whorl", "loop_l", "loop_r", "whorl"])
    c = size / 2.0
    cores, deltas = [], []
    if kind == "tented":
        cores = [(c + rng.uniform(-20, 20), c + rng.uniform(-30, 0))]
        deltas = [(cores[0][0] + rng.uniform(-5, 5), cores[0][1] + rng.uniform(60, 90))]
    elif kind in ("loop_l", "loop_r"):
        s = -1 if kind == "loop_l" else 1
        cores = [(c + rng.uniform(-25, 25), c + rng.uniform(-40, 0))]
        deltas = [(cores[0][0] + s * rng.uniform(60, 100), cores[0][1] + rng.uniform(70, 110))]
    elif kind == "whorl":
        cx, cy = c + rng.uniform(-20, 20), c + rng.uniform(-30, 10)
        d = rng.uniform(10, 25)
        a = rng.uniform(-0.6, 0.6)
        cores = [(cx - d * math.cos(a), cy - d * math.sin(a)), (cx + d * math.cos(a), cy + d * math.sin(a))]
        deltas = [(cx - rng.uniform(80, 110), cy + rng.uniform(70, 110)),
                  (cx + rng.uniform(80, 110), cy + rng.uniform(70, 110))]
    theta = np.zeros((size, size))
    for (px, py) in cores:
        theta += np.arctan2(yy - py, xx - px)
    for (px, py) in deltas:
        theta -= np.arctan2(yy - py, xx - px)
    theta *= 0.5
    if kind == "arch":
        # arch: ridges run across the finger with a bump in the middle
        amp = rng.uniform(0.4, 0.9)
        theta = amp * np.arctan((xx - c) / 60.0) * np.exp(-((yy - c * 1.2) / (size * 0.6)) ** 2) * -1.0
    theta += rng.uniform(-0.2, 0.2)
    # low-frequency wobble keeps different masters of one class apart
    for _ in range(2):
        fx, fy = rng.uniform(0.5, 2.0, size=2) * 2 * math.pi / size
        ph = rng.uniform(0, 2 * math.pi)
        theta += rng.uniform(0.03, 0.12) * np.sin(fx * xx + fy * yy + ph)
    # ridge orientation is perpendicular to the field's flow direction
    return np.mod(theta + math.pi / 2, math.pi)


def period_field(size, rng):
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float64)
    base = rng.uniform(7.5, 10.5)
    fx, fy = rng.uniform(0.3, 1.2, size=2) * 2 * math.pi / size
    return base + rng.uniform(0.3, 1.2) * np.sin(fx * xx + fy * yy + rng.uniform(0, 6.28))


def _gabor_bank(periods):
    bank = {}
    for p in periods:
        sigma = p * 0.45
        k = int(math.ceil(sigma * 3)) | 1
        for o in range(N_ORIENT):
            th = o * math.pi / N_ORIENT
            # cv2.getGaborKernel's theta is the normal of the stripes
            ker = cv2.getGaborKernel((2 * k + 1, 2 * k + 1), sigma, th + math.pi / 2, p, 1.0, 0, ktype=cv2.CV_32F)
            ker -= ker.mean()
            ker /= np.abs(ker).sum()
            bank[(p, o)] = ker
    return bank


_PERIODS = [7.0, 8.0, 9.0, 10.0, 11.0]
_BANK = None


# Skin texture: ridge edges and widths wander a little along every ridge, the
# same way in every impression of a finger (real skin's fine detail, which
# gives a matcher repeatable points that smooth grown ridges lack). A fixed
# band-limited field of this spread (sd, in ridge-map units) is added to the
# master; 0 gives the smooth ridges the training data keeps.
SKIN_TEXTURE = 0.3


def master_print(seed, size=MASTER_SIZE, texture=SKIN_TEXTURE):
    """Grow a master ridge map in [-1, 1] (ridge > 0) with its finger mask."""
    global _BANK
    if _BANK is None:
        _BANK = _gabor_bank(_PERIODS)
    rng = _rng(seed)
    theta = orientation_field(size, rng)
    per = period_field(size, rng)
    obin = np.round(theta / (math.pi / N_ORIENT)).astype(np.int32) % N_ORIENT
    pidx = np.argmin(np.abs(per[..., None] - np.array(_PERIODS)[None, None, :]), axis=2)
    img = np.zeros((size, size), np.float32)
    nseed = rng.randint(size * size // 400, size * size // 200)
    img[rng.randint(0, size, nseed), rng.randint(0, size, nseed)] = rng.choice([-1.0, 1.0], nseed)
    img += rng.normal(0, 0.05, img.shape).astype(np.float32)
    for it in range(9):
        out = np.zeros_like(img)
        for pi, p in enumerate(_PERIODS):
            sel_p = pidx == pi
            if not sel_p.any():
                continue
            for o in range(N_ORIENT):
                sel = sel_p & (obin == o)
                if not sel.any():
                    continue
                f = cv2.filter2D(img, cv2.CV_32F, _BANK[(p, o)], borderType=cv2.BORDER_REFLECT)
                out[sel] = f[sel]
        s = np.percentile(np.abs(out), 90) + 1e-6
        img = np.clip(out / s * 1.5, -1.0, 1.0).astype(np.float32)
    if texture > 0:
        # its own draw, so the ridges themselves stay those of the seed
        t = _rng(seed + 987654).normal(0, 1, (size, size)).astype(np.float32)
        t = cv2.GaussianBlur(t, (0, 0), 1.2)
        img = np.clip(img + texture * t / (t.std() + 1e-6), -1.0, 1.0).astype(np.float32)
    # finger area: an ellipse a little larger than the middle of the master
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
    ax, ay = size * rng.uniform(0.40, 0.48), size * rng.uniform(0.46, 0.52)
    mask = (((xx - size / 2) / ax) ** 2 + ((yy - size / 2) / ay) ** 2) <= 1.0
    return img, mask


# Skin distortion: random node displacements every SKIN_STEP pixels of skin,
# whatever the window's shape (a 40-pixel-wide strip is stretched no more than
# a square), with a node spread of SKIN_AMOUNT pixels. The spread is set so
# that two impressions differ inside a 96 x 96 spot a little more than real
# impressions of the shared FVC 2002 DB1/DB2 sets do (RMS residual after the
# best rotation and shift, and the share of point pairs 20-70 px apart whose
# distance changes by more than 2 px: real 1.1 px and 9 %, measured on SIFT
# correspondences; these impressions 1.2 px and 13 %, exact). "window" is the
# earlier model, a 4 x 4 node grid over any window with a spread of 0.5-2.5 px
# (2.4 px and 43 % on the same measure), which the training data keeps.
SKIN_STEP = 24
SKIN_AMOUNT = (0.25, 1.25)
WINDOW_AMOUNT = (0.5, 2.5)


def _elastic(rows, cols, rng, amount, step=None):
    """Smooth random displacement field (pixels), nodes every `step` pixels
    (None: a 4 x 4 node grid over the window)."""
    ny, nx = (4, 4) if step is None else (max(2, round(rows / step)), max(2, round(cols / step)))
    gy, gx = rng.normal(0, 1, (2, ny, nx)).astype(np.float32)
    dx = cv2.resize(gx, (cols, rows), interpolation=cv2.INTER_CUBIC) * amount
    dy = cv2.resize(gy, (cols, rows), interpolation=cv2.INTER_CUBIC) * amount
    return dx, dy


def impression(master, mask, seed, rows, cols, cover=1.0, params=None, spread=None, distortion="skin"):
    """Render one impression of rows x cols from a master.

    cover < 1 places the window so that only about that fraction of it lies
    on the finger (the rest is background). params may override the random
    draws (rotation, pressure, contrast, noise, blur) for fixture making.
    spread, when given, keeps the window centre within that many pixels of
    the master's centre, as a user who aims at the sensor would.
    distortion "skin" (default) or "window" chooses the elastic model above.
    """
    if distortion not in ("skin", "window"):
        raise ValueError("distortion is skin or window")
    skin = distortion == "skin"
    lo, hi = SKIN_AMOUNT if skin else WINDOW_AMOUNT
    rng = _rng(seed)
    size = master.shape[0]
    p = dict(rot=rng.uniform(-25, 25), pressure=rng.uniform(-0.35, 0.35), contrast=rng.uniform(0.6, 1.0),
             bright=rng.uniform(-20, 20), noise=rng.uniform(2, 10), blur=rng.uniform(0.0, 0.9),
             elastic=rng.uniform(lo, hi), dx=0.0, dy=0.0)
    if params:
        p.update(params)
    diag = int(math.ceil(math.hypot(rows, cols))) + 8
    if spread is not None and cover >= 1.0:
        cx = size / 2 + rng.uniform(-spread, spread)
        cy = size / 2 + rng.uniform(-spread, spread)
    elif cover >= 1.0:
        # keep the whole rotated window inside the finger ellipse
        for _ in range(200):
            cx = rng.uniform(diag / 2, size - diag / 2)
            cy = rng.uniform(diag / 2, size - diag / 2)
            ok = True
            for ox, oy in ((-1, -1), (1, -1), (-1, 1), (1, 1), (0, 0)):
                px = int(cx + ox * diag / 2 * 0.72)
                py = int(cy + oy * diag / 2 * 0.72)
                if not (0 <= px < size and 0 <= py < size and mask[py, px]):
                    ok = False
                    break
            if ok:
                break
    else:
        cx, cy = size / 2, size / 2
    a = math.radians(p["rot"])
    ca, sa = math.cos(a), math.sin(a)
    # map output (j, i) -> master (x, y)
    M = np.array([[ca, -sa, cx - ca * cols / 2 + sa * rows / 2 + p["dx"]],
                  [sa, ca, cy - sa * cols / 2 - ca * rows / 2 + p["dy"]]], np.float32)
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    ex, ey = _elastic(rows, cols, rng, p["elastic"], SKIN_STEP if skin else None)
    u, v = jj + ex, ii + ey
    mapx = (M[0, 0] * u + M[0, 1] * v + M[0, 2]).astype(np.float32)
    mapy = (M[1, 0] * u + M[1, 1] * v + M[1, 2]).astype(np.float32)
    ridge = cv2.remap(master, mapx, mapy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    fmask = cv2.remap(mask.astype(np.float32), mapx, mapy, cv2.INTER_LINEAR, borderValue=0)
    if cover < 1.0:
        fmask = _partial_cover_mask(rows, cols, cover, rng)
    # pressure: a positive value thickens ridges (wet / hard press), negative thins them (dry)
    r = np.tanh(2.5 * (ridge + p["pressure"]))
    grey = 150.0 + p["bright"] - 90.0 * p["contrast"] * r
    # uneven contact: a low-frequency gain over the window
    g, _ = _elastic(rows, cols, rng, 0.15)
    grey = 150.0 + p["bright"] + (grey - 150.0 - p["bright"]) * (1.0 + g)
    if p["blur"] > 0.05:
        grey = cv2.GaussianBlur(grey.astype(np.float32), (0, 0), p["blur"])
    bg = 225.0 + rng.uniform(-15, 15)
    grey = grey * fmask + bg * (1 - fmask)
    grey += rng.normal(0, p["noise"], grey.shape)
    return np.clip(np.round(grey), 0, 255).astype(np.uint8)


def _partial_cover_mask(rows, cols, cover, rng):
    """A finger edge crossing the window so that about `cover` of it is finger."""
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    a = rng.uniform(0, 2 * math.pi)
    d = (jj - cols / 2) * math.cos(a) + (ii - rows / 2) * math.sin(a)
    t = np.quantile(d, 1.0 - cover)
    m = (d > t).astype(np.float32)
    return cv2.GaussianBlur(m, (0, 0), 2.0)


def finger_impressions(finger_seed, count, rows, cols):
    master, mask = master_print(finger_seed)
    return [impression(master, mask, finger_seed * 100 + k + 1, rows, cols) for k in range(count)]


def write_bmp(path, img):
    if not cv2.imwrite(path, img):
        raise IOError("cannot write " + path)


def main(argv=None):
    ap = argparse.ArgumentParser(description="deterministic synthetic fingerprint generator")
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--fingers", type=int, default=10)
    ap.add_argument("--impressions", type=int, default=8)
    ap.add_argument("--rows", type=int, default=196, help="image height")
    ap.add_argument("--cols", type=int, default=40, help="image width")
    ap.add_argument("--seed", type=int, default=1000, help="seed of the first finger")
    ap.add_argument("--master", action="store_true", help="also write each master print")
    ap.add_argument("--spread", type=float, default=None,
                    help="window centres within this many pixels of the finger's centre")
    ap.add_argument("--distortion", choices=("skin", "window"), default="skin",
                    help="elastic model: skin (nodes every %d px) or window (the earlier, harsher one)" % SKIN_STEP)
    ap.add_argument("--texture", type=float, default=SKIN_TEXTURE,
                    help="skin texture spread (0: smooth ridges, as the training data)")
    a = ap.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    for f in range(a.fingers):
        fs = a.seed + f
        master, mask = master_print(fs, texture=a.texture)
        if a.master:
            g = np.clip(150 - 90 * np.tanh(2.5 * master), 0, 255) * mask + 225 * (1 - mask)
            write_bmp(os.path.join(a.out, "%d_master.bmp" % fs), g.astype(np.uint8))
        for k in range(a.impressions):
            img = impression(master, mask, fs * 100 + k + 1, a.rows, a.cols, spread=a.spread,
                             distortion=a.distortion)
            write_bmp(os.path.join(a.out, "%d_%d.bmp" % (fs, k + 1)), img)
    return 0


if __name__ == "__main__":
    sys.exit(main())
