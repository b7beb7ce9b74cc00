"""Broader data: freely licensed images from Debian packages, generators of the
non-finger families that small networks confuse with fingers, and the poorer
and partly covered finger windows real small sensors give.

Images come from the binary packages listed in PACKAGES, fetched with
`apt-get download` and unpacked with `dpkg-deb -x` into a cache folder given on
the command line (nothing is read from the system's own installed files, so
the set is the same on every machine with the same package versions). Every
image's package, version, path and licence (from the package's Debian
copyright file) goes into the manifest.

Sources are grouped into families (one per package, one per generator). Some
whole families are held out of training: the figures on them say how the
networks do on material of a kind they have never seen.
"""

import fnmatch
import glob
import math
import os
import re
import struct
import subprocess

import numpy as np
import cv2

import zvdata as D

# package -> (globs of image files inside the unpacked package, role)
# role "train": the networks learn from the family; "heldout": measured only.
PACKAGES = {
    "python3-skimage": (["usr/lib/python3/dist-packages/skimage/data/*.png",
                         "usr/lib/python3/dist-packages/skimage/data/*.jpg"], "train"),
    "gimp-data": (["usr/share/gimp/2.0/patterns/**/*.pat"], "train"),
    "opencv-doc": (["usr/share/doc/opencv-doc/examples/data/*.jpg",
                    "usr/share/doc/opencv-doc/examples/data/*.png"], "heldout"),
    "mate-backgrounds": (["usr/share/backgrounds/mate/*/*.jpg", "usr/share/backgrounds/mate/*/*.png"], "heldout"),
}

# images too small to give a window without heavy enlargement, or that are
# colour tables rather than pictures
MIN_SIDE = 48
SKIP = re.compile(r"(palette|green_palette|foo3x5x4|truncated|color\.png|logo|Transformed|Original)", re.I)


def fetch(cache):
    """Unpacked packages under cache/<package>; downloads what is missing."""
    os.makedirs(cache, exist_ok=True)
    out = {}
    for pkg in PACKAGES:
        root = os.path.join(cache, pkg)
        if not os.path.isdir(root):
            debs = glob.glob(os.path.join(cache, pkg + "_*.deb"))
            if not debs:
                subprocess.run(["apt-get", "download", pkg], cwd=cache, check=True)
                debs = glob.glob(os.path.join(cache, pkg + "_*.deb"))
            subprocess.run(["dpkg-deb", "-x", sorted(debs)[-1], root + ".part"], check=True)
            os.rename(root + ".part", root)
        version = os.path.basename(sorted(glob.glob(os.path.join(cache, pkg + "_*.deb")))[-1]).split("_")[1] \
            if glob.glob(os.path.join(cache, pkg + "_*.deb")) else "?"
        out[pkg] = (root, version)
    return out


def _copyright(root, pkg):
    """[(patterns, licence)] of the package's machine-readable copyright file."""
    path = os.path.join(root, "usr", "share", "doc", pkg, "copyright")
    if not os.path.exists(path):
        return []
    stanzas, files, lic = [], None, None
    for line in open(path, errors="replace").read().split("\n") + [""]:
        if not line.strip():
            if files is not None and lic:
                stanzas.append((files, lic))
            files, lic = None, None
            continue
        if line.startswith("Files:"):
            files = line[6:].split()
            key = "files"
        elif line.startswith("License:"):
            lic = line[8:].strip()
            key = "lic"
        elif line.startswith((" ", "\t")) and files is not None and lic is None and key == "files":
            files += line.split()
        else:
            key = ""
    return stanzas


def licence_of(stanzas, relpath):
    """Licence of the last matching stanza (the copyright format's rule); the
    source tree's layout differs from the installed one, so a pattern also
    matches the installed path's tail."""
    found = None
    for files, lic in stanzas:
        for p in files:
            if p == "*" or fnmatch.fnmatch(relpath, "*" + p.lstrip("*")) or \
                    fnmatch.fnmatch(os.path.basename(relpath), os.path.basename(p)):
                found = lic
    return found or "see the package's copyright file"


