// `zvhost sensor`: the library's own enrolment and identification on the
// simulated chip, end to end from the built binary, on the sample captures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "support/shell_run.h"
#include "toolkit/zv_bmp.h"
#include "tools/zvhost/host_capture.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;

using SensorRun = zvtest::ShellRun;
using zvtest::Count;
using zvtest::ReadBytes;
using zvtest::Sample;
using zvtest::Samples;
using zvtest::Shell;


// The kept fingers' folder inside the test's folder is left for the host to
// make.
class HostSensor : public zvtest::HostDirTest {
protected:
    HostSensor() : HostDirTest("sensor") {}
    SensorRun Host(const std::string& args) const {
        return Shell(std::string(ZV_HOST_PATH) + " sensor " + args + " --dir " + Kept().string());
    }
    // The folder of the kept fingers.
    fs::path Kept() const { return dir_ / "kept"; }
    // The host with a settings file asking an enrolment for `needed`
    // sub-templates (EnrollMaxTemplates) before the word sensor.
    SensorRun HostAsking(int needed, const std::string& args) const {
        const fs::path settings = dir_ / ("asks" + std::to_string(needed) + ".reg");
        std::ofstream(settings) << "[SYSTEM\\CurrentControlSet\\Control\\ZorvaFP]\nEnrollMaxTemplates=" << needed
                                << "\n";
        return Shell(std::string(ZV_HOST_PATH) + " --registry " + settings.string() + " sensor " + args + " --dir " +
                     Kept().string());
    }
    // Captures 1-12 of a sample finger scaled (nearest pixel) to w x h, as
    // another sensor of that size would deliver them; their paths.
    std::string Scaled(const std::string& finger, int from, int to, int w, int h) const {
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

// Each chip road and enrolment setting, enrolled completely: the owner's
// later captures are found, other fingers' never. A swipe of impressions
// 1-14 gives the 12 sub-templates an enrolment asks for; bob's touches at
// 96 x 96 are mostly refused as too close (3 kept), so that setting runs
// with an enrolment that asks for 3.
TEST_F(HostSensor, EnrolThenIdentifyOnEachChipRoad) {
    struct Case {
        const char* chip;
        const char* mode;
        int needed;  // 0: the engine's own count
    };
    for (const Case c : {Case{"9", "1", 0}, Case{"9", "5", 0}, Case{"9", "0", 3}, Case{"4", "1", 0},
                         Case{"10", "2", 0}}) {
        SCOPED_TRACE(std::string("chip ") + c.chip + " mode " + c.mode);
        fs::remove_all(Kept());
        const std::string args = std::string("enroll --chip ") + c.chip + " --mode " + c.mode + " --finger 2" +
                                 Samples("bob_2", 1, c.needed != 0 ? 12 : 14);
        const SensorRun e = c.needed != 0 ? HostAsking(c.needed, args) : Host(args);
        ASSERT_EQ(e.code, 0) << e.out;
        EXPECT_NE(e.out.find("finger 2:"), std::string::npos) << e.out;
        const SensorRun owner = Host(std::string("identify --chip ") + c.chip + Samples("bob_2", 15, 18));
        EXPECT_EQ(owner.code, 0) << owner.out;
        EXPECT_EQ(Count(owner.out, ": finger 2"), 4) << owner.out;
        const SensorRun others =
            Host(std::string("identify --chip ") + c.chip + Samples("alice_1", 13, 15) + Samples("stranger_1", 13, 15));
        EXPECT_EQ(others.code, 1) << others.out;
        EXPECT_EQ(Count(others.out, ": finger"), 0) << others.out;
        EXPECT_EQ(Count(others.out, ": no match") + Count(others.out, ": refused"), 6) << others.out;
    }
}

// An enrolment is kept only when complete: every setting, on every chip
// road, short of the 12 sub-templates asked for is refused in numbers and
// keeps nothing: no finger where none was kept (finger 1), the one kept
// before unchanged under --replace (finger 2).
TEST_F(HostSensor, AnIncompleteEnrolmentKeepsNothing) {
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 14)).code, 0);
    const fs::path file2 = Kept() / "finger2.zvt";
    const std::vector<uint8_t> kept = ReadBytes(file2);
    const struct {
        std::string args;
        bool replace;
        const char* says;
    } cases[] = {
        {"--chip 9 --mode 0" + Samples("alice_1", 1, 12), false, "1 of 12 captures enrolled, 11 more needed"},
        {"--chip 10 --mode 0" + Samples("stranger_1", 1, 12), true, "1 of 12 captures enrolled, 11 more needed"},
        {"--chip 4 --mode 0" + Samples("alice_1", 1, 12), false, "3 of 12 captures enrolled, 9 more needed"},
        {"--chip 9 --mode 1" + Samples("alice_1", 1, 12), true, "11 of 12 captures enrolled, 1 more needed"},
        {"--chip 10 --mode 2" + Samples("carol_3", 1, 12), false, "11 of 12 captures enrolled, 1 more needed"},
        {"--chip 4 --mode 1" + Samples("bob_2", 1, 13), true, "10 of 12 captures enrolled, 2 more needed"},
        {"--chip 9 --mode 5" + Samples("alice_1", 1, 12), false, "1 of 12 captures enrolled, 11 more needed"},
        {"--chip 4 --mode 5" + Samples("stranger_1", 1, 12), true, "1 of 12 captures enrolled, 11 more needed"},
        {"--chip 10 --mode 6" + Samples("bob_2", 1, 12), false, "1 of 12 captures enrolled, 11 more needed"},
        {"--chip 4 --mode 7" + Samples("carol_3", 1, 12), true, "1 of 12 captures enrolled, 11 more needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const SensorRun r = Host((c.replace ? "enroll --replace --finger 2 " : "enroll --finger 1 ") + c.args);
        EXPECT_EQ(r.code, 1) << r.out;
        const std::string says = std::string(c.replace ? "finger 2: " : "finger 1: ") + c.says +
                                 (c.replace ? "; the finger kept before is unchanged\n" : "; nothing kept\n");
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(Kept() / "finger1.zvt"));
        EXPECT_EQ(ReadBytes(file2), kept);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Kept()), fs::directory_iterator()), 1);
    // The settings file sets the count asked for: the same short enrolments
    // are complete when it asks for what they hold.
    const SensorRun one = HostAsking(1, "enroll --mode 0" + Samples("alice_1", 1, 12));
    EXPECT_EQ(one.code, 0) << one.out;
    EXPECT_NE(one.out.find("finger 1: 1 sub-template enrolled"), std::string::npos) << one.out;
    EXPECT_TRUE(fs::exists(Kept() / "finger1.zvt"));
}

