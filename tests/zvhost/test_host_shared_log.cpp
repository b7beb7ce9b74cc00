// One database under several commands at once and several users, end to
// end with the built zvhost: a log left beside the file by a host that
// ended without closing stays as found while only reading commands run,
// however many and in whatever order they end; a writer waits for them and
// then takes it in; a file refused is left as found; a host closing
// meanwhile leaves no log behind; a paused holder is waited for once; a
// user who may not write the file leaves nothing beside it and is told
// what blocks a change before any capture is read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Sample;

// What a process needs to run the host as another user: none when it is
// not root (the user is another already), setpriv when it is.
std::vector<std::string> AsUser(uid_t uid) {
    const std::string id = std::to_string(uid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

bool CanSwitchUser() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

// What is at a path: its bytes, or that nothing is.
std::string Content(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) ? "bytes:" + zvtest::ReadText(path) : "absent";
}

// Waits until `seen` holds, looking every `every` (none: without a pause,
// for a state that lasts a few milliseconds), at most `cap`.
bool WaitUntil(const std::function<bool()>& seen, std::chrono::microseconds every = std::chrono::milliseconds(1),
               std::chrono::seconds cap = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + cap;
    while (!seen()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Whether a host holds its turn on the log at path (flock, exclusive).
bool TurnHeld(const std::string& log) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of it at once when it was free
    return held;
}

// Whether process pid has the file at path open.
bool HasOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link;
        if (fs::read_symlink(fd.path(), link) == path) return true;
    }
    return false;
}

// Whether a connection is in a read transaction on the database whose index
// is at shm: it holds one of SQLite's read-mark bytes (123 to 127) shared.
// (Setting the index up, a connection holds them exclusively, and every
// writer waits for it.)
bool ReadingShown(const std::string& shm) {
    const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool reading = false;
    for (off_t b = 123; b <= 127 && !reading; ++b) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = b;
        probe.l_len = 1;
        reading = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
    }
    ::close(fd);
    return reading;
}

// A descriptor of the log at path while it holds changes (-1: none); with
// `fd`, whether fd is still that log.
int LiveLog(const std::string& path, int fd = -1) {
    const int at = fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat byFd {}, byPath {};
    const bool live = at >= 0 && ::fstat(at, &byFd) == 0 && byFd.st_size > 0 && ::stat(path.c_str(), &byPath) == 0 &&
                      byFd.st_ino == byPath.st_ino;
    if (!live && at >= 0 && fd < 0) ::close(at);
    return live ? at : -1;
}

// Whether process pid has ended (a zombie not yet waited for, or gone).
bool Ended(pid_t pid) {
    const std::string stat = zvtest::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Whether some process holds a lock on `len` bytes of the file at path from
// `start` (an open-file-description probe sees every kind).
bool LockShown(const std::string& path, off_t start, off_t len = 1) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = len;
    const bool shown = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return shown;
}

// A process that reads the database as a reading command does, and keeps
// it open until it is told to end.
struct Keeper {
    pid_t pid = -1;
    int hold = -1;
};

Keeper StartKeeper(const std::string& db) {
    Keeper k;
    int ready[2], hold[2];
    // Not passed on to the hosts the test starts, which would keep the
    // keeper from ever seeing it told to end.
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    k.pid = ::fork();
    if (k.pid == 0) {
        // Only its own ends: another keeper's end held here would keep
        // that keeper from seeing it told to end.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1] && fd != hold[0]) ::close(fd);
        bool ok = false;
        {
            ZvSqliteBackend reader;
            std::string why;
            std::vector<std::shared_ptr<const ZvStoredRecord>> all;
            ok = reader.Open(db, ZvDbAccess::ReadOnly, &why) &&
                 reader.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all) == S_OK;
            char c = ok ? 'y' : 'n';
            [[maybe_unused]] const ssize_t said = ::write(ready[1], &c, 1);
            [[maybe_unused]] const ssize_t got = ::read(hold[0], &c, 1);
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    k.hold = hold[1];
    return k;
}

void EndKeeper(Keeper& k) {
    ::close(k.hold);
    int status = 0;
    ASSERT_EQ(::waitpid(k.pid, &status, 0), k.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class SharedLog : public zvtest::HostDirTest {
protected:
    SharedLog() : HostDirTest("shared") {}

    void SetUp() override {
        HostDirTest::SetUp();
        copy_ = (dir_ / "copy.db").string();
        for (const auto& [name, finger, sample] : {std::tuple{"alice", 1, "alice_1"}, std::tuple{"bob", 2, "bob_2"},
                                                   std::tuple{"carol", 3, "carol_3"}})
            ASSERT_EQ(Host(Enroll(name, finger, sample)).code, 0);
        fs::copy_file(db_, copy_);
    }

    static std::vector<std::string> Enroll(const std::string& name, int finger, const std::string& sample) {
        std::vector<std::string> a = {"--samples", "6", "enroll", name, std::to_string(finger)};
        for (int i = 1; i <= 12; ++i) a.push_back(Sample(sample, i));
        return a;
    }

    pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& prefix = {},
                const std::string& db = "") {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {ZV_HOST_PATH, "--db", db.empty() ? db_ : db});
        argv.insert(argv.end(), args.begin(), args.end());
        return zvtest::Spawn(argv, (dir_ / out).string());
    }
    zvtest::Ran Finish(pid_t pid, const std::string& out) { return zvtest::Finish(pid, dir_ / out); }
    zvtest::Ran Host(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                     const std::string& db = "") {
        return Finish(Start(args, "out.txt", prefix, db), "out.txt");
    }

    // The copy put back at db_, beside the log of a host that deleted bob's
    // finger and was killed before it wrote the log into the file.
    void LeaveLog(const std::string& db = "") {
        const std::string at = db.empty() ? db_ : db;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(at + suffix);
        fs::copy_file(copy_, at);
        ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(at, "DELETE FROM records WHERE sub_factor = 2"));
    }

    // The file, its log and journal, and whether its index is there.
    std::string Found(const std::string& db = "") const {
        const std::string at = db.empty() ? db_ : db;
        return Content(at) + "|" + Content(at + "-wal") + "|" + Content(at + "-journal") + "|" +
               (Content(at + "-shm") == "absent" ? "no index" : "index");
    }

    // The note a command gives once about a log left by a host that ended
    // without closing.
    std::string ReadingNote() const {
        return db_ + ": reading " + db_ + "-wal, a log left by a host that ended without closing";
    }

    std::multiset<std::pair<std::string, int>> Stored() { return zvtest::StoredFingers(db_); }

    std::string copy_;  // the file with alice's, bob's and carol's fingers
};

