/*
 * Corrects 16-bit frames against a stored base image and the chip's present gain, and unpacks
 * frames whose pixels arrive as 12 bits each. The host stores a calibration and a base image
 * first. A compensation then turns byte pairs into the global frame buffer, derives scale factors,
 * reads the chip's gain state, rewrites the buffer in place and turns it back into byte pairs. A
 * packed frame has to be unpacked before that, because the compensation reads two bytes per pixel.
 * The gain-fix functions start from the same calibration but touch no frame.
 */
#include "sensor/zv_zw4170.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/zv_le.h"
#include "core/zv_log.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_spi.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

ST_ZvFactordValue ZvFactordValue = {};
ST_ZvVarBase var_base = {};
// Index 0 selects gain 1 in tables B and C, and 512 is the DAC centre, so this initial state means
// unit gain and no offset.
ST_ZvAgcState gZvAgcState = {0, 0, 0, 0, 512, 512};
int32_t gather_time = 1;
uint16_t gZw4170Frame[ZV_ZW4170_FRAME_ENTRIES] = {};
// While the pixels are all zero, every pixel gets the same base level, so each ratio in
// Get_hglass_image is 1, provided that level is not zero.
int16_t gZw4170Base[ZV_ZW4170_BASE_HEADER + ZV_ZW4170_MAX_PIXELS] = {};

namespace {

// Gain tables: A by agc1, B by agc2, C by agc3, D by agc4.
constexpr uint8_t kGainA[8] = {10, 25, 40, 55, 69, 79, 110, 137};
// Tables A and B hold tenths (45 means a gain of 4.5), while C and D hold whole factors. 105 still
// fits int8_t; the 137 in table A does not, hence its unsigned type.
constexpr int8_t kGainB[4] = {10, 20, 45, 105};
constexpr int8_t kGainC[4] = {1, 2, 4, 8};
constexpr int8_t kGainD[4] = {1, 2, 4, 8};

constexpr float kDac1Factor = 0.95f;
constexpr float kDac2Factor = 0.99f;
constexpr float kDacCentre = 512.0f;
// Rescale: 1024 levels over the frame's range, times 0.95 x 4, capped at 4095.
constexpr float kRescaleRange = 1024.0f;
constexpr float kRescaleGain = 0.95f;
constexpr float kRescaleTop = 4092.0f;
constexpr float kRescaleCap = 4095.0f;
// 16-bit mode samples are 40 times the 8-bit mode's scale.
constexpr int32_t kSixteenBitDivisor = 40;
// Two bytes for each of 25,600 pixels: the largest frame fills 6,400 groups of 8 bytes, exactly
// this size.
constexpr uint32_t kUnpackScratch = 51200;

bool Fits(int32_t value, int32_t tableSize) { return value >= 0 && value < tableSize; }

// The limits repeat the lengths of the four gain tables and must change with them.
bool CalibrationInTables(const ST_ZvFactordValue& c) {
    return Fits(c.agc1, 8) && Fits(c.agc2, 4) && Fits(c.agc3, 4) && Fits(c.agc4, 4);
}

// Pixels of the SPI instance's raw frame, 0 when there is none.
int32_t FramePixels() {
    if (zvSpiObj == nullptr) return 0;
    return (int32_t)zvSpiObj->raw_cols * (int32_t)zvSpiObj->raw_rows;
}

// Positions 0, 1, 2, n-3, n-2, n-1 of an array of n >= 1 values (kept inside
// the array), for the sample lines of the log.
template <typename Out, typename T>
std::array<Out, 6> Samples(const T* a, int32_t n) {
    std::array<Out, 6> s{};
    const int32_t pos[6] = {0, 1, 2, n - 3, n - 2, n - 1};
    // With n = 2 the positions become 0, 1, 1, 0, 0, 1. An n of 0 would put the upper bound of the
    // clamp below the lower one, which std::clamp does not allow.
    for (int i = 0; i < 6; ++i) s[i] = (Out)a[std::clamp(pos[i], 0, n - 1)];
    return s;
}
// The format needs exactly six conversions that match the type argument: int for %d, double for
// %f. The do-while makes the macro a single statement, so it can stand under an if without braces.
#define ZV_SAMPLE_LINE(fmt, type, a, n)                                                     \
    do {                                                                                    \
        const auto zv_s_ = Samples<type>((a), (n));                                         \
        ZV_LOG(ZV_LOG_DEBUG, fmt, zv_s_[0], zv_s_[1], zv_s_[2], zv_s_[3], zv_s_[4], zv_s_[5]); \
    } while (0)

// The compensation's working arrays, released on every way out.
struct WorkArrays {
    float* vcx = nullptr;
    float* vcxR = nullptr;
    float* next = nullptr;
    uint8_t* dead = nullptr;  // pixels left out of the range
    // May stop with only some blocks taken; the destructor then releases those, so a caller just
    // returns on false.
    bool Take(int32_t n) {
        const auto count = static_cast<size_t>(n);  // callers pass 1..ZV_ZW4170_MAX_PIXELS
        vcx = zvt::TakeBlock<float>(count);
        vcxR = zvt::TakeBlock<float>(count);
        next = zvt::TakeBlock<float>(count);
        // The compensation only ever writes 1 into these flags and later reads all of them, so the
        // block has to start out zeroed.
        dead = zvt::TakeBlock<uint8_t>(count);
        return vcx != nullptr && vcxR != nullptr && next != nullptr && dead != nullptr;
    }
    ~WorkArrays() {
        ZvSafeFree(vcx);
        ZvSafeFree(vcxR);
        ZvSafeFree(next);
        ZvSafeFree(dead);
    }
};

}  // namespace

