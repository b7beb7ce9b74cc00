// Records of the command-line host, kept in one SQLite file: the storage
// adapter's backend. Each record is one row; every change is one
// transaction, so a process killed mid-write leaves the record whole or
// absent. Opening checks the file's identity, schema and integrity first.
#pragma once

#include <string>
#include <vector>

#include "platform/zv_storage.h"

struct sqlite3;

class ZvSqliteBackend : public ZvRecordBackend {
public:
    ZvSqliteBackend() = default;
    ~ZvSqliteBackend() override;
    ZvSqliteBackend(const ZvSqliteBackend&) = delete;
    ZvSqliteBackend& operator=(const ZvSqliteBackend&) = delete;

    // Opens (creating when absent) the database at path. False with a
    // readable reason when the file is not one of ours or is damaged.
    bool Open(const std::string& path, std::string* error);
    void Close();

    HRESULT Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                   std::vector<ZvStoredRecord>* out) override;
    HRESULT Insert(const ZvStoredRecord& record) override;
    HRESULT Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) override;

    const std::string& lastError() const { return lastError_; }

private:
    sqlite3* db_ = nullptr;
    std::string lastError_;
};

// The default database: $XDG_DATA_HOME/zorva/records.db, else
// ~/.local/share/zorva/records.db, else ./zorva-records.db.
std::string ZvDefaultDatabasePath();
