// 8-bit grey BMP files as the tools read them: uncompressed, rows stored
// bottom-up or top-down. Every field is untrusted (each padded row must lie
// inside the file) and every refusal says what is wrong with the file in
// words a user can act on. The toolkit's ZvReadBmp stays the library's
// reader (bottom-up only, no reason given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZvGreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top-down, each exactly width bytes
};

// Reads the image; false with the reason (no such file, a folder, not a BMP
// file, truncated, another depth, compressed, damaged header, a side above
// maxSide: 255 for a sensor's capture).
bool ZvReadGreyBmp(const std::string& path, int maxSide, ZvGreyImage* out, std::string* error);
