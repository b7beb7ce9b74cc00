// Saved-image list: append, lookup, delete, invalidate and compaction.
#include <gtest/gtest.h>

#include <vector>

#include "sensor/zv_image_save.h"
#include "sensor/zv_spi.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"

namespace {

// Drives the global saved-image list through its C functions and compares g_imageSave, walked node
// by node, with expected triples. The SPI instance must exist and carry a raw size before the
// first save, because that size fixes how many bytes a save copies: 8 x 4 here, so 32. Frame i is
// filled with i * 10, so the bytes of a lookup tell which frame came back. The tests count on an
// empty list at their start, where numbering begins at 1.
class ImageSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zorva_create_spi_instance(), nullptr);
        zorva_set_raw_cols(8);
        zorva_set_raw_rows(4);
    }
    void TearDown() override { zorva_destroy_spi_resource(); }

    static std::vector<uint8_t> Frame(uint8_t fill) { return std::vector<uint8_t>(32, fill); }
    // The temporary frame dies with the statement, so later lookups hold only if the save copied
    // it. The fill equals i * 10 up to n = 25; frame 26 would wrap from 260 to 4.
    static void SaveFrames(int n) {
        for (int i = 1; i <= n; ++i) zorva_SaveImage(Frame((uint8_t)(i * 10)).data());
    }
    // (Cnt, saveIndex, isValid) of every node in list order.
    static std::vector<std::vector<int>> Nodes() {
        std::vector<std::vector<int>> out;
        for (ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext)
            out.push_back({n->Cnt, n->saveIndex, n->isValid});
        return out;
    }
};

using V = std::vector<std::vector<int>>;

TEST_F(ImageSave, SaveNumbersAndCopiesFrames) {
    SaveFrames(3);
    EXPECT_EQ(Nodes(), (V{{1, 1, 1}, {2, 2, 1}, {3, 3, 1}}));
    std::vector<uint8_t> out(32, 0);
    zorva_get_sensor_image_buff(out.data(), 32, 2);
    EXPECT_EQ(out, Frame(20));
    uint8_t count = 0;
    EXPECT_EQ(zorva_get_sensor_image_num(&count), 3);
    EXPECT_EQ(count, 3);

    // The frame length follows the raw size at saving time.
    zorva_set_raw_cols(4);
    zorva_SaveImage(Frame(99).data());
    EXPECT_EQ(g_imageSave->pNext->pNext->pNext->bufLen, 16u);
}

TEST_F(ImageSave, InvalidateCompactRenumbersButKeepsSaveIndex) {
    SaveFrames(3);
    zorva_set_sensor_image_invalid(2);
    EXPECT_EQ(Nodes(), (V{{1, 1, 1}, {2, 2, 0}, {3, 3, 1}}));
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(Nodes(), (V{{1, 1, 1}, {2, 3, 1}}));
    uint8_t idx[255] = {};
    EXPECT_EQ(zorva_get_sensor_image_index(idx), 2);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 3);
    std::vector<uint8_t> out(32, 0);
    // Lookup goes by Cnt, not by saveIndex: compaction gave the third frame Cnt 2 while its
    // saveIndex stayed 3, so asking for 2 must return the fill 30.
    zorva_get_sensor_image_buff(out.data(), 32, 2);
    EXPECT_EQ(out, Frame(30));
}

