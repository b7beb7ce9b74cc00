// Every lock the host takes on a database, in one place.
//
// The lock map: which byte of which file, who holds it, and when.
//
// | lock        | file       | bytes                           | kind           | held by, and when |
// |-------------|------------|---------------------------------|----------------|-------------------|
// | hold        | FILE       | whole file (flock)              | shared         | every host, while it has the file open; taken exclusively (never waiting) only to remove an empty file |
// | SQLite's    | FILE       | 0x40000000-0x400001FF (fcntl)   | SQLite's own   | every SQLite connection with locks, from its first read until it closes |
// | write-in    | FILE       | 0x40000200 (OFD)                | shared         | a reader who may not write the file, during each read of the file alone |
// |             |            |                                 | exclusive      | a host writing its log into the file: after a commit, at close, taking in a left log |
// | SQLite's    | FILE-shm   | 120-127, 128 (fcntl)            | SQLite's own   | 128 ("dead-man") read-locked by every connection that has the index open |
// | turn        | FILE-wal   | whole file (flock)              | exclusive      | a host deciding what a log with changes is and setting up its connection; a host closing |
// | kept        | FILE-wal   | byte 0 (OFD)                    | shared         | a host that reads a log left by a host that ended without closing, until it ends |
// | index made  | FILE-wal   | byte 1 (OFD)                    | shared         | keepers of such a log while an index one of them made is beside it |
//
// SQLite never locks FILE-wal, and never the write-in byte: the host's own
// locks there meet no lock of SQLite's. Open-file-description (OFD) locks
// belong to the descriptor, so no close of another descriptor drops them.
// A file system without flock or OFD locks has none of these: each is then
// taken as held, and the host relies on SQLite's own locks alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct flock;

// How long one command waits in all for other hosts (30 s), whichever step
// meets the holder; made once where the command starts and passed down.
class ZvWaitBudget {
public:
    explicit ZvWaitBudget(std::chrono::milliseconds total = std::chrono::milliseconds(30000)) : total_(total) {}
    // Waits a moment; false once the budget is spent.
    bool WaitMore();
    // A step gave up on a busy or paused holder: no later step waits again.
    void Spend() { waited_ = total_; }
    bool spent() const { return waited_ >= total_; }

private:
    std::chrono::steady_clock::duration total_;
    std::chrono::steady_clock::duration waited_{};
};

// The wait a closing host gives others (readers leaving its log, the turn),
// its own whatever the command spent before.
constexpr std::chrono::milliseconds kZvCloseGrace{5000};

// The call OFD locks go through: a test puts another in its place (nullptr:
// the system's fcntl).
using ZvOfdCall = int (*)(int fd, int cmd, struct flock* lock);
void ZvSetOfdCall(ZvOfdCall call);

namespace zvlock {

// Bytes of the host's own locks (see the map above).
constexpr off_t kWriteInByte = 0x40000200;
constexpr off_t kKeptByte = 0;
constexpr off_t kIndexMadeByte = 1;

// Whether an error of a lock call means the file system has no such locks.
bool NoSuchLocks(int err);

// One OFD lock on one byte: taken (or let go), busy, or none to take.
enum class Byte { Taken, Busy, NoLocks };
Byte SetByte(int fd, off_t byte, short type);
// Waits within the budget while it is busy.
Byte WaitByte(int fd, off_t byte, short type, ZvWaitBudget& budget);
// Whether a descriptor other than fd holds the byte (one that cannot be
// looked at counts as held).
bool ByteHeldElsewhere(int fd, off_t byte);

// The turn on a log: flock, exclusive, on its descriptor. Let go when the
// object ends; none is taken on a file system without flock.
class Turn {
public:
    Turn() = default;
    ~Turn() { End(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // False when the budget ran out.
    bool Take(int fd, ZvWaitBudget& budget);
    void End();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The write-in lock on the file fd is open on, shared or exclusive, let go
// when the object ends.
class WriteIn {
public:
    WriteIn() = default;
    ~WriteIn() { End(); }
    WriteIn(const WriteIn&) = delete;
    WriteIn& operator=(const WriteIn&) = delete;
    // False when the budget ran out (a holder that does not let go).
    bool Take(int fd, bool exclusive, ZvWaitBudget& budget);
    void End();

private:
    int fd_ = -1;
};

// The hold every host of this process has on a file: one descriptor a file
// (read-write where this process may write it, for the write-in lock),
// however many connections, closed with the last of them. Closing any
// descriptor of a file drops every fcntl lock the process holds on it,
// SQLite's among them, which a connection still open relies on.
enum class Hold { Held, Moved, Busy, Unlocked };
struct FileHold {
    uint64_t dev = 0, ino = 0;
    int fd = -1;  // the process's descriptor of the file; -1: unheld
};
// *heldElsewhere: another process has the file's SQLite locks or its
// index open (looked at only for the first hold of the file here).
Hold HoldFile(const std::string& path, const std::string& index, ZvWaitBudget& budget, FileHold* out,
              bool* heldElsewhere);
void ReleaseFile(FileHold* hold);
// Runs fn while no connection of this process has the file at path open
// (a removal, a look at the index that would drop this process's locks);
// false without running it otherwise.
bool WhileUnheldHere(const std::string& path, const std::function<bool()>& fn);

// Whether fd is the file path names: it was not removed or replaced.
bool NamesFile(int fd, const std::string& path);

// Whether another process has the index at path open (its dead-man byte),
// or holds SQLite's locks on the file fd is open on. Looking at the index
// closes a descriptor of it: only while no connection here has it open.
bool IndexHeldElsewhere(const std::string& index);
bool SqliteLocksHeldElsewhere(int fd);

}  // namespace zvlock
