/*
 * Checks the aligned allocator, the pointer alignment helpers and the life cycle of ST_Image
 * through return values, header fields and log text. An image is a header plus a separately
 * allocated pixel block, so the tests build the two together or one after the other, then clone
 * and release them. Refused input is expected to give null, often with a message that a LogCapture
 * created before the call picks up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "toolkit/zv_image.h"

namespace {

TEST(SafeAlloc, AlignedZeroedAndRawPointerStoredBefore) {
    for (int32_t size : {0, 1, 15, 16, 17, 1000, 65536}) {
        auto* p = static_cast<uint8_t*>(ZvSafeAlloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16u, 0u);
        uint8_t* raw = nullptr;
        std::memcpy(&raw, p - 8, sizeof(raw));
        // The raw pointer sits in the 8 bytes before p. Those 8 bytes plus 0 to 15 bytes of
        // padding up to a multiple of 16 give the range 8 to 23.
        const ptrdiff_t off = p - raw;
        EXPECT_GE(off, 8);
        EXPECT_LE(off, 23);
        for (int32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
        ZvSafeFree(p);
    }
    ZvSafeFree(nullptr);
}

TEST(SafeAlloc, NegativeSizeRefused) {
    zvtest::LogCapture cap;
    EXPECT_EQ(ZvSafeAlloc(-1), nullptr);
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvSafeAlloc...udata == NULL, size = -1"));
}

TEST(SafeAlloc, ReallocGivesFreshZeroedBlock) {
    auto* p = static_cast<uint8_t*>(ZvSafeAlloc(8));
    p[0] = 9;
    auto* q = static_cast<uint8_t*>(ZvSafeRealloc(p, 32));
    ASSERT_NE(q, nullptr);
    // The 9 written to p[0] must not reappear: the new block starts zeroed and carries no old
    // contents over. The old block is given up to the call, so only q is freed.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(q[i], 0);
    ZvSafeFree(q);
}

TEST(AlignPtr, FullWidthPointers) {
    zvtest::LogCapture cap;
    EXPECT_EQ(alignPtr(nullptr, 16), nullptr);
    EXPECT_EQ(alignPtr64(nullptr), nullptr);
    EXPECT_TRUE(cap.Contains("alignPtr...ptr == NULL"));
    EXPECT_TRUE(cap.Contains("alignPtr64...ptr == NULL"));
    // This address needs more than 32 bits, so a cast through a 32-bit integer would lose the
    // 0x7FFF part. The pointers are only compared, not dereferenced.
    auto* high = reinterpret_cast<void*>(uintptr_t{0x7FFF00000001});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(alignPtr(high, 16)), uintptr_t{0x7FFF00000010});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(alignPtr64(high)), uintptr_t{0x7FFF00000010});
    auto* exact = reinterpret_cast<void*>(uintptr_t{0x7FFF00000040});
    EXPECT_EQ(alignPtr64(exact), exact);
}

struct StrideCase {
    int32_t cols;
    uint32_t depth;
    int32_t step;
};

TEST(ImageHeader, RowStrides) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 8 bits take 5 bytes and get a stride
    // of 8, 5 of 16 bits take 10 and get 12, and 10 one-bit pixels take 2 and get 4.
    const StrideCase cases[] = {{5, DEPTH_8U, 8},  {5, DEPTH_16U, 12}, {5, DEPTH_32F, 20},
                                {10, DEPTH_1U, 4}, {1, DEPTH_8U, 4},   {0, DEPTH_8U, 0},
                                {4, DEPTH_8S, 4},  {3, DEPTH_32S, 12}, {2, DEPTH_64F, 16}};
    for (const auto& c : cases) {
        ST_Image h;
        ST_Size sz{3, c.cols};
        ASSERT_EQ(ZvInitImageHeader(&h, &sz, c.depth), &h);
        EXPECT_EQ(h.widthStep, c.step) << c.cols << " " << c.depth;
        EXPECT_EQ(h.imageSize, c.step * 3);
        EXPECT_EQ(h.width, c.cols);
        EXPECT_EQ(h.height, 3);
        EXPECT_EQ(h.depth, c.depth);
        EXPECT_EQ(h.imageData, nullptr);
    }
}

TEST(ImageHeader, Refusals) {
    zvtest::LogCapture cap;
    ST_Image h;
    ST_Size sz{2, 2};
    EXPECT_EQ(ZvInitImageHeader(nullptr, &sz, DEPTH_8U), nullptr);
    EXPECT_EQ(ZvInitImageHeader(&h, nullptr, DEPTH_8U), nullptr);
    EXPECT_TRUE(cap.Contains("ZvInitImageHeader...(image == NULL) || (pSize == NULL)"));

    ST_Size neg{-1, 2};
    // With the header filled with 0xAB first, a width of 0 afterwards proves that the call wrote
    // to the header before refusing the size.
    std::memset(&h, 0xAB, sizeof(h));
    EXPECT_EQ(ZvInitImageHeader(&h, &neg, DEPTH_8U), nullptr);
    EXPECT_EQ(h.width, 0);
    EXPECT_TRUE(cap.Contains("pSize->col < 0 || pSize->row < 0"));

    EXPECT_EQ(ZvInitImageHeader(&h, &sz, 24), nullptr);
    EXPECT_TRUE(cap.Contains("ZvInitImageHeader...depth error"));

    // A stride of 65536 times 32768 rows is 2^31, one more than an int32_t holds. The wrapped size
    // and the width stay in the header, so a null return does not mean it is untouched.
    ST_Size huge{32768, 65536};
    EXPECT_EQ(ZvInitImageHeader(&h, &huge, DEPTH_8U), nullptr);
    EXPECT_TRUE(cap.Contains("(SINT64)image->imageSize != imageSizeTmp"));
    EXPECT_EQ(static_cast<uint32_t>(h.imageSize), 0x80000000u);
    EXPECT_EQ(h.width, 65536);

    // Rows whose bit count passes 32 bits must not wrap to a short stride.
    for (ST_Size wide : {ST_Size{0, 0x08000000}, ST_Size{1, 0x08000000}, ST_Size{0, 0x7FFFFFFF}}) {
        cap.Clear();
        ST_Image* ok = ZvInitImageHeader(&h, &wide, DEPTH_32F);
        // Two answers pass: a stride equal to the full 64-bit product, or a refusal with the size
        // message. 0x08000000 columns of 32 bits make 2^32 bits, which 32-bit arithmetic would
        // wrap to 0.
        if (ok != nullptr) {
            EXPECT_EQ(static_cast<int64_t>(h.widthStep), int64_t{wide.col} * 4) << wide.row;
        } else {
            EXPECT_TRUE(cap.Contains("(SINT64)image->imageSize != imageSizeTmp")) << wide.row;
        }
    }
    // Four times 0x7FFFFFFF does not fit widthStep, so a refusal is the only right answer even
    // though zero rows make the total size 0.
    ST_Size wide{0, 0x7FFFFFFF};
    EXPECT_EQ(ZvInitImageHeader(&h, &wide, DEPTH_32F), nullptr);
}

TEST(Image, CreateCloneRelease) {
    ST_Size sz{3, 5};
    ST_Image* img = ZvCreateImage(&sz, DEPTH_8U);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->imageSize, 24);
    for (int i = 0; i < img->imageSize; ++i) img->imageData[i] = static_cast<uint8_t>(i);

    ST_Image* copy = ZvCloneImage(img);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->imageData, img->imageData);
    EXPECT_EQ(std::memcmp(copy->imageData, img->imageData, 24), 0);

    ZvReleaseImage(&copy);
    EXPECT_EQ(copy, nullptr);
    ZvReleaseImage(&copy);  // null pointer: nothing happens

    // Header-only clone.
    ST_Image* hdr = ZvCreateImageHeader(&sz, DEPTH_32F);
    ASSERT_NE(hdr, nullptr);
    ST_Image* hclone = ZvCloneImage(hdr);
    ASSERT_NE(hclone, nullptr);
    EXPECT_EQ(hclone->imageData, nullptr);
    EXPECT_EQ(hclone->widthStep, 20);
    ZvReleaseImageHeader(&hclone);
    ZvCreateImageData(hdr);
    ASSERT_NE(hdr->imageData, nullptr);
    uint8_t* before = hdr->imageData;
    {
        zvtest::LogCapture cap;
        ZvCreateImageData(hdr);  // already has pixels: unchanged
        EXPECT_EQ(hdr->imageData, before);
        EXPECT_TRUE(cap.Contains("ZvCreateImageData...img->imageData != 0"));
    }
    ZvReleaseImageData(hdr);
    EXPECT_EQ(hdr->imageData, nullptr);
    ZvReleaseImageHeader(&hdr);
    EXPECT_EQ(hdr, nullptr);
    ZvReleaseImage(&img);
}

TEST(Image, ZeroSizeAndRefusedCreates) {
    ST_Size zero{0, 0};
    ST_Image* img = ZvCreateImage(&zero, DEPTH_8U);
    ASSERT_NE(img, nullptr);
    // An empty image still gets a pixel pointer, which keeps it distinct from a header without
    // pixels.
    EXPECT_NE(img->imageData, nullptr);
    EXPECT_EQ(img->widthStep, 0);
    ZvReleaseImage(&img);

    zvtest::LogCapture cap;
    ST_Size sz{2, 2};
    EXPECT_EQ(ZvCreateImage(&sz, 24), nullptr);
    ST_Size neg{2, -2};
    EXPECT_EQ(ZvCreateImage(&neg, DEPTH_8U), nullptr);
    EXPECT_EQ(ZvCreateImage(nullptr, DEPTH_8U), nullptr);
    EXPECT_TRUE(cap.Contains("ZvCreateImage...pSize == NULL"));
    EXPECT_EQ(ZvCloneImage(nullptr), nullptr);
    EXPECT_TRUE(cap.Contains("ZvCloneImage...src == NULL"));
    ZvReleaseImage(nullptr);
    EXPECT_TRUE(cap.Contains("ZvReleaseImage...image == NULL"));
    ZvReleaseImageData(nullptr);
    EXPECT_TRUE(cap.Contains("ZvReleaseImageData...img == NULL"));

    // A header whose fields disagree is not cloned.
    ST_Image bad{};
    bad.depth = DEPTH_8U;
    bad.width = 4;
    bad.height = 2;
    bad.widthStep = 4;
    // Two rows of 4 bytes make 8, so a clone that believed the 100 would read past the end of pix.
    bad.imageSize = 100;
    uint8_t pix[8] = {};
    bad.imageData = pix;
    EXPECT_EQ(ZvCloneImage(&bad), nullptr);
}

// The allocations next to the allocator (header, then pixels) are failed too;
// each failure answers NULL and leaks nothing (the sanitizer build checks).
TEST(Image, EveryAllocationFailureOfCreateAndCloneIsHandled) {
    const ST_Size sz{3, 5};
    // k is 0 or more on runs where an allocation is made to fail and negative on the run where
    // none is. The count of 2 matches the header and pixel blocks, so another allocation in
    // ZvCreateImage would change it.
    const int32_t creates = zvtest::ForEachAllocFailure([&](int32_t k) {
        ST_Image* img = ZvCreateImage(&sz, DEPTH_8U);
        EXPECT_EQ(img == nullptr, k >= 0) << k;
        ZvReleaseImage(&img);
    });
    EXPECT_EQ(creates, 2);

    ST_Image* src = ZvCreateImage(&sz, DEPTH_16U);
    ASSERT_NE(src, nullptr);
    src->imageData[7] = 42;
    const int32_t clones = zvtest::ForEachAllocFailure([&](int32_t k) {
        ST_Image* copy = ZvCloneImage(src);
        if (k < 0) {
            // ASSERT_NE returns from the lambda only, so src is still released further down.
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->imageData[7], 42);
        } else {
            EXPECT_EQ(copy, nullptr) << k;
        }
        ZvReleaseImage(&copy);
    });
    EXPECT_EQ(clones, 2);
    ZvReleaseImage(&src);

    // A header created alone and then given pixels: the pixel block fails.
    ST_Image* hdr = ZvCreateImageHeader(&sz, DEPTH_8U);
    ASSERT_NE(hdr, nullptr);
    {
        // The fault is created after the header exists, so index 0 falls on the pixel allocation.
        zvtest::AllocFault fault(0);
        ZvCreateImageData(hdr);
    }
    EXPECT_EQ(hdr->imageData, nullptr);
    ZvReleaseImage(&hdr);
}

}  // namespace
