// Records of the command-line host, kept in one SQLite file: the storage
// adapter's backend. Each record is one row, sealed with a check of all its
// fields that every read verifies, its template blob kept without its runs
// of zeros (and given back whole); every change is one
// transaction, so a process killed mid-write leaves the record whole or
// absent, and a template write-back replaces a record in one step.
// Several processes may share one file: writers wait for each other (busy
// timeout), readers see the last committed state (write-ahead log).
// Opening checks the file's identity and schema, and its integrity after an
// unclean stop; records are read once and kept while the file is unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zv_storage.h"
#include "tools/zvhost/host_left_log.h"
#include "tools/zvhost/host_locks.h"
#include "tools/accuracy/zv_printable.h"

struct sqlite3;

// How a command opens the database: Create makes a missing file, ReadWrite
// needs an existing one, ReadOnly never changes it (and works on a file the
// user cannot write).
enum class ZvDbAccess { Create, ReadWrite, ReadOnly };

// Why the last open or operation failed, for the host's words and exit code.
enum class ZvDbFault { None, Missing, Foreign, Damaged, Busy, ReadOnly, Other };

// The adapter's template blob is this size whatever the finger: a stored
// template claiming more is damage, found before anything is allocated, and
// none larger is written.
constexpr size_t kZvMaxTemplateBytes = size_t(1) << 20;

// Whether a template blob is whole by its own check (the library's): a
// record written before the seals is sealed only when its template is.
using ZvTemplateCheck = bool (*)(const uint8_t* blob, size_t size);

class ZvSqliteBackend : public ZvRecordBackend {
public:
    ZvSqliteBackend() = default;
    ~ZvSqliteBackend() override;
    ZvSqliteBackend(const ZvSqliteBackend&) = delete;
    ZvSqliteBackend& operator=(const ZvSqliteBackend&) = delete;

    // Opens the database at path. False with a readable reason (never raw
    // bytes of the file) and fault() telling why. Every wait for other
    // hosts, here and in later operations, draws on `budget`, the
    // command's one wait (none: one of this open's own).
    bool Open(const std::string& path, ZvDbAccess access, std::string* error, ZvWaitBudget* budget = nullptr);
    bool Open(const std::string& path, std::string* error) { return Open(path, ZvDbAccess::Create, error); }
    void Close();
    bool readOnly() const;
    // Records written before the seals are sealed at the first write only
    // when their template passes this check (none: every one is sealed).
    void SetTemplateCheck(ZvTemplateCheck check) { templateCheck_ = check; }
    // For a command whose writes are incidental (a template update): while
    // a log left by a host that ended without closing is beside the file,
    // the connection writes nothing, and file and log stay as found; on a
    // file the user may not write, it only reads (set before Open).
    void KeepFoundLog() { keepFoundLog_ = true; }
    // Damage reports in full (else their first finding and a count).
    void SetVerbose(bool verbose) { verbose_ = verbose; }

    HRESULT Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                   std::vector<ZvStoredRecord>* out) override;
    HRESULT Insert(const ZvStoredRecord& record) override;
    HRESULT Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) override;
    HRESULT Replace(const ZvStoredRecord& record) override;
    HRESULT SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                         std::vector<std::shared_ptr<const ZvStoredRecord>>* out) override;
    // Deletes the one record kept in `row`, as one transaction, whatever
    // its fields hold (a damaged record may share its name and finger with
    // an intact one, or hold none): WINBIO_E_DATABASE_NO_RESULTS when there
    // is no such row. *removed gets its identity and sub-factor as stored
    // (an identity of the wrong size is left empty).
    HRESULT RemoveRow(int64_t row, ZvStoredRecord* removed);

    // The whole file's integrity (SQLite's quick check). Open runs it only
    // after an unclean stop; damage met while reading is reported anyway.
    // False with lastError() and fault().
    bool CheckIntegrity();

    // A write transaction around several operations (a duplicate check and
    // the add it allows): Begin waits for other writers, the operations
    // inside join it, Commit makes them durable together, Rollback (or
    // closing) drops them. False with lastError() when it cannot start or
    // commit.
    bool Begin();
    bool Commit();
    void Rollback();

    // Whether a record SelectShared handed out is damaged: it failed its
    // seal, or its fields or stored template had sizes no record has (it is
    // handed out without a template, which the engine reports as damage).
    bool SealBroken(const ZvStoredRecord& record) const;
    // The row a record SelectShared handed out is kept in (RemoveRow takes
    // it); 0 for any other record.
    int64_t RowOf(const ZvStoredRecord& record) const;

    // Reason of the last failure, printable; fault() its kind.
    const std::string& lastError() const { return lastError_; }
    ZvDbFault fault() const { return fault_; }
    // Counts failed writes, so a caller can tell that an operation it ran
    // through the engine could not store something.
    int writeFailures() const { return writeFailures_; }

