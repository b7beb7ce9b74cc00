"""The six networks in PyTorch, computing what the library's C++ networks compute.

Every layer mirrors the library's kernels: zero padding, convolutions without
bias, batch normalisation exported as (scale, mean, shift) with
y = (x - mean) * scale + shift, leaky ReLU with slope 0.01 everywhere (also on
the excitation factors, which are not squashed), 2x2 max pooling, dense layers
[output][input].

Each model lists its parameter arrays in table order (`arrays()`); `export()`
flattens them into the table the library links, and `flat_forward()` runs the
network straight from such a flat table (in float64 by default), which is how
the parity scores are computed and how the export order is checked.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

SLOPE = 0.01


def leaky(x):
    return F.leaky_relu(x, SLOPE)


# ----------------------------------------------------------------- blocks --

class Ghost(nn.Module):
    """Pointwise cin -> half, then depthwise 3x3 on those; outputs side by side."""

    def __init__(self, cin, half, act):
        super().__init__()
        self.act = act
        self.pw = nn.Conv2d(cin, half, 1, bias=False)
        self.pw_bn = nn.BatchNorm2d(half)
        self.dw = nn.Conv2d(half, half, 3, padding=1, groups=half, bias=False)
        self.dw_bn = nn.BatchNorm2d(half)

    def forward(self, x):
        a = self.pw_bn(self.pw(x))
        if self.act:
            a = leaky(a)
        b = self.dw_bn(self.dw(a))
        if self.act:
            b = leaky(b)
        return torch.cat([a, b], 1)

    def arrays(self, p):
        return [(p + ".pw", self.pw.weight)] + bn_arrays(p + ".pw_bn", self.pw_bn) + \
               [(p + ".dw", self.dw.weight)] + bn_arrays(p + ".dw_bn", self.dw_bn)


class Excite(nn.Module):
    """Channel means, dense c -> h, leaky, dense h -> c, leaky; planes scaled by the factors."""

    def __init__(self, c, h):
        super().__init__()
        self.fc1 = nn.Linear(c, h, bias=False)
        self.fc2 = nn.Linear(h, c, bias=False)
        # start near unit factors: the factors are unsquashed, so a random start
        # could silence whole planes
        with torch.no_grad():
            self.fc1.weight.uniform_(0.5 / c, 1.5 / c)
            self.fc2.weight.uniform_(0.5 / h, 1.5 / h)

    def forward(self, x):
        f = leaky(self.fc2(leaky(self.fc1(x.mean((2, 3))))))
        return x * f[:, :, None, None]

    def arrays(self, p):
        return [(p + ".fc1", self.fc1.weight), (p + ".fc2", self.fc2.weight)]


class Reduce(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.dw = nn.Conv2d(c, c, 3, stride=2, padding=1, groups=c, bias=False)
        self.bn = nn.BatchNorm2d(c)

    def forward(self, x):
        return self.bn(self.dw(x))

    def arrays(self, p):
        return [(p + ".dw", self.dw.weight)] + bn_arrays(p + ".bn", self.bn)


class DenseBn(nn.Module):
    def __init__(self, n_in, n_out, norm=True):
        super().__init__()
        self.fc = nn.Linear(n_in, n_out)
        self.bn = nn.BatchNorm1d(n_out) if norm else None

    def forward(self, x):
        x = self.fc(x)
        if self.bn is not None:
            x = leaky(self.bn(x))
        return x

    def arrays(self, p):
        a = [(p + ".w", self.fc.weight), (p + ".b", self.fc.bias)]
        if self.bn is not None:
            a += bn_arrays(p + ".bn", self.bn)
        return a


def bn_arrays(p, bn):
    """A batch normalisation as the library's (scale, mean, shift)."""
    return [(p + ".scale", ("bn_scale", bn)), (p + ".mean", bn.running_mean), (p + ".shift", bn.bias)]


def _excitation_friendly_init(net):
    """The excitation steps have no biases, so their factors vanish when the
    channel means feeding them are near 0 (as after a normalisation without an
    activation). Shifting those normalisations up starts the factors near 1."""
    with torch.no_grad():
        for g in ("g1",):
            getattr(net, g).pw_bn.bias.fill_(1.0)
            getattr(net, g).dw_bn.bias.fill_(1.0)
        for r in ("r1", "r2"):
            getattr(net, r).bn.bias.fill_(1.0)


