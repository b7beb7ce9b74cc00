#include "tools/zvhost/host_sqlite_storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <thread>

namespace {

// Written into the header of every database we create, so another file is
// never taken for ours.
constexpr int kApplicationId = 0x5A565231;  // "ZVR1"
constexpr int kSchemaVersion = 1;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " identity BLOB NOT NULL,"
    " sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255),"
    " index_vector BLOB NOT NULL,"
    " template BLOB NOT NULL,"
    " payload BLOB NOT NULL)";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() { return stmt_; }
    bool BindBlob(int i, const void* data, size_t size) {
        return sqlite3_bind_blob64(stmt_, i, size ? data : "", sqlite3_uint64(size), SQLITE_TRANSIENT) == SQLITE_OK;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

bool Exec(sqlite3* db, const char* sql, std::string* error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

int QueryInt(sqlite3* db, const char* sql, bool* ok) {
    Statement s(db, sql);
    *ok = s.ok() && sqlite3_step(s.get()) == SQLITE_ROW;
    return *ok ? sqlite3_column_int(s.get(), 0) : 0;
}

template <typename T>
bool ColumnVector(sqlite3_stmt* s, int col, std::vector<T>* out) {
    const int bytes = sqlite3_column_bytes(s, col);
    if (bytes % int(sizeof(T)) != 0) return false;
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, col));
    if constexpr (sizeof(T) == 1) {
        // Bytes are taken as they are: no zero-fill before the copy.
        out->assign(p, p + bytes);
    } else {
        out->resize(size_t(bytes) / sizeof(T));
        if (bytes > 0) std::memcpy(out->data(), p, size_t(bytes));
    }
    return true;
}

// Reads identity and sub-factor of a row; false when the identity column
// is not an identity record.
bool RowKey(sqlite3_stmt* s, int col, ZvStoredRecord* r) {
    if (sqlite3_column_bytes(s, col) != int(sizeof(WINBIO_IDENTITY))) return false;
    std::memcpy(&r->identity, sqlite3_column_blob(s, col), sizeof(WINBIO_IDENTITY));
    r->subFactor = WINBIO_BIOMETRIC_SUBTYPE(sqlite3_column_int(s, col + 1));
    return true;
}

bool Damage(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

// A read-only connection that cannot set up the log's index, with no log
// file (or an empty one) beside the database.
bool ReadOnlyLogMissing(int rc, const std::string& path) {
    if ((rc & 0xFF) != SQLITE_READONLY && (rc & 0xFF) != SQLITE_CANTOPEN) return false;
    std::error_code ec;
    const std::string wal = path + "-wal";
    return !std::filesystem::exists(wal, ec) || std::filesystem::file_size(wal, ec) == 0;
}

// A path as the path of a file: URI, every byte but the plain ones escaped.
std::string UriPath(const std::string& path) {
    std::string out;
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof(buf), "%%%02X", unsigned(c));
            out += buf;
        }
    }
    return out;
}

// Writers may wait this long for each other before a command gives up.
constexpr int kBusyTimeoutMs = 30000;

