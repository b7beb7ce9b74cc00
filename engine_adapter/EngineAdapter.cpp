/*
 * Implements the engine side of a Windows Biometric Framework pipeline on top of a fingerprint
 * library and publishes it as one interface table. Attach builds an engine_context that owns the
 * library object, its settings and one image buffer; AcceptSampleData fills that image, and the
 * verify, identify and enrolment slots then work on it. Stored fingers are compared one by one,
 * each record's template being loaded into the library under number 1. Records are reached through
 * the pipeline's storage calls, while vec_Record caches their sub-factors. The table calls the
 * slots through Guarded, which turns exceptions into result codes.
 */
#include "engine_adapter/EngineAdapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/src/zv_common.h"
#include "common/src/zv_common_log.h"
#include "common/src/zv_register.h"
#include "core/zv_le.h"
#include "engine_adapter/zv_engine_control.h"
#include "engine_adapter/zv_ioctrl.h"
#include "platform/zv_os.h"
#include "platform/zv_winbio_bir.h"

// Sub-factors of the stored records. Its size bounds the identification walk and is compared with
// the storage's count before each walk. It stands at namespace scope and not in the context, so
// the pipelines of one process share it: a Detach or Deactivate on one of them empties it for the
// others, and the next identification rebuilds it.
std::vector<zv_record_entry> vec_Record;

namespace {

const char* const kTag = "Engine";
const char* const kVersion = "V0.0.1-beta";

// Serves as the index vector of records that have none, so the storage gets a valid pointer
// together with an element count of 0.
uint32_t gDummyIndexVector[1] = {0};

// A null pipeline and a pipeline without a context both give null, which ContextValid refuses, so
// a slot can chain the two calls without a test in between.
engine_context* ContextOf(PWINBIO_PIPELINE pipeline) {
    return pipeline ? pipeline->EngineContext : nullptr;
}

// Attach writes the magic right after allocating the context and ReleaseContext zeroes it, so a
// matching value marks a context this engine made and has not released.
bool ContextValid(const engine_context* ctx) { return ctx != nullptr && ctx->magic == ZV_ENGINE_CONTEXT_MAGIC; }

// Whether the library ran short of memory since the count `before` was
// read: what it refused or failed meanwhile is no verdict on the capture or
// the finger, and is answered as the framework's out of memory.
bool RanShort(uint32_t before) { return algo_alloc_failures() != before; }

// A block of the engine heap, freed however the function is left.
struct HeapBlock {
    // May be null when the allocation failed: the user of the block has to test it before writing.
    uint8_t* bytes;
    explicit HeapBlock(uint8_t* b) : bytes(b) {}
    ~HeapBlock() { engine_heap_free(bytes); }
    // Copying is disabled because two copies would free the same block.
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
};


// Frees whatever part of a context exists, so Attach can call it from different stages of a
// failure: the context was allocated zero-filled, and members not yet built are still null. It
// does not shut the library down. Where algo_init succeeded, algo_deinit has to run before this,
// because it is called through ctx->algo, which is deleted here.
void ReleaseContext(engine_context* ctx) {
    if (ctx == nullptr) return;
    if (ctx->algo) {
        ctx->algo->delete_algo_zorva(ctx->algo);
        ctx->algo = nullptr;
    }
    engine_heap_free(ctx->info);
    if (ctx->image) {
        // The pixel pointer is stored inside the image block, so the pixels go first.
        engine_heap_free(ctx->image->pixels);
        engine_heap_free(ctx->image);
    }
    ctx->magic = 0;
    engine_heap_free(ctx);
}

// Identities are equal when their types are and their values, as far as
// the type defines one. A SID longer than the record can hold never matches.
bool IdentityEqual(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
    if (a.Type != b.Type) return false;
    switch (a.Type) {
        case WINBIO_ID_TYPE_SID:
            // The sizes must be equal before either is tested against the limit, so one test
            // covers both and memcmp stays inside the two SID arrays.
            return a.Value.AccountSid.Size == b.Value.AccountSid.Size &&
                   a.Value.AccountSid.Size <= SECURITY_MAX_SID_SIZE &&
                   std::memcmp(a.Value.AccountSid.Data, b.Value.AccountSid.Data, a.Value.AccountSid.Size) == 0;
        case WINBIO_ID_TYPE_GUID:
            return std::memcmp(&a.Value.TemplateGuid, &b.Value.TemplateGuid, sizeof(WINBIO_UUID)) == 0;
        // For other types no value is compared, so two such identities count as different even
        // when their bytes agree. Verification then steps over the record.
        default:
            return false;
    }
}

// Puts the low 32 bits of the current time into the first four payload bytes, lowest byte first:
// 0x65A1B2C3 is stored as C3 B2 A1 65. A payload shorter than four bytes stays as it is. The write
// goes directly into the memory the storage handed out; in identification it comes before
// WriteBack copies the record, so the stamp is stored along with the template.
void StampPayload(uint8_t* payload, size_t size) {
    if (payload == nullptr || size < 4) return;
    const uint32_t now = uint32_t(uint64_t(ZvPlatTime()));
    for (int i = 0; i < 4; ++i) payload[i] = uint8_t(now >> (8 * i));
}

// For the time of one walk over the stored fingers, the capture's extracted
// templates are kept by the library and serve every finger compared: the
// capture and the settings decide them, so each identification by image
// answers and logs as if it had extracted the capture itself.
struct ProbeKeeping {
    // Remembered from construction, so the destructor switches off just what this object switched
    // on.
    bool on;
    explicit ProbeKeeping(const engine_context* ctx) : on(ctx->keepProbes != 0) {
        if (on) algo_keep_probes(true);
    }
    ~ProbeKeeping() {
        // Being in the destructor, this also runs on the early returns of a walk and when an
        // exception passes through it.
        if (on) algo_keep_probes(false);
    }
    ProbeKeeping(const ProbeKeeping&) = delete;
    ProbeKeeping& operator=(const ProbeKeeping&) = delete;
};

// "KeepProbeTemplates" = 0 extracts the capture again for every stored
// finger (the same answers, slower: for comparing the two). Read quietly:
// it is no setting of the library, and the settings' reads and their lines
// stay as they are.
bool KeepProbesSetting() {
    ZvPlatRegKey key = nullptr;
    if (ZvPlatRegOpenKey(ZV_REGISTRY_KEY, &key) != ZV_ERROR_SUCCESS) return true;
    // Starts as the default. A key that cannot be opened, a value that cannot be read and a
    // non-zero value all lead to keeping the templates; a value read as 0 turns it off.
    uint32_t value = 1;
    uint32_t size = sizeof(value);
    const uint32_t rc = ZvPlatRegQueryValue(key, "KeepProbeTemplates", &value, &size);
    ZvPlatRegCloseKey(key);
    return rc != ZV_ERROR_SUCCESS || value != 0;
}

// What comparing one stored record found. Short: the library ran short of
// memory and did not match, which says nothing of the record or the finger.
enum class Compared { NoMatch, Match, Damaged, Short };

// The identity of a record as hex text for a log line: the identity's own
// bytes may be anything.
struct IdentityText {
    // Two hex digits for each SID byte, plus the prefix: a 32-bit type number takes at most ten
    // digits, and with the colon and the terminator that is 12 of the 16 extra bytes.
    char text[2 * SECURITY_MAX_SID_SIZE + 16];
    explicit IdentityText(const WINBIO_IDENTITY* id) {
        // Set before the null test, so a record without an identity logs as an empty string and
        // not as leftover stack bytes.
        text[0] = '\0';
        if (id == nullptr) return;
        size_t n = 0;
        const uint8_t* bytes = id->Value.AccountSid.Data;
        // The size field comes out of the record and may be larger than the array, so it is capped
        // before it bounds the loop below. A type that is neither SID nor GUID prints as many
        // bytes of the SID data area as a GUID has.
        size_t size = id->Type == WINBIO_ID_TYPE_SID ? std::min<size_t>(id->Value.AccountSid.Size, SECURITY_MAX_SID_SIZE)
                                                     : sizeof(WINBIO_UUID);
        if (id->Type == WINBIO_ID_TYPE_GUID) bytes = reinterpret_cast<const uint8_t*>(&id->Value.TemplateGuid);
        n += size_t(std::snprintf(text, sizeof(text), "%u:", unsigned(id->Type)));
        // Each step writes two digits and a terminator, hence the margin of 3. For example, the
        // bytes 0x0A and 0xFF append "0aff" after the type and colon.
        for (size_t i = 0; i < size && n + 3 <= sizeof(text); ++i)
            n += size_t(std::snprintf(text + n, sizeof(text) - n, "%02x", unsigned(bytes[i])));
    }
};

// Compares one stored record with the capture in the context: slot 0 is
// emptied, loaded with the record's template and identified against. A
// template that cannot be loaded is damaged, which is not the same as a
// finger that does not match: it is logged naming the record.
Compared CompareRecord(engine_context* ctx, const WINBIO_STORAGE_RECORD& record, identify_result* result,
                       const char* op) {
    const uint32_t start = ZvPlatGetTickCount();
    algo_zorva* algo = ctx->algo;
    // Number 1 is the single template place this engine uses: removal, import, length and export
    // all name it. Clearing it keeps the template of the record before out of this comparison.
    algo->template_remove(algo, 1);
    std::memset(result, 0, sizeof(*result));
    // One reading of the failure count covers both the import and the comparison, so a shortage in
    // either of them is seen by the RanShort tests below.
    const uint32_t shortBefore = algo_alloc_failures();
    if (algo->template_import(algo, 1, record.TemplateBlob, record.TemplateBlobSize) != 0) {
        // A template the library had no memory to load is neither damaged
        // nor another sensor's.
        if (RanShort(shortBefore)) {
            ZV_ALOGE_FN(kTag, op, "out of memory loading the stored record of identity %s, sub-factor %d",
                        IdentityText(record.Identity).text, int(record.SubFactor));
            return Compared::Short;
        }
        // A whole template the library cannot load was made on a sensor of
        // another size: it is someone else's finger here, not damage.
        if (algo_template_intact(record.TemplateBlob, record.TemplateBlobSize)) {
            ZV_ALOGI_FN(kTag, op, "stored record of identity %s, sub-factor %d is of another sensor, not compared",
                        IdentityText(record.Identity).text, int(record.SubFactor));
            return Compared::NoMatch;
        }
        ZV_ALOGE_FN(kTag, op, "stored record of identity %s, sub-factor %d is damaged: its template is refused",
                    IdentityText(record.Identity).text, int(record.SubFactor));
        return Compared::Damaged;
    }
    // The verdict is read from result, which was zeroed above, so a comparison that writes nothing
    // there counts as no match.
    algo->identify_image(algo, ctx->image, 1, result);
    // The time runs from the entry of CompareRecord and so includes loading the template. The line
    // carries the identify slot's name during a verification too.
    ZV_ALOGI_FN(kTag, "EngineAdapterIdentifyFeatureSet", "TIMER -- algo->identify_image used %d ms",
                int(ZvPlatGetTickCount() - start));
    // Tested before the memory count: a match found in spite of a shortage is still a match,
    // whereas a missing match after a shortage proves nothing.
    if (result->match_fid > 0) return Compared::Match;
    if (RanShort(shortBefore)) {
        ZV_ALOGE_FN(kTag, op, "out of memory comparing the stored record of identity %s, sub-factor %d",
                    IdentityText(record.Identity).text, int(record.SubFactor));
        return Compared::Short;
    }
    return Compared::NoMatch;
}

// An owned copy of a storage record, taken before the storage may free it.
struct RecordCopy {
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    std::vector<uint32_t> index;
    // Stays empty until TakeTemplate is called, since a storage that replaces a record in one step
    // never needs the old template back.
    std::vector<uint8_t> tpl;
    std::vector<uint8_t> payload;

