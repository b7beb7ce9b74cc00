/*
 * Tests 3 x 3 rigid transforms that carry their angle in a tenth element: packing them into small
 * integers and back, composing, inverting, and mapping the mask pixels of one template onto
 * another. The matrix tests build their inputs with one helper and compare elements directly. The
 * overlap tests use a fixture that shrinks the shared sensor frame to 8 x 4 pixels, so that
 * expected counts can be worked out by hand. Their flags hold one entry per source pixel and carry
 * coverage from one call to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/zv_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/match/zv_transform.h"

namespace {

ST_HMatrix Rigid(float a, float tx, float ty) {
    ST_HMatrix h;
    const float c = std::cos(a), s = std::sin(a);
    // Row-major, with the angle repeated in m[9]; a test that overwrites m[9] alone leaves the
    // rotation part as it was.
    const float v[10] = {c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f, a};
    for (int i = 0; i < 10; ++i) h.m[i] = v[i];
    return h;
}

TEST(PackTransform, TruncatesTowardZero) {
    ST_HMatrix h = Rigid(0.1f, 3.9f, -2.7f);
    ST_PackedTransform p;
    ZvPackTransform(&h, &p);
    EXPECT_EQ(p.dx, 3);
    EXPECT_EQ(p.dy, -2);
    // The angle is stored in steps of 1/8192 radian: 0.1 * 8192 = 819.2, cut to 819. Unpacking
    // gives 819 / 8192 = 0.0999755859375, and the sines and cosines are rebuilt from that value,
    // not from 0.1.
    EXPECT_EQ(p.angle, 819);

    ST_HMatrix u;
    ZvUnpackTransform(&u, &p);
    EXPECT_EQ(u.m[9], 0.0999755859375f);
    EXPECT_EQ(u.m[2], 3.0f);
    EXPECT_EQ(u.m[5], -2.0f);
    EXPECT_EQ(u.m[0], std::cos(0.0999755859375f));
    EXPECT_EQ(u.m[1], -std::sin(0.0999755859375f));
    EXPECT_EQ(u.m[3], std::sin(0.0999755859375f));
    EXPECT_EQ(u.m[6], 0.0f);
    EXPECT_EQ(u.m[7], 0.0f);
    EXPECT_EQ(u.m[8], 1.0f);
}

TEST(PackTransform, OutOfRangeValuesSaturateKeepingTheirSign) {
    struct Case {
        float tx, ty, a;
        int dx, dy, angle;
    } cases[] = {
        {127.9f, -128.9f, 3.9f, 127, -128, 31948},
        {128.0f, -129.0f, 4.0f, 127, -128, 32767},
        {200.0f, -300.0f, -5.0f, 127, -128, -32768},
        {1e30f, -1e30f, 1e30f, 127, -128, 32767},
        {NAN, INFINITY, -INFINITY, 0, 127, -32768},
    };
    for (const auto& c : cases) {
        ST_HMatrix h = Rigid(0.0f, c.tx, c.ty);
        h.m[9] = c.a;
        ST_PackedTransform p;
        ZvPackTransform(&h, &p);
        EXPECT_EQ(p.dx, c.dx) << c.tx;
        EXPECT_EQ(p.dy, c.dy) << c.ty;
        EXPECT_EQ(p.angle, c.angle) << c.a;
    }
}

TEST(ComposeHMatrix, WrapsAngleAndMultipliesSecondAfterFirst) {
    ST_HMatrix a = Rigid(3.0f, 0.0f, 0.0f);
    ST_HMatrix out;
    ZvComposeHMatrix(&out, &a, &a);
    // The angles add to 6, which is beyond pi, so one full turn is taken off: about -0.283. The
    // matrix elements are unaffected by the wrap.
    EXPECT_FLOAT_EQ(out.m[9], 6.0f - 2.0f * 3.1415927f);
    EXPECT_NEAR(out.m[0], std::cos(6.0f), 1e-6f);
    EXPECT_NEAR(out.m[3], std::sin(6.0f), 1e-6f);
    EXPECT_EQ(out.m[8], 1.0f);

    ST_HMatrix neg = Rigid(-3.0f, 0.0f, 0.0f);
    ZvComposeHMatrix(&out, &neg, &neg);
    EXPECT_FLOAT_EQ(out.m[9], -6.0f + 2.0f * 3.1415927f);

    // Translation first, then rotation by 90 degrees: (1, 0) -> (0, 1).
    ST_HMatrix t = Rigid(0.0f, 1.0f, 0.0f);
    ST_HMatrix r = Rigid(1.5707964f, 0.0f, 0.0f);
    // The second argument is applied first and the third after it; in the other order the
    // translation would stay (1, 0).
    ZvComposeHMatrix(&out, &t, &r);
    EXPECT_NEAR(out.m[2], 0.0f, 1e-6f);
    EXPECT_NEAR(out.m[5], 1.0f, 1e-6f);
}

TEST(ComposeHMatrix, IdentityLeavesOtherUnchangedAndNullIsIgnored) {
    ST_HMatrix id = Rigid(0.0f, 0.0f, 0.0f);
    ST_HMatrix h = Rigid(0.7f, 12.5f, -3.25f);
    ST_HMatrix out;
    ZvComposeHMatrix(&out, &h, &id);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out.m[i], h.m[i]) << i;
    ZvComposeHMatrix(&out, &id, &h);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out.m[i], h.m[i]) << i;
    // In place.
    ST_HMatrix inplace = h;
    // The output is also an input here, so the product must not overwrite elements that are still
    // to be read.
    ZvComposeHMatrix(&inplace, &inplace, &id);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(inplace.m[i], h.m[i]) << i;

    ST_HMatrix untouched = id;
    ZvComposeHMatrix(&untouched, nullptr, &h);
    ZvComposeHMatrix(&untouched, &h, nullptr);
    ZvComposeHMatrix(nullptr, &h, &h);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(untouched.m[i], id.m[i]);
}

TEST(InvertHMatrix, ComposedWithOriginalGivesIdentity) {
    ST_HMatrix h = Rigid(0.4f, 7.0f, -11.0f);
    ST_HMatrix inv, out;
    ZvInvertHMatrix(&inv, &h);
    // The angle is negated exactly, which is why the composed angle below can be compared with 0
    // without a tolerance, unlike the matrix elements.
    EXPECT_EQ(inv.m[9], -0.4f);
    ZvComposeHMatrix(&out, &h, &inv);
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], id[i], 1e-5f) << i;
    EXPECT_EQ(out.m[9], 0.0f);
}

class MaskOverlap : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset must come before the size is set, because it puts the shared frame size back
        // to its default.
        ZvResetSharedState();
        gSensorInfor.width = 8;
        gSensorInfor.height = 4;
        src = ZvCreateSubTemplate();
        dst = ZvCreateSubTemplate();
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
    }
    void TearDown() override {
        ZvDestroySubTemplate(src);
        ZvDestroySubTemplate(dst);
        ZvResetSharedState();
    }
    static void SetBit(ST_SubTemplate* t, int x, int y) {
        // Pixels are numbered row by row with the fixture's width of 8, lowest bit first: (1, 1)
        // is pixel 9, bit 1 of byte 1.
        const int n = y * 8 + x;
        t->templatePixValid[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    }
    ST_SubTemplate* src = nullptr;
    ST_SubTemplate* dst = nullptr;
};

TEST_F(MaskOverlap, NegativeColumnsAboveMinusOneAndAHalfTruncateToColumnZero) {
    SetBit(src, 0, 1);  // maps to -1.2 -> -0.7 -> column 0
    SetBit(src, 1, 1);  // maps to -0.2 -> 0.3 -> column 0
    SetBit(dst, 0, 1);
    const float H[6] = {1, 0, -1.2f, 0, 1, 0};
    std::vector<uint8_t> flags(32, 0);
    // The total starts at a wrong value to show that the call overwrites it, whereas fresh is
    // added to and so has to start at 0.
    int32_t fresh = 0, total = -5;
    ZvMarkMaskOverlap(dst, src, H, flags.data(), &fresh, &total);
    EXPECT_EQ(fresh, 2);
    EXPECT_EQ(total, 2);
    // Flags are indexed by source pixel, 8 and 9 here. Both land on the same target pixel, yet
    // each one counts.
    EXPECT_EQ(flags[8], 1);
    EXPECT_EQ(flags[9], 1);
}

TEST_F(MaskOverlap, SecondTargetCountsOnlyNewlyCoveredPixelsAsNew) {
    for (int x = 0; x < 4; ++x) SetBit(src, x, 0);
    SetBit(dst, 0, 0);
    SetBit(dst, 1, 0);
    const float H[6] = {1, 0, 0, 0, 1, 0};
    std::vector<uint8_t> flags(32, 0);
    int32_t fresh = 0, total = 0;
    // Source pixels 0 and 1 meet set target bits and are flagged; 2 and 3 remain open for the next
    // target.
    ZvMarkMaskOverlap(dst, src, H, flags.data(), &fresh, &total);
    EXPECT_EQ(fresh, 2);
    EXPECT_EQ(total, 2);

    ST_SubTemplate* other = ZvCreateSubTemplate();
    ASSERT_NE(other, nullptr);
    SetBit(other, 1, 0);
    SetBit(other, 2, 0);
    ZvMarkMaskOverlap(other, src, H, flags.data(), &fresh, &total);
    EXPECT_EQ(fresh, 3);  // only pixel 2 is new
    EXPECT_EQ(total, 2);  // the total counts this call alone
    ZvMarkMaskOverlap(other, src, H, flags.data(), nullptr, nullptr);
    ZvDestroySubTemplate(other);
}

TEST_F(MaskOverlap, PixelsMappedOutsideTheFrameOrFarAwayAreSkipped) {
    for (int n = 0; n < 4; ++n) src->templatePixValid[n] = 0xFF;
    for (int n = 0; n < 4; ++n) dst->templatePixValid[n] = 0xFF;
    std::vector<uint8_t> flags(32, 0);
    int32_t fresh = 0, total = 0;
    // Column 1 maps to 7, the last one; column 2 maps to 8 and drops out.
    const float shift[6] = {1, 0, 6.0f, 0, 1, 0};  // columns 0..1 stay inside
    ZvMarkMaskOverlap(dst, src, shift, flags.data(), &fresh, &total);
    EXPECT_EQ(total, 2 * 4);
    // 65536 + column would wrap to the column in 16 bits; it must not count.
    std::fill(flags.begin(), flags.end(), 0);
    const float far[6] = {1, 0, 65536.0f, 0, 1, 0};
    ZvMarkMaskOverlap(dst, src, far, flags.data(), &fresh, &total);
    EXPECT_EQ(total, 0);
    // NaN times 0 is still NaN, so every mapped column is NaN and has no valid integer value to
    // index with.
    const float nan[6] = {NAN, 0, 0, 0, 1, 0};
    ZvMarkMaskOverlap(dst, src, nan, flags.data(), nullptr, &total);
    EXPECT_EQ(total, 0);
}

}  // namespace
