/*
 * Turns a small 8-bit image into one bit per pixel, packed in row order into 64-bit words. Both
 * builders first run ZvImPrepare, which filters the image into a work copy. ZvGenBinImgV2 then
 * sets a bit where a local threshold and a global one agree, while ZvGenBinImgV2Quanti blurs,
 * quantises and compares with 0.5. Either one fills the caller's word array or allocates its own,
 * and stores the pointer in *words only on success, though *wordCount is set earlier.
 * ZvLocalMeanThreshold is separate and writes bytes, not bits.
 */
#include "enhance/zv_enh_binimg.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_orient.h"
#include "enhance/zv_enh_prethresh.h"
#include "enhance/zv_enh_threshold.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_fixconv.h"
#include "toolkit/zv_floatsmooth.h"

using zvq::Scratch;

namespace {

// Both kernels sum to 1, so flat areas keep their level. Sharpening a 100 among four direct
// neighbours of 90 gives 500 - 360 = 140.
const float kSharpen[9] = {0.0f, -1.0f, 0.0f, -1.0f, 5.0f, -1.0f, 0.0f, -1.0f, 0.0f};
const float kSmooth[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};

bool Usable8u(const ST_Image* img) {
    return img != nullptr && img->imageData != nullptr && img->depth == DEPTH_8U && img->width >= 1 &&
           img->height >= 1 && img->widthStep >= img->width;
}

// Packed copy of an image's pixels (rows through widthStep) and back.
void Pack(const ST_Image* img, uint8_t* out) {
    for (int32_t y = 0; y < img->height; ++y)
        std::memcpy(out + (size_t)y * (size_t)img->width, img->imageData + (size_t)y * (size_t)img->widthStep,
                    (size_t)img->width);
}

// Checks shared by both builders: an 8-bit image of 1..32767 pixels.
bool PixelCount(const ST_Image* image, uint64_t** words, uint16_t* wordCount, size_t* N) {
    if (!Usable8u(image) || words == nullptr || wordCount == nullptr) return false;
    *N = (size_t)image->width * (size_t)image->height;
    // The limit keeps each pixel index, and the width and height themselves, within the uint16_t
    // that the builders cast them to. The largest image needs 512 words.
    return *N <= 32767;
}

// The caller's word array, or a new one when it gave none (NULL when that
// cannot be had).
uint64_t* OutputWords(uint64_t* given, uint16_t count) {
    return given != nullptr ? given : zvt::TakeBlock<uint64_t>((size_t)count);
}

// A byte work image of the image's size; a failure is logged.
ST_Image* ByteImageLike(const ST_Image* image) {
    ST_Size size{image->height, image->width};
    ST_Image* work = ZvCreateImage(&size, DEPTH_8U);
    if (work == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImage...tmp_u8 == NULL\n");
    return work;
}

}  // namespace

extern "C" {

int16_t ZvSetBitValue(uint64_t* array, uint16_t index, uint16_t arrayLen, uint8_t value) {
    if (array == nullptr || index / 64 >= arrayLen) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSetBitValue...!pArr || index >= arrLen\n");
        return -1;
    }
    // Bits fill each word from the lowest up: index 130 is bit 2 of word 2. The 1 must be widened
    // before the shift, since an int cannot be shifted by up to 63.
    const uint64_t bit = (uint64_t)1 << (index % 64);
    if (value != 0)
        array[index / 64] |= bit;
    else
        array[index / 64] &= ~bit;
    return 0;
}

int32_t ZvTrimmedMeanThreshold(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || width < 0 || height < 0) return -1;
    const size_t N = (size_t)width * (size_t)height;
    uint32_t h[256] = {};
    for (size_t i = 0; i < N; ++i) ++h[src[i]];
    // One twentieth of the pixels, rounded: N = 100 gives 5. Below 10 pixels t is 0 and nothing is
    // trimmed.
    const uint64_t t = (N + 10) / 20;
    int32_t b = 0, d = 255;
    if (t > 0) {
        int32_t lo = 255, hi = 0;
        uint64_t acc = 0;
        for (int32_t g = 0; g < 256; ++g) {
            acc += h[g];
            if (acc >= t) {
                lo = g;
                break;
            }
        }
        acc = 0;
        for (int32_t g = 255; g >= 0; --g) {
            acc += h[g];
            if (acc >= t) {
                hi = g;
                break;
            }
        }
        // The levels where the counts reach t are dropped whole, so more than 5 % can go at either
        // end. In a flat image b ends up above d and no level is left.
        b = lo + 1;
        d = hi - 1;
    }
    int64_t s = 0, n = 0;
    for (int32_t g = b; g <= d; ++g) {
        s += (int64_t)g * h[g];
        n += h[g];
    }
    // With no level left, d itself decides. A flat 100 gives thr = 99 and all pixels become 255.
    // An all-black image gives d = -1, which the cast turns into 255, so it stays 0. Otherwise the
    // mean is rounded to nearest: s = 301 and n = 2 give 151.
    const int32_t thr = n == 0 ? (int32_t)(uint8_t)d : (int32_t)((256 * s / n + 128) / 256);
    for (size_t i = 0; i < N; ++i) dst[i] = src[i] >= thr ? 255 : 0;
    return 0;
}

