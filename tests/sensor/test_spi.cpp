// Sensor records: defaults, setters, sizing rule, centre crop, registration.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_spi.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"

namespace {

class SpiRecords : public ::testing::Test {
protected:
    // The tests dereference zvSpiObj without checking it, so a failed creation has to stop the
    // test here.
    void SetUp() override { ASSERT_NE(zorva_create_spi_instance(), nullptr); }
    void TearDown() override {
        // Several tests never create the last two records, so these calls also have to cope with
        // nothing being there.
        zorva_destroy_spi_resource();
        zorva_destroy_slide_enroll_instance();
        zorva_destroy_sensor_instance();
    }
};

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST_F(SpiRecords, FreshRecordsCarryTheirDefaults) {
    const ST_ZvSpiObj* s = zvSpiObj;
    // Raw and image sizes start out equal, so the centre crop, which does nothing when the columns
    // match, leaves frames alone until a size is set.
    EXPECT_EQ(s->icinfo, 2);
    EXPECT_EQ(s->raw_cols, 96);
    EXPECT_EQ(s->raw_rows, 96);
    EXPECT_EQ(s->image_cols, 96);
    EXPECT_EQ(s->image_rows, 96);
    EXPECT_EQ(s->imagebit, 1);
    EXPECT_EQ(s->TransferBytesMax, 1014u);
    EXPECT_EQ(s->paramA, 1);
    // Asserted first because AllZero reads through the pointers. The scans then cover the full
    // ZV_SPI_FRAME_BUF_SIZE of each buffer.
    ASSERT_TRUE(s->inputBuf && s->baseBuf && s->extraBuf);
    EXPECT_TRUE(AllZero(s->inputBuf, ZV_SPI_FRAME_BUF_SIZE));
    EXPECT_TRUE(AllZero(s->baseBuf, ZV_SPI_FRAME_BUF_SIZE));
    EXPECT_TRUE(AllZero(s->extraBuf, ZV_SPI_FRAME_BUF_SIZE));

    const ST_ZvSlideEnrollInstance* e = zorva_create_slide_enroll_instance();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->slideEnrollEn, 0);
    EXPECT_EQ(e->slideEnrollOption, 0);
    EXPECT_EQ(e->getImageCnt, 50);
    EXPECT_EQ(e->rescanCnt, 3);
    // In units of variance despite the field's name: 225 corresponds to a spread of 15, so a frame
    // with spread 18 (324) is above it and one with spread 10 (100) below.
    EXPECT_EQ(e->standardDeviationThr, 225u);
    EXPECT_EQ(e->emptyFrameLimit, 3);

    const ST_ZvSensorInstance* si = CreateSensorInstance();
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->cols, 96);
    EXPECT_EQ(si->rows, 96);
    EXPECT_EQ(si->paramB, 0);
    EXPECT_EQ(si->paramC, 0);

    // The name tables are indexed directly by number, here chips 5 and 12 and image mode 2.
    EXPECT_STREQ(gZvChipNameTable[5], "ZW4150X");
    EXPECT_STREQ(gZvChipNameTable[12], "ZW4230");
    EXPECT_STREQ(gZvImageModeNameTable[2], "10bit");
}