def read_pat(path):
    """A GIMP pattern file as an 8-bit grey image."""
    b = open(path, "rb").read()
    hsize, _, w, h, depth = struct.unpack(">5I", b[:20])
    px = np.frombuffer(b[hsize:hsize + w * h * depth], np.uint8).reshape(h, w, depth)
    if depth >= 3:
        return cv2.cvtColor(np.ascontiguousarray(px[:, :, :3]), cv2.COLOR_RGB2GRAY)
    return np.ascontiguousarray(px[:, :, 0])


class Image:
    def __init__(self, family, name, img, licence, version, tile):
        self.family, self.name, self.img, self.licence, self.version = family, name, img, licence, version
        self.tile = tile  # seamless pattern: tiled before cropping


def load_debian(cache):
    """Images of every package in PACKAGES, with their manifest entries."""
    images = []
    for pkg, (root, version) in fetch(cache).items():
        stanzas = _copyright(root, pkg)
        globs, _ = PACKAGES[pkg]
        paths = sorted(set(p for g in globs for p in glob.glob(os.path.join(root, g), recursive=True)))
        for p in paths:
            rel = os.path.relpath(p, root)
            if SKIP.search(os.path.basename(p)):
                continue
            img = read_pat(p) if p.endswith(".pat") else cv2.imread(p, cv2.IMREAD_GRAYSCALE)
            if img is None or min(img.shape) < MIN_SIDE and not p.endswith(".pat"):
                continue
            if min(img.shape) < 24:
                continue
            # very large wallpapers: shrink once, windows are drawn at their own scales anyway
            s = 1600.0 / max(img.shape)
            if s < 1:
                img = cv2.resize(img, (int(img.shape[1] * s), int(img.shape[0] * s)), interpolation=cv2.INTER_AREA)
            if float(img.std()) < 4:  # blank pictures tell nothing
                continue
            images.append(Image(pkg, "/" + rel, img, licence_of(stanzas, rel), version, p.endswith(".pat")))
    return images


