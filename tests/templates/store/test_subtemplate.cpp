/*
 * Exercises the life of a sub-template record (create, fill, deep copy, clear, free, set up again)
 * and of the five finger slots that hold such records. ZvCreateSubTemplate derives buffer sizes
 * from the global gSensorInfor, and Fill adds recognisable content so that later checks can tell
 * copied, kept and zeroed bytes apart. The slot tests work on the globals gEnrolledTemplate and
 * gZorvaMatchPriority. Failure paths are driven by injected allocation faults and judged by return
 * code, log text and the state left behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/zv_state.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"

namespace {

// Resets shared state on both sides of a test because tests alter gSensorInfor without restoring
// it, and the literal sizes 1160 and 1153 hold only for the default geometry.
class SubTemplate : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
};

// Gives a created record n0 + n1 features of 44 bytes and a seed-dependent pattern in each buffer.
// It overwrites pTemplateFeature without releasing it, so the record must not hold features yet.
void Fill(ST_SubTemplate* t, uint8_t n0, uint8_t n1, uint8_t seed) {
    t->nFeatureNum[0] = n0;
    t->nFeatureNum[1] = n1;
    t->featureTypeNum = 2;
    t->featBufSize = (n0 + n1) * 44;
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize));
    for (int i = 0; i < n0 + n1; ++i) {
        t->pTemplateFeature[i].x = static_cast<float>(i + seed);
        t->pTemplateFeature[i].descr[3] = 0xA5000000u + i;
    }
    // Different seeds make two records differ: with seed 2, bitmap byte 1 is 1 * 7 + 2 = 9.
    for (int i = 0; i < t->binBufSize; ++i) t->templateBinDiscr[i] = static_cast<uint8_t>(i * 7 + seed);
    for (int i = 0; i < t->maskBufSize; ++i) t->templatePixValid[i] = static_cast<uint8_t>(i * 3 + seed);
    t->refIndex = 4;
    t->newAreaPercent = 55;
    t->reservedWord = 0x12345678;
    t->reservedBytes[4] = 9;
    t->slotTransform[95].angle = -77;
    t->matchCodes[24] = 0xC3;
    t->templateQuality = 80;
}

// The default sizes follow from a sensor of 9216 pixels: 9216 / 64 * 8 + 8 = 1160 bitmap bytes and
// 9216 / 8 + 1 = 1153 mask bytes.
TEST_F(SubTemplate, NewRecordFollowsTheSensorGeometry) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->headerSize, 485);
    EXPECT_EQ(t->featBufSize, 0);
    EXPECT_EQ(t->binBufSize, 1160);
    EXPECT_EQ(t->maskBufSize, 1153);
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    for (int i = 0; i < t->binBufSize; ++i) ASSERT_EQ(t->templateBinDiscr[i], 0);
    for (int i = 0; i < t->maskBufSize; ++i) ASSERT_EQ(t->templatePixValid[i], 0);
    ZvDestroySubTemplate(t);
    ZvDestroySubTemplate(nullptr);

    // Geometry is read at creation, so the next record is sized for 5120 pixels: 648 bitmap and
    // 641 mask bytes.
    gSensorInfor.width = 80;
    gSensorInfor.height = 64;
    t = ZvCreateSubTemplate();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->binBufSize, 80 * 64 / 64 * 8 + 8);
    EXPECT_EQ(t->maskBufSize, 80 * 64 / 8 + 1);
    ZvDestroySubTemplate(t);
}

// Setting up a record that already has buffers would lose the pointers to them, hence the -1 and
// the unchanged bitmap pointer.
TEST_F(SubTemplate, InitRefusesARecordThatHoldsBuffers) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    ASSERT_NE(t, nullptr);
    uint8_t* bin = t->templateBinDiscr;
    zvtest::LogCapture cap;
    EXPECT_EQ(ZvInitSubTemplate(t), -1);
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitSubTemplate...input err."));
    EXPECT_EQ(t->templateBinDiscr, bin);
    ZvDestroySubTemplate(t);
    EXPECT_EQ(ZvInitSubTemplate(nullptr), -1);
}

TEST_F(SubTemplate, CreateFailsCleanlyWhenAnyAllocationFails) {
    // A k of 0 or more marks a run with an injected failure, where creation has to return null; a
    // negative k marks the run in which it has to succeed.
    const int32_t total = zvtest::ForEachAllocFailure([](int32_t k) {
        ST_SubTemplate* t = ZvCreateSubTemplate();
        EXPECT_EQ(t == nullptr, k >= 0) << k;  // leaks would show under ASan
        if (t != nullptr) ZvDestroySubTemplate(t);
    });
    EXPECT_GE(total, 3);
}

// Bitmap and mask are copied into the buffers dst already owns, while the feature array is
// replaced, since its length may differ (6 features before, 15 after).
TEST_F(SubTemplate, CopyIsDeepAndKeepsTheDestinationBuffers) {
    ST_SubTemplate* src = ZvCreateSubTemplate();
    ST_SubTemplate* dst = ZvCreateSubTemplate();
    Fill(src, 10, 5, 1);
    Fill(dst, 3, 3, 2);
    uint8_t* bin = dst->templateBinDiscr;
    uint8_t* mask = dst->templatePixValid;
    ASSERT_EQ(ZvSubTemplateCopy(dst, src), 0);
    EXPECT_EQ(dst->templateBinDiscr, bin);
    EXPECT_EQ(dst->templatePixValid, mask);
    EXPECT_NE(dst->pTemplateFeature, src->pTemplateFeature);
    EXPECT_EQ(dst->featBufSize, 660);
    EXPECT_EQ(std::memcmp(dst->pTemplateFeature, src->pTemplateFeature, 660), 0);
    EXPECT_EQ(std::memcmp(bin, src->templateBinDiscr, 1160), 0);
    EXPECT_EQ(std::memcmp(mask, src->templatePixValid, 1153), 0);
    EXPECT_EQ(dst->reservedWord, 0x12345678);
    EXPECT_EQ(dst->slotTransform[95].angle, -77);
    EXPECT_EQ(dst->matchCodes[24], 0xC3);
    EXPECT_EQ(ZvSubTemplateCopy(dst, dst), 0);
    ZvDestroySubTemplate(src);
    ZvDestroySubTemplate(dst);
}

// After such a copy a non-null pTemplateFeature does not imply that features exist; featBufSize
// has to be consulted.
TEST_F(SubTemplate, CopyOfAFeaturelessSourceGivesAnEmptyBuffer) {
    ST_SubTemplate* src = ZvCreateSubTemplate();
    ST_SubTemplate* dst = ZvCreateSubTemplate();
    ASSERT_EQ(ZvSubTemplateCopy(dst, src), 0);
    EXPECT_NE(dst->pTemplateFeature, nullptr);
    EXPECT_EQ(dst->featBufSize, 0);
    ZvDestroySubTemplate(src);
    ZvDestroySubTemplate(dst);
}

TEST_F(SubTemplate, CopyRefusalsChangeNothing) {
    ST_SubTemplate* src = ZvCreateSubTemplate();
    Fill(src, 2, 2, 1);
    // Only records created from here on use the new width, so src and other disagree on their
    // buffer sizes and the copy cannot reuse the destination buffers.
    gSensorInfor.width = 64;
    ST_SubTemplate* other = ZvCreateSubTemplate();
    Fill(other, 1, 1, 3);
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvSubTemplateCopy(other, src), -2);
        EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvSubTemplateCopy...input tpl size err, ret = -2"));
    }
    EXPECT_EQ(other->featBufSize, 88);
    EXPECT_EQ(other->pTemplateFeature[0].x, 3.0f);

    // A zeroed record has no bitmap or mask to copy into, which counts as bad input (-1) and not
    // as a size mismatch (-2).
    ST_SubTemplate bare = {};
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvSubTemplateCopy(&bare, src), -1);
        EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvSubTemplateCopy...input err, ret = -1"));
    }
    EXPECT_EQ(ZvSubTemplateCopy(nullptr, src), -1);
    EXPECT_EQ(ZvSubTemplateCopy(other, nullptr), -1);
    ZvDestroySubTemplate(src);
    ZvDestroySubTemplate(other);
}

TEST_F(SubTemplate, FailedCopyLeavesTheDestinationIntact) {
    ST_SubTemplate* src = ZvCreateSubTemplate();
    ST_SubTemplate* dst = ZvCreateSubTemplate();
    Fill(src, 10, 5, 1);
    Fill(dst, 3, 3, 2);
    ST_Feature* before = dst->pTemplateFeature;
    {
        // Fault 0 hits the first allocation of the copy. It has to happen before dst is changed,
        // which the values left by Fill confirm below: feature 5 still has x = 5 + 2 = 7.
        zvtest::AllocFault fault(0);
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvSubTemplateCopy(dst, src), -3);
        EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvSubTemplateCopy...malloc err, ret = -3"));
    }
    EXPECT_EQ(dst->pTemplateFeature, before);
    EXPECT_EQ(dst->featBufSize, 6 * 44);
    EXPECT_EQ(dst->nFeatureNum[0], 3);
    EXPECT_EQ(dst->pTemplateFeature[5].x, 7.0f);
    EXPECT_EQ(dst->templateBinDiscr[1], 9);
    ZvDestroySubTemplate(src);
    ZvDestroySubTemplate(dst);
}

// Clear drops the features but keeps bitmap, mask and the size fields describing them, so the
// record can be filled again without setup.
TEST_F(SubTemplate, ClearKeepsBuffersButZeroesEverythingElse) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    Fill(t, 4, 4, 5);
    uint8_t* bin = t->templateBinDiscr;
    ZvClearSubTemplate(t);
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->featBufSize, 0);
    EXPECT_EQ(t->templateBinDiscr, bin);
    EXPECT_EQ(t->headerSize, 485);
    EXPECT_EQ(t->binBufSize, 1160);
    EXPECT_EQ(t->maskBufSize, 1153);
    EXPECT_EQ(t->refIndex, 0);
    EXPECT_EQ(t->nFeatureNum[0], 0);
    EXPECT_EQ(t->matchCodes[24], 0);
    EXPECT_EQ(t->reservedWord, 0);
    for (int i = 0; i < 1160; ++i) ASSERT_EQ(bin[i], 0) << i;
    for (int i = 0; i < 1153; ++i) ASSERT_EQ(t->templatePixValid[i], 0) << i;
    // Freeing nulls the buffer pointers yet leaves binBufSize at 1160, so a size field is no
    // evidence that a buffer exists.
    ZvFreeSubTemplate(t);
    EXPECT_EQ(t->templateBinDiscr, nullptr);
    EXPECT_EQ(t->binBufSize, 1160);
    EXPECT_EQ(ZvInitSubTemplate(t), 0);  // a freed record can be set up again
    ZvDestroySubTemplate(t);
}

// Four codes share a byte: code i sits in byte i / 4 at bit 2 * (i % 4). Codes 4 to 7 therefore
// fill byte 1 as 1, 3 << 2, 2 << 4 and 1 << 6.
TEST_F(SubTemplate, TwoBitCodes) {
    uint8_t codes[25];
    std::memset(codes, 0, sizeof(codes));
    ZvSet2BitValue(codes, 4, 1);
    ZvSet2BitValue(codes, 6, 2);
    ZvSet2BitValue(codes, 7, 1);
    ZvSet2BitValue(codes, 5, 3);
    EXPECT_EQ(codes[1], 0x01 | 0x0C | 0x20 | 0x40);
    EXPECT_EQ(ZvGet2BitValue(codes, 4), 1);
    EXPECT_EQ(ZvGet2BitValue(codes, 5), 3);
    EXPECT_EQ(ZvGet2BitValue(codes, 6), 2);
    EXPECT_EQ(ZvGet2BitValue(codes, 7), 1);
    ZvSet2BitValue(codes, 5, 0);
    EXPECT_EQ(codes[1], 0x01 | 0x20 | 0x40);
    // Index 99 is the last code of 25 bytes: 99 / 4 = 24 and 99 % 4 = 3, so 7 & 3 = 3 lands in the
    // top two bits as 0xC0.
    ZvSet2BitValue(codes, 99, 7);  // code masked to 2 bits
    EXPECT_EQ(codes[24], 0xC0);
    ZvSet2BitValue(codes, 100, 3);  // beyond the array: ignored
    ZvSet2BitValue(codes, 255, 3);
    EXPECT_EQ(ZvGet2BitValue(codes, 200), 0);
}

TEST_F(SubTemplate, FingerSlotsCreateClearRemoveAndFree) {
    ASSERT_EQ(ZvInitErollTemplate(), 0);
    for (int id = 0; id < 5; ++id) {
        ASSERT_NE(gEnrolledTemplate[id], nullptr);
        EXPECT_EQ(gEnrolledTemplate[id]->headerSize, 208);
        EXPECT_NE(gEnrolledTemplate[id]->subtemplates[95].templatePixValid, nullptr);
    }
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[2];
    Fill(&slot->subtemplates[0], 3, 2, 1);
    slot->currentSubtemplatesNum = 1;
    slot->validFlg = 1;
    slot->structSize = 50136;
    slot->subtemplateOrder[7] = 7;
    slot->headerFlag = 3;
    slot->totalNewArea = 100;

    gZorvaMatchPriority = static_cast<uint32_t*>(ZvSafeAlloc(ZV_PRIORITY_ENTRIES * 4));
    ZvResetMatchPriority(gZorvaMatchPriority);
    // Entries 3 and 4 hold finger ids. From 50 on each finger has a row of 20, so 50 + 40 + 3
    // belongs to finger 2 and 50 + 20 + 1 to finger 1. Removing finger 2 has to turn its id and
    // its row into 255 and leave the rest.
    gZorvaMatchPriority[3] = 2;
    gZorvaMatchPriority[4] = 1;
    gZorvaMatchPriority[50 + 40 + 3] = 17;
    gZorvaMatchPriority[150 + 2] = 4;
    gZorvaMatchPriority[50 + 20 + 1] = 6;

    EXPECT_EQ(ZvRemoveEnrollTemplate(2), 0);
    EXPECT_EQ(slot->currentSubtemplatesNum, 0);
    EXPECT_EQ(slot->validFlg, 0);
    EXPECT_EQ(slot->structSize, 0);
    EXPECT_EQ(slot->headerFlag, 0);
    EXPECT_EQ(slot->totalNewArea, 0);
    EXPECT_EQ(slot->subtemplateOrder[7], 0);
    EXPECT_EQ(slot->headerSize, 208);
    EXPECT_EQ(slot->subtemplates[0].pTemplateFeature, nullptr);
    EXPECT_EQ(slot->subtemplates[0].headerSize, 485);
    EXPECT_EQ(slot->subtemplates[0].templatePixValid[0], 0);
    EXPECT_EQ(gZorvaMatchPriority[3], 255u);
    EXPECT_EQ(gZorvaMatchPriority[4], 1u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(gZorvaMatchPriority[90 + i], 255u);
    EXPECT_EQ(gZorvaMatchPriority[71], 6u);
    EXPECT_EQ(gZorvaMatchPriority[152], 4u);  // write position kept
    // Ids outside 0 to 4 also return 0, so that result does not prove that a slot was cleared.
    EXPECT_EQ(ZvRemoveEnrollTemplate(5), 0);
    EXPECT_EQ(ZvClearEnrollTemplateIfAny(7), 0);
    ZvSafeFree(gZorvaMatchPriority);
    gZorvaMatchPriority = nullptr;

    ZvFreeEnrollTemplates();
    for (auto* s : gEnrolledTemplate) EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ZvRemoveEnrollTemplate(0), 0);  // no slot: nothing happens
    ZvFreeEnrollTemplates();
}

TEST_F(SubTemplate, SlotCreationFailureIsReported) {
    zvtest::LogCapture cap;
    {
        // A failed allocation of the slot itself gives -1, one of a sub-template buffer gives -2.
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvInitErollTemplate(), -1);
    }
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitAlgorithm...create gEnrolledTemplate[0] FAIL!"));
    {
        zvtest::AllocFault fault(3);  // slot 0, sub-template 0 bitmap+mask, sub-template 1 bitmap
        EXPECT_EQ(ZvInitErollTemplate(), -2);
    }
    // The second attempt stopped with slot 0 partly built, so freeing has to cope with
    // sub-templates that lack buffers.
    ZvFreeEnrollTemplates();
}

}  // namespace
