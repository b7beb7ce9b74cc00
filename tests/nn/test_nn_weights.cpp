// Layout checks of the compiled weight tables: a fragment of the wrong size
// (from the placeholder generator or the training export) must fail here.
#include <gtest/gtest.h>

#include "nn/weights/zv_weights.h"

namespace {

TEST(NnWeights, TableCountsMatchTheLayouts) {
    struct Case {
        const char* name;
        size_t count;
        size_t expected;
    };
    const Case cases[] = {
        {"120x40 A v0", gZvNonFingerNet120x40AV0Count, 11948},
        {"120x40 A v1", gZvNonFingerNet120x40AV1Count, 11948},
        {"120x40 B", gZvNonFingerNet120x40BCount, 11948},
        {"40x40", gZvNonFingerNet40x40Count, 11928},
        {"fake 160x40", gZvFakeFingerNet160x40Count, 12012},
        {"fake 80x64", gZvFakeFingerNet80x64Count, 12612},
        {"pair", gZvFakeFingerPairNet160x40Count, 182686},
    };
    for (const Case& c : cases) EXPECT_EQ(c.count, c.expected) << c.name;
}

TEST(NnWeights, LayoutConstantsAddUp) {
    EXPECT_EQ(kZvNonFinger120x40Floats * sizeof(float), 47792u);
    EXPECT_EQ(kZvNonFinger40x40Floats, 11928u);
    EXPECT_EQ(kZvFakeFinger160x40Floats, 12012u);
    EXPECT_EQ(kZvFakeFinger80x64Floats, 12612u);
    EXPECT_EQ(kZvFakeFingerPairFloats, 182686u);
    EXPECT_EQ(kZvNnBodyFloats, 11856u);
}

TEST(NnWeights, VersionOneOfAFollowsVersionZeroWithoutGap) {
    // The two versions are one array: version 1's first value must be the
    // value just after version 0's 11,948th, whatever the values are.
    const float* v0 = gZvNonFingerNet120x40AWeights;
    const float* v1 = v0 + kZvNonFinger120x40Floats;
    EXPECT_EQ(reinterpret_cast<const char*>(v1) - reinterpret_cast<const char*>(v0), 47792);
    EXPECT_EQ(gZvNonFingerNet120x40AV0Count + gZvNonFingerNet120x40AV1Count, 2 * kZvNonFinger120x40Floats);
}

}  // namespace
