// Storage adapter stand-in: the record store of one biometric unit, as the
// engine reaches it through the pipeline's storage interface.
//
// A query selects a result set and puts the cursor before its first record;
// FirstRecord / NextRecord move the cursor; GetCurrentRecord hands out a
// view whose pointers stay valid until the next query or change of the
// store. Adding and deleting change the store, never the result set being
// walked. Where records are kept is the backend's business: memory here,
// SQLite in the command-line host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/zv_export.h"
#include "platform/zv_winbio.h"

// One stored record, owned.
struct ZvStoredRecord {
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    std::vector<uint32_t> indexVector;
    std::vector<uint8_t> templateBlob;
    std::vector<uint8_t> payload;
};

// Identities are equal when their types are and their values, as far as the
// type defines one (a SID by its size and first Size bytes).
ZV_EXPORT bool ZvIdentityEqual(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b);
// A record answers a query for (identity, subFactor): a wildcard identity or
// WINBIO_SUBTYPE_ANY match everything on their side.
ZV_EXPORT bool ZvRecordMatches(const ZvStoredRecord& r, const WINBIO_IDENTITY* identity,
                               WINBIO_BIOMETRIC_SUBTYPE subFactor);

// Where records live. Select answers the matching records in storage order
// (S_OK, possibly none); Insert and Remove answer S_OK or a storage error
// (Remove of nothing: WINBIO_E_DATABASE_NO_RESULTS). Replace removes the
// records of the new record's identity and sub-factor and inserts it as one
// change: after a crash the old records or the new one are there, never
// neither; with nothing to replace it answers WINBIO_E_DATABASE_NO_RESULTS
// and inserts nothing, so a finger deleted meanwhile stays deleted.
class ZV_EXPORT ZvRecordBackend {
public:
    virtual ~ZvRecordBackend();
    virtual HRESULT Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                           std::vector<ZvStoredRecord>* out) = 0;
    virtual HRESULT Insert(const ZvStoredRecord& record) = 0;
    virtual HRESULT Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) = 0;
    virtual HRESULT Replace(const ZvStoredRecord& record) = 0;
    // The matching records as Select answers them, shared and read-only: a
    // backend that keeps its records hands out its own without copying them
    // (a template blob is large and a query reads every record). By default,
    // the copies Select makes.
    virtual HRESULT SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                 std::vector<std::shared_ptr<const ZvStoredRecord>>* out);
};

// Records in memory, for tests and short-lived hosts.
class ZV_EXPORT ZvMemoryBackend : public ZvRecordBackend {
public:
    HRESULT Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                   std::vector<ZvStoredRecord>* out) override;
    HRESULT Insert(const ZvStoredRecord& record) override;
    HRESULT Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) override;
    HRESULT Replace(const ZvStoredRecord& record) override;
    HRESULT SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                         std::vector<std::shared_ptr<const ZvStoredRecord>>* out) override;
    const std::vector<ZvStoredRecord>& records() const { return records_; }

private:
    std::vector<ZvStoredRecord> records_;
    // Shared copies of records_, made once after each change.
    std::vector<std::shared_ptr<const ZvStoredRecord>> shared_;
    bool sharedValid_ = false;
};

// The storage operations a test may make fail once.
enum class ZvStorageOp { QueryBySubject, QueryByContent, GetRecordCount, FirstRecord, NextRecord,
                         GetCurrentRecord, AddRecord, DeleteRecord, ReplaceRecord, Count };

// The storage adapter over a backend. Bind() publishes it in a pipeline
// (StorageInterface and StorageContext). Called through the pipeline, no
// operation throws: a backend's or a copy's want of memory answers
// E_OUTOFMEMORY.
class ZV_EXPORT ZvStorageAdapter {
public:
    explicit ZvStorageAdapter(ZvRecordBackend* backend);
    void Bind(WINBIO_PIPELINE* pipeline);
    // The next call of op answers hr without doing anything (tests).
    void FailNext(ZvStorageOp op, HRESULT hr);
    // A table without the given operation, to test E_NOTIMPL paths.
    void DropOperation(ZvStorageOp op);
    ZvRecordBackend* backend() const { return backend_; }

    HRESULT QueryBySubject(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);
    HRESULT QueryByContent(WINBIO_BIOMETRIC_SUBTYPE subFactor);
    HRESULT GetRecordCount(size_t* count);
    HRESULT FirstRecord();
    HRESULT NextRecord();
    HRESULT GetCurrentRecord(WINBIO_STORAGE_RECORD* view);
    HRESULT AddRecord(const WINBIO_STORAGE_RECORD* record);
    HRESULT DeleteRecord(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);
    HRESULT ReplaceRecord(const WINBIO_STORAGE_RECORD* record);

private:
    bool TakeFailure(ZvStorageOp op, HRESULT* hr);
    static HRESULT CopyRecord(const WINBIO_STORAGE_RECORD* record, ZvStoredRecord* out);
    HRESULT RunQuery(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);

    // One record of the result set: the backend's shared record, and the
    // parts of it a caller may write through the view (identity, index
    // vector, payload: the engine stamps the payload) as this set's own.
    struct Result {
        std::shared_ptr<const ZvStoredRecord> record;
        WINBIO_IDENTITY identity{};
        std::vector<uint32_t> indexVector;
        std::vector<uint8_t> payload;
    };

    ZvRecordBackend* backend_;
    WINBIO_STORAGE_INTERFACE table_{};
    std::vector<Result> results_;
    bool haveResults_ = false;
    size_t cursor_ = 0;
    bool cursorValid_ = false;
    HRESULT failures_[static_cast<int>(ZvStorageOp::Count)] = {};
};
