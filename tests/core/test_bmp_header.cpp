// The BMP header check the three readers share: each refusal found where
// the header first goes wrong, and the rows placed only inside the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/zv_bmp_header.h"

namespace {

using zvbmp::Fault;

// A 54-byte header of a w x h 8-bit file with the full palette, rows
// bottom-up (a negative h stores them top-down).
std::vector<uint8_t> Header(int32_t w, int32_t h) {
    std::vector<uint8_t> b(zvbmp::kHeaderBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    zvle::PutU32(b.data() + 10, 1078);
    zvle::PutU32(b.data() + 14, 40);
    zvle::PutU32(b.data() + 18, uint32_t(w));
    zvle::PutU32(b.data() + 22, uint32_t(h));
    zvle::PutU16(b.data() + 26, 1);
    zvle::PutU16(b.data() + 28, 8);
    return b;
}

// The length of a file that holds every row of a w x |h| image.
uint64_t WholeFile(int32_t w, int32_t h) { return 1078u + uint64_t((w + 3) & ~3) * uint64_t(h < 0 ? -h : h); }

TEST(BmpHeader, EachFaultIsFoundWhereTheHeaderFirstGoesWrong) {
    const zvbmp::Limits limits{255, int64_t{1} << 26, false};
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        size_t got;       // bytes read (0: all 54)
        uint64_t file;    // file length (0: the whole image)
        Fault want;
    };
    const Case cases[] = {
        {"whole", [](auto&) {}, 0, 0, Fault::kNone},
        {"BA", [](auto& b) { b[1] = 'A'; }, 0, 0, Fault::kNotBmp},
        {"one byte", [](auto&) {}, 1, 0, Fault::kNotBmp},
        {"ends in the file header", [](auto&) {}, 17, 0, Fault::kCutShort},
        {"12-byte info header", [](auto& b) { zvle::PutU32(b.data() + 14, 12); }, 0, 0, Fault::kOldHeader},
        {"ends in the info header", [](auto&) {}, 40, 0, Fault::kHeaderCut},
        {"info header past the end", [](auto& b) { zvle::PutU32(b.data() + 14, 5000); }, 0, 0, Fault::kHeaderCut},
        {"24-bit", [](auto& b) { zvle::PutU16(b.data() + 28, 24); }, 0, 0, Fault::kNotGrey},
        {"RLE8", [](auto& b) { zvle::PutU32(b.data() + 30, 1); }, 0, 0, Fault::kCompressed},
        {"no columns", [](auto& b) { zvle::PutU32(b.data() + 18, 0); }, 0, 0, Fault::kBadSize},
        {"top-down where not taken", [](auto& b) { zvle::PutU32(b.data() + 22, uint32_t(-8)); }, 0, 0,
         Fault::kBadSize},
        {"side above the limit", [](auto& b) { zvle::PutU32(b.data() + 18, 256); }, 0, 1u << 20, Fault::kTooLarge},
        {"pixels inside the headers", [](auto& b) { zvle::PutU32(b.data() + 10, 53); }, 0, 0,
         Fault::kPixelsInHeader},
        {"last row's padding cut off", [](auto&) {}, 0, WholeFile(6, 8) - 1, Fault::kRowsOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = Header(6, 8);
        c.spoil(b);
        const zvbmp::Header h =
            zvbmp::Check(b.data(), c.got ? c.got : b.size(), c.file ? c.file : WholeFile(6, 8), limits);
        EXPECT_EQ(h.fault, c.want);
    }
}

TEST(BmpHeader, RowsAreLaidOutByTheStoredForm) {
    // Rows of 6 pixels take 8 bytes; a top-down file is taken where asked.
    const std::vector<uint8_t> down = Header(6, -8);
    const zvbmp::Header h = zvbmp::Check(down.data(), down.size(), WholeFile(6, 8), {255, 1 << 26, true});
    ASSERT_EQ(h.fault, Fault::kNone);
    EXPECT_TRUE(h.topDown);
    EXPECT_EQ(h.width, 6);
    EXPECT_EQ(h.height, 8);
    EXPECT_EQ(h.stride, 8u);
    EXPECT_EQ(h.offset, 1078u);
    // The pixel count limit holds on its own: 6 x 8 = 48 pixels.
    const std::vector<uint8_t> up = Header(6, 8);
    EXPECT_EQ(zvbmp::Check(up.data(), up.size(), WholeFile(6, 8), {255, 47, false}).fault, Fault::kTooLarge);
    EXPECT_EQ(zvbmp::Check(up.data(), up.size(), WholeFile(6, 8), {255, 48, false}).fault, Fault::kNone);
}

}  // namespace
