// Network input preparation: the single-image resize, the saturated-band
// rules, the masked warp and the pair preparation on identity and singular
// transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nn/zv_nn_input.h"
#include "nn/zv_nn_layers.h"
#include "toolkit/zv_bilinear.h"
#include "support/alloc_fault.h"

namespace {

ST_HMatrix Identity() {
    ST_HMatrix h{};
    h.m[0] = 1.0f;
    h.m[4] = 1.0f;
    h.m[8] = 1.0f;
    return h;
}

TEST(NnInput, PrepareNetInputScalesTheFixedPointResize) {
    std::vector<uint8_t> img(30 * 20);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 7) % 256);
    std::vector<float> out(40 * 40, -1.0f);
    ASSERT_EQ(ZvPrepareNetInput(img.data(), 30, 20, 0, 40, 40, out.data()), 0);
    std::vector<uint8_t> resized(40 * 40);
    ASSERT_EQ(ZvResizeU8Bilinear(img.data(), 30, 20, resized.data(), 40, 40), 0);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(resized[i]) / 255.0f);

    const std::vector<uint8_t> white(196 * 40, 255), black(196 * 40, 0);
    std::vector<float> tall(160 * 40);
    ASSERT_EQ(ZvPrepareNetInput(white.data(), 196, 40, 0, 160, 40, tall.data()), 0);
    for (float v : tall) ASSERT_EQ(v, 1.0f);
    ASSERT_EQ(ZvPrepareNetInput(black.data(), 196, 40, 0, 160, 40, tall.data()), 0);
    for (float v : tall) ASSERT_EQ(v, 0.0f);
}

TEST(NnInput, PrepareNetInputRefusals) {
    const std::vector<uint8_t> img(100, 9);
    std::vector<float> out(16, 7.0f);
    EXPECT_EQ(ZvPrepareNetInput(nullptr, 10, 10, 0, 4, 4, out.data()), -1);
    EXPECT_EQ(ZvPrepareNetInput(img.data(), 10, 10, 0, 4, 4, nullptr), -1);
    EXPECT_EQ(ZvPrepareNetInput(img.data(), 1, 10, 0, 4, 4, out.data()), -1);  // below 2 rows
    EXPECT_EQ(ZvPrepareNetInput(img.data(), 10, 10, 0, 0, 4, out.data()), -1);
    zvtest::FailAllocAfter(0);
    EXPECT_EQ(ZvPrepareNetInput(img.data(), 10, 10, 0, 4, 4, out.data()), -1);
    zvtest::FailAllocAfter(-1);
    for (float v : out) EXPECT_EQ(v, 7.0f);
}

// rows x cols plane with every row set to `value`.
std::vector<float> Rows(std::initializer_list<float> rowValues, int cols) {
    std::vector<float> p;
    for (float v : rowValues) p.insert(p.end(), static_cast<size_t>(cols), v);
    return p;
}

