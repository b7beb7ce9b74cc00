// The capture gates in front of the fake-finger check, as the measuring
// tool runs them: refusals come from the gate that refuses, a finger
// capture passes, and a change of sensor size sets the engine up again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate.h"
#include "support/pgm.h"

namespace {

const std::string kDir = std::string(ZV_TEST_FIXTURES) + "/nn/";

struct Capture {
    int rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

Capture Fixture(const std::string& name) {
    Capture c;
    // ASSERT_TRUE needs a void function, so a failed read is recorded with the file name and the
    // caller still goes on with whatever the Capture holds.
    EXPECT_TRUE(ZvTestReadPgm(kDir + name, &c.rows, &c.cols, &c.px)) << name;
    return c;
}

// Plain == with no tolerance: two judgements agree only when all six fields are equal, so even a
// small drift in quality or area fails the test.
bool Same(const zvgate::Judgement& a, const zvgate::Judgement& b) {
    return a.verdict == b.verdict && a.quality == b.quality && a.area == b.area && a.cond == b.cond &&
           a.libQuality == b.libQuality && a.libArea == b.libArea;
}

TEST(LiveGate, FingerCapturesPassAndEmptyOnesAreRefusedOnAccepting) {
    zvgate::Gates gates;
    for (int i = 0; i < 6; ++i) {
        const Capture c = Fixture("finger_196x40_" + std::to_string(i) + ".pgm");
        const zvgate::Judgement j = gates.Judge(c.px.data(), c.cols, c.rows);
        EXPECT_EQ(j.verdict, zvgate::kPassed) << i << ": quality " << j.quality << ", area " << j.area;
        EXPECT_GT(j.libQuality, 0) << i;
    }
    // 40 x 196 = 7840 pixels of the one value 200: no contrast at all, but a size the engine
    // rates, so the refusal has to come from quality and not from the size.
    const std::vector<uint8_t> flat(40 * 196, 200);
    EXPECT_EQ(gates.Judge(flat.data(), 40, 196).verdict, zvgate::kEngineQuality);
}

TEST(LiveGate, AnotherSensorSizeSetsTheEngineUpAgain) {
    const Capture wide = Fixture("finger_196x40_0.pgm");
    const Capture square = Fixture("finger_80x64_0.pgm");
    zvgate::Gates gates;
    const zvgate::Judgement first = gates.Judge(wide.px.data(), wide.cols, wide.rows);
    const zvgate::Judgement other = gates.Judge(square.px.data(), square.cols, square.rows);
    EXPECT_NE(other.verdict, zvgate::kNotRated);
    const zvgate::Judgement again = gates.Judge(wide.px.data(), wide.cols, wide.rows);
    EXPECT_TRUE(Same(first, again));
    // Gates that never saw the wide capture must judge the square one alike; a value left over
    // from the first size would show as a difference.
    zvgate::Gates fresh;
    EXPECT_TRUE(Same(fresh.Judge(square.px.data(), square.cols, square.rows), other));
}

TEST(LiveGate, SizesTheEngineCannotHoldAreNotRated) {
    // 12000 pixels cover both 300 x 40 and 40 x 4, so it is the sizes that are refused; the null
    // case uses 40 x 196, a size rated above.
    const std::vector<uint8_t> px(300 * 40, 100);
    zvgate::Gates gates;
    EXPECT_EQ(gates.Judge(px.data(), 300, 40).verdict, zvgate::kNotRated);
    EXPECT_EQ(gates.Judge(px.data(), 40, 4).verdict, zvgate::kNotRated);
    EXPECT_EQ(gates.Judge(nullptr, 40, 196).verdict, zvgate::kNotRated);
}

}  // namespace
