// Faults of the stored records a user can reach, at the storage and end to
// end with the built zvhost: a record claiming a template larger than a
// template can be (its seal recomputed, as anyone can) or stored too large
// to read, packed segments that
// copy nothing, a database of before upgraded by a write and then damaged in
// a record the write did not touch, a header that marks the file read-only,
// a flipped bit in the records table's definition, a copy restored beside an
// old log, a database in a folder the user may not write, and what is no
// database of records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "host_fixture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

using zvtest::kAddressSanitizer;

namespace fs = std::filesystem;

using zvtest::Sample;

// The seal a record is stored with, computed here as anyone can: CRC-64
// (ECMA-182, reflected) over every stored field, each behind its length.
class Crc64 {
public:
    void Bytes(const void* data, size_t size) {
        Number(size);
        for (size_t i = 0; i < size; ++i) Byte(static_cast<const uint8_t*>(data)[i]);
    }
    void Number(uint64_t v) {
        for (int i = 0; i < 8; ++i) Byte(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> Seal() const {
        std::vector<uint8_t> out(8);
        for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(~crc_ >> (8 * i));
        return out;
    }

private:
    void Byte(uint8_t b) {
        crc_ ^= b;
        for (int k = 0; k < 8; ++k) crc_ = (crc_ >> 1) ^ ((crc_ & 1) ? 0xC96C5795D7870F42ull : 0);
    }
    uint64_t crc_ = ~0ull;
};

class StorageFaults : public zvtest::HostDirTest {
protected:
    StorageFaults() : HostDirTest("faults") {}

    static std::vector<std::string> Enroll(const std::string& name, int finger, const std::string& sample) {
        std::vector<std::string> a = {"--samples", "6", "enroll", name, std::to_string(finger)};
        for (int i = 1; i <= 12; ++i) a.push_back(Sample(sample, i));
        return a;
    }
    // zvhost on the test's database; `prefix` runs it through another
    // program (another user, a memory limit).
    zvtest::Ran Host(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {ZV_HOST_PATH, "--db", db_});
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = (dir_ / "out.txt").string();
        return zvtest::Finish(zvtest::Spawn(argv, out), out);
    }
    int64_t Query(const std::string& sql) {
        sqlite3* raw = nullptr;
        sqlite3_stmt* s = nullptr;
        int64_t v = -1;
        if (sqlite3_open(db_.c_str(), &raw) == SQLITE_OK &&
            sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return v;
    }
    // Gives the rows `where` selects the seal of what they now hold.
    bool Reseal(const std::string& where) {
        sqlite3* raw = nullptr;
        bool ok = sqlite3_open(db_.c_str(), &raw) == SQLITE_OK;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> seals;
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(raw, ("SELECT id, identity, sub_factor, index_vector, template_size, template, "
                                            "payload FROM records WHERE " + where).c_str(),
                                      -1, &s, nullptr) == SQLITE_OK;
        while (ok && sqlite3_step(s) == SQLITE_ROW) {
            Crc64 c;
            const auto blob = [&](int col) { c.Bytes(sqlite3_column_blob(s, col), size_t(sqlite3_column_bytes(s, col))); };
            blob(1);
            c.Number(uint64_t(sqlite3_column_int64(s, 2)));
            blob(3);
            c.Number(uint64_t(sqlite3_column_int64(s, 4)));
            blob(5);
            blob(6);
            seals.push_back({sqlite3_column_int64(s, 0), c.Seal()});
        }
        sqlite3_finalize(s);
        for (const auto& [id, seal] : seals) {
            s = nullptr;
            ok = ok && sqlite3_prepare_v2(raw, "UPDATE records SET seal = ? WHERE id = ?", -1, &s, nullptr) == SQLITE_OK;
            if (!ok) break;
            sqlite3_bind_blob(s, 1, seal.data(), int(seal.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 2, id);
            ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_finalize(s);
        }
        sqlite3_close(raw);
        return ok && !seals.empty();
    }
    // (name, finger, fails its seal) of every stored record, read straight
    // from the file.
    std::multiset<std::tuple<std::string, int, bool>> Stored() {
        ZvSqliteBackend db;
        std::string why;
        EXPECT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
        std::vector<std::shared_ptr<const ZvStoredRecord>> all;
        EXPECT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << db.lastError();
        std::multiset<std::tuple<std::string, int, bool>> out;
        for (const auto& r : all) out.insert({ZvNameFromIdentity(r->identity), int(r->subFactor), db.SealBroken(*r)});
        return out;
    }
    // The test's database rewritten as a host built before the seals wrote
    // it: whole template blobs, no seal, version 1.
    void ToVersion1() {
        std::vector<ZvStoredRecord> all;
        {
            ZvSqliteBackend db;
            std::string why;
            ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
            ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        }
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        ASSERT_TRUE(Sql(zvtest::kVersion1Schema));
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        for (const ZvStoredRecord& r : all) {
            sqlite3_stmt* s = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO records (identity, sub_factor, index_vector, template, "
                                              "payload) VALUES (?, ?, x'', ?, ?)", -1, &s, nullptr), SQLITE_OK);
            sqlite3_bind_blob(s, 1, &r.identity, sizeof(r.identity), SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 2, r.subFactor);
            sqlite3_bind_blob(s, 3, r.templateBlob.data(), int(r.templateBlob.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(s, 4, r.payload.data(), int(r.payload.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_finalize(s);
        }
        sqlite3_close(raw);
    }
    // Flips bits of one byte of the database file.
    void FlipByte(long at, uint8_t bits) {
        FILE* f = std::fopen(db_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, at, SEEK_SET);
        const int old = std::fgetc(f);
        std::fseek(f, at, SEEK_SET);
        std::fputc(old ^ bits, f);
        std::fclose(f);
    }
};

struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;
};

void ExpectAnswers(const std::string& what, const Case& c, const zvtest::Ran& r) {
    std::string command;  // its first words
    for (size_t i = 0; i < c.args.size() && i < 4; ++i) command += " " + c.args[i];
    EXPECT_EQ(r.code, c.code) << what << ":" << command << "\n" << r.out;
    for (const std::string& s : c.says)
        EXPECT_NE(r.out.find(s), std::string::npos) << what << ":" << command << " should say " << s << "\n" << r.out;
}

// Stored templates the seal cannot vouch for: a record claiming more than a
// template's size is damage found before anything is allocated for it, as is
// a segment that does not fit, and a stored template longer than one can be
// stored (or not stored as a blob), which is never read; segments that copy nothing are read as the
// bytes they give (also into an empty template). Every seal is recomputed,
// so only the bounds stand between the record and the reader. The writer
// stores no template larger than a template can be.
TEST_F(StorageFaults, TemplateSizesAreBoundedOnReadAndWrite) {
    const auto record = [](const std::string& name, uint8_t finger, size_t size) {
        ZvStoredRecord r;
        ZvIdentityFromName(name, &r.identity);
        r.subFactor = finger;
        r.templateBlob.assign(size, 0);
        for (size_t i = 0; i < size; i += 7) r.templateBlob[i] = uint8_t(i / 7 + 1);
        r.payload = {1, 2, 3, 4};
        return r;
    };
    const struct {
        const char* what;
        const char* sql;  // on carol's record, whose seal is then recomputed
        bool damaged;
        std::vector<uint8_t> reads;  // carol's template when it is not damaged
    } cases[] = {
        {"a 10^9-byte template", "UPDATE records SET template_size = 1000000000", true, {}},
        {"one byte more than a template", "UPDATE records SET template_size = 1048577", true, {}},
        {"a segment longer than a template",
         "UPDATE records SET template = CAST(x'0000000001001000' || zeroblob(16) AS BLOB), template_size = 1048576",
         true, {}},
        {"a skip beyond a template", "UPDATE records SET template = x'0100100000000000', template_size = 1048576",
         true, {}},
        // Stored without its runs of zeros, a template takes at most its
        // size and one segment's counts: a longer column is never read.
        {"empty segments longer than a stored template can be",
         "UPDATE records SET template = zeroblob(1048592), template_size = 1048576", true, {}},
        // Only a blob's length is known without reading it.
        {"a template stored as text", "UPDATE records SET template = CAST(template AS TEXT)", true, {}},
        {"an empty segment into an empty template",
         "UPDATE records SET template = x'0000000000000000', template_size = 0", false, {}},
        {"empty segments as long as a stored template can be",
         "UPDATE records SET template = zeroblob(1048584), template_size = 1048576", false,
         std::vector<uint8_t>(kZvMaxTemplateBytes, 0)},
        {"empty segments among the bytes",
         "UPDATE records SET template = CAST(x'0000000000000000' || x'0200000003000000616263' || "
         "x'0100000000000000' AS BLOB), template_size = 8",
         false, {0, 0, 'a', 'b', 'c', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        {
            ZvSqliteBackend db;
            std::string why;
            ASSERT_TRUE(db.Open(db_, &why)) << why;
            ASSERT_EQ(db.Insert(record("alice", 1, kZvMaxTemplateBytes)), S_OK);
            ASSERT_EQ(db.Insert(record("carol", 3, 5000)), S_OK);
        }
        ASSERT_TRUE(Sql(std::string(c.sql) + " WHERE sub_factor = 3")) << c.what;
        ASSERT_TRUE(Reseal("sub_factor = 3")) << c.what;
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadOnly, &why)) << why;
        std::vector<std::shared_ptr<const ZvStoredRecord>> all;
        ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << c.what;
        ASSERT_EQ(all.size(), 2u) << c.what;
        EXPECT_FALSE(db.SealBroken(*all[0])) << c.what;
        EXPECT_EQ(all[0]->templateBlob, record("alice", 1, kZvMaxTemplateBytes).templateBlob) << c.what;
        EXPECT_EQ(db.SealBroken(*all[1]), c.damaged) << c.what;
        EXPECT_EQ(all[1]->templateBlob, c.reads) << c.what;
    }

    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(db_, ZvDbAccess::ReadWrite, &why)) << why;
    const int failures = db.writeFailures();
    EXPECT_EQ(db.Insert(record("dave", 4, kZvMaxTemplateBytes + 1)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot store the record: its template of 1048577 bytes is larger than a "
                                  "template can be (1048576 bytes)"),
              std::string::npos)
        << db.lastError();
    EXPECT_EQ(db.Replace(record("alice", 1, kZvMaxTemplateBytes + 1)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot update the record"), std::string::npos) << db.lastError();
    EXPECT_EQ(db.writeFailures(), failures + 2);
    db.Close();
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}, {"carol", 3, false}}));
}

// A record too large to read is a damaged record like any other, found
// without reading it: one of a few bytes claiming a template of 10^9 (its
// seal recomputed), or one whose stored template is 10^8 bytes long, in
// either layout. Every command reads the file in bounded memory: exit 3
// naming the record where it is needed, listed by check, marked by list; the
// intact finger is still answered (and its match's write-back upgrades a
// file of before the seals, leaving the damaged record unsealed). The
// repair check prints, run as printed, leaves the intact finger alone.
TEST_F(StorageFaults, RecordsTooLargeToReadAreDamagedRecords) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    const std::string pristine = (dir_ / "pristine.db").string();
    fs::copy_file(db_, pristine);
    // A memory limit far below the damaged record's size, where the
    // sanitizers leave one.
    std::vector<std::string> limited;
    if (!kAddressSanitizer) limited = {"/bin/sh", "-c", "ulimit -v 98304 && exec \"$0\" \"$@\""};
    const struct {
        const char* what;
        bool before;  // in the layout of before the seals
        const char* damage;  // of bob's record
        bool reseal;
    } damages[] = {
        {"a claimed template of 10^9 bytes", false, "UPDATE records SET template_size = 999999999", true},
        {"a stored template of 10^8 bytes", false, "UPDATE records SET template = zeroblob(100000000)", false},
        {"a stored template of 10^8 bytes before the seals", true,
         "UPDATE records SET template = zeroblob(100000000)", false},
    };
    const Case cases[] = {
        {{"list"}, 0, {"bob finger 2 (damaged, record 2", "alice finger 1 (96 x 96"}},
        {{"check"}, 3, {"bob finger 2: damaged (record 2)", "alice finger 1: ok", "2 records checked, 1 damaged"}},
        {{"identify", Sample("bob_2", 13)}, 3, {"record of bob finger 2 is damaged"}},
        {{"verify", "bob", "2", Sample("bob_2", 13)}, 3, {"record of bob finger 2 is damaged"}},
        {{"identify", Sample("alice_1", 13)}, 0, {": alice finger 1"}},
        {Enroll("carol", 3, "carol_3"), 3, {"record of bob finger 2 is damaged"}},
    };
    for (const auto& d : damages) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(pristine, db_);
        if (d.before) ToVersion1();
        ASSERT_TRUE(Sql(std::string(d.damage) + " WHERE sub_factor = 2")) << d.what;
        if (d.reseal) {
            ASSERT_TRUE(Reseal("sub_factor = 2")) << d.what;
        }
        std::string mend;
        for (const Case& c : cases) {
            const zvtest::Ran r = Host(c.args, limited);
            ExpectAnswers(d.what, c, r);
            EXPECT_EQ(r.signal, 0) << d.what << ": " << c.args[0] << "\n" << r.out;
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << d.what << ": " << c.args[0] << "\n" << r.out;
            if (c.args[0] == "check" && r.out.find("delete it (zvhost ") != std::string::npos) {
                const size_t at = r.out.find("delete it (zvhost ") + std::strlen("delete it (");
                mend = r.out.substr(at, r.out.find(") and enrol", at) - at);
            }
        }
        EXPECT_EQ(Query("PRAGMA user_version"), 2) << d.what << ": the match's update upgrades the file";
        EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}, {"bob", 2, true}}))
            << d.what;
        // Run as printed, zvhost standing for the built one.
        ASSERT_EQ(mend, "zvhost --db " + ZvShellQuoted(db_) + " delete --record 2") << d.what;
        const fs::path out = dir_ / "mend.txt";
        const zvtest::Ran pasted =
            zvtest::Finish(zvtest::Spawn({"/bin/bash", "-c", ZV_HOST_PATH + mend.substr(6)}, out), out);
        EXPECT_EQ(pasted.code, 0) << d.what << "\n" << pasted.out;
        EXPECT_NE(pasted.out.find("delete record 2 (bob finger 2): done"), std::string::npos) << pasted.out;
        EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}})) << d.what;
        EXPECT_EQ(Host({"identify", Sample("alice_1", 14)}).code, 0) << d.what;
    }
}