    // Each part is copied only when its pointer is set. A missing identity leaves the
    // zero-initialised one, and a missing vector or blob leaves an empty vector, which View turns
    // into a count or size of 0.
    RecordCopy(const WINBIO_STORAGE_RECORD& r, bool withTemplate) : subFactor(r.SubFactor) {
        if (r.Identity) identity = *r.Identity;
        if (r.IndexVector) index.assign(r.IndexVector, r.IndexVector + r.IndexElementCount);
        if (withTemplate) TakeTemplate(r);
        if (r.PayloadBlob) payload.assign(r.PayloadBlob, r.PayloadBlob + r.PayloadBlobSize);
    }
    void TakeTemplate(const WINBIO_STORAGE_RECORD& r) {
        if (r.TemplateBlob) tpl.assign(r.TemplateBlob, r.TemplateBlob + r.TemplateBlobSize);
    }
    // Builds a record that points into this copy, so it may be used only while the copy lives and
    // its index and payload stay unchanged. The template is the caller's choice, which lets
    // WriteBack describe both the fresh and the old record from one copy. A later TakeTemplate
    // does not disturb a view that was given another buffer.
    WINBIO_STORAGE_RECORD View(uint8_t* templateBlob, size_t templateSize) {
        WINBIO_STORAGE_RECORD r{};
        r.Identity = &identity;
        r.SubFactor = subFactor;
        r.IndexVector = index.empty() ? gDummyIndexVector : index.data();
        r.IndexElementCount = index.size();
        r.TemplateBlob = templateBlob;
        r.TemplateBlobSize = templateSize;
        r.PayloadBlob = payload.empty() ? nullptr : payload.data();
        r.PayloadBlobSize = payload.size();
        return r;
    }
};

// Writes the matched record back with the template that slot 0 now holds.
// A storage that can replace a record does it in one step, so no instant
// exists without the finger stored. Otherwise the old record is copied
// first and put back when the new one cannot be added.
HRESULT WriteBack(PWINBIO_PIPELINE Pipeline, engine_context* ctx, const WINBIO_STORAGE_RECORD& matched) {
    // The log lines name the slot the framework called and not this helper.
    static const char* const kOp = "EngineAdapterIdentifyFeatureSet";
    algo_zorva* algo = ctx->algo;
    uint32_t length = 0;
    if (algo->get_template_length(algo, 1, &length) != 0) {
        ZV_ALOGE_FN(kTag, kOp, "failed to get length");
        return E_INVALIDARG;
    }
    // The export writes the blob's head; only the rest is zeroed, not the
    // whole megabyte first and the head again.
    const HeapBlock block(static_cast<uint8_t*>(engine_heap_alloc_unfilled(length)));
    uint8_t* buffer = block.bytes;
    if (buffer == nullptr) {
        ZV_ALOGE_FN(kTag, kOp, "failed to malloc template");
        return E_OUTOFMEMORY;
    }
    if (algo->template_export(algo, 1, buffer, length) != 0) {
        ZV_ALOGE_FN(kTag, kOp, "failed to template_export");
        return E_INVALIDARG;
    }
    // Bytes 4 to 7 of the blob hold the size of what follows its header, so header plus that value
    // is the part the export filled. With 1,000 there and a length of 5,000, everything from
    // ZV_TEMPLATE_BLOB_HEADER + 1,000 up to 5,000 is cleared. The block came unfilled, so without
    // this step undefined heap contents would be stored with the template.
    const size_t written = ZV_TEMPLATE_BLOB_HEADER + size_t(zvle::GetU32(buffer + 4));
    if (written < length) std::memset(buffer + written, 0, length - written);
    // The old template is left out for now, because a storage with a one-step replacement does not
    // need it. Identity, index and payload are needed on both ways.
    RecordCopy old(matched, false);
    WINBIO_STORAGE_RECORD fresh = old.View(buffer, length);
    HRESULT hr = WbioStorageReplaceRecord(Pipeline, &fresh);
    // E_NOTIMPL alone leads on to delete and add. Success and any other failure are final here:
    // after a refused replacement no delete is tried, so this function does not take the old
    // record away.
    if (hr != E_NOTIMPL) {
        if (hr != S_OK) ZV_ALOGE_FN(kTag, kOp, "WbioStorageReplaceRecord error 0x%08x", unsigned(hr));
        return hr;
    }
    // Without a replacement the old template is copied before the delete,
    // to be put back when the add fails.
    old.TakeTemplate(matched);
    // Deletes by the copied identity, since the one in matched belongs to the very record that is
    // about to go.
    hr = WbioStorageDeleteRecord(Pipeline, &old.identity, old.subFactor);
    if (hr != S_OK) {
        ZV_ALOGE_FN(kTag, kOp, "WbioStorageDeleteRecord error 0x%08x", unsigned(hr));
        return hr;
    }
    hr = WbioStorageAddRecord(Pipeline, &fresh);
    if (hr != S_OK) {
        ZV_ALOGE_FN(kTag, kOp, "WbioStorageAddRecord error 0x%08x", unsigned(hr));
        // The old record is rebuilt from the copy: same identity, index and payload, but with the
        // old template in place of the new one.
        WINBIO_STORAGE_RECORD restore = old.View(old.tpl.empty() ? nullptr : old.tpl.data(), old.tpl.size());
        const HRESULT back = WbioStorageAddRecord(Pipeline, &restore);
        if (back != S_OK) ZV_ALOGE_FN(kTag, kOp, "WbioStorageAddRecord restore error 0x%08x", unsigned(back));
    }
    // Still the result of the failed add when the old record was put back, so IdentifyCore learns
    // that the update was lost.
    return hr;
}

// Points the payload outputs at the record as the storage now holds it (the
// record that was walked may have been freed by the write-back).
void RepointPayload(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                    uint8_t** PayloadBlob, size_t* PayloadBlobSize) {
    *PayloadBlob = nullptr;
    *PayloadBlobSize = 0;
    // Both outputs are null by now, so when the query or the read fails the caller gets no payload
    // instead of a pointer into a record that may be gone. The query selects a new result set, so
    // a walk over the former one cannot be continued after this call.
    WINBIO_STORAGE_RECORD now{};
    if (WbioStorageQueryBySubject(Pipeline, identity, subFactor) == S_OK &&
        WbioStorageGetCurrentRecord(Pipeline, &now) == S_OK) {
        *PayloadBlob = now.PayloadBlob;
        *PayloadBlobSize = now.PayloadBlobSize;
    }
}

// Declared ahead because the walk below rebuilds the cache through it.
HRESULT ReadStoredRecords(PWINBIO_PIPELINE Pipeline, size_t count, bool distinct, bool logEach, const char* op);

// The identification walk. A duplicate check only asks whether the capture
// matches a stored finger: it stamps, updates and writes back nothing, and
// leaves no template in the library.
HRESULT IdentifyCore(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                     uint8_t** PayloadBlob, size_t* PayloadBlobSize, uint8_t** HashValue, size_t* HashSize,
                     WINBIO_REJECT_DETAIL* RejectDetail, bool duplicateCheck) {
    static const char* const kOp = "EngineAdapterIdentifyFeatureSet";
    engine_context* ctx = ContextOf(Pipeline);
    // Tested before an output is written, so in a wrong state the caller's variables stay as they
    // were.
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    *HashSize = 0;
    *HashValue = nullptr;
    *PayloadBlob = nullptr;
    *PayloadBlobSize = 0;
    *SubFactor = 1;
    *RejectDetail = 0;
    std::memset(Identity, 0, sizeof(*Identity));

    // Selects the records of all sub-factors as the result set that the count and the walk run
    // over. An empty database means an unknown finger; other failures are passed on as they are.
    HRESULT hr = WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) return WINBIO_E_UNKNOWN_ID;
    if (hr != S_OK) return hr;
    size_t count = 0;
    hr = WbioStorageGetRecordCount(Pipeline, &count);
    if (hr != S_OK || count == 0) {
        ZV_ALOGE_FN(kTag, kOp, "WbioStorageGetRecordCount error 0x%08x, count = %d", unsigned(hr), int(count));
        return WINBIO_E_UNKNOWN_ID;
    }
    ZV_ALOGI_FN(kTag, kOp, "Storage records count = %d", int(count));

