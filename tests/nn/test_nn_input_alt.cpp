// The alternative preparations: row windows, boxes, crops and
// standardisation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nn/zv_nn_input_alt.h"
#include "toolkit/zv_image.h"

namespace {

// Row-major plane, so pixel (r, c) sits at r * cols + c. The cast comes before the product so that
// the size is computed in size_t rather than int.
std::vector<float> Plane(int rows, int cols, float v) { return std::vector<float>(static_cast<size_t>(rows) * cols, v); }

// Both row bounds are inclusive: 50 to 89 fills exactly 40 rows, one full window.
void FillRows(std::vector<float>& p, int cols, int from, int to, float v) {
    for (int r = from; r <= to; ++r)
        for (int c = 0; c < cols; ++c) p[static_cast<size_t>(r) * cols + c] = v;
}

TEST(NnInputAlt, BestRowWindowTakesTheLargestSumAndTheFirstOfEqualOnes) {
    const int C = 4;
    auto p = Plane(100, C, 0.0f);
    FillRows(p, C, 50, 89, 1.0f);  // the window starting at 50 holds everything
    std::vector<float> buf(40 * C, 0.5f);
    ST_NnWindow w = {buf.data(), 0, -1, -1};
    ASSERT_EQ(ZvFindBestRowWindow40(p.data(), 100, C, 0, 0, &w), 0);
    // 40 rows of 4 ones add up to 160.
    EXPECT_EQ(w.value, 160);
    // Start and end are element offsets into the plane, not row numbers, and the end is exclusive:
    // rows 50 to 89 give 200 and 360.
    EXPECT_EQ(w.start, 50 * C);
    EXPECT_EQ(w.end, 90 * C);
    // The buffer began at 0.5, so 1.5 proves accumulation. A caller that wants a plain copy has to
    // zero the buffer first.
    EXPECT_EQ(buf[0], 1.5f);  // values added into the buffer
    // An all-zero plane: every window ties, the first wins.
    auto z = Plane(60, C, 0.0f);
    ASSERT_EQ(ZvFindBestRowWindow40(z.data(), 60, C, 0, 0, &w), 0);
    EXPECT_EQ(w.start, 0);
    // 41 rows: only the start 0 is tried, even when row 40 is bright.
    auto p41 = Plane(41, C, 0.0f);
    FillRows(p41, C, 40, 40, 9.0f);
    ASSERT_EQ(ZvFindBestRowWindow40(p41.data(), 41, C, 0, 0, &w), 0);
    EXPECT_EQ(w.start, 0);
    // 39 rows cannot hold a 40-row window. The plane has only 100 rows, so the 197-row call relies
    // on the count being refused before any pixel is read.
    EXPECT_EQ(ZvFindBestRowWindow40(p.data(), 39, C, 0, 0, &w), -1);
    EXPECT_EQ(ZvFindBestRowWindow40(p.data(), 197, C, 0, 0, &w), -1);
}

TEST(NnInputAlt, FixedRowWindowNeedsAThirdOfThePlane) {
    const int C = 10;
    auto mask = Plane(120, C, 0.0f);
    FillRows(mask, C, 40, 79, 1.0f);  // 400 of 1,200: above (int)(0.333 * 1200) = 399
    std::vector<float> buf(40 * C, 0.0f);
    ST_NnWindow w = {buf.data(), -1, -1, -1};
    // This call takes the columns before the rows, the reverse of ZvFindBestRowWindow40.
    ASSERT_EQ(ZvSelectFixedRowWindow(mask.data(), 0, 0, C, 120, &w), 0);
    EXPECT_EQ(w.value, 400);
    EXPECT_EQ(w.start, 40 * C);
    EXPECT_EQ(w.end, 80 * C);
    EXPECT_EQ(buf[0], 1.0f);
    // A 196-row plane never reaches a third with one 40-row window.
    auto tall = Plane(196, C, 1.0f);
    ST_NnWindow none = {buf.data(), -1, -1, -1};
    // The best a window can reach here is 40 * 10 = 400, while a third of 1,960 is about 652. The
    // call still returns 0, so a caller must look at the start, which stays -1, to learn that no
    // window was chosen.
    ASSERT_EQ(ZvSelectFixedRowWindow(tall.data(), 0, 0, C, 196, &none), 0);
    EXPECT_EQ(none.start, -1);
}

TEST(NnInputAlt, CopyWindowAndStandardiseOverTheMask) {
    const int C = 3;
    std::vector<float> p(6 * C);
    // The 0.7 fraction makes truncation and rounding give different bytes.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<float>(i) + 0.7f;
    std::vector<float> maskBuf(2 * C, 1.0f);
    maskBuf[5] = 0.0f;  // one pixel left out
    // The window covers rows 2 and 3 (offsets 6 to 11), and its value, 5, is the number of mask
    // pixels that are set.
    ST_NnWindow w = {maskBuf.data(), 5, 2 * C, 4 * C};
    std::vector<float> dest(2 * C);
    std::vector<uint8_t> bytes(6 * C, 0);
    float sum = 0.0f;
    ASSERT_EQ(ZvCopyRowWindow(p.data(), bytes.data(), 0, &w, &sum, dest.data()), 0);
    EXPECT_EQ(dest[0], p[6]);
    EXPECT_EQ(bytes[6], 6);  // 6.7 truncated
    EXPECT_EQ(bytes[0], 0);  // outside the window
    // The copy sums all six values, masked or not, so the excluded one is taken off before
    // standardising: 6.7 + 7.7 + 8.7 + 9.7 + 10.7 = 43.5, a mean of 8.7 over 5 pixels.
    const float maskedSum = sum - dest[5];
    const float left = dest[5];
    ASSERT_EQ(ZvStandardizeMasked(dest.data(), 6, &w, maskedSum), 0);
    EXPECT_EQ(dest[5], left);  // outside the mask: untouched
    float mean = 0.0f;
    // Only the total is accumulated; a total of zero is enough to show a zero mean.
    for (int i = 0; i < 5; ++i) mean += dest[i];
    EXPECT_NEAR(mean, 0.0f, 1e-5f);
    ST_NnWindow unset = {maskBuf.data(), 0, -1, -1};
    EXPECT_EQ(ZvCopyRowWindow(p.data(), nullptr, 0, &unset, &sum, dest.data()), -1);
    ST_NnWindow single = {maskBuf.data(), 1, 0, 1};
    EXPECT_EQ(ZvStandardizeMasked(dest.data(), 1, &single, 1.0f), -1);  // n - 1 would be 0
}

TEST(NnInputAlt, BoxesCropsAndGrowth) {
    const int R = 12, C = 10;
    auto p = Plane(R, C, 0.0f);
    for (int r = 3; r <= 6; ++r)
        for (int c = 2; c <= 7; ++c) p[r * C + c] = 1.0f;
    int32_t top, bottom, left, right;
    // The four bounds are inclusive, unlike the exclusive end of a row window.
    ASSERT_EQ(ZvFindNonZeroBox(p.data(), R, C, &top, &bottom, &left, &right), 0);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(bottom, 6);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 7);
    auto zero = Plane(R, C, 0.0f);
    // An empty plane is not an error: the call returns 0 and the -1 bounds carry the answer.
    ASSERT_EQ(ZvFindNonZeroBox(zero.data(), R, C, &top, &bottom, &left, &right), 0);
    EXPECT_EQ(top, -1);
    EXPECT_EQ(right, -1);

