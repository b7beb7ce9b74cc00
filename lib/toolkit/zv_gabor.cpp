/*
 * Filters an image with a bank of oriented wave kernels, choosing the kernel for each pixel from
 * an orientation map. The two public filters check their arguments and pass them to Filter, which
 * builds the bank, copies the source and runs ApplyBank. Kernel i is built for the angle i * step,
 * and ZvAngleToBinIndex must use the same step in degrees for its bins to match. Allocations and
 * kernels are finished before the first output pixel is written.
 */
#include "toolkit/zv_gabor.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// A bank of kernels made and freed within one filter call.
struct Bank {
    ST_GaborKernel* k = nullptr;
    int32_t n = 0;
    // Frees a partly built bank too, walking all n records, so a record not yet built must hold
    // null weights.
    ~Bank() {
        if (k == nullptr) return;
        for (int32_t i = 0; i < n; ++i) ZvSafeFree(k[i].weights);
        ZvSafeFree(k);
    }
};

bool BuildBank(Bank& bank, int32_t n, float gamma, float sigma, uint32_t lambda, int32_t r, float step) {
    bank.k = zvt::TakeBlock<ST_GaborKernel>(static_cast<size_t>(n));
    if (bank.k == nullptr) return false;
    // Set before the kernels are built, so the destructor also frees those finished before a
    // failure.
    bank.n = n;
    float theta = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const ST_GaborParams p = {gamma, sigma, theta, 0.0f, lambda, r};
        if (ZvGaborKernel(&p, &bank.k[i]) != 0) return false;
        theta = theta + step;
    }
    return true;
}

// Per pixel: the kernel of the pixel's orientation bin over the taps inside
// the image; `store(q)` writes S / T, `keep` the source pixel when S = 0.
template <typename Out, typename Store>
void ApplyBank(const Bank& bank, const uint8_t* work, const uint8_t* orientation, int32_t rows, int32_t cols,
               int32_t r, float binWidth, Out* dst, Store store) {
    const int32_t size = 2 * r + 1;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            // An orientation of 100 becomes 190, which folds to 10 and, with bins 15 degrees wide,
            // selects kernel 1.
            int32_t bin = ZvAngleToBinIndex(static_cast<int32_t>(orientation[at]) + 90, binWidth);
            if (bin < 0 || bin >= bank.n) bin = 0;
            const float* w = bank.k[bin].weights;
            float S = 0.0f, T = 0.0f;
            for (int32_t i = -r; i <= r; ++i) {
                const int32_t yy = y + i;
                if (yy < 0 || yy >= rows) continue;
                for (int32_t j = -r; j <= r; ++j) {
                    const int32_t xx = x + j;
                    if (xx < 0 || xx >= cols) continue;
                    const float wt = w[(i + r) * size + (j + r)];
                    S = S + wt * static_cast<float>(work[static_cast<size_t>(yy) * cols + xx]);
                    T = T + wt;
                }
            }
            // Dividing by the weights used makes up for taps cut off at the image edge. In the
            // interior T is close to 1, since the kernels are normalised.
            dst[at] = S != 0.0f ? store(S / T) : static_cast<Out>(work[at]);
        }
    }
}

