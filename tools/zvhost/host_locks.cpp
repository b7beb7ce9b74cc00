#include "tools/zvhost/host_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

bool ZvWaitBudget::WaitMore() {
    if (spent()) return false;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    waited_ += std::chrono::steady_clock::now() - start;
    return true;
}

namespace {

ZvOfdCall gOfdCall = nullptr;

int OfdCall(int fd, int cmd, struct flock* lock) {
    return gOfdCall != nullptr ? gOfdCall(fd, cmd, lock) : ::fcntl(fd, cmd, lock);
}

struct flock ByteLock(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

struct HeldFile {
    uint64_t dev = 0, ino = 0;
    int fd = -1;
    int users = 0;
};

// Never destroyed: a connection may close during the program's exit.
std::mutex& RegistryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<HeldFile>& Registry() {
    static auto* held = new std::vector<HeldFile>;
    return *held;
}
HeldFile* FindHeld(uint64_t dev, uint64_t ino) {
    for (HeldFile& h : Registry())
        if (h.dev == dev && h.ino == ino) return &h;
    return nullptr;
}

// Read-write where this process may write the file (the write-in lock is
// then taken exclusively on it), else read-only.
int OpenForHold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS)) return fd;
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

void ZvSetOfdCall(ZvOfdCall call) { gOfdCall = call; }

namespace zvlock {

bool NamesFile(int fd, const std::string& path) {
    struct stat byFd {}, byPath {};
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

bool NoSuchLocks(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOLCK; }

Byte SetByte(int fd, off_t byte, short type) {
    struct flock lock = ByteLock(byte, type);
    if (OfdCall(fd, F_OFD_SETLK, &lock) == 0) return Byte::Taken;
    // A descriptor that may not take it (a read-only one, for a write lock)
    // is as a file system without it: that host writes nothing in.
    const int err = errno;
    return NoSuchLocks(err) || err == EBADF ? Byte::NoLocks : Byte::Busy;
}

Byte WaitByte(int fd, off_t byte, short type, ZvWaitBudget& budget) {
    for (;;) {
        const Byte got = SetByte(fd, byte, type);
        if (got != Byte::Busy || !budget.WaitMore()) return got;
    }
}

bool ByteHeldElsewhere(int fd, off_t byte) {
    struct flock probe = ByteLock(byte, F_WRLCK);
    // No such locks here: none is held anywhere; one that cannot be looked
    // at otherwise counts as held.
    if (OfdCall(fd, F_OFD_GETLK, &probe) != 0) return !NoSuchLocks(errno);
    return probe.l_type != F_UNLCK;
}

bool Turn::Take(int fd, ZvWaitBudget& budget) {
    End();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no such locks here: none to take
        if (!budget.WaitMore()) return false;
    }
    fd_ = fd;
    return true;
}

void Turn::End() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    fd_ = -1;
}

bool WriteIn::Take(int fd, bool exclusive, ZvWaitBudget& budget) {
    End();
    const Byte got = WaitByte(fd, kWriteInByte, exclusive ? F_WRLCK : F_RDLCK, budget);
    if (got == Byte::Taken) fd_ = fd;
    return got != Byte::Busy;
}

void WriteIn::End() {
    if (fd_ < 0) return;
    SetByte(fd_, kWriteInByte, F_UNLCK);
    fd_ = -1;
}

Hold HoldFile(const std::string& path, const std::string& index, ZvWaitBudget& budget, FileHold* out,
              bool* heldElsewhere) {
    const std::lock_guard<std::mutex> guard(RegistryMutex());
    *out = FileHold{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Hold::Moved : Hold::Unlocked;
    if (HeldFile* held = FindHeld(st.st_dev, st.st_ino)) {
        // Another connection of this process holds it, so it stays at its path.
        *heldElsewhere = true;
        ++held->users;
        *out = {held->dev, held->ino, held->fd};
        return Hold::Held;
    }
    const int fd = OpenForHold(path);
    if (fd < 0) return errno == ENOENT ? Hold::Moved : Hold::Unlocked;
    // A process reading the file holds SQLite's lock on it from its first
    // read, before it holds the index: one between the two is live too.
    *heldElsewhere = IndexHeldElsewhere(index) || SqliteLocksHeldElsewhere(fd);
    int err = 0;
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0 && (err = errno) == EWOULDBLOCK && budget.WaitMore()) err = 0;
    struct stat byFd {};
    if (err == 0 && ::fstat(fd, &byFd) == 0 && NamesFile(fd, path)) {
        Registry().push_back({uint64_t(byFd.st_dev), uint64_t(byFd.st_ino), fd, 1});
        *out = {uint64_t(byFd.st_dev), uint64_t(byFd.st_ino), fd};
        return Hold::Held;
    }
    // No connection of this process has this file: closing drops none of
    // their locks.
    ::close(fd);
    if (err == EWOULDBLOCK) return Hold::Busy;
    // A file system without these locks has the file used unlocked.
    return err != 0 ? Hold::Unlocked : Hold::Moved;
}

void ReleaseFile(FileHold* hold) {
    if (hold->fd < 0) return;
    const std::lock_guard<std::mutex> guard(RegistryMutex());
    HeldFile* held = FindHeld(hold->dev, hold->ino);
    *hold = FileHold{};
    if (held == nullptr || --held->users > 0) return;
    ::close(held->fd);
    Registry().erase(Registry().begin() + (held - Registry().data()));
}

bool WhileUnheldHere(const std::string& path, const std::function<bool()>& fn) {
    const std::lock_guard<std::mutex> guard(RegistryMutex());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && FindHeld(st.st_dev, st.st_ino) != nullptr) return false;
    return fn();
}

bool IndexHeldElsewhere(const std::string& index) {
    // Every SQLite connection read-locks the index's dead-man byte (after
    // the 8 lock bytes at 120) while it has the file open; the system
    // drops it when the process ends, killed or not, and a paused process
    // keeps it. An index that cannot be looked at counts as held.
    const int fd = ::open(index.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct flock probe = ByteLock(128, F_WRLCK);
    const bool held = ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool SqliteLocksHeldElsewhere(int fd) {
    struct flock probe = ByteLock(0x40000000, F_WRLCK);  // SQLite's pending byte, where its locks start
    probe.l_len = 512;
    return ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

}  // namespace zvlock