// Reading commands keep a left log, file and log byte for byte, however
// many run at once and in whichever order they end: two processes keeping
// it end first-started-first and last-started-first while a `check` runs
// beside them, and pairs of reading commands are started 5 to 60 ms apart.
// Each names the log once. Removing the log then gives the copy back whole.
TEST_F(SharedLog, ReadingCommandsKeepALeftLogInEveryOrderOfEnding) {
    // With the killed host's index beside the log, and without it: the
    // keepers then make one, and the last of them to end removes it.
    for (const bool index : {true, false}) {
        for (const bool firstEndsFirst : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(LeaveLog());
            if (!index) fs::remove(db_ + "-shm");
            const std::string before = Found(), fileAndLog = Content(db_) + Content(db_ + "-wal");
            Keeper first = StartKeeper(db_), second = StartKeeper(db_);
            const zvtest::Ran r = Host({"check"});
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_NE(r.out.find("2 records checked, 0 damaged"), std::string::npos) << r.out;
            EXPECT_EQ(zvtest::Count(r.out, ReadingNote()), 1) << r.out;
            ASSERT_NO_FATAL_FAILURE(EndKeeper(firstEndsFirst ? first : second));
            EXPECT_TRUE(Content(db_) + Content(db_ + "-wal") == fileAndLog) << "changed while one keeps it";
            ASSERT_NO_FATAL_FAILURE(EndKeeper(firstEndsFirst ? second : first));
            EXPECT_TRUE(Found() == before) << (firstEndsFirst ? "first" : "last") << " started ended first, "
                                           << (index ? "with" : "without") << " an index at the start";
        }
    }
    const std::vector<std::vector<std::string>> commands = {
        {"check"}, {"list"}, {"identify", Sample("carol_3", 13)}, {"verify", "carol", "3", Sample("carol_3", 13)}};
    int trial = 0;
    for (const int apartMs : {5, 20, 40, 60}) {
        ASSERT_NO_FATAL_FAILURE(LeaveLog());
        const std::string before = Found();
        const auto& a = commands[size_t(trial) % commands.size()];
        const auto& b = commands[size_t(trial + 1) % commands.size()];
        ++trial;
        const pid_t pa = Start(a, "a.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(apartMs));
        const pid_t pb = Start(b, "b.txt");
        const zvtest::Ran ra = Finish(pa, "a.txt"), rb = Finish(pb, "b.txt");
        for (const auto* r : {&ra, &rb}) {
            EXPECT_EQ(r->code, 0) << apartMs << " ms apart\n" << r->out;
            EXPECT_EQ(zvtest::Count(r->out, ReadingNote()), 1) << apartMs << " ms apart\n" << r->out;
        }
        EXPECT_TRUE(Found() == before) << a[0] << " and " << b[0] << " " << apartMs << " ms apart changed them";
    }
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_ + suffix);
    EXPECT_EQ(Stored(), (std::multiset<std::pair<std::string, int>>{{"alice", 1}, {"bob", 2}, {"carol", 3}}));
}