extern "C" {

// Stores the record unchecked; its indexes are tested when Set_factord_value next runs, so a bad
// record shows up there and not here.
void SetFactordValue(const ST_ZvFactordValue* value) {
    if (value == nullptr) return;
    ZvFactordValue = *value;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_4170 SetFactordValue success! %d  %d  %d  %d %d  %d %d\n\n",
           value->agc1, value->agc2, value->agc3, value->agc4, value->dac1, value->dac2, value->mv);
}

int32_t Set_factord_value(void) {
    const ST_ZvFactordValue& c = ZvFactordValue;
    // Tested before the first assignment, so var_base never mixes factors of two calibrations.
    if (!CalibrationInTables(c)) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...calibration gain index out of range: agc1 = %d agc2 = %d agc3 = %d agc4 = %d\n",
               "Set_factord_value", c.agc1, c.agc2, c.agc3, c.agc4);
        return -1;
    }
    var_base.fa1 = (float)kGainA[c.agc1] / 10.0f;
    var_base.fa2 = (float)kGainB[c.agc2] / 10.0f;
    var_base.fa3 = (float)kGainC[c.agc3];
    var_base.fa4 = (float)kGainD[c.agc4];
    var_base.dac1 = (float)c.dac1;
    var_base.dac2 = (float)c.dac2;
    var_base.mv = (float)c.mv;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...Set_factord_value finish\n", "Set_factord_value");
    return 0;
}

void SetBaseImage(const uint8_t* data) {
    if (data == nullptr || zvSpiObj == nullptr) return;
    // A frame has columns x rows pixels; the base holds at most 25,600.
    const int32_t n = std::min(FramePixels(), ZV_ZW4170_MAX_PIXELS);
    // Copying bytes puts no alignment demand on the caller's data, which must hold two bytes for
    // each pixel copied. The header entries in front are left alone.
    std::memcpy(&gZw4170Base[ZV_ZW4170_BASE_HEADER], data, (size_t)n * sizeof(int16_t));
}

