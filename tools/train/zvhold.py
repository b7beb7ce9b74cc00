"""Holding the finger margins while a non-finger table is fine-tuned.

The earlier fine-tunes let cross-entropy move the finger side freely: the
fine-tuned table then needed a larger operating offset to keep 99.9 % of
the validation fingers, and that offset let photographs and package images
through again. Here the table as shipped is the teacher (frozen, operating
offset included) and the student starts from it: every finger (class 0)
window of a batch whose student margin (finger score minus non-finger
score) falls below the teacher's margin on the same window is pulled back
by a squared hinge. Teacher margins above `cap` only ask for `cap`, so the
fingers far from the boundary may give some margin away; the tail near the
operating point may not. Non-fingers are trained by cross-entropy alone,
at the shipped operating point, because the bias starts there and the
hinge keeps it from drifting back.
"""

import torch


class HoldLoss:
    """Extra loss term for train_model: weight * sum over the batch's fingers
    of relu(min(teacher margin, cap) - student margin)^2 / batch size."""

    def __init__(self, teacher, weight, cap):
        self.teacher = teacher.eval()
        for p in self.teacher.parameters():
            p.requires_grad_(False)
        self.weight = weight
        self.cap = cap
        self.reset()

    def reset(self):
        self.n = 0
        self.short = 0
        self.total = 0.0

    def __call__(self, xb, yb, out):
        sel = yb == 0
        if not bool(sel.any()):
            return out.sum() * 0.0
        with torch.no_grad():
            t = self.teacher(xb[sel])
            target = torch.clamp(t[:, 0] - t[:, 1], max=self.cap)
        m = out[sel, 0] - out[sel, 1]
        gap = torch.relu(target - m)
        term = self.weight * (gap * gap).sum() / len(yb)
        self.n += int(sel.sum())
        self.short += int((gap > 0.05).sum())
        self.total += float(term) * len(yb)
        return term

    def line(self):
        """The epoch's summary for the log (and a fresh count for the next)."""
        s = "; hold: %.1f %% of %d fingers below the teacher's margin, term %.4f" % (
            100.0 * self.short / max(1, self.n), self.n, self.total / max(1, self.n))
        self.reset()
        return s
