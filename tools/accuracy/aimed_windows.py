#!/usr/bin/python3
"""Cuts "aimed" regions from an FVC-named folder (F_I.bmp).

A user of a small sensor puts the same part of the finger on it each time,
give or take a few millimetres; the accuracy tool's default windows are cut
at random over each capture, so two of them often share little or no skin.
This tool registers every impression of a finger to its first impression
(SIFT keypoints, ratio test, RANSAC rotation + shift + scale) and cuts from
each the region around the same spot of skin (the first impression's
foreground centroid). The regions are a margin larger than the sensor
window, so the tools' own window cut (over the middle half of a capture)
adds a placement jitter of +-margin/4 in each direction.

Impressions that do not register (fewer than 25 consistent keypoints, or a
scale outside 0.85-1.18) are left out and listed; registration prefers
impressions of good quality, so the figures on the regions are for the
registered impressions only.

    /usr/bin/python3 tools/accuracy/aimed_windows.py "$ZV_DATA_DIR/fvc/fvc2002_db1b" \\
        /tmp/aimed_db1 --size 96x96 --margin 40
    build/ci-plain/tools/zvhost/zvhost evaluate /tmp/aimed_db1 96x96 --probes 6
"""

import argparse
import glob
import os
import sys

import cv2
import numpy as np


def finger_spot(img):
    """Centroid of the capture's textured half (local variance above its median)."""
    f = img.astype(np.float32)
    m = cv2.blur(f, (15, 15))
    v = cv2.blur(f * f, (15, 15)) - m * m
    ys, xs = np.nonzero(v > np.percentile(v, 50))
    return np.array([xs.mean(), ys.mean()])


def register(sift, matcher, ref_kp, ref_desc, img):
    """Similarity mapping img onto the reference, or (None, reason)."""
    kp, desc = sift.detectAndCompute(img, None)
    if desc is None or ref_desc is None:
        return None, "no keypoints"
    good = [a for a, b in (p for p in matcher.knnMatch(desc, ref_desc, k=2) if len(p) == 2)
            if a.distance < 0.8 * b.distance]
    if len(good) < 8:
        return None, "%d keypoint matches" % len(good)
    src = np.float32([kp[a.queryIdx].pt for a in good])
    dst = np.float32([ref_kp[a.trainIdx].pt for a in good])
    a, inliers = cv2.estimateAffinePartial2D(src, dst, ransacReprojThreshold=4.0, maxIters=5000)
    n = int(inliers.sum()) if inliers is not None else 0
    scale = float(np.hypot(a[0, 0], a[1, 0])) if a is not None else 0.0
    if a is None or n < 25 or not 0.85 < scale < 1.18:
        return None, "%d consistent keypoints, scale %.2f" % (n, scale)
    return a, "%d consistent keypoints, rotation %.1f degrees" % (n, np.degrees(np.arctan2(a[1, 0], a[0, 0])))


def main(argv=None):
    ap = argparse.ArgumentParser(description="aimed regions of an FVC-named folder")
    ap.add_argument("src", help="folder of F_I.bmp captures")
    ap.add_argument("out", help="output folder (F_I.bmp regions)")
    ap.add_argument("--size", default="96x96", help="sensor window WxH")
    ap.add_argument("--margin", type=int, default=40, help="pixels added to each side length")
    a = ap.parse_args(argv)
    w, h = (int(v) for v in a.size.split("x"))
    rw, rh = w + a.margin, h + a.margin
    os.makedirs(a.out, exist_ok=True)
    sift = cv2.SIFT_create()
    matcher = cv2.BFMatcher()
    names = sorted(glob.glob(os.path.join(a.src, "*_*.bmp")))
    fingers = sorted({os.path.basename(p).split("_")[0] for p in names})
    kept = dropped = 0
    for f in fingers:
        ref = cv2.imread(os.path.join(a.src, "%s_1.bmp" % f), cv2.IMREAD_GRAYSCALE)
        if ref is None:
            print("%s: no first impression, finger left out" % f)
            continue
        spot = finger_spot(ref)
        ref_kp, ref_desc = sift.detectAndCompute(ref, None)
        for i in range(1, 100):
            path = os.path.join(a.src, "%s_%d.bmp" % (f, i))
            if not os.path.exists(path):
                break
            img = ref if i == 1 else cv2.imread(path, cv2.IMREAD_GRAYSCALE)
            if i == 1:
                m, why = np.array([[1.0, 0, 0], [0, 1.0, 0]]), "reference"
            else:
                m, why = register(sift, matcher, ref_kp, ref_desc, img)
            if m is None or img.shape[0] < rh or img.shape[1] < rw:
                print("%s_%d: left out (%s)" % (f, i, why if m is None else "smaller than the region"))
                dropped += 1
                continue
            inv = np.linalg.inv(np.vstack([m, [0, 0, 1]]))[:2]
            cx, cy = inv[:, :2] @ spot + inv[:, 2]
            x0 = int(min(max(round(cx - rw / 2), 0), img.shape[1] - rw))
            y0 = int(min(max(round(cy - rh / 2), 0), img.shape[0] - rh))
            cv2.imwrite(os.path.join(a.out, "%s_%d.bmp" % (f, i)), img[y0:y0 + rh, x0:x0 + rw])
            print("%s_%d: %s" % (f, i, why))
            kept += 1
    print("%d impressions kept, %d left out" % (kept, dropped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
