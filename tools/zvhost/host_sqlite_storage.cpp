#include "tools/zvhost/host_sqlite_storage.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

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
    out->resize(size_t(bytes) / sizeof(T));
    if (bytes > 0) std::memcpy(out->data(), p, size_t(bytes));
    return true;
}

}  // namespace

ZvSqliteBackend::~ZvSqliteBackend() { Close(); }

void ZvSqliteBackend::Close() {
    // close_v2: the connection goes as soon as its last statement is
    // finalised, so closing on an error path never leaks it.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool ZvSqliteBackend::Open(const std::string& path, std::string* error) {
    Close();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        Close();
        return false;
    };
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    const bool existed = std::filesystem::exists(path, ec);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return fail("cannot open database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_extended_result_codes(db_, 1);
    bool ok = false;
    const int appId = QueryInt(db_, "PRAGMA application_id", &ok);
    if (!ok) return fail(path + " is not a database of records (" + sqlite3_errmsg(db_) + ")");
    const int version = QueryInt(db_, "PRAGMA user_version", &ok);
    const int tables = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &ok);
    if (!ok) return fail(path + " is not a database of records (" + sqlite3_errmsg(db_) + ")");
    if (existed && tables > 0 && (appId != kApplicationId || version != kSchemaVersion))
        return fail(path + " is a database of another program or version; refusing to use it");
    if (existed && tables > 0) {
        Statement check(db_, "PRAGMA quick_check");
        if (!check.ok() || sqlite3_step(check.get()) != SQLITE_ROW)
            return fail(path + " is damaged (" + std::string(sqlite3_errmsg(db_)) + ")");
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        if (verdict == nullptr || std::strcmp(verdict, "ok") != 0)
            return fail(path + " is damaged: " + (verdict ? verdict : "integrity check failed"));
    }
    std::string why;
    // Full synchronisation with a write-ahead log: a committed record
    // survives a crash, an uncommitted one vanishes whole.
    if (!Exec(db_, "PRAGMA journal_mode=WAL", &why) || !Exec(db_, "PRAGMA synchronous=FULL", &why) ||
        !Exec(db_, kSchema, &why))
        return fail(path + ": " + why);
    if (tables == 0) {
        const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
        if (!Exec(db_, stamp.c_str(), &why)) return fail(path + ": " + why);
    }
    return true;
}

HRESULT ZvSqliteBackend::Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                std::vector<ZvStoredRecord>* out) {
    out->clear();
    if (db_ == nullptr) return E_FAIL;
    Statement s(db_, "SELECT identity, sub_factor, index_vector, template, payload FROM records ORDER BY id");
    if (!s.ok()) {
        lastError_ = sqlite3_errmsg(db_);
        return WINBIO_E_DATABASE_CORRUPTED;
    }
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        ZvStoredRecord r;
        if (sqlite3_column_bytes(s.get(), 0) != int(sizeof(WINBIO_IDENTITY))) return WINBIO_E_DATABASE_CORRUPTED;
        std::memcpy(&r.identity, sqlite3_column_blob(s.get(), 0), sizeof(WINBIO_IDENTITY));
        r.subFactor = WINBIO_BIOMETRIC_SUBTYPE(sqlite3_column_int(s.get(), 1));
        if (!ColumnVector(s.get(), 2, &r.indexVector) || !ColumnVector(s.get(), 3, &r.templateBlob) ||
            !ColumnVector(s.get(), 4, &r.payload))
            return WINBIO_E_DATABASE_CORRUPTED;
        if (ZvRecordMatches(r, identity, subFactor)) out->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        out->clear();
        return WINBIO_E_DATABASE_CORRUPTED;
    }
    return S_OK;
}

HRESULT ZvSqliteBackend::Insert(const ZvStoredRecord& r) {
    if (db_ == nullptr) return E_FAIL;
    Statement s(db_,
                "INSERT INTO records (identity, sub_factor, index_vector, template, payload) VALUES (?, ?, ?, ?, ?)");
    if (!s.ok() || !s.BindBlob(1, &r.identity, sizeof(r.identity)) ||
        sqlite3_bind_int(s.get(), 2, r.subFactor) != SQLITE_OK ||
        !s.BindBlob(3, r.indexVector.data(), r.indexVector.size() * sizeof(uint32_t)) ||
        !s.BindBlob(4, r.templateBlob.data(), r.templateBlob.size()) ||
        !s.BindBlob(5, r.payload.data(), r.payload.size()) || sqlite3_step(s.get()) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    return S_OK;
}

HRESULT ZvSqliteBackend::Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    if (db_ == nullptr) return E_FAIL;
    // Matching follows the identity rules of the records themselves, so the
    // rows are chosen by id inside one transaction.
    std::string why;
    if (!Exec(db_, "BEGIN IMMEDIATE", &why)) {
        lastError_ = why;
        return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    std::vector<sqlite3_int64> ids;
    bool ok;
    {
        Statement s(db_, "SELECT id, identity, sub_factor FROM records");
        int rc = SQLITE_DONE;
        while (s.ok() && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            ZvStoredRecord r;
            if (sqlite3_column_bytes(s.get(), 1) != int(sizeof(WINBIO_IDENTITY))) continue;
            std::memcpy(&r.identity, sqlite3_column_blob(s.get(), 1), sizeof(WINBIO_IDENTITY));
            r.subFactor = WINBIO_BIOMETRIC_SUBTYPE(sqlite3_column_int(s.get(), 2));
            if (ZvRecordMatches(r, &identity, subFactor)) ids.push_back(sqlite3_column_int64(s.get(), 0));
        }
        ok = s.ok() && rc == SQLITE_DONE;
    }
    for (sqlite3_int64 id : ids) {
        Statement d(db_, "DELETE FROM records WHERE id = ?");
        ok = ok && d.ok() && sqlite3_bind_int64(d.get(), 1, id) == SQLITE_OK && sqlite3_step(d.get()) == SQLITE_DONE;
    }
    if (!ok || !Exec(db_, "COMMIT", &why)) {
        lastError_ = ok ? why : sqlite3_errmsg(db_);
        Exec(db_, "ROLLBACK", nullptr);
        return WINBIO_E_DATABASE_WRITE_ERROR;
    }
    return ids.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

std::string ZvDefaultDatabasePath() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/zorva/records.db";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zorva/records.db";
    return "zorva-records.db";
}