// Settings 6 and 7 enrol one frame a swipe, the last usable one and only
// when it overlaps the frame before (a slow swipe): a swipe of the samples'
// impressions 1-12, on each size and chip road, either enrols that frame (1
// of the 12 asked for) or is refused, as the README says; nothing is kept.
// Asked for one sub-template, the one frame is a complete enrolment.
TEST_F(HostSensor, SlideSettingsSixAndSevenOnTheSamples) {
    struct Road {
        const char* size;
        const char* chip;
    };
    const struct {
        std::vector<Road> roads;
        const char* finger;
        int six, seven;  // the swipe's code in each setting
    } cases[] = {
        {{{"96x96", "9"}, {"96x96", "10"}}, "alice_1", 0, 0},
        {{{"96x96", "9"}, {"96x96", "10"}}, "bob_2", 0, 0},
        {{{"96x96", "9"}, {"96x96", "10"}}, "carol_3", 0, 0},
        {{{"96x96", "9"}, {"96x96", "10"}}, "stranger_1", 0, 0},
        {{{"40x196", "9"}, {"40x196", "10"}}, "alice_1", -8, -8},
        {{{"40x196", "9"}, {"40x196", "10"}}, "bob_2", 0, 0},
        {{{"40x196", "9"}, {"40x196", "10"}}, "carol_3", -8, -8},
        {{{"40x196", "9"}, {"40x196", "10"}}, "stranger_1", -8, -8},
        {{{"96x96", "4"}}, "alice_1", -8, -5},
        {{{"96x96", "4"}}, "bob_2", -8, -8},
        {{{"96x96", "4"}}, "carol_3", 0, 0},
        {{{"96x96", "4"}}, "stranger_1", 0, 0},
    };
    const auto said = [](int mode, int code) {
        const char* meaning = code == 0 ? "done" : code == -8 ? "no usable frame, or the finger moved too fast"
                                                              : "the sensor read failed, or not a finger";
        return "swipe of 12 frames, setting " + std::to_string(mode) + ": " + meaning + " (" + std::to_string(code) +
               ")\nfinger 1: " + (code == 0 ? "1" : "0") + " of 12 captures enrolled";
    };
    for (const auto& c : cases)
        for (const Road& road : c.roads)
            for (const auto& [mode, code] : {std::pair{6, c.six}, std::pair{7, c.seven}}) {
                const std::string args = std::string("enroll --chip ") + road.chip + " --mode " +
                                         std::to_string(mode) + Samples(c.finger, 1, 12, road.size);
                SCOPED_TRACE(args);
                const SensorRun r = Host(args);
                EXPECT_EQ(r.code, 1) << r.out;
                EXPECT_NE(r.out.find(said(mode, code)), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(Kept() / "finger1.zvt"));
            }
    const SensorRun one = HostAsking(1, "enroll --chip 9 --mode 7" + Samples("bob_2", 1, 12));
    ASSERT_EQ(one.code, 0) << one.out;
    const SensorRun found = Host("identify" + Samples("bob_2", 13, 14) + Samples("alice_1", 13, 13));
    EXPECT_EQ(Count(found.out, ": finger 1"), 2) << found.out;
    EXPECT_NE(found.out.find("alice_1/13.bmp: no match"), std::string::npos) << found.out;
    const std::string help = Shell(std::string(ZV_HOST_PATH) + " sensor --help").out;
    EXPECT_NE(help.find("Settings 6 and 7"), std::string::npos) << help;
}

