// The host's records under hostile use, end to end with the built zvhost:
// hosts killed at random instants, a damaged stored template, a database
// the user may only read, several hosts at once on one database.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "host_fixture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;

using HostRun = zvtest::Ran;
using zvtest::Finish;
using zvtest::kAddressSanitizer;
using zvtest::Sample;

class HostStorage : public zvtest::HostDirTest {
protected:
    HostStorage() : HostDirTest("storage") {}

    static std::vector<std::string> Samples(const std::string& finger, int from, int to) {
        std::vector<std::string> s;
        for (int i = from; i <= to; ++i) s.push_back(Sample(finger, i));
        return s;
    }
    std::vector<std::string> Enroll(const std::string& name, int finger, const std::string& sample) {
        std::vector<std::string> a = {"--samples", "6", "enroll", name, std::to_string(finger)};
        for (const std::string& s : Samples(sample, 1, 12)) a.push_back(s);
        return a;
    }

    // Starts zvhost on the test's database; its output goes to a file of
    // its own. `prefix` runs it through another program (another user).
    pid_t Start(const std::vector<std::string>& args, const std::string& outFile,
                const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(ZV_HOST_PATH);
        argv.push_back("--db");
        argv.push_back(db_);
        argv.insert(argv.end(), args.begin(), args.end());
        return zvtest::Spawn(argv, outFile);
    }
    HostRun Host(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        const std::string out = (dir_ / "out.txt").string();
        return Finish(Start(args, out, prefix), out);
    }
    // Permissions do not hold root back: as root, the prefix that runs the
    // host as nobody. False when root has no way to that.
    static bool NotAsRoot(std::vector<std::string>* prefix) {
        if (::geteuid() != 0) return true;
        if (::access("/usr/bin/setpriv", X_OK) != 0) return false;
        *prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return true;
    }
    // The files and the test's folder readable by all, writable by none;
    // and the owner's writing given back.
    void ReadOnly(const std::vector<std::string>& files) const {
        for (const std::string& f : files)
            fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    void Writable(const std::vector<std::string>& files) const {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        for (const std::string& f : files) fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
    }

    std::multiset<std::pair<std::string, int>> Stored() { return zvtest::StoredFingers(db_); }
    bool IntegrityOk() {
        sqlite3* raw = nullptr;
        bool ok = false;
        if (sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
            sqlite3_finalize(s);
        }
        sqlite3_close(raw);
        return ok;
    }

    // Every stored field of every row, as hex: what a command must leave as
    // it is.
    std::string Rows() {
        sqlite3* raw = nullptr;
        std::string out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(raw, "SELECT quote(identity), sub_factor, quote(index_vector), quote(template), "
                                    "quote(payload) FROM records ORDER BY id", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int i = 0; i < 5; ++i) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))) + "|";
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return out;
    }

};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Hosts killed at random instants while they enrol, identify (and so write
// templates back) and delete: an identity reported stored is never lost,
// the file always opens and passes its integrity check.
TEST_F(HostStorage, KilledHostsNeverLoseAReportedFinger) {
    std::set<std::string> stored;  // identities a finished command reported stored
    const std::map<std::string, std::pair<std::string, int>> fingers = {
        {"alice", {"alice_1", 1}}, {"bob", {"bob_2", 2}}, {"carol", {"carol_3", 3}}};
    for (const auto& [name, f] : fingers) {
        ASSERT_EQ(Host(Enroll(name, f.second, f.first)).code, 0);
        stored.insert(name);
    }
    std::vector<std::string> probes = {"identify"};
    for (const auto& [name, f] : fingers)
        for (const std::string& s : Samples(f.first, 13, 16)) probes.push_back(s);

    std::mt19937 rng(20261215);
    const std::string out = (dir_ / "killed.txt").string();
    const int kRounds = 60;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Mostly identifications, whose write-backs replace records; now and
        // then dave (the stranger's finger) is enrolled or deleted.
        const bool daveStored = stored.count("dave") > 0;
        const int what = int(rng() % 4);
        std::vector<std::string> args = probes;
        if (what == 3) args = daveStored ? std::vector<std::string>{"delete", "dave"} : Enroll("dave", 4, "stranger_1");
        const pid_t pid = Start(args, out);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
        ::kill(pid, SIGKILL);
        const HostRun r = Finish(pid, out);
        killed += r.code == -1;
        if (what == 3 && r.code == 0) {
            if (daveStored) stored.erase("dave");
            else stored.insert("dave");
        } else if (what == 3 && daveStored) {
            stored.erase("dave");  // a delete cut short may or may not have happened
        }
        ASSERT_TRUE(IntegrityOk()) << "round " << round;
        const auto now = Stored();
        for (const std::string& name : stored) {
            const int finger = name == "dave" ? 4 : fingers.at(name).second;
            ASSERT_EQ(now.count({name, finger}), 1u) << name << " lost in round " << round << "\n" << r.out;
        }
    }
    EXPECT_GT(killed, kRounds / 4) << "the kills should land while the hosts work";
    // Every identity still stored is still identified.
    for (const auto& [name, f] : fingers) {
        const HostRun r = Host(Concat({"identify"}, Samples(f.first, 17, 18)));
        EXPECT_NE(r.out.find(name + " finger " + std::to_string(f.second)), std::string::npos) << r.out;
    }
    EXPECT_EQ(Host({"check"}).code, 0);
}

