// Small checks shared by the pairwise matcher's stages. Internal to
// lib/templates.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/zv_geometry.h"
#include "core/zv_state.h"
#include "templates/store/zv_subtemplate.h"

namespace zvm {

// Stages on which the matcher records its figures: 1, 2, 4, 5 record the
// summary, 2, 4, 5 (identification) the details too.
inline bool StageRecordsSummary(uint32_t s) { return s == 1 || s == 2 || s == 4 || s == 5; }
inline bool StageRecordsDetails(uint32_t s) { return s == 2 || s == 4 || s == 5; }

// Bounds of a sub-template's two feature groups (maxima, then minima).
struct FeatureGroups {
    int32_t start[2];
    int32_t count[2];
    int32_t groups;  // featureTypeNum, at most 2
    int32_t total;   // features of both groups
};

// False when the record has no feature array or its counts do not fit the
// buffer it declares ((N0 + N1) x 44 bytes): such a record has no usable features.
inline bool FeatureGroupsOf(const ST_SubTemplate* t, FeatureGroups* g) {
    if (t == nullptr || t->pTemplateFeature == nullptr) return false;
    const int32_t n0 = t->nFeatureNum[0], n1 = t->nFeatureNum[1];
    if (static_cast<int64_t>(n0 + n1) * ZV_FEATURE_SIZE > t->featBufSize) return false;
    g->start[0] = 0;
    g->count[0] = n0;
    g->start[1] = n0;
    g->count[1] = n1;
    g->groups = t->featureTypeNum < 2 ? t->featureTypeNum : 2;
    g->total = n0 + n1;
    return true;
}

// A transform the pixel routines may map through: finite elements and
// translations within a range where every mapped sensor coordinate fits an
// int32. Anything else counts as no overlap.
inline bool HMatrixUsable(const ST_HMatrix* H) {
    if (H == nullptr) return false;
    for (int32_t k = 0; k < 10; ++k)
        if (!std::isfinite(H->m[k])) return false;
    if (!(std::fabs(H->m[0]) <= 2.0f && std::fabs(H->m[1]) <= 2.0f && std::fabs(H->m[3]) <= 2.0f &&
          std::fabs(H->m[4]) <= 2.0f))
        return false;
    return std::fabs(H->m[2]) < 1.0e6f && std::fabs(H->m[5]) < 1.0e6f;
}

// The bitmap and mask of a sub-template cover a rows x cols frame.
inline bool BitmapsCover(const ST_SubTemplate* t, int32_t rows, int32_t cols) {
    if (t == nullptr || t->templateBinDiscr == nullptr || t->templatePixValid == nullptr) return false;
    const int64_t bits = static_cast<int64_t>(rows) * cols;
    return static_cast<int64_t>(t->binBufSize) * 8 >= bits && static_cast<int64_t>(t->maskBufSize) * 8 >= bits;
}

}  // namespace zvm
