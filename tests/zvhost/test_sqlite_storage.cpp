#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "host_fixture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

using zvtest::RawSql;
using zvtest::WriteUnsealed;

void RemoveDb(const std::string& path) {
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + s, ec);
}

// Every database the tests made goes at the program's end, with the files
// SQLite keeps beside it, whatever the tests' outcome (not in a forked child).
struct MadeDbs {
    pid_t owner = getpid();
    std::vector<std::string> paths;
    ~MadeDbs() {
        if (getpid() == owner)
            for (const std::string& p : paths) RemoveDb(p);
    }
};
MadeDbs gMade;

std::string TempDb(const char* tag) {
    const auto p = std::filesystem::temp_directory_path() / (std::string("zvhost-test-") + tag + "-" +
                                                            std::to_string(getpid()) + ".db");
    RemoveDb(p.string());
    gMade.paths.push_back(p.string());
    return p.string();
}

// One whole number a query of the file answers; -1 when it answers none.
int64_t RawQuery(const std::string& path, const char* sql) {
    sqlite3* raw = nullptr;
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (sqlite3_open(path.c_str(), &raw) == SQLITE_OK && sqlite3_prepare_v2(raw, sql, -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return v;
}

ZvStoredRecord Record(const std::string& name, uint8_t finger, size_t tplSize, uint32_t seed) {
    ZvStoredRecord r;
    ZvIdentityFromName(name, &r.identity);
    r.subFactor = finger;
    std::mt19937 gen(seed);
    r.templateBlob.resize(tplSize);
    for (auto& b : r.templateBlob) b = uint8_t(gen());
    r.indexVector = {seed, seed + 1};
    r.payload = {1, 2, 3, uint8_t(seed)};
    return r;
}

bool Same(const ZvStoredRecord& a, const ZvStoredRecord& b) {
    return std::memcmp(&a.identity, &b.identity, sizeof(a.identity)) == 0 && a.subFactor == b.subFactor &&
           a.indexVector == b.indexVector && a.templateBlob == b.templateBlob && a.payload == b.payload;
}

TEST(SqliteStorage, RecordsRoundTripByteForByte) {
    const std::string path = TempDb("roundtrip");
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        ASSERT_EQ(db.Insert(Record("alice", 1, 1 << 20, 1)), S_OK);
        ASSERT_EQ(db.Insert(Record("bob", 2, 0, 2)), S_OK);
        ASSERT_EQ(db.Insert(Record("alice", 3, 77, 3)), S_OK);
    }
    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(path, &why)) << why;
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(Same(all[0], Record("alice", 1, 1 << 20, 1)));
    EXPECT_TRUE(Same(all[1], Record("bob", 2, 0, 2)));
    EXPECT_TRUE(Same(all[2], Record("alice", 3, 77, 3)));

    WINBIO_IDENTITY alice{};
    ZvIdentityFromName("alice", &alice);
    ASSERT_EQ(db.Select(&alice, 3, &all), S_OK);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(db.Select(&alice, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(db.Remove(alice, 1), S_OK);
    EXPECT_EQ(db.Remove(alice, 1), WINBIO_E_DATABASE_NO_RESULTS);
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 2u);
    std::filesystem::remove(path);
}

TEST(SqliteStorage, ForeignOrDamagedFilesAreRefused) {
    std::string why;
    const std::string garbage = TempDb("garbage");
    {
        FILE* f = std::fopen(garbage.c_str(), "wb");
        std::fputs("this is not a database, just some text that is long enough", f);
        std::fclose(f);
    }
    ZvSqliteBackend db;
    EXPECT_FALSE(db.Open(garbage, &why));
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;

    const std::string foreign = TempDb("foreign");
    {
        sqlite3* raw = nullptr;
        sqlite3_open(foreign.c_str(), &raw);
        sqlite3_exec(raw, "CREATE TABLE notes(x)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    EXPECT_FALSE(db.Open(foreign, &why));
    EXPECT_NE(why.find("another program"), std::string::npos) << why;

    // A file of ours in its stamp whose records are no plain table, that
    // holds a view, a trigger or an index, or whose records table is defined
    // otherwise than the host defines it (a conflict clause that deletes a
    // finger at an enrolment, a constraint that changes or refuses a row)
    // would run its own statements at a read or a change: it is no database
    // of records, and is left as it is.
    const auto redefined = [](const std::string& columns) {
        return "CREATE TABLE kept AS SELECT * FROM records; DROP TABLE records; CREATE TABLE records (" + columns +
               "); INSERT INTO records SELECT * FROM kept; DROP TABLE kept";
    };
    const std::string id = "id INTEGER PRIMARY KEY AUTOINCREMENT, ";
    const std::string rest = "sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255), index_vector BLOB NOT "
                             "NULL, template BLOB NOT NULL, payload BLOB NOT NULL, template_size INTEGER, seal BLOB";
    const std::string crafted[] = {
        "ALTER TABLE records RENAME TO kept; CREATE VIEW records AS SELECT * FROM kept",
        "CREATE TRIGGER keep BEFORE DELETE ON records BEGIN SELECT RAISE(IGNORE); END",
        "CREATE TABLE log (x); CREATE TRIGGER note AFTER INSERT ON records BEGIN INSERT INTO log VALUES (1); END",
        "CREATE VIEW everyone AS SELECT * FROM records",
        "ALTER TABLE records ADD COLUMN extra BLOB AS (zeroblob(1000000))",
        redefined(id + "identity BLOB NOT NULL, " + rest + ", UNIQUE(identity) ON CONFLICT REPLACE"),
        redefined(id + "identity BLOB NOT NULL UNIQUE ON CONFLICT REPLACE, " + rest),
        redefined("id INTEGER PRIMARY KEY ON CONFLICT REPLACE AUTOINCREMENT, identity BLOB NOT NULL, " + rest),
        redefined(id + "identity BLOB NOT NULL, " + rest + " DEFAULT x'00'"),
        redefined(id + "identity BLOB, " + rest),
        "CREATE UNIQUE INDEX one ON records (identity)",
        "CREATE INDEX fingers ON records (sub_factor)",
        "ALTER TABLE records ADD COLUMN extra BLOB",
    };
    for (const std::string& sql : crafted) {
        const std::string path = TempDb("crafted");
        {
            ZvSqliteBackend ours;
            ASSERT_TRUE(ours.Open(path, &why)) << why;
            ASSERT_EQ(ours.Insert(Record("alice", 1, 100, 1)), S_OK);
        }
        ASSERT_TRUE(RawSql(path, sql)) << sql;
        for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite, ZvDbAccess::Create}) {
            EXPECT_FALSE(db.Open(path, access, &why)) << sql;
            EXPECT_EQ(db.fault(), ZvDbFault::Foreign) << sql;
            EXPECT_NE(why.find(path + " is not a database of records"), std::string::npos) << why;
        }
        EXPECT_EQ(RawQuery(path, "SELECT count(*) FROM records"), 1) << sql;
        RemoveDb(path);
    }

    // Damage the pages of one of ours: the open refuses it.
    const std::string damaged = TempDb("damaged");
    {
        ZvSqliteBackend ours;
        ASSERT_TRUE(ours.Open(damaged, &why)) << why;
        for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(ours.Insert(Record("user" + std::to_string(i), 1, 5000, i)), S_OK);
    }
    int root = 0, pageSize = 0;
    {
        sqlite3* raw = nullptr;  // fold the log into the main file, find the table's first page
        sqlite3_open(damaged.c_str(), &raw);
        sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema "
                                "WHERE name = 'records'", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        root = sqlite3_column_int(s, 0);
        pageSize = sqlite3_column_int(s, 1);
        sqlite3_finalize(s);
        sqlite3_close(raw);
        ASSERT_GT(root, 1);
        FILE* f = std::fopen(damaged.c_str(), "r+b");
        std::fseek(f, long(root - 1) * pageSize + 8, SEEK_SET);
        for (int i = 0; i < 64; ++i) std::fputc(0xA5, f);
        std::fclose(f);
    }
    // A cleanly closed file is not checked whole at every open: the damage
    // is found by the check on demand and by reading, never read as records.
    if (db.Open(damaged, &why)) {
        EXPECT_FALSE(db.CheckIntegrity());
        EXPECT_EQ(db.fault(), ZvDbFault::Damaged);
        EXPECT_NE(db.lastError().find("damaged"), std::string::npos) << db.lastError();
        std::vector<ZvStoredRecord> all;
        EXPECT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), WINBIO_E_DATABASE_CORRUPTED);
        EXPECT_TRUE(all.empty());
    } else {
        EXPECT_EQ(db.fault(), ZvDbFault::Damaged) << why;
    }
    for (const auto& p : {garbage, foreign, damaged}) std::filesystem::remove(p);
}