// A byte flipped in a stored template: its owner is told which record is
// damaged and how to mend it (exit 3), never "no match"; others identify.
TEST_F(HostStorage, FlippedTemplateByteIsNamed) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT id, template FROM records ORDER BY id LIMIT 1", -1, &s, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        const sqlite3_int64 id = sqlite3_column_int64(s, 0);
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
        std::vector<uint8_t> blob(p, p + sqlite3_column_bytes(s, 1));
        sqlite3_finalize(s);
        const uint32_t size = blob[4] | blob[5] << 8 | blob[6] << 16 | uint32_t(blob[7]) << 24;
        blob[8 + size / 3] ^= 0x04;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE records SET template = ? WHERE id = ?", -1, &s, nullptr), SQLITE_OK);
        sqlite3_bind_blob(s, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, id);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
    const struct {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"identify", Sample("alice_1", 13)}, 3, "record of alice finger 1 is damaged"},
        {{"verify", "alice", "1", Sample("alice_1", 13)}, 3, "record of alice finger 1 is damaged"},
        {{"identify", Sample("bob_2", 14)}, 0, "bob finger 2"},
        {{"check"}, 3, "alice finger 1: damaged"},
        {Enroll("carol", 3, "carol_3"), 3, "record of alice finger 1 is damaged"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find("no match"), std::string::npos) << c.args[0] << "\n" << r.out;
    }
    EXPECT_NE(Host({"check"}).out.find("bob finger 2: ok"), std::string::npos);
    // The mend the message names works.
    ASSERT_EQ(Host({"delete", "alice", "1"}).code, 0);
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    EXPECT_EQ(Host({"identify", Sample("alice_1", 13)}).code, 0);
    EXPECT_EQ(Host({"check"}).code, 0);
}

