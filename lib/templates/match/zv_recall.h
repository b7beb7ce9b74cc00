// How well the features of two sub-templates coincide under a known
// transform (feature recall, one-to-one transform matches and their nine
// ratios), and the stand-alone forms of the matcher's bitmap score
// adjustment.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "core/zv_state.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// Share (0..100) of the sample features mapped by H inside the
// rows x cols frame that land within one pixel (both coordinates) of some
// template feature; returns the recalled count (at most 255). The two
// unnamed pointers are not read. Missing bitmaps or H: share 0, result 0.
uint8_t ZvFeatureRecall(const uint8_t* templateBits, const uint8_t* sampleBits, const void* unused1,
                        const void* unused2, const ST_SubTemplate* sample, const ST_SubTemplate* tpl,
                        const ST_HMatrix* H, uint8_t* share, uint16_t rows, uint16_t cols);

// One-to-one pairing of the features of `first` (mapped by H) with those of
// `second`, per feature type, inside a 3-pixel frame margin. ratios[9]:
// percentages of matched features (type 0, type 1, both; over the first
// side, the second side, both), -1.0 where a denominator is not positive.
// 0; -1 NULL argument or a side without features; -2 no memory.
int32_t ZvCountTransformMatches(const ST_SubTemplate* first, const ST_SubTemplate* second, int32_t cols,
                                int32_t rows, const ST_HMatrix* H, float* ratios);

// Score adjustment by bitmap agreement (every algorithm mode but 3): the
// overlap step from overLapSize[5], ratio uniformSize / (overLapSize[0] + 1),
// and the floors of the verification. Writes the recall switch and the
// adjusted score; records uniformSize, overlapSize, ration and binScore in
// gZorvaMachInfo on identification stages. 0, or -1 for a NULL pointer.
int32_t ZvBinScoreAdjust(uint32_t m, uint8_t recallEn, uint16_t uniformSize, const uint16_t* overLapSize,
                         int16_t* recallSwitch, uint32_t* adjusted);
// The algorithm-mode-3 form; also answers the recall weight.
int32_t ZvBinScoreAdjustMode3(uint32_t m, uint8_t recallEn, uint16_t uniformSize, const uint16_t* overLapSize,
                              int16_t* recallSwitch, uint32_t* adjusted, float* recallWeight);
// Clears the quarter extremes of gZorvaMachInfo, then on identification
// stages records the largest and smallest quarter agreement and
// 4 x largest / (overlap + 1). 0, or -1 when overLapSize is NULL.
int32_t ZvUniformSizeMinMax(const void* unused, const uint16_t* overLapSize);

// Copies of shared records: the whole match-information record; the leading
// settings of gSensorInfor (through the two bytes after adjustMatchEn),
// answering the last four copied bytes as a little-endian i32 (0 and nothing
// copied for NULL).
void ZvCopyMachInfo(ST_ZorvaMachInfo* dst);
int32_t ZvCopySensorInfo(ST_SensorInfor* dst);

}  // extern "C"
