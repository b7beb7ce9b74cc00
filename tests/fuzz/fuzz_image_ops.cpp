// libFuzzer target of the image operations (toolkit, quality, network input,
// enhancement).
//
// Input: an operation byte, then sizes, strides and parameters (hostile ones
// included: negative, huge, not-a-number), an allocation index and pixel
// bytes. Every buffer is allocated at its exact size, so a small overrun is
// caught. Each case runs twice with the outputs pre-filled with two
// different byte patterns: a success must write every output byte (the runs
// agree), a failure must write nothing. A third run fails one allocation of
// the call: a success must then give the clean result, a failure must write
// nothing. In-place images count as outputs; where a function documents
// that a failure may leave its in-place image changed, only its pure
// outputs are checked on failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_background.h"
#include "enhance/zv_enh_bandpass.h"
#include "enhance/zv_enh_bigenh.h"
#include "enhance/zv_enh_badpix.h"
#include "enhance/zv_enh_column.h"
#include "enhance/zv_enh_gabor.h"
#include "enhance/zv_enh_localcontrast.h"
#include "enhance/zv_enh_prethresh.h"
#include "enhance/zv_enh_satrepair.h"
#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_dirnorm.h"
#include "enhance/zv_enh_lcn.h"
#include "enhance/zv_enh_lomo.h"
#include "enhance/zv_enh_nlm.h"
#include "enhance/zv_enh_orient.h"
#include "enhance/zv_enh_raw.h"
#include "enhance/zv_enh_ridge.h"
#include "enhance/zv_enh_smooth.h"
#include "enhance/zv_enh_spa.h"
#include "enhance/zv_enh_stretch.h"
#include "enhance/zv_enh_threshold.h"
#include "nn/zv_nn_input.h"
#include "nn/zv_nn_input_alt.h"
#include "quality/zv_quality.h"
#include "quality/zv_quality_alt.h"
#include "quality/zv_region.h"
#include "quality/zv_texture.h"
#include "support/alloc_fault.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_filter3x3.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_histeq.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_median.h"
#include "toolkit/zv_smooth.h"
#include "toolkit/zv_stats.h"

namespace {

// Parameters drawn from the input, the same for every run of one case.
struct Params {
    // A default-built Params is what an input of a single op byte yields: zero sides, zero
    // parameters and no pixels. Parse fills it once and each run reads it unchanged, so a
    // difference between two runs can only come from the pattern, the failed allocation or the
    // operation itself.
    uint8_t op = 0;
    int32_t rows = 0, cols = 0;  // mostly 0..64, sometimes negative
    // Each pad is 0, 4, 8, 12 or 16 bytes. Staying on multiples of 4 keeps the rows of float
    // images aligned: 10 floats with a pad of 8 give a row step of 48 bytes.
    int32_t pad[2] = {0, 0};     // extra row bytes of strided images (x 4)
    int32_t i[4] = {};           // hostile integers
    float f[3] = {};             // hostile floats
    // Raw value; it is reduced modulo the number of allocations seen in the first run, so it picks
    // an existing allocation whatever its size.
    uint32_t failAt = 0;
    bool rawPixels = false;      // full 16-bit / float bit patterns instead of grey values
    std::vector<uint8_t> pixels;
};

// Turns the fuzzer's bytes into values front to back. Once the bytes run out every read gives 0,
// so a short or cut input still parses to a complete and repeatable case, and no caller needs to
// check a length.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    uint8_t U8() { return n_ > 0 ? (--n_, *d_++) : 0; }
    uint32_t U32() { return U8() | (uint32_t(U8()) << 8) | (uint32_t(U8()) << 16) | (uint32_t(U8()) << 24); }
    // The first byte chooses the class and a second one, where needed, the value. Below 200 the
    // side is 0..64, below 230 it is 0..8 so that images smaller than a filter window come up
    // often, below 245 it is -1 or -2, and the rest give INT32_MIN. Bytes 231 and 3 give -1 - 1 =
    // -2.
    int32_t Side() {
        const uint8_t s = U8();
        if (s < 200) return U8() % 65;
        if (s < 230) return U8() % 9;
        if (s < 245) return -1 - U8() % 2;
        return INT32_MIN;
    }
    // Four of ten classes give 0..15, the range in which a radius or window size is plausible; the
    // others sit at the edges of the type, where sums and products inside an operation could
    // overflow. Bytes 6 and 5 give INT32_MAX - 1.
    int32_t Int() {
        switch (U8() % 10) {
            case 0: case 1: case 2: case 3: return U8() % 16;
            case 4: return U8();
            case 5: return -1 - U8() % 4;
            case 6: return INT32_MAX - U8() % 4;
            case 7: return INT32_MIN + U8() % 4;
            // The shift is at most 30, so the result stays a positive power of two and never
            // reaches the sign bit.
            case 8: return int32_t(1) << (U8() % 31);
            default: return static_cast<int32_t>(U32());
        }
    }
    // Two of six classes give -8.0 to 7.9375 in steps of 1/16: the byte 0xC0 is -64 as a signed
    // byte and becomes -4.0. The others give zero, any bit pattern, the special values, or whole
    // thousands up to 255000.
    float Flt() {
        switch (U8() % 6) {
            case 0: case 1: return static_cast<float>(static_cast<int8_t>(U8())) / 16.0f;
            case 2: return 0.0f;
            case 3: {
                // Copying the bits rather than converting the number is what lets NaN payloads,
                // denormals and huge exponents through.
                const uint32_t bits = U32();
                float v;
                std::memcpy(&v, &bits, 4);
                return v;
            }
            // An odd byte gives NaN and takes one byte; an even one takes a second byte to choose
            // the sign of the infinity.
            case 4: return U8() % 2 ? NAN : (U8() % 2 ? INFINITY : -INFINITY);
            default: return static_cast<float>(U8()) * 1e3f;
        }
    }
    // Copies what is left without moving the read position, so it has to be the last read of a
    // case.
    std::vector<uint8_t> Rest() { return std::vector<uint8_t>(d_, d_ + n_); }

private:
    const uint8_t* d_;
    size_t n_;
};