// An enrolment started while a reading command keeps the log writes
// nothing until that command ends, then takes the log in, saying so, and
// stores its finger into the file: no log is left that later commands
// would call left over.
TEST_F(SharedLog, AWriterWaitsForTheReadersThenTakesTheLogIn) {
    ASSERT_NO_FATAL_FAILURE(LeaveLog());
    const std::string before = Found();
    Keeper reader = StartKeeper(db_);
    const pid_t writer = Start(Enroll("dave", 5, "bob_2"), "enroll.txt");
    // Seen waiting: it has the log open.
    EXPECT_TRUE(WaitUntil([&] { return HasOpen(writer, db_ + "-wal"); })) << "the enrolment never reached the log";
    EXPECT_TRUE(Found() == before) << "written while a reading command keeps the log";
    ASSERT_NO_FATAL_FAILURE(EndKeeper(reader));
    const zvtest::Ran enrolled = Finish(writer, "enroll.txt");
    EXPECT_EQ(enrolled.code, 0) << enrolled.out;
    EXPECT_NE(enrolled.out.find("enrol dave finger 5: stored"), std::string::npos) << enrolled.out;
    EXPECT_EQ(zvtest::Count(enrolled.out, "writing " + db_ + "-wal, a log left by a host that ended without closing, into it"),
              1)
        << enrolled.out;
    EXPECT_FALSE(fs::exists(db_ + "-wal") || fs::exists(db_ + "-shm"));
    const zvtest::Ran list = Host({"list"});
    EXPECT_EQ(list.out.find("without closing"), std::string::npos) << list.out;
    EXPECT_EQ(Stored(), (std::multiset<std::pair<std::string, int>>{{"alice", 1}, {"carol", 3}, {"dave", 5}}));
}

// A writing command that refuses the file leaves it and the log beside it
// byte for byte, and says nothing of a log left over in a file it does not
// know for the host's: another program's database with its log, the host's
// copy beside another program's log, a log that damages the records
// table's definition, one that adds a trigger, and another program's
// database beside the journal its writer left (which SQLite would roll
// back into the file at its first read).
TEST_F(SharedLog, ARefusingWriterLeavesTheFileAndLogAsFound) {
    const std::string other = (dir_ / "other.db").string();
    const auto otherProgram = [&](const std::string& at) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(at + suffix);
        ASSERT_TRUE(zvtest::RawSql(at, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
        ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(at, "INSERT INTO t VALUES (2)"));
    };
    const auto ourCopyWithLog = [&](const std::string& sql) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db_ + suffix);
        fs::copy_file(copy_, db_);
        ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, sql));
    };
    const struct {
        std::string what;
        std::function<void()> make;
        std::string says;
    } files[] = {
        {"another program's database and its log", [&] { otherProgram(db_); }, "a database of another program"},
        {"the host's copy beside another program's log",
         [&] {
             otherProgram(other);
             for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db_ + suffix);
             fs::copy_file(copy_, db_);
             fs::copy_file(other + "-wal", db_ + "-wal");
         },
         "records.db"},
        {"a log that damages the records table's definition",
         [&] {
             ourCopyWithLog("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = replace(sql, 'payload BLOB', "
                            "'paylode BLOB') WHERE name = 'records'");
         },
         "is not as this host defines it"},
        {"another program's database and the journal its killed writer left",
         [&] {
             for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db_ + suffix);
             ASSERT_TRUE(zvtest::RawSql(db_, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
             const pid_t writer = ::fork();
             if (writer == 0) {
                 // Its change outgrows its cache, so the file is written
                 // before it would commit: the journal left is needed.
                 sqlite3* raw = nullptr;
                 sqlite3_open(db_.c_str(), &raw);
                 sqlite3_exec(raw, "PRAGMA cache_size=2; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM n WHERE i < 300) INSERT INTO t SELECT randomblob(2000) FROM n",
                              nullptr, nullptr, nullptr);
                 ::_exit(0);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(writer, &status, 0), writer);
             ASSERT_GT(fs::file_size(db_ + "-journal"), 0u);
         },
         "a database of another program"},
        {"a log that adds a trigger",
         [&] { ourCopyWithLog("CREATE TRIGGER kept BEFORE DELETE ON records BEGIN SELECT RAISE(IGNORE); END"); },
         "a trigger"},
    };
    const std::vector<std::vector<std::string>> commands = {Enroll("dave", 5, "bob_2"), {"delete", "alice"}, {"list"}};
    for (const auto& f : files) {
        for (const auto& args : commands) {
            ASSERT_NO_FATAL_FAILURE(f.make());
            const std::string before = Found();
            const zvtest::Ran r = Host(args);
            EXPECT_EQ(r.code, 3) << f.what << ": " << args[0] << "\n" << r.out;
            EXPECT_NE(r.out.find(f.says), std::string::npos) << f.what << ": " << args[0] << "\n" << r.out;
            EXPECT_EQ(r.out.find("without closing"), std::string::npos) << f.what << ": " << args[0] << "\n" << r.out;
            EXPECT_TRUE(Found() == before) << f.what << ": " << args[0] << " changed the file or its log";
        }
    }
}