class Stages(nn.Module):
    """The ghost / excitation / reduction stages shared by the body and the
    pair branch; `mid` channels between the 8-channel ghost outputs."""

    NAMES = ("g1", "se1", "g2", "g3", "r1", "se2", "g4", "g5", "r2", "se3", "g6")

    def __init__(self, mid):
        super().__init__()
        self.g1 = Ghost(8, mid // 2, True)
        self.se1 = Excite(mid, mid // 2)
        self.g2 = Ghost(mid, 4, False)
        self.g3 = Ghost(8, mid // 2, True)
        self.r1 = Reduce(mid)
        self.se2 = Excite(mid, mid // 2)
        self.g4 = Ghost(mid, 4, False)
        self.g5 = Ghost(8, mid // 2, True)
        self.r2 = Reduce(mid)
        self.se3 = Excite(mid, mid // 2)
        self.g6 = Ghost(mid, 4, False)
        _excitation_friendly_init(self)

    def forward(self, x):
        x = self.se1(self.g1(x))
        x = self.g3(self.g2(x))
        x = self.se2(self.r1(x))
        x = self.g5(self.g4(x))
        x = self.se3(self.r2(x))
        return self.g6(x)

    def arrays(self, p):
        a = []
        for n in self.NAMES:
            a += getattr(self, n).arrays(p + n)
        return a


class Body(nn.Module):
    """The shared body: 8 x 40 x 40 raw front output -> 2 scores."""

    def __init__(self):
        super().__init__()
        self.bn0 = nn.BatchNorm2d(8)
        self.stages = Stages(4)
        self.fc1 = DenseBn(200, 50)
        self.fc2 = DenseBn(50, 20)
        self.fc3 = DenseBn(20, 2, norm=False)

    def forward(self, x):
        x = leaky(self.stages(leaky(self.bn0(x))))
        x = F.max_pool2d(x, 2).flatten(1)
        return self.fc3(self.fc2(self.fc1(x)))

    def arrays(self):
        return bn_arrays("body.bn0", self.bn0) + self.stages.arrays("body.") + self.fc1.arrays("body.fc1") + \
               self.fc2.arrays("body.fc2") + self.fc3.arrays("body.fc3")


# ----------------------------------------------------------------- fronts --

class NonFinger120x40(nn.Module):
    rows, cols = 120, 40

    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(1, 4, (5, 3), stride=(3, 1), bias=False)
        self.conv2 = nn.Conv2d(4, 8, 1, bias=False)
        self.body = Body()

    def forward(self, x):
        x = self.conv2(self.conv1(F.pad(x, (1, 1, 1, 1))))
        return self.body(x)

    def arrays(self):
        return [("front.conv1", self.conv1.weight), ("front.conv2", self.conv2.weight)] + self.body.arrays()


class NonFinger40x40(nn.Module):
    rows, cols = 40, 40

    def __init__(self):
        super().__init__()
        self.conv = nn.Conv2d(1, 8, 3, padding=1, bias=False)
        self.body = Body()

    def forward(self, x):
        return self.body(self.conv(x))

    def arrays(self):
        return [("front.conv", self.conv.weight)] + self.body.arrays()


class FakeFinger160x40(nn.Module):
    rows, cols = 160, 40

    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(1, 4, (5, 3), stride=(2, 1), bias=False)
        self.conv2 = nn.Conv2d(4, 8, (3, 1), stride=(2, 1), bias=False)
        self.body = Body()

    def forward(self, x):
        x = self.conv1(F.pad(x, (1, 1, 2, 2)))
        x = self.conv2(F.pad(x, (0, 0, 1, 1)))
        return self.body(x)

    def arrays(self):
        return [("front.conv1", self.conv1.weight), ("front.conv2", self.conv2.weight)] + self.body.arrays()


class FakeFinger80x64(nn.Module):
    rows, cols = 80, 64

    def __init__(self):
        super().__init__()
        self.convA = nn.Conv2d(1, 4, 3, bias=False)
        self.convB = nn.Conv2d(4, 4, (5, 3), bias=False)
        self.convC = nn.Conv2d(4, 8, (5, 3), bias=False)
        self.body = Body()

    def forward(self, x):
        # only the top-left part of each unpadded convolution is kept
        x = self.convA(x)[:, :, :72, :56]
        x = self.convB(x)[:, :, :56, :48]
        x = self.convC(x)[:, :, :40, :40]
        return self.body(x)

    def arrays(self):
        return [("front.convA", self.convA.weight), ("front.convB", self.convB.weight),
                ("front.convC", self.convC.weight)] + self.body.arrays()


class PairBranch(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = nn.Conv2d(1, 4, 3, stride=(2, 1), padding=1, bias=False)
        self.conv2 = nn.Conv2d(4, 8, 3, stride=(2, 1), padding=1, bias=False)
        self.bn = nn.BatchNorm2d(8)
        self.stages = Stages(8)

    def forward(self, x):
        x = leaky(self.bn(self.conv2(self.conv1(x))))
        return self.stages(x).flatten(1)

    def arrays(self):
        return [("front.conv1", self.conv1.weight), ("front.conv2", self.conv2.weight)] + \
               bn_arrays("front.bn", self.bn) + self.stages.arrays("")


class FakeFingerPair(nn.Module):
    rows, cols = 160, 40

    def __init__(self):
        super().__init__()
        self.branch = PairBranch()
        self.fc1 = DenseBn(800, 200)
        self.fc2 = DenseBn(200, 100)
        self.fc3 = DenseBn(100, 2, norm=False)

    def forward(self, x):
        # x: N x 2 x 160 x 40, first the enrolment plane, then the moved capture
        a = self.branch(x[:, 0:1])
        b = self.branch(x[:, 1:2])
        return self.fc3(self.fc2(self.fc1(b * a)))

    def arrays(self):
        return self.branch.arrays() + self.fc1.arrays("head.fc1") + self.fc2.arrays("head.fc2") + \
               self.fc3.arrays("head.fc3")


TEACHER_WIDTH = 16  # channels of the larger network's first layer unless asked otherwise


class Teacher(nn.Module):
    """Never shipped and never exported: a plain network some twenty times a
    table's size on the same input window (120 x 40 or 40 x 40), the same
    two scores. It answers whether capacity, rather than the sources, limits
    how well a table separates, and it can teach a table (zvhold.HoldLoss)."""

    def __init__(self, rows, cols, width=TEACHER_WIDTH):
        super().__init__()
        c = width

        def block(cin, cout, k=3, stride=1, pad=1):
            return [nn.Conv2d(cin, cout, k, stride=stride, padding=pad, bias=False), nn.BatchNorm2d(cout),
                    nn.LeakyReLU(SLOPE)]

        # the first layer brings either window to 40 x 40, as the tables' fronts do
        front = block(1, c, (5, 3), (3, 1), (1, 1)) if rows == 3 * cols else block(1, c)
        self.features = nn.Sequential(*front, *block(c, c), nn.MaxPool2d(2), *block(c, 2 * c), *block(2 * c, 2 * c),
                                      nn.MaxPool2d(2), *block(2 * c, 4 * c), *block(4 * c, 4 * c), nn.MaxPool2d(2))
        self.head = nn.Sequential(nn.Flatten(), nn.Dropout(0.3), nn.Linear(4 * c * 25, 128), nn.LeakyReLU(SLOPE),
                                  nn.Linear(128, 2))

    def forward(self, x):
        return self.head(self.features(x))


MODELS = {
    "nonfinger_120x40": NonFinger120x40,
    "nonfinger_40x40": NonFinger40x40,
    "fakefinger_160x40": FakeFinger160x40,
    "fakefinger_80x64": FakeFinger80x64,
    "fakefinger_pair_160x40": FakeFingerPair,
}


# ----------------------------------------------------------------- export --

def export(model):
    """[(name, float32 numpy array)] in table order."""
    out = []
    with torch.no_grad():
        for name, t in model.arrays():
            if isinstance(t, tuple):  # bn scale = gamma / sqrt(var + eps), formed in double
                bn = t[1]
                v = bn.weight.double() / torch.sqrt(bn.running_var.double() + bn.eps)
            else:
                v = t
            out.append((name, v.detach().double().flatten().float().numpy()))
    return out


# --------------------------------------------------- forward from a table --

class _Reader:
    def __init__(self, flat, dtype):
        self.t = torch.as_tensor(flat).to(dtype)
        self.i = 0

    def take(self, n, shape=None):
        v = self.t[self.i:self.i + n]
        self.i += n
        return v.reshape(shape) if shape is not None else v


def _bn(x, r, c):
    s, m, h = r.take(c), r.take(c), r.take(c)
    if x.dim() == 4:
        s, m, h = s[None, :, None, None], m[None, :, None, None], h[None, :, None, None]
    return (x - m) * s + h


def _ghost(x, r, cin, half, act):
    a = F.conv2d(x, r.take(half * cin, (half, cin, 1, 1)))
    a = _bn(a, r, half)
    if act:
        a = leaky(a)
    b = F.conv2d(a, r.take(half * 9, (half, 1, 3, 3)), padding=1, groups=half)
    b = _bn(b, r, half)
    if act:
        b = leaky(b)
    return torch.cat([a, b], 1)


def _excite(x, r, c, h):
    w1, w2 = r.take(h * c, (h, c)), r.take(c * h, (c, h))
    f = leaky(leaky(x.mean((2, 3)) @ w1.T) @ w2.T)
    return x * f[:, :, None, None]


def _reduce(x, r, c):
    x = F.conv2d(x, r.take(c * 9, (c, 1, 3, 3)), stride=2, padding=1, groups=c)
    return _bn(x, r, c)


def _dense(x, r, n_in, n_out, norm):
    w, b = r.take(n_out * n_in, (n_out, n_in)), r.take(n_out)
    x = x @ w.T + b
    if norm:
        x = leaky(_bn(x, r, n_out))
    return x


def _stages(x, r, mid):
    x = _excite(_ghost(x, r, 8, mid // 2, True), r, mid, mid // 2)
    x = _ghost(_ghost(x, r, mid, 4, False), r, 8, mid // 2, True)
    x = _excite(_reduce(x, r, mid), r, mid, mid // 2)
    x = _ghost(_ghost(x, r, mid, 4, False), r, 8, mid // 2, True)
    x = _excite(_reduce(x, r, mid), r, mid, mid // 2)
    return _ghost(x, r, mid, 4, False)


def _body(x, r):
    x = leaky(_stages(leaky(_bn(x, r, 8)), r, 4))
    x = F.max_pool2d(x, 2).flatten(1)
    x = _dense(x, r, 200, 50, True)
    x = _dense(x, r, 50, 20, True)
    return _dense(x, r, 20, 2, False)


def _pair_branch(x, r):
    x = F.conv2d(x, r.take(36, (4, 1, 3, 3)), stride=(2, 1), padding=1)
    x = F.conv2d(x, r.take(288, (8, 4, 3, 3)), stride=(2, 1), padding=1)
    return _stages(leaky(_bn(x, r, 8)), r, 8).flatten(1)


def flat_forward(kind, flat, x, dtype=torch.float64):
    """Scores of the network `kind` with the flat table `flat` on x (N x C x rows x cols)."""
    x = torch.as_tensor(x).to(dtype)
    with torch.no_grad():
        r = _Reader(flat, dtype)
        if kind == "nonfinger_120x40":
            x = F.conv2d(F.pad(x, (1, 1, 1, 1)), r.take(60, (4, 1, 5, 3)), stride=(3, 1))
            x = F.conv2d(x, r.take(32, (8, 4, 1, 1)))
            out = _body(x, r)
        elif kind == "nonfinger_40x40":
            out = _body(F.conv2d(x, r.take(72, (8, 1, 3, 3)), padding=1), r)
        elif kind == "fakefinger_160x40":
            x = F.conv2d(F.pad(x, (1, 1, 2, 2)), r.take(60, (4, 1, 5, 3)), stride=(2, 1))
            x = F.conv2d(F.pad(x, (0, 0, 1, 1)), r.take(96, (8, 4, 3, 1)), stride=(2, 1))
            out = _body(x, r)
        elif kind == "fakefinger_80x64":
            x = F.conv2d(x, r.take(36, (4, 1, 3, 3)))[:, :, :72, :56]
            x = F.conv2d(x, r.take(240, (4, 4, 5, 3)))[:, :, :56, :48]
            x = F.conv2d(x, r.take(480, (8, 4, 5, 3)))[:, :, :40, :40]
            out = _body(x, r)
        elif kind == "fakefinger_pair_160x40":
            start = r.i
            a = _pair_branch(x[:, 0:1], r)
            r.i = start
            b = _pair_branch(x[:, 1:2], r)
            y = b * a
            y = _dense(y, r, 800, 200, True)
            y = _dense(y, r, 200, 100, True)
            out = _dense(y, r, 100, 2, False)
        else:
            raise ValueError(kind)
        if r.i != r.t.numel():
            raise ValueError("table of %s has %d floats, the network read %d" % (kind, r.t.numel(), r.i))
    return out
