/*
 * Tests the bitmap reader and writer through real files in a scratch directory. Images filled by
 * Pix are written, their bytes checked against the file layout, then read back and compared by
 * ExpectPixels. HandBmp builds files without using the writer, so an error shared by reader and
 * writer cannot hide itself. Those files also serve as the sound base from which the malformed
 * cases are made, each by truncation or by editing header fields. Other tests cover write errors,
 * the raw buffer writer and, on request, a real image.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "toolkit/zv_bmp.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory per test (tests of the plain and sanitizer builds may
// run at the same time).
class BmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name separates tests within one run, and the process id separates runs going on
        // at the same time.
        dir_ = fs::temp_directory_path() /
               ("zv_bmp_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = Path(name);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a reader opens it. Opening also truncates, which lets the cases reuse one
        // name even when the next file is shorter.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // A file that cannot be opened gives an empty vector, so callers check the size before
    // indexing.
    static std::vector<uint8_t> ReadBytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

// Stores the low byte first, as bitmap headers require, whatever the byte order of the host: 1078
// (0x436) becomes 36 04 00 00. The caller must have sized `b` to hold all four bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned before its shift, since a value of 128 or more would
    // otherwise reach the sign bit of an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Pixel value from its position, modulo 256. Steps of 31 across and 7 down make neighbours differ,
// so flipped rows or a wrong row step are noticed.
uint8_t Pix(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 31 + y * 7 + 3); }

// An 8-bit bottom-up bitmap built by hand, independent of the writer:
// paletteEntries palette entries, infoSize-byte info header, padding bytes 0xCC.
std::vector<uint8_t> HandBmp(int32_t w, int32_t h, uint32_t paletteEntries = 256, uint32_t infoSize = 40) {
    // Pixels follow the 14-byte file header, the info header and 4 bytes per palette entry. The
    // defaults give 14 + 40 + 1024 = 1078, the offset used throughout these tests.
    const uint32_t offset = 14 + infoSize + 4 * paletteEntries;
    // Bitmap rows are padded to a multiple of 4 bytes: widths 5 and 6 both take 8.
    const size_t rowBytes = (static_cast<size_t>(w) + 3) & ~size_t{3};
    std::vector<uint8_t> b(offset + rowBytes * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, offset);
    Put32(b, 14, infoSize);
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h));
    Put16(b, 26, 1);
    // Header fields not set here stay 0, among them the compression at 30, which means
    // uncompressed, and the image size at 34.
    Put16(b, 28, 8);
    for (uint32_t i = 0; i < paletteEntries; ++i) b[14 + infoSize + 4 * i] = b[15 + infoSize + 4 * i] = b[16 + infoSize + 4 * i] = static_cast<uint8_t>(i);
    for (int32_t fr = 0; fr < h; ++fr) {
        uint8_t* row = b.data() + offset + fr * rowBytes;
        // The file starts with the bottom row: for h = 3, file row 0 holds image row 2.
        for (int32_t x = 0; x < w; ++x) row[x] = Pix(x, h - 1 - fr);
        // Nonzero padding exposes a reader that copies whole file rows, because ExpectPixels wants
        // zeros after the last pixel.
        for (size_t x = w; x < rowBytes; ++x) row[x] = 0xCC;
    }
    return b;
}

// A failed ASSERT leaves only this helper, not the calling test. The null check comes first so
// that the later lines can dereference `img`.
void ExpectPixels(const ST_Image* img, int32_t w, int32_t h) {
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->depth, DEPTH_8U);
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = img->imageData + static_cast<size_t>(y) * img->widthStep;
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(row[x], Pix(x, y)) << x << "," << y;
        for (int32_t x = w; x < img->widthStep; ++x) ASSERT_EQ(row[x], 0) << "padding kept from file";
    }
}

TEST_F(BmpTest, RoundTripOddWidthsAndFileLayout) {
    for (auto [w, h] : {std::pair{5, 3}, {1, 1}, {2, 7}, {3, 4}, {4, 2}, {7, 5}, {196, 40}, {97, 96}}) {
        // ST_Size takes the height first, the reverse of the (w, h) pairs in this loop.
        const ST_Size size = {h, w};
        ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
        ASSERT_NE(img, nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) img->imageData[y * img->widthStep + x] = Pix(x, y);
        const std::string p = Path("rt.bmp");
        ASSERT_EQ(ZvWriteBmp(p.c_str(), img), 0);
        ZvReleaseImage(&img);

        const auto bytes = ReadBytes(p);
        const size_t rowBytes = (static_cast<size_t>(w) + 3) & ~size_t{3};
        // A 5 x 3 image takes 1078 + 3 * 8 = 1102 bytes.
        ASSERT_EQ(bytes.size(), 1078 + h * rowBytes) << w << "x" << h;
        EXPECT_EQ(Get32(bytes, 2), bytes.size());
        EXPECT_EQ(Get32(bytes, 10), 1078u);
        EXPECT_EQ(Get32(bytes, 14), 40u);
        EXPECT_EQ(Get32(bytes, 34), h * rowBytes);
        EXPECT_EQ(bytes[28], 8);
        // The palette starts at 54, after both headers. Entry 200 must hold 0xC8 in its three
        // colour bytes and 0 in the fourth.
        EXPECT_EQ(Get32(bytes, 54 + 4 * 200), 0x00C8C8C8u);  // grey palette entry 200
        EXPECT_EQ(bytes[1078], Pix(0, h - 1)) << "last row stored first";

        ST_Image* back = ZvReadBmp(p.c_str());
        ExpectPixels(back, w, h);
        ZvReleaseImage(&back);
    }
}

TEST_F(BmpTest, WidePixelDepthsWrittenWithoutPalette) {
    const ST_Size size = {2, 4};
    ST_Image* img = ZvCreateImage(&size, DEPTH_32F);
    ASSERT_NE(img, nullptr);
    // Element 4 is the start of row 1 because a row of four floats takes 16 bytes and needs no
    // padding.
    reinterpret_cast<float*>(img->imageData)[4] = 1.5f;  // row 1, column 0
    const std::string p = Path("f.bmp");
    ASSERT_EQ(ZvWriteBmp(p.c_str(), img), 0);
    ZvReleaseImage(&img);
    const auto bytes = ReadBytes(p);
    // Two headers of 54 bytes in total and 2 * 16 bytes of pixels, with no palette between them.
    ASSERT_EQ(bytes.size(), 86u);
    EXPECT_EQ(Get32(bytes, 10), 54u);
    EXPECT_EQ(bytes[28], 32);
    float first;
    // Row 1 is the bottom row and so comes first in the file. memcpy is used because offset 54 is
    // not aligned for a float.
    std::memcpy(&first, bytes.data() + 54, 4);
    EXPECT_EQ(first, 1.5f);
    EXPECT_EQ(ZvReadBmp(p.c_str()), nullptr) << "only 8-bit files are read";
}

TEST_F(BmpTest, ReaderHonoursHeaderLayoutVariants) {
    // Short palette, a longer info header, and the writer-independent layout.
    struct Case { uint32_t palette, info; };
    // The pixel offsets differ, 118 for the 16-entry palette and 1162 for the 124-byte header, so
    // the reader must take the offset from the file. Pixel bytes must arrive unchanged even when
    // the palette is short or absent.
    for (const Case c : {Case{256, 40}, Case{16, 40}, Case{0, 40}, Case{256, 124}}) {
        const std::string p = WriteBytes("v.bmp", HandBmp(5, 3, c.palette, c.info));
        ST_Image* img = ZvReadBmp(p.c_str());
        ExpectPixels(img, 5, 3);
        ZvReleaseImage(&img);
    }
}

TEST_F(BmpTest, MalformedFilesGiveNull) {
    const std::vector<uint8_t> good = HandBmp(6, 5);  // rows of 8 bytes, 1078 + 40 bytes
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The lengths fall inside and at the ends of the two headers, inside the palette, and around
    // the first pixel. The last two drop a whole row and a single padding byte, so even missing
    // padding counts as truncation.
    for (size_t len : {size_t{0}, size_t{1}, size_t{13}, size_t{14}, size_t{30}, size_t{53}, size_t{54},
                       size_t{600}, size_t{1078}, size_t{1079}, good.size() - 8, good.size() - 1}) {
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + len)});
    }
    // Copies the good file and edits the copy, so that nothing but the named defect can cause the
    // refusal.
    auto with = [&](const char* what, auto edit) {
        Case c{what, good};
        edit(c.bytes);
        cases.push_back(std::move(c));
    };
    with("signature BA", [](auto& b) { b[1] = 'A'; });
    with("24 bits", [](auto& b) { Put16(b, 28, 24); });
    with("1 bit", [](auto& b) { Put16(b, 28, 1); });
    with("RLE8", [](auto& b) { Put32(b, 30, 1); });
    with("bitfields", [](auto& b) { Put32(b, 30, 3); });
    with("core header", [](auto& b) { Put32(b, 14, 12); });
    with("header size beyond file", [](auto& b) { Put32(b, 14, 0x7FFFFFF0u); });
    with("width 0", [](auto& b) { Put32(b, 18, 0); });
    with("height 0", [](auto& b) { Put32(b, 22, 0); });
    with("negative width", [](auto& b) { Put32(b, 18, static_cast<uint32_t>(-6)); });
    // A negative height marks rows stored top first, which this reader refuses.
    with("top-down", [](auto& b) { Put32(b, 22, static_cast<uint32_t>(-5)); });
    with("width 65536", [](auto& b) { Put32(b, 18, 65536); });
    with("65535 x 65535", [](auto& b) { Put32(b, 18, 65535); Put32(b, 22, 65535); });
    // Rounding this width up to a multiple of 4 overflows a signed 32-bit integer.
    with("INT_MAX x 1", [](auto& b) { Put32(b, 18, 0x7FFFFFFF); Put32(b, 22, 1); });
    // Six rows need 48 bytes, and the file holds 40.
    with("height one too many", [](auto& b) { Put32(b, 22, 6); });
    // With this offset, adding the size of the pixel data in 32 bits would wrap to a small number
    // and seem to fit.
    with("pixel offset past end", [](auto& b) { Put32(b, 10, 0xFFFFFFFFu); });
    // 1079 + 40 = 1119, one byte more than the file has.
    with("pixel offset leaves last row short", [](auto& b) { Put32(b, 10, 1079); });
    with("pixel offset inside header", [](auto& b) { Put32(b, 10, 20); });

    for (const auto& c : cases) {
        const std::string p = WriteBytes("bad.bmp", c.bytes);
        ST_Image* img = ZvReadBmp(p.c_str());
        EXPECT_EQ(img, nullptr) << c.what << " (" << c.bytes.size() << " bytes)";
        ZvReleaseImage(&img);
    }
    // Side and pixel-count limits apply even when the file really holds the
    // rows (sparse files, so nothing large is written).
    struct Big { int32_t w, h; };
    // The first two exceed a side of 65535. The third has modest sides but 67117056 pixels, one
    // row of 8192 above 2^26.
    for (const Big b : {Big{65536, 1}, Big{1, 65536}, Big{8192, 8193}}) {
        std::vector<uint8_t> hdr = HandBmp(4, 1);
        Put32(hdr, 18, static_cast<uint32_t>(b.w));
        Put32(hdr, 22, static_cast<uint32_t>(b.h));
        const std::string p = WriteBytes("big.bmp", hdr);
        // Extends the file to the full length its header claims, computed in a wide type.
        // Truncation can then no longer explain a null result.
        fs::resize_file(p, 1078 + ((static_cast<uintmax_t>(b.w) + 3) & ~uintmax_t{3}) * b.h);
        EXPECT_EQ(ZvReadBmp(p.c_str()), nullptr) << b.w << "x" << b.h;
    }

    EXPECT_EQ(ZvReadBmp(nullptr), nullptr);
    EXPECT_EQ(ZvReadBmp(Path("missing.bmp").c_str()), nullptr);
    EXPECT_EQ(ZvReadBmp(dir_.string().c_str()), nullptr);
}

// The return codes tell the causes apart: -1 for unusable arguments, -2 when the file cannot be
// created and -3 when writing fails.
TEST_F(BmpTest, WriteErrorsAreReported) {
    const ST_Size size = {3, 5};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    ASSERT_NE(img, nullptr);
    const std::string p = Path("e.bmp");
    EXPECT_EQ(ZvWriteBmp(nullptr, img), -1);
    EXPECT_EQ(ZvWriteBmp(p.c_str(), nullptr), -1);

    // Headers that do not describe their buffer are refused before any file exists.
    ST_Image noPixels = *img;
    // The bad headers are plain struct copies that share the pixels of `img`, so only `img` is
    // released at the end.
    noPixels.imageData = nullptr;
    ST_Image shortStep = *img;
    // Four bytes cannot hold a row of five pixels, and below, 8 bytes cannot hold three such rows.
    shortStep.widthStep = 4;
    ST_Image shortSize = *img;
    shortSize.imageSize = 8;
    ST_Image negative = *img;
    negative.height = -3;
    for (const ST_Image* bad : {&noPixels, &shortStep, &shortSize, &negative}) EXPECT_EQ(ZvWriteBmp(p.c_str(), bad), -1);
    EXPECT_FALSE(fs::exists(p));

    EXPECT_EQ(ZvWriteBmp(Path("no/such/dir.bmp").c_str(), img), -2);
    // On Linux this device opens normally but fails writes as if the disk were full. Buffered
    // output may report that only on flush or close, so the writer has to check there too.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(ZvWriteBmp("/dev/full", img), -3);
    }
    ZvReleaseImage(&img);
}

TEST_F(BmpTest, BufferWriterKeepsRowsOfAnyWidth) {
    for (auto [w, h] : {std::pair{5, 3}, {8, 2}, {1, 4}, {198, 3}}) {
        std::vector<uint8_t> buf(static_cast<size_t>(w) * h);
        // The buffer is packed, with rows following each other at y * w. For w = 198 the writer
        // must add two padding bytes per row in the file.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) buf[y * w + x] = Pix(x, y);
        const std::string p = Path("buf.bmp");
        ASSERT_EQ(ZvWriteBmpBuffer(p.c_str(), static_cast<uint16_t>(w), static_cast<uint16_t>(h), buf.data()), 0);
        ST_Image* img = ZvReadBmp(p.c_str());
        ExpectPixels(img, w, h);
        ZvReleaseImage(&img);
    }
    EXPECT_EQ(ZvWriteBmpBuffer(nullptr, 2, 2, std::vector<uint8_t>(4).data()), -1);
    EXPECT_EQ(ZvWriteBmpBuffer(Path("n.bmp").c_str(), 2, 2, nullptr), -1);
    EXPECT_FALSE(fs::exists(Path("n.bmp")));
}

// Opt-in: ZV_DATA_DIR names the shared data folder holding fvc/ images.
TEST_F(BmpTest, RealFingerprintFileRoundTrips) {
    const char* data = std::getenv("ZV_DATA_DIR");
    // Without the variable the test counts as skipped, not failed, but once it is set a missing
    // file is a failure.
    if (data == nullptr) GTEST_SKIP() << "ZV_DATA_DIR not set";
    const std::string src = (fs::path(data) / "fvc" / "fvc2002_db1b" / "101_1.bmp").string();
    ST_Image* img = ZvReadBmp(src.c_str());
    ASSERT_NE(img, nullptr) << src;
    EXPECT_EQ(img->width, 388);
    EXPECT_EQ(img->height, 374);
    const std::string p = Path("copy.bmp");
    ASSERT_EQ(ZvWriteBmp(p.c_str(), img), 0);
    ST_Image* back = ZvReadBmp(p.c_str());
    ASSERT_NE(back, nullptr);
    // The width of 388 is a multiple of 4, so file rows have no padding and the comparison covers
    // pixels alone if the image rows are equally tight.
    EXPECT_EQ(0, std::memcmp(back->imageData, img->imageData, static_cast<size_t>(img->imageSize)));
    ZvReleaseImage(&back);
    ZvReleaseImage(&img);
}

}  // namespace
