// The networks: layout of the builders' weight pointers, the fronts against
// their fixed-size formulas, determinism, the 80x64 network's receptive
// field, lifecycle (unbuilt, release, rebuild) and the out-of-memory paths.
//
// The weight tables linked into the tests may be placeholders: these tests
// check arithmetic and wiring only, never what a score means.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nn/weights/zv_weights.h"
#include "nn/zv_nn_nets.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "support/wide_tiers.h"

namespace {

// net points at one of the library's global networks, so two entries may share it, and a later
// init replaces what an earlier one built. init is a std::function because network A's builder has
// to be bound to a version; run and release need no such state.
struct NetCase {
    const char* name;
    ST_NnSingleNet* net;
    std::function<int32_t()> init;
    int32_t (*run)(const float*);
    int32_t (*release)();
    int rows, cols;
    const float* table;
    size_t front;  // floats of the front before the body
};

// The body takes 11856 floats in each of these networks, so version 1 of network A starts at 92 +
// 11856 = 11948. The front counts follow from the kernels: 4 * 15 + 8 * 4 = 92, 8 * 9 = 72, 60 + 8
// * 4 * 3 = 156 and 36 + 240 + 480 = 756. The recorded digests and the list of release functions
// below are matched to these entries by position.
std::vector<NetCase> SingleNets() {
    return {
        {"120x40A v0", &gZvNonFingerNet120x40A, [] { return ZvInitNonFingerNet120x40A(0); }, ZvRunNonFingerNet120x40A,
         ZvFreeNonFingerNet120x40A, 120, 40, gZvNonFingerNet120x40AWeights, 92},
        {"120x40A v1", &gZvNonFingerNet120x40A, [] { return ZvInitNonFingerNet120x40A(1); }, ZvRunNonFingerNet120x40A,
         ZvFreeNonFingerNet120x40A, 120, 40, gZvNonFingerNet120x40AWeights + 11948, 92},
        {"120x40B", &gZvNonFingerNet120x40B, ZvInitNonFingerNet120x40B, ZvRunNonFingerNet120x40B,
         ZvFreeNonFingerNet120x40B, 120, 40, gZvNonFingerNet120x40BWeights, 92},
        {"40x40", &gZvNonFingerNet40x40, ZvInitNonFingerNet40x40, ZvRunNonFingerNet40x40, ZvFreeNonFingerNet40x40, 40,
         40, gZvNonFingerNet40x40Weights, 72},
        {"fake160x40", &gZvFakeFingerNet160x40, ZvInitFakeFingerNet160x40, ZvRunFakeFingerNet160x40,
         ZvFreeFakeFingerNet160x40, 160, 40, gZvFakeFingerNet160x40Weights, 156},
        {"fake80x64", &gZvFakeFingerNet80x64, ZvInitFakeFingerNet80x64, ZvRunFakeFingerNet80x64,
         ZvFreeFakeFingerNet80x64, 80, 64, gZvFakeFingerNet80x64Weights, 756},
    };
}

// r / 3 is a whole-number division, so the stripes move one column every three rows. The stripe
// lies between about 0.1 and 0.9 and the noise adds at most 0.099, which keeps the values below 1.
std::vector<float> Capture(int rows, int cols, uint32_t seed) {
    std::vector<float> v(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            seed = seed * 1103515245u + 12345u;
            // ridge-like stripes plus noise, in 0..1
            const float stripe = 0.5f + 0.4f * std::sin(0.7f * static_cast<float>(c + r / 3));
            v[static_cast<size_t>(r) * cols + c] = stripe + static_cast<float>((seed >> 16) % 100) / 1000.0f;
        }
    return v;
}

// The copy is needed: the next pass overwrites fc3.out and a release takes it away.
std::vector<float> Scores(const ST_NnSingleNet& n) {
    return {n.body.head.fc3.out[0], n.body.head.fc3.out[1]};
}

// FNV-1a over the bytes of every buffer a pass leaves behind: the front
// outputs, each block's output, the excitation steps and the head. A pass
// computed in any other order or with any other rounding changes it.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    // h carries over from call to call, so the order of the Add calls is part of the result, and
    // the recorded figures hold for that order only. A null pointer fails the test and leaves h as
    // it was, because ASSERT_NE returns from this function.
    void Add(const float* p, int32_t count) {
        ASSERT_NE(p, nullptr);
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        // Bytes are hashed, not values, so +0.0 and -0.0 differ and the figures also depend on the
        // machine's byte order.
        for (size_t i = 0; i < static_cast<size_t>(count) * sizeof(float); ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Add(const ST_NnGhost& g) { Add(g.concat.out, g.concat.outTotal); }
    void Add(const ST_NnExcite& e) {
        Add(e.pool.out, e.pool.outTotal);
        Add(e.fc1.out, e.fc1.outTotal);
        Add(e.fc2.out, e.fc2.outTotal);
    }
    void Add(const ST_NnReduce& r) { Add(r.dw.out, r.dw.outTotal); }
};

// Inputs of exact multiples of 1/256 in -0.5..1.5, from a fixed generator.
std::vector<float> Grid(size_t n, uint32_t seed) {
    // No std::sin is used here, unlike in Capture: math libraries may round it differently, and
    // the recorded digests need the same input bits everywhere. The remainder gives 0 to 511, so
    // values run from -128 / 256 = -0.5 to 383 / 256, about 1.496.
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed >> 20) % 512 - 128) / 256.0f;
    }
    return v;
}

