// Cross-template check: a strongly rotated match with little overlap is
// confirmed or contradicted by the finger's other sub-templates of the same
// reference group, matched against the probe on their predicted common area.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

enum : int32_t {
    ZV_CROSS_COPY_FEATURES = 250,
    ZV_CROSS_COPY_FEATURE_BYTES = ZV_CROSS_COPY_FEATURES * ZV_FEATURE_SIZE,  // 11000
};

// 1 confirmed; -1 contradicted or bad input; 0 no evidence; -2 a working
// copy cannot be made. order: the finger's 96 priority-ordered indexes.
int32_t ZvTemplate2TemplateMatch(ST_SubTemplate* probe, ST_ZorvaEnrollTemplate* finger, const uint8_t* order,
                                 int32_t index, int32_t rows, int32_t cols, ST_CrossCheckInfo info, uint8_t mode);
// dst receives src with only the features that fall near the frame under H.
int32_t ZvInitCrossTemplate(const ST_SubTemplate* src, const ST_HMatrix* H, int32_t cols, int32_t rows,
                            ST_SubTemplate* dst);
// A sub-template of the current geometry with room for 250 features.
ST_SubTemplate* ZvSafeAllocTemplateForCopy(void);
// Set mask bits whose pixel lands within 3 pixels of the frame; -1 on NULL.
int32_t ZvCountMaskInFrame(const uint8_t* mask, int32_t cols, int32_t rows, const ST_HMatrix* H);
// Keeps in place the features that land within 5 pixels of the frame.
int32_t ZvFilterFeaturesInFrame(ST_SubTemplate* sub, int32_t cols, int32_t rows, const ST_HMatrix* H);
// Share of the frame covered by its image under Ha after the inverse of Hb.
float ZvTransformAgreementRatio(const ST_HMatrix* Ha, const ST_HMatrix* Hb, int32_t rows, int32_t cols);
ST_SubTemplate* ZvCloneSubTemplate(const ST_SubTemplate* src);

}  // extern "C"
