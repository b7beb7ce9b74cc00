// Template bitmaps: the ridge bitmap stored with every sub-template.
//
// Layout: pixel i = row x cols + column of the capture is bit i % 64 (least
// significant first) of 64-bit word i / 64; the generators write
// ceil(n / 64) words and leave the bits past the last pixel as they were.
// Pixel indexes are 16-bit, so a bitmap covers at most 65535 pixels (the
// small-sensor rule 32767); larger captures are refused.
//
// Generators (the extraction picks one):
// - ZvGenBinImg (plain): the capture smoothed by a Gaussian of sigma 0.8 lies
//   above the middle of its 11 x 11 neighbourhood's range.
// - ZvGenBinImgSmall (small sensors): the Sauvola rule (k = 0.1) on the 3 x 3
//   median of the capture.
// - ZvGenBinImgV2 (enhanced, lib/enhance/zv_enh_binimg.h).
//
// The smoothing pieces (ZvGaussImg, ZvQuantiImg, ZvGenConvMask, the border
// fills) are the toolkit's (toolkit/zv_floatsmooth.h) and the bit setter is
// ZvSetBitValue of lib/enhance; this file adds the bit reader and the
// generators. Images are addressed through widthStep.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

enum : uint16_t {
    ZV_BIN_FAIL = 0xFFFF,        // refused argument, failed step, or bit outside the array
    ZV_BIN_NO_MEMORY = 0xFFFE,   // small-sensor rule: working memory
    ZV_BIN_THRESH_FAIL = 0xFFFD, // small-sensor rule: the local threshold refused the image
};

// *out = bit index of the array. 0; ZV_BIN_FAIL (logged) for a NULL array or
// out, or index / 64 >= wordCount.
uint16_t ZvGetBitValue(const uint64_t* array, uint16_t index, uint16_t wordCount, uint8_t* out);

// *bits NULL: an array is allocated and handed over on success (released on
// failure, *bits unchanged); else the caller's array (ceil(n / 64) words) is
// written. *wordCount = ceil(n / 64) is written once the image is accepted.
// 0; ZV_BIN_FAIL for a NULL or non-8-bit image, a NULL pointer, more than
// 65535 pixels, a side below 5 (no 11 x 11 mirror), or a failed step.
uint16_t ZvGenBinImg(const ST_Image* img, uint64_t** bits, uint16_t* wordCount);

// As ZvGenBinImg with the small-sensor rule. 0; ZV_BIN_FAIL a bad argument
// or more than 32767 pixels; ZV_BIN_NO_MEMORY; ZV_BIN_THRESH_FAIL (sides
// below 6). Every word of the array is cleared before the bits are set.
uint16_t ZvGenBinImgSmall(const ST_Image* img, uint64_t** bits, uint16_t* wordCount);

// Diagnostic builders: write the bitmap of the plain rule (dir +
// "binary2" / name + ".bmp", and the capture masked by it to dir + name +
// "_01c.bmp") or the small-sensor mask (dir + "binary_init" / name + ".bmp")
// as 8-bit BMP files. They run only while gZvBitmapDumpEn is 1 (0 by
// default); paths longer than 199 bytes are refused, never cut.
// ZvGenBinImgDump: 0; ZV_BIN_FAIL switched off, bad argument, failed step or
// file. ZvGenBinImgSmallDump: 0; -1 switched off, bad argument or file;
// -2 no memory; -3 the threshold failed.
extern uint8_t gZvBitmapDumpEn;
uint16_t ZvGenBinImgDump(const ST_Image* img, const char* dir, const char* name);
int32_t ZvGenBinImgSmallDump(const ST_Image* img, const char* dir, const char* name);

// Releases *block (when set) and nulls it. 0.
int32_t ZvReleaseBinImg(uint8_t** block);

}  // extern "C"
