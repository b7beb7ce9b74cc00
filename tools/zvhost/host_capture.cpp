/*
 * Reads grey BMP files into captures, and writes and parses the eight-byte payload that keeps a
 * finger's enrolment size.
 */
#include "tools/zvhost/host_capture.h"

#include "tools/accuracy/zv_grey_bmp.h"

namespace {

// The payload's marker after the time stamp and the size bytes.
constexpr uint8_t kPayloadMark[2] = {'Z', 'S'};

}  // namespace

bool ZvLoadCapture(const std::string& path, ZvCapture* out, std::string* error) {
    ZvGreyImage img;
    // A failed read returns before out is touched.
    if (!ZvReadGreyBmp(path, 255, &img, error)) return false;
    out->path = path;
    out->width = img.width;
    out->height = img.height;
    out->pixels = std::move(img.pixels);
    out->palette = std::move(img.palette);
    return true;
}

std::vector<uint8_t> ZvEnrolPayload(int width, int height) {
    // Each side must fit one byte: 300 would be kept as 44.
    return {0, 0, 0, 0, uint8_t(width), uint8_t(height), kPayloadMark[0], kPayloadMark[1]};
}

bool ZvPayloadSize(const std::vector<uint8_t>& payload, int* width, int* height) {
    // The length test comes first, so the indexed bytes exist; longer payloads pass.
    if (payload.size() < 8 || payload[6] != kPayloadMark[0] || payload[7] != kPayloadMark[1] || payload[4] == 0 ||
        payload[5] == 0)
        return false;
    *width = payload[4];
    *height = payload[5];
    return true;
}
