#include <gtest/gtest.h>

#include <cstring>

#include "support/alloc_fault.h"
#include "templates/store/zv_work_blocks.h"
#include "toolkit/zv_image.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Inside a scope a site's block is taken from the allocator once and comes
// back cleared (or as left, for a site that writes it whole); a larger
// request replaces it; a nested use gets its own block. Outside a scope
// every take is the allocator's.
TEST(KeptWork, ScopeReusesOneBlockPerSite) {
    ZvKeptSite site;
    zvtest::ResetAllocCount();
    {
        const ZvKeepWork keep;
        auto* a = ZvTakeKeptBlock<uint8_t>(&site, 64);
        ASSERT_NE(a, nullptr);
        std::memset(a, 0x5A, 64);
        ZvGiveKept(&site, a);
        auto* b = ZvTakeKeptBlock<uint8_t>(&site, 48);
        EXPECT_EQ(b, a);
        EXPECT_TRUE(AllZero(b, 48));
        std::memset(b, 0x33, 48);
        ZvGiveKept(&site, b);
        auto* c = ZvTakeKeptBlock<uint8_t>(&site, 48, false);
        EXPECT_EQ(c, a);
        EXPECT_EQ(c[47], 0x33);
        // Nested: the site's block is out, so the allocator serves.
        auto* nested = ZvTakeKeptBlock<uint8_t>(&site, 16);
        ASSERT_NE(nested, nullptr);
        EXPECT_NE(nested, c);
        ZvGiveKept(&site, nested);
        ZvGiveKept(&site, c);
        EXPECT_EQ(zvtest::AllocCount(), 2);
        {
            const ZvKeepWork inner;  // nested scopes keep the outer one's blocks
        }
        auto* big = ZvTakeKeptBlock<uint8_t>(&site, 4096);
        ASSERT_NE(big, nullptr);
        EXPECT_TRUE(AllZero(big, 4096));
        ZvGiveKept(&site, big);
        EXPECT_EQ(zvtest::AllocCount(), 3);
    }
    // The scope's end gave the block back (the leak check sees it); a take
    // now is the allocator's and must be freed by the taker.
    zvtest::ResetAllocCount();
    auto* after = ZvTakeKeptBlock<uint8_t>(&site, 8);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(zvtest::AllocCount(), 1);
    ZvGiveKept(&site, after);
    EXPECT_EQ(site.block, nullptr);
}

// A kept block that cannot be had fails its take, first or grown, inside a
// scope as outside; the next take tries the allocator again.
TEST(KeptWork, FailedTakesAreFailures) {
    ZvKeptSite site;
    const ZvKeepWork keep;
    {
        const zvtest::AllocFault fail(0);
        EXPECT_EQ(ZvTakeKeptBlock<uint32_t>(&site, 10), nullptr);
    }
    auto* a = ZvTakeKeptBlock<uint32_t>(&site, 10);
    ASSERT_NE(a, nullptr);
    ZvGiveKept(&site, a);
    {
        const zvtest::AllocFault fail(0);
        EXPECT_EQ(ZvTakeKeptBlock<uint32_t>(&site, 1000), nullptr);
        // The smaller block went back to the allocator with the failed grow.
        EXPECT_EQ(site.block, nullptr);
    }
    auto* b = ZvTakeKeptBlock<uint32_t>(&site, 10);
    ASSERT_NE(b, nullptr);
    ZvGiveKept(&site, b);
    EXPECT_EQ(ZvTakeKeptBlock<uint64_t>(&site, SIZE_MAX / 4), nullptr);
}

}  // namespace
