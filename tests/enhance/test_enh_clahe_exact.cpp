// The equalisation against a plain, one-step-at-a-time implementation of
// the same definition (tile histograms, three-bin mean, clip with bin-by-bin
// redistribution, running-sum mapping, bilinear blend of the four nearest
// tile maps), on random sizes and contents, on every vector tier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_raw.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_border.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Cuts each bin to limit and hands the excess back in two stages: an equal share to every bin,
// then single counts until none are left or all bins are full. With limit 5 and bins {9, 4, 0, 0}
// the excess is 4 and the share 1, which gives {5, 5, 1, 1} with 1 left over; the second stage
// puts it in bin 2, so the result is {5, 5, 2, 1} and the total stays 13.
void RefClip(std::vector<uint32_t>& h, uint32_t limit) {
    const uint32_t bins = static_cast<uint32_t>(h.size());
    int64_t excess = 0;
    for (uint32_t b = 0; b < bins; ++b)
        if (h[b] > limit) excess += int64_t(h[b]) - limit;
    const int64_t incr = excess / bins;
    // Signed, because the share can be larger than the limit (a limit of 0, for instance). upper
    // is then negative and each bin is set to the limit.
    const int64_t upper = int64_t(limit) - incr;
    for (uint32_t b = 0; b < bins; ++b) {
        if (h[b] > limit) {
            h[b] = limit;
        } else if (int64_t(h[b]) > upper) {
            excess -= int64_t(limit) - h[b];
            h[b] = limit;
        } else {
            h[b] = uint32_t(h[b] + incr);
            excess -= incr;
        }
    }
    while (excess > 0) {
        // Without this test the loop would not end when bins * limit is below the total count; the
        // excess that finds no room is dropped.
        bool room = false;
        for (uint32_t b = 0; b < bins; ++b) room = room || h[b] < limit;
        if (!room) break;
        for (uint32_t start = 0; start < bins && excess > 0; ++start) {
            // Recomputed for each start, so a small rest is spread out: 3 counts over 256 bins go
            // in steps of 85. With more excess than bins the quotient is 0, and the lower bound of
            // 1 keeps b moving.
            const uint32_t step = std::max<uint32_t>(1u, uint32_t(bins / uint64_t(excess)));
            for (uint32_t b = start; b < bins && excess > 0; b += step)
                if (h[b] < limit) {
                    h[b] += 1;
                    excess -= 1;
                }
        }
    }
}

