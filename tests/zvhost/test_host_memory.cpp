// The built zvhost short of memory: every command under a limit on its
// address space, from the lowest limit that loads the program upward until
// it works. A shortage is answered in words (exit 3, "out of memory"), never
// taken for a stranger's finger, a refused capture or a damaged record, and
// never ends the process by a signal; the file keeps every finger whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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

constexpr uint64_t kMiB = uint64_t(1) << 20;

class HostMemory : public zvtest::HostDirTest {
protected:
    HostMemory() : HostDirTest("memory") {}

    // zvhost on the test's database, its address space limited when
    // `limit` is not 0.
    zvtest::Ran Host(const std::vector<std::string>& args, uint64_t limit = 0) {
        std::vector<std::string> argv = {ZV_HOST_PATH, "--db", db_};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = (dir_ / "out.txt").string();
        return zvtest::Finish(zvtest::Spawn(argv, out, "", limit), out);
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

// Every command from the lowest limit that loads the program, a mebibyte
// at a time, until it works. Each runs on one database for all its limits,
// so damage left by one limit would meet the next; SQLite's check and the
// seals are read after every run, and the host's check at no limit at the
// end. The lines of an enrolment's captures must be what the enrolment
// says of them with no limit: a capture the engine had no memory to judge
// is not refused.
TEST_F(HostMemory, EveryCommandAnswersAShortageInWordsOrWorks) {
    if (zvtest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes terabytes of address space: a program under "
                        "an address-space limit cannot start";
    ASSERT_EQ(Host(Enrol("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enrol("bob", 2, "bob_2")).code, 0);
    ASSERT_EQ(Host(Enrol("carol", 3, "carol_3")).code, 0);
    const fs::path pristine = dir_ / "pristine.db";
    fs::copy_file(db_, pristine);
    const Fingers three = {{"alice", 1}, {"bob", 2}, {"carol", 3}};
    ASSERT_EQ(Whole(), three);

    // Below this the loader fails (or crashes) before zvhost runs.
    uint64_t lowest = 0;
    for (uint64_t limit = 2 * kMiB; limit <= 256 * kMiB && lowest == 0; limit += kMiB) {
        const zvtest::Ran r = Host({"--help"}, limit);
        if (r.code == 0 || (r.code == 3 && r.out.find("zvhost: out of memory") != std::string::npos)) lowest = limit;
    }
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
            EXPECT_EQ(r.signal, 0) << at << "\n" << r.out;
            worked = r.code == 0;
            for (const std::string& say : c.works) worked = worked && r.out.find(say) != std::string::npos;
            if (!worked) {
                EXPECT_EQ(r.code, 3) << at << "\n" << r.out;
                EXPECT_NE(r.out.find("out of memory"), std::string::npos) << at << "\n" << r.out;
            }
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

}  // namespace
