// Layer kernels on hand-computable inputs, and the generic convolution
// against a plainly written reference over a table of layer shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zv_simd.h"
#include "nn/zv_nn_layers.h"
#include "support/alloc_fault.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_image.h"

namespace {

// Owns a layer's output buffer for the duration of a test.
struct OwnedLayer {
    // layer.out points into this object's vector, while weights and bias point at arrays the
    // caller must keep alive. A copied OwnedLayer would still write into the first one's buffer,
    // so make a new one for each call.
    ST_NnLayer layer{};
    std::vector<float> out;
    // The fill of 123 marks untouched values: a refused call must leave it everywhere, and a
    // successful call that skips a value shows up in the comparison.
    explicit OwnedLayer(size_t n, const float* w = nullptr, const float* b = nullptr) : out(n, 123.0f) {
        layer.weights = w;
        layer.bias = b;
        layer.out = out.data();
    }
};

// Reference: the convolution written out directly from its definition, with
// zeros read outside the input, each input channel's kernel sum formed from 0
// and added to the output in channel order.
std::vector<float> RefConv(const std::vector<float>& in, const std::vector<float>& w, const float* bias, int inC,
                           int inR, int inK, int outC, int outR, int outK, int kR, int kK, int groups, int sR,
                           int sK, int pR, int pK) {
    std::vector<float> out(static_cast<size_t>(outC) * outR * outK, 0.0f);
    const int g = inC / groups;
    for (int o = 0; o < outC; ++o) {
        // Outputs take the input groups in rotation, not in contiguous runs. With 4 inputs, 4
        // outputs and 2 groups, g is 2 and outputs 0 to 3 start at input channels 0, 2, 0, 2.
        const int first = (o % groups) * g;
        for (int r = 0; r < outR; ++r) {
            for (int k = 0; k < outK; ++k) {
                float acc = 0.0f;
                for (int q = 0; q < g; ++q) {
                    // +0.0 plus -0.0 is +0.0, so a window whose products are all -0.0 still sums
                    // to +0.0. The tests compare bits, so this start is part of what the kernels
                    // must match.
                    float part = 0.0f;
                    for (int i = 0; i < kR; ++i) {
                        for (int j = 0; j < kK; ++j) {
                            // With 120 rows, stride 3, padding 1 and a kernel of 5, output row 0
                            // starts at -1 and row 39 ends at 117 + 4 - 1 = 120, so one row of
                            // zeros is read at each end.
                            const int y = r * sR + i - pR;
                            const int x = k * sK + j - pK;
                            // The range check has to guard the read: a negative x would otherwise
                            // land in the row before, and an x past the end in the row after.
                            const float v = (y < 0 || y >= inR || x < 0 || x >= inK)
                                                ? 0.0f
                                                : in[(static_cast<size_t>(first + q) * inR + y) * inK + x];
                            // Weights run by output, then input channel within the group, then
                            // kernel row and column. With g = 2 and a 3x3 kernel, output 1 starts
                            // at 1 * 2 * 3 * 3 = 18.
                            part += v * w[((static_cast<size_t>(o) * g + q) * kR + i) * kK + j];
                        }
                    }
                    // Adding the products straight to acc could round differently, and so could
                    // starting acc from the bias.
                    acc += part;
                }
                if (bias) acc += bias[o];
                out[(static_cast<size_t>(o) * outR + r) * outK + k] = acc;
            }
        }
    }
    return out;
}

// The best tier the processor has (tests walk 0 up to it).
int32_t TopTier() {
    // Asks for the highest level, reads back what was granted and restores the former one. The
    // restore matters because the test loops call this in their condition, between setting a level
    // and running the cases at it.
    const int32_t before = zvsimd::SetWideLevel(3);
    const int32_t top = zvsimd::gWideLevel;
    zvsimd::SetWideLevel(before);
    return top;
}

// The same seed gives the same values on every run. They lie between -1000/997 and 1000/997, and
// dividing by 997 leaves all but -997, 0 and 997 inexact in binary, so a changed order of
// additions is likely to show.
std::vector<float> Pattern(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<float>(static_cast<int32_t>(seed >> 8) % 2001 - 1000) / 997.0f;
    }
    return v;
}

