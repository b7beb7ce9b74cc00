// Steps shared by the by-image enrolment, identification and harness
// entries: taking a capture into the working buffers and rating it.
#pragma once

#include <cstdint>

#include "quality/zv_quality.h"
#include "templates/store/zv_subtemplate.h"

struct ZvCaptureRating {
    FpSensorImageInfo info;  // every byte 255 until rated
    int32_t result;          // < 0 when no rating could be had
    bool hookIgnored;        // a host rating was offered and did not count
    uint8_t hookBytes[4];    // quality, area, cond, contrast as the host gave them
};

// Copies the capture into g_fpImageBuf, repairs saturated pixels when
// configured and copies the result to g_fpImageBufAlg. -1 when the library
// buffers cannot take a capture of the sensor size (not initialised, or a
// geometry in disagreement), -2 when the repair failed, else 0.
int32_t ZvApiTakeCapture(const uint8_t* image, bool repair);

// Rates g_fpImageBuf: the host's rating when registered (and `useHook`) and
// it counts (answer 0 or more, no byte 255, quality, area and cond at most
// 100; a rating above 100 is logged), else the library's own measure over
// the bytes the host left.
void ZvApiRateCapture(bool useHook, ZvCaptureRating* r);

// A new initialised sub-template, or NULL; release with ZvApiReleaseTemplate.
ST_SubTemplate* ZvApiNewTemplate(void);
// The same for a flow or entry point `name`: without one it says so
// ("template_cur = NULL", result -1) and answers NULL.
ST_SubTemplate* ZvApiNamedTemplate(const char* name);
void ZvApiReleaseTemplate(ST_SubTemplate** t);
// A new sub-template in place of *t (the old one released first); false
// when none can be had (*t is then NULL).
bool ZvApiRenewTemplate(ST_SubTemplate** t);

// Keeps the capture in the finger's image store for the pair fake-finger
// check: slot `slot` of finger `fingerId`, only when both are inside the
// store and the capture fits a slot. False when it was not kept.
bool ZvApiStoreCapture(uint32_t fingerId, uint32_t slot);
// After a successful enrolment with the pair fake-finger check configured
// (fakeDetectMode 1): appends g_fpImageBuf to the finger's image store. A
// capture that cannot be kept (store full, finger outside 0..4, capture
// larger than a slot) is skipped with a warning.
void ZvApiKeepEnrolCapture(uint16_t fingerId, const char* name);

// Pair fake-finger check of a match against finger `fid`: the capture in
// g_fpImageBuf against the finger's stored enrolment capture that the last
// verification matched (gVerifyTemplateId, under gVerifyHMatrix). Consumes
// the matched and update template ids (both 255 afterwards). Fails closed:
// 1 (fake) unless the network says live, also when no stored capture can be
// had (finger or index outside the store, a capture larger than a slot) or
// memory is short. Both identification roads use it.
int32_t ZvApiPairFakeCheck(int16_t fid, const char* name);