TEST_F(ImageSave, CompactionCases) {
    // Invalid head, invalid middle, invalid tail.
    SaveFrames(5);
    for (uint8_t i : {1, 3, 5}) zorva_set_sensor_image_invalid(i);
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(Nodes(), (V{{1, 2, 1}, {2, 4, 1}}));
    // Without this the next three saves would follow on from Cnt 2 as 3, 4 and 5, and invalidating
    // 1 to 3 would leave two valid nodes behind.
    zorva_DestroyImage();

    // Every node invalid: empty afterwards.
    SaveFrames(3);
    for (uint8_t i : {1, 2, 3}) zorva_set_sensor_image_invalid(i);
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(g_imageSave, nullptr);
    uint8_t count = 7;
    EXPECT_EQ(zorva_get_sensor_image_num(&count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ImageSave, DeleteLeavesAGapAndMovesTheHead) {
    SaveFrames(3);
    zorva_delete_sensor_image_buff(2);
    EXPECT_EQ(Nodes(), (V{{1, 1, 1}, {3, 3, 1}}));
    // Two nodes are left, yet the answer is 3: it matches the last node's Cnt, not the number of
    // nodes.
    EXPECT_EQ(zorva_get_sensor_image_num(nullptr), 3);
    zorva_delete_sensor_image_buff(1);
    EXPECT_EQ(Nodes(), (V{{3, 3, 1}}));
    zorva_delete_sensor_image_buff(9);  // no such node
    EXPECT_EQ(Nodes(), (V{{3, 3, 1}}));
    SaveFrames(1);  // numbered after the last node
    EXPECT_EQ(Nodes(), (V{{3, 3, 1}, {4, 4, 1}}));
}

TEST_F(ImageSave, LookupBoundsAndEmptyList) {
    // Twice the frame length, so a write past the 32 requested bytes would show against the 0xEE
    // fill as well.
    std::vector<uint8_t> out(64, 0xEE);
    const std::vector<uint8_t> untouched = out;
    {
        zvtest::LogCapture log;
        zorva_get_sensor_image_buff(out.data(), 32, 1);
        zorva_delete_sensor_image_buff(1);
        zorva_set_sensor_image_invalid(1);
        zorva_delete_invalid_sensor_image();
        zorva_DestroyImage();
        EXPECT_TRUE(log.Contains("zorva_get_sensor_image_buff......g_imageSave is empty!\n"));
        EXPECT_TRUE(log.Contains("zorva_DestroyImage......g_imageSave is empty, do nothing!\n"));
    }
    uint8_t idx[255];
    idx[0] = 9;
    EXPECT_EQ(zorva_get_sensor_image_index(idx), 0);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(zorva_get_sensor_image_index(nullptr), 0);

    SaveFrames(2);
    zorva_get_sensor_image_buff(out.data(), 32, 7);   // no such index
    zorva_get_sensor_image_buff(out.data(), 33, 1);   // longer than the saved frame
    zorva_get_sensor_image_buff(nullptr, 32, 1);
    EXPECT_EQ(out, untouched);
    zorva_get_sensor_image_buff(out.data(), 5, 1);
    EXPECT_EQ(out[4], 10);
    EXPECT_EQ(out[5], 0xEE);

    zvtest::LogCapture log;
    zorva_SaveImage(nullptr);
    EXPECT_TRUE(log.Contains("zorva_SaveImage......buf = NULL\n"));
    EXPECT_EQ(Nodes().size(), 2u);
}

TEST_F(ImageSave, ShortMemory) {
    {
        zvtest::AllocFault fault(0);  // no node: nothing changes
        SaveFrames(1);
    }
    EXPECT_EQ(g_imageSave, nullptr);
    {
        zvtest::AllocFault fault(1);  // node without buffer: linked, stays valid, skipped by lookups
        SaveFrames(1);
    }
    SaveFrames(1);
    ASSERT_EQ(Nodes(), (V{{1, 1, 1}, {2, 2, 1}}));
    EXPECT_EQ(g_imageSave->Buf, nullptr);
    // Invalidation passes over a node without a buffer, so isValid stays 1; deletion by number
    // below still unlinks it.
    zorva_set_sensor_image_invalid(1);
    EXPECT_EQ(g_imageSave->isValid, 1);
    std::vector<uint8_t> out(32, 0xEE);
    zorva_get_sensor_image_buff(out.data(), 32, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
    zorva_delete_sensor_image_buff(1);
    EXPECT_EQ(Nodes(), (V{{2, 2, 1}}));
}

TEST_F(ImageSave, CountersWrapAndListingStopsAt255) {
    // One byte per frame makes the single px a large enough source; at 8 x 4 each save would read
    // 32 bytes from it.
    zorva_set_raw_cols(1);
    zorva_set_raw_rows(1);
    const uint8_t px = 1;
    for (int i = 0; i < 257; ++i) zorva_SaveImage(&px);
    EXPECT_EQ(zorva_get_sensor_image_num(nullptr), 1);  // 257 wraps to 1
    std::vector<uint8_t> idx(255, 0);
    // There are 257 nodes, but the listing stops at 255, the size of the caller's array, so
    // idx[254] is the last slot written.
    EXPECT_EQ(zorva_get_sensor_image_index(idx.data()), 255);
    EXPECT_EQ(idx[254], 255);
}

}  // namespace
