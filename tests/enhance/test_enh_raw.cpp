/*
 * Exercises the raw-frame path and the filters around it: column correction, the full raw
 * enhancement, padded CLAHE, sensor smoothing, and the small local-stretch and box-mean filters.
 * Exact values are used where they can be worked by hand; otherwise one routine is compared with
 * an equivalent built from others, or only the spread of the output is tested. The smoothing tests
 * share library-wide settings, so their fixture resets that state after each test. Failure tests
 * arm an allocation fault by index and check the return code, and in places the log line or the
 * untouched output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_raw.h"
#include "enhance/zv_enh_smooth.h"
#include "enhance/zv_enh_spa.h"
#include "support/log_capture.h"
#include "toolkit/zv_border.h"

namespace {

using Bytes = std::vector<uint8_t>;
using U16 = std::vector<uint16_t>;

TEST(RawCorrect, WorkedColumns) {
    // Column means 305 and 1020; differences -20..20 stretched by 255 / 40.
    const U16 raw = {300, 1000, 310, 1040};
    Bytes img(4, 9), valid(4, 9);
    ASSERT_EQ(ZvRawColumnCorrect(raw.data(), 2, 2, img.data(), valid.data()), 0);
    // The scale is 6.375 and results are rounded: the differences -5, -20, 5 and 20 become 15 *
    // 6.375 = 95.6, 0, 25 * 6.375 = 159.4 and 255.
    EXPECT_EQ(img, (Bytes{96, 0, 159, 255}));
    EXPECT_EQ(valid, Bytes(4, 1));
    // An invalid pixel and a flat column end as 255; the flat column's mean
    // counts as 0, so its raw 500 widens the range: (10 + 10) * 255 / 510.
    const U16 raw2 = {300, 500, 150, 500, 320, 500};
    img.assign(6, 9);
    valid.assign(6, 9);
    ASSERT_EQ(ZvRawColumnCorrect(raw2.data(), 3, 2, img.data(), valid.data()), 0);
    EXPECT_EQ(valid, (Bytes{1, 1, 0, 1, 1, 1}));
    // Index 2 is the raw 150 in row 1 of column 0. It stays out of that column's mean, which is
    // (300 + 320) / 2 = 310, so the two valid pixels differ by -10 and 10.
    EXPECT_EQ(img[2], 255);
    EXPECT_EQ(img[1], 255);
    EXPECT_EQ(img[3], 255);
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[4], 10);
    // The flat column's difference is 500 - 0, the top of the range -10 to 500, so (500 + 10) *
    // 255 / 510 = 255.
    EXPECT_EQ(img[5], 255);
}

TEST(RawCorrect, DarkFrame) {
    const int rows = 24, cols = 24;
    const U16 raw(rows * cols, 199);
    Bytes img(raw.size(), 9), valid(raw.size(), 9), out(raw.size(), 9);
    ASSERT_EQ(ZvRawColumnCorrect(raw.data(), rows, cols, img.data(), valid.data()), 0);
    // With no valid pixel in the frame the corrected image is 0 throughout, unlike a single
    // invalid pixel among valid ones, which becomes 255. The full enhancement below still turns
    // such a frame into 255.
    EXPECT_EQ(img, Bytes(raw.size(), 0));
    EXPECT_EQ(valid, Bytes(raw.size(), 0));
    ASSERT_EQ(ZvRawImageEnhance(raw.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, Bytes(raw.size(), 255));
}

TEST(RawEnhance, TexturedFrameAndFailures) {
    const int rows = 48, cols = 48;
    std::mt19937 rng(9);
    U16 raw(rows * cols);
    for (auto& v : raw) v = uint16_t(300 + rng() % 400);
    // One pixel far below the 300 to 699 of the rest is invalid, and must come out of the whole
    // chain as 255.
    raw[5] = 100;
    Bytes out(raw.size(), 9);
    ASSERT_EQ(ZvRawImageEnhance(raw.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out[5], 255);
    int distinct = 0;
    std::vector<bool> seen(256);
    // The comma orders the two steps: a value is counted while still unseen and marked afterwards.
    // Swapping them would leave the count at 0.
    for (uint8_t v : out) distinct += !seen[v], seen[v] = true;
    EXPECT_GT(distinct, 50);
    EXPECT_EQ(ZvRawImageEnhance(nullptr, rows, cols, out.data()), -1);
    EXPECT_EQ(ZvRawImageEnhance(raw.data(), 0, cols, out.data()), -1);
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvRawImageEnhance(raw.data(), rows, cols, out.data()), 0);
    // The count from a clean run bounds the loop below, which relies on the same input making the
    // same allocations again.
    const int total = zvtest::AllocCount();
    for (int k = 0; k < total; ++k) {
        Bytes o(raw.size(), 9);
        zvtest::AllocFault f(k);
        // Every step's shortage fails the chain and leaves out untouched.
        EXPECT_EQ(ZvRawImageEnhance(raw.data(), rows, cols, o.data()), -2) << k;
        EXPECT_EQ(o, Bytes(raw.size(), 9)) << k;
    }
}

// Takes width before height, the reverse of the rows and columns order of several filters here.
// One step in x adds about 3 and one in y about 5, so a swap of the axes would change the picture.
Bytes Ramp(int w, int h) {
    Bytes img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = uint8_t((x * 3 + y * 5 + (x * y) % 17) % 256);
    return img;
}

TEST(ClahePadded, Borders) {
    // 96 wide needs no border: the same as the plain call.
    Bytes a = Ramp(96, 96), b = a;
    ASSERT_EQ(ZvImgClahePadded(a.data(), 96, 96, 0, 255, 8, 8, 256, 0.04f), 0);
    ASSERT_EQ(ZvImgClahe(b.data(), 96, 96, 0, 255, 8, 8, 256, 0.04f), 0);
    EXPECT_EQ(a, b);
    // Fewer than 8 tiles are raised to 8.
    Bytes c = Ramp(96, 96);
    ASSERT_EQ(ZvImgClahePadded(c.data(), 96, 96, 0, 255, 2, 3, 256, 0.04f), 0);
    EXPECT_EQ(c, b);
    // 100 wide with 8 tiles: a border of 6 each side (112 = 14 tiles).
    const Bytes src = Ramp(100, 100);
    Bytes d = src;
    ASSERT_EQ(ZvImgClahePadded(d.data(), 100, 100, 0, 255, 8, 8, 256, 0.04f), 0);
    // The expected result is built by hand: mirror 6 pixels on each side, run the plain filter on
    // the 112 x 112 image, then compare its centre. Pixel (0, 0) of the padded call matches index
    // 6 * 112 + 6 = 678.
    Bytes big(112 * 112);
    ASSERT_EQ(ZvMirrorFill_u8(src.data(), 100, 100, 6, 6, big.data()), 0);
    ASSERT_EQ(ZvImgClahe(big.data(), 112, 112, 0, 255, 8, 8, 256, 0.04f), 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(d[y * 100 + x], big[(y + 6) * 112 + x + 6]) << y << "," << x;
    // A border wider than the image has no mirror: unchanged.
    Bytes tiny = Ramp(5, 5), tcopy = tiny;
    // The return value is 0 although nothing was filtered, so a caller cannot tell this case from
    // a filtered image by the code.
    EXPECT_EQ(ZvImgClahePadded(tiny.data(), 5, 5, 0, 255, 8, 8, 256, 0.04f), 0);
    EXPECT_EQ(tiny, tcopy);
    EXPECT_EQ(ZvImgClahePadded(nullptr, 5, 5, 0, 255, 8, 8, 256, 0.04f), -1);
    zvtest::AllocFault f(0);
    EXPECT_EQ(ZvImgClahePadded(d.data(), 100, 100, 0, 255, 8, 8, 256, 0.04f), -2);
}

class Smooth : public ::testing::Test {
protected:
    // The library state outlives the fixture object, so without this reset one test's smoothing
    // could influence the next.
    void TearDown() override { ZvResetSharedState(); }
};

TEST_F(Smooth, FlatImageReadsZero) {
    // Flat windows have no contrast to stretch; every pixel is written.
    const int n = 96;
    Bytes img(n * n, 140), out(n * n, 77);
    ASSERT_EQ(ZvImageSmooth(img.data(), n, n, out.data()), 0);
    // The input buffer is modified as well: the constant 140 comes back as 2. Callers that need
    // the original must keep a copy.
    EXPECT_EQ(img, Bytes(n * n, 2));
    EXPECT_EQ(out, Bytes(n * n, 0));
}

TEST_F(Smooth, TexturedImageIsStretchedLocally) {
    const int n = 96;
    Bytes img = Ramp(n, n), out(n * n, 0);
    ASSERT_EQ(ZvImageSmooth(img.data(), n, n, out.data()), 0);
    int top = 0;
    for (uint8_t v : out) top = std::max<int>(top, v);
    EXPECT_GE(top, 250);
}

TEST_F(Smooth, RefusalsAndFailures) {
    Bytes img(96 * 96, 40), out(96 * 96, 1);
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvImageSmooth(nullptr, 96, 96, out.data()), -1);
        EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:'ZvImageSmooth' input error, ret = -1\n");
    }
    EXPECT_EQ(ZvImageSmooth(img.data(), 90, 96, out.data()), -1);  // smaller than the sensor
    // Here skip is the number of allocations that succeed before one fails; the code then tells
    // which stage ran short.
    struct Case { int skip, rc; };
    for (const Case c : {Case{0, -2}, Case{2, -2}, Case{3, -3}, Case{4, -4}}) {
        zvtest::LogCapture cap;
        zvtest::AllocFault f(c.skip);
        // A fresh image for each case, because the call may already have changed its input before
        // it fails.
        Bytes im(96 * 96, 40);
        EXPECT_EQ(ZvImageSmooth(im.data(), 96, 96, out.data()), c.rc) << c.skip;
        char want[64];
        // An allocation failure logs an empty reason between the name and the code, while a
        // refused argument logs "input error".
        std::snprintf(want, sizeof want, "zorvanite-lib:'ZvImageSmooth' , ret = %d\n", c.rc);
        EXPECT_EQ(zvtest::CapturedLines().back(), want);
    }
    EXPECT_EQ(ZvSpaFilterSensor(nullptr), -1);
    EXPECT_EQ(ZvSpaFilterSensor(img.data()), 0);
}

// The sensor flattening borrows the filter's module record for its call
// only: what a caller of ZvSpaFilter set survives it.
TEST_F(Smooth, SensorFlatteningLeavesTheFilterSettingsAsTheyWere) {
    const ST_SpaFilterParams before = ZvSpaFilterParams;
    ZvSetSpaFilterSize(30, 20);
    ZvSetSpaFilterRadius(3);
    ZvSetSpaFilterGain(0.5f);
    // The snapshot is taken after the setters, so the comparison is with what the record really
    // holds, including the strength that this test does not set itself.
    const ST_SpaFilterParams set = ZvSpaFilterParams;
    Bytes img(96 * 96, 40), out(96 * 96, 1);
    EXPECT_EQ(ZvSpaFilterSensor(img.data()), 0);
    EXPECT_EQ(ZvImageSmooth(img.data(), 96, 96, out.data()), 0);
    EXPECT_EQ(ZvSpaFilterParams.rows, set.rows);
    EXPECT_EQ(ZvSpaFilterParams.cols, set.cols);
    EXPECT_EQ(ZvSpaFilterParams.radius, set.radius);
    EXPECT_EQ(ZvSpaFilterParams.strength, set.strength);
    EXPECT_EQ(ZvSpaFilterParams.gain, set.gain);
    // The record is a global, so the values found at the start are put back.
    ZvSpaFilterParams = before;
}

TEST(SmallFilters, LocalQuatiAndBoxMean) {
    // A window range of exactly 1 leaves out unwritten.
    Bytes m(20 * 20, 50), out(20 * 20, 9);
    m[0] = 51;
    ASSERT_EQ(ZvLocalQuati_u8(m.data(), 20, 20, out.data()), 0);
    EXPECT_EQ(out, Bytes(400, 9));
    m[0] = 60;
    ASSERT_EQ(ZvLocalQuati_u8(m.data(), 20, 20, out.data()), 0);
    // The window range is now 60 - 50 = 10, so the peak is stretched to 254 and a neighbour at the
    // window's minimum to 0.
    EXPECT_EQ(out[0], 254);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[399], 9);  // outside the 15 x 15 reach of the 60
    EXPECT_EQ(ZvLocalQuati_u8(m.data(), 0, 20, out.data()), -1);

    const Bytes src = Ramp(7, 6);
    Bytes dst(src.size());
    // Radius 0 is a 1 x 1 window and must return the source unchanged.
    ASSERT_EQ(ZvBoxMeanMirror_u8(src.data(), 6, 7, 0, dst.data()), 0);
    EXPECT_EQ(dst, src);
    ASSERT_EQ(ZvBoxMeanMirror_u8(src.data(), 6, 7, 1, dst.data()), 0);
    // Interior pixel: plain 3 x 3 mean.
    int s = 0;
    for (int y = 1; y <= 3; ++y)
        for (int x = 2; x <= 4; ++x) s += src[y * 7 + x];
    // The window around row 2, column 3 sums to 225, so the mean is 25. The expectation multiplies
    // by the float reciprocal and truncates, since another form of the division could land on a
    // different integer.
    EXPECT_EQ(dst[2 * 7 + 3], uint8_t(float(s) * (1.0f / 9.0f)));
    EXPECT_EQ(ZvBoxMeanMirror_u8(nullptr, 6, 7, 1, dst.data()), -1);
}

}  // namespace