// Every usage error of sensor is its reason, then its usage line and where
// its options are; nothing is read or made. A --dir is the user's path: a
// folder above it that is not there is mistyped, never made.
TEST_F(HostSensor, UsageAndRefusals) {
    const std::string usage =
        "usage: zvhost sensor enroll|identify [options] CAPTURE.bmp...\n(zvhost sensor --help lists its options)\n";
    const std::string one = Samples("bob_2", 1, 1), kept = " --dir " + Kept().string();
    const fs::path file = dir_ / "file", typo = dir_ / "typo";
    std::ofstream(file) << "x";
    const struct {
        std::string args;  // after zvhost
        std::string says;
    } cases[] = {
        {"sensor", "enroll or identify?"},
        {"sensor enroll" + kept, "no capture given"},
        {"sensor enrol" + kept + one, "unknown sensor command 'enrol' (did you mean enroll?)"},
        {"sensor identfy" + kept + one, "unknown sensor command 'identfy' (did you mean identify?)"},
        {"sensor enroll --chip 7" + kept + one, "--chip takes 4, 9 or 10, not '7'"},
        {"sensor enroll --chip=7" + kept + one, "--chip takes 4, 9 or 10, not '7'"},
        {"sensor enroll --mode 3" + kept + one, "--mode takes 0, 1, 2, 5, 6 or 7, not '3'"},
        {"sensor enroll --finger=6" + kept + one, "--finger takes 1 to 5, not '6'"},
        {"sensor enroll --finger --replace" + kept + one, "--finger needs a value"},
        {"sensor enroll --replace=yes" + kept + one, "--replace takes no value"},
        {"sensor enroll --registry=" + kept + one, "--registry needs a file name"},
        {"sensor enroll --fingr 2" + kept + one, "unknown option --fingr (did you mean --finger?)"},
        {"--db x.db sensor identify" + kept + one,
         "--db is not an option of sensor (its fingers are kept in its --dir)"},
        {"sensor identify --db=x.db" + kept + one,
         "--db is not an option of sensor (its fingers are kept in its --dir)"},
        {"--samples 4 sensor enroll" + kept + one,
         "--samples is not an option of sensor (its fingers are kept in its --dir)"},
        {"sensor enroll --dir " + (typo / "new").string() + one,
         "--dir " + (typo / "new").string() + ": " + typo.string() + ": no such folder"},
        {"sensor identify --dir=" + (typo / "new" / "").string() + one,
         "--dir " + (typo / "new" / "").string() + ": " + typo.string() + ": no such folder"},
        {"sensor enroll --dir " + (file / "new").string() + one,
         "--dir " + (file / "new").string() + ": " + file.string() + ": not a folder"},
    };
    for (const auto& c : cases) {
        const SensorRun r = Shell(std::string(ZV_HOST_PATH) + " " + c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out, "zvhost sensor: " + c.says + "\n" + usage) << c.args;
        EXPECT_FALSE(fs::exists(typo)) << c.args;
        EXPECT_FALSE(fs::exists(Kept())) << c.args;
    }
    EXPECT_EQ(Host("enroll /nonexistent.bmp").code, 3);
    // Nothing enrolled yet.
    EXPECT_EQ(Host("identify" + Samples("bob_2", 13, 13)).code, 4);
    // A swipe without a finger enrols nothing: refused, and in words.
    const std::string bare = (dir_ / "bare.bmp").string();
    const std::vector<uint8_t> pixels(96 * 96, 255);
    ASSERT_EQ(ZvWriteBmpBuffer(bare.c_str(), 96, 96, pixels.data()), 0);
    for (const char* mode : {"1", "6"}) {
        const SensorRun blank = Host(std::string("enroll --mode ") + mode + " " + bare);
        EXPECT_EQ(blank.code, 1) << blank.out;
        EXPECT_NE(blank.out.find(std::string("swipe of 1 frame, setting ") + mode + ": "), std::string::npos)
            << blank.out;
        EXPECT_NE(blank.out.find("finger 1: 0 of 12 captures enrolled, 12 more needed; nothing kept"),
                  std::string::npos)
            << blank.out;
    }
    const std::string help = Shell(std::string(ZV_HOST_PATH) + " sensor --help").out;
    for (const char* says : {"sensor enroll|identify [options]", "--registry FILE", "before or after the word sensor",
                             "~/.local/share/zorva/sensor when XDG_DATA_HOME is unset"})
        EXPECT_NE(help.find(says), std::string::npos) << says;
}