int32_t GetAGCState(uint16_t* dacOffset) {
    if (dacOffset == nullptr) return -1;
    uint8_t reply[10] = {};
    const int32_t r = zorva_fp_sensor_read_wb_csv_info(reply);
    if (r != 10) {
        // The caller's own value is logged here, so it must be initialised before the call even
        // though a failed read never sets it.
        ZV_LIB_LOG(ZV_LOG_DEBUG, "GetAGCState regDac_Offset = %d\n", *dacOffset);
        // A read of 0 bytes becomes -1, since 0 means success here. Another short count is passed
        // on as a positive number, so callers must test for non-zero, not for negative.
        return r == 0 ? -1 : r;
    }
    gZvAgcState.agc1 = reply[0];
    gZvAgcState.agc2 = reply[1];
    gZvAgcState.agc3 = reply[2];
    gZvAgcState.agc4 = reply[3];
    // The two-byte values arrive high byte first: 0x02, 0x10 gives 528, which is 16 above the
    // centre.
    gZvAgcState.dac1 = zvle::GetU16Be(reply + 4);
    gZvAgcState.dac2 = zvle::GetU16Be(reply + 6);
    *dacOffset = zvle::GetU16Be(reply + 8);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "GetAGCState regDac_Offset = %d\n", *dacOffset);
    return 0;
}

// 2.7 becomes 3.2 and -2.7 becomes -3. Get_hglass_image drops the kept fraction only at its final
// cast to 16 bits.
float Round_value(float x) {
    if (x > 0.0f) return x + 0.5f;
    return std::trunc(x - 0.5f);
}

// Truncation already rounds zero and negative values up. A positive value less than 0.00001 above
// a whole number counts as that number: 2.000005 gives 2, while 2.3 gives 3.
float Ceil_value(float x) {
    const float t = std::trunc(x);
    if (x <= 0.0f) return t;
    const float d = x - t;
    if (d > -0.00001f && d < 0.00001f) return t;
    return t + 1.0f;
}

