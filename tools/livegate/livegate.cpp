// Runs each capture of a stream through the gates it passes in the engine
// before the fake-finger check can see it (gate.h), and writes the verdict.
//
//   livegate IN OUT
//
// IN holds records of (uint16 width, uint16 height, width * height grey
// bytes, row by row), little-endian. OUT gets for each record six int32:
// the verdict (gate.h), the engine's quality, area and condition of the
// capture, and the library's own quality and area of it. The match itself
// is not run (there is no enrolment here), so "passed" is the upper bound
// of what reaches the fake-finger check.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gate.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: livegate IN OUT\n");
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
    zvgate::Gates gates;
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
        const zvgate::Judgement j = gates.Judge(img.data(), dims[0], dims[1]);
        const int32_t v[6] = {j.verdict, j.quality, j.area, j.cond, j.libQuality, j.libArea};
        std::fwrite(v, sizeof(int32_t), 6, out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) status = 1;
    return status;
}
