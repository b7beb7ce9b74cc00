// Records, codes and interface tables of the biometric framework as the
// engine adapter sees them. The framework itself does not exist on these
// machines: this is our own typed description of what the adapter receives
// and answers, and what a host (tests, the command-line host) must provide.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Signed, so a code with the top bit set is negative: E_FAIL is below zero, while S_FALSE and
// WINBIO_I_MORE_DATA are positive. A test for values below zero finds the failures; a test for
// anything but S_OK also catches those two.
typedef int32_t HRESULT;
// One byte wide, and so is what Match, Duplicate and DiscardAndRepeatCapture point at. A wider
// variable passed through a cast would have only its first byte written.
typedef uint8_t BOOLEAN;
typedef void* HANDLE;

// Passes through uint32_t so that the code keeps its 32-bit pattern, then takes that pattern as
// signed: 0x80004005 is 2147500037 unsigned and becomes -2147467259.
#define ZV_HR(x) ((HRESULT)(uint32_t)(x))

// Generic results.
#define S_OK ZV_HR(0x00000000u)
#define S_FALSE ZV_HR(0x00000001u)
#define E_NOTIMPL ZV_HR(0x80004001u)
#define E_POINTER ZV_HR(0x80004003u)
#define E_FAIL ZV_HR(0x80004005u)
#define E_OUTOFMEMORY ZV_HR(0x8007000Eu)
#define E_INVALIDARG ZV_HR(0x80070057u)

// Framework results. Codes the adapter never answers itself but receives
// from storage are ours to choose; they only need to be distinct.
#define WINBIO_I_MORE_DATA ZV_HR(0x00090001u)
// The framework results from here on have the top bit set, so they are negative like the generic
// failures; WINBIO_I_MORE_DATA above is positive and not a failure. A new failure code must set
// that bit and must not repeat a value, or callers that compare for equality would confuse two
// outcomes.
#define WINBIO_E_UNKNOWN_ID ZV_HR(0x80098003u)
#define WINBIO_E_NO_MATCH ZV_HR(0x80098005u)
#define WINBIO_E_BAD_CAPTURE ZV_HR(0x80098008u)
#define WINBIO_E_UNSUPPORTED_DATA_FORMAT ZV_HR(0x8009800Cu)
#define WINBIO_E_INVALID_DEVICE_STATE ZV_HR(0x8009800Fu)
#define WINBIO_E_DUPLICATE_ENROLLMENT ZV_HR(0x8009801Cu)
#define WINBIO_E_DATABASE_NO_MORE_RECORDS ZV_HR(0x80098020u)
#define WINBIO_E_DATABASE_NO_RESULTS ZV_HR(0x80098021u)
#define WINBIO_E_DATABASE_CORRUPTED ZV_HR(0x80098022u)
#define WINBIO_E_DATABASE_WRITE_ERROR ZV_HR(0x80098023u)
#define WINBIO_E_DATABASE_READ_ERROR ZV_HR(0x80098024u)
#define WINBIO_E_INVALID_OPERATION ZV_HR(0x8009802Cu)

// All bits set, so it differs from a null pointer: a handle that was merely zeroed does not
// compare equal to it. The step through intptr_t gives -1 the width of a pointer before the cast.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define WINBIO_ADAPTER_TYPE_ENGINE 2u
#define WINBIO_TYPE_FINGERPRINT 8u

// Capture purposes.
#define WINBIO_NO_PURPOSE_AVAILABLE 0u
// Each purpose is a single bit, so several fit into the one byte of WINBIO_BIR_PURPOSE: ENROLL
// with ENROLL_FOR_IDENTIFICATION is 4 | 16 = 20. Test them with a mask, not for equality. AUDIT,
// 128, takes the top bit of that byte.
#define WINBIO_PURPOSE_VERIFY 1u
#define WINBIO_PURPOSE_IDENTIFY 2u
#define WINBIO_PURPOSE_ENROLL 4u
#define WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION 8u
#define WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION 16u
#define WINBIO_PURPOSE_AUDIT 128u

// Reject details of a fingerprint capture.
#define WINBIO_FP_TOO_HIGH 1u
// Unlike the purposes these are plain numbers, not bits: TOO_HIGH | TOO_LOW would be 1 | 2 = 3,
// which means TOO_LEFT. One reject detail therefore carries one reason.
#define WINBIO_FP_TOO_LOW 2u
#define WINBIO_FP_TOO_LEFT 3u
#define WINBIO_FP_TOO_RIGHT 4u
#define WINBIO_FP_POOR_QUALITY 7u