// One flipped bit in a record's identity or finger number is damage, never
// another name: the capture of that finger is answered with the damaged
// record and its mend (exit 3), check lists it, list marks it, other fingers
// are still identified, and no command changes the file.
TEST_F(HostStorage, AFlippedIdentityIsNeverAName) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    const std::string pristine = (dir_ / "pristine.db").string();
    fs::copy_file(db_, pristine);
    const struct {
        const char* flip;
        std::string record;  // as it now reads
        std::string damage;  // what the answer for its finger says
    } flips[] = {
        {"UPDATE records SET identity = CAST(replace(identity, 'carol', 'Carol') AS BLOB) WHERE sub_factor = 3",
         "Carol finger 3", "record of Carol finger 3 is damaged"},
        {"UPDATE records SET sub_factor = 7 WHERE sub_factor = 3", "carol finger 7",
         "record of carol finger 7 is damaged"},
        // The name's length damaged: the record has no name, and is named by its row.
        {"UPDATE records SET identity = substr(identity, 1, 4) || x'85' || substr(identity, 6) WHERE sub_factor = 3",
         "? finger 3", "record of ? finger 3 is damaged"},
    };
    for (const auto& f : flips) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(pristine, db_);
        ASSERT_TRUE(Sql(f.flip));
        std::string before = Rows();
        const struct {
            std::vector<std::string> args;
            int code;
            std::string says;
        } cases[] = {
            {{"identify", Sample("carol_3", 13)}, 3, f.damage},
            {{"check"}, 3, f.record + ": damaged"},
            {{"check"}, 3, "alice finger 1: ok"},
            {{"list"}, 0, f.record + " (damaged"},
            {{"identify", Sample("alice_1", 13)}, 0, "alice finger 1"},
            {Enroll("carol", 3, "carol_3"), 3, f.damage},
        };
        for (const auto& c : cases) {
            const HostRun r = Host(c.args);
            EXPECT_EQ(r.code, c.code) << f.record << ": " << c.args[0] << "\n" << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << f.record << ": " << c.args[0] << "\n" << r.out;
            EXPECT_EQ(r.out.find(": carol finger 3"), std::string::npos) << c.args[0] << "\n" << r.out;
            // Nothing is written but a match's template update.
            const bool match = c.code == 0 && c.args[0] == "identify";
            EXPECT_TRUE(match || Rows() == before) << f.record << ": " << c.args[0] << " changed the file";
            before = Rows();
        }
    }
    fs::remove(pristine);
}

