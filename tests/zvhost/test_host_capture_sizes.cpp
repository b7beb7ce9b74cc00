// Captures of sizes no command takes, or that the engine is not set for,
// through every command of the built zvhost: each is answered in words with
// its exit code, and nothing stored changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/shell_run.h"
#include "toolkit/zv_bmp.h"

namespace {

namespace fs = std::filesystem;

using zvtest::ReadBytes;
using zvtest::Sample;
using zvtest::Samples;
using zvtest::Shell;
using zvtest::ShellRun;

class HostCaptureSizes : public zvtest::HostDirTest {
protected:
    HostCaptureSizes() : HostDirTest("sizes") {}

    ShellRun Host(const std::string& args) const {
        return Shell(std::string(ZV_HOST_PATH) + " --db '" + db_ + "' " + args);
    }
    // A w x h capture of one grey level with a few ridges, at `path`.
    std::string Picture(const std::string& name, int w, int h) const {
        std::vector<uint8_t> px(size_t(w) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 3) % 2 ? 60 : 200);
        const fs::path p = dir_ / name;
        EXPECT_EQ(ZvWriteBmpBuffer(p.c_str(), uint16_t(w), uint16_t(h), px.data()), 0);
        return p.string();
    }
    // An FVC-named folder (F_I.bmp) of `fingers` fingers, eight impressions
    // each, all copies of `capture`.
    std::string Set(const std::string& name, const std::string& capture, int fingers) const {
        const fs::path set = dir_ / name;
        fs::create_directories(set);
        for (int f = 101; f < 101 + fingers; ++f)
            for (int i = 1; i <= 8; ++i) fs::copy_file(capture, set / (std::to_string(f) + "_" + std::to_string(i) + ".bmp"));
        return set.string();
    }
};

TEST_F(HostCaptureSizes, EveryCommandAnswersEverySizeInWords) {
    ASSERT_EQ(Host("--samples 4 enroll alice 1" + Samples("alice_1", 1, 8)).code, 0);
    ASSERT_EQ(Shell(std::string(ZV_HOST_PATH) + " sensor enroll --dir " + (dir_ / "kept").string() +
                    Samples("bob_2", 1, 14))
                  .code,
              0);
    const std::string stored = Host("list").out;
    const std::vector<uint8_t> kept = ReadBytes(dir_ / "kept" / "finger1.zvt");
    const std::string wide = Picture("wide.bmp", 256, 96), tiny = Picture("tiny.bmp", 1, 1);
    const std::string smallest = Picture("smallest.bmp", 8, 8);
    const std::string big = Picture("big.bmp", 200, 200), chip4 = Picture("narrow.bmp", 63, 96);
    const std::string demo = (dir_ / "demo").string();
    fs::create_directories(demo + "/dora_1");
    for (int i = 1; i <= 3; ++i) fs::copy_file(wide, demo + "/dora_1/" + std::to_string(i) + ".bmp");
    const std::string sensor = "sensor --dir " + (dir_ / "kept").string() + " ";
    const std::string belowSide = "a sensor's sides are below 256";
    const struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        // Larger than any sensor: refused by every command before the engine runs.
        {"enroll dora 1 " + wide, 3, belowSide},
        {"identify " + wide, 3, belowSide},
        {"verify alice 1 " + wide, 3, belowSide},
        {"demo " + demo, 3, belowSide},
        {sensor + "enroll --finger 2 --mode 0 " + wide, 3, belowSide},
        {sensor + "identify " + wide, 3, belowSide},
        {"evaluate " + Set("wide", wide, 2) + " 256x96", 2, "8 to 255 a side"},
        // Larger than the library's frame buffer for a swipe.
        {sensor + "enroll --finger 2 --mode 1 " + big, 3, "slide settings take captures of at most 25600 pixels"},
        // Smaller than chip 4's raw frame.
        {sensor + "enroll --finger 2 --chip 4 " + chip4, 3, "chip 4 takes captures of at least 64 x 80"},
        // Sizes the engine takes but nothing is enrolled at, or that it refuses.
        {"identify " + tiny, 4, "nothing enrolled at 1 x 1 (enrolled at 96 x 96)"},
        {"verify alice 1 " + big, 4, "nothing enrolled at 200 x 200 (enrolled at 96 x 96)"},
        {"enroll dora 1 " + tiny + " " + tiny, 1, "tiny.bmp: refused, too small to measure (1 x 1)"},
        {sensor + "identify " + big, 4, "nothing enrolled at 200 x 200"},
        {sensor + "enroll --finger 2 --mode 0 " + tiny, 1,
         "finger 2: 0 of 12 captures enrolled, 12 more needed; nothing kept"},
        // No finger enrolled from any window: why, and a refusal.
        {"evaluate " + Set("smallest", smallest, 2) + " full", 1,
         "no finger could be enrolled from 8 x 8 windows: 15 of the 15 windows offered were refused"},
        // Windows the engine cannot measure (a side below 12): said so.
        {"evaluate " + Set("eleven", Sample("alice_1", 1), 2) + " 11x11", 1,
         "15 of the 15 windows offered were refused (15 too small to measure (11 x 11))"},
        // Whole captures below the smallest window: refused before anything runs.
        {"evaluate " + Set("tiny", tiny, 2) + " full", 3,
         "captures of 1 x 1 are smaller than the smallest window (8 a side)"},
        {"evaluate " + Set("big", big, 2) + " full", 1,
         "the engine is set for 96 x 96 and 40 x 196 sensors; 200 x 200 windows run at its 96 x 96 settings"},
    };
    for (const auto& c : cases) {
        // demo and evaluate enrol into a fresh database of their own; sensor
        // keeps its fingers in its folder.
        const bool own = c.args.rfind("demo", 0) == 0 || c.args.rfind("evaluate", 0) == 0 || c.args.rfind("sensor", 0) == 0;
        const ShellRun r = own ? Shell(std::string(ZV_HOST_PATH) + " " + c.args) : Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(ReadBytes(dir_ / "kept" / "finger1.zvt"), kept) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "kept" / "finger2.zvt")) << c.args;
    }
    // No case added, removed or changed a record.
    EXPECT_EQ(Host("list").out, stored);
}

}  // namespace