// A database written before the seals, upgraded by its first write (a
// match's template update), holds no unsealed record: one flipped bit in a
// record the write did not touch (carol -> Carol) is damage, never a name.
// A record whose template was already damaged is left unsealed and is
// reported as damaged, never sealed as it is.
TEST_F(StorageFaults, AnUpgradedDatabaseHasNoUnsealedRecord) {
    // Bob last: an identification meets carol's record before his.
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    ToVersion1();
    // Bob's template damaged while the file had no seals.
    ASSERT_TRUE(Sql("UPDATE records SET template = CAST(substr(template, 1, 5000) || x'5A' || substr(template, 5002) "
                    "AS BLOB) WHERE sub_factor = 2"));
    ASSERT_EQ(Query("PRAGMA user_version"), 1);
    const zvtest::Ran upgrade = Host({"identify", Sample("alice_1", 13)});
    ASSERT_EQ(upgrade.code, 0) << upgrade.out;
    ASSERT_EQ(Query("PRAGMA user_version"), 2) << "the match's update upgrades the file";
    EXPECT_EQ(Query("SELECT count(*) FROM records WHERE seal IS NULL"), 1);
    EXPECT_EQ(Query("SELECT sub_factor FROM records WHERE seal IS NULL"), 2);

    ASSERT_TRUE(Sql("UPDATE records SET identity = CAST(replace(identity, 'carol', 'Carol') AS BLOB) "
                    "WHERE sub_factor = 3"));
    const Case cases[] = {
        {{"check"}, 3, {"Carol finger 3: damaged", "bob finger 2: damaged", "alice finger 1: ok"}},
        {{"identify", Sample("carol_3", 13)}, 3, {"record of Carol finger 3 is damaged"}},
        {{"list"}, 0, {"Carol finger 3 (damaged", "alice finger 1 (96 x 96"}},
        {{"identify", Sample("alice_1", 14)}, 0, {": alice finger 1"}},
    };
    for (const Case& c : cases) {
        const zvtest::Ran r = Host(c.args);
        ExpectAnswers("upgraded, then carol -> Carol", c, r);
        EXPECT_EQ(r.out.find(": Carol finger 3\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM records WHERE seal IS NULL"), 1) << "bob's record is never sealed";
}

// One flipped bit in byte 18 of the file (the version SQLite may write it
// with) makes SQLite take it for read-only: check and every refused write say
// that the header marks the file read-only, as damage (exit 3); reading still
// answers. A flipped bit in byte 19 (the version it may be read with) makes
// it unreadable: every command names that damage. Nothing else is changed.
TEST_F(StorageFaults, AHeaderThatMakesTheFileReadOnlyIsNamed) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_FALSE(fs::exists(db_ + "-wal"));
    const std::string readOnly = "header marks it read-only (byte 18";
    const std::string unreadable = "is damaged: its header's read version (byte 19)";
    const struct {
        long at;
        uint8_t bits;
        std::vector<Case> cases;
    } flips[] = {
        {18, 0x01,
         {{{"check"}, 3, {"records.db: its " + readOnly, "damaged"}},
          {Enroll("bob", 2, "bob_2"), 3, {"not stored", readOnly}},
          {{"delete", "alice", "1"}, 3, {"cannot delete", readOnly}},
          {{"identify", Sample("alice_1", 13)}, 3, {": alice finger 1", "was not stored", readOnly}},
          {{"verify", "alice", "1", Sample("alice_1", 13)}, 0, {"matches alice finger 1"}},
          {{"list"}, 0, {"alice finger 1 (96 x 96"}}}},
        {18, 0x80, {{{"check"}, 3, {readOnly + ", the version SQLite may write it with, is 130"}}}},
        {19, 0x01,
         {{{"check"}, 3, {unreadable + " is 3"}},
          {{"list"}, 3, {unreadable}},
          {{"identify", Sample("alice_1", 13)}, 3, {unreadable}},
          {Enroll("bob", 2, "bob_2"), 3, {unreadable}}}},
    };
    for (const auto& f : flips) {
        FlipByte(f.at, f.bits);
        for (const Case& c : f.cases) ExpectAnswers("byte " + std::to_string(f.at), c, Host(c.args));
        FlipByte(f.at, f.bits);
        EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}}));
    }
    EXPECT_EQ(Host({"check"}).code, 0);
}