TEST(NnConv2d, MatchesReferenceOverLayerShapes) {
    struct Case {
        int inC, inR, inK, outC, outR, outK, kR, kK, groups, sR, sK, pR, pK;
        bool bias;
    };
    // Output sizes are arguments, not derived, so a case may ask for less than the full result.
    // The first case gets all (120 + 2 - 5) / 3 + 1 = 40 rows; the 80x64 case could give 78x62 but
    // takes 72x56.
    const Case cases[] = {
        {1, 120, 40, 4, 40, 40, 5, 3, 1, 3, 1, 1, 1, false},  // non-finger 120x40 front 1
        {4, 40, 40, 8, 40, 40, 1, 1, 1, 1, 1, 0, 0, false},   // its 1x1 front 2
        {1, 40, 40, 8, 40, 40, 3, 3, 1, 1, 1, 1, 1, false},   // non-finger 40x40 front
        {1, 160, 40, 4, 80, 40, 5, 3, 1, 2, 1, 2, 1, false},  // fake 160x40 front 1
        {4, 80, 40, 8, 40, 40, 3, 1, 1, 2, 1, 1, 0, false},   // its 3x1 front 2
        {1, 80, 64, 4, 72, 56, 3, 3, 1, 1, 1, 0, 0, false},   // fake 80x64, top-left part only
        {4, 56, 48, 8, 40, 40, 5, 3, 1, 1, 1, 0, 0, false},
        {4, 40, 40, 4, 20, 20, 3, 3, 4, 2, 2, 1, 1, false},   // stride-2 depthwise reduction
        {2, 10, 10, 2, 10, 10, 3, 3, 2, 1, 1, 1, 1, true},    // depthwise with bias
        {4, 6, 5, 4, 6, 5, 1, 1, 2, 1, 1, 0, 0, true},        // 2 groups: output o reads group o mod 2
        {3, 9, 37, 2, 9, 37, 3, 3, 1, 1, 1, 1, 1, true},      // rows of 37: every step size and a tail
        {2, 7, 53, 3, 7, 53, 1, 1, 1, 1, 1, 0, 0, false},     // one flat plane of 371
        {1, 100, 100, 2, 100, 100, 3, 3, 1, 1, 1, 1, 1, true}, // padded plane beyond the stack buffer
    };
    // Every vector tier the processor has.
    const zvtest::BaselineTierScope tiers;
    // The loop sets a level only in its step, so the first round runs at the level the scope
    // leaves. The step also runs after the top tier, and then the condition ends the loop.
    for (int32_t level = 0; level <= TopTier(); zvsimd::SetWideLevel(++level))
    for (const Case& c : cases) {
        const auto in = Pattern(static_cast<size_t>(c.inC) * c.inR * c.inK, 7u + c.kR);
        const auto w = Pattern(static_cast<size_t>(c.outC) * (c.inC / c.groups) * c.kR * c.kK, 11u + c.outC);
        const auto b = Pattern(static_cast<size_t>(c.outC), 3u);
        OwnedLayer L(static_cast<size_t>(c.outC) * c.outR * c.outK, w.data(), c.bias ? b.data() : nullptr);
        ASSERT_EQ(ZvNnConv2d(in.data(), &L.layer, c.inC, c.inR, c.inK, c.outC, c.outR, c.outK, c.kR, c.kK, c.groups,
                             c.sR, c.sK, c.pR, c.pK),
                  0);
        const auto ref = RefConv(in, w, c.bias ? b.data() : nullptr, c.inC, c.inR, c.inK, c.outC, c.outR, c.outK,
                                 c.kR, c.kK, c.groups, c.sR, c.sK, c.pR, c.pK);
        // A byte comparison also fails on +0.0 against -0.0 or on a difference in the last bit,
        // which a float comparison with tolerance would accept.
        ASSERT_EQ(0, std::memcmp(ref.data(), L.out.data(), ref.size() * sizeof(float)))
            << "case " << (&c - cases) << " tier " << level;
    }
}

