// Bilinear resizing of 8-bit and 16-bit planes in 12-bit fixed point.
//
// Pixel centres sit at half-pixel positions; rows and columns beyond the
// source edge are held at the edge. Every output is an exact integer function
// of the source, so results are identical on every platform.
//
// Source: Hs rows of Ws pixels, packed (row stride Ws). Destination: Hd rows
// of Wd pixels, packed, supplied by the caller.
//
// Result: 0 done (an empty destination, Hd or Wd of 0, writes nothing);
// -1 refused without writing: a null buffer, a source smaller than 2 x 2
// (every output reads a 2 x 2 neighbourhood) or a negative size.
#pragma once

#include <cstdint>

extern "C" {

int32_t ZvResizeU8Bilinear(const uint8_t* src, int32_t Hs, int32_t Ws, uint8_t* dst, int32_t Hd, int32_t Wd);
int32_t ZvResizeU16Bilinear(const uint16_t* src, int32_t Hs, int32_t Ws, uint16_t* dst, int32_t Hd, int32_t Wd);

}  // extern "C"