// Length of the well-formed UTF-8 sequence at text[i] that shows as a
// character (no overlong form, no surrogate, at most U+10FFFF), or 0 when
// the byte is to be escaped: an invalid byte, a C1 control, a line or
// paragraph separator or a bidirectional control, which could move or hide
// the text around it on a terminal.
size_t ShownSequence(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (at(i + k) & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const bool control = cp <= 0x9F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
    if (overlong || surrogate || control || cp > 0x10FFFF) return 0;
    return n;
}

// The printing rule; for a $'...' shell word the backslash and the quote
// are escaped too.
std::string Escaped(const std::string& text, bool shellWord) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (shellWord && (c == '\\' || c == '\'')) {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (const size_t n = ShownSequence(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02X", unsigned(c));
            out += buf;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string ZvPrintable(const std::string& text) { return Escaped(text, false); }

std::string ZvShellQuoted(const std::string& text) {
    if (ZvPrintable(text) != text) return "$'" + Escaped(text, true) + "'";
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ZvSqliteBackend::~ZvSqliteBackend() { Close(); }

void ZvSqliteBackend::Close() {
    cacheValid_ = false;
    cache_.clear();
    // close_v2: the connection goes as soon as its last statement is
    // finalised, so closing on an error path never leaks it. An open
    // transaction is rolled back.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool ZvSqliteBackend::readOnly() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

HRESULT ZvSqliteBackend::Fail(int rc, bool writing, const char* what) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : "no database";
    lastError_ = ZvPrintable(std::string(what) + ": " + msg);
    if (writing) ++writeFailures_;
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            fault_ = ZvDbFault::Damaged;
            return WINBIO_E_DATABASE_CORRUPTED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            fault_ = ZvDbFault::Busy;
            break;
        case SQLITE_READONLY:
            fault_ = ZvDbFault::ReadOnly;
            break;
        default:
            fault_ = ZvDbFault::Other;
            break;
    }
    return writing ? WINBIO_E_DATABASE_WRITE_ERROR : WINBIO_E_DATABASE_READ_ERROR;
}

bool ZvSqliteBackend::Open(const std::string& path, ZvDbAccess access, std::string* error) {
    Close();
    path_ = path;
    fault_ = ZvDbFault::None;
    const std::string shown = ZvPrintable(path);
    auto fail = [&](ZvDbFault fault, const std::string& why) {
        fault_ = fault;
        lastError_ = why;
        if (error) *error = why;
        Close();
        return false;
    };
    auto sqlFail = [&](const std::string& what) {
        const int rc = sqlite3_extended_errcode(db_);
        const std::string msg = ZvPrintable(sqlite3_errmsg(db_));
        if ((rc & 0xFF) == SQLITE_NOTADB)
            return fail(ZvDbFault::Foreign, shown + " is not a database of records (" + msg + ")");
        if (Damage(rc)) return fail(ZvDbFault::Damaged, shown + " is damaged (" + msg + ")");
        if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
            return fail(ZvDbFault::Busy, shown + " stayed locked by another process (" + msg + ")");
        return fail(ZvDbFault::Other, shown + ": " + what + " (" + msg + ")");
    };
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    const bool uncleanStop = existed && std::filesystem::exists(path + "-wal", ec) &&
                             std::filesystem::file_size(path + "-wal", ec) > 0;
    if (!existed && access != ZvDbAccess::Create) return fail(ZvDbFault::Missing, "no database at " + shown);
    if (access == ZvDbAccess::Create) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    const int flags = (access == ZvDbAccess::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (access == ZvDbAccess::Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
        return fail(ZvDbFault::Other, "cannot open database " + shown + ": " +
                                          (db_ ? ZvPrintable(sqlite3_errmsg(db_)) : "out of memory"));
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    const bool writable = !readOnly();
    std::string why;
    // Full synchronisation with a write-ahead log: a committed record
    // survives a crash, an uncommitted one vanishes whole, and readers never
    // wait for a writer.
    // Switching a new file to the log takes a lock for which SQLite does not
    // wait by itself, and a file being switched cannot be read meanwhile:
    // hosts starting together on a new file take turns.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    bool setUp = false, ok = false;
    int appId = 0;
    for (;;) {
        setUp = !writable ||
                (Exec(db_, "PRAGMA journal_mode=WAL", &why) && Exec(db_, "PRAGMA synchronous=FULL", &why));
        if (setUp) appId = QueryInt(db_, "PRAGMA application_id", &ok);
        const int rc = sqlite3_extended_errcode(db_) & 0xFF;
        if ((setUp && ok) || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!setUp) return sqlFail("cannot set up the database");
    if (!ok && !writable && ReadOnlyLogMissing(sqlite3_extended_errcode(db_), path)) {
        // A file we may only read, in a folder we may not write, cannot get
        // the shared-memory index of the write-ahead log. With no log left
        // behind (every writer closed cleanly), the file alone holds every
        // record: it is read as it stands.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        const std::string uri = "file:" + UriPath(path) + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK)
            return fail(ZvDbFault::Other, "cannot open database " + shown + ": " +
                                              (db_ ? ZvPrintable(sqlite3_errmsg(db_)) : "out of memory"));
        sqlite3_extended_result_codes(db_, 1);
        appId = QueryInt(db_, "PRAGMA application_id", &ok);
    }
    if (!ok) return sqlFail("not a database of records");
    // The table first, then the stamp: the creator commits both at once, so
    // a host that sees the table also sees its stamp. (Read the other way
    // round, a host starting beside the creator could take the file's empty
    // stamp from before that commit for another program's.)
    int tables = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &ok);
    appId = ok ? QueryInt(db_, "PRAGMA application_id", &ok) : 0;
    int version = ok ? QueryInt(db_, "PRAGMA user_version", &ok) : 0;
    if (!ok) return sqlFail("cannot read the schema");
    if (tables == 0) {
        if (!writable) return fail(ZvDbFault::Foreign, shown + " holds no records table");
        // The first process to get here creates the table and stamps the
        // file; one arriving at the same time waits and finds it done.
        if (!Exec(db_, "BEGIN IMMEDIATE", &why)) return sqlFail("cannot create the records table");
        tables = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &ok);
        if (ok && tables == 0) {
            const std::string stamp = std::string(kSchema) + "; PRAGMA application_id=" +
                                      std::to_string(kApplicationId) +
                                      "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
            ok = Exec(db_, stamp.c_str(), &why);
        }
        if (!ok || !Exec(db_, "COMMIT", &why)) {
            Exec(db_, "ROLLBACK", nullptr);
            return sqlFail("cannot create the records table");
        }
        appId = QueryInt(db_, "PRAGMA application_id", &ok);
        version = QueryInt(db_, "PRAGMA user_version", &ok);
        if (!ok) return sqlFail("cannot read the schema");
    }
    if (appId != kApplicationId || version != kSchemaVersion)
        return fail(ZvDbFault::Foreign, shown + " is a database of another program or version; refusing to use it");
    // The whole file is checked after a stop that left its log behind (a
    // crash, or another host still at work) and on demand; damage met while
    // reading is reported as damage in any case.
    if (uncleanStop && !CheckIntegrity()) {
        const std::string why = lastError_;
        return fail(fault_, why);
    }
    return true;
}

bool ZvSqliteBackend::CheckIntegrity() {
    if (db_ == nullptr) return false;
    const std::string shown = ZvPrintable(path_);
    Statement check(db_, "PRAGMA quick_check");
    if (!check.ok() || sqlite3_step(check.get()) != SQLITE_ROW) {
        const int rc = sqlite3_extended_errcode(db_);
        fault_ = Damage(rc) ? ZvDbFault::Damaged : ZvDbFault::Other;
        lastError_ = shown + (Damage(rc) ? " is damaged (" : ": cannot check the database (") +
                     ZvPrintable(sqlite3_errmsg(db_)) + ")";
        return false;
    }
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (verdict == nullptr || std::strcmp(verdict, "ok") != 0) {
        fault_ = ZvDbFault::Damaged;
        lastError_ = shown + " is damaged: " + (verdict ? ZvPrintable(verdict) : "integrity check failed");
        return false;
    }
    return true;
}

bool ZvSqliteBackend::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

bool ZvSqliteBackend::Begin() {
    if (db_ == nullptr) return false;
    std::string why;
    if (Exec(db_, "BEGIN IMMEDIATE", &why)) return true;
    Fail(sqlite3_extended_errcode(db_), true, "cannot start a change");
    return false;
}

bool ZvSqliteBackend::Commit() {
    if (!InTransaction()) return true;
    std::string why;
    if (Exec(db_, "COMMIT", &why)) return true;
    Fail(sqlite3_extended_errcode(db_), true, "cannot commit");
    Rollback();
    return false;
}

void ZvSqliteBackend::Rollback() {
    cacheValid_ = false;
    if (InTransaction()) Exec(db_, "ROLLBACK", nullptr);
}

HRESULT ZvSqliteBackend::Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                std::vector<ZvStoredRecord>* out) {
    out->clear();
    std::vector<std::shared_ptr<const ZvStoredRecord>> kept;
    const HRESULT hr = SelectShared(identity, subFactor, &kept);
    for (const auto& r : kept) out->push_back(*r);
    return hr;
}

HRESULT ZvSqliteBackend::SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                      std::vector<std::shared_ptr<const ZvStoredRecord>>* out) {
    out->clear();
    if (db_ == nullptr) return E_FAIL;
    // The records are read once and kept while no process changes the file:
    // SQLite's data version moves with every commit of another connection,
    // and this connection's own changes drop the copy. The version is read
    // before the records, so a commit between the two only costs a reread.
    bool versionOk = false;
    const int version = QueryInt(db_, "PRAGMA data_version", &versionOk);
    if (!(cacheValid_ && versionOk && version == cacheVersion_)) {
        cacheValid_ = false;
        cache_.clear();
        // One statement reads one committed state of the file, whatever
        // other processes write meanwhile.
        Statement s(db_, "SELECT identity, sub_factor, index_vector, template, payload FROM records ORDER BY id");
        if (!s.ok()) return Fail(sqlite3_extended_errcode(db_), false, "cannot read the records");
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            ZvStoredRecord r;
            if (!RowKey(s.get(), 0, &r) || !ColumnVector(s.get(), 2, &r.indexVector) ||
                !ColumnVector(s.get(), 3, &r.templateBlob) || !ColumnVector(s.get(), 4, &r.payload)) {
                cache_.clear();
                fault_ = ZvDbFault::Damaged;
                lastError_ = "a stored record is damaged (its fields have the wrong sizes)";
                return WINBIO_E_DATABASE_CORRUPTED;
            }
            cache_.push_back(std::make_shared<const ZvStoredRecord>(std::move(r)));
        }
        if (rc != SQLITE_DONE) {
            cache_.clear();
            return Fail(rc, false, "cannot read the records");
        }
        cacheValid_ = versionOk;
        cacheVersion_ = version;
    }
    for (const auto& r : cache_)
        if (ZvRecordMatches(*r, identity, subFactor)) out->push_back(r);
    return S_OK;
}

namespace {

bool InsertRow(sqlite3* db, const ZvStoredRecord& r) {
    Statement s(db,
                "INSERT INTO records (identity, sub_factor, index_vector, template, payload) VALUES (?, ?, ?, ?, ?)");
    return s.ok() && s.BindBlob(1, &r.identity, sizeof(r.identity)) &&
           sqlite3_bind_int(s.get(), 2, r.subFactor) == SQLITE_OK &&
           s.BindBlob(3, r.indexVector.data(), r.indexVector.size() * sizeof(uint32_t)) &&
           s.BindBlob(4, r.templateBlob.data(), r.templateBlob.size()) &&
           s.BindBlob(5, r.payload.data(), r.payload.size()) && sqlite3_step(s.get()) == SQLITE_DONE;
}

// The ids of the rows answering (identity, subFactor) by the records' own
// identity rules, in storage order.
bool MatchingIds(sqlite3* db, const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                 std::vector<sqlite3_int64>* ids) {
    Statement s(db, "SELECT id, identity, sub_factor FROM records ORDER BY id");
    int rc = SQLITE_DONE;
    while (s.ok() && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        ZvStoredRecord r;
        if (RowKey(s.get(), 1, &r) && ZvRecordMatches(r, &identity, subFactor))
            ids->push_back(sqlite3_column_int64(s.get(), 0));
    }
    return s.ok() && rc == SQLITE_DONE;
}

bool DeleteIds(sqlite3* db, const std::vector<sqlite3_int64>& ids, size_t from) {
    for (size_t i = from; i < ids.size(); ++i) {
        Statement d(db, "DELETE FROM records WHERE id = ?");
        if (!d.ok() || sqlite3_bind_int64(d.get(), 1, ids[i]) != SQLITE_OK || sqlite3_step(d.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

// Rewrites row `id` with the record, keeping its place in storage order.
bool UpdateRow(sqlite3* db, sqlite3_int64 id, const ZvStoredRecord& r) {
    Statement s(db, "UPDATE records SET identity = ?, sub_factor = ?, index_vector = ?, template = ?, payload = ? "
                    "WHERE id = ?");
    return s.ok() && s.BindBlob(1, &r.identity, sizeof(r.identity)) &&
           sqlite3_bind_int(s.get(), 2, r.subFactor) == SQLITE_OK &&
           s.BindBlob(3, r.indexVector.data(), r.indexVector.size() * sizeof(uint32_t)) &&
           s.BindBlob(4, r.templateBlob.data(), r.templateBlob.size()) &&
           s.BindBlob(5, r.payload.data(), r.payload.size()) && sqlite3_bind_int64(s.get(), 6, id) == SQLITE_OK &&
           sqlite3_step(s.get()) == SQLITE_DONE;
}

}  // namespace

HRESULT ZvSqliteBackend::Insert(const ZvStoredRecord& r) {
    if (db_ == nullptr) return E_FAIL;
    cacheValid_ = false;
    if (!InsertRow(db_, r)) return Fail(sqlite3_extended_errcode(db_), true, "cannot store the record");
    return S_OK;
}

// Runs one change of several statements as a transaction of its own, or as
// a savepoint inside the caller's transaction.
HRESULT ZvSqliteBackend::Change(const char* what, const std::function<bool(size_t*)>& body) {
    if (db_ == nullptr) return E_FAIL;
    cacheValid_ = false;
    const bool nested = InTransaction();
    if (!Exec(db_, nested ? "SAVEPOINT change" : "BEGIN IMMEDIATE", nullptr))
        return Fail(sqlite3_extended_errcode(db_), true, what);
    size_t found = 0;
    bool ok = body(&found);
    int rc = ok ? SQLITE_OK : sqlite3_extended_errcode(db_);
    if (ok && !Exec(db_, nested ? "RELEASE change" : "COMMIT", nullptr)) {
        ok = false;
        rc = sqlite3_extended_errcode(db_);
    }
    if (!ok) {
        const HRESULT hr = Fail(rc, true, what);
        Exec(db_, nested ? "ROLLBACK TO change; RELEASE change" : "ROLLBACK", nullptr);
        return hr;
    }
    return found == 0 ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT ZvSqliteBackend::Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    return Change("cannot delete", [&](size_t* found) {
        std::vector<sqlite3_int64> ids;
        if (!MatchingIds(db_, identity, subFactor, &ids)) return false;
        *found = ids.size();
        return DeleteIds(db_, ids, 0);
    });
}

HRESULT ZvSqliteBackend::Replace(const ZvStoredRecord& r) {
    // The kept records follow this connection's own committed replacement
    // (the same edit on the same rows), so a template write-back costs no
    // reread of every record. They were read at cacheVersion_: a commit of
    // another connection since then moves the data version, and the next
    // query reads the file again whatever is kept. Inside a caller's
    // transaction, which may still roll back, they are dropped.
    const bool follow = cacheValid_ && !InTransaction();
    // The record is rewritten in place, in one transaction: a process
    // killed meanwhile leaves the old record, never none; a record deleted
    // meanwhile by another process is not brought back.
    const HRESULT hr = Change("cannot update the record", [&](size_t* found) {
        std::vector<sqlite3_int64> ids;
        if (!MatchingIds(db_, r.identity, r.subFactor, &ids)) return false;
        *found = ids.size();
        return ids.empty() || (DeleteIds(db_, ids, 1) && UpdateRow(db_, ids[0], r));
    });
    if (hr != S_OK || !follow) return hr;
    auto first = std::find_if(cache_.begin(), cache_.end(),
                              [&](const auto& kept) { return ZvRecordMatches(*kept, &r.identity, r.subFactor); });
    if (first == cache_.end()) return hr;  // not as kept: read again next time
    *first = std::make_shared<const ZvStoredRecord>(r);
    cache_.erase(std::remove_if(first + 1, cache_.end(),
                                [&](const auto& kept) { return ZvRecordMatches(*kept, &r.identity, r.subFactor); }),
                 cache_.end());
    cacheValid_ = true;
    return hr;
}

std::string ZvDefaultDatabasePath() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/zorva/records.db";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zorva/records.db";
    return "zorva-records.db";
}
