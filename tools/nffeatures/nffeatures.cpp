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

#include "quality/zv_nonfinger.h"
#include "quality/zv_nonfinger_tables.h"
#include "tools/capture_stream.h"

int main(int argc, char** argv) {
    return ZvRunCaptureStream(argc, argv, "nffeatures IN OUT", [](const uint8_t* px, int w, int h, std::FILE* out) {
        float f[zvq::kNonFingerFeatures] = {};
        int32_t code = -1;
        if (w >= 12 && h >= 12)
            code = zvq::NonFingerFeatures(px, static_cast<uint16_t>(w), static_cast<uint16_t>(h), f);
        if (code != 0)
            for (float& v : f) v = 0.0f;
        std::fwrite(&code, sizeof(code), 1, out);
        std::fwrite(f, sizeof(float), zvq::kNonFingerFeatures, out);
    });
}
