// 8-bit test images built from a pixel rule, and their value range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "toolkit/zv_image.h"

namespace zvtest {

// w x h image with pixel (x, y) = px(x, y).
template <class Px>
ST_Image* MakeImage(int32_t w, int32_t h, Px px) {
    ST_Size s{h, w};
    ST_Image* img = ZvCreateImage(&s, DEPTH_8U);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img->imageData[y * img->widthStep + x] = static_cast<uint8_t>(px(x, y));
    return img;
}

// (lowest, highest) pixel of the image, stride padding left out.
inline std::pair<int32_t, int32_t> ImageRange(const ST_Image* img) {
    int32_t lo = 255, hi = 0;
    for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x) {
            lo = std::min<int32_t>(lo, img->imageData[y * img->widthStep + x]);
            hi = std::max<int32_t>(hi, img->imageData[y * img->widthStep + x]);
        }
    return {lo, hi};
}

}  // namespace zvtest