// Captures of every size the reader takes get an answer in words: a touch
// reads a frame of the capture's size (no overrun at 161 x 160 and above),
// a swipe larger than the library's 25,600-byte frame buffer and a capture
// smaller than chip 4's raw frame are refused before anything is read, and
// nothing kept changes.
TEST_F(HostSensor, EveryCaptureSizeIsAnsweredInWords) {
    ASSERT_EQ(Host("enroll --finger 3" + Samples("carol_3", 1, 14)).code, 0);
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
        // Touch by touch the same captures are read whole and answered (an
        // enrolment of one touch, asked for one).
        const SensorRun touch = HostAsking(1, "enroll --mode 0 --finger 1" + enrol);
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
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 14)).code, 0);
    const fs::path file = Kept() / "finger2.zvt";
    const std::vector<uint8_t> kept = ReadBytes(file);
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
        {"enroll --replace --finger 2 " + bare, 1,
         "0 of 12 captures enrolled, 12 more needed; the finger kept before is unchanged"},
        {"enroll --replace --mode 1 --finger 2" + Scaled("alice_1", 1, 2, 200, 200), 3, "at most 25600 pixels"},
    };
    for (const auto& c : refused) {
        const SensorRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(ReadBytes(file), kept) << c.args;
    }
    const SensorRun replaced = Host("enroll --replace --finger 2" + Samples("alice_1", 1, 14));
    ASSERT_EQ(replaced.code, 0) << replaced.out;
    EXPECT_NE(ReadBytes(file), kept);
    EXPECT_EQ(Count(Host("identify" + Samples("alice_1", 15, 16)).out, ": finger 2"), 2);
    // A damaged kept finger is named with its mend, never taken for no match.
    std::vector<uint8_t> damaged = ReadBytes(file);
    damaged[damaged.size() / 2] ^= 0x10;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    const SensorRun r = Host("identify" + Samples("alice_1", 15, 15));
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("finger2.zvt is damaged (its template fails its check); enrol finger 2 again"),
              std::string::npos)
        << r.out;
}