// The order of the reads is the input format. Side, Int and Flt take a varying number of bytes, so
// a field has no fixed offset, and adding, removing or swapping a read changes the meaning of
// everything behind it in already saved inputs.
Params Parse(const uint8_t* data, size_t size) {
    Reader r(data, size);
    Params p;
    p.op = r.U8();
    p.rows = r.Side();
    p.cols = r.Side();
    p.pad[0] = (r.U8() % 5) * 4;
    p.pad[1] = (r.U8() % 5) * 4;
    for (auto& v : p.i) v = r.Int();
    for (auto& v : p.f) v = r.Flt();
    p.failAt = r.U32();
    p.rawPixels = r.U8() & 1;
    p.pixels = r.Rest();
    return p;
}

// Element count of a plain buffer. A negative or zero side gives 0 while the operation is still
// handed the raw side, so a call that fails to reject it touches memory beyond an empty block.
// With sides up to 64 the count is at most 4096.
size_t Area(int32_t a, int32_t b) { return a > 0 && b > 0 ? size_t(a) * size_t(b) : 0; }

// One buffer of a run: exact size, and the bytes that count as pixels.
struct Buffer {
    // Owned through a pointer so that the block keeps its address when the list of buffers grows
    // and moves its elements; the operation's arguments point into it.
    std::unique_ptr<uint8_t[]> mem;
    size_t bytes = 0;
    size_t rowBytes = 0, stride = 0, rows = 0;  // compared region
    bool compared = false;   // an output (pure or in place)
    bool strict = true;      // must be untouched on failure
    // The compared bytes as they were before the call; it is what a failing call is measured
    // against.
    std::vector<uint8_t> before;
    // Copies the compared bytes of each row and skips the padding. For a 3-byte row with 4 bytes
    // of padding the stride is 7, so bytes 0..2 and 7..9 are taken and 3..6 are not. With no rows
    // the result is empty.
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> v;
        for (size_t y = 0; y < rows; ++y) v.insert(v.end(), mem.get() + y * stride, mem.get() + y * stride + rowBytes);
        return v;
    }
};

// Owns every buffer of one call of an operation. Wrappers ask it for arguments through In, Out,
// Cleared, InOut and Image, which also record how each buffer is to be checked; the memory goes
// away with the Run, so results have to be copied out first.
class Run {
public:
    Run(const Params& p, uint8_t pattern) : p_(p), pattern_(pattern) {}