// Works in three passes: the base image gives each pixel a ratio to pixel 0, the frame is divided
// by these ratios at the chip's current gain, and the resulting range is stretched. Every refusal
// with -1 comes before the first write to the frame, an order to keep because
// App_Zorva_Base_Process relies on it.
int32_t Get_hglass_image(void) {
    gather_time = 1;
    const int32_t n = FramePixels();
    if (n < 1 || n > ZV_ZW4170_MAX_PIXELS) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...frame size not supported: %d pixels\n", "Get_hglass_image", n);
        return -1;
    }
    WorkArrays w;
    if (!w.Take(n)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "memory ZvAlloc error!\n");
        return -1;
    }
    if (Set_factord_value() != 0) return -1;

    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...GetAGCState start\n", "Get_hglass_image");
    uint16_t dacOffset = 0;
    GetAGCState(&dacOffset);
    const ST_ZvAgcState agc = gZvAgcState;
    ZV_LIB_LOG(ZV_LOG_DEBUG,
           "GetAGCState agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1 = %d dac2 = %d\n\n", agc.agc1,
           agc.agc2, agc.agc3, agc.agc4, agc.dac1, agc.dac2);
    // The chip's own indexes pick gain table entries too: one outside its
    // table would read past it, so the frame is left as it came.
    if (!Fits(agc.agc2, 4) || !Fits(agc.agc3, 4)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...chip gain index out of range: agc2 = %d agc3 = %d\n",
               "Get_hglass_image", agc.agc2, agc.agc3);
        return -1;
    }

    uint16_t* frame = gZw4170Frame;
    const int16_t* base = &gZw4170Base[ZV_ZW4170_BASE_HEADER];
    if (zvSpiObj->imagebit == ZV_IMAGEBIT_16) {
        // Brings samples to the scale of the calibration mean before any arithmetic; a sample of
        // 12000 becomes 300.
        for (int32_t i = 0; i < n; ++i) frame[i] = (uint16_t)(frame[i] / kSixteenBitDivisor);
    }

    float* vcx = w.vcx;
    float* vcxR = w.vcxR;
    float* next = w.next;
    const float fd1Base = (var_base.dac1 - kDacCentre) * kDac1Factor;
    // Undoes gain and DAC offset of the base image. With mv 500, gains 2 and 2 and dac1 at 512, a
    // base value of 600 gives (600 - 500) / 4 - 0 = 25, and 700 gives 50.
    for (int32_t i = 0; i < n; ++i) vcx[i] = ((float)base[i] - var_base.mv) / (var_base.fa3 * var_base.fa2) - fd1Base;
    // Pixel 0 is the divisor of every ratio below, so a zero here leaves nothing to compare
    // against.
    if (vcx[0] == 0.0f) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "data_VCX[0] == 0\n");
        return -2;
    }
    // Must finish before the frame pass, which reuses vcx for the frame's own levels. In the
    // example above, levels 25 and 50 give ratios 1 and 2.
    for (int32_t i = 0; i < n; ++i) vcxR[i] = vcx[i] / vcx[0];

    ZV_LIB_LOG(ZV_LOG_DEBUG,
           "zorvanite ===== var_base.mv = %f gather_time = %d var_base.fa2 = %f var_base.fa3 = %f "
           "fd1_n = %f\n\n",
           (double)var_base.mv, 1, (double)var_base.fa2, (double)var_base.fa3, (double)fd1Base);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX "zorvanite =====[data_base] %d %d %d %d %d %d\n\n", int, base, n);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX "zorvanite =====[data_VCX] %f %f %f %f %f %f\n\n", double, vcx, n);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX "zorvanite _data_VCX_R_%f %f %f %f %f %f\n\n", double, vcxR, n);

    const float fd1 = ((float)agc.dac1 - kDacCentre) * kDac1Factor;
    // The second offset is in sample units and is removed before dividing by the gain; fd1 belongs
    // to the level after that division. The frame pass puts both back in reverse order.
    const float fd2 = ((float)agc.dac2 - kDacCentre) * kDac2Factor;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "regDac1 = %d  (regDac1 - 512) = %d fd1_n = %f\n\n", agc.dac1,
           agc.dac1 - 512, (double)fd1);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "fd1 fd2  %f  %f \n\n", (double)fd1, (double)fd2);

    const float gainB = (float)kGainB[agc.agc2];
    const float gainC = (float)kGainC[agc.agc3];
    const float g = gainB / 10.0f * gainC;
    float minV = 10240.0f;
    float maxV = -10240.0f;
    // A pixel whose base ratio is zero (or whose value overflows) carries no
    // information: like a zero entry it stays out of the range and ends 0.
    uint8_t* dead = w.dead;
    for (int32_t i = 0; i < n; ++i) {
        if (frame[i] == 0) {
            next[i] = 0.0f;
            continue;
        }
        // With mv 500, g 4 and both offsets 0, a sample of 700 gives s = 50. A ratio of 2 halves
        // it to 25, the gain brings it to 100, rounding to 100.5, and the value ends at 600.5.
        const float s = ((float)frame[i] - var_base.mv - fd2) / g - fd1;
        vcx[i] = s;
        const float v = Round_value((fd1 + s / vcxR[i]) * gainB / 10.0f * gainC);
        const float value = v + fd2 + var_base.mv;
        // The division has already run by now; a zero ratio gave infinity or NaN, and this test
        // keeps such a value out of minV and maxV.
        if (vcxR[i] == 0.0f || !std::isfinite(value)) {
            dead[i] = 1;
            next[i] = 0.0f;
            continue;
        }
        next[i] = value;
        minV = std::min(minV, value);
        maxV = std::max(maxV, value);
    }
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX "_data_VCX_R_2_%f %f %f %f %f %f\n\n", double, vcx, n);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX " data_origin  %d %d %d %d %d %d\n\n", int, frame, n);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX " data_VCX_New %f %f %f %f %f %f\n\n", double, next, n);

    // With no spread (every pixel the same, or none usable) there is nothing
    // to stretch: the output is 0.
    const float spread = maxV - minV;
    const float k = spread > 0.0f ? kRescaleRange / spread : 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        // With a range of 500 to 700, k is 5.12: a value of 600 gives 100 x 5.12 x 3.8 = 1945.6,
        // stored as 1945, and 700 gives 3891.
        float t = (next[i] - minV) * k * kRescaleGain * 4.0f;
        // Has to come before the cast below, because converting a negative or non-finite float to
        // uint16_t is undefined.
        if (dead[i] != 0 || !(spread > 0.0f) || !std::isfinite(t) || t < 0.0f) t = 0.0f;
        if (t > kRescaleTop) t = kRescaleCap;
        next[i] = t;
        frame[i] = (uint16_t)t;
    }
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX " data_VCX_New2 %f %f %f %f %f %f\n\n", double, next, n);
    ZV_SAMPLE_LINE(ZV_LIB_PREFIX " data_origin %d %d %d %d %d %d\n\n", int, frame, n);
    return 0;
}

