#include "tools/zvhost/host_sqlite_storage.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/zv_le.h"

namespace {

// Written into the header of every database we create, so another file is
// never taken for ours.
constexpr int kApplicationId = 0x5A565231;  // "ZVR1"
// Version 2 seals every record and keeps a template blob without its runs
// of zeros; version 1 files are read as they are and take the new columns at
// their first write, which seals every record in the same transaction.
constexpr int kSchemaVersion = 2;
constexpr int kUnsealedVersion = 1;

// template_size and seal are NULL in rows written before records were
// sealed: their template column holds the whole blob, and they have no check.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " identity BLOB NOT NULL,"
    " sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255),"
    " index_vector BLOB NOT NULL,"
    " template BLOB NOT NULL,"
    " payload BLOB NOT NULL,"
    " template_size INTEGER,"
    " seal BLOB)";

const char* const kUpgrade =
    "ALTER TABLE records ADD COLUMN template_size INTEGER;"
    " ALTER TABLE records ADD COLUMN seal BLOB";

// SQLite's allocations that failed. Its integrity check reports a page it
// had no memory to read as damage ("failed to get page"): a check during
// which this count moved ran short of memory and found nothing.
std::atomic<uint32_t> gSqliteShort{0};
sqlite3_mem_methods gSqliteHeap{};

void* CountedMalloc(int n) {
    void* p = gSqliteHeap.xMalloc(n);
    if (p == nullptr) gSqliteShort.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* CountedRealloc(void* old, int n) {
    void* p = gSqliteHeap.xRealloc(old, n);
    if (p == nullptr && n > 0) gSqliteShort.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Counts in SQLite's own allocator, set once before SQLite starts (a process
// that started it earlier keeps it uncounted).
void CountSqliteShortages() {
    static const bool counted = [] {
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &gSqliteHeap) != SQLITE_OK || gSqliteHeap.xMalloc == nullptr)
            return false;
        sqlite3_mem_methods heap = gSqliteHeap;
        heap.xMalloc = CountedMalloc;
        heap.xRealloc = CountedRealloc;
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &heap) == SQLITE_OK;
    }();
    (void)counted;
}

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

// Writes the header's stamps of a file of the current version, the one
// place they are written (inside the change that makes the file so).
bool WriteStamps(sqlite3* db) {
    const std::string stamps = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                               "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
    return Exec(db, stamps.c_str(), nullptr);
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

// A template blob is mostly zeros (the adapter's blob is 1 MiB whatever
// the template's size, and a template's own fields hold long runs of them).
// It is kept as segments of its bytes between runs of at least kZeroRun
// zeros: u32 zeros skipped, u32 byte count, the bytes; zeros to the end of
// the blob's size are implied. Reading gives back the same bytes.
constexpr size_t kZeroRun = 16;

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> PackTemplate(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> out;
    const size_t n = blob.size();
    size_t done = 0, i = 0;  // done: end of the last segment
    while (i < n) {
        while (i < n && blob[i] == 0) ++i;
        if (i == n) break;
        const size_t start = i;
        size_t end = i;  // one past the segment's last non-zero byte
        while (i < n) {
            if (blob[i] != 0) {
                end = ++i;
                continue;
            }
            size_t z = i;
            while (z < n && blob[z] == 0 && z - i < kZeroRun) ++z;
            if (z == n || z - i >= kZeroRun) break;
            i = z;
        }
        // Blobs reach no more than a template's size (the writer refuses
        // larger ones), so the counts fit.
        PutU32(&out, uint32_t(start - done));
        PutU32(&out, uint32_t(end - start));
        out.insert(out.end(), blob.begin() + long(start), blob.begin() + long(end));
        done = end;
        i = end;
    }
    return out;
}

// False when the size is beyond a template's or the segments do not fit it
// (a damaged record); nothing is allocated then.
bool UnpackTemplate(const uint8_t* p, size_t n, uint64_t size, std::vector<uint8_t>* out) {
    if (size > kZvMaxTemplateBytes) return false;
    out->assign(size, 0);
    size_t at = 0, i = 0;
    while (i < n) {
        if (n - i < 8) return false;
        const uint32_t skip = zvle::GetU32(p + i), count = zvle::GetU32(p + i + 4);
        i += 8;
        if (skip > size - at || count > size - at - skip || count > n - i) return false;
        at += skip;
        // An empty segment copies nothing (into an empty template there is
        // no buffer to copy into).
        if (count > 0) std::memcpy(out->data() + at, p + i, count);
        at += count;
        i += count;
    }
    return true;
}

// The record's seal: CRC-64 (ECMA-182, reflected) over every stored field,
// each behind its length, so no change of one field can pass for another.
class Sealer {
public:
    Sealer() {
        static const auto table = [] {
            std::array<uint64_t, 256> t{};
            for (uint64_t i = 0; i < 256; ++i) {
                uint64_t c = i;
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xC96C5795D7870F42ull : 0);
                t[i] = c;
            }
            return t;
        }();
        table_ = table.data();
    }
    void Bytes(const void* data, size_t size) {
        Number(size);
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) crc_ = table_[(crc_ ^ p[i]) & 0xFF] ^ (crc_ >> 8);
    }
    void Number(uint64_t v) {
        for (int i = 0; i < 8; ++i) crc_ = table_[(crc_ ^ (v >> (8 * i))) & 0xFF] ^ (crc_ >> 8);
    }
    std::array<uint8_t, 8> Seal() const {
        std::array<uint8_t, 8> out{};
        const uint64_t v = ~crc_;
        for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(v >> (8 * i));
        return out;
    }

private:
    const uint64_t* table_;
    uint64_t crc_ = ~0ull;
};

// The seal of a row as it is stored (the template in its kept form).
std::array<uint8_t, 8> SealOf(const void* identity, size_t identitySize, int64_t subFactor, const void* index,
                              size_t indexSize, const void* tpl, size_t tplSize, int64_t templateSize,
                              const void* payload, size_t payloadSize) {
    Sealer s;
    s.Bytes(identity, identitySize);
    s.Number(uint64_t(subFactor));
    s.Bytes(index, indexSize);
    s.Number(uint64_t(templateSize));
    s.Bytes(tpl, tplSize);
    s.Bytes(payload, payloadSize);
    return s.Seal();
}

// A template blob packed is at most its whole size and one segment's counts
// more: a stored template column longer than that is damage, and is never
// read.
constexpr size_t kMaxStoredTemplateBytes = kZvMaxTemplateBytes + 8;

// The stored template in a query, only when it is a blob within that size
// (the length of a blob is known without reading it); else NULL, and
// nothing is allocated for it.
std::string BoundedTemplate() {
    return "CASE WHEN typeof(template) = 'blob' AND length(template) <= " + std::to_string(kMaxStoredTemplateBytes) +
           " THEN template END";
}

// The records table's definition as SQLite keeps it in the file for the
// statements the host runs (it drops "IF NOT EXISTS"): version 1 made the
// columns up to payload; version 2 makes template_size and seal too, and
// upgrading a file of version 1 adds them, which SQLite writes into the same
// text.
const char* const kTableOfVersion1 =
    "CREATE TABLE records ( id INTEGER PRIMARY KEY AUTOINCREMENT, identity BLOB NOT NULL,"
    " sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255), index_vector BLOB NOT NULL,"
    " template BLOB NOT NULL, payload BLOB NOT NULL)";
const char* const kTableOfVersion2 =
    "CREATE TABLE records ( id INTEGER PRIMARY KEY AUTOINCREMENT, identity BLOB NOT NULL,"
    " sub_factor INTEGER NOT NULL CHECK (sub_factor BETWEEN 0 AND 255), index_vector BLOB NOT NULL,"
    " template BLOB NOT NULL, payload BLOB NOT NULL, template_size INTEGER, seal BLOB)";

// What the file's schema is: the host's own (records of version 1 have no
// template size and seal), the host's own damaged, or another program's,
// and why it is not the host's own.
enum class SchemaKind { Own, Damaged, Foreign };
struct Schema {
    SchemaKind kind = SchemaKind::Foreign;
    bool sealed = false;
    // Entries besides the records table and SQLite's own sequence table.
    int others = 0;
    std::string why;
};

// Reads the schema in one state of the file (one statement, so a host
// upgrading the file meanwhile is seen before or after, never half). Only
// the host's own is read as records: one records table, defined as the
// version stamped in the file defines it, and nothing that acts on the
// records by itself (a view, a trigger, an index: a constraint or a
// conflict clause of another definition can delete or change a row at an
// insert). Another table is left alone. SQLite matches column names without
// regard to case, so a definition that merely reads alike is not ours: a
// definition of our length with other bytes is ours damaged (damage changes
// bytes in place), a definition of another length another program's. False
// when the schema cannot be read.
bool ReadSchema(sqlite3* db, Schema* out) {
    *out = Schema{};
    Statement s(db, "SELECT type, name = 'records' COLLATE NOCASE, sql,"
                    " (SELECT user_version FROM pragma_user_version), name FROM sqlite_schema");
    int rc = SQLITE_DONE, tables = 0;
    bool acting = false, ours = false, sameLength = false;
    while (s.ok() && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        const std::string kind = type ? type : "";
        if (kind == "view" || kind == "trigger" || kind == "index") acting = true;
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 4));
        if (kind != "table" || sqlite3_column_int(s.get(), 1) == 0) {
            if (kind != "table" || name == nullptr || std::strcmp(name, "sqlite_sequence") != 0) ++out->others;
            continue;
        }
        ++tables;
        const auto* text = static_cast<const char*>(sqlite3_column_blob(s.get(), 2));
        const std::string sql(text ? text : "", size_t(sqlite3_column_bytes(s.get(), 2)));
        const int version = sqlite3_column_int(s.get(), 3);
        const std::string own = version == kUnsealedVersion ? kTableOfVersion1 : kTableOfVersion2;
        ours = sql == own;
        sameLength = sql.size() == own.size();
        out->sealed = version != kUnsealedVersion;
    }
    if (tables != 1) {
        out->why = "its records are no plain table";
    } else if (!ours) {
        out->why = "its records table is not as this host defines it";
        out->kind = sameLength ? SchemaKind::Damaged : SchemaKind::Foreign;
    } else if (acting) {
        out->why = "it holds a view, a trigger or an index";
    } else {
        out->kind = SchemaKind::Own;
    }
    return s.ok() && rc == SQLITE_DONE;
}

// Whether the header's stamps are a file of the host's, of either version.
bool OwnStamps(int appId, int version) {
    return appId == kApplicationId && (version == kSchemaVersion || version == kUnsealedVersion);
}