    // A pure input: filled with pixels and left out of the comparison. The cast to T is fine
    // because new[] of bytes returns a block aligned for the basic types used here.
    template <typename T>
    T* In(size_t n) { return reinterpret_cast<T*>(Fill(Add(n * sizeof(T)), n, sizeof(T))); }
    // A pure output, treated as one row that spans the whole block, so the comparison covers each
    // of its bytes. It starts as the run's pattern, which is how a byte the operation never wrote
    // is found.
    template <typename T>
    T* Out(size_t n) {
        Buffer& b = Add(n * sizeof(T));
        std::memset(b.mem.get(), pattern_, b.bytes);
        Compare(b, b.bytes, b.bytes, 1, true);
        return reinterpret_cast<T*>(b.mem.get());
    }
    // An output the caller must clear first (bit maps that are OR-ed into).
    template <typename T>
    T* Cleared(size_t n) {
        Buffer& b = Add(n * sizeof(T));
        // Zero in every run instead of the pattern: bits OR-ed over 0xA5 in one run and 0x5A in
        // the other would differ even when the operation is right.
        std::memset(b.mem.get(), 0, b.bytes);
        Compare(b, b.bytes, b.bytes, 1, true);
        return reinterpret_cast<T*>(b.mem.get());
    }
    // In place: filled like an input, compared like an output; `strict`
    // when a failure must leave it as it was.
    template <typename T>
    T* InOut(size_t n, bool strict = true) {
        Buffer& b = Add(n * sizeof(T));
        // Filling has to come before Compare, which takes the snapshot that a failing call must
        // leave intact.
        Fill(b, n, sizeof(T));
        Compare(b, b.bytes, b.bytes, 1, strict);
        return reinterpret_cast<T*>(b.mem.get());
    }
    // Strided image header over an exact-size block; `out` pre-fills it with
    // the pattern, else with pixels; padding bytes always hold the pattern.
    ST_Image Image(int32_t rows, int32_t cols, uint32_t depth, int32_t pad, bool out, bool compared,
                   bool strict = true) {
        // The mask drops the top bit of the depth and the rest is the number of bits per pixel, so
        // 32 gives 4 bytes whether or not that bit is set.
        const int32_t bpp = static_cast<int32_t>((depth & 0x7FFFFFFFu) / 8u);
        ST_Image img{};
        img.depth = depth;
        // Negative sides become 0 in the header, so image operations see empty images but not
        // negative ones. Width 0 with height 5 and a pad of 8 still gives a block of 40 bytes, all
        // of it padding.
        img.width = cols > 0 ? cols : 0;
        img.height = rows > 0 ? rows : 0;
        img.widthStep = img.width * bpp + pad;
        img.imageSize = img.widthStep * img.height;
        Buffer& b = Add(static_cast<size_t>(img.imageSize));
        // The pattern goes over the whole block first and the pixels over it row by row, which
        // leaves the pattern in the padding. An operation that lets padding bytes into its result
        // then answers differently in the two runs.
        std::memset(b.mem.get(), pattern_, b.bytes);
        // Each row starts 977 bytes further on in the pixel bytes, whatever the width, and wraps
        // around: with 100 pixel bytes row 1 starts at index 77. The rows therefore differ even
        // when the input holds few pixels.
        if (!out)
            for (int32_t y = 0; y < img.height; ++y)
                FillBytes(b.mem.get() + size_t(y) * img.widthStep, size_t(img.width), size_t(bpp), size_t(y) * 977);
        if (compared) Compare(b, size_t(img.width) * bpp, size_t(img.widthStep), size_t(img.height), strict);
        // Borrowed from the Run, which frees it; the header must not be released like an image the
        // library created.
        img.imageData = b.mem.get();
        return img;
    }
    std::vector<Buffer>& Buffers() { return bufs_; }

private:
    // The returned reference is good only until the next Add, which may move the list; pointers
    // into the block stay good. The bytes are not initialised, so each caller fills them before
    // they are read. A size of 0 still gives a non-null pointer, so empty cases get past null
    // checks and reach the size checks.
    Buffer& Add(size_t bytes) {
        bufs_.emplace_back();
        Buffer& b = bufs_.back();
        b.mem.reset(new uint8_t[bytes]);
        b.bytes = bytes;
        return b;
    }
    // Marks the buffer as checked and takes its snapshot at once, so it must be called after the
    // last write of the harness and before the operation runs.
    static void Compare(Buffer& b, size_t rowBytes, size_t stride, size_t rows, bool strict) {
        b.compared = true;
        b.strict = strict;
        b.rowBytes = rowBytes;
        b.stride = stride;
        b.rows = rows;
        b.before = b.Pixels();
    }
    uint8_t* Fill(Buffer& b, size_t n, size_t elem) {
        FillBytes(b.mem.get(), n, elem, 0);
        return b.mem.get();
    }
    // Grey values (one byte spread over the element) or raw bit patterns.
    void FillBytes(uint8_t* dst, size_t n, size_t elem, size_t offset) {
        const std::vector<uint8_t>& px = p_.pixels;
        // Wraps around when the image is larger than the pixel bytes. Without any, a fixed
        // sequence stands in: index 0 gives 11, 1 gives 48, 7 gives 270 & 0xFF = 14. As 37 is odd
        // it runs through all 256 values before it repeats.
        auto byte = [&](size_t k) { return px.empty() ? uint8_t((k * 37 + 11) & 0xFF) : px[k % px.size()]; };
        for (size_t i = 0; i < n; ++i) {
            uint8_t* e = dst + i * elem;
            // Each byte of the element takes its own pixel byte, so 16-bit values span their full
            // range and float images can hold NaN and infinity.
            if (p_.rawPixels) {
                for (size_t j = 0; j < elem; ++j) e[j] = byte(offset + i * elem + j);
            } else if (elem == 4 && float_) {
                const float v = byte(offset + i);
                std::memcpy(e, &v, 4);
            } else {
                // On a little-endian machine e[0] is the low byte, so a 16-bit or 32-bit element
                // gets the value 0..255.
                std::memset(e, 0, elem);
                e[0] = byte(offset + i);
            }
        }
    }

public:
    // A wrapper sets this before it asks for its first buffer, because filling happens at that
    // moment. Left false, 4-byte elements are filled as integers, which is what the int32_t
    // operations need.
    bool float_ = false;  // 4-byte inputs are floats (grey values as floats)

private:
    // Held by reference: the Params must outlive the Run.
    const Params& p_;
    uint8_t pattern_;
    std::vector<Buffer> bufs_;
};