uint64_t SingleDigest(const NetCase& c, uint32_t seed) {
    const auto x = Grid(static_cast<size_t>(c.rows) * c.cols, seed);
    // ASSERT cannot be used in a function that returns a value, so a failed pass is reported here
    // and the digest is still computed.
    EXPECT_EQ(c.run(x.data()), 0) << c.name;
    const ST_NnSingleNet& n = *c.net;
    const ST_NnBody& b = n.body;
    // The buffers are read after the whole pass, so an output that a later step changes in place
    // is hashed in its changed form, as the last front output is after normalisation and leaky
    // ReLU.
    Digest d;
    // Entries without an output buffer are left out, since the fronts differ in length: one
    // convolution for 40x40, two for 120x40 and three for 80x64.
    for (const ST_NnLayer& f : n.front)
        if (f.out != nullptr) d.Add(f.out, f.outTotal);
    d.Add(b.trunk.g1);
    d.Add(b.trunk.se1);
    d.Add(b.trunk.g2);
    d.Add(b.trunk.g3);
    d.Add(b.trunk.r1);
    d.Add(b.trunk.se2);
    d.Add(b.trunk.g4);
    d.Add(b.trunk.g5);
    d.Add(b.trunk.r2);
    d.Add(b.trunk.se3);
    d.Add(b.trunk.g6);
    d.Add(b.pool.out, b.pool.outTotal);
    d.Add(b.head.fc1.out, b.head.fc1.outTotal);
    d.Add(b.head.fc2.out, b.head.fc2.outTotal);
    d.Add(b.head.fc3.out, b.head.fc3.outTotal);
    return d.h;
}

uint64_t PairDigest(uint32_t seed) {
    const auto a = Grid(6400, seed);
    const auto b = Grid(6400, seed + 1);
    EXPECT_EQ(ZvRunFakeFingerPairNet160x40(a.data(), b.data()), 0);
    const ST_NnPairNet& n = gZvFakeFingerPairNet160x40;
    Digest d;
    // The branch buffers hold the second input's pass.
    d.Add(n.conv1.out, n.conv1.outTotal);
    d.Add(n.conv2.out, n.conv2.outTotal);
    d.Add(n.trunk.g1);
    d.Add(n.trunk.se1);
    d.Add(n.trunk.g2);
    d.Add(n.trunk.g3);
    d.Add(n.trunk.r1);
    d.Add(n.trunk.se2);
    d.Add(n.trunk.g4);
    d.Add(n.trunk.g5);
    d.Add(n.trunk.r2);
    d.Add(n.trunk.se3);
    d.Add(n.trunk.g6);
    // The branch buffers show the second pass only, so the first input reaches the digest through
    // the vectors and the head.
    d.Add(n.vec1.out, 800);
    d.Add(n.vec2.out, 800);
    d.Add(n.head.fc1.out, n.head.fc1.outTotal);
    d.Add(n.head.fc2.out, n.head.fc2.outTotal);
    d.Add(n.head.fc3.out, n.head.fc3.outTotal);
    return d.h;
}

