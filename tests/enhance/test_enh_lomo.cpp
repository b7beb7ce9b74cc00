/*
 * Exercises the tone curve functions, which take statistics from a source image, build a table
 * from them and map the pixels through it. The images are small enough that the range limits can
 * be worked out by hand, and expectations are set on single pixels or on the order of outputs. A
 * null dst pointer asks the function to create the output, which the test then releases along with
 * the source.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_lomo.h"
#include "support/log_capture.h"

namespace {

ST_Image* Make(int32_t w, int32_t h, const std::vector<uint8_t>& px) {
    // ST_Size takes the height first, the reverse of this helper's arguments.
    ST_Size s{h, w};
    ST_Image* img = ZvCreateImage(&s, DEPTH_8U);
    // Rows are copied one at a time because widthStep may be larger than w. The caller releases
    // the returned image.
    for (int32_t y = 0; y < h; ++y) std::memcpy(img->imageData + y * img->widthStep, px.data() + y * w, w);
    return img;
}

uint8_t At(const ST_Image* img, int32_t x, int32_t y) { return img->imageData[y * img->widthStep + x]; }

TEST(Lomo, SingleLevelMapsTo128) {
    ST_Image* src = Make(6, 5, std::vector<uint8_t>(30, 90));
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvLomoU8Image(src, &dst, 0.2f, 0, 0), 0);
    ASSERT_NE(dst, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(At(dst, x, y), 128);
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(Lomo, CurveIsMonotoneAndScaleSharpens) {
    std::vector<uint8_t> px(16 * 16);
    for (int i = 0; i < 256; ++i) px[i] = (uint8_t)i;
    ST_Image* src = Make(16, 16, px);
    ST_Image *soft = nullptr, *sharp = nullptr;
    ASSERT_EQ(ZvLomoU8Image(src, &soft, 0.5f, 0, 0), 0);
    ASSERT_EQ(ZvLomoU8Image(src, &sharp, 0.05f, 0, 0), 0);
    // The flat index needs widthStep to equal the width of 16, so that imageData[i] is the output
    // for level i.
    for (int i = 1; i < 256; ++i) EXPECT_GE(soft->imageData[i], soft->imageData[i - 1]);
    // g = 128 (rounded mean of 0..255): the sharp curve is nearer a step.
    EXPECT_LT(sharp->imageData[60], soft->imageData[60]);
    EXPECT_GT(sharp->imageData[200], soft->imageData[200]);
    ZvReleaseImage(&soft);
    ZvReleaseImage(&sharp);
    ZvReleaseImage(&src);
}

TEST(Lomo, RobustRangeIgnoresSaturationButStillMapsIt) {
    std::vector<uint8_t> px(10 * 10, 100);
    // Twenty pixels at 255, thirty at 60 and fifty at 100. The first pixel is saturated and the
    // last holds 100, so equal outputs show the clamp to hi.
    for (int i = 0; i < 50; ++i) px[i] = (uint8_t)(i < 20 ? 255 : 60);
    ST_Image* src = Make(10, 10, px);
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvLomoU8Image(src, &dst, 0.2f, 0, 1), 0);
    // hi = 100, so 255 takes table[100].
    EXPECT_EQ(At(dst, 0, 0), At(dst, 9, 9));
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(Lomo, V1LinearWhenTheDarkTenthIsBright) {
    std::vector<uint8_t> px(10 * 10);
    for (int i = 0; i < 100; ++i) px[i] = (uint8_t)(100 + i);
    ST_Image* src = Make(10, 10, px);
    ST_Image* dst = nullptr;
    // Ten of the 100 pixels are cut at each end: 100..109 puts lo at 109, and 190..199 puts hi at
    // 190, so L = 190 - 109 + 1 = 82. The table is indexed by the level itself, hence 109 / 82 *
    // 256 = 340 for lo.
    ASSERT_EQ(ZvLomoU8Image_v1(src, &dst, 0.2f, 0, 1), 0);
    // t = 10: lo = 109, hi = 190, L = 82; linear table k / L * 256.
    EXPECT_EQ(At(dst, 0, 0), 0);                       // below lo
    EXPECT_EQ(At(dst, 9, 0), 255);                     // 109: 340 clamps
    EXPECT_EQ(At(dst, 9, 9), 255);                     // above hi: table[hi]
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(Lomo, V2ExcludesASaturatedPeakButCoversEveryLevel) {
    std::vector<uint8_t> px(20 * 20);
    // Level 250 holds 150 of the 400 pixels, while the levels 50..149 hold two or three each.
    for (int i = 0; i < 400; ++i) px[i] = i < 150 ? 250 : (uint8_t)(50 + i % 100);
    ST_Image* src = Make(20, 20, px);
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvLomoU8Image_v2(src, &dst, 0.2f, 0), 0);
    EXPECT_GT(At(dst, 0, 0), 220);  // the peak level maps high on the curve
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(Lomo, BlurFeedsOnlyTheStatistics) {
    std::vector<uint8_t> px(9 * 9, 40);
    // The bright pixel is the centre of the 9 x 9 image. A 3 x 3 mean there gives (8 * 40 + 200) /
    // 9 = 57.
    px[40] = 200;
    ST_Image* src = Make(9, 9, px);
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvLomoU8Image(src, &dst, 0.2f, 1, 0), 0);
    // Blurred levels span 40..57; the bright input pixel maps above hi.
    EXPECT_GE(At(dst, 4, 4), At(dst, 3, 4));
    ZvReleaseImage(&dst);
    // The output's header and pixels, the padded block, the column sums:
    // any of them short is a plain failure.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        ST_Image* out = nullptr;
        EXPECT_EQ(ZvLomoU8Image(src, &out, 0.2f, 1, 0), k < 0 ? 0 : -1) << k;
        ZvReleaseImage(&out);
    });
    // An exact count, so a new allocation in this path has to be added here.
    EXPECT_EQ(walked, 4);
    ZvReleaseImage(&src);
}

TEST(Lomo, ErrorsAndMessages) {
    zvtest::LogCapture cap;
    ST_Image* dst = nullptr;
    EXPECT_EQ(ZvLomoU8Image(nullptr, &dst, 0.2f, 0, 0), -1);
    EXPECT_EQ(dst, nullptr);
    ST_Image* src = Make(6, 5, std::vector<uint8_t>(30, 90));
    ST_Size other{4, 6};
    ST_Image* wrong = ZvCreateImage(&other, DEPTH_8U);
    // Height 4 against the source's 5 is enough for a refusal. Both messages checked below name
    // ZvLomoU8Image, although this one comes from the _v2 call.
    EXPECT_EQ(ZvLomoU8Image_v2(src, &wrong, 0.2f, 0), -2);
    const auto& lines = zvtest::CapturedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "zorvanite-lib:ZvLomoU8Image.........input image is not reliable\n");
    EXPECT_EQ(lines[1], "zorvanite-lib:ZvLomoU8Image.........size not reliable\n");
    ZvReleaseImage(&wrong);
    ZvReleaseImage(&src);
}

}  // namespace
