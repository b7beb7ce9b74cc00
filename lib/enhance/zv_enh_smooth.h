// Image smoothing beside the main paths: the background flattening for the
// sensor's size, a locally stretched 3 x 3 mean and a mirrored box mean.
#pragma once

#include <cstdint>

extern "C" {

// Flattens img (the sensor's size, gSensorInfor) in place, then writes the
// locally stretched 3 x 3 mean into out (pixels whose 15 x 15 window is
// flat read 0). 0; -1 a pointer NULL, a size not
// positive or an image smaller than the sensor; -2 the flattening or its
// stretch failed; -3 no memory for the mean image; -4 the 3 x 3 mean failed;
// -5 the local stretch failed.
int32_t ZvImageSmooth(uint8_t* img, int32_t rows, int32_t cols, uint8_t* out);
// The flattening and stretch alone on a sensor-sized image. 0; -1 NULL
// image, no memory or a failed stretch.
int32_t ZvSpaFilterSensor(uint8_t* image);
// 3 x 3 mean with a reflect-101 border. 0; -1 NULL or a side below 2; -2 no
// memory.
int32_t ZvMeanImage(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);
// out = (M - lo) * 254 / (hi - lo) over each pixel's clipped 15 x 15 window
// where hi - lo > 1; other pixels of out are not written. 0; -1 NULL or a
// size of 0.
int32_t ZvLocalQuati_u8(const uint8_t* M, uint16_t rows, uint16_t cols, uint8_t* out);
// (2r + 1)^2 box mean with a reflect-101 border; radius 0 copies. 0; -1 a
// pointer NULL or a side not larger than r; -2 no memory.
int32_t ZvBoxMeanMirror_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t radius, uint8_t* dst);

}  // extern "C"