// The commands a host's answer prints in parentheses for the user to run
// (a damaged record's delete), as printed.
std::vector<std::string> PrintedCommands(const std::string& out) {
    std::vector<std::string> commands;
    for (size_t at = 0; (at = out.find("(zvhost ", at)) != std::string::npos; ++at)
        commands.push_back(out.substr(at + 1, out.find(')', at) - at - 1));
    return commands;
}

// One bit flipped in the records table's definition as the file keeps it
// (a column name's case, as in Template_size, which SQLite reads alike, or
// the comma between two, which it cannot read): check and list name the
// file damaged once, with the advice to restore a copy, and no record;
// every command either prints for the user is run as printed, and every
// finger is left as it was (the file, its bit flipped back, is the one
// enrolled byte for byte). Every bit of every byte is flipped at the
// storage (test_sqlite_storage.cpp); here the case bit of each byte of the
// columns a version 2 file added, and of every 32nd byte before them (list
// at every fourth).
TEST_F(StorageFaults, AFlippedBitInTheTableDefinitionNeverCostsAFinger) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    ASSERT_FALSE(fs::exists(db_ + "-wal"));
    std::string definition;
    {
        sqlite3* raw = nullptr;
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        if (sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_schema WHERE name = 'records'", -1, &s, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            definition = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
    const std::string clean = zvtest::ReadText(db_);
    const size_t at = clean.find(definition);
    ASSERT_TRUE(!definition.empty() && at != std::string::npos && clean.find(definition, at + 1) == std::string::npos);
    const std::string advice = "; " + ZvRestoreAdvice(db_) + "\n";
    const std::string path = "PATH=" + fs::path(ZV_HOST_PATH).parent_path().string() + ":$PATH; ";
    const size_t added = definition.find(", template_size");
    ASSERT_NE(added, std::string::npos);
    for (size_t i = 0; i < definition.size(); i += i < added ? 32 : 1) {
        std::string flipped = clean;
        flipped[at + i] = char(flipped[at + i] ^ 0x20);
        { std::ofstream(db_, std::ios::binary | std::ios::trunc) << flipped; }
        const std::string what = "byte " + std::to_string(i) + " of " + definition;
        for (const char* command : {"check", "list"}) {
            if (std::string(command) == "list" && i % 4 != 0) continue;
            const zvtest::Ran r = Host({command});
            EXPECT_EQ(r.code, 3) << what << ": " << command << "\n" << r.out;
            EXPECT_EQ(zvtest::Count(r.out, "zvhost: "), 1) << what << ": " << command << "\n" << r.out;
            EXPECT_EQ(zvtest::Count(r.out, advice), 1) << what << ": " << command << "\n" << r.out;
            for (const std::string& repair : PrintedCommands(r.out)) {
                ADD_FAILURE() << what << ": " << command << " printed " << repair;
                const std::string out = (dir_ / "repair.txt").string();
                zvtest::Finish(zvtest::Spawn({"/bin/bash", "-c", path + repair}, out), out);
            }
        }
        std::string after = zvtest::ReadText(db_);
        ASSERT_EQ(after.size(), clean.size()) << what;
        after[at + i] = char(after[at + i] ^ 0x20);
        ASSERT_TRUE(after == clean) << what;
    }
    { std::ofstream(db_, std::ios::binary | std::ios::trunc) << clean; }
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{
                            {"alice", 1, false}, {"bob", 2, false}, {"carol", 3, false}}));
}