// One tested function with its wrapper. The wrapper builds the arguments from the Run, makes the
// call and maps the function's own way of reporting to 0 for success and anything else for
// failure, on which all later checks rely.
struct Op {
    const char* name;
    std::function<int32_t(Run&, const Params&)> fn;  // 0 for success
};

int32_t Ok(bool b) { return b ? 0 : -1; }
int32_t One(uint8_t v) { return v == 1 ? 0 : -1; }
// For parameters, where wrapping is welcome: -1 becomes 65535 and 65536 becomes 0. Sides go
// through S16 instead.
uint16_t U16(int32_t v) { return static_cast<uint16_t>(v); }

// Sides of the 16-bit interfaces: a negative side cannot reach them, it
// would only ask the harness for a 4 GB buffer.
uint16_t S16(int32_t v) { return v > 0 ? static_cast<uint16_t>(v) : 0; }
// Sized from the same clamped sides that the call receives. For the sides the Reader produces it
// equals Area, so the wrappers that mix Area with S16 also match.
size_t Area16(int32_t a, int32_t b) { return size_t(S16(a)) * size_t(S16(b)); }

// Built once, on first use. The op byte modulo the size of this list selects the entry, so
// inserting, removing or moving an entry gives saved inputs another operation, while appending
// keeps the meaning of bytes below the old size. Beyond 256 entries some could not be reached.
const std::vector<Op>& Ops() {
    static const std::vector<Op> ops = {
        // ---- toolkit
        {"ZvBoxMean_32f",
         [](Run& r, const Params& p) {
             r.float_ = true;
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_32F, p.pad[0], false, false);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_32F, p.pad[1], true, true);
             return One(ZvBoxMean_32f(&s, &d, U16(p.i[0])));
         }},
        {"ZvFastGaussianSmooth",
         [](Run& r, const Params& p) {
             r.float_ = true;
             // The source is compared as well: it must end up the same in both runs, and a failing
             // call must leave it as it was.
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_32F, p.pad[0], false, true);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_32F, p.pad[0], true, true);
             return One(ZvFastGaussianSmooth(&s, &d, U16(p.i[0]), static_cast<uint8_t>(p.i[1])));
         }},
        {"ZvGaussianSmooth",
         [](Run& r, const Params& p) {
             r.float_ = true;  // packed rows
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_32F, 0, false, false);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_32F, 0, true, true);
             return ZvGaussianSmooth(&s, &d, p.i[0]);
         }},
        {"ZvHistPercentStretch",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvHistPercentStretch(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), p.f[0], r.Out<uint8_t>(n));
         }},
        {"ZvFloat2U8Norm",
         [](Run& r, const Params& p) {
             r.float_ = true;
             const size_t n = Area(p.rows, p.cols);
             return ZvFloat2U8Norm(r.In<float>(n), p.rows, p.cols, r.Out<uint8_t>(n));
         }},
        {"ZvImgGaussianblur",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgGaussianblur(r.In<uint8_t>(n), p.rows, p.cols, 0, p.f[0], 0, r.Out<uint8_t>(n));
         }},
        {"ZvImgGaussianblur_v2",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgGaussianblur_v2(r.In<uint8_t>(n), p.rows, p.cols, 0, p.f[0], 0, r.Out<uint8_t>(n));
         }},
        {"ZvImgGaussianblur_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgGaussianblur_16u(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], p.f[0], nullptr,
                                          r.Out<uint16_t>(n));
         }},
        {"ZvGaussianBlur9_32f",
         [](Run& r, const Params& p) {
             r.float_ = true;
             const size_t n = Area(p.rows, p.cols);
             return ZvGaussianBlur9_32f(r.In<float>(n), p.rows, p.cols, 0, p.f[0], r.Out<float>(n));
         }},
        {"ZvLocalMinMax_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvLocalMinMax_16u(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], r.Out<uint16_t>(n),
                                      r.Out<uint16_t>(n));
         }},
        {"ZvIntegralBoxMean_u8",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvIntegralBoxMean_u8(r.In<uint8_t>(n), p.cols, p.rows, p.i[0], p.i[1], r.Out<uint8_t>(n));
         }},
        {"ZvPlotLutCurve",
         [](Run& r, const Params& p) {
             const int32_t* curve = r.In<int32_t>(256);
             ST_Image* d = nullptr;
             const int32_t rc = ZvPlotLutCurve(curve, p.cols, p.rows, &d);
             if (d != nullptr) {
                 // The function creates its own image, so the bytes are copied into an Out buffer
                 // to take part in the comparison, row padding included. This is done only on
                 // success; after a failure no output is registered and the answer alone is
                 // compared. The image is released in either case.
                 if (rc == 0) std::memcpy(r.Out<uint8_t>(size_t(d->imageSize)), d->imageData, size_t(d->imageSize));
                 ZvReleaseImage(&d);
             }
             return rc;
         }},
        {"ZvBoxMean_8u",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvBoxMean_8u(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), U16(p.i[0]), r.Out<uint8_t>(n));
         }},
        {"ZvMedianFilter_8u",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvMedianFilter_8u(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), U16(p.i[0]), r.Out<uint8_t>(n));
         }},
        {"ZvResizeU8Bilinear",
         [](Run& r, const Params& p) {
             // The mask keeps the target sides in 0..63 even for hostile integers (-1 gives 63,
             // INT32_MIN gives 0), since the harness itself has to allocate the output.
             const int32_t hd = p.i[0] & 63, wd = p.i[1] & 63;
             return ZvResizeU8Bilinear(r.In<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols,
                                       r.Out<uint8_t>(Area(hd, wd)), hd, wd);
         }},
        // ---- quality
        {"ZvImgQuality_BlockScore",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             // The four result bytes share one block, so a write past the last of them leaves the
             // allocation. The bit map has one bit per pixel, and n / 8 + 1 leaves room for a
             // remainder: 10 pixels get 2 bytes.
             uint8_t* o = r.Out<uint8_t>(4);
             return ZvImgQuality_BlockScore(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), o, o + 1, o + 2, o + 3,
                                            r.Cleared<uint8_t>(n / 8 + 1));
         }},
        {"ZvImgQuality_Other",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             uint8_t* o = r.Out<uint8_t>(3);
             return ZvImgQuality_Other(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), o, o + 1, o + 2,
                                       r.Cleared<uint8_t>(n / 8 + 1));
         }},
        {"ZvLocalMeanThreshold_u8",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvLocalMeanThreshold_u8(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), 0, p.i[0], 0,
                                            r.Out<uint8_t>(n));
         }},
        {"ZvDilateRect",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvDilateRect(r.In<uint8_t>(n), p.rows, p.cols, 0, p.i[0], p.i[1], r.Out<uint8_t>(n));
         }},
        {"ZvErodeRect",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvErodeRect(r.In<uint8_t>(n), p.rows, p.cols, 0, p.i[0], p.i[1], r.Out<uint8_t>(n));
         }},
        {"ZvMidBandStretch_u8",
         [](Run& r, const Params& p) {
             // Both buffers below are filled from offset 0 with the same element size, so the
             // preset output really is a copy of the input. A call that succeeds without writing
             // then still agrees between the runs.
             const size_t n = Area16(p.rows, p.cols);
             // out is written only when the tails call for the stretch: the
             // caller presets it (here with the image itself).
             return ZvMidBandStretch_u8(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), r.InOut<uint8_t>(n));
         }},
        {"ZvLocalMinMaxNormalize",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvLocalMinMaxNormalize(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), 0, r.Out<uint8_t>(n));
         }},
        // ---- network input
        {"ZvPrepareFakeFingerPairWindows",
         [](Run& r, const Params& p) {
             r.float_ = true;
             // Outputs of one 40-row window (40 x cols), or hostile sides.
             const int32_t rows = 40 + (p.rows & 7), cols = p.cols;
             // Only a negative parameter replaces the right output side; the output buffers keep
             // their 40 x cols size either way. With i[0] = -3 the call is told -3 rows and has to
             // refuse, and with i[0] = 5 it is told 40.
             const int32_t orows = p.i[0] < 0 ? p.i[0] : 40, ocols = p.i[1] < 0 ? p.i[1] : cols;
             const size_t n = Area(rows, cols), on = Area(40, cols);
             // An identity matrix with a shift in m[2] and m[5]. The shift comes straight from the
             // hostile floats, so it can be huge, infinite or NaN and send each source position
             // far outside the image.
             ST_HMatrix t{};
             t.m[0] = t.m[4] = t.m[8] = 1.0f;
             t.m[2] = p.f[0];
             t.m[5] = p.f[1];
             // The byte planes are the captures' own (rows x cols); only the
             // window's bytes are stored into them.
             return ZvPrepareFakeFingerPairWindows(r.InOut<float>(n, false), r.InOut<float>(n, false),
                                                   r.InOut<uint8_t>(n), r.InOut<uint8_t>(n), r.Out<float>(on),
                                                   r.Out<float>(on), &t, rows, cols, orows, ocols);
         }},
        {"ZvPrepareNetInput",
         [](Run& r, const Params& p) {
             const int32_t orows = p.i[0] & 63, ocols = p.i[1] & 63;
             return ZvPrepareNetInput(r.In<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols, 0, orows, ocols,
                                      r.Out<float>(Area(orows, ocols)));
         }},
        {"ZvResizeF32Bilinear",
         [](Run& r, const Params& p) {
             r.float_ = true;
             const int32_t orows = p.i[0] & 63, ocols = p.i[1] & 63;
             return ZvResizeF32Bilinear(r.In<float>(Area(p.rows, p.cols)), p.rows, p.cols,
                                        r.Out<float>(Area(orows, ocols)), orows, ocols);
         }},
        // ---- enhancement
        {"ZvRawImageEnhance",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvRawImageEnhance(r.In<uint16_t>(n), p.rows, p.cols, r.Out<uint8_t>(n));
         }},
        {"ZvRidgeTextureRepair_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvRidgeTextureRepair_16u(r.In<uint16_t>(n), p.rows, p.cols, r.Out<uint16_t>(n));
         }},
        {"ZvImgClahe",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgClahe(r.InOut<uint8_t>(n), S16(p.cols), S16(p.rows), uint8_t(p.i[2]),
                               uint8_t(p.i[3]), uint32_t(p.i[0]), uint32_t(p.i[1]), uint32_t(p.i[2]) & 511, p.f[0]);
         }},
        {"ZvImgClaheMirror12",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgClaheMirror12(r.InOut<uint8_t>(n), p.cols, S16(p.rows), p.f[0]);
         }},
        {"ZvImgClahePadded",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImgClahePadded(r.InOut<uint8_t>(n), S16(p.cols), S16(p.rows), 0, 255,
                                     uint32_t(p.i[0]) & 31, uint32_t(p.i[1]) & 31, 256, p.f[0]);
         }},
        {"ZvPadReflectInto_u8",
         [](Run& r, const Params& p) {
             const uint16_t w = S16(p.cols), h = S16(p.rows), pad = U16(p.i[0] & 15);
             // The output has the border on both sides of each axis: 10 x 8 with a pad of 3 needs
             // 16 x 14 = 224 bytes.
             return ZvPadReflectInto_u8(r.In<uint8_t>(size_t(w) * h), w, h, pad,
                                        r.Out<uint8_t>(size_t(w + 2 * pad) * (h + 2 * pad)));
         }},
        {"ZvImageSmooth",
         [](Run& r, const Params& p) {
             // These settings are globals, not arguments, so they are set inside the wrapper,
             // after Exec has done its resets; a strength set before Exec would be overwritten.
             gSensorInfor.height = p.i[0] & 63;
             gSensorInfor.width = p.i[1] & 63;
             ZvSpaFilterParams.strength = U16(p.i[2]);
             const size_t n = Area(p.rows, p.cols);
             // The flattening works in place before later steps can fail.
             return ZvImageSmooth(r.InOut<uint8_t>(n, false), p.rows, p.cols, r.Out<uint8_t>(n));
         }},
        {"ZvHistContrastStretch",
         [](Run& r, const Params& p) {
             return Ok(ZvHistContrastStretch(r.InOut<uint8_t>(Area16(p.rows, p.cols)), S16(p.cols), S16(p.rows),
                                             p.f[0]));
         }},
        {"ZvSpaFilterCore",
         [](Run& r, const Params& p) {
             return Ok(ZvSpaFilterCore(r.InOut<uint8_t>(Area16(p.rows, p.cols)), p.f[0], S16(p.rows), S16(p.cols),
                                       U16(p.i[0])));
         }},
        {"ZvSpaFilter",
         [](Run& r, const Params& p) {
             // The filter call takes nothing but the image, so size, radius, gain and strength
             // have to be in place first. The size must be the one the buffer is allocated with,
             // as the filter has no other way to know it.
             ZvSetSpaFilterSize(S16(p.cols), S16(p.rows));
             ZvSetSpaFilterRadius(U16(p.i[0]));
             ZvSetSpaFilterGain(p.f[0]);
             ZvSpaFilterParams.strength = U16(p.i[1]);
             return Ok(ZvSpaFilter(r.InOut<uint8_t>(Area16(p.rows, p.cols))));
         }},
        {"ZvLocalContrastNorm_8u",
         [](Run& r, const Params& p) {
             return ZvLocalContrastNorm_8u(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.cols, p.rows, p.f[0]);
         }},
        {"ZvBoxMean11_32s",
         [](Run& r, const Params& p) {
             return ZvBoxMean11_32s(r.InOut<int32_t>(Area(p.rows, p.cols)), p.cols, p.rows);
         }},
        {"ZvOrientedSmooth_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvOrientedSmooth_16u(r.In<uint16_t>(n), p.cols, p.rows, p.f[0], p.i[0] & 7, p.f[1],
                                         r.Out<uint16_t>(n));
         }},
        {"ZvDirectionalNormalize",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvDirectionalNormalize(r.In<int16_t>(n), p.rows, p.cols, r.Out<int16_t>(n));
         }},
        {"ZvRidgeDirection_16s",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvRidgeDirection_16s(r.In<int16_t>(n), p.rows, p.cols, r.Out<uint16_t>(n));
         }},
        {"ZvRobustStretch",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvRobustStretch(r.InOut<int32_t>(n), r.In<uint8_t>(n), p.rows, p.cols);
         }},
        {"ZvGaussFilterQ16_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvGaussFilterQ16_16u(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], p.i[1], r.Out<uint16_t>(n));
         }},
        {"ZvLocalNormalize_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvLocalNormalize_16u(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], r.Out<uint16_t>(n));
         }},
        {"ZvNlmFilter15_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvNlmFilter15_16u(r.In<uint16_t>(n), r.In<uint16_t>(n), p.rows, p.cols, p.i[0],
                                      r.Out<uint16_t>(n));
         }},
        {"ZvNlmDenoise",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvNlmDenoise(r.In<uint16_t>(n), p.rows, p.cols, r.Out<uint16_t>(n));
         }},
        {"ZvLomoU8Image_v1",
         [](Run& r, const Params& p) {
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[0], false, false);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[1], true, true);
             // The call takes the address of an image pointer. Pointing it at d offers the
             // harness's block as the destination, and the check reads that block whatever dp
             // holds afterwards.
             ST_Image* dp = &d;
             return ZvLomoU8Image_v1(&s, &dp, p.f[0], uint32_t(p.i[0]), uint8_t(p.i[1] & 1));
         }},
        {"ZvLomoU8Image_v2",
         [](Run& r, const Params& p) {
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[0], false, false);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[1], true, true);
             ST_Image* dp = &d;
             return ZvLomoU8Image_v2(&s, &dp, p.f[0], uint32_t(p.i[0]));
         }},
        {"ZvBoxMeanMirror_u8",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvBoxMeanMirror_u8(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), U16(p.i[0]), r.Out<uint8_t>(n));
         }},
        {"ZvSauvolaThreshold",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvSauvolaThreshold(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), p.f[0], r.Out<uint8_t>(n));
         }},
        {"ZvNonLinearStretch_U8",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             const int32_t rc = ZvNonLinearStretch_U8(r.In<uint8_t>(n), p.rows, p.cols, r.Out<uint8_t>(n));
             // An answer of 9 counts as success for this function. Without the mapping, its
             // written output would be reported as a failure that touched an output.
             return rc == 9 ? 0 : rc;
         }},
        {"ZvImgFilterEnhance",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvImgFilterEnhance(r.In<uint8_t>(n), S16(p.rows), S16(p.cols), uint8_t(p.i[0]),
                                       r.Out<uint8_t>(n));
         }},
        {"ZvCrossMedian5_8u",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvCrossMedian5_8u(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), r.Out<uint8_t>(n));
         }},
        {"ZvMedian3x3_8u",
         [](Run& r, const Params& p) {
             const size_t n = Area16(p.rows, p.cols);
             return ZvMedian3x3_8u(r.In<uint8_t>(n), S16(p.cols), S16(p.rows), r.Out<uint8_t>(n));
         }},
        {"ZvBackgroundSubtract",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvBackgroundSubtract(r.In<uint8_t>(n), p.cols, p.rows, r.Out<uint8_t>(n));
         }},
        {"ZvDiffOfBoxes_U8",
         [](Run& r, const Params& p) {
             // Strict is left at its default, as in the other wrappers with a single in-place
             // image: on any failure, a missing allocation included, the image must come back byte
             // for byte.
             return ZvDiffOfBoxes_U8(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols);
         }},
        {"ZvLocalWienerFilter",
         [](Run& r, const Params& p) {
             return ZvLocalWienerFilter(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols, p.i[0], p.f[0]);
         }},
        {"ZvLocalContrastEnhance",
         [](Run& r, const Params& p) {
             return ZvLocalContrastEnhance(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols);
         }},
        {"ZvImageEnhanceBig",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImageEnhanceBig(r.In<uint16_t>(n), p.rows, p.cols, r.Out<uint16_t>(n));
         }},
        {"ZvImageEnhanceSmall",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvImageEnhanceSmall(r.In<uint16_t>(n), p.rows, p.cols, r.Out<int16_t>(n));
         }},
        {"ZvWhiteStrech",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvWhiteStrech(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], r.Out<uint16_t>(n));
         }},
        {"ZvGaussBandFilter",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvGaussBandFilter(r.In<uint16_t>(n), p.rows, p.cols, r.Out<int16_t>(n));
         }},
        {"ZvLocalQuati_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvLocalQuati_16u(r.In<uint16_t>(n), p.rows, p.cols, p.i[0], r.Out<int16_t>(n));
         }},
        {"ZvRotateImage_8u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvRotateImage_8u(r.In<uint8_t>(n), p.cols, p.rows, p.f[0], r.Out<uint8_t>(n));
         }},
        {"ZvNlmDenoiseBlend_U8",
         [](Run& r, const Params& p) {
             return ZvNlmDenoiseBlend_U8(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols);
         }},
        {"ZvColumnNormalize",
         [](Run& r, const Params& p) {
             return ZvColumnNormalize(r.InOut<uint8_t>(Area(p.rows, p.cols)), p.rows, p.cols);
         }},
        {"ZvBadPixRepair",
         [](Run& r, const Params& p) {
             return ZvBadPixRepair(r.InOut<uint8_t>(Area16(p.rows, p.cols)), S16(p.cols), S16(p.rows));
         }},
        {"curved_surface_img_localequalizehist_v2",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             // The low bit of i[0] decides whether the optional second image is passed, so one
             // entry covers both the null and the non-null path.
             return curved_surface_img_localequalizehist_v2(r.In<uint8_t>(n), p.i[0] & 1 ? r.In<uint8_t>(n) : nullptr,
                                                            p.rows, p.cols, r.Out<uint8_t>(n));
         }},
        {"ZvIntegralBoxMean_16u",
         [](Run& r, const Params& p) {
             const size_t n = Area(p.rows, p.cols);
             return ZvIntegralBoxMean_16u(r.In<uint16_t>(n), p.cols, p.rows, p.i[0], p.i[1], r.Out<uint16_t>(n));
         }},
        {"ZvLomoU8Image",
         [](Run& r, const Params& p) {
             ST_Image s = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[0], false, false);
             ST_Image d = r.Image(p.rows, p.cols, DEPTH_8U, p.pad[1], true, true);
             ST_Image* dp = &d;
             return ZvLomoU8Image(&s, &dp, p.f[0], uint32_t(p.i[0]), uint8_t(p.i[1] & 1));
         }},
    };
    return ops;
}

