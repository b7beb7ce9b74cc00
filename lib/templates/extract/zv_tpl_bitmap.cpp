/*
 * Turns an 8-bit capture into a bitmap of one bit per pixel by one of two rules, and can write
 * either result as a BMP picture. Each rule sits in helpers that the packing generator and its
 * dump share, so the picture shows the same decision as the packed bits. A generator checks its
 * arguments, obtains the word array, runs the rule, and sets the caller's pointer only on success.
 * The dumps need gZvBitmapDumpEn set beforehand.
 */
#include "templates/extract/zv_tpl_bitmap.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_threshold.h"
#include "templates/store/zv_work_blocks.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_floatsmooth.h"
#include "toolkit/zv_scratch.h"

// Compared with exactly 1, so another nonzero value also counts as off. A dump call while it is
// off is logged as an input error.
uint8_t gZvBitmapDumpEn = 0;

namespace {

// The largest bitmap takes (65535 + 63) / 64 = 1024 words, so the word count fits 16 bits too.
constexpr uint32_t kMaxPixels = 65535u;       // 16-bit pixel indexes
constexpr uint32_t kMaxSmallPixels = 32767u;  // signed 16-bit pixel count
constexpr size_t kPathLen = 200;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// A widthStep of at least width keeps a read of width bytes from a row's start inside that row.
bool Usable8u(const ST_Image* img) {
    return img != nullptr && img->depth == DEPTH_8U && img->imageData != nullptr && img->width > 0 &&
           img->height > 0 && img->widthStep >= img->width;
}

uint32_t PixelCount(const ST_Image* img) {
    return static_cast<uint32_t>(img->width) * static_cast<uint32_t>(img->height);
}

// Argument checks of both bitmap forms; `most` is the form's pixel limit.
bool Admit(const ST_Image* img, uint64_t** bits, uint16_t* wordCount, uint32_t most) {
    // Usable8u has to come first: PixelCount dereferences the image and casts its sides to
    // unsigned, so it needs a non-null image and positive sides.
    if (Usable8u(img) && bits != nullptr && wordCount != nullptr && PixelCount(img) <= most) return true;
    ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...input error\n");
    return false;
}

// The words n bits take go to *wordCount; the caller's array, or a new one
// of that many words, to *arr. False when there is none.
bool TakeArray(uint32_t n, uint64_t** bits, uint16_t* wordCount, uint64_t** arr, bool* owned) {
    // Rounded up: 64 pixels take 1 word, 65 take 2. The count reaches the caller even if a later
    // step fails. The owned flag records whether the array was allocated here, since failure paths
    // may free only such an array, never the caller's.
    const uint16_t words = static_cast<uint16_t>((n + 63u) / 64u);
    *wordCount = words;
    *owned = *bits == nullptr;
    *arr = *owned ? zvt::TakeBlock<uint64_t>(words) : *bits;
    if (*arr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...pRet == NULL\n");
        return false;
    }
    return true;
}

// Q = the plain rule's normalised plane: the capture smoothed by sigma 0.8,
// placed between the extremes of its 11 x 11 neighbourhood.
bool PlainRulePlane(const ST_Image* img, ST_Image** Q) {
    ST_Image* G = nullptr;
    if (ZvGaussImg(img, 0.8f, &G) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...ZvGaussImg != 0\n");
        return false;
    }
    // Radius 5 gives a window of 2 x 5 + 1 = 11 pixels a side. The outcome is held in ok so that G
    // is released either way; on success the caller owns Q and must release it.
    const bool ok = ZvQuantiImg(G, 5, Q) == 0;
    if (!ok) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...ZvQuantiImg != 0\n");
    ZvReleaseImage(&G);
    return ok;
}

// The row offset is added in bytes before the cast, since widthStep counts bytes, while c counts
// floats. The comparison is strict, so a value of exactly 0.5 gives no bit.
inline bool PlainBit(const ST_Image* Q, int32_t r, int32_t c) {
    // A flat window gives NaN, which is no bit.
    return reinterpret_cast<const float*>(Q->imageData + static_cast<size_t>(r) * Q->widthStep)[c] > 0.5f;
}

// Working planes of the small-sensor rule: C packed capture, M its median,
// S the Sauvola mask.
struct SmallPlanes {
    uint8_t* C = nullptr;
    uint8_t* M = nullptr;
    uint8_t* S = nullptr;
    // Runs on every return from the owning function, which therefore needs no cleanup of its own
    // for the planes. Pass the struct by pointer: a copy would free the same blocks twice.
    ~SmallPlanes() { ZvFreeBlocks(C, M, S); }
};

// All three are requested before the test; after a partial success the destructor gives back what
// was taken.
bool TakeSmallPlanes(SmallPlanes* p, uint32_t n) {
    p->C = zvt::TakeBlock<uint8_t>(n);
    p->M = zvt::TakeBlock<uint8_t>(n);
    p->S = zvt::TakeBlock<uint8_t>(n);
    return p->C != nullptr && p->M != nullptr && p->S != nullptr;
}

// Fills S from the capture. 0; ZV_BIN_NO_MEMORY; ZV_BIN_THRESH_FAIL.
uint16_t SmallRuleMask(const ST_Image* img, SmallPlanes* p) {
    const int32_t w = img->width;
    const int32_t h = img->height;
    // Closes up the row padding, because the median and the threshold are given only width and
    // height, no step. With width 100 and widthStep 104, row 1 moves from byte 104 to byte 100.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(p->C + static_cast<size_t>(y) * w, img->imageData + static_cast<size_t>(y) * img->widthStep,
                    static_cast<size_t>(w));
    // The 16-bit casts lose nothing: both callers limit the pixel count to 32767, and with
    // positive sides neither side can exceed that.
    const int32_t med = ZvMedian3x3_8u(p->C, static_cast<uint16_t>(w), static_cast<uint16_t>(h), p->M);
    if (med == -2) return ZV_BIN_NO_MEMORY;
    // A side of 1 has no median border; the threshold would refuse it too.
    if (med != 0) return ZV_BIN_THRESH_FAIL;
    if (ZvSauvolaThreshold(p->M, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0.1f, p->S) != 0)
        return ZV_BIN_THRESH_FAIL;
    return 0;
}