// A host that closes while a command starts (it has let go of the log's
// index but not yet removed its log, which it has written into the file)
// leaves no log: the command looks again once it reads, names no log,
// and leaves no log or index of its own behind. The closing host is played
// by this process: it holds the file as SQLite's closing connection does,
// then removes the log and index and lets go.
TEST_F(SharedLog, AHostClosingMeanwhileLeavesNoLogBehind) {
    ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, "CREATE TABLE filler(x); DROP TABLE filler"));
    const int fd = ::open(db_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock closing {};
    closing.l_type = F_WRLCK;
    closing.l_whence = SEEK_SET;
    closing.l_start = 0x40000000;  // SQLite's lock bytes: held exclusively while it closes
    closing.l_len = 512;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &closing), 0);
    const pid_t list = Start({"list"}, "list.txt");
    // In its turn on the log, it waits for the file this process holds.
    EXPECT_TRUE(WaitUntil([&] { return TurnHeld(db_ + "-wal"); })) << "list never reached the log";
    fs::remove(db_ + "-wal");
    fs::remove(db_ + "-shm");
    ::close(fd);
    const zvtest::Ran r = Finish(list, "list.txt");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("3 enrolled fingers"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("without closing"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(db_ + "-wal") || fs::exists(db_ + "-shm"));
}

// A host paused while it holds the database is waited for once per
// command, about 30 s (not once per step), and named as maybe paused; a
// reading command paused while it keeps a left log makes an enrolment
// wait as long, then refuse in those words, writing nothing.
TEST_F(SharedLog, APausedHolderIsWaitedForOnce) {
    const std::string kept = (dir_ / "kept.db").string();
    ASSERT_NO_FATAL_FAILURE(LeaveLog(kept));
    const std::string keptBefore = Found(kept);
    Keeper paused = StartKeeper(kept);
    ASSERT_EQ(::kill(paused.pid, SIGSTOP), 0);

    const int fd = ::open(db_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock holding {};
    holding.l_type = F_WRLCK;
    holding.l_whence = SEEK_SET;
    holding.l_start = 0x40000000;
    holding.l_len = 512;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &holding), 0);
    const std::string before = Found();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"list", {"list"}},
        {"identify", {"identify", Sample("alice_1", 13)}},
        {"enroll", Enroll("dave", 5, "bob_2")},
        {"delete", {"delete", "bob"}}};
    std::vector<pid_t> pids;
    for (const auto& [out, args] : runs) pids.push_back(Start(args, out + ".txt"));
    const pid_t waiting = Start(Enroll("dave", 5, "bob_2"), "kept.txt", {}, kept);
    for (size_t i = 0; i < runs.size(); ++i) {
        const zvtest::Ran r = Finish(pids[i], runs[i].first + ".txt");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.code, 3) << runs[i].first << "\n" << r.out;
        EXPECT_NE(r.out.find("another host holds the database and does not let go; it may be paused (Ctrl-Z, a "
                             "debugger): resume or end it, then try again"),
                  std::string::npos)
            << runs[i].first << "\n" << r.out;
        EXPECT_LT(seconds, 50) << runs[i].first << " waited more than once";
    }
    const zvtest::Ran r = Finish(waiting, "kept.txt");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(kept + "-wal is being read as found by another command, which did not end; it may be paused"),
              std::string::npos)
        << r.out;
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 25);
    ::close(fd);
    EXPECT_TRUE(Found() == before);
    EXPECT_TRUE(Found(kept) == keptBefore);
    ASSERT_EQ(::kill(paused.pid, SIGCONT), 0);
    ASSERT_NO_FATAL_FAILURE(EndKeeper(paused));
    EXPECT_TRUE(Found(kept) == keptBefore);
}

// An enrolment waiting for a reading command that keeps a left log and is
// paused holds up no reader started meanwhile: they read the log as found
// at once while it still waits, and it stores once the keeper ends.
TEST_F(SharedLog, AWriterWaitingForAPausedKeeperHoldsUpNoReader) {
    ASSERT_NO_FATAL_FAILURE(LeaveLog());
    const std::string before = Found();
    Keeper paused = StartKeeper(db_);
    ASSERT_EQ(::kill(paused.pid, SIGSTOP), 0);
    const pid_t writer = Start(Enroll("dave", 5, "bob_2"), "enroll.txt");
    ASSERT_TRUE(WaitUntil([&] { return HasOpen(writer, db_ + "-wal"); })) << "the enrolment never reached the log";
    for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"check"}}) {
        const zvtest::Ran r = Host(args);
        EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find("2 "), std::string::npos) << args[0] << "\n" << r.out;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the enrolment did not wait for the keeper";
    EXPECT_TRUE(Found() == before);
    ASSERT_EQ(::kill(paused.pid, SIGCONT), 0);
    ASSERT_NO_FATAL_FAILURE(EndKeeper(paused));
    const zvtest::Ran enrolled = Finish(writer, "enroll.txt");
    EXPECT_EQ(enrolled.code, 0) << enrolled.out;
    EXPECT_EQ(Stored(), (std::multiset<std::pair<std::string, int>>{{"alice", 1}, {"carol", 3}, {"dave", 5}}));
}

