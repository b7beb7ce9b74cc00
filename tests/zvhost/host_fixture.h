// What the end-to-end tests of the built zvhost share: a folder of the
// test's own under the temp folder, removed whole after the test, the sample
// captures' paths, and a program started as a child with its output in a
// file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

extern char** environ;

namespace zvtest {

// Built with AddressSanitizer, whose shadow memory takes terabytes of
// address space: no limit on a child's address space leaves it room to start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A child's end: its exit code (-1 when a signal ended it), the signal that
// ended it, and its stdout and stderr together.
struct Ran {
    int code = -1;
    int signal = 0;
    std::string out;
};

inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How many times `part` stands in `text`, not overlapping.
inline int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts a program with these arguments (no shell between; the first is its
// path), TMPDIR set when given; stdout and stderr to `outFile`. The child
// starts with SIGINT, SIGTERM, SIGQUIT and SIGPIPE at their defaults,
// whatever the test runner ignores, and with an address space of at most
// `addressSpace` bytes when that is not 0 (RLIMIT_AS, as `ulimit -v` sets
// it). -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& outFile,
                   const std::string& tmpdir = "", uint64_t addressSpace = 0) {
    std::vector<std::string> args = argv, env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 || tmpdir.empty()) env.emplace_back(*e);
    if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (std::string& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    if (addressSpace != 0) {
        // posix_spawn sets no limit: the child limits itself between fork
        // and exec, with only calls that are safe there.
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_AS, &limit) != 0) return -1;
        limit.rlim_cur = std::min<rlim_t>(rlim_t(addressSpace), limit.rlim_max);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (const int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) ::sigaction(sig, &byDefault, nullptr);
            if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
            ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
            ::_exit(127);
        }
        ::close(out);
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, rawArgs[0], &actions, &attr, rawArgs.data(), rawEnv.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a child from Spawn and reads what it wrote.
inline Ran Finish(pid_t pid, const std::filesystem::path& outFile) {
    Ran r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    r.out = ReadText(outFile);
    return r;
}

// A committed sample capture.
inline std::string Sample(const std::string& finger, int i, const std::string& size = "96x96") {
    return std::string(ZV_SAMPLES_DIR) + "/" + size + "/" + finger + "/" + std::to_string(i) + ".bmp";
}

// Captures `from` to `to` of a sample finger, each after a space, for a
// command line.
inline std::string Samples(const std::string& finger, int from, int to, const std::string& size = "96x96") {
    std::string s;
    for (int i = from; i <= to; ++i) s += " " + Sample(finger, i, size);
    return s;
}

// An FVC-named folder (F_I.bmp) made at `set` of the samples: four fingers,
// eight impressions each.
inline std::filesystem::path MakeSampleSet(const std::filesystem::path& set) {
    std::filesystem::create_directories(set);
    int finger = 101;
    for (const char* name : {"alice_1", "bob_2", "carol_3", "stranger_1"}) {
        for (int i = 1; i <= 8; ++i)
            std::filesystem::copy_file(Sample(name, i),
                                       set / (std::to_string(finger) + "_" + std::to_string(i) + ".bmp"));
        ++finger;
    }
    return set;
}

// Runs SQL straight on the database at path, as damage or an older writer
// would.
inline bool RawSql(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
                    sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(raw);
    return ok;
}

// What hosts built before the seals ran to make a database: the records
// table of version 1, word for word, and the file's stamp.
inline const char* const kVersion1Schema =
    "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS records ( id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " identity BLOB NOT NULL, sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255),"
    " index_vector BLOB NOT NULL, template BLOB NOT NULL, payload BLOB NOT NULL);"
    " PRAGMA application_id=1515606577; PRAGMA user_version=1";

