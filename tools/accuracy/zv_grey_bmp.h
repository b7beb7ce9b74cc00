// 8-bit BMP files as the tools read them: uncompressed, rows stored
// bottom-up or top-down, each pixel the grey level of its palette entry, so
// the engine sees the picture a viewer shows. Every field is untrusted (each
// padded row and the palette must lie inside the file, every pixel must
// name an entry) and every refusal says what is wrong with the file in
// words a user can act on. The toolkit's ZvReadBmp stays the library's
// reader (bottom-up only, palette skipped, no reason given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZvGreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top-down, each exactly width bytes
    // Empty when the palette is the identity grey (entry i is level i);
    // otherwise what the pixels were read through, for a note to the user.
    std::string palette;
};

// The grey level of a palette entry: the level itself for a grey entry,
// else its luma 0.299 R + 0.587 G + 0.114 B rounded half up, computed in
// whole numbers as (299 R + 587 G + 114 B + 500) / 1000 so that every
// machine gives the same level (a grey entry's luma is its level).
uint8_t ZvPaletteGrey(uint8_t red, uint8_t green, uint8_t blue);

// Reads the image; false with the reason (no such file, a link to a missing
// file, a folder, not a BMP file, truncated, another depth, compressed,
// damaged header, a palette of more than 256 entries or one that does not
// fit before the pixels, a pixel beyond the palette, a side above maxSide:
// 255 for a sensor's capture).
bool ZvReadGreyBmp(const std::string& path, int maxSide, ZvGreyImage* out, std::string* error);
