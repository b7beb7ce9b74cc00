// `zvhost sensor`: the library's own enrolment and identification on the
// simulated chip, end to end from the built binary, on the sample captures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/shell_run.h"
#include "toolkit/zv_bmp.h"
#include "tools/zvhost/host_capture.h"

namespace {

namespace fs = std::filesystem;

using SensorRun = zvtest::ShellRun;
using zvtest::ReadBytes;
using zvtest::Sample;
using zvtest::Samples;
using zvtest::Shell;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The folder is left for the host to make (the kept fingers' folder inside
// it), or for Scaled.
class HostSensor : public zvtest::HostDirTest {
protected:
    HostSensor() : HostDirTest("sensor", false) {}
    SensorRun Host(const std::string& args) const {
        return Shell(std::string(ZV_HOST_PATH) + " sensor " + args + " --dir " + Kept().string());
    }
    // The folder of the kept fingers.
    fs::path Kept() const { return dir_ / "kept"; }
    // Captures 1-12 of a sample finger scaled (nearest pixel) to w x h, as
    // another sensor of that size would deliver them; their paths.
    std::string Scaled(const std::string& finger, int from, int to, int w, int h) const {
        fs::create_directories(dir_);
        std::string out;
        for (int i = from; i <= to; ++i) {
            ZvCapture c;
            std::string why;
            EXPECT_TRUE(ZvLoadCapture(Sample(finger, i), &c, &why)) << why;
            std::vector<uint8_t> px(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = c.pixels[size_t(y * c.height / h) * c.width + x * c.width / w];
            const fs::path p = dir_ / (finger + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                       std::to_string(i) + ".bmp");
            EXPECT_EQ(ZvWriteBmpBuffer(p.c_str(), uint16_t(w), uint16_t(h), px.data()), 0);
            out += " " + p.string();
        }
        return out;
    }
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
                           Samples("bob_2", 1, 12));
        ASSERT_EQ(e.code, 0) << e.out;
        EXPECT_NE(e.out.find("finger 2:"), std::string::npos) << e.out;
        const SensorRun owner = Host(std::string("identify --chip ") + c.chip + Samples("bob_2", 13, 18));
        EXPECT_EQ(owner.code, 0) << owner.out;
        EXPECT_EQ(Count(owner.out, ": finger 2"), 6) << owner.out;
        const SensorRun others =
            Host(std::string("identify --chip ") + c.chip + Samples("alice_1", 13, 15) + Samples("stranger_1", 13, 15));
        EXPECT_EQ(others.code, 1) << others.out;
        EXPECT_EQ(Count(others.out, ": finger"), 0) << others.out;
        EXPECT_EQ(Count(others.out, ": no match") + Count(others.out, ": refused"), 6) << others.out;
    }
}

// Settings 6 and 7 enrol the swipe's last usable frame only when it overlaps
// the one before: where the samples do and where they do not, as --help says.
TEST_F(HostSensor, SlideSettingsSixAndSevenWhereTheyWork) {
    const struct {
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"--chip 9 --mode 6" + Samples("bob_2", 1, 12), 0, "sub-templates enrolled"},
        {"--chip 10 --mode 7" + Samples("bob_2", 1, 12), 0, "sub-templates enrolled"},
        {"--chip 9 --mode 6" + Samples("alice_1", 1, 12, "40x196"), 1, "moved too fast (-8)"},
        {"--chip 9 --mode 7" + Samples("alice_1", 1, 12, "40x196"), 1, "moved too fast (-8)"},
        {"--chip 4 --mode 6" + Samples("alice_1", 1, 12), 1, "moved too fast (-8)"},
    };
    for (const auto& c : cases) {
        fs::remove_all(Kept());
        const SensorRun r = Host("enroll " + c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    const std::string help = Shell(std::string(ZV_HOST_PATH) + " sensor --help").out;
    EXPECT_NE(help.find("Settings 6 and 7"), std::string::npos) << help;
}

TEST_F(HostSensor, UsageAndRefusals) {
    EXPECT_EQ(Host("").code, 2);
    EXPECT_EQ(Host("enroll --chip 7" + Samples("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll --mode 3" + Samples("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll --finger 6" + Samples("bob_2", 1, 1)).code, 2);
    EXPECT_EQ(Host("enroll").code, 2);
    EXPECT_EQ(Host("enroll /nonexistent.bmp").code, 3);
    // Nothing enrolled yet.
    EXPECT_EQ(Host("identify" + Samples("bob_2", 13, 13)).code, 4);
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
    EXPECT_NE(Shell(std::string(ZV_HOST_PATH) + " sensor --help").out.find("sensor enroll|identify [options]"),
              std::string::npos);
}

// Captures of every size the reader takes get an answer in words: a touch
// reads a frame of the capture's size (no overrun at 161 x 160 and above),
// a swipe larger than the library's 25,600-byte frame buffer and a capture
// smaller than chip 4's raw frame are refused before anything is read, and
// nothing kept changes.
TEST_F(HostSensor, EveryCaptureSizeIsAnsweredInWords) {
    ASSERT_EQ(Host("enroll --mode 0 --finger 3" + Samples("carol_3", 1, 12)).code, 0);
    const std::vector<uint8_t> kept = ReadBytes(Kept() / "finger3.zvt");
    for (const auto& [w, h] : {std::pair{161, 160}, std::pair{200, 200}, std::pair{255, 255}}) {
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        SCOPED_TRACE(size);
        const std::string enrol = Scaled("alice_1", 1, 4, w, h), probe = Scaled("alice_1", 14, 14, w, h);
        const SensorRun swipe = Host("enroll --mode 1 --finger 1" + enrol);
        EXPECT_EQ(swipe.code, 3) << swipe.out;
        EXPECT_NE(swipe.out.find(size + " is " + std::to_string(w * h) +
                                 " pixels: a swipe's frames are read into the library's frame buffer of 25600 bytes"),
                  std::string::npos)
            << swipe.out;
        EXPECT_FALSE(fs::exists(Kept() / "finger1.zvt"));
        // The kept 96 x 96 finger is of another size: named so, not damage.
        const SensorRun none = Host("identify" + probe);
        EXPECT_EQ(none.code, 4) << none.out;
        EXPECT_NE(none.out.find("nothing enrolled at " + size), std::string::npos) << none.out;
        EXPECT_NE(none.out.find("finger 3 enrolled from captures of another size"), std::string::npos) << none.out;
        // Touch by touch the same captures are read whole and answered.
        const SensorRun touch = Host("enroll --mode 0 --finger 1" + enrol);
        ASSERT_EQ(touch.code, 0) << touch.out;
        const SensorRun found = Host("identify" + probe + Scaled("bob_2", 14, 14, w, h));
        EXPECT_EQ(found.code, 1) << found.out;
        EXPECT_EQ(Count(found.out, ": finger 1"), 1) << found.out;
        EXPECT_NE(found.out.find("finger 3 in"), std::string::npos) << found.out;
        fs::remove(Kept() / "finger1.zvt");
    }
    const SensorRun small = Host("enroll --chip 4 --finger 1" + Samples("alice_1", 1, 2, "40x196"));
    EXPECT_EQ(small.code, 3) << small.out;
    EXPECT_NE(small.out.find("40 x 196 is smaller than chip 4's raw frame: chip 4 takes captures of at least 64 x 80"),
              std::string::npos)
        << small.out;
    EXPECT_EQ(ReadBytes(Kept() / "finger3.zvt"), kept);
}

// A kept finger is enrolled again only with --replace, and a failed
// enrolment or a damaged file never changes what is kept.
TEST_F(HostSensor, AKeptFingerChangesOnlyWhenReplaced) {
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 12)).code, 0);
    const fs::path file = Kept() / "finger2.zvt";
    const std::vector<uint8_t> kept = ReadBytes(file);
    fs::create_directories(dir_);
    const std::string bare = (dir_ / "bare.bmp").string();
    const std::vector<uint8_t> white(96 * 96, 255);
    ASSERT_EQ(ZvWriteBmpBuffer(bare.c_str(), 96, 96, white.data()), 0);
    const struct {
        std::string args;
        int code;
        const char* says;
    } refused[] = {
        {"enroll --finger 2" + Samples("alice_1", 1, 12), 1,
         "finger 2 is already kept in " },
        {"enroll --mode 0 --finger 2" + Samples("alice_1", 1, 3), 1, "give --replace to enrol it again; nothing changed"},
        {"enroll --replace --finger 2 " + bare, 1, "nothing enrolled; the finger kept before is unchanged"},
        {"enroll --replace --mode 1 --finger 2" + Scaled("alice_1", 1, 2, 200, 200), 3, "at most 25600 pixels"},
    };
    for (const auto& c : refused) {
        const SensorRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(ReadBytes(file), kept) << c.args;
    }
    const SensorRun replaced = Host("enroll --replace --finger 2" + Samples("alice_1", 1, 12));
    ASSERT_EQ(replaced.code, 0) << replaced.out;
    EXPECT_NE(ReadBytes(file), kept);
    EXPECT_EQ(Count(Host("identify" + Samples("alice_1", 13, 14)).out, ": finger 2"), 2);
    // A damaged kept finger is named with its mend, never taken for no match.
    std::vector<uint8_t> damaged = ReadBytes(file);
    damaged[damaged.size() / 2] ^= 0x10;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    const SensorRun r = Host("identify" + Samples("alice_1", 13, 13));
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("finger2.zvt is damaged (its template fails its check); enrol finger 2 again"),
              std::string::npos)
        << r.out;
}