// Truncates a quotient into [0, hi]; a NaN quotient (zero weight sum) gives 0.
inline int32_t Limit(float q, float hi) {
    if (!(q > 0.0f)) return 0;
    if (q > hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(q);
}

// Neighbours are read from a private copy, so dst may be src. The flag wide tells whether dst
// holds 16-bit or 8-bit pixels.
int32_t Filter(const uint8_t* src, const uint8_t* orientation, int32_t rows, int32_t cols, float gamma, float sigma,
               int32_t n, uint32_t lambda, int32_t r, float step, float binWidth, void* dst, bool wide) {
    Bank bank;
    if (!BuildBank(bank, n, gamma, sigma, lambda, r, step)) return -2;
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (count > INT32_MAX) return -2;
    auto* work = zvt::TakeBlock<uint8_t>(count);
    if (work == nullptr) return -2;
    std::memcpy(work, src, count);
    if (wide) {
        ApplyBank(bank, work, orientation, rows, cols, r, binWidth, static_cast<uint16_t*>(dst),
                  [](float q) { return static_cast<uint16_t>(Limit(q, 65535.0f)); });
    } else {
        ApplyBank(bank, work, orientation, rows, cols, r, binWidth, static_cast<uint8_t*>(dst),
                  [](float q) { return static_cast<uint8_t>(Limit(q, 255.0f)); });
    }
    ZvSafeFree(work);
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvGaborKernel(const ST_GaborParams* params, ST_GaborKernel* kernel) {
    // The upper limit keeps 2r + 1 within the 16-bit size field: 32767 gives 65535.
    if (kernel == nullptr || params == nullptr || params->radius < 0 || params->radius > 32767) return -1;
    const int32_t r = params->radius;
    const int32_t size = 2 * r + 1;
    const float g = 6.2831855f / static_cast<float>(params->lambda);
    const float c = std::cos(params->theta);
    // The root is not negative, so it equals the sine for angles from 0 to pi, the span the banks
    // use.
    const float s = std::sqrt(1.0f - c * c);
    // Old weights go before the new block is requested, so a -2 leaves an empty record, not a
    // stale one.
    ZvSafeFree(kernel->weights);
    kernel->weights = nullptr;
    kernel->size = 0;
    const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(size) * sizeof(float);
    // Radius 11584 is the largest that passes: 11585 needs 23171 * 23171 floats, more than
    // INT32_MAX bytes.
    if (bytes > INT32_MAX) return -2;
    auto* w = zvt::TakeBlock<float>(static_cast<size_t>(size) * static_cast<size_t>(size));
    if (w == nullptr) return -2;
    const float gamma2 = params->gamma * params->gamma;
    const float scale = -0.5f / (params->sigma * params->sigma);
    float sum = 0.0f;
    size_t at = 0;
    for (int32_t i = -r; i <= r; ++i) {
        for (int32_t j = -r; j <= r; ++j) {
            const float xr = static_cast<float>(j) * c + static_cast<float>(i) * s;
            const float yr = static_cast<float>(i) * c - static_cast<float>(j) * s;
            // A Gaussian envelope in the rotated frame, with gamma squared weighting the yr axis,
            // times a cosine wave running along xr.
            const float v = std::exp(((yr * gamma2) * yr + xr * xr) * scale) * std::cos(xr * g + params->psi);
            w[at++] = v;
            sum = sum + v;
        }
    }
    const float inv = 1.0f / sum;
    for (size_t i = 0; i < at; ++i) w[i] = w[i] * inv;
    kernel->weights = w;
    kernel->size = static_cast<uint16_t>(size);
    return 0;
}

int32_t ZvAngleToBinIndex(int32_t a, float w) {
    if (!(w > 0.0f)) return 0;
    // Folds into 1..180, so 181 becomes 1 and 360 becomes 180; the next line folds negatives into
    // 0..179, so -30 becomes 150.
    if (a > 180) a = ((a - 181) % 180) + 1;
    if (a < 0) a = ((a % 180) + 180) % 180;
    const float fa = static_cast<float>(a);
    const float half = w * 0.5f;
    if (half >= fa || fa > 180.0f - half) return 0;
    // Bin 1 starts half a width above zero. At width 90, angle 135 gives (135 - 45) / 90 + 1 = 2,
    // which equals the kernel count and therefore wraps to 0.
    const int32_t bin = static_cast<int32_t>((fa - half) / w) + 1;
    // Widths that split 180 into an even count would put 180 - half one
    // past the last kernel; that angle belongs to the bin around 180.
    const int32_t kernels = static_cast<int32_t>(180.0f / w + 0.5f);
    return (kernels >= 1 && bin >= kernels) ? 0 : bin;
}

int32_t ZvGaborFilter_8u(const uint8_t* src, const uint8_t* orientation, uint16_t rows, uint16_t cols, float gamma,
                         float sigma, uint8_t n, uint32_t lambda, int32_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || orientation == nullptr) return -1;
    // The negated comparisons also refuse a NaN gamma or sigma.
    if (!(gamma > 0.001f) || !(sigma > 0.001f) || n == 0 || lambda == 0 || r < 1 || r > 32767) return -1;
    const float step = 3.1415927f / static_cast<float>(n);
    const float binWidth = step * 57.29578f;
    return Filter(src, orientation, rows, cols, gamma, sigma, n, lambda, r, step, binWidth, dst, false);
}

int32_t ZvGaborFilter12_16u(const uint8_t* src, const uint8_t* orientation, uint16_t rows, uint16_t cols,
                            float gamma, float sigma, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || orientation == nullptr) return -1;
    if (!(gamma > 0.001f) || !(sigma > 0.001f)) return -1;
    // The step is pi / 12, or 15 degrees, so step and bin width describe the same twelve
    // orientations.
    return Filter(src, orientation, rows, cols, gamma, sigma, 12, 5, 3, 0.2617994f, 15.000001f, dst, true);
}

}  // extern "C"
