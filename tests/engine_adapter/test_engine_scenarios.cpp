// Whole framework scenarios on the sample captures of synthetic prints:
// enrol, identify, verify, refuse duplicates and strangers, write back after
// a match and survive storage failures without losing a finger.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "engine_adapter/adapter_harness.h"
#include "engine_adapter/zv_engine_control.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

using zvtest::DebugLines;
using zvtest::Unit;

std::vector<uint8_t> LoadSample(const std::string& size, const std::string& finger, int impression, int* w,
                                int* h) {
    const std::string path = std::string(ZV_SAMPLES_DIR) + "/" + size + "/" + finger + "/" +
                             std::to_string(impression) + ".bmp";
    ST_Image* img = ZvReadBmp(path.c_str());
    EXPECT_NE(img, nullptr) << path;
    if (img == nullptr) return {};
    *w = img->width;
    *h = img->height;
    std::vector<uint8_t> px(size_t(img->width) * img->height);
    for (int r = 0; r < img->height; ++r)
        std::memcpy(&px[size_t(r) * img->width], img->imageData + size_t(r) * img->widthStep, size_t(img->width));
    ZvReleaseImage(&img);
    return px;
}

struct Geometry {
    const char* name;
    uint8_t width, height;
};

class Scenario : public ::testing::TestWithParam<Geometry> {
protected:
    void SetUp() override {
        ZvPlatRegClear();
        ZvPlatRegSetDword(zvtest::kRegKey, "EnrollMaxTemplates", 6);
        unit_ = std::make_unique<Unit>(GetParam().width, GetParam().height);
        ASSERT_EQ(unit_->Attach(), S_OK);
        ASSERT_EQ(unit_->engine->Activate(&unit_->pipeline), S_OK);
        // These scenarios need the library's enrolment by image; until it is
        // built the library says so and they are skipped, loudly.
        DebugLines log;
        WINBIO_REJECT_DETAIL reject = 0;
        ASSERT_EQ(unit_->engine->CreateEnrollment(&unit_->pipeline), S_OK);
        if (Accept("alice_1", 1, WINBIO_PURPOSE_ENROLL, &reject) == S_OK)
            unit_->engine->UpdateEnrollment(&unit_->pipeline, &reject);
        unit_->engine->DiscardEnrollment(&unit_->pipeline);
        if (log.Count("zorva_EnrollByImage...not available") > 0)
            GTEST_SKIP() << "the library does not enrol by image yet";
    }
    void TearDown() override {
        unit_.reset();
        ZvPlatRegClear();
        ZvPlatSetTimeSource(nullptr);
    }

    HRESULT Accept(const std::string& finger, int impression, uint8_t purpose, WINBIO_REJECT_DETAIL* reject) {
        int w = 0, h = 0;
        const auto px = LoadSample(GetParam().name, finger, impression, &w, &h);
        return unit_->Accept(px, uint16_t(w), uint16_t(h), reject, purpose);
    }

    // Enrols impressions 1.. of a sample finger until the engine says the
    // enrolment is complete, then commits it under the identity.
    HRESULT EnrolFinger(const std::string& finger, uint8_t user, WINBIO_BIOMETRIC_SUBTYPE sub) {
        const WINBIO_ENGINE_INTERFACE* e = unit_->engine;
        WINBIO_PIPELINE* p = &unit_->pipeline;
        EXPECT_EQ(e->CreateEnrollment(p), S_OK);
        HRESULT last = WINBIO_I_MORE_DATA;
        for (int i = 1; i <= 8 && last != S_OK; ++i) {
            WINBIO_REJECT_DETAIL reject = 0;
            if (Accept(finger, i, WINBIO_PURPOSE_ENROLL, &reject) != S_OK) continue;
            last = e->UpdateEnrollment(p, &reject);
        }
        WINBIO_IDENTITY who = zvtest::Sid(user);
        return e->CommitEnrollment(p, &who, sub, nullptr, 0);
    }

