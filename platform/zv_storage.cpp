/*
 * Serves a pipeline's storage calls from a record backend. A call enters through a function in the
 * adapter's table, which finds the adapter in StorageContext, turns exceptions into error codes
 * and runs the method of the same purpose. Queries replace the adapter's private result set, and
 * the cursor calls work on that set alone; add, replace and delete go straight to the backend, so
 * their effect is seen only after a new query. The adapter does not own the backend, which must
 * outlive it.
 */
#include "platform/zv_storage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

ZvStorageAdapter* AdapterOf(PWINBIO_PIPELINE pipeline) {
    // The cast relies on StorageContext holding the pointer that Bind stored there; nothing checks
    // its type.
    return pipeline ? static_cast<ZvStorageAdapter*>(pipeline->StorageContext) : nullptr;
}

// The engine calls the storage as C: no exception may leave an operation.
// A record that finds no memory (a copy, a read) is the framework's out of
// memory, anything else unexpected a failure.
template <typename Op>
HRESULT OnAdapter(PWINBIO_PIPELINE p, Op op) noexcept {
    ZvStorageAdapter* a = AdapterOf(p);
    if (a == nullptr) return E_POINTER;
    try {
        return op(*a);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT OpQueryBySubject(PWINBIO_PIPELINE p, WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.QueryBySubject(identity, subFactor); });
}
// The feature vector is ignored: a content query selects by sub-factor alone, and comparing
// templates is left to the caller.
HRESULT OpQueryByContent(PWINBIO_PIPELINE p, WINBIO_BIOMETRIC_SUBTYPE subFactor, uint32_t*, size_t) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.QueryByContent(subFactor); });
}
HRESULT OpGetRecordCount(PWINBIO_PIPELINE p, size_t* count) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.GetRecordCount(count); });
}
HRESULT OpFirstRecord(PWINBIO_PIPELINE p) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.FirstRecord(); });
}
HRESULT OpNextRecord(PWINBIO_PIPELINE p) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.NextRecord(); });
}
HRESULT OpGetCurrentRecord(PWINBIO_PIPELINE p, WINBIO_STORAGE_RECORD* view) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.GetCurrentRecord(view); });
}
HRESULT OpAddRecord(PWINBIO_PIPELINE p, WINBIO_STORAGE_RECORD* record) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.AddRecord(record); });
}
HRESULT OpReplaceRecord(PWINBIO_PIPELINE p, WINBIO_STORAGE_RECORD* record) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.ReplaceRecord(record); });
}
HRESULT OpDeleteRecord(PWINBIO_PIPELINE p, WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    return OnAdapter(p, [&](ZvStorageAdapter& a) { return a.DeleteRecord(identity, subFactor); });
}

}  // namespace

bool ZvIdentityEqual(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
    if (a.Type != b.Type) return false;
    switch (a.Type) {
        case WINBIO_ID_TYPE_NULL:
        case WINBIO_ID_TYPE_WILDCARD:
            // These types carry no value to compare, so the type alone decides.
            return true;
        case WINBIO_ID_TYPE_GUID:
            return std::memcmp(&a.Value.TemplateGuid, &b.Value.TemplateGuid, sizeof(WINBIO_UUID)) == 0;
        case WINBIO_ID_TYPE_SID:
            // The size limit is tested before memcmp runs, which keeps the comparison inside the
            // SID's data array even if both sizes are equal but too large.
            return a.Value.AccountSid.Size == b.Value.AccountSid.Size &&
                   a.Value.AccountSid.Size <= SECURITY_MAX_SID_SIZE &&
                   std::memcmp(a.Value.AccountSid.Data, b.Value.AccountSid.Data, a.Value.AccountSid.Size) == 0;
        default:
            // An identity of an unlisted type equals nothing, not even itself, so only a null or
            // wildcard query finds a record stored with one.
            return false;
    }
}

// The wildcards work on the query's side only. A record whose own sub-factor is
// WINBIO_SUBTYPE_ANY, say, does not answer a query for one particular finger.
bool ZvRecordMatches(const ZvStoredRecord& r, const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    if (subFactor != WINBIO_SUBTYPE_ANY && r.subFactor != subFactor) return false;
    if (identity == nullptr || identity->Type == WINBIO_ID_TYPE_WILDCARD) return true;
    return ZvIdentityEqual(r.identity, *identity);
}

ZvRecordBackend::~ZvRecordBackend() = default;