TEST_F(SpiRecords, RecreationReplacesAndShortMemoryLeavesNothing) {
    zorva_set_icinfo(7);
    // This getter builds a new record, so earlier settings are lost. Use zorva_get_spi_object to
    // reach the current one.
    ASSERT_NE(zorva_get_spi_instance(), nullptr);
    EXPECT_EQ(zvSpiObj->icinfo, 2);  // a new record, defaults again

    // Each of the four allocations failing: null, no instance left, FAIL logged.
    const int32_t walked = zvtest::ForEachAllocFailure([](int32_t k) {
        // A new capture for each pass, so a message logged in another pass cannot satisfy the
        // checks.
        zvtest::LogCapture log;
        ST_ZvSpiObj* const made = zorva_create_spi_instance();
        // A negative k marks the pass in which no allocation fails.
        if (k < 0) {
            EXPECT_NE(made, nullptr);
            EXPECT_TRUE(log.Contains("zorva_create_spi_instance OK!"));
            return;
        }
        EXPECT_EQ(made, nullptr) << k;
        // The global must be null as well as the answer; otherwise later setters would write to a
        // record that is only partly built.
        EXPECT_EQ(zvSpiObj, nullptr) << k;
        EXPECT_TRUE(log.Contains("zorva_create_spi_instance FAIL!")) << k;
    });
    EXPECT_EQ(walked, 4);
    {
        // Fails the first allocation. The braces end the fault before the next creation is tried.
        zvtest::AllocFault fault(0);
        EXPECT_EQ(zorva_create_slide_enroll_instance(), nullptr);
    }
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(CreateSensorInstance(), nullptr);
    }
    EXPECT_EQ(ZvSlideEnrollInstance, nullptr);
    EXPECT_EQ(ZvSensorInstance, nullptr);

    // Setters on missing records do nothing rather than crash.
    zorva_set_icinfo(3);
    zorva_set_slide_get_image_cnt(9);
    zorva_set_sensor_param_c(4);
    zorva_set_sensor_size(56, 56);
    // 0 can only mean that there is no record, because a stored limit is at least 1.
    EXPECT_EQ(zorva_set_transfer_bytes_max(100), 0u);
}

TEST_F(SpiRecords, SettersWriteTheirField) {
    // The values differ from the defaults, and columns differ from rows, so a setter that writes
    // nothing or hits the neighbouring field is noticed.
    zorva_set_imagebit(0);
    zorva_set_interrupt_mode(5);
    zorva_set_raw_cols(64);
    zorva_set_raw_rows(80);
    zorva_set_image_cols(56);
    zorva_set_image_rows(50);
    zorva_set_image_adjust(7);
    zorva_set_spi_param_a(0);
    zorva_set_spi_param_b(9);
    // Returns the existing record without rebuilding it, so the values set above are still there.
    const ST_ZvSpiObj* s = zorva_get_spi_object();
    EXPECT_EQ(s->imagebit, 0);
    EXPECT_EQ(s->interruptMode, 5);
    EXPECT_EQ(s->raw_cols, 64);
    EXPECT_EQ(s->raw_rows, 80);
    EXPECT_EQ(s->image_cols, 56);
    EXPECT_EQ(s->image_rows, 50);
    EXPECT_EQ(s->imageAdjust, 7);
    EXPECT_EQ(s->paramA, 0);
    EXPECT_EQ(s->paramB, 9);
    {
        zvtest::LogCapture log;
        zorva_set_icinfo(12);
        EXPECT_TRUE(log.Contains("zorvanite-lib:zorva_set_icinfo 12\n\n"));
    }

    ASSERT_NE(zorva_create_slide_enroll_instance(), nullptr);
    zorva_set_slide_enroll_enable(1);
    zorva_set_slide_enroll_option(2);
    zorva_set_slide_get_image_cnt(30);
    zorva_set_slide_rescan_cnt(4);
    zorva_set_standard_deviation_thr(400);
    zorva_set_empty_frame_limit(6);
    const ST_ZvSlideEnrollInstance* e = zorva_get_slide_enroll_object();
    EXPECT_EQ(e->slideEnrollEn, 1);
    EXPECT_EQ(e->slideEnrollOption, 2);
    EXPECT_EQ(e->getImageCnt, 30);
    EXPECT_EQ(e->rescanCnt, 4);
    EXPECT_EQ(e->standardDeviationThr, 400u);
    EXPECT_EQ(e->emptyFrameLimit, 6);

    ASSERT_NE(CreateSensorInstance(), nullptr);
    // Columns come first, then rows; the unequal numbers would reveal a swap.
    zorva_set_sensor_instance_size(80, 64);
    zorva_set_sensor_param_b(1);
    zorva_set_sensor_param_c(2);
    EXPECT_EQ(ZvSensorInstance->cols, 80);
    EXPECT_EQ(ZvSensorInstance->rows, 64);
    EXPECT_EQ(ZvSensorInstance->paramB, 1);
    EXPECT_EQ(ZvSensorInstance->paramC, 2);
}