// The whole equalisation, in place, written as plainly as possible.
int32_t RefClahe(Bytes& img, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nx, uint32_t ny,
                 uint32_t bins, float clip) {
    // Written as a negation so that a NaN clip is refused too. The refusal comes before any write,
    // and the tests below rely on the image being unchanged after -1.
    if (nx < 2 || ny < 2 || width % nx != 0 || height % ny != 0 || !(clip < 1.0f)) return -1;
    if (bins == 0) bins = 256;
    const uint32_t tw = width / nx, th = height / ny, N = tw * th;
    const uint32_t m = uint32_t(std::ceil(float(N) / float(bins)));
    // For a 24x24 tile and 256 bins, N = 576, m = 3 and clip 0.04 adds round(22.92) = 23, so the
    // limit is 26. A strongly negative clip is held at -m - 1, and the limit then ends at 0.
    const float extra = std::max(std::round(float(N - m) * clip), -float(m) - 1.0f);
    const uint32_t limit = uint32_t(std::max<int64_t>(0, int64_t(m) + int64_t(extra)));
    uint8_t lut[256] = {};
    if (max >= min) {
        const uint32_t q = bins / (uint32_t(max - min) + 1u);
        // Levels outside min..max stay in bin 0. The byte cast wraps: 1000 bins over 50..60 give q
        // = 90, so level 53 goes to 270 - 256 = 14. With 128 bins over 0..255, q is 0 and all
        // levels share bin 0.
        for (uint32_t v = min; v <= max; ++v) lut[v] = uint8_t(q * (v - min));
    }
    std::vector<std::vector<uint32_t>> maps(size_t(nx) * ny, std::vector<uint32_t>(bins, 0));
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t k = 0; k < nx; ++k) {
            std::vector<uint32_t>& h = maps[j * nx + k];
            for (uint32_t y = 0; y < th; ++y)
                for (uint32_t x = 0; x < tw; ++x) {
                    const uint8_t b = lut[img[(j * th + y) * width + k * tw + x]];
                    if (b < bins) h[b] += 1;
                }
            const uint32_t sb = std::min<uint32_t>(bins, 256);
            if (sb >= 3) {
                // The means need the unsmoothed neighbours, hence the copy. The first and last
                // smoothed bins keep their counts, so the total can change: 5 counts in bin 0
                // alone become 5 and 2.
                const std::vector<uint32_t> c(h.begin(), h.begin() + sb);
                for (uint32_t b = 1; b + 1 < sb; ++b)
                    h[b] = uint32_t(std::round(float(int64_t(c[b - 1]) + c[b] + c[b + 1]) * 0.33333334f));
            }
            RefClip(h, limit);
            const float scale = float(max - min) / float(N);
            uint32_t s = 0;
            for (uint32_t b = 0; b < bins; ++b) {
                s += h[b];
                // From here on h holds the tile's level map instead of its histogram. Smoothing
                // can push the running sum past N, so the result is capped at max.
                const float v = std::round(float(min) + float(s) * scale);
                h[b] = std::min(uint32_t(max), uint32_t(std::max(0.0f, v)));
            }
        }
    uint32_t top = 0;
    for (uint32_t i = 0; i <= ny; ++i) {
        // Blending runs over (nx + 1) * (ny + 1) cells. Those on the rim are half a tile in size
        // and use the same tile twice, or four times in a corner. Halves round down: two tiles of
        // height 5 give cells of 2, 5 and 2 rows, so row 9 keeps its input value.
        const uint32_t subH = (i == 0 || i == ny) ? th / 2 : th;
        const uint32_t up = i == 0 ? 0 : (i == ny ? ny - 1 : i - 1), down = i == 0 ? 0 : (i == ny ? ny - 1 : i);
        uint32_t left = 0;
        for (uint32_t jx = 0; jx <= nx; ++jx) {
            const uint32_t subW = (jx == 0 || jx == nx) ? tw / 2 : tw;
            const uint32_t l = jx == 0 ? 0 : (jx == nx ? nx - 1 : jx - 1), r = jx == 0 ? 0 : (jx == nx ? nx - 1 : jx);
            const std::vector<uint32_t>&LU = maps[up * nx + l], &RU = maps[up * nx + r], &LB = maps[down * nx + l],
                                  &RB = maps[down * nx + r];
            // Tiles one pixel wide or high give rim cells of size 0; the quotient is then
            // infinite, but the loops below do not run.
            const float recip = 1.0f / float(subW * subH);
            for (uint32_t y = 0; y < subH; ++y)
                for (uint32_t x = 0; x < subW; ++x) {
                    uint8_t& p = img[(top + y) * width + left + x];
                    const uint8_t b = lut[p];
                    // The four weights add up to subW * subH, which recip divides out. In a 4x1
                    // cell at x = 1, maps of 100 and 200 give (3 * 100 + 200) / 4 = 125.
                    const uint32_t v =
                        (subH - y) * ((subW - x) * LU[b] + x * RU[b]) + y * ((subW - x) * LB[b] + x * RB[b]);
                    p = uint8_t(std::round(float(v) * recip));
                }
            left += subW;
        }
        top += subH;
    }
    return 0;
}

