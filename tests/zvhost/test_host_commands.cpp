// The host's commands end to end: the built zvhost binary, the built engine
// adapter and a fresh database per test, on the committed sample captures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support/shell_run.h"
#include "toolkit/zv_bmp.h"

namespace {

namespace fs = std::filesystem;

using HostRun = zvtest::ShellRun;
using zvtest::ReadBytes;
using zvtest::Sample;
using zvtest::Samples;
using zvtest::Shell;

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void PutLe32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The same picture stored top-down (negative height, first row first).
std::vector<uint8_t> TopDown(std::vector<uint8_t> b) {
    const uint32_t offset = Le32(b, 10), width = Le32(b, 18), height = Le32(b, 22);
    const size_t stride = (width + 3) & ~3u;
    std::vector<uint8_t> rows(b.begin() + offset, b.begin() + offset + long(stride * height));
    for (uint32_t r = 0; r < height; ++r)
        std::memcpy(b.data() + offset + r * stride, rows.data() + (height - 1 - r) * stride, stride);
    PutLe32(&b, 22, uint32_t(-int32_t(height)));
    return b;
}

// The same picture through an inverted grey palette: entry i is level
// 255 - i, each pixel byte 255 - its level.
std::vector<uint8_t> Inverted(std::vector<uint8_t> b) {
    const uint32_t offset = Le32(b, 10);
    for (uint32_t i = 0; i < 256; ++i) std::memset(b.data() + 54 + 4 * i, int(255 - i), 3);
    for (size_t at = offset; at < b.size(); ++at) b[at] = uint8_t(255 - b[at]);
    return b;
}

// The same picture through a compact grey palette, as editors save it: one
// entry for each level used, in order, the pixel bytes their entries.
std::vector<uint8_t> Compact(const std::vector<uint8_t>& b) {
    const uint32_t offset = Le32(b, 10);
    std::array<int, 256> entry{};
    entry.fill(-1);
    for (size_t at = offset; at < b.size(); ++at) entry[b[at]] = 0;
    std::vector<uint8_t> out(b.begin(), b.begin() + 54);
    uint32_t used = 0;
    for (int level = 0; level < 256; ++level) {
        if (entry[size_t(level)] < 0) continue;
        entry[size_t(level)] = int(used++);
        out.insert(out.end(), {uint8_t(level), uint8_t(level), uint8_t(level), 0});
    }
    for (size_t at = offset; at < b.size(); ++at) out.push_back(uint8_t(entry[b[at]]));
    PutLe32(&out, 2, uint32_t(out.size()));
    PutLe32(&out, 10, 54 + 4 * used);
    PutLe32(&out, 46, used);
    return out;
}

class HostCommands : public zvtest::HostDirTest {
protected:
    HostCommands() : HostDirTest("test") {}

    // Runs zvhost with the test's database.
    HostRun Host(const std::string& args) { return Shell(std::string(ZV_HOST_PATH) + " --db '" + db_ + "' " + args); }
    // Runs zvhost as given, without a --db of the test's.
    static HostRun Bare(const std::string& args) { return Shell(std::string(ZV_HOST_PATH) + " " + args); }
    // The samples' FVC-named folder in the test's folder.
    fs::path FingerSet() const { return zvtest::MakeSampleSet(dir_ / "set"); }
    // Alice's finger 1 from a few captures (--samples lowers the count the
    // engine asks for).
    void EnrolAliceQuickly() {
        const HostRun r = Host("--samples 4 enroll alice 1" + Samples("alice_1", 1, 8));
        ASSERT_EQ(r.code, 0) << r.out;
    }
};

TEST_F(HostCommands, EnrolIdentifyVerifyListDelete) {
    // The engine's own number of captures (12), some refused on the way.
    HostRun r = Host("enroll alice 1" + Samples("alice_1", 1, 16));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("stored (12 captures)"), std::string::npos) << r.out;
    r = Host("enroll bob 2" + Samples("bob_2", 1, 16));
    ASSERT_EQ(r.code, 0) << r.out;