def write_manifest(path, images):
    lines = ["# Image sources of the non-finger training and held-out sets",
             "",
             "Written by `tools/train/train.py` from the Debian binary packages it downloads "
             "(`apt-get download`, unpacked with `dpkg-deb -x`); licences as the package's "
             "`/usr/share/doc/<package>/copyright` file gives them for the file. Role `train`: the "
             "networks learn from the package's images; `held out`: whole package never seen in "
             "training, measured only. The CC0 photographs of the data folder (`--nonfinger`) are "
             "trained on as before (left 70 % train, right 30 % held out).",
             "",
             "| package | version | role | file | pixels | licence |", "|---|---|---|---|---|---|"]
    for im in images:
        role = "train" if PACKAGES[im.family][1] == "train" else "held out"
        lines.append("| %s | %s | %s | `%s` | %dx%d | %s |" % (im.family, im.version, role, im.name,
                                                              im.img.shape[1], im.img.shape[0], im.licence))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def image_windows(images, n, rows, cols, rng, look):
    """n windows of the images at scales 0.25 to 2.5, transposed or mirrored at random."""
    out = []
    if not images:
        return out
    while len(out) < n:
        im = images[rng.randint(len(images))]
        region = im.img
        if im.tile:
            reps = (max(2, 2 * rows // region.shape[0] + 2), max(2, 2 * cols // region.shape[1] + 2))
            region = np.tile(region, reps)
        out.append(look(D.crop_window(region, rows, cols, rng, 0.5 if im.tile else 0.25), rng))
    return out


# -------------------------------------------------- generated failure families --

def _grid(rows, cols, rng):
    jj, ii = np.meshgrid(np.arange(cols, dtype=np.float32), np.arange(rows, dtype=np.float32))
    return jj, ii


def _rot(jj, ii, a, rows, cols):
    c, s = math.cos(a), math.sin(a)
    x, y = jj - cols / 2, ii - rows / 2
    return x * c + y * s, -x * s + y * c


def _smooth_noise(rows, cols, rng, cells):
    g = rng.rand(max(2, cells), max(2, cells)).astype(np.float32)
    return cv2.resize(g, (cols, rows), interpolation=cv2.INTER_CUBIC)


def _finish(f, rng, rows, cols):
    """Contrast, level, blur and sensor noise of a generated capture."""
    f = f.astype(np.float32)
    f = (f - f.mean()) / (f.std() + 1e-6)
    f = 128 + rng.uniform(-60, 60) + f * rng.uniform(15, 70)
    if rng.rand() < 0.6:
        f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.3, 1.5))
    f += rng.normal(0, rng.uniform(0, 6), f.shape)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def weave(rows, cols, rng, period=None):
    """Woven cloth: plain, twill or basket weave of threads with a rounded
    profile and a yarn twist, at many scales (or the thread `period`) and angles."""
    jj, ii = _grid(rows, cols, rng)
    u, v = _rot(jj, ii, rng.uniform(0, math.pi), rows, cols)
    p = math.exp(rng.uniform(math.log(2.5), math.log(22))) if period is None else period
    q = p * rng.uniform(0.7, 1.4)
    if rng.rand() < 0.3:  # a gentle bend of the cloth
        u = u + rng.uniform(0, 3) * p * _smooth_noise(rows, cols, rng, 3)
    iu, iv = np.floor(u / p), np.floor(v / q)
    fu, fv = u / p - iu, v / q - iv
    kind = rng.randint(3)
    if kind == 0:
        warp_top = ((iu + iv) % 2) == 0
    elif kind == 1:
        n = int(rng.randint(3, 5))
        warp_top = ((iu + iv) % n) < n // 2 + (rng.rand() < 0.5)
    else:
        b = int(rng.randint(2, 4))
        warp_top = ((np.floor(iu / b) + np.floor(iv / b)) % 2) == 0
    prof_w = np.sin(np.pi * fu) ** rng.uniform(0.3, 1.5)
    prof_f = np.sin(np.pi * fv) ** rng.uniform(0.3, 1.5)
    twist = 0.15 * np.sin(2 * np.pi * (fv * rng.uniform(2, 5) + fu))
    f = np.where(warp_top, prof_w * (1 + twist), prof_f * (1 - twist) * rng.uniform(0.6, 1.0))
    f = f + 0.2 * _smooth_noise(rows, cols, rng, int(rng.randint(2, 12)))
    return _finish(f, rng, rows, cols)