// Test images of several kinds: noise, ridges, flat patches (large
// redistributions), a narrow range of levels and mixtures of those.
Bytes Content(uint32_t w, uint32_t h, int kind, std::mt19937& rng) {
    Bytes img(size_t(w) * h);
    const uint32_t base = rng() % 256, span = 1 + rng() % 40;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = 0;
            switch (kind) {
                case 0: v = rng() % 256; break;
                case 1: v = uint32_t(128 + 100 * std::sin(0.7 * x + 0.4 * y) + rng() % 21); break;
                case 2: v = ((x / 7 + y / 5) % 3 == 0) ? rng() % 256 : base; break;
                case 3: v = base + rng() % span; break;
                // A ramp from 0 at the left to 255 at the right; the lower bound of 1 avoids a
                // division by zero for images one pixel wide.
                default: v = (x * 255) / std::max(1u, w - 1); break;
            }
            img[size_t(y) * w + x] = uint8_t(std::min(255u, v));
        }
    return img;
}

class ClaheExact : public ::testing::Test {
protected:
    const zvtest::BaselineTierScope tiers_;
};

TEST_F(ClaheExact, MatchesThePlainDefinitionOnEveryTier) {
    std::mt19937 rng(27);
    struct Params { uint8_t min, max; uint32_t bins; float clip; };
    // The unusual sets: clip -3 gives a limit of 0, 128 bins put all levels in one bin, 0 bins
    // stand for 256, and 9..9 maps every blended pixel to 9. As there are ten sets and five kinds
    // of content, a set meets the same kind each time it comes up.
    const Params params[] = {{0, 255, 256, 0.04f}, {0, 255, 256, 0.0f},  {0, 255, 256, 0.5f},  {0, 255, 256, -3.0f},
                             {0, 255, 256, 0.9f},  {20, 200, 256, 0.1f}, {0, 255, 128, 0.04f}, {50, 60, 1000, 0.2f},
                             {0, 255, 0, 0.01f},   {9, 9, 256, 0.3f}};
    for (int round = 0; round < 120; ++round) {
        const uint32_t nx = 2 + rng() % 13, ny = 2 + rng() % 13;
        // Tiles of 1 to 24 pixels a side, odd sides included (uncovered
        // last rows and columns).
        const uint32_t tw = 1 + rng() % 24, th = 1 + rng() % 24;
        const uint32_t w = nx * tw, h = ny * th;
        const Params p = params[round % (sizeof(params) / sizeof(params[0]))];
        const Bytes img = Content(w, h, round % 5, rng);
        Bytes want = img;
        ASSERT_EQ(RefClahe(want, w, h, p.min, p.max, nx, ny, p.bins, p.clip), 0);
        for (int32_t level = 0; level <= 2; ++level) {
            zvsimd::SetWideLevel(level);
            Bytes got = img;
            ASSERT_EQ(ZvImgClahe(got.data(), w, h, p.min, p.max, nx, ny, p.bins, p.clip), 0);
            ASSERT_EQ(got, want) << "round " << round << " tier " << level << " " << w << "x" << h << " tiles " << nx
                                 << "x" << ny;
        }
    }
}