TEST(NnInput, SaturatedBandRules) {
    struct Case {
        const char* what;
        std::vector<float> plane;
        std::vector<int> cleared;  // rows expected to be zero afterwards
    };
    const int C = 8;
    const Case cases[] = {
        // White rows, then fingerprint rows: the band and the first normal row go.
        {"top band", Rows({250, 250, 100, 100, 100, 100}, C), {0, 1, 2}},
        // Symmetric at the bottom.
        {"bottom band", Rows({100, 100, 100, 100, 255, 255}, C), {3, 4, 5}},
        // No row holds more than 5 normal pixels: nothing ends, nothing is cleared.
        {"never ends", Rows({250, 0, 250, 0}, C), {}},
        // The first row is already normal: nothing at the top even with white rows later.
        {"first row normal", Rows({100, 250, 250, 100}, C), {}},
        // Dark rows (below 1) before the band neither start nor end it.
        {"dark lead", Rows({0, 0, 250, 100, 100, 100}, C), {2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<float> p = c.plane;
        ZvClearSaturatedBands(p.data(), static_cast<int>(p.size() / C), C);
        const int rows = static_cast<int>(p.size() / C);
        for (int r = 0; r < rows; ++r) {
            const bool zero = std::find(c.cleared.begin(), c.cleared.end(), r) != c.cleared.end();
            const float expect = zero ? 0.0f : c.plane[static_cast<size_t>(r) * C];
            for (int k = 0; k < C; ++k) EXPECT_EQ(p[static_cast<size_t>(r) * C + k], expect) << c.what << " row " << r;
        }
    }
    // A row with exactly 5 normal pixels does not end a band; 6 do.
    std::vector<float> p = Rows({250, 0, 0}, C);
    for (int k = 0; k < 5; ++k) p[C + k] = 100.0f;
    for (int k = 0; k < 6; ++k) p[2 * C + k] = 100.0f;
    int ts = -1, te = -1, bs = -1, be = -1;
    ZvFindSaturatedBands(p.data(), 3, C, &ts, &te, &bs, &be);
    EXPECT_EQ(ts, 0);
    EXPECT_EQ(te, 2);
    EXPECT_EQ(bs, -1);  // the bottom scan stops at once on row 2
}

TEST(NnInput, WarpIdentityKeepsPixelsExceptRowAndColumnZero) {
    const int R = 5, C = 4;
    std::vector<float> src(R * C);
    for (int i = 0; i < R * C; ++i) src[i] = static_cast<float>(i + 1);
    src[2 * C + 2] = 0.0f;  // an exact zero inside gets mask 0
    std::vector<float> dst(R * C, -1.0f), mask(R * C, 0.0f);
    const float id[6] = {1, 0, 0, 0, 1, 0};
    ASSERT_EQ(ZvWarpAffineMasked(src.data(), dst.data(), mask.data(), id, 0, R, C), 0);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) {
            const int at = i * C + j;
            if (i == 0 || j == 0) {
                EXPECT_EQ(dst[at], -1.0f);  // untouched: strictly outside
                EXPECT_EQ(mask[at], 0.0f);
            } else {
                EXPECT_EQ(dst[at], src[at]) << i << "," << j;  // last row/column read without overrun
                EXPECT_EQ(mask[at], src[at] != 0.0f ? 1.0f : 0.0f);
            }
        }
    const float half[6] = {1, 0, 0.5f, 0, 1, 0.5f};  // midpoints: the mean of four
    ASSERT_EQ(ZvWarpAffineMasked(src.data(), dst.data(), mask.data(), half, 0, R, C), 0);
    EXPECT_EQ(dst[0], (src[0] + src[1] + src[C] + src[C + 1]) / 4.0f);
    // Sources below 2 x 2 are refused.
    EXPECT_EQ(ZvWarpAffineMasked(src.data(), dst.data(), mask.data(), id, 0, 1, C), -1);
    EXPECT_EQ(ZvWarpAffineMasked(src.data(), dst.data(), mask.data(), id, 0, R, 1), -1);
}

TEST(NnInput, InverseOfRigidTransformAndSingularMatrix) {
    ST_HMatrix h{};
    const float a = 0.3f;
    h.m[0] = std::cos(a);
    h.m[1] = -std::sin(a);
    h.m[2] = 5.0f;
    h.m[3] = std::sin(a);
    h.m[4] = std::cos(a);
    h.m[5] = -2.0f;
    float inv[6];
    ZvInvertAffine2x3(&h, inv);
    // inverse(forward(p)) == p
    const float x = 7.0f, y = 11.0f;
    const float fx = h.m[0] * x + h.m[1] * y + h.m[2], fy = h.m[3] * x + h.m[4] * y + h.m[5];
    EXPECT_NEAR(inv[0] * fx + inv[1] * fy + inv[2], x, 1e-4);
    EXPECT_NEAR(inv[3] * fx + inv[4] * fy + inv[5], y, 1e-4);
    ST_HMatrix singular{};  // all zero: determinant 0
    ZvInvertAffine2x3(&singular, inv);
    for (float v : inv) EXPECT_EQ(v, 0.0f);
}

TEST(NnInput, ResizeF32SameSizeIsExactAndRefusesTinySources) {
    std::vector<float> src(6 * 5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i) * 1.5f;
    std::vector<float> dst(src.size());
    ASSERT_EQ(ZvResizeF32Bilinear(src.data(), 6, 5, dst.data(), 6, 5), 0);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(ZvResizeF32Bilinear(src.data(), 1, 5, dst.data(), 6, 5), -1);
}

struct PairFixture {
    static constexpr int R = 196, C = 40;
    std::vector<float> first, second, out1, out2;
    PairFixture() : first(R * C), second(R * C), out1(160 * 40, -1.0f), out2(160 * 40, -1.0f) {
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < C; ++j) {
                first[i * C + j] = static_cast<float>(20 + (i * 3 + j * 5) % 200);
                second[i * C + j] = static_cast<float>(30 + (i * 7 + j * 2) % 200);
            }
    }
};