HRESULT ZvRecordBackend::SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                      std::vector<std::shared_ptr<const ZvStoredRecord>>* out) {
    out->clear();
    std::vector<ZvStoredRecord> records;
    const HRESULT hr = Select(identity, subFactor, &records);
    // Anything but S_OK, even another success code, ends here with out empty.
    if (hr != S_OK) return hr;
    out->reserve(records.size());
    // Moving each record hands its blobs over without a second copy.
    for (ZvStoredRecord& r : records) out->push_back(std::make_shared<const ZvStoredRecord>(std::move(r)));
    return S_OK;
}

// Makes full copies, template included. No match is still S_OK with an empty list; RunQuery turns
// that into WINBIO_E_DATABASE_NO_RESULTS.
HRESULT ZvMemoryBackend::Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                std::vector<ZvStoredRecord>* out) {
    out->clear();
    for (const ZvStoredRecord& r : records_)
        if (ZvRecordMatches(r, identity, subFactor)) out->push_back(r);
    return S_OK;
}

// Builds one shared copy per record on the first call and from then on hands out pointers to those
// copies. A holder keeps its record alive even after Remove or Replace drops it from the store,
// which is what lets a result set survive a deletion.
HRESULT ZvMemoryBackend::SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                      std::vector<std::shared_ptr<const ZvStoredRecord>>* out) {
    out->clear();
    if (!sharedValid_) {
        shared_.clear();
        for (const ZvStoredRecord& r : records_) shared_.push_back(std::make_shared<const ZvStoredRecord>(r));
        // Set only once the list is complete: if a copy runs out of memory, the next call clears
        // the partial list and starts again.
        sharedValid_ = true;
    }
    for (const auto& r : shared_)
        if (ZvRecordMatches(*r, identity, subFactor)) out->push_back(r);
    return S_OK;
}

// Every change is made to the shared copies too, entry for entry, so that
// they stay records_ in the same order.
HRESULT ZvMemoryBackend::Insert(const ZvStoredRecord& record) {
    records_.push_back(record);
    // Before the first SelectShared there is no list to keep in step, as that call copies records_
    // as a whole.
    if (sharedValid_) shared_.push_back(std::make_shared<const ZvStoredRecord>(record));
    return S_OK;
}

