/*
 * Checks the byte form in which a finger slot is exported and read back: a 4-byte flag, a 212-byte
 * finger header, 96 sub-template records and a 2-byte CRC over everything before it,
 * little-endian. Typically a test fills slot 0 through OneSub, serialises it with Export, alters
 * the bytes, feeds them to Import and then looks at the return code and at whether the slot in
 * gEnrolledTemplate is empty. The CRC, the size functions and the readers and writers for a single
 * record or a finger body are also tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/le_bytes.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "templates/tpl_fixture.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvtest::AlgStateTest;
using zvtest::FillSub;
using zvtest::SlotEmpty;

uint16_t Crc(const std::string& s) {
    return ZvCalCrc16(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

using zvtest::Put16;
using zvtest::Put32;
using zvtest::PutF;
// Stores a fresh CRC in the last two bytes so that an edited form gets past the CRC check. The
// buffer needs at least two bytes, since the unsigned size - 2 would wrap.
void Reseal(std::vector<uint8_t>& b) {
    const uint32_t e = static_cast<uint32_t>(b.size() - 2);
    Put16(b, e, ZvCalCrc16(b.data(), e));
}

TEST(Crc16, CheckValuesAndTable) {
    // 0xBB3D is the well-known check value of CRC-16/ARC (reflected polynomial 0xA001, start value
    // 0).
    EXPECT_EQ(Crc("123456789"), 0xBB3D);
    EXPECT_EQ(Crc("abc"), 0x9738);
    EXPECT_EQ(Crc(""), 0);
    EXPECT_EQ(ZvCalCrc16(nullptr, 5), 0);
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        // Derives the entry bit by bit: shift right and XOR 0xA001 when the bit shifted out was 1.
        // For i = 128 seven shifts give 1 and the eighth gives 0xA001.
        for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
        ASSERT_EQ(gCrc16Table[i], c) << i;
    }
}

// Every length and start (the eight-byte steps and the bytes left over)
// gives the register of the one-byte-at-a-time definition.
TEST(Crc16, EveryLengthAndStartAsByteByByte) {
    std::vector<uint8_t> data(1100);
    uint32_t x = 12345;
    // A fixed start value gives the same irregular bytes on each run. Bits 23 to 30 are used
    // because the low bits of such a generator repeat after short periods.
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
    // Starts 0 to 8 cover each offset within an eight-byte step. Lengths rise singly to 40, which
    // covers the possible remainders, then by 97 to reach long inputs quickly.
    for (uint32_t start = 0; start < 9; ++start)
        for (uint32_t length = 0; start + length <= data.size(); length += length < 40 ? 1 : 97) {
            uint16_t want = 0;
            for (uint32_t i = 0; i < length; ++i)
                want = static_cast<uint16_t>((want >> 8) ^ gCrc16Table[(want ^ data[start + i]) & 0xFFu]);
            ASSERT_EQ(ZvCalCrc16(data.data() + start, length), want) << start << " " << length;
        }
}

// Adds export and import shorthands to the common fixture. Export also marks the slot valid, so
// the slot is changed by it.
class TplFormat : public AlgStateTest {
protected:
    // Exports finger `id` into a fresh buffer of exactly the written size.
    std::vector<uint8_t> Export(int16_t id) {
        std::vector<uint8_t> buf(ZV_TPL_DATA_MAX);
        uint8_t type = 0;
        uint32_t size = 0;
        EXPECT_EQ(ZvGetTplData(id, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())), 0);
        EXPECT_EQ(type, ZV_TPL_TYPE);
        // Cutting the buffer to the written size puts the CRC at data.size() - 2, which Reseal and
        // the damage tests depend on.
        buf.resize(size);
        return buf;
    }
    int32_t Import(const std::vector<uint8_t>& data, int16_t id = 0) {
        // An exact-size copy: any read past the end trips the sanitizer.
        std::vector<uint8_t> exact(data);
        // data() of an empty vector may be null, which the reader refuses with -1; the dummy
        // pointer lets a length of 0 be tested by itself.
        const uint8_t* p = exact.empty() ? reinterpret_cast<const uint8_t*>("") : exact.data();
        return ZvIniAlgTplData(id, ZV_TPL_TYPE, static_cast<uint32_t>(exact.size()), p,
                               static_cast<uint32_t>(exact.size()));
    }
    // Finger 0 with one sub-template of 10 + 5 features.
    void OneSub() {
        // validFlg is left alone here, because marking the slot is part of what export does.
        FillSub(&gEnrolledTemplate[0]->subtemplates[0], 10, 5, 3);
        gEnrolledTemplate[0]->currentSubtemplatesNum = 1;
        gEnrolledTemplate[0]->headerFlag = 0x5A;
        gEnrolledTemplate[0]->totalNewArea = 100;
    }
};

TEST_F(TplFormat, RoundTripReproducesEveryField) {
    OneSub();
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[0];
    const std::vector<uint8_t> data = Export(0);
    // 4 for the flag, 212 for the finger header, 96 * 2802 for the records without features, 15 *
    // 44 = 660 for the features and 2 for the CRC add up to 269870.
    ASSERT_EQ(data.size(), 269870u);
    EXPECT_EQ(ZvGetTplDataSize(0), 269870u);
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24, ZORVA_FLG);
    EXPECT_EQ(data[data.size() - 2] | data[data.size() - 1] << 8, ZvCalCrc16(data.data(), 269868));

    // Copy the exported state, load into another finger, compare.
    ASSERT_EQ(ZvIniAlgTplData(3, ZV_TPL_TYPE, static_cast<uint32_t>(data.size()), data.data(),
                              static_cast<uint32_t>(data.size())),
              0);
    const ST_ZorvaEnrollTemplate* got = gEnrolledTemplate[3];
    EXPECT_EQ(got->headerSize, 208);
    EXPECT_EQ(got->currentSubtemplatesNum, 1);
    EXPECT_EQ(got->validFlg, 1);
    EXPECT_EQ(got->headerFlag, 0x5A);
    EXPECT_EQ(got->structSize, 50136);
    EXPECT_EQ(got->totalNewArea, 100);
    EXPECT_EQ(std::memcmp(got->subtemplateOrder, slot->subtemplateOrder, sizeof(slot->subtemplateOrder)), 0);
    zvtest::ExpectSubEqual(got->subtemplates[0], slot->subtemplates[0]);
    for (int i = 1; i < 96; ++i) EXPECT_EQ(got->subtemplates[i].pTemplateFeature, nullptr);
    // Exporting the loaded finger gives the same bytes.
    EXPECT_EQ(Export(3), data);
}

TEST_F(TplFormat, ExportMarksTheSlotValid) {
    OneSub();
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[0];
    ASSERT_EQ(slot->validFlg, 0);
    const std::vector<uint8_t> data = Export(0);
    EXPECT_EQ(slot->validFlg, 1);
    EXPECT_EQ(slot->structSize, 50136);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(slot->subtemplateOrder[i], i);
    // The slot is marked before it is written, so the stored flag is already 1. Offsets count from
    // the finger header at byte 4: the order table begins at 4 with two bytes per entry, the count
    // is at 196, validFlg at 198 and structSize at 204.
    EXPECT_EQ(data[4 + 198], 1);                                        // stored validFlg
    EXPECT_EQ(data[4 + 204] | data[4 + 205] << 8 | data[4 + 206] << 16, 50136);  // stored structSize
    EXPECT_EQ(data[4 + 4 + 2 * 95], 95);                               // stored order[95]
}

TEST_F(TplFormat, EmptySlotExportWritesTypeAndFlagOnly) {
    std::vector<uint8_t> buf(64, 0xEE);
    uint8_t type = 0;
    uint32_t size = 12345;
    zvtest::LogCapture cap;
    // An empty slot needs room for the flag only, so 64 bytes do not fail for capacity. Type and
    // flag are written before the count is refused, while size keeps the caller's value.
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())), -1);
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvGetEnrollTplData...cur tpls num = 0, ret = -1"));
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvGetTplData...cur tpls is invalid, ret = -1"));
    EXPECT_EQ(type, 121);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(buf[0], 0x7D);
    EXPECT_EQ(buf[3], 0x14);
    EXPECT_EQ(buf[4], 0xEE);
}

TEST_F(TplFormat, BadArgumentsWriteNothing) {
    std::vector<uint8_t> buf(16, 0xEE);
    uint8_t type = 0;
    uint32_t size = 0;
    // Arguments are checked before type or flag is written, whereas the empty-slot failure above
    // comes after both.
    EXPECT_EQ(ZvGetTplData(5, &type, &size, buf.data(), 16), -1);
    EXPECT_EQ(ZvGetTplData(-1, &type, &size, buf.data(), 16), -1);
    EXPECT_EQ(ZvGetTplData(0, nullptr, &size, buf.data(), 16), -1);
    EXPECT_EQ(ZvGetTplData(0, &type, nullptr, buf.data(), 16), -1);
    EXPECT_EQ(ZvGetTplData(0, &type, &size, nullptr, 16), -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(TplFormat, FormThatDoesNotFitIsRefusedWithoutWriting) {
    OneSub();
    std::vector<uint8_t> buf(269870, 0xEE);
    uint8_t type = 0;
    uint32_t size = 7;
    {
        zvtest::LogCapture cap;
        // One byte short. Capacity is compared before the slot is marked or the buffer touched, so
        // the caller can retry with a larger buffer, as done below.
        EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), 269869), -2);
        EXPECT_TRUE(cap.Contains("capacity"));
    }
    EXPECT_EQ(type, 0);
    EXPECT_EQ(size, 7u);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 0);  // not marked either
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), 269870), 0);
    EXPECT_EQ(size, 269870u);
    // An empty slot still needs room for its flag word.
    EXPECT_EQ(ZvGetTplData(1, &type, &size, buf.data(), 3), -2);
}

TEST_F(TplFormat, LargeSensorAtTheFeatureCapExceedsTheBlob) {
    // Slot buffers are sized when created, so the algorithm has to be shut down before the
    // geometry changes and started again afterwards.
    ZvDeinitAlgorithm();
    gSensorInfor.width = 80;
    gSensorInfor.height = 120;
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[0];
    for (int i = 0; i < 96; ++i) FillSub(&slot->subtemplates[i], 100, 100, static_cast<uint32_t>(i), 0);
    slot->currentSubtemplatesNum = 96;
    // 9600 pixels give 1208 bitmap and 1201 mask bytes. With the 489-byte header and 200 * 44 =
    // 8800 feature bytes a record takes 11698, and the form 6 + 212 + 96 * 11698 = 1123226.
    // ZV_TPL_DATA_MAX is therefore not enough for every geometry.
    const uint32_t need = ZvGetTplDataSize(0);
    EXPECT_GT(need, static_cast<uint32_t>(ZV_TPL_DATA_MAX));
    std::vector<uint8_t> buf(ZV_TPL_DATA_MAX);
    uint8_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())), -2);
    buf.resize(need);
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), need), 0);
    EXPECT_EQ(size, need);
}

TEST_F(TplFormat, SlotsBeyondTheCountAreStoredEmpty) {
    OneSub();
    // Stale content of an earlier enrolment in slot 1.
    FillSub(&gEnrolledTemplate[0]->subtemplates[1], 20, 20, 9);
    const std::vector<uint8_t> data = Export(0);
    ASSERT_EQ(data.size(), 269870u);
    // Record 0 takes 489 header, 660 feature, 1160 bitmap and 1153 mask bytes, 3462 in all, so
    // record 1 starts at 216 + 3462 = 3678.
    const size_t sub1 = 4 + 212 + (489 + 660 + 1160 + 1153);
    EXPECT_EQ(data[sub1], 485 & 0xFF);
    // An empty record still carries headerSize and its bitmap and mask sizes. The rest of its 2802
    // bytes has to be zero, or data of an earlier enrolment would end up in the form.
    for (size_t i = sub1 + 4; i < sub1 + 2802; ++i) {
        if (i >= sub1 + 8 && i < sub1 + 16) continue;  // the two buffer sizes
        ASSERT_EQ(data[i], 0) << i - sub1;
    }
    ASSERT_EQ(Import(data), 0);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[1].pTemplateFeature, nullptr);
}

TEST_F(TplFormat, ImportReplacesWhatTheSlotHeld) {
    OneSub();
    const std::vector<uint8_t> data = Export(0);
    // The slot now holds more than the form in two ways, 60 features in record 0 and a filled
    // record 4, so leftovers of either kind would show.
    FillSub(&gEnrolledTemplate[0]->subtemplates[0], 30, 30, 1);
    FillSub(&gEnrolledTemplate[0]->subtemplates[4], 30, 30, 2);
    gEnrolledTemplate[0]->currentSubtemplatesNum = 5;
    ASSERT_EQ(Import(data), 0);
    EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 1);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[0].featBufSize, 660);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[4].pTemplateFeature, nullptr);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[4].templatePixValid[0], 0);
}

TEST_F(TplFormat, InconsistentSubTemplateIsNotExported) {
    OneSub();
    // 16 features would take 704 bytes while the array has 660, so writing by the counts would
    // read past its end.
    gEnrolledTemplate[0]->subtemplates[0].nFeatureNum[1] = 6;  // 16 features claimed, 15 held
    std::vector<uint8_t> buf(ZV_TPL_DATA_MAX);
    uint8_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())), -1);
    gEnrolledTemplate[0]->subtemplates[0].nFeatureNum[1] = 5;
    gEnrolledTemplate[0]->currentSubtemplatesNum = 97;
    EXPECT_EQ(ZvGetTplData(0, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())), -1);
}

TEST_F(TplFormat, AnyFlippedByteIsRefusedAndEmptiesTheSlot) {
    OneSub();
    const std::vector<uint8_t> data = Export(0);
    // The chosen offsets include the flag (0, 3), the count (200, 201), validFlg (202) and
    // headerSize and featBufSize of record 0 (216, 220); the stride of 499 then samples the whole
    // form.
    std::vector<size_t> positions = {0, 3, 4, 5, 200, 201, 202, 203, 216, 220, 700, 941, 942, 943, 944};
    for (size_t p = 4; p < data.size(); p += 499) positions.push_back(p);
    positions.push_back(data.size() - 3);
    positions.push_back(data.size() - 2);
    positions.push_back(data.size() - 1);
    for (size_t p : positions) {
        std::vector<uint8_t> bad(data);
        bad[p] ^= 0x5A;
        // Refilled each round, since the previous import left the slot empty and finding it empty
        // again would prove nothing.
        OneSub();
        const int32_t ret = Import(bad);
        // A damaged flag makes the data unknown, which is answered with 0. Elsewhere either a
        // field check (-2) or the CRC (-3) refuses, depending on the byte hit.
        if (p < 4) {
            EXPECT_EQ(ret, 0) << p;  // no longer a template of ours: nothing loaded
        } else {
            EXPECT_TRUE(ret == -2 || ret == -3) << p << " ret " << ret;
        }
        ASSERT_TRUE(SlotEmpty(0)) << p;
    }
}

TEST_F(TplFormat, CrcMismatchIsReportedAsSuch) {
    OneSub();
    std::vector<uint8_t> data = Export(0);
    data[1000] ^= 1;  // inside the bitmap: parses fine
    zvtest::LogCapture cap;
    // The altered byte passes the field checks, so it is left to the CRC to refuse the form, with
    // -3 and not -2.
    EXPECT_EQ(Import(data), -3);
    EXPECT_TRUE(cap.Contains("code crc error! ret = -3"));
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(TplFormat, UnknownFlagAnswersZeroLogsAndLeavesTheSlotEmpty) {
    OneSub();
    std::vector<uint8_t> data(300, 0);
    zvtest::LogCapture cap;
    // The result is 0, as for a successful load, so a caller learns only from the log or the
    // emptied slot that nothing was loaded.
    EXPECT_EQ(Import(data), 0);
    EXPECT_TRUE(cap.Contains("unknown dataFlg = 0x0"));
    EXPECT_TRUE(SlotEmpty(0));
    OneSub();
    EXPECT_EQ(Import({}), 0);  // no flag word at all
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(TplFormat, ReaderArgumentChecks) {
    std::vector<uint8_t> data(16, 0);
    zvtest::LogCapture cap;
    EXPECT_EQ(ZvIniAlgTplData(0, 121, 16, nullptr, 16), -1);
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvIniAlgTplData...tplData == NULL"));
    EXPECT_EQ(ZvIniAlgTplData(5, 121, 16, data.data(), 16), -1);
    EXPECT_EQ(ZvIniAlgTplData(-2, 121, 16, data.data(), 16), -1);
    // The size word may not claim more than the bytes present.
    OneSub();
    // The third argument is the claimed size and the last one the bytes present. The slot ends up
    // empty although the call is refused, so a failed import costs the old content.
    EXPECT_EQ(ZvIniAlgTplData(0, 121, 17, data.data(), 16), -2);
    EXPECT_TRUE(SlotEmpty(0));
    EXPECT_EQ(ZvIniAlgTplData_v1(0, 121, 16, nullptr), -1);
    EXPECT_EQ(ZvIniAlgTplData_v1(7, 121, 16, data.data()), -1);
}

TEST_F(TplFormat, TruncatedInputsAreRefusedWithoutReadingPastThem) {
    OneSub();
    const std::vector<uint8_t> data = Export(0);
    // The cuts lie at or around the borders of the form: flag (4), finger header (216), header of
    // record 0 (216 + 489), its end (216 + 3462) and the CRC. At data.size() - 2 the body is whole
    // but the CRC is gone.
    const size_t cuts[] = {4, 5, 100, 215, 216, 217, 216 + 488, 216 + 489, 216 + 1000, 216 + 3462 - 1,
                           216 + 3462, 216 + 3462 + 100, data.size() - 3, data.size() - 2, data.size() - 1};
    for (size_t n : cuts) {
        std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
        OneSub();
        const int32_t ret = Import(part);
        EXPECT_TRUE(ret == -2 || ret == -3) << n << " ret " << ret;
        EXPECT_TRUE(SlotEmpty(0)) << n;
    }
}

// Each case damages one field and reseals the CRC, so that only the field
// checks stand between the data and the slot.
TEST_F(TplFormat, CorruptedFieldsAreRefusedEvenWithAValidCrc) {
    OneSub();
    const std::vector<uint8_t> good = Export(0);
    // Offsets in the table are relative to these starts: S + 456 is the quality byte of record 0
    // and S + 489 its first feature.
    const size_t F = 4;          // finger header
    const size_t S = 4 + 212;    // sub-template 0
    const size_t S1 = S + 3462;  // sub-template 1 (empty)
    // Several values lie one step past a limit: binWordNum 146 where 1160 bytes hold 145 words of
    // 8, refIndex 1 where a count of 1 allows only 0, featBufSize 616 = 14 * 44 where the counts
    // say 15. Others, such as 0xFFFFFFD4 (-44 when signed), aim at size sums with negative or
    // overflowing terms.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    } cases[] = {
        {"finger headerSize", [&](auto& b) { Put32(b, F, 207); }},
        {"count 97", [&](auto& b) { Put16(b, F + 196, 97); }},
        {"count negative", [&](auto& b) { Put16(b, F + 196, 0xFFFF); }},
        {"count 2 with an empty second record", [&](auto& b) { Put16(b, F + 196, 2); }},
        {"sub headerSize", [&](auto& b) { Put32(b, S, 484); }},
        {"quality 101", [&](auto& b) { b[S + 456] = 101; }},
        {"condition 101", [&](auto& b) { b[S + 457] = 101; }},
        {"area 101", [&](auto& b) { b[S + 455] = 101; }},
        {"newAreaPercent 101", [&](auto& b) { Put16(b, S + 24, 101); }},
        {"newAreaPercent negative", [&](auto& b) { Put16(b, S + 24, 0xFFFF); }},
        {"featBufSize not 44 x N", [&](auto& b) { Put32(b, S + 4, 616); }},
        {"featBufSize huge", [&](auto& b) { Put32(b, S + 4, 0x7FFFFFF0u); }},
        {"featBufSize negative", [&](auto& b) { Put32(b, S + 4, 0xFFFFFFD4u); }},
        {"N0 larger than stored", [&](auto& b) { b[S + 452] = 11; }},
        {"binBufSize other sensor", [&](auto& b) { Put32(b, S + 8, 1152); }},
        {"binBufSize huge", [&](auto& b) { Put32(b, S + 8, 0xFFFFFFF8u); }},
        {"maskBufSize other sensor", [&](auto& b) { Put32(b, S + 12, 1154); }},
        {"featureTypeNum 3", [&](auto& b) { b[S + 454] = 3; }},
        {"featureTypeNum 0", [&](auto& b) { b[S + 454] = 0; }},
        {"refIndex beyond count", [&](auto& b) { Put16(b, S + 26, 1); }},
        {"refIndex negative", [&](auto& b) { Put16(b, S + 26, 0xFFFF); }},
        {"binWordNum beyond bitmap", [&](auto& b) { Put32(b, S + 20, 146); }},
        {"binWordNum negative", [&](auto& b) { Put32(b, S + 20, 0xFFFFFFFFu); }},
        {"refHMatrix NaN", [&](auto& b) { PutF(b, S + 28 + 8, std::numeric_limits<float>::quiet_NaN()); }},
        {"refHMatrix infinite", [&](auto& b) { PutF(b, S + 28 + 36, std::numeric_limits<float>::infinity()); }},
        {"feature x NaN", [&](auto& b) { PutF(b, S + 489, std::numeric_limits<float>::quiet_NaN()); }},
        {"feature ori infinite", [&](auto& b) { PutF(b, S + 489 + 44 * 14 + 8, -std::numeric_limits<float>::infinity()); }},
        {"empty record with features", [&](auto& b) { Put32(b, S1 + 4, 44); }},
        {"empty record quality 200", [&](auto& b) { b[S1 + 456] = 200; }},
        {"empty record headerSize", [&](auto& b) { Put32(b, S1, 0); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad(good);
        c.edit(bad);
        // Resealing has to follow the edit; otherwise the CRC would not match and its refusal
        // could hide a missing field check.
        Reseal(bad);
        OneSub();
        const int32_t ret = Import(bad);
        EXPECT_EQ(ret, -2) << c.what;
        EXPECT_TRUE(SlotEmpty(0)) << c.what;
    }
    // The untouched form still loads.
    EXPECT_EQ(Import(good), 0);
}

TEST_F(TplFormat, FormOfAnotherSensorGeometryIsRefused) {
    OneSub();
    const std::vector<uint8_t> data = Export(0);
    // Slots rebuilt for 80 x 64 expect 648 and 641 buffer bytes where the form states 1160 and
    // 1153. The CRC is intact, so the refusal comes from the field checks.
    ZvDeinitAlgorithm();
    gSensorInfor.width = 80;
    gSensorInfor.height = 64;
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    EXPECT_EQ(Import(data), -2);
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(TplFormat, SizeFunctions) {
    // An empty record takes 489 + 1160 + 1153 = 2802 bytes. The whole form adds flag and CRC to
    // the body: 269204 + 6 = 269210.
    EXPECT_EQ(ZvGetEnrollTplDataSize(0), 212u + 96u * 2802u);
    EXPECT_EQ(ZvGetTplDataSize(0), 269210u);
    // An id outside the five slots gives 0, which differs from the size of an empty finger.
    EXPECT_EQ(ZvGetTplDataSize(5), 0u);
    EXPECT_EQ(ZvGetEnrollTplDataSize(9), 0u);
    OneSub();
    EXPECT_EQ(ZvGetTplDataSize(0), 269870u);
    EXPECT_EQ(ZvGetTplDataSize_v0(0), 50140u + 660u + 2u);
    // The stored header is 4 bytes longer than the headerSize value 485, so the record takes 489 +
    // 660 + 1160 + 1153 = 3462.
    EXPECT_EQ(ZvGetSubTplDataSize(&gEnrolledTemplate[0]->subtemplates[0]), 485u + 660u + 1160u + 1153u + 4u);

    template_cur = nullptr;
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvGetTplSize(), -1);
        EXPECT_TRUE(cap.Contains("tpl == NULL"));
    }
    // ZvGetTplSize works on this global. It points into slot 0 here and is set back to null
    // afterwards so that it does not outlive the slot.
    template_cur = &gEnrolledTemplate[0]->subtemplates[0];
    EXPECT_EQ(ZvGetTplSize(), 3462);
    template_cur = nullptr;
}

TEST_F(TplFormat, ValidMarking) {
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[1];
    EXPECT_EQ(ZvSetTplValidFlag(5), -1);
    EXPECT_EQ(ZvSaveTplData(1, slot, slot, nullptr), -1);
    EXPECT_EQ(slot->validFlg, 0);
    EXPECT_EQ(ZvSaveTplData(1, slot, slot, slot), 0);
    EXPECT_EQ(slot->validFlg, 1);
    EXPECT_EQ(slot->structSize, 50136);
    // Already valid: nothing changes.
    slot->subtemplateOrder[3] = 40;
    // Marking would set the order entry to 3 and structSize to 50136; both values survive, so a
    // slot that is already valid keeps its layout data.
    slot->structSize = 124144;
    EXPECT_EQ(ZvSetTplValidFlag(1), 0);
    EXPECT_EQ(slot->subtemplateOrder[3], 40);
    EXPECT_EQ(slot->structSize, 124144);
}

TEST_F(TplFormat, SingleSubTemplateSerialisation) {
    ST_SubTemplate* src = ZvCreateSubTemplate();
    FillSub(src, 7, 3, 11, 5);
    // Ten features make 489 + 440 + 1160 + 1153 = 3242 bytes, which fits the 16-bit length passed
    // to ZvDataToZorvaTemplate below.
    std::vector<uint8_t> buf(ZvGetSubTplDataSize(src));
    uint32_t offset = 0;
    // One byte too few is refused with the offset unmoved, so the caller can try again at the same
    // place.
    EXPECT_EQ(ZvGetSubTplData(buf.data(), static_cast<uint32_t>(buf.size()) - 1, &offset, src), -1);
    EXPECT_EQ(offset, 0u);
    ASSERT_EQ(ZvSubTemplateToData(src, &offset, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_EQ(offset, buf.size());

    ST_SubTemplate* dst = ZvCreateSubTemplate();
    ASSERT_EQ(ZvDataToZorvaTemplate(buf.data(), static_cast<uint16_t>(buf.size()), dst), 0);
    zvtest::ExpectSubEqual(*dst, *src);
    // The record already holds features.
    offset = 0;
    // Loading over existing features would lose the old array, hence -4. The record is freed and
    // set up again below, in that order, because setup refuses a record with buffers.
    EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(buf.size()), buf.data(), &offset, dst), -4);
    EXPECT_EQ(offset, 0u);
    ZvFreeSubTemplate(dst);
    ASSERT_EQ(ZvInitSubTemplate(dst), 0);
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(buf.size()), buf.data(), &offset, dst), -5);
    }
    EXPECT_EQ(dst->pTemplateFeature, nullptr);
    EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(buf.size()) - 1, buf.data(), &offset, dst), -3);
    std::vector<uint8_t> bad(buf);
    // The codes separate the reasons: -1 for a wrong headerSize or null data, -2 for a value out
    // of range such as quality 101, -3 for too few bytes and -5 for a failed allocation.
    Put32(bad, 0, 484);
    EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(bad.size()), bad.data(), &offset, dst), -1);
    bad = buf;
    bad[456] = 101;
    EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(bad.size()), bad.data(), &offset, dst), -2);
    EXPECT_EQ(ZvInitSubTplData(100, buf.data(), &offset, dst), -3);
    EXPECT_EQ(ZvInitSubTplData(static_cast<uint32_t>(buf.size()), nullptr, &offset, dst), -1);
    EXPECT_EQ(dst->pTemplateFeature, nullptr);
    ZvDestroySubTemplate(src);
    ZvDestroySubTemplate(dst);
}

TEST_F(TplFormat, FingerBodyWriterAndReader) {
    std::vector<uint8_t> buf(300000, 0);
    // A start other than 0 shows that writer and reader work from the caller's offset. The body
    // has neither flag nor CRC.
    uint32_t offset = 10;
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvGetEnrollTplData(0, buf.data(), static_cast<uint32_t>(buf.size()), &offset), -1);
        EXPECT_TRUE(cap.Contains("cur tpls num = 0, ret = -1"));
        OneSub();
        // Unlike ZvGetTplData, the body writer does not mark the slot itself, so with validFlg
        // still 0 it returns -2 until ZvSetTplValidFlag has been called.
        EXPECT_EQ(ZvGetEnrollTplData(0, buf.data(), static_cast<uint32_t>(buf.size()), &offset), -2);
        EXPECT_TRUE(cap.Contains("cur tpls is invalid, ret = -2"));
    }
    ASSERT_EQ(ZvSetTplValidFlag(0), 0);
    const uint32_t body = ZvGetEnrollTplDataSize(0);
    // The limit counts from the start of the buffer, so starting at 10 the body needs body + 10
    // bytes.
    EXPECT_EQ(ZvGetEnrollTplData(0, buf.data(), body + 9, &offset), -1);  // one byte short
    EXPECT_EQ(offset, 10u);
    ASSERT_EQ(ZvGetEnrollTplData(0, buf.data(), static_cast<uint32_t>(buf.size()), &offset), 0);
    EXPECT_EQ(offset, 10u + body);

    uint32_t in = 10;
    ASSERT_EQ(ZvInitEnrollTplData(2, offset, buf.data(), &in), 0);
    EXPECT_EQ(in, offset);
    zvtest::ExpectSubEqual(gEnrolledTemplate[2]->subtemplates[0], gEnrolledTemplate[0]->subtemplates[0]);
    in = 10;
    EXPECT_EQ(ZvInitEnrollTplData(3, offset - 1, buf.data(), &in), -3);
    EXPECT_EQ(ZvInitEnrollTplData(5, offset, buf.data(), &in), -1);
}

TEST_F(TplFormat, ImportFailsCleanlyWhenMemoryRunsOut) {
    OneSub();
    const std::vector<uint8_t> data = Export(0);
    {
        zvtest::AllocFault fault(0);
        // Running out of memory surfaces as -2, the code also used for refused fields, so the
        // result alone does not tell the two apart.
        EXPECT_EQ(Import(data), -2);
    }
    EXPECT_TRUE(SlotEmpty(0));
}

}  // namespace