    r = Host("list");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("alice"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob"), std::string::npos) << r.out;

    // The owner comes back by name; a small sensor may miss one capture,
    // never both, and never names someone else.
    r = Host("identify" + Samples("alice_1", 17, 18));
    EXPECT_NE(r.out.find("alice finger 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bob"), std::string::npos) << r.out;

    // A stranger is refused with exit code 1 and the reason.
    r = Host("identify" + Samples("stranger_1", 1, 3));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("no match"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;

    r = Host("verify bob 2 " + Sample("stranger_1", 4));
    EXPECT_EQ(r.code, 1) << r.out;

    // An enrolled finger cannot be enrolled again under another name.
    r = Host("enroll mallory 1" + Samples("alice_1", 1, 16));
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("already enrolled as alice"), std::string::npos) << r.out;

    r = Host("delete alice 1");
    EXPECT_EQ(r.code, 0) << r.out;
    r = Host("identify" + Samples("alice_1", 17, 18));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find("alice finger"), std::string::npos) << r.out;
    r = Host("list");
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob"), std::string::npos) << r.out;
}

TEST_F(HostCommands, RefusalsNameTheFileAndTheReason) {
    const struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"enroll alice 1 " + (dir_ / "missing.bmp").string(), 3, "missing.bmp"},
        {"enroll alice 11" + Samples("alice_1", 1, 2), 2, "usage"},
        {"enroll alice 1 " + Sample("alice_1", 1) + " " + Sample("alice_1", 1, "40x196"), 3, "one sensor at a time"},
        {"frobnicate", 2, "usage"},
        {"evaluate " + dir_.string(), 3, "no F_I.bmp captures"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A file that is not a BMP is refused by name.
    const fs::path junk = dir_ / "junk.bmp";
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not an image", f);
    std::fclose(f);
    const HostRun r = Host("enroll alice 1 " + junk.string());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("junk.bmp"), std::string::npos) << r.out;
}

