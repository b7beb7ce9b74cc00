/*
 * Turns an 8-bit image into a float base image, repeatedly smooths and halves it into octaves of
 * Gaussian levels, and subtracts neighbouring levels into a second pyramid of the same shape.
 * Control runs ZvCreateInitImg, ZvBuildGaussPyr, ZvBuildDogPyr; ZvClearDogPyr later wipes the
 * differences so that their memory can serve as a gradient cache, and ZvReleasePyr frees either
 * pyramid. The builders share one opening that checks arguments and takes the pointer arrays, and
 * one release path for failures. Separately, the kernel bank functions fill and free the global
 * gGaussKernelBank, which the pyramid builders here do not read directly.
 */
#include "templates/keypoints/zv_kp_pyramid.h"

#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "toolkit/zv_resize.h"
#include "toolkit/zv_smooth.h"
#include "toolkit/zv_scratch.h"

namespace {

// The smoothing schedule has levels 0..5, so at most 5 intervals.
constexpr int32_t kMaxIntvls = 5;

// Sides go in as rows, then columns, the field order of ST_Size; swapping them would transpose
// every level. Non-positive sides give NULL before anything is allocated.
ST_Image* NewFloat(int32_t rows, int32_t cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    ST_Size size{rows, cols};
    return ZvCreateImage(&size, DEPTH_32F);
}

// Releases `made` octaves of `levels` images (NULL images skipped) and the
// outer array.
void ReleaseOctaves(ST_Image*** pyr, int32_t made, int32_t levels) {
    // `made` may cover octaves whose levels are only partly filled, so the pointer arrays have to
    // start out as null pointers for the unfilled slots to be harmless here.
    for (int32_t o = 0; o < made; ++o) {
        if (pyr[o] == nullptr) continue;
        for (int32_t j = 0; j < levels; ++j) ZvReleaseImage(&pyr[o][j]);
        ZvSafeFree(pyr[o]);
    }
    ZvSafeFree(pyr);
}

// Outer array and per-octave arrays of `levels` pointers; NULL (with the
// caller's messages) when any of them cannot be had.
ST_Image*** NewPyramidArrays(int32_t octvs, int32_t levels, const char* who, const char* what) {
    auto*** pyr = zvt::TakeBlock<ST_Image**>(static_cast<size_t>(octvs));
    if (pyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...%s == NULL\n", who, what);
        return nullptr;
    }
    for (int32_t o = 0; o < octvs; ++o) {
        pyr[o] = zvt::TakeBlock<ST_Image*>(static_cast<size_t>(levels));
        if (pyr[o] == nullptr) {
            // Only octaves 0 .. o - 1 have an array: a failure at o = 2 frees arrays 0 and 1 and
            // then the outer one.
            ReleaseOctaves(pyr, o, levels);
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...%s[%d] == NULL\n", who, what, o);
            return nullptr;
        }
    }
    return pyr;
}

bool PyramidArgsOk(int32_t octvs, int32_t intvls) { return octvs >= 1 && intvls >= 1 && intvls <= kMaxIntvls; }

// A builder's refusal lines, its own literals (the host receives each as
// the format): no input (no arguments), bad arguments (octaves, intervals).
struct OpeningLines {
    const char* noInput;
    const char* badArgs;
};

constexpr OpeningLines kGaussOpening = {ZV_LIB_PREFIX "ZvBuildGaussPyr...base = NULL\n",
                                        ZV_LIB_PREFIX "ZvBuildGaussPyr...octvs = %d, intvls = %d\n"};
constexpr OpeningLines kDogOpening = {ZV_LIB_PREFIX "ZvBuildDogPyr...gaussPyr == NULL\n",
                                      ZV_LIB_PREFIX "ZvBuildDogPyr...octvs = %d, intvls = %d\n"};

// The opening of both builders: the input and the arguments checked (each
// refusal said by the builder's line) and the pyramid's arrays taken; NULL
// when any of it fails.
ST_Image*** OpenPyramid(bool haveInput, int32_t octvs, int32_t intvls, const OpeningLines& say, const char* who,
                        const char* what) {
    if (!haveInput) {
        ZvLogOwnLine(ZV_LOG_ERROR, say.noInput);
        return nullptr;
    }
    if (!PyramidArgsOk(octvs, intvls)) {
        ZV_LOG(ZV_LOG_ERROR, say.badArgs, octvs, intvls);
        return nullptr;
    }
    // Three more levels than intervals: with intvls = 3 an octave has 6 Gaussian images, which
    // give 5 differences and leave the sixth difference level free.
    return NewPyramidArrays(octvs, intvls + 3, who, what);
}

}  // namespace