// The text a query of the file answers; empty when it answers none.
std::string RawText(const std::string& path, const char* sql) {
    sqlite3* raw = nullptr;
    sqlite3_stmt* s = nullptr;
    std::string v;
    if (sqlite3_open(path.c_str(), &raw) == SQLITE_OK && sqlite3_prepare_v2(raw, sql, -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
        v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return v;
}

// One bit flipped anywhere in the records table's definition as the file
// keeps it (a column name's case, the comma between two, a constraint) is
// damage of the file, whether SQLite still reads the definition or not:
// every open refuses it as damaged, saying once to restore a copy (with the
// log and index removed first), so no record is read and none is called
// damaged on its own; nothing is written. Every bit of every byte, in files
// of either layout.
TEST(SqliteStorage, EveryFlippedBitOfTheTableDefinitionIsDamageOfTheFile) {
    const std::vector<ZvStoredRecord> records = {Record("alice", 1, 5000, 1), Record("bob", 2, 300, 2),
                                                 Record("carol", 3, 70, 3)};
    const std::string path = TempDb("flipped");
    for (const bool version1 : {false, true}) {
        RemoveDb(path);
        if (version1) {
            ASSERT_TRUE(WriteUnsealed(path, records));
        } else {
            ZvSqliteBackend db;
            std::string why;
            ASSERT_TRUE(db.Open(path, &why)) << why;
            for (const ZvStoredRecord& r : records) ASSERT_EQ(db.Insert(r), S_OK);
        }
        ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
        const std::string definition = RawText(path, "SELECT sql FROM sqlite_schema WHERE name = 'records'");
        const std::string clean = zvtest::ReadText(path);
        const size_t at = clean.find(definition);
        ASSERT_TRUE(!definition.empty() && at != std::string::npos && clean.find(definition, at + 1) == std::string::npos);
        const auto flip = [&](size_t i, int bits) {
            FILE* f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fseek(f, long(at + i), SEEK_SET);
            std::fputc(clean[at + i] ^ bits, f);
            std::fclose(f);
        };
        const std::string advice = "; " + ZvRestoreAdvice(path);
        int unreadable = 0;  // flips SQLite itself cannot read
        for (size_t i = 0; i < definition.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                flip(i, 1 << bit);
                const std::string what = "byte " + std::to_string(i) + " bit " + std::to_string(bit);
                // A change is tried on a flipped case, the likeliest to read alike.
                for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite}) {
                    if (access == ZvDbAccess::ReadWrite && bit != 5) continue;
                    ZvSqliteBackend db;
                    std::string why;
                    ASSERT_FALSE(db.Open(path, access, &why)) << what;
                    EXPECT_EQ(db.fault(), ZvDbFault::Damaged) << what << ": " << why;
                    EXPECT_EQ(zvtest::Count(why, "damaged"), 1) << what << ": " << why;
                    EXPECT_NE(why.find(advice), std::string::npos) << what << ": " << why;
                    if (access == ZvDbAccess::ReadOnly && why.find("(database disk image is malformed)") != std::string::npos)
                        ++unreadable;
                }
                flip(i, 0);
                ASSERT_TRUE(zvtest::ReadText(path) == clean) << what << ": nothing is written";
            }
        }
        // Both kinds were met: what SQLite refuses and what it reads alike.
        EXPECT_GT(unreadable, 0);
        EXPECT_LT(unreadable, int(definition.size()) * 8);
    }
    RemoveDb(path);
}

