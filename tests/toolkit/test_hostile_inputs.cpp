// Hostile sizes, strides and parameters found by fuzzing the toolkit: each
// case is the smallest input that showed the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "toolkit/zv_gauss.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_seq.h"
#include "toolkit/zv_smooth.h"
#include "toolkit/zv_stats.h"
#include "toolkit/zv_storage.h"

namespace {

// NaN makes every ordered comparison false, so a check such as "below zero" does not catch it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A DEPTH_32F image whose rows are `pad` bytes wider than needed, in a block
// of exactly widthStep x height bytes.
struct Strided {
    ST_Image img{};
    Strided(int32_t rows, int32_t cols, int32_t pad, float first) {
        img.depth = DEPTH_32F;
        img.width = cols;
        img.height = rows;
        // The step is in bytes, with 4 bytes for each float pixel.
        img.widthStep = cols * 4 + pad;
        img.imageSize = img.widthStep * rows;
        // With no spare bytes after the last row, a wrong stride runs out of the block instead of
        // landing in slack.
        img.imageData = static_cast<uint8_t*>(ZvSafeAlloc(img.imageSize));
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) At(x, y) = first + static_cast<float>(y * 7 + x * 3 % 5);
    }
    // The object owns its pixel block, so it is passed by reference; a copy would free the same
    // block twice.
    ~Strided() { ZvSafeFree(img.imageData); }
    // The row offset is applied in bytes before the cast, and the column is then counted in
    // floats.
    float& At(int32_t x, int32_t y) { return reinterpret_cast<float*>(img.imageData + y * img.widthStep)[x]; }
};

bool SamePixels(Strided& a, Strided& b) {
    // Compares pixel bits row by row and skips the padding, so images with different steps can be
    // equal. Both must have the same width and height.
    for (int32_t y = 0; y < a.img.height; ++y)
        for (int32_t x = 0; x < a.img.width; ++x)
            if (std::memcmp(&a.At(x, y), &b.At(x, y), 4) != 0) return false;
    return true;
}

TEST(HostileSmooth, FastGaussianWithSharedWideStrideMatchesPackedRows) {
    // Levels with an odd pass count end in the temporary image.
    for (uint8_t mode : {0, 16, 1})
        for (uint16_t level = 0; level <= 5; ++level) {
            // Rows need 12 bytes but are 44 apart, so code that derives the step from the width
            // mixes rows up and differs from the packed run.
            Strided src(5, 3, 32, 1.0f), dst(5, 3, 32, -9.0f);
            Strided packedSrc(5, 3, 0, 1.0f), packedDst(5, 3, 0, -9.0f);
            ASSERT_EQ(ZvFastGaussianSmooth(&src.img, &dst.img, level, mode), 1);
            ASSERT_EQ(ZvFastGaussianSmooth(&packedSrc.img, &packedDst.img, level, mode), 1);
            EXPECT_TRUE(SamePixels(dst, packedDst)) << int(mode) << " " << level;
            // The source is compared as well, so whatever the call does to it must not depend on
            // the stride.
            EXPECT_TRUE(SamePixels(src, packedSrc)) << int(mode) << " " << level;
        }
}

TEST(HostileSmooth, BoxMeanCopyWithDifferentStridesPlacesEveryRow) {
    for (uint16_t size : {0, 1}) {
        // The steps are 8 and 16 bytes, so copying the image as one block would misplace rows 1
        // and 2.
        Strided src(3, 2, 0, 5.0f), dst(3, 2, 8, -1.0f);
        ASSERT_EQ(ZvBoxMean_32f(&src.img, &dst.img, size), 1);
        EXPECT_TRUE(SamePixels(src, dst)) << size;
    }
}

// Keys compared as int32 at the start of each 40-byte element.
int32_t ByKey(const void* a, const void* b, void*) {
    int32_t x, y;
    // Elements are raw bytes, so the key is copied out rather than read through a cast pointer.
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    // Yields -1, 0 or 1 without subtracting the keys, which could overflow for distant values.
    return (x > y) - (x < y);
}

