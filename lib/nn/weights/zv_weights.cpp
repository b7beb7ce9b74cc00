// Binds the generated weight fragments to the table symbols. The fragments
// are plain lists of float literals; array sizes are taken from them (never
// declared here) so that a short or long fragment shows up in the counts
// instead of being silently zero-padded or truncated.
#include "nn/weights/zv_weights.h"

#include <iterator>

namespace {

// Counted separately so that each version of A can be checked on its own.
constexpr float kNonFinger120x40AV0[] = {
#include "nn/weights/nonfinger_120x40a_v0.inc"
};
constexpr float kNonFinger120x40AV1[] = {
#include "nn/weights/nonfinger_120x40a_v1.inc"
};

}  // namespace

extern "C" {

alignas(16) const float gZvNonFingerNet120x40AWeights[] = {
#include "nn/weights/nonfinger_120x40a_v0.inc"
#include "nn/weights/nonfinger_120x40a_v1.inc"
};
const size_t gZvNonFingerNet120x40AV0Count = std::size(kNonFinger120x40AV0);
const size_t gZvNonFingerNet120x40AV1Count = std::size(kNonFinger120x40AV1);

alignas(16) const float gZvNonFingerNet120x40BWeights[] = {
#include "nn/weights/nonfinger_120x40b.inc"
};
const size_t gZvNonFingerNet120x40BCount = std::size(gZvNonFingerNet120x40BWeights);

alignas(16) const float gZvNonFingerNet40x40Weights[] = {
#include "nn/weights/nonfinger_40x40.inc"
};
const size_t gZvNonFingerNet40x40Count = std::size(gZvNonFingerNet40x40Weights);

alignas(16) const float gZvFakeFingerNet160x40Weights[] = {
#include "nn/weights/fakefinger_160x40.inc"
};
const size_t gZvFakeFingerNet160x40Count = std::size(gZvFakeFingerNet160x40Weights);

alignas(16) const float gZvFakeFingerNet80x64Weights[] = {
#include "nn/weights/fakefinger_80x64.inc"
};
const size_t gZvFakeFingerNet80x64Count = std::size(gZvFakeFingerNet80x64Weights);

alignas(16) const float gZvFakeFingerPairNet160x40Weights[] = {
#include "nn/weights/fakefinger_pair_160x40.inc"
};
const size_t gZvFakeFingerPairNet160x40Count = std::size(gZvFakeFingerPairNet160x40Weights);

}  // extern "C"