// Every value a pass computes, recorded from the plain layer-by-layer
// passes with the shipped weight tables; every vector tier, and a build
// without vector extensions, must reproduce them bit for bit. (After the
// tables are retrained the figures change: take the new ones from the
// failure message of a build that passed before the retraining.)
TEST(NnNets, EveryTierReproducesTheRecordedPassesBitForBit) {
    // Rows follow the order of SingleNets and columns the two seeds, 3 and 13, so a new or moved
    // entry there needs the same change here.
    const uint64_t single[][2] = {
        {13674880155234120127ull, 13686020443127405693ull},  // 120x40A v0
        {8297452034949213035ull, 12323862870270283830ull},  // 120x40A v1
        {12890935982918887857ull, 14308291595064228023ull},  // 120x40B
        {14001964789952104939ull, 12970433918061897052ull},  // 40x40
        {13766574517243853342ull, 9202683477256804599ull},  // fake160x40
        {689149814146564851ull, 7794958670030659762ull},  // fake80x64
    };
    const uint64_t pair[2] = {7167573627317597250ull, 12671672211127908089ull};
    const zvtest::BaselineTierScope tiers;
    zvsimd::SetWideLevel(3);  // held to what the processor has
    const int32_t top = zvsimd::gWideLevel;
    for (int32_t level = 0; level <= top; ++level) {
        zvsimd::SetWideLevel(level);
        const auto nets = SingleNets();
        for (size_t i = 0; i < nets.size(); ++i) {
            ASSERT_EQ(nets[i].init(), 0) << nets[i].name;
            for (int s = 0; s < 2; ++s)
                EXPECT_EQ(SingleDigest(nets[i], 3u + 10u * s), single[i][s])
                    << nets[i].name << " input " << s << " tier " << level;
            nets[i].release();
        }
        ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
        for (int s = 0; s < 2; ++s) EXPECT_EQ(PairDigest(5u + 10u * s), pair[s]) << "pair input " << s << " tier " << level;
        ZvFreeFakeFingerPairNet160x40();
    }
}

// Each step between offsets is the size of the array before it. The first ghost block has 8 * 2 =
// 16 pointwise weights (24 to 40), three arrays of 2, then 2 * 9 = 18 depthwise weights (46 to
// 64). The head's 10000 weights from 534 are 200 inputs by 50 outputs. The last array, 2 biases at
// 11854, ends the body at 11856.
TEST(NnNets, BuildersPointEveryBodyArrayAtItsOffset) {
    // Offsets in floats from the body's first array, in body order.
    const size_t expected[] = {0,     8,     16,    24,    40,    42,    44,    46,    64,    66,    68,    70,
                               78,    86,    102,   106,   110,   114,   150,   154,   158,   162,   178,   180,
                               182,   184,   202,   204,   206,   208,   244,   248,   252,   256,   264,   272,
                               288,   292,   296,   300,   336,   340,   344,   348,   364,   366,   368,   370,
                               388,   390,   392,   394,   430,   434,   438,   442,   450,   458,   474,   478,
                               482,   486,   522,   526,   530,   534,   10534, 10584, 10634, 10684, 10734, 11734,
                               11754, 11774, 11794, 11814, 11854};
    // 3 arrays of bn0, 6 ghost blocks of 8, 3 excitations of 2, 2 reductions of 4 and 12 in the
    // head make 77.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 77);
    for (const NetCase& c : SingleNets()) {
        ASSERT_EQ(c.init(), 0) << c.name;
        const ST_NnBody& b = c.net->body;
        auto ghost = [](const ST_NnGhost& g) {
            return std::vector<const float*>{g.pw.weights,   g.pwBn.scale, g.pwBn.mean,  g.pwBn.shift,
                                             g.dw.weights,   g.dwBn.scale, g.dwBn.mean,  g.dwBn.shift};
        };
        auto se = [](const ST_NnExcite& s) { return std::vector<const float*>{s.fc1.weights, s.fc2.weights}; };
        auto red = [](const ST_NnReduce& r) {
            return std::vector<const float*>{r.dw.weights, r.bn.scale, r.bn.mean, r.bn.shift};
        };
        std::vector<const float*> got = {b.bn0.scale, b.bn0.mean, b.bn0.shift};
        const ST_NnTrunk& t = b.trunk;
        for (const auto& part : {ghost(t.g1), se(t.se1), ghost(t.g2), ghost(t.g3), red(t.r1), se(t.se2), ghost(t.g4),
                                 ghost(t.g5), red(t.r2), se(t.se3), ghost(t.g6)})
            got.insert(got.end(), part.begin(), part.end());
        const ST_NnHead& h = b.head;
        got.insert(got.end(), {h.fc1.weights, h.fc1.bias, h.bn1.scale, h.bn1.mean, h.bn1.shift, h.fc2.weights,
                               h.fc2.bias, h.bn2.scale, h.bn2.mean, h.bn2.shift, h.fc3.weights, h.fc3.bias});
        ASSERT_EQ(got.size(), 77u);
        // The front comes first in the table, so fc3.bias of the 40x40 network is expected at 72 +
        // 11854 = 11926.
        for (size_t i = 0; i < 77; ++i)
            EXPECT_EQ(got[i] - c.table, static_cast<ptrdiff_t>(c.front + expected[i])) << c.name << " array " << i;
        EXPECT_EQ(c.net->front[0].weights, c.table) << c.name;
        EXPECT_EQ(c.net->body.head.fc3.outTotal, 2);
        EXPECT_EQ(c.release(), 0);
    }
}