extern "C" {

ST_Image* ZvConvertToGray32(const ST_Image* img) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvConvertToGray32...img == NULL\n");
        return nullptr;
    }
    // Each row read below must lie inside imageData: the stride has to cover the width, and stride
    // times height has to fit imageSize. The product is taken in 64 bits because two large int32
    // factors would overflow before the comparison.
    if (img->imageData == nullptr || img->width <= 0 || img->height <= 0 ||
        static_cast<int64_t>(img->widthStep) < img->width ||
        static_cast<int64_t>(img->widthStep) * img->height > static_cast<int64_t>(img->imageSize)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvConvertToGray32...img == NULL\n");
        return nullptr;
    }
    ST_Image* gray = NewFloat(img->height, img->width);
    if (gray == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvConvertToGray32...ZvCreateImage gray32==NULL\n");
        return nullptr;
    }
    for (int32_t y = 0; y < img->height; ++y) {
        // Both strides count bytes and differ between the images, so each row start is computed on
        // byte pointers and cast to float only afterwards.
        const uint8_t* s = img->imageData + static_cast<size_t>(y) * static_cast<size_t>(img->widthStep);
        auto* d = reinterpret_cast<float*>(gray->imageData + static_cast<size_t>(y) * static_cast<size_t>(gray->widthStep));
        for (int32_t x = 0; x < img->width; ++x) d[x] = static_cast<float>(s[x]);
    }
    return gray;
}

ST_Image* ZvCreateInitImg(const ST_Image* img, int32_t imgDbl) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateInitImg...img == NULL\n");
        return nullptr;
    }
    ST_Image* gray = ZvConvertToGray32(img);
    if (gray == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateInitImg...gray == NULL\n");
        return nullptr;
    }
    const uint8_t mode = gSensorInfor.smoothMode;
    if (imgDbl == 0) {
        // A base image that could not be smoothed is not the defined one.
        if (!ZvFastGaussianSmooth(gray, gray, 0, mode)) ZvReleaseImage(&gray);
        // Answers NULL after a failed smoothing, which relies on ZvReleaseImage clearing the
        // pointer whose address it gets; the doubled branch ends the same way.
        return gray;
    }
    ST_Image* dbl = NewFloat(2 * gray->height, 2 * gray->width);
    if (dbl == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateInitImg...ZvCreateImage return dbl==NULL\n");
        ZvReleaseImage(&gray);
        return nullptr;
    }
    if (!ZvUpSample(gray, dbl)) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateInitImg...ZvResize fail\n");
    // The undoubled copy goes before the smoothing, so it is not held during the work on an image
    // of four times its pixels.
    ZvReleaseImage(&gray);
    if (!ZvFastGaussianSmooth(dbl, dbl, 0, mode)) ZvReleaseImage(&dbl);
    return dbl;
}

ST_Image* ZvDownSample(const ST_Image* img) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvDownSample...img == NULL\n");
        return nullptr;
    }
    // The shift drops an odd last row or column: 7 x 5 becomes 3 x 2. A side of 1 becomes 0 and is
    // refused, which limits how many octaves a small image allows.
    const int32_t w = img->width >> 1, h = img->height >> 1;
    if (w <= 0 || h <= 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...(widthDst == 0) || (heightDst == 0)\n");
        return nullptr;
    }
    ST_Size size{h, w};
    ST_Image* half = ZvCreateImage(&size, img->depth);
    if (half == nullptr) return nullptr;
    const int32_t rc = ZvResize(img, half);
    if (rc == 2) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...srcImage depth not support!\n");
    if (rc < 0) ZvReleaseImage(&half);
    return half;
}