// The owner writes while another user reads, in the four ways a shared
// folder is set up: one the reader may not write, one open to all (sticky),
// a setgid folder of their group where the file is not made group-writable,
// and the full set-up for several users, where the reader may write. The
// reader is paused halfway through a read while the owner enrols; the owner
// is paused with its log live while the reader reads; and the owner ends
// while the reader opens beside its live log. No answer is
// damage, each is right, nothing of the reader's is left beside the file,
// and no log is left once all have ended.
TEST_F(SharedLog, TheOwnerWritesWhileAnotherUserReadsInEveryFolderSetUp) {
    if (!CanSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run the host as other users";
    const uid_t owner = 1001, reader = 1002;
    const gid_t group = 2000;
    const struct {
        std::string name;
        unsigned folderMode;
        gid_t folderGroup;
        bool groupWritable;  // the file, as the full set-up makes it
    } setUps[] = {
        {"closed", 0755, owner, false},
        {"sticky", 01777, 0, false},
        {"setgid", 02775, group, false},
        {"full", 02775, group, true},
    };
    const auto as = [&](uid_t uid, bool inGroup) {
        const std::string id = std::to_string(uid);
        return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                        inGroup ? "--groups=" + std::to_string(group) : "--clear-groups"};
    };
    const mode_t umaskBefore = ::umask(002);
    for (const auto& u : setUps) {
        const fs::path folder = dir_ / u.name;
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), u.name == "sticky" ? 0 : owner, u.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), u.folderMode), 0);
        const std::string db = (folder / "records.db").string();
        fs::copy_file(copy_, db);
        ASSERT_EQ(::chown(db.c_str(), owner, u.folderMode & 02000 ? group : owner), 0);
        ASSERT_EQ(::chmod(db.c_str(), u.groupWritable ? 0664 : 0644), 0);
        const bool inGroup = u.folderMode & 02000;
        const auto ownerRuns = as(owner, inGroup), readerRuns = as(reader, inGroup);
        std::vector<std::string> said;

        // The reader paused as it reads: alone under the write-in lock, or,
        // where it may write, in a read transaction of SQLite's.
        const auto reading = [&](pid_t pid) {
            return WaitUntil([&] {
                return (u.groupWritable ? ReadingShown(db + "-shm") : LockShown(db, 0x40000200)) || Ended(pid);
            }, std::chrono::microseconds(0));
        };
        const pid_t check = Start({"check"}, "check.txt", readerRuns, db);
        ASSERT_TRUE(reading(check));
        ::kill(check, SIGSTOP);
        const zvtest::Ran enrolled = Host(Enroll("dave", 5, "stranger_1"), ownerRuns, db);
        EXPECT_EQ(enrolled.code, 0) << u.name << "\n" << enrolled.out;
        ::kill(check, SIGCONT);
        const zvtest::Ran checked = Finish(check, "check.txt");
        EXPECT_EQ(checked.code, 0) << u.name << "\n" << checked.out;
        said.push_back(enrolled.out + checked.out);

        // The owner paused with its log live: it has written a template
        // update and not yet closed.
        // Several captures: its log is live from its first update to its end.
        std::vector<std::string> updates = {"identify"};
        for (int i = 8; i <= 13; ++i) updates.push_back(Sample("carol_3", i));
        const pid_t identify = Start(updates, "identify.txt", ownerRuns, db);
        const auto logLive = [&](pid_t pid) {
            return WaitUntil([&] {
                std::error_code ec;
                return fs::file_size(db + "-wal", ec) > 0 || Ended(pid);
            });
        };
        ASSERT_TRUE(logLive(identify));
        ::kill(identify, SIGSTOP);
        const std::vector<std::pair<std::vector<std::string>, std::string>> reads = {
            {{"list"}, "4 enrolled fingers"},
            {{"check"}, "4 records checked, 0 damaged"},
            {{"verify", "carol", "3", Sample("carol_3", 13)}, "matches carol finger 3"},
            {{"identify", Sample("carol_3", 13)}, ": carol finger 3"}};
        for (const auto& [args, answer] : reads) {
            const zvtest::Ran r = Host(args, readerRuns, db);
            EXPECT_EQ(r.code, 0) << u.name << ": " << args[0] << "\n" << r.out;
            EXPECT_NE(r.out.find(answer), std::string::npos) << u.name << ": " << args[0] << "\n" << r.out;
            said.push_back(r.out);
            for (const char* beside : {"-wal", "-shm", "-journal"}) {
                struct stat st {};
                EXPECT_FALSE(::stat((db + beside).c_str(), &st) == 0 && st.st_uid == reader)
                    << u.name << ": " << args[0] << " left " << beside << " of its own";
            }
        }
        ::kill(identify, SIGCONT);
        const zvtest::Ran updated = Finish(identify, "identify.txt");
        EXPECT_EQ(updated.code, 0) << u.name << "\n" << updated.out;
        said.push_back(updated.out);

        // The owner ends while the reader opens beside its live log: the
        // reader has found the log and waits for its turn on it, held here;
        // paused there, it goes on once the owner has written its log into
        // the file and removed it.
        pid_t updating = -1;
        int turn = -1;
        for (int tries = 0; tries < 5 && turn < 0; ++tries) {
            updating = Start(updates, "update.txt", ownerRuns, db);
            ASSERT_TRUE(WaitUntil([&] {
                turn = LiveLog(db + "-wal");
                return turn >= 0 || Ended(updating);
            }, std::chrono::microseconds(0)));
            ::kill(updating, SIGSTOP);
            if (turn >= 0 && HasOpen(updating, db + "-wal") && LiveLog(db + "-wal", turn)) break;
            if (turn >= 0) ::close(turn);
            turn = -1;
            ::kill(updating, SIGCONT);
            Finish(updating, "update.txt");
        }
        ASSERT_GE(turn, 0) << u.name << ": the owner was never paused with its log live";
        ASSERT_EQ(::flock(turn, LOCK_EX), 0);
        const pid_t list = Start({"list"}, "list.txt", readerRuns, db);
        ASSERT_TRUE(WaitUntil([&] { return HasOpen(list, db + "-wal") || Ended(list); }));
        ::kill(list, SIGSTOP);
        ::close(turn);
        ::kill(updating, SIGCONT);
        const zvtest::Ran updatedAgain = Finish(updating, "update.txt");
        EXPECT_EQ(updatedAgain.code, 0) << u.name << "\n" << updatedAgain.out;
        ::kill(list, SIGCONT);
        const zvtest::Ran listed = Finish(list, "list.txt");
        EXPECT_EQ(listed.code, 0) << u.name << "\n" << listed.out;
        said.insert(said.end(), {updatedAgain.out, listed.out});

        for (const std::string& out : said)
            for (const char* never : {"damaged (", "is damaged", "malformed", "kept changing", "without closing",
                                      "readonly database"})
                EXPECT_EQ(out.find(never), std::string::npos) << u.name << ": " << never << "\n" << out;
        EXPECT_FALSE(fs::exists(db + "-wal") || fs::exists(db + "-shm")) << u.name << ": a log or index was left";
        const zvtest::Ran after = Host({"list"}, ownerRuns, db);
        EXPECT_NE(after.out.find("4 enrolled fingers"), std::string::npos) << u.name << "\n" << after.out;
    }
    ::umask(umaskBefore);
}

