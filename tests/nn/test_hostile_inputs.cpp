// Hostile sizes found by fuzzing the network inputs: each case is the
// smallest input that showed the fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nn/zv_nn_input_alt.h"

namespace {

TEST(HostileNnInput, PairWindowsRefuseNegativeOutputSides) {
    const int32_t R = 40, C = 2;
    std::vector<float> first(R * C, 100.0f), second(R * C, 100.0f);
    ST_HMatrix id{};
    id.m[0] = id.m[4] = id.m[8] = 1.0f;
    struct Sides { int32_t rows, cols; };
    for (const Sides s : {Sides{INT32_MIN, -2}, Sides{-2, INT32_MIN}, Sides{-1, -80}, Sides{0, 80}}) {
        // Exact-size outputs of one value: any write lands outside them.
        std::vector<float> out1(1, 7.0f), out2(1, 7.0f);
        EXPECT_EQ(ZvPrepareFakeFingerPairWindows(first.data(), second.data(), nullptr, nullptr, out1.data(),
                                                 out2.data(), &id, R, C, s.rows, s.cols),
                  -1);
        EXPECT_EQ(out1[0], 7.0f);
        EXPECT_EQ(out2[0], 7.0f);
    }
}

}  // namespace
