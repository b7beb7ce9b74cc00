// `zvhost sensor`: the library's own enrolment and identification on the
// simulated chip, end to end from the built binary, on the sample captures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "toolkit/zv_bmp.h"

namespace {

namespace fs = std::filesystem;

using SensorRun = zvtest::ShellRun;
using zvtest::Shell;

std::string Captures(const std::string& finger, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += " " + std::string(ZV_SAMPLES_DIR) + "/96x96/" + finger + "/" + std::to_string(i) + ".bmp";
    return out;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HostSensor : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zvhost-sensor-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    SensorRun Host(const std::string& args) const {
        return Shell(std::string(ZV_HOST_PATH) + " sensor " + args + " --dir " + dir_.string());
    }
    fs::path dir_;
};

// Each chip road and enrolment setting: the owner's later captures are
// found, other fingers' never.
TEST_F(HostSensor, EnrolThenIdentifyOnEachChipRoad) {
    struct Case {
        const char* chip;
        const char* mode;
    };
    for (const Case c : {Case{"9", "1"}, Case{"9", "5"}, Case{"9", "0"}, Case{"4", "1"}, Case{"10", "2"}}) {
        SCOPED_TRACE(std::string("chip ") + c.chip + " mode " + c.mode);
        fs::remove_all(dir_);
        const SensorRun e = Host(std::string("enroll --chip ") + c.chip + " --mode " + c.mode + " --finger 2" +
                           Captures("bob_2", 1, 12));
        ASSERT_EQ(e.code, 0) << e.out;
        EXPECT_NE(e.out.find("finger 2:"), std::string::npos) << e.out;
        const SensorRun owner = Host(std::string("identify --chip ") + c.chip + Captures("bob_2", 13, 18));
        EXPECT_EQ(owner.code, 0) << owner.out;
        EXPECT_EQ(Count(owner.out, ": finger 2"), 6) << owner.out;
        const SensorRun others =
            Host(std::string("identify --chip ") + c.chip + Captures("alice_1", 13, 15) + Captures("stranger_1", 13, 15));
        EXPECT_EQ(others.code, 1) << others.out;
        EXPECT_EQ(Count(others.out, ": no match"), 6) << others.out;
    }
}

TEST_F(HostSensor, UsageAndRefusals) {
    EXPECT_EQ(Host("").code, 2);
    EXPECT_EQ(Host("enroll --chip 7" + Captures("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll --mode 3" + Captures("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll --finger 6" + Captures("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll").code, 2);
    EXPECT_EQ(Host("enroll /nonexistent.bmp").code, 3);
    // Nothing enrolled yet.
    EXPECT_EQ(Host("identify" + Captures("bob_2", 13, 13)).code, 4);
    // A swipe without a finger enrols nothing: refused, and in words.
    fs::create_directories(dir_);
    const std::string bare = (dir_ / "bare.bmp").string();
    const std::vector<uint8_t> pixels(96 * 96, 255);
    ASSERT_EQ(ZvWriteBmpBuffer(bare.c_str(), 96, 96, pixels.data()), 0);
    for (const char* mode : {"1", "6"}) {
        const SensorRun blank = Host(std::string("enroll --mode ") + mode + " " + bare);
        EXPECT_EQ(blank.code, 1) << blank.out;
        EXPECT_NE(blank.out.find("nothing enrolled"), std::string::npos) << blank.out;
    }
    EXPECT_NE(Shell(std::string(ZV_HOST_PATH) + " sensor --help").out.find("zvhost sensor enroll|identify"),
              std::string::npos);
}

}  // namespace