private:
    struct Opening;
    // How a user who may not write the file reads it: not at all (the user
    // may write it), the file alone (no log with changes beside it, or a
    // running host's), or the log a host that ended without closing left,
    // which it keeps as found.
    enum class NonWriter { No, Alone, KeepsLog };

    HRESULT Fail(int rc, bool writing, const char* what);
    // A read or a change that found no memory: E_OUTOFMEMORY, said as
    // "what: out of memory".
    HRESULT OutOfMemory(const char* what, bool writing);
    // Reads every record into the kept ones, inside a transaction.
    HRESULT ReadRecords();
    HRESULT ReadAllRecords();
    bool InTransaction() const;
    HRESULT Change(const char* what, const std::function<bool(size_t*)>& body);
    HRESULT Oversized(const ZvStoredRecord& record, const char* what);
    bool SealUnsealed();
    // After this connection's own change is committed.
    void Committed();
    // Whether the file is in the log's mode (else a change writes it in
    // place: a copy made as text, until its first change).
    bool InLogMode();
    // A change of a file written in place holds the write-in lock
    // (direct_) until it ends, so a reader who may not write the file never
    // reads it half-written.
    bool HoldForWriteInPlace();

    // The phases of an open, in order; each false with the open refused
    // (lastError_, fault_, everything let go).
    bool OpenFile(const std::string& path, ZvDbAccess access);
    bool Inspect(Opening& o);
    bool CheckContent(Opening& o);
    bool MakeFolder(Opening& o);
    bool SettleLog(Opening& o);
    bool Connect(Opening& o);
    bool KeepOrTake(Opening& o);
    bool SetUp(Opening& o);
    bool RecheckLog(Opening& o);
    bool Verify(Opening& o);
    bool CreateTable(Opening& o, int* appId, int* version);
    bool FinishLog(Opening& o);
    bool Refuse(ZvDbFault fault, const std::string& why);
    bool SqlRefuse(const Opening& o, const std::string& what, int rc = -1, int sysErrno = 0);
    std::string SqlCause(const Opening& o, int rc, int sysErrno) const;

    // The read of a user who may not write the file, the open's and every
    // later one's: the file alone is read under the write-in lock (shared),
    // on a connection opened afresh for it, so no host writes its log into
    // the file meanwhile; a file that changed all the same (another
    // program) is read again, within the command's wait.
    // `prefix` starts the words of a failure of its own.
    bool ReadAlone(const std::function<bool()>& read, const std::string& prefix);
    bool OpenAlone();

    // The file SQLite has open is held (see host_locks.h): SQLITE_OK, else
    // SQLite's code (SQLITE_BUSY: held exclusively through the wait).
    int OpenHeld(const std::string& name, int flags, const char* vfs, bool* heldElsewhere);
    // Writes the log into the file, under the write-in lock; a closing host
    // waits for readers to leave it (mode TRUNCATE) within its grace.
    int WriteLogIn(int mode, ZvWaitBudget& budget);
    void CloseWritingIn(ZvWaitBudget& grace);
    static int AfterCommit(void* self, sqlite3* db, const char* name, int frames);
    static int BusyWait(void* self, int tries);
    // Whether the file SQLite has open is gone from the path (removed or
    // replaced by another program); refused_ then says so.
    bool FileGone();
    // Why a write is refused on a file SQLite opened read-only for a reason
    // found at open (its header, its folder); empty when none was.
    std::string ReadOnlyReason() const;
    std::string HeaderDamage() const;
    // SQLite's integrity findings in a user's words.
    std::string DamageReport(const std::vector<std::string>& findings) const;
    // What to do with a damaged file: a left log read with it named first.
    std::string DamageAdvice() const;
    bool CheckIntegrityNow();

    sqlite3* db_ = nullptr;
    zvlock::FileHold hold_;
    zvlock::WriteIn direct_;
    ZvLeftLog log_;
    // The command's one wait, or this open's own.
    ZvWaitBudget ownBudget_;
    ZvWaitBudget* budget_ = &ownBudget_;
    NonWriter nonWriter_ = NonWriter::No;
    std::string path_, logPath_, indexPath_;
    std::string lastError_;
    ZvDbFault fault_ = ZvDbFault::None;
    int writeFailures_ = 0;
    // Why the change under way was refused where SQLite failed in nothing.
    std::string refused_;
    ZvTemplateCheck templateCheck_ = nullptr;
    // No record without a seal is left (the last write found none).
    bool allSealed_ = false;
    // The header's write version when it makes SQLite take the file for
    // read-only (above 2), else 0.
    int headerWriteVersion_ = 0;
    // Opened for reading only, on a connection that may write (query_only).
    bool queryOnly_ = false;
    bool keepFoundLog_ = false;
    bool verbose_ = false;
    // The file was found the host's own at open.
    bool verified_ = false;
    // This connection committed a change (its close empties the log).
    bool wrote_ = false;
    // A log a host that ended without closing left was beside the file at
    // open (damage found is said with it first).
    bool leftAtOpen_ = false;
    // The file lacks the header's stamps (a copy made as text) and is read
    // as the host's own: its first write sets them back.
    bool unstamped_ = false;
    // Why the file was opened for reading only: its folder cannot be
    // written ("permission denied", ...), or what blocks a write at open.
    std::string folderCause_, openObstacle_;
    // Every record as last read, while the file's data version stays.
    std::vector<std::shared_ptr<const ZvStoredRecord>> cache_;
    // The row of each of them, in the same order.
    std::vector<int64_t> rows_;
    // Those of them that are damaged.
    std::vector<std::shared_ptr<const ZvStoredRecord>> broken_;
    bool cacheValid_ = false;
    int cacheVersion_ = 0;
};