    // The cached list decides how many records are visited. Another process
    // sharing the storage may have added or deleted records since it was
    // built: a list out of step with the storage is rebuilt first, so no
    // record is left unvisited (a duplicate check that missed a finger
    // enrolled meanwhile would store it twice).
    if (vec_Record.size() != count) {
        ZV_ALOGW(kTag, "record cache holds %d entries for %d records, rebuilt", int(vec_Record.size()), int(count));
        vec_Record.clear();
        // Repeats are kept here. If they were dropped, the list would stay shorter than the count
        // whenever a sub-factor is stored twice, and each identification would rebuild it again.
        // The reading moves the storage's cursor, which does no harm because the walk starts over
        // at the first record.
        const HRESULT read = ReadStoredRecords(Pipeline, count, false, false, kOp);
        if (read != S_OK) return read;
    }
    // A rebuild may end early when the storage runs out of records, so the list can still be
    // shorter than the count. The smaller number keeps vec_Record[i] in range.
    const size_t visits = std::min(vec_Record.size(), count);
    // Lives until the function is left, so what the library keeps serves the whole walk and no
    // later capture.
    const ProbeKeeping keeping(ctx);
    HRESULT result = WINBIO_E_UNKNOWN_ID;
    // A record the library ran short of memory on; when no other record
    // matches, the answer is out of memory, not unknown or damaged.
    bool ranShort = false;
    // The first damaged record met; reported when no other record matches.
    bool damaged = false;
    // Identity and SubFactor are rewritten as the walk goes on, so the damaged record's values are
    // set aside as copies.
    WINBIO_IDENTITY damagedIdentity{};
    WINBIO_BIOMETRIC_SUBTYPE damagedSub = 0;
    for (size_t i = 0; i < visits; ++i) {
        // The cached key is only logged. The list is sorted while the storage walks in its own
        // order, so entry i need not belong to the record visited now; the list contributes the
        // number of visits, not the records.
        ZV_ALOGI_FN(kTag, kOp, "Storage CurrentsubFactor = %08x", unsigned(vec_Record[i].key));
        if (i == 0) {
            hr = WbioStorageFirstRecord(Pipeline);
            if (hr != S_OK) {
                ZV_ALOGE_FN(kTag, kOp, "WbioStorageFirstRecord error 0x%08x", unsigned(hr));
                return hr;
            }
        } else if (WbioStorageNextRecord(Pipeline) != S_OK) {
            ZV_ALOGE_FN(kTag, kOp, "WbioStorageNextRecord failed");
            // A walk that ends early is not answered as an error of its own: the verdict is formed
            // below from the records compared so far.
            break;
        }
        WINBIO_STORAGE_RECORD record{};
        hr = WbioStorageGetCurrentRecord(Pipeline, &record);
        if (hr != S_OK) {
            ZV_ALOGE_FN(kTag, kOp, "WbioStorageGetCurrentRecord error 0x%08x", unsigned(hr));
            return hr;
        }
        *SubFactor = record.SubFactor;
        *PayloadBlob = record.PayloadBlob;
        *PayloadBlobSize = record.PayloadBlobSize;
        *HashValue = nullptr;
        *HashSize = 0;
        if (record.Identity) *Identity = *record.Identity;

        identify_result match{};
        const Compared c = CompareRecord(ctx, record, &match, kOp);
        // Shortage and damage are noted and the walk goes on, because a later record may still
        // match, and a match outweighs both.
        ranShort = ranShort || c == Compared::Short;
        if (c == Compared::Damaged && !damaged) {
            damaged = true;
            damagedIdentity = *Identity;
            damagedSub = record.SubFactor;
        }
        if (c != Compared::Match) {
            ZV_ALOGI_FN(kTag, kOp, "NO MATCH! NO MATCH! NO MATCH2!");
            continue;
        }
        if (duplicateCheck) {
            *PayloadBlob = nullptr;
            *PayloadBlobSize = 0;
            // Identity and SubFactor stay set and name the finger that is already stored. The
            // payload pointers are withdrawn, and the stored finger's template is taken out of the
            // library again.
            ctx->algo->template_remove(ctx->algo, 1);
            return S_OK;
        }
        StampPayload(record.PayloadBlob, record.PayloadBlobSize);
        bool updatable = true;
        // update_template runs only when the match asked for it, and 0 means it succeeded. When no
        // update was asked for, updatable stays true and the write-back below still runs, which
        // stores the payload's new time stamp.
        if (match.b_template_updated == 1 && ctx->algo->update_template(ctx->algo) != 0) updatable = false;
        ZV_ALOGI_FN(kTag, kOp, "send IOCTL_BIOMETRIC_APP_MATCH_OK");
        // The driver is told of the match before the write-back starts, so this request does not
        // wait for the storage and is sent whether or not the update can be stored.
        sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_APP_MATCH_OK, nullptr, 0, nullptr, 0, nullptr);
        ctx->templateUpdated = updatable ? 1 : 0;
        // The identity is copied into the context because lastRecord keeps a pointer to it; the
        // caller's variable and the storage's record may both be gone when lastRecord is read. Its
        // template and payload pointers stay null.
        ctx->lastIdentity = *Identity;
        ctx->lastRecord = WINBIO_STORAGE_RECORD{};
        ctx->lastRecord.Identity = &ctx->lastIdentity;
        ctx->lastRecord.SubFactor = record.SubFactor;
        // After a failed update, what the library now holds is not written over the stored
        // template. The finger did match, so the answer is still S_OK, with the payload of the
        // record that was walked.
        if (!updatable) return S_OK;
        const WINBIO_BIOMETRIC_SUBTYPE matchedSub = record.SubFactor;
        // The match stands whatever the write-back meets: the stored
        // template stays the one that matched (a read-only or busy
        // database, a finger deleted meanwhile) and only the update is lost.
        hr = WriteBack(Pipeline, ctx, record);
        if (hr != S_OK) {
            ZV_ALOGW(kTag, "template write-back failed 0x%08x, the match stands", unsigned(hr));
            // Taken back, so the flag stays 1 only when the write-back went through.
            ctx->templateUpdated = 0;
        }
        RepointPayload(Pipeline, Identity, matchedSub, PayloadBlob, PayloadBlobSize);
        return S_OK;
    }
    // A shortage ranks above damage. If one record was damaged and another could not be compared
    // for want of memory, the answer is out of memory, since that other record may match on the
    // next try.
    if (ranShort) {
        // The outputs still describe the last record visited, which did not match, so they are
        // cleared before the error goes out.
        std::memset(Identity, 0, sizeof(*Identity));
        *SubFactor = 0;
        *PayloadBlob = nullptr;
        *PayloadBlobSize = 0;
        return E_OUTOFMEMORY;
    }
    if (damaged) {
        // No silent "unknown": a finger whose record is damaged cannot be
        // told apart from a stranger, so the damage is the answer, naming
        // the record.
        *Identity = damagedIdentity;
        *SubFactor = damagedSub;
        *PayloadBlob = nullptr;
        *PayloadBlobSize = 0;
        return WINBIO_E_DATABASE_CORRUPTED;
    }
    return result;
}

// Reads every stored record's sub-factor into vec_Record, in ascending
// order (repeats kept, or each sub-factor once).
HRESULT ReadStoredRecords(PWINBIO_PIPELINE Pipeline, size_t count, bool distinct, bool logEach, const char* op) {
    // Works on the result set of the caller's last storage query and appends to vec_Record without
    // emptying it, so callers make sure the list is empty first. The keys are gathered locally,
    // and a read that fails half-way adds none of them.
    std::vector<uint8_t> keys;
    HRESULT hr = WbioStorageFirstRecord(Pipeline);
    if (hr != S_OK) {
        ZV_ALOGE_FN(kTag, op, "WbioStorageFirstRecord error 0x%08x", unsigned(hr));
        return hr;
    }
    // Bounded by the count the storage reported, so a storage that never
    // ends its records cannot hold the engine.
    for (size_t n = 0; n < count; ++n) {
        WINBIO_STORAGE_RECORD record{};
        hr = WbioStorageGetCurrentRecord(Pipeline, &record);
        if (hr != S_OK) {
            ZV_ALOGE_FN(kTag, op, "WbioStorageGetCurrentRecord error 0x%08x", unsigned(hr));
            return hr;
        }
        // With sub-factors 3, 1, 3 in the storage, distinct leaves 1, 3 in the list; without it
        // the list becomes 1, 3, 3.
        if (!distinct || std::find(keys.begin(), keys.end(), record.SubFactor) == keys.end())
            keys.push_back(record.SubFactor);
        // Any answer other than S_OK ends the reading, the regular end of the records included,
        // and the keys gathered so far are kept.
        if (WbioStorageNextRecord(Pipeline) != S_OK) break;
    }
    std::stable_sort(keys.begin(), keys.end());
    for (uint8_t k : keys) {
        vec_Record.push_back({k, 0});
        if (logEach) ZV_ALOGI_FN(kTag, op, "push_back start!!!");
    }
    // Puts the highest value first. The entries appended here all have value 0, and a stable sort
    // leaves equal values in their order, so the ascending keys from the sort above survive. With
    // an unstable sort the order among them would be open.
    std::stable_sort(vec_Record.begin(), vec_Record.end(),
                     [](const zv_record_entry& a, const zv_record_entry& b) { return a.value > b.value; });
    return S_OK;
}

// ---- slots -------------------------------------------------------------