// RefConv, ZvNnBatchNorm and ZvNnLeakyRelu run one after the other to build ref, while the kernel
// under test does the same work in one call, and the bits must agree.
TEST(NnConv2d, NormalisationAndActivationInTheStoreMatchTheSeparateSteps) {
    struct Case {
        int inC, inR, inK, outC, outR, outK, kR, kK, groups, sR, sK, pR, pK;
        bool bias;
    };
    const Case cases[] = {
        {8, 40, 40, 2, 40, 40, 1, 1, 1, 1, 1, 0, 0, false},   // pointwise 8 -> 2 over whole planes
        {8, 10, 10, 4, 10, 10, 1, 1, 1, 1, 1, 0, 0, false},   // 8 -> 4 on planes of 100
        {4, 40, 40, 4, 40, 40, 3, 3, 4, 1, 1, 1, 1, false},   // depthwise 3x3
        {8, 20, 20, 8, 10, 10, 3, 3, 8, 2, 2, 1, 1, false},   // stride-2 reduction, rows of 10
        {4, 80, 40, 8, 40, 40, 3, 3, 1, 2, 1, 1, 1, false},   // 4 -> 8, 3x3, stride 2 x 1
        {4, 56, 48, 8, 40, 40, 5, 3, 1, 1, 1, 0, 0, false},   // unpadded 5x3, part of the result
        {3, 13, 23, 5, 7, 11, 3, 3, 1, 2, 2, 1, 1, true},     // odd sizes: every step size and a tail
        {2, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, true},        // rows shorter than any vector
        {1, 100, 100, 2, 100, 100, 3, 3, 1, 1, 1, 1, 1, true}, // padded plane beyond the stack buffer
    };
    const zvtest::BaselineTierScope tiers;
    for (int32_t level = 0; level <= TopTier(); zvsimd::SetWideLevel(++level))
    for (const Case& c : cases) {
        for (int mode = 0; mode < 3; ++mode) {  // normalisation; + activation; activation alone
            const bool norm = mode < 2, leaky = mode > 0;
            const auto in = Pattern(static_cast<size_t>(c.inC) * c.inR * c.inK, 5u + c.kK);
            const auto w = Pattern(static_cast<size_t>(c.outC) * (c.inC / c.groups) * c.kR * c.kK, 9u + c.outC);
            const auto b = Pattern(static_cast<size_t>(c.outC), 4u);
            const auto scale = Pattern(static_cast<size_t>(c.outC), 21u);
            const auto mean = Pattern(static_cast<size_t>(c.outC), 22u);
            const auto shift = Pattern(static_cast<size_t>(c.outC), 23u);
            // The output pointer starts null so that the last check of the round can tell whether
            // the call set it.
            ST_NnNormLayer n{scale.data(), mean.data(), shift.data(), 0, 0, 0, 0, nullptr};
            OwnedLayer L(static_cast<size_t>(c.outC) * c.outR * c.outK, w.data(), c.bias ? b.data() : nullptr);
            ASSERT_EQ(ZvNnConv2dNormAct(in.data(), &L.layer, norm ? &n : nullptr, leaky ? 1 : 0, c.inC, c.inR, c.inK,
                                        c.outC, c.outR, c.outK, c.kR, c.kK, c.groups, c.sR, c.sK, c.pR, c.pK),
                      0);
            auto ref = RefConv(in, w, c.bias ? b.data() : nullptr, c.inC, c.inR, c.inK, c.outC, c.outR, c.outK, c.kR,
                               c.kK, c.groups, c.sR, c.sK, c.pR, c.pK);
            // ZvNnBatchNorm stores its data pointer in the structure it is given, so it works on a
            // copy. Passing n itself would replace the pointer that the fused call left for the
            // check below.
            ST_NnNormLayer plainNorm = n;
            if (norm) {
                ASSERT_EQ(ZvNnBatchNorm(ref.data(), &plainNorm, c.outC, c.outR, c.outK), 0);
            }
            ST_NnShape act{};
            act.outTotal = static_cast<int32_t>(ref.size());
            if (leaky) {
                ASSERT_EQ(ZvNnLeakyRelu(ref.data(), &act), 0);
            }
            ASSERT_EQ(0, std::memcmp(ref.data(), L.out.data(), ref.size() * sizeof(float)))
                << "case " << (&c - cases) << " mode " << mode << " tier " << level;
            EXPECT_EQ(n.out, norm ? L.out.data() : nullptr);
        }
    }
    // A normalisation without its arrays is refused before anything is written.
    const std::vector<float> in(16, 1.0f), w(9, 1.0f);
    OwnedLayer L(16, w.data());
    ST_NnNormLayer broken{nullptr, w.data(), w.data(), 0, 0, 0, 0, nullptr};
    EXPECT_EQ(ZvNnConv2dNormAct(in.data(), &L.layer, &broken, 1, 1, 4, 4, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1), -1);
    for (float v : L.out) EXPECT_EQ(v, 123.0f);
}

