// Reading an 8-bit BMP file into a top-down pixel buffer (a diagnostic
// helper; the adapter's operations do not call it).
#pragma once

#include <cstdint>

extern "C" {

// Reads the image into buffer (at least width x height bytes, given as
// size), rows top-down, each exactly width bytes. Answers false for a file
// that cannot be read, is not an 8-bit uncompressed image, is shorter than
// its header says, or does not fit the buffer; the buffer is then untouched.
bool zv_common_rwbmp_readBmp(const char* path, uint8_t* buffer, uint32_t size);

}  // extern "C"