def grain(rows, cols, rng):
    """Wood grain and brushed or grained surfaces: long, nearly parallel
    streaks of uneven spacing, knots and fibre noise."""
    jj, ii = _grid(rows, cols, rng)
    ang = rng.uniform(0, math.pi)
    u, v = _rot(jj, ii, ang, rows, cols)
    p = math.exp(rng.uniform(math.log(2.0), math.log(30)))
    warp = _smooth_noise(rows, cols, rng, int(rng.randint(2, 5))) * rng.uniform(0, 4) * p
    if rng.rand() < 0.3:  # a knot: rings bend around a centre
        cx, cy = rng.uniform(-cols, cols), rng.uniform(-rows, rows)
        warp = warp + rng.uniform(5, 40) * np.exp(-((u - cx) ** 2 + (v - cy) ** 2) / (2 * rng.uniform(8, 40) ** 2))
    t = (v + warp) / p
    ring = np.sin(2 * np.pi * t) + 0.5 * np.sin(2 * np.pi * t * rng.uniform(1.7, 3.3))
    if rng.rand() < 0.5:
        ring = np.sign(ring) * np.abs(ring) ** rng.uniform(0.2, 0.8)
    fibre = rng.normal(0, 1, (rows, cols)).astype(np.float32)
    k = int(rng.randint(5, 31)) | 1
    a = -math.degrees(ang)  # fibres run along the grain
    kern = np.zeros((k, k), np.float32)
    kern[k // 2] = 1.0 / k
    M = cv2.getRotationMatrix2D((k / 2 - 0.5, k / 2 - 0.5), a, 1.0)
    kern = cv2.warpAffine(kern, M, (k, k))
    fibre = cv2.filter2D(fibre, -1, kern / (kern.sum() + 1e-6))
    f = ring * rng.uniform(0.3, 1.0) + fibre * rng.uniform(0.5, 1.5)
    return _finish(f, rng, rows, cols)


def gridded(rows, cols, rng):
    """Grids and meshes: ruled paper, wire mesh, perforated plate, tiles, keyboards."""
    jj, ii = _grid(rows, cols, rng)
    u, v = _rot(jj, ii, rng.uniform(0, math.pi), rows, cols)
    p = math.exp(rng.uniform(math.log(3), math.log(40)))
    q = p * (1 if rng.rand() < 0.5 else rng.uniform(0.5, 2))
    w = rng.uniform(0.08, 0.45)
    fu, fv = (u / p) % 1, (v / q) % 1
    kind = rng.randint(3)
    if kind == 0:  # lines
        f = ((fu < w) | (fv < w)).astype(np.float32)
    elif kind == 1:  # holes on a grid, rows possibly staggered
        stag = 0.5 * (np.floor(v / q) % 2) if rng.rand() < 0.5 else 0
        fu = (u / p + stag) % 1
        f = (np.hypot(fu - 0.5, fv - 0.5) < w + 0.1).astype(np.float32)
    else:  # mesh with rounded wires
        f = np.maximum(np.cos(np.pi * fu) ** 8, np.cos(np.pi * fv) ** 8)
    if rng.rand() < 0.5:
        f = f + 0.3 * _smooth_noise(rows, cols, rng, int(rng.randint(2, 8)))
    return _finish(f, rng, rows, cols)


_WORDS = ("the quick brown fox jumps over a lazy dog 0123456789 invoice total page chapter "
          "receipt amount date name sensor finger print paper label warning read this line").split()


def printed(rows, cols, rng):
    """Printed text and line art: lines of words in the built-in fonts at many
    sizes and angles, or drawings of lines, curves and shapes."""
    big = int(max(rows, cols) * 1.5)
    canvas = np.full((big, big), 255, np.uint8)
    if rng.rand() < 0.65:
        font = [cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_PLAIN, cv2.FONT_HERSHEY_DUPLEX,
                cv2.FONT_HERSHEY_COMPLEX, cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_COMPLEX_SMALL,
                cv2.FONT_HERSHEY_SCRIPT_SIMPLEX, cv2.FONT_ITALIC][rng.randint(8)]
        size = rng.uniform(0.25, 1.6)
        thick = int(rng.randint(1, 3))
        step = int(max(6, 26 * size * rng.uniform(0.8, 1.4)))
        for y in range(step, big, step):
            words = " ".join(_WORDS[rng.randint(len(_WORDS))] for _ in range(12))
            cv2.putText(canvas, words, (int(rng.uniform(-40, 0)), y), font, size, 0, thick, cv2.LINE_AA)
    else:
        for _ in range(int(rng.randint(5, 60))):
            c = int(rng.uniform(0, 120))
            t = int(rng.randint(1, 4))
            k = rng.randint(4)
            pts = (rng.uniform(0, big, (int(rng.randint(2, 8)), 2))).astype(np.int32)
            if k == 0:
                cv2.polylines(canvas, [pts], False, c, t, cv2.LINE_AA)
            elif k == 1:
                cv2.circle(canvas, tuple(int(v) for v in pts[0]), int(rng.uniform(2, big / 3)), c, t, cv2.LINE_AA)
            elif k == 2:
                cv2.rectangle(canvas, tuple(int(v) for v in pts[0]), tuple(int(v) for v in pts[1]), c, t)
            else:  # hatching
                a = rng.uniform(0, math.pi)
                d = rng.uniform(3, 12)
                x0, y0 = pts[0]
                for j in range(int(rng.randint(3, 15))):
                    ox, oy = -math.sin(a) * d * j, math.cos(a) * d * j
                    p0 = (int(x0 + ox), int(y0 + oy))
                    p1 = (int(x0 + ox + math.cos(a) * 60), int(y0 + oy + math.sin(a) * 60))
                    cv2.line(canvas, p0, p1, c, t, cv2.LINE_AA)
    M = cv2.getRotationMatrix2D((big / 2, big / 2), rng.uniform(-180, 180), rng.uniform(0.6, 1.6))
    M[0, 2] += cols / 2 - big / 2
    M[1, 2] += rows / 2 - big / 2
    f = cv2.warpAffine(canvas, M, (cols, rows), borderValue=255).astype(np.float32)
    if f.std() < 3:
        f[rows // 2, :] = 0
    return _finish(f, rng, rows, cols)


def moire(rows, cols, rng):
    """Moire: two fine gratings (or dot screens) at close periods and angles,
    multiplied, giving slow beats over a fine carrier."""
    jj, ii = _grid(rows, cols, rng)
    a = rng.uniform(0, math.pi)
    p1 = math.exp(rng.uniform(math.log(2.2), math.log(9)))
    p2 = p1 * rng.uniform(0.85, 1.15)
    a2 = a + rng.uniform(-0.25, 0.25)
    u1, _ = _rot(jj, ii, a, rows, cols)
    u2, v2 = _rot(jj, ii, a2, rows, cols)
    g1 = np.cos(2 * np.pi * u1 / p1)
    g2 = np.cos(2 * np.pi * u2 / p2)
    if rng.rand() < 0.4:  # dot screens
        _, v1 = _rot(jj, ii, a, rows, cols)
        g1 = g1 * np.cos(2 * np.pi * v1 / p1)
        g2 = g2 * np.cos(2 * np.pi * v2 / p2)
    f = (g1 + 1) * (g2 + 1)
    if rng.rand() < 0.5:
        f = (f > rng.uniform(0.5, 2.0)).astype(np.float32)
    return _finish(f, rng, rows, cols)


def odd_stripes(rows, cols, rng):
    """Ridge-like stripes a finger cannot give: zig-zags with sharp corners,
    periods that change fast across the window, tight spirals and rings,
    perfectly regular stripes of too fine or too coarse a period."""
    jj, ii = _grid(rows, cols, rng)
    u, v = _rot(jj, ii, rng.uniform(0, math.pi), rows, cols)
    kind = rng.randint(4)
    if kind == 0:  # zig-zag
        per = rng.uniform(6, 40)
        amp = rng.uniform(0.3, 1.5) * per
        t = v + amp * (2 * np.abs((u / per) % 1 - 0.5))
        p = rng.uniform(4, 14)
    elif kind == 1:  # chirp: the period runs from fine to coarse within the window
        p0, p1 = rng.uniform(2, 5), rng.uniform(12, 40)
        if rng.rand() < 0.5:
            p0, p1 = p1, p0
        span = max(rows, cols)
        x = (u + span / 2) / span
        t = span * (p0 ** -1 * x + (p1 ** -1 - p0 ** -1) * x * x / 2)
        p = 1.0
    elif kind == 2:  # tight spiral or rings around a centre inside the window
        cx, cy = rng.uniform(0.2, 0.8) * cols, rng.uniform(0.2, 0.8) * rows
        r = np.hypot(jj - cx, ii - cy)
        th = np.arctan2(ii - cy, jj - cx)
        p = rng.uniform(2.5, 5) if rng.rand() < 0.5 else rng.uniform(14, 30)
        t = r + (rng.randint(0, 4)) * p * th / (2 * np.pi)
    else:  # flawless straight stripes, no ridge ending anywhere
        p = rng.uniform(2, 4.5) if rng.rand() < 0.5 else rng.uniform(15, 40)
        t = u
    s = np.sin(2 * np.pi * t / p)
    if rng.rand() < 0.5:
        s = np.sign(s)
    return _finish(s, rng, rows, cols)


FAMILIES = [("woven cloth", weave), ("wood grain and grained surfaces", grain), ("grids and meshes", gridded),
            ("printed text and line art", printed), ("moire", moire), ("impossible ridge-like stripes", odd_stripes)]


def generated(n, rows, cols, rng):
    """n captures drawn evenly from the generated failure families."""
    return [FAMILIES[rng.randint(len(FAMILIES))][1](rows, cols, rng) for _ in range(n)]


# ------------------------------------------------------------ broader fingers --

def sensor_look(win, rng, kind=None):
    """Another sensor's rendering of the same finger: faint (little contrast,
    pale), dry (broken, thin ridges), wet (dark, ridges merged), fixed-pattern
    column / row noise, coarser pixels, fewer grey levels."""
    rows, cols = win.shape
    f = win.astype(np.float32)
    kind = rng.randint(6) if kind is None else kind
    if kind == 0:  # faint: little contrast on a pale level
        f = (f - f.mean()) * rng.uniform(0.12, 0.35) + rng.uniform(140, 230)
    elif kind == 1:  # dry: valleys widen, ridges break into dots
        f = cv2.dilate(f, np.ones((2, 2), np.uint8))
        dots = cv2.GaussianBlur(rng.rand(rows, cols).astype(np.float32), (0, 0), 1.0)
        f = np.where(dots > np.quantile(dots, rng.uniform(0.5, 0.8)), np.maximum(f, rng.uniform(170, 240)), f)
    elif kind == 2:  # wet: dark, ridges merge
        f = cv2.erode(f, np.ones((2, 2), np.uint8))
        f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.8, 1.6)) * rng.uniform(0.5, 0.8)
    elif kind == 3:  # fixed-pattern noise of the sensor lines
        f = f + rng.normal(0, rng.uniform(3, 12), (1, cols)) + rng.normal(0, rng.uniform(0, 8), (rows, 1))
    elif kind == 4:  # coarser pixels
        s = rng.uniform(0.5, 0.8)
        small = cv2.resize(f, (max(4, int(cols * s)), max(4, int(rows * s))), interpolation=cv2.INTER_AREA)
        f = cv2.resize(small, (cols, rows), interpolation=cv2.INTER_LINEAR)
    else:  # few grey levels, low contrast
        levels = int(rng.randint(4, 16))
        f = (f - f.mean()) * rng.uniform(0.4, 0.8) + f.mean()
        f = np.round(f / (256 / levels)) * (256 / levels)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def covered(win, rng, lo=0.60, hi=0.99):
    """A finger that covers only `lo` to `hi` of the window, off at one side or
    one corner: the finger's outline crosses the window as a gentle arc, the
    ridges fade where the skin lifts off the sensor, and the rest of the
    window is the sensor's empty background (pale on most sensors, a middle
    grey on some)."""
    rows, cols = win.shape
    jj, ii = _grid(rows, cols, rng)
    x, y = (jj - cols / 2) / max(rows, cols), (ii - rows / 2) / max(rows, cols)
    side = rng.randint(8)
    if side < 4:  # the finger leaves the window through a side
        a = side * math.pi / 2 + rng.uniform(-0.35, 0.35)
    else:  # through a corner: toward the corner's diagonal
        a = math.atan2((1 if side in (4, 5) else -1) * rows, (1 if side in (4, 7) else -1) * cols) \
            + rng.uniform(-0.3, 0.3)
    d = x * math.cos(a) + y * math.sin(a)
    t = -x * math.sin(a) + y * math.cos(a)
    # a fingertip's outline bends away from the covered part
    s = d + rng.uniform(0.0, 1.5) * t * t
    cover = rng.uniform(lo, hi)
    edge = float(np.quantile(s, cover))
    band = rng.uniform(1.5, 8.0) / max(rows, cols)  # where the ridges fade before the outline
    fade = np.clip((edge - s) / band, 0, 1) ** rng.uniform(0.5, 2.0)
    bg = rng.uniform(170, 255) if rng.rand() < 0.8 else rng.uniform(90, 170)
    f = win.astype(np.float32) * fade + bg * (1 - fade)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