    // Dark content: rows need more than 8 dark values, columns more than 5.
    auto img = Plane(20, 12, 255.0f);
    // Each of the 10 rows and 10 columns holds 10 dark values, which passes both limits, so the
    // crop is 10 x 10 with a sum of 100 * 10 = 1000.
    for (int r = 4; r <= 13; ++r)
        for (int c = 1; c <= 10; ++c) img[r * 12 + c] = 10.0f;
    ST_NnCrop crop = {};
    // The crop comes back in a new buffer that the caller must release with ZvSafeFree.
    float* cropped = ZvCropDarkContent(img.data(), 20, 12, &crop);
    ASSERT_NE(cropped, nullptr);
    EXPECT_EQ(crop.rows, 10);
    EXPECT_EQ(crop.cols, 10);
    EXPECT_EQ(crop.count, 100);
    EXPECT_EQ(crop.sum, 1000.0f);
    ZvSafeFree(cropped);
    auto white = Plane(20, 12, 255.0f);
    EXPECT_EQ(ZvCropDarkContent(white.data(), 20, 12, &crop), nullptr);

    // Growth keeps the old content but its last row and column.
    std::vector<float> old = {1, 2, 3, 4, 5, 6};  // 2 x 3
    // The initialiser gives the columns first: 3 columns, 2 rows, 6 values.
    ST_NnCrop g = {3, 2, 6, 0.0f};
    // The requested size equals the current one, so null here means there was nothing to grow.
    EXPECT_EQ(ZvGrowBuffer32(old.data(), &g, 2, 3), nullptr);
    // Each side takes the larger of old and requested: 4 rows, but still 3 columns. The old
    // storage belongs to a vector, so the call must not free it.
    float* grown = ZvGrowBuffer32(old.data(), &g, 4, 2);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(g.rows, 4);
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.count, 12);
    // Of the old rows {1, 2, 3} and {4, 5, 6}, dropping the last column and row leaves only 1 and
    // 2.
    const float expect[12] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(grown[i], expect[i]) << i;
    ZvSafeFree(grown);
}

