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
