/*
 * Checks contrast equalisation and stretching to 8 bits. The local equaliser is compared with a
 * brute-force rank count over the same window, and then with small images whose ranks can be
 * worked out by hand. Its row mirroring, the global equaliser and the two stretch functions follow
 * with values worked out directly. The functions without a return code are judged by what they
 * leave in the output buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "toolkit/zv_histeq.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pseudo-random bytes fixed by the seed; the cast keeps bits 16 to 23 of the state.
Bytes Pattern(int H, int W, uint32_t seed) {
    Bytes v(static_cast<size_t>(H) * W);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// Direct rank over the 55 x 3 window, rows mirrored with the edge repeated.
Bytes LocalRankReference(const Bytes& src, int H, int W) {
    // Row -1 maps to 0 and row H to H - 1. It folds once, so H has to be at least 27 for a window
    // reaching 27 rows out.
    auto mirror = [&](int y) { return y < 0 ? -y - 1 : (y >= H ? 2 * H - 1 - y : y); };
    Bytes out(src.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t c = src[y * W + x];
            int count = 0, below = 0;
            for (int dx = -1; dx <= 1; ++dx) {
                // Columns outside the image are left out rather than mirrored, so an edge column
                // counts 110 values, an inner one 165 and a single-column image 55.
                if (x + dx < 0 || x + dx >= W) continue;
                for (int dy = -27; dy <= 27; ++dy) {
                    ++count;
                    // The comparison includes equal values, so the pixel counts itself and the
                    // rank is at least 1.
                    below += src[mirror(y + dy) * W + x + dx] <= c;
                }
            }
            // Integer division floors the scaled rank; a pixel that nothing in its window exceeds
            // gets exactly 255.
            out[y * W + x] = static_cast<uint8_t>(below * 255 / count);
        }
    return out;
}

TEST(LocalEqualize, MatchesRankReferenceAndIgnoresMask) {
    struct Case { int H, W; };
    // The sizes include the minimum height of 27 and widths of 1 and 2, where no column has both
    // neighbours.
    for (const Case c : {Case{30, 7}, Case{27, 1}, Case{40, 2}, Case{64, 5}}) {
        const Bytes src = Pattern(c.H, c.W, c.H * 7 + c.W);
        const Bytes want = LocalRankReference(src, c.H, c.W);
        Bytes out(src.size()), masked(src.size());
        ASSERT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, c.H, c.W, out.data()), 0);
        EXPECT_EQ(out, want) << c.H << "x" << c.W;
        const Bytes mask = Pattern(c.H, c.W, 99);
        ASSERT_EQ(curved_surface_img_localequalizehist_v2(src.data(), mask.data(), c.H, c.W, masked.data()), 0);
        // A random mask must give the same result as no mask at all.
        EXPECT_EQ(masked, want);
        Bytes inplace = src;
        ASSERT_EQ(curved_surface_img_localequalizehist_v2(inplace.data(), mask.data(), c.H, c.W, inplace.data()), 0);
        EXPECT_EQ(inplace, want);
    }
}

TEST(LocalEqualize, WorkedValues) {
    const int H = 60, W = 5;
    Bytes flat(H * W, 42), out(H * W);
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(flat.data(), flat.data(), H, W, out.data()), 0);
    // In a flat image all 165 values are at or below the pixel, and 165 * 255 / 165 is 255.
    EXPECT_EQ(out, Bytes(H * W, 255));

    // A unique darkest value inside: 1 of 165 at or below it.
    Bytes img(H * W, 100);
    img[30 * W + 2] = 10;
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(img.data(), nullptr, H, W, out.data()), 0);
    EXPECT_EQ(out[30 * W + 2], 255 / 165);

    // First column: 110 values; column 1 brighter than column 0 gives half.
    Bytes two(H * W, 200);
    for (int y = 0; y < H; ++y) two[y * W] = 50;
    ASSERT_EQ(curved_surface_img_localequalizehist_v2(two.data(), nullptr, H, W, out.data()), 0);
    // 55 of the 110 values are at or below 50, and 55 * 255 / 110 floors to 127.
    EXPECT_EQ(out[30 * W + 0], 127);
    EXPECT_EQ(out[30 * W + 1], 255);
}

TEST(LocalEqualize, RefusalsAndShortage) {
    Bytes src(27 * 3, 1), out(27 * 3, 0xCD);
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(nullptr, nullptr, 27, 3, out.data()), -1);
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 27, 3, nullptr), -1);
    // Fewer than 27 rows cannot be mirrored 27 rows deep.
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 26, 3, out.data()), -1);
    EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), nullptr, 27, 0, out.data()), -1);
    zvtest::LogCapture log;
    // Fails the first and then the second allocation.
    for (int32_t failing : {0, 1}) {
        // Cleared on each round, so a line logged by the first failure cannot satisfy the check
        // for the second.
        log.Clear();
        zvtest::AllocFault fault(failing);
        EXPECT_EQ(curved_surface_img_localequalizehist_v2(src.data(), src.data(), 27, 3, out.data()), -2);
        EXPECT_TRUE(log.Contains("zorvanite-lib:'curved_surface_img_localequalizehist_v2' malloc memory fail, ret = -2\n"));
    }
    EXPECT_EQ(out, Bytes(27 * 3, 0xCD));
}

TEST(LocalEqualize, MirrorRows) {
    const int H = 27, W = 2;
    Bytes src(H * W);
    // The 54 values are all different, so a misplaced row cannot go unnoticed.
    for (int i = 0; i < H * W; ++i) src[i] = static_cast<uint8_t>(i);
    // Room for 27 mirrored rows above and 27 below the image.
    Bytes m((H + 54) * W, 0xEE);
    ZvMirrorRows27_u8(src.data(), H, W, 0, 0, m.data());
    // The image itself starts at row 27 of the result.
    EXPECT_EQ(m[27 * W + 1], src[1]);
    EXPECT_EQ(m[26 * W], src[0]);          // row 26 - i holds row i
    EXPECT_EQ(m[0 * W + 1], src[26 * W + 1]);
    EXPECT_EQ(m[(H + 27) * W], src[(H - 1) * W]);  // row H + 27 + i holds row H - 1 - i
    // The last row is i = 26, which holds source row 27 - 1 - 26 = 0.
    EXPECT_EQ(m[(H + 53) * W + 1], src[1]);
}

TEST(EqualizeHist, WorkedValues) {
    Bytes sevens(12, 7), out(12);
    ZvEqualizeHist_8u(sevens.data(), 4, 3, out.data());
    EXPECT_EQ(out, Bytes(12, 255));
    Bytes halves = {0, 0, 0, 255, 255, 255};
    ZvEqualizeHist_8u(halves.data(), 3, 2, halves.data());
    // Half of the pixels are at or below 0, so 3 / 6 * 255 floors to 127; the call runs in place.
    EXPECT_EQ(halves, (Bytes{127, 127, 127, 255, 255, 255}));
    Bytes untouched(4, 9);
    // With a zero dimension nothing may be written.
    ZvEqualizeHist_8u(untouched.data(), 0, 4, untouched.data());
    EXPECT_EQ(untouched, Bytes(4, 9));
}

TEST(Stretch, FloatRange) {
    const std::vector<float> src = {-2.0f, 0.5f, 3.0f, 8.0f};
    Bytes out(4);
    ZvStretchToU8_32f(src.data(), 2, 2, 0.0f, 255.0f, out.data());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 63);  // 2.5 / 10 * 255 = 63.75
    // The maximum may come out as 254 when float rounding lands just under 255 and the fraction is
    // dropped.
    EXPECT_GE(out[3], 254);
    const std::vector<float> flat(6, 4.0f);
    Bytes f(6);
    ZvStretchToU8_32f(flat.data(), 2, 3, 17.0f, 200.0f, f.data());
    // A flat image has no range to divide by, so each pixel takes the lower bound, 17.
    EXPECT_EQ(f, Bytes(6, 17));
    // Out-of-byte results keep their low byte without undefined conversion.
    ZvStretchToU8_32f(src.data(), 1, 2, 0.0f, 1e12f, out.data());
    EXPECT_EQ(out[0], 0);
}

TEST(Stretch, Words) {
    const std::vector<uint16_t> src = {1000, 1500, 2000, 1000};
    Bytes out(4);
    ZvStretchToU8_16u(src.data(), 2, 2, 0, 0, out.data());
    EXPECT_EQ(out[0], 0);
    // 1500 lies halfway between 1000 and 2000, and 127.5 floors to 127.
    EXPECT_EQ(out[1], 127);
    EXPECT_GE(out[2], 254);
    const std::vector<uint16_t> flat(3, 9);
    ZvStretchToU8_16u(flat.data(), 1, 3, 0, 0, out.data());
    EXPECT_EQ(out[0], 0);

    // Every pixel of a large image is stretched, not only the first
    // (H x W mod 65536).
    const int H = 300, W = 250;
    std::vector<uint16_t> big(H * W, 0);
    big[0] = 100;
    Bytes res(H * W, 0xCD);
    ZvStretchToU8_16u(big.data(), H, W, 0, 0, res.data());
    EXPECT_EQ(res[0], 255);
    // Index 74999 lies far past that point, so a shortened loop would leave the 0xCD fill here.
    EXPECT_EQ(res[H * W - 1], 0);
}

}  // namespace
