// Reject-rule classifier of the pairwise verification: rows of six bounds
// on the features of a match; a row that holds completely refuses it.
#pragma once

#include <cstdint>

#include "core/zv_state.h"

extern "C" {

enum : int32_t {
    ZV_CLASSIFIER_FEATURES = 20,  // slots of the feature vector
    ZV_REJECT_COLUMNS = 6,
    ZV_REJECT_RESULT = -11,
};

// Feature slots the rows test (column 0..5) and their signs: a row holds
// when sign x (bound - feature) >= 0 in every column, i.e. ransacScore <= c0,
// diffRegionSize >= c1, recallShare <= c2, overlapPercent <= c3,
// rationPercent <= c4 and finalScore <= c5.
extern const int32_t gRejectRuleSlots[ZV_REJECT_COLUMNS];
extern const int32_t gRejectRuleSigns[ZV_REJECT_COLUMNS];

typedef struct ST_RejectTable {
    const int32_t (*rows)[ZV_REJECT_COLUMNS];
    int32_t rowCount;
} ST_RejectTable;

// Tables by chip: A chip 9, B chip 10, C chip 11, D chip 8 in algorithm
// mode 2, E chip 8 in mode 1. Rows ordered by c0.
extern const ST_RejectTable gRejectTableA;
extern const ST_RejectTable gRejectTableB;
extern const ST_RejectTable gRejectTableC;
extern const ST_RejectTable gRejectTableD;
extern const ST_RejectTable gRejectTableE;

// Sets *result to -11 when some row holds; leaves it otherwise, and when
// rowCount <= 0 or an argument is missing. A slot outside the feature
// vector never holds. The two unnamed values are not read.
void ZvClassifierRowTest(int32_t rowCount, int32_t unused1, const int32_t (*rows)[ZV_REJECT_COLUMNS],
                         const int32_t* slotRow, const int32_t* signRow, const int32_t* features,
                         int32_t unused2, int32_t* result);

// Fills slots 8..15, 17 and 19 of a feature vector (ZV_CLASSIFIER_FEATURES
// entries) from a match-information record; returns its recallEn byte
// (0 and nothing written for NULL).
uint8_t ZvClassifierFeatures(const ST_ZorvaMachInfo* info, int32_t* features);

}  // extern "C"
