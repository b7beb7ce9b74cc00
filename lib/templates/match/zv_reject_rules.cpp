/*
 * Can refuse a match during pairwise verification. RejectRuleStage first derives extra measures
 * from the two bitmaps, the features and the transform and stores them in gZorvaMachInfo. It then
 * copies that record into a feature vector, so the record must be filled first, picks a rule table
 * by chip and algorithm mode, and tests the rows one by one. A row that holds lowers the score
 * c->m to at most 1, unless the exemption for long, thin overlaps applies.
 */
#include "templates/match/zv_reject_rules.h"

#include <cstddef>

#include "core/zv_log.h"
#include "quality/zv_bitdiff.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_verify_stages.h"

extern "C" {

const int32_t gRejectRuleSlots[ZV_REJECT_COLUMNS] = {15, 10, 11, 12, 13, 17};
const int32_t gRejectRuleSigns[ZV_REJECT_COLUMNS] = {1, -1, 1, 1, 1, 1};

}  // extern "C"

namespace {

bool RowHolds(const int32_t* row, const int32_t* slots, const int32_t* signs, const int32_t* f) {
    for (int32_t k = 0; k < ZV_REJECT_COLUMNS; ++k) {
        if (slots[k] < 0 || slots[k] >= ZV_CLASSIFIER_FEATURES) return false;
        // The difference is taken in 64 bits so that extreme bounds cannot overflow. With a bound
        // of 40, sign 1 accepts features up to 40 and sign -1 accepts 40 and above.
        const int64_t d = static_cast<int64_t>(row[k]) - f[slots[k]];
        if (static_cast<int64_t>(signs[k]) * d < 0) return false;
    }
    return true;
}

const ST_RejectTable* TableFor(uint16_t chip, uint8_t mode) {
    switch (chip) {
        case 9:
            return &gRejectTableA;
        case 10:
            return &gRejectTableB;
        case 11:
            return &gRejectTableC;
        case 8:
            // Chip 8 in another mode has no table; the caller then skips the row test and the
            // result stays 0.
            return mode == 2 ? &gRejectTableD : mode == 1 ? &gRejectTableE : nullptr;
        default:
            return nullptr;
    }
}

// Quality gate of the rows: good captures, or little overlap.
bool RowsApply(uint16_t chip, uint8_t qa, uint8_t qb, int32_t overlapPercent) {
    // With qualities 55 and 70 the pair is not good on both sides, but the lower one exceeds 50,
    // so chips 9 to 11 test the rows up to an overlap of 25 while chip 8 stops at 19.
    const bool bothGood = qa > 60 && qb > 60;
    const uint8_t lower = qa < qb ? qa : qb;
    if (chip == 9 || chip == 10 || chip == 11)
        return bothGood || overlapPercent < 20 || (lower > 50 && overlapPercent < 26);
    if (chip == 8) return bothGood || overlapPercent < 20;
    return false;
}

}  // namespace

extern "C" {

void ZvClassifierRowTest(int32_t rowCount, int32_t /*unused1*/, const int32_t (*rows)[ZV_REJECT_COLUMNS],
                         const int32_t* slotRow, const int32_t* signRow, const int32_t* features,
                         int32_t /*unused2*/, int32_t* result) {
    if (rowCount <= 0 || rows == nullptr || slotRow == nullptr || signRow == nullptr || features == nullptr ||
        result == nullptr)
        return;
    for (int32_t r = 0; r < rowCount; ++r)
        if (RowHolds(rows[r], slotRow, signRow, features)) {
            *result = ZV_REJECT_RESULT;
            return;
        }
}

// Slots 0 to 7, 16 and 18 are left as they were, so the caller has to initialise them.
uint8_t ZvClassifierFeatures(const ST_ZorvaMachInfo* info, int32_t* features) {
    if (info == nullptr || features == nullptr) return 0;
    features[8] = info->quality;
    features[9] = info->tplQuality;
    features[10] = info->diffRegionSize;
    features[11] = info->recallShare;
    features[12] = info->overlapPercent;
    features[13] = info->rationPercent;
    features[14] = info->overlapRowSpan;
    features[15] = info->ransacScore;
    features[17] = info->finalScore;
    features[19] = info->recallEn;
    return info->recallEn;
}

}  // extern "C"