// Sub-factors (finger positions); ANY selects every record.
#define WINBIO_SUBTYPE_NO_INFORMATION 0x00u
#define WINBIO_SUBTYPE_ANY 0xFFu

// Identity types.
#define WINBIO_ID_TYPE_NULL 0u
#define WINBIO_ID_TYPE_WILDCARD 1u
#define WINBIO_ID_TYPE_GUID 2u
#define WINBIO_ID_TYPE_SID 3u

// The largest SID has 8 fixed bytes and 15 sub-authorities of 4 bytes each: 8 + 60 = 68.
#define SECURITY_MAX_SID_SIZE 68u

// Power events the adapter is told about.
#define PBT_APMSUSPEND 4u
#define PBT_APMPOWERSTATUSCHANGE 10u
#define PBT_APMRESUMEAUTOMATIC 18u

// Must stay unsigned: a stored 0xFF then reads back as 255 and equals WINBIO_SUBTYPE_ANY. A signed
// byte would read back as -1 and no longer compare equal.
typedef uint8_t WINBIO_BIOMETRIC_SUBTYPE;
typedef uint8_t WINBIO_BIR_PURPOSE;
typedef uint8_t WINBIO_BIR_DATA_FLAGS;
typedef uint32_t WINBIO_REJECT_DETAIL;
typedef uint32_t WINBIO_BIOMETRIC_TYPE;

// Sixteen bytes without padding, 4 + 2 + 2 + 8, aligned to 4.
struct WINBIO_UUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// A tagged union of fixed size. Bytes beyond the member in use carry no meaning, so two equal
// identities can differ under memcmp over the whole record; compare Type first and then the member
// it selects.
struct WINBIO_IDENTITY {
    // Selects the valid member of Value: WINBIO_ID_TYPE_GUID goes with TemplateGuid,
    // WINBIO_ID_TYPE_SID with AccountSid. Set both together, since a stale type makes a reader
    // interpret the bytes of another member.
    uint32_t Type;
    union {
        uint32_t Null;
        uint32_t Wildcard;
        WINBIO_UUID TemplateGuid;
        struct {
            // Number of bytes used in Data. The type does not limit it to SECURITY_MAX_SID_SIZE,
            // so check it before using it as a copy length.
            uint32_t Size;
            uint8_t Data[SECURITY_MAX_SID_SIZE];
        } AccountSid;
    } Value;
};

// A format is identified by the pair, not by either number alone. The sample builder's defaults
// are 0x001B and 0x0401.
struct WINBIO_REGISTERED_FORMAT {
    uint16_t Owner;
    uint16_t Type;
};

// A sample is a block of bytes: the adapter reads its fields at fixed
// offsets (see zv_winbio_bir.h), never through an overlay.
struct WINBIO_BIR;

// Holds addresses and sizes, not the data. Copying the struct leaves both copies pointing at the
// same identity, vector and blobs, which must stay valid for as long as either copy is used.
struct WINBIO_STORAGE_RECORD {
    WINBIO_IDENTITY* Identity;
    WINBIO_BIOMETRIC_SUBTYPE SubFactor;
    uint32_t* IndexVector;
    // Counts 32-bit elements, not bytes as the two blob sizes do: three elements occupy 12 bytes.
    size_t IndexElementCount;
    uint8_t* TemplateBlob;
    size_t TemplateBlobSize;
    uint8_t* PayloadBlob;
    size_t PayloadBlobSize;
};

struct WINBIO_EXTENDED_ENGINE_INFO {
    uint32_t GenericEngineCapabilities;
    WINBIO_BIOMETRIC_TYPE Factor;
    struct {
        struct {
            uint32_t Null;
            struct {
                uint32_t GeneralSamples;
                uint32_t Center;
                uint32_t TopEdge;
                uint32_t BottomEdge;
                uint32_t LeftEdge;
                uint32_t RightEdge;
            } EnrollmentRequirements;
        } Fingerprint;
    } Specific;
};