def dark_look(win, rng):
    """A dark, low-contrast sensor's capture: the ridges on a dark level with
    a fifth to a half of the usual spread, at times with line noise or a
    smooth shading across the window."""
    rows, cols = win.shape
    f = win.astype(np.float32)
    f = (f - f.mean()) * rng.uniform(0.2, 0.55) + rng.uniform(40, 120)
    r = rng.rand()
    if r < 0.3:
        f = f + rng.normal(0, rng.uniform(1, 5), (1, cols)) + rng.normal(0, rng.uniform(0, 4), (rows, 1))
    elif r < 0.6:
        f = f + (_smooth_noise(rows, cols, rng, 3) - 0.5) * rng.uniform(5, 30)
    return np.clip(np.round(f), 0, 255).astype(np.uint8)


# ------------------------------------------- periodic textures at ridge spacing --
#
# Small networks take anything with parallel lines at a finger's ridge spacing
# (about 7 to 12 pixels at 500 dpi) for a finger: knitted fabric, fine weaves,
# stripes that wander like a labyrinth, contour lines of maps. These draws keep
# the period in that range.

def _ridge_period(rng):
    return rng.uniform(5.5, 14.0)


def knit(rows, cols, rng):
    """Knitted fabric: columns of V-shaped stitches (two slanted loops each),
    yarn fibres, at ridge spacing and any angle, the cloth gently bent."""
    jj, ii = _grid(rows, cols, rng)
    u, v = _rot(jj, ii, rng.uniform(0, math.pi), rows, cols)
    p = _ridge_period(rng) * rng.uniform(1.0, 1.8)  # stitch column width
    q = p * rng.uniform(0.5, 0.9)  # stitch height
    if rng.rand() < 0.5:
        bend = _smooth_noise(rows, cols, rng, 3) - 0.5
        u, v = u + rng.uniform(0, 1.0) * p * bend, v + rng.uniform(0, 1.0) * q * bend
    fu = (u / p) % 1.0
    leg = np.abs(fu - 0.5) * 2  # 0 in the column's middle, 1 at its sides
    t = v / q + rng.uniform(0.4, 1.0) * leg * (1 if rng.rand() < 0.5 else -1)
    loop = np.sin(np.pi * (t % 1.0)) ** rng.uniform(0.5, 2.0)
    f = loop * (0.3 + 0.7 * np.abs(np.sin(np.pi * leg.clip(0.05, 0.95))) ** 0.5)
    if rng.rand() < 0.5:  # rib: every other column sunk
        f = f * np.where(np.floor(u / p) % 2 == 0, 1.0, rng.uniform(0.3, 0.8))
    fibre = cv2.GaussianBlur(rng.normal(0, 1, (rows, cols)).astype(np.float32), (0, 0), 0.7)
    f = f + rng.uniform(0.05, 0.3) * fibre
    return _finish(f, rng, rows, cols)