// Whether a file without stamps is a copy of one of the host's own made as
// text: its schema is the records table of the sealed version and nothing
// else (SQLite's sequence table aside), and every row has its seal. *ok is
// false when the file cannot be read.
bool TextCopy(sqlite3* db, bool* ok) {
    Schema schema;
    *ok = ReadSchema(db, &schema);
    if (!*ok || schema.kind != SchemaKind::Own || !schema.sealed || schema.others != 0) return false;
    const int unsealed = QueryInt(db, "SELECT count(*) FROM records WHERE seal IS NULL OR template_size IS NULL", ok);
    return *ok && unsealed == 0;
}

std::string UriPath(const std::string& path);

// Whether the file at path, read as its bytes stand (no lock, no journal
// rolled back, no log), is plainly not the host's: neither its stamps nor,
// without any, a file being made or a copy made as text. False also when
// it cannot be read so.
bool ForeignAsItStands(const std::string& path) {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + UriPath(path) + "?immutable=1";
    bool ok = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK;
    const int appId = ok ? QueryInt(db, "PRAGMA application_id", &ok) : 0;
    const int version = ok ? QueryInt(db, "PRAGMA user_version", &ok) : 0;
    bool ours = ok && OwnStamps(appId, version);
    // Without stamps: a file being made (no table yet, its journal the
    // maker's), or a copy made as text.
    if (ok && !ours && appId == 0 && version == 0)
        ours = QueryInt(db, "SELECT count(*) FROM sqlite_schema", &ok) == 0 || TextCopy(db, &ok);
    sqlite3_close_v2(db);
    return ok && !ours;
}

// Why the file at path is refused when its schema is not the host's own:
// damage of the file, said with what to do, or no database of records.
std::string SchemaRefusal(const Schema& schema, const std::string& path) {
    if (schema.kind == SchemaKind::Damaged) return schema.why + ": the file is damaged; " + ZvRestoreAdvice(path);
    return "not a database of records (" + schema.why + ")";
}

// The query of whole rows of the records table as it is laid out, `rest`
// (a condition, an order) after it; its columns are found by name.
std::string RowQuery(const Schema& schema, const char* rest) {
    return "SELECT id, identity, sub_factor, index_vector, payload, " + BoundedTemplate() + " AS template" +
           (schema.sealed ? ", template_size, seal" : "") + " FROM records " + rest;
}

// Where a row's fields are in a RowQuery; the last two are missing in a
// file of version 1.
struct RowColumns {
    int id = -1, identity = -1, subFactor = -1, index = -1, tpl = -1, payload = -1, templateSize = -1, seal = -1;
};

RowColumns FindColumns(sqlite3_stmt* s) {
    RowColumns c;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const std::string name = sqlite3_column_name(s, i) ? sqlite3_column_name(s, i) : "";
        if (name == "id") c.id = i;
        else if (name == "identity") c.identity = i;
        else if (name == "sub_factor") c.subFactor = i;
        else if (name == "index_vector") c.index = i;
        else if (name == "template") c.tpl = i;
        else if (name == "payload") c.payload = i;
        else if (name == "template_size") c.templateSize = i;
        else if (name == "seal") c.seal = i;
    }
    return c;
}

// Reads one row. *intact is false for a damaged record: one whose fields
// have no record's sizes or whose stored template is larger than a stored
// template can be, or a sealed row that fails its seal or claims a template
// larger than a template can be. It is handed on without a
// template, which the engine reports as a damaged record under the identity
// and sub-factor it holds (an identity of the wrong size is left empty), so
// a damaged identity is never answered as a name, and the other records
// are read as they are. A row written before records were sealed has
// neither seal nor template size and is read as it is, unless its template
// is too large.
void ReadRow(sqlite3_stmt* s, const RowColumns& c, ZvStoredRecord* r, bool* intact) {
    *intact = false;
    // Each field is read whatever the others hold, so a record is named as
    // far as its fields can be read.
    bool sized = RowKey(s, c.identity, r);
    sized = ColumnVector(s, c.index, &r->indexVector) && sized;
    sized = ColumnVector(s, c.payload, &r->payload) && sized;
    r->subFactor = WINBIO_BIOMETRIC_SUBTYPE(sqlite3_column_int(s, c.subFactor));
    // A stored template that is no blob, or longer than one can be stored,
    // was not read at all.
    if (!sized || sqlite3_column_type(s, c.tpl) == SQLITE_NULL) return;
    const bool hasSize = c.templateSize >= 0 && sqlite3_column_type(s, c.templateSize) != SQLITE_NULL;
    const bool hasSeal = c.seal >= 0 && sqlite3_column_type(s, c.seal) != SQLITE_NULL;
    const auto* tpl = static_cast<const uint8_t*>(sqlite3_column_blob(s, c.tpl));
    const size_t tplBytes = size_t(sqlite3_column_bytes(s, c.tpl));
    if (!hasSize && !hasSeal && tplBytes <= kZvMaxTemplateBytes) {
        *intact = ColumnVector(s, c.tpl, &r->templateBlob);
        return;
    }
    const sqlite3_int64 size = hasSize ? sqlite3_column_int64(s, c.templateSize) : -1;
    // The claimed size is checked before the seal, and before anything is
    // allocated for it: a seal anyone can recompute does not make a record
    // of a billion bytes whole.
    if (hasSize && hasSeal && sqlite3_column_bytes(s, c.seal) == 8 && size >= 0 &&
        uint64_t(size) <= kZvMaxTemplateBytes) {
        const std::array<uint8_t, 8> seal =
            SealOf(sqlite3_column_blob(s, c.identity), size_t(sqlite3_column_bytes(s, c.identity)),
                   sqlite3_column_int64(s, c.subFactor), sqlite3_column_blob(s, c.index),
                   size_t(sqlite3_column_bytes(s, c.index)), tpl, tplBytes, size, sqlite3_column_blob(s, c.payload),
                   size_t(sqlite3_column_bytes(s, c.payload)));
        if (std::memcmp(seal.data(), sqlite3_column_blob(s, c.seal), seal.size()) == 0 &&
            UnpackTemplate(tpl, tplBytes, uint64_t(size), &r->templateBlob)) {
            *intact = true;
            return;
        }
    }
    r->templateBlob.clear();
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

// Why nothing can be written in the folder of path ("read-only file
// system", "permission denied"); empty when it can be.
std::string FolderCause(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return "read-only file system";
    if (::access(folder.c_str(), W_OK) != 0) {
        switch (errno) {
            case EROFS: return "read-only file system";
            case EACCES:
            case EPERM: return "permission denied";
            case ENOENT: return ZvPrintable(folder) + ": no such folder";
            case ENOTDIR: return ZvPrintable(folder) + ": not a folder";
            default: return ZvPrintable(folder) + ": " + ZvSystemCause(errno);
        }
    }
    return "";
}

// SQLite takes file names up to its own length, well under the system's:
// a longer one cannot be opened whatever the folder.
bool PathTooLongForSqlite(const std::string& path) {
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    return vfs != nullptr && (ec ? path : full).size() >= size_t(vfs->mxPathname);
}

// The size of the header that starts every SQLite file.
constexpr size_t kSqliteHeaderBytes = 100;

// The versions SQLite may write and read the file at path with, bytes 18
// and 19 of its header: 1 or 2 in any file it wrote. False when the file is
// no SQLite file or cannot be read.
bool HeaderVersions(const std::string& path, int* write, int* read) {
    static const char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
    std::array<char, kSqliteHeaderBytes> header{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t got = std::fread(header.data(), 1, header.size(), f);
    std::fclose(f);
    if (got < header.size() || std::memcmp(header.data(), kMagic, sizeof(kMagic)) != 0) return false;
    *write = static_cast<unsigned char>(header[18]);
    *read = static_cast<unsigned char>(header[19]);
    return true;
}

// A path as the path of a file: URI, every byte but the plain ones escaped.
std::string UriPath(const std::string& path) {
    std::string out;
    std::error_code ec;  // no working folder (removed): the path as given
    const std::string full = std::filesystem::absolute(path, ec).string();
    for (unsigned char c : ec ? path : full) {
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

// Another host kept the database (or the log's index) locked through the
// whole wait: a host paused while it holds it, or SQLite's "locking
// protocol" (the index locked through every retry, about 10 s, as a host
// paused halfway through setting it up or reading it keeps it).
const char* const kHeldAndPaused =
    "another host holds the database and does not let go; it may be paused (Ctrl-Z, a debugger): resume or end it, "
    "then try again";

// A reader who may not write the file found it changed by every read
// through its whole wait (a program that does not take the host's locks).
const char* const kKeptChanging = "the file kept changing while it was read; try again";


// Whether the database at path can be read and holds no record.
bool HoldsNoRecord(const std::string& path) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK;
    const int records = ok ? QueryInt(db, "SELECT count(*) FROM records", &ok) : 0;
    sqlite3_close_v2(db);
    return ok && records == 0;
}

// The name of a user or group, or its number. Looked up only for a message
// that says it: where names come from a directory service, each is a
// round trip.
std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw {}, *found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) return ZvPrintable(pw.pw_name);
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    struct group gr {}, *found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) return ZvPrintable(gr.gr_name);
    return std::to_string(gid);
}

bool InGroup(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(n, 0)));
    const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) != groups.begin() + std::max(got, 0);
}

// Whether the mode bits alone let this process do `mode` to the file.
bool ModeAllows(const struct stat& st, int mode) {
    const unsigned shift = st.st_uid == ::geteuid() ? 6 : InGroup(st.st_gid) ? 3 : 0;
    const unsigned bits = (unsigned(st.st_mode) >> shift) & 7;
    const unsigned want = ((mode & R_OK) ? 4u : 0u) | ((mode & W_OK) ? 2u : 0u) | ((mode & X_OK) ? 1u : 0u);
    return (bits & want) == want;
}