// The fronts, written out with their sizes fixed as each network defines
// them, against the network's generic-kernel front after a pass. The last
// front output has been normalised and passed through leaky ReLU in place by
// the body, so the expectation applies the same two steps.
float Pad(const std::vector<float>& x, int rows, int cols, int r, int c) {
    return (r < 0 || r >= rows || c < 0 || c >= cols) ? 0.0f : x[static_cast<size_t>(r) * cols + c];
}

// v comes by value, so the caller's array stays as the plain convolution gave it. The planes that
// reach the body are 40x40, so i / 1600 is the channel: i = 3200 is the first value of channel 2.
std::vector<float> BnLeaky(std::vector<float> v, const ST_NnBody& b) {
    for (size_t i = 0; i < v.size(); ++i) {
        const size_t ch = i / 1600;
        // The steps and their order follow the kernels: mean off, scale, shift, then 0.01 for
        // negatives. Folding the shift into the mean could round differently.
        float y = (v[i] - b.bn0.mean[ch]) * b.bn0.scale[ch] + b.bn0.shift[ch];
        if (y < 0.0f) y = y * 0.01f;
        v[i] = y;
    }
    return v;
}

void ExpectSame(const std::vector<float>& expect, const float* got, const char* what) {
    // The length comes from expect, so got must hold at least as many floats. The assertions leave
    // this helper only; the calling test goes on.
    ASSERT_NE(got, nullptr) << what;
    ASSERT_EQ(0, std::memcmp(expect.data(), got, expect.size() * sizeof(float))) << what;
}

