// Impression i (1..6) of synthetic finger f (0..4), 96 x 96, made by
// tools/synthprint (seeds 7100..7104, --spread 10, with the earlier smooth
// model: --distortion window --texture 0). Empty when the file cannot be read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace zvtest {

inline std::vector<uint8_t> Print(int f, int i) {
    const std::string path = std::string(ZV_TEST_FIXTURES) + "/api/" + std::to_string(7100 + f) + "_" +
                             std::to_string(i) + ".bmp";
    ST_Image* img = ZvReadBmp(path.c_str());
    std::vector<uint8_t> out;
    if (img == nullptr) return out;
    out.resize(96 * 96);
    for (int y = 0; y < 96; ++y) std::memcpy(&out[y * 96], img->imageData + y * img->widthStep, 96);
    ZvReleaseImage(&img);
    return out;
}

}  // namespace zvtest