// What blocks a command or damages the file is named, in words a user can
// act on: a log that is a symbolic link; damage in one finding and a count
// (every finding with --verbose), the log read with the file named first
// when there was one, since removing it gives a copy put back whole again.
TEST_F(SharedLog, WhatBlocksOrDamagesTheFileIsNamed) {
    const std::string log = db_ + "-wal", index = db_ + "-shm";
    // Pointer-map entries of the file's first pointer-map page zeroed: each
    // page they map is a finding of its own.
    const auto damage = [&] {
        FILE* f = std::fopen(db_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::vector<char> zeros(25, 0);
        std::fseek(f, 4096 + 25, SEEK_SET);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    };
    const auto fresh = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db_ + suffix);
        fs::copy_file(copy_, db_);
    };
    const struct {
        std::string what;
        std::function<void()> make;
        std::vector<std::string> args;
        std::vector<std::string> says;
    } cases[] = {
        {"a log that is a link",
         [&] {
             fresh();
             std::ofstream(dir_ / "elsewhere") << "x";
             fs::create_symlink(dir_ / "elsewhere", log);
         },
         {"list"},
         {"zvhost: " + db_ + ": its log " + log + " is a symbolic link, not a regular file\n"}},
        {"damage",
         [&] {
             fresh();
             damage();
         },
         {"check"},
         {"is damaged: On tree page", "more findings; --verbose shows them all); with no host running, remove " + log}},
        {"damage, every finding",
         [&] {
             fresh();
             damage();
         },
         {"--verbose", "check"},
         {"Failed to read ptrmap key=8; ", "Failed to read ptrmap key=12; with no host running"}},
        {"damage read with a left log",
         [&] {
             fresh();
             ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(db_, "PRAGMA user_version=2"));
             damage();
         },
         {"list"},
         {"more findings; --verbose shows them all); it was read with " + log + " beside it: if " + db_ +
          " was put back from a copy, remove " + log + " and " + index +
          " with no host running, which gives the copy back; otherwise restore it from a copy\n"}},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(c.make());
        const zvtest::Ran r = Host(c.args);
        EXPECT_EQ(r.code, 3) << c.what << "\n" << r.out;
        for (const std::string& part : c.says) EXPECT_NE(r.out.find(part), std::string::npos) << c.what << "\n" << r.out;
        // One line, and one finding unless all are asked for.
        EXPECT_EQ(zvtest::Count(r.out, "\n"), 1) << c.what << "\n" << r.out;
        if (c.args[0] != "--verbose") {
            EXPECT_LE(zvtest::Count(r.out, "Failed to read"), 1) << c.what << "\n" << r.out;
        }
    }
    fs::remove(log);
}