TEST(NnNets, FrontsMatchTheirFixedSizeFormulas) {
    // 120x40: padded[3r + i][k + j] over a 5x3 kernel (one-value zero border), then 1x1.
    {
        ASSERT_EQ(ZvInitNonFingerNet120x40B(), 0);
        const ST_NnSingleNet& n = gZvNonFingerNet120x40B;
        const auto x = Capture(120, 40, 5);
        ASSERT_EQ(ZvRunNonFingerNet120x40B(x.data()), 0);
        const float* W1 = n.front[0].weights;
        const float* W2 = n.front[1].weights;
        std::vector<float> f1(4 * 1600), f2(8 * 1600);
        for (int o = 0; o < 4; ++o)
            for (int r = 0; r < 40; ++r)
                for (int k = 0; k < 40; ++k) {
                    float s = 0.0f;
                    for (int i = 0; i < 5; ++i)
                        for (int j = 0; j < 3; ++j) s += Pad(x, 120, 40, 3 * r + i - 1, k + j - 1) * W1[o * 15 + i * 3 + j];
                    // 0.0f + s mirrors the reference order, in which each input channel's sum is
                    // added to an accumulator that starts at 0; with one channel there is one such
                    // addition.
                    f1[o * 1600 + r * 40 + k] = 0.0f + s;
                }
        for (int o = 0; o < 8; ++o)
            for (int p = 0; p < 1600; ++p) {
                // For a 1x1 kernel the inner sum is a single product, so it is added directly. The
                // bits stay the same because an accumulator that starts at +0.0 does not become
                // -0.0 by adding.
                float acc = 0.0f;
                for (int i = 0; i < 4; ++i) acc += f1[i * 1600 + p] * W2[o * 4 + i];
                f2[o * 1600 + p] = acc;
            }
        ExpectSame(f1, n.front[0].out, "120x40 front 1");
        ExpectSame(BnLeaky(f2, n.body), n.front[1].out, "120x40 front 2");
        ZvFreeNonFingerNet120x40B();
    }
    // 40x40: padded[r + i][k + j] over 3x3.
    {
        ASSERT_EQ(ZvInitNonFingerNet40x40(), 0);
        const ST_NnSingleNet& n = gZvNonFingerNet40x40;
        const auto x = Capture(40, 40, 9);
        ASSERT_EQ(ZvRunNonFingerNet40x40(x.data()), 0);
        const float* W = n.front[0].weights;
        std::vector<float> f(8 * 1600);
        for (int o = 0; o < 8; ++o)
            for (int r = 0; r < 40; ++r)
                for (int k = 0; k < 40; ++k) {
                    float s = 0.0f;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) s += Pad(x, 40, 40, r + i - 1, k + j - 1) * W[o * 9 + i * 3 + j];
                    f[o * 1600 + r * 40 + k] = 0.0f + s;
                }
        ExpectSame(BnLeaky(f, n.body), n.front[0].out, "40x40 front");
        ZvFreeNonFingerNet40x40();
    }
    // 160x40: W1 over P[2r + i][k + j] (2 rows, 1 column of zeros); W2 over Q_c[2r + i][k] (1 row).
    {
        ASSERT_EQ(ZvInitFakeFingerNet160x40(), 0);
        const ST_NnSingleNet& n = gZvFakeFingerNet160x40;
        const auto x = Capture(160, 40, 13);
        ASSERT_EQ(ZvRunFakeFingerNet160x40(x.data()), 0);
        const float* W1 = n.front[0].weights;
        const float* W2 = n.front[1].weights;
        // The two strides of 2 take the rows from 160 to (160 + 4 - 5) / 2 + 1 = 80 and then to
        // (80 + 2 - 3) / 2 + 1 = 40, with integer division, so f1 has planes of 80 * 40 = 3200.
        std::vector<float> f1(4 * 3200), f2(8 * 1600);
        for (int o = 0; o < 4; ++o)
            for (int r = 0; r < 80; ++r)
                for (int k = 0; k < 40; ++k) {
                    float s = 0.0f;
                    for (int i = 0; i < 5; ++i)
                        for (int j = 0; j < 3; ++j)
                            s += Pad(x, 160, 40, 2 * r + i - 2, k + j - 1) * W1[o * 15 + i * 3 + j];
                    f1[o * 3200 + r * 40 + k] = 0.0f + s;
                }
        for (int o = 0; o < 8; ++o)
            for (int r = 0; r < 40; ++r)
                for (int k = 0; k < 40; ++k) {
                    float acc = 0.0f;
                    for (int c = 0; c < 4; ++c) {
                        // Each channel is cut out before Pad sees it: row -1 must read as zero,
                        // while in f1 the values before a channel belong to the one before it.
                        const std::vector<float> plane(f1.begin() + c * 3200, f1.begin() + (c + 1) * 3200);
                        float s = 0.0f;
                        for (int i = 0; i < 3; ++i) s += Pad(plane, 80, 40, 2 * r + i - 1, k) * W2[(o * 4 + c) * 3 + i];
                        acc += s;
                    }
                    f2[o * 1600 + r * 40 + k] = acc;
                }
        ExpectSame(f1, n.front[0].out, "160x40 front 1");
        ExpectSame(BnLeaky(f2, n.body), n.front[1].out, "160x40 front 2");
        ZvFreeFakeFingerNet160x40();
    }
    // 80x64: three unpadded convolutions, top-left parts 72x56, 56x48, 40x40.
    {
        ASSERT_EQ(ZvInitFakeFingerNet80x64(), 0);
        const ST_NnSingleNet& n = gZvFakeFingerNet80x64;
        const auto x = Capture(80, 64, 17);
        ASSERT_EQ(ZvRunFakeFingerNet80x64(x.data()), 0);
        // No border check is needed as long as the requested output stays inside the input: the
        // last row read is outR + kR - 2, and columns likewise. In the third call that is row 43
        // of 56 and column 41 of 48.
        auto conv = [](const std::vector<float>& in, int inC, int inR, int inK, const float* W, int outC, int outR,
                       int outK, int kR, int kK) {
            std::vector<float> out(static_cast<size_t>(outC) * outR * outK);
            for (int o = 0; o < outC; ++o)
                for (int r = 0; r < outR; ++r)
                    for (int k = 0; k < outK; ++k) {
                        float acc = 0.0f;
                        for (int c = 0; c < inC; ++c) {
                            float s = 0.0f;
                            for (int i = 0; i < kR; ++i)
                                for (int j = 0; j < kK; ++j)
                                    s += in[(static_cast<size_t>(c) * inR + r + i) * inK + k + j] *
                                         W[((o * inC + c) * kR + i) * kK + j];
                            acc += s;
                        }
                        out[(static_cast<size_t>(o) * outR + r) * outK + k] = acc;
                    }
            return out;
        };
        const auto a = conv(x, 1, 80, 64, n.front[0].weights, 4, 72, 56, 3, 3);
        const auto b = conv(a, 4, 72, 56, n.front[1].weights, 4, 56, 48, 5, 3);
        const auto c = conv(b, 4, 56, 48, n.front[2].weights, 8, 40, 40, 5, 3);
        ExpectSame(a, n.front[0].out, "80x64 front A");
        ExpectSame(b, n.front[1].out, "80x64 front B");
        ExpectSame(BnLeaky(c, n.body), n.front[2].out, "80x64 front C");
        ZvFreeFakeFingerNet80x64();
    }
}