TEST(HostileSeq, NegativeBoundOverSmallBlocksWithEqualKeysReturns) {
    for (int32_t bound : {-1, -2, INT32_MIN}) {
        // Thirty elements of 40 bytes need 1200 bytes, so the sequence has to spread over several
        // small blocks.
        ST_MemStorage* s = ZvCreateMemStorage(309);
        ST_Seq* seq = ZvCreateSeq(s);
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < 30; ++i) {
            uint8_t e[ZV_SEQ_ELEM_SIZE] = {};
            // Ten keys are 1 and twenty are 0, which gives the sort long runs of equal keys.
            const int32_t k = i % 3 == 0 ? 1 : 0;
            std::memcpy(e, &k, 4);
            ASSERT_NE(ZvSeqPush(seq, e), nullptr);
            keys.push_back(k);
        }
        ZvSeqPartialSort(seq, ByKey, bound);  // used to run for ever
        std::vector<int32_t> got;
        for (int32_t i = 0; i < seq->total; ++i) {
            int32_t k;
            std::memcpy(&k, ZvGetSeqElem(seq, i), 4);
            got.push_back(k);
        }
        EXPECT_EQ(got[0], 0);  // like bound 0: the least first
        // Beyond the first element the order is left open. Sorting both lists checks that no key
        // was lost or duplicated.
        std::sort(got.begin(), got.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(got, keys);
        // The sequence lives in the storage, so releasing the storage is the whole cleanup.
        ZvReleaseMemStorage(&s);
    }
}

TEST(HostileSeq, PiecesOfFourModEightKeepHeadersAndBlocksAligned) {
    ST_MemStorage* s = ZvCreateMemStorage(0);
    // A 4-byte piece leaves the next free position off an 8-byte boundary, just before the
    // sequence header is placed.
    ASSERT_NE(ZvMemStorageAlloc(s, 4), nullptr);
    ST_Seq* seq = ZvCreateSeq(s);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seq) % 8, 0u);
    uint8_t e[ZV_SEQ_ELEM_SIZE] = {};
    ASSERT_NE(ZvSeqPush(seq, e), nullptr);
    ASSERT_NE(ZvMemStorageAlloc(s, 12), nullptr);
    // One element per block makes the pushes below ask for new blocks between the odd-sized
    // pieces.
    ZvSetSeqBlockSize(seq, 1);
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_NE(ZvSeqPush(seq, e), nullptr);
        ASSERT_NE(ZvMemStorageAlloc(s, 4), nullptr);
    }
    const ST_SeqBlock* b = seq->first;
    // The blocks form a ring, so the walk ends when it returns to the first one, which has to be
    // checked before the test.
    do {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
        b = b->next;
    } while (b != seq->first);
    ZvReleaseMemStorage(&s);
}

TEST(HostileStorage, BlockSizesAboveTheLimitAreRefused) {
    EXPECT_EQ(ZvCreateMemStorage(INT32_MAX), nullptr);
    EXPECT_EQ(ZvCreateMemStorage(ZV_STORAGE_BLOCK_MAX + 1), nullptr);
    ST_MemStorage s;
    // Initialising still returns 0 for an oversized request; the block size of 0 is what marks the
    // storage as unusable.
    EXPECT_EQ(ZvInitMemStorage(&s, INT32_MAX - 3), 0);
    EXPECT_EQ(s.blockSize, 0);
    // Even then a piece asked for is refused, never written past a block.
    EXPECT_EQ(ZvMemStorageAlloc(&s, 4), nullptr);
    // The limit itself is still accepted.
    ST_MemStorage* ok = ZvCreateMemStorage(ZV_STORAGE_BLOCK_MAX);
    ASSERT_NE(ok, nullptr);
    ZvReleaseMemStorage(&ok);
}

TEST(HostileStats, NonFiniteValuesNeverBecomeIntegers) {
    const uint8_t src[4] = {10, 20, 30, 40};
    for (float f : {kNaN, kInf, -kInf}) {
        uint8_t dst[4] = {7, 7, 7, 7};
        EXPECT_EQ(ZvHistPercentStretch(src, 2, 2, f, dst), -1);
        EXPECT_EQ(dst[0], 7);
    }
    uint8_t huge[4];
    // A huge but finite parameter is valid, unlike the non-finite ones above.
    EXPECT_EQ(ZvHistPercentStretch(src, 2, 2, 1e30f, huge), 0);

    // NaN reads 0, the infinities clamp; finite values keep their stretch.
    const float vals[6] = {kNaN, 1.0f, 3.0f, kInf, -kInf, 2.0f};
    uint8_t out[6];
    ASSERT_EQ(ZvFloat2U8Norm(vals, 2, 3, out), 0);
    // The range comes from the finite values 1 to 3, so 2 becomes (2 - 1) / 2 * 255 = 127.5,
    // floored to 127.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0, 0, 255, 255, 0, 127}));
    const float lone[2] = {kNaN, kNaN};
    // With no finite value there is no range at all, yet the call succeeds and writes 0.
    ASSERT_EQ(ZvFloat2U8Norm(lone, 1, 2, out), 0);
    EXPECT_EQ(out[0], 0);

    // Curve values far above 255 put the mark at the top, as 256 does.
    std::vector<int32_t> curve(256, INT32_MAX), edge(256, 256);
    ST_Image* a = nullptr;
    ST_Image* b = nullptr;
    ASSERT_EQ(ZvPlotLutCurve(curve.data(), 4, 3, &a), 0);
    ASSERT_EQ(ZvPlotLutCurve(edge.data(), 4, 3, &b), 0);
    // The two plots must match byte for byte.
    EXPECT_EQ(0, std::memcmp(a->imageData, b->imageData, static_cast<size_t>(a->imageSize)));
    std::vector<int32_t> low(256, INT32_MIN);
    // Here a already holds an image from the first call; it is released once, after this one.
    ASSERT_EQ(ZvPlotLutCurve(low.data(), 4, 3, &a), 0);
    ZvReleaseImage(&a);
    ZvReleaseImage(&b);
}