def weave_fine(rows, cols, rng):
    """Woven cloth with its threads at a finger's ridge spacing."""
    return weave(rows, cols, rng, _ridge_period(rng))


def labyrinth(rows, cols, rng):
    """Stripes that wander like a labyrinth (animal coats, coral, sand ripples,
    printed zebra patterns): noise kept in a narrow band of spatial frequency
    around the ridge period, then sharpened into stripes; some draws lean to
    one direction."""
    big = 2 * max(rows, cols)
    noise = rng.normal(0, 1, (big, big)).astype(np.float32)
    fy = np.fft.fftfreq(big)[:, None]
    fx = np.fft.fftfreq(big)[None, :]
    k = np.hypot(fx, fy)
    k0 = 1.0 / _ridge_period(rng)
    ring = np.exp(-((k - k0) / (k0 * rng.uniform(0.08, 0.3))) ** 2)
    if rng.rand() < 0.4:  # a preferred direction
        a = rng.uniform(0, math.pi)
        c = np.abs(fx * math.cos(a) + fy * math.sin(a)) / (k + 1e-9)
        ring = ring * c ** rng.uniform(1, 6)
    g = np.real(np.fft.ifft2(np.fft.fft2(noise) * ring)).astype(np.float32)
    y0, x0 = rng.randint(0, big - rows + 1), rng.randint(0, big - cols + 1)
    g = g[y0:y0 + rows, x0:x0 + cols]
    g = np.tanh(g / (g.std() + 1e-6) * rng.uniform(1, 6))
    return _finish(g, rng, rows, cols)


