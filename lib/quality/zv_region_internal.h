// Quality-layer helpers shared between the region code and the measures.
#pragma once

#include <cstdint>

namespace zvq {

// dst(x, y) = maximum (max) or minimum of src over columns
// x - offX .. x - offX + winW - 1 and rows y - offY .. y - offY + winH - 1,
// reflect-101 border folded as often as needed. 0, -1 bad argument, -2 no memory.
int32_t WindowExtreme(bool max, const uint8_t* src, int32_t rows, int32_t cols, int32_t winW, int32_t winH,
                      int32_t offX, int32_t offY, uint8_t* dst);

}  // namespace zvq