TEST(NnNets, TwoPassesGiveIdenticalFiniteScores) {
    for (const NetCase& c : SingleNets()) {
        ASSERT_EQ(c.init(), 0) << c.name;
        const auto x = Capture(c.rows, c.cols, 21);
        const auto other = Capture(c.rows, c.cols, 99);
        ASSERT_EQ(c.run(x.data()), 0) << c.name;
        const auto first = Scores(*c.net);
        ASSERT_EQ(c.run(other.data()), 0);  // nothing may carry over
        ASSERT_EQ(c.run(x.data()), 0);
        const auto second = Scores(*c.net);
        EXPECT_EQ(0, std::memcmp(first.data(), second.data(), sizeof(float) * 2)) << c.name;
        // Two NaN scores with the same bits would pass the byte comparison, so finiteness is
        // checked separately.
        EXPECT_TRUE(std::isfinite(first[0]) && std::isfinite(first[1])) << c.name;
        EXPECT_EQ(c.net->body.head.fc3.outTotal, 2);
        c.release();
    }
}

TEST(NnNets, ZeroInputGivesZeroFrontOutputs) {
    // No front convolution has a bias: an all-zero capture reaches the body
    // as zeros, whatever the front weights.
    const std::vector<float> zero(6400, 0.0f);
    ASSERT_EQ(ZvInitFakeFingerNet160x40(), 0);
    ASSERT_EQ(ZvRunFakeFingerNet160x40(zero.data()), 0);
    // 4 planes of 80x40 are 12800 values; below, 4 * 72 * 56 = 16128 and 4 * 56 * 48 = 10752. The
    // last front output is left out because the body's normalisation can turn its zeros into other
    // values.
    for (int i = 0; i < 12800; ++i) ASSERT_EQ(gZvFakeFingerNet160x40.front[0].out[i], 0.0f);
    ZvFreeFakeFingerNet160x40();
    ASSERT_EQ(ZvInitFakeFingerNet80x64(), 0);
    ASSERT_EQ(ZvRunFakeFingerNet80x64(zero.data()), 0);
    for (int i = 0; i < 16128; ++i) ASSERT_EQ(gZvFakeFingerNet80x64.front[0].out[i], 0.0f);
    for (int i = 0; i < 10752; ++i) ASSERT_EQ(gZvFakeFingerNet80x64.front[1].out[i], 0.0f);
    ZvFreeFakeFingerNet80x64();
}

TEST(NnNets, FakeFinger80x64ReadsOnlyRows0To49AndColumns0To45) {
    ASSERT_EQ(ZvInitFakeFingerNet80x64(), 0);
    auto x = Capture(80, 64, 33);
    ASSERT_EQ(ZvRunFakeFingerNet80x64(x.data()), 0);
    const auto base = Scores(gZvFakeFingerNet80x64);
    // The kernels add up backwards: row 39 of the last front reads rows up to 43 of the one
    // before, those read up to 47, and those up to 49 of the capture. Columns go 39, 41, 43, 45.
    // What lies beyond can change without moving a bit of the scores.
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 64; ++c)
            if (r >= 50 || c >= 46) x[r * 64 + c] = 1.0f - x[r * 64 + c] + 0.37f;
    ASSERT_EQ(ZvRunFakeFingerNet80x64(x.data()), 0);
    const auto changed = Scores(gZvFakeFingerNet80x64);
    EXPECT_EQ(0, std::memcmp(base.data(), changed.data(), sizeof(float) * 2));

    // Input (0, 0) reaches only position (0, 0) of front C's 8 planes.
    std::vector<float> frontC(gZvFakeFingerNet80x64.front[2].out, gZvFakeFingerNet80x64.front[2].out + 12800);
    // frontC is a copy, since the next pass writes to the same buffer. Windows start at their
    // output position and there is no border, so the first capture value is seen by window (0, 0)
    // alone in each of the three convolutions.
    x[0] += 0.5f;
    ASSERT_EQ(ZvRunFakeFingerNet80x64(x.data()), 0);
    const float* after = gZvFakeFingerNet80x64.front[2].out;
    int differing = 0;
    for (int i = 0; i < 12800; ++i)
        if (after[i] != frontC[i]) {
            EXPECT_EQ(i % 1600, 0) << i;
            ++differing;
        }
    // Without this the test would pass even if the value were not read at all.
    EXPECT_GT(differing, 0);
    ZvFreeFakeFingerNet80x64();
}