def contours(rows, cols, rng):
    """Contour lines of a map: thin dark lines on a pale ground where a
    smooth height field crosses its steps, spaced about a ridge apart, every
    fifth line heavier, and at times tinted bands between them."""
    h = _smooth_noise(rows, cols, rng, int(rng.randint(2, 6))).astype(np.float64)
    h = h + 0.3 * _smooth_noise(rows, cols, rng, int(rng.randint(4, 10)))
    gy, gx = np.gradient(h)
    slope = float(np.median(np.hypot(gx, gy))) + 1e-9
    step = slope * _ridge_period(rng) * rng.uniform(0.7, 1.5)
    lev = h / step
    dist = np.abs(lev - np.round(lev)) * step / np.maximum(np.hypot(gx, gy), 1e-9)
    width = rng.uniform(0.5, 1.6)
    heavy = (np.round(lev) % 5) == 0
    line = np.exp(-(dist / np.where(heavy, width * 1.8, width)) ** 2)
    f = 1.0 - line * rng.uniform(0.5, 1.0)
    if rng.rand() < 0.4:  # tinted bands between the lines
        f = f - 0.15 * rng.uniform(0.3, 1.0) * (np.floor(lev) % 3)
    return _finish(f.astype(np.float32), rng, rows, cols)


def ridge_stripes(rows, cols, rng):
    """Printed or woven stripes at a finger's ridge spacing: straight and
    perfectly regular, sharp-edged, single or in repeating groups of widths
    (shirting, ticking, corduroy ribs)."""
    jj, ii = _grid(rows, cols, rng)
    u, _ = _rot(jj, ii, rng.uniform(0, math.pi), rows, cols)
    p = _ridge_period(rng)
    kind = rng.randint(3)
    if kind == 0:  # square stripes of any duty cycle
        f = ((u / p) % 1.0 < rng.uniform(0.2, 0.6)).astype(np.float32)
    elif kind == 1:  # a repeat of two or three stripes of different widths
        n = int(rng.randint(2, 4))
        widths = rng.uniform(0.3, 1.0, n) * p
        period = float(widths.sum() * 2)
        w = (u % period)
        edges = np.cumsum(np.concatenate([widths, widths[::-1]]))
        f = (np.searchsorted(edges, w) % 2).astype(np.float32) * rng.uniform(0.5, 1.0)
    else:  # corduroy ribs: rounded, with fine pile texture
        f = np.abs(np.sin(np.pi * u / p)) ** rng.uniform(0.3, 1.0)
        f = f + 0.15 * cv2.GaussianBlur(rng.normal(0, 1, (rows, cols)).astype(np.float32), (0, 0), 0.6)
    return _finish(f, rng, rows, cols)


PERIODIC = [("knitted fabric", knit), ("woven cloth at ridge spacing", weave_fine), ("labyrinth stripes", labyrinth),
            ("contour lines", contours), ("stripes at ridge spacing", ridge_stripes)]


def periodic(n, rows, cols, rng):
    """n captures drawn evenly from the periodic textures at ridge spacing."""
    return [PERIODIC[rng.randint(len(PERIODIC))][1](rows, cols, rng) for _ in range(n)]
