// A scripted stand-in for the pairwise matcher. The executable is linked
// with --wrap for the verifier and its helpers, so the enrolment,
// identification, tips, overlap and update code under test sees the scores
// and transforms a test decides.
//
// Default rule: sub-templates carry a synthetic finger tag and the offset of
// their window on that finger (see Tag). Two windows of the same finger
// match by translation; the score grows with their overlap. Tests override
// single pairs with Script.
#pragma once

#include <cstdint>
#include <functional>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

namespace zvtest {

struct FakeResult {
    uint16_t score = 0;
    ST_HMatrix H{};
    uint32_t inliers = 0;
    int32_t overlapSize = 9000;
};

// Finger tag (0 = matches nothing) and window offset of a sub-template.
void Tag(ST_SubTemplate* t, uint8_t finger, int8_t dx, int8_t dy);
// Called first for every verification; true means "use *out".
using ScriptFn = std::function<bool(const ST_SubTemplate* sample, const ST_SubTemplate* tpl, FakeResult* out)>;
void Script(ScriptFn fn);
void ResetFake();
int32_t VerifyCalls();

ST_HMatrix Translation(float dx, float dy, float angle = 0.0f);
// A sub-template of the current geometry: all mask bits valid, 4 features.
ST_SubTemplate* MakeSub(uint8_t finger, int8_t dx, int8_t dy);

}  // namespace zvtest