// What is left of a run once its buffers are freed. The three lists run in parallel and hold the
// compared buffers only, in the order in which the wrapper asked for them, so entry k of one run
// belongs to entry k of another.
struct Result {
    int32_t rc = 0;
    std::vector<std::vector<uint8_t>> after, before;
    std::vector<bool> strict;
};

// Runs one operation from a fixed starting state and copies out all that is compared. failAt is
// the index of the allocation to fail, or -1 for none.
Result Exec(const Op& op, const Params& p, uint8_t pattern, int32_t failAt) {
    ZvResetSharedState();
    gLogMode = 0;
    // Wrappers above change the strength, so fixed values are put back before each run; otherwise
    // a run could differ from the previous one because of leftovers.
    ZvSpaFilterParams = ST_SpaFilterParams{64, 80, 5, 20, 0.75f};
    Run run(p, pattern);
    zvtest::FailAllocAfter(failAt);
    Result res;
    res.rc = op.fn(run, p);
    // Disarmed before the copies below, which allocate memory of their own and must not meet the
    // injected failure.
    zvtest::FailAllocAfter(-1);
    for (const Buffer& b : run.Buffers()) {
        if (!b.compared) continue;
        res.after.push_back(b.Pixels());
        res.before.push_back(b.before);
        res.strict.push_back(b.strict);
    }
    return res;
}

