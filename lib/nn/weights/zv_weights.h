// Weight tables of the six networks.
//
// Every table is one flat, read-only float array holding the network's
// parameter arrays back to back in layer order (README.md beside this file
// lists every array with its offset and size). The data come from generated
// fragments (*.inc) in this folder, one per network and version; the builders
// point their layer records straight into these arrays and copy nothing.
//
// The counts are exported beside the data so that the builders refuse, and
// the layout tests flag, a fragment of the wrong size.
#pragma once

#include <cstddef>
#include <cstdint>

// Floats of one table (one version) of each network.
inline constexpr size_t kZvNnBodyFloats = 11856;          // shared body, 77 arrays
inline constexpr size_t kZvNonFinger120x40Front = 92;     // conv1 [4][1][5][3], conv2 [8][4]
inline constexpr size_t kZvNonFinger40x40Front = 72;      // conv [8][1][3][3]
inline constexpr size_t kZvFakeFinger160x40Front = 156;   // conv1 [4][1][5][3], conv2 [8][4][3][1]
inline constexpr size_t kZvFakeFinger80x64Front = 756;    // convA [4][1][3][3], convB [4][4][5][3], convC [8][4][5][3]
inline constexpr size_t kZvNonFinger120x40Floats = kZvNonFinger120x40Front + kZvNnBodyFloats;  // 11,948
inline constexpr size_t kZvNonFinger40x40Floats = kZvNonFinger40x40Front + kZvNnBodyFloats;    // 11,928
inline constexpr size_t kZvFakeFinger160x40Floats = kZvFakeFinger160x40Front + kZvNnBodyFloats; // 12,012
inline constexpr size_t kZvFakeFinger80x64Floats = kZvFakeFinger80x64Front + kZvNnBodyFloats;   // 12,612
inline constexpr size_t kZvFakeFingerPairBranchFloats = 1284;
inline constexpr size_t kZvFakeFingerPairHeadFloats = 181402;
inline constexpr size_t kZvFakeFingerPairFloats = kZvFakeFingerPairBranchFloats + kZvFakeFingerPairHeadFloats;  // 182,686

extern "C" {

// Non-finger network A on 120x40: version 0 then version 1, back to back with
// no gap (version 1 starts kZvNonFinger120x40Floats floats after version 0).
extern const float gZvNonFingerNet120x40AWeights[];
extern const size_t gZvNonFingerNet120x40AV0Count;  // floats of version 0's fragment
extern const size_t gZvNonFingerNet120x40AV1Count;  // floats of version 1's fragment

extern const float gZvNonFingerNet120x40BWeights[];
extern const size_t gZvNonFingerNet120x40BCount;

extern const float gZvNonFingerNet40x40Weights[];
extern const size_t gZvNonFingerNet40x40Count;

extern const float gZvFakeFingerNet160x40Weights[];
extern const size_t gZvFakeFingerNet160x40Count;

extern const float gZvFakeFingerNet80x64Weights[];
extern const size_t gZvFakeFingerNet80x64Count;

extern const float gZvFakeFingerPairNet160x40Weights[];
extern const size_t gZvFakeFingerPairNet160x40Count;

}  // extern "C"