// A writer killed at an arbitrary moment leaves every record whole or
// absent: each record's payload carries its template's checksum.
TEST(SqliteStorage, KilledWriterLeavesWholeRecords) {
    const std::string path = TempDb("killed");
    for (int round = 0; round < 3; ++round) {
        // The writer reports its first stored record, so a slow machine
        // still kills it with records behind it and writes under way.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            ZvSqliteBackend db;
            std::string why;
            if (!db.Open(path, &why)) _exit(2);
            for (uint32_t i = 0;; ++i) {
                if (i == 1) {
                    const char one = 1;
                    if (write(ready[1], &one, 1) != 1) _exit(4);
                }
                ZvStoredRecord r = Record("w" + std::to_string(i), 1, 200000, i * 7 + round);
                uint32_t sum = 0;
                for (uint8_t b : r.templateBlob) sum = sum * 31 + b;
                r.payload.assign(reinterpret_cast<uint8_t*>(&sum), reinterpret_cast<uint8_t*>(&sum) + 4);
                if (db.Insert(r) != S_OK) _exit(3);
            }
        }
        close(ready[1]);
        char one = 0;
        ASSERT_EQ(read(ready[0], &one, 1), 1);
        close(ready[0]);
        usleep(30000 + 70000 * round);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped early with " << WEXITSTATUS(status);

        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        std::vector<ZvStoredRecord> all;
        ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        EXPECT_GT(all.size(), 0u);
        for (const ZvStoredRecord& r : all) {
            ASSERT_EQ(r.templateBlob.size(), 200000u);
            uint32_t sum = 0;
            for (uint8_t b : r.templateBlob) sum = sum * 31 + b;
            ASSERT_EQ(r.payload.size(), 4u);
            EXPECT_EQ(std::memcmp(&sum, r.payload.data(), 4), 0);
        }
    }
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s, ec);
}

TEST(SqliteStorage, ReplaceIsOneChangeAndNeverResurrects) {
    const std::string path = TempDb("replace");
    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(path, &why)) << why;
    ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
    ASSERT_EQ(db.Insert(Record("bob", 2, 100, 2)), S_OK);
    // In place of the old record, in its place among the others.
    ASSERT_EQ(db.Replace(Record("alice", 1, 300, 9)), S_OK);
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(all[0], Record("alice", 1, 300, 9)));
    EXPECT_TRUE(Same(all[1], Record("bob", 2, 100, 2)));
    // A finger deleted meanwhile is not brought back.
    EXPECT_EQ(db.Replace(Record("carol", 3, 100, 3)), WINBIO_E_DATABASE_NO_RESULTS);
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 2u);
    // Inside a caller's transaction the changes join it: a rollback drops
    // the replacement, the removal and the insertion alike.
    ASSERT_TRUE(db.Begin());
    ASSERT_EQ(db.Replace(Record("bob", 2, 50, 7)), S_OK);
    WINBIO_IDENTITY alice{};
    ZvIdentityFromName("alice", &alice);
    ASSERT_EQ(db.Remove(alice, 1), S_OK);
    ASSERT_EQ(db.Insert(Record("dave", 4, 10, 4)), S_OK);
    db.Rollback();
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(all[0], Record("alice", 1, 300, 9)));
    EXPECT_TRUE(Same(all[1], Record("bob", 2, 100, 2)));
    db.Close();
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s);
}

// A change runs only on the host's own table: a trigger made after the
// open (the open refuses a file holding one) that would keep deleted rows
// is found under the write lock, the change is refused, and every record
// stays. (A delete is done only when its rows are gone, besides.)
TEST(SqliteStorage, AChangeRunsOnlyOnTheHostsOwnTable) {
    const std::string path = TempDb("kept-rows");
    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(path, &why)) << why;
    ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
    ASSERT_EQ(db.Insert(Record("alice", 1, 100, 2)), S_OK);
    ASSERT_TRUE(RawSql(path, "CREATE TRIGGER keep BEFORE DELETE ON records BEGIN SELECT RAISE(IGNORE); END"));
    WINBIO_IDENTITY alice{};
    ZvIdentityFromName("alice", &alice);
    ZvStoredRecord removed;
    const std::string trigger = ": it holds a view, a trigger or an index";
    EXPECT_EQ(db.Remove(alice, 1), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot delete" + trigger), std::string::npos) << db.lastError();
    EXPECT_EQ(db.RemoveRow(2, &removed), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot delete" + trigger), std::string::npos) << db.lastError();
    EXPECT_EQ(db.Replace(Record("alice", 1, 50, 3)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot update the record" + trigger), std::string::npos) << db.lastError();
    EXPECT_EQ(db.Insert(Record("bob", 2, 50, 4)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_NE(db.lastError().find("cannot store the record" + trigger), std::string::npos) << db.lastError();
    std::vector<ZvStoredRecord> all;
    EXPECT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), WINBIO_E_DATABASE_CORRUPTED);
    EXPECT_NE(db.lastError().find("is not a database of records (it holds a view, a trigger or an index)"),
              std::string::npos)
        << db.lastError();
    db.Close();
    ASSERT_TRUE(RawSql(path, "DROP TRIGGER keep"));
    ASSERT_TRUE(db.Open(path, &why)) << why;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(all[0], Record("alice", 1, 100, 1)));
    EXPECT_TRUE(Same(all[1], Record("alice", 1, 100, 2)));
    db.Close();
    RemoveDb(path);
}

// Records read once are kept, but never past a change: another
// connection's commit and this one's own changes are seen at the next read.
TEST(SqliteStorage, KeptRecordsFollowEveryChange) {
    const std::string path = TempDb("kept");
    ZvSqliteBackend a, b;
    std::string why;
    ASSERT_TRUE(a.Open(path, &why)) << why;
    ASSERT_TRUE(b.Open(path, &why)) << why;
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(a.Insert(Record("alice", 1, 100, 1)), S_OK);
    ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(b.Insert(Record("bob", 2, 100, 2)), S_OK);
    ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(b.Replace(Record("alice", 1, 50, 5)), S_OK);
    ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(all[0], Record("alice", 1, 50, 5)));
    WINBIO_IDENTITY bob{};
    ZvIdentityFromName("bob", &bob);
    ASSERT_EQ(a.Remove(bob, 2), S_OK);
    ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 1u);
    ASSERT_EQ(b.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 1u);

    // A connection's own replacement is followed in what it keeps, also
    // when another connection committed after it last read: what it then
    // answers is what a fresh reader of the file reads.
    auto expectAsFile = [&](const char* when) {
        ZvSqliteBackend fresh;
        std::string reason;
        ASSERT_TRUE(fresh.Open(path, &reason)) << reason;
        std::vector<ZvStoredRecord> kept, file;
        ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &kept), S_OK) << when;
        ASSERT_EQ(fresh.Select(nullptr, WINBIO_SUBTYPE_ANY, &file), S_OK) << when;
        ASSERT_EQ(kept.size(), file.size()) << when;
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(Same(kept[i], file[i])) << when << " " << i;
    };
    ASSERT_EQ(a.Insert(Record("carol", 3, 60, 7)), S_OK);
    ASSERT_EQ(a.Insert(Record("alice", 1, 70, 8)), S_OK);  // a second record of alice's finger
    ASSERT_EQ(a.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(a.Replace(Record("alice", 1, 40, 9)), S_OK);
    expectAsFile("own replacement");
    ASSERT_EQ(b.Insert(Record("dave", 4, 30, 3)), S_OK);
    ASSERT_EQ(a.Replace(Record("carol", 3, 20, 4)), S_OK);
    expectAsFile("own replacement after another's commit");
    ASSERT_EQ(a.Begin(), true);
    ASSERT_EQ(a.Replace(Record("carol", 3, 10, 6)), S_OK);
    a.Rollback();
    expectAsFile("replacement rolled back");
    a.Close();
    b.Close();
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s);
}