TEST_F(SpiRecords, TransferLimitIsClampedToTheTransferBuffer) {
    struct Case {
        // Zero is raised to 1 and anything above the limit is cut to it. 0xFFFFFFFF also checks
        // that the comparison is unsigned, since as a signed number it would be -1 and fall to the
        // lower end.
        uint32_t in, stored;
    } cases[] = {{7752, 7752}, {1, 1}, {ZV_TRANSFER_BYTES_LIMIT, ZV_TRANSFER_BYTES_LIMIT},
                 {ZV_TRANSFER_BYTES_LIMIT + 1, ZV_TRANSFER_BYTES_LIMIT}, {0xFFFFFFFFu, ZV_TRANSFER_BYTES_LIMIT},
                 {0, 1}};
    for (const auto& c : cases) {
        // The answer is the value actually stored, so a caller can learn that its request was cut.
        EXPECT_EQ(zorva_set_transfer_bytes_max(c.in), c.stored) << c.in;
        EXPECT_EQ(zvSpiObj->TransferBytesMax, c.stored) << c.in;
    }
    // Fixes the limit at 18,444 bytes.
    EXPECT_EQ(ZV_TRANSFER_BYTES_LIMIT + 8, 18452u);
}

TEST_F(SpiRecords, TuningSetters) {
    const float before = g_filterThr;
    for (float bad : {0.3f, 0.34f, 0.41f}) {
        // A refused value also answers 0, so only the unchanged global shows the refusal.
        EXPECT_EQ(zorva_set_zw4160_filter_thr(bad), 0);
        EXPECT_EQ(g_filterThr, before) << bad;
    }
    // Both ends of the range are accepted. 0.35f is slightly below 0.35 and 0.4f slightly above
    // 0.4, so comparing against double constants would refuse them both.
    for (float good : {0.35f, 0.4f, 0.38f}) {
        zorva_set_zw4160_filter_thr(good);
        EXPECT_EQ(g_filterThr, good);
    }
    zvtest::LogCapture log;
    // No range check here: a negative count is stored as given.
    EXPECT_EQ(zorva_set_zw4150x_scan_time(-4), 0);
    EXPECT_EQ(g_ZW4150XScanTimes, -4);
    EXPECT_TRUE(log.Contains("zorva_set_zw4150x_scan_time......g_ZW4150XScanTimes = -4\n"));
    zorva_set_zw4150x_scan_time(1);
    EXPECT_EQ(zorva_set_sensor_flag(3), 0);
    EXPECT_EQ(gZvSensorFlag, 3);
}

TEST_F(SpiRecords, SizingRuleByChip) {
    struct Case {
        uint8_t chip, cols, rows, rawC, rawR, imgC, imgR;
    } cases[] = {
        {4, 56, 56, 64, 80, 56, 56},  // the ZW4140 cuts 56 x 56 out of 64 x 80
        {4, 56, 60, 56, 60, 56, 60},
        {7, 80, 80, 80, 80, 40, 30},  // other chips: raw size only, region kept
        {2, 56, 56, 56, 56, 40, 30},
    };
    for (const auto& c : cases) {
        // The chip has to be set before the size, because the sizing rule depends on it.
        zorva_set_icinfo(c.chip);
        // Every pass starts from a 40 x 30 region, a size no case asks for. A result of 40 x 30
        // therefore means the region was left alone, while 56 x 56 on chip 4 means it was
        // rewritten.
        zorva_set_image_cols(40);
        zorva_set_image_rows(30);
        zorva_set_sensor_size(c.cols, c.rows);
        EXPECT_EQ(zvSpiObj->raw_cols, c.rawC) << int(c.chip);
        EXPECT_EQ(zvSpiObj->raw_rows, c.rawR) << int(c.chip);
        EXPECT_EQ(zvSpiObj->image_cols, c.imgC) << int(c.chip);
        EXPECT_EQ(zvSpiObj->image_rows, c.imgR) << int(c.chip);
    }
}