TEST(NnInput, PairPreparationIdentityBlanksOnlyRowAndColumnZero) {
    PairFixture f;
    const auto firstBefore = f.first;
    const auto secondBefore = f.second;
    const ST_HMatrix id = Identity();
    ASSERT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(), &id,
                                           f.R, f.C, 160, 40),
              0);
    // No band in the capture; the moved capture covers everything but row 0
    // and column 0, so only those of the enrolment image are blanked.
    EXPECT_EQ(f.second, secondBefore);
    for (int i = 0; i < f.R; ++i)
        for (int j = 0; j < f.C; ++j)
            EXPECT_EQ(f.first[i * f.C + j], (i == 0 || j == 0) ? 0.0f : firstBefore[i * f.C + j]);
    // Outputs: the resized planes divided by 255 (in double).
    std::vector<float> moved(f.R * f.C, 0.0f);
    for (int i = 1; i < f.R; ++i)
        for (int j = 1; j < f.C; ++j) moved[i * f.C + j] = secondBefore[i * f.C + j];
    std::vector<float> r1(6400), r2(6400);
    ZvResizeF32Bilinear(f.first.data(), f.R, f.C, r1.data(), 160, 40);
    ZvResizeF32Bilinear(moved.data(), f.R, f.C, r2.data(), 160, 40);
    for (int i = 0; i < 6400; ++i) {
        ASSERT_EQ(f.out1[i], static_cast<float>(static_cast<double>(r1[i]) / 255.0));
        ASSERT_EQ(f.out2[i], static_cast<float>(static_cast<double>(r2[i]) / 255.0));
        ASSERT_GE(f.out1[i], 0.0f);
        ASSERT_LE(f.out1[i], 1.0f);
    }
}

TEST(NnInput, PairPreparationSingularTransformBlanksEverything) {
    PairFixture f;
    ST_HMatrix singular{};
    singular.m[0] = 1.0f;  // rows (1, 0) and (1, 0): determinant 0
    singular.m[3] = 1.0f;
    ASSERT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(),
                                           &singular, f.R, f.C, 160, 40),
              0);
    for (float v : f.first) ASSERT_EQ(v, 0.0f);
    for (float v : f.out1) ASSERT_EQ(v, 0.0f);
    for (float v : f.out2) ASSERT_EQ(v, 0.0f);
}

TEST(NnInput, PairPreparationClearsTheCaptureBandAndBlanksWhereItLands) {
    PairFixture f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < f.C; ++j) f.second[i * f.C + j] = 255.0f;  // white top rows
    const ST_HMatrix id = Identity();
    ASSERT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(), &id,
                                           f.R, f.C, 160, 40),
              0);
    // Rows 0..3 of the capture (band plus the first fingerprint row) are 0,
    // so the enrolment image is blanked there too.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < f.C; ++j) {
            EXPECT_EQ(f.second[i * f.C + j], 0.0f);
            EXPECT_EQ(f.first[i * f.C + j], 0.0f);
        }
    EXPECT_NE(f.first[4 * f.C + 1], 0.0f);
}

TEST(NnInput, PairPreparationFailuresChangeNothing) {
    PairFixture f;
    const auto firstBefore = f.first;
    const auto secondBefore = f.second;
    const ST_HMatrix id = Identity();
    for (int32_t ok : {0, 1}) {
        zvtest::FailAllocAfter(ok);
        EXPECT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(),
                                               &id, f.R, f.C, 160, 40),
                  -1);
        zvtest::FailAllocAfter(-1);
    }
    EXPECT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(),
                                           nullptr, f.R, f.C, 160, 40),
              -1);
    EXPECT_EQ(ZvPrepareFakeFingerPairInput(f.first.data(), f.second.data(), 0, 0, f.out1.data(), f.out2.data(), &id,
                                           1, f.C, 160, 40),
              -1);
    EXPECT_EQ(f.first, firstBefore);
    EXPECT_EQ(f.second, secondBefore);
    for (float v : f.out1) EXPECT_EQ(v, -1.0f);
}

}  // namespace
