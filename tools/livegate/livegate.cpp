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

#include "gate.h"
#include "tools/capture_stream.h"

int main(int argc, char** argv) {
    zvgate::Gates gates;
    return ZvRunCaptureStream(argc, argv, "livegate IN OUT", [&](const uint8_t* px, int w, int h, std::FILE* out) {
        const zvgate::Judgement j = gates.Judge(px, w, h);
        const int32_t v[6] = {j.verdict, j.quality, j.area, j.cond, j.libQuality, j.libArea};
        std::fwrite(v, sizeof(int32_t), 6, out);
    });
}
