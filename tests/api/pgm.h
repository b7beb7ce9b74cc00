// Binary PGM (P5, maxval 255) fixtures as the training tool writes them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zvtest {

struct Gray {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

// False for a missing file or anything but an 8-bit image of 2..255 a side.
inline bool ReadPgm(const std::string& path, Gray* g) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string magic;
    int maxval = 0;
    f >> magic >> g->cols >> g->rows >> maxval;
    f.get();
    if (magic != "P5" || maxval != 255 || g->rows < 2 || g->cols < 2 || g->rows > 255 || g->cols > 255) return false;
    g->px.resize(static_cast<size_t>(g->rows) * g->cols);
    f.read(reinterpret_cast<char*>(g->px.data()), static_cast<std::streamsize>(g->px.size()));
    return static_cast<size_t>(f.gcount()) == g->px.size();
}

}  // namespace zvtest