ST_Image*** ZvBuildGaussPyr(ST_Image* base, int32_t octvs, int32_t intvls) {
    ST_Image*** pyr = OpenPyramid(base != nullptr, octvs, intvls, kGaussOpening, "ZvBuildGaussPyr", "gaussPyr");
    if (pyr == nullptr) return nullptr;
    const int32_t levels = intvls + 3;
    const uint8_t mode = gSensorInfor.smoothMode;
    for (int32_t o = 0; o < octvs; ++o) {
        for (int32_t j = 0; j < levels; ++j) {
            ST_Image* level = nullptr;
            if (j == 0) {
                // Octaves must be built in order, and the previous one completely: making level
                // intvls + 1 has by then changed level intvls in place, and it is that changed
                // state which is halved here. Sampling it earlier would give other pixels.
                level = o == 0 ? ZvCloneImage(base) : ZvDownSample(pyr[o - 1][intvls]);
                if (level != nullptr && level->imageData == nullptr) ZvReleaseImage(&level);
            } else {
                level = NewFloat(pyr[o][j - 1]->height, pyr[o][j - 1]->width);
                // Schedule level 0 was already spent on the base image, so j starts at 1 here. The
                // source level exists, because a failed level returns at once, and it is modified
                // by the call.
                if (level != nullptr && !ZvFastGaussianSmooth(pyr[o][j - 1], level, static_cast<uint16_t>(j), mode))
                    ZvReleaseImage(&level);
            }
            if (level == nullptr) {
                // Later levels, octaves and the difference pyramid all read
                // this one: no partial pyramid is handed out.
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBuildGaussPyr...level %d of octave %d not made\n", j, o);
                // Passes the full octave count although later slots are still empty; the release
                // skips them.
                ReleaseOctaves(pyr, octvs, levels);
                return nullptr;
            }
            pyr[o][j] = level;
        }
    }
    return pyr;
}

ST_Image*** ZvBuildDogPyr(ST_Image*** gaussPyr, int32_t octvs, int32_t intvls) {
    ST_Image*** dog = OpenPyramid(gaussPyr != nullptr, octvs, intvls, kDogOpening, "ZvBuildDogPyr", "dogPyr");
    if (dog == nullptr) return nullptr;
    const int32_t levels = intvls + 3;
    for (int32_t o = 0; o < octvs; ++o) {
        const ST_Image* g0 = gaussPyr[o] != nullptr ? gaussPyr[o][0] : nullptr;
        for (int32_t i = 0; i < levels; ++i) {
            ST_Image* level = g0 != nullptr ? NewFloat(g0->height, g0->width) : nullptr;
            // The last subtraction, i = intvls + 1, reads Gaussian level intvls + 2, the highest
            // there is. Level intvls + 2 of this pyramid gets no pixels written here, so its
            // promised zeros must come from ZvCreateImage.
            if (level != nullptr && i <= intvls + 1) {
                const ST_Image* fine = gaussPyr[o][i];
                const ST_Image* coarse = gaussPyr[o][i + 1];
                // The subtraction needs buffers of equal size; a missing or mismatched Gaussian
                // level drops the new image, and the check below then fails the whole pyramid.
                if (fine == nullptr || coarse == nullptr || fine->imageSize != level->imageSize ||
                    coarse->imageSize != level->imageSize)
                    ZvReleaseImage(&level);
                else
                    ZvSubImage(coarse, fine, level);  // fine - coarse: bright blobs respond positively
            }
            if (level == nullptr) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateImageHeader...img == NULL\n");
                ReleaseOctaves(dog, octvs, levels);
                return nullptr;
            }
            dog[o][i] = level;
        }
    }
    return dog;
}

void ZvClearDogPyr(ST_Image*** dogPyr, int32_t octvs, int32_t intvls) {
    if (dogPyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvClearDogPyr...dogPyr == NULL\n");
        return;
    }
    // Destroys the differences, so whatever searches them has to be finished first. Afterwards a
    // zero pair marks a pixel whose gradient is not cached yet.
    for (int32_t o = 0; o < octvs; ++o) {
        if (dogPyr[o] == nullptr) continue;
        for (int32_t i = 0; i < intvls + 3; ++i) {
            ST_Image* img = dogPyr[o][i];
            if (img != nullptr && img->imageData != nullptr && img->imageSize > 0)
                std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
        }
    }
}