namespace zvm {

void RejectRuleStage(VerifyContext* c) {
    if (gSensorInfor.classifierOn != 1 || !StageRecordsSummary(gAlgStage)) return;
    ST_ZorvaMachInfo& info = gZorvaMachInfo;
    // Scores below the threshold and matches with a ransacScore of 15 or more skip the rules, and
    // the result is cleared so that no earlier verdict remains.
    if (c->m < ZvFarLevelScoreThr(gSensorInfor.farLevel) || info.ransacScore >= 15) {
        info.classifierResult = 0;
        return;
    }
    ZvCostTimer timer;
    ZvCostBegin(&timer);
    // Without usable bitmaps or transform the stage gives no verdict, as
    // when the region labelling fails.
    if (!BitmapsCover(c->sample, c->rows, c->cols) || !BitmapsCover(c->tpl, c->rows, c->cols) ||
        !HMatrixUsable(c->H))
        return;
    ZvUnpackBits(c->tpl->templateBinDiscr, c->rows, c->cols, c->images[0]);
    ZvUnpackBits(c->sample->templateBinDiscr, c->rows, c->cols, c->images[1]);
    ZvUnpackBits(c->tpl->templatePixValid, c->rows, c->cols, c->images[2]);
    ZvUnpackBits(c->sample->templatePixValid, c->rows, c->cols, c->images[3]);
    uint16_t diff = 0, span = 0;
    if (ZvBinImgDiffRegions(c->images[0], c->images[1], c->images[2], c->images[3], c->H, c->rows, c->cols, &diff,
                            &span) != 0)
        return;
    info.diffRegionSize = diff;
    info.overlapRowSpan = span;
    uint8_t share = 0;
    info.recallCount = ZvFeatureRecall(c->tpl->templateBinDiscr, c->sample->templateBinDiscr, nullptr, nullptr,
                                       c->sample, c->tpl, c->H, &share, static_cast<uint16_t>(c->rows),
                                       static_cast<uint16_t>(c->cols));
    info.recallShare = share;
    // The added 1 avoids a division by zero: score 12 at 39 percent overlap gives 1200 / 40 = 30.
    info.ransacPerOverlap = info.ransacScore * 100 / (info.overlapPercent + 1);
    // Mean width of the overlap per row of its span; a size of 1800 over 100 rows gives 18, which
    // is just too wide for the exemption below.
    info.overlapRowWidth = span != 0 ? static_cast<uint8_t>(info.overlapSize / span) : 0;

    int32_t features[ZV_CLASSIFIER_FEATURES] = {};
    ZvClassifierFeatures(&info, features);
    // ZvClassifierRowTest writes only on a hit, so 0 has to stand here beforehand.
    int32_t result = 0;
    const ST_RejectTable* table = TableFor(gChipCode, gSensorInfor.algoMode);
    if (table != nullptr &&
        RowsApply(gChipCode, c->sample->templateQuality, c->tpl->templateQuality, info.overlapPercent))
        ZvClassifierRowTest(table->rowCount, 0, table->rows, gRejectRuleSlots, gRejectRuleSigns, features, 0,
                            &result);
    // A long, thin overlap with good agreement escapes on chips 9 and 10.
    if (result == ZV_REJECT_RESULT && (gChipCode == 9 || gChipCode == 10) && info.rationPercent > 80 &&
        span > 90 && info.overlapRowWidth < 18 && info.overlapPercent >= 20)
        result = 0;
    ZV_LIB_COST_END(&timer, "%s...classifierOn cost time = %d ms\n", kVerifyName);
    info.classifierResult = result;
    // A score of 0 or 1 is left alone, so a refusal never raises a score.
    if (result < 0 && c->m > 1) c->m = 1;
}

}  // namespace zvm