TEST(HostileGauss, SigmaThatIsNotANumberIsRefused) {
    const uint8_t src8[1] = {9};
    uint8_t d8[1] = {5};
    EXPECT_EQ(ZvImgGaussianblur(src8, 1, 1, 0, kNaN, 0, d8), -1);
    EXPECT_EQ(ZvImgGaussianblur_v2(src8, 1, 1, 0, kNaN, 0, d8), -1);
    EXPECT_EQ(d8[0], 5);
    const uint16_t src16[1] = {9};
    uint16_t d16[1] = {5};
    EXPECT_EQ(ZvImgGaussianblur_16u(src16, 1, 1, 3, kNaN, nullptr, d16), -1);
    EXPECT_EQ(d16[0], 5);
    // Kernels longer than 1023 taps are refused before any memory is asked.
    for (int32_t k : {1024, 8388608, INT32_MAX}) EXPECT_EQ(ZvImgGaussianblur_16u(src16, 1, 1, k, 1.0f, nullptr, d16), -1);
    // 1023 is the longest count accepted.
    EXPECT_EQ(ZvImgGaussianblur_16u(src16, 1, 1, 1023, 1.0f, nullptr, d16), 0);
    // The accepted call above wrote to the output, so it is reset before the next check.
    d16[0] = 5;
    // A caller's kernel needs no sigma.
    const int32_t k[3] = {0, 65536, 0};
    EXPECT_EQ(ZvImgGaussianblur_16u(src16, 1, 1, 3, kNaN, k, d16), 0);
    EXPECT_EQ(d16[0], 9);
    // Infinite sigmas give finite (flat) taps.
    EXPECT_EQ(ZvImgGaussianblur(src8, 1, 1, 0, kInf, 0, d8), 0);
    // Three equal taps round to 21845 each and add up to 65535, just short of 1, so flooring takes
    // 9 down to 8 and then 7.
    EXPECT_LE(d8[0], 9);
}

TEST(HostileIntegral, LocalMinMaxWithAnyRadiusMatchesClippedWindows) {
    std::mt19937 rng(5);
    // INT32_MAX covers a radius where adding it to a coordinate would overflow.
    for (int32_t r : {0, 1, 2, 5, 9, INT32_MAX}) {
        const int32_t H = 7, W = 9;
        std::vector<uint16_t> src(H * W);
        // Six distinct values make ties frequent within a window.
        for (auto& v : src) v = static_cast<uint16_t>(rng() % 6);
        std::vector<uint16_t> lo(H * W), hi(H * W);
        ASSERT_EQ(ZvLocalMinMax_16u(src.data(), H, W, r, lo.data(), hi.data()), 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // Start values are the opposite extremes; the pixel itself is in its window for
                // any radius, so both get replaced.
                uint16_t mn = 65535, mx = 0;
                for (int32_t yy = 0; yy < H; ++yy)
                    for (int32_t xx = 0; xx < W; ++xx)
                        if (std::abs(yy - y) <= r && std::abs(xx - x) <= r) {
                            mn = std::min(mn, src[yy * W + xx]);
                            mx = std::max(mx, src[yy * W + xx]);
                        }
                ASSERT_EQ(lo[y * W + x], mn) << r << " " << x << "," << y;
                ASSERT_EQ(hi[y * W + x], mx) << r << " " << x << "," << y;
            }
    }
    // A huge radius on a wide image costs what the image costs.
    const int32_t H = 600, W = 600;
    std::vector<uint16_t> big(H * W, 3), lo(H * W), hi(H * W);
    big[12345] = 9;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZvLocalMinMax_16u(big.data(), H, W, INT32_MAX, lo.data(), hi.data()), 0);
    // A generous limit that still fails if the work grows with the radius instead of the image.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The bright pixel lies at row 20, column 345, and must reach the far corner.
    EXPECT_EQ(hi[0], 9);
    EXPECT_EQ(lo[H * W - 1], 3);
}

}  // namespace