// A kept finger that cannot be written (its name taken by a folder) is an
// error that changes nothing, never reported as kept.
TEST_F(HostSensor, AFingerThatCannotBeWrittenIsNotReportedKept) {
    const fs::path blocked = Kept() / "finger3.zvt";
    fs::create_directories(blocked);
    std::ofstream(blocked / "inside") << "x";
    const SensorRun r = Host("enroll --replace --finger 3" + Samples("alice_1", 1, 14));
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kept in"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(blocked / "inside"));
    EXPECT_FALSE(fs::exists(Kept() / "finger3.zvt.new"));
}

// A kept finger file that is there but cannot be read (a folder, a pipe, a
// link that loops, one the user may not read) is named with its cause (exit
// 3) by identify and by an enrolment, never taken for no finger and never
// waited on; a finger that cannot be written in the default folder is
// named with its cause, and no folder made for it is left; the user's words in a
// usage error reach the terminal escaped. Each answers in one message, and
// nothing kept or around it changes.
TEST_F(HostSensor, WhatCannotBeReadOrWrittenIsNamedAndNothingChanges) {
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 14)).code, 0);
    const fs::path file1 = Kept() / "finger1.zvt", file2 = Kept() / "finger2.zvt";
    const std::vector<uint8_t> kept = ReadBytes(file2);
    const std::string bare = (dir_ / "bare.bmp").string();
    const std::vector<uint8_t> white(96 * 96, 255);
    ASSERT_EQ(ZvWriteBmpBuffer(bare.c_str(), 96, 96, white.data()), 0);
    // Permissions do not hold root back: as root the host runs as nobody.
    const bool root = ::geteuid() == 0, setpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
    const std::string asUser = root ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The default folder's chain, made and removed again: one of its names
    // is too long.
    const std::string tooLong = (dir_ / "newA" / std::string(300, 'z')).string();
    const std::string escape = "'\x1b[31mX'";  // a shell word of the escape code's bytes
    enum Put { kNone, kFolder, kPipe, kLoop, kUnreadable };
    const char* const putNames[] = {"nothing", "a folder", "a pipe", "a loop", "an unreadable file"};
    const std::string one = file1.string();
    const struct {
        Put put;  // what stands at finger1.zvt
        std::string args;
        bool byDefault;  // the default folder under XDG_DATA_HOME=tooLong, else --dir the kept fingers' folder
        int code;
        std::string says;
    } cases[] = {
        {kFolder, "identify" + Samples("bob_2", 15, 15), false, 3,
         one + ": cannot be read: a folder, not a finger file\n"},
        {kFolder, "enroll --finger 1" + Samples("alice_1", 1, 14), false, 3,
         one + ": cannot be read: a folder, not a finger file; nothing changed\n"},
        {kPipe, "identify" + Samples("bob_2", 15, 15), false, 3, one + ": cannot be read: not a regular file\n"},
        {kPipe, "enroll --finger 1" + Samples("alice_1", 1, 14), false, 3,
         one + ": cannot be read: not a regular file; nothing changed\n"},
        {kLoop, "identify" + Samples("bob_2", 15, 15), false, 3,
         one + ": cannot be read: too many levels of symbolic links\n"},
        {kLoop, "enroll --finger 1" + Samples("alice_1", 1, 14), false, 3,
         one + ": cannot be read: too many levels of symbolic links; nothing changed\n"},
        {kLoop, "enroll --replace --finger 1 " + bare, false, 1,
         "finger 1: 0 of 12 captures enrolled, 12 more needed; the finger kept before is unchanged\n"},
        {kUnreadable, "identify" + Samples("bob_2", 15, 15), false, 3, one + ": cannot be read: permission denied\n"},
        {kNone, "enroll --finger 1" + Samples("alice_1", 1, 14), true, 3,
         "cannot write " + tooLong + "/zorva/sensor/finger1.zvt: file name too long; nothing changed\n"},
        {kNone, "enroll --chip " + escape + Samples("alice_1", 1, 1), false, 2,
         "--chip takes 4, 9 or 10, not '\\x1B[31mX'\n"},
        {kNone, escape + Samples("alice_1", 1, 1), false, 2, "unknown sensor command '\\x1B[31mX'\n"},
        {kNone, "identify '--\x1b[31mX'" + Samples("alice_1", 1, 1), false, 2, "unknown option --\\x1B[31mX\n"},
    };
    const auto names = [](const fs::path& folder) {
        std::set<std::string> all;
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) all.insert(e.path().filename().string());
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(putNames[c.put]) + " at finger1.zvt: " + ZvPrintable(c.args));
        if (c.put == kUnreadable && root && !setpriv) continue;  // no way to run as another user
        fs::remove_all(file1);
        if (c.put == kFolder) fs::create_directories(file1 / "inside");
        if (c.put == kPipe) {
            ASSERT_EQ(::mkfifo(file1.c_str(), 0600), 0);
        }
        if (c.put == kLoop) fs::create_symlink("finger1.zvt", file1);
        if (c.put == kUnreadable) {
            fs::copy_file(file2, file1);
            fs::permissions(file1, fs::perms::none);
        }
        const fs::file_type put = fs::symlink_status(file1).type();
        const std::set<std::string> around = names(dir_), inKept = names(Kept());
        // A host that waits on a pipe is ended, not waited for.
        const std::string env = c.byDefault ? "XDG_DATA_HOME=" + tooLong + " " : "";
        const SensorRun r = Shell(env + "timeout 60 " + (c.put == kUnreadable ? asUser : std::string()) + ZV_HOST_PATH +
                                  " sensor " + c.args + (c.byDefault ? "" : " --dir " + Kept().string()));
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(Count(r.out, "zvhost sensor: "), c.code == 1 ? 0 : 1) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(ReadBytes(file2), kept);
        EXPECT_EQ(fs::symlink_status(file1).type(), put);
        EXPECT_EQ(names(dir_), around);
        EXPECT_EQ(names(Kept()), inKept);
    }
}

