/*
 * Tests the built engine adapter from outside, through the one symbol it exports and the interface
 * table behind it. Each test starts with an empty registry, because settings are read during
 * Attach: a value has to be set before the unit attaches to have an effect. Results are read from
 * the returned codes, from debug lines, from the calls the simulated driver recorded and from the
 * stored records. A DebugLines object must exist before the call whose lines it counts.
 */
#include "engine_adapter/adapter_harness.h"

namespace {

using zvtest::DebugLines;
using zvtest::Unit;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvPlatRegClear();
        // Besides guarding the tests against a missing library, this loads the module, which the
        // lookups with RTLD_NOLOAD below depend on.
        ASSERT_NE(zvtest::LoadEngine(), nullptr) << dlerror();
    }
    void TearDown() override { ZvPlatRegClear(); }
};

TEST_F(EngineTest, InterfaceTableIsStaticAndComplete) {
    // RTLD_NOLOAD opens nothing new: it returns the handle of the module that SetUp has loaded.
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(
        dlsym(dlopen(ZV_ENGINE_ADAPTER_PATH, RTLD_NOW | RTLD_NOLOAD), "WbioQueryEngineInterface"));
    ASSERT_NE(query, nullptr);
    const WINBIO_ENGINE_INTERFACE* a = nullptr;
    const WINBIO_ENGINE_INTERFACE* b = nullptr;
    ASSERT_EQ(query(&a), S_OK);
    ASSERT_EQ(query(&b), S_OK);
    // The same address twice means the table is shared, not built for each caller.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->Size, 360u);
    EXPECT_EQ(a->Version.MajorVersion, 6);
    EXPECT_EQ(a->Version.MinorVersion, 0);
    EXPECT_EQ(a->Type, WINBIO_ADAPTER_TYPE_ENGINE);
    EXPECT_EQ(a->AdapterId.Data1, 0x3f1c9a52u);
    // Walks the table as a plain array of pointers from Attach on. 41 pointers of 8 bytes take 328
    // of the 360 bytes, which leaves 32 for the fields in front. A slot added to the interface
    // changes both numbers.
    const auto* slots = reinterpret_cast<void* const*>(&a->Attach);
    for (int i = 0; i < 41; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(query(nullptr), E_POINTER);
}

TEST_F(EngineTest, OnlyTheEntryIsVisible) {
    void* module = dlopen(ZV_ENGINE_ADAPTER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    // Names used inside the adapter, or linked into it, must not be found through its handle.
    // dlsym also searches the libraries the module depends on, so an export there would fail the
    // test as well.
    for (const char* hidden : {"EngineAdapterAttach", "zorva_InitFpAlg", "ZvSafeAlloc", "vec_Record",
                               "zv_common_log_write", "gWorkTemplate", "softmax"})
        EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
}

TEST_F(EngineTest, AttachDetachLifecycle) {
    Unit unit(96, 96);
    DebugLines log;
    ASSERT_EQ(unit.Attach(), S_OK);
    ASSERT_NE(unit.pipeline.EngineContext, nullptr);
    EXPECT_EQ(unit.engine->PipelineInit(&unit.pipeline), S_OK);
    // The counts in this test are exact, so a log line added to the attach path has to be added
    // here too.
    EXPECT_EQ(log.Count("[Engine] I EngineAdapterAttach["), 5u);
    EXPECT_EQ(log.Count("Sensor Size: Width = 96, Height = 96"), 1u);
    EXPECT_EQ(log.Count("Alorithm module version is v1.5.68"), 1u);
    // With no key at all every value read logs one open failure (code 2),
    // as information: the defaults apply and nothing is wrong.
    EXPECT_EQ(log.Count("[Engine::REGKEY] I ReadRegKeyValue["), 21u);
    EXPECT_EQ(log.Count("RegOpenKeyEx failed(2)"), 21u);
    EXPECT_EQ(log.Count("] E error at"), 0u);
    EXPECT_EQ(log.Count("[ Engine::Algo ] I algo_init[") , 45u);
    EXPECT_EQ(log.Count("chip_type = 8"), 1u);

    // A second attach on the same pipeline is refused and creates nothing.
    WINBIO_ENGINE_CONTEXT* ctx = unit.pipeline.EngineContext;
    EXPECT_EQ(unit.Attach(), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(unit.pipeline.EngineContext, ctx);

    EXPECT_EQ(unit.engine->Detach(&unit.pipeline), S_OK);
    EXPECT_EQ(unit.pipeline.EngineContext, nullptr);
    // With the context gone the two slots answer differently: Detach reports a bad pointer,
    // PipelineInit a bad argument.
    EXPECT_EQ(unit.engine->Detach(&unit.pipeline), E_POINTER);
    EXPECT_EQ(unit.engine->PipelineInit(&unit.pipeline), E_INVALIDARG);

    // Attach and detach repeatedly: the library comes and goes with them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(unit.Attach(), S_OK);
        ASSERT_EQ(unit.engine->Detach(&unit.pipeline), S_OK);
    }
}

TEST_F(EngineTest, AttachRefusesAHandleAndSurvivesADeafDriver) {
    Unit unit(96, 96);
    // Null does not count as an empty handle. The refused attach must leave no context behind, so
    // that the same pipeline can attach once the handle is put right.
    unit.pipeline.EngineHandle = nullptr;
    EXPECT_EQ(unit.Attach(), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(unit.pipeline.EngineContext, nullptr);
    unit.pipeline.EngineHandle = INVALID_HANDLE_VALUE;

    // Makes the driver fail the request that Attach uses for the sensor size. The attach still
    // succeeds, with a size of 0 x 0, and the failure shows only in the log.
    unit.driver().FailCode(0x442018, ZV_ERROR_GEN_FAILURE);
    DebugLines log;
    ASSERT_EQ(unit.Attach(), S_OK);
    EXPECT_EQ(log.Count("Sensor Size: Width = 0, Height = 0"), 1u);
    EXPECT_EQ(log.Count("DeviceIoControl failed with error 0x1f"), 1u);
    EXPECT_EQ(log.Count("chip_type = 8"), 1u);  // first default set
    EXPECT_EQ(unit.engine->Attach(nullptr), E_POINTER);
}

TEST_F(EngineTest, SettingsFollowGeometryAndRegistry) {
    {
        // The inner blocks end one unit and its log before the next begins, so each count covers a
        // single attach.
        Unit narrow(40, 196);
        DebugLines log;
        ASSERT_EQ(narrow.Attach(), S_OK);
        EXPECT_EQ(log.Count("chip_type = 9"), 1u);
        EXPECT_EQ(log.Count("enroll_max_templates = 18"), 1u);
        EXPECT_EQ(log.Count("verify_level = 14"), 1u);
    }
    {
        // One row less than 196 falls back to the first default set, so this pair of units pins
        // the boundary.
        Unit almost(40, 195);
        DebugLines log;
        ASSERT_EQ(almost.Attach(), S_OK);
        EXPECT_EQ(log.Count("chip_type = 8"), 1u);
    }
    ZvPlatRegSetDword(zvtest::kRegKey, "EnrollMaxTemplates", 10);
    ZvPlatRegSetDword(zvtest::kRegKey, "QualityScore", 0x1234);
    ZvPlatRegSetDword(zvtest::kRegKey, "ValidEreaScore", 75);
    ZvPlatRegSetDword(zvtest::kRegKey, "VerifyLevel", 99);       // beyond the FAR table
    ZvPlatRegSetDword(zvtest::kRegKey, "AlgMaxTemplates", 500);  // beyond the store
    ZvPlatRegSetDword(zvtest::kRegKey, "AppLockEnable", 0x101);
    Unit unit(96, 96);
    DebugLines log;
    ASSERT_EQ(unit.Attach(), S_OK);
    EXPECT_EQ(log.Count("image_quality_score = 50"), 1u);  // 0x1234 is no quality: refused, not cut to 0x34
    EXPECT_EQ(log.Count("registry value QualityScore = 4660 out of range 0..255, default kept"), 1u);
    // The registry holds a percentage: 75 becomes 0.75.
    EXPECT_EQ(log.Count("valid_area_scale = 0.750000"), 1u);
    EXPECT_EQ(log.Count("enroll_max_templates = 10"), 1u);
    EXPECT_EQ(log.Count("verify_level = 15"), 1u);  // default kept
    EXPECT_EQ(log.Count("algorithm_max_templates = 96"), 1u);
    EXPECT_EQ(log.Count("registry value VerifyLevel = 99 out of range"), 1u);
    size_t hint = 0;
    EXPECT_EQ(unit.engine->QuerySampleHint(&unit.pipeline, &hint), S_OK);
    // The hint follows the same registry value as enroll_max_templates. Without it the two differ,
    // 12 for the hint and 16 for the setting, which is why one bad value is refused twice in the
    // table of the next test.
    EXPECT_EQ(hint, 10u);
    // AppLockEnable 0x101 is taken as 1: Activate sends the lock.
    EXPECT_EQ(unit.engine->Activate(&unit.pipeline), S_OK);
    ASSERT_FALSE(unit.driver().calls().empty());
    // The lock is the last request sent, and its single input byte is the number of stored
    // records, 0 here.
    EXPECT_EQ(unit.driver().calls().back().code, 0x442404u);
    EXPECT_EQ(unit.driver().calls().back().input, std::vector<uint8_t>{0});
}

// A value a field cannot hold is refused and logged, never cut; the edges of
// every range are taken.
TEST_F(EngineTest, RegistryValuesOutOfRangeKeepTheDefault) {
    struct Case {
        const char* value;
        uint32_t dword;
        const char* logged;  // the effective setting, when it is logged
        size_t refusals;     // EnrollMaxTemplates is read for both records
    };
    // Rows with 1 or 2 refusals lie just or far outside a range, those with 0 inside it.
    // EnrollScore has to fit a signed 32-bit field: 0x7FFFFFFF is taken, and 0x80000000 is one too
    // many.
    const Case cases[] = {
        {"QualityScore", 300, "image_quality_score = 50", 1},
        {"NonFingerDetect", 0x100, "non_finger_for_enroll = 1", 1},
        {"EnrollScore", 0x80000000u, "enroll_score_threshold = 100", 1},
        {"Area1", 256, nullptr, 1},
        {"maxArea3", 1000, nullptr, 1},
        {"ValidEreaScore", 101, "valid_area_scale = 0.750000", 1},
        {"EnrollMaxTemplates", 0, "enroll_max_templates = 16", 2},
        {"Center", 256, nullptr, 1},
        {"QualityScore", 255, "image_quality_score = 255", 0},
        {"UpdateLevel", 28, "update_level = 28", 0},
        {"ValidEreaScore", 0, "valid_area_scale = 0.000000", 0},
        {"EnrollScore", 0x7FFFFFFF, "enroll_score_threshold = 2147483647", 0},
    };
    // Every row needs its own unit, since the settings are read at attach. Clearing the registry
    // first keeps a value of the previous row out of this one.
    for (const Case& c : cases) {
        ZvPlatRegClear();
        ZvPlatRegSetDword(zvtest::kRegKey, c.value, c.dword);
        Unit unit(96, 96);
        DebugLines log;
        ASSERT_EQ(unit.Attach(), S_OK) << c.value;
        // The message prints the value as unsigned decimal, so 0x80000000 must appear as
        // 2147483648 and not as a negative number.
        const std::string refusal = std::string("registry value ") + c.value + " = " + std::to_string(c.dword) +
                                    " out of range";
        EXPECT_EQ(log.Count(refusal.c_str()), c.refusals) << c.value << " " << c.dword;
        if (c.logged) {
            EXPECT_EQ(log.Count(c.logged), 1u) << c.value << " " << c.dword;
        }
    }
}

std::vector<uint8_t> Flat(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

TEST_F(EngineTest, AcceptSampleDataChecksTheRecord) {
    Unit unit(96, 96);
    ASSERT_EQ(unit.Attach(), S_OK);
    const auto pixels = Flat(96 * 96, 255);
    ZvBirImage img;
    img.width = 96;
    img.height = 96;
    img.pixels = pixels.data();
    WINBIO_REJECT_DETAIL reject = 99;
    // The record is taken by value, so the engine gets a writable copy and the original can be
    // used again. The size is passed apart from the vector, which lets a test claim a shorter
    // record than the buffer holds. The reject detail starts at 99 to show whether the engine
    // wrote to it.
    auto accept = [&](std::vector<uint8_t> bir, size_t size, uint8_t purpose) {
        reject = 99;
        return unit.engine->AcceptSampleData(&unit.pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), size,
                                             purpose, &reject);
    };
    const std::vector<uint8_t> good = ZvBuildBirSample(img);

    EXPECT_EQ(unit.engine->AcceptSampleData(&unit.pipeline, nullptr, 10, 1, &reject), E_POINTER);
    EXPECT_EQ(accept(good, 0, 1), E_INVALIDARG);
    EXPECT_EQ(accept(good, good.size(), 0), E_INVALIDARG);
    EXPECT_EQ(reject, 99u);  // untouched before the format checks

    struct Case {
        const char* what;
        ZvBirImage change;
        HRESULT expected;
    };
    // Each variant differs from the valid record in one field, so the expected code can come only
    // from the check of that field.
    ZvBirImage otherType = img, depth = img, packed = img, narrow = img;
    otherType.type = 0x0402;
    depth.pixelDepth = 16;
    packed.compression = 1;
    narrow.width = 95;
    for (const Case& c : {Case{"type", otherType, E_INVALIDARG}, Case{"depth", depth, WINBIO_E_UNSUPPORTED_DATA_FORMAT},
                          Case{"compressed", packed, WINBIO_E_UNSUPPORTED_DATA_FORMAT},
                          Case{"size", narrow, WINBIO_E_BAD_CAPTURE}}) {
        std::vector<uint8_t> bir = ZvBuildBirSample(c.change);
        EXPECT_EQ(accept(bir, bir.size(), 1), c.expected) << c.what;
    }
    // This reads what the last row of the loop left behind, so the size case has to stay last.
    EXPECT_EQ(reject, WINBIO_FP_POOR_QUALITY);  // a size that is not the sensor's

    EXPECT_EQ(accept(good, good.size(), 3), WINBIO_E_NO_MATCH);  // verify and identify at once
    // The 99 has become 0: at this point the engine has reset the detail, although it gives no
    // reason for the refusal.
    EXPECT_EQ(reject, 0u);

    // Offsets and the pixel block must lie inside the sample.
    EXPECT_EQ(accept(good, 20, 1), E_INVALIDARG);
    EXPECT_EQ(accept(good, 80, 1), E_INVALIDARG);
    // One byte short leaves the headers whole and cuts only the pixels, so the answer is a bad
    // capture and not an invalid argument.
    EXPECT_EQ(accept(good, good.size() - 1, 1), WINBIO_E_BAD_CAPTURE);
    std::vector<uint8_t> far = good;
    // Stores 0xFFFFFFF0 in little-endian order. Adding 16 to it in 32 bits gives 0, so a bounds
    // check that wraps would take the header to be inside the sample.
    far[4] = 0xF0;
    far[5] = 0xFF;
    far[6] = 0xFF;
    far[7] = 0xFF;  // header offset near 4 GiB
    EXPECT_EQ(accept(far, far.size(), 1), E_INVALIDARG);

    // A white image is no finger: refused by the quality gate.
    DebugLines log;
    EXPECT_EQ(accept(good, good.size(), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_BAD_CAPTURE);
    EXPECT_EQ(reject, WINBIO_FP_POOR_QUALITY);
    EXPECT_EQ(log.Count("Reject image due to poor quaility"), 1u);
}

TEST_F(EngineTest, ActivationRebuildsTheRecordListAndLocks) {
    ZvPlatRegSetDword(zvtest::kRegKey, "AppLockEnable", 1);
    Unit unit(96, 96);
    ASSERT_EQ(unit.Attach(), S_OK);
    // Empty database: S_OK, lock with 0.
    EXPECT_EQ(unit.engine->Activate(&unit.pipeline), S_OK);
    EXPECT_EQ(unit.driver().calls().back().input, std::vector<uint8_t>{0});

    // Inserts straight into the backend, past the engine, so the engine's own list does not know
    // the record until it is rebuilt.
    auto add = [&](uint8_t user, uint8_t sub) {
        ZvStoredRecord r;
        r.identity = zvtest::Sid(user);
        r.subFactor = sub;
        r.templateBlob.assign(64, 0);
        unit.backend().Insert(r);
    };
    add(1, 2);
    add(2, 1);
    add(3, 2);
    DebugLines log;
    EXPECT_EQ(unit.engine->Activate(&unit.pipeline), S_OK);
    // The input byte now carries the three records just inserted.
    EXPECT_EQ(unit.driver().calls().back().input, std::vector<uint8_t>{3});
    EXPECT_EQ(log.Count("vec_Record.size=3"), 1u);
    EXPECT_EQ(log.Count("push_back start!!!"), 3u);
    ASSERT_EQ(log.Count("].key = "), 3u);
    std::vector<std::string> keys;
    for (const auto& l : log.lines)
        if (l.find("].key = ") != std::string::npos) keys.push_back(l.substr(l.find("= ") + 2, 10));
    // The records went in with sub-factors 2, 1, 2 and are listed as 1, 2, 2: sorted by
    // sub-factor, with equal keys kept side by side.
    EXPECT_EQ(keys, (std::vector<std::string>{"0000000001", "0000000002", "0000000002"}));

    // A storage that cannot be asked locks with 204.
    unit.storage().FailNext(ZvStorageOp::QueryByContent, E_FAIL);
    EXPECT_EQ(unit.engine->Activate(&unit.pipeline), S_OK);
    EXPECT_EQ(unit.driver().calls().back().input, std::vector<uint8_t>{204});

    // Deactivate unlocks whatever the setting; QueryPreferredFormat refills
    // the empty list with each sub-factor once.
    EXPECT_EQ(unit.engine->Deactivate(&unit.pipeline), S_OK);
    EXPECT_EQ(unit.driver().calls().back().code, 0x442408u);
    WINBIO_REGISTERED_FORMAT fmt{};
    WINBIO_UUID vendor{};
    // Replaces log as the sink, so the counts below start from zero at this point.
    DebugLines log2;
    EXPECT_EQ(unit.engine->QueryPreferredFormat(&unit.pipeline, &fmt, &vendor), S_OK);
    EXPECT_EQ(fmt.Owner, 0x001B);
    EXPECT_EQ(fmt.Type, 0x0401);
    EXPECT_EQ(vendor.Data1, 0xa74e2b19u);
    // A list out of step with the storage (one entry per sub-factor, or
    // records another process added) is rebuilt before an identification,
    // which then visits every stored record.
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    // The result is ignored on purpose: only the log matters here. The refilled list holds
    // sub-factors 1 and 2, so 2 entries stand against 3 records, and the mismatch triggers the
    // rebuild.
    unit.Identify(&who, &sub);
    EXPECT_EQ(log2.Count("record cache holds 2 entries for 3 records, rebuilt"), 1u);
    EXPECT_EQ(log2.Count("Storage CurrentsubFactor"), 3u);
}

TEST_F(EngineTest, FixedAnswerSlots) {
    Unit unit(96, 96);
    ASSERT_EQ(unit.Attach(), S_OK);
    const WINBIO_ENGINE_INTERFACE* e = unit.engine;
    WINBIO_PIPELINE* p = &unit.pipeline;
    // Output variables start with values the slot would not return, so the zero checked afterwards
    // must have been written by the call.
    size_t n = 7;
    EXPECT_EQ(e->QueryIndexVectorSize(p, &n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(e->QueryIndexVectorSize(p, nullptr), E_POINTER);
    EXPECT_EQ(e->QueryHashAlgorithms(p, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(e->SetHashAlgorithm(p, 0, nullptr), E_NOTIMPL);
    size_t hint = 0;
    EXPECT_EQ(e->QuerySampleHint(p, &hint), S_OK);
    EXPECT_EQ(hint, 12u);
    WINBIO_BIR* bir = nullptr;
    n = 9;
    EXPECT_EQ(e->ExportEngineData(p, 0, &bir, &n), E_NOTIMPL);
    // Even a slot that is not implemented clears the size it was given.
    EXPECT_EQ(n, 0u);
    uint8_t* hv = nullptr;
    EXPECT_EQ(e->GetEnrollmentHash(p, &hv, &n), E_NOTIMPL);
    uint8_t buf[4];
    size_t got = 0;
    uint32_t status = 0;
    // Valid buffers with this control code give a bad argument, while an empty input buffer counts
    // as a missing pointer.
    EXPECT_EQ(e->ControlUnit(p, 1, buf, 4, buf, 4, &got, &status), E_INVALIDARG);
    EXPECT_EQ(e->ControlUnit(p, 1, buf, 0, buf, 4, &got, &status), E_POINTER);
    EXPECT_EQ(e->ControlUnitPrivileged(p, 1, buf, 4, buf, 4, &got, &status), E_NOTIMPL);
    EXPECT_EQ(e->Reserved_1(p, nullptr), E_NOTIMPL);
    // Only a non-null starting value; it is never read through. IdentifyAll has to replace it with
    // null and report zero entries.
    WINBIO_PRESENCE* presence = reinterpret_cast<WINBIO_PRESENCE*>(buf);
    n = 3;
    EXPECT_EQ(e->IdentifyAll(p, &n, &presence), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(presence, nullptr);
    EXPECT_EQ(e->SetEnrollmentSelector(p, 5), S_OK);
    // Zero is not a valid selector, whereas 5 is accepted without any enrolment being open.
    EXPECT_EQ(e->SetEnrollmentSelector(p, 0), E_INVALIDARG);
    EXPECT_EQ(e->RefreshCache(p), S_OK);
    EXPECT_EQ(e->SelectCalibrationFormat(p, nullptr, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(e->QueryCalibrationData(p, nullptr, nullptr, nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(e->SetAccountPolicy(p, nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(e->CreateKey(p, buf, 4, buf, 4, &n), S_OK);
    EXPECT_EQ(e->CreateKey(p, buf, 0, buf, 4, &n), E_INVALIDARG);
    WINBIO_IDENTITY id{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    WINBIO_REJECT_DETAIL rd = 0;
    uint8_t* auth = nullptr;
    EXPECT_EQ(e->IdentifyFeatureSetSecure(p, buf, 4, buf, 4, &id, &sub, &rd, &auth, &n), E_NOTIMPL);
    EXPECT_EQ(e->AcceptPrivateSensorTypeInfo(p, buf, 4), E_NOTIMPL);
    EXPECT_EQ(e->CreateEnrollmentAuthenticated(p, &auth, &n), E_NOTIMPL);
    EXPECT_EQ(e->IdentifyFeatureSetAuthenticated(p, buf, 4, &id, &sub, &rd, &auth, &n), E_NOTIMPL);
    EXPECT_EQ(e->NotifyPowerChange(p, 4), S_OK);
    EXPECT_EQ(e->NotifyPowerChange(p, 7), E_INVALIDARG);
    EXPECT_EQ(e->NotifyPowerChange(nullptr, 4), E_POINTER);

    WINBIO_EXTENDED_ENGINE_INFO info{};
    // 36 bytes is the smallest size accepted, and one byte less is refused. The enrolment status
    // below has the same kind of edge at 364.
    EXPECT_EQ(e->QueryExtendedInfo(p, &info, 35), E_INVALIDARG);
    EXPECT_EQ(e->QueryExtendedInfo(p, &info, 36), S_OK);
    EXPECT_EQ(info.Factor, 8u);
    EXPECT_EQ(info.Specific.Fingerprint.EnrollmentRequirements.GeneralSamples, 12u);
    EXPECT_EQ(info.Specific.Fingerprint.EnrollmentRequirements.Center, 8u);

    WINBIO_EXTENDED_ENROLLMENT_STATUS st{};
    EXPECT_EQ(e->QueryExtendedEnrollmentStatus(p, &st, 363), E_INVALIDARG);
    EXPECT_EQ(e->QueryExtendedEnrollmentStatus(p, &st, 364), S_OK);
    // The call succeeds even with no enrolment open; the state is reported inside the structure.
    // After CreateEnrollment the same field changes to more data.
    EXPECT_EQ(st.TemplateStatus, WINBIO_E_INVALID_OPERATION);
    WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{16, 3};
    EXPECT_EQ(e->SetEnrollmentParameters(p, &params), S_OK);
    // The first field is the structure's own size: 16 is accepted and 15 refused.
    params.Size = 15;
    EXPECT_EQ(e->SetEnrollmentParameters(p, &params), E_INVALIDARG);
    EXPECT_EQ(e->CreateEnrollment(p), S_OK);
    EXPECT_EQ(e->QueryExtendedEnrollmentStatus(p, &st, 364), S_OK);
    EXPECT_EQ(st.TemplateStatus, WINBIO_I_MORE_DATA);
}

TEST_F(EngineTest, EnrolmentStateRules) {
    Unit unit(96, 96);
    ASSERT_EQ(unit.Attach(), S_OK);
    const WINBIO_ENGINE_INTERFACE* e = unit.engine;
    WINBIO_PIPELINE* p = &unit.pipeline;
    WINBIO_REJECT_DETAIL rd = 0;
    // Before CreateEnrollment both update and status report a wrong state, and they do so again
    // after ClearContext or DiscardEnrollment.
    EXPECT_EQ(e->UpdateEnrollment(p, &rd), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &rd), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(e->CreateEnrollment(p), S_OK);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &rd), WINBIO_I_MORE_DATA);
    // Nothing accepted yet: nothing may be committed under an identity.
    WINBIO_IDENTITY who = zvtest::Sid(1);
    EXPECT_EQ(e->CommitEnrollment(p, &who, 1, nullptr, 0), WINBIO_E_INVALID_OPERATION);
    // The enrolment is still empty, so this code shows that sub-factor 0 is refused before the
    // missing samples are noticed.
    EXPECT_EQ(e->CommitEnrollment(p, &who, 0, nullptr, 0), E_INVALIDARG);
    EXPECT_TRUE(unit.backend().records().empty());
    // ClearContext closes the enrolment.
    EXPECT_EQ(e->ClearContext(p), S_OK);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &rd), WINBIO_E_INVALID_DEVICE_STATE);
    // Compare the commit above: an open but empty enrolment is an invalid operation, a closed one
    // an invalid device state.
    EXPECT_EQ(e->CommitEnrollment(p, &who, 1, nullptr, 0), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(e->CreateEnrollment(p), S_OK);
    EXPECT_EQ(e->DiscardEnrollment(p), S_OK);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &rd), WINBIO_E_INVALID_DEVICE_STATE);

    // Identification and verification against an empty database.
    WINBIO_IDENTITY found{};
    // A type that is not a real answer, so the 0 below proves that a failed identification clears
    // the identity. The sub-factor, set to 0 here, comes back as 1.
    found.Type = 9;
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    EXPECT_EQ(unit.Identify(&found, &sub), WINBIO_E_UNKNOWN_ID);
    EXPECT_EQ(found.Type, 0u);
    EXPECT_EQ(sub, 1);
    // Starts as a match, so the engine has to write 0 itself when nothing is found.
    BOOLEAN match = 1;
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    EXPECT_EQ(e->VerifyFeatureSet(p, &who, 1, &match, &payload, &payloadSize, &hash, &hashSize, &rd),
              WINBIO_E_NO_MATCH);
    EXPECT_EQ(match, 0);
    // Sub-factor 0 is an argument error even with an empty database, where a valid one gives no
    // match.
    EXPECT_EQ(e->VerifyFeatureSet(p, &who, 0, &match, &payload, &payloadSize, &hash, &hashSize, &rd), E_INVALIDARG);
}

}  // namespace