// A database at path in the layout of before the seals (whole blobs, no
// seal, version 1), holding these records as they were written.
inline bool WriteUnsealed(const std::string& path, const std::vector<ZvStoredRecord>& records) {
    if (!RawSql(path, kVersion1Schema)) return false;
    // An empty blob is bound as one, never as NULL (the columns refuse it).
    const auto blob = [](const void* p, size_t n) { return n == 0 ? static_cast<const void*>("") : p; };
    sqlite3* raw = nullptr;
    bool ok = sqlite3_open(path.c_str(), &raw) == SQLITE_OK;
    for (const ZvStoredRecord& r : records) {
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(raw, "INSERT INTO records (identity, sub_factor, index_vector, template, "
                                           "payload) VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr) == SQLITE_OK;
        if (!ok) break;
        const size_t indexBytes = r.indexVector.size() * sizeof(r.indexVector[0]);
        sqlite3_bind_blob(s, 1, &r.identity, sizeof(r.identity), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, r.subFactor);
        sqlite3_bind_blob(s, 3, blob(r.indexVector.data(), indexBytes), int(indexBytes), SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 4, blob(r.templateBlob.data(), r.templateBlob.size()), int(r.templateBlob.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 5, blob(r.payload.data(), r.payload.size()), int(r.payload.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
    }
    sqlite3_close(raw);
    return ok;
}

// Each test gets the folder dir_ = <temp>/zvhost-<kind>-<pid>-<test name>,
// made afresh unless the test wants to see it made by the host, and the
// path db_ of a database in it. After the test the folder is removed whole,
// even where the test took the owner's rights away, and nothing of it may
// be left.
class HostDirTest : public ::testing::Test {
protected:
    explicit HostDirTest(std::string kind, bool make = true) : kind_(std::move(kind)), make_(make) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zvhost-" + kind_ + "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        if (make_) std::filesystem::create_directories(dir_);
        db_ = (dir_ / "records.db").string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
        EXPECT_FALSE(std::filesystem::exists(dir_, ec)) << dir_ << " left behind";
    }

    // RawSql on the test's database.
    bool Sql(const std::string& sql) const { return RawSql(db_, sql); }

    std::filesystem::path dir_;
    std::string db_;  // the test's database, in dir_

private:
    std::string kind_;
    bool make_;
};

// The stored (name, finger) pairs of the database at db, read straight
// from the file; the open checks the file's integrity, and every record
// passes its seal.
inline std::multiset<std::pair<std::string, int>> StoredFingers(const std::string& db) {
    ZvSqliteBackend backend;
    std::string why;
    EXPECT_TRUE(backend.Open(db, ZvDbAccess::ReadOnly, &why)) << why;
    std::vector<std::shared_ptr<const ZvStoredRecord>> all;
    EXPECT_EQ(backend.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all), S_OK) << backend.lastError();
    std::multiset<std::pair<std::string, int>> out;
    for (const auto& r : all) {
        EXPECT_FALSE(backend.SealBroken(*r)) << ZvNameFromIdentity(r->identity);
        out.insert({ZvNameFromIdentity(r->identity), int(r->subFactor)});
    }
    return out;
}

// A writer of the database at db that runs sql and stops before it folds
// its log into the file. With held null it is killed (ends without
// closing) before this returns; otherwise it stays at work, holding the
// log, until *held is closed, and the caller reaps it.
inline void WriterLeavesItsLog(const std::string& db, const std::string& sql, int* held = nullptr) {
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        sqlite3* raw = nullptr;
        const bool ok = sqlite3_open(db.c_str(), &raw) == SQLITE_OK &&
                        sqlite3_exec(raw, ("PRAGMA wal_autocheckpoint=0; " + sql).c_str(), nullptr, nullptr,
                                     nullptr) == SQLITE_OK;
        char c = ok ? 'y' : 'n';
        [[maybe_unused]] const ssize_t said = ::write(ready[1], &c, 1);
        if (held != nullptr) {
            [[maybe_unused]] const ssize_t got = ::read(hold[0], &c, 1);
            sqlite3_close(raw);
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    if (held != nullptr) {
        *held = hold[1];
    } else {
        ::close(hold[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(got, 1);
    ASSERT_EQ(c, 'y');
    ASSERT_GT(std::filesystem::file_size(db + "-wal"), 0u);
}

}  // namespace zvtest
