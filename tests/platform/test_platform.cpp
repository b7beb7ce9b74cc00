/*
 * Checks the platform layer through its own calls: registry, device control, heap, debug output,
 * storage, BIR samples and device instances. Registry contents, the heap's failure countdown, the
 * debug sink and the device list outlive a test, so the tests that touch them put them back before
 * they end. Device and storage tests build local objects instead: a driver hands out a handle, and
 * an adapter over a memory backend is bound to a pipeline that the WbioStorage calls go through.
 * Sentinel values in output variables show whether a failed call wrote anything.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zv_os.h"
#include "platform/zv_sim_driver.h"
#include "platform/zv_storage.h"
#include "platform/zv_winbio_bir.h"

namespace {

const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\ZorvaFP";

// Opens the key, asks for one value and closes the handle again, also when the query fails. A
// result of 0 says nothing by itself, because a failed open returns 0 as well; callers have to
// look at err.
uint32_t ReadDword(const char* key, const char* name, uint32_t* err) {
    ZvPlatRegKey h = nullptr;
    *err = ZvPlatRegOpenKey(key, &h);
    if (*err != 0) return 0;
    // size goes in as the room in v and comes back as the length of the stored value.
    uint32_t v = 0, size = 4;
    *err = ZvPlatRegQueryValue(h, name, &v, &size);
    ZvPlatRegCloseKey(h);
    return v;
}

// Returns the name of a new file holding text; the caller removes it. mkstemp writes the final
// name into path, which therefore has to be a writable array. fclose also closes fd, since fdopen
// handed it to the stream. ASSERT_GE cannot be used here because it needs a function returning
// void.
std::string WriteTemp(const std::string& text) {
    char path[] = "/tmp/zvregXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

TEST(PlatformRegistry, ValuesAreCaseInsensitiveAndSizeChecked) {
    ZvPlatRegClear();
    uint32_t err;
    ReadDword(kKey, "VerifyLevel", &err);
    EXPECT_EQ(err, ZV_ERROR_FILE_NOT_FOUND);  // no key at all

    ZvPlatRegSetDword(kKey, "VerifyLevel", 0x01020304);
    // Both the key path and the value name are spelled in another case than they were stored in.
    EXPECT_EQ(ReadDword("system\\currentcontrolset\\control\\zorvafp", "verifylevel", &err), 0x01020304u);
    EXPECT_EQ(err, 0u);
    ReadDword(kKey, "Missing", &err);
    EXPECT_EQ(err, ZV_ERROR_FILE_NOT_FOUND);

    // A value larger than the buffer is refused, nothing copied.
    const uint8_t big[6] = {1, 2, 3, 4, 5, 6};
    ZvPlatRegSetBinary(kKey, "Big", big, 6);
    ZvPlatRegKey h = nullptr;
    ASSERT_EQ(ZvPlatRegOpenKey(kKey, &h), 0u);
    // The pattern in v must survive the refused read below, while size changes from the room
    // offered, 4, to the room needed, 6.
    uint32_t v = 0xAAAAAAAA, size = 4;
    EXPECT_EQ(ZvPlatRegQueryValue(h, "Big", &v, &size), ZV_ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(v, 0xAAAAAAAAu);
    // A shorter value is copied as it is.
    ZvPlatRegSetBinary(kKey, "Short", big, 1);
    // The refused read left 6 in size. Passing that on would claim more room than the four bytes
    // of v.
    size = 4;
    v = 0;
    // The handle was opened before "Short" was stored, so this also shows that an open key sees
    // later values. One byte of 1 lands in the cleared v, which a little-endian host reads as 1.
    EXPECT_EQ(ZvPlatRegQueryValue(h, "Short", &v, &size), 0u);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(v, 1u);
    ZvPlatRegCloseKey(h);
    ZvPlatRegClear();
}

// The loader returns 0 on success, the 1-based number of the offending line on a syntax or range
// error, and -1 when the file cannot be opened. The good file covers a comment line, spaces around
// the equals sign, and decimal and hexadecimal numbers.
TEST(PlatformRegistry, LoadsFileAllOrNothing) {
    ZvPlatRegClear();
    const std::string good = WriteTemp(
        "# settings\n[SYSTEM\\CurrentControlSet\\Control\\ZorvaFP]\nVerifyLevel = 14\nQualityScore=0x1234\n");
    EXPECT_EQ(ZvPlatRegLoadFile(good.c_str()), 0);
    uint32_t err;
    EXPECT_EQ(ReadDword(kKey, "VerifyLevel", &err), 14u);
    EXPECT_EQ(ReadDword(kKey, "QualityScore", &err), 0x1234u);
    std::remove(good.c_str());

    ZvPlatRegClear();
    struct Case {
        const char* text;
        int32_t line;
    } cases[] = {
        {"VerifyLevel=1\n", 1},                           // value before any key
        {"[k]\nA=1\nB=x\n", 3},                           // not a number
        {"[k]\nA=4294967296\n", 2},                       // beyond a DWORD
        {"[k]\nA=0x1FFFFFFFF\n", 2},                      // beyond a DWORD
        {"[k]\n=5\n", 2},                                 // no name
        {"[]\n", 1},                                      // empty key
        {"[k]\nA=-1\n", 2},                               // negative
    };
    for (const Case& c : cases) {
        const std::string path = WriteTemp(c.text);
        EXPECT_EQ(ZvPlatRegLoadFile(path.c_str()), c.line) << c.text;
        std::remove(path.c_str());
        ReadDword("k", "A", &err);
        EXPECT_EQ(err, ZV_ERROR_FILE_NOT_FOUND) << "nothing loaded from " << c.text;
    }
    EXPECT_EQ(ZvPlatRegLoadFile("/nonexistent/zv.reg"), -1);
}

TEST(PlatformDevice, SimulatedDriverAnswersAndRecords) {
    ZvSimDriver drv(96, 80);
    uint8_t size[2] = {0, 0};
    uint32_t returned = 0;
    ASSERT_TRUE(ZvPlatDeviceIoControl(drv.handle(), ZV_SIM_IOCTL_SENSOR_SIZE, nullptr, 0, size, 2, &returned));
    EXPECT_EQ(size[0], 96);
    EXPECT_EQ(size[1], 80);
    EXPECT_EQ(returned, 2u);

    const uint8_t count = 3;
    EXPECT_TRUE(ZvPlatDeviceIoControl(drv.handle(), ZV_SIM_IOCTL_APP_LOCK, &count, 1, nullptr, 0, &returned));
    EXPECT_TRUE(drv.locked());
    EXPECT_TRUE(ZvPlatDeviceIoControl(drv.handle(), ZV_SIM_IOCTL_APP_MATCH_OK, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(drv.matchCount(), 1u);
    // The size query counts as well, so the lock request stands at index 1 and the match report at
    // index 2.
    ASSERT_EQ(drv.calls().size(), 3u);
    EXPECT_EQ(drv.calls()[1].code, uint32_t(ZV_SIM_IOCTL_APP_LOCK));
    EXPECT_EQ(drv.calls()[1].input, std::vector<uint8_t>{3});

    // Unknown codes, short buffers and injected failures set the last error.
    EXPECT_FALSE(ZvPlatDeviceIoControl(drv.handle(), 0x12345, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(ZvPlatGetLastError(), uint32_t(ZV_ERROR_NOT_SUPPORTED));
    // The answer takes two bytes, and a buffer of one is refused rather than filled halfway.
    EXPECT_FALSE(ZvPlatDeviceIoControl(drv.handle(), ZV_SIM_IOCTL_SENSOR_SIZE, nullptr, 0, size, 1, &returned));
    drv.FailCode(ZV_SIM_IOCTL_SENSOR_SIZE, ZV_ERROR_GEN_FAILURE);
    // The first query left 96 and 80 here; without clearing them, the check that a failed call
    // writes nothing would prove little.
    size[0] = size[1] = 0;
    EXPECT_FALSE(ZvPlatDeviceIoControl(drv.handle(), ZV_SIM_IOCTL_SENSOR_SIZE, nullptr, 0, size, 2, &returned));
    EXPECT_EQ(ZvPlatGetLastError(), uint32_t(ZV_ERROR_GEN_FAILURE));
    EXPECT_EQ(size[0], 0);
}

TEST(PlatformDevice, InvalidHandlesNeverReachMemory) {
    uint32_t returned = 7;
    uint8_t out[2];
    // Its address is neither null nor INVALID_HANDLE_VALUE, yet it never came from a driver, so it
    // has to be refused with the same error as those two.
    int not_a_device = 0;
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&not_a_device)}) {
        EXPECT_FALSE(ZvPlatDeviceIoControl(h, ZV_SIM_IOCTL_SENSOR_SIZE, nullptr, 0, out, 2, &returned));
        EXPECT_EQ(ZvPlatGetLastError(), uint32_t(ZV_ERROR_INVALID_HANDLE));
    }
    // Keeps the handle after its driver has been destroyed at the end of the inner block; using it
    // must fail.
    HANDLE closed;
    {
        ZvSimDriver drv(1, 1);
        closed = drv.handle();
    }
    EXPECT_FALSE(ZvPlatDeviceIoControl(closed, ZV_SIM_IOCTL_SENSOR_SIZE, nullptr, 0, out, 2, &returned));
}

TEST(PlatformHeap, ZeroFilledAndFailsOnRequest) {
    auto* p = static_cast<uint8_t*>(ZvPlatHeapAlloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    ZvPlatHeapFree(p);
    // One more allocation succeeds and the following ones return null. The filled and unfilled
    // calls are both refused once the countdown has run out.
    ZvPlatHeapFailAfter(1);
    void* a = ZvPlatHeapAlloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(ZvPlatHeapAlloc(8), nullptr);
    EXPECT_EQ(ZvPlatHeapAllocUnfilled(8), nullptr);
    // A negative count ends the failures. Left out, later allocations in the same process would go
    // on failing.
    ZvPlatHeapFailAfter(-1);
    void* b = ZvPlatHeapAlloc(8);
    EXPECT_NE(b, nullptr);
    ZvPlatHeapFree(a);
    ZvPlatHeapFree(b);
}

TEST(PlatformDebug, SinkReceivesTextOnlyWhenSet) {
    std::vector<std::string> lines;
    ZvPlatOutputDebugString("dropped");
    // The sink is a plain function pointer, so the lambda may not capture; the vector travels
    // through the user pointer instead.
    ZvPlatSetDebugSink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); }, &lines);
    ZvPlatOutputDebugString("kept");
    ZvPlatOutputDebugString(nullptr);
    // The sink holds the address of a local vector. It must be removed before the test returns, or
    // later output would write through a dangling pointer.
    ZvPlatSetDebugSink(nullptr, nullptr);
    ZvPlatOutputDebugString("dropped again");
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

// Fills a 12-byte SID with consecutive values from tag: Sid(1) holds 1 to 12, Sid(2) holds 2 to
// 13. Different tags therefore differ in each byte.
WINBIO_IDENTITY Sid(uint8_t tag) {
    WINBIO_IDENTITY id{};
    id.Type = WINBIO_ID_TYPE_SID;
    id.Value.AccountSid.Size = 12;
    for (int i = 0; i < 12; ++i) id.Value.AccountSid.Data[i] = uint8_t(tag + i);
    return id;
}

// The record points at this function's own identity and vectors, which are gone once it returns,
// so the storage has to keep copies. Template and payload share one fill byte, which lets a later
// check notice a record whose two blobs no longer belong together.
HRESULT Add(WINBIO_PIPELINE* p, WINBIO_IDENTITY id, uint8_t sub, uint8_t fill) {
    std::vector<uint8_t> tpl(16, fill), payload(8, fill);
    WINBIO_STORAGE_RECORD r{};
    r.Identity = &id;
    r.SubFactor = sub;
    r.TemplateBlob = tpl.data();
    r.TemplateBlobSize = tpl.size();
    r.PayloadBlob = payload.data();
    r.PayloadBlobSize = payload.size();
    return WbioStorageAddRecord(p, &r);
}

TEST(PlatformStorage, QueriesWalkResultSetsInStorageOrder) {
    ZvMemoryBackend backend;
    ZvStorageAdapter storage(&backend);
    WINBIO_PIPELINE p{};
    storage.Bind(&p);

    // Starts at a value no query here can give, to show that the failing count call still sets it
    // to 0.
    size_t count = 99;
    EXPECT_EQ(WbioStorageQueryByContent(&p, WINBIO_SUBTYPE_ANY, nullptr, 0), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(WbioStorageGetRecordCount(&p, &count), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(Add(&p, Sid(1), 2, 0x11), S_OK);
    ASSERT_EQ(Add(&p, Sid(2), 1, 0x22), S_OK);
    ASSERT_EQ(Add(&p, Sid(3), 2, 0x33), S_OK);

    ASSERT_EQ(WbioStorageQueryByContent(&p, WINBIO_SUBTYPE_ANY, nullptr, 0), S_OK);
    ASSERT_EQ(WbioStorageGetRecordCount(&p, &count), S_OK);
    EXPECT_EQ(count, 3u);
    WINBIO_STORAGE_RECORD view{};
    ASSERT_EQ(WbioStorageFirstRecord(&p), S_OK);
    std::vector<uint8_t> seen;
    HRESULT hr = S_OK;
    // Reads before advancing, so the last record is seen before NextRecord reports the end and
    // stops the loop.
    while (hr == S_OK) {
        ASSERT_EQ(WbioStorageGetCurrentRecord(&p, &view), S_OK);
        seen.push_back(view.TemplateBlob[0]);
        hr = WbioStorageNextRecord(&p);
    }
    EXPECT_EQ(hr, WINBIO_E_DATABASE_NO_MORE_RECORDS);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x11, 0x22, 0x33}));

    // Subject queries compare identity and sub-factor; the cursor starts on
    // the first hit without FirstRecord.
    WINBIO_IDENTITY who = Sid(3);
    ASSERT_EQ(WbioStorageQueryBySubject(&p, &who, 2), S_OK);
    ASSERT_EQ(WbioStorageGetCurrentRecord(&p, &view), S_OK);
    EXPECT_EQ(view.TemplateBlob[0], 0x33);
    // Sid(3) is stored, but under sub-factor 2, so asking for sub-factor 1 finds nothing.
    EXPECT_EQ(WbioStorageQueryBySubject(&p, &who, 1), WINBIO_E_DATABASE_NO_RESULTS);
    WINBIO_IDENTITY guid{};
    guid.Type = WINBIO_ID_TYPE_GUID;
    std::memcpy(guid.Value.AccountSid.Data, Sid(3).Value.AccountSid.Data, 8);  // same bytes, other type
    EXPECT_EQ(WbioStorageQueryBySubject(&p, &guid, WINBIO_SUBTYPE_ANY), WINBIO_E_DATABASE_NO_RESULTS);

    // A deletion changes the store, not the result set being walked.
    ASSERT_EQ(WbioStorageQueryByContent(&p, 2, nullptr, 0), S_OK);
    ASSERT_EQ(WbioStorageGetCurrentRecord(&p, &view), S_OK);
    // Copied out of the view, so the key for both deletions does not depend on the result set.
    WINBIO_IDENTITY first = *view.Identity;
    EXPECT_EQ(WbioStorageDeleteRecord(&p, &first, 2), S_OK);
    EXPECT_EQ(view.TemplateBlob[0], 0x11);  // the view stays readable
    EXPECT_EQ(WbioStorageDeleteRecord(&p, &first, 2), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(backend.records().size(), 2u);

    // What a caller writes through a view stays in its result set; every
    // change of the store shows in the next query, in storage order.
    ASSERT_EQ(WbioStorageQueryByContent(&p, WINBIO_SUBTYPE_ANY, nullptr, 0), S_OK);
    ASSERT_EQ(WbioStorageGetCurrentRecord(&p, &view), S_OK);
    view.PayloadBlob[0] = 0x77;
    EXPECT_EQ(backend.records()[0].payload[0], 0x22);
    // Collects the first template byte of the stored records and of a fresh query, and expects the
    // same values in the same order. A query without hits leaves its list empty, which matches an
    // empty store. The payload comparison inside the loop would expose the 0x77 written through
    // the view.
    auto expectQueryAsStore = [&](const char* after) {
        std::vector<uint8_t> store, query;
        for (const ZvStoredRecord& r : backend.records()) store.push_back(r.templateBlob[0]);
        if (WbioStorageQueryByContent(&p, WINBIO_SUBTYPE_ANY, nullptr, 0) == S_OK) {
            HRESULT next = WbioStorageFirstRecord(&p);
            while (next == S_OK && WbioStorageGetCurrentRecord(&p, &view) == S_OK) {
                query.push_back(view.TemplateBlob[0]);
                EXPECT_EQ(view.PayloadBlob[0], view.TemplateBlob[0]) << after;
                next = WbioStorageNextRecord(&p);
            }
        }
        EXPECT_EQ(query, store) << after;
    };
    expectQueryAsStore("a write through a view");
    ASSERT_EQ(Add(&p, Sid(4), 1, 0x44), S_OK);
    expectQueryAsStore("an add");
    // A copy of the first stored record, Sid(2), in which just the two blobs are exchanged. It has
    // to keep its place: the store then reads 0x55, 0x33, 0x44.
    ZvStoredRecord fresh = backend.records()[0];
    fresh.templateBlob.assign(16, 0x55);
    fresh.payload.assign(8, 0x55);
    ASSERT_EQ(backend.Replace(fresh), S_OK);
    expectQueryAsStore("a replacement");
    WINBIO_IDENTITY three = Sid(3);
    ASSERT_EQ(WbioStorageDeleteRecord(&p, &three, 2), S_OK);
    expectQueryAsStore("a deletion");
}

TEST(PlatformStorage, WrappersAnswerMissingInterfaceAndInjectedFailures) {
    // A pipeline with no storage interface bound gets the same answer as a null pipeline.
    WINBIO_PIPELINE none{};
    size_t count = 0;
    EXPECT_EQ(WbioStorageGetRecordCount(&none, &count), E_POINTER);
    EXPECT_EQ(WbioStorageFirstRecord(nullptr), E_POINTER);

    ZvMemoryBackend backend;
    ZvStorageAdapter storage(&backend);
    WINBIO_PIPELINE p{};
    storage.Bind(&p);
    // The pipeline is already bound here, so removing an operation has to take effect on existing
    // bindings.
    storage.DropOperation(ZvStorageOp::NextRecord);
    EXPECT_EQ(WbioStorageNextRecord(&p), E_NOTIMPL);

    ASSERT_EQ(Add(&p, Sid(1), 1, 1), S_OK);
    storage.FailNext(ZvStorageOp::AddRecord, WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(Add(&p, Sid(2), 1, 2), WINBIO_E_DATABASE_WRITE_ERROR);
    EXPECT_EQ(Add(&p, Sid(2), 1, 2), S_OK);  // only the next call fails
    // Sid(1) and the second try of Sid(2); the failed add left no record.
    EXPECT_EQ(backend.records().size(), 2u);

    WINBIO_IDENTITY bad = Sid(1);
    // One byte more than the 68 that a Windows SID can take. A bad size is an invalid argument,
    // whereas the null identity below is a pointer error.
    bad.Value.AccountSid.Size = 69;
    WINBIO_STORAGE_RECORD r{};
    r.Identity = &bad;
    EXPECT_EQ(WbioStorageAddRecord(&p, &r), E_INVALIDARG);
    r.Identity = nullptr;
    EXPECT_EQ(WbioStorageAddRecord(&p, &r), E_POINTER);
}

TEST(PlatformBir, SampleFieldsStandAtTheirOffsets) {
    std::vector<uint8_t> px(6 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
    ZvBirImage img;
    img.width = 6;
    img.height = 4;
    img.pixels = px.data();
    const std::vector<uint8_t> b = ZvBuildBirSample(img);
    auto u16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
    // The top byte is widened before the shift, because a value of 0x80 or more shifted by 24
    // would not fit an int.
    auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
    // The sample begins with offsets to its blocks, and the field positions below are relative to
    // those, not to the start of the buffer.
    const size_t h = u32(ZV_BIR_HEADER_OFFSET), s = u32(ZV_BIR_STANDARD_OFFSET);
    EXPECT_EQ(u16(h + ZV_BIR_HDR_OWNER), 0x001Bu);
    EXPECT_EQ(u16(h + ZV_BIR_HDR_TYPE), 0x0401u);
    EXPECT_EQ(b[s + ZV_ANSI_PIXEL_DEPTH], 8);
    EXPECT_EQ(b[s + ZV_ANSI_COMPRESSION], 0);
    EXPECT_EQ(u16(s + ZV_ANSI_HLINE), 6u);
    EXPECT_EQ(u16(s + ZV_ANSI_VLINE), 4u);
    // The pixels are the last thing in the sample. This has to be an ASSERT, since the memcmp
    // below would otherwise read past a short buffer.
    ASSERT_EQ(b.size(), s + ZV_ANSI_PIXELS + px.size());
    EXPECT_EQ(0, std::memcmp(&b[s + ZV_ANSI_PIXELS], px.data(), px.size()));
    EXPECT_TRUE(ZvBuildBirSample(ZvBirImage{}).empty());
}

}  // namespace

namespace {

TEST(PlatformDevice, InstancesListedByClass) {
    ZvPlatClearDeviceInstances();
    ZvPlatAddDeviceInstance("Biometric", "USB\\VID_1234&PID_0001\\5&abc");
    ZvPlatAddDeviceInstance("Camera", "USB\\VID_9999");
    ZvPlatAddDeviceInstance("biometric", "USB\\VID_1234&PID_0002\\7&def");
    char id[64];
    // The index counts within one class, ignoring case: the camera in between is skipped, so index
    // 1 is the third device added.
    ASSERT_EQ(ZvPlatGetDeviceInstanceId("BIOMETRIC", 1, id, sizeof(id)), 0u);
    EXPECT_STREQ(id, "USB\\VID_1234&PID_0002\\7&def");
    EXPECT_EQ(ZvPlatGetDeviceInstanceId("Biometric", 2, id, sizeof(id)), uint32_t(ZV_ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(ZvPlatGetDeviceInstanceId("Biometric", 0, id, 5), uint32_t(ZV_ERROR_INSUFFICIENT_BUFFER));
    ZvPlatClearDeviceInstances();
    EXPECT_EQ(ZvPlatGetDeviceInstanceId("Biometric", 0, id, sizeof(id)), uint32_t(ZV_ERROR_NO_MORE_ITEMS));
}

}  // namespace