struct WINBIO_EXTENDED_ENROLLMENT_STATUS {
    HRESULT TemplateStatus;
    WINBIO_REJECT_DETAIL RejectDetail;
    uint32_t PercentComplete;
    WINBIO_BIOMETRIC_TYPE Factor;
    WINBIO_BIOMETRIC_SUBTYPE SubFactor;
    uint8_t Specific[347];
};

struct WINBIO_EXTENDED_ENROLLMENT_PARAMETERS {
    size_t Size;
    WINBIO_BIOMETRIC_SUBTYPE SubFactor;
};

// The 64-bit members align this to 8. Identity covers offsets 16 to 91, four bytes of padding
// follow, and TrackingId starts at 96, so the elements of an array of these are 112 bytes apart.
struct WINBIO_PRESENCE {
    WINBIO_BIOMETRIC_TYPE Factor;
    WINBIO_BIOMETRIC_SUBTYPE SubFactor;
    HRESULT Status;
    WINBIO_REJECT_DETAIL RejectDetail;
    WINBIO_IDENTITY Identity;
    uint64_t TrackingId;
    uint64_t Ticket;
};

struct WINBIO_ACCOUNT_POLICY {
    WINBIO_IDENTITY Identity;
    uint32_t AntiSpoofBehavior;
};

// Declared ahead because the dependency is circular: the pipeline points at the interface tables,
// and their operations take a pipeline pointer. Pointers to incomplete types are enough on both
// sides.
struct WINBIO_ENGINE_INTERFACE;
struct WINBIO_STORAGE_INTERFACE;
struct WINBIO_ENGINE_CONTEXT;  // defined by the engine adapter

// The first argument of the operations in both tables. They receive no separate context, so state
// kept between calls has to be reached from here. The engine's context is typed; those of sensor
// and storage are opaque. The storage helpers below test StorageInterface only, not StorageHandle
// or StorageContext.
struct WINBIO_PIPELINE {
    HANDLE SensorHandle;
    HANDLE EngineHandle;
    HANDLE StorageHandle;
    const void* SensorInterface;
    const WINBIO_ENGINE_INTERFACE* EngineInterface;
    const WINBIO_STORAGE_INTERFACE* StorageInterface;
    void* SensorContext;
    WINBIO_ENGINE_CONTEXT* EngineContext;
    void* StorageContext;
    const void* FrameworkInterface;
};

typedef WINBIO_PIPELINE* PWINBIO_PIPELINE;

// The storage operations the engine calls, in the form a storage adapter
// implements them.
struct WINBIO_STORAGE_INTERFACE {
    HRESULT (*QueryBySubject)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor);
    // The array parameter is really a pointer, so its length is known only from IndexElementCount.
    HRESULT (*QueryByContent)(PWINBIO_PIPELINE, WINBIO_BIOMETRIC_SUBTYPE SubFactor, uint32_t IndexVector[],
                              size_t IndexElementCount);
    HRESULT (*GetRecordCount)(PWINBIO_PIPELINE, size_t* RecordCount);
    // Takes nothing but the pipeline, so the position of a walk through the records is held behind
    // it and not by the caller. Two interleaved walks on one pipeline would not have separate
    // positions.
    HRESULT (*FirstRecord)(PWINBIO_PIPELINE);
    HRESULT (*NextRecord)(PWINBIO_PIPELINE);
    HRESULT (*GetCurrentRecord)(PWINBIO_PIPELINE, WINBIO_STORAGE_RECORD* RecordContents);
    HRESULT (*AddRecord)(PWINBIO_PIPELINE, WINBIO_STORAGE_RECORD* RecordContents);
    HRESULT (*DeleteRecord)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor);
    // Our storage's own operation, beyond the framework's: replaces the
    // records of RecordContents' identity and sub-factor by RecordContents
    // in one step, so a crash leaves the old record or the new one, never
    // neither. WINBIO_E_DATABASE_NO_RESULTS, and nothing added, when no such
    // record exists (it was deleted meanwhile). May be absent (NULL).
    HRESULT (*ReplaceRecord)(PWINBIO_PIPELINE, WINBIO_STORAGE_RECORD* RecordContents);
};

struct WINBIO_ADAPTER_INTERFACE_VERSION {
    uint16_t MajorVersion;
    uint16_t MinorVersion;
};

