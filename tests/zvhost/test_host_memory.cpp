// The built zvhost short of memory: every command under a limit on its
// address space, from the lowest limit that loads the program upward until
// it works. A shortage is answered in words (exit 3, "out of memory"), never
// taken for a stranger's finger, a refused capture or a damaged record, and
// never ends the process by a signal; the file (the sensor's folder) keeps
// every finger whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;

using zvtest::Sample;
using Fingers = std::multiset<std::pair<std::string, int>>;
using Folder = std::map<std::string, std::vector<uint8_t>>;

constexpr uint64_t kMiB = uint64_t(1) << 20;

class HostMemory : public zvtest::HostDirTest {
protected:
    HostMemory() : HostDirTest("memory") {}

    void SetUp() override {
        if (zvtest::kAddressSanitizer)
            GTEST_SKIP() << "AddressSanitizer's shadow memory takes terabytes of address space: a program under "
                            "an address-space limit cannot start";
        HostDirTest::SetUp();
    }

    // zvhost, its address space limited when `limit` is not 0.
    zvtest::Ran Run(const std::vector<std::string>& args, uint64_t limit = 0) {
        std::vector<std::string> argv = {ZV_HOST_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = (dir_ / "out.txt").string();
        return zvtest::Finish(zvtest::Spawn(argv, out, "", limit), out);
    }
    // zvhost on the test's database.
    zvtest::Ran Host(std::vector<std::string> args, uint64_t limit = 0) {
        args.insert(args.begin(), {"--db", db_});
        return Run(args, limit);
    }
    // The lowest limit that loads the program (below it the loader fails,
    // or crashes, before zvhost runs); 0 when none up to 256 MiB does.
    // The same program throughout the process: found once.
    uint64_t Lowest() {
        static const uint64_t lowest = [this] {
            for (uint64_t limit = 2 * kMiB; limit <= 256 * kMiB; limit += kMiB) {
                const zvtest::Ran r = Run({"--help"}, limit);
                if (r.code == 0 || (r.code == 3 && r.out.find("zvhost: out of memory") != std::string::npos))
                    return limit;
            }
            return uint64_t(0);
        }();
        return lowest;
    }
    // The fingers whose records pass their seal, as long as the whole file
    // passes SQLite's check; a damaged record or file is named as such.
    Fingers Whole() {
        ZvSqliteBackend db;
        std::string why;
        if (!db.Open(db_, ZvDbAccess::ReadOnly, &why)) return {{"cannot open: " + why, 0}};
        if (!db.CheckIntegrity()) return {{db.lastError(), 0}};
        std::vector<std::shared_ptr<const ZvStoredRecord>> all;
        if (db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) return {{db.lastError(), 0}};
        Fingers out;
        for (const auto& r : all) out.insert({db.SealBroken(*r) ? "damaged" : ZvNameFromIdentity(r->identity), r->subFactor});
        return out;
    }
    void Restore(const fs::path& copy) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(copy, db_);
    }
};

