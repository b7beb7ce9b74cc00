/*
 * Runs the flattening of zv_enh_spa with fixed settings at the sensor's size, then a 3 x 3 mean
 * and a local contrast stretch. ZvImageSmooth drives the chain: the image is flattened in place,
 * its mean goes to a scratch plane, and the stretch writes from that plane into the output. The
 * flattening takes its settings through the global ZvSpaFilterParams and its size from
 * gSensorInfor, so both must hold still during a call.
 */
#include "enhance/zv_enh_smooth.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_scratch.h"
#include "enhance/zv_enh_spa.h"
#include "toolkit/zv_filter3x3.h"

using zve::Area;
using zve::Buf;

namespace {

// Flattening and stretch for the sensor's size; false when a buffer or the
// stretch fails.
// The settings are the filter's module record; they are restored on return
// so that a later ZvSpaFilter sees what its own caller set, whatever ran in
// between.
bool FlattenSensor(uint8_t* image) {
    // The copy is taken before the first write below, and the destructor puts it back on the early
    // return as well.
    struct Restore {
        ST_SpaFilterParams saved = ZvSpaFilterParams;
        ~Restore() { ZvSpaFilterParams = saved; }
    } restore;
    ZvSpaFilterParams.radius = 5;
    ZvSpaFilterParams.rows = static_cast<uint16_t>(gSensorInfor.height);
    ZvSpaFilterParams.cols = static_cast<uint16_t>(gSensorInfor.width);
    // The stretch raises a gain below 1 to 1, so 0 only moves the grey levels to centre on 128.
    ZvSpaFilterParams.gain = 0.0f;
    // 1200 is (11 * 11 - 1) * 2 * 5, the divisor ZvSpaFilter computes for radius 5, so a changed
    // radius needs a new divisor too.
    const float factor = static_cast<float>(ZvSpaFilterParams.strength) * 0.04f / 1200.0f;
    if (!ZvSpaFilterCore(image, factor, ZvSpaFilterParams.rows, ZvSpaFilterParams.cols, 5)) return false;
    return ZvHistContrastStretch(image, ZvSpaFilterParams.rows, ZvSpaFilterParams.cols, ZvSpaFilterParams.gain);
}

// FlattenSensor cuts the sizes to 16 bits: 65536 would turn into 0.
bool SensorSizeOk() {
    return gSensorInfor.height > 0 && gSensorInfor.width > 0 && gSensorInfor.height <= 65535 &&
           gSensorInfor.width <= 65535;
}

}  // namespace

extern "C" {

int32_t ZvSpaFilterSensor(uint8_t* image) {
    if (image == nullptr || !SensorSizeOk()) return -1;
    return FlattenSensor(image) ? 0 : -1;
}

int32_t ZvMeanImage(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    return ZvMean3x3_8u(src, rows, cols, dst);
}

int32_t ZvLocalQuati_u8(const uint8_t* M, uint16_t rows, uint16_t cols, uint8_t* out) {
    if (M == nullptr || out == nullptr || rows == 0 || cols == 0) return -1;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            uint8_t lo = 255, hi = 0;
            for (int32_t yy = std::max(0, y - 7); yy <= std::min(rows - 1, y + 7); ++yy)
                for (int32_t xx = std::max(0, x - 7); xx <= std::min(cols - 1, x + 7); ++xx) {
                    const uint8_t v = M[static_cast<size_t>(yy) * cols + static_cast<size_t>(xx)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            // This also keeps the divisor below from being 0; out must be filled beforehand, as
            // ZvImageSmooth does.
            if (hi - lo <= 1) continue;
            const size_t i = static_cast<size_t>(y) * cols + static_cast<size_t>(x);
            // With lo 100, hi 150 and M 120 this gives 20 * 254 / 50 = 101.6, stored as 101.
            out[i] = static_cast<uint8_t>(static_cast<double>(M[i] - lo) * 254.0 / static_cast<double>(hi - lo));
        }
    return 0;
}

int32_t ZvImageSmooth(uint8_t* img, int32_t rows, int32_t cols, uint8_t* out) {
    // The flattening works on the sensor's size: an image smaller than that
    // would be read past its end.
    if (img == nullptr || out == nullptr || rows <= 0 || cols <= 0 || !SensorSizeOk() ||
        Area(gSensorInfor.height, gSensorInfor.width) > Area(rows, cols)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' input error, ret = -1\n", "ZvImageSmooth");
        return -1;
    }
    int32_t ret = 0;
    if (!FlattenSensor(img)) {
        ret = -2;
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvSpaFilter error, ret = %d\n", "ZvImageSmooth", ret);
    } else {
        Buf<uint8_t> M(Area(rows, cols));
        if (!M) {
            ret = -3;
            ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvSafeAlloc error, ret = %d\n", "ZvImageSmooth", ret);
        } else if (ZvMeanImage(img, rows, cols, M.get()) != 0) {
            ret = -4;
            ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvMeanImage error, ret = %d\n", "ZvImageSmooth", ret);
        } else if (rows > 65535 || cols > 65535) {
            ret = -5;
            ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvLocalQuati_u8 error, ret = %d\n", "ZvImageSmooth", ret);
        } else {
            // Pixels of flat windows have no contrast to stretch: they read 0.
            std::memset(out, 0, Area(rows, cols));
            // The checks above already rule out what makes this call return -1, so its result is
            // not read.
            ZvLocalQuati_u8(M.get(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), out);
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "'%s' , ret = %d\n", "ZvImageSmooth", ret);
    return ret;
}

int32_t ZvBoxMeanMirror_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t radius, uint8_t* dst) {
    // The toolkit takes the width first, so cols and rows change places.
    return ZvBoxMean_8u(src, cols, rows, radius, dst);
}

}  // extern "C"
