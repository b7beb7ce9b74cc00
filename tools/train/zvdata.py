"""Training and evaluation data for the six networks.

Captures are 8-bit windows of the sensor's size (rows x cols). They become
network inputs exactly as the library prepares them: bilinear resize in 12-bit
fixed point with half-pixel centres and edge clamp, then value / 255 in single
precision (`prepare`).

Sources (paths given on the command line):
- fingers: windows inside the finger area of the real images of an FVC folder,
  and impressions of synthetic master prints (tools/synthprint);
- not fingers: windows of the CC0 photographs, generated patterns, and
  captures whose finger covers only a small part of the window;
- fake fingers: simulated from real windows (no spoof images exist here).

Every draw comes from an explicit numpy RandomState, so a seed fixes the data.
"""

import glob
import math
import os
import sys

import numpy as np
import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "synthprint"))
import synthprint  # noqa: E402

# --------------------------------------------------------- input prepare --


def _axis(src_n, dst_n):
    """Index pairs and 12-bit weights of one axis (library's fixed-point rule)."""
    i = np.arange(dst_n, dtype=np.int64)
    d = (src_n * 2048 + i * src_n * 4096) // dst_n - 2048  # numerator is never negative
    i0 = np.where(d < 0, 0, d >> 12)
    f = np.where(d < 0, 0, d & 4095)
    w0, w1 = 4096 - f, f
    over = i0 > src_n - 2
    i0 = np.where(over, src_n - 2, i0)
    w0 = np.where(over, 0, w0)
    w1 = np.where(over, 4096, w1)
    return i0, w0, w1


def resize_u8(img, rows, cols):
    hs, ws = img.shape
    if (hs, ws) == (rows, cols):
        return img.copy()
    y0, b0, b1 = _axis(hs, rows)
    x0, a0, a1 = _axis(ws, cols)
    p = img.astype(np.int64)
    p00 = p[y0][:, x0]
    p10 = p[y0 + 1][:, x0]
    p01 = p[y0][:, x0 + 1]
    p11 = p[y0 + 1][:, x0 + 1]
    B0, B1 = b0[:, None], b1[:, None]
    A0, A1 = a0[None, :], a1[None, :]
    v = (A0 * (B0 * p00 + B1 * p10) + A1 * (B0 * p01 + B1 * p11) + 8388608) >> 24
    return (v & 0xFF).astype(np.uint8)


def prepare(img, rows, cols):
    """The network input of one capture: float32 plane of rows x cols."""
    return resize_u8(img, rows, cols).astype(np.float32) / np.float32(255.0)


# ------------------------------------------------------------ pair input --

def _find_bands(p, rows, cols):
    normal = ((p >= 1) & (p <= 245)).sum(1)
    bright = (p > 245).sum(1)

    def scan(order):
        start = end = -1
        started = False
        for r in order:
            if normal[r] > 5:
                if started:
                    end = r
                break
            if not started and bright[r] > 0:
                start = r
                started = True
        if end < start:
            start, end = end, start
        return start, end

    return scan(range(rows)) + scan(range(rows - 1, -1, -1))


def _resize_f32(s, rows, cols):
    hs, ws = s.shape
    sy = np.float32(hs) / np.float32(rows)
    sx = np.float32(ws) / np.float32(cols)

    def ax(n, scale, src_n):
        t = (np.arange(n, dtype=np.float32) + np.float32(0.5)) * scale - np.float32(0.5)
        i0 = np.floor(t).astype(np.int64)
        f = (t - i0).astype(np.float32)
        f = np.where(i0 < 0, np.float32(0), f)
        i0 = np.where(i0 < 0, 0, i0)
        f = np.where(i0 > src_n - 2, np.float32(1), f)
        i0 = np.where(i0 > src_n - 2, src_n - 2, i0)
        return i0, f.astype(np.float32)

    y0, fy = ax(rows, sy, hs)
    x0, fx = ax(cols, sx, ws)
    fy, fx = fy[:, None], fx[None, :]
    one = np.float32(1)
    v = ((one - fx) * s[y0][:, x0] * (one - fy) + (one - fx) * s[y0 + 1][:, x0] * fy +
         fx * s[y0][:, x0 + 1] * (one - fy) + fx * s[y0 + 1][:, x0 + 1] * fy)
    return v.astype(np.float32)