std::vector<std::string> Enrol(const std::string& name, int finger, const std::string& sample) {
    std::vector<std::string> a = {"--samples", "6", "enroll", name, std::to_string(finger)};
    for (int i = 1; i <= 12; ++i) a.push_back(Sample(sample, i));
    return a;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Whether a run under a limit worked: exit 0 and every line it says when it
// works. One that did not work must have answered the shortage in words
// (exit 3, "out of memory"), and no run may end by a signal.
bool WorkedOrSaidShort(const zvtest::Ran& r, const std::vector<std::string>& works, const std::string& at) {
    EXPECT_EQ(r.signal, 0) << at << "\n" << r.out;
    bool worked = r.code == 0;
    for (const std::string& say : works) worked = worked && r.out.find(say) != std::string::npos;
    if (!worked) {
        EXPECT_EQ(r.code, 3) << at << "\n" << r.out;
        EXPECT_NE(r.out.find("out of memory"), std::string::npos) << at << "\n" << r.out;
    }
    return worked;
}

// Every command from the lowest limit that loads the program, a mebibyte
// at a time, until it works. Each runs on one database for all its limits,
// so damage left by one limit would meet the next; SQLite's check and the
// seals are read after every run, and the host's check at no limit at the
// end. The lines of an enrolment's captures must be what the enrolment
// says of them with no limit: a capture the engine had no memory to judge
// is not refused.
TEST_F(HostMemory, EveryCommandAnswersAShortageInWordsOrWorks) {
    ASSERT_EQ(Host(Enrol("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enrol("bob", 2, "bob_2")).code, 0);
    ASSERT_EQ(Host(Enrol("carol", 3, "carol_3")).code, 0);
    const fs::path pristine = dir_ / "pristine.db";
    fs::copy_file(db_, pristine);
    const Fingers three = {{"alice", 1}, {"bob", 2}, {"carol", 3}};
    ASSERT_EQ(Whole(), three);

    const uint64_t lowest = Lowest();
    ASSERT_NE(lowest, 0u) << "zvhost --help did not run under any limit up to 256 MiB";

    Fingers four = three;
    four.insert({"dave", 4});
    const Fingers two = {{"alice", 1}, {"bob", 2}};
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> works;  // what it says when it works (exit 0)
        Fingers after;                   // what is stored once it worked
    } commands[] = {
        {{"identify", Sample("alice_1", 13), Sample("bob_2", 14)}, {": alice finger 1\n", ": bob finger 2\n"}, three},
        {{"verify", "alice", "1", Sample("alice_1", 13)}, {"matches alice finger 1\n"}, three},
        {{"check"}, {"3 records checked, 0 damaged\n"}, three},
        {Enrol("dave", 4, "stranger_1"), {"enrol dave finger 4: stored"}, four},
        {{"delete", "carol", "3"}, {"delete carol finger 3: done\n"}, two},
        {{"list"}, {"3 enrolled fingers"}, three},
    };
    // No limit: the answers the limits are held to.
    std::vector<zvtest::Ran> unlimited;
    for (const auto& c : commands) {
        Restore(pristine);
        unlimited.push_back(Host(c.args));
        for (const std::string& say : c.works)
            ASSERT_NE(unlimited.back().out.find(say), std::string::npos) << c.args[0] << "\n" << unlimited.back().out;
    }
    for (size_t k = 0; k < std::size(commands); ++k) {
        const auto& c = commands[k];
        Restore(pristine);
        bool worked = false;
        uint64_t limit = lowest;
        for (; !worked && limit < lowest + 64 * kMiB; limit += kMiB) {
            const zvtest::Ran r = Host(c.args, limit);
            const std::string at = c.args[0] + " under " + std::to_string(limit / kMiB) + " MiB";
            worked = WorkedOrSaidShort(r, c.works, at);
            for (const std::string& line : Lines(r.out)) {
                if (line.rfind("  ", 0) == 0) {
                    EXPECT_NE(unlimited[k].out.find(line + "\n"), std::string::npos) << at << ": " << line;
                    continue;
                }
                // A shortage is no answer about a capture or a record.
                for (const char* never : {"no match", ": refused", "captures accepted", "damaged (", "(damaged",
                                          "is damaged", "restore it"})
                    EXPECT_EQ(line.find(never), std::string::npos) << at << ": " << line << "\n" << r.out;
            }
            EXPECT_EQ(Whole(), worked ? c.after : three) << at << "\n" << r.out;
        }
        EXPECT_TRUE(worked) << c.args[0] << " did not work under " << (limit - kMiB) / kMiB << " MiB";
        const zvtest::Ran check = Host({"check"});
        EXPECT_EQ(check.code, 0) << c.args[0] << "\n" << check.out;
        EXPECT_NE(check.out.find(std::to_string(c.after.size()) + " records checked, 0 damaged"), std::string::npos)
            << c.args[0] << "\n" << check.out;
    }
}

// Every file in a folder, by name, with its bytes (a folder in it by its
// name alone).
Folder Files(const fs::path& folder) {
    Folder out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_regular_file() ? zvtest::ReadBytes(e.path()) : std::vector<uint8_t>{};
    return out;
}

std::vector<std::string> Captures(const std::string& finger, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(Sample(finger, i));
    return out;
}

// The arguments of the parts, in order.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The library's own flows on the simulated chip, the same way: identify,
// a swipe's enrolment (setting 1) and a touch enrolment (setting 0) over a
// finger kept before. A shortage in the library or in the chip's callbacks
// is never a stranger, a refused capture or a refused swipe: every line is
// one the command says with no limit, or its out of memory. After every run
// the folder holds just what it held (a failed enrolment keeps what was
// there, and leaves no file begun) or, once the command worked, what it
// holds after the command with no limit.
TEST_F(HostMemory, SensorCommandsAnswerAShortageInWordsOrWork) {
    const fs::path kept = dir_ / "kept", settings = dir_ / "asks3.reg";
    const std::vector<std::string> sensor = {"sensor", "--dir", kept.string()};
    // bob's touches are mostly too close to each other: an enrolment of 3.
    std::ofstream(settings) << "[SYSTEM\\CurrentControlSet\\Control\\ZorvaFP]\nEnrollMaxTemplates=3\n";
    ASSERT_EQ(Run(Args({sensor, {"enroll", "--finger", "1"}, Captures("alice_1", 1, 14)})).code, 0);
    ASSERT_EQ(Run(Args({sensor, {"enroll", "--finger", "2"}, Captures("bob_2", 1, 14)})).code, 0);
    const Folder pristine = Files(kept);
    ASSERT_EQ(pristine.size(), 2u);
    const auto restore = [&] {
        fs::remove_all(kept);
        fs::create_directory(kept);
        for (const auto& [name, bytes] : pristine)
            std::ofstream(kept / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               std::streamsize(bytes.size()));
    };

    const uint64_t lowest = Lowest();
    ASSERT_NE(lowest, 0u) << "zvhost --help did not run under any limit up to 256 MiB";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> works;  // what it says when it works (exit 0)
    } commands[] = {
        {"identify", Args({sensor, {"identify", Sample("alice_1", 15), Sample("bob_2", 15)}}),
         {"alice_1/15.bmp: finger 1\n", "bob_2/15.bmp: finger 2\n"}},
        {"swipe enrolment", Args({sensor, {"enroll", "--finger", "3"}, Captures("carol_3", 1, 14)}),
         {"finger 3: 12 sub-templates enrolled"}},
        {"touch enrolment",
         Args({{"--registry", settings.string()}, sensor, {"enroll", "--mode", "0", "--replace", "--finger", "2"},
               Captures("bob_2", 1, 12)}),
         {"finger 2: 3 sub-templates enrolled"}},
    };
    for (const auto& c : commands) {
        // No limit: the answer and the folder the limits are held to.
        restore();
        const zvtest::Ran unlimited = Run(c.args);
        for (const std::string& say : c.works)
            ASSERT_NE(unlimited.out.find(say), std::string::npos) << c.what << "\n" << unlimited.out;
        const Folder after = Files(kept);
        restore();
        bool worked = false;
        uint64_t limit = lowest;
        for (; !worked && limit < lowest + 64 * kMiB; limit += kMiB) {
            const zvtest::Ran r = Run(c.args, limit);
            const std::string at = std::string(c.what) + " under " + std::to_string(limit / kMiB) + " MiB";
            worked = WorkedOrSaidShort(r, c.works, at);
            for (const std::string& line : Lines(r.out)) {
                if (line.find("out of memory") != std::string::npos) continue;
                EXPECT_NE(unlimited.out.find(line + "\n"), std::string::npos) << at << ": " << line << "\n" << r.out;
                for (const char* never : {"no match", "refused", "more needed", "read failed", "could not be set up"})
                    EXPECT_EQ(line.find(never), std::string::npos) << at << ": " << line << "\n" << r.out;
            }
            EXPECT_TRUE(Files(kept) == (worked ? after : pristine)) << at << "\n" << r.out;
        }
        EXPECT_TRUE(worked) << c.what << " did not work under " << (limit - kMiB) / kMiB << " MiB";
    }
}

}  // namespace
