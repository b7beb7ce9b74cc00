// Uncompressed Windows bitmap files, for inspecting images during
// development and for exchanging 8-bit test images with tools.
//
// Written files: 14-byte file header, 40-byte info header, for DEPTH_8U a
// grey palette of 256 entries (pixels at offset 1078), otherwise raw rows
// with the depth's bit count and no palette (pixels at offset 54). Rows are
// stored bottom-up and padded to a multiple of 4 bytes.
//
// Reading takes 8-bit uncompressed bottom-up files only and treats every
// field as untrusted: anything malformed or short gives NULL, never a partial
// image. Nothing here writes a log line.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// 0 written; -1 null path or image, or an image whose header does not
// describe its pixel buffer; -2 file not opened; -3 a write failed (the file
// is incomplete).
int32_t ZvWriteBmp(const char* path, const ST_Image* image);

// Writes rows x cols packed 8-bit pixels (row stride cols) as a DEPTH_8U
// bitmap. Same results as ZvWriteBmp, plus -4 when no image could be made.
int32_t ZvWriteBmpBuffer(const char* path, uint16_t cols, uint16_t rows, const uint8_t* pixels);

// New DEPTH_8U image, or NULL for a missing, malformed or unsupported file.
ST_Image* ZvReadBmp(const char* path);

}  // extern "C"
