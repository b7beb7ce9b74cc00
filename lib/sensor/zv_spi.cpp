/*
 * Owns the three process-wide sensor records and the tuning values that the read code works from.
 * Each create function releases the old record, takes a new block and fills in defaults, and the
 * setters then change single fields of the live record. ZvApplySensorSize derives raw frame and
 * region sizes from the chip index, and BitConventer later uses those sizes to cut the centred
 * region out of a frame. Create a record before setting its fields, and set the chip before the
 * size, because a setter without a record has no field to change and the sizing rule depends on
 * the chip.
 */
#include "sensor/zv_spi.h"

#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

// Indexed by the ZV_CHIP_ codes, so the order must follow that enum. A slot holds seven characters
// and the closing NUL, which "ZW4150X" fills completely.
const char gZvChipNameTable[ZV_CHIP_COUNT][8] = {
    "NONE",   "ZV4110", "ZV4120", "ZV4130", "ZW4140", "ZW4150X", "ZW4160",
    "ZW4170", "ZW4180", "ZW4190", "ZW4210", "ZW4220", "ZW4230",
};
// Indexed by the imagebit code, which does not follow bit depth: 0 is 16bit and 1 is 8bit.
const char gZvImageModeNameTable[4][8] = {"16bit", "8bit", "10bit", "12bit"};

// Creating or destroying a record frees the block behind its pointer, so a copy of the pointer
// must not be kept across those calls.
ST_ZvSpiObj* zvSpiObj = nullptr;
ST_ZvSensorInstance* ZvSensorInstance = nullptr;
ST_ZvSlideEnrollInstance* ZvSlideEnrollInstance = nullptr;

int32_t g_ZW4150XScanTimes = 1;  // one scan: samples pass undivided
float g_filterThr = 0.35f;       // lowest value the setter accepts
uint8_t gZvSensorFlag = 0;

}  // extern "C"

namespace {

// Frees a block the instances hold and forgets it.
template <typename T>
void Release(T*& p) {
    // Takes the pointer by reference, so the field or global itself becomes null. The setters'
    // null checks and a repeated destroy rely on that.
    if (p == nullptr) return;
    ZvSafeFree(p);
    p = nullptr;
}

}  // namespace

