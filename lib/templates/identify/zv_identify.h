// Identification of one probe sub-template over the five enrolled fingers:
// a walk in learned priority order with reverse matches, the optional
// cross-template check and the optional merge of weak partial matches. The
// outcome goes to the caller and to the process-wide outcome records.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

enum : int32_t { ZV_VERIFY_NO_MATCH = 65535 };

// 0 matched (*matchFingerId the finger), 65535 no match, -1 a NULL argument.
// *updateFlag 1 when the match may feed the template update. *H receives the
// transform of the best (or provisional) candidate, else stays as it was.
int32_t ZvVerifyByTemplate(ST_SubTemplate* probe, int16_t* matchFingerId, int16_t* updateFlag, ST_HMatrix* H,
                           uint8_t verifyQuicklyEn);
// Score of the probe against one enrolled sub-template; 0 for a bad argument,
// an invalid finger or an index outside the finger's count.
uint16_t ZvVerifySubTemplate(ST_SubTemplate* probe, int16_t subIndex, int16_t fingerId, ST_HMatrix* H, uint8_t recallEn,
                             uint8_t verifyQuicklyEn);

}  // extern "C"
