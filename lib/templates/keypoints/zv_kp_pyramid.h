// Scale space of the keypoint extraction: the float base image, the Gaussian
// pyramid made by the fixed box-mean schedule of ZvFastGaussianSmooth, and
// the difference-of-Gaussian pyramid.
//
// A pyramid is an array of octaves, each an array of intvls + 3 DEPTH_32F
// images. Octave o + 1 has octave o's sides halved (truncated). Every level
// of a built pyramid exists: a level that cannot be made fails the whole
// pyramid, which then leaves nothing allocated.
//
// intvls is 1..5 here (the schedule's levels); the drivers take 1..3 (the
// orientation and descriptor tables stop at interval 3; the pattern needs 2).
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// Float copy of an 8-bit image (values 0.0 .. 255.0, read as bytes whatever
// the depth field says); NULL for a NULL input or no memory.
ST_Image* ZvConvertToGray32(const ST_Image* img);

// Base image: the input as floats, doubled by cubic convolution when imgDbl
// is non-zero, then smoothed in place with level 0 of the schedule of
// gSensorInfor.smoothMode. NULL on failure.
ST_Image* ZvCreateInitImg(const ST_Image* img, int32_t imgDbl);

// Gaussian pyramid of `octvs` octaves of intvls + 3 levels (intvls 1..5).
// Level 0 of octave 0 is a copy of `base` (which stays the caller's); level 0
// of a later octave is level `intvls` of the previous octave halved by
// taking pixel (2r, 2c); level j is ZvFastGaussianSmooth(level j - 1, level j).
// Making level j leaves level j - 1 holding the first even number of its
// passes: that state is what the difference pyramid reads. NULL on failure.
ST_Image*** ZvBuildGaussPyr(ST_Image* base, int32_t octvs, int32_t intvls);

// Half the sides (truncated), pixel (2r, 2c); NULL for a NULL input, a
// zero side or no memory.
ST_Image* ZvDownSample(const ST_Image* img);

// Difference pyramid: level i = Gaussian level i - Gaussian level i + 1 for
// i = 0 .. intvls + 1, and level intvls + 2 all zeros (the gradient cache of
// the orientation step needs it). NULL on failure.
ST_Image*** ZvBuildDogPyr(ST_Image*** gaussPyr, int32_t octvs, int32_t intvls);

// Every pixel of levels 0 .. intvls + 2 of every octave becomes 0.
void ZvClearDogPyr(ST_Image*** dogPyr, int32_t octvs, int32_t intvls);

// Releases levels 0 .. levels - 1 of every octave, the arrays, and nulls
// *pyr. Nothing to do when *pyr is NULL.
void ZvReleasePyr(ST_Image**** pyr, int32_t octvs, int32_t levels);

// Kernel bank of the Gaussian levels (gGaussKernelBank of the toolkit): n
// half-kernels for sigma with the input already blurred by initSigma.
// 0 done, -1 n < 4 or a scale not above 0, -2 no memory (bank released).
int32_t ZvBuildGaussKernelBank(uint8_t imgDbl, int32_t n, float sigma, float initSigma);
void ZvFreeGaussKernelBank(void);

}  // extern "C"