int32_t ZvImPrepare(const ST_Image* src, ST_Image* dst) {
    if (!Usable8u(src) || !Usable8u(dst) || dst->width != src->width || dst->height != src->height) return -1;
    const int32_t W = src->width, H = src->height;
    const size_t N = (size_t)W * (size_t)H, ds = (size_t)dst->widthStep;
    // This copy leaves readable pixels in dst if a later step fails. ZvGenBinImgV2Quanti depends
    // on it, as it ignores the return code and carries on with whatever dst holds.
    for (int32_t y = 0; y < H; ++y)
        std::memcpy(dst->imageData + (size_t)y * ds, src->imageData + (size_t)y * (size_t)src->widthStep, (size_t)W);
    Scratch<uint16_t> Q(N), R(N);
    Scratch<uint8_t> w(N);
    if (!Q || !R || !w) return -1;
    Pack(src, w.get());
    // Sharpening and smoothing run only when both sides are 56 or less; larger images go straight
    // to the oriented smoothing.
    if (W <= 56 && H <= 56) {
        ZvCostTimer t;
        ZvCostBegin(&t);
        if (ZvConvole(w.get(), W, H, kSharpen, 3, 3, w.get()) != 0 ||
            ZvConvole(w.get(), W, H, kSmooth, 3, 3, w.get()) != 0)
            return -1;
        ZV_LIB_COST_END(&t, "%s...ZvConvole cost time = %d ms\n", "ZvImPrepare");
    }
    for (size_t i = 0; i < N; ++i) Q[i] = w[i];
    // The smoothing fails only for memory (or images below 4 x 4): report
    // it rather than hand back an unwritten plane.
    if (ZvOrientedSmooth_16u(Q.get(), W, H, 1.2f, 5, 0.1f, R.get()) != 0) return -1;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) dst->imageData[(size_t)y * ds + (size_t)x] = (uint8_t)R[(size_t)y * W + x];
    ZvCostTimer t;
    ZvCostBegin(&t);
    // The height goes first here, while the smoothing call above takes the width first.
    ZvPreThresholdProcess(Q.get(), H, W, R.get(), nullptr);
    ZV_LIB_COST_END(&t, "%s...ZvPreThresholdProcess cost time = %d ms\n", "ZvImPrepare");
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) dst->imageData[(size_t)y * ds + (size_t)x] = (uint8_t)R[(size_t)y * W + x];
    return 0;
}

int16_t ZvGenBinImgV2(const ST_Image* image, uint64_t** words, uint16_t* wordCount) {
    size_t N = 0;
    if (!PixelCount(image, words, wordCount, &N)) return -1;
    const uint16_t count = (uint16_t)((N + 63) / 64);
    *wordCount = count;
    const uint16_t W = (uint16_t)image->width, H = (uint16_t)image->height;
    Scratch<uint8_t> P(N), M(N), S(N);
    if (!P || !M || !S) return -2;
    // Remembers who owns the array: on failure only one allocated here is freed, never the
    // caller's.
    const bool own = *words == nullptr;
    uint64_t* arr = OutputWords(*words, count);
    if (arr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...pRet == NULL\n");
        return -2;
    }
    auto fail = [&](int16_t code) {
        if (own) ZvSafeFree(arr);
        return code;
    };
    ST_Image* tmp = ByteImageLike(image);
    if (tmp == nullptr) return fail(-2);
    // The preparation fails for memory, or for a side below 4, which the
    // threshold below refuses anyway (-3): its failure is told after that.
    const bool prepared = ZvImPrepare(image, tmp) == 0;
    Pack(tmp, P.get());
    ZvReleaseImage(&tmp);
    // A single row or column has no mirror for the median: keep it as is.
    if (W < 2 || H < 2) {
        std::memcpy(M.get(), P.get(), N);
    } else if (ZvMedian3x3_8u(P.get(), W, H, M.get()) != 0) {
        return fail(-2);
    }
    // -1 is a side below 6; its other failures are missing memory.
    const int32_t sauvola = ZvSauvolaThreshold(M.get(), W, H, 0.1f, S.get());
    if (sauvola == -1) return fail(-3);
    if (sauvola != 0 || !prepared) return fail(-2);
    // The median plane in M has served its purpose once the local threshold is done, so M is
    // reused. The global threshold is taken from P, without the median.
    ZvTrimmedMeanThreshold(P.get(), W, H, M.get());
    // Clearing waits until both thresholds are done, so a failure before this point leaves a
    // caller's array as it was. ZvGenBinImgV2Quanti clears it at the start instead.
    std::memset(arr, 0, (size_t)count * sizeof(uint64_t));
    for (size_t i = 0; i < N; ++i) {
        if (S[i] == 0 || M[i] == 0) continue;
        if (ZvSetBitValue(arr, (uint16_t)i, count, 1) != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...ZvSetBitValue != 0\n");
            return fail(-1);
        }
    }
    *words = arr;
    return 0;
}