// A copy put in place as the host's advice says, beside the log a host
// killed on the damaged file left (which SQLite would replay onto the copy:
// here it deletes every finger), keeps every finger of the copy: the advice
// names the log and index to remove first. For damage each command meets.
TEST_F(StorageFaults, ARestoredCopyIsNotUndoneByAnOldLog) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    ASSERT_FALSE(fs::exists(db_ + "-wal"));
    const std::string copy = (dir_ / "copy.db").string();
    fs::copy_file(db_, copy);
    const struct {
        const char* what;
        long at;  // the byte of the file flipped
        uint8_t bits;
        std::vector<std::string> args;
        bool followed;  // the advice
    } cases[] = {
        {"a header it cannot be read with, the advice not followed", 19, 0x01, {"list"}, false},
        {"a header it cannot be read with", 19, 0x01, {"list"}, true},
        {"a header it cannot be read with", 19, 0x04, {"identify", Sample("alice_1", 13)}, true},
        {"a header that marks it read-only", 18, 0x01, {"check"}, true},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(copy, db_);
        // A writer killed before it folded its log into the file.
        ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, "DELETE FROM records"));
        FlipByte(c.at, c.bits);
        const zvtest::Ran r = Host(c.args);
        EXPECT_EQ(r.code, 3) << c.what << "\n" << r.out;
        // "..., remove FILE-wal and FILE-shm, then restore it from a copy"
        const std::string remove = "with no host running, remove ", then = ", then restore it from a copy";
        const size_t from = r.out.find(remove), to = r.out.find(then);
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << c.what << "\n" << r.out;
        const std::string files = r.out.substr(from + remove.size(), to - from - remove.size());
        EXPECT_EQ(files, db_ + "-wal and " + db_ + "-shm") << c.what;
        if (c.followed) {
            fs::remove(db_ + "-wal");
            fs::remove(db_ + "-shm");
        }
        fs::copy_file(copy, db_, fs::copy_options::overwrite_existing);
        const zvtest::Ran list = Host({"list"});
        if (!c.followed) {
            // What the advice guards against: the old log undoes the copy.
            EXPECT_NE(list.out.find("0 enrolled fingers"), std::string::npos) << c.what << "\n" << list.out;
            continue;
        }
        ExpectAnswers(c.what, {{"list"}, 0, {"alice finger 1 (96", "bob finger 2 (96", "carol finger 3 (96",
                                             "3 enrolled fingers"}},
                      list);
        ExpectAnswers(c.what, {{"check"}, 0, {"3 records checked, 0 damaged"}}, Host({"check"}));
    }
}

