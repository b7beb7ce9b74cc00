// Shared helpers of the stored-template tests: an initialised algorithm
// state and deterministic sub-template contents.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"

namespace zvtest {

// Fills sub-template `t` with n0 + n1 features and patterned fields that a
// valid stored form accepts (refIndex must stay below the finger's count).
inline void FillSub(ST_SubTemplate* t, uint8_t n0, uint8_t n1, uint32_t seed, int16_t refIndex = 0) {
    // Only the feature array is reallocated here. The other two buffers are filled in place at the
    // sizes `t` already carries, so `t` must come with them allocated.
    ZvSafeFree(t->pTemplateFeature);
    t->nFeatureNum[0] = n0;
    t->nFeatureNum[1] = n1;
    t->featureTypeNum = 2;
    // A feature takes 44 bytes: x, y and ori at 4 each, plus eight 4-byte descr words. For n0 = 3
    // and n1 = 2 that makes 220 bytes.
    t->featBufSize = (n0 + n1) * 44;
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize));
    for (int i = 0; i < n0 + n1; ++i) {
        ST_Feature& f = t->pTemplateFeature[i];
        f.x = static_cast<float>(i) * 1.5f + static_cast<float>(seed);
        f.y = 95.0f - static_cast<float>(i);
        // The orientation cycles from -3.0 to 2.75 in steps of 0.25, which keeps it inside one
        // turn of -pi to pi.
        f.ori = -3.0f + 0.25f * static_cast<float>(i % 24);
        // The multiplier is odd, so different (i, k) pairs give different words for one seed, and
        // a swapped or shifted descriptor shows up in a comparison.
        for (int k = 0; k < 8; ++k) f.descr[k] = 0x9E3779B9u * static_cast<uint32_t>(i * 8 + k + 1) ^ seed;
    }
    for (int i = 0; i < t->binBufSize; ++i) t->templateBinDiscr[i] = static_cast<uint8_t>(i * 31 + seed);
    for (int i = 0; i < t->maskBufSize; ++i) t->templatePixValid[i] = static_cast<uint8_t>(i * 17 + seed);
    t->reservedWord = static_cast<int32_t>(0xC0FFEE00u + seed);
    t->binWordNum = t->binBufSize / 8 - 1;
    t->newAreaPercent = 42;
    t->refIndex = refIndex;
    for (int i = 0; i < 10; ++i) t->refHMatrix.m[i] = 0.125f * static_cast<float>(i) - 0.5f;
    for (int j = 0; j < 96; ++j) {
        // Both offsets stay within int8_t (dx -48 to 47, dy 48 to -47), and angle runs from -14000
        // to 14500, within int16_t.
        t->slotTransform[j].dx = static_cast<int8_t>(j - 48);
        t->slotTransform[j].dy = static_cast<int8_t>(48 - j);
        t->slotTransform[j].angle = static_cast<int16_t>(j * 300 - 14000);
    }
    t->templateArea = 77;
    t->templateQuality = 88;
    t->templateCondition = 66;
    t->templateContrast = 201;
    for (int i = 0; i < 5; ++i) t->reservedBytes[i] = static_cast<uint8_t>(0xA0 + i);
    for (int i = 0; i < 25; ++i) t->matchCodes[i] = static_cast<uint8_t>(i * 11);
}

// Compares contents and leaves the buffer addresses out, so a sub-template and its restored copy
// can be equal. The EXPECT checks carry on after a mismatch, which lists all differing fields in
// one run.
inline void ExpectSubEqual(const ST_SubTemplate& a, const ST_SubTemplate& b) {
    EXPECT_EQ(a.headerSize, b.headerSize);
    EXPECT_EQ(a.featBufSize, b.featBufSize);
    EXPECT_EQ(a.binBufSize, b.binBufSize);
    EXPECT_EQ(a.maskBufSize, b.maskBufSize);
    EXPECT_EQ(a.reservedWord, b.reservedWord);
    EXPECT_EQ(a.binWordNum, b.binWordNum);
    EXPECT_EQ(a.newAreaPercent, b.newAreaPercent);
    EXPECT_EQ(a.refIndex, b.refIndex);
    // The transform is compared by bytes, not as floats: 0.0 and -0.0 count as different.
    EXPECT_EQ(std::memcmp(&a.refHMatrix, &b.refHMatrix, sizeof(a.refHMatrix)), 0);
    EXPECT_EQ(std::memcmp(a.slotTransform, b.slotTransform, sizeof(a.slotTransform)), 0);
    EXPECT_EQ(std::memcmp(a.nFeatureNum, b.nFeatureNum, 2), 0);
    EXPECT_EQ(a.featureTypeNum, b.featureTypeNum);
    EXPECT_EQ(a.templateArea, b.templateArea);
    EXPECT_EQ(a.templateQuality, b.templateQuality);
    EXPECT_EQ(a.templateCondition, b.templateCondition);
    EXPECT_EQ(a.templateContrast, b.templateContrast);
    EXPECT_EQ(std::memcmp(a.reservedBytes, b.reservedBytes, 5), 0);
    EXPECT_EQ(std::memcmp(a.matchCodes, b.matchCodes, 25), 0);
    // A size mismatch has already been reported above. Comparing anyway would read past the
    // shorter buffer.
    if (a.featBufSize > 0 && a.featBufSize == b.featBufSize) {
        EXPECT_EQ(std::memcmp(a.pTemplateFeature, b.pTemplateFeature, static_cast<size_t>(a.featBufSize)), 0);
    }
    if (a.binBufSize == b.binBufSize) {
        EXPECT_EQ(std::memcmp(a.templateBinDiscr, b.templateBinDiscr, static_cast<size_t>(a.binBufSize)), 0);
    }
    if (a.maskBufSize == b.maskBufSize) {
        EXPECT_EQ(std::memcmp(a.templatePixValid, b.templatePixValid, static_cast<size_t>(a.maskBufSize)), 0);
    }
}

// Empty means allocated but cleared: a null slot gives false. `id` indexes the table unchecked, so
// it must be a valid slot number.
inline bool SlotEmpty(uint16_t id) {
    const ST_ZorvaEnrollTemplate* s = gEnrolledTemplate[id];
    if (s == nullptr || s->currentSubtemplatesNum != 0 || s->validFlg != 0 || s->structSize != 0) return false;
    for (const auto& sub : s->subtemplates) {
        if (sub.pTemplateFeature != nullptr || sub.featBufSize != 0 || sub.nFeatureNum[0] != 0) return false;
        // The mask buffer stays allocated in an empty slot, so its bytes are checked for zero
        // instead of its pointer for null.
        for (int i = 0; i < sub.maskBufSize; ++i)
            if (sub.templatePixValid[i] != 0) return false;
    }
    return true;
}

// Gives each test a freshly reset and initialised state. If initialisation fails, the ASSERT in
// SetUp keeps the test body from running, while TearDown still runs and undoes the steps in
// reverse order.
class AlgStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ASSERT_EQ(ZvInitAlgorithm(), 0);
    }
    void TearDown() override {
        ZvDeinitAlgorithm();
        ZvResetSharedState();
    }
};

}  // namespace zvtest