int16_t ZvGenBinImgV2Quanti(const ST_Image* image, uint64_t** words, uint16_t* wordCount) {
    size_t N = 0;
    if (!PixelCount(image, words, wordCount, &N)) return -1;
    const uint16_t count = (uint16_t)((N + 63) / 64);
    *wordCount = count;
    const bool own = *words == nullptr;
    uint64_t* arr = OutputWords(*words, count);
    if (arr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg.........pRet == NULL\n");
        return -1;
    }
    std::memset(arr, 0, (size_t)count * sizeof(uint64_t));
    ST_Image *work = nullptr, *gauss = nullptr, *quanti = nullptr;
    // Every exit after this point goes through finish, success included, so the three work images
    // are released each time. They start as null because an early exit comes before some of them
    // exist. The word array survives success.
    auto finish = [&](int16_t code) {
        ZvReleaseImage(&work);
        ZvReleaseImage(&gauss);
        ZvReleaseImage(&quanti);
        if (code != 0 && own) ZvSafeFree(arr);
        return code;
    };
    work = ByteImageLike(image);
    if (work == nullptr) return finish(-2);
    ZvImPrepare(image, work);
    if (ZvGaussImg(work, 0.8f, &gauss) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg.........ZvGaussImg != 0\n");
        return finish(-1);
    }
    if (ZvQuantiImg(gauss, 3, &quanti) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg.........ZvQuantiImg != 0\n");
        return finish(-1);
    }
    for (int32_t y = 0; y < image->height; ++y) {
        // widthStep counts bytes, so the row offset is applied before the pointer is cast to
        // float.
        const float* row = (const float*)(quanti->imageData + (size_t)y * (size_t)quanti->widthStep);
        for (int32_t x = 0; x < image->width; ++x) {
            const size_t i = (size_t)y * (size_t)image->width + (size_t)x;
            if (ZvSetBitValue(arr, (uint16_t)i, count, row[x] > 0.5f ? 1 : 0) != 0) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenBinImg...ZvSetBitValue != 0\n");
                return finish(-1);
            }
        }
    }
    *words = arr;
    return finish(0);
}

int32_t ZvLocalMeanThreshold(const uint8_t* src, uint16_t width, uint16_t height, uint8_t polarity,
                             uint16_t radius, int32_t offset, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || polarity > 1) return -1;
    const size_t W = width, H = height, r = radius;
    if (W == 0 || H == 0) return 0;
    // The reflect-101 border needs a mirror row / column for every pad line.
    if (r >= W || r >= H) return -1;
    const size_t PW = W + 2 * r, PH = H + 2 * r, win = 2 * r + 1;
    Scratch<uint8_t> pad(PW * PH);
    Scratch<uint32_t> col(PW);
    if (!pad || !col) return -2;
    zvt::BorderCopy(zvt::BorderRule::Reflect101, src, (int32_t)H, (int32_t)W, (int32_t)r, (int32_t)r, (int32_t)PH,
                    (int32_t)PW, PW, pad.get());
    // Any polarity but 1 inverts the padded plane, so dark pixels pass the same "bright enough"
    // test below: a 40 is tested as 215.
    if (polarity != 1)
        for (size_t i = 0; i < PW * PH; ++i) pad[i] = (uint8_t)(255 - pad[i]);
    for (size_t x = 0; x < PW; ++x) {
        uint32_t s = 0;
        for (size_t y = 0; y < win; ++y) s += pad[y * PW + x];
        col[x] = s;
    }
    const float inv = 1.0f / (float)(win * win);
    for (size_t y = 0; y < H; ++y) {
        // Moves the column sums down one row by adding the row that enters the window and taking
        // off the one that leaves. The difference may wrap below zero, but unsigned addition
        // brings the sum out right.
        if (y > 0)
            for (size_t x = 0; x < PW; ++x) col[x] += (uint32_t)pad[(y + win - 1) * PW + x] - pad[(y - 1) * PW + x];
        uint32_t S = 0;
        for (size_t x = 0; x < win; ++x) S += col[x];
        for (size_t x = 0; x < W; ++x) {
            if (x > 0) S = S - col[x - 1] + col[x + win - 1];
            const float m = (float)S * inv;
            const int32_t mean = m >= 255.0f ? 255 : m <= 0.0f ? 0 : (int32_t)m;
            const int32_t v = pad[(y + r) * PW + x + r];
            // The mean was cut to a whole number, so 100.9 counts as 100. With offset 5 a level of
            // 105 then gives 255 and 104 gives 0; a negative offset lets pixels below the mean
            // pass.
            dst[y * W + x] = v >= mean + offset ? 255 : 0;
        }
    }
    return 0;
}

}  // extern "C"