// The mend of a damaged record names the record itself (its row), whatever
// its damaged fields hold (of the wrong sizes too): check, identify and enrol print it; pasted into
// bash as printed it deletes that record alone, and every intact finger
// (bob's finger 3 too, which a flipped finger number makes the damaged
// record's namesake) stays and still matches. Not check's finding of damage
// nor the write-back of a match touches an intact record on its account.
TEST_F(HostStorage, TheMendDeletesOnlyTheDamagedRecord) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);  // row 2, damaged below
    ASSERT_EQ(Host(Enroll("bob", 3, "carol_3")).code, 0);
    const std::string pristine = (dir_ / "pristine.db").string();
    fs::copy_file(db_, pristine);
    // The identity's bytes: type (1-4), name length (5-8), name (9 on).
    const struct {
        const char* damage;
        std::string record;  // as check prints it
        std::string row = "2";
    } cases[] = {
        {"UPDATE records SET sub_factor = 3 WHERE id = 2", "bob finger 3"},
        {"UPDATE records SET sub_factor = 18 WHERE id = 2", "bob finger 18"},
        {"UPDATE records SET identity = substr(identity, 1, 8) || x'2D' || substr(identity, 10) WHERE id = 2",
         "-ob finger 2"},
        {"UPDATE records SET identity = substr(identity, 1, 9) || x'00' || substr(identity, 11) WHERE id = 2",
         "b\\x00b finger 2"},
        {"UPDATE records SET identity = x'83' || substr(identity, 2) WHERE id = 2", "? finger 2"},
        // The row itself damaged too: 0, or below.
        {"UPDATE records SET id = 0, sub_factor = 5 WHERE id = 2", "bob finger 5", "0"},
        {"UPDATE records SET id = -7, sub_factor = 5 WHERE id = 2", "bob finger 5", "-7"},
        // Fields of the wrong sizes: an identity a byte short, an index that
        // one flipped bit of its type turns from empty into a number.
        {"UPDATE records SET identity = substr(identity, 1, 75) WHERE id = 2", "? finger 2"},
        {"UPDATE records SET index_vector = 0 WHERE id = 2", "bob finger 2"},
    };
    const auto hints = [](const std::string& out) {
        std::vector<std::string> found;
        for (size_t at = 0; (at = out.find("delete it (zvhost ", at)) != std::string::npos;) {
            at += std::strlen("delete it (");
            const size_t end = out.find(") and enrol", at);
            if (end == std::string::npos) break;
            found.push_back(out.substr(at, end - at));
        }
        return found;
    };
    const std::multiset<std::pair<std::string, int>> intact = {{"alice", 1}, {"bob", 3}};
    for (const auto& c : cases) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(pristine, db_);
        ASSERT_TRUE(Sql(c.damage)) << c.record;
        const HostRun check = Host({"check"});
        EXPECT_EQ(check.code, 3) << c.record << "\n" << check.out;
        EXPECT_NE(check.out.find(c.record + ": damaged (record " + c.row + ")\n"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("alice finger 1: ok"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("bob finger 3: ok"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("3 records checked, 1 damaged"), std::string::npos) << check.out;
        const std::vector<std::string> mend = hints(check.out);
        ASSERT_EQ(mend.size(), 1u) << check.out;
        EXPECT_NE(check.out.find("the stored record of " + c.record + " is damaged"), std::string::npos) << check.out;
        // The other commands that meet it name the same mend; list marks it.
        const struct {
            std::vector<std::string> args;
            int code;
            std::string says;
        } meeting[] = {
            // A match of bob's finger 3 writes its template back: to its own row.
            {{"identify", Sample("carol_3", 13)}, 0, ": bob finger 3\n"},
            {{"identify", Sample("bob_2", 13)}, 3, "delete it (" + mend[0] + ")"},
            {Enroll("dave", 4, "stranger_1"), 3, "delete it (" + mend[0] + ")"},
            {{"list"}, 0, c.record + " (damaged, record " + c.row + ":"},
        };
        for (const auto& m : meeting) {
            const HostRun r = Host(m.args);
            EXPECT_EQ(r.code, m.code) << c.record << ": " << m.args[0] << "\n" << r.out;
            EXPECT_NE(r.out.find(m.says), std::string::npos) << c.record << ": " << m.args[0] << "\n" << r.out;
            EXPECT_EQ(hints(r.out).size(), m.code == 3 ? 1u : 0u) << c.record << ": " << m.args[0] << "\n" << r.out;
        }
        // Pasted as printed, zvhost standing for the built one.
        ASSERT_EQ(mend[0].rfind("zvhost --db ", 0), 0u) << mend[0];
        const fs::path out = dir_ / "mend.txt";
        const HostRun pasted = Finish(zvtest::Spawn({"/bin/bash", "-c", ZV_HOST_PATH + mend[0].substr(6)}, out), out);
        EXPECT_EQ(pasted.code, 0) << mend[0] << "\n" << pasted.out;
        EXPECT_NE(pasted.out.find("delete record " + c.row + " (" + c.record + "): done"), std::string::npos)
            << pasted.out;
        EXPECT_EQ(Stored(), intact) << c.record;
        const HostRun after = Host({"check"});
        EXPECT_EQ(after.code, 0) << c.record << "\n" << after.out;
        EXPECT_NE(after.out.find("2 records checked, 0 damaged"), std::string::npos) << after.out;
        EXPECT_EQ(Host({"verify", "bob", "3", Sample("carol_3", 13)}).code, 0) << c.record;
        EXPECT_EQ(Host({"verify", "alice", "1", Sample("alice_1", 13)}).code, 0) << c.record;
    }
    // A row that is not there: nothing to delete (exit 4), nothing changed;
    // --record belongs to delete alone.
    const std::string before = Rows();
    const HostRun gone = Host({"delete", "--record", "2"});
    EXPECT_EQ(gone.code, 4) << gone.out;
    EXPECT_NE(gone.out.find("delete record 2: no such record"), std::string::npos) << gone.out;
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Host({"--record", "3", "list"}).code, 2);
    EXPECT_EQ(Host({"delete", "bob", "--record", "3"}).code, 2);
    EXPECT_EQ(Rows(), before);
    fs::remove(pristine);
}