// A copy written in place (not yet in the log's mode) beside the journal
// of a host killed halfway through a change: a user who may not write the
// file cannot roll the change back, so is refused, naming the journal,
// and leaves both as found; a user who may write rolls it back, every
// finger whole.
TEST_F(SharedLog, AJournalLeftIsNamedToAUserWhoMayNotWrite) {
    if (!CanSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ASSERT_TRUE(zvtest::RawSql(db_, "PRAGMA journal_mode=DELETE"));
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Its change outgrows its cache, so the file is written before it
        // would commit: the journal left is needed.
        sqlite3* raw = nullptr;
        sqlite3_open(db_.c_str(), &raw);
        sqlite3_exec(raw, "PRAGMA cache_size=2; BEGIN; UPDATE records SET template = zeroblob(300000)", nullptr,
                     nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_GT(fs::file_size(db_ + "-journal"), 0u);
    const std::string before = Found();
    const zvtest::Ran r = Host({"list"}, AsUser(65534));
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find(db_ + ": its journal " + db_ + "-journal was left by a host that ended halfway through a "
                                "change, which only a user who may write the file undoes"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(Found() == before);
    const zvtest::Ran check = Host({"check"});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("3 records checked, 0 damaged"), std::string::npos) << check.out;
}

// A write the file's access list denies is named so, where its mode bits
// would allow it (a member of its group, mode 664).
TEST_F(SharedLog, AWriteAnAccessListDeniesIsNamedSo) {
    if (!CanSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    const fs::path folder = dir_ / "shared";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 1001, 2000), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const std::string db = (folder / "records.db").string();
    fs::copy_file(copy_, db);
    ASSERT_EQ(::chown(db.c_str(), 1001, 2000), 0);
    // The system's access list: the owner and the group may write, user
    // 1002 (a member of the group) may only read.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t none = 0xFFFFFFFFu;
    const Entry entries[] = {{0x01, 6, none}, {0x02, 4, 1002}, {0x04, 6, none}, {0x10, 6, none}, {0x20, 4, none}};
    std::vector<uint8_t> acl = {2, 0, 0, 0};
    for (const Entry& e : entries) {
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&e);
        acl.insert(acl.end(), raw, raw + sizeof(e));
    }
    if (::setxattr(db.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system";
    const zvtest::Ran r = Host({"delete", "alice"}, {"/usr/bin/setpriv", "--reuid=1002", "--regid=1002", "--groups=2000"}, db);
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_EQ(r.out, "zvhost: " + db + ": cannot be written: permission denied: its access list denies it, though its "
                     "mode allows it (it is user 1001's, group 2000, mode 664); nothing changed\n");
}

// Another user (nobody) on root's database in a folder open to all, as the
// system's temporary folder is, by what that user may write: a reading
// command leaves no log or index beside the file; a change is refused
// before any capture is read (a missing one is never named), naming the
// file that blocks it and whose it is; file and companions stay as found.
TEST_F(SharedLog, AnotherUsersCommandsLeaveTheFileAsFound) {
    if (!CanSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path closed = dir_ / "closed";
    fs::create_directories(closed);
    const std::string open = (shared / "records.db").string(), shut = (closed / "records.db").string();
    const std::string root = "it is user root's, group root, mode ";
    // Each state: root's file put back (beside root's left log or none),
    // then given these modes (file, log, index).
    const struct {
        std::string what, db;
        bool log;
        std::vector<std::pair<const char*, int>> modes;
        std::string blocks;  // after "DB: cannot be written: "
    } states[] = {
        {"nothing", open, false, {{"", 0644}}, "permission denied: " + root + "644"},
        {"the file, not its log", open, true, {{"", 0666}, {"-shm", 0666}},
         "its log " + open + "-wal cannot be written (permission denied: " + root + "644)"},
        {"the file and its log, not its index", open, true, {{"", 0666}, {"-wal", 0666}},
         "its index " + open + "-shm cannot be written (permission denied: " + root + "644)"},
        {"the file, not its folder", shut, false, {{"", 0666}},
         "its folder " + closed.string() + " cannot be written (permission denied: " + root + "755)"},
    };
    const auto make = [&](const auto& state) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(state.db + suffix);
        fs::copy_file(copy_, state.db);
        fs::permissions(state.db, fs::perms(0644));
        if (state.log) {
            ASSERT_NO_FATAL_FAILURE(zvtest::WriterLeavesItsLog(state.db, "DELETE FROM records WHERE sub_factor = 2"));
        }
        for (const auto& [suffix, mode] : state.modes) fs::permissions(state.db + suffix, fs::perms(mode));
    };
    const std::string missing = (dir_ / "missing.bmp").string();
    std::vector<std::string> enrol = {"enroll", "dave", "5", missing};
    for (int i = 1; i <= 12; ++i) enrol.push_back(Sample("bob_2", i));
    const std::vector<std::vector<std::string>> reading = {
        {"list"}, {"check"}, {"verify", "carol", "3", Sample("carol_3", 13)}, {"identify", Sample("carol_3", 13)}};
    for (const auto& s : states) {
        for (const auto& args : reading) {
            ASSERT_NO_FATAL_FAILURE(make(s));
            const std::string before = Found(s.db);
            const zvtest::Ran r = Host(args, AsUser(65534), s.db);
            EXPECT_EQ(r.code, 0) << s.what << ": " << args[0] << "\n" << r.out;
            EXPECT_TRUE(Found(s.db) == before) << s.what << ": " << args[0] << " left the file or beside it changed";
        }
        for (const auto& args : {enrol, std::vector<std::string>{"delete", "alice"}}) {
            ASSERT_NO_FATAL_FAILURE(make(s));
            const std::string before = Found(s.db);
            const zvtest::Ran r = Host(args, AsUser(65534), s.db);
            EXPECT_EQ(r.code, 3) << s.what << ": " << args[0] << "\n" << r.out;
            EXPECT_EQ(r.out, "zvhost: " + s.db + ": cannot be written: " + s.blocks + "; nothing changed\n")
                << s.what << ": " << args[0];
            EXPECT_TRUE(Found(s.db) == before) << s.what << ": " << args[0] << " changed the file or beside it";
        }
    }
}

// A reader of another user's database (both ordinary users) in a folder
// open to all leaves nothing beside it, so its owner enrols and keeps
// template updates afterwards; in a folder no one may write but with
// companions the owner may write, a log taken in is emptied, so no later
// command calls it left over and updates are stored again.
TEST_F(SharedLog, TheOwnerIsNeverLockedOutByAReader) {
    if (!CanSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run the host as other users";
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string db = (shared / "records.db").string();
    fs::copy_file(copy_, db);
    ASSERT_EQ(::chown(db.c_str(), 1001, 1001), 0);
    fs::permissions(db, fs::perms(0644));
    const auto owner = AsUser(1001), reader = AsUser(1002);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list"}, {"check"}, {"verify", "carol", "3", Sample("carol_3", 13)}, {"identify", Sample("carol_3", 13)}}) {
        const zvtest::Ran r = Host(args, reader, db);
        EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.out;
        EXPECT_FALSE(fs::exists(db + "-wal") || fs::exists(db + "-shm")) << args[0] << " left its companions";
    }
    const zvtest::Ran enrolled = Host(Enroll("dave", 5, "stranger_1"), owner, db);
    EXPECT_EQ(enrolled.code, 0) << enrolled.out;
    const zvtest::Ran identified = Host({"identify", Sample("carol_3", 13)}, owner, db);
    EXPECT_EQ(identified.code, 0) << identified.out;
    EXPECT_EQ(identified.out.find("warning"), std::string::npos) << identified.out;

    // A folder no one may write, its file, log and index writable by all.
    const fs::path closed = dir_ / "closed";
    fs::create_directories(closed);
    const std::string inClosed = (closed / "records.db").string();
    ASSERT_NO_FATAL_FAILURE(LeaveLog(inClosed));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::permissions(inClosed + suffix, fs::perms(0666));
    fs::permissions(closed, fs::perms(0555));
    const zvtest::Ran taken = Host(Enroll("dave", 5, "stranger_1"), AsUser(65534), inClosed);
    EXPECT_EQ(taken.code, 0) << taken.out;
    EXPECT_NE(taken.out.find("writing " + inClosed + "-wal"), std::string::npos) << taken.out;
    EXPECT_EQ(fs::file_size(inClosed + "-wal"), 0u);
    // A command that only read empties the log it closes there too.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list"}, {"identify", Sample("carol_3", 13)}, {"list"}, {"identify", Sample("carol_3", 13)}}) {
        const zvtest::Ran r = Host(args, AsUser(65534), inClosed);
        EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find("without closing"), std::string::npos) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << args[0] << "\n" << r.out;
    }
    fs::permissions(closed, fs::perms(0755));
}

}  // namespace