// The engine interface table: a header and 41 operations in the
// framework's order.
struct WINBIO_ENGINE_INTERFACE {
    // The header takes 4 + 4 + 8 + 16 = 32 bytes, so operation n, counted from 1, sits at offset
    // 32 + 8 * (n - 1). Compiled callers find an operation by that offset, which makes the order
    // of the members part of the contract.
    WINBIO_ADAPTER_INTERFACE_VERSION Version;
    uint32_t Type;
    size_t Size;
    WINBIO_UUID AdapterId;

    HRESULT (*Attach)(PWINBIO_PIPELINE);
    HRESULT (*Detach)(PWINBIO_PIPELINE);
    HRESULT (*ClearContext)(PWINBIO_PIPELINE);
    HRESULT (*QueryPreferredFormat)(PWINBIO_PIPELINE, WINBIO_REGISTERED_FORMAT* StandardFormat,
                                    WINBIO_UUID* VendorFormat);
    HRESULT (*QueryIndexVectorSize)(PWINBIO_PIPELINE, size_t* IndexElementCount);
    HRESULT (*QueryHashAlgorithms)(PWINBIO_PIPELINE, size_t* AlgorithmCount, size_t* AlgorithmBufferSize,
                                   uint8_t** AlgorithmBuffer);
    HRESULT (*SetHashAlgorithm)(PWINBIO_PIPELINE, size_t AlgorithmBufferSize, uint8_t* AlgorithmBuffer);
    HRESULT (*QuerySampleHint)(PWINBIO_PIPELINE, size_t* SampleHint);
    HRESULT (*AcceptSampleData)(PWINBIO_PIPELINE, WINBIO_BIR* SampleBuffer, size_t SampleSize,
                                WINBIO_BIR_PURPOSE Purpose, WINBIO_REJECT_DETAIL* RejectDetail);
    HRESULT (*ExportEngineData)(PWINBIO_PIPELINE, WINBIO_BIR_DATA_FLAGS Flags, WINBIO_BIR** SampleBuffer,
                                size_t* SampleSize);
    // Here the claimed identity and sub-factor come in and Match goes out. IdentifyFeatureSet
    // receives no claim, so it takes the sub-factor as a pointer and returns who was found.
    HRESULT (*VerifyFeatureSet)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                BOOLEAN* Match, uint8_t** PayloadBlob, size_t* PayloadBlobSize, uint8_t** HashValue,
                                size_t* HashSize, WINBIO_REJECT_DETAIL* RejectDetail);
    HRESULT (*IdentifyFeatureSet)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                  uint8_t** PayloadBlob, size_t* PayloadBlobSize, uint8_t** HashValue,
                                  size_t* HashSize, WINBIO_REJECT_DETAIL* RejectDetail);
    HRESULT (*CreateEnrollment)(PWINBIO_PIPELINE);
    HRESULT (*UpdateEnrollment)(PWINBIO_PIPELINE, WINBIO_REJECT_DETAIL* RejectDetail);
    HRESULT (*GetEnrollmentStatus)(PWINBIO_PIPELINE, WINBIO_REJECT_DETAIL* RejectDetail);
    HRESULT (*GetEnrollmentHash)(PWINBIO_PIPELINE, uint8_t** HashValue, size_t* HashSize);
    // The sub-factor is a pointer because the position of the record already present goes back to
    // the caller; CommitEnrollment takes it by value, as the position to store under.
    HRESULT (*CheckForDuplicate)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                 BOOLEAN* Duplicate);
    HRESULT (*CommitEnrollment)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                uint8_t* PayloadBlob, size_t PayloadBlobSize);
    HRESULT (*DiscardEnrollment)(PWINBIO_PIPELINE);
    // ReceiveBufferSize is the capacity going in, ReceiveDataSize the amount coming back.
    HRESULT (*ControlUnit)(PWINBIO_PIPELINE, uint32_t ControlCode, uint8_t* SendBuffer, size_t SendBufferSize,
                           uint8_t* ReceiveBuffer, size_t ReceiveBufferSize, size_t* ReceiveDataSize,
                           uint32_t* OperationStatus);
    HRESULT (*ControlUnitPrivileged)(PWINBIO_PIPELINE, uint32_t ControlCode, uint8_t* SendBuffer,
                                     size_t SendBufferSize, uint8_t* ReceiveBuffer, size_t ReceiveBufferSize,
                                     size_t* ReceiveDataSize, uint32_t* OperationStatus);
    HRESULT (*NotifyPowerChange)(PWINBIO_PIPELINE, uint32_t PowerEventType);
    // Must keep its place as operation 23, at offset 208. Without it the 18 operations after it
    // would move up by 8 bytes and callers would reach the wrong functions.
    HRESULT (*Reserved_1)(PWINBIO_PIPELINE, WINBIO_IDENTITY* Identity);
    HRESULT (*PipelineInit)(PWINBIO_PIPELINE);
    HRESULT (*PipelineCleanup)(PWINBIO_PIPELINE);
    HRESULT (*Activate)(PWINBIO_PIPELINE);
    HRESULT (*Deactivate)(PWINBIO_PIPELINE);
    // EngineInfoSize is the caller's buffer size, to be compared with the 36 bytes of the struct
    // before anything is written.
    HRESULT (*QueryExtendedInfo)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENGINE_INFO* EngineInfo, size_t EngineInfoSize);
    HRESULT (*IdentifyAll)(PWINBIO_PIPELINE, size_t* PresenceCount, WINBIO_PRESENCE** PresenceArray);
    HRESULT (*SetEnrollmentSelector)(PWINBIO_PIPELINE, uint64_t SelectorValue);
    HRESULT (*SetEnrollmentParameters)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENROLLMENT_PARAMETERS* Parameters);
    HRESULT (*QueryExtendedEnrollmentStatus)(PWINBIO_PIPELINE, WINBIO_EXTENDED_ENROLLMENT_STATUS* EnrollmentStatus,
                                             size_t EnrollmentStatusSize);
    HRESULT (*RefreshCache)(PWINBIO_PIPELINE);
    HRESULT (*SelectCalibrationFormat)(PWINBIO_PIPELINE, WINBIO_UUID* FormatArray, size_t FormatCount,
                                       WINBIO_UUID* SelectedFormat, size_t* MaxBufferSize);
    // MaxBufferSize is the capacity of CalibrationBuffer; CalibrationBufferSize returns how much
    // of it was filled.
    HRESULT (*QueryCalibrationData)(PWINBIO_PIPELINE, BOOLEAN* DiscardAndRepeatCapture, uint8_t* CalibrationBuffer,
                                    size_t* CalibrationBufferSize, size_t MaxBufferSize);
    HRESULT (*SetAccountPolicy)(PWINBIO_PIPELINE, WINBIO_ACCOUNT_POLICY* PolicyItemArray, size_t PolicyItemCount);
    HRESULT (*CreateKey)(PWINBIO_PIPELINE, const uint8_t* Key, size_t KeySize, uint8_t* KeyIdentifier,
                         size_t KeyIdentifierSize, size_t* ResultSize);
    HRESULT (*IdentifyFeatureSetSecure)(PWINBIO_PIPELINE, const uint8_t* Nonce, size_t NonceSize,
                                        const uint8_t* KeyIdentifier, size_t KeyIdentifierSize,
                                        WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                        WINBIO_REJECT_DETAIL* RejectDetail, uint8_t** Authorization,
                                        size_t* AuthorizationSize);
    HRESULT (*AcceptPrivateSensorTypeInfo)(PWINBIO_PIPELINE, const uint8_t* TypeInfoBufferAddress,
                                           size_t TypeInfoBufferSize);
    HRESULT (*CreateEnrollmentAuthenticated)(PWINBIO_PIPELINE, uint8_t** Nonce, size_t* NonceSize);
    HRESULT (*IdentifyFeatureSetAuthenticated)(PWINBIO_PIPELINE, const uint8_t* Nonce, size_t NonceSize,
                                               WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                               WINBIO_REJECT_DETAIL* RejectDetail, uint8_t** Authentication,
                                               size_t* AuthenticationSize);
};