def prepare_pair(first, second, m, rows_out=160, cols_out=40):
    """Pair input: `first` the enrolment plane, `second` the capture (float 0..255),
    m = (m00, m01, m02, m10, m11, m12) maps capture (x, y) into the enrolment frame."""
    first = first.astype(np.float32).copy()
    second = second.astype(np.float32).copy()
    rows, cols = first.shape
    ts, te, bs, be = _find_bands(second, rows, cols)
    if ts != -1:
        second[ts:te + 1] = 0
    if bs != -1:
        second[bs:be + 1] = 0
    m00, m01, m02, m10, m11, m12 = [np.float32(v) for v in m]
    det = np.float32(m11 * m00 - m10 * m01)
    d = np.float32(0) if det == 0 else np.float32(1.0 / float(det))
    a0, a1, a3, a4 = d * m11, -d * m01, -d * m10, d * m00
    a2 = -a0 * m02 - a1 * m12
    a5 = -a3 * m02 - a4 * m12
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    x = (a0 * jj + a1 * ii) + a2
    y = (a3 * jj + a4 * ii) + a5
    inside = (x > 0) & (y > 0) & (x <= cols - 1) & (y <= rows - 1)
    xs = np.where(inside, x, 0).astype(np.float32)
    ys = np.where(inside, y, 0).astype(np.float32)
    x0 = xs.astype(np.int64)
    y0 = ys.astype(np.int64)
    fx = xs - x0
    fy = ys - y0
    pad = np.zeros((rows + 1, cols + 1), np.float32)
    pad[:rows, :cols] = second
    v = (fx * (1 - fy) * pad[y0, x0 + 1] + (1 - fx) * (1 - fy) * pad[y0, x0] +
         (1 - fx) * fy * pad[y0 + 1, x0] + fx * fy * pad[y0 + 1, x0 + 1])
    moved = np.where(inside, v, 0).astype(np.float32)
    mask = inside & (v != 0)
    first[~mask] = 0
    o2 = _resize_f32(moved, rows_out, cols_out)
    o1 = _resize_f32(first, rows_out, cols_out)
    return ((o1.astype(np.float64) / 255.0).astype(np.float32), (o2.astype(np.float64) / 255.0).astype(np.float32))


# --------------------------------------------------------------- fingers --

FVC_TEST_SET = "fvc2004_db2b"       # whole set held out
VAL_FINGERS = (107, 108)               # held out of training, used to set the operating point
TEST_FINGERS = (109, 110)           # held out for the figures


def finger_mask(img):
    """Finger area of a full print: blocks with ridge texture, smoothed and eroded."""
    f = img.astype(np.float32)
    m = cv2.blur(f, (15, 15))
    v = cv2.blur(f * f, (15, 15)) - m * m
    sd = np.sqrt(np.maximum(v, 0))
    mask = ((sd > 14) & (m < 235)).astype(np.uint8)
    k = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (15, 15))
    mask = cv2.morphologyEx(mask, cv2.MORPH_CLOSE, k)
    mask = cv2.morphologyEx(mask, cv2.MORPH_OPEN, k)
    n, lab, stats, _ = cv2.connectedComponentsWithStats(mask)
    if n > 1:
        big = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
        mask = (lab == big).astype(np.uint8)
    return cv2.erode(mask, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (9, 9)))


class FvcImage:
    def __init__(self, path, dataset, finger, imp):
        self.path, self.dataset, self.finger, self.imp = path, dataset, finger, imp
        self.img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        if self.img is None:
            raise IOError("cannot read " + path)
        self.mask = finger_mask(self.img)


def load_fvc(root):
    """Images of every set under root, split into train / val / test."""
    split = {"train": [], "val": [], "test": []}
    for d in sorted(glob.glob(os.path.join(root, "*"))):
        if not os.path.isdir(d):
            continue
        name = os.path.basename(d)
        for p in sorted(glob.glob(os.path.join(d, "*.bmp"))):
            stem = os.path.splitext(os.path.basename(p))[0]
            try:
                finger, imp = [int(t) for t in stem.split("_")]
            except ValueError:
                continue
            im = FvcImage(p, name, finger, imp)
            if name == FVC_TEST_SET or finger in TEST_FINGERS:
                split["test"].append(im)
            elif finger in VAL_FINGERS:
                split["val"].append(im)
            else:
                split["train"].append(im)
    if not split["train"]:
        raise SystemExit("no FVC images under " + root)
    return split