HRESULT EngineAdapterAttach(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) {
        ZV_ALOGE(kTag, "Null pointer.");
        return E_POINTER;
    }
    // A context or engine handle already in place belongs to an earlier attach. Overwriting the
    // context pointer would lose the only way to free it.
    if (Pipeline->EngineContext != nullptr || Pipeline->EngineHandle != INVALID_HANDLE_VALUE) {
        ZV_ALOGE(kTag, "Invalid device state.");
        return WINBIO_E_INVALID_DEVICE_STATE;
    }
    ZV_ALOGI(kTag, "Engine Adapter Version: %s \n", kVersion);
    ZV_ALOGI(kTag, "Sensor handle = %x \n", unsigned(uintptr_t(Pipeline->SensorHandle)));
    auto* ctx = static_cast<engine_context*>(engine_heap_alloc(sizeof(engine_context)));
    if (ctx == nullptr) {
        ZV_ALOGE(kTag, "Context is null. \n");
        return E_OUTOFMEMORY;
    }
    ctx->magic = ZV_ENGINE_CONTEXT_MAGIC;
    // Two bytes for the driver's answer, width then height, so neither can exceed 255. The block
    // comes zero-filled: a request that writes nothing reads as 0 x 0. algo_init is given the same
    // two bytes, so the block is freed only after that call.
    auto* size = static_cast<uint8_t*>(engine_heap_alloc(2));
    if (size == nullptr) {
        ReleaseContext(ctx);
        return E_OUTOFMEMORY;
    }
    ZV_ALOGI(kTag, "send IOCTL_BIOMETRIC_SENSOR_SIZE");
    uint32_t returned = 0;
    sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_SENSOR_SIZE, nullptr, 0, size, 2, &returned);
    ZV_ALOGI(kTag, "Sensor Size: Width = %d, Height = %d", int(size[0]), int(size[1]));
    ctx->width = size[0];
    ctx->height = size[1];

    // From here on failures are collected in hr and not returned at once, so that the size block
    // and the context are released in one place. libraryUp records that algo_init succeeded,
    // because only then is there something for algo_deinit to undo.
    HRESULT hr = S_OK;
    bool libraryUp = false;
    ctx->algo = create_algo(1, nullptr);
    if (ctx->algo == nullptr) {
        // The one type asked for fails only for want of memory.
        ZV_ALOGE(kTag, "algo fail");
        hr = E_OUTOFMEMORY;
    }
    if (hr == S_OK) {
        ctx->info = static_cast<engine_info*>(engine_heap_alloc(sizeof(engine_info)));
        // The null test comes first, so algo_init is not called without a settings block. Each
        // failure of algo_init is answered as out of memory.
        if (ctx->info == nullptr || ctx->algo->algo_init(ctx->algo, ctx->info, size) != 0) {
            ZV_ALOGE(kTag, "out for memory");
            hr = E_OUTOFMEMORY;
        } else {
            libraryUp = true;
        }
    }
    if (hr == S_OK) {
        ZV_ALOGI(kTag, "Alorithm module version is %s", ctx->algo->get_algo_version(ctx->algo));
        ctx->image = static_cast<algo_image*>(engine_heap_alloc(sizeof(algo_image)));
        if (ctx->image == nullptr) {
            ZV_ALOGE(kTag, "context->image malloc failed.");
            hr = E_OUTOFMEMORY;
        } else {
            ctx->image->imageFlag = ctx->info->imageFlag != 0 ? 1 : 0;
            ctx->image->width = ctx->width;
            ctx->image->height = ctx->height;
            // Holds one sensor frame at a byte per pixel: 160 x 160 needs 25,600 bytes.
            // AcceptSampleData computes its copy length from the same two fields, so they must not
            // change while this buffer is in use.
            ctx->image->pixels = static_cast<uint8_t*>(engine_heap_alloc(size_t(ctx->width) * ctx->height));
            if (ctx->image->pixels == nullptr) {
                ZV_ALOGE(kTag, "context->image malloc failed.");
                hr = E_OUTOFMEMORY;
            }
        }
    }
    engine_heap_free(size);
    if (hr != S_OK) {
        // Nothing of a failed attach survives, the library's state included.
        if (libraryUp) ctx->algo->algo_deinit(ctx->algo);
        // Must follow the shutdown above, which goes through ctx->algo; this call deletes that
        // object.
        ReleaseContext(ctx);
        return hr;
    }
    ctx->templateUpdated = 0;
    ctx->keepProbes = KeepProbesSetting() ? 1 : 0;
    // Published last. A failed attach has not touched the pipeline, so it still has no context and
    // Attach may be called again.
    Pipeline->EngineContext = ctx;
    return S_OK;
}

// Takes down what Attach built, in reverse: the library's state first, then the context with the
// library object in it. A missing context answers E_POINTER, one with a foreign magic answers
// invalid state, and neither is freed.
HRESULT EngineAdapterDetach(PWINBIO_PIPELINE Pipeline) {
    engine_context* ctx = ContextOf(Pipeline);
    if (ctx == nullptr) return E_POINTER;
    if (ctx->magic != ZV_ENGINE_CONTEXT_MAGIC) return WINBIO_E_INVALID_DEVICE_STATE;
    if (ctx->algo) ctx->algo->algo_deinit(ctx->algo);
    // An unfinished enrolment's template does not outlive its pipeline.
    algo_clear_work_template();
    vec_Record.clear();
    ReleaseContext(ctx);
    // Cleared so that a second Detach finds no context instead of freeing it twice, and so that a
    // later Attach does not refuse the pipeline for carrying one.
    Pipeline->EngineContext = nullptr;
    return S_OK;
}

// Returns the context to a state without an enrolment while keeping the library, its settings and
// the image buffer. enrollVerdict is not reset, so ControlUnit can still report the last verdict
// afterwards.
HRESULT EngineAdapterClearContext(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    // Every trace of an open enrolment goes, so the next one cannot pick up
    // this one's samples.
    ctx->enrolling = 0;
    ctx->sampleCount = 0;
    ctx->enrollSubFactor = 0;
    if (ctx->algo) {
        ctx->algo->enroll_end(ctx->algo);
        // The library object outlives the enrolment and carries counters of its own. Resetting
        // only the context's count would leave the two out of step at the next sample.
        ctx->algo->enrollCount = 0;
        ctx->algo->forcedCount = 0;
    }
    algo_clear_work_template();
    return S_OK;
}

// Besides naming the format, this call fills vec_Record when it is empty. That part is optional:
// the format is set before the storage is asked, and trouble with the storage still answers S_OK.
HRESULT EngineAdapterQueryPreferredFormat(PWINBIO_PIPELINE Pipeline, WINBIO_REGISTERED_FORMAT* StandardFormat,
                                          WINBIO_UUID* VendorFormat) {
    static const char* const kOp = "EngineAdapterQueryPreferredFormat";
    if (Pipeline == nullptr || StandardFormat == nullptr || VendorFormat == nullptr) return E_POINTER;
    StandardFormat->Owner = ZV_ANSI381_OWNER;
    StandardFormat->Type = ZV_ANSI381_TYPE;
    *VendorFormat = WINBIO_UUID{0xa74e2b19, 0x0c5d, 0x4f86, {0x8b, 0x3a, 0xd2, 0x19, 0x6e, 0x5c, 0x7f, 0x40}};
    // A list that holds entries is left alone, and then the storage is not queried, so its current
    // result set stays undisturbed.
    if (!vec_Record.empty()) return S_OK;
    if (WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0) != S_OK) return S_OK;
    size_t count = 0;
    const HRESULT hr = WbioStorageGetRecordCount(Pipeline, &count);
    if (hr != S_OK || count == 0) {
        ZV_ALOGE_FN(kTag, kOp, "WbioStorageGetRecordCount error 0x%08x, count = %d", unsigned(hr), int(count));
        return S_OK;
    }
    ZV_ALOGI_FN(kTag, kOp, "Storage records count = %d", int(count));
    // Each sub-factor is taken once here. Records with sub-factors 2, 2 and 3 give two entries for
    // a count of three; the size test in IdentifyCore notices the difference and rebuilds the list
    // with repeats.
    ReadStoredRecords(Pipeline, count, true, false, kOp);
    return S_OK;
}

// Zero elements means that records are stored without an index; CommitEnrollment accordingly
// writes an IndexElementCount of 0.
HRESULT EngineAdapterQueryIndexVectorSize(PWINBIO_PIPELINE Pipeline, size_t* IndexElementCount) {
    if (Pipeline == nullptr || IndexElementCount == nullptr) return E_POINTER;
    *IndexElementCount = 0;
    return S_OK;
}

// No template hash is offered. Verification and identification fit this by setting the hash
// pointer to null and its size to 0.
HRESULT EngineAdapterQueryHashAlgorithms(PWINBIO_PIPELINE, size_t*, size_t*, uint8_t**) { return E_NOTIMPL; }

HRESULT EngineAdapterSetHashAlgorithm(PWINBIO_PIPELINE, size_t, uint8_t*) { return E_NOTIMPL; }

// The hint is the same EnrollMaxTemplates at which UpdateEnrollment stops asking for more samples,
// so both numbers come from one setting.
HRESULT EngineAdapterQuerySampleHint(PWINBIO_PIPELINE Pipeline, size_t* SampleHint) {
    if (Pipeline == nullptr || SampleHint == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx) || ctx->info == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
    *SampleHint = size_t(int64_t(ctx->info->EnrollMaxTemplates));
    return S_OK;
}

