// Stages of the pairwise verification after the consensus. Internal to
// lib/templates.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "core/zv_log.h"
#include "templates/match/zv_consensus.h"
#include "templates/match/zv_match_util.h"
#include "templates/store/zv_subtemplate.h"

namespace zvm {

constexpr const char* kVerifyName = "ZvVerifyTwoTemplate";

struct VerifyContext {
    const ST_SubTemplate* sample;
    const ST_SubTemplate* tpl;
    ST_HMatrix* H;
    FeatureGroups gs;  // sample
    FeatureGroups gt;  // template
    int32_t cols;
    int32_t rows;
    uint8_t recallEn;
    uint32_t m;                // the running score
    uint16_t overLapSize[6];   // from the bitmap agreement
    uint16_t uniformSize;
    ST_MatchPair* recallPts;   // capacity gs.total + 1
    uint8_t* images[4];        // cols x rows bytes each, for the classifier
};

// Bitmap agreement, foreign body, score adjustment, weak-score rule, recall
// and chip rule. binStart: the timer started at the bins.
void AcceptanceChecks(VerifyContext* ctx, ZvCostTimer* binStart);

// The reject-rule classifier: may lower the score to 1 and records its
// features and result.
void RejectRuleStage(VerifyContext* ctx);

}  // namespace zvm