// Each finger is stored in its template's written bytes, not in the
// adapter's whole 1 MiB blob: five fingers take at most 2 MB. A database written before, with whole blobs and no seals, lists,
// identifies and checks as the new one does, and keeps doing so once its
// first write has sealed every record.
TEST_F(HostStorage, FiveFingersFitIn2MBAndOldDatabasesStillWork) {
    const struct {
        std::string name;
        int finger;
        std::string sample;
    } fingers[] = {{"alice", 1, "alice_1"}, {"bob", 2, "bob_2"}, {"carol", 3, "carol_3"}, {"dave", 4, "stranger_1"}};
    std::vector<std::string> probes = {"identify"};
    for (const auto& f : fingers) {
        ASSERT_EQ(Host(Enroll(f.name, f.finger, f.sample)).code, 0);
        for (const std::string& p : Samples(f.sample, 13, 14)) probes.push_back(p);
    }
    std::vector<std::string> tall = {"--samples", "6", "enroll", "erin", "5"};
    for (int i = 1; i <= 12; ++i)
        tall.push_back(std::string(ZV_SAMPLES_DIR) + "/40x196/alice_1/" + std::to_string(i) + ".bmp");
    ASSERT_EQ(Host(tall).code, 0);
    EXPECT_LE(fs::file_size(db_), 2000000u);
    ASSERT_EQ(Stored().size(), 5u);

    // The same records in the layout of before.
    std::vector<ZvStoredRecord> all;
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
        ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        for (const ZvStoredRecord& r : all) ASSERT_EQ(r.templateBlob.size(), 1u << 20);
    }
    const std::string newDb = db_;
    db_ = (dir_ / "old.db").string();
    ASSERT_TRUE(zvtest::WriteUnsealed(db_, all));
    const auto answers = [&](const std::string& db) {
        db_ = db;
        std::string out;
        for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"check"}, probes}) {
            HostRun r = Host(args);
            EXPECT_EQ(r.code, 0) << db << " " << args[0] << "\n" << r.out;
            for (size_t at; (at = r.out.find(db)) != std::string::npos;) r.out.replace(at, db.size(), "DB");
            out += r.out;
        }
        return out;
    };
    const std::string oldDb = (dir_ / "old.db").string();
    ASSERT_GT(fs::file_size(oldDb), 5u << 20) << "the old layout keeps whole blobs";
    const std::string asNew = answers(newDb);
    EXPECT_EQ(answers(oldDb), asNew);
    EXPECT_LE(fs::file_size(newDb), 2000000u) << "after a match of each finger";
    // The first write sealed every record of the old file, the finger of
    // the other sensor no capture matched too.
    ASSERT_EQ(db_, oldDb);
    EXPECT_EQ(Stored().size(), 5u);
    {
        sqlite3* raw = nullptr;
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(seal) FROM records", -1, &s, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s, 0), 5);
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
    const HostRun check = Host({"check"});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("5 records checked, 0 damaged"), std::string::npos) << check.out;
}

