/*
 * Allocates zeroed, 16-byte aligned blocks and builds image records on top of them. An image is
 * made in two steps, first a record whose stride and size are computed and checked, then a pixel
 * block of that size; cloning repeats both from an existing record. Record and pixels are separate
 * blocks, so release frees the pixels while the record still holds their address. Errors are
 * reported by null results or, for pixel creation, by imageData staying null. The state shared
 * between calls is the failure counter, plus the injection counters in builds that define
 * ZV_ALLOC_FAULTS.
 */
#include "toolkit/zv_image.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/zv_log.h"

namespace {

bool IsKnownDepth(uint32_t depth) {
    switch (depth) {
        case DEPTH_1U:
        case DEPTH_8U:
        case DEPTH_16U:
        case DEPTH_32F:
        case DEPTH_64F:
        case DEPTH_8S:
        case DEPTH_16S:
        case DEPTH_32S:
            return true;
        default:
            return false;
    }
}

// Adds 15 and clears the low four bits: 0x1008 becomes 0x1010, while 0x1010 stays.
uintptr_t AlignUp16(uintptr_t p) { return (p + 15u) & ~static_cast<uintptr_t>(15u); }

// Relaxed ordering is enough because the counter publishes no other data.
std::atomic<uint32_t> gAllocFailures{0};

}  // namespace

#ifdef ZV_ALLOC_FAULTS
namespace {
// Call indexes start at 0 and never go negative, so -1 matches none of them.
int32_t gAllocFailAt = -1;
int32_t gAllocCount = 0;
}  // namespace

extern "C" {
void ZvAllocFaultArm(int32_t failAt) {
    gAllocFailAt = failAt;
    gAllocCount = 0;
}
int32_t ZvAllocFaultCount(void) { return gAllocCount; }
void ZvAllocFaultResetCount(void) { gAllocCount = 0; }
}  // extern "C"
#endif

extern "C" {

void* ZvSafeAlloc(int32_t size) {
#ifdef ZV_ALLOC_FAULTS
    // Counted here, inside the allocator, so that callers in this very file
    // (image creation, cloning) are reached as well as every other caller.
    const int32_t index = gAllocCount;
    // Stops at INT32_MAX, since signed overflow would be undefined.
    if (gAllocCount < INT32_MAX) ++gAllocCount;
    if (index == gAllocFailAt) {
        gAllocFailures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
#endif
    // Callers never pass a negative size; refusing it keeps malloc from
    // receiving a wrapped huge request.
    if (size < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSafeAlloc...udata == NULL, size = %d\n", size);
        // This refusal is not added to gAllocFailures, which counts failed or injected
        // allocations.
        return nullptr;
    }
    // The 24 extra bytes cover 8 for the saved address and up to 15 of alignment padding. A size
    // of 0 therefore still yields a non-null block.
    const size_t rawSize = static_cast<size_t>(static_cast<int64_t>(size)) + 24u;
    auto* raw = static_cast<uint8_t*>(std::calloc(1, rawSize));
    if (raw == nullptr) {
        gAllocFailures.fetch_add(1, std::memory_order_relaxed);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSafeAlloc...udata == NULL, size = %d\n", size);
        return nullptr;
    }
    // A raw address of 0x1000 gives a result of 0x1010, with the raw address saved at 0x1008.
    // Skipping 8 bytes before aligning guarantees room for it.
    auto* result = reinterpret_cast<uint8_t*>(AlignUp16(reinterpret_cast<uintptr_t>(raw) + 8u));
    std::memcpy(result - 8, &raw, sizeof(raw));
    return result;
}

uint32_t ZvAllocFailures(void) { return gAllocFailures.load(std::memory_order_relaxed); }

// Accepts just pointers returned by ZvSafeAlloc, or null. For others the 8 bytes in front are not
// a heap address, and std::free would receive garbage.
void ZvSafeFree(void* p) {
    if (p == nullptr) return;
    uint8_t* raw = nullptr;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - 8, sizeof(raw));
    std::free(raw);
}

// The old block is gone even when the new allocation fails, so the caller must replace its pointer
// with the result, null included.
void* ZvSafeRealloc(void* old, int32_t size) {
    // Contents are deliberately not carried over: the block is fresh and zeroed.
    ZvSafeFree(old);
    return ZvSafeAlloc(size);
}

// Rounds up to a multiple of n, which must be a power of two for the mask to work. The result can
// lie up to n - 1 bytes further on, so the block needs that slack, and the original pointer is the
// one to free.
void* alignPtr(void* ptr, uint32_t n) {
    if (ptr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "alignPtr...ptr == NULL\n");
        return nullptr;
    }
    // Works on the full 64-bit pointer: a 32-bit mask would drop the high half.
    const uintptr_t mask = ~static_cast<uintptr_t>(n - 1u);
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(ptr) + n - 1u) & mask);
}

// The alignment is 16 bytes, so a ZvSafeAlloc pointer comes back unchanged.
void* alignPtr64(void* ptr) {
    if (ptr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "alignPtr64...ptr == NULL\n");
        return nullptr;
    }
    return reinterpret_cast<void*>(AlignUp16(reinterpret_cast<uintptr_t>(ptr)));
}

