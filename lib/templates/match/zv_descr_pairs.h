// Best descriptor partners: for every sample feature of one group, the best
// agreement over a template group, the first template feature reaching it
// and the best agreement of the other template features.
//
// Agreement is 256 minus the Hamming distance of two 256-bit descriptors.
// The template features are walked in order for every sample feature at
// once (one sample feature per vector lane), so a lane keeps exactly the
// sequence of comparisons of the one-feature loop; the bits are counted by
// the widest means the processor has (a per-lane bit count, byte tables in
// the lanes, or shifts and masks), chosen at run time.
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"

namespace zvm {

// Largest feature group (the group counts are bytes).
constexpr int32_t kMaxGroupFeatures = 255;

struct Partners {
    int32_t q[kMaxGroupFeatures + 1];     // best agreement, 0..256
    int32_t r[kMaxGroupFeatures + 1];     // best of the others; q when nt == 1
    int32_t best[kMaxGroupFeatures + 1];  // index into the template group
};

// ns, nt in 1..kMaxGroupFeatures.
void BestPartners(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, Partners* out);

}  // namespace zvm