TEST(SqliteStorage, AccessModes) {
    const std::string path = TempDb("access");
    ZvSqliteBackend db;
    std::string why;
    // Reading and changing commands never create a file, nor make a
    // database of one that is not yet one: an empty file (which an
    // enrolment takes for its new database), or one shorter than a
    // database's header (which SQLite would take for an empty one).
    for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite}) {
        EXPECT_FALSE(db.Open(path, access, &why));
        EXPECT_EQ(db.fault(), ZvDbFault::Missing);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    for (const std::string content : {"", "x", "SQLite format 3"}) {
        for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite, ZvDbAccess::Create}) {
            if (content.empty() && access == ZvDbAccess::Create) continue;
            std::ofstream(path, std::ios::binary) << content;
            EXPECT_FALSE(db.Open(path, access, &why)) << content;
            EXPECT_EQ(db.fault(), ZvDbFault::Foreign) << content;
            EXPECT_NE(why.find(content.empty() ? "is empty, not yet a database (enroll makes it one)"
                                               : "is not a database of records"),
                      std::string::npos)
                << why;
            EXPECT_EQ(zvtest::ReadText(path), content);
            RemoveDb(path);
        }
    }
    std::ofstream(path, std::ios::binary).flush();
    ASSERT_TRUE(db.Open(path, ZvDbAccess::Create, &why)) << why;
    db.Close();
    RemoveDb(path);
    ASSERT_TRUE(db.Open(path, ZvDbAccess::Create, &why)) << why;
    ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
    db.Close();
    // Read-only: records are read, every change is a write error.
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
    EXPECT_TRUE(db.readOnly());
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 1u);
    const int failures = db.writeFailures();
    EXPECT_EQ(db.Insert(Record("bob", 2, 100, 2)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(db.Replace(Record("alice", 1, 10, 5)), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(db.fault(), ZvDbFault::ReadOnly);
    EXPECT_EQ(db.writeFailures(), failures + 2);
    db.Close();
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s);
}

// The database at path as the text a dump of it gives (sqlite3's .dump,
// Python's iterdump): each table's definition as the file keeps it, each row
// as its values' literals, the sequence of ids. The header's stamps are no
// part of it.
std::string DumpText(const std::string& path) {
    sqlite3* raw = nullptr;
    std::string text = "BEGIN TRANSACTION;\n";
    const auto lines = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &s, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(s) == SQLITE_ROW) text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + ";\n";
        return sqlite3_finalize(s) == SQLITE_OK;
    };
    const bool ok =
        sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
        lines("SELECT sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'") &&
        lines("SELECT 'INSERT INTO \"records\" VALUES(' || quote(id) || ',' || quote(identity) || ',' ||"
              " quote(sub_factor) || ',' || quote(index_vector) || ',' || quote(template) || ',' || quote(payload) ||"
              " ',' || quote(template_size) || ',' || quote(seal) || ')' FROM records ORDER BY id") &&
        lines("SELECT 'DELETE FROM sqlite_sequence'") &&
        lines("SELECT 'INSERT INTO sqlite_sequence VALUES(' || quote(name) || ',' || quote(seq) || ')'"
              " FROM sqlite_sequence");
    sqlite3_close(raw);
    return ok ? text + "COMMIT;\n" : "";
}