// A database the user may write in a folder they may not (SQLite cannot make
// its log there): identify answers and warns that the update was not stored,
// as for a file they may only read; the reading commands work; changes are
// refused naming the folder. The file is left as it was.
TEST_F(StorageFaults, ADatabaseInAFolderTheUserCannotWriteStillAnswers) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    // Permissions do not hold root back: as root the host runs as nobody.
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const std::string before = zvtest::ReadText(db_);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string folder = "its folder cannot be written (permission denied)";
    const Case cases[] = {
        {{"identify", Sample("alice_1", 13)},
         0,
         {": alice finger 1", "warning: the updated template was not stored", folder}},
        {{"list"}, 0, {"alice finger 1 (96 x 96"}},
        {{"check"}, 0, {"alice finger 1: ok"}},
        {{"verify", "alice", "1", Sample("alice_1", 13)}, 0, {"matches alice finger 1"}},
        {{"delete", "alice", "1"}, 3, {"records.db: cannot be written: its folder " + dir_.string() + " cannot be written (permission denied", "nothing changed"}},
        {Enroll("bob", 2, "bob_2"), 3, {"permission denied"}},
    };
    for (const Case& c : cases) ExpectAnswers("read-only folder", c, Host(c.args, prefix));
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(zvtest::ReadText(db_), before);
    EXPECT_FALSE(fs::exists(db_ + "-wal") || fs::exists(db_ + "-shm"));
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}}));
}

