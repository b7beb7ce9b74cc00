/*
 * Moves finger templates out of and back into the enrolment slots and checks sizes, refusals and
 * slot bookkeeping. An export first asks for the size, then writes into a caller buffer of at
 * least that many bytes; an import takes the type and length the export reported, plus the number
 * of bytes that may be read. The slots exist only after Init.
 */
#include <cstring>

#include "api_fixture.h"
#include "templates/tpl_fixture.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvtest::ApiTest;

// A finger slot with three sub-templates of our own making.
void FillFinger(uint16_t fingerId) {
    // Dereferences the slot, so Init must have run. The last FillSub argument varies by finger,
    // 200 to 202 for finger 2, so slots do not hold identical data.
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[fingerId];
    for (int i = 0; i < 3; ++i) zvtest::FillSub(&f->subtemplates[i], 10 + i, 5, 100u * fingerId + i);
    f->currentSubtemplatesNum = 3;
}

TEST_F(ApiTest, TemplateExportAndImportRoundTripByteForByte) {
    Init(96, 96);
    FillFinger(2);
    const uint32_t size = zorva_GetTplDataSize(2);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> first(size), second(size);
    uint8_t type = 0;
    uint32_t written = 0;
    ASSERT_EQ(zorva_GetTplData(2, &type, &written, first.data(), size), 0);
    EXPECT_EQ(type, 121);
    EXPECT_EQ(written, size);

    // Goes into slot 0 although it came from slot 2, so equal bytes on the second export also show
    // that the form does not depend on the slot.
    ASSERT_EQ(zorva_IniAlgTplData(0, type, written, first.data(), written), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 3);
    uint32_t again = 0;
    ASSERT_EQ(zorva_GetTplData(0, &type, &again, second.data(), size), 0);
    ASSERT_EQ(again, written);
    EXPECT_EQ(first, second);
}

TEST_F(ApiTest, ExportNeverWritesPastTheCallerBuffer) {
    Init(96, 96);
    FillFinger(1);
    const uint32_t size = zorva_GetTplDataSize(1);
    // The 16 extra bytes and the 0xEE fill reveal any write, inside the buffer or past the stated
    // size.
    std::vector<uint8_t> buf(size + 16, 0xEE);
    uint8_t type = 0;
    uint32_t written = 0;
    EXPECT_EQ(zorva_GetTplData(1, &type, &written, buf.data(), size - 1), -2);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(zorva_GetTplData(1, &type, &written, nullptr, size), -1);
    // Finger 5 is out of range, while finger 3 is a valid slot holding nothing; both answer -1,
    // and only a short buffer answers -2.
    EXPECT_EQ(zorva_GetTplData(5, &type, &written, buf.data(), size), -1);
    EXPECT_EQ(zorva_GetTplData(3, &type, &written, buf.data(), size), -1);  // empty slot
    // Import of more than is readable is refused and leaves the slot empty.
    ASSERT_EQ(zorva_GetTplData(1, &type, &written, buf.data(), size), 0);
    EXPECT_EQ(zorva_IniAlgTplData(0, type, written, buf.data(), written - 1), -2);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    EXPECT_EQ(zorva_IniAlgTplData(0, type, written, nullptr, written), -1);
    EXPECT_EQ(zorva_IniAlgTplData(-1, type, written, buf.data(), written), -1);
}

TEST_F(ApiTest, SlotPreparationSizesAndClearing) {
    Init(96, 96);
    FillFinger(0);
    FillFinger(1);
    EXPECT_EQ(zorva_GetTplDataSize(1), ZvGetEnrollTplDataSize(1) + 6);
    EXPECT_EQ(zorva_GetTplDataSize(5), 0u);
    uint8_t type = 7;
    uint32_t size = 7;
    uint8_t data = 7;
    ASSERT_EQ(gEnrolledTemplate[1]->validFlg, 0);
    ASSERT_EQ(zorva_SaveTplData(1, &type, &size, &data), 0);
    EXPECT_EQ(gEnrolledTemplate[1]->validFlg, 1);
    EXPECT_EQ(gEnrolledTemplate[1]->structSize, 50136);
    // The order starts as the identity, so the last of the 96 entries holds its own index.
    EXPECT_EQ(gEnrolledTemplate[1]->subtemplateOrder[95], 95);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(zorva_SaveTplData(1, nullptr, &size, &data), -1);
    gEnrollIndex = 4;
    // The id is refused, yet the enrol index still returns to 0.
    EXPECT_EQ(zorva_SetTplValidFlag(7), -1);
    EXPECT_EQ(gEnrollIndex, 0);
    EXPECT_EQ(zorva_GetSubTplsNum(9), 0);
    gEnrollIndex = 4;
    zorva_ResetEnrollIndex();
    EXPECT_EQ(gEnrollIndex, 0);
    EXPECT_EQ(zorva_ClearEnrollTemplate(), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    // Clearing the enrol template empties slot 0 alone; finger 1 keeps its three sub-templates.
    EXPECT_EQ(zorva_GetSubTplsNum(1), 3);
}

TEST_F(ApiTest, StoreEntriesBeforeInitialisationAnswerErrors) {
    uint8_t type = 0;
    uint32_t size = 0;
    uint8_t buf[16];
    // Init is left out on purpose: these entries must answer without slots to look at.
    EXPECT_EQ(zorva_GetTplData(0, &type, &size, buf, sizeof(buf)), -1);
    EXPECT_EQ(zorva_IniAlgTplData(0, 121, sizeof(buf), buf, sizeof(buf)), -1);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    EXPECT_EQ(zorva_ClearEnrollTemplate(), 0);
    EXPECT_EQ(zorva_SetTplValidFlag(0), -1);
}

}  // namespace