// dir + sub + separator + name + suffix, or false when it does not fit.
bool DumpPath(char (&out)[kPathLen], const char* dir, const char* sub, const char* name, const char* suffix) {
    // dir is joined without a separator, so it must bring its own: "out/" with sub "binary2", name
    // "a" and suffix ".bmp" gives "out/binary2/a.bmp" where kSep is a slash.
    int32_t len = 0;
    if (sub != nullptr)
        len = std::snprintf(out, kPathLen, "%s%s%c%s%s", dir, sub, kSep, name, suffix);
    else
        len = std::snprintf(out, kPathLen, "%s%s%s", dir, name, suffix);
    // snprintf returns the length the full text needs, without the terminator. So 199 fits, 200
    // means the text was cut, and a negative value is a formatting error.
    return len > 0 && static_cast<size_t>(len) < kPathLen;
}

ST_Image* NewU8(const ST_Image* like) {
    const ST_Size size = {like->height, like->width};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    // An image without pixel memory is released here; the callers test only the returned pointer.
    if (img != nullptr && img->imageData == nullptr) ZvReleaseImage(&img);
    return img;
}

}  // namespace

extern "C" {

uint16_t ZvGetBitValue(const uint64_t* array, uint16_t index, uint16_t wordCount, uint8_t* out) {
    // The bound is by word, not by pixel: index 130 is bit 2 of word 2 and needs a wordCount of at
    // least 3. On refusal *out is not written.
    if (array == nullptr || out == nullptr || index / 64u >= wordCount) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetBitValue...!pArr || index >= arrLen\n");
        return ZV_BIN_FAIL;
    }
    *out = static_cast<uint8_t>((array[index / 64u] >> (index % 64u)) & 1u);
    return 0;
}

uint16_t ZvGenBinImg(const ST_Image* img, uint64_t** bits, uint16_t* wordCount) {
    if (!Admit(img, bits, wordCount, kMaxPixels)) return ZV_BIN_FAIL;
    uint64_t* arr = nullptr;
    bool owned = false;
    if (!TakeArray(PixelCount(img), bits, wordCount, &arr, &owned)) return ZV_BIN_FAIL;
    ST_Image* Q = nullptr;
    if (!PlainRulePlane(img, &Q)) {
        // *bits is still null here, as it is assigned only at the end, so the caller never sees
        // the freed array.
        if (owned) ZvSafeFree(arr);
        return ZV_BIN_FAIL;
    }
    // Every pixel's bit is written; bits past the last pixel keep theirs.
    uint32_t i = 0;
    for (int32_t r = 0; r < img->height; ++r) {
        for (int32_t c = 0; c < img->width; ++c, ++i) {
            // Pixel 70 is bit 6 of word 1. Zero bits are cleared explicitly because a caller's
            // array may still hold an earlier bitmap.
            const uint64_t m = uint64_t{1} << (i & 63u);
            if (PlainBit(Q, r, c))
                arr[i >> 6] |= m;
            else
                arr[i >> 6] &= ~m;
        }
    }
    ZvReleaseImage(&Q);
    *bits = arr;
    return 0;
}