// A copy made as text keeps every row and the records table's definition
// but not the header's two stamps: it is read as the host's own, left as it
// is by reading and by a change that changes nothing, and the first change
// sets the stamps back, leaving none of
// a deleted finger's template in the file (whose pages are not vacuumed).
// Only both stamps missing is such a copy, and only when its schema is the
// records table alone and every row has its seal.
TEST(SqliteStorage, ACopyMadeAsTextIsReadAndGetsItsStampsBack) {
    const std::string ours = TempDb("dumped"), copy = TempDb("textcopy");
    const ZvStoredRecord records[] = {Record("alice", 1, 30000, 1), Record("bob", 2, 30000, 2),
                                      Record("carol", 3, 30000, 3)};
    std::string why;
    {
        ZvSqliteBackend db;
        ASSERT_TRUE(db.Open(ours, &why)) << why;
        for (const ZvStoredRecord& r : records) ASSERT_EQ(db.Insert(r), S_OK);
    }
    const std::string text = DumpText(ours);
    ASSERT_FALSE(text.empty());
    const auto makeCopy = [&](const std::string& change) {
        RemoveDb(copy);
        ASSERT_TRUE(RawSql(copy, text + change)) << change;
    };
    ZvSqliteBackend db;
    const struct {
        const char* what;
        std::string change;
    } others[] = {
        {"a version stamp", "PRAGMA user_version=2"},
        {"another version", "PRAGMA user_version=3"},
        {"another program's stamp", "PRAGMA application_id=7"},
        {"a table more", "CREATE TABLE notes (x)"},
        {"a row without its seal", "UPDATE records SET seal = NULL WHERE id = 2"},
    };
    for (const auto& o : others) {
        ASSERT_NO_FATAL_FAILURE(makeCopy(o.change));
        const std::string before = zvtest::ReadText(copy);
        for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite}) {
            EXPECT_FALSE(db.Open(copy, access, &why)) << o.what;
            EXPECT_EQ(db.fault(), ZvDbFault::Foreign) << o.what;
            EXPECT_NE(why.find("is a database of another program or version"), std::string::npos) << why;
            EXPECT_TRUE(zvtest::ReadText(copy) == before) << o.what;
        }
        EXPECT_EQ(RawQuery(copy, "SELECT count(*) FROM records"), 3) << o.what;
    }

    ASSERT_NO_FATAL_FAILURE(makeCopy(""));
    ASSERT_EQ(RawQuery(copy, "PRAGMA application_id"), 0);
    ASSERT_EQ(RawQuery(copy, "PRAGMA user_version"), 0);
    const std::string before = zvtest::ReadText(copy);
    std::vector<ZvStoredRecord> all;
    ASSERT_TRUE(db.Open(copy, ZvDbAccess::ReadOnly, &why)) << why;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << db.lastError();
    db.Close();
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(Same(all[i], records[i])) << i;
    EXPECT_TRUE(zvtest::ReadText(copy) == before) << "reading changed the file";

    // A change that finds nothing to change leaves the copy as found: no
    // stamps, its own journal, no log beside it.
    ASSERT_TRUE(db.Open(copy, ZvDbAccess::ReadWrite, &why)) << why;
    WINBIO_IDENTITY nobody{};
    ZvIdentityFromName("nobody", &nobody);
    EXPECT_EQ(db.Remove(nobody, WINBIO_SUBTYPE_ANY), WINBIO_E_DATABASE_NO_RESULTS);
    db.Close();
    EXPECT_TRUE(zvtest::ReadText(copy) == before) << "a delete of no one changed the file";
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal") || std::filesystem::exists(copy + "-shm"));

    ASSERT_TRUE(db.Open(copy, ZvDbAccess::ReadWrite, &why)) << why;
    WINBIO_IDENTITY bob{};
    ZvIdentityFromName("bob", &bob);
    ASSERT_EQ(db.Remove(bob, 2), S_OK) << db.lastError();
    db.Close();
    EXPECT_EQ(RawQuery(copy, "PRAGMA application_id"), 1515606577);
    EXPECT_EQ(RawQuery(copy, "PRAGMA user_version"), 2);
    const std::string file = zvtest::ReadText(copy);
    const std::vector<uint8_t>& gone = records[1].templateBlob;
    for (size_t at = 0; at + 32 <= gone.size(); at += 1000)
        ASSERT_EQ(file.find(std::string(gone.begin() + long(at), gone.begin() + long(at) + 32)), std::string::npos)
            << "bob's template at byte " << at << " is still in the file";
    ASSERT_TRUE(db.Open(copy, ZvDbAccess::ReadOnly, &why)) << why;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << db.lastError();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(all[0], records[0]));
    EXPECT_TRUE(Same(all[1], records[2]));
}

// A template blob is kept without its runs of zeros and given back byte for
// byte, whatever the pattern of zeros and its size.
TEST(SqliteStorage, TemplateBlobsComeBackWhole) {
    const std::string path = TempDb("blobs");
    std::vector<std::vector<uint8_t>> blobs;
    blobs.push_back(std::vector<uint8_t>(1 << 20, 0));                  // all zeros
    blobs.push_back({0, 0, 0, 7});                                       // ends on a byte
    blobs.push_back({9});
    std::vector<uint8_t> adapterLike(1 << 20, 0);                        // 8-byte header, data, zeros
    std::mt19937 gen(5);
    adapterLike[0] = 121;
    for (size_t i = 8; i < 300000; ++i) adapterLike[i] = (gen() % 3 == 0) ? uint8_t(gen()) : 0;
    for (size_t i = 100000; i < 140000; ++i) adapterLike[i] = 0;        // a long run inside
    blobs.push_back(adapterLike);
    for (size_t run : {15u, 16u, 17u}) {                                 // runs around the cut length
        std::vector<uint8_t> b;
        for (int k = 0; k < 50; ++k) {
            b.push_back(uint8_t(k + 1));
            b.insert(b.end(), run, 0);
        }
        b.push_back(1);
        blobs.push_back(b);
        b.insert(b.begin(), run, 0);
        blobs.push_back(b);
    }
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        for (size_t i = 0; i < blobs.size(); ++i) {
            ZvStoredRecord r = Record("u" + std::to_string(i), 1, 0, uint32_t(i));
            r.templateBlob = blobs[i];
            ASSERT_EQ(db.Insert(r), S_OK);
        }
    }
    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) EXPECT_TRUE(all[i].templateBlob == blobs[i]) << i;
    db.Close();
    // Zeros take no room: the adapter-like blob is stored in its written
    // bytes less the long run inside them, the empty one in none.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT length(template) FROM records ORDER BY id", -1, &s, nullptr), SQLITE_OK);
    std::vector<int> stored;
    while (sqlite3_step(s) == SQLITE_ROW) stored.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    ASSERT_EQ(stored.size(), blobs.size());
    EXPECT_EQ(stored[0], 0);
    EXPECT_LT(stored[3], 300000 - 40000 + 64);
    RemoveDb(path);
}