// check loads each record's template in the engine, each on its own, and a
// record more costs it about what it costs list (which unpacks every
// template): no copy of the record's megabyte besides. Counted in the host's
// page faults, which the machine's speed does not change.
TEST_F(HostStorage, ARecordMoreCostsCheckWhatItCostsList) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    std::vector<ZvStoredRecord> enrolled;
    std::string why;
    {
        ZvSqliteBackend db;
        ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
        ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &enrolled), S_OK);
        ASSERT_EQ(enrolled.size(), 1u);
    }
    const auto faults = [&](const std::vector<std::string>& args) {
        const std::string out = (dir_ / "out.txt").string();
        const pid_t pid = Start(args, out);
        int status = 0;
        struct rusage usage {};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << "\n" << zvtest::ReadText(out);
        return long(usage.ru_minflt);
    };
    // The finger under other names, in a file of 2 records and one of 10:
    // what the 8 more cost each command.
    long list = 0, check = 0;
    for (const int records : {2, 10}) {
        db_ = (dir_ / (std::to_string(records) + ".db")).string();
        {
            ZvSqliteBackend db;
            ASSERT_TRUE(db.Open(db_, &why)) << why;
            for (int i = 0; i < records; ++i) {
                ZvStoredRecord r = enrolled[0];
                ZvIdentityFromName("finger" + std::to_string(i), &r.identity);
                ASSERT_EQ(db.Insert(r), S_OK);
            }
        }
        const long sign = records == 2 ? -1 : 1;
        list += sign * faults({"list"});
        check += sign * faults({"check"});
    }
    EXPECT_GT(list, 0);
    EXPECT_LT(check, 2 * list) << "page faults of 8 records more: check " << check << ", list " << list;
}

// A refused first enrolment and a good one on one new file, the good one
// started at another instant of the refused one's run each round: whenever
// it answers "stored", its finger is in the file; the refused enrolment
// never removes the file under it.
TEST_F(HostStorage, ARefusedFirstEnrolmentNeverRemovesAnotherHostsFinger) {
    const std::vector<std::string> refused = {"--samples", "4", "enroll", "bob", "2", Sample("bob_2", 1)};
    std::vector<std::string> good = {"--samples", "4", "enroll", "alice", "1"};
    for (const std::string& s : Samples("alice_1", 1, 8)) good.push_back(s);
    const auto began = std::chrono::steady_clock::now();
    const HostRun alone = Host(refused);
    const auto span = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(alone.code, 1) << alone.out;
    ASSERT_FALSE(fs::exists(db_));
    // Fewer under the sanitizer, whose hosts run many times slower.
    const int kRounds = kAddressSanitizer ? 6 : 30;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        const std::string refusedOut = (dir_ / "refused.txt").string(), goodOut = (dir_ / "good.txt").string();
        const pid_t first = Start(refused, refusedOut);
        std::this_thread::sleep_for(span * round / kRounds);
        const HostRun stored = Finish(Start(good, goodOut), goodOut);
        const HostRun refusal = Finish(first, refusedOut);
        EXPECT_EQ(refusal.code, 1) << "round " << round << "\n" << refusal.out;
        EXPECT_EQ(stored.code, 0) << "round " << round << "\n" << stored.out;
        if (stored.code == 0) {
            EXPECT_EQ(Stored().count({"alice", 1}), 1u) << "round " << round;
        }
    }
}

// A database holding fingers of two sensor sizes: the records of the other
// size are someone else's fingers for a capture, never damage.
TEST_F(HostStorage, RecordsOfAnotherSensorAreNotDamage) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    std::vector<std::string> tall = {"--samples", "6", "enroll", "bob", "2"};
    for (int i = 1; i <= 12; ++i)
        tall.push_back(std::string(ZV_SAMPLES_DIR) + "/40x196/bob_2/" + std::to_string(i) + ".bmp");
    ASSERT_EQ(Host(tall).code, 0);
    const HostRun stranger = Host({"identify", Sample("stranger_1", 13)});
    EXPECT_EQ(stranger.code, 1) << stranger.out;
    EXPECT_EQ(stranger.out.find("damaged"), std::string::npos) << stranger.out;
    EXPECT_EQ(Host({"identify", Sample("alice_1", 13)}).code, 0);
    const HostRun check = Host({"check"});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("bob finger 2: ok"), std::string::npos) << check.out;
}

