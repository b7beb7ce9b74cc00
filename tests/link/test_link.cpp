// Links every library of the project at once and includes every header, so
// a clash between layers shows here before a program runs into it.
#include <gtest/gtest.h>

#include "zv_all_headers.h"

namespace {

class WholeProject : public ::testing::Test {
protected:
    void TearDown() override {
        ZvDeinitAlgorithm();
        ZvReleaseNetModels(0, 0, 0);
        ZvResetSharedState();
    }
};

bool AnyNetworkBuilt() {
    return gZvNonFingerNet120x40A.built || gZvNonFingerNet120x40B.built || gZvNonFingerNet40x40.built ||
           gZvFakeFingerNet160x40.built || gZvFakeFingerNet80x64.built || gZvFakeFingerPairNet160x40.built;
}

// The algorithm's teardown releases, through the network layer's own
// teardown, what the settings in force built.
TEST_F(WholeProject, AlgorithmTeardownReleasesTheNetworksOfTheSettings) {
    struct Case {
        uint8_t fakeMode;
        uint8_t nonFingerVer;
        uint8_t chipCode;
    };
    for (const Case c : {Case{2, 1, 9}, Case{2, 1, 3}, Case{1, 1, 10}, Case{1, 0, 2}}) {
        gSensorInfor.fakeDetectMode = c.fakeMode;
        gSensorInfor.nonFingerDetectVer = c.nonFingerVer;
        gChipCode = c.chipCode;
        const int32_t wide = (c.chipCode == 9 || c.chipCode == 10) ? 1 : 0;
        ASSERT_EQ(ZvInitAlgorithm(), 0);
        ASSERT_EQ(ZvBuildNetModels(c.fakeMode, c.nonFingerVer, 0, wide), 0);
        ASSERT_TRUE(AnyNetworkBuilt());
        EXPECT_EQ(ZvDeinitAlgorithm(), 0);
        EXPECT_FALSE(AnyNetworkBuilt()) << int(c.fakeMode) << " " << int(c.nonFingerVer) << " " << int(c.chipCode);
        EXPECT_EQ(ZvDeinitAlgorithm(), 0);  // twice is harmless
    }
}

}  // namespace
