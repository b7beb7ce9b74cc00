// A log with changes found beside the database file when a host opens it,
// and what the host makes of it: the log of a running host (live), or one a
// host that ended without closing left (left), which a reading command
// reads as found and marks (kept) and a writer writes into the file
// (taken in). It owns the log's descriptor, on which the turn and the
// marks are held (see host_locks.h); every path out lets go of them.
#pragma once

#include <string>

#include "tools/zvhost/host_locks.h"

class ZvLeftLog {
public:
    enum class State { None, Live, Left, Kept, TakenIn };

    ZvLeftLog() = default;
    ~ZvLeftLog() { Release(); }
    ZvLeftLog(const ZvLeftLog&) = delete;
    ZvLeftLog& operator=(const ZvLeftLog&) = delete;

    // Opens the log beside the database file when it holds changes. True
    // with state None when there is none (or it went meanwhile, its host
    // closing); false with *err (errno) when it is there but cannot be
    // opened.
    bool Find(const std::string& db, const std::string& log, const std::string& index, int* err);
    State state() const { return state_; }
    bool found() const { return fd_ >= 0 && state_ != State::None; }

    // The turn on the log, within the budget.
    bool TakeTurn(ZvWaitBudget& budget) { return turn_.Take(fd_, budget); }
    void EndTurn() { turn_.End(); }
    // A writer waits, in its turn, until no host keeps the log as found:
    // between looks it lets go of its turn, so readers started meanwhile
    // are not held up. False when the budget ran out (turn let go).
    bool AwaitNoKeepers(ZvWaitBudget& budget);

    // In turn, with the file held: left when no running host holds it or
    // other hosts keep it (killed, or the host of the file before a copy
    // was put back); else live.
    void Decide(bool heldElsewhere);
    // A reading command keeps a left log: it marks it, and says an index
    // was made beside it when it made one or a keeper says so, so the last
    // keeper removes it. False when the mark cannot be set.
    bool Keep(bool madeIndex);
    // A writer made the index beside a left log: removed at its close
    // unless the log was taken in (or another host uses it).
    void MarkIndexMade();
    // Looked at once more: a host that closed meanwhile wrote its log into
    // the file and removed it, so no log was left. Then none.
    bool StillThere() const;
    void Forget();
    void TakenIn() { state_ = State::TakenIn; }

    // At close, once SQLite is done: the last keeper removes an index a
    // keeper made; then every lock on the log goes with its descriptor.
    void Release();

private:
    int fd_ = -1;
    State state_ = State::None;
    zvlock::Turn turn_;
    bool indexMark_ = false;
    std::string db_, log_, index_;
};