ST_Image* ZvInitImageHeader(ST_Image* image, const ST_Size* pSize, uint32_t depth) {
    if (image == nullptr || pSize == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitImageHeader...(image == NULL) || (pSize == NULL)\n");
        return nullptr;
    }
    // Clears imageData without freeing it; a record that still owns pixels must be released first.
    std::memset(image, 0, sizeof(*image));
    if (pSize->col < 0 || pSize->row < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitImageHeader...pSize->col < 0 || pSize->row < 0\n");
        return nullptr;
    }
    if (!IsKnownDepth(depth)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitImageHeader...depth error\n");
        return nullptr;
    }
    // The row's bit count is formed in 64 bits: a 32-bit product would wrap
    // for very wide deep images and yield a stride far shorter than the row.
    const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(pSize->col)) * (depth & 0x7FFFFFFFu);
    // Bits are rounded up to bytes, then to a multiple of 4: five 16-bit pixels take 80 bits, 10
    // bytes, and a stride of 12.
    const uint64_t step = ((bits + 7u) / 8u + 3u) & ~uint64_t{3};
    image->width = pSize->col;
    image->depth = depth;
    image->height = pSize->row;
    image->widthStep = static_cast<int32_t>(static_cast<uint32_t>(step));
    const int64_t total = static_cast<int64_t>(step) * static_cast<int64_t>(pSize->row);
    image->imageSize = static_cast<int32_t>(static_cast<uint32_t>(total));
    // The stride needs its own test, because with zero rows the total is 0 and matches whatever
    // the stride. The fields are already filled in here, so callers must go by the null result.
    if (step > static_cast<uint64_t>(INT32_MAX) || static_cast<int64_t>(image->imageSize) != total) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n");
        return nullptr;
    }
    return image;
}

ST_Image* ZvCreateImageHeader(const ST_Size* pSize, uint32_t depth) {
    if (pSize == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageHeader...pSize == NULL\n");
        return nullptr;
    }
    auto* img = static_cast<ST_Image*>(ZvSafeAlloc(sizeof(ST_Image)));
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageHeader...img == NULL\n");
        return nullptr;
    }
    if (ZvInitImageHeader(img, pSize, depth) == nullptr) {
        ZvSafeFree(img);
        return nullptr;
    }
    return img;
}

void ZvCreateImageData(ST_Image* img) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageData...img == NULL\n");
        return;
    }
    // Overwriting an existing pointer would leak its block.
    if (img->imageData != nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageData...img->imageData != 0\n");
        return;
    }
    const int64_t expect = static_cast<int64_t>(img->widthStep) * static_cast<int64_t>(img->height);
    if (static_cast<int64_t>(img->imageSize) != expect) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageData...(SINT64)img->imageSize != imageSizeTmp\n");
        return;
    }
    img->imageData = static_cast<uint8_t*>(ZvSafeAlloc(img->imageSize));
}

ST_Image* ZvCreateImage(const ST_Size* pSize, uint32_t depth) {
    if (pSize == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImage...pSize == NULL\n");
        return nullptr;
    }
    ST_Image* img = ZvCreateImageHeader(pSize, depth);
    if (img == nullptr) return nullptr;
    ZvCreateImageData(img);
    // An empty image passes this test, since a zero-byte request still returns a block.
    if (img->imageData == nullptr) {
        ZvSafeFree(img);
        return nullptr;
    }
    return img;
}

ST_Image* ZvCloneImage(const ST_Image* src) {
    if (src == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCloneImage...src == NULL\n");
        return nullptr;
    }
    auto* dst = static_cast<ST_Image*>(ZvSafeAlloc(sizeof(ST_Image)));
    if (dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCloneImage...dst == NULL\n");
        return nullptr;
    }
    *dst = *src;
    // The struct copy also copied the source's pixel address; left in place, releasing the clone
    // would free the source's pixels.
    dst->imageData = nullptr;
    if (src->imageData == nullptr) return dst;
    const int64_t expect = static_cast<int64_t>(src->widthStep) * static_cast<int64_t>(src->height);
    // A stride of 4 with height -2 and size -8 agrees with the product, so the sign is tested
    // separately.
    if (static_cast<int64_t>(src->imageSize) != expect || src->imageSize < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageData...(SINT64)img->imageSize != imageSizeTmp\n");
        ZvSafeFree(dst);
        return nullptr;
    }
    dst->imageData = static_cast<uint8_t*>(ZvSafeAlloc(src->imageSize));
    if (dst->imageData == nullptr) {
        // Never copy into a buffer we could not get.
        ZvSafeFree(dst);
        return nullptr;
    }
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
    return dst;
}

// The record keeps its geometry, so ZvCreateImageData can give it new pixels afterwards.
void ZvReleaseImageData(ST_Image* img) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvReleaseImageData...img == NULL\n");
        return;
    }
    uint8_t* data = img->imageData;
    img->imageData = nullptr;
    ZvSafeFree(data);
}

// Frees the record alone. Pixels still attached would lose their last reference here unless the
// caller kept one.
void ZvReleaseImageHeader(ST_Image** image) {
    if (image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvReleaseImageHeader...image == NULL\n");
        return;
    }
    ST_Image* img = *image;
    if (img != nullptr) {
        *image = nullptr;
        ZvSafeFree(img);
    }
}

void ZvReleaseImage(ST_Image** image) {
    if (image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvReleaseImage...image == NULL\n");
        return;
    }
    // The pixels first, then the record.
    if (*image != nullptr) ZvReleaseImageData(*image);
    // Also nulls the caller's pointer, so releasing through it again does nothing.
    ZvReleaseImageHeader(image);
}

}  // extern "C"
