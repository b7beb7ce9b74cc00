/*
 * Checks the two generators that turn a grey image into a bitmap of 64-bit words, together with
 * the bit reader, the release call and the debug dumps. Pixels are numbered row by row without
 * padding, and pixel i is bit i % 64 of word i / 64. A generator that gets a null pointer
 * allocates the words and the test frees them; one that gets an array fills it in place. Where
 * both generators owe the same behaviour, a test loops over them through a function pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alloc_fault.h"
#include "support/image_util.h"
#include "support/log_capture.h"
#include "templates/extract/zv_tpl_bitmap.h"
#include "toolkit/zv_bmp.h"

namespace {

// Releases the image when the scope ends, including when an ASSERT leaves the test early. It owns
// the image, so a guard must not be copied: two copies would release the same image.
struct ImageGuard {
    ST_Image* img;
    explicit ImageGuard(ST_Image* i) : img(i) {}
    ~ImageGuard() { ZvReleaseImage(&img); }
};

// Counts the set bits among the first n pixels only; bits of the last word past pixel n - 1 are
// ignored.
int CountBits(const uint64_t* a, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i) c += static_cast<int>((a[i / 64] >> (i % 64)) & 1);
    return c;
}

bool Bit(const uint64_t* a, int i) { return (a[i / 64] >> (i % 64)) & 1; }

// Vertical stripes of period 8: columns 0..3 dark, 4..7 bright.
int Stripe(int x, int) { return (x % 8) < 4 ? 40 : 200; }

using Generator = uint16_t (*)(const ST_Image*, uint64_t**, uint16_t*);

TEST(TemplateBitmap, WordCountFollowsThePixelCount) {
    // The word count is the pixel count divided by 64, rounded up: 13 x 5 is 65 pixels and needs 2
    // words, and 40 x 196 is 7840 pixels, or 122.5 words, and needs 123.
    const struct { int w, h; uint16_t words; } cases[] = {{96, 96, 144}, {56, 56, 49}, {8, 8, 1}, {13, 5, 2}, {40, 196, 123}};
    for (const auto& c : cases) {
        ImageGuard g(zvtest::MakeImage(c.w, c.h, Stripe));
        uint64_t* bits = nullptr;
        uint16_t words = 0;
        ASSERT_EQ(ZvGenBinImg(g.img, &bits, &words), 0) << c.w << "x" << c.h;
        EXPECT_EQ(words, c.words);
        ZvSafeFree(bits);
    }
}

TEST(TemplateBitmap, UniformCaptureGivesAnEmptyBitmapWithBothRules) {
    for (Generator gen : {&ZvGenBinImg, &ZvGenBinImgSmall}) {
        ImageGuard g(zvtest::MakeImage(96, 96, [](int, int) { return 137; }));
        // One word more than the 144 that 96 x 96 pixels need. All bits start set, so the test
        // sees both that the bitmap is really cleared and that word 144 is not written.
        std::vector<uint64_t> bits(145, ~uint64_t{0});
        uint64_t* p = bits.data();
        uint16_t words = 0;
        ASSERT_EQ(gen(g.img, &p, &words), 0);
        EXPECT_EQ(p, bits.data()) << "the caller's array is reused";
        EXPECT_EQ(CountBits(p, 96 * 96), 0);
        EXPECT_EQ(bits[144], ~uint64_t{0}) << "nothing past the word count";
    }
}

TEST(TemplateBitmap, SingleBrightPixelSetsOnlyItsOwnBit) {
    ImageGuard g(zvtest::MakeImage(32, 24, [](int x, int y) { return x == 17 && y == 9 ? 255 : 0; }));
    uint64_t* bits = nullptr;
    uint16_t words = 0;
    ASSERT_EQ(ZvGenBinImg(g.img, &bits, &words), 0);
    EXPECT_EQ(CountBits(bits, 32 * 24), 1);
    // Pixel 9 * 32 + 17 = 305 lands in word 4 at bit 49.
    EXPECT_TRUE(Bit(bits, 9 * 32 + 17));
    ZvSafeFree(bits);
}

TEST(TemplateBitmap, PlainRuleMarksTheBrightStripesAndKeepsBitsPastTheLastPixel) {
    // 13 x 5 = 65 pixels: the second word has one pixel bit; its others stay.
    ImageGuard g(zvtest::MakeImage(13, 5, Stripe));
    uint64_t arr[2] = {0, 0xF0F0F0F0F0F0F0F0ull};
    uint64_t* p = arr;
    uint16_t words = 0;
    ASSERT_EQ(ZvGenBinImg(g.img, &p, &words), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(Bit(arr, y * 13 + x), Stripe(x, y) == 200) << x << "," << y;
    // The shift drops bit 0, which belongs to pixel 64 (column 12, row 4). That pixel is bright,
    // so its bit turns from 0 to 1 while the other 63 must keep their pattern.
    EXPECT_EQ(arr[1] >> 1, 0xF0F0F0F0F0F0F0F0ull >> 1);
}

TEST(TemplateBitmap, RowsAreReadThroughTheStride) {
    // Width 50 has a stride of 52: the two padding bytes of every row must
    // not reach the bitmap.
    for (Generator gen : {&ZvGenBinImg, &ZvGenBinImgSmall}) {
        auto px = [](int x, int y) { return (x * 7 + y * 13) % 251 < 120 ? 30 : 220; };
        ImageGuard clean(zvtest::MakeImage(50, 50, px));
        ImageGuard dirty(zvtest::MakeImage(50, 50, px));
        ASSERT_EQ(dirty.img->widthStep, 52);
        // Columns 50 and 51 are the padding. Only the dirty image gets 255 there, so any read past
        // the row width would make the two bitmaps differ.
        for (int y = 0; y < 50; ++y) dirty.img->imageData[y * 52 + 50] = dirty.img->imageData[y * 52 + 51] = 255;
        uint64_t* a = nullptr;
        uint64_t* b = nullptr;
        uint16_t wa = 0, wb = 0;
        ASSERT_EQ(gen(clean.img, &a, &wa), 0);
        ASSERT_EQ(gen(dirty.img, &b, &wb), 0);
        // 2500 pixels need 40 words; counting the padding would give 2600 bytes and 41 words.
        ASSERT_EQ(wa, 40);
        EXPECT_EQ(std::vector<uint64_t>(a, a + wa), std::vector<uint64_t>(b, b + wb));
        // Two empty bitmaps would also compare equal, so at least one bit has to be set.
        EXPECT_GT(CountBits(a, 2500), 0);
        ZvSafeFree(a);
        ZvSafeFree(b);
    }
}

TEST(TemplateBitmap, SmallRuleClearsTheWholeArrayAndMarksOneStripePolarity) {
    ImageGuard g(zvtest::MakeImage(56, 56, Stripe));
    // 56 x 56 pixels fill the 49 words exactly. Starting from all ones, any word left uncleared
    // would show set bits on both kinds of stripe and fail the polarity check.
    std::vector<uint64_t> bits(49, ~uint64_t{0});
    uint64_t* p = bits.data();
    uint16_t words = 0;
    ASSERT_EQ(ZvGenBinImgSmall(g.img, &p, &words), 0);
    EXPECT_EQ(words, 49);
    // Away from the border every set bit lies on one kind of stripe.
    int onDark = 0, onBright = 0;
    for (int y = 8; y < 48; ++y)
        for (int x = 8; x < 48; ++x)
            if (Bit(p, y * 56 + x)) (Stripe(x, y) == 40 ? onDark : onBright)++;
    // Without a set bit the check on the next line would pass for an empty bitmap.
    EXPECT_GT(onDark + onBright, 0);
    EXPECT_TRUE(onDark == 0 || onBright == 0) << onDark << " " << onBright;
}

TEST(TemplateBitmap, RefusedImagesAndFailedStepsLeaveTheCallerPointer) {
    zvtest::LogCapture log;
    uint64_t* bits = nullptr;
    uint16_t words = 0;
    EXPECT_EQ(ZvGenBinImg(nullptr, &bits, &words), ZV_BIN_FAIL);
    {
        // More pixels than 16-bit indexes reach.
        ImageGuard big(zvtest::MakeImage(256, 257, Stripe));
        // 256 x 257 is 65792 pixels, just over the 65535 that a 16-bit index can hold.
        EXPECT_EQ(ZvGenBinImg(big.img, &bits, &words), ZV_BIN_FAIL);
        ImageGuard mid(zvtest::MakeImage(200, 200, Stripe));
        EXPECT_EQ(ZvGenBinImgSmall(mid.img, &bits, &words), ZV_BIN_FAIL);
        ASSERT_EQ(ZvGenBinImg(mid.img, &bits, &words), 0) << "the plain rule covers up to 65535 pixels";
        // 200 x 200 is 40000 pixels, which is exactly 625 words. The small rule refuses this same
        // image, so its limit is the lower one.
        EXPECT_EQ(words, 625);
        ZvSafeFree(bits);
        bits = nullptr;
    }
    // Only 4 pixels wide. Both generators refuse it, but with different codes, and neither may set
    // the pointer.
    ImageGuard tiny(zvtest::MakeImage(4, 30, Stripe));
    EXPECT_EQ(ZvGenBinImg(tiny.img, &bits, &words), ZV_BIN_FAIL) << "no 11 x 11 mirror";
    EXPECT_EQ(ZvGenBinImgSmall(tiny.img, &bits, &words), ZV_BIN_THRESH_FAIL);
    EXPECT_EQ(bits, nullptr);
    ImageGuard g(zvtest::MakeImage(24, 24, Stripe));
    for (Generator gen : {&ZvGenBinImg, &ZvGenBinImgSmall}) {
        // Moves the injected allocation failure one step further each round until the generator
        // gets through and returns 0. Every failed round must leave the pointer null, so no
        // half-built bitmap reaches the caller. The limit of 100 ends the loop if success never
        // comes.
        for (int skip = 0;; ++skip) {
            zvtest::AllocFault fault(skip);
            const uint16_t r = gen(g.img, &bits, &words);
            if (r == 0) {
                ZvSafeFree(bits);
                // The next generator must start from null again, otherwise it would be handed the
                // freed block as its output array.
                bits = nullptr;
                break;
            }
            EXPECT_TRUE(r == ZV_BIN_FAIL || r == ZV_BIN_NO_MEMORY || r == ZV_BIN_THRESH_FAIL) << r;
            EXPECT_EQ(bits, nullptr) << skip;
            ASSERT_LT(skip, 100);
        }
    }
}

TEST(TemplateBitmap, BitReaderRefusesWordsPastTheCount) {
    // The set bits are 0 and 63 in the first word and bit 1 in the second, which is index 65.
    // Index 62 sits next to a set bit and must read 0.
    const uint64_t arr[2] = {0x8000000000000001ull, 2};
    uint8_t v = 9;
    EXPECT_EQ(ZvGetBitValue(arr, 0, 2, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ZvGetBitValue(arr, 65, 2, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ZvGetBitValue(arr, 62, 2, &v), 0);
    EXPECT_EQ(v, 0);
    zvtest::LogCapture log;
    v = 9;
    // 128 / 64 gives word 2, one past the two words. A refused read leaves v at 9.
    EXPECT_EQ(ZvGetBitValue(arr, 128, 2, &v), ZV_BIN_FAIL);
    EXPECT_EQ(ZvGetBitValue(nullptr, 0, 2, &v), ZV_BIN_FAIL);
    EXPECT_EQ(v, 9);
    ASSERT_FALSE(zvtest::CapturedLines().empty());
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetBitValue...!pArr || index >= arrLen\n");
    uint8_t* block = static_cast<uint8_t*>(ZvSafeAlloc(16));
    EXPECT_EQ(ZvReleaseBinImg(&block), 0);
    EXPECT_EQ(block, nullptr);
    // The first release set the pointer to null; releasing it again must still return 0.
    EXPECT_EQ(ZvReleaseBinImg(&block), 0);
}

TEST(TemplateBitmap, DumpsRunOnlyUnderTheDebugSwitchWithBoundedPaths) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zv_bindump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir / "binary2");
    fs::create_directories(dir / "binary_init");
    // The trailing slash is needed because the dumps extend this string: a_01c.bmp is expected
    // directly inside the directory.
    const std::string prefix = dir.string() + "/";
    ImageGuard g(zvtest::MakeImage(40, 40, Stripe));
    zvtest::LogCapture log;
    ASSERT_EQ(gZvBitmapDumpEn, 0) << "off by default";
    EXPECT_EQ(ZvGenBinImgDump(g.img, prefix.c_str(), "a"), ZV_BIN_FAIL);
    EXPECT_EQ(ZvGenBinImgSmallDump(g.img, prefix.c_str(), "a"), -1);
    EXPECT_FALSE(fs::exists(dir / "binary2" / "a.bmp"));
    gZvBitmapDumpEn = 1;
    EXPECT_EQ(ZvGenBinImgDump(g.img, prefix.c_str(), "a"), 0);
    EXPECT_EQ(ZvGenBinImgSmallDump(g.img, prefix.c_str(), "a"), 0);
    EXPECT_TRUE(fs::exists(dir / "binary2" / "a.bmp"));
    EXPECT_TRUE(fs::exists(dir / "a_01c.bmp"));
    EXPECT_TRUE(fs::exists(dir / "binary_init" / "a.bmp"));
    ST_Image* back = ZvReadBmp((dir / "binary2" / "a.bmp").c_str());
    ASSERT_NE(back, nullptr);
    // Column 4 is the first bright column and column 0 is dark, so set bits are dumped as 255 and
    // clear bits as 0.
    EXPECT_EQ(back->imageData[4], 255);
    EXPECT_EQ(back->imageData[0], 0);
    ZvReleaseImage(&back);
    // With the directory in front, a name of 190 characters is more than the dumps accept; they
    // must report failure even though the switch is on.
    const std::string longName(190, 'n');
    EXPECT_EQ(ZvGenBinImgDump(g.img, prefix.c_str(), longName.c_str()), ZV_BIN_FAIL);
    EXPECT_EQ(ZvGenBinImgSmallDump(g.img, prefix.c_str(), longName.c_str()), -1);
    // The switch is global and this test asserts that it is 0 at its start, so it has to be put
    // back.
    gZvBitmapDumpEn = 0;
    fs::remove_all(dir);
}

}  // namespace