TEST_F(HostCommands, EvaluateAFingerFolder) {
    // Evaluated on whole captures. One finger's files are stored top-down;
    // a truncated file is skipped with its reason.
    const fs::path set = FingerSet();
    for (int i = 1; i <= 8; ++i) {
        const fs::path f = set / ("102_" + std::to_string(i) + ".bmp");
        WriteFile(f, TopDown(ReadBytes(f)));
    }
    std::vector<uint8_t> cut = ReadBytes(set / "101_1.bmp");
    cut.resize(cut.size() / 2);
    WriteFile(set / "101_9.bmp", cut);
    const HostRun r = Host("--samples 4 --probes 1 evaluate " + set.string() + " full");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("zvhost: skipped " + (set / "101_9.bmp").string() + ": truncated"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("enrolled 2 of 2 fingers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("genuine 10:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("impostor 10 (fingers never enrolled): accepted 0, FAR 0.000%"), std::string::npos) << r.out;
}

// An answer that could not be written out is no answer: a full disk (here
// /dev/full) makes the command fail, saying so on stderr.
TEST_F(HostCommands, OutputThatCannotBeWrittenIsAnError) {
    EnrolAliceQuickly();
    const std::string db = "--db '" + db_ + "' ";
    for (const std::string& run : {db + "list", db + "check", std::string("--help"), std::string("sensor --help")}) {
        // stderr to the pipe read here, stdout to the full device.
        const HostRun r = Shell("{ " + std::string(ZV_HOST_PATH) + " " + run + " 2>&3 >/dev/full; } 3>&1");
        EXPECT_EQ(r.code, 3) << run << "\n" << r.out;
        EXPECT_EQ(zvtest::Count(r.out, "zvhost: cannot write its output: no space left on device\n"), 1)
            << run << "\n" << r.out;
    }
}

TEST_F(HostCommands, DemoAndEvaluateNeverTouchAUsersRecords) {
    EnrolAliceQuickly();
    // Named explicitly, a database with records is refused and kept.
    const std::string set = FingerSet().string();
    for (const std::string& run : {std::string("demo"), "--samples 4 --probes 1 evaluate " + set + " full"}) {
        const HostRun r = Host(run);
        EXPECT_EQ(r.code, 1) << run << "\n" << r.out;
        EXPECT_NE(r.out.find("holds 1 enrolled finger"), std::string::npos) << run << "\n" << r.out;
        EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << run << "\n" << r.out;
    }
    HostRun r = Host("list");
    EXPECT_NE(r.out.find("alice finger 1 (96 x 96"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 enrolled finger in"), std::string::npos) << r.out;

    // Without --db each run has a database of its own: two demos at once
    // both answer right, and neither sees the default database.
    const std::string home = "XDG_DATA_HOME='" + (dir_ / "home").string() + "' ";
    const std::string demo = home + ZV_HOST_PATH + " demo " + ZV_SAMPLES_DIR + "/96x96 > '";
    r = Shell(demo + (dir_ / "demo1.txt").string() + "' & " + demo + (dir_ / "demo2.txt").string() + "'; wait");
    for (const char* out : {"demo1.txt", "demo2.txt"}) {
        const std::vector<uint8_t> bytes = ReadBytes(dir_ / out);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("a fresh database of its own"), std::string::npos) << text;
        size_t right = 0;
        for (size_t at = 0; (at = text.find("demo: 27 of 27 answers as expected", at)) != std::string::npos; ++at)
            ++right;
        EXPECT_EQ(right, 1u) << text;
        EXPECT_EQ(text.find("WRONG"), std::string::npos) << text;
        EXPECT_EQ(text.find("in all"), std::string::npos) << text;  // one folder: its total is the total
    }
    EXPECT_FALSE(fs::exists(dir_ / "home")) << "a demo wrote into the default database's folder";

    // An empty or new database named for the demo is used and keeps the
    // demo's fingers of the last sensor size. Each size starts by saying what
    // it enrols and identifies; the demo ends with its total.
    r = Bare("--db '" + (dir_ / "demo.db").string() + "' demo");
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* size : {"96 x 96", "40 x 196"})
        EXPECT_EQ(zvtest::Count(r.out, std::string("demo: 3 fingers and a stranger's, ") + size +
                                           " captures, 12 captures per enrolment, database "),
                  1)
            << r.out;
    EXPECT_EQ(zvtest::Count(r.out, "demo: 27 of 27 answers as expected\n"), 2) << r.out;
    const std::string total = "demo: 54 of 54 answers as expected in all\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), total.size())), total) << r.out;
    r = Bare("--db '" + (dir_ / "demo.db").string() + "' list");
    EXPECT_NE(r.out.find("3 enrolled fingers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("40 x 196"), std::string::npos) << r.out;
}

TEST_F(HostCommands, EnrolmentStoresOnlyWhatTheEngineAsksFor) {
    // Too few accepted captures: the count is said, nothing is stored.
    HostRun r = Host("enroll alice 1 " + Sample("alice_1", 1));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("1 of 12 captures accepted, 11 more needed; nothing stored"), std::string::npos) << r.out;
    r = Host("enroll alice 1" + Samples("alice_1", 1, 10));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("7 of 12 captures accepted, 5 more needed; nothing stored"), std::string::npos) << r.out;
    // Nor is a database: refused first enrolments leave no file.
    EXPECT_FALSE(fs::exists(db_));

    // --samples lowers the number and says so.
    r = Host("--samples 4 enroll alice 1" + Samples("alice_1", 1, 8));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("asking for 4 captures (--samples 4)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored (4 captures)"), std::string::npos) << r.out;
    // One capture is one, not "1 captures".
    r = Host("--samples 1 enroll bob 2 " + Sample("bob_2", 1));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("asking for 1 capture (--samples 1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored (1 capture)\n"), std::string::npos) << r.out;
    const std::string white = (dir_ / "white.bmp").string();
    const std::vector<uint8_t> pixels(96 * 96, 255);
    ASSERT_EQ(ZvWriteBmpBuffer(white.c_str(), 96, 96, pixels.data()), 0);
    r = Host("--samples 1 enroll carol 3 " + white);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("0 of 1 capture accepted, 1 more needed; nothing stored"), std::string::npos) << r.out;
}

