"""Hard-example mining for the non-finger tables.

Every epoch after the first, a pool of fresh training-side draws is scored by
the network as it stands, and the windows it gets most wrong join that
epoch's training set: the non-finger draws it takes most readily for a finger
(generated failure families, patterns, images of the trained packages) and
the real fingers it is closest to refusing (partly covered and poorer
windows). The pool comes only from training sources, never from the held-out
families, so the held-out figures stay a fair measure.
"""

import numpy as np
import torch


def margins(model, x, label, bs=512):
    """Score of the wanted class minus the other one, per input (eval mode)."""
    was = model.training
    model.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(x), bs):
            s = model(torch.from_numpy(x[i:i + bs])).double().numpy()
            out.append(s[:, label] - s[:, 1 - label])
    model.train(was)
    return np.concatenate(out) if out else np.zeros(0)


def hardest(model, x, label, k):
    """The k inputs of x the model is most wrong or least sure about (all of x
    when there is no model yet: the first epoch takes the pool's first draws)."""
    if model is None or len(x) <= k:
        return x[:k]
    order = np.argsort(margins(model, x, label), kind="stable")
    return x[np.sort(order[:k])]


def mined_set(model, pools, ks):
    """Training inputs and labels from per-class pools {label: inputs} and
    counts {label: k}."""
    xs, ys = [], []
    for label, x in sorted(pools.items()):
        h = hardest(model, x, label, ks[label])
        xs.append(h)
        ys.append(np.full(len(h), label, np.int64))
    return np.concatenate(xs), np.concatenate(ys)


def point_offset(margin, target, lower=False):
    """The operating point's rule, shared by every table's calibration: how
    far the finger score must rise so that `target` of the fingers whose
    margins (score 1 minus score 0) are given fall on the finger side, with a
    little to spare; never negative (the point is never lowered) unless
    `lower` (a mix whose base already holds its offset may keep more
    fingers than asked, and would then be compared at a stricter point)."""
    d = float(np.quantile(margin, target)) + 0.05
    return d if lower else max(0.0, d)


def group_bound(margin, group, need):
    """The operating point's rule on the non-finger side: the smallest over
    the groups of the need[g]-th largest margin of group g (groups asking
    for no window are free); a window stays rejected while the finger score
    rises by less than its margin. inf when no group asks. The finger side
    is the same rule on negated margins."""
    d = np.inf
    for gi, k in enumerate(need):
        if k > 0:
            d = min(d, float(np.sort(margin[group == gi])[::-1][k - 1]))
    return d


def operating_offset(model, x0, target):
    """The offset the operating point would add to the finger score of the
    model as it stands so that `target` of the fingers x0 stay on the finger
    side."""
    return point_offset(-margins(model, x0, 0), target)


def miss_rates(model, pools, label, offset=0.0):
    """Per kind: the share of its pool the model puts on the wrong side, with
    `offset` added to the finger score (the operating point)."""
    def wrong(x):
        m = margins(model, x, label)
        if offset:
            m = m + (offset if label == 0 else -offset)
        return float(np.mean(m < 0))
    return {name: wrong(x) if len(x) else 0.0 for name, x in pools.items()}


def kind_counts(rates, k, floor):
    """k split over the kinds in proportion to their miss rates, every kind
    getting at least floor * k (a kind the network has just learnt is not
    dropped at once, or it would be forgotten the next epoch)."""
    names = sorted(rates)
    base = int(floor * k)
    rest = k - base * len(names)
    tot = sum(rates[n] for n in names)
    w = [rates[n] / tot if tot > 0 else 1.0 / len(names) for n in names]
    counts = {n: base + int(rest * wi) for n, wi in zip(names, w)}
    counts[names[int(np.argmax(w))]] += k - sum(counts.values())  # rounding
    return counts


def mined_by_kind(model, pools, ks, floor=0.1, offset=0.0):
    """As mined_set, with pools {label: {kind: inputs}}: each kind's share of
    the label's count follows its miss rate (at the operating point `offset`),
    and the hardest of each kind are taken. Without a model every kind gets an
    equal share. Returns the inputs, labels and {label: {kind: (miss rate,
    count)}} for the log."""
    xs, ys, info = [], [], {}
    for label, kinds in sorted(pools.items()):
        rates = miss_rates(model, kinds, label, offset) if model is not None else {n: 1.0 for n in kinds}
        counts = kind_counts(rates, ks[label], floor)
        info[label] = {n: (rates[n], counts[n]) for n in sorted(kinds)}
        for name in sorted(kinds):
            h = hardest(model, kinds[name], label, counts[name])
            xs.append(h)
            ys.append(np.full(len(h), label, np.int64))
    return np.concatenate(xs), np.concatenate(ys), info
