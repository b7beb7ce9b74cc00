// Quality-layer helpers shared between the region code and the measures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvq {

// dst(x, y) = maximum (max) or minimum of src over columns
// x - offX .. x - offX + winW - 1 and rows y - offY .. y - offY + winH - 1,
// reflect-101 border folded as often as needed. 0, -1 bad argument, -2 no memory.
int32_t WindowExtreme(bool max, const uint8_t* src, int32_t rows, int32_t cols, int32_t winW, int32_t winH,
                      int32_t offX, int32_t offY, uint8_t* dst);

// The valid mask of both quality measures, in place: one-pixel gaps closed
// (2 x 2 maximum), then the edge pulled in (5 x 5 minimum). 0, or non-zero
// when memory is short or an argument is bad (the mask is then undefined).
int32_t CloseValidMask(uint8_t* valid, int32_t rows, int32_t cols);

// The contrast figure: of the pixels at least 5 above their local mean
// (c5), the percentage at least 25 above it (c25); 0 without any.
inline uint8_t ContrastPercent(uint32_t c5, uint32_t c25) {
    return static_cast<uint8_t>(c5 != 0 ? c25 * 100u / c5 : 0u);
}

// The 3 x 3 Sobel gradients of every inner pixel (the border rows and
// columns are left to the caller): visit(index, gx, gy), row by row.
template <typename Visit>
void ForEachSobel(const uint8_t* image, size_t rows, size_t cols, Visit visit) {
    for (size_t y = 1; y + 1 < rows; ++y) {
        const uint8_t* a = image + (y - 1) * cols;
        const uint8_t* b = image + y * cols;
        const uint8_t* c = image + (y + 1) * cols;
        for (size_t x = 1; x + 1 < cols; ++x) {
            const int32_t gx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
            const int32_t gy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
            visit(y * cols + x, gx, gy);
        }
    }
}

}  // namespace zvq