// The adapter's one export, as the loader looks it up.
typedef HRESULT (*PWBIO_QUERY_ENGINE_INTERFACE_FN)(const WINBIO_ENGINE_INTERFACE** EngineInterface);

}  // extern "C"

// 4 bytes of Type and the largest union member, AccountSid, with 4 + 68 = 72 bytes.
static_assert(sizeof(WINBIO_IDENTITY) == 76, "identity record");
// Nine 32-bit values: capabilities, factor, Null and the six enrollment requirements.
static_assert(sizeof(WINBIO_EXTENDED_ENGINE_INFO) == 36, "extended engine info");
// Four 32-bit fields, one byte of sub-factor and 347 bytes: 16 + 1 + 347 = 364. That is a multiple
// of 4, so no padding is added at the end.
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_STATUS) == 364, "extended enrollment status");
// 8 bytes of Size and 1 of SubFactor, rounded up to the alignment of 8. This holds only where
// size_t has 64 bits, so a 32-bit build stops here.
static_assert(sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS) == 16, "enrollment parameters");
// 32 + 41 * 8 = 360. Catches an added or lost operation, but not two that were swapped.
static_assert(sizeof(WINBIO_ENGINE_INTERFACE) == 360, "engine interface: header and 41 operations");

// Storage calls of the engine: through the pipeline's storage interface,
// E_POINTER without one, E_NOTIMPL when it lacks the operation.
#define ZV_WBIO_STORAGE_CALL(op, ...)                                              \
    do {                                                                           \
        if (Pipeline == nullptr || Pipeline->StorageInterface == nullptr) return E_POINTER; \
        if (Pipeline->StorageInterface->op == nullptr) return E_NOTIMPL;           \
        return Pipeline->StorageInterface->op(Pipeline, __VA_ARGS__);              \
    } while (0)