// Checks the sample from the outside in: its fixed part, the format block, the image header, the
// purpose and at last the image size. Only then are the pixels copied into ctx->image, where
// verify, identify and UpdateEnrollment find them. A sample refused before the copy leaves the
// former image in place; one refused for its quality has already replaced it.
HRESULT EngineAdapterAcceptSampleData(PWINBIO_PIPELINE Pipeline, WINBIO_BIR* SampleBuffer, size_t SampleSize,
                                      WINBIO_BIR_PURPOSE Purpose, WINBIO_REJECT_DETAIL* RejectDetail) {
    if (Pipeline == nullptr || SampleBuffer == nullptr || RejectDetail == nullptr) {
        ZV_ALOGE(kTag, "Pipeline|SampleBuffer|RejectDetail E_POINTER \n");
        return E_POINTER;
    }
    if (SampleSize == 0 || Purpose == WINBIO_NO_PURPOSE_AVAILABLE) {
        ZV_ALOGE(kTag, "SampleSize is Zero / Purpose is WINBIO_NO_PURPOSE_AVAILABLE \n");
        return E_INVALIDARG;
    }
    ZV_ALOGI(kTag, "SampleSize = %d", int(SampleSize));
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    *RejectDetail = 0;

    // The sample is outside input: every offset is checked against its size.
    const auto* bir = reinterpret_cast<const uint8_t*>(SampleBuffer);
    // The two offsets read next lie in the fixed part, so it has to be complete before they are
    // read.
    if (SampleSize < ZV_BIR_FIXED_SIZE) return E_INVALIDARG;
    // Held in 64 bits so that adding to a huge offset cannot wrap and slip under the size test:
    // 0xFFFFFFF8 + 16 gives 0x100000008, while in 32 bits it would give 8.
    const uint64_t header = zvle::GetU32(bir + ZV_BIR_HEADER_OFFSET);
    const uint64_t standard = zvle::GetU32(bir + ZV_BIR_STANDARD_OFFSET);
    // The 2 is the width of the type field itself: it is not enough that the field starts inside
    // the sample, it has to end there too.
    if (header + ZV_BIR_HDR_TYPE + 2 > SampleSize) return E_INVALIDARG;
    const uint16_t owner = zvle::GetU16(bir + header + ZV_BIR_HDR_OWNER);
    const uint16_t type = zvle::GetU16(bir + header + ZV_BIR_HDR_TYPE);
    if (owner != ZV_ANSI381_OWNER || type != ZV_ANSI381_TYPE) {
        ZV_ALOGW(kTag, "unsupported Biometric Data format %d %d", int(owner), int(type));
        return E_INVALIDARG;
    }
    ZV_ALOGI(kTag, "src shift %d", int(standard + ZV_ANSI_PIXELS));
    // Shows that the part in front of the pixels lies within the sample, which the field reads
    // through s depend on. The pixels are measured later, when the sensor's size comes in.
    if (standard + ZV_ANSI_PIXELS > SampleSize) return E_INVALIDARG;
    const uint8_t* s = bir + standard;
    if (s[ZV_ANSI_PIXEL_DEPTH] != 8) {
        ZV_ALOGW(kTag, "unsupported PixelDepth %d", int(s[ZV_ANSI_PIXEL_DEPTH]));
        return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
    }
    if (s[ZV_ANSI_COMPRESSION] != 0) {
        ZV_ALOGW(kTag, "unsupported ImageCompressionAlg %d", int(s[ZV_ANSI_COMPRESSION]));
        return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
    }
    const uint16_t hLine = zvle::GetU16(s + ZV_ANSI_HLINE), vLine = zvle::GetU16(s + ZV_ANSI_VLINE);
    ZV_ALOGI(kTag, "verticalLine %d, horizonLine %d, verticalResol = %d, horizonResol = %d, impressionType = %d",
             int(vLine), int(hLine), int(zvle::GetU16(s + ZV_ANSI_VRES)), int(zvle::GetU16(s + ZV_ANSI_HRES)),
             int(s[ZV_ANSI_IMPRESSION]));
    // The listed purposes are treated alike from here on. A value outside the list ends the call
    // before the image buffer is touched.
    switch (Purpose) {
        case WINBIO_PURPOSE_VERIFY: ZV_ALOGI(kTag, "WINBIO_PURPOSE_VERIFY"); break;
        case WINBIO_PURPOSE_IDENTIFY: ZV_ALOGI(kTag, "WINBIO_PURPOSE_IDENTIFY"); break;
        case WINBIO_PURPOSE_ENROLL: ZV_ALOGI(kTag, "WINBIO_PURPOSE_ENROLL"); break;
        case WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION: ZV_ALOGI(kTag, "WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION"); break;
        case WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION:
            ZV_ALOGI(kTag, "WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION");
            break;
        case WINBIO_PURPOSE_AUDIT: ZV_ALOGI(kTag, "WINBIO_PURPOSE_AUDIT"); break;
        default:
            ZV_ALOGI(kTag, "Unknown purpose");
            return WINBIO_E_NO_MATCH;
    }
    if (ctx->image == nullptr) {
        ZV_ALOGE(kTag, "context->image == NULL");
        return E_POINTER;
    }
    // An image of another size than the sensor's is refused, never copied.
    const size_t pixels = size_t(ctx->width) * ctx->height;
    // Width and height are compared one by one and not as a product: an 80 x 320 image has the
    // 25,600 pixels of a 160 x 160 sensor, but its rows would land in the wrong places. The last
    // term makes sure the sample really contains all the pixels the copy reads.
    if (hLine != ctx->width || vLine != ctx->height || standard + ZV_ANSI_PIXELS + pixels > SampleSize) {
        ZV_ALOGW(kTag, "image size %d x %d does not match the sensor %d x %d", int(hLine), int(vLine),
                 int(ctx->width), int(ctx->height));
        *RejectDetail = WINBIO_FP_POOR_QUALITY;
        return WINBIO_E_BAD_CAPTURE;
    }
    std::memcpy(ctx->image->pixels, s + ZV_ANSI_PIXELS, pixels);

    image_result result{};
    const uint32_t shortBefore = algo_alloc_failures();
    if (ctx->algo->getImageQuality(ctx->algo, ctx->image, &result) != 0) {
        ZV_ALOGI(kTag, "compute quality failed");
        return RanShort(shortBefore) ? E_OUTOFMEMORY : WINBIO_E_UNSUPPORTED_DATA_FORMAT;
    }
    if (result.acquired_info != 0) {
        // Tested before the reject detail is set, so that a rating spoiled by missing memory does
        // not tell the user that the finger was placed badly.
        if (RanShort(shortBefore)) {
            ZV_ALOGE(kTag, "out of memory rating the image");
            return E_OUTOFMEMORY;
        }
        ZV_ALOGI(kTag, "Reject image due to poor quaility");
        *RejectDetail = WINBIO_FP_POOR_QUALITY;
        return WINBIO_E_BAD_CAPTURE;
    }
    return S_OK;
}

// No engine data is handed out: the size is set to 0 and SampleBuffer itself is not written.
HRESULT EngineAdapterExportEngineData(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_DATA_FLAGS, WINBIO_BIR** SampleBuffer,
                                      size_t* SampleSize) {
    if (Pipeline == nullptr || SampleBuffer == nullptr || SampleSize == nullptr) return E_POINTER;
    *SampleSize = 0;
    return E_NOTIMPL;
}

// Compares the current image with the stored records of one identity and sub-factor. The first
// match ends the search, and so does the first damaged record, while a shortage of memory lets it
// continue. Unlike identification it updates no template, sends the driver nothing and leaves
// lastIdentity alone.
HRESULT EngineAdapterVerifyFeatureSet(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, BOOLEAN* Match, uint8_t** PayloadBlob,
                                      size_t* PayloadBlobSize, uint8_t** HashValue, size_t* HashSize,
                                      WINBIO_REJECT_DETAIL* RejectDetail) {
    if (Pipeline == nullptr || Identity == nullptr || Match == nullptr || PayloadBlob == nullptr ||
        PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr)
        return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    *HashSize = 0;
    *HashValue = nullptr;
    *PayloadBlob = nullptr;
    *PayloadBlobSize = 0;
    *RejectDetail = 0;
    *Match = 0;
    // Zero is refused before the storage is asked, after the outputs have been cleared, so the
    // caller sees Match 0 and no payload.
    if (SubFactor == 0) return E_INVALIDARG;
    ZV_ALOGI(kTag, "Verify type: %d subfactor: %d", int(Identity->Type), int(SubFactor));
    HRESULT hr = WbioStorageQueryBySubject(Pipeline, Identity, SubFactor);
    if (hr != S_OK) {
        ZV_ALOGE(kTag, "QueryBySubject ... 0x%8x", unsigned(hr));
        // For a verification, a subject without such a finger is a mismatch and not a storage
        // fault, so the code is translated; other errors are passed on.
        return hr == WINBIO_E_DATABASE_NO_RESULTS ? WINBIO_E_NO_MATCH : hr;
    }
    // Every record of the subject is compared in turn.
    const ProbeKeeping keeping(ctx);
    bool ranShort = false;  // on a record that did not match
    // There is no call to WbioStorageFirstRecord: the loop begins at the record the query left
    // current. It ends only through the returns inside it.
    for (;;) {
        WINBIO_STORAGE_RECORD record{};
        hr = WbioStorageGetCurrentRecord(Pipeline, &record);
        if (hr != S_OK) {
            ZV_ALOGE(kTag, "WbioStorageGetCurrentRecord error 0x%08x", unsigned(hr));
            return hr;
        }
        // The identity is compared once more although the query named it. A record with another
        // identity, or with none, is stepped over without its template being loaded.
        if (record.Identity != nullptr && IdentityEqual(*record.Identity, *Identity)) {
            *PayloadBlob = record.PayloadBlob;
            *PayloadBlobSize = record.PayloadBlobSize;
            identify_result match{};
            const Compared c = CompareRecord(ctx, record, &match, "EngineAdapterVerifyFeatureSet");
            if (c == Compared::Match) {
                // Stamps the payload in the storage's memory only; no storage write follows here,
                // unlike in identification.
                StampPayload(record.PayloadBlob, record.PayloadBlobSize);
                *Match = 1;
                return S_OK;
            }
            if (c == Compared::Damaged) {
                *PayloadBlob = nullptr;
                *PayloadBlobSize = 0;
                return WINBIO_E_DATABASE_CORRUPTED;
            }
            // Remembered and not returned at once, because another record of the subject may still
            // match. Only when the records run out does it turn the answer from no match into out
            // of memory.
            ranShort = ranShort || c == Compared::Short;
            ZV_ALOGI(kTag, "NO MATCH! NO MATCH! NO MATCH1!");
        }
        hr = WbioStorageNextRecord(Pipeline);
        if (hr == WINBIO_E_DATABASE_NO_MORE_RECORDS) {
            ZV_ALOGE(kTag, "No more records!");
            *PayloadBlob = nullptr;
            *PayloadBlobSize = 0;
            return ranShort ? E_OUTOFMEMORY : WINBIO_E_NO_MATCH;
        }
        if (hr != S_OK) {
            ZV_ALOGE(kTag, "NextRecord failed %d!", int(hr));
            return hr;
        }
    }
}

// The full identification: with duplicateCheck false, a match stamps the payload, tells the driver
// and writes the template back. The null tests stand here because IdentifyCore writes through the
// output pointers without testing them.
HRESULT EngineAdapterIdentifyFeatureSet(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                        WINBIO_BIOMETRIC_SUBTYPE* SubFactor, uint8_t** PayloadBlob,
                                        size_t* PayloadBlobSize, uint8_t** HashValue, size_t* HashSize,
                                        WINBIO_REJECT_DETAIL* RejectDetail) {
    if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || PayloadBlob == nullptr ||
        PayloadBlobSize == nullptr || HashValue == nullptr || HashSize == nullptr || RejectDetail == nullptr)
        return E_POINTER;
    return IdentifyCore(Pipeline, Identity, SubFactor, PayloadBlob, PayloadBlobSize, HashValue, HashSize,
                        RejectDetail, false);
}

// Declared ahead because CreateEnrollment discards an enrolment that is still open.
HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline);

