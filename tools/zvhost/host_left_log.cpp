#include "tools/zvhost/host_left_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool ZvLeftLog::Find(const std::string& db, const std::string& log, const std::string& index, int* err) {
    Release();
    db_ = db;
    log_ = log;
    index_ = index;
    *err = 0;
    struct stat st {};
    if (::lstat(log.c_str(), &st) != 0 || st.st_size == 0) return true;
    fd_ = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
        state_ = State::Live;  // until decided
        return true;
    }
    *err = errno;
    // Removed meanwhile by its host as it closed: no log is there.
    return *err == ENOENT;
}

bool ZvLeftLog::AwaitNoKeepers(ZvWaitBudget& budget) {
    for (;;) {
        if (!turn_.held() && !turn_.Take(fd_, budget)) return false;
        if (!zvlock::ByteHeldElsewhere(fd_, zvlock::kKeptByte)) return true;
        turn_.End();
        // Several waits, so a reader gets its turn between two looks.
        for (int i = 0; i < 5; ++i)
            if (!budget.WaitMore()) return false;
    }
}

void ZvLeftLog::Decide(bool heldElsewhere) {
    if (fd_ < 0 || state_ == State::None) return;
    // Gone meanwhile: its host closed, writing it into the file.
    if (!StillThere()) {
        state_ = State::None;
        return;
    }
    state_ = !heldElsewhere || zvlock::ByteHeldElsewhere(fd_, zvlock::kKeptByte) ? State::Left : State::Live;
}

bool ZvLeftLog::Keep(bool madeIndex) {
    if (zvlock::SetByte(fd_, zvlock::kKeptByte, F_RDLCK) == zvlock::Byte::Busy) return false;
    // An index a keeper made is passed on from keeper to keeper: whoever
    // is last removes it.
    if (madeIndex || zvlock::ByteHeldElsewhere(fd_, zvlock::kIndexMadeByte))
        indexMark_ = zvlock::SetByte(fd_, zvlock::kIndexMadeByte, F_RDLCK) == zvlock::Byte::Taken;
    state_ = State::Kept;
    return true;
}

void ZvLeftLog::MarkIndexMade() {
    indexMark_ = zvlock::SetByte(fd_, zvlock::kIndexMadeByte, F_RDLCK) == zvlock::Byte::Taken;
}

bool ZvLeftLog::StillThere() const {
    struct stat byFd {};
    return fd_ >= 0 && zvlock::NamesFile(fd_, log_) && ::fstat(fd_, &byFd) == 0 && byFd.st_size > 0;
}

void ZvLeftLog::Forget() {
    if (fd_ >= 0) {
        zvlock::SetByte(fd_, zvlock::kKeptByte, F_UNLCK);
        zvlock::SetByte(fd_, zvlock::kIndexMadeByte, F_UNLCK);
    }
    indexMark_ = false;
    state_ = State::None;
}

void ZvLeftLog::Release() {
    turn_.End();
    if (fd_ < 0) return;
    if (indexMark_) {
        // In its turn, so no host decides on the log meanwhile; a host
        // taking its turn later finds the index gone, or still held.
        ZvWaitBudget grace(kZvCloseGrace);
        if (turn_.Take(fd_, grace)) {
            zvlock::SetByte(fd_, zvlock::kKeptByte, F_UNLCK);
            zvlock::SetByte(fd_, zvlock::kIndexMadeByte, F_UNLCK);
            // Looking at the index drops this process's locks on it: only
            // while no connection here has the file.
            zvlock::WhileUnheldHere(db_, [&] {
                if (!zvlock::ByteHeldElsewhere(fd_, zvlock::kKeptByte) && !zvlock::IndexHeldElsewhere(index_))
                    ::unlink(index_.c_str());
                return true;
            });
            turn_.End();
        }
    }
    // Closing the descriptor drops its marks.
    ::close(fd_);
    fd_ = -1;
    indexMark_ = false;
    state_ = State::None;
}