// The macro uses the name Pipeline directly, so the parameter must keep it. Each path through the
// macro returns, so nothing placed after it would run.
inline HRESULT WbioStorageQueryBySubject(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
    ZV_WBIO_STORAGE_CALL(QueryBySubject, Identity, SubFactor);
}
inline HRESULT WbioStorageQueryByContent(PWINBIO_PIPELINE Pipeline, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                         uint32_t IndexVector[], size_t IndexElementCount) {
    ZV_WBIO_STORAGE_CALL(QueryByContent, SubFactor, IndexVector, IndexElementCount);
}
// When the helper itself answers E_POINTER or E_NOTIMPL, RecordCount is not written; look at the
// result before reading it.
inline HRESULT WbioStorageGetRecordCount(PWINBIO_PIPELINE Pipeline, size_t* RecordCount) {
    ZV_WBIO_STORAGE_CALL(GetRecordCount, RecordCount);
}
// Written out because the macro puts a comma after Pipeline: with no further arguments the call
// would end in a stray comma and not compile. Keep the checks here and in WbioStorageNextRecord in
// step with the macro.
inline HRESULT WbioStorageFirstRecord(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr || Pipeline->StorageInterface == nullptr) return E_POINTER;
    if (Pipeline->StorageInterface->FirstRecord == nullptr) return E_NOTIMPL;
    return Pipeline->StorageInterface->FirstRecord(Pipeline);
}
inline HRESULT WbioStorageNextRecord(PWINBIO_PIPELINE Pipeline) {
    if (Pipeline == nullptr || Pipeline->StorageInterface == nullptr) return E_POINTER;
    if (Pipeline->StorageInterface->NextRecord == nullptr) return E_NOTIMPL;
    return Pipeline->StorageInterface->NextRecord(Pipeline);
}
// As with the record count, RecordContents keeps its old contents when the helper refuses the
// call.
inline HRESULT WbioStorageGetCurrentRecord(PWINBIO_PIPELINE Pipeline, WINBIO_STORAGE_RECORD* RecordContents) {
    ZV_WBIO_STORAGE_CALL(GetCurrentRecord, RecordContents);
}
inline HRESULT WbioStorageAddRecord(PWINBIO_PIPELINE Pipeline, WINBIO_STORAGE_RECORD* RecordContents) {
    ZV_WBIO_STORAGE_CALL(AddRecord, RecordContents);
}
inline HRESULT WbioStorageDeleteRecord(PWINBIO_PIPELINE Pipeline, WINBIO_IDENTITY* Identity,
                                       WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
    ZV_WBIO_STORAGE_CALL(DeleteRecord, Identity, SubFactor);
}

// E_NOTIMPL is an ordinary answer here, since the slot may be NULL; a table initialised with only
// the eight operations before it has NULL there. It differs from WINBIO_E_DATABASE_NO_RESULTS,
// where the operation ran and found nothing to replace.
inline HRESULT WbioStorageReplaceRecord(PWINBIO_PIPELINE Pipeline, WINBIO_STORAGE_RECORD* RecordContents) {
    ZV_WBIO_STORAGE_CALL(ReplaceRecord, RecordContents);
}

#undef ZV_WBIO_STORAGE_CALL