// An unsealed record (a file of before the seals) of the other sensor size
// is still checked inside: its damaged template is found by check, not
// passed as someone else's finger.
TEST_F(HostStorage, CheckFindsDamageInRecordsOfEitherSensorSize) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    std::vector<std::string> tall = {"--samples", "6", "enroll", "bob", "2"};
    for (int i = 1; i <= 12; ++i)
        tall.push_back(std::string(ZV_SAMPLES_DIR) + "/40x196/bob_2/" + std::to_string(i) + ".bmp");
    ASSERT_EQ(Host(tall).code, 0);
    std::vector<ZvStoredRecord> all;
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
        ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    }
    ASSERT_EQ(all.size(), 2u);
    for (const bool damage : {false, true}) {
        std::vector<ZvStoredRecord> old = all;
        if (damage) {
            std::vector<uint8_t>& blob = old[1].templateBlob;
            const uint32_t size = blob[4] | blob[5] << 8 | blob[6] << 16 | uint32_t(blob[7]) << 24;
            ASSERT_LT(8 + size / 3, blob.size());
            blob[8 + size / 3] ^= 0x04;
        }
        db_ = (dir_ / (damage ? "damaged.db" : "whole.db")).string();
        ASSERT_TRUE(zvtest::WriteUnsealed(db_, old));
        const HostRun check = Host({"check"});
        EXPECT_EQ(check.code, damage ? 3 : 0) << check.out;
        EXPECT_NE(check.out.find("alice finger 1: ok"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(damage ? "bob finger 2: damaged" : "bob finger 2: ok"), std::string::npos)
            << check.out;
    }
}

// Damage SQLite cannot see (a record whose identity is not an identity
// record, written with bytes that are no text) is found while reading: the
// record is a damaged record, named `?` by its row where it is met (exit 3),
// and no name answers to it; nothing prints a raw byte.
TEST_F(HostStorage, DamageFoundWhileReadingIsExit3) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "UPDATE records SET identity = x'FFFE00C3'", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    const struct {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"identify", Sample("alice_1", 13)}, 3, "the stored record of ? finger 1 is damaged"},
        {{"verify", "alice", "1", Sample("alice_1", 13)}, 4, "no one named alice is enrolled"},
        {{"list"}, 0, "? finger 1 (damaged, record 1:"},
        {{"check"}, 3, "? finger 1: damaged (record 1)"},
        {Enroll("bob", 2, "bob_2"), 3, "the stored record of ? finger 1 is damaged"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args[0] << "\n" << r.out;
        for (unsigned char ch : r.out)
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << c.args[0] << "\n" << r.out;
    }
}

// A database the user may read but not write, in a folder they may not
// write: reading commands work, a match is a match with a warning about the
// update, changes are refused as storage faults.
TEST_F(HostStorage, ReadOnlyDatabase) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    std::vector<std::string> prefix;
    if (!NotAsRoot(&prefix)) GTEST_SKIP() << "running as root without setpriv";
    ReadOnly({db_});
    const struct {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"list"}, 0, "alice finger 1"},
        {{"check"}, 0, "alice finger 1: ok"},
        {{"verify", "alice", "1", Sample("alice_1", 13)}, 0, "matches alice finger 1"},
        {{"identify", Sample("alice_1", 13)}, 0, "warning: the updated template was not stored"},
        // Said before any capture is read.
        {Enroll("bob", 2, "bob_2"), 3, "records.db: cannot be written: permission denied"},
        {{"delete", "alice", "1"}, 3, "records.db: cannot be written: permission denied"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args, prefix);
        EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args[0] << "\n" << r.out;
    }
    Writable({db_});
    EXPECT_EQ(Stored().size(), 1u);
}