// Removes the database file at path when it holds no record and no host
// has it open: the file a refused first enrolment made. It takes the lock
// every host holds shared while it has the file open exclusively, without
// waiting, and removes the file under it; a host opening the file meanwhile
// waits for the lock, then finds the path no longer names its file and opens
// the path's file afresh. So no host's SQLite ever works on a removed file,
// which it would pair with the log and index of a new file at the path,
// answering "stored" for a record that is gone. True when removed.
bool ZvRemoveEmptyDatabase(const std::string& path);

// Where the notes an open has for the user go (a log left beside the file
// by a host that ended without closing), each said once a process; none:
// unsaid.
void ZvSetDbNotice(void (*say)(const std::string& note));

// Why an operation on the database file failed, in a user's words ("disk
// full", "read-only file system", "permission denied", "I/O error", ...),
// from SQLite's result code and the system's error number (0: none).
std::string ZvDbCause(int rc, int sysErrno);

// The file a path names, after its links (the path when it is no link or
// its target cannot be found): SQLite keeps its log, index and journal
// beside that file.
std::string ZvLinkedFile(const std::string& path);

// What to do with a damaged database at path, in a user's words: put a copy
// in place, once the log and index SQLite keeps beside it are removed (a
// log a killed host left would be replayed onto the copy).
std::string ZvRestoreAdvice(const std::string& path);

// The default database: $XDG_DATA_HOME/zorva/records.db (an absolute
// XDG_DATA_HOME only), else ~/.local/share/zorva/records.db, else
// ./zorva-records.db.
std::string ZvDefaultDatabasePath();

// What keeps this process from writing the database at path, in a user's
// words naming the file (the database, its log, its index, or its folder)
// and, where it is another user's, whose it is and its group; empty when
// nothing does.
std::string ZvWriteObstacle(const std::string& path);

// What keeps a folder from being made at path (its nearest folder that is
// there cannot be written, say), in a user's words; empty when nothing
// does or it is there.
std::string ZvFolderObstacle(const std::string& folder);
