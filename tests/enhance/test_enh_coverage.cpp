/*
 * Tests a yes-or-no comparison of two images by correlation around the centre, and the share of an
 * image that an affine map keeps inside the frame. Random textures are compared with exact,
 * inverted or flat partners, so the expected correlation is known in advance.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "enhance/zv_enh_coverage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Texture(int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(rows * cols);
    for (auto& x : v) x = uint8_t(rng() % 256);
    return v;
}

TEST(Coverage, CorrelationCases) {
    const int n = 96;
    const Bytes p = Texture(n, n, 1);
    Bytes neg(p.size());
    for (size_t i = 0; i < p.size(); ++i) neg[i] = uint8_t(255 - p[i]);
    const Bytes flat(p.size(), 80);
    EXPECT_EQ(ZvCoverArea(p.data(), p.data(), n, n, 0.999f), 1);
    EXPECT_EQ(ZvCoverArea(p.data(), neg.data(), n, n, -0.999f), 0);  // k = -1
    EXPECT_EQ(ZvCoverArea(flat.data(), p.data(), n, n, -0.5f), 1);   // k = 0
    // A correlation of 0 is not above a threshold of 0, so the comparison is strict. The order of
    // the images matters too: a flat first image gives 0, a flat second one gives 1.
    EXPECT_EQ(ZvCoverArea(flat.data(), p.data(), n, n, 0.0f), 0);
    EXPECT_EQ(ZvCoverArea(p.data(), flat.data(), n, n, 0.999f), 1);  // k = 1
    EXPECT_EQ(ZvCoverArea(flat.data(), flat.data(), n, n, 0.999f), 1);
    EXPECT_EQ(ZvCoverArea(nullptr, p.data(), n, n, 0.5f), -1);
}

TEST(Coverage, WindowSizes) {
    // The second image differs from the first only at Chebyshev distance d
    // from the centre: a window of half size t sees it only when d <= t.
    struct Case { int size, t; };
    for (const Case c : {Case{96, 4}, Case{97, 5}, Case{8, 3}, Case{11, 5}}) {
        const Bytes p = Texture(c.size, c.size, c.size);
        const int cy = c.size / 2;
        for (int d : {c.t, c.t + 1}) {
            if (cy + d >= c.size) continue;
            Bytes q = p;
            // 255 - p differs from p for every byte, as 255 is odd, so each pixel of this row
            // segment really changes.
            for (int x = cy - d; x <= cy + d; ++x) q[(cy + d) * c.size + x] = uint8_t(255 - p[(cy + d) * c.size + x]);
            EXPECT_EQ(ZvCoverArea(p.data(), q.data(), c.size, c.size, 0.9999f), d == c.t ? 0 : 1)
                << c.size << " " << d;
        }
    }
}

TEST(Coverage, AffineShare) {
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(ZvAffineCoverage(identity, 30, 40), 1.0f);
    // A shift of 20 along the 40 columns keeps half of them; against the 30 rows it would keep a
    // third, so this also fixes the order of the two sizes.
    const float half[6] = {1, 0, 20, 0, 1, 0};
    EXPECT_EQ(ZvAffineCoverage(half, 30, 40), 0.5f);
    const float away[6] = {1, 0, 0, 0, 1, -100};
    EXPECT_EQ(ZvAffineCoverage(away, 30, 40), 0.0f);
    EXPECT_EQ(ZvAffineCoverage(nullptr, 30, 40), -1.0f);
}

}  // namespace