TEST(NnConv2d, DepthwiseStrideTwoCentresOnEvenPositionsWithZeroBorder) {
    // Two channels of 40x40; channel 1 is channel 0 plus 1000, so a wrong
    // channel pairing shows.
    std::vector<float> in(2 * 1600);
    // Whole numbers up to 2599 keep the sums in this test exact in float, so the checks do not
    // depend on the order of additions.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1600; ++i) in[c * 1600 + i] = static_cast<float>(i + 1000 * c);
    // Kernel 0: centre tap only. Kernel 1: all ones.
    std::vector<float> w(18, 0.0f);
    w[4] = 1.0f;
    for (int i = 9; i < 18; ++i) w[i] = 1.0f;
    OwnedLayer L(2 * 400, w.data());
    ASSERT_EQ(ZvNnConv2d(in.data(), &L.layer, 2, 40, 40, 2, 20, 20, 3, 3, 2, 2, 2, 1, 1), 0);
    // With stride 2 and padding 1 the centre tap reads row 2r + 1 - 1 = 2r, and columns likewise:
    // output (3, 5) equals input (6, 10).
    for (int r = 0; r < 20; ++r)
        for (int k = 0; k < 20; ++k) EXPECT_EQ(L.out[r * 20 + k], in[(2 * r) * 40 + 2 * k]);
    // Output (0, 0) of channel 1 reads zeros above and left, and (0..1, 0..1).
    const float* c1 = in.data() + 1600;
    // The five taps in row or column -1 add nothing, which leaves 1000 + 1001 + 1040 + 1041 =
    // 4082.
    EXPECT_EQ(L.out[400], ((c1[0] + c1[1]) + c1[40]) + c1[41]);
    // Output (19, 19) is centred on (38, 38) and reads rows/columns 37..39.
    float expect = 0.0f;
    // The last window ends at 2 * 19 + 2 - 1 = 39, the last real row and column, so no border is
    // read here. The sum is 9 * 2558 = 23022.
    for (int i = 37; i <= 39; ++i)
        for (int j = 37; j <= 39; ++j) expect += c1[i * 40 + j];
    EXPECT_EQ(L.out[400 + 399], expect);
}