uint16_t ZvGenBinImgSmall(const ST_Image* img, uint64_t** bits, uint16_t* wordCount) {
    if (!Admit(img, bits, wordCount, kMaxSmallPixels)) return ZV_BIN_FAIL;
    const uint32_t n = PixelCount(img);
    SmallPlanes p;
    // The planes are taken before the array, so a shortage here leaves no array to free and
    // *wordCount unwritten.
    if (!TakeSmallPlanes(&p, n)) return ZV_BIN_NO_MEMORY;
    uint64_t* arr = nullptr;
    bool owned = false;
    if (!TakeArray(n, bits, wordCount, &arr, &owned)) return ZV_BIN_NO_MEMORY;
    const uint16_t ret = SmallRuleMask(img, &p);
    if (ret != 0) {
        if (owned) ZvSafeFree(arr);
        return ret;
    }
    // Cleared only after the rule has succeeded, so a failed rule leaves the contents of a
    // caller's array alone. The loop below then needs to set only the ones.
    std::memset(arr, 0, static_cast<size_t>(*wordCount) * 8u);
    for (uint32_t i = 0; i < n; ++i)
        if (p.S[i] != 0) arr[i >> 6] |= uint64_t{1} << (i & 63u);
    *bits = arr;
    return 0;
}

uint16_t ZvGenBinImgDump(const ST_Image* img, const char* dir, const char* name) {
    char pathA[kPathLen];
    char pathB[kPathLen];
    // Both paths are built within this check, so a name that is too long is refused before any
    // image work.
    if (gZvBitmapDumpEn != 1 || !Usable8u(img) || dir == nullptr || name == nullptr ||
        !DumpPath(pathA, dir, "binary2", name, ".bmp") || !DumpPath(pathB, dir, nullptr, name, "_01c.bmp")) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImgDump...input error\n");
        return ZV_BIN_FAIL;
    }
    ST_Image* Q = nullptr;
    if (!PlainRulePlane(img, &Q)) return ZV_BIN_FAIL;
    ST_Image* A = NewU8(img);
    ST_Image* B = NewU8(img);
    uint16_t ret = ZV_BIN_FAIL;
    if (A != nullptr && B != nullptr) {
        for (int32_t r = 0; r < img->height; ++r) {
            const uint8_t* s = img->imageData + static_cast<size_t>(r) * img->widthStep;
            uint8_t* a = A->imageData + static_cast<size_t>(r) * A->widthStep;
            uint8_t* b = B->imageData + static_cast<size_t>(r) * B->widthStep;
            for (int32_t c = 0; c < img->width; ++c) {
                const bool on = PlainBit(Q, r, c);
                // A is the black and white bitmap; B keeps the grey value where the bit is set and
                // is black elsewhere.
                a[c] = on ? 255 : 0;
                b[c] = on ? s[c] : 0;
            }
        }
        // The second file is attempted only after the first succeeds, so a failure can leave the
        // first one on disk.
        if (ZvWriteBmp(pathA, A) == 0 && ZvWriteBmp(pathB, B) == 0) ret = 0;
    }
    ZvReleaseImage(&A);
    ZvReleaseImage(&B);
    ZvReleaseImage(&Q);
    return ret;
}

int32_t ZvGenBinImgSmallDump(const ST_Image* img, const char* dir, const char* name) {
    char path[kPathLen];
    // The pixel limit applies although nothing is packed, because SmallRuleMask narrows the sides
    // to 16 bits.
    if (gZvBitmapDumpEn != 1 || !Usable8u(img) || PixelCount(img) > kMaxSmallPixels || dir == nullptr ||
        name == nullptr || !DumpPath(path, dir, "binary_init", name, ".bmp")) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImgSmallDump...input error\n");
        return -1;
    }
    SmallPlanes p;
    if (!TakeSmallPlanes(&p, PixelCount(img))) return -2;
    const uint16_t rule = SmallRuleMask(img, &p);
    if (rule == ZV_BIN_NO_MEMORY) return -2;
    if (rule != 0) return -3;
    ST_Image* out = NewU8(img);
    if (out == nullptr) return -2;
    // The mask is packed while the picture's rows may be padded, so each row is copied to its own
    // widthStep offset.
    for (int32_t r = 0; r < img->height; ++r)
        std::memcpy(out->imageData + static_cast<size_t>(r) * out->widthStep,
                    p.S + static_cast<size_t>(r) * img->width, static_cast<size_t>(img->width));
    const int32_t ret = ZvWriteBmp(path, out) == 0 ? 0 : -1;
    ZvReleaseImage(&out);
    return ret;
}

int32_t ZvReleaseBinImg(uint8_t** block) {
    if (block != nullptr && *block != nullptr) {
        // Nulling the pointer afterwards makes a second call on it do nothing.
        ZvSafeFree(*block);
        *block = nullptr;
    }
    return 0;
}

}  // extern "C"