TEST_F(HostCommands, EachAnswerHasItsOwnWordsAndCode) {
    // A mistyped --db is not created by a command that only reads.
    const std::string missing = (dir_ / "mistyped.db").string();
    for (const std::string& cmd : {std::string("list"), "identify " + Sample("alice_1", 17), "verify alice 1 " + Sample("alice_1", 17),
                                   std::string("delete alice")}) {
        const HostRun r = Bare("--db '" + missing + "' " + cmd);
        EXPECT_EQ(r.code, 3) << cmd << "\n" << r.out;
        EXPECT_NE(r.out.find("no such database (enroll creates one)"), std::string::npos) << cmd << "\n" << r.out;
        EXPECT_FALSE(fs::exists(missing)) << cmd;
    }
    // An empty database (its only finger deleted).
    EnrolAliceQuickly();
    HostRun r = Host("delete alice");
    ASSERT_EQ(r.code, 0) << r.out;
    r = Host("identify " + Sample("alice_1", 17));
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("nothing is enrolled in"), std::string::npos) << r.out;

    EnrolAliceQuickly();
    const struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"verify zed 1 " + Sample("alice_1", 17), 4, "verify: no one named zed is enrolled"},
        {"verify alice 2 " + Sample("alice_1", 17), 4, "verify: alice has no finger 2 enrolled (enrolled: 1)"},
        {"delete alice 2", 4, "delete alice finger 2: alice has no finger 2 enrolled (enrolled: 1)"},
        {"delete zed", 4, "delete zed: no one named zed is enrolled"},
        {"identify " + Sample("alice_1", 17, "40x196"), 4, "identify: nothing enrolled at 40 x 196 (enrolled at 96 x 96)"},
        {"verify alice 1 " + Sample("alice_1", 17, "40x196"), 4, "nothing enrolled at 40 x 196 (enrolled at 96 x 96)"},
        {"identify " + Sample("stranger_1", 1), 1, "refused, no match"},
        {"verify alice 1 " + Sample("stranger_1", 1), 1, "refused, no match"},
        {"verify alice 1 " + Sample("alice_1", 17), 0, "matches alice finger 1"},
    };
    for (const auto& c : cases) {
        r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("0x"), std::string::npos) << c.args << "\n" << r.out;
    }
    // Still enrolled after the refused deletions.
    r = Host("list");
    EXPECT_NE(r.out.find("alice finger 1"), std::string::npos) << r.out;
}