TEST_F(ClaheExact, MirroredTwelveTilesMatchesPadEqualiseCrop) {
    std::mt19937 rng(12);
    for (int round = 0; round < 60; ++round) {
        // Some images narrower or lower than the border.
        const int32_t w = 1 + int32_t(rng() % (round % 4 == 0 ? 12 : 300));
        const uint32_t h = 1 + rng() % 300;
        const float clip = round % 3 == 0 ? 0.04f : float(rng() % 100) / 100.0f;
        const Bytes img = Content(uint32_t(w), h, round % 5, rng);
        // The border follows from the height alone. For h = 100 it is 12 - 2 = 10 and H = 120, ten
        // rows per tile; an odd h leaves H odd, which the reference refuses. W gets the same
        // border and may fail to divide by 12 as well.
        const uint32_t p = 12u - ((h % 24u) >> 1);
        const uint32_t W = uint32_t(w) + 2 * p, H = h + 2 * p;
        // The border mirrors with the edge repeated, folded as often as the
        // border needs (images narrower than the border included).
        auto fold = [](int32_t i, int32_t n) {
            while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
            // With n = 3, index -4 becomes 3 and then 2, so one reflection is not enough for small
            // images.
            return i;
        };
        Bytes padded(size_t(W) * H);
        for (int32_t y = 0; y < int32_t(H); ++y)
            for (int32_t x = 0; x < int32_t(W); ++x)
                padded[size_t(y) * W + x] = img[size_t(fold(y - int32_t(p), int32_t(h))) * w + fold(x - int32_t(p), w)];
        Bytes plane(padded.size());
        // This comparison has to come before the reference runs, because that equalises padded in
        // place.
        ASSERT_EQ(ZvPadReflectInto_u8(img.data(), uint16_t(w), uint16_t(h), uint16_t(p), plane.data()), 0);
        ASSERT_EQ(plane, padded) << w << "x" << h;
        Bytes want = img;
        const bool taken = RefClahe(padded, W, H, 0, 255, 12, 12, 256, clip) == 0;
        if (taken)
            for (uint32_t y = 0; y < h; ++y) std::memcpy(&want[y * w], &padded[(y + p) * W + p], size_t(w));
        for (int32_t level = 0; level <= 2; ++level) {
            zvsimd::SetWideLevel(level);
            Bytes got = img;
            ASSERT_EQ(ZvImgClaheMirror12(got.data(), w, h, clip), taken ? 0 : -4) << w << "x" << h;
            ASSERT_EQ(got, want) << "round " << round << " tier " << level << " " << w << "x" << h;
        }
    }
}

TEST_F(ClaheExact, PaddedTilingMatchesMirrorEqualiseCrop) {
    // Borders that make the sides divide by the tile counts (an even number
    // of tiles across), the whole padded plane equalised, the image's part
    // taken back.
    auto border = [](uint32_t s, uint32_t t, uint32_t* p, uint32_t* S) {
        *p = (s % t) / 2;
        *S = s + 2 * *p;
        // For s = 100 and t = 8 the first border is 2, and 104 / 8 = 13 is odd, so the border
        // grows to 6 and the side to 112, 14 per tile.
        if (s % t != 0 && (*S / t) % 2 == 1) {
            *p += t / 2;
            *S = s + 2 * *p;
        }
        if (s % t == 0) *p = 0, *S = s;
    };
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        const uint32_t w = 8 + rng() % 150, h = 8 + rng() % 150, tx = 6 + rng() % 8, ty = 6 + rng() % 8;
        const float clip = float(rng() % 50) / 100.0f;
        const Bytes img = Content(w, h, round % 5, rng);
        // The tested call gets tx and ty as drawn, so counts of 6 and 7 check that it works with
        // at least 8 tiles itself.
        const uint32_t ux = std::max(tx, 8u), uy = std::max(ty, 8u);
        uint32_t px = 0, py = 0, W = 0, H = 0;
        border(w, ux, &px, &W);
        border(h, uy, &py, &H);
        Bytes want = img;
        if (px == 0 && py == 0) {
            RefClahe(want, w, h, 0, 255, ux, uy, 256, clip);
        } else {
            Bytes plane(size_t(W) * H);
            // If either step refuses, want stays equal to the input; the tested call must then
            // still return 0 and leave the image alone.
            if (ZvMirrorFill_u8(img.data(), int32_t(h), int32_t(w), int32_t(py), int32_t(px), plane.data()) == 0 &&
                RefClahe(plane, W, H, 0, 255, ux, uy, 256, clip) == 0)
                for (uint32_t y = 0; y < h; ++y) std::memcpy(&want[y * w], &plane[(y + py) * W + px], w);
        }
        for (int32_t level = 0; level <= 2; ++level) {
            zvsimd::SetWideLevel(level);
            Bytes got = img;
            ASSERT_EQ(ZvImgClahePadded(got.data(), w, h, 0, 255, tx, ty, 256, clip), 0);
            ASSERT_EQ(got, want) << "round " << round << " tier " << level << " " << w << "x" << h;
        }
    }
}

}  // namespace