// Options before the word sensor work as for the other commands; the
// library's log goes to stderr; a refused first attempt ends the touch (the
// finger-status hook answers that the finger has left) instead of extracting
// the same capture again; the settings file reaches the engine's settings.
TEST_F(HostSensor, RunsLikeTheOtherCommands) {
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 12)).code, 0);
    const std::string host = std::string(ZV_HOST_PATH) + " --verbose sensor identify --dir " + Kept().string() +
                             Samples("stranger_1", 1, 1);
    const SensorRun out = Shell("( " + host + " 2>/dev/null )");
    EXPECT_EQ(out.code, 1) << out.out;
    EXPECT_EQ(out.out.find("zorvanite-lib"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find(": no match"), std::string::npos) << out.out;
    const SensorRun log = Shell("( " + host + " >/dev/null )");
    EXPECT_NE(log.out.find("zorva_NoneSlideIdentify...fail to get image, finger off"), std::string::npos) << log.out;
    EXPECT_EQ(log.out.find("verify 2 times"), std::string::npos) << log.out;
    // The engine's gates: a quality gate of 255 refuses every touch.
    fs::create_directories(dir_);
    const fs::path settings = dir_ / "settings.reg";
    std::ofstream(settings) << "[SYSTEM\\CurrentControlSet\\Control\\ZorvaFP]\nQualityScore=255\n";
    const SensorRun gated = Shell(std::string(ZV_HOST_PATH) + " --registry " + settings.string() +
                                  " sensor enroll --mode 0 --finger 1 --dir " + Kept().string() +
                                  Samples("alice_1", 1, 3));
    EXPECT_EQ(gated.code, 1) << gated.out;
    EXPECT_EQ(Count(gated.out, "poor quality"), 3) << gated.out;
    const SensorRun other = Shell(std::string(ZV_HOST_PATH) + " --db x.db sensor identify" + Samples("bob_2", 13, 13));
    EXPECT_EQ(other.code, 2) << other.out;
    EXPECT_NE(other.out.find("--db is not an option of sensor"), std::string::npos) << other.out;
}

}  // namespace
