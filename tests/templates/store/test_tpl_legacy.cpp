/*
 * Checks that enrolled templates stored in four older binary layouts load into the current
 * in-memory structure, and that damaged ones are refused with the slot left empty. Layout tables
 * of byte offsets drive a builder that writes a complete image, with values derived from record,
 * feature and byte indexes, and seals it with a CRC. The fixture imports the image into slot 0 and
 * compares the global template with the same formulas, so builder and expectations must change
 * together. Tests that alter a built image must reseal it when they aim at a check other than the
 * CRC.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "support/le_bytes.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "templates/tpl_fixture.h"
#include "templates/store/zv_tpl_format.h"
#include "templates/store/zv_tpl_legacy.h"

namespace {

using zvtest::SlotEmpty;

// The four older layouts, offsets within one sub-template record.
struct Old {
    const char* name;
    // S is the number of record slots, rec the size of one record, and R the size of all records
    // plus the header behind them, without the leading 4-byte tag. The others are byte offsets
    // inside a record, except codesLen, which is a length. n0 starts a run of small fields that
    // sit at the same distance from it in all four layouts.
    uint32_t S, rec, n0, codesLen, codes, mask, hmat, words, bin, xf, R;
};
// The numbers must agree with each other: 48 * 2584 = 124032 bytes of records plus a header of 2 *
// 48 + 16 = 112 bytes gives R = 124144. The mask starts at 20 + 13 = 33 and ends at 33 + 1153 =
// 1186, so the floats begin at the next multiple of four, 1188.
const Old k48x86 = {"48/x86", 48, 2584, 4, 13, 20, 33, 1188, 1228, 1232, 2392, 124144};
// The wider pointer moves n0 from 4 to 8 and shifts what follows. The bitmap starts at 1240
// although the word count ends at 1236, which leaves four bytes of padding.
const Old k48x64 = {"48/x64", 48, 2592, 8, 13, 24, 37, 1192, 1232, 1240, 2400, 124528};
// Both 96-slot layouts have the same rec and R, because padding absorbs the wider pointer. They
// differ in the offsets between n0 and words, while bin and xf coincide.
const Old k96x86 = {"96/x86", 96, 2792, 4, 25, 20, 45, 1200, 1240, 1248, 2408, 268240};
const Old k96x64 = {"96/x64", 96, 2792, 8, 25, 24, 49, 1204, 1244, 1248, 2408, 268240};

using zvtest::Put16;
using zvtest::Put32;
using zvtest::PutF;

// Offset of record i's field within the whole tplData.
size_t At(const Old& L, uint32_t i, uint32_t field) { return 4 + static_cast<size_t>(i) * L.rec + field; }
// The header follows all S records, used or not, so its place does not depend on the count. For
// 48/x86 it is 4 + 48 * 2584 = 124036.
size_t HeaderAt(const Old& L) { return 4 + static_cast<size_t>(L.S) * L.rec; }

// A legacy tplData built field by field: `count` records of n0 + n1
// features each, then `stale` records beyond the count that still carry
// feature counts of an earlier finger.
std::vector<uint8_t> Build(const Old& L, uint32_t count, uint8_t n0 = 10, uint8_t n1 = 5, uint32_t stale = 0) {
    // A feature takes 44 bytes: three floats and eight 32-bit descriptor words. The default 10 + 5
    // features make 660 bytes per record.
    const size_t featBytes = static_cast<size_t>(count) * (n0 + n1) * 44;
    // Stale records add nothing to the length, since their features are not stored. The last two
    // bytes hold the CRC.
    std::vector<uint8_t> b(4 + L.R + featBytes + 2, 0);
    Put32(b, 0, ZORVA_FLG_OLD);
    // The second condition keeps stale records inside the record area when count + stale exceeds
    // the slots.
    for (uint32_t i = 0; i < count + stale && i < L.S; ++i) {
        Put32(b, At(L, i, 0), 0xDEADBEEF);  // pointer of the old build, never read
        b[At(L, i, L.n0)] = n0;
        b[At(L, i, L.n0 + 1)] = n1;
        b[At(L, i, L.n0 + 2)] = 2;
        b[At(L, i, L.n0 + 3)] = static_cast<uint8_t>(50 + i);  // area
        b[At(L, i, L.n0 + 4)] = 60;                            // quality
        b[At(L, i, L.n0 + 5)] = 70;                            // condition
        b[At(L, i, L.n0 + 6)] = 80;                            // contrast
        b[At(L, i, L.n0 + 7)] = 90;                            // new-area percent
        // Each record refers to the one before it and record 0 to itself, which keeps every
        // reference of a counted record below the count.
        Put16(b, At(L, i, L.n0 + 8), static_cast<uint16_t>(i == 0 ? 0 : i - 1));
        Put32(b, At(L, i, L.n0 + 12), 0x01020304u + i);
        // The last code byte of record i is codesLen + i, so a reader using the wrong length or
        // offset is noticed.
        for (uint32_t k = 0; k < L.codesLen; ++k) b[At(L, i, L.codes + k)] = static_cast<uint8_t>(k + 1 + i);
        // Values wrap at 256. The last byte is 1152 * 5 + i = 5760 + i, stored as 128 + i.
        for (uint32_t k = 0; k < 1153; ++k) b[At(L, i, L.mask + k)] = static_cast<uint8_t>(k * 5 + i);
        for (int k = 0; k < 10; ++k) PutF(b, At(L, i, L.hmat + 4 * k), 0.5f * static_cast<float>(k) + i);
        // The 1160-byte bitmap has room for 145 words of 8 bytes, so 144 is within range.
        Put32(b, At(L, i, L.words), 144);
        for (uint32_t k = 0; k < 1160; ++k) b[At(L, i, L.bin + k)] = static_cast<uint8_t>(k * 3 + i);
        // A slot transform is four bytes: signed dx, signed dy and a 16-bit angle. The largest j
        // is 95, so both j and -j fit in a signed byte.
        for (uint32_t j = 0; j < L.S; ++j) {
            b[At(L, i, L.xf + 4 * j)] = static_cast<uint8_t>(j);
            b[At(L, i, L.xf + 4 * j + 1)] = static_cast<uint8_t>(-static_cast<int>(j));
            Put16(b, At(L, i, L.xf + 4 * j + 2), static_cast<uint16_t>(1000 + j));
        }
    }
    const size_t h = HeaderAt(L);
    // The order runs backwards, so entry 0 is S - 1 (47 or 95) and cannot be mistaken for a zeroed
    // field.
    for (uint32_t i = 0; i < L.S; ++i) Put16(b, h + 2 * i, static_cast<uint16_t>(L.S - 1 - i));
    Put16(b, h + 2 * L.S, static_cast<uint16_t>(count));
    Put16(b, h + 2 * L.S + 2, 1);       // valid
    b[h + 2 * L.S + 4] = 0x7B;          // flag
    b[h + 2 * L.S + 5] = 0xFF;          // the three bytes after the flag are not read
    Put32(b, h + 2 * L.S + 8, L.R);     // structure size
    Put32(b, h + 2 * L.S + 12, 345);    // total new area
    size_t o = 4 + L.R;
    // Features lie back to back in record order with no gaps, so a wrong size for one record would
    // shift the features of those after it.
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t f = 0; f < static_cast<uint32_t>(n0 + n1); ++f, o += 44) {
            PutF(b, o, static_cast<float>(f));
            PutF(b, o + 4, static_cast<float>(i));
            PutF(b, o + 8, 0.25f);
            // The word encodes its own position: word 7 of feature 3 in record 2 is 300 + 7 +
            // 20000 = 20307.
            for (int w = 0; w < 8; ++w) Put32(b, o + 12 + 4 * w, f * 100 + w + i * 10000);
        }
    }
    // The CRC covers everything before it, the tag included, so it has to be written after all
    // other fields.
    Put16(b, o, ZvCalCrc16(b.data(), static_cast<uint32_t>(o)));
    return b;
}

// Recomputes the trailing CRC after an edit. Without it an altered image would fail the checksum
// and the field check under test would not be what refused it.
void Reseal(std::vector<uint8_t>& b) {
    const uint32_t e = static_cast<uint32_t>(b.size() - 2);
    Put16(b, e, ZvCalCrc16(b.data(), e));
}

class Legacy : public zvtest::AlgStateTest {
protected:
    int32_t Import(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> exact(data);  // exact size: overruns trip the sanitizer
        return ZvIniAlgTplData(0, ZV_TPL_TYPE, static_cast<uint32_t>(exact.size()), exact.data(),
                               static_cast<uint32_t>(exact.size()));
    }
    // Compares slot 0 with the formulas in Build, for images made with its default 10 + 5
    // features. A failed ASSERT leaves this helper but not the calling test.
    void ExpectLoaded(const Old& L, uint32_t count) {
        const ST_ZorvaEnrollTemplate* s = gEnrolledTemplate[0];
        SCOPED_TRACE(L.name);
        EXPECT_EQ(s->currentSubtemplatesNum, static_cast<int16_t>(count));
        EXPECT_EQ(s->validFlg, 1);
        EXPECT_EQ(s->headerFlag, 0x7B);
        EXPECT_EQ(s->structSize, static_cast<int32_t>(L.R));
        EXPECT_EQ(s->totalNewArea, 345);
        // The expected value is the same for 48-slot and 96-slot sources, and Build writes no such
        // field, so loading has to supply it.
        EXPECT_EQ(s->headerSize, 208);
        EXPECT_EQ(s->subtemplateOrder[0], static_cast<int16_t>(L.S - 1));
        for (uint32_t i = 0; i < count; ++i) {
            const ST_SubTemplate& t = s->subtemplates[i];
            EXPECT_EQ(t.nFeatureNum[0], 10);
            EXPECT_EQ(t.nFeatureNum[1], 5);
            EXPECT_EQ(t.featBufSize, 660);
            ASSERT_NE(t.pTemplateFeature, nullptr);
            // Feature 14 is the last of 10 + 5, so this shows that both groups arrived in one
            // array.
            EXPECT_EQ(t.pTemplateFeature[14].x, 14.0f);
            EXPECT_EQ(t.pTemplateFeature[0].y, static_cast<float>(i));
            EXPECT_EQ(t.pTemplateFeature[3].descr[7], 307u + i * 10000);
            EXPECT_EQ(t.featureTypeNum, 2);
            EXPECT_EQ(t.templateArea, 50 + i);
            EXPECT_EQ(t.templateQuality, 60);
            EXPECT_EQ(t.templateCondition, 70);
            EXPECT_EQ(t.templateContrast, 80);
            EXPECT_EQ(t.newAreaPercent, 90);
            EXPECT_EQ(t.refIndex, i == 0 ? 0 : static_cast<int16_t>(i - 1));
            EXPECT_EQ(t.reservedWord, static_cast<int32_t>(0x01020304u + i));
            EXPECT_EQ(t.matchCodes[L.codesLen - 1], L.codesLen + i);
            EXPECT_EQ(t.templatePixValid[1152], static_cast<uint8_t>(1152 * 5 + i));
            EXPECT_EQ(t.refHMatrix.m[9], 4.5f + i);
            EXPECT_EQ(t.binWordNum, 144);
            EXPECT_EQ(t.templateBinDiscr[1159], static_cast<uint8_t>(1159 * 3 + i));
            EXPECT_EQ(t.slotTransform[L.S - 1].dx, static_cast<int8_t>(L.S - 1));
            EXPECT_EQ(t.slotTransform[L.S - 1].dy, static_cast<int8_t>(-static_cast<int>(L.S - 1)));
            EXPECT_EQ(t.slotTransform[L.S - 1].angle, static_cast<int16_t>(1000 + L.S - 1));
            // Neither this size nor the bitmap buffer size below is stored by Build. Both must be
            // filled in on loading.
            EXPECT_EQ(t.headerSize, 485);
            EXPECT_EQ(t.binBufSize, 1160);
        }
        // Runs to 96 for every layout, so slots 48 to 95, which a 48-slot source does not have,
        // must be empty too.
        for (uint32_t i = count; i < 96; ++i) {
            EXPECT_EQ(s->subtemplates[i].pTemplateFeature, nullptr) << i;
            EXPECT_EQ(s->subtemplates[i].featBufSize, 0) << i;
        }
    }
};

TEST_F(Legacy, FortyEightSlotThirtyTwoBitTemplate) {
    const std::vector<uint8_t> data = Build(k48x86, 3);
    // Guards the builder itself: 4 + 124144 + 1980 + 2 = 126130 bytes.
    ASSERT_EQ(data.size(), 4u + 124144u + 3u * 660u + 2u);
    zvtest::LogCapture cap;
    ASSERT_EQ(Import(data), 0);
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvIniAlgTplData...is old 48tpls, x86"));
    ExpectLoaded(k48x86, 3);
}

TEST_F(Legacy, EveryVariantLoadsThroughTheDispatcher) {
    struct Case {
        const Old& layout;
        const char* message;
    } cases[] = {{k48x86, "is old 48tpls, x86"},
                 {k48x64, "is old 48tpls, x64"},
                 {k96x86, "is old 96tpls, x86"},
                 {k96x64, "is old 96tpls, x64"}};
    // The two 96-slot images have equal length here, so size cannot tell them apart. The log
    // message shows which layout was recognised.
    for (const auto& c : cases) {
        zvtest::LogCapture cap;
        // Empties the slot so that values from the preceding layout cannot satisfy the checks for
        // this one.
        ZvClearEnrollTemplate(0);
        ASSERT_EQ(Import(Build(c.layout, 4)), 0) << c.layout.name;
        EXPECT_TRUE(cap.Contains(c.message)) << c.layout.name;
        ExpectLoaded(c.layout, 4);
    }
}

TEST_F(Legacy, NinetySixSlotTemplatesKeepTheTransformsToTheUpperSlots) {
    ASSERT_EQ(Import(Build(k96x64, 2)), 0);
    const ST_SubTemplate& t = gEnrolledTemplate[0]->subtemplates[1];
    EXPECT_EQ(t.slotTransform[48].angle, 1048);
    EXPECT_EQ(t.slotTransform[95].angle, 1095);
    // Index 24 is the 25th code, which 48-slot records lack. In record 1 it is 24 + 1 + 1 = 26.
    EXPECT_EQ(t.matchCodes[24], 26);
    // Imports over the 96-slot template without clearing first, so the old angle 1048 in transform
    // 48 must be gone afterwards.
    ASSERT_EQ(Import(Build(k48x64, 2)), 0);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[1].slotTransform[48].angle, 0);
}

TEST_F(Legacy, CountAboveTheAlgorithmLimitFailsEveryReader) {
    gSensorInfor.alg_max_tpl_count = 2;
    // Fills the slot beforehand, so the final check proves that a refused import also drops what
    // was loaded earlier.
    zvtest::FillSub(&gEnrolledTemplate[0]->subtemplates[0], 2, 2, 1);
    gEnrolledTemplate[0]->currentSubtemplatesNum = 1;
    EXPECT_EQ(Import(Build(k48x86, 3)), -1);
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(Legacy, ValidWordZeroIsRefusedDespiteARightCrc) {
    std::vector<uint8_t> data = Build(k48x86, 3);
    // The valid word follows the order list and the 16-bit count, hence 2 * 48 + 2.
    Put16(data, HeaderAt(k48x86) + 2 * 48 + 2, 0);
    Reseal(data);
    EXPECT_EQ(Import(data), -1);
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(Legacy, CrcMismatchIsRefused) {
    std::vector<uint8_t> data = Build(k96x86, 3);
    // Offset 2000 falls inside the bitmap of record 1, which spans 1248 to 2407, so the flipped
    // bit leaves counts and ranges plausible.
    data[At(k96x86, 1, 2000)] ^= 0x10;
    zvtest::LogCapture cap;
    EXPECT_EQ(Import(data), -1);
    EXPECT_TRUE(cap.Contains("code crc error!"));
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(Legacy, RecordsBeyondTheCountLoadEmpty) {
    // Records 3 and 4 still carry an earlier finger's counts and buffers.
    ASSERT_EQ(Import(Build(k48x86, 3, 10, 5, 2)), 0);
    const ST_ZorvaEnrollTemplate* s = gEnrolledTemplate[0];
    for (int i = 3; i < 5; ++i) {
        EXPECT_EQ(s->subtemplates[i].pTemplateFeature, nullptr);
        EXPECT_EQ(s->subtemplates[i].featBufSize, 0);
        EXPECT_EQ(s->subtemplates[i].nFeatureNum[0], 0);
        EXPECT_EQ(s->subtemplates[i].templatePixValid[10], 0);
    }
    // Exported again, the finger is in the current format and loads back.
    std::vector<uint8_t> out(ZV_TPL_DATA_MAX);
    uint8_t type = 0;
    uint32_t size = 0;
    ASSERT_EQ(ZvGetTplData(0, &type, &size, out.data(), static_cast<uint32_t>(out.size())), 0);
    // The export holds all 96 records whatever the source had, but features for just the three
    // counted ones: 271190 bytes in total.
    EXPECT_EQ(size, 4u + 212u + 96u * 2802u + 3u * 660u + 2u);
    ZvClearEnrollTemplate(0);
    ASSERT_EQ(ZvIniAlgTplData(0, type, size, out.data(), size), 0);
    // The same expectations hold after the round trip, including the structure size 124144 and
    // order entry 47 taken from the old image.
    ExpectLoaded(k48x86, 3);
}

TEST_F(Legacy, TruncatedRecordsAreRefusedWithoutReadingPastThem) {
    const std::vector<uint8_t> full = Build(k48x64, 3);
    // The cuts fall after the tag, inside the first record, one byte before and exactly at the end
    // of the fixed part, one byte short of the first feature array, before the CRC and in its
    // middle.
    const size_t cuts[] = {4, 5, 4 + 1000, 4 + 124528 - 1, 4 + 124528, 4 + 124528 + 659, full.size() - 2,
                           full.size() - 1};
    for (size_t n : cuts) {
        std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_EQ(Import(part), -1) << n;
        EXPECT_TRUE(SlotEmpty(0)) << n;
    }
    // Each reader on its own, with less data than its raw record.
    std::vector<uint8_t> part(full.begin(), full.begin() + 5000);
    EXPECT_EQ(ZvIniAlgTplData_x86_96(0, 121, 5000, part.data()), -1);
    EXPECT_EQ(ZvIniAlgTplData_x86(0, 121, 3, part.data()), -1);
    EXPECT_EQ(ZvIniAlgTplData_x64(0, 121, 0, part.data()), -1);
    EXPECT_EQ(ZvIniAlgTplData_x64_96(0, 121, 5000, nullptr), -1);
    EXPECT_EQ(ZvIniAlgTplData_x64_96(5, 121, 5000, part.data()), -1);
}

TEST_F(Legacy, CorruptedFieldsAreRefusedEvenWithAValidCrc) {
    const Old& L = k48x86;
    const std::vector<uint8_t> good = Build(L, 3);
    // Unlike h in Build, this one points at the count behind the order list, so h + 8 is the
    // structure size.
    const size_t h = HeaderAt(L) + 2 * L.S;
    // Edits use literal record offsets of 48/x86, where n0 is 4: 6 is the group count, 7 the area,
    // 12 the reference. Several values sit just past a limit, such as count 49 for 48 slots or
    // word count 146 for a bitmap of 145 words.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    } cases[] = {
        {"count beyond the slots", [&](auto& b) { Put16(b, h, 49); }},
        {"count negative", [&](auto& b) { Put16(b, h, 0xFFFF); }},
        {"structure size", [&](auto& b) { Put32(b, h + 8, L.R + 1); }},
        {"features above the limit", [&](auto& b) { b[At(L, 1, 4)] = 200; }},
        {"area 101", [&](auto& b) { b[At(L, 1, 7)] = 101; }},
        {"quality 101", [&](auto& b) { b[At(L, 2, 8)] = 101; }},
        {"condition 101", [&](auto& b) { b[At(L, 2, 9)] = 101; }},
        {"new area 101", [&](auto& b) { b[At(L, 0, 11)] = 101; }},
        {"groups 1", [&](auto& b) { b[At(L, 0, 6)] = 1; }},
        {"reference beyond count", [&](auto& b) { Put16(b, At(L, 2, 12), 3); }},
        {"reference negative", [&](auto& b) { Put16(b, At(L, 2, 12), 0xFFFE); }},
        {"word count beyond bitmap", [&](auto& b) { Put32(b, At(L, 0, L.words), 146); }},
        {"word count negative", [&](auto& b) { Put32(b, At(L, 0, L.words), 0x80000000u); }},
        {"transform NaN", [&](auto& b) { PutF(b, At(L, 1, L.hmat + 4), std::numeric_limits<float>::quiet_NaN()); }},
        {"feature infinite", [&](auto& b) { PutF(b, 4 + L.R + 660 + 44 * 3 + 4, std::numeric_limits<float>::infinity()); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad(good);
        c.edit(bad);
        Reseal(bad);
        EXPECT_EQ(Import(bad), -1) << c.what;
        EXPECT_TRUE(SlotEmpty(0)) << c.what;
    }
    // The unedited image loads, so the refusals above come from the edits and not from the base
    // data.
    EXPECT_EQ(Import(good), 0);
}

TEST_F(Legacy, FeatureAllocationFailureEmptiesTheSlot) {
    const std::vector<uint8_t> data = Build(k48x86, 3);
    zvtest::LogCapture cap;
    {
        zvtest::AllocFault fault(1);  // the second feature array
        // Calls the reader directly and expects -2, distinct from the -1 for bad data. Record 0
        // already has its array by then, so the failure path must undo it.
        EXPECT_EQ(ZvIniAlgTplData_x86(0, 121, static_cast<uint32_t>(data.size()), data.data()), -2);
    }
    EXPECT_TRUE(cap.Contains("gEnrolledTemplate[0]->subtemplates[1].pTemplateFeature == NULL"));
    EXPECT_TRUE(SlotEmpty(0));
}

TEST_F(Legacy, ConvertersCopyFieldsOnly) {
    const std::vector<uint8_t> data = Build(k96x86, 2);
    ST_SubTemplate* t = ZvCreateSubTemplate();
    // The source pointer skips the tag and record 0. Record 1 refers to record 0, hence the
    // reference of 0 below.
    SubTplx86Convert_96(t, data.data() + 4 + k96x86.rec);
    EXPECT_EQ(t->refIndex, 0);
    // The size comes from the counts, 15 * 44 = 660, although the converter attaches no array.
    EXPECT_EQ(t->featBufSize, 660);
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->slotTransform[95].angle, 1095);
    // Brings the size back in line with the null feature pointer before the sub-template is
    // destroyed.
    t->featBufSize = 0;
    // A null destination must be tolerated; returning from the call is the whole check.
    SubTplx64Convert(nullptr, data.data());
    ZvDestroySubTemplate(t);
}

}  // namespace