HRESULT EngineAdapterCreateEnrollment(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    // An open enrolment is discarded and the call repeated. Discarding sets enrolling to 0, so the
    // second pass goes straight on and the recursion ends after one level.
    if (ctx->enrolling) {
        EngineAdapterDiscardEnrollment(Pipeline);
        return EngineAdapterCreateEnrollment(Pipeline);
    }
    ctx->algo->enroll_begin(ctx->algo);
    ctx->sampleCount = 0;
    ctx->enrolling = 1;
    ctx->enrollSubFactor = 0;
    // Reset, so that ControlUnit does not report the verdict of an earlier enrolment before the
    // first sample of this one.
    ctx->enrollVerdict = ZV_ACQ_ACCEPTED;
    return S_OK;
}

// Hands the image last taken by AcceptSampleData to the library as the next sample. sampleCount is
// passed as the sample's position and rises only when the sample is accepted, so a refused capture
// is followed by another try at the same position.
HRESULT EngineAdapterUpdateEnrollment(PWINBIO_PIPELINE Pipeline, WINBIO_REJECT_DETAIL* RejectDetail) {
    if (Pipeline == nullptr || RejectDetail == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx) || !ctx->enrolling) return WINBIO_E_INVALID_DEVICE_STATE;
    *RejectDetail = 0;
    image_result result{};
    const uint32_t start = ZvPlatGetTickCount();
    const uint32_t shortBefore = algo_alloc_failures();
    const int32_t ret = ctx->algo->enroll_image(ctx->algo, ctx->image, 1, ctx->sampleCount, &result);
    ZV_ALOGI(kTag, "TIMER -- algo->enroll_image used %d ms", int(ZvPlatGetTickCount() - start));
    // Kept before the result branches, so ControlUnit can tell the verdict of refused captures as
    // well as accepted ones.
    ctx->enrollVerdict = result.acquired_info;
    if (ret == 0 && result.acquired_info == 0) {
        ctx->sampleCount = uint8_t(ctx->sampleCount + 1);
        // With EnrollMaxTemplates at 12, the first eleven accepted samples answer that more data
        // is needed and the twelfth answers S_OK. The enrolment stays open after that, as
        // CommitEnrollment requires.
        return int32_t(ctx->sampleCount) < ctx->info->EnrollMaxTemplates ? WINBIO_I_MORE_DATA : S_OK;
    }
    // A capture the library ran short of memory on is not refused: it was
    // not judged.
    if (RanShort(shortBefore)) {
        ZV_ALOGE(kTag, "out of memory enrolling the image");
        return E_OUTOFMEMORY;
    }
    ZV_ALOGI(kTag, "acquired_info = %04d", result.acquired_info);
    // The figures in these three lines are constants and not measurements of this capture.
    ZV_ALOGI(kTag, "coverage = %04d", 0);
    ZV_ALOGI(kTag, "quality = %04d", 0);
    ZV_ALOGI(kTag, "over_exposure_coverage = %04d", 0);
    switch (result.acquired_info) {
        case 2002: {
            // For 2002 no fixed hint is set: the low two bits of the tick count pick one of the
            // four. A tick of 1,002 leaves 2 and so gives WINBIO_FP_TOO_RIGHT.
            static const WINBIO_REJECT_DETAIL kHints[4] = {WINBIO_FP_TOO_LOW, WINBIO_FP_TOO_HIGH, WINBIO_FP_TOO_RIGHT,
                                                           WINBIO_FP_TOO_LEFT};
            *RejectDetail = kHints[ZvPlatGetTickCount() & 3u];
            break;
        }
        case 2003: *RejectDetail = WINBIO_FP_TOO_LOW; break;
        case 2004: *RejectDetail = WINBIO_FP_TOO_HIGH; break;
        case 2005: *RejectDetail = WINBIO_FP_TOO_RIGHT; break;
        case 2006: *RejectDetail = WINBIO_FP_TOO_LEFT; break;
        default: *RejectDetail = WINBIO_FP_POOR_QUALITY; break;
    }
    return WINBIO_E_BAD_CAPTURE;
}

HRESULT EngineAdapterGetEnrollmentStatus(PWINBIO_PIPELINE Pipeline, WINBIO_REJECT_DETAIL* RejectDetail) {
    if (Pipeline == nullptr || RejectDetail == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (ctx == nullptr) return E_POINTER;
    if (ctx->magic != ZV_ENGINE_CONTEXT_MAGIC) return WINBIO_E_INVALID_DEVICE_STATE;
    return ctx->enrolling ? WINBIO_I_MORE_DATA : WINBIO_E_INVALID_DEVICE_STATE;
}

HRESULT EngineAdapterGetEnrollmentHash(PWINBIO_PIPELINE Pipeline, uint8_t** HashValue, size_t* HashSize) {
    if (Pipeline == nullptr || HashValue == nullptr || HashSize == nullptr) return E_POINTER;
    return E_NOTIMPL;
}

// Runs the identification walk on the current image and turns its answers round: a match means a
// duplicate, and an unknown finger is the good case, S_OK with Duplicate at 0. Other failures are
// passed on, so a damaged record or missing memory is not mistaken for a finger that is not yet
// stored.
HRESULT EngineAdapterCheckForDuplicate(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                       WINBIO_BIOMETRIC_SUBTYPE* SubFactor, BOOLEAN* Duplicate) {
    if (Pipeline == nullptr || Identity == nullptr || SubFactor == nullptr || Duplicate == nullptr) return E_POINTER;
    *Duplicate = 0;
    *SubFactor = 0;
    // The identify slot is tested for presence but not called. Calling it would run the full
    // identification with its stamp and write-back, so the walk is entered through IdentifyCore.
    if (Pipeline->EngineInterface == nullptr) return E_POINTER;
    if (Pipeline->EngineInterface->IdentifyFeatureSet == nullptr) return E_NOTIMPL;
    // Receivers that nobody reads: IdentifyCore writes through each of these pointers and so needs
    // real variables behind them.
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    // Only asks whether the capture is already enrolled: the matched
    // record is neither stamped nor updated nor written back.
    const HRESULT hr =
        IdentifyCore(Pipeline, Identity, SubFactor, &payload, &payloadSize, &hash, &hashSize, &reject, true);
    if (hr == S_OK) {
        *Duplicate = 1;
        return S_OK;
    }
    return hr == WINBIO_E_UNKNOWN_ID ? S_OK : hr;
}

// Turns the accepted samples into one stored record: the library loads the enrolment's template,
// its length is asked, it is exported into a heap block and added to the storage. A return before
// the add leaves enrolling and sampleCount as they were, so the caller can try again or discard.
// Once the add has been tried, the enrolment is closed, whatever the storage answered.
HRESULT EngineAdapterCommitEnrollment(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, uint8_t* PayloadBlob,
                                      size_t PayloadBlobSize) {
    if (Pipeline == nullptr || Identity == nullptr) return E_POINTER;
    if (SubFactor == 0) return E_INVALIDARG;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx) || !ctx->enrolling) return WINBIO_E_INVALID_DEVICE_STATE;
    // Without an accepted sample there is no template of this user to store.
    if (ctx->sampleCount == 0 || !algo_work_template_present()) {
        ZV_ALOGE(kTag, "no accepted sample to commit");
        return WINBIO_E_INVALID_OPERATION;
    }
    // Finding nothing is the good case here. S_OK means that this identity already has a record
    // for the sub-factor, which must be deleted before it can be enrolled again.
    HRESULT hr = WbioStorageQueryBySubject(Pipeline, Identity, SubFactor);
    if (hr == S_OK) return WINBIO_E_DUPLICATE_ENROLLMENT;
    if (hr != WINBIO_E_DATABASE_NO_RESULTS) return hr;

    algo_zorva* algo = ctx->algo;
    // Read once for both the load and the export below, so a shortage in either is answered as out
    // of memory and not as a bad argument.
    const uint32_t shortBefore = algo_alloc_failures();
    // The enrolment's template loaded short of memory is not the finger's:
    // what the slot then holds is never stored.
    if (algo->enroll_commit(algo) != 0 && RanShort(shortBefore)) {
        ZV_ALOGE(kTag, "out of memory loading the enrolment's template");
        return E_OUTOFMEMORY;
    }
    uint32_t length = 0;
    if (algo->get_template_length(algo, 1, &length) != 0) {
        ZV_ALOGE(kTag, "failed to get length");
        return E_INVALIDARG;
    }
    // Zero-filled, so that bytes the export does not write are stored as 0. WriteBack reaches the
    // same by clearing the rest after its export.
    const HeapBlock block(static_cast<uint8_t*>(engine_heap_alloc(length)));
    uint8_t* buffer = block.bytes;
    if (buffer == nullptr) {
        ZV_ALOGE(kTag, "failed to malloc template");
        return E_OUTOFMEMORY;
    }
    if (algo->template_export(algo, 1, buffer, length) != 0) {
        ZV_ALOGE(kTag, "failed to template_export");
        return RanShort(shortBefore) ? E_OUTOFMEMORY : E_INVALIDARG;
    }
    ZV_ALOGI(kTag, "template_export success");
    WINBIO_STORAGE_RECORD record{};
    record.Identity = Identity;
    record.SubFactor = SubFactor;
    record.IndexVector = gDummyIndexVector;
    record.IndexElementCount = 0;
    // The record merely points at the block, which is freed when this function returns, so it must
    // not be kept beyond the add.
    record.TemplateBlob = buffer;
    record.TemplateBlobSize = length;
    record.PayloadBlob = PayloadBlob;
    // Without a payload pointer the size is forced to 0, whatever the caller passed, so the
    // storage is not told of bytes that are not there.
    record.PayloadBlobSize = PayloadBlob ? PayloadBlobSize : 0;
    hr = WbioStorageAddRecord(Pipeline, &record);
    vec_Record.push_back({SubFactor, 0});
    if (hr != S_OK) ZV_ALOGE(kTag, "AddRecord::0x%08x", unsigned(hr));
    ctx->sampleCount = 0;
    ctx->enrolling = 0;
    algo_clear_work_template();
    return hr;
}

// Answers S_OK also when no enrolment is open, so it can be called without asking first. Stored
// records and vec_Record are not touched.
HRESULT EngineAdapterDiscardEnrollment(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    ctx->algo->enroll_end(ctx->algo);
    ctx->enrolling = 0;
    ctx->sampleCount = 0;
    return S_OK;
}