TEST(NnConv2d, PointwiseSumsChannelsInOrderAndAddsBiasOnce) {
    const float in[3] = {1.0f, 2.0f, 3.0f};  // 3 channels of 1x1
    const float w[6] = {1.0f, 10.0f, 100.0f, -1.0f, 0.5f, 0.25f};
    const float bias[2] = {0.5f, -4.0f};
    OwnedLayer noBias(2, w);
    ASSERT_EQ(ZvNnConv2d(in, &noBias.layer, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0), 0);
    // 1 * 1 + 2 * 10 + 3 * 100 = 321 and -1 + 1 + 0.75 = 0.75; the bias then gives 321.5 and
    // -3.25. Swapped channels or weight rows would change these figures.
    EXPECT_EQ(noBias.out[0], 321.0f);
    EXPECT_EQ(noBias.out[1], 0.75f);
    OwnedLayer withBias(2, w, bias);
    ASSERT_EQ(ZvNnConv2d(in, &withBias.layer, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(withBias.out[0], 321.5f);
    EXPECT_EQ(withBias.out[1], -3.25f);
    // No weights: the plane holds the bias alone.
    OwnedLayer weightless(2, nullptr, bias);
    // Null weights are accepted and return 0, unlike a null input or output.
    ASSERT_EQ(ZvNnConv2d(in, &weightless.layer, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(weightless.out[0], 0.5f);
    EXPECT_EQ(weightless.out[1], -4.0f);
}

TEST(NnConv2d, RefusesMissingBuffersAndScratchFailureWithoutWriting) {
    const std::vector<float> in(16, 1.0f);
    const std::vector<float> w(9, 1.0f);
    OwnedLayer L(16, w.data());
    EXPECT_EQ(ZvNnConv2d(nullptr, &L.layer, 1, 4, 4, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1), -1);
    ST_NnLayer noOut{};
    noOut.weights = w.data();
    EXPECT_EQ(ZvNnConv2d(in.data(), &noOut, 1, 4, 4, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1), -1);
    // The network shapes run without memory of their own.
    zvtest::FailAllocAfter(0);
    EXPECT_EQ(ZvNnConv2d(in.data(), &L.layer, 1, 4, 4, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(zvtest::AllocCount(), 0);
    zvtest::FailAllocAfter(-1);
    // A padded plane too large for the stack takes a working plane, then a
    // padded copy: each failure leaves the output as it was.
    const std::vector<float> wide(100 * 100, 1.0f);
    OwnedLayer B(100 * 100, w.data());
    // With 0 the first request fails; with 1 the first succeeds and the second fails. B needs no
    // refill between rounds because neither call may write to it.
    for (int32_t okAllocs : {0, 1}) {
        zvtest::FailAllocAfter(okAllocs);
        EXPECT_EQ(ZvNnConv2d(wide.data(), &B.layer, 1, 100, 100, 1, 100, 100, 3, 3, 1, 1, 1, 1, 1), -1);
        zvtest::FailAllocAfter(-1);
        for (float v : B.out) EXPECT_EQ(v, 123.0f);
    }
}

TEST(NnKernels, LeakyReluScalesOnlyNegatives) {
    float data[5] = {-2.0f, 0.0f, 3.5f, -0.0f, -1e-3f};
    ST_NnShape s{};
    s.outTotal = 5;
    ASSERT_EQ(ZvNnLeakyRelu(data, &s), 0);
    EXPECT_EQ(data[0], -2.0f * 0.01f);
    EXPECT_FLOAT_EQ(data[0], -0.02f);
    EXPECT_EQ(data[1], 0.0f);
    EXPECT_EQ(data[2], 3.5f);
    EXPECT_EQ(data[4], -1e-3f * 0.01f);
    EXPECT_EQ(s.out, data);
    EXPECT_EQ(ZvNnLeakyRelu(nullptr, &s), -1);
}

TEST(NnKernels, MaxPoolStartsAtMinusTenMillionAndPlacesPlanes) {
    std::vector<float> in(800);
    // Eight 10x10 planes grow with the index, so the lower right value of a 2x2 block is its
    // largest: block (1, 2) of channel 0 holds 24, 25, 34 and 35 and gives 35.
    for (int i = 0; i < 800; ++i) in[i] = static_cast<float>(i % 100) + 1000.0f * (i / 100);
    // Channel 3's block (2, 4) all at -2e7: the running maximum's start wins.
    for (int r = 4; r < 6; ++r)
        for (int k = 8; k < 10; ++k) in[300 + r * 10 + k] = -2e7f;
    std::vector<float> out(200, 0.0f);
    ST_NnShape s{};
    // outPlane is the distance between output planes, so the lowered block lands at 3 * 25 + 2 * 5
    // + 4 = 89.
    s.outPlane = 25;
    s.out = out.data();
    ASSERT_EQ(ZvNnMaxPool2x2(in.data(), &s), 0);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 5; ++r)
            for (int k = 0; k < 5; ++k) {
                const float expect = (c == 3 && r == 2 && k == 4)
                                         ? -1e7f
                                         : in[c * 100 + (2 * r + 1) * 10 + 2 * k + 1];  // increasing pattern
                EXPECT_EQ(out[25 * c + 5 * r + k], expect) << c << "," << r << "," << k;
            }
    EXPECT_EQ(ZvNnMaxPool2x2(nullptr, &s), -1);
}

TEST(NnKernels, GlobalAverageDividesPlaneSumByItsSize) {
    std::vector<float> in(2 * 1600);
    float sum0 = 0.0f;
    for (int i = 0; i < 1600; ++i) {
        in[i] = static_cast<float>(i % 37) * 0.25f;
        in[1600 + i] = -1.0f;
        sum0 += in[i];
    }
    float out[2] = {};
    ST_NnShape s{};
    s.out = out;
    ASSERT_EQ(ZvNnGlobalAvgPool(in.data(), &s, 2, 40, 40), 0);
    EXPECT_EQ(out[0], sum0 / 1600.0f);
    EXPECT_EQ(out[1], -1.0f);
}

TEST(NnKernels, GlobalAverageSumsEveryChannelInPlaneOrder) {
    // 8, 4 and 1 channels side by side; values whose sums depend on order.
    for (int channels : {13, 8, 4}) {
        for (int side : {10, 40}) {
            const size_t plane = static_cast<size_t>(side) * side;
            const auto in = Pattern(plane * channels, 17u + side);
            std::vector<float> out(static_cast<size_t>(channels), 0.0f);
            ST_NnShape s{};
            s.out = out.data();
            ASSERT_EQ(ZvNnGlobalAvgPool(in.data(), &s, channels, side, side), 0);
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (size_t i = 0; i < plane; ++i) sum += in[c * plane + i];
                // Multiplying by a reciprocal would not do: 1/100 and 1/1600 are not exact in
                // float and could change the last bit.
                const float mean = sum / static_cast<float>(plane);
                EXPECT_EQ(0, std::memcmp(&mean, &out[c], sizeof(float))) << channels << " channels, " << c;
            }
        }
    }
}

TEST(NnKernels, DenseReadsRowsOfInputCountThenAddsBias) {
    const float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float w[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f};  // two rows of four
    const float bias[2] = {10.0f, -5.0f};
    float out[2] = {};
    ST_NnLayer L{};
    L.weights = w;
    L.out = out;
    ASSERT_EQ(ZvNnDense(in, &L, 4, 2), 0);
    // Row 0 picks the first input and row 1 takes half of 1 + 2 + 3 + 4. The null bias adds
    // nothing until it is set below, giving 1 + 10 and 5 - 5.
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 5.0f);
    L.bias = bias;
    ASSERT_EQ(ZvNnDense(in, &L, 4, 2), 0);
    EXPECT_EQ(out[0], 11.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(NnKernels, DenseOnEveryTierSumsEachRowInInputOrder) {
    // The 13 to 27 case takes several paths at once: 27 outputs are 16 + 8 + 3, and 13 inputs are
    // 8 + 5.
    struct Case {
        int in, out;
        bool bias;
    };
    // Groups of 16 and 8 outputs, the one-output rest, inputs in steps of
    // eight and a tail; the networks' head and excitation sizes.
    const Case cases[] = {{800, 200, true}, {200, 50, true}, {50, 20, true}, {13, 27, false},
                          {8, 8, true},     {7, 16, true},   {4, 2, false},  {100, 2, true}};
    const zvtest::BaselineTierScope tiers;
    for (int32_t level = 0; level <= TopTier(); zvsimd::SetWideLevel(++level))
        for (const Case& c : cases) {
            const auto x = Pattern(static_cast<size_t>(c.in), 31u + c.in);
            const auto w = Pattern(static_cast<size_t>(c.in) * c.out, 37u + c.out);
            const auto b = Pattern(static_cast<size_t>(c.out), 41u);
            std::vector<float> out(static_cast<size_t>(c.out), 123.0f);
            ST_NnLayer L{};
            L.weights = w.data();
            L.bias = c.bias ? b.data() : nullptr;
            L.out = out.data();
            ASSERT_EQ(ZvNnDense(x.data(), &L, c.in, c.out), 0);
            for (int i = 0; i < c.out; ++i) {
                // Terms go in input order with the bias last. Splitting a row into partial sums
                // could round differently, so a vector version has to treat several rows side by
                // side.
                float sum = 0.0f;
                for (int j = 0; j < c.in; ++j) sum += x[j] * w[static_cast<size_t>(i) * c.in + j];
                if (c.bias) sum += b[i];
                ASSERT_EQ(0, std::memcmp(&sum, &out[i], sizeof(float)))
                    << c.in << " -> " << c.out << " output " << i << " tier " << level;
            }
        }
}

// Random layer shapes (planes down to one value, rows shorter than every
// vector width, both strides, every padding a kernel allows) with inputs and
// weights that are often +0.0 or -0.0: windows whose products are all zeros
// must give +0.0 as the sums from 0 do, on every tier, in the convolution,
// its fused activation and the dense layer.
TEST(NnKernels, RandomShapesWithSignedZerosMatchThePlainSumsOnEveryTier) {
    // One seeded generator drives shapes and values alike, so adding or moving a draw changes the
    // shapes and values after it.
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % n);
    };
    // Of ten picks three give +0.0, one gives -0.0 and six a value between about -1.003 and 1.003.
    auto value = [&next]() {
        const int pick = next(10);
        return pick < 3 ? 0.0f : pick == 3 ? -0.0f : static_cast<float>(next(2001) - 1000) / 997.0f;
    };
    const zvtest::BaselineTierScope tiers;
    for (int it = 0; it < 400; ++it) {
        const int inC = 1 + next(5);
        const bool depthwise = next(3) == 0;
        const int groups = depthwise ? inC : 1, outC = depthwise ? inC * (1 + next(2)) : 1 + next(18);
        const int kR = 1 + 2 * next(3), kK = 1 + 2 * next(3), sR = 1 + next(2), sK = 1 + next(2);
        // A kernel side of 5 gets a padding of 0 to 3 and a side of 1 gets 0 or 1, so a 1x1 window
        // can lie wholly in the border.
        const int inR = 1 + next(12), inK = 1 + next(40), pR = next(kR / 2 + 2), pK = next(kK / 2 + 2);
        // The next line relies on this skip: 2 unpadded rows under a kernel of 3 at stride 1 would
        // give (2 - 3) / 1 + 1 = 0, and next would divide by zero.
        if (inR + 2 * pR < kR || inK + 2 * pK < kK) continue;
        const int outR = 1 + next((inR + 2 * pR - kR) / sR + 1), outK = 1 + next((inK + 2 * pK - kK) / sK + 1);
        const bool bias = next(2) == 0;
        std::vector<float> in(static_cast<size_t>(inC) * inR * inK), w(static_cast<size_t>(outC) * (inC / groups) * kR * kK);
        std::vector<float> b(static_cast<size_t>(outC), 0.0f);
        for (auto& v : in) v = value();
        for (auto& v : w) v = value();
        for (auto& v : b) v = value();
        const auto ref = RefConv(in, w, bias ? b.data() : nullptr, inC, inR, inK, outC, outR, outK, kR, kK, groups, sR,
                                 sK, pR, pK);
        auto act = ref;
        ST_NnShape shape{};
        shape.outTotal = static_cast<int32_t>(act.size());
        ASSERT_EQ(ZvNnLeakyRelu(act.data(), &shape), 0);
        // Dense: the input as a vector, the first weights as rows.
        const int dIn = static_cast<int>(in.size()) < 70 ? static_cast<int>(in.size()) : 70, dOut = 1 + next(40);
        std::vector<float> dw(static_cast<size_t>(dIn) * dOut);
        for (auto& v : dw) v = value();
        std::vector<float> dRef(static_cast<size_t>(dOut));
        for (int i = 0; i < dOut; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < dIn; ++k) sum += in[k] * dw[static_cast<size_t>(i) * dIn + k];
            // b has only outC entries while the dense layer can have 40 outputs, so the biases
            // repeat; dBias spells out the same repetition for the kernel.
            dRef[i] = bias ? sum + b[i % outC] : sum;
        }
        std::vector<float> dBias(static_cast<size_t>(dOut));
        for (int i = 0; i < dOut; ++i) dBias[i] = b[i % outC];
        for (int32_t level = 0; level <= TopTier(); ++level) {
            // References are computed once per shape, and each tier is held to the same ones.
            // Level 0 is set here too, unlike in the loops above.
            zvsimd::SetWideLevel(level);
            SCOPED_TRACE(testing::Message() << "shape " << it << " tier " << level << ": " << inC << "x" << inR << "x"
                                            << inK << " -> " << outC << "x" << outR << "x" << outK << " kernel " << kR
                                            << "x" << kK << " stride " << sR << "," << sK << " pad " << pR << ","
                                            << pK << " groups " << groups);
            OwnedLayer L(ref.size(), w.data(), bias ? b.data() : nullptr);
            ASSERT_EQ(ZvNnConv2d(in.data(), &L.layer, inC, inR, inK, outC, outR, outK, kR, kK, groups, sR, sK, pR, pK), 0);
            ASSERT_EQ(0, std::memcmp(ref.data(), L.out.data(), ref.size() * sizeof(float)));
            OwnedLayer F(ref.size(), w.data(), bias ? b.data() : nullptr);
            ASSERT_EQ(ZvNnConv2dNormAct(in.data(), &F.layer, nullptr, 1, inC, inR, inK, outC, outR, outK, kR, kK, groups,
                                        sR, sK, pR, pK),
                      0);
            ASSERT_EQ(0, std::memcmp(act.data(), F.out.data(), act.size() * sizeof(float)));
            OwnedLayer D(dRef.size(), dw.data(), bias ? dBias.data() : nullptr);
            ASSERT_EQ(ZvNnDense(in.data(), &D.layer, dIn, dOut), 0);
            ASSERT_EQ(0, std::memcmp(dRef.data(), D.out.data(), dRef.size() * sizeof(float)));
        }
    }
}

TEST(NnKernels, BatchNormAppliesScaleMeanShiftPerChannel) {
    float data[4] = {1.0f, 2.0f, 3.0f, -4.0f};  // 2 channels of 1x2
    const float scale[2] = {1.0f, 2.0f}, mean[2] = {0.0f, 1.0f}, shift[2] = {0.0f, 0.5f};
    ST_NnNormLayer n{scale, mean, shift, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(ZvNnBatchNorm(data, &n, 2, 1, 2), 0);
    EXPECT_EQ(data[0], 1.0f);  // identity parameters leave channel 0 unchanged
    EXPECT_EQ(data[1], 2.0f);
    // (3 - 1) * 2 + 0.5 = 4.5 and (-4 - 1) * 2 + 0.5 = -9.5: the mean comes off first, then the
    // scale, then the shift.
    EXPECT_EQ(data[2], 4.5f);
    EXPECT_EQ(data[3], -9.5f);
    EXPECT_EQ(n.out, data);
    float vec[2] = {1.0f, 3.0f};
    ASSERT_EQ(ZvNnBatchNormVector(vec, &n, 2), 0);
    EXPECT_EQ(vec[1], 4.5f);
}

TEST(NnKernels, ChannelScaleProductAndCopy) {
    std::vector<float> planes = {1.0f, 2.0f, 3.0f, 4.0f};
    const float factors[2] = {-0.5f, 2.0f};  // a negative factor flips the plane
    ST_NnShape s{};
    ASSERT_EQ(ZvNnChannelScale(factors, &s, planes.data(), 2, 1, 2), 0);
    EXPECT_EQ(planes, (std::vector<float>{-0.5f, -1.0f, 6.0f, 8.0f}));

    std::vector<float> a(800, 3.0f), b(800, -2.0f), copy(800, 0.0f);
    // The product replaces the first array, so the copy below reads -6 and not 3.
    ASSERT_EQ(ZvNnMul800(&s, a.data(), b.data()), 0);
    EXPECT_EQ(a[799], -6.0f);
    ST_NnShape c{};
    c.out = copy.data();
    ASSERT_EQ(ZvNnCopy800(a.data(), &c), 0);
    EXPECT_EQ(copy, a);
}

TEST(NnKernels, ConcatSetUpPointsBranchesAtItsHalves) {
    // Sixteen bytes are four floats, one branch of 2 channels of 1x2; the joined buffer holds
    // both, 8 floats.
    float* first = static_cast<float*>(ZvSafeAlloc(16));
    float* second = static_cast<float*>(ZvSafeAlloc(16));
    ST_NnShape s{};
    zvtest::FailAllocAfter(0);
    EXPECT_EQ(ZvNnInitConcat(&s, &first, &second, 2, 1, 2, 4, 1, 2), -1);
    zvtest::FailAllocAfter(-1);
    EXPECT_EQ(s.out, nullptr);  // nothing changed: the branches keep their buffers
    ASSERT_EQ(ZvNnInitConcat(&s, &first, &second, 2, 1, 2, 4, 1, 2), 0);
    EXPECT_EQ(first, s.out);
    EXPECT_EQ(second, s.out + 4);
    EXPECT_EQ(s.outTotal, 8);
    // Both branch pointers now lie inside s.out, so only s.out is released; freeing first too
    // would free the same block twice.
    ZvNnFreeBuffer(&s.out);
    EXPECT_EQ(s.out, nullptr);
}

}  // namespace
