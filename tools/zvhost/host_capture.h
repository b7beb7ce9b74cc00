// Captures as the host reads them: 8-bit uncompressed BMP files, rows stored
// bottom-up or top-down, each side below 256, each pixel the grey level of
// its palette entry. Every refusal says what is
// wrong with the file in words a user can act on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZvCapture {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top-down, each exactly width bytes
    std::string palette;          // empty for the identity grey; else what it is
};

// Reads an 8-bit BMP capture; false with the reason (missing, not a file,
// truncated, another depth, compressed, damaged header or palette, too large).
bool ZvLoadCapture(const std::string& path, ZvCapture* out, std::string* error);

// The payload the host stores with each enrolled finger: the engine's
// 4-byte match time stamp first, then the sensor size the finger was
// enrolled at, so a capture of another size can be told apart from a
// stranger's.
std::vector<uint8_t> ZvEnrolPayload(int width, int height);
// The enrolment size kept in a payload; false for records stored without it.
bool ZvPayloadSize(const std::vector<uint8_t>& payload, int* width, int* height);