// The control-unit slots support no control code; both first refuse a
// missing pointer or a zero code or size.
bool ControlArgumentsMissing(const char* op, PWINBIO_PIPELINE Pipeline, uint32_t ControlCode, uint8_t* SendBuffer,
                             size_t SendBufferSize, uint8_t* ReceiveBuffer, size_t ReceiveBufferSize,
                             size_t* ReceiveDataSize, uint32_t* OperationStatus) {
    // All eight arguments are required, even those a control code makes no use of: ControlUnit
    // never reads SendBuffer and still refuses a null one.
    if (Pipeline && ControlCode && SendBuffer && SendBufferSize && ReceiveBuffer && ReceiveBufferSize &&
        ReceiveDataSize && OperationStatus)
        return false;
    ZV_ALOGE_FN(kTag, op, "Null pointer.");
    return true;
}

// Answers one code, ZV_CONTROL_LAST_ENROLL_VERDICT, with the verdict of the last UpdateEnrollment,
// or ZV_ACQ_ACCEPTED when no sample has followed CreateEnrollment. The enrolment need not be open,
// so the verdict can still be fetched after a commit or discard.
HRESULT EngineAdapterControlUnit(PWINBIO_PIPELINE Pipeline, uint32_t ControlCode, uint8_t* SendBuffer,
                                 size_t SendBufferSize, uint8_t* ReceiveBuffer, size_t ReceiveBufferSize,
                                 size_t* ReceiveDataSize, uint32_t* OperationStatus) {
    if (ControlArgumentsMissing(__func__, Pipeline, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer,
                                ReceiveBufferSize, ReceiveDataSize, OperationStatus))
        return E_POINTER;
    if (ControlCode != ZV_CONTROL_LAST_ENROLL_VERDICT) return E_INVALIDARG;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    if (ReceiveBufferSize < sizeof(ctx->enrollVerdict)) return E_INVALIDARG;
    // Copied bytewise, because the receive buffer is a plain byte pointer and need not be aligned
    // for the verdict's type. The size was tested just before.
    std::memcpy(ReceiveBuffer, &ctx->enrollVerdict, sizeof(ctx->enrollVerdict));
    *ReceiveDataSize = sizeof(ctx->enrollVerdict);
    *OperationStatus = 0;
    return S_OK;
}

HRESULT EngineAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, uint32_t ControlCode, uint8_t* SendBuffer,
                                           size_t SendBufferSize, uint8_t* ReceiveBuffer, size_t ReceiveBufferSize,
                                           size_t* ReceiveDataSize, uint32_t* OperationStatus) {
    if (ControlArgumentsMissing(__func__, Pipeline, ControlCode, SendBuffer, SendBufferSize, ReceiveBuffer,
                                ReceiveBufferSize, ReceiveDataSize, OperationStatus))
        return E_POINTER;
    return E_NOTIMPL;
}

HRESULT EngineAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, uint32_t PowerEventType) {
    ZV_ALOGI(kTag, "EngineAdapterNotifyPowerChange");
    if (Pipeline == nullptr) {
        ZV_ALOGE(kTag, "Pipeline is NULL");
        return E_POINTER;
    }
    // The listed events are acknowledged without changing any state: context, image and an open
    // enrolment stay as they are.
    switch (PowerEventType) {
        case PBT_APMSUSPEND:
        case PBT_APMPOWERSTATUSCHANGE:
        case PBT_APMRESUMEAUTOMATIC:
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

HRESULT EngineAdapterReserved_1(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY*) {
    return Pipeline == nullptr ? E_POINTER : E_NOTIMPL;
}

// There is nothing to set up here; the call confirms that Attach has left a usable context.
HRESULT EngineAdapterPipelineInit(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    return ContextValid(ContextOf(Pipeline)) ? S_OK : E_INVALIDARG;
}

HRESULT EngineAdapterPipelineCleanup(PWINBIO_PIPELINE Pipeline) { return Pipeline == nullptr ? E_POINTER : S_OK; }

// Counts the stored records for the application lock: 0 for none, 204 when
// the storage cannot be asked.
uint32_t CountForLock(PWINBIO_PIPELINE Pipeline) {
    const HRESULT hr = WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) return 0;
    if (hr != S_OK) return 204;
    size_t count = 0;
    const HRESULT c = WbioStorageGetRecordCount(Pipeline, &count);
    // The storage may report that it is empty at the query or only at the count; both come out as
    // 0.
    if (c == WINBIO_E_DATABASE_NO_RESULTS) return 0;
    return uint32_t(count);
}

// Prepares the engine for work: it resets the sample count, tells the driver how many fingers are
// stored when the lock setting is on, and rebuilds vec_Record. A storage whose query finds nothing
// is no obstacle, since activation has to succeed before the first finger is enrolled.
HRESULT EngineAdapterActivate(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return E_INVALIDARG;
    ctx->sampleCount = 0;
    if (ctx->info && ctx->info->AppLockEnable != 0) {
        const uint32_t count = CountForLock(Pipeline);
        ZV_ALOGI(kTag, "Records count = %d", int(count));
        ZV_ALOGI(kTag, "send IOCTL_BIOMETRIC_APP_LOCK");
        // The request carries a single byte, so only the low eight bits of the count travel: 3 is
        // sent as 3, and 300 as 44.
        const uint8_t low = uint8_t(count);
        sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_APP_LOCK, &low, 1, nullptr, 0, nullptr);
    }
    // Asked again even though CountForLock has just queried, because that happens only with the
    // lock setting on, and the count and the reading below need a current result set.
    if (WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0) != S_OK) return S_OK;
    vec_Record.clear();
    size_t count = 0;
    const HRESULT hr = WbioStorageGetRecordCount(Pipeline, &count);
    if (hr != S_OK || count == 0) {
        ZV_ALOGE(kTag, "WbioStorageGetRecordCount error 0x%08x, count = %d", unsigned(hr), int(count));
        return WINBIO_E_UNKNOWN_ID;
    }
    ZV_ALOGI(kTag, "Storage records count = %d", int(count));
    // Reads one entry for each record, repeats included, which is the form the size test in
    // IdentifyCore expects; the first identification then needs no rebuild unless the storage has
    // changed.
    const HRESULT read = ReadStoredRecords(Pipeline, count, false, true, "EngineAdapterActivate");
    if (read != S_OK) return read;
    ZV_ALOGI(kTag, "vec_Record.size=%d ", int(vec_Record.size()));
    for (size_t i = 0; i < vec_Record.size(); ++i) {
        ZV_ALOGI(kTag, "context->vec_Record[%d].key = %010x ", int(i), unsigned(vec_Record[i].key));
        ZV_ALOGI(kTag, "context->vec_Record[%d].value = %010d ", int(i), int(vec_Record[i].value));
    }
    return S_OK;
}

// Empties the cache and sends the unlock request, whether or not the lock setting made Activate
// send a lock. The context and the library stay up, so Activate may follow without a new Attach.
HRESULT EngineAdapterDeactivate(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr) return E_POINTER;
    if (!ContextValid(ContextOf(Pipeline))) return E_INVALIDARG;
    vec_Record.clear();
    ZV_ALOGI(kTag, "send IOCTL_BIOMETRIC_APP_UNLOCK");
    const uint8_t zero = 0;
    sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_APP_UNLOCK, &zero, 1, nullptr, 0, nullptr);
    WbioStorageQueryByContent(Pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0);
    return S_OK;
}

HRESULT EngineAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, WINBIO_EXTENDED_ENGINE_INFO* EngineInfo,
                                       size_t EngineInfoSize) {
    if (Pipeline == nullptr || EngineInfo == nullptr) return E_POINTER;
    // A larger buffer is accepted, but only the structure known here is filled in.
    if (EngineInfoSize < sizeof(WINBIO_EXTENDED_ENGINE_INFO)) return E_INVALIDARG;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx) || ctx->info == nullptr) return E_INVALIDARG;
    const engine_info* info = ctx->info;
    EngineInfo->GenericEngineCapabilities = 0;
    EngineInfo->Factor = WINBIO_TYPE_FINGERPRINT;
    EngineInfo->Specific.Fingerprint.Null = 0;
    // The sample counts the framework shows and enforces come from the settings block that Attach
    // passed to algo_init, so they agree with the hint and with the limit in UpdateEnrollment.
    auto& req = EngineInfo->Specific.Fingerprint.EnrollmentRequirements;
    req.GeneralSamples = uint32_t(info->EnrollMaxTemplates);
    req.Center = uint32_t(info->Center);
    req.TopEdge = uint32_t(info->TopEdge);
    req.BottomEdge = uint32_t(info->BottomEdge);
    req.LeftEdge = uint32_t(info->LeftEdge);
    req.RightEdge = uint32_t(info->RightEdge);
    ZV_ALOGI(kTag, "GeneralSamples = %d", info->EnrollMaxTemplates);
    ZV_ALOGI(kTag, "Center = %d", info->Center);
    ZV_ALOGI(kTag, "BottomEdge = %d", info->BottomEdge);
    ZV_ALOGI(kTag, "LeftEdge = %d", info->LeftEdge);
    ZV_ALOGI(kTag, "RightEdge = %d", info->RightEdge);
    ZV_ALOGI(kTag, "TopEdge = %d", info->TopEdge);
    return S_OK;
}

// Reports an empty presence list as a success, with the array pointer null, so the caller has
// nothing to free.
HRESULT EngineAdapterIdentifyAll(PWINBIO_PIPELINE Pipeline, size_t* PresenceCount, WINBIO_PRESENCE** PresenceArray) {
    if (Pipeline == nullptr || PresenceCount == nullptr || PresenceArray == nullptr) return E_POINTER;
    *PresenceCount = 0;
    *PresenceArray = nullptr;
    return S_OK;
}

HRESULT EngineAdapterSetEnrollmentSelector(PWINBIO_PIPELINE Pipeline, uint64_t SelectorValue) {
    if (Pipeline == nullptr) return E_POINTER;
    return SelectorValue == 0 ? E_INVALIDARG : S_OK;
}

// Only the sub-factor is kept, and only for QueryExtendedEnrollmentStatus; CommitEnrollment stores
// the sub-factor it is given itself. CreateEnrollment resets the value to 0, so this call has an
// effect only after it.
HRESULT EngineAdapterSetEnrollmentParameters(PWINBIO_PIPELINE Pipeline,
                                             WINBIO_EXTENDED_ENROLLMENT_PARAMETERS* Parameters) {
    if (Pipeline == nullptr || Parameters == nullptr) return E_POINTER;
    if (Parameters->Size < sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS)) return E_INVALIDARG;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    ctx->enrollSubFactor = Parameters->SubFactor;
    return S_OK;
}