TEST(NnNets, UnbuiltNetworksComputeNothingAndSaySo) {
    zvtest::LogCapture log;
    for (const NetCase& c : SingleNets()) {
        // The globals may still be built from another test, so each is released first.
        c.release();
        c.release();  // releasing twice is harmless
        const auto x = Capture(c.rows, c.cols, 1);
        EXPECT_EQ(c.run(x.data()), -1) << c.name;
        EXPECT_EQ(c.net->body.head.fc3.out, nullptr);
        EXPECT_EQ(c.net->built, 0);
    }
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRunNonFingerNet40x40...network not built"));
    const std::vector<float> pair(6400, 0.5f);
    ZvFreeFakeFingerPairNet160x40();
    EXPECT_EQ(ZvRunFakeFingerPairNet160x40(pair.data(), pair.data()), -1);
}

TEST(NnNets, NetworkAKnowsOnlyVersionsZeroAndOne) {
    ZvFreeNonFingerNet120x40A();
    // An unknown version is not reported as an error: the call returns 0 and leaves the network
    // unbuilt, so a caller has to look at built or at the result of the run.
    EXPECT_EQ(ZvInitNonFingerNet120x40A(2), 0);
    EXPECT_EQ(gZvNonFingerNet120x40A.built, 0);
    EXPECT_EQ(gZvNonFingerNet120x40A.front[0].out, nullptr);
    EXPECT_EQ(ZvGetNonFingerNet120x40AWeights(2), nullptr);
    EXPECT_EQ(ZvGetNonFingerNet120x40AWeights(-1), nullptr);
    EXPECT_EQ(ZvGetNonFingerNet120x40AWeights(1) - ZvGetNonFingerNet120x40AWeights(0), 11948);
    // Version 1 differs from version 0 (separate tables), so the scores do.
    const auto x = Capture(120, 40, 3);
    ASSERT_EQ(ZvInitNonFingerNet120x40A(0), 0);
    ASSERT_EQ(ZvRunNonFingerNet120x40A(x.data()), 0);
    const auto v0 = Scores(gZvNonFingerNet120x40A);
    ASSERT_EQ(ZvInitNonFingerNet120x40A(1), 0);  // rebuild without an explicit release must not leak
    ASSERT_EQ(ZvRunNonFingerNet120x40A(x.data()), 0);
    EXPECT_NE(0, std::memcmp(v0.data(), Scores(gZvNonFingerNet120x40A).data(), sizeof(float) * 2));
    ZvFreeNonFingerNet120x40A();
}

TEST(NnNets, APassTakesNoMemory) {
    for (const NetCase& c : SingleNets()) {
        ASSERT_EQ(c.init(), 0);
        const auto x = Capture(c.rows, c.cols, 8);
        ASSERT_EQ(c.run(x.data()), 0);
        const auto before = Scores(*c.net);
        // With the allocator failing from its next call the pass still runs,
        // leaves the seam armed (nothing was allocated) and scores the same.
        zvtest::FailAllocAfter(0);
        EXPECT_EQ(c.run(x.data()), 0) << c.name;
        EXPECT_EQ(zvtest::AllocCount(), 0) << c.name;
        zvtest::FailAllocAfter(-1);
        EXPECT_EQ(0, std::memcmp(before.data(), Scores(*c.net).data(), sizeof(float) * 2)) << c.name;
        EXPECT_EQ(c.run(nullptr), -1);
        c.release();
    }
}

TEST(NnNets, EveryBuildFailurePointReleasesCleanly) {
    // Fail the build at each of its allocations in turn; the release must
    // free whatever was taken (the sanitizer build checks for leaks).
    std::vector<std::pair<std::string, std::function<int32_t()>>> builds;
    for (const NetCase& c : SingleNets()) builds.emplace_back(c.name, c.init);
    builds.emplace_back("pair", ZvInitFakeFingerPairNet160x40);
    // Entries match builds by index. Network A's release appears twice because its two versions
    // are separate builds of the same global.
    const std::vector<int32_t (*)()> frees = {ZvFreeNonFingerNet120x40A, ZvFreeNonFingerNet120x40A,
                                              ZvFreeNonFingerNet120x40B, ZvFreeNonFingerNet40x40,
                                              ZvFreeFakeFingerNet160x40, ZvFreeFakeFingerNet80x64,
                                              ZvFreeFakeFingerPairNet160x40};
    for (size_t n = 0; n < builds.size(); ++n) {
        int32_t ok = 0;
        // ok is the number of allocations allowed before one fails, so each round gets one further
        // into the build. The first round that succeeds has taken exactly ok allocations, which
        // the check after the loop uses.
        for (;; ++ok) {
            zvtest::FailAllocAfter(ok);
            const int32_t rc = builds[n].second();
            zvtest::FailAllocAfter(-1);
            if (rc == 0) break;
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(frees[n](), 0);
            // Stops the loop if a build keeps failing for a reason other than memory.
            ASSERT_LT(ok, 200) << builds[n].first;
        }
        EXPECT_GT(ok, 20) << builds[n].first;  // every network takes many buffers
        frees[n]();
    }
}