// Takes the number of levels, not of intervals as ZvClearDogPyr does: pass intvls + 3, since a
// smaller number would leak the remaining images of each octave.
void ZvReleasePyr(ST_Image**** pyr, int32_t octvs, int32_t levels) {
    if (pyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvReleasePyr...pyr == NULL\n");
        return;
    }
    if (*pyr == nullptr) return;
    ReleaseOctaves(*pyr, octvs, levels);
    *pyr = nullptr;
}

// Leaves null pointers and a level count of 0, so a repeated call finds nothing to free and a
// rebuild can start from here.
void ZvFreeGaussKernelBank(void) {
    ST_GaussKernelBank& bank = gGaussKernelBank;
    if (bank.halfKernels != nullptr) {
        for (int32_t j = 0; j < bank.levels; ++j) ZvSafeFree(bank.halfKernels[j]);
        ZvSafeFree(bank.halfKernels);
    }
    ZvSafeFree(bank.sizes);
    bank.halfKernels = nullptr;
    bank.sizes = nullptr;
    bank.levels = 0;
}

int32_t ZvBuildGaussKernelBank(uint8_t imgDbl, int32_t n, float sigma, float initSigma) {
    // The negated comparisons also reject NaN. This return comes before the old bank is freed, so
    // -1 leaves the previous bank in place, whereas -2 leaves it empty.
    if (n < 4 || !(sigma > 0.0f) || !(initSigma > 0.0f)) return -1;
    ZvFreeGaussKernelBank();
    ST_GaussKernelBank& bank = gGaussKernelBank;
    // Scale ratio of neighbouring levels; n = 6 means 3 intervals and k = 2^(1/3), about 1.26, so
    // three steps double the scale. n >= 4 keeps the divisor at 1 or more.
    const float k = std::pow(2.0f, 1.0f / static_cast<float>(n - 3));
    bank.sizes = zvt::TakeBlock<uint16_t>(static_cast<size_t>(n));
    bank.halfKernels = zvt::TakeBlock<float*>(static_cast<size_t>(n));
    if (bank.sizes == nullptr || bank.halfKernels == nullptr) {
        ZvSafeFree(bank.sizes);
        ZvSafeFree(bank.halfKernels);
        bank.sizes = nullptr;
        bank.halfKernels = nullptr;
        return -2;
    }
    // Set before the kernels exist so that ZvFreeGaussKernelBank, called when a later one fails,
    // also reaches those already made.
    bank.levels = n;
    for (int32_t j = 0; j < n; ++j) {
        // Blurs add as squares, so each level needs only the missing part. With sigma 1.6 and
        // initSigma 0.5, level 0 needs sqrt(2.56 - 0.25) = 1.52, or sqrt(2.56 - 1.0) = 1.25 when
        // doubled, as doubling also doubles the existing blur. For n = 6, level 1 adds about 1.23.
        float s;
        if (j == 0)
            s = imgDbl != 0 ? std::sqrt(sigma * sigma - 4.0f * initSigma * initSigma)
                            : std::sqrt(sigma * sigma - initSigma * initSigma);
        else
            s = sigma * std::sqrt(k * k - 1.0f) * std::pow(k, static_cast<float>(j - 1));
        // A NaN scale (initSigma too large) gives the smallest kernel.
        const float span = 6.0f * s + 1.0f;
        // Forced odd so that the kernel has a centre: s = 1.25 gives span 8.5, then 8, then 9. The
        // upper bound keeps the size within uint16_t and the float-to-int cast defined.
        const int32_t size = (span >= 1.0f && span < 65535.0f ? static_cast<int32_t>(span) : 0) | 1;
        bank.sizes[j] = static_cast<uint16_t>(size);
        const int32_t half = size / 2;
        auto* kernel = zvt::TakeBlock<float>(static_cast<size_t>(half) + 1u);
        if (kernel == nullptr) {
            ZvFreeGaussKernelBank();
            return -2;
        }
        // Holds the centre and one side, not normalised to a sum of 1. The centre is set directly,
        // so a scale of 0 or NaN, which gives half = 0, never reaches the division.
        kernel[0] = 1.0f;
        for (int32_t i = 1; i <= half; ++i)
            kernel[i] = std::exp(-static_cast<float>(i * i) / (2.0f * s * s));
        bank.halfKernels[j] = kernel;
    }
    return 0;
}

}  // extern "C"
