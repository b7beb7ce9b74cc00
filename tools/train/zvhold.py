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

With `neg` the non-fingers are held the same way from the other side: a
non-finger window whose student margin rises above the teacher's (capped
at -cap) is pulled back by a squared hinge of weight `neg`. Widening the
finger side by cross-entropy alone gave photographs and package images
away (the held-out packages lost 0.7 points on B); held on both sides, the
student may only gain on what the teacher already does.

With `peers`, further frozen tables of the same network (the sibling
tables shipped beside it, each at its own operating point) join the
teacher: a finger asks for the largest of their capped margins and a
non-finger for the smallest, so the student is held to its own table
everywhere and pulled on where a sibling does better.
"""

import torch


class HoldLoss:
    """Extra loss term for train_model: weight * sum over the batch's fingers
    of relu(min(teacher margin, cap) - student margin)^2 / batch size, plus
    neg * the same over its non-fingers of relu(student margin -
    max(teacher margin, -cap))^2."""

    def __init__(self, teacher, weight, cap, neg=0.0, peers=()):
        self.teacher = teacher.eval()
        self.peers = [p.eval() for p in peers]
        for t in [self.teacher] + self.peers:
            for p in t.parameters():
                p.requires_grad_(False)
        self.weight = weight
        self.cap = cap
        self.neg = neg
        self.reset()

    def reset(self):
        self.n = 0
        self.short = 0
        self.total = 0.0
        self.n1 = 0
        self.over = 0
        self.total1 = 0.0

    def __call__(self, xb, yb, out):
        sel = (yb == 0) if not self.neg else torch.ones_like(yb, dtype=torch.bool)
        if not bool(sel.any()):
            return out.sum() * 0.0
        fing = yb[sel] == 0
        with torch.no_grad():
            t = self.teacher(xb[sel])
            tm = t[:, 0] - t[:, 1]
            for peer in self.peers:
                p = peer(xb[sel])
                pm = p[:, 0] - p[:, 1]
                tm = torch.where(fing, torch.maximum(tm, pm), torch.minimum(tm, pm))
        m = out[sel, 0] - out[sel, 1]
        gap = torch.relu(torch.clamp(tm[fing], max=self.cap) - m[fing])
        term = self.weight * (gap * gap).sum() / len(yb)
        self.n += int(fing.sum())
        self.short += int((gap > 0.05).sum())
        self.total += float(term) * len(yb)
        if self.neg:
            gap1 = torch.relu(m[~fing] - torch.clamp(tm[~fing], min=-self.cap))
            term1 = self.neg * (gap1 * gap1).sum() / len(yb)
            self.n1 += int((~fing).sum())
            self.over += int((gap1 > 0.05).sum())
            self.total1 += float(term1) * len(yb)
            term = term + term1
        return term

    def line(self):
        """The epoch's summary for the log (and a fresh count for the next)."""
        s = "; hold: %.1f %% of %d fingers below the teacher's margin, term %.4f" % (
            100.0 * self.short / max(1, self.n), self.n, self.total / max(1, self.n))
        if self.neg:
            s += "; %.1f %% of %d non-fingers above it, term %.4f" % (
                100.0 * self.over / max(1, self.n1), self.n1, self.total1 / max(1, self.n1))
        self.reset()
        return s
