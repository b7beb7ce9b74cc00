// The tools' BMP reader on small made files: each pixel is the grey level of
// its palette entry, and palettes that cannot be trusted are refused with
// their reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/accuracy/zv_grey_bmp.h"

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<uint8_t, 3>;

void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<Rgb> Greys(int n, bool inverted = false) {
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i) {
        const auto v = uint8_t(inverted ? 255 - i : i);
        p.push_back({v, v, v});
    }
    return p;
}

// A 6 x 2 file (rows padded to 8 bytes, stored bottom-up) of the given
// indices, first row first. The palette's size field and the pixel offset
// are as given: 0 and the palette's end by default.
std::vector<uint8_t> Bmp(const std::vector<Rgb>& palette, const std::vector<uint8_t>& indices, uint32_t used = 0,
                         uint32_t offset = 0) {
    constexpr uint32_t kW = 6, kH = 2, kStride = 8;
    if (offset == 0) offset = 54 + 4 * uint32_t(palette.size());
    std::vector<uint8_t> b(std::max<size_t>(offset, 54 + 4 * palette.size()) + kStride * kH, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(&b, 2, uint32_t(b.size()));
    Put32(&b, 10, offset);
    Put32(&b, 14, 40);
    Put32(&b, 18, kW);
    Put32(&b, 22, kH);
    b[26] = 1;
    b[28] = 8;
    Put32(&b, 46, used);
    for (size_t i = 0; i < palette.size(); ++i) {
        b[54 + 4 * i] = palette[i][2];  // blue, green, red
        b[55 + 4 * i] = palette[i][1];
        b[56 + 4 * i] = palette[i][0];
    }
    for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t x = 0; x < kW; ++x) b[offset + (kH - 1 - r) * kStride + x] = indices[r * kW + x];
    return b;
}

class GreyBmp : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zv-grey-bmp-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    fs::path dir_;
};

TEST_F(GreyBmp, PixelsAreTheLevelsOfTheirPaletteEntries) {
    const std::vector<uint8_t> ramp = {0, 1, 2, 3, 127, 128, 200, 250, 251, 252, 254, 255};
    const std::vector<uint8_t> small = {0, 1, 2, 3, 3, 2, 1, 0, 0, 3, 2, 1};
    // Red, green, blue and a blue-green whose luma is 47.5 exactly, rounded up.
    const std::vector<Rgb> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 38, 221}};
    std::vector<uint8_t> inverted;
    for (uint8_t v : ramp) inverted.push_back(uint8_t(255 - v));
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> levels;
        std::string note;  // empty: the identity grey
    } cases[] = {
        {"identity", Bmp(Greys(256), ramp), ramp, ""},
        {"identity-counted", Bmp(Greys(256), ramp, 256), ramp, ""},
        // A palette of the first entries of the identity is the identity.
        {"identity-compact", Bmp(Greys(4), small, 4), small, ""},
        {"compact-grey", Bmp({{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}, small, 4),
         {0, 85, 170, 255, 255, 170, 85, 0, 0, 255, 170, 85},
         "a grey palette of 4 entries, not the identity: pixels read through it"},
        {"inverted", Bmp(Greys(256, true), ramp), inverted,
         "a grey palette of 256 entries, not the identity: pixels read through it"},
        {"colour", Bmp(colours, small, 4), {76, 150, 29, 48, 48, 29, 150, 76, 76, 48, 29, 150},
         "a colour palette of 4 entries: pixels read as its entries' luma"},
        // Unused bytes between the palette and the pixels are let be.
        {"gap", Bmp(Greys(4, true), small, 4, 54 + 4 * 4 + 12), {255, 254, 253, 252, 252, 253, 254, 255, 255, 252, 253, 254},
         "a grey palette of 4 entries"},
    };
    for (const auto& c : cases) {
        ZvGreyImage img;
        std::string why;
        ASSERT_TRUE(ZvReadGreyBmp(Write(std::string(c.name) + ".bmp", c.file), 255, &img, &why)) << c.name << ": " << why;
        EXPECT_EQ(img.width, 6) << c.name;
        EXPECT_EQ(img.height, 2) << c.name;
        EXPECT_EQ(img.pixels, c.levels) << c.name;
        if (c.note.empty())
            EXPECT_EQ(img.palette, "") << c.name;
        else
            EXPECT_EQ(img.palette.rfind(c.note, 0), 0u) << c.name << ": " << img.palette;
    }
    // The luma of every colour entry, in whole numbers, rounded half up.
    EXPECT_EQ(ZvPaletteGrey(255, 255, 0), 226);
    EXPECT_EQ(ZvPaletteGrey(0, 38, 221), 48);
    EXPECT_EQ(ZvPaletteGrey(255, 255, 255), 255);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(ZvPaletteGrey(uint8_t(v), uint8_t(v), uint8_t(v)), v);
}

TEST_F(GreyBmp, PalettesThatCannotBeTrustedAreRefused) {
    const std::vector<uint8_t> small = {0, 1, 2, 3, 3, 2, 1, 0, 0, 3, 2, 1};
    std::vector<uint8_t> jpeg = Bmp(Greys(256), small), png = jpeg;
    jpeg[28] = png[28] = 0;
    Put32(&jpeg, 30, 4);
    Put32(&png, 30, 5);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::string says;
    } cases[] = {
        {"short", Bmp(Greys(3), small, 3), "a damaged BMP (its pixels use palette entry 3, the palette has 3 entries)"},
        {"300", Bmp(Greys(300), small, 300), "a damaged BMP header (a palette of 300 entries: an 8-bit BMP has at most 256)"},
        // No count: all 256 entries, where the pixels leave room for 252.
        {"uncounted", Bmp(Greys(252), small),
         "a damaged BMP header (the header gives a palette of 256 entries, the pixels leave room for 252)"},
        {"overlap", Bmp(Greys(8), small, 8, 54 + 4 * 4),
         "a damaged BMP header (the header gives a palette of 8 entries, the pixels leave room for 4)"},
        {"jpeg", jpeg, "a compressed BMP (JPEG): captures are uncompressed"},
        {"png", png, "a compressed BMP (PNG): captures are uncompressed"},
    };
    for (const auto& c : cases) {
        ZvGreyImage img;
        std::string why;
        EXPECT_FALSE(ZvReadGreyBmp(Write(std::string(c.name) + ".bmp", c.file), 255, &img, &why)) << c.name;
        EXPECT_EQ(why, c.says) << c.name;
    }
}

}  // namespace