extern "C" {

void zorva_destroy_spi_instance(void) {
    if (zvSpiObj == nullptr) return;
    // The buffers go first, because their only pointers live in the record that the last line
    // frees.
    Release(zvSpiObj->inputBuf);
    Release(zvSpiObj->baseBuf);
    Release(zvSpiObj->extraBuf);
    Release(zvSpiObj);
}

ST_ZvSpiObj* zorva_create_spi_instance(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_create_spi_instance enter.\n");
    // The old record goes before the new one is taken, so a failed creation leaves no record and
    // the earlier settings are lost.
    zorva_destroy_spi_instance();
    auto* spi = zvt::TakeBlock<ST_ZvSpiObj>(1);
    if (spi != nullptr) {
        spi->imagebit = ZV_IMAGEBIT_8;
        spi->interruptMode = 0;
        // Lies within 1..18,444, the range the setter enforces.
        spi->TransferBytesMax = 1014;
        spi->raw_cols = spi->raw_rows = 96;
        spi->image_cols = spi->image_rows = 96;
        spi->icinfo = ZV_CHIP_ZV4120;
        spi->imageAdjust = 0;
        spi->baseLen = 0;
        spi->paramA = 1;
        spi->paramB = 0;
        // The allocator zeroes the buffers. An instance without its buffers
        // would be a trap for every reader, so it is all or nothing.
        spi->inputBuf = zvt::TakeBlock<uint8_t>(ZV_SPI_FRAME_BUF_SIZE);
        spi->baseBuf = zvt::TakeBlock<uint8_t>(ZV_SPI_FRAME_BUF_SIZE);
        spi->extraBuf = zvt::TakeBlock<uint8_t>(ZV_SPI_FRAME_BUF_SIZE);
        // Published before the buffer check because the destroy function works on the global. If
        // only the third buffer is missing, it frees the first two, skips the null one and
        // releases the record.
        zvSpiObj = spi;
        if (spi->inputBuf == nullptr || spi->baseBuf == nullptr || spi->extraBuf == nullptr)
            zorva_destroy_spi_instance();
    }
    if (zvSpiObj != nullptr) {
        ZV_LIB_LOG(ZV_LOG_INFO, "zorva_create_spi_instance OK!\n");
    } else {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_create_spi_instance FAIL!\n");
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_create_spi_instance leave.\n");
    return zvSpiObj;
}

// Creates rather than looks up: each call replaces the record and resets its fields to the
// defaults. Use zorva_get_spi_object to reach the existing one.
ST_ZvSpiObj* zorva_get_spi_instance(void) { return zorva_create_spi_instance(); }

// Also empties the saved-image list, which zorva_destroy_spi_instance leaves alone.
void zorva_destroy_spi_resource(void) {
    zorva_destroy_spi_instance();
    zorva_DestroyImage();
}

void zorva_destroy_slide_enroll_instance(void) { Release(ZvSlideEnrollInstance); }

ST_ZvSlideEnrollInstance* zorva_create_slide_enroll_instance(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s  enter.\n", __func__);
    zorva_destroy_slide_enroll_instance();
    auto* s = zvt::TakeBlock<ST_ZvSlideEnrollInstance>(1);
    if (s != nullptr) {
        s->slideEnrollEn = 0;
        s->slideEnrollOption = 0;
        // Enrolment loops read at most 50 frames by default, verify loops at most 3.
        s->getImageCnt = 50;
        s->rescanCnt = 3;
        s->standardDeviationThr = 225;
        s->emptyFrameLimit = 3;
    } else {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s  FAIL!\n", __func__);
    }
    // Assigned on failure too, where it stores null; the slide loops then answer -1.
    ZvSlideEnrollInstance = s;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s leave.\n", __func__);
    return s;
}

void zorva_destroy_sensor_instance(void) { Release(ZvSensorInstance); }

ST_ZvSensorInstance* CreateSensorInstance(void) {
    zorva_destroy_sensor_instance();
    auto* s = zvt::TakeBlock<ST_ZvSensorInstance>(1);
    if (s == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "CreateSensorInstance FAIL!\n");
        // The global is already null here, because the old record was released above.
        return nullptr;
    }
    s->cols = 96;
    s->rows = 96;
    s->paramB = 0;
    s->paramC = 0;
    ZvSensorInstance = s;
    return s;
}

// --- SPI instance fields ---------------------------------------------------

void zorva_set_imagebit(int32_t imagebit) {
    // The code also sets how many bytes the ZW4140 reader fetches: a 64 x 80 frame is 5,120 bytes
    // in 8-bit mode and 10,240 in 16-bit mode.
    if (zvSpiObj != nullptr) zvSpiObj->imagebit = imagebit;
}

void zorva_set_interrupt_mode(int32_t mode) {
    if (zvSpiObj != nullptr) zvSpiObj->interruptMode = mode;
}

void zorva_set_raw_cols(uint8_t cols) {
    // Changes one side only and bypasses the sizing rule, so the caller keeps raw frame and region
    // consistent.
    if (zvSpiObj != nullptr) zvSpiObj->raw_cols = cols;
}

void zorva_set_raw_rows(uint8_t rows) {
    if (zvSpiObj != nullptr) zvSpiObj->raw_rows = rows;
}

void zorva_set_image_cols(uint8_t cols) {
    // Once this is smaller than raw_cols, BitConventer starts to cut; with equal widths it leaves
    // the frame alone.
    if (zvSpiObj != nullptr) zvSpiObj->image_cols = cols;
}

void zorva_set_image_rows(uint8_t rows) {
    if (zvSpiObj != nullptr) zvSpiObj->image_rows = rows;
}

// Returns the value in force: 0 becomes 1 and 20,000 becomes 18,444. Since a stored value is at
// least 1, an answer of 0 means there is no record.
uint32_t zorva_set_transfer_bytes_max(uint32_t n) {
    if (zvSpiObj == nullptr) return 0;
    uint32_t v = n;
    if (v == 0) v = 1;
    if (v > ZV_TRANSFER_BYTES_LIMIT) v = ZV_TRANSFER_BYTES_LIMIT;
    if (v != n) {
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...%u out of 1..%u, set %u\n", __func__, n,
               ZV_TRANSFER_BYTES_LIMIT, v);
    }
    zvSpiObj->TransferBytesMax = v;
    return v;
}