    std::unique_ptr<Unit> unit_;
};

TEST_P(Scenario, EnrolIdentifyVerifyAndRefuse) {
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    ASSERT_EQ(EnrolFinger("bob_2", 2, 2), S_OK);
    ASSERT_EQ(unit_->backend().records().size(), 2u);
    const std::vector<uint8_t> bobBefore = unit_->backend().records()[1].templateBlob;

    // Payloads get the time of the match.
    ZvPlatSetTimeSource([]() -> int64_t { return 0x11223344; });
    for (int impression : {7, 8}) {
        WINBIO_REJECT_DETAIL reject = 0;
        ASSERT_EQ(Accept("alice_1", impression, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        EXPECT_EQ(unit_->Identify(&who, &sub), S_OK) << "impression " << impression;
        WINBIO_IDENTITY alice = zvtest::Sid(1);
        EXPECT_EQ(std::memcmp(&who, &alice, sizeof(who)), 0);
        EXPECT_EQ(sub, 1);
    }
    // The match was written back in place; bob's record was not touched.
    ASSERT_EQ(unit_->backend().records().size(), 2u);
    EXPECT_EQ(unit_->backend().records()[1].templateBlob, bobBefore);
    EXPECT_EQ(unit_->backend().records()[0].subFactor, 1);
    EXPECT_EQ(unit_->backend().records()[0].templateBlob.size(), 0x100000u);
    {
        // Zero after the template, as every blob the adapter writes.
        const std::vector<uint8_t>& blob = unit_->backend().records()[0].templateBlob;
        const size_t used = 8 + size_t(blob[4] | blob[5] << 8 | blob[6] << 16 | uint32_t(blob[7]) << 24);
        ASSERT_LT(used, blob.size());
        EXPECT_EQ(std::count(blob.begin() + long(used), blob.end(), 0), long(blob.size() - used));
    }

    EXPECT_EQ(unit_->driver().matchCount(), 2u);

    // A stranger is refused by identification and by verification.
    for (int impression : {1, 2, 3}) {
        WINBIO_REJECT_DETAIL reject = 0;
        if (Accept("stranger_1", impression, WINBIO_PURPOSE_IDENTIFY, &reject) != S_OK) continue;
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        EXPECT_EQ(unit_->Identify(&who, &sub), WINBIO_E_UNKNOWN_ID) << "stranger impression " << impression;
    }
    // A small sensor misses now and then: one of bob's two later captures
    // must verify, and the one that does is then refused as alice.
    WINBIO_REJECT_DETAIL reject = 0;
    BOOLEAN match = 0;
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    WINBIO_IDENTITY bob = zvtest::Sid(2), alice = zvtest::Sid(1);
    for (int impression : {8, 7}) {
        ASSERT_EQ(Accept("bob_2", impression, WINBIO_PURPOSE_VERIFY, &reject), S_OK);
        const HRESULT hr = unit_->engine->VerifyFeatureSet(&unit_->pipeline, &bob, 2, &match, &payload,
                                                           &payloadSize, &hash, &hashSize, &reject);
        if (hr == S_OK) break;
        EXPECT_EQ(hr, WINBIO_E_NO_MATCH);
        EXPECT_EQ(match, 0);
    }
    EXPECT_EQ(match, 1);
    EXPECT_EQ(unit_->engine->VerifyFeatureSet(&unit_->pipeline, &alice, 1, &match, &payload, &payloadSize, &hash,
                                              &hashSize, &reject),
              WINBIO_E_NO_MATCH);
    EXPECT_EQ(match, 0);
    // The same identity value under another identity type is someone else.
    WINBIO_IDENTITY bobGuid = bob;
    bobGuid.Type = WINBIO_ID_TYPE_GUID;
    EXPECT_EQ(unit_->engine->VerifyFeatureSet(&unit_->pipeline, &bobGuid, 2, &match, &payload, &payloadSize, &hash,
                                              &hashSize, &reject),
              WINBIO_E_NO_MATCH);
}

TEST_P(Scenario, DuplicatesAreRefusedWithoutSideEffects) {
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    const std::vector<ZvStoredRecord> before = unit_->backend().records();
    // Alice's finger offered again under another identity is a duplicate;
    // the check stamps, updates and writes nothing.
    const WINBIO_ENGINE_INTERFACE* e = unit_->engine;
    WINBIO_PIPELINE* p = &unit_->pipeline;
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    WINBIO_REJECT_DETAIL reject = 0;
    ASSERT_EQ(Accept("alice_1", 7, WINBIO_PURPOSE_ENROLL, &reject), S_OK);
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    BOOLEAN duplicate = 0;
    ASSERT_EQ(e->CheckForDuplicate(p, &who, &sub, &duplicate), S_OK);
    EXPECT_EQ(duplicate, 1);
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(unit_->driver().matchCount(), 0u);
    ASSERT_EQ(unit_->backend().records().size(), 1u);
    EXPECT_EQ(unit_->backend().records()[0].templateBlob, before[0].templateBlob);
    EXPECT_EQ(e->DiscardEnrollment(p), S_OK);

    // Committing the same identity and finger twice is refused and keeps the
    // enrolment open.
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    ASSERT_EQ(Accept("bob_2", 1, WINBIO_PURPOSE_ENROLL, &reject), S_OK);
    HRESULT hr = e->UpdateEnrollment(p, &reject);
    ASSERT_TRUE(hr == WINBIO_I_MORE_DATA || hr == S_OK) << std::hex << hr;
    WINBIO_IDENTITY alice = zvtest::Sid(1);
    EXPECT_EQ(e->CommitEnrollment(p, &alice, 1, nullptr, 0), WINBIO_E_DUPLICATE_ENROLLMENT);
    EXPECT_EQ(e->GetEnrollmentStatus(p, &reject), WINBIO_I_MORE_DATA);
    EXPECT_EQ(unit_->backend().records().size(), 1u);
}

TEST_P(Scenario, StorageFailuresNeverLoseAFinger) {
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    const std::vector<ZvStoredRecord> before = unit_->backend().records();
    WINBIO_REJECT_DETAIL reject = 0;
    ASSERT_EQ(Accept("alice_1", 7, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
    WINBIO_IDENTITY alice = zvtest::Sid(1);

    // Whatever the write-back meets, the match stands and the stored finger
    // is the old one: a failed replacement, and on a storage without one, a
    // failed add (the old record is put back) or a failed delete.
    const struct {
        bool replaceable;
        ZvStorageOp op;
    } cases[] = {
        {true, ZvStorageOp::ReplaceRecord},
        {false, ZvStorageOp::AddRecord},
        {false, ZvStorageOp::DeleteRecord},
    };
    for (const auto& c : cases) {
        if (!c.replaceable) unit_->storage().DropOperation(ZvStorageOp::ReplaceRecord);
        unit_->storage().FailNext(c.op, WINBIO_E_DATABASE_WRITE_ERROR);
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        EXPECT_EQ(unit_->Identify(&who, &sub), S_OK) << int(c.op);
        EXPECT_EQ(std::memcmp(&who, &alice, sizeof(who)), 0) << int(c.op);
        ASSERT_EQ(unit_->backend().records().size(), 1u) << int(c.op);
        EXPECT_EQ(unit_->backend().records()[0].templateBlob, before[0].templateBlob) << int(c.op);
    }
    // And the finger is still found afterwards.
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    EXPECT_EQ(unit_->Identify(&who, &sub), S_OK);
}

TEST_P(Scenario, DamagedStoredTemplatesAreReportedNotSkipped) {
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    ASSERT_EQ(EnrolFinger("bob_2", 2, 2), S_OK);
    const ZvStoredRecord good = unit_->backend().records()[0];
    const uint32_t tplSize = uint32_t(good.templateBlob[4] | good.templateBlob[5] << 8 | good.templateBlob[6] << 16 |
                                      good.templateBlob[7] << 24);
    ASSERT_GT(tplSize, 16u);
    // A size word beyond the blob, a blob cut short, a byte flipped in the
    // template, a damaged flag word: none is read past its end, none is
    // taken for a finger that does not match.
    const std::function<void(std::vector<uint8_t>&)> damages[] = {
        [](std::vector<uint8_t>& b) { b[4] = b[5] = b[6] = 0xFF, b[7] = 0x7F; },
        [](std::vector<uint8_t>& b) { b.resize(6); },
        [&](std::vector<uint8_t>& b) { b[8 + tplSize / 2] ^= 0x10; },
        [](std::vector<uint8_t>& b) { b[8] ^= 0x01; },
    };
    const WINBIO_IDENTITY alice = zvtest::Sid(1), bob = zvtest::Sid(2);
    for (size_t k = 0; k < std::size(damages); ++k) {
        ZvStoredRecord bad = good;
        damages[k](bad.templateBlob);
        ASSERT_EQ(unit_->backend().Replace(bad), S_OK);
        ASSERT_EQ(unit_->engine->Activate(&unit_->pipeline), S_OK);
        DebugLines log;
        WINBIO_REJECT_DETAIL reject = 0;
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        // The owner of the damaged record hears of the damage, naming it.
        ASSERT_EQ(Accept("alice_1", 7, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
        EXPECT_EQ(unit_->Identify(&who, &sub), WINBIO_E_DATABASE_CORRUPTED) << "damage " << k;
        EXPECT_EQ(std::memcmp(&who, &alice, sizeof(who)), 0) << "damage " << k;
        EXPECT_EQ(sub, 1) << "damage " << k;
        EXPECT_EQ(log.Count("sub-factor 1 is damaged"), 1u) << "damage " << k;
        BOOLEAN match = 1;
        uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        uint8_t* hash = nullptr;
        size_t hashSize = 0;
        WINBIO_IDENTITY claimed = alice;
        EXPECT_EQ(unit_->engine->VerifyFeatureSet(&unit_->pipeline, &claimed, 1, &match, &payload, &payloadSize, &hash,
                                                  &hashSize, &reject),
                  WINBIO_E_DATABASE_CORRUPTED)
            << "damage " << k;
        EXPECT_EQ(match, 0);
        // The other records still identify.
        for (int impression : {8, 7}) {
            ASSERT_EQ(Accept("bob_2", impression, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
            if (unit_->Identify(&who, &sub) == S_OK) break;
        }
        EXPECT_EQ(std::memcmp(&who, &bob, sizeof(who)), 0) << "damage " << k;
    }
}

// Another host replaces a record while this one is active (the count stays
// the same): the records identified are the storage's as they are now,
// never those read at activation.
TEST_P(Scenario, ARecordReplacedByAnotherHostIsNotServedStale) {
    ASSERT_EQ(EnrolFinger("carol_3", 3, 3), S_OK);
    const ZvStoredRecord carol = unit_->backend().records()[0];
    WINBIO_IDENTITY carolId = carol.identity;
    ASSERT_EQ(unit_->backend().Remove(carolId, 3), S_OK);
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    ASSERT_EQ(EnrolFinger("bob_2", 2, 2), S_OK);
    ASSERT_EQ(unit_->engine->Activate(&unit_->pipeline), S_OK);
    WINBIO_IDENTITY aliceId = zvtest::Sid(1);
    ASSERT_EQ(unit_->backend().Remove(aliceId, 1), S_OK);
    ASSERT_EQ(unit_->backend().Insert(carol), S_OK);
    WINBIO_REJECT_DETAIL reject = 0;
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    HRESULT hr = WINBIO_E_UNKNOWN_ID;
    for (int impression : {17, 18}) {
        ASSERT_EQ(Accept("carol_3", impression, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
        if ((hr = unit_->Identify(&who, &sub)) == S_OK) break;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(std::memcmp(&who, &carolId, sizeof(who)), 0);
    EXPECT_EQ(sub, 3);
    for (int impression : {17, 18}) {
        ASSERT_EQ(Accept("alice_1", impression, WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
        EXPECT_EQ(unit_->Identify(&who, &sub), WINBIO_E_UNKNOWN_ID) << impression;
    }
}

// One extraction of each capture serves every stored finger: identification
// and verification answer, store, tell the driver and log (times and
// addresses aside) exactly what extracting the capture again for each stored
// finger does. Owners matching at the first, middle and last record (with
// their write-backs), strangers compared with all, verifications.
TEST_P(Scenario, OneExtractionPerCaptureAnswersAsOnePerFinger) {
    ASSERT_EQ(EnrolFinger("alice_1", 1, 1), S_OK);
    ASSERT_EQ(EnrolFinger("bob_2", 2, 2), S_OK);
    ASSERT_EQ(EnrolFinger("carol_3", 3, 3), S_OK);
    const std::vector<ZvStoredRecord> enrolled = unit_->backend().records();
    const struct {
        const char* finger;
        int impression;
        uint8_t verifyAs;  // 0: identify
    } steps[] = {
        {"carol_3", 17, 0}, {"stranger_1", 17, 0}, {"alice_1", 17, 0}, {"bob_2", 18, 0},    {"stranger_1", 18, 0},
        {"carol_3", 18, 0}, {"alice_1", 18, 1},    {"bob_2", 17, 1},   {"stranger_1", 16, 3},
    };
    struct Outcome {
        std::vector<std::string> answers;
        std::vector<ZvStoredRecord> records;
        uint32_t matches = 0;
        std::vector<std::string> lines;
    };
    auto run = [&](uint32_t keep) {
        Outcome o;
        unit_.reset();
        ZvPlatRegSetDword(zvtest::kRegKey, "KeepProbeTemplates", keep);
        unit_ = std::make_unique<Unit>(GetParam().width, GetParam().height);
        EXPECT_EQ(unit_->Attach(), S_OK);
        for (const ZvStoredRecord& r : enrolled) EXPECT_EQ(unit_->backend().Insert(r), S_OK);
        EXPECT_EQ(unit_->engine->Activate(&unit_->pipeline), S_OK);
        ZvPlatSetTimeSource([]() -> int64_t { return 0x5566; });
        DebugLines log;
        for (const auto& step : steps) {
            WINBIO_REJECT_DETAIL reject = 0;
            const uint8_t purpose = step.verifyAs ? WINBIO_PURPOSE_VERIFY : WINBIO_PURPOSE_IDENTIFY;
            HRESULT hr = Accept(step.finger, step.impression, purpose, &reject);
            WINBIO_IDENTITY who = zvtest::Sid(step.verifyAs);
            WINBIO_BIOMETRIC_SUBTYPE sub = step.verifyAs;
            BOOLEAN match = 0;
            if (hr == S_OK && step.verifyAs == 0) {
                hr = unit_->Identify(&who, &sub);
            } else if (hr == S_OK) {
                uint8_t* payload = nullptr;
                size_t payloadSize = 0;
                uint8_t* hash = nullptr;
                size_t hashSize = 0;
                hr = unit_->engine->VerifyFeatureSet(&unit_->pipeline, &who, sub, &match, &payload, &payloadSize,
                                                     &hash, &hashSize, &reject);
            }
            char answer[96];
            std::snprintf(answer, sizeof(answer), "%s/%d: 0x%08x sub %d match %d id %02x", step.finger,
                          step.impression, unsigned(hr), int(sub), int(match),
                          unsigned(who.Value.AccountSid.Data[0]));
            o.answers.push_back(answer);
        }
        o.records = unit_->backend().records();
        o.matches = unit_->driver().matchCount();
        static const std::regex varying("[0-9]+ ms|0x[0-9a-fA-Fx]+|Sensor handle = [0-9a-f]+");
        for (const std::string& l : log.lines) o.lines.push_back(std::regex_replace(l, varying, "*"));
        return o;
    };
    const Outcome each = run(0);
    const Outcome once = run(1);
    EXPECT_EQ(once.answers, each.answers);
    EXPECT_EQ(once.matches, each.matches);
    EXPECT_GT(each.matches, 0u);
    ASSERT_EQ(once.records.size(), each.records.size());
    for (size_t i = 0; i < each.records.size(); ++i) {
        EXPECT_EQ(once.records[i].templateBlob, each.records[i].templateBlob) << i;
        EXPECT_EQ(once.records[i].payload, each.records[i].payload) << i;
    }
    EXPECT_EQ(once.lines, each.lines);
    EXPECT_GT(each.lines.size(), 100u);
}

// The library's verdict on an enrolment capture is answered through a
// control code: the same number the adapter logs, 0 for an accepted one.
TEST_P(Scenario, EnrolmentVerdictThroughTheControlCode) {
    const WINBIO_ENGINE_INTERFACE* e = unit_->engine;
    WINBIO_PIPELINE* p = &unit_->pipeline;
    auto verdict = [&](HRESULT* hr) {
        int32_t v = 99;
        uint8_t send = 0;
        size_t got = 0;
        uint32_t status = 7;
        *hr = e->ControlUnit(p, ZV_CONTROL_LAST_ENROLL_VERDICT, &send, 1, reinterpret_cast<uint8_t*>(&v), sizeof(v),
                             &got, &status);
        EXPECT_EQ(*hr == S_OK ? got : sizeof(v), sizeof(v));
        EXPECT_EQ(*hr == S_OK ? status : 0u, 0u);
        return v;
    };
    HRESULT hr = S_OK;
    ASSERT_EQ(e->CreateEnrollment(p), S_OK);
    EXPECT_EQ(verdict(&hr), 0);
    EXPECT_EQ(hr, S_OK);
    size_t refused = 0;
    for (int i = 0; i < 4; ++i) {
        // The same impression again and again: the library wants the finger moved.
        WINBIO_REJECT_DETAIL reject = 0;
        ASSERT_EQ(Accept("alice_1", 1, WINBIO_PURPOSE_ENROLL, &reject), S_OK);
        DebugLines log;
        const HRESULT update = e->UpdateEnrollment(p, &reject);
        const int32_t v = verdict(&hr);
        ASSERT_EQ(hr, S_OK);
        if (update == S_OK || update == WINBIO_I_MORE_DATA) {
            EXPECT_EQ(v, 0) << i;
            continue;
        }
        ++refused;
        char line[32];
        std::snprintf(line, sizeof(line), "acquired_info = %04d", v);
        EXPECT_EQ(log.Count(line), 1u) << i << " " << v;
    }
    EXPECT_GT(refused, 0u);

    // Another code is still refused, and a receive buffer too small for the answer.
    int32_t v = 0;
    uint8_t send = 0;
    size_t got = 0;
    uint32_t status = 0;
    EXPECT_EQ(e->ControlUnit(p, ZV_CONTROL_LAST_ENROLL_VERDICT + 1, &send, 1, reinterpret_cast<uint8_t*>(&v),
                             sizeof(v), &got, &status),
              E_INVALIDARG);
    EXPECT_EQ(e->ControlUnit(p, ZV_CONTROL_LAST_ENROLL_VERDICT, &send, 1, reinterpret_cast<uint8_t*>(&v), 3, &got,
                             &status),
              E_INVALIDARG);
    EXPECT_EQ(e->DiscardEnrollment(p), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Sensors, Scenario,
                         ::testing::Values(Geometry{"96x96", 96, 96}, Geometry{"40x196", 40, 196}),
                         [](const auto& info) { return std::string("s") + info.param.name; });

}  // namespace