// What is no database of records at the path is refused by every command
// that meets it, naming why (exit 3), and nothing is written to it: a file
// of ours in its stamp whose records are a view, or with a trigger or an
// index, or whose records table is defined otherwise (which would run the
// file's own statements: a view that never ends, a trigger that undoes a
// delete, which then is never reported done, a conflict clause that
// deletes a finger at an enrolment); a file not yet a database, empty
// (which only an enrolment makes one) or shorter than a database's header;
// a FIFO (whose reading would wait for ever), and a FIFO or a folder where
// the database's log, index or journal is kept.
TEST_F(StorageFaults, WhatIsNoDatabaseOfRecordsIsRefusedAndLeftAlone) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    const std::string pristine = (dir_ / "pristine.db").string();
    fs::copy_file(db_, pristine);
    const std::string notOurs = "records.db is not a database of records";
    const struct {
        const char* what;
        std::function<void()> make;
        std::vector<Case> cases;
        bool regular = true;  // the file's content is compared
    } paths[] = {
        {"records a view",
         [&] { ASSERT_TRUE(Sql("ALTER TABLE records RENAME TO kept; CREATE VIEW records AS SELECT * FROM kept")); },
         {{{"list"}, 3, {notOurs}},
          {{"identify", Sample("alice_1", 13)}, 3, {notOurs}},
          {{"check"}, 3, {notOurs}},
          {{"delete", "--record", "2"}, 3, {notOurs}}}},
        {"a trigger that keeps deleted records",
         [&] { ASSERT_TRUE(Sql("CREATE TRIGGER keep BEFORE DELETE ON records BEGIN SELECT RAISE(IGNORE); END")); },
         {{{"delete", "--record", "2"}, 3, {notOurs}},
          {{"delete", "bob"}, 3, {notOurs}},
          {{"list"}, 3, {notOurs}},
          {Enroll("carol", 3, "carol_3"), 3, {notOurs}}}},
        {"an empty file",
         [&] { fs::resize_file(db_, 0); },
         {{{"identify", Sample("alice_1", 13)}, 3, {"records.db is empty, not yet a database (enroll makes it one)"}},
          {{"delete", "--record", "1"}, 3, {"records.db is empty, not yet a database (enroll makes it one)"}},
          {{"delete", "bob"}, 3, {"records.db is empty, not yet a database (enroll makes it one)"}},
          {{"list"}, 3, {"records.db is empty, not yet a database (enroll makes it one)"}}}},
        {"a file of one byte",
         [&] { fs::resize_file(db_, 1); },
         {{{"identify", Sample("alice_1", 13)}, 3, {notOurs}},
          {{"delete", "--record", "1"}, 3, {notOurs}},
          {{"list"}, 3, {notOurs}},
          {Enroll("carol", 3, "carol_3"), 3, {notOurs}}}},
        {"a FIFO",
         [&] {
             fs::remove(db_);
             ASSERT_EQ(::mkfifo(db_.c_str(), 0600), 0);
         },
         {{{"list"}, 3, {"records.db: not a regular file"}},
          {{"identify", Sample("alice_1", 13)}, 3, {"records.db: not a regular file"}},
          {{"delete", "--record", "2"}, 3, {"records.db: not a regular file"}},
          {Enroll("carol", 3, "carol_3"), 3, {"records.db: not a regular file"}}},
         false},
        {"a folder as its log",
         [&] { fs::create_directory(db_ + "-wal"); },
         {{{"list"}, 3, {"records.db: its log " + db_ + "-wal is a folder"}},
          {{"identify", Sample("alice_1", 13)}, 3, {"records.db-wal is a folder"}},
          {{"delete", "--record", "2"}, 3, {"records.db-wal is a folder"}}}},
        {"a folder as its index",
         [&] { fs::create_directory(db_ + "-shm"); },
         {{{"delete", "--record", "2"}, 3, {"records.db: its index " + db_ + "-shm is a folder"}},
          {Enroll("carol", 3, "carol_3"), 3, {"records.db-shm is a folder"}},
          {{"identify", Sample("alice_1", 13)}, 3, {"records.db-shm is a folder"}}}},
        {"a FIFO as its journal",
         [&] { ASSERT_EQ(::mkfifo((db_ + "-journal").c_str(), 0600), 0); },
         {{{"list"}, 3, {"records.db: its journal " + db_ + "-journal is not a regular file"}},
          {{"check"}, 3, {"records.db-journal is not a regular file"}},
          {{"identify", Sample("alice_1", 13)}, 3, {"records.db-journal is not a regular file"}},
          {{"delete", "--record", "2"}, 3, {"records.db-journal is not a regular file"}},
          {Enroll("carol", 3, "carol_3"), 3, {"records.db-journal is not a regular file"}}}},
        {"a folder as its journal",
         [&] { fs::create_directory(db_ + "-journal"); },
         {{{"check"}, 3, {"records.db: its journal " + db_ + "-journal is a folder"}}}},
        // An enrolment of alice's second finger would replace her first.
        {"records that replace a finger of the same name",
         [&] {
             ASSERT_TRUE(Sql("CREATE TABLE kept AS SELECT * FROM records; DROP TABLE records;"
                             " CREATE TABLE records ( id INTEGER PRIMARY KEY AUTOINCREMENT, identity BLOB NOT NULL,"
                             " sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255), index_vector BLOB"
                             " NOT NULL, template BLOB NOT NULL, payload BLOB NOT NULL, template_size INTEGER,"
                             " seal BLOB, UNIQUE(identity) ON CONFLICT REPLACE);"
                             " INSERT INTO records SELECT * FROM kept; DROP TABLE kept"));
         },
         {{Enroll("alice", 2, "carol_3"), 3, {notOurs + " (its records table is not as this host defines it)"}},
          {{"identify", Sample("alice_1", 13)}, 3, {notOurs}},
          {{"check"}, 3, {notOurs}},
          {{"list"}, 3, {notOurs}}}},
        {"an index",
         [&] { ASSERT_TRUE(Sql("CREATE UNIQUE INDEX one ON records (identity)")); },
         {{Enroll("alice", 2, "carol_3"), 3, {notOurs + " (it holds a view, a trigger or an index)"}},
          {{"delete", "bob"}, 3, {notOurs}}}},
    };
    for (const auto& p : paths) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove_all(db_ + suffix);
        fs::copy_file(pristine, db_);
        p.make();
        const std::string before = p.regular ? zvtest::ReadText(db_) : "";
        for (const Case& c : p.cases) {
            const zvtest::Ran r = Host(c.args, {"/usr/bin/timeout", "20"});
            ExpectAnswers(p.what, c, r);
            EXPECT_EQ(r.out.find("done"), std::string::npos) << p.what << "\n" << r.out;
        }
        if (p.regular) {
            EXPECT_EQ(zvtest::ReadText(db_), before) << p.what;
        }
    }
    // An enrolment makes a database of an empty file.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove_all(db_ + suffix);
    { std::ofstream touched(db_); }
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"carol", 3, false}}));
}