void zorva_set_icinfo(uint8_t icinfo) {
    if (zvSpiObj == nullptr) return;
    // Leaves the sizes as they are. ZvApplySensorSize reads this index, so a size set before the
    // chip follows the earlier chip's rule.
    zvSpiObj->icinfo = icinfo;
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_set_icinfo %d\n\n", zvSpiObj->icinfo);
}

// This and the three tuning setters below are setters of the public API:
// they say a setting changed, as every public setter does (core/zv_state.h).
void zorva_set_image_adjust(uint8_t value) {
    // Comes before the null check, so the change is announced even when there is no record to
    // store it in.
    ZvSettingChanged();
    if (zvSpiObj == nullptr) return;
    zvSpiObj->imageAdjust = value;
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_set_image_adjust %d\n\n", zvSpiObj->imageAdjust);
}

void zorva_set_spi_param_a(uint8_t value) {
    if (zvSpiObj != nullptr) zvSpiObj->paramA = value;
}

void zorva_set_spi_param_b(uint8_t value) {
    if (zvSpiObj != nullptr) zvSpiObj->paramB = value;
}

ST_ZvSpiObj* zorva_get_spi_object(void) { return zvSpiObj; }

// --- tuning values ------------------------------------------------------

int32_t zorva_set_zw4150x_scan_time(int32_t times) {
    ZvSettingChanged();
    g_ZW4150XScanTimes = times;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s......g_ZW4150XScanTimes = %d\n", __func__, g_ZW4150XScanTimes);
    return 0;
}

int32_t zorva_set_zw4160_filter_thr(float thr) {
    ZvSettingChanged();
    // A value outside 0.35..0.4 is ignored, not clamped: 0.5 keeps the previous threshold, and so
    // does NaN, which fails both comparisons. The caller gets 0 either way; the log line shows the
    // value in force.
    if (thr >= 0.35f && thr <= 0.4f) g_filterThr = thr;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s......g_filterThr = %f\n", __func__, (double)g_filterThr);
    return 0;
}

int32_t zorva_set_sensor_flag(uint8_t flag) {
    ZvSettingChanged();
    gZvSensorFlag = flag;
    return 0;
}

// --- slide-enrol instance fields ----------------------------------------

void zorva_set_slide_enroll_enable(uint8_t value) {
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->slideEnrollEn = value;
}

void zorva_set_slide_enroll_option(uint8_t value) {
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->slideEnrollOption = value;
}

void zorva_set_slide_get_image_cnt(uint8_t value) {
    // With 0 an enrolment loop empties the saved list and reads no frame.
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->getImageCnt = value;
}

void zorva_set_slide_rescan_cnt(uint8_t value) {
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->rescanCnt = value;
}

void zorva_set_standard_deviation_thr(uint32_t value) {
    // Frames at or above this value count as useful, so 0 makes every frame pass.
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->standardDeviationThr = value;
}

void zorva_set_empty_frame_limit(uint8_t value) {
    // Applies to the loops that save every frame; the threshold loops stop at a fixed run of
    // three. 0 disables the early stop.
    if (ZvSlideEnrollInstance != nullptr) ZvSlideEnrollInstance->emptyFrameLimit = value;
}

ST_ZvSlideEnrollInstance* zorva_get_slide_enroll_object(void) { return ZvSlideEnrollInstance; }

// --- sensor instance fields ---------------------------------------------