TEST(NnPairNet, SymmetricInItsInputsAndSquaresIdenticalFeatures) {
    ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
    // n refers to the global itself, so it shows each later pass and, at the end, the released
    // state; scores to keep are copied into ab.
    const ST_NnPairNet& n = gZvFakeFingerPairNet160x40;
    const auto a = Capture(160, 40, 4);
    const auto b = Capture(160, 40, 44);
    ASSERT_EQ(ZvRunFakeFingerPairNet160x40(a.data(), b.data()), 0);
    const float ab[2] = {n.head.fc3.out[0], n.head.fc3.out[1]};
    EXPECT_EQ(n.head.fc3.outTotal, 2);
    EXPECT_TRUE(std::isfinite(ab[0]) && std::isfinite(ab[1]));
    ASSERT_EQ(ZvRunFakeFingerPairNet160x40(b.data(), a.data()), 0);
    // Swapping the inputs swaps the factors of the products that join the two branches. Float
    // multiplication commutes exactly, so the scores must agree bit for bit.
    EXPECT_EQ(0, std::memcmp(ab, n.head.fc3.out, sizeof(ab)));

    ASSERT_EQ(ZvRunFakeFingerPairNet160x40(a.data(), a.data()), 0);
    for (int i = 0; i < 800; ++i) {
        // With the same input twice both branches give the same features, so vec1 is vec2 squared:
        // 0.5 in vec2 means 0.25 in vec1, and a negative feature still gives a product that is not
        // negative.
        EXPECT_GE(n.vec1.out[i], 0.0f);
        EXPECT_EQ(n.vec1.out[i], n.vec2.out[i] * n.vec2.out[i]);
    }
    // The pass owns all its memory from the build: with the allocator
    // failing it still runs, allocates nothing and gives the same scores.
    zvtest::FailAllocAfter(0);
    ASSERT_EQ(ZvRunFakeFingerPairNet160x40(b.data(), a.data()), 0);
    EXPECT_EQ(zvtest::AllocCount(), 0);
    zvtest::FailAllocAfter(-1);
    EXPECT_EQ(0, std::memcmp(ab, n.head.fc3.out, sizeof(ab)));
    EXPECT_EQ(ZvFreeFakeFingerPairNet160x40(), 0);
    EXPECT_EQ(ZvFreeFakeFingerPairNet160x40(), 0);
    EXPECT_EQ(n.vec1.out, nullptr);
    EXPECT_EQ(n.trunk.g1.pw.out, nullptr);
}

TEST(NnPairNet, BuilderFollowsTheTableLayout) {
    ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
    const ST_NnPairNet& n = gZvFakeFingerPairNet160x40;
    const float* t = gZvFakeFingerPairNet160x40Weights;
    // The pair table has its own sizes, which the offsets bear out: conv1 has 4 * 9 = 36 weights,
    // conv2 has 8 * 4 * 9 = 288 and ends at 324, and bn0 has three arrays of 8 and ends at 348.
    // fc1 has 800 * 200 = 160000 weights, from 1284 to 161284, fc2 has 200 * 100 and fc3 100 * 2,
    // so the last biases start at 182684.
    struct {
        const float* p;
        ptrdiff_t offset;
    } cases[] = {
        {n.conv1.weights, 0},           {n.conv2.weights, 36},          {n.bn0.scale, 324},
        {n.bn0.shift, 340},             {n.trunk.g1.pw.weights, 348},   {n.trunk.g1.dwBn.shift, 436},
        {n.trunk.se1.fc1.weights, 440}, {n.trunk.se1.fc2.weights, 472}, {n.trunk.g2.pw.weights, 504},
        {n.trunk.r1.dw.weights, 688},   {n.trunk.r1.bn.shift, 776},     {n.trunk.se2.fc1.weights, 784},
        {n.trunk.r2.dw.weights, 1032},  {n.trunk.g6.dwBn.shift, 1280},  {n.head.fc1.weights, 1284},
        {n.head.fc1.bias, 161284},      {n.head.bn1.scale, 161484},     {n.head.fc2.weights, 162084},
        {n.head.bn2.shift, 182384},     {n.head.fc3.weights, 182484},   {n.head.fc3.bias, 182684},
    };
    for (const auto& c : cases) EXPECT_EQ(c.p - t, c.offset);
    ZvFreeFakeFingerPairNet160x40();
}

}  // namespace
