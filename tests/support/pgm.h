// Binary PGM (P5, maxval 255) as the training tool writes its fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Reads rows x cols grey bytes; false on any other form or a size outside
// min_side..255 (the library's sizes are single bytes).
inline bool ZvTestReadPgm(const std::string& path, int* rows, int* cols, std::vector<uint8_t>* px,
                          int min_side = 2) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string magic;
    int maxval = 0;
    f >> magic >> *cols >> *rows >> maxval;
    f.get();
    if (magic != "P5" || maxval != 255 || *rows < min_side || *cols < min_side || *rows > 255 || *cols > 255)
        return false;
    px->resize(static_cast<size_t>(*rows) * *cols);
    f.read(reinterpret_cast<char*>(px->data()), static_cast<std::streamsize>(px->size()));
    return static_cast<size_t>(f.gcount()) == px->size();
}