// Aborting is how the case is reported: libFuzzer takes it as a crash and keeps the input that led
// to it. The name and answer are printed first because the input bytes do not show them.
[[noreturn]] void Fail(const Op& op, const char* what, int32_t rc) {
    std::fprintf(stderr, "%s: %s (answer %d)\n", op.name, what, rc);
    std::abort();
}

// Applied to failing runs only. Buffers marked as not strict are skipped, since their function may
// have started to change them before it failed.
void CheckUntouched(const Op& op, const Result& r, const char* what) {
    for (size_t k = 0; k < r.after.size(); ++k)
        if (r.strict[k] && r.after[k] != r.before[k]) Fail(op, what, r.rc);
}

}  // namespace

// Parses once, then runs the chosen operation with one pattern, again with the other, and a third
// time with one allocation failing. The first result serves as the reference for both later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Params p = Parse(data, size);
    const std::vector<Op>& ops = Ops();
    const Op& op = ops[p.op % ops.size()];
    static const bool verbose = std::getenv("ZV_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "%s rows %d cols %d pad %d %d i %d %d %d %d f %g %g %g\n", op.name, p.rows, p.cols,
                     p.pad[0], p.pad[1], p.i[0], p.i[1], p.i[2], p.i[3], p.f[0], p.f[1], p.f[2]);

    zvtest::FailAllocAfter(-1);
    // 0xA5 and 0x5A are bitwise complements, so a byte left unwritten differs between the two runs
    // in all eight bits, and a byte written only in part differs too.
    const Result a = Exec(op, p, 0xA5, -1);
    const int32_t allocations = zvtest::AllocCount();
    const Result b = Exec(op, p, 0x5A, -1);
    if (a.rc != b.rc) Fail(op, "answer depends on the output's old contents", a.rc);
    if (a.rc == 0) {
        if (a.after != b.after) Fail(op, "success left output bytes unwritten", a.rc);
    } else {
        CheckUntouched(op, a, "failure wrote an output");
    }
    // Skipped for operations that made no allocation, which also keeps the modulo away from zero.
    // With failAt 10 and 4 allocations the one with index 2 fails.
    if (allocations > 0) {
        const int32_t k = static_cast<int32_t>(p.failAt % static_cast<uint32_t>(allocations));
        const Result c = Exec(op, p, 0xA5, k);
        if (c.rc == 0) {
            // An operation may cope without the allocation, for instance by another path, but then
            // the bytes must equal those of the undisturbed run. If that run failed, succeeding
            // with less memory is wrong in itself.
            if (a.rc != 0 || c.after != a.after) Fail(op, "success without an allocation gave another result", c.rc);
        } else {
            CheckUntouched(op, c, "failure after a missing allocation wrote an output");
        }
    }
    return 0;
}