// The mend of a damaged kept finger, pasted as printed (its "..." the
// captures), enrols into the folder that holds the damage: the folder given
// with --dir, quoted whatever its bytes, or the default one.
TEST_F(HostSensor, TheMendOfADamagedFingerActsOnItsFolder) {
    const fs::path xdg = dir_ / "xdg";
    const std::string env = "XDG_DATA_HOME=" + ZvShellQuoted(xdg.string()) + " ";
    const struct {
        fs::path folder;
        bool given;
    } cases[] = {
        {dir_ / "kept it's", true},
        {xdg / "zorva" / "sensor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string dirOption = c.given ? " --dir " + ZvShellQuoted(c.folder.string()) : std::string();
        const std::string host = env + ZV_HOST_PATH + " sensor ";
        ASSERT_EQ(Shell(host + "enroll --finger 2" + dirOption + Samples("bob_2", 1, 14)).code, 0);
        const fs::path file = c.folder / "finger2.zvt";
        std::vector<uint8_t> damaged = ReadBytes(file);
        ASSERT_FALSE(damaged.empty());
        damaged[damaged.size() / 2] ^= 0x10;
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        const SensorRun r = Shell(host + "identify" + dirOption + Samples("bob_2", 15, 15));
        EXPECT_EQ(r.code, 3) << r.out;
        const std::string mend = "(zvhost sensor enroll --replace --finger 2" + dirOption + " ...)";
        const size_t at = r.out.find(mend);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string pasted = mend.substr(1, mend.size() - 6);  // without "(", " ...)"
        const SensorRun mended =
            Shell(env + ZV_HOST_PATH + pasted.substr(std::string("zvhost").size()) + Samples("bob_2", 1, 14));
        EXPECT_EQ(mended.code, 0) << pasted << "\n" << mended.out;
        const SensorRun found = Shell(host + "identify" + dirOption + Samples("bob_2", 15, 15));
        EXPECT_EQ(found.code, 0) << found.out;
        EXPECT_EQ(Count(found.out, ": finger 2"), 1) << found.out;
    }
}

// The options sensor takes work as for the other commands, on either side
// of the word sensor and in the --name=value form; the library's log goes
// to stderr; a refused first attempt ends the touch (the
// finger-status hook answers that the finger has left) instead of extracting
// the same capture again; the settings file reaches the engine's settings.
TEST_F(HostSensor, RunsLikeTheOtherCommands) {
    ASSERT_EQ(Host("enroll --finger 2" + Samples("bob_2", 1, 14)).code, 0);
    for (const char* verbose : {" --verbose sensor identify", " sensor identify --verbose"}) {
        const std::string host =
            std::string(ZV_HOST_PATH) + verbose + " --dir " + Kept().string() + Samples("stranger_1", 1, 1);
        const SensorRun out = Shell("( " + host + " 2>/dev/null )");
        EXPECT_EQ(out.code, 1) << out.out;
        EXPECT_EQ(out.out.find("zorvanite-lib"), std::string::npos) << out.out;
        EXPECT_NE(out.out.find(": no match"), std::string::npos) << out.out;
        const SensorRun log = Shell("( " + host + " >/dev/null )");
        EXPECT_NE(log.out.find("zorva_NoneSlideIdentify...fail to get image, finger off"), std::string::npos)
            << log.out;
        EXPECT_EQ(log.out.find("verify 2 times"), std::string::npos) << log.out;
    }
    // The engine's gates: a quality gate of 255 refuses every touch.
    const fs::path settings = dir_ / "settings.reg";
    std::ofstream(settings) << "[SYSTEM\\CurrentControlSet\\Control\\ZorvaFP]\nQualityScore=255\n";
    const std::string reg = settings.string(), enrol = " enroll --mode=0 --finger=1 --dir=" + Kept().string();
    for (const std::string& args : {" --registry " + reg + " sensor" + enrol, " --registry=" + reg + " sensor" + enrol,
                                    " sensor" + enrol + " --registry " + reg, " sensor --registry=" + reg + enrol}) {
        const SensorRun gated = Shell(std::string(ZV_HOST_PATH) + args + Samples("alice_1", 1, 3));
        EXPECT_EQ(gated.code, 1) << args << "\n" << gated.out;
        EXPECT_EQ(Count(gated.out, "poor quality"), 3) << args << "\n" << gated.out;
    }
}

}  // namespace
