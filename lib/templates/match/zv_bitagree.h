// Agreement of two template bitmaps under a rigid transform: every pixel of
// the second sub-template is mapped into the first, and the pixels that land
// inside it (and, unless the masks are switched off, inside both validity
// masks) are counted, together with how many of them carry the same ridge
// bit in both.
//
// Maps: bitmaps as 64-bit words (pixel i = row x cols + column is bit i % 64
// of word i / 64), masks as bytes (bit i % 8 of byte i / 8), both covering
// rows x cols pixels. The transform takes a pixel (x = column, y = row) of
// the second map to x' = m0 x + m1 y + m2, y' = m0 y - m1 x + m5 in the first,
// rounded half away from zero.
//
// Result: the agreement count, or ZV_AGREE_FAIL. The failure value is never a
// count: maps of more than 65534 pixels are refused, so every real count lies
// below it. Callers must test for it before using the result.
//
// Wild transforms (coordinates beyond +-65536 or NaN) map nowhere instead of
// overflowing.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

enum : uint16_t { ZV_AGREE_FAIL = 0xFFFF };

// overLapSize[0] = overlap pixels n; [1..4] = agreeing pixels in the four
// quarters [0, n/4), [n/4, n/2), [n/2, n/2 + n/4), [n/2 + n/4, n) of the
// visiting order (row by row of the second map); [5] += second-map pixels
// that land inside the margin frame, whatever the masks say ([5] is never
// cleared here). A pixel counts when margin <= x' < cols - margin and
// margin <= y' < rows - margin and, when maskOff is 0, both mask bits are
// set. Refused (ZV_AGREE_FAIL, [0..4] then as far as written): a NULL map,
// transform, size or overLapSize, NULL masks with maskOff 0, a map of more
// than 65534 pixels, no working memory. `reserved` is not read.
uint16_t ZvGetUniformRegSizeAll(const uint64_t* first, const uint64_t* second, const uint8_t* firstMask,
                                const uint8_t* secondMask, const ST_HMatrix* H, const void* reserved,
                                const uint16_t* rows, const uint16_t* cols, uint16_t overLapSize[6],
                                uint8_t margin, uint8_t maskOff);

// Small-sensor form: a pixel of the overlap agrees when at least 3/4 of the
// counting pixels of its 3 x 3 neighbourhood (inside the second map, own
// mask bit set, mapped inside the first map onto a set mask bit, whatever
// maskOff says) carry equal bits. With maskOff 0 the pixel itself needs both
// mask bits. overLapSize[5] is left as it is. Both masks are always needed.
uint16_t ZvGetUniformRegSizeSmall(const uint64_t* first, const uint64_t* second, const uint8_t* firstMask,
                                  const uint8_t* secondMask, const ST_HMatrix* H, const void* reserved,
                                  const uint16_t* rows, const uint16_t* cols, uint16_t overLapSize[6],
                                  uint8_t margin, uint8_t maskOff);

// Agreement inside the square window rows r0 - R .. r0 + R - 1, columns
// c0 - R .. c0 + R - 1 (clipped to the map), mapped by m0..m5 directly
// (x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5). *mappedCount = window
// pixels landing inside the first map (16-bit, wraps). ZV_AGREE_FAIL for a
// NULL argument, r0 x c0 > rows x cols, a map of more than 65534 pixels, or
// a pixel whose word lies past wordCount (logged).
uint16_t ZvGetUniformRegSize(const uint64_t* first, const uint64_t* second, const ST_HMatrix* H,
                             const uint16_t* wordCount, const uint16_t* r0, const uint16_t* c0, uint16_t R,
                             const uint16_t* rows, const uint16_t* cols, int16_t* mappedCount);

}  // extern "C"
