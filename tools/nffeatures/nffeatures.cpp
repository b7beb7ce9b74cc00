// Writes the library's 17 non-finger features of every capture of a stream.
//
//   nffeatures IN OUT
//
// IN holds records of (uint16 width, uint16 height, width * height grey
// bytes, row by row), little-endian; OUT gets for each record an int32 code
// (0, or the feature stage's failure code) and 17 float32 features (zeros on
// a failure), so the training tool computes exactly what the library does.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "quality/zv_nonfinger.h"
#include "quality/zv_nonfinger_tables.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nffeatures IN OUT\n");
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
    int32_t status = 0;
    while (std::fread(dims, sizeof(uint16_t), 2, in) == 2) {
        const size_t n = static_cast<size_t>(dims[0]) * dims[1];
        img.resize(n);
        if (std::fread(img.data(), 1, n, in) != n) {
            std::fprintf(stderr, "short record\n");
            status = 1;
            break;
        }
        float f[zvq::kNonFingerFeatures] = {};
        int32_t code = -1;
        if (dims[0] >= 12 && dims[1] >= 12) code = zvq::NonFingerFeatures(img.data(), dims[0], dims[1], f);
        if (code != 0)
            for (float& v : f) v = 0.0f;
        std::fwrite(&code, sizeof(code), 1, out);
        std::fwrite(f, sizeof(float), zvq::kNonFingerFeatures, out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) status = 1;
    return status;
}
