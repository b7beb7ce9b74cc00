// Image record, depth codes and the library's only allocator.
//
// ZvSafeAlloc gives zeroed memory; release functions take the address of the
// caller's pointer and null it. Test builds count every ZvSafeAlloc call
// inside the allocator (tests/support/alloc_fault.h), so any allocation of any
// file can be failed.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    DEPTH_1U = 1,
    DEPTH_8U = 8,
    DEPTH_16U = 16,
    DEPTH_32F = 32,
    DEPTH_64F = 64,
    DEPTH_8S = 0x80000008u,
    DEPTH_16S = 0x80000010u,
    DEPTH_32S = 0x80000020u,
};

typedef struct ST_Image {
    uint32_t depth;     // low 31 bits: bits per pixel; bit 31: signed
    int32_t width;      // columns
    int32_t height;     // rows
    int32_t imageSize;  // widthStep * height
    int32_t widthStep;  // row stride in bytes, multiple of 4
    uint8_t* imageData; // ZvSafeAlloc block, or NULL
} ST_Image;

typedef struct ST_Size {
    int32_t row;
    int32_t col;
} ST_Size;

// Zero-filled block aligned to 16 bytes; the raw heap address is kept in the
// 8 bytes before the returned pointer. NULL for a negative size or no memory.
void* ZvSafeAlloc(int32_t size);
void ZvSafeFree(void* p);
void* ZvSafeRealloc(void* old, int32_t size);
// Allocations ZvSafeAlloc could not make (real or injected), counted for the
// life of the process. A caller compares two readings to learn whether a
// step under it ran short of memory: the step's fallback answer is then not
// what it would have answered, and must not be stored as a result.
uint32_t ZvAllocFailures(void);

// Allocation-failure injection, compiled in only when ZV_ALLOC_FAULTS is
// defined (test builds): every ZvSafeAlloc call, from any file, is counted,
// and the call whose index equals the armed one answers NULL without logging.
// Arming (-1 disarms) resets the count. Tests use tests/support/alloc_fault.h.
void ZvAllocFaultArm(int32_t failAt);
int32_t ZvAllocFaultCount(void);
void ZvAllocFaultResetCount(void);

void* alignPtr(void* ptr, uint32_t n);
void* alignPtr64(void* ptr);

ST_Image* ZvInitImageHeader(ST_Image* image, const ST_Size* pSize, uint32_t depth);
ST_Image* ZvCreateImageHeader(const ST_Size* pSize, uint32_t depth);
void ZvCreateImageData(ST_Image* img);
ST_Image* ZvCreateImage(const ST_Size* pSize, uint32_t depth);
ST_Image* ZvCloneImage(const ST_Image* src);
void ZvReleaseImageData(ST_Image* img);
void ZvReleaseImageHeader(ST_Image** image);
void ZvReleaseImage(ST_Image** image);

}  // extern "C"