def _window(img, mask, rows, cols, rng, angle, scale, want):
    """A rotated, scaled window; want 'in' (all finger), 'edge' (little finger)
    or 'part' (85 % of the window or more, not all: a finger placed off the
    sensor's centre). None when 40 tries find no such window."""
    h, w = img.shape
    for _ in range(40):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        M = cv2.getRotationMatrix2D((cx, cy), angle, scale)
        M[0, 2] += cols / 2 - cx
        M[1, 2] += rows / 2 - cy
        mw = cv2.warpAffine(mask, M, (cols, rows), flags=cv2.INTER_NEAREST, borderValue=0)
        cover = mw.mean()
        if (want == "in" and cover >= 0.999) or (want == "edge" and 0.02 <= cover <= 0.25) or \
                (want == "part" and 0.85 <= cover < 0.999):
            win = cv2.warpAffine(img, M, (cols, rows), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
            if want in ("edge", "part"):
                # outside the finger the sensor sees its empty background
                bg = np.full_like(win, int(rng.uniform(180, 255)))
                soft = cv2.GaussianBlur(mw.astype(np.float32), (0, 0), 1.5)
                win = np.clip(win * soft + bg * (1 - soft), 0, 255).astype(np.uint8)
            return win
    return None


def live_look(win, rng, strength=1.0):
    """Capture-to-capture variation of a real finger: gain, offset, gamma, noise, blur."""
    f = win.astype(np.float32)
    if rng.rand() < 0.5:
        f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.3, 0.8) * strength + 0.01)
    mu = f.mean()
    f = (f - mu) * rng.uniform(0.75, 1.3) + mu + rng.uniform(-25, 25) * strength
    f = np.clip(f, 0, 255)
    g = math.exp(rng.uniform(-0.3, 0.3) * strength)
    f = 255.0 * (f / 255.0) ** g
    f += rng.normal(0, rng.uniform(0, 5) * strength, f.shape)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def degrade(win, rng, kinds=5, kind=None):
    """Poor but real captures: wet (ridges run together into dark patches), dry
    (thin, broken ridges), blotchy contact, low contrast, heavy noise; with
    kinds=7 also many small wet spots and fine-grained blotchy contact, the look
    of optical captures of moist fingers."""
    rows, cols = win.shape
    f = win.astype(np.float32)
    g = cv2.resize(rng.rand(4, 4).astype(np.float32), (cols, rows), interpolation=cv2.INTER_CUBIC)
    g = np.clip((g - g.min()) / (np.ptp(g) + 1e-6), 0, 1)
    kind = rng.randint(kinds) if kind is None else kind
    k = np.ones((int(rng.randint(2, 5)), int(rng.randint(2, 5))), np.uint8)
    if kind == 0:  # wet: dark ridges spread where the field is high
        f = f * (1 - g) + cv2.erode(f, k) * g
        f -= 30 * g * rng.rand()
    elif kind == 1:  # dry: ridges thin and break up
        f = f * (1 - g) + cv2.dilate(f, k) * g
        f = np.maximum(f, (rng.rand(rows, cols) < 0.15) * rng.uniform(150, 255))
    elif kind == 2:  # blotchy contact
        f = f * (0.4 + 0.6 * g) + (1 - (0.4 + 0.6 * g)) * rng.uniform(0, 255)
    elif kind == 3:  # low contrast
        f = (f - f.mean()) * rng.uniform(0.35, 0.7) + f.mean()
    elif kind == 4:  # heavy sensor noise
        f += rng.normal(0, rng.uniform(8, 20), f.shape)
    elif kind == 5:  # many small wet spots: valleys fill, ridges merge into dark blots
        n = int(rng.randint(6, 14))
        h = cv2.resize(rng.rand(max(2, n * rows // max(rows, cols)), max(2, n * cols // max(rows, cols)))
                       .astype(np.float32), (cols, rows), interpolation=cv2.INTER_CUBIC)
        h = np.clip((h - rng.uniform(0.35, 0.6)) * 4, 0, 1)
        wet = cv2.GaussianBlur(cv2.erode(f, k), (0, 0), rng.uniform(0.8, 2.0)) - rng.uniform(10, 60)
        f = f * (1 - h) + wet * h
    else:  # fine-grained uneven contact: bright dry gaps between pressed parts
        n = int(rng.randint(6, 16))
        h = cv2.resize(rng.rand(max(2, n * rows // max(rows, cols)), max(2, n * cols // max(rows, cols)))
                       .astype(np.float32), (cols, rows), interpolation=cv2.INTER_CUBIC)
        h = np.clip((h - rng.uniform(0.4, 0.7)) * 4, 0, 1)
        f = f * (1 - h) + (f * 0.3 + rng.uniform(150, 240) * 0.7) * h
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def _fvc_windows(images, n, rows, cols, rng, want, finish):
    """n windows of random FVC images (`want` as in _window), each passed
    through finish(window, rng)."""
    out = []
    while len(out) < n:
        im = images[rng.randint(len(images))]
        r = _window(im.img, im.mask, rows, cols, rng, rng.uniform(-180, 180), rng.uniform(0.9, 1.1), want)
        if r is not None:
            out.append(finish(r, rng))
    return out


def fvc_live(images, n, rows, cols, rng, p_degrade=0.35, kinds=5):
    """Real finger windows; a share of them (p_degrade) made poorer by `degrade`
    (drawing from its first `kinds` kinds of poorness)."""
    def finish(w, rng):
        if rng.rand() < p_degrade:
            w = degrade(w, rng, kinds)
        return live_look(w, rng)
    return _fvc_windows(images, n, rows, cols, rng, "in", finish)


def fvc_part(images, n, rows, cols, rng, finish=None):
    """Real finger windows that the finger covers from 85 % up to all but a sliver."""
    return _fvc_windows(images, n, rows, cols, rng, "part", finish or (lambda w, rng: live_look(w, rng)))


def fvc_edge(images, n, rows, cols, rng):
    return _fvc_windows(images, n, rows, cols, rng, "edge", lambda w, rng: live_look(w, rng, 0.5))


class SynthFingers:
    """Master prints of a seed range; impressions drawn on demand."""

    def __init__(self, seeds):
        self.masters = [synthprint.master_print(s, texture=0) for s in seeds]

    def live(self, n, rows, cols, rng):
        out = []
        for _ in range(n):
            k = rng.randint(len(self.masters))
            m, mask = self.masters[k]
            out.append(synthprint.impression(m, mask, int(rng.randint(1 << 30)), rows, cols, distortion="window"))
        return out

    def partial(self, n, rows, cols, rng):
        out = []
        for _ in range(n):
            m, mask = self.masters[rng.randint(len(self.masters))]
            out.append(synthprint.impression(m, mask, int(rng.randint(1 << 30)), rows, cols,
                                             cover=rng.uniform(0.03, 0.22), distortion="window"))
        return out


# ----------------------------------------------------------- not fingers --

def load_nonfinger(root):
    imgs = []
    for p in sorted(glob.glob(os.path.join(root, "*.bmp"))):
        im = cv2.imread(p, cv2.IMREAD_GRAYSCALE)
        if im is not None:
            imgs.append((os.path.basename(p), im))
    if not imgs:
        raise SystemExit("no images under " + root)
    return imgs


def photo_crops(photos, n, rows, cols, rng, part):
    """Windows of the photographs: part 'train' reads the left 70 % of each
    image, 'test' the right 30 %, so no test pixel was seen in training."""
    out = []
    while len(out) < n:
        _, im = photos[rng.randint(len(photos))]
        h, w = im.shape
        x0, x1 = (0, int(w * 0.7)) if part == "train" else (int(w * 0.7), w)
        out.append(live_look(crop_window(im[:, x0:x1], rows, cols, rng), rng))
    return out


def crop_window(region, rows, cols, rng, lo=0.25):
    """A window of an image region at a scale from lo to 2.5, transposed or mirrored at random."""
    if rng.rand() < 0.5:
        region = region.T
    rh, rw = region.shape
    s = math.exp(rng.uniform(math.log(lo), math.log(2.5)))
    s = max(s, rows / rh + 0.01, cols / rw + 0.01)
    src = cv2.resize(region, (max(cols, int(rw * s)), max(rows, int(rh * s))), interpolation=cv2.INTER_AREA)
    y = rng.randint(0, src.shape[0] - rows + 1)
    x = rng.randint(0, src.shape[1] - cols + 1)
    win = src[y:y + rows, x:x + cols]
    if rng.rand() < 0.5:
        win = win[:, ::-1]
    return np.ascontiguousarray(win)


def pattern(rows, cols, rng):
    """One generated non-finger capture."""
    kind = rng.randint(9)
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    base = rng.uniform(0, 255)
    if kind == 0:  # flat field
        f = np.full((rows, cols), base, np.float32)
    elif kind == 1:  # noise, possibly smoothed
        f = rng.normal(0, 1, (rows, cols)).astype(np.float32)
        if rng.rand() < 0.7:
            f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.5, 4.0))
        f = base + f / (f.std() + 1e-6) * rng.uniform(5, 80)
    elif kind == 2:  # linear or radial gradient
        if rng.rand() < 0.5:
            a = rng.uniform(0, 2 * math.pi)
            t = jj * math.cos(a) + ii * math.sin(a)
        else:
            t = np.hypot(jj - rng.uniform(0, cols), ii - rng.uniform(0, rows))
        t = (t - t.min()) / (np.ptp(t) + 1e-6)
        f = base + (t - 0.5) * rng.uniform(30, 255)
    elif kind == 3:  # stripes of a period no finger has (too fine or too coarse)
        per = rng.uniform(2.0, 4.0) if rng.rand() < 0.5 else rng.uniform(18, 60)
        a = rng.uniform(0, math.pi)
        t = (jj * math.cos(a) + ii * math.sin(a)) * 2 * math.pi / per
        s = np.sin(t + rng.uniform(0, 6.3))
        if rng.rand() < 0.5:
            s = np.sign(s)
        f = base + s * rng.uniform(20, 110)
    elif kind == 4:  # blobs
        f = np.full((rows, cols), base, np.float32)
        for _ in range(rng.randint(1, 12)):
            r = rng.uniform(3, max(rows, cols) / 2)
            g = np.exp(-((jj - rng.uniform(0, cols)) ** 2 + (ii - rng.uniform(0, rows)) ** 2) / (2 * r * r))
            f += g * rng.uniform(-150, 150)
    elif kind == 5:  # water drops: round spots with darker rims on an empty sensor
        f = np.full((rows, cols), rng.uniform(150, 250), np.float32)
        for _ in range(rng.randint(1, 25)):
            r = rng.uniform(2, 14)
            d = np.hypot(jj - rng.uniform(0, cols), ii - rng.uniform(0, rows))
            f -= rng.uniform(40, 160) * np.exp(-((d - r) / 1.5) ** 2) + rng.uniform(0, 80) * (d < r)
    elif kind == 6:  # checkerboard / grid
        p = rng.uniform(3, 30)
        f = base + np.sign(np.sin(jj * math.pi / p) * np.sin(ii * math.pi / p)) * rng.uniform(20, 100)
    elif kind == 7:  # scratches or lines on an empty sensor
        f = np.full((rows, cols), rng.uniform(120, 250), np.float32)
        for _ in range(rng.randint(1, 8)):
            p0 = (int(rng.uniform(0, cols)), int(rng.uniform(0, rows)))
            p1 = (int(rng.uniform(0, cols)), int(rng.uniform(0, rows)))
            cv2.line(f, p0, p1, float(rng.uniform(0, 120)), int(rng.randint(1, 4)))
    else:  # salt and pepper / dead pixels / half-covered
        f = np.full((rows, cols), base, np.float32)
        m = rng.rand(rows, cols) < rng.uniform(0.01, 0.3)
        f[m] = rng.choice([0.0, 255.0])
        if rng.rand() < 0.5:
            f[: rng.randint(rows)] = rng.uniform(0, 255)
    f += rng.normal(0, rng.uniform(0, 6), f.shape)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def patterns(n, rows, cols, rng):
    return [pattern(rows, cols, rng) for _ in range(n)]


# ------------------------------------------------------------ fake fingers --

def spoof(win, rng):
    """A moulded fake of the finger in `win` as a capacitive sensor would show it:
    lower and smoother ridge contrast, lost fine detail, air bubbles, blur and
    uneven pressure. Mild and strong fakes are both drawn."""
    rows, cols = win.shape
    f = win.astype(np.float32)
    level = cv2.GaussianBlur(f, (0, 0), 8)
    detail = f - level
    # lost fine detail and rounder ridges: the mould keeps only the coarse relief
    detail = cv2.GaussianBlur(detail, (0, 0), rng.uniform(0.8, 1.8))
    if rng.rand() < 0.5:
        detail = cv2.medianBlur(np.clip(detail + 128, 0, 255).astype(np.uint8), 3).astype(np.float32) - 128
    if rng.rand() < 0.5:  # flattened ridge tops
        sd = detail.std() + 1e-6
        detail = np.tanh(detail / sd * rng.uniform(0.8, 2.0)) * sd
    # lower contrast, uneven over the window (uneven pressure of a soft material)
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    a = rng.uniform(0, 2 * math.pi)
    t = (jj * math.cos(a) + ii * math.sin(a))
    t = (t - t.min()) / (np.ptp(t) + 1e-6)
    gain = rng.uniform(0.25, 0.65) * (1 - rng.uniform(0, 0.7) * t)
    f = level + detail * gain
    # the material's grey level differs from skin
    f = (f - f.mean()) + f.mean() + rng.uniform(-30, 40)
    # air bubbles: no contact, so they read like the empty sensor
    for _ in range(rng.randint(0, 7)):
        r = rng.uniform(1.5, 5.0)
        d = np.hypot(jj - rng.uniform(0, cols), ii - rng.uniform(0, rows))
        w = np.clip((r + 0.8 - d) / 1.6, 0, 1)
        f = f * (1 - w) + rng.uniform(200, 250) * w
    f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.3, 1.0))
    f += rng.normal(0, rng.uniform(1, 5), f.shape)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def fvc_spoof(images, n, rows, cols, rng):
    return _fvc_windows(images, n, rows, cols, rng, "in", spoof)