// A log a host left that stopped without closing (killed, or the host of
// the file before a copy was put back) is read by every command, which says
// once that it is there. A reading command leaves file and log byte for byte
// as it found them (identify keeps a match's template update), so removing
// the log still gives the file back as it was; a writing command takes the
// log in for good. A log a running host holds is not mentioned, and a file
// without a log is left without one.
TEST_F(StorageFaults, AStoppedHostsLogIsReadAndLeftAsFound) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    ASSERT_EQ(Host(Enroll("bob", 2, "bob_2")).code, 0);
    ASSERT_EQ(Host(Enroll("carol", 3, "carol_3")).code, 0);
    const std::string copy = (dir_ / "copy.db").string();
    fs::copy_file(db_, copy);
    const std::string wal = db_ + "-wal", shm = db_ + "-shm";
    const std::string note = db_ + ": reading " + wal + ", a log left by a host that ended without closing; if " + db_ +
                             " was put back from a copy, remove " + wal + " and " + shm + " first";
    // A host deletes bob's finger and stops before it folds its log into the
    // file: killed, or still running until `held` is closed.
    const auto deleteBob = [&](int* held) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
        fs::copy_file(copy, db_);
        ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, "DELETE FROM records WHERE sub_factor = 2", held));
    };
    const Case reading[] = {
        {{"list"}, 0, {"alice finger 1 (96", "carol finger 3 (96", "2 enrolled fingers"}},
        {{"check"}, 0, {"alice finger 1: ok", "carol finger 3: ok", "2 records checked, 0 damaged"}},
        {{"verify", "bob", "2", Sample("bob_2", 13)}, 4, {"verify: no one named bob is enrolled"}},
        {{"verify", "carol", "3", Sample("carol_3", 13)}, 0, {"matches carol finger 3"}},
        {{"identify", Sample("alice_1", 13)}, 0, {": alice finger 1", "the updated template was not stored"}},
    };
    for (const Case& c : reading) {
        ASSERT_NO_FATAL_FAILURE(deleteBob(nullptr));
        const std::string file = zvtest::ReadText(db_), log = zvtest::ReadText(wal);
        const zvtest::Ran r = Host(c.args);
        ExpectAnswers("a stopped host's log", c, r);
        EXPECT_EQ(zvtest::Count(r.out, note), 1) << r.out;
        EXPECT_TRUE(zvtest::ReadText(db_) == file) << c.args[0] << ": the file changed";
        EXPECT_TRUE(zvtest::ReadText(wal) == log) << c.args[0] << ": the log changed";
    }
    // Removed as the note says, the log takes nothing with it.
    fs::remove(wal);
    fs::remove(shm);
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{
                            {"alice", 1, false}, {"bob", 2, false}, {"carol", 3, false}}));

    // A writing command says it too, then takes the log in with its change.
    ASSERT_NO_FATAL_FAILURE(deleteBob(nullptr));
    const zvtest::Ran deleted = Host({"delete", "carol"});
    ExpectAnswers("a writer over a stopped host's log", {{"delete", "carol"}, 0, {"delete carol: done"}}, deleted);
    EXPECT_EQ(zvtest::Count(deleted.out, "writing " + wal + ", a log left by a host that ended without closing, into it"),
              1)
        << deleted.out;
    EXPECT_FALSE(fs::exists(wal) || fs::exists(shm));
    EXPECT_EQ(Stored(), (std::multiset<std::tuple<std::string, int, bool>>{{"alice", 1, false}}));

    // The log of a host still at work is no stopped host's.
    int held = -1;
    ASSERT_NO_FATAL_FAILURE(deleteBob(&held));
    const zvtest::Ran live = Host({"list"});
    ::close(held);
    while (::wait(nullptr) > 0) {
    }
    ExpectAnswers("a running host's log", {{"list"}, 0, {"2 enrolled fingers"}}, live);
    EXPECT_EQ(live.out.find("without closing"), std::string::npos) << live.out;

    // Without a log, none is left behind by any reading command.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
    fs::copy_file(copy, db_);
    for (const Case& c : reading) {
        const zvtest::Ran r = Host(c.args);
        EXPECT_EQ(r.out.find("without closing"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(wal) || fs::exists(shm)) << c.args[0];
    }
}

}  // namespace