TEST_F(HostCommands, EachKindOfUnreadableCaptureIsNamed) {
    const std::vector<uint8_t> good = ReadBytes(Sample("alice_1", 1));
    ASSERT_GT(good.size(), 1078u);
    const auto variant = [&](const char* name, auto change) {
        std::vector<uint8_t> b = good;
        change(&b);
        WriteFile(dir_ / name, b);
        return (dir_ / name).string();
    };
    fs::create_directories(dir_ / "folder.bmp");
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {(dir_ / "missing.bmp").string(), "missing.bmp: no such file"},
        {(dir_ / "folder.bmp").string(), "folder.bmp: a folder, not a capture file"},
        {variant("junk.bmp", [](std::vector<uint8_t>* b) { b->assign({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i'}); }),
         "junk.bmp: not a BMP file"},
        {variant("short.bmp", [](std::vector<uint8_t>* b) { b->resize(b->size() - 500); }), "short.bmp: truncated"},
        {variant("head.bmp", [](std::vector<uint8_t>* b) { b->resize(30); }), "head.bmp: truncated"},
        {variant("rgb.bmp", [](std::vector<uint8_t>* b) { (*b)[28] = 24; }),
         "rgb.bmp: a 24-bit BMP: captures are 8-bit grey images"},
        {variant("rle.bmp", [](std::vector<uint8_t>* b) { PutLe32(b, 30, 1); }),
         "rle.bmp: a compressed BMP (RLE8): captures are uncompressed"},
        {variant("huge.bmp", [](std::vector<uint8_t>* b) { PutLe32(b, 18, 300); }),
         "huge.bmp: capture of 300 x 96 pixels: a sensor's sides are below 256"},
        {variant("jpeg.bmp", [](std::vector<uint8_t>* b) { (*b)[28] = 0, PutLe32(b, 30, 4); }),
         "jpeg.bmp: a compressed BMP (JPEG): captures are uncompressed"},
        {variant("few.bmp", [](std::vector<uint8_t>* b) { PutLe32(b, 46, 100); }),
         "few.bmp: a damaged BMP (its pixels use palette entry"},
        {variant("many.bmp", [](std::vector<uint8_t>* b) { PutLe32(b, 46, 300); }),
         "many.bmp: a damaged BMP header (a palette of 300 entries: an 8-bit BMP has at most 256)"},
        {variant("tight.bmp", [](std::vector<uint8_t>* b) { PutLe32(b, 10, 54 + 4 * 252); }),
         "tight.bmp: a damaged BMP header (the header gives a palette of 256 entries, the pixels leave room for 252)"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host("enroll alice 1 " + c.file);
        EXPECT_EQ(r.code, 3) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.file << "\n" << r.out;
    }

    // A top-down file (negative height) holds the same picture: an enrolled
    // capture stored that way is its owner's.
    EnrolAliceQuickly();
    const std::string topDown = variant("topdown.bmp", [](std::vector<uint8_t>* b) { *b = TopDown(*b); });
    const HostRun r = Host("identify " + topDown);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("topdown.bmp: alice finger 1"), std::string::npos) << r.out;
}

// A capture saved through another grey palette is the same picture: it
// enrols and identifies exactly as the identity-palette file does, and
// --verbose says how it was read.
TEST_F(HostCommands, CapturesAreReadThroughTheirPalettes) {
    const std::vector<int> enrol = {1, 2, 3, 4, 5, 6, 7, 8}, probes = {17, 18};
    const struct {
        const char* form;
        std::vector<uint8_t> (*save)(const std::vector<uint8_t>&);
    } forms[] = {
        {"identity", [](const std::vector<uint8_t>& b) { return b; }},
        {"compact", Compact},
        {"inverted", [](const std::vector<uint8_t>& b) { return Inverted(b); }},
    };
    std::string probeFiles;
    for (const auto& f : forms) {
        fs::create_directories(dir_ / f.form);
        const auto save = [&](const std::string& finger, int i, const std::string& name) {
            WriteFile(dir_ / f.form / name, f.save(ReadBytes(Sample(finger, i))));
            return (dir_ / f.form / name).string();
        };
        for (int i : enrol) save("alice_1", i, std::to_string(i) + ".bmp");
        for (const std::string finger : {"alice_1", "bob_2"})
            for (int i : probes) probeFiles += " " + save(finger, i, finger + "-" + std::to_string(i) + ".bmp");
    }
    ASSERT_LT(ReadBytes(dir_ / "compact" / "1.bmp").size(), ReadBytes(Sample("alice_1", 1)).size());
    // Each form's answers with its form's name taken out.
    const auto answers = [&](const std::string& form, const std::string& args) {
        HostRun r = Shell(std::string(ZV_HOST_PATH) + " --db '" + (dir_ / (form + ".db")).string() + "' " + args);
        std::string out = "exit " + std::to_string(r.code) + "\n" + r.out;
        for (const auto& f : forms)
            for (size_t at; (at = out.find((dir_ / f.form).string())) != std::string::npos;)
                out.replace(at, (dir_ / f.form).string().size(), "DIR");
        return out;
    };
    std::string enrolled, identified;
    for (const auto& f : forms) {
        std::string files;
        for (int i : enrol) files += " " + (dir_ / f.form / (std::to_string(i) + ".bmp")).string();
        const std::string e = answers(f.form, "--samples 4 enroll alice 1" + files);
        const std::string id = answers(f.form, "identify" + probeFiles);
        if (enrolled.empty()) {
            enrolled = e;
            identified = id;
            ASSERT_NE(e.find("exit 0\n"), std::string::npos) << e;
            EXPECT_NE(id.find("DIR/alice_1-17.bmp: alice finger 1"), std::string::npos) << id;
            EXPECT_NE(id.find("DIR/bob_2-17.bmp: refused, no match"), std::string::npos) << id;
        }
        EXPECT_EQ(e, enrolled) << f.form;
        EXPECT_EQ(id, identified) << f.form;
    }
    const std::string probe = " " + (dir_ / "compact" / "alice_1-17.bmp").string();
    std::string out = answers("identity", "--verbose identify" + probe);
    EXPECT_NE(out.find("DIR/alice_1-17.bmp: a grey palette of "), std::string::npos) << out;
    EXPECT_NE(out.find(" entries, not the identity: pixels read through it"), std::string::npos) << out;
    out = answers("identity", "identify" + probe);
    EXPECT_EQ(out.find("palette"), std::string::npos) << out;
    out = answers("identity", "--verbose identify " + (dir_ / "identity" / "alice_1-17.bmp").string());
    EXPECT_EQ(out.find("palette"), std::string::npos) << out;
}

// Every usage error is its reason, then the command's usage (the general
// one where no command is known yet) and where the whole help is: short
// enough that the reason stays on a 24-line terminal.
TEST_F(HostCommands, UsageErrorsNameTheProblem) {
    const std::string any = "usage: zvhost [options] COMMAND ...\n";
    const std::string enroll = "usage: zvhost [options] enroll NAME FINGER CAPTURE.bmp...\n";
    const std::string verify = "usage: zvhost [options] verify NAME FINGER CAPTURE.bmp\n";
    const std::string del = "usage: zvhost [options] delete NAME [FINGER]\n       zvhost [options] delete --record N\n";
    const struct {
        std::string args;
        std::string says;
        std::string usage;
    } cases[] = {
        {"", "no command given", any},
        {"frobnicate", "unknown command 'frobnicate'", any},
        // A mistyped command or option: the closest one is suggested.
        {"enrol alice 1 x.bmp", "unknown command 'enrol' (did you mean enroll?)", any},
        {"lst", "unknown command 'lst' (did you mean list?)", any},
        {"idnetify x.bmp", "unknown command 'idnetify' (did you mean identify?)", any},
        {"--frob list", "unknown option --frob", any},
        {"--regsitry x.reg list", "unknown option --regsitry (did you mean --registry?)", any},
        {"--sample=4 list", "unknown option --sample (did you mean --samples?)", any},
        {"list --db", "--db needs a value", any},
        {"--db= list", "--db needs a file name", any},
        {"--engine= list", "--engine needs a file name", any},
        {"--registry= list", "--registry needs a file name", any},
        {"--verbose=1 list", "--verbose takes no value", any},
        {"--samples --verbose enroll alice 1 x.bmp", "--samples needs a value", any},
        {"--samples 0 enroll alice 1 x.bmp", "--samples takes a whole number from 1 to 92, not '0'", any},
        {"--samples=0 enroll alice 1 x.bmp", "--samples takes a whole number from 1 to 92, not '0'", any},
        {"--probes many evaluate x", "--probes takes a whole number from 1 to 100, not 'many'", any},
        {"--probes=many evaluate x", "--probes takes a whole number from 1 to 100, not 'many'", any},
        {"list extra", "list takes no arguments", "usage: zvhost [options] list\n"},
        {"enroll alice 1", "enroll needs NAME, FINGER and at least one capture", enroll},
        {"enroll '' 1 x.bmp", "enroll: a name of 1 to 68 bytes is needed (the name is empty)", enroll},
        {"verify '' 1 x.bmp", "verify: a name of 1 to 68 bytes is needed (the name is empty)", verify},
        {"delete ''", "delete: a name of 1 to 68 bytes is needed (the name is empty)", del},
        {"enroll alice 11 x.bmp", "enroll: FINGER is a number from 1 to 10, not '11'", enroll},
        {"verify alice 0 x.bmp", "verify: FINGER is a number from 1 to 10, not '0'", verify},
        {"delete alice x", "delete: FINGER is a number from 1 to 10, not 'x'", del},
        {"--record=1 list", "--record is an option of delete only", del},
        {"identify", "identify needs at least one capture", "usage: zvhost [options] identify CAPTURE.bmp...\n"},
        {"evaluate x 12", "evaluate: a window is WxH, 8 to 255 a side, or full; not '12'",
         "usage: zvhost [options] evaluate FOLDER [WxH|full]\n"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out, "zvhost: " + c.says + "\n" + c.usage + "(zvhost --help lists every command and option)\n")
            << c.args;
    }
    const HostRun help = Bare("--help");
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--db", "--engine", "--registry", "--samples", "--verbose", "--seed", "--probes",
                               "~/.local/share/zorva/records.db when XDG_DATA_HOME is unset", "--db=PATH"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// An option takes its value after it or joined with =, and stands before or
// after the command: each form gives the same answer.
TEST_F(HostCommands, OptionsAreTakenInEitherFormAndPlace) {
    const std::string db = "'" + db_ + "'";
    const std::string enrol = Samples("alice_1", 1, 8);
    HostRun r = Bare("--db=" + db + " --samples=4 enroll alice 1" + enrol);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("asking for 4 captures (--samples 4)"), std::string::npos) << r.out;
    const std::string probe = " " + Sample("alice_1", 17);
    for (const std::string& args : {"identify --db " + db + probe, "identify" + probe + " --db=" + db,
                                    "--db=" + db + " identify" + probe}) {
        r = Bare(args);
        EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(": alice finger 1\n"), std::string::npos) << args << "\n" << r.out;
    }
    r = Bare("list --db=" + db);
    EXPECT_NE(r.out.find("1 enrolled finger in " + db_), std::string::npos) << r.out;
    r = Bare("delete --record=1 --db=" + db);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("delete record 1 (alice finger 1): done"), std::string::npos) << r.out;
}

TEST_F(HostCommands, AHealthyVerboseRunLogsNoError) {
    EnrolAliceQuickly();
    const HostRun r = Host("--verbose identify " + Sample("alice_1", 17));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("RegOpenKeyEx failed(2)"), std::string::npos) << r.out;  // the log is shown
    EXPECT_EQ(r.out.find("] E error at"), std::string::npos) << r.out;
}