# ------------------------------------------------------------------ pairs --

def _pair_windows(img, mask, rows, cols, rng):
    """Two windows of one print, the second moved by a small rigid transform.
    Returns (enrol window, capture window, m) with m mapping capture (x, y)
    into the enrolment frame."""
    h, w = img.shape
    for _ in range(60):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        a0 = rng.uniform(-180, 180)
        da, dx, dy = rng.uniform(-12, 12), rng.uniform(-8, 8), rng.uniform(-30, 30)

        def affine(angle, ox, oy):
            # window (x, y) -> image: rotation about the window centre placed at (cx+ox, cy+oy)
            t = math.radians(angle)
            c, s = math.cos(t), math.sin(t)
            return np.array([[c, -s, cx + ox - c * cols / 2 + s * rows / 2],
                             [s, c, cy + oy - s * cols / 2 - c * rows / 2], [0, 0, 1]])

        Ae = affine(a0, 0, 0)
        Ac = affine(a0 + da, dx, dy)
        for A in (Ae, Ac):
            mw = cv2.warpAffine(mask, A[:2], (cols, rows), flags=cv2.INTER_NEAREST | cv2.WARP_INVERSE_MAP)
            if mw.mean() < 0.999:
                break
        else:
            we = cv2.warpAffine(img, Ae[:2], (cols, rows), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                                borderMode=cv2.BORDER_REPLICATE)
            wc = cv2.warpAffine(img, Ac[:2], (cols, rows), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                                borderMode=cv2.BORDER_REPLICATE)
            T = np.linalg.inv(Ae) @ Ac
            return we, wc, (T[0, 0], T[0, 1], T[0, 2], T[1, 0], T[1, 1], T[1, 2])
    return None


def fvc_pairs(images, n, rows, cols, rng, fake, p_degrade=0.35):
    out = []
    while len(out) < n:
        im = images[rng.randint(len(images))]
        r = _pair_windows(im.img, im.mask, rows, cols, rng)
        if r is None:
            continue
        we, wc, m = r
        enrol = live_look(we, rng)
        if fake:
            cap = spoof(wc, rng)
        else:
            cap = live_look(degrade(wc, rng) if rng.rand() < p_degrade else wc, rng)
        a, b = prepare_pair(enrol.astype(np.float32), cap.astype(np.float32), m)
        out.append(np.stack([a, b]))
    return out
