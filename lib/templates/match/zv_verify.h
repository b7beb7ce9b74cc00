// Pairwise verification: how well one probe sub-template (the sample)
// matches one enrolled sub-template (the template), as a score and the rigid
// transform from sample to template coordinates.
//
// Stages: descriptor agreement of features of the same type, duplicate
// voiding and orientation-difference bins, a consensus fit per window of two
// adjacent bins, the acceptance checks (bitmap agreement, foreign body,
// score adjustment, weak-score rule, feature recall, chip rule) and the
// reject-rule classifier. The figures of the match go to gZorvaMachInfo on
// the stages gAlgStage names, weak matches to gMultiAreaMatchList.
//
// Deliberate rules: a sub-template whose counts overrun its feature buffer has
// no features (score 0); bitmaps are compared only for equal binWordNum and
// only when they cover the frame; a transform with non-finite or out-of-range
// elements is never mapped through (no overlap, no classifier verdict); a
// failed agreement count is no agreement; the foreign-body grid rule is inside
// x 10 > all x 9 in integers. Tests build sub-templates from synthetic fingers
// (tests/templates/synth_finger.h); benchmark bench/bench_verify.cpp.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// Returns the score; 0 for a missing sample, H or feature array (or counts
// that do not fit the feature buffer) and for failed work memory. H is
// written only when some window yields a consensus; otherwise the caller's
// contents stay (and the later stages run on them). recallEn 1 permits the
// recall stage and softens some bitmap penalties. verifyQuicklyEn is not read.
uint16_t ZvVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tpl, ST_HMatrix* H,
                             uint8_t recallEn, uint8_t verifyQuicklyEn);

}  // extern "C"