void zorva_set_sensor_instance_size(uint8_t cols, uint8_t rows) {
    // Changes the sensor record alone; the frame and region sizes in the SPI record stay as they
    // are.
    if (ZvSensorInstance == nullptr) return;
    ZvSensorInstance->cols = cols;
    ZvSensorInstance->rows = rows;
}

void zorva_set_sensor_param_b(uint8_t value) {
    if (ZvSensorInstance != nullptr) ZvSensorInstance->paramB = value;
}

void zorva_set_sensor_param_c(uint8_t value) {
    if (ZvSensorInstance != nullptr) ZvSensorInstance->paramC = value;
}

// --- sizing and crop -----------------------------------------------------

void ZvApplySensorSize(ST_ZvSpiObj* spi, uint8_t cols, uint8_t rows) {
    if (spi == nullptr) return;
    if (spi->icinfo == ZV_CHIP_ZW4140) {
        if (cols == 56 && rows == 56) {
            // The region then sits (64 - 56) / 2 = 4 columns and (80 - 56) / 2 = 12 rows inside
            // the raw frame.
            spi->raw_cols = 64;
            spi->raw_rows = 80;
            spi->image_cols = 56;
            spi->image_rows = 56;
        } else {
            // Equal raw and region widths make BitConventer return without cutting.
            spi->raw_cols = spi->image_cols = cols;
            spi->raw_rows = spi->image_rows = rows;
        }
        return;
    }
    // The region keeps its earlier size, so a raw width larger than image_cols brings the centre
    // crop into play.
    spi->raw_cols = cols;
    spi->raw_rows = rows;
}

void zorva_set_sensor_size(uint8_t cols, uint8_t rows) { ZvApplySensorSize(zvSpiObj, cols, rows); }

void BitConventer(uint8_t* buffer) {
    if (buffer == nullptr || zvSpiObj == nullptr) return;
    const int32_t rawCols = zvSpiObj->raw_cols;
    const int32_t rawRows = zvSpiObj->raw_rows;
    const int32_t cols = zvSpiObj->image_cols;
    const int32_t rows = zvSpiObj->image_rows;
    // Only the widths decide: with equal widths nothing is cut, even if the row counts differ.
    if (rawCols == cols) return;
    // A region wider or taller than the frame would start before it and end
    // past it; such a setting is refused rather than read out of bounds.
    if (cols > rawCols || rows > rawRows) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...region %d x %d exceeds raw frame %d x %d\n", __func__, cols,
               rows, rawCols, rawRows);
        return;
    }
    // Integer division puts the odd column or row of an uneven margin on the right or at the
    // bottom.
    const int32_t startW = (rawCols - cols) / 2;
    // A byte offset, not a row number: for 64 x 80 cut to 56 x 56 it is 64 x 12 = 768, and the log
    // line below prints that 768 as start_h.
    const int32_t startH = rawCols * ((rawRows - rows) / 2);
    const int32_t regionSize = cols * rows;
    // Source and target rows can overlap inside the frame, which memcpy does not allow, so the
    // region is gathered here first. If no block is to be had, the frame stays uncropped.
    auto* scratch = zvt::TakeBlock<uint8_t>(static_cast<size_t>(regionSize));
    if (scratch == nullptr) return;
    for (int32_t i = 0; i < rows; ++i) {
        // In the 56 x 56 case row i is read from byte 772 + 64 x i and packed at 56 x i. The last
        // row ends at byte 4,347, within the 5,120 of the frame.
        std::memcpy(scratch + (size_t)i * cols, buffer + startH + (size_t)i * rawCols + startW, (size_t)cols);
    }
    // Overwrites only the first regionSize bytes, 3,136 for 56 x 56; the raw data behind them
    // remains.
    std::memcpy(buffer, scratch, (size_t)regionSize);
    ZvSafeFree(scratch);
    ZV_LIB_LOG(ZV_LOG_DEBUG,
           "BitConventer......sZvSensor->image_cols = %d, sZvSensor->image_rows = %d, start_w = %d, "
           "start_h = %d\n",
           cols, rows, startW, startH);
}

}  // extern "C"