// A log holding changes, without its index, in a folder the user may not
// write: the file is intact but cannot be read there, and every command says
// so with the cause and the path, never "not a database of records".
TEST_F(HostStorage, ALogWithoutItsIndexIsNamedNotCalledForeign) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    std::vector<std::string> prefix;
    if (!NotAsRoot(&prefix)) GTEST_SKIP() << "running as root without setpriv";
    // A writer stopped before it folded its log into the file.
    ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, "CREATE TABLE filler(x); DROP TABLE filler"));
    fs::remove(db_ + "-shm");
    ReadOnly({db_, db_ + "-wal"});
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"check"}, {"identify", Sample("alice_1", 13)}, {"verify", "alice", "1", Sample("alice_1", 13)}};
    for (const auto& args : commands) {
        const HostRun r = Host(args, prefix);
        EXPECT_EQ(r.code, 3) << args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find(db_ + ": cannot open the database: permission denied"), std::string::npos)
            << args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find("not a database"), std::string::npos) << args[0] << "\n" << r.out;
    }
    Writable({db_, db_ + "-wal"});
    EXPECT_EQ(Stored().size(), 1u);
}

// Several hosts at once on one database: the same finger enrolled at once
// under one name twice and under another name is stored once; identifies
// beside a delete find every genuine capture, and the delete holds.
TEST_F(HostStorage, ConcurrentHostsShareOneDatabase) {
    for (int round = 0; round < 3; ++round) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        const std::vector<std::vector<std::string>> enrolments = {
            Enroll("alice", 1, "alice_1"), Enroll("alice", 1, "alice_1"), Enroll("mallory", 1, "alice_1"),
            Enroll("bob", 2, "bob_2")};
        std::vector<pid_t> pids;
        for (size_t i = 0; i < enrolments.size(); ++i)
            pids.push_back(Start(enrolments[i], (dir_ / ("enrol" + std::to_string(i))).string()));
        int storedCount = 0;
        for (size_t i = 0; i < pids.size(); ++i) {
            const HostRun r = Finish(pids[i], (dir_ / ("enrol" + std::to_string(i))).string());
            EXPECT_TRUE(r.code == 0 || r.code == 1) << r.out;
            storedCount += r.code == 0;
        }
        const auto stored = Stored();
        EXPECT_EQ(storedCount, 2) << "round " << round;
        EXPECT_EQ(stored.size(), 2u) << "round " << round;
        EXPECT_EQ(stored.count({"bob", 2}), 1u);
        EXPECT_EQ(stored.count({"alice", 1}) + stored.count({"mallory", 1}), 1u) << "round " << round;
    }

    // Identifies beside a delete. Every probe is first identified alone.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    std::vector<std::string> probe = {"identify"};
    for (const char* f : {"alice_1", "bob_2"})
        for (const std::string& s : Samples(f, 13, 16)) probe.push_back(s);
    ASSERT_EQ(Host(probe).code, 0) << "alone";
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < 3; ++i) pids.push_back(Start(probe, (dir_ / ("id" + std::to_string(i))).string()));
        const pid_t del = Start({"delete", "carol"}, (dir_ / "del").string());
        for (int i = 0; i < 3; ++i) {
            const HostRun r = Finish(pids[i], (dir_ / ("id" + std::to_string(i))).string());
            EXPECT_EQ(r.code, 0) << "round " << round << "\n" << r.out;
            const auto count = [&](const std::string& what) {
                size_t n = 0;
                for (size_t at = 0; (at = r.out.find(what, at)) != std::string::npos; at += what.size()) ++n;
                return n;
            };
            EXPECT_EQ(count(": alice finger 1\n"), 4u) << r.out;
            EXPECT_EQ(count(": bob finger 2\n"), 4u) << r.out;
            EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
        }
        const HostRun d = Finish(del, (dir_ / "del").string());
        EXPECT_EQ(d.code, 0) << d.out;
        const auto stored = Stored();
        EXPECT_EQ(stored.count({"carol", 3}), 0u) << "round " << round;
        EXPECT_EQ(stored.count({"alice", 1}), 1u);
        EXPECT_EQ(stored.count({"bob", 2}), 1u);
    }
}

}  // namespace