int32_t u8_to_u16(const uint8_t* src, int32_t count) {
    if (src == nullptr || count > ZV_ZW4170_FRAME_ENTRIES) return -1;
    // High byte first: 0x12, 0x34 becomes 0x1234. The source must hold 2 x count bytes; only the
    // count is checked.
    for (int32_t i = 0; i < count; ++i) gZw4170Frame[i] = zvle::GetU16Be(src + 2 * i);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...finish\n", "u8_to_u16");
    return 0;
}

int32_t u16_to_u8(uint8_t* dst, int32_t count) {
    if (dst == nullptr || count > ZV_ZW4170_FRAME_ENTRIES) return -1;
    for (int32_t i = 0; i < count; ++i) {
        dst[2 * i] = (uint8_t)(gZw4170Frame[i] >> 8);
        dst[2 * i + 1] = (uint8_t)gZw4170Frame[i];
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...finish\n", "u16_to_u8");
    return 0;
}

int32_t App_Zorva_Base_Process(uint8_t* frame) {
    const int32_t n = FramePixels();
    if (frame == nullptr || n < 1 || n > ZV_ZW4170_MAX_PIXELS) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...no frame or frame size not supported: %d pixels\n",
               "App_Zorva_Base_Process", n);
        return -1;
    }
    u8_to_u16(frame, n);
    const int32_t r = Get_hglass_image();
    // A refused compensation leaves the frame as it came.
    if (r != -1) u16_to_u8(frame, n);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...finish\n", "App_Zorva_Base_Process");
    return r;
}

int32_t Fix_agc_value(uint8_t steps) {
    // Serves as the range check; it also refreshes var_base. Passing it means the indexes fit the
    // byte casts further down.
    if (Set_factord_value() != 0) return -1;
    const ST_ZvFactordValue& c = ZvFactordValue;
    // The steps are taken on copies, so the calibration stays as it was and repeated calls do not
    // add up.
    int32_t agc2 = c.agc2, agc3 = c.agc3, agc4 = c.agc4;
    // From agc2 = 1, agc3 = 2, agc4 = 1, four steps lower agc4 once, agc3 twice and agc2 once,
    // ending at 0, 0, 0. Further steps change nothing.
    for (uint32_t i = 0; i < steps; ++i) {
        if (agc4 >= 1) {
            --agc4;
        } else if (agc3 >= 1) {
            --agc3;
        } else if (agc2 >= 1) {
            --agc2;
        }
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG,
           "zorva zorva_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1 = %d "
           "dac2 = %d\n\n",
           c.agc1, agc2, agc3, agc4, c.dac1, c.dac2);
    const int32_t r =
        zorva_fp_sensor_fix_mode_set_value((uint8_t)c.agc1, (uint8_t)agc2, (uint8_t)agc3, (uint8_t)agc4, c.dac1, c.dac2);
    zorva_fp_sensor_dump_agc_values();
    return r;
}