// One changed bit in any field of a stored record (its identity, finger,
// index, template, template size, payload or seal) makes it a damaged
// record: handed out under what it holds, without a template, so the engine
// reports it as damaged; the other records are read as they are. So does a
// field of the wrong size (an identity of no identity's size is handed out
// empty), in a file of before the seals too.
TEST(SqliteStorage, EveryFieldIsSealed) {
    const struct {
        const char* field;
        const char* sql;
        bool unsealedToo = false;  // damage in a file of before the seals too
        const char* name = nullptr;  // as it reads when not carol (or Carol)
    } cases[] = {
        {"identity", "UPDATE records SET identity = CAST(replace(identity, 'carol', 'Carol') AS BLOB) WHERE id = 2"},
        {"finger", "UPDATE records SET sub_factor = 7 WHERE id = 2"},
        {"index", "UPDATE records SET index_vector = x'0100000002000000' WHERE id = 2"},
        {"template", "UPDATE records SET template = CAST(substr(template, 1, 20) || x'55' || substr(template, 22) AS "
                     "BLOB) WHERE id = 2"},
        {"template size", "UPDATE records SET template_size = template_size - 1 WHERE id = 2"},
        {"payload", "UPDATE records SET payload = x'01020304' WHERE id = 2"},
        {"seal", "UPDATE records SET seal = x'0000000000000000' WHERE id = 2"},
        {"seal lost", "UPDATE records SET seal = NULL WHERE id = 2"},
        {"template size lost", "UPDATE records SET template_size = NULL WHERE id = 2"},
        {"huge template size", "UPDATE records SET template_size = 9000000000000 WHERE id = 2"},
        {"identity a byte short", "UPDATE records SET identity = substr(identity, 1, 75) WHERE id = 2", true, "?"},
        {"index of no whole entry", "UPDATE records SET index_vector = x'010203' WHERE id = 2", true},
        // What one flipped bit of its type leaves of an empty index.
        {"index a number", "UPDATE records SET index_vector = 0 WHERE id = 2", true},
    };
    for (const auto& c : cases) {
        for (const bool unsealed : {false, true}) {
            if (unsealed && !c.unsealedToo) continue;
            const std::string what = std::string(c.field) + (unsealed ? ", before the seals" : "");
            const std::string path = TempDb("sealed");
            if (unsealed) {
                ASSERT_TRUE(WriteUnsealed(path, {Record("alice", 1, 5000, 1), Record("carol", 3, 5000, 2)}));
            } else {
                ZvSqliteBackend db;
                std::string why;
                ASSERT_TRUE(db.Open(path, &why)) << why;
                ASSERT_EQ(db.Insert(Record("alice", 1, 5000, 1)), S_OK);
                ASSERT_EQ(db.Insert(Record("carol", 3, 5000, 2)), S_OK);
            }
            ASSERT_TRUE(RawSql(path, c.sql)) << what;
            ZvSqliteBackend db;
            std::string why;
            ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
            std::vector<std::shared_ptr<const ZvStoredRecord>> all;
            ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << what << ": " << db.lastError();
            ASSERT_EQ(all.size(), 2u) << what;
            EXPECT_TRUE(Same(*all[0], Record("alice", 1, 5000, 1))) << what;
            EXPECT_FALSE(db.SealBroken(*all[0])) << what;
            EXPECT_TRUE(db.SealBroken(*all[1])) << what;
            EXPECT_TRUE(all[1]->templateBlob.empty()) << what;
            EXPECT_EQ(db.RowOf(*all[1]), 2) << what;
            EXPECT_EQ(all[1]->subFactor, std::string(c.field) == "finger" ? 7 : 3) << what;
            const std::string name = ZvNameFromIdentity(all[1]->identity);
            if (c.name != nullptr)
                EXPECT_EQ(name, c.name) << what;
            else
                EXPECT_TRUE(name == "carol" || name == "Carol") << what;
            db.Close();
            RemoveDb(path);
        }
    }
}


// A database of before is read as it is, also where the user may only read
// it; its first write gives it the new columns and seals every record in the
// same transaction, so a record it did not write is checked too.
TEST(SqliteStorage, AnUnsealedDatabaseIsReadAsItIs) {
    const std::string path = TempDb("unsealed");
    ASSERT_TRUE(WriteUnsealed(path, {Record("alice", 1, 1 << 20, 1), Record("bob", 2, 0, 2)}));
    const auto version = [&] { return RawQuery(path, "PRAGMA user_version"); };
    ZvSqliteBackend db;
    std::string why;
    for (ZvDbAccess access : {ZvDbAccess::ReadOnly, ZvDbAccess::ReadWrite}) {
        ASSERT_TRUE(db.Open(path, access, &why)) << why;
        std::vector<std::shared_ptr<const ZvStoredRecord>> all;
        ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_TRUE(Same(*all[0], Record("alice", 1, 1 << 20, 1)));
        EXPECT_TRUE(Same(*all[1], Record("bob", 2, 0, 2)));
        EXPECT_FALSE(db.SealBroken(*all[0]) || db.SealBroken(*all[1]));
        db.Close();
        EXPECT_EQ(version(), 1) << "opening alone changes nothing";
    }
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadWrite, &why)) << why;
    ASSERT_EQ(db.Replace(Record("bob", 2, 300, 9)), S_OK);
    db.Close();
    EXPECT_EQ(version(), 2);
    // Both records are sealed now: a changed finger is damage, in bob's
    // rewritten record as in alice's, untouched by the write.
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
    std::vector<std::shared_ptr<const ZvStoredRecord>> all;
    ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(Same(*all[0], Record("alice", 1, 1 << 20, 1)));
    EXPECT_FALSE(db.SealBroken(*all[0]) || db.SealBroken(*all[1]));
    db.Close();
    ASSERT_TRUE(RawSql(path, "UPDATE records SET sub_factor = 7 WHERE sub_factor = 2;"
                              " UPDATE records SET sub_factor = 8 WHERE sub_factor = 1"));
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
    ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(db.SealBroken(*all[0]));
    EXPECT_TRUE(db.SealBroken(*all[1]));
    db.Close();
    RemoveDb(path);
}

// The template check of these tests: a blob starting 0xEE is damaged.
bool TestTemplateWhole(const uint8_t* blob, size_t size) { return size > 0 && blob[0] != 0xEE; }