TEST_F(HostCommands, AMissingFolderFailsCleanly) {
    const std::string nowhere = (dir_ / "nowhere").string();
    HostRun r = Host("evaluate " + nowhere);
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("nowhere: no such folder"), std::string::npos) << r.out;
    r = Host("demo " + nowhere);
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("nowhere: no such sample folder"), std::string::npos) << r.out;
    r = Shell(std::string(ZV_ACCURACY_PATH) + " --data " + nowhere);
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("nowhere: no such folder"), std::string::npos) << r.out;
}

// The default database where it cannot be made (a home the user may not
// write): enroll names the real cause before any capture is read, and list
// does not promise that enroll creates it. A relative XDG_DATA_HOME is no
// base folder and is passed over.
TEST_F(HostCommands, ADefaultFolderThatCannotBeMadeIsNamed) {
    std::string as;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        as = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0555));
    const std::string db = (home / ".local/share/zorva/records.db").string();
    const std::string cause = home.string() + ": permission denied";
    for (const std::string xdg : {"env -u XDG_DATA_HOME", "env XDG_DATA_HOME=relative/data"}) {
        const std::string env = xdg + " HOME='" + home.string() + "' " + as + ZV_HOST_PATH;
        HostRun r = Shell(env + " --samples 4 enroll alice 1 '" + (dir_ / "missing.bmp").string() + "'" +
                          Samples("alice_1", 1, 8));
        EXPECT_EQ(r.code, 3) << xdg << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("zvhost: " + db + ": cannot be made: " + cause, 0), 0u) << xdg << "\n" << r.out;
        r = Shell(env + " list");
        EXPECT_EQ(r.code, 0) << xdg << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("nothing enrolled yet: no database at " + db + " (enroll cannot create it: " + cause, 0), 0u)
            << xdg << "\n" << r.out;
    }
    fs::permissions(home, fs::perms::owner_all);
}

}  // namespace