int32_t Fix_agc_switch(uint8_t enable, uint8_t steps) {
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_4170 Fix_agc_switch ENTER\n");
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_4170 Fix_agc_switch set enable: %d\n", enable);
    int32_t r = 0;
    if (zvSpiObj != nullptr && zvSpiObj->icinfo == ZV_CHIP_ZW4170) r = zorva_fp_sensor_set_agc_fix_switch(enable);
    // Switching off ends here and ignores steps. When enabling, the answer is that of
    // Fix_agc_value.
    if (enable == 0) return r;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_4170 Fix_agc_switch call zorva_fp_sensor_fix_mode_set_value\n");
    return Fix_agc_value(steps);
}

// Expands every 6 packed bytes into four big-endian 16-bit pixels, the layout
// App_Zorva_Base_Process takes. A frame in another image mode is left alone and answered with 1.
int32_t AppFastModeDataConvent(uint8_t* frame) {
    if (zvSpiObj == nullptr || frame == nullptr) return -1;
    if (zvSpiObj->imagebit != ZV_IMAGEBIT_10) return 1;
    const int32_t n = FramePixels();
    // Also keeps the byte length, at most 51,200, within the uint16_t below.
    if (n > ZV_ZW4170_MAX_PIXELS) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...frame size not supported: %d pixels\n", "AppFastModeDataConvent", n);
        return -1;
    }
    // Output grows faster than input is read (8 bytes against 6), so unpacking directly in the
    // caller's buffer would overwrite groups not yet read.
    auto* scratch = zvt::TakeBlock<uint8_t>(kUnpackScratch);
    if (scratch == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "memory ZvAlloc error!\n");
        return -1;
    }
    const uint16_t length = (uint16_t)(2 * n);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "AppFastModeDataConvent***image_w = %d, image_h = %d, Length = %d\n",
           zvSpiObj->raw_cols, zvSpiObj->raw_rows, length);
    // The caller's buffer holds 2 bytes per pixel: a last, partial group
    // reads nothing beyond that.
    auto in = [&](uint32_t i) -> uint8_t { return i < length ? frame[i] : 0; };
    const uint32_t groups = ((uint32_t)length + 7) / 8;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t r0 = in(6 * g), r1 = in(6 * g + 1), r2 = in(6 * g + 2);
        const uint8_t r3 = in(6 * g + 3), r4 = in(6 * g + 4), r5 = in(6 * g + 5);
        uint8_t* o = scratch + 8 * g;
        // Three pixels take their top 4 bits from the low halves of r0, r2 and r4; the high halves
        // of those bytes form the fourth. Bytes 12 34 56 78 9A BC (hex) become 0234, 0678, 0ABC
        // and 0159.
        o[0] = r0 & 0x0F;
        o[1] = r1;
        o[2] = r2 & 0x0F;
        o[3] = r3;
        o[4] = r4 & 0x0F;
        o[5] = r5;
        o[6] = r0 >> 4;
        o[7] = (uint8_t)((r2 & 0xF0) + (r4 >> 4));
        if (g == 0) {
            ZV_LIB_LOG(ZV_LOG_DEBUG,
                   "\nbuf1[0]:%x  buf1[1]:%x  buf1[2]:%x  buf1[3]:%x  buf1[4]:%x  buf1[5]:%x  \n", r0, r1,
                   r2, r3, r4, r5);
            ZV_LIB_LOG(ZV_LOG_DEBUG,
                   "\nbuf2[0]:%x  buf2[1]:%x  buf2[2]:%x  buf2[3]:%x  buf2[4]:%x  buf2[5]:%x  "
                   "buf2[6]:%x  buf2[7]:%x  \n",
                   o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
        }
    }
    // Copies only the frame's own length: with 5 pixels, two groups fill 16 bytes of scratch but
    // 10 go back.
    std::memcpy(frame, scratch, length);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...date convent finish!\n", "AppFastModeDataConvent");
    ZvSafeFree(scratch);
    return 0;
}

}  // extern "C"