TEST(NnInputAlt, StandardisedPreparations) {
    // Cropped: the mask's box is resized and standardised (mean 0).
    const int R = 30, C = 20;
    std::vector<float> plane(R * C), mask(R * C, 0.0f);
    for (int i = 0; i < R * C; ++i) plane[i] = static_cast<float>((i * 17) % 97);
    for (int r = 5; r < 25; ++r)
        for (int c = 4; c < 16; ++c) mask[r * C + c] = 1.0f;
    std::vector<float> out(16 * 8);
    ASSERT_EQ(ZvPrepareCroppedNetInput(plane.data(), mask.data(), R, C, out.data(), 16, 8), 0);
    double mean = 0.0;
    for (float v : out) mean += v;
    EXPECT_NEAR(mean / out.size(), 0.0, 1e-4);

    // Centred: a dark crop smaller than the output is enlarged first.
    auto img = Plane(60, 40, 255.0f);
    // The products are taken modulo 100, so this 20 x 20 block stays dark against the 255
    // background, and it is smaller than the 30 x 30 output.
    for (int r = 20; r < 40; ++r)
        for (int c = 10; c < 30; ++c) img[r * 40 + c] = static_cast<float>((r * c) % 100);
    std::vector<float> centred(30 * 30, -7.0f);
    ASSERT_EQ(ZvPrepareCenteredNetInput(img.data(), 60, 40, 0, 30, 30, centred.data()), 0);
    EXPECT_NE(centred[0], -7.0f);
    auto white = Plane(60, 40, 255.0f);
    EXPECT_EQ(ZvPrepareCenteredNetInput(white.data(), 60, 40, 0, 30, 30, centred.data()), -1);
}

TEST(NnInputAlt, PairWindowsOnIdentity) {
    const int R = 120, C = 16;
    std::vector<float> first(R * C), second(R * C);
    for (int i = 0; i < R * C; ++i) {
        // Values run from 20 to 219 here and from 30 to 229 below, so a 255 found afterwards can
        // only have been written by the preparation.
        first[i] = static_cast<float>(20 + (i * 7) % 200);
        second[i] = static_cast<float>(30 + (i * 3) % 200);
    }
    ST_HMatrix id{};
    id.m[0] = id.m[4] = id.m[8] = 1.0f;
    std::vector<float> out1(40 * C), out2(40 * C);
    std::vector<uint8_t> b1(R * C), b2(R * C);
    ASSERT_EQ(ZvPrepareFakeFingerPairWindows(first.data(), second.data(), b1.data(), b2.data(), out1.data(),
                                             out2.data(), &id, R, C, 40, C),
              0);
    // Row 0 and column 0 are not covered: the enrolment image is white there.
    EXPECT_EQ(first[0], 255.0f);
    EXPECT_EQ(first[C], 255.0f);
    // A division by a zero count or spread during standardisation would surface here as infinity
    // or NaN.
    for (float v : out1) EXPECT_TRUE(std::isfinite(v));
    for (float v : out2) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(ZvPrepareFakeFingerPairWindows(first.data(), second.data(), nullptr, nullptr, out1.data(), out2.data(),
                                             &id, R, C, 10, C),
              -1);  // output too small for a 40-row window
}

}  // namespace
