#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/src/zv_common_log.h"
#include "common/src/zv_register.h"
#include "common/src/zv_rwbmp.h"
#include "platform/zv_os.h"

namespace {

struct DebugCapture {
    std::vector<std::string> lines;
    // The sink takes a plain function pointer, so the lambda captures nothing and gets the object
    // back through the user pointer. That pointer is this, so a capture must not be copied or
    // moved while it is registered.
    DebugCapture() {
        ZvPlatSetDebugSink([](const char* t, void* u) { static_cast<DebugCapture*>(u)->lines.push_back(t); }, this);
    }
    // Unregisters before lines is destroyed; a later debug line would otherwise be pushed into a
    // dead vector.
    ~DebugCapture() { ZvPlatSetDebugSink(nullptr, nullptr); }
};

TEST(CommonLog, LevelsLineFormsAndBound) {
    DebugCapture cap;
    ZV_ALOGV("Engine", "Process attach. \n");
    ASSERT_TRUE(cap.lines.empty());  // verbose lines never reach the output

    ZV_ALOGI("Engine", "SampleSize = %d", 12);
    ASSERT_EQ(cap.lines.size(), 1u);
    // The expected number is that of the ZV_ALOGI call, two lines up. A line added between the
    // call and this check breaks the test.
    EXPECT_EQ(cap.lines[0], "[Engine] I TestBody[" + std::to_string(__LINE__ - 2) + "]: SampleSize = 12");

    ZV_ALOGE(" Engine::Algo ", "template_import Errorcode = %d", 4);
    // Errors also name the source file, and the tag is printed with its spaces kept. The call is
    // one line up, hence the minus 1.
    EXPECT_EQ(cap.lines[1], "[ Engine::Algo ] E error at TestBody[test_common.cpp:" + std::to_string(__LINE__ - 1) +
                                "]: template_import Errorcode = 4");

    const std::string longText(3000, 'x');
    zv_common_log_write(ZV_ALOG_INFO, "%s", longText.c_str());
    // 3000 characters are cut to 1023, and the cut line is still delivered.
    EXPECT_EQ(cap.lines[2].size(), 1023u);

    algo_log_callback("zorvanite-lib:%s leave.\n", "zorva_InitFpAlg");
    EXPECT_EQ(cap.lines[3], "zorvanite-lib:zorva_InitFpAlg leave.\n");
    EXPECT_STREQ(zv_common_base_name("a\\b\\EngineAdapter.cpp"), "EngineAdapter.cpp");
    EXPECT_STREQ(zv_common_base_name("/x/y/algo_zorva.cpp"), "algo_zorva.cpp");
}

TEST(CommonRegistry, ReadsFourBytesOrLogsTheFailure) {
    DebugCapture cap;
    ZvPlatRegClear();
    uint32_t v = 0;
    EXPECT_EQ(ReadRegKeyValue(ZV_REGISTRY_KEY, "VerifyLevel", &v), 1);
    // A missing key or value keeps the default: information, not an error.
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_NE(cap.lines[0].find("[Engine::REGKEY] I ReadRegKeyValue["), std::string::npos);
    EXPECT_NE(cap.lines[0].find("RegOpenKeyEx failed(2)"), std::string::npos);

    ZvPlatRegSetDword(ZV_REGISTRY_KEY, "VerifyLevel", 14);
    EXPECT_EQ(ReadRegKeyValue(ZV_REGISTRY_KEY, "VerifyLevel", &v), 0);
    EXPECT_EQ(v, 14u);
    // The key exists by now, so the open succeeds and the same code 2 comes from the value query
    // instead.
    EXPECT_EQ(ReadRegKeyValue(ZV_REGISTRY_KEY, "Other", &v), 1);
    EXPECT_NE(cap.lines.back().find("[Engine::REGKEY] I ReadRegKeyValue["), std::string::npos);
    EXPECT_NE(cap.lines.back().find("RegQueryValueEx failed(2)"), std::string::npos);

    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZvPlatRegSetBinary(ZV_REGISTRY_KEY, "Long", eight, 8);
    v = 0;
    EXPECT_EQ(ReadRegKeyValue(ZV_REGISTRY_KEY, "Long", &v), 1);  // longer than four bytes
    // The eight-byte value must not reach the caller in part: v keeps the 0 set before the call.
    EXPECT_EQ(v, 0u);
    EXPECT_NE(cap.lines.back().find("[Engine::REGKEY] E error at ReadRegKeyValue[zv_register.cpp:"), std::string::npos);
    EXPECT_NE(cap.lines.back().find("RegQueryValueEx failed(234)"), std::string::npos);
    ZvPlatRegClear();
}

// Writes an 8-bit BMP with a blank palette and returns its path; the caller removes the file. The
// height is stored positive, so fileRows[0] is the bottom row of the picture.
std::string WriteBmp(int width, int height, const std::vector<std::vector<uint8_t>>& fileRows) {
    // Rows are padded to a multiple of four: a width of 4 stays 4, and 5 becomes (5 + 3) & ~3 = 8.
    const int stride = (width + 3) & ~3;
    std::vector<uint8_t> b(54 + 1024 + size_t(stride) * height, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1;
    b[28] = 8;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) b[54 + 1024 + size_t(r) * stride + c] = fileRows[r][c];
    // mkstemp overwrites the X characters with the name it chose, so this must be a writable array
    // and not a literal.
    char path[] = "/tmp/zvbmpXXXXXX";
    FILE* f = fdopen(mkstemp(path), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

TEST(CommonBmp, RowsComeOutTopDown) {
    // 4 x 2 with rows A, B in file order gives B first; a width of 5 keeps
    // each row whole although the file pads it to 8 bytes.
    for (int width : {4, 5}) {
        std::vector<uint8_t> a(width, 0xA0), bRow(width, 0xB0);
        const std::string path = WriteBmp(width, 2, {a, bRow});
        std::vector<uint8_t> out(size_t(width) * 2, 0);
        ASSERT_TRUE(zv_common_rwbmp_readBmp(path.c_str(), out.data(), uint32_t(out.size())));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + width), bRow);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + width, out.end()), a);
        // A buffer smaller than the image is refused and left alone.
        std::vector<uint8_t> small(size_t(width) * 2 - 1, 7);
        EXPECT_FALSE(zv_common_rwbmp_readBmp(path.c_str(), small.data(), uint32_t(small.size())));
        EXPECT_EQ(small[0], 7);
        std::remove(path.c_str());
    }
    DebugCapture cap;
    uint8_t one = 0;
    EXPECT_FALSE(zv_common_rwbmp_readBmp("/nonexistent.bmp", &one, 1));
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_NE(cap.lines[0].find("fopen_s FAILED"), std::string::npos);
}

}  // namespace
