/*
 * Checks a storage that cuts small pieces from a chain of larger blocks. Pieces come off the top
 * block; when one does not fit, the storage moves on to a kept block or gets a new one. Clearing
 * and restoring rewind within blocks already held, while a child storage borrows blocks through
 * its parent and hands them back. Expected addresses and free counts rest on a 16-byte block
 * header and on sizes rounded up to 4.
 */
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "toolkit/zv_storage.h"

namespace {

uint8_t* Base(const ST_MemBlock* b) { return reinterpret_cast<uint8_t*>(const_cast<ST_MemBlock*>(b)); }

TEST(MemStorage, BlockSizeRounding) {
    // Zero and negative requests fall back to 8064; other sizes round up to a multiple of 4, so 1
    // becomes 4 and 100 stays.
    const struct {
        int32_t asked, got;
    } cases[] = {{0, 8064}, {-5, 8064}, {8064, 8064}, {1, 4}, {8063, 8064}, {100, 100},
                   {ZV_STORAGE_BLOCK_MAX - 1, ZV_STORAGE_BLOCK_MAX}};
    for (const auto& c : cases) {
        ST_MemStorage s;
        ASSERT_EQ(ZvInitMemStorage(&s, c.asked), 1);
        EXPECT_EQ(s.blockSize, c.got) << c.asked;
        EXPECT_EQ(s.first, nullptr);
        EXPECT_EQ(s.freeSpace, 0);
    }
    zvtest::LogCapture log;
    EXPECT_EQ(ZvInitMemStorage(nullptr, 0), 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvInitMemStorage...storage == NULL\n"));
}

TEST(MemStorage, AllocationFromBlocks) {
    ST_MemStorage* s = ZvCreateMemStorage(0);
    ASSERT_NE(s, nullptr);
    auto* p = static_cast<uint8_t*>(ZvMemStorageAlloc(s, 40));
    ASSERT_NE(s->top, nullptr);
    EXPECT_EQ(p, Base(s->top) + 16);
    // 8064 less the 16-byte header leaves 8048, and the 40 bytes just taken leave 8008.
    EXPECT_EQ(s->freeSpace, 8008);
    auto* q = static_cast<uint8_t*>(ZvMemStorageAlloc(s, 5));
    auto* r = static_cast<uint8_t*>(ZvMemStorageAlloc(s, 5));
    EXPECT_EQ(r - q, 8);

    // Too large for any block: NULL, silent, nothing changes.
    zvtest::LogCapture log;
    ST_MemBlock* top = s->top;
    const int32_t free = s->freeSpace;
    EXPECT_EQ(ZvMemStorageAlloc(s, 8049), nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(s->top, top);
    EXPECT_EQ(s->freeSpace, free);

    // 8048 bytes fill a whole (new) block.
    auto* whole = static_cast<uint8_t*>(ZvMemStorageAlloc(s, 8048));
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(s->top, top);
    EXPECT_EQ(whole, Base(s->top) + 16);
    EXPECT_EQ(s->freeSpace, 0);
    EXPECT_EQ(s->top->prev, top);
    EXPECT_EQ(top->next, s->top);

    // Clear keeps the blocks: the first piece comes back, no new block until
    // the kept ones are used up.
    ST_MemBlock* second = s->top;
    ZvClearMemStorage(s);
    EXPECT_EQ(s->top, s->first);
    EXPECT_EQ(s->freeSpace, 8048);
    EXPECT_EQ(ZvMemStorageAlloc(s, 40), p);
    EXPECT_NE(ZvMemStorageAlloc(s, 8048), nullptr);
    EXPECT_EQ(s->top, second);
    // A null next shows that the request reused the second block rather than adding a third.
    EXPECT_EQ(second->next, nullptr);

    ZvReleaseMemStorage(&s);
    EXPECT_EQ(s, nullptr);
    log.Clear();
    ZvReleaseMemStorage(&s);  // holds NULL: nothing
    EXPECT_TRUE(log.lines().empty());
    ZvReleaseMemStorage(nullptr);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvReleaseMemStorage...storage == NULL\n"));
}

TEST(MemStorage, SavedPositions) {
    ST_MemStorage* s = ZvCreateMemStorage(200);
    // Saved before the first allocation, so there is no top block to record. Restoring it later
    // rewinds to the first block, with 200 - 16 = 184 bytes free, and keeps the blocks.
    ST_MemStoragePos empty;
    ZvSaveMemStoragePos(s, &empty);
    EXPECT_EQ(empty.top, nullptr);
    void* a = ZvMemStorageAlloc(s, 100);
    ST_MemStoragePos mid;
    ZvSaveMemStoragePos(s, &mid);
    void* b = ZvMemStorageAlloc(s, 60);
    ZvMemStorageAlloc(s, 150);  // second block
    // After a and b the first block had 184 - 100 - 60 = 24 bytes left, so the 150-byte request
    // opened a second. Going back to mid restores 84 free bytes in the first, and the next 60 land
    // on b again.
    ZvRestoreMemStoragePos(s, &mid);
    EXPECT_EQ(ZvMemStorageAlloc(s, 60), b);
    ZvRestoreMemStoragePos(s, &empty);
    EXPECT_EQ(s->top, s->first);
    EXPECT_EQ(s->freeSpace, 184);
    EXPECT_EQ(ZvMemStorageAlloc(s, 100), a);

    zvtest::LogCapture log;
    ZvSaveMemStoragePos(s, nullptr);
    ZvRestoreMemStoragePos(nullptr, &mid);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSaveMemStoragePos...(storage == NULL) || (pos == NULL)\n"));
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRestoreMemStoragePos...(storage == NULL) || (pos == NULL)\n"));
    ZvReleaseMemStorage(&s);
}

TEST(MemStorage, ChildBorrowsAndReturnsBlocks) {
    ST_MemStorage* parent = ZvCreateMemStorage(0);
    ST_MemStorage* child = ZvCreateChildMemStorage(parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->blockSize, 8064);
    EXPECT_EQ(child->parent, parent);

    // Parent without blocks: the child's block leaves the parent empty.
    ASSERT_NE(ZvMemStorageAlloc(child, 8000), nullptr);
    // The first block has 8048 - 8000 = 48 bytes left, so this takes a second block.
    ASSERT_NE(ZvMemStorageAlloc(child, 8000), nullptr);
    EXPECT_EQ(parent->first, nullptr);
    EXPECT_EQ(parent->top, nullptr);
    ST_MemBlock* b1 = child->first;
    ST_MemBlock* b2 = child->top;
    ASSERT_NE(b1, b2);

    // Destroying hands them back in order; the first becomes the parent's top.
    ZvDestroyMemStorage(child);
    EXPECT_EQ(child->first, nullptr);
    EXPECT_EQ(child->freeSpace, 0);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(parent->first, b1);
    EXPECT_EQ(parent->top, b1);
    EXPECT_EQ(b1->next, b2);
    EXPECT_EQ(b2->prev, b1);
    EXPECT_EQ(parent->freeSpace, 8048);

    // Parent with blocks: a borrowed kept block is taken out of its chain.
    ASSERT_NE(ZvMemStorageAlloc(child, 10), nullptr);
    EXPECT_EQ(child->first, b2);
    EXPECT_EQ(b1->next, nullptr);
    EXPECT_EQ(parent->top, b1);

    // Returned after the parent's top; the parent reuses it before allocating.
    ZvClearMemStorage(child);  // a child clear is a destroy
    EXPECT_EQ(b1->next, b2);
    ASSERT_NE(ZvMemStorageAlloc(parent, 8000), nullptr);
    ASSERT_NE(ZvMemStorageAlloc(parent, 8000), nullptr);
    EXPECT_EQ(parent->top, b2);

    // Chain of parents ends in one allocation.
    ST_MemStorage* grandchild = ZvCreateChildMemStorage(child);
    // Neither child nor parent has a spare block, so a new one passes down to the grandchild and
    // stays in neither chain.
    ASSERT_NE(ZvMemStorageAlloc(grandchild, 8), nullptr);
    EXPECT_EQ(child->first, nullptr);
    EXPECT_EQ(parent->top, b2);
    EXPECT_EQ(b2->next, nullptr);
    ZvReleaseMemStorage(&grandchild);
    EXPECT_NE(child->first, nullptr);  // went back to its direct parent

    // The child goes first, since releasing it hands its blocks to the parent, which must still
    // exist.
    ZvReleaseMemStorage(&child);
    ZvReleaseMemStorage(&parent);

    zvtest::LogCapture log;
    EXPECT_EQ(ZvCreateChildMemStorage(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvCreateChildMemStorage...parent == NULL\n"));
}

TEST(MemStorage, NullArgumentsAndAlignHelpers) {
    zvtest::LogCapture log;
    EXPECT_EQ(ZvMemStorageAlloc(nullptr, 4), nullptr);
    EXPECT_EQ(ZvGoNextMemBlock(nullptr), 0);
    ZvDestroyMemStorage(nullptr);
    ZvClearMemStorage(nullptr);
    for (const char* m : {"zorvanite-lib:ZvMemStorageAlloc...storage == NULL\n", "zorvanite-lib:ZvGoNextMemBlock...storage == NULL\n",
                          "zorvanite-lib:ZvDestroyMemStorage...storage == NULL\n",
                          "zorvanite-lib:ZvClearMemStorage...storage == NULL\n"})
        EXPECT_TRUE(log.Contains(m)) << m;

    EXPECT_EQ(ZvAlignPtr64(0x100000001ull, 16), 0x100000004ull);
    EXPECT_EQ(ZvAlignPtr64(0, 4), 0u);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvAlignPtr64...ptr == NULL\n"));
    EXPECT_EQ(ZvAlignPtr32(0x1FFFFFFF1ull, 16), 0u);  // wraps in 32 bits
    EXPECT_EQ(ZvAlignPtr32(0x100000011ull, 16), 0x20ull);
    EXPECT_EQ(ZvAlignPtr32(0, 4), 0u);
    EXPECT_EQ(ZvAlignUp4(5), 8u);
    EXPECT_EQ(ZvAlignUp4(8), 8u);
    EXPECT_EQ(ZvAlignDown4(7), 4u);

    // A block too small for its own header hands out nothing.
    ST_MemStorage* tiny = ZvCreateMemStorage(4);
    EXPECT_EQ(ZvMemStorageAlloc(tiny, 0), nullptr);
    EXPECT_EQ(ZvMemStorageAlloc(tiny, 4), nullptr);
    ZvReleaseMemStorage(&tiny);
}

}  // namespace