bool MayAccess(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

// Why this process may not write (or read, by `mode`) the file or folder
// at path: its owner, group and mode when they are not its own, and its
// access list when the mode bits would allow it; empty when it may.
// Without `named`, the cause alone (no name is looked up).
std::string AccessCause(const std::string& path, int mode = W_OK, bool named = true) {
    if (MayAccess(path, mode)) return "";
    const int error = errno;
    std::string cause = ZvSystemCause(error);
    struct stat st {};
    if (!named || (error != EACCES && error != EPERM) || ::stat(path.c_str(), &st) != 0) return cause;
    char bits[8];
    std::snprintf(bits, sizeof(bits), "%03o", unsigned(st.st_mode & 0777));
    const bool others = st.st_uid != ::geteuid();
    const std::string whose =
        (others ? "user " + UserName(st.st_uid) + "'s, group " + GroupName(st.st_gid) + ", " : std::string()) + "mode " +
        bits;
    if (ModeAllows(st, mode)) return cause + ": its access list denies it, though its mode allows it (it is " + whose + ")";
    return others ? cause + ": it is " + whose : cause;
}

// Whether something is at path, a link that leads nowhere included.
bool There(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// What keeps this process from writing the file at path (after its links):
// the file, its log and index where they are there, and its folder where
// SQLite would have to make one of them.
std::string WriteObstacle(const std::string& real, bool named = true) {
    std::string folder = std::filesystem::path(real).parent_path().string();
    if (folder.empty()) folder = ".";
    // A file gone meanwhile (a host closing removes its log and index) is
    // one SQLite makes again: then the folder is what may block it.
    bool needFolder = false;
    if (!MayAccess(real, W_OK) && errno != ENOENT) return AccessCause(real, W_OK, named);
    for (const auto& [suffix, what] : {std::pair<const char*, const char*>{"-wal", "its log "}, {"-shm", "its index "}}) {
        const std::string file = real + suffix;
        if (!There(file) || MayAccess(file, W_OK) || errno == ENOENT) {
            needFolder = needFolder || !There(file);
            continue;
        }
        if (std::string cause = AccessCause(file, W_OK, named); !cause.empty())
            return what + ZvPrintable(file) + " cannot be written (" + cause + ")";
        needFolder = true;  // gone between the two looks
    }
    if (needFolder)
        if (std::string cause = AccessCause(folder, W_OK, named); !cause.empty())
            return "its folder " + ZvPrintable(folder) + " cannot be written (" + cause + ")";
    return "";
}

// The connections of a user who may not write the file open SQLite's log
// and journal only where they are: SQLite would otherwise make a log of
// that user's beside a file others write, which no one else could write
// or remove. (Its index is opened read-only, by readonly_shm.)
constexpr const char* kNoCreateVfs = "zv-nocreate";
sqlite3_vfs* gBaseVfs = nullptr;

int OpenWithoutCreating(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    if ((flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0) flags &= ~SQLITE_OPEN_CREATE;
    return gBaseVfs->xOpen(gBaseVfs, name, file, flags, outFlags);
}

void RegisterNoCreateVfs() {
    static const bool registered = [] {
        gBaseVfs = sqlite3_vfs_find(nullptr);
        if (gBaseVfs == nullptr) return false;
        static sqlite3_vfs shim = *gBaseVfs;
        shim.zName = kNoCreateVfs;
        shim.pNext = nullptr;
        shim.xOpen = OpenWithoutCreating;
        return sqlite3_vfs_register(&shim, 0) == SQLITE_OK;
    }();
    (void)registered;
}

std::mutex& NoticeMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
void (*gNotice)(const std::string&) = nullptr;

// Says a note once a process for each `key`.
void Notice(const std::string& key, const std::string& note) {
    const std::lock_guard<std::mutex> guard(NoticeMutex());
    static auto* said = new std::set<std::string>;
    if (gNotice == nullptr || !said->insert(key).second) return;
    gNotice(note);
}

// The file's size, times and inode: what tells that another program
// changed it while a reader read it without SQLite's locks. Where a file
// system moves times only once per clock tick, a change of the same size
// within the tick of a read goes unseen: the write-in lock, which every
// host takes, is what keeps hosts from changing the file under such a read.
struct FileStamp {
    uint64_t ino = 0;
    int64_t size = -1, mtime = 0, ctime = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// SQLite's integrity findings: one a line, whichever rows they come in (a
// line naming the database the findings are in is none).
std::vector<std::string> Findings(sqlite3_stmt* s, int* rc) {
    std::vector<std::string> out;
    while ((*rc = sqlite3_step(s)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        std::string rest = text ? text : "";
        for (size_t at = 0; at <= rest.size();) {
            const size_t end = std::min(rest.find('\n', at), rest.size());
            if (end > at && rest.compare(at, 16, "*** in database ") != 0) out.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
    }
    return out;
}

}  // namespace

void ZvSetDbNotice(void (*say)(const std::string& note)) {
    const std::lock_guard<std::mutex> guard(NoticeMutex());
    gNotice = say;
}

bool ZvRemoveEmptyDatabase(const std::string& path) {
    // Open in this process, it is in use.
    return zvlock::WhileUnheldHere(path, [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        bool removed = false;
        // Not waiting: a host holding the file is using it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && zvlock::NamesFile(fd, path) && HoldsNoRecord(path)) {
            // Closing the last connection to the file removed its log and
            // index: one still there belongs to a connection of another
            // program.
            std::error_code ec;
            bool inUse = false;
            for (const char* beside : {"-wal", "-shm", "-journal"})
                inUse = inUse || std::filesystem::exists(path + beside, ec) || ec;
            removed = !inUse && ::unlink(path.c_str()) == 0;
        }
        ::close(fd);
        return removed;
    });
}

std::string ZvDbCause(int rc, int sysErrno) {
    // The system's reason first: SQLite reports a full disk met while
    // setting up its log's index as an I/O error.
    switch (sysErrno) {
        case ENOSPC:
        case EDQUOT: return "disk full";
        case EROFS: return "read-only file system";
        case EACCES:
        case EPERM: return "permission denied";
        case EIO: return "I/O error";
        // A log's index it could not map, a buffer it could not have.
        case ENOMEM: return "out of memory";
        default: break;
    }
    if (rc == SQLITE_IOERR_NOMEM) return "out of memory";
    switch (rc & 0xFF) {
        case SQLITE_FULL: return "disk full";
        case SQLITE_PERM:
        case SQLITE_AUTH: return "permission denied";
        case SQLITE_READONLY: return "read-only (the file or its folder cannot be written)";
        case SQLITE_IOERR: return "I/O error";
        case SQLITE_NOMEM: return "out of memory";
        default: break;
    }
    std::string cause = sqlite3_errstr(rc);
    if (sysErrno != 0) cause += std::string(" (") + std::strerror(sysErrno) + ")";
    return ZvPrintable(cause);
}

std::string ZvLinkedFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

std::string ZvRestoreAdvice(const std::string& path) {
    const std::string file = ZvLinkedFile(path);
    return "with no host running, remove " + ZvPrintable(file + "-wal") + " and " + ZvPrintable(file + "-shm") +
           ", then restore it from a copy";
}

// What the phases of one open find and decide.
struct ZvSqliteBackend::Opening {
    std::string path, shown, real, log, index;
    ZvDbAccess access = ZvDbAccess::Create;
    // How the file is opened: for reading only where a reading command
    // meets a file this process may not write.
    ZvDbAccess use = ZvDbAccess::Create;
    bool existed = false, empty = true, indexThere = false;
    bool mayWrite = false;
    // A command that only reads, or whose writes are incidental.
    bool reader = false;
    // Another process (or connection here) has the file or its index open.
    bool heldElsewhere = false;
    // The connection may write (after SetUp).
    bool writable = false;
};

ZvSqliteBackend::~ZvSqliteBackend() { Close(); }

void ZvSqliteBackend::Close() {
    cacheValid_ = false;
    cache_.clear();
    rows_.clear();
    broken_.clear();
    allSealed_ = false;
    headerWriteVersion_ = 0;
    folderCause_.clear();
    openObstacle_.clear();
    unstamped_ = false;
    if (db_ != nullptr) {
        // The close's waits are its own: a command that spent its wait
        // still closes in turn.
        ZvWaitBudget grace(kZvCloseGrace);
        ZvWaitBudget* const command = budget_;
        budget_ = &grace;
        const bool writesIn = verified_ && nonWriter_ == NonWriter::No && log_.state() != ZvLeftLog::State::Kept &&
                              sqlite3_db_readonly(db_, "main") == 0;
        if (writesIn) {
            CloseWritingIn(grace);
        } else {
            // close_v2: the connection goes as soon as its last statement is
            // finalised, so closing on an error path never leaks it. An open
            // transaction is rolled back.
            sqlite3_close_v2(db_);
        }
        db_ = nullptr;
        budget_ = command;
    }
    direct_.End();
    // Only once SQLite is done with the file (and with its log and index,
    // which it removes by their names as the last to close it).
    zvlock::ReleaseFile(&hold_);
    log_.Release();
    nonWriter_ = NonWriter::No;
    queryOnly_ = false;
    verified_ = false;
    leftAtOpen_ = false;
    wrote_ = false;
}

void ZvSqliteBackend::CloseWritingIn(ZvWaitBudget& grace) {
    // Hosts close in turn: two closing at once would each find the other
    // still there, and neither would write the log into the file, leaving
    // a log no running host holds.
    const int fd = ::open(logPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    zvlock::Turn turn;
    if (fd >= 0) turn.Take(fd, grace);
    {
        // A reader who may not write the file and is paused halfway through
        // a read past the grace is written past: it sees the file changed
        // and reads it again.
        zvlock::WriteIn lock;
        lock.Take(hold_.fd, true, grace);
        // A host that wrote empties its log first, waiting within the grace
        // for readers to leave it: a connection still open elsewhere keeps
        // SQLite from removing the log, and an empty log is no log left
        // over. (One that only read holds up no writer so.) Then SQLite
        // writes in what is left and removes log and index when this is the
        // file's last connection. SQLite cannot remove the log from a folder
        // that cannot be written: there every host empties it.
        if (wrote_ || !FolderCause(path_).empty())
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
    turn.End();
    if (fd >= 0) ::close(fd);
}

int ZvSqliteBackend::BusyWait(void* self, int /*tries*/) {
    return static_cast<ZvSqliteBackend*>(self)->budget_->WaitMore() ? 1 : 0;
}

int ZvSqliteBackend::AfterCommit(void* self, sqlite3* /*db*/, const char* /*name*/, int /*frames*/) {
    // Every change reaches the file at once, so a reader who may not write
    // it reads it alone. Not waiting: a reader holds the write-in lock for
    // a moment only, and the close writes in what is left.
    ZvWaitBudget none(std::chrono::milliseconds(0));
    auto* backend = static_cast<ZvSqliteBackend*>(self);
    backend->wrote_ = true;
    backend->WriteLogIn(SQLITE_CHECKPOINT_PASSIVE, none);
    return SQLITE_OK;
}

int ZvSqliteBackend::WriteLogIn(int mode, ZvWaitBudget& budget) {
    zvlock::WriteIn lock;
    if (!lock.Take(hold_.fd, true, budget)) return SQLITE_BUSY;
    return sqlite3_wal_checkpoint_v2(db_, "main", mode, nullptr, nullptr);
}

bool ZvSqliteBackend::OpenAlone() {
    // Afresh for each read: an immutable connection keeps the pages it read
    // whatever becomes of the file.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    const std::string uri = "file:" + UriPath(path_) + "?immutable=1";
    const int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (db_ != nullptr) sqlite3_extended_result_codes(db_, 1);
    if (rc == SQLITE_OK) return true;
    fault_ = ZvDbFault::Other;
    lastError_ = ZvPrintable(path_) + ": cannot open the database: " + ZvDbCause(rc, db_ ? sqlite3_system_errno(db_) : 0);
    return false;
}

bool ZvSqliteBackend::ReadAlone(const std::function<bool()>& read, const std::string& prefix) {
    for (;;) {
        zvlock::WriteIn lock;
        if (!lock.Take(hold_.fd, false, *budget_)) {
            budget_->Spend();
            fault_ = ZvDbFault::Busy;
            lastError_ = prefix + kHeldAndPaused;
            return false;
        }
        const FileStamp seen = StampOf(path_);
        // Replaced since it was held: not the file this command holds.
        if (seen.ino != hold_.ino && hold_.fd >= 0) {
            fault_ = ZvDbFault::Other;
            lastError_ = prefix + "the database file was removed or replaced while in use";
            return false;
        }
        const bool ok = OpenAlone() && read();
        if (StampOf(path_) == seen) return ok;
        lock.End();
        if (!budget_->WaitMore()) {
            fault_ = ZvDbFault::Busy;
            lastError_ = prefix + kKeptChanging;
            return false;
        }
    }
}

int ZvSqliteBackend::OpenHeld(const std::string& name, int flags, const char* vfs, bool* heldElsewhere) {
    for (;;) {
        // SQLite opens no log or index before the first statement: the file
        // it opened is held before it is used.
        if (sqlite3_open_v2(name.c_str(), &db_, flags, vfs) != SQLITE_OK) return sqlite3_extended_errcode(db_);
        zvlock::Hold hold = zvlock::Hold::Held;
        if (hold_.fd < 0) hold = zvlock::HoldFile(path_, indexPath_, *budget_, &hold_, heldElsewhere);
        if (hold == zvlock::Hold::Unlocked || (hold == zvlock::Hold::Held && !FileGone())) return SQLITE_OK;
        if (hold == zvlock::Hold::Held) zvlock::ReleaseFile(&hold_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        if (hold == zvlock::Hold::Busy || !budget_->WaitMore()) return SQLITE_BUSY;
        // Removed while this host waited for it: the file the path names
        // now, made again only where SQLite may create it.
    }
}

bool ZvSqliteBackend::FileGone() {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return false;
    refused_ = "the database file was removed or replaced while in use";
    return true;
}

bool ZvSqliteBackend::readOnly() const {
    return db_ != nullptr && (queryOnly_ || sqlite3_db_readonly(db_, "main") == 1);
}

std::string ZvSqliteBackend::HeaderDamage() const {
    return "header marks it read-only (byte 18, the version SQLite may write it with, is " +
           std::to_string(headerWriteVersion_) + " instead of 1 or 2): the file is damaged; " + ZvRestoreAdvice(path_);
}

std::string ZvSqliteBackend::ReadOnlyReason() const {
    if (headerWriteVersion_ > 0) return "the file's " + HeaderDamage();
    if (log_.state() == ZvLeftLog::State::Kept)
        return "the file is opened for reading only, as " + ZvPrintable(logPath_) +
               ", a log left by a host that ended without closing, is beside it and kept as found";
    if (!folderCause_.empty()) return "the file is opened for reading only, as its folder cannot be written (" + folderCause_ + ")";
    if (const std::string obstacle = ZvWriteObstacle(path_); !obstacle.empty())
        return ZvPrintable(path_) + " cannot be written: " + obstacle;
    // What blocked a write when the command started, gone since.
    if (!openObstacle_.empty())
        return ZvPrintable(path_) + " could not be written when the command started: " + openObstacle_;
    return "";
}

std::string ZvSqliteBackend::DamageAdvice() const {
    if (!leftAtOpen_) return ZvRestoreAdvice(path_);
    const std::string log = ZvPrintable(logPath_), index = ZvPrintable(indexPath_);
    return "it was read with " + log + " beside it: if " + ZvPrintable(path_) +
           " was put back from a copy, remove " + log + " and " + index +
           " with no host running, which gives the copy back; otherwise restore it from a copy";
}

std::string ZvSqliteBackend::DamageReport(const std::vector<std::string>& findings) const {
    std::string said;
    if (verbose_) {
        for (const std::string& f : findings) said += (said.empty() ? "" : "; ") + f;
    } else if (!findings.empty()) {
        said = findings.front();
        if (findings.size() > 1)
            said += " (and " + ZvCounted(long(findings.size() - 1), "more finding") + "; --verbose shows them all)";
    }
    return ZvPrintable(path_) + " is damaged: " + (said.empty() ? "integrity check failed" : ZvPrintable(said)) +
           "; " + DamageAdvice();
}

HRESULT ZvSqliteBackend::OutOfMemory(const char* what, bool writing) {
    // Said within the room the last reason left where it fits; with no
    // memory for it, unsaid rather than thrown.
    try {
        lastError_ = what;
        lastError_ += ": out of memory";
    } catch (const std::bad_alloc&) {
        lastError_.clear();
    }
    fault_ = ZvDbFault::Other;
    if (writing) ++writeFailures_;
    return E_OUTOFMEMORY;
}

HRESULT ZvSqliteBackend::Fail(int rc, bool writing, const char* what) {
    // SQLite says only that the file is read-only: the reason found at open
    // says why, which for a damaged header is not the user's doing.
    std::string msg = (rc & 0xFF) == SQLITE_READONLY ? ReadOnlyReason() : "";
    if (rc == SQLITE_READONLY_DBMOVED) msg = "the database file was removed or replaced while in use";
    if ((rc & 0xFF) == SQLITE_PROTOCOL || (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
        msg = kHeldAndPaused;
        // The command's one wait is spent: no later step waits again.
        budget_->Spend();
    }
    if (msg.empty()) msg = db_ ? sqlite3_errmsg(db_) : "no database";
    lastError_ = ZvPrintable(std::string(what) + ": " + msg);
    if (writing) ++writeFailures_;
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            fault_ = ZvDbFault::Damaged;
            return WINBIO_E_DATABASE_CORRUPTED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
            fault_ = ZvDbFault::Busy;
            break;
        case SQLITE_READONLY:
            fault_ = headerWriteVersion_ > 0 ? ZvDbFault::Damaged : ZvDbFault::ReadOnly;
            break;
        case SQLITE_NOMEM:
            // Nothing is wrong with the file: the process ran short.
            fault_ = ZvDbFault::Other;
            return E_OUTOFMEMORY;
        default:
            fault_ = ZvDbFault::Other;
            break;
    }
    return writing ? WINBIO_E_DATABASE_WRITE_ERROR : WINBIO_E_DATABASE_READ_ERROR;
}

bool ZvSqliteBackend::Open(const std::string& path, ZvDbAccess access, std::string* error, ZvWaitBudget* budget) {
    CountSqliteShortages();
    RegisterNoCreateVfs();
    Close();
    // One wait for the whole command, whichever step meets the holder.
    ownBudget_ = ZvWaitBudget();
    budget_ = budget != nullptr ? budget : &ownBudget_;
    const bool ok = OpenFile(path, access);
    if (!ok) {
        Close();
        if (error) *error = lastError_;
    }
    return ok;
}

bool ZvSqliteBackend::Refuse(ZvDbFault fault, const std::string& why) {
    fault_ = fault;
    lastError_ = why;
    return false;
}

bool ZvSqliteBackend::OpenFile(const std::string& path, ZvDbAccess access) {
    path_ = path;
    fault_ = ZvDbFault::None;
    Opening o;
    o.path = path;
    o.shown = ZvPrintable(path);
    o.access = access;
    o.real = ZvLinkedFile(path);
    o.log = logPath_ = o.real + "-wal";
    o.index = indexPath_ = o.real + "-shm";
    if (!Inspect(o) || !CheckContent(o) || !MakeFolder(o) || !SettleLog(o)) return false;
    // A user who may not write the file reads it alone: no connection with
    // locks, so nothing of this user's beside a file others write.
    if (nonWriter_ == NonWriter::Alone) return ReadAlone([&] { return Verify(o); }, o.shown + ": ");
    if (!Connect(o) || !KeepOrTake(o) || !SetUp(o)) return false;
    // A file in a folder this process may not write, read alone instead.
    if (nonWriter_ == NonWriter::Alone) return ReadAlone([&] { return Verify(o); }, o.shown + ": ");
    return Verify(o) && FinishLog(o);
}

// A path that is there but no regular file (after its links) holds no
// database, and the log and index SQLite keeps beside one are plain files
// too (never links, which SQLite does not follow), as is a journal SQLite
// looks for beside one: reading a FIFO would wait for a writer for ever.
bool ZvSqliteBackend::Inspect(Opening& o) {
    std::error_code ec;
    const std::pair<std::string, std::string> files[] = {
        {o.path, o.shown + ":"},
        {o.log, o.shown + ": its log " + ZvPrintable(o.log) + " is"},
        {o.index, o.shown + ": its index " + ZvPrintable(o.index) + " is"},
        {o.real + "-journal", o.shown + ": its journal " + ZvPrintable(o.real + "-journal") + " is"}};
    for (const auto& [file, named] : files) {
        if (file != o.path && std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)))
            return Refuse(ZvDbFault::Other, named + " a symbolic link, not a regular file");
        const std::filesystem::file_status st = std::filesystem::status(file, ec);
        if (st.type() == std::filesystem::file_type::directory)
            return Refuse(ZvDbFault::Other, named + (file == o.path ? " a folder, not a database file" : " a folder"));
        if (std::filesystem::exists(st) && st.type() != std::filesystem::file_type::regular)
            return Refuse(ZvDbFault::Other, named + " not a regular file");
    }
    o.existed = std::filesystem::exists(o.path, ec);
    o.indexThere = There(o.index);
    if (!o.existed && o.access != ZvDbAccess::Create) return Refuse(ZvDbFault::Missing, "no database at " + o.shown);
    const uintmax_t size = o.existed ? std::filesystem::file_size(o.path, ec) : 0;
    o.empty = !o.existed || (!ec && size == 0);
    // A file that is there but holds no database yet is made one only by an
    // enrolment, and only when empty (a file made for it): the other
    // commands never write one. SQLite takes a file shorter than its header
    // for an empty one and would write over it.
    if (o.existed && !ec && size == 0 && o.access != ZvDbAccess::Create)
        return Refuse(ZvDbFault::Foreign, o.shown + " is empty, not yet a database (enroll makes it one)");
    if (o.existed && !ec && size > 0 && size < kSqliteHeaderBytes)
        return Refuse(ZvDbFault::Foreign,
                      o.shown + " is not a database of records (" + sqlite3_errstr(SQLITE_NOTADB) + ")");
    return true;
}

bool ZvSqliteBackend::CheckContent(Opening& o) {
    // A version above 2 is one SQLite does not know: it refuses to read such
    // a file and takes it for read-only when only the write version is, but
    // in a file of ours either is a damaged header, named so.
    int writeVersion = 0, readVersion = 0;
    if (HeaderVersions(o.path, &writeVersion, &readVersion)) {
        if (readVersion > 2)
            return Refuse(ZvDbFault::Damaged, o.shown + " is damaged: its header's read version (byte 19) is " +
                                                  std::to_string(readVersion) + ", not 1 or 2, so it cannot be read; " +
                                                  ZvRestoreAdvice(o.path));
        if (writeVersion > 2) headerWriteVersion_ = writeVersion;
    }
    // A journal left beside the file is rolled back by SQLite's first read,
    // which writes the file: another program's is refused before that, as
    // found.
    std::error_code ec;
    const std::string journal = o.real + "-journal";
    if (o.existed && !o.empty && There(journal) && std::filesystem::file_size(journal, ec) > 0 && !ec &&
        ForeignAsItStands(o.path))
        return Refuse(ZvDbFault::Foreign, o.shown + " is a database of another program or version; refusing to use it");
    return true;
}

bool ZvSqliteBackend::MakeFolder(Opening& o) {
    if (o.access != ZvDbAccess::Create) return true;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(o.path).parent_path();
    if (parent.empty() || std::filesystem::is_directory(parent, ec)) return true;
    std::filesystem::create_directories(parent, ec);
    if (!ec) return true;
    const std::string obstacle = ZvFolderObstacle(parent.string());
    return Refuse(obstacle.find("read-only") != std::string::npos ? ZvDbFault::ReadOnly : ZvDbFault::Other,
                  o.shown + ": cannot make its folder: " +
                      (obstacle.empty() ? ZvPrintable(parent.string()) + ": " + ZvSystemCause(ec.value()) : obstacle));
}

// A log with changes in it beside the file: its host is at work, or ended
// without closing (killed, or the host of the file before a copy was put
// back). Each host decides which in its turn; a writer waits, outside its
// turn, until no host keeps it as found.
bool ZvSqliteBackend::SettleLog(Opening& o) {
    openObstacle_ = WriteObstacle(o.real, false);
    o.mayWrite = openObstacle_.empty();
    o.reader = o.access == ZvDbAccess::ReadOnly || keepFoundLog_;
    const bool nonWriter = o.reader && !o.mayWrite && o.existed && !o.empty;
    o.use = nonWriter ? ZvDbAccess::ReadOnly : o.access;
    int err = 0;
    if (o.existed && !log_.Find(o.real, o.log, o.index, &err))
        return Refuse(err == EACCES ? ZvDbFault::ReadOnly : ZvDbFault::Other,
                      o.shown + ": its log " + ZvPrintable(o.log) + " cannot be read: " + AccessCause(o.log, R_OK));
    if (log_.found() && !log_.TakeTurn(*budget_)) return Refuse(ZvDbFault::Busy, o.shown + ": " + kHeldAndPaused);
    if (log_.found() && !o.reader && !log_.AwaitNoKeepers(*budget_))
        return Refuse(ZvDbFault::Busy, o.shown + ": " + ZvPrintable(o.log) +
                                           " is being read as found by another command, which did not end; it may be "
                                           "paused (Ctrl-Z, a debugger): resume or end it, then try again; nothing "
                                           "changed");
    if (!nonWriter) return true;
    switch (zvlock::HoldFile(path_, indexPath_, *budget_, &hold_, &o.heldElsewhere)) {
        case zvlock::Hold::Busy: return Refuse(ZvDbFault::Busy, o.shown + ": " + kHeldAndPaused);
        case zvlock::Hold::Moved: return Refuse(ZvDbFault::Missing, "no database at " + o.shown);
        default: break;
    }
    log_.Decide(o.heldElsewhere);
    if (log_.state() != ZvLeftLog::State::Left) {
        // The file alone holds every change a running host made: each is
        // written into it at its commit.
        log_.Release();
        nonWriter_ = NonWriter::Alone;
        // The folder is the cause only where the file could be written.
        if (MayAccess(o.real, W_OK)) folderCause_ = FolderCause(o.path);
        return true;
    }
    nonWriter_ = NonWriter::KeepsLog;
    // Read through its index, never made by this user (see kNoCreateVfs).
    if (o.indexThere) return true;
    const std::string folder = FolderCause(o.path);
    return Refuse(ZvDbFault::ReadOnly,
                  o.shown + ": cannot open the database: " + (folder.empty() ? "permission denied" : folder) +
                      " (its log " + ZvPrintable(o.log) + " holds changes that need an index file beside it, which " +
                      (folder.empty() ? "only a user who may write the file makes: run a command once as such a user"
                                      : "cannot be made there: open it once where it can be written") +
                      ")");
}

bool ZvSqliteBackend::Connect(Opening& o) {
    const bool keeps = nonWriter_ == NonWriter::KeepsLog;
    int flags = (o.use != ZvDbAccess::ReadOnly || o.mayWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                (o.access == ZvDbAccess::Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    std::string name = o.path;
    const char* vfs = nullptr;
    if (keeps) {
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
        name = "file:" + UriPath(o.path) + "?readonly_shm=1";
        vfs = kNoCreateVfs;
    }
    if (const int rc = OpenHeld(name, flags, vfs, &o.heldElsewhere); rc != SQLITE_OK)
        return SqlRefuse(o, "cannot open the database", rc, db_ ? sqlite3_system_errno(db_) : 0);
    sqlite3_busy_handler(db_, BusyWait, this);
    sqlite3_extended_result_codes(db_, 1);
    // No automatic checkpoint: the host writes its log into the file
    // itself, under the write-in lock.
    sqlite3_wal_hook(db_, AfterCommit, this);
    // Nothing of a log found beside the file is written into it until the
    // file is known to be the host's: a file refused is left as found.
    if ((log_.found() || keeps) && sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
        return SqlRefuse(o, "cannot open the database");
    return true;
}

// A log no running host holds, or one other hosts keep, was left by a host
// that ended without closing. Its changes are read; a command that only
// reads leaves it and the file as they are (closing would write it into
// the file for good), so removing it still gives such a copy back whole.
bool ZvSqliteBackend::KeepOrTake(Opening& o) {
    if (log_.found() && nonWriter_ == NonWriter::No) log_.Decide(o.heldElsewhere);
    if (log_.state() == ZvLeftLog::State::Left && !log_.StillThere()) log_.Forget();
    leftAtOpen_ = log_.state() == ZvLeftLog::State::Left;
    // An index SQLite makes beside a left log is removed by the last host
    // that uses it, unless a writer takes the log in (SQLite then removes
    // both as it closes).
    const bool madeIndex = log_.state() == ZvLeftLog::State::Left && !o.indexThere && nonWriter_ == NonWriter::No;
    if (log_.state() == ZvLeftLog::State::Left && o.reader && !log_.Keep(madeIndex))
        return Refuse(ZvDbFault::Other, o.shown + ": cannot mark " + ZvPrintable(o.log) + " as read");
    if (madeIndex && !o.reader) log_.MarkIndexMade();
    const bool queryOnly = (o.use == ZvDbAccess::ReadOnly || log_.state() == ZvLeftLog::State::Kept) &&
                           sqlite3_db_readonly(db_, "main") == 0;
    if (queryOnly && !Exec(db_, "PRAGMA query_only=1", nullptr)) return SqlRefuse(o, "cannot open the database");
    queryOnly_ = queryOnly;
    return true;
}

// Full synchronisation with a write-ahead log: a committed record survives
// a crash, an uncommitted one vanishes whole, and readers never wait for a
// writer. Switching a new file to the log takes a lock for which SQLite
// does not wait by itself, and a file being switched cannot be read
// meanwhile: hosts starting together on a new file take turns.
bool ZvSqliteBackend::SetUp(Opening& o) {
    o.writable = !readOnly();
    std::string why;
    bool setUp = false, ok = false;
    for (;;) {
        // A new file is set to full vacuum first (it takes only while the
        // file is empty, and on a file with the setting it would write):
        // pages a rewritten or deleted finger leaves go from the file at
        // once. What a change frees is overwritten with zeros whatever
        // SQLite's build defaults to. A file that is there is switched to
        // the log only by its first change (Committed): another program's
        // is refused as found, and a command that changes nothing changes
        // nothing.
        setUp = !o.writable ||
                ((!o.empty || (Exec(db_, "PRAGMA auto_vacuum=FULL", &why) && Exec(db_, "PRAGMA journal_mode=WAL", &why))) &&
                 Exec(db_, "PRAGMA synchronous=FULL", &why) && Exec(db_, "PRAGMA secure_delete=ON", &why));
        if (setUp) QueryInt(db_, "PRAGMA application_id", &ok);
        const int rc = sqlite3_extended_errcode(db_) & 0xFF;
        if ((setUp && ok) || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || !budget_->WaitMore()) break;
    }
    if (ok) return RecheckLog(o);
    // A file in a folder this process may not write cannot get the log's
    // shared-memory index, whether it may write the file or not. A command
    // that would change an existing file (and may answer without changing
    // it) then reads it as one it may only read; a write is refused,
    // naming the folder. With no log left behind (every writer closed
    // cleanly), the file alone holds every record.
    const std::string folderCause =
        o.writable && o.access == ZvDbAccess::ReadWrite && !o.empty ? FolderCause(o.path) : "";
    if ((!setUp && folderCause.empty()) || (o.writable && folderCause.empty()) ||
        !ReadOnlyLogMissing(sqlite3_extended_errcode(db_), o.path))
        return SqlRefuse(o, "cannot open the database");
    folderCause_ = folderCause;
    nonWriter_ = NonWriter::Alone;
    return true;
}

// Looked at once more now that SQLite reads the file: a host that closed
// meanwhile wrote its log into the file and removed it, and no log was
// left over.
bool ZvSqliteBackend::RecheckLog(Opening& o) {
    const ZvLeftLog::State state = log_.state();
    if ((state != ZvLeftLog::State::Left && state != ZvLeftLog::State::Kept) || log_.StillThere()) return true;
    log_.Forget();
    leftAtOpen_ = false;
    if (queryOnly_ && o.use != ZvDbAccess::ReadOnly && !Exec(db_, "PRAGMA query_only=0", nullptr))
        return SqlRefuse(o, "cannot open the database");
    queryOnly_ = queryOnly_ && o.use == ZvDbAccess::ReadOnly;
    return true;
}

// Only the host's own file is used: its stamps (or a copy made as text of
// it), its records table, and, after a stop that left its log behind (a
// crash, or another host still at work), the whole file's integrity.
bool ZvSqliteBackend::Verify(Opening& o) {
    // Read alone, under the write-in lock that a host writing a file in
    // place holds: a journal with content was left by a host that ended
    // halfway through its change, which only a host that may write the file
    // rolls back.
    std::error_code ec;
    const std::string journal = o.real + "-journal";
    if (nonWriter_ == NonWriter::Alone && There(journal) && std::filesystem::file_size(journal, ec) > 0 && !ec)
        return Refuse(ZvDbFault::ReadOnly, o.shown + ": its journal " + ZvPrintable(journal) +
                                               " was left by a host that ended halfway through a change, which only "
                                               "a user who may write the file undoes: run a command once as such a "
                                               "user");
    // The table first, then the stamp: the creator commits both at once, so
    // a host that sees the table also sees its stamp.
    bool ok = false;
    const int tables = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &ok);
    int appId = ok ? QueryInt(db_, "PRAGMA application_id", &ok) : 0;
    int version = ok ? QueryInt(db_, "PRAGMA user_version", &ok) : 0;
    if (!ok) return SqlRefuse(o, "cannot read the schema");
    if (tables == 0 && !CreateTable(o, &appId, &version)) return false;
    // A copy made as text keeps the records table's exact definition and
    // every row, but not the header's stamps: it is read as the host's own
    // when its schema is nothing but that table of the sealed version and
    // every row carries a seal, which each read checks.
    unstamped_ = appId == 0 && version == 0 && TextCopy(db_, &ok);
    if (!ok) return SqlRefuse(o, "cannot read the schema");
    if (!unstamped_ && !OwnStamps(appId, version))
        return Refuse(ZvDbFault::Foreign, o.shown + " is a database of another program or version; refusing to use it");
    // Ours keeps its records in its own table and holds nothing that would
    // run statements of the file's own at a read or a change.
    Schema schema;
    if (!ReadSchema(db_, &schema)) return SqlRefuse(o, "cannot read the schema");
    if (schema.kind != SchemaKind::Own)
        return Refuse(schema.kind == SchemaKind::Damaged ? ZvDbFault::Damaged : ZvDbFault::Foreign,
                      o.shown + (schema.kind == SchemaKind::Damaged ? ": " : " is ") + SchemaRefusal(schema, o.path));
    return !log_.found() || CheckIntegrityNow();
}

// The first process to get here creates the table and stamps the file; one
// arriving at the same time waits and finds it done.
bool ZvSqliteBackend::CreateTable(Opening& o, int* appId, int* version) {
    if (!o.writable) return Refuse(ZvDbFault::Foreign, o.shown + " holds no records table");
    std::string why;
    if (!Exec(db_, "BEGIN IMMEDIATE", &why)) return SqlRefuse(o, "cannot create the records table");
    bool ok = false;
    const int tables = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &ok);
    if (ok && tables == 0) ok = Exec(db_, kSchema, &why) && WriteStamps(db_);
    if (!ok || !Exec(db_, "COMMIT", &why)) {
        const int rc = sqlite3_extended_errcode(db_), sysErrno = sqlite3_system_errno(db_);
        Exec(db_, "ROLLBACK", nullptr);
        return SqlRefuse(o, "cannot create the records table", rc, sysErrno);
    }
    *appId = QueryInt(db_, "PRAGMA application_id", &ok);
    *version = ok ? QueryInt(db_, "PRAGMA user_version", &ok) : 0;
    return ok || SqlRefuse(o, "cannot read the schema");
}

// The file is the host's: a kept log is named, a left one a writer takes
// in now, alone, and empties (its own change never lands in a log later
// hosts would call left over), and any other goes into the file at close.
bool ZvSqliteBackend::FinishLog(Opening& o) {
    verified_ = true;
    const std::string log = ZvPrintable(o.log), index = ZvPrintable(o.index);
    if (log_.state() == ZvLeftLog::State::Kept) {
        Notice(o.log, o.shown + ": reading " + log + ", a log left by a host that ended without closing; if " +
                          o.shown + " was put back from a copy, remove " + log + " and " + index + " first");
        log_.EndTurn();
        return true;
    }
    // (Whatever became of a log found at open: one gone meanwhile too.)
    if (nonWriter_ == NonWriter::No && sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr) != SQLITE_OK)
        return SqlRefuse(o, "cannot open the database");
    if (log_.state() == ZvLeftLog::State::Left) {
        const int rc = WriteLogIn(SQLITE_CHECKPOINT_TRUNCATE, *budget_);
        if (rc != SQLITE_OK) {
            // Nothing of it was written in: the file stays as found.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            verified_ = false;
            return SqlRefuse(o, "cannot write " + log + " into it", rc, sqlite3_system_errno(db_));
        }
        log_.TakenIn();
        Notice(o.log, o.shown + ": writing " + log + ", a log left by a host that ended without closing, into it; if " +
                          o.shown + " was put back from a copy, put it back again with no " + log + " or " + index +
                          " beside it");
    }
    log_.Release();
    return true;
}

// Only a file whose content is no database is called so: a file that
// cannot be read or set up for another reason (a full disk, a read-only
// mount) may be intact, and is named with that reason. rc < 0: the
// connection's last error.
bool ZvSqliteBackend::SqlRefuse(const Opening& o, const std::string& what, int rc, int sysErrno) {
    if (rc < 0) {
        rc = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
        sysErrno = db_ ? sqlite3_system_errno(db_) : 0;
    }
    const std::string msg = ZvPrintable(sqlite3_errstr(rc));
    if ((rc & 0xFF) == SQLITE_NOTADB)
        return Refuse(ZvDbFault::Foreign, o.shown + " is not a database of records (" + msg + ")");
    if (Damage(rc)) return Refuse(ZvDbFault::Damaged, o.shown + " is damaged (" + msg + "); " + DamageAdvice());
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED || (rc & 0xFF) == SQLITE_PROTOCOL) {
        budget_->Spend();
        return Refuse(ZvDbFault::Busy, o.shown + ": " + kHeldAndPaused);
    }
    const std::string cause = SqlCause(o, rc, sysErrno);
    const bool readOnly = (rc & 0xFF) == SQLITE_READONLY || sysErrno == EROFS || cause == "read-only file system";
    std::string why = o.shown + ": " + what + ": " + cause;
    std::error_code ec;
    if (std::filesystem::exists(o.log, ec) && std::filesystem::file_size(o.log, ec) > 0 &&
        !std::filesystem::exists(o.index, ec))
        why += " (its log " + ZvPrintable(o.log) +
               " holds changes that need an index file beside it, which cannot be made there: open it once "
               "where it can be written)";
    return Refuse(readOnly ? ZvDbFault::ReadOnly : ZvDbFault::Other, why);
}

// A file SQLite could not open or set up for reading in a folder where its
// log's index cannot be made: the folder says why (the system's number then
// tells only of the index it looked for).
std::string ZvSqliteBackend::SqlCause(const Opening& o, int rc, int sysErrno) const {
    std::string cause = (rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_READONLY ? FolderCause(o.path) : "";
    if (cause.empty() && (rc & 0xFF) == SQLITE_CANTOPEN && PathTooLongForSqlite(o.path))
        cause = "its full path is longer than the " + std::to_string(sqlite3_vfs_find(nullptr)->mxPathname - 1) +
                " bytes SQLite takes";
    return cause.empty() ? ZvDbCause(rc, sysErrno) : cause;
}

bool ZvSqliteBackend::CheckIntegrity() {
    if (db_ == nullptr) return false;
    if (nonWriter_ == NonWriter::Alone) return ReadAlone([&] { return CheckIntegrityNow(); }, ZvPrintable(path_) + ": ");
    return CheckIntegrityNow();
}

bool ZvSqliteBackend::CheckIntegrityNow() {
    const std::string shown = ZvPrintable(path_);
    // SQLite reads such a file without a word and refuses every write: only
    // its header tells the damage.
    if (headerWriteVersion_ > 0) {
        fault_ = ZvDbFault::Damaged;
        lastError_ = shown + ": its " + HeaderDamage();
        return false;
    }
    const uint32_t shortBefore = gSqliteShort.load(std::memory_order_relaxed);
    Statement check(db_, "PRAGMA quick_check");
    int rc = SQLITE_ERROR;
    const std::vector<std::string> findings = check.ok() ? Findings(check.get(), &rc) : std::vector<std::string>{};
    if (rc != SQLITE_DONE || findings.empty()) {
        rc = sqlite3_extended_errcode(db_);
        fault_ = Damage(rc) ? ZvDbFault::Damaged : ZvDbFault::Other;
        lastError_ = Damage(rc) ? shown + " is damaged (" + ZvPrintable(sqlite3_errmsg(db_)) + "); " + DamageAdvice()
                                : shown + ": cannot check the database: " + ZvDbCause(rc, sqlite3_system_errno(db_));
        return false;
    }
    if (findings.size() == 1 && findings.front() == "ok") return true;
    // Its integrity check reports a page it had no memory to read as damage.
    if (gSqliteShort.load(std::memory_order_relaxed) != shortBefore) {
        fault_ = ZvDbFault::Other;
        lastError_ = shown + ": cannot check the database: out of memory";
        return false;
    }
    fault_ = ZvDbFault::Damaged;
    lastError_ = DamageReport(findings);
    return false;
}

bool ZvSqliteBackend::SealBroken(const ZvStoredRecord& record) const {
    return std::any_of(broken_.begin(), broken_.end(), [&](const auto& b) { return b.get() == &record; });
}

int64_t ZvSqliteBackend::RowOf(const ZvStoredRecord& record) const {
    for (size_t i = 0; i < cache_.size(); ++i)
        if (cache_[i].get() == &record) return rows_[i];
    return 0;
}

void ZvSqliteBackend::Committed() {
    unstamped_ = false;
    // A file that is there keeps its journal until its first change (a
    // copy made as text): then it takes the log, which lets readers read
    // while a host writes. Not switched now, it is at a later change.
    if (!InLogMode()) Exec(db_, "PRAGMA journal_mode=WAL", nullptr);
}

bool ZvSqliteBackend::InLogMode() {
    Statement mode(db_, "PRAGMA journal_mode");
    if (!mode.ok() || sqlite3_step(mode.get()) != SQLITE_ROW) return true;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
    return name == nullptr || std::strcmp(name, "wal") == 0;
}

bool ZvSqliteBackend::HoldForWriteInPlace() {
    return InLogMode() || direct_.Take(hold_.fd, true, *budget_);
}

bool ZvSqliteBackend::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

bool ZvSqliteBackend::Begin() {
    if (db_ == nullptr) return false;
    std::string why;
    if (!HoldForWriteInPlace()) {
        Fail(SQLITE_BUSY, true, "cannot start a change");
        return false;
    }
    if (!Exec(db_, "BEGIN IMMEDIATE", &why)) {
        direct_.End();
        Fail(sqlite3_extended_errcode(db_), true, "cannot start a change");
        return false;
    }
    if (!FileGone()) return true;
    Rollback();
    lastError_ = ZvPrintable("cannot start a change: " + refused_);
    fault_ = ZvDbFault::Other;
    ++writeFailures_;
    return false;
}

bool ZvSqliteBackend::Commit() {
    if (!InTransaction()) return true;
    std::string why;
    if (Exec(db_, "COMMIT", &why)) {
        Committed();
        direct_.End();
        return true;
    }
    Fail(sqlite3_extended_errcode(db_), true, "cannot commit");
    Rollback();
    return false;
}

void ZvSqliteBackend::Rollback() {
    cacheValid_ = false;
    if (InTransaction()) Exec(db_, "ROLLBACK", nullptr);
    direct_.End();
}

HRESULT ZvSqliteBackend::Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                std::vector<ZvStoredRecord>* out) {
    out->clear();
    std::vector<std::shared_ptr<const ZvStoredRecord>> kept;
    const HRESULT hr = SelectShared(identity, subFactor, &kept);
    for (const auto& r : kept) out->push_back(*r);
    return hr;
}

HRESULT ZvSqliteBackend::ReadRecords() {
    cache_.clear();
    rows_.clear();
    broken_.clear();
    Schema schema;
    if (!ReadSchema(db_, &schema)) return Fail(sqlite3_extended_errcode(db_), false, "cannot read the records");
    // Changed since the open (by another program): no record is read, and
    // none is called damaged on its own.
    if (schema.kind != SchemaKind::Own) {
        fault_ = schema.kind == SchemaKind::Damaged ? ZvDbFault::Damaged : ZvDbFault::Foreign;
        lastError_ = (schema.kind == SchemaKind::Damaged ? "" : "the file is ") + SchemaRefusal(schema, path_);
        return WINBIO_E_DATABASE_CORRUPTED;
    }
    Statement s(db_, RowQuery(schema, "ORDER BY id").c_str());
    if (!s.ok()) return Fail(sqlite3_extended_errcode(db_), false, "cannot read the records");
    const RowColumns columns = FindColumns(s.get());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        ZvStoredRecord r;
        bool intact = false;
        ReadRow(s.get(), columns, &r, &intact);
        cache_.push_back(std::make_shared<const ZvStoredRecord>(std::move(r)));
        rows_.push_back(sqlite3_column_int64(s.get(), columns.id));
        if (!intact) broken_.push_back(cache_.back());
    }
    return rc == SQLITE_DONE ? S_OK : Fail(rc, false, "cannot read the records");
}

HRESULT ZvSqliteBackend::ReadAllRecords() {
    // The table's layout and its records are read in one transaction: one
    // committed state of the file, whatever other processes write meanwhile,
    // and whichever version another host leaves it in.
    const bool own = !InTransaction();
    if (own && !Exec(db_, "BEGIN", nullptr)) return Fail(sqlite3_extended_errcode(db_), false, "cannot read the records");
    // Records that find no memory to be kept in are a failure like SQLite's
    // own, and the read still ends.
    HRESULT hr = S_OK;
    try {
        hr = ReadRecords();
    } catch (const std::bad_alloc&) {
        hr = OutOfMemory("cannot read the records", false);
    }
    // Nothing was written: the read ends either way.
    if (own && InTransaction()) Exec(db_, "ROLLBACK", nullptr);
    if (hr != S_OK) {
        cache_.clear();
        rows_.clear();
        broken_.clear();
    }
    return hr;
}

HRESULT ZvSqliteBackend::SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                      std::vector<std::shared_ptr<const ZvStoredRecord>>* out) {
    out->clear();
    if (db_ == nullptr) return E_FAIL;
    if (nonWriter_ == NonWriter::Alone) {
        // Read once, alone: the command answers from that one state.
        if (!cacheValid_) {
            HRESULT hr = S_OK;
            if (!ReadAlone([&] { return (hr = ReadAllRecords()) == S_OK; }, ""))
                return hr != S_OK ? hr : WINBIO_E_DATABASE_READ_ERROR;
            cacheValid_ = true;
        }
    } else {
        // The records are read once and kept while no process changes the
        // file: SQLite's data version moves with every commit of another
        // connection, and this connection's own changes drop the copy. The
        // version is read before the records, so a commit between the two
        // only costs a reread.
        bool versionOk = false;
        const int version = QueryInt(db_, "PRAGMA data_version", &versionOk);
        if (!(cacheValid_ && versionOk && version == cacheVersion_)) {
            cacheValid_ = false;
            if (const HRESULT hr = ReadAllRecords(); hr != S_OK) return hr;
            cacheValid_ = versionOk;
            cacheVersion_ = version;
        }
    }
    try {
        for (const auto& r : cache_)
            if (ZvRecordMatches(*r, identity, subFactor)) out->push_back(r);
    } catch (const std::bad_alloc&) {
        out->clear();
        return OutOfMemory("cannot read the records", false);
    }
    return S_OK;
}

namespace {

// A record in the form it is stored: its template without its runs of
// zeros, and its seal.
struct StoredForm {
    std::vector<uint8_t> tpl;
    std::array<uint8_t, 8> seal{};
};

StoredForm Storing(const ZvStoredRecord& r) {
    StoredForm f;
    f.tpl = PackTemplate(r.templateBlob);
    f.seal = SealOf(&r.identity, sizeof(r.identity), int64_t(r.subFactor), r.indexVector.data(),
                    r.indexVector.size() * sizeof(uint32_t), f.tpl.data(), f.tpl.size(),
                    int64_t(r.templateBlob.size()), r.payload.data(), r.payload.size());
    return f;
}

// Binds the record's fields from parameter 1 on, in the order of kSchema.
bool BindRecord(Statement& s, const ZvStoredRecord& r, const StoredForm& f) {
    return s.BindBlob(1, &r.identity, sizeof(r.identity)) && sqlite3_bind_int(s.get(), 2, r.subFactor) == SQLITE_OK &&
           s.BindBlob(3, r.indexVector.data(), r.indexVector.size() * sizeof(uint32_t)) &&
           s.BindBlob(4, f.tpl.data(), f.tpl.size()) && s.BindBlob(5, r.payload.data(), r.payload.size()) &&
           sqlite3_bind_int64(s.get(), 6, sqlite3_int64(r.templateBlob.size())) == SQLITE_OK &&
           s.BindBlob(7, f.seal.data(), f.seal.size());
}

bool InsertRow(sqlite3* db, const ZvStoredRecord& r) {
    Statement s(db,
                "INSERT INTO records (identity, sub_factor, index_vector, template, payload, template_size, seal) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    return s.ok() && BindRecord(s, r, Storing(r)) && sqlite3_step(s.get()) == SQLITE_DONE;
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

// Drops from ids the rows whose record fails its seal: a damaged record
// that answers to an intact one's name and finger is not that record. (The
// change it is part of found the schema the host's own.)
bool KeepIntact(sqlite3* db, std::vector<sqlite3_int64>* ids) {
    std::vector<sqlite3_int64> intact;
    Schema schema;
    if (!ReadSchema(db, &schema) || schema.kind != SchemaKind::Own) return false;
    for (const sqlite3_int64 id : *ids) {
        Statement s(db, RowQuery(schema, "WHERE id = ?").c_str());
        if (!s.ok() || sqlite3_bind_int64(s.get(), 1, id) != SQLITE_OK) return false;
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return false;
        ZvStoredRecord r;
        bool whole = false;
        ReadRow(s.get(), FindColumns(s.get()), &r, &whole);
        if (whole) intact.push_back(id);
    }
    *ids = std::move(intact);
    return true;
}

// Deletes rows the transaction found. False when SQLite fails, or when a
// row stays (*kept says which): a delete is done only when its rows are gone.
bool DeleteIds(sqlite3* db, const std::vector<sqlite3_int64>& ids, size_t from, std::string* kept) {
    for (size_t i = from; i < ids.size(); ++i) {
        Statement d(db, "DELETE FROM records WHERE id = ?");
        if (!d.ok() || sqlite3_bind_int64(d.get(), 1, ids[i]) != SQLITE_OK || sqlite3_step(d.get()) != SQLITE_DONE)
            return false;
        if (sqlite3_changes(db) != 1) {
            *kept = "record " + std::to_string(ids[i]) + " was not removed";
            return false;
        }
    }
    return true;
}

// Rewrites row `id` with the record, keeping its place in storage order.
bool UpdateRow(sqlite3* db, sqlite3_int64 id, const ZvStoredRecord& r) {
    Statement s(db, "UPDATE records SET identity = ?, sub_factor = ?, index_vector = ?, template = ?, payload = ?, "
                    "template_size = ?, seal = ? WHERE id = ?");
    return s.ok() && BindRecord(s, r, Storing(r)) && sqlite3_bind_int64(s.get(), 8, id) == SQLITE_OK &&
           sqlite3_step(s.get()) == SQLITE_DONE;
}

// A record written before the seals, as it is stored, when it can be
// sealed: its fields have a record's sizes and its template is within a
// template's size and, with a check, whole.
bool SealableRow(sqlite3* db, sqlite3_int64 id, ZvTemplateCheck check, ZvStoredRecord* r, bool* sealable) {
    const std::string sql =
        "SELECT identity, sub_factor, index_vector, " + BoundedTemplate() + ", payload FROM records WHERE id = ?";
    Statement s(db, sql.c_str());
    if (!s.ok() || sqlite3_bind_int64(s.get(), 1, id) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const auto* tpl = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 3));
    const size_t tplBytes = size_t(sqlite3_column_bytes(s.get(), 3));
    *sealable = RowKey(s.get(), 0, r) && ColumnVector(s.get(), 2, &r->indexVector) &&
                ColumnVector(s.get(), 4, &r->payload) && sqlite3_column_type(s.get(), 3) != SQLITE_NULL &&
                tplBytes <= kZvMaxTemplateBytes && (check == nullptr || check(tpl, tplBytes));
    if (*sealable) r->templateBlob.assign(tpl, tpl + tplBytes);
    return true;
}

}  // namespace

// Inside a write transaction, before a record is written: a file of version
// 1 takes the columns of version 2, and every record written before the
// seals is sealed in the same transaction, which then stamps the file
// version 2 (a file upgraded by a build that sealed only what it wrote holds
// such records too, and has them sealed at its next write). So a bit
// flipped later in a record no one rewrote is damage, like any other. A
// record that cannot be sealed because it is already damaged (a template
// beyond a template's size, or one the template check refuses) is left as
// it is: reading or loading it reports it as damaged.
bool ZvSqliteBackend::SealUnsealed() {
    if (allSealed_) return true;
    bool ok = false;
    const int version = QueryInt(db_, "PRAGMA user_version", &ok);
    if (!ok || (version == kUnsealedVersion && !Exec(db_, kUpgrade, nullptr))) return false;
    std::vector<sqlite3_int64> ids;
    {
        Statement s(db_, "SELECT id FROM records WHERE seal IS NULL AND template_size IS NULL ORDER BY id");
        int rc = SQLITE_DONE;
        while (s.ok() && (rc = sqlite3_step(s.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
        if (!s.ok() || rc != SQLITE_DONE) return false;
    }
    for (const sqlite3_int64 id : ids) {
        ZvStoredRecord r;
        bool sealable = false;
        if (!SealableRow(db_, id, templateCheck_, &r, &sealable) || (sealable && !UpdateRow(db_, id, r))) return false;
    }
    if (version == kUnsealedVersion) return WriteStamps(db_);
    // Nothing to seal in a file of version 2: none will come, since hosts
    // write only sealed records into one; this connection stops looking.
    // (After sealing, a rollback of the caller's transaction would undo it.)
    allSealed_ = ids.empty();
    return true;
}

HRESULT ZvSqliteBackend::Oversized(const ZvStoredRecord& r, const char* what) {
    if (r.templateBlob.size() <= kZvMaxTemplateBytes) return S_OK;
    lastError_ = std::string(what) + ": its template of " + std::to_string(r.templateBlob.size()) +
                 " bytes is larger than a template can be (" + std::to_string(kZvMaxTemplateBytes) + " bytes)";
    fault_ = ZvDbFault::Other;
    ++writeFailures_;
    return WINBIO_E_DATABASE_WRITE_ERROR;
}

HRESULT ZvSqliteBackend::Insert(const ZvStoredRecord& r) {
    if (const HRESULT hr = Oversized(r, "cannot store the record"); hr != S_OK) return hr;
    return Change("cannot store the record", [&](size_t* found) {
        *found = 1;
        return SealUnsealed() && InsertRow(db_, r);
    });
}

// Runs one change of several statements as a transaction of its own, or as
// a savepoint inside the caller's transaction.
HRESULT ZvSqliteBackend::Change(const char* what, const std::function<bool(size_t*)>& body) {
    if (db_ == nullptr) return E_FAIL;
    cacheValid_ = false;
    const bool nested = InTransaction();
    if (!nested && !HoldForWriteInPlace()) return Fail(SQLITE_BUSY, true, what);
    // A change of its own lets go of the lock it took, however it ends.
    struct EndOwn {
        zvlock::WriteIn& lock;
        bool own;
        ~EndOwn() {
            if (own) lock.End();
        }
    } endOwn{direct_, !nested};
    if (!Exec(db_, nested ? "SAVEPOINT change" : "BEGIN IMMEDIATE", nullptr))
        return Fail(sqlite3_extended_errcode(db_), true, what);
    size_t found = 0;
    refused_.clear();
    bool ok = false;
    try {
        // A file removed or replaced meanwhile would keep the change only
        // until it is closed (a transaction of the caller's was checked at
        // its start).
        ok = nested || !FileGone();
        // Under the write lock, so what the change runs on is the host's
        // own table whatever was done to the file since it was opened.
        Schema schema;
        ok = ok && ReadSchema(db_, &schema);
        if (ok && schema.kind != SchemaKind::Own) {
            refused_ = schema.why;
            ok = false;
        }
        ok = ok && body(&found);
        // A copy made as text gets its stamps back with its first change.
        ok = ok && (found == 0 || !unstamped_ || WriteStamps(db_));
    } catch (const std::bad_alloc&) {
        // A record that finds no memory to be written (its stored form) is
        // not written: the change is undone as any failed one.
        Exec(db_, nested ? "ROLLBACK TO change; RELEASE change" : "ROLLBACK", nullptr);
        return OutOfMemory(what, true);
    }
    int rc = ok ? SQLITE_OK : sqlite3_extended_errcode(db_);
    // A change that found nothing to change writes nothing.
    if (ok && found == 0) {
        Exec(db_, nested ? "ROLLBACK TO change; RELEASE change" : "ROLLBACK", nullptr);
        return WINBIO_E_DATABASE_NO_RESULTS;
    }
    if (ok && !Exec(db_, nested ? "RELEASE change" : "COMMIT", nullptr)) {
        ok = false;
        rc = sqlite3_extended_errcode(db_);
    }
    if (!ok) {
        HRESULT hr = WINBIO_E_DATABASE_WRITE_ERROR;
        if (refused_.empty()) {
            hr = Fail(rc, true, what);
        } else {
            lastError_ = ZvPrintable(std::string(what) + ": " + refused_);
            fault_ = ZvDbFault::Other;
            ++writeFailures_;
        }
        Exec(db_, nested ? "ROLLBACK TO change; RELEASE change" : "ROLLBACK", nullptr);
        return hr;
    }
    if (!nested) Committed();
    return S_OK;
}

HRESULT ZvSqliteBackend::Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    return Change("cannot delete", [&](size_t* found) {
        std::vector<sqlite3_int64> ids;
        if (!MatchingIds(db_, identity, subFactor, &ids)) return false;
        *found = ids.size();
        return DeleteIds(db_, ids, 0, &refused_);
    });
}

HRESULT ZvSqliteBackend::Replace(const ZvStoredRecord& r) {
    if (const HRESULT hr = Oversized(r, "cannot update the record"); hr != S_OK) return hr;
    // The kept records follow this connection's own committed replacement
    // (the same edit on the same rows), so a template write-back costs no
    // reread of every record. They were read at cacheVersion_: a commit of
    // another connection since then moves the data version, and the next
    // query reads the file again whatever is kept. Inside a caller's
    // transaction, which may still roll back, they are dropped.
    const bool follow = cacheValid_ && !InTransaction();
    // The record is rewritten in place, in one transaction: a process
    // killed meanwhile leaves the old record, never none; a record deleted
    // meanwhile by another process is not brought back. Only intact
    // records are replaced: one the engine matched is intact, and a damaged
    // record holding the same name and finger stays for its own mend.
    const HRESULT hr = Change("cannot update the record", [&](size_t* found) {
        std::vector<sqlite3_int64> ids;
        if (!MatchingIds(db_, r.identity, r.subFactor, &ids) || !KeepIntact(db_, &ids)) return false;
        *found = ids.size();
        return ids.empty() || (DeleteIds(db_, ids, 1, &refused_) && SealUnsealed() && UpdateRow(db_, ids[0], r));
    });
    if (hr != S_OK || !follow) return hr;
    // The first match takes the new record in its row; the others go.
    size_t kept = 0;
    bool replaced = false;
    for (size_t i = 0; i < cache_.size(); ++i) {
        if (ZvRecordMatches(*cache_[i], &r.identity, r.subFactor) && !SealBroken(*cache_[i])) {
            if (replaced) continue;
            cache_[i] = std::make_shared<const ZvStoredRecord>(r);
            replaced = true;
        }
        if (kept != i) {
            cache_[kept] = std::move(cache_[i]);
            rows_[kept] = rows_[i];
        }
        ++kept;
    }
    if (!replaced) return hr;  // not as kept: read again next time
    cache_.resize(kept);
    rows_.resize(kept);
    cacheValid_ = true;
    return hr;
}

HRESULT ZvSqliteBackend::RemoveRow(int64_t row, ZvStoredRecord* removed) {
    *removed = ZvStoredRecord{};
    return Change("cannot delete", [&](size_t* found) {
        {
            Statement s(db_, "SELECT identity, sub_factor FROM records WHERE id = ?");
            if (!s.ok() || sqlite3_bind_int64(s.get(), 1, row) != SQLITE_OK) return false;
            const int rc = sqlite3_step(s.get());
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) return false;
            if (!RowKey(s.get(), 0, removed)) removed->identity = WINBIO_IDENTITY{};
            removed->subFactor = WINBIO_BIOMETRIC_SUBTYPE(sqlite3_column_int(s.get(), 1));
        }
        *found = 1;
        return DeleteIds(db_, {row}, 0, &refused_);
    });
}

std::string ZvWriteObstacle(const std::string& path) { return WriteObstacle(ZvLinkedFile(path)); }

std::string ZvFolderObstacle(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path p = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    // The nearest folder that is there is where the first one is made.
    while (!std::filesystem::exists(std::filesystem::symlink_status(p, ec)) && p.has_parent_path() &&
           p.parent_path() != p)
        p = p.parent_path();
    if (p.string() == folder) return "";
    if (!std::filesystem::is_directory(p, ec)) return ZvPrintable(p.string()) + ": not a folder";
    const std::string cause = AccessCause(p.string(), W_OK | X_OK);
    return cause.empty() ? "" : ZvPrintable(p.string()) + ": " + cause;
}

std::string ZvDefaultDatabasePath() {
    // A relative XDG_DATA_HOME is no base folder (the base-directory
    // convention ignores it).
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/zorva/records.db";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zorva/records.db";
    return "zorva-records.db";
}