// Removes every match, not just the first, so a wildcard identity with WINBIO_SUBTYPE_ANY empties
// the store.
HRESULT ZvMemoryBackend::Remove(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    const size_t before = records_.size();
    std::erase_if(records_, [&](const ZvStoredRecord& r) { return ZvRecordMatches(r, &identity, subFactor); });
    // Needs no sharedValid_ test, since erasing from a list not yet built does no harm.
    std::erase_if(shared_, [&](const auto& r) { return ZvRecordMatches(*r, &identity, subFactor); });
    return records_.size() == before ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

// Puts the new record where the first old one stood and drops further matches. With X, F, Y, F in
// the store, replacing F by N finds position 1, erases down to X, Y and inserts to give X, N, Y.
HRESULT ZvMemoryBackend::Replace(const ZvStoredRecord& record) {
    const auto first = std::find_if(records_.begin(), records_.end(), [&](const ZvStoredRecord& r) {
        return ZvRecordMatches(r, &record.identity, record.subFactor);
    });
    if (first == records_.end()) return WINBIO_E_DATABASE_NO_RESULTS;
    // Kept as an index because the erase invalidates the iterator. The index still fits
    // afterwards, as nothing before the first match is removed.
    const size_t at = size_t(first - records_.begin());
    std::erase_if(records_, [&](const ZvStoredRecord& r) { return ZvRecordMatches(r, &record.identity, record.subFactor); });
    records_.insert(records_.begin() + long(at), record);
    if (sharedValid_) {
        std::erase_if(shared_, [&](const auto& r) { return ZvRecordMatches(*r, &record.identity, record.subFactor); });
        // The same index serves here because shared_ holds the same records in the same order.
        shared_.insert(shared_.begin() + long(at), std::make_shared<const ZvStoredRecord>(record));
    }
    return S_OK;
}

ZvStorageAdapter::ZvStorageAdapter(ZvRecordBackend* backend) : backend_(backend) {
    table_.QueryBySubject = OpQueryBySubject;
    table_.QueryByContent = OpQueryByContent;
    table_.GetRecordCount = OpGetRecordCount;
    table_.FirstRecord = OpFirstRecord;
    table_.NextRecord = OpNextRecord;
    table_.GetCurrentRecord = OpGetCurrentRecord;
    table_.AddRecord = OpAddRecord;
    table_.DeleteRecord = OpDeleteRecord;
    table_.ReplaceRecord = OpReplaceRecord;
}

// The pipeline gets pointers into this object, not copies. The adapter must therefore stay at its
// address for as long as the pipeline uses it, and a later DropOperation shows through at once.
void ZvStorageAdapter::Bind(WINBIO_PIPELINE* pipeline) {
    pipeline->StorageInterface = &table_;
    pipeline->StorageContext = this;
}

// There is one slot per operation: a second call before the failure is used overwrites the first,
// and S_OK cancels it. Count sizes the array and is not a valid op here.
void ZvStorageAdapter::FailNext(ZvStorageOp op, HRESULT hr) { failures_[static_cast<int>(op)] = hr; }

// Clears only the table entry, so calling the adapter's method directly still works.
void ZvStorageAdapter::DropOperation(ZvStorageOp op) {
    switch (op) {
        case ZvStorageOp::QueryBySubject: table_.QueryBySubject = nullptr; break;
        case ZvStorageOp::QueryByContent: table_.QueryByContent = nullptr; break;
        case ZvStorageOp::GetRecordCount: table_.GetRecordCount = nullptr; break;
        case ZvStorageOp::FirstRecord: table_.FirstRecord = nullptr; break;
        case ZvStorageOp::NextRecord: table_.NextRecord = nullptr; break;
        case ZvStorageOp::GetCurrentRecord: table_.GetCurrentRecord = nullptr; break;
        case ZvStorageOp::AddRecord: table_.AddRecord = nullptr; break;
        case ZvStorageOp::DeleteRecord: table_.DeleteRecord = nullptr; break;
        case ZvStorageOp::ReplaceRecord: table_.ReplaceRecord = nullptr; break;
        case ZvStorageOp::Count: break;
    }
}

// Hands out a failure set by FailNext and clears it, so it strikes once. Operations ask here
// before they check arguments or touch state: a query made to fail this way leaves the previous
// result set and cursor as they were.
bool ZvStorageAdapter::TakeFailure(ZvStorageOp op, HRESULT* hr) {
    HRESULT& f = failures_[static_cast<int>(op)];
    if (f == S_OK) return false;
    *hr = f;
    f = S_OK;
    return true;
}

HRESULT ZvStorageAdapter::RunQuery(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    // The old set goes before the backend is asked, so a failed query leaves no results rather
    // than stale ones. This also ends the views GetCurrentRecord gave out.
    results_.clear();
    haveResults_ = false;
    cursorValid_ = false;
    cursor_ = 0;
    std::vector<std::shared_ptr<const ZvStoredRecord>> records;
    const HRESULT hr = backend_->SelectShared(identity, subFactor, &records);
    if (hr != S_OK) return hr;
    results_.reserve(records.size());
    for (std::shared_ptr<const ZvStoredRecord>& r : records) {
        if (r == nullptr) {
            results_.clear();
            return E_POINTER;
        }
        Result res;
        // These parts are copied because callers may write to them through a view; the template is
        // only shared.
        res.identity = r->identity;
        res.indexVector = r->indexVector;
        res.payload = r->payload;
        // Must come after the copies above, since the move leaves r null.
        res.record = std::move(r);
        results_.push_back(std::move(res));
    }
    // Set last, so that if a copy throws midway, the half-filled results_ is not taken for a
    // result set.
    haveResults_ = true;
    if (results_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
    cursorValid_ = true;  // a query leaves the cursor on its first record
    return S_OK;
}

HRESULT ZvStorageAdapter::QueryBySubject(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::QueryBySubject, &hr)) return hr;
    if (identity == nullptr) return E_POINTER;
    return RunQuery(identity, subFactor);
}

HRESULT ZvStorageAdapter::QueryByContent(WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::QueryByContent, &hr)) return hr;
    // A null identity matches all identities in ZvRecordMatches.
    return RunQuery(nullptr, subFactor);
}

// Counts the last query's result set, not the store: after a query that found two records, adding
// a third still answers 2 until the next query.
HRESULT ZvStorageAdapter::GetRecordCount(size_t* count) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::GetRecordCount, &hr)) return hr;
    if (count == nullptr) return E_POINTER;
    if (!haveResults_ || results_.empty()) {
        *count = 0;
        return WINBIO_E_DATABASE_NO_RESULTS;
    }
    *count = results_.size();
    return S_OK;
}

HRESULT ZvStorageAdapter::FirstRecord() {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::FirstRecord, &hr)) return hr;
    if (!haveResults_ || results_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
    cursor_ = 0;
    cursorValid_ = true;
    return S_OK;
}

// A query already stands on record 0, so NextRecord right after it moves to record 1. A loop has
// to read the current record before it steps.
HRESULT ZvStorageAdapter::NextRecord() {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::NextRecord, &hr)) return hr;
    if (!haveResults_ || results_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
    // With three records the cursor goes 0, 1, 2; the next step fails and parks it at 3. It stays
    // past the end, and GetCurrentRecord fails too, until FirstRecord or a new query.
    if (!cursorValid_ || cursor_ + 1 >= results_.size()) {
        cursorValid_ = false;
        cursor_ = results_.size();
        return WINBIO_E_DATABASE_NO_MORE_RECORDS;
    }
    ++cursor_;
    return S_OK;
}

