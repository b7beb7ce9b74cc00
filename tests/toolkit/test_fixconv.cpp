/*
 * Pins down the arithmetic of an integer arctangent and of convolutions whose float kernels become
 * 16.16 fixed-point taps. Each tap is truncated, the products are summed, half a unit is added
 * away from zero, and the sum is shifted right by 16; byte output is then clamped. The expected
 * values follow these steps exactly, including results that differ from real arithmetic. Image and
 * kernel sizes are passed width first, and borders mirror with the edge pixel repeated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/zv_fixconv.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::vector<float> kIdentity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<float> kMean(9, 0.11111111f);

TEST(FixConv, CordicAngles) {
    struct Case { int32_t y, x, deg; };
    // Results are whole degrees, and small inputs are coarse: (4, 3) gives 50 where the true angle
    // is 53.13. The origin gives 180, not 0.
    for (const Case c : {Case{1, 1, 45}, Case{1, -1, 135}, Case{-1, -1, -135}, Case{0, -5, 180}, Case{0, 0, 180},
                         Case{5, 0, 90}, Case{-5, 0, -90}, Case{-1, -1000, -180}, Case{4, 3, 50}, Case{3, 4, 32},
                         Case{0, 7, 0}})
        EXPECT_EQ(ZvCordicAtan2(c.y, c.x), c.deg) << c.y << "," << c.x;
    // Large inputs come close to the true angle, and extreme ones do not overflow.
    EXPECT_NEAR(ZvCordicAtan2(100000, 173205), 30, 1);
    // INT32_MIN has no positive counterpart in 32 bits, so taking its magnitude in int32_t would
    // overflow.
    EXPECT_NEAR(ZvCordicAtan2(INT32_MIN, INT32_MIN), -135, 1);
    EXPECT_NEAR(ZvCordicAtan2(INT32_MAX, -INT32_MAX), 135, 1);
}

TEST(FixConv, MeanKernelBecomes7281PerTap) {
    // (9 * 7281 * v + 32768) >> 16 for constant images.
    for (uint8_t v : {uint8_t{1}, uint8_t{100}, uint8_t{255}}) {
        const Bytes img(5 * 4, v);
        Bytes out(img.size());
        ASSERT_EQ(ZvConvole(img.data(), 5, 4, kMean.data(), 3, 3, out.data()), 0);
        // The taps sum to 9 * 7281 = 65529, 7 short of one. For 255 the shortfall is 255 * 7 =
        // 1785, well under the 32768 rounding term, so the constant survives.
        const int32_t expect = static_cast<int32_t>((9LL * 7281 * v + 32768) >> 16);
        EXPECT_EQ(out, Bytes(img.size(), static_cast<uint8_t>(expect))) << int(v);
    }
    EXPECT_EQ(static_cast<int32_t>(0.11111111f * 65536.0f), 7281);
    const Bytes c255(9, 255);
    Bytes o(9);
    ASSERT_EQ(ZvConvole(c255.data(), 3, 3, kMean.data(), 3, 3, o.data()), 0);
    EXPECT_EQ(o[4], 255);
}

TEST(FixConv, IdentityAndKernelShapes) {
    Bytes img(6 * 5);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 9);
    img[0] = 0;
    Bytes out(img.size());
    // The zero pixel matters here: a sum of 0 becomes -1 before clamping, and only the 8-bit clamp
    // brings it back to 0.
    ASSERT_EQ(ZvConvole(img.data(), 6, 5, kIdentity.data(), 3, 3, out.data()), 0);
    EXPECT_EQ(out, img);
    // In place.
    Bytes inPlace = img;
    ASSERT_EQ(ZvConvole(inPlace.data(), 6, 5, kMean.data(), 3, 3, inPlace.data()), 0);
    ASSERT_EQ(ZvConvole(img.data(), 6, 5, kMean.data(), 3, 3, out.data()), 0);
    EXPECT_EQ(inPlace, out);

    const std::vector<float> k6(6, 1.0f / 6.0f), k4(4, 0.25f), one = {1.0f};
    EXPECT_EQ(ZvConvole(img.data(), 6, 5, k6.data(), 3, 2, out.data()), 0);
    EXPECT_EQ(ZvConvole(img.data(), 6, 5, k6.data(), 2, 3, out.data()), 0);
    Bytes untouched(img.size(), 7);
    // Six taps pass in either orientation, but a 2 x 2 kernel is refused before any output is
    // written.
    EXPECT_EQ(ZvConvole(img.data(), 6, 5, k4.data(), 2, 2, untouched.data()), -1);
    EXPECT_EQ(untouched, Bytes(img.size(), 7));
    ASSERT_EQ(ZvConvole(img.data(), 6, 5, one.data(), 1, 1, out.data()), 0);
    EXPECT_EQ(out, img);
    std::vector<int32_t> o32(img.size());
    // ZvConvole accepts a single tap, while both variants with 32-bit output refuse it.
    EXPECT_EQ(ZvConvole_8u32s(img.data(), 6, 5, one.data(), 1, 1, o32.data()), -1);
    std::vector<int32_t> s32(img.begin(), img.end());
    EXPECT_EQ(ZvConvole_s32(s32.data(), 6, 5, one.data(), 1, 1, o32.data()), -1);
    EXPECT_EQ(ZvConvole_s32(s32.data(), 6, 5, k4.data(), 2, 2, o32.data()), -1);

    // Even width: the window spans x - 1 .. x (one more column on the left).
    const std::vector<float> left = {1.0f, 0.0f};
    const Bytes ramp = {10, 20, 30, 40};
    Bytes shifted(4);
    // The first tap weights the left column, so the kernel is not flipped and each output takes
    // its left neighbour: out[2] is 20.
    ASSERT_EQ(ZvConvole(ramp.data(), 4, 1, left.data(), 2, 1, shifted.data()), 0);
    EXPECT_EQ(shifted, (Bytes{10, 10, 20, 30}));  // column -1 mirrors column 0

    // A kernel wider than the mirror allows is refused.
    const std::vector<float> wide(11, 0.1f);
    // Width 11 reaches 5 columns to the left, and column -5 mirrors to column 4, past the last
    // column, 3.
    EXPECT_EQ(ZvConvole(ramp.data(), 4, 1, wide.data(), 11, 1, shifted.data()), -1);
    EXPECT_EQ(ZvConvole(ramp.data(), 4, 1, nullptr, 1, 1, shifted.data()), -1);
    const std::vector<float> huge = {40000.0f};
    // 40000 * 65536 = 2621440000 exceeds INT32_MAX, so the tap cannot be held in 32 bits.
    EXPECT_EQ(ZvConvole(ramp.data(), 4, 1, huge.data(), 1, 1, shifted.data()), -1);
}

TEST(FixConv, RoundingAwayFromZeroAndClamps) {
    // A kernel summing to -1.5 over a constant 1: -2 unclamped, 0 in 8 bits.
    const std::vector<float> k = {-0.5f, -0.5f, -0.5f};
    const Bytes ones(4 * 3, 1);
    std::vector<int32_t> o32(ones.size());
    // Three taps of -32768 sum to -98304; subtracting 32768 gives -131072, and the shift yields
    // exactly -2.
    ASSERT_EQ(ZvConvole_8u32s(ones.data(), 4, 3, k.data(), 3, 1, o32.data()), 0);
    EXPECT_EQ(o32, std::vector<int32_t>(ones.size(), -2));
    Bytes o8(ones.size(), 9);
    ASSERT_EQ(ZvConvole(ones.data(), 4, 3, k.data(), 3, 1, o8.data()), 0);
    EXPECT_EQ(o8, Bytes(ones.size(), 0));
    // +1.5 rounds to 2; a sum of exactly 0 gives -1 before any clamp.
    const std::vector<float> kp = {0.5f, 0.5f, 0.5f};
    ASSERT_EQ(ZvConvole_8u32s(ones.data(), 4, 3, kp.data(), 3, 1, o32.data()), 0);
    EXPECT_EQ(o32[5], 2);
    const Bytes zeros(4 * 3, 0);
    // Zero takes the negative branch: (0 - 32768) >> 16 is -1 because the shift rounds down.
    ASSERT_EQ(ZvConvole_8u32s(zeros.data(), 4, 3, kp.data(), 3, 1, o32.data()), 0);
    EXPECT_EQ(o32[5], -1);

    const std::vector<int32_t> neg(4 * 3, -100);
    std::vector<int32_t> on(neg.size());
    ASSERT_EQ(ZvConvole_s32(neg.data(), 4, 3, kMean.data(), 3, 3, on.data()), 0);
    // This is -6585668 >> 16 = -101, although +100 maps to 100: the half unit and the downward
    // shift both push negative sums away from zero.
    EXPECT_EQ(on[5], static_cast<int32_t>((9LL * 7281 * -100 - 32768) >> 16));

    const std::vector<uint16_t> thousand(4 * 4, 1000);
    std::vector<uint16_t> o16(thousand.size());
    // The output type is 16 bits wide, yet results are still clamped to 255. The two numbers after
    // the kernel differ between this call and the next, and both expect the plain identity result.
    ASSERT_EQ(ZvConvole3x3_16u(thousand.data(), 4, 4, kIdentity.data(), 123, -7, o16.data()), 0);
    EXPECT_EQ(o16, std::vector<uint16_t>(thousand.size(), 255));
    const std::vector<uint16_t> small(4 * 4, 37);
    ASSERT_EQ(ZvConvole3x3_16u(small.data(), 4, 4, kIdentity.data(), 0, 0, o16.data()), 0);
    EXPECT_EQ(o16, small);
}

}  // namespace
