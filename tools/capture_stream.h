// The capture stream of the training tool's helpers (nffeatures, livegate):
// records of (uint16 width, uint16 height, width * height grey bytes, row by
// row), little-endian, read from IN; each record's answer goes to OUT.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Runs `answer(pixels, width, height, out)` for every record of argv[1],
// writing to argv[2]. 0, 1 on a file error or a short record, 2 on usage.
template <typename Answer>
int ZvRunCaptureStream(int argc, char** argv, const char* usage, Answer answer) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        std::fclose(in);
        return 1;
    }
    std::vector<uint8_t> img;
    uint16_t dims[2];
    int status = 0;
    while (std::fread(dims, sizeof(uint16_t), 2, in) == 2) {
        const size_t n = static_cast<size_t>(dims[0]) * dims[1];
        img.resize(n);
        if (std::fread(img.data(), 1, n, in) != n) {
            std::fprintf(stderr, "short record\n");
            status = 1;
            break;
        }
        answer(img.data(), static_cast<int>(dims[0]), static_cast<int>(dims[1]), out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) status = 1;
    return status;
}
