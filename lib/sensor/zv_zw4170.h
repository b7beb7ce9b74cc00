// ZW4170 (chip 7) frame work for a host that reads the chip's frames itself:
// base-image and gain compensation of 16-bit frames, the AGC fix, and the
// unpacking of frames the chip sends packed in image mode 2.
//
// The chip's frame level follows its analogue gain (four AGC steps) and two
// DAC offsets set by its MCU at capture time. A calibration record keeps the
// gain and DAC settings at which a base image was taken, and that image's
// mean; the compensation rescales every pixel of a frame against the base
// image and the chip's current gain, ending in the range 0..4095.
//
// Nothing inside the library calls these functions. All state here is
// process-wide and unprotected; callers serialise every use.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

// Calibration: the gain step indexes and DAC settings at which the base image
// was taken, and its mean value.
typedef struct ST_ZvFactordValue {
    int32_t agc1;  // 0..7
    int32_t agc2;  // 0..3
    int32_t agc3;  // 0..3
    int32_t agc4;  // 0..3
    int32_t dac1;  // around 512
    int32_t dac2;
    int32_t mv;
} ST_ZvFactordValue;

// Scale factors derived from the calibration by Set_factord_value.
typedef struct ST_ZvVarBase {
    float fa1;  // gain table A[agc1] / 10
    float fa2;  // gain table B[agc2] / 10
    float fa3;  // gain table C[agc3]
    float fa4;  // gain table D[agc4]
    float dac1;
    float dac2;
    float mv;
} ST_ZvVarBase;

// The chip's current gain state as GetAGCState last read it.
typedef struct ST_ZvAgcState {
    uint8_t agc1, agc2, agc3, agc4;
    uint16_t dac1;  // 512 until the first read
    uint16_t dac2;
} ST_ZvAgcState;

// Pixels of a frame (and of the base image) at most: 160 x 160.
constexpr int32_t ZV_ZW4170_MAX_PIXELS = 25600;
// Entries of the 16-bit frame buffer the byte-pair converters use.
constexpr int32_t ZV_ZW4170_FRAME_ENTRIES = 51200;
// Base image entries: a three-entry header the compensation does not use,
// then one entry per pixel.
constexpr int32_t ZV_ZW4170_BASE_HEADER = 3;

extern ST_ZvFactordValue ZvFactordValue;
extern ST_ZvVarBase var_base;
extern ST_ZvAgcState gZvAgcState;
extern int32_t gather_time;
extern uint16_t gZw4170Frame[ZV_ZW4170_FRAME_ENTRIES];
extern int16_t gZw4170Base[ZV_ZW4170_BASE_HEADER + ZV_ZW4170_MAX_PIXELS];

// Copies the calibration (nothing for a null record).
// Fills var_base from the calibration. -1, var_base unchanged, when an index
// lies outside its gain table (logged at level 5); else 0.
int32_t Set_factord_value(void);
// Copies raw_cols x raw_rows 16-bit samples in host byte order into the base
// image, at most ZV_ZW4170_MAX_PIXELS. Nothing for null data or no SPI
// instance.
// Reads the chip's AGC and DAC state (chip 7 only) into gZvAgcState and the
// DAC offset into *dacOffset. 0 on success; otherwise the state is left as
// it was and the answer is the read's failure (-1 other chip or null
// argument, -2 no transport, else the transfer's result).
int32_t GetAGCState(uint16_t* dacOffset);
// Compensates the raw_cols x raw_rows entries of gZw4170Frame in place.
// 0 done; -1 refused with the frame unchanged (no SPI instance, a frame of
// 0 or more than ZV_ZW4170_MAX_PIXELS pixels, a gain index outside its
// table, no memory); -2 when the base image's first pixel makes every ratio
// undefined (the frame then keeps the 16-bit mode's division by 40).
int32_t Get_hglass_image(void);
// Big-endian byte pairs <-> gZw4170Frame. 0, or -1 for a null buffer or a
// count above ZV_ZW4170_FRAME_ENTRIES (nothing converted). A count of 0 or
// less converts nothing.
int32_t u8_to_u16(const uint8_t* src, int32_t count);
int32_t u16_to_u8(uint8_t* dst, int32_t count);
// Compensates a raw_cols x raw_rows frame of big-endian byte pairs in place;
// Get_hglass_image's answer, or -1 for a null frame or an oversized one.
// Sets the chip's gain to the calibration, `steps` gain steps lower (agc4,
// then agc3, then agc2; agc1 never). -1 when the calibration holds an index
// outside its table (nothing sent), else the register writes' result.
// Writes the chip's AGC fix switch; when enabling, then Fix_agc_value.
float Ceil_value(float x);
// x > 0: x + 0.5 (fraction kept); otherwise trunc(x - 0.5).
float Round_value(float x);

}  // extern "C"