HRESULT EngineAdapterQueryExtendedEnrollmentStatus(PWINBIO_PIPELINE Pipeline,
                                                   WINBIO_EXTENDED_ENROLLMENT_STATUS* EnrollmentStatus,
                                                   size_t EnrollmentStatusSize) {
    if (Pipeline == nullptr || EnrollmentStatus == nullptr) return E_POINTER;
    if (EnrollmentStatusSize < sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS)) return E_INVALIDARG;
    engine_context* ctx = ContextOf(Pipeline);
    if (!ContextValid(ctx)) return WINBIO_E_INVALID_DEVICE_STATE;
    // Cleared first, so that the fields not set below read as 0 and do not carry leftovers of the
    // caller's memory.
    std::memset(EnrollmentStatus, 0, sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS));
    EnrollmentStatus->Factor = WINBIO_TYPE_FINGERPRINT;
    if (ctx->enrolling) {
        EnrollmentStatus->TemplateStatus = WINBIO_I_MORE_DATA;
        EnrollmentStatus->SubFactor = ctx->enrollSubFactor;
    } else {
        // Without an open enrolment the call itself still succeeds; the state is told by
        // TemplateStatus, and SubFactor stays 0.
        EnrollmentStatus->TemplateStatus = WINBIO_E_INVALID_OPERATION;
    }
    return S_OK;
}

HRESULT EngineAdapterRefreshCache(PWINBIO_PIPELINE Pipeline) { return Pipeline == nullptr ? E_POINTER : S_OK; }

HRESULT EngineAdapterSelectCalibrationFormat(PWINBIO_PIPELINE, WINBIO_UUID*, size_t, WINBIO_UUID*, size_t*) {
    return E_NOTIMPL;
}

HRESULT EngineAdapterQueryCalibrationData(PWINBIO_PIPELINE, BOOLEAN*, uint8_t*, size_t*, size_t) {
    return E_NOTIMPL;
}

HRESULT EngineAdapterSetAccountPolicy(PWINBIO_PIPELINE, WINBIO_ACCOUNT_POLICY*, size_t) { return E_NOTIMPL; }

HRESULT EngineAdapterCreateKey(PWINBIO_PIPELINE Pipeline, const uint8_t* Key, size_t KeySize, uint8_t* KeyIdentifier,
                               size_t, size_t* ResultSize) {
    if (Pipeline == nullptr || Key == nullptr || KeyIdentifier == nullptr || ResultSize == nullptr) return E_POINTER;
    return KeySize == 0 ? E_INVALIDARG : S_OK;
}

HRESULT EngineAdapterIdentifyFeatureSetSecure(PWINBIO_PIPELINE Pipeline, const uint8_t* Nonce, size_t,
                                              const uint8_t* KeyIdentifier, size_t, WINBIO_IDENTITY* Identity,
                                              WINBIO_BIOMETRIC_SUBTYPE* SubFactor, WINBIO_REJECT_DETAIL* RejectDetail,
                                              uint8_t** Authorization, size_t* AuthorizationSize) {
    if (Pipeline == nullptr || Nonce == nullptr || KeyIdentifier == nullptr || Identity == nullptr ||
        SubFactor == nullptr || RejectDetail == nullptr || Authorization == nullptr || AuthorizationSize == nullptr)
        return E_POINTER;
    return E_NOTIMPL;
}

HRESULT EngineAdapterAcceptPrivateSensorTypeInfo(PWINBIO_PIPELINE, const uint8_t*, size_t) { return E_NOTIMPL; }

HRESULT EngineAdapterCreateEnrollmentAuthenticated(PWINBIO_PIPELINE, uint8_t**, size_t*) { return E_NOTIMPL; }

HRESULT EngineAdapterIdentifyFeatureSetAuthenticated(PWINBIO_PIPELINE, const uint8_t*, size_t, WINBIO_IDENTITY*,
                                                     WINBIO_BIOMETRIC_SUBTYPE*, WINBIO_REJECT_DETAIL*, uint8_t**,
                                                     size_t*) {
    return E_NOTIMPL;
}

// The framework calls every slot as a C function: no exception may leave
// one. Memory the adapter or its storage could not get is the framework's
// out of memory; anything else unexpected, a failure of the engine.
template <auto Slot>
struct Guarded;
// This specialisation takes the slot's parameter list apart, so Call has the same parameters and
// result as the slot and fits the same function pointer. The slot is a template argument, so each
// one gets a plain static function of its own and no object is needed.
template <typename... Args, HRESULT (*Slot)(Args...)>
struct Guarded<Slot> {
    static HRESULT Call(Args... args) noexcept {
        try {
            return Slot(args...);
        } catch (const std::bad_alloc&) {
            // Reached for example when a vector in RecordCopy or vec_Record cannot grow. By then
            // unwinding has run the destructors of HeapBlock and ProbeKeeping, so the template
            // block is freed and the keeping switched off.
            ZV_ALOGE(kTag, "out of memory");
            return E_OUTOFMEMORY;
        } catch (...) {
            ZV_ALOGE(kTag, "unexpected exception");
            return E_FAIL;
        }
    }
};

// The entries are matched by position, so their order must follow the interface structure. Slots
// with equal signatures, such as Activate and Deactivate, could be swapped without the compiler
// noticing. Operations that are not supported have an entry too, so the framework gets E_NOTIMPL
// and does not call through a null pointer.
const WINBIO_ENGINE_INTERFACE kEngineInterface = {
    {6, 0},
    WINBIO_ADAPTER_TYPE_ENGINE,
    sizeof(WINBIO_ENGINE_INTERFACE),
    {0x3f1c9a52, 0x6d0e, 0x4b7a, {0x9c, 0x21, 0x5e, 0x8d, 0x47, 0xb0, 0xa6, 0xf3}},
    Guarded<EngineAdapterAttach>::Call,
    Guarded<EngineAdapterDetach>::Call,
    Guarded<EngineAdapterClearContext>::Call,
    Guarded<EngineAdapterQueryPreferredFormat>::Call,
    Guarded<EngineAdapterQueryIndexVectorSize>::Call,
    Guarded<EngineAdapterQueryHashAlgorithms>::Call,
    Guarded<EngineAdapterSetHashAlgorithm>::Call,
    Guarded<EngineAdapterQuerySampleHint>::Call,
    Guarded<EngineAdapterAcceptSampleData>::Call,
    Guarded<EngineAdapterExportEngineData>::Call,
    Guarded<EngineAdapterVerifyFeatureSet>::Call,
    Guarded<EngineAdapterIdentifyFeatureSet>::Call,
    Guarded<EngineAdapterCreateEnrollment>::Call,
    Guarded<EngineAdapterUpdateEnrollment>::Call,
    Guarded<EngineAdapterGetEnrollmentStatus>::Call,
    Guarded<EngineAdapterGetEnrollmentHash>::Call,
    Guarded<EngineAdapterCheckForDuplicate>::Call,
    Guarded<EngineAdapterCommitEnrollment>::Call,
    Guarded<EngineAdapterDiscardEnrollment>::Call,
    Guarded<EngineAdapterControlUnit>::Call,
    Guarded<EngineAdapterControlUnitPrivileged>::Call,
    Guarded<EngineAdapterNotifyPowerChange>::Call,
    Guarded<EngineAdapterReserved_1>::Call,
    Guarded<EngineAdapterPipelineInit>::Call,
    Guarded<EngineAdapterPipelineCleanup>::Call,
    Guarded<EngineAdapterActivate>::Call,
    Guarded<EngineAdapterDeactivate>::Call,
    Guarded<EngineAdapterQueryExtendedInfo>::Call,
    Guarded<EngineAdapterIdentifyAll>::Call,
    Guarded<EngineAdapterSetEnrollmentSelector>::Call,
    Guarded<EngineAdapterSetEnrollmentParameters>::Call,
    Guarded<EngineAdapterQueryExtendedEnrollmentStatus>::Call,
    Guarded<EngineAdapterRefreshCache>::Call,
    Guarded<EngineAdapterSelectCalibrationFormat>::Call,
    Guarded<EngineAdapterQueryCalibrationData>::Call,
    Guarded<EngineAdapterSetAccountPolicy>::Call,
    Guarded<EngineAdapterCreateKey>::Call,
    Guarded<EngineAdapterIdentifyFeatureSetSecure>::Call,
    Guarded<EngineAdapterAcceptPrivateSensorTypeInfo>::Call,
    Guarded<EngineAdapterCreateEnrollmentAuthenticated>::Call,
    Guarded<EngineAdapterIdentifyFeatureSetAuthenticated>::Call,
};

// Loader notifications: logged at the verbose level, which the sink drops.
enum : uint32_t { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1, DLL_THREAD_ATTACH = 2, DLL_THREAD_DETACH = 3 };

int DllMain(void*, uint32_t reason, void*) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: ZV_ALOGV(kTag, "Process attach. \n"); break;
        case DLL_PROCESS_DETACH: ZV_ALOGV(kTag, "Process detach. \n"); break;
        case DLL_THREAD_ATTACH: ZV_ALOGV(kTag, "Thread attach. \n"); break;
        case DLL_THREAD_DETACH: ZV_ALOGV(kTag, "Thread detach. \n"); break;
        default: break;
    }
    // Non-zero tells the caller that loading may go on; no reason is ever refused.
    return 1;
}

// The constructor and destructor attributes drive DllMain at load and unload, since its place in
// the unnamed namespace gives it internal linkage. The thread reasons are not raised from here.
__attribute__((constructor)) void OnLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace

// The entry point through which the framework obtains the slots. It needs no pipeline or context
// and hands out the address of a constant table with static lifetime, so the caller must not free
// it and gets the same pointer on each call.
extern "C" HRESULT WbioQueryEngineInterface(const WINBIO_ENGINE_INTERFACE** EngineInterface) {
    if (EngineInterface == nullptr) {
        ZV_ALOGE(kTag, "NULL pointer");
        return E_POINTER;
    }
    ZV_ALOGV(kTag, "Implementing interface version %d.%d", int(kEngineInterface.Version.MajorVersion),
             int(kEngineInterface.Version.MinorVersion));
    *EngineInterface = &kEngineInterface;
    return S_OK;
}