HRESULT ZvStorageAdapter::GetCurrentRecord(WINBIO_STORAGE_RECORD* view) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::GetCurrentRecord, &hr)) return hr;
    if (view == nullptr) return E_POINTER;
    if (!haveResults_ || results_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
    if (!cursorValid_ || cursor_ >= results_.size()) return WINBIO_E_DATABASE_NO_MORE_RECORDS;
    Result& r = results_[cursor_];
    const std::vector<uint8_t>& tpl = r.record->templateBlob;
    // Points into the result set, as do the index vector and payload below. Writing there changes
    // this set's copy only; to store the change, the caller must pass the record to ReplaceRecord.
    view->Identity = &r.identity;
    view->SubFactor = r.record->subFactor;
    // Empty parts are given as null with length 0, a form CopyRecord accepts, so a view can be
    // passed back to AddRecord or ReplaceRecord as it is.
    view->IndexVector = r.indexVector.empty() ? nullptr : r.indexVector.data();
    view->IndexElementCount = r.indexVector.size();
    // The framework's record type has no const; the template is the
    // backend's shared copy and is only ever read through the view.
    view->TemplateBlob = tpl.empty() ? nullptr : const_cast<uint8_t*>(tpl.data());
    view->TemplateBlobSize = tpl.size();
    view->PayloadBlob = r.payload.empty() ? nullptr : r.payload.data();
    view->PayloadBlobSize = r.payload.size();
    return S_OK;
}

// Makes a deep copy, so the stored record does not depend on the caller's buffers. All checks come
// before the first write to out.
HRESULT ZvStorageAdapter::CopyRecord(const WINBIO_STORAGE_RECORD* record, ZvStoredRecord* out) {
    if (record == nullptr || record->Identity == nullptr) return E_POINTER;
    // Null is allowed for a part only when its length is 0; the assigns below then get an empty
    // range.
    if ((record->TemplateBlob == nullptr && record->TemplateBlobSize != 0) ||
        (record->PayloadBlob == nullptr && record->PayloadBlobSize != 0) ||
        (record->IndexVector == nullptr && record->IndexElementCount != 0))
        return E_POINTER;
    // ZvIdentityEqual rejects longer SIDs, so a record stored with one could not be found again by
    // its identity.
    if (record->Identity->Type == WINBIO_ID_TYPE_SID && record->Identity->Value.AccountSid.Size > SECURITY_MAX_SID_SIZE)
        return E_INVALIDARG;
    out->identity = *record->Identity;
    out->subFactor = record->SubFactor;
    out->indexVector.assign(record->IndexVector, record->IndexVector + record->IndexElementCount);
    out->templateBlob.assign(record->TemplateBlob, record->TemplateBlob + record->TemplateBlobSize);
    out->payload.assign(record->PayloadBlob, record->PayloadBlob + record->PayloadBlobSize);
    return S_OK;
}

// Does not look for an existing record of the same finger. Over ZvMemoryBackend a second add
// leaves two records, which a later Replace or Remove treats together.
HRESULT ZvStorageAdapter::AddRecord(const WINBIO_STORAGE_RECORD* record) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::AddRecord, &hr)) return hr;
    ZvStoredRecord r;
    hr = CopyRecord(record, &r);
    return hr == S_OK ? backend_->Insert(r) : hr;
}

// Does not fall back to adding: if the backend has nothing to replace, its error goes to the
// caller and the store is unchanged.
HRESULT ZvStorageAdapter::ReplaceRecord(const WINBIO_STORAGE_RECORD* record) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::ReplaceRecord, &hr)) return hr;
    ZvStoredRecord r;
    hr = CopyRecord(record, &r);
    if (hr != S_OK) return hr;
    // One record replaces one finger's records, never a whole query's.
    if (r.identity.Type == WINBIO_ID_TYPE_WILDCARD || r.subFactor == WINBIO_SUBTYPE_ANY) return E_INVALIDARG;
    return backend_->Replace(r);
}

// Unlike ReplaceRecord it accepts wildcards, so one call can clear a whole identity or the whole
// store. A walk in progress goes on over the deleted records, because the result set holds its own
// references.
HRESULT ZvStorageAdapter::DeleteRecord(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    HRESULT hr;
    if (TakeFailure(ZvStorageOp::DeleteRecord, &hr)) return hr;
    if (identity == nullptr) return E_POINTER;
    return backend_->Remove(*identity, subFactor);
}