// The write that upgrades a database of before seals, in its transaction,
// every record but those already damaged: a template the check refuses (left
// to the engine to report) or one larger than a template can be (reported
// by the reading). A file of version 2 left with records unsealed by a build
// that sealed only what it wrote has them sealed at its next write.
TEST(SqliteStorage, TheUpgradeSealsEveryWholeRecord) {
    ZvStoredRecord refused = Record("bob", 2, 5000, 2), oversized = Record("carol", 3, kZvMaxTemplateBytes + 1, 3);
    refused.templateBlob[0] = 0xEE;
    std::vector<ZvStoredRecord> before = {Record("alice", 1, 1 << 20, 1), refused, oversized, Record("dave", 4, 100, 4)};
    for (ZvStoredRecord& r : before)
        if (r.templateBlob[0] == 0xEE && &r != &before[1]) r.templateBlob[0] = 1;
    for (const bool leftByAnOlderBuild : {false, true}) {
        const std::string path = TempDb("upgrade");
        ASSERT_TRUE(WriteUnsealed(path, before));
        // What a build that sealed only its own write left: version 2, the
        // new columns, the old records unsealed.
        if (leftByAnOlderBuild) {
            ASSERT_TRUE(RawSql(path, "ALTER TABLE records ADD COLUMN template_size INTEGER;"
                                      " ALTER TABLE records ADD COLUMN seal BLOB; PRAGMA user_version=2"));
        }
        ZvSqliteBackend db;
        std::string why;
        db.SetTemplateCheck(TestTemplateWhole);
        ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadWrite, &why)) << why;
        ASSERT_EQ(db.Insert(Record("erin", 5, 300, 5)), S_OK);
        db.Close();
        EXPECT_EQ(RawQuery(path, "PRAGMA user_version"), 2);
        EXPECT_EQ(RawQuery(path, "SELECT count(*) FROM records WHERE seal IS NULL AND sub_factor IN (2, 3)"), 2);
        EXPECT_EQ(RawQuery(path, "SELECT count(seal) FROM records"), 3);
        // A flipped finger in a record the write did not touch is damage.
        ASSERT_TRUE(RawSql(path, "UPDATE records SET sub_factor = 9 WHERE sub_factor = 4"));
        ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
        std::vector<std::shared_ptr<const ZvStoredRecord>> all;
        ASSERT_EQ(db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        ASSERT_EQ(all.size(), 5u);
        EXPECT_TRUE(Same(*all[0], before[0]) && !db.SealBroken(*all[0])) << leftByAnOlderBuild;
        EXPECT_TRUE(Same(*all[1], refused) && !db.SealBroken(*all[1])) << "the engine reports it";
        EXPECT_TRUE(db.SealBroken(*all[2]) && all[2]->templateBlob.empty()) << "larger than a template";
        EXPECT_TRUE(db.SealBroken(*all[3])) << "dave's finger flipped";
        EXPECT_TRUE(Same(*all[4], Record("erin", 5, 300, 5)) && !db.SealBroken(*all[4]));
        db.Close();
        RemoveDb(path);
    }
}

// A fault seam: the default file layer of SQLite, except that while armed
// the opening of a log file fails with a chosen system error.
sqlite3_vfs* gRealVfs = nullptr;
int gInjectedErrno = 0;

int FaultyOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    const std::string n = name ? name : "";
    if (gInjectedErrno != 0 && n.size() > 4 && n.compare(n.size() - 4, 4, "-wal") == 0) return SQLITE_CANTOPEN;
    return gRealVfs->xOpen(gRealVfs, name, file, flags, outFlags);
}

int FaultyLastError(sqlite3_vfs*, int, char*) { return gInjectedErrno != 0 ? gInjectedErrno : errno; }

// Only a file whose content is no database is called "not a database of
// records": a good file that cannot be opened for a reason of the system
// (a full disk, a read-only mount, a folder the user may not write, a
// failing disk) is named with that reason and its path.
TEST(SqliteStorage, OpenFailuresNameTheirCause) {
    const struct {
        int rc, sysErrno;
        const char* cause;
    } causes[] = {
        {SQLITE_IOERR_SHMSIZE, ENOSPC, "disk full"},
        {SQLITE_FULL, 0, "disk full"},
        {SQLITE_CANTOPEN, EROFS, "read-only file system"},
        {SQLITE_READONLY_CANTINIT, EROFS, "read-only file system"},
        {SQLITE_CANTOPEN, EACCES, "permission denied"},
        {SQLITE_PERM, 0, "permission denied"},
        {SQLITE_IOERR_READ, EIO, "I/O error"},
        {SQLITE_IOERR_FSYNC, 0, "I/O error"},
        {SQLITE_READONLY, 0, "read-only"},
    };
    for (const auto& c : causes) EXPECT_EQ(ZvDbCause(c.rc, c.sysErrno).rfind(c.cause, 0), 0u) << c.cause;

    const std::string path = TempDb("cause");
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
    }
    const std::string fresh = TempDb("cause-new");
    gRealVfs = sqlite3_vfs_find(nullptr);
    ASSERT_NE(gRealVfs, nullptr);
    sqlite3_vfs faulty = *gRealVfs;
    faulty.zName = "zvhost-test-faulty";
    faulty.xOpen = FaultyOpen;
    faulty.xGetLastError = FaultyLastError;
    ASSERT_EQ(sqlite3_vfs_register(&faulty, 1), SQLITE_OK);
    for (const auto& [sysErrno, cause] : {std::pair{ENOSPC, "disk full"}, std::pair{EROFS, "read-only file system"},
                                          std::pair{EACCES, "permission denied"}, std::pair{EIO, "I/O error"}}) {
        for (const auto& [file, access] : {std::pair{path, ZvDbAccess::ReadWrite}, std::pair{fresh, ZvDbAccess::Create}}) {
            gInjectedErrno = sysErrno;
            ZvSqliteBackend db;
            std::string why;
            EXPECT_FALSE(db.Open(file, access, &why)) << cause;
            gInjectedErrno = 0;
            EXPECT_NE(why.find(file + ": cannot open the database: " + cause), std::string::npos) << why;
            EXPECT_EQ(why.find("not a database"), std::string::npos) << why;
            EXPECT_NE(db.fault(), ZvDbFault::Foreign) << why;
        }
    }
    sqlite3_vfs_register(gRealVfs, 1);
    sqlite3_vfs_unregister(&faulty);
    // The intact file opens as before.
    ZvSqliteBackend db;
    std::string why;
    ASSERT_TRUE(db.Open(path, ZvDbAccess::ReadWrite, &why)) << why;
    std::vector<ZvStoredRecord> all;
    ASSERT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
    EXPECT_EQ(all.size(), 1u);
    db.Close();
    RemoveDb(path);
    RemoveDb(fresh);

    // A new file's folder that cannot be, and a path longer than SQLite
    // takes, are named as what they are, not as a permission.
    const std::filesystem::path top = TempDb("cause-folder");
    std::filesystem::create_directories(top);
    std::ofstream(top / "file") << "x";
    std::filesystem::path deep = top;
    while (deep.string().size() < 600) deep /= std::string(100, 'd');
    std::filesystem::create_directories(deep);
    const struct {
        std::string path, says;
    } folders[] = {
        {(top / "file" / "zorva" / "records.db").string(),
         ": cannot make its folder: " + (top / "file").string() + ": not a folder"},
        {(deep / "records.db").string(), ": cannot open the database: its full path is longer than the 511 bytes SQLite takes"},
    };
    for (const auto& f : folders) {
        ZvSqliteBackend fails;
        EXPECT_FALSE(fails.Open(f.path, ZvDbAccess::Create, &why)) << f.path;
        EXPECT_NE(why.find(f.says), std::string::npos) << why;
        EXPECT_EQ(why.find("permission denied"), std::string::npos) << why;
    }
    std::filesystem::remove_all(top);
}