TEST_F(SpiRecords, CentreCropTakesTheMiddleBlock) {
    zorva_set_raw_cols(64);
    zorva_set_raw_rows(80);
    zorva_set_image_cols(56);
    zorva_set_image_rows(56);
    std::vector<uint8_t> frame(64 * 80);
    // Row 12, column 4 holds 12 * 3 + 4 = 40. Being off by one row or one column changes every
    // expected pixel, even where the byte wraps.
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 64; ++c) frame[r * 64 + c] = (uint8_t)(r * 3 + c);
    const std::vector<uint8_t> orig = frame;
    zvtest::LogCapture log;
    // Works in place: the region ends up packed at the front with rows of 56 bytes, no longer 64.
    BitConventer(frame.data());
    // First region pixel: column 4 of row 12.
    for (int r = 0; r < 56; ++r)
        for (int c = 0; c < 56; ++c) ASSERT_EQ(frame[r * 56 + c], orig[(r + 12) * 64 + c + 4]) << r << "," << c;
    // Only the first 56 * 56 = 3,136 bytes are rewritten; the rest of the frame keeps its old
    // content.
    EXPECT_TRUE(std::equal(frame.begin() + 56 * 56, frame.end(), orig.begin() + 56 * 56));
    // start_w is (64 - 56) / 2 = 4 columns. start_h is not a row number but the offset of the
    // first row kept: (80 - 56) / 2 = 12 rows of 64 samples, 768.
    EXPECT_TRUE(log.Contains("start_w = 4, start_h = 768\n"));
}

TEST_F(SpiRecords, CentreCropRefusesWhatItCannotDo) {
    std::vector<uint8_t> frame(96 * 96);
    std::iota(frame.begin(), frame.end(), 0);
    const std::vector<uint8_t> orig = frame;
    BitConventer(nullptr);
    // Equal columns: nothing, even with fewer region rows.
    zorva_set_image_rows(50);
    BitConventer(frame.data());
    EXPECT_EQ(frame, orig);
    // Region wider or taller than the frame: refused.
    zorva_set_raw_cols(40);
    // With a 40 x 40 frame, 56 x 30 is only too wide and 30 x 56 only too tall, so each check is
    // tested without the other.
    zorva_set_raw_rows(40);
    zorva_set_image_cols(56);
    zorva_set_image_rows(30);
    BitConventer(frame.data());
    EXPECT_EQ(frame, orig);
    zorva_set_image_cols(30);
    zorva_set_image_rows(56);
    BitConventer(frame.data());
    EXPECT_EQ(frame, orig);
    // No scratch memory: nothing.
    zorva_set_image_rows(30);
    {
        // 30 x 30 out of 40 x 40 is a valid crop, so the missing memory is the only reason for the
        // frame to stay as it was.
        zvtest::AllocFault fault(0);
        BitConventer(frame.data());
    }
    EXPECT_EQ(frame, orig);
}

int32_t WriteA(const uint8_t*, uint16_t) { return 11; }
int32_t WriteB(const uint8_t*, uint16_t) { return 22; }
uint32_t gDelayed = 0;
void Delay(uint32_t n) { gDelayed += n; }
int32_t Clock() { return 1234; }

TEST(HostCallbacks, RegistrationAndWrappers) {
    const uint8_t frame[1] = {0x70};
    // Cleared first so that the outcome does not depend on what ran before.
    zorva_register_spi_write(nullptr);
    EXPECT_EQ(zorva_spi_write(frame, 1), ZV_SENSOR_ERR_NO_TRANSPORT);
    zorva_register_spi_write(&WriteA);
    zorva_register_spi_write(&WriteB);  // the later registration wins
    EXPECT_EQ(zorva_spi_write(frame, 1), 22);
    zorva_register_spi_write(nullptr);
    EXPECT_EQ(ZvHostCallbacks.HostSpiWrite, nullptr);

    uint8_t buf[4] = {};
    // Nothing is registered for write-read in this test, so any test that registers such a
    // transport has to remove it again.
    EXPECT_EQ(ZvSpiWriteRead(buf, 4), ZV_SENSOR_ERR_NO_TRANSPORT);

    gDelayed = 0;
    zorva_delay(1000);  // unregistered: nothing
    zorva_register_delay(&Delay);
    zorva_delay(5000);
    zorva_register_delay(nullptr);
    // Only the 5000 arrived; had the call made before registration counted, the sum would be 6000.
    EXPECT_EQ(gDelayed, 5000u);

    // The clock is shared by the whole process, so it is put back at the end. Without one the time
    // reads as 0.
    ZvGetTimeMsFn saved = gGetTimeMs;
    gGetTimeMs = nullptr;
    EXPECT_EQ(zorva_get_time_ms(), 0);
    gGetTimeMs = &Clock;
    EXPECT_EQ(zorva_get_time_ms(), 1234);
    gGetTimeMs = saved;
}

}  // namespace