// The file a refused first enrolment made goes only when it holds no record
// and no host has it open. A host opening it while it is being removed
// waits, then stores into the file the path names; none stores into a file
// gone from its path.
TEST(SqliteStorage, AnEmptyFileGoesOnlyWhenNoHostHoldsIt) {
    const std::string path = TempDb("remove");
    std::string why;
    const auto makeEmpty = [&] {
        RemoveDb(path);
        ZvSqliteBackend db;
        EXPECT_TRUE(db.Open(path, &why)) << why;
    };
    const auto stored = [&] {
        ZvSqliteBackend db;
        std::vector<ZvStoredRecord> all;
        EXPECT_TRUE(db.Open(path, ZvDbAccess::ReadOnly, &why)) << why;
        EXPECT_EQ(db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK);
        return all.size();
    };

    makeEmpty();
    EXPECT_TRUE(ZvRemoveEmptyDatabase(path));
    for (const char* beside : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(path + beside)) << beside;

    makeEmpty();
    {
        ZvSqliteBackend db;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
    }
    EXPECT_FALSE(ZvRemoveEmptyDatabase(path));
    EXPECT_EQ(stored(), 1u);

    // Open in another host, which has written nothing yet.
    makeEmpty();
    {
        ZvSqliteBackend other;
        ASSERT_TRUE(other.Open(path, &why)) << why;
        EXPECT_FALSE(ZvRemoveEmptyDatabase(path));
        EXPECT_EQ(other.Insert(Record("bob", 2, 100, 2)), S_OK);
    }
    EXPECT_EQ(stored(), 1u);

    // Opened while the file is removed under the lock the remover holds.
    makeEmpty();
    {
        const int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        ZvSqliteBackend late;
        bool opened = false;
        std::thread opener([&] { opened = late.Open(path, &why); });
        // Time for the opener to reach the lock; later, it opens the new file
        // the path names all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RemoveDb(path);
        ::close(lock);
        opener.join();
        ASSERT_TRUE(opened) << why;
        EXPECT_EQ(late.Insert(Record("carol", 3, 100, 3)), S_OK);
    }
    EXPECT_EQ(stored(), 1u);

    // Removed by another program while a host has it: nothing is stored.
    makeEmpty();
    {
        ZvSqliteBackend db;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        RemoveDb(path);
        EXPECT_EQ(db.Insert(Record("dave", 4, 100, 4)), WINBIO_E_DATABASE_WRITE_ERROR);
        EXPECT_NE(db.lastError().find("removed or replaced while in use"), std::string::npos) << db.lastError();
        EXPECT_FALSE(db.Begin());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    RemoveDb(path);
}

TEST(HostText, FileTextIsPrintedSafely) {
    EXPECT_EQ(ZvPrintable("alice"), "alice");
    EXPECT_EQ(ZvPrintable(std::string("a\x00" "b\xff" "\n", 5)), "a\\x00b\\xFF\\x0A");
}

TEST(HostIdentity, NamesRoundTripWithinTheRecord) {
    WINBIO_IDENTITY id{};
    ASSERT_TRUE(ZvIdentityFromName("alice", &id));
    EXPECT_EQ(ZvNameFromIdentity(id), "alice");
    EXPECT_FALSE(ZvIdentityFromName("", &id));
    EXPECT_FALSE(ZvIdentityFromName(std::string(69, 'x'), &id));
    EXPECT_TRUE(ZvIdentityFromName(std::string(68, 'x'), &id));
}

}  // namespace

namespace {

// A file system where open-file-description locks fail while flock and
// SQLite's own locks work.
int NoOfdLocks(int, int, struct flock*) {
    errno = EINVAL;
    return -1;
}

}  // namespace

// Where the file system has no open-file-description locks, a log left by a
// host that ended without closing is read by a reading command and taken in
// by a writer, without a wait for keepers no lock can show.
TEST(SqliteStorage, ALeftLogIsUsedWhereTheFileSystemHasNoRecordLocks) {
    const std::string path = TempDb("noofd");
    {
        ZvSqliteBackend db;
        std::string why;
        ASSERT_TRUE(db.Open(path, &why)) << why;
        ASSERT_EQ(db.Insert(Record("alice", 1, 100, 1)), S_OK);
        ASSERT_EQ(db.Insert(Record("bob", 2, 100, 2)), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(path, "DELETE FROM records WHERE sub_factor = 2"));
    ZvSetOfdCall(NoOfdLocks);
    ZvSqliteBackend reader;
    std::string why;
    std::vector<ZvStoredRecord> all;
    ZvWaitBudget budget(std::chrono::milliseconds(2000));
    EXPECT_TRUE(reader.Open(path, ZvDbAccess::ReadOnly, &why, &budget)) << why;
    EXPECT_EQ(reader.Select(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << reader.lastError();
    EXPECT_EQ(all.size(), 1u);
    reader.Close();
    ZvSqliteBackend writer;
    EXPECT_TRUE(writer.Open(path, ZvDbAccess::ReadWrite, &why, &budget)) << why;
    EXPECT_FALSE(budget.spent()) << "waited for a keeper no lock shows";
    EXPECT_EQ(writer.Insert(Record("carol", 3, 100, 3)), S_OK) << writer.lastError();
    writer.Close();
    ZvSetOfdCall(nullptr);
    EXPECT_EQ(RawQuery(path, "SELECT count(*) FROM records"), 2);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}
