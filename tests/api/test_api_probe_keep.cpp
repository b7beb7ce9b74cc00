// One capture identified against several stored fingers in turn (slot 0
// emptied, the finger's stored form loaded, identification by image), as
// the engine adapter does it: with the capture's templates kept, every call
// answers, logs and leaves what it does when it extracts the capture itself,
// without extracting again; anything that decides the template (the capture,
// a setting) makes the next call extract afresh.
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/zorva_log_api.h"
#include "api_fixture.h"
#include "sensor/zv_host.h"
#include "sensor/zv_spi.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/store/zv_match_state.h"

namespace {

using zvtest::ApiTest;
using zvtest::Print;

std::vector<uint8_t> FormOf(uint8_t finger) {
    std::vector<uint8_t> out(zorva_GetTplDataSize(finger));
    uint8_t type = 0;
    uint32_t size = 0;
    if (out.empty() || zorva_GetTplData(finger, &type, &size, out.data(), uint32_t(out.size())) != 0) return {};
    out.resize(size);
    return out;
}

// What one identification answered, logged and left behind.
struct Answer {
    int32_t ret = 0;
    uint8_t id = 0, upd = 0;
    std::vector<std::string> lines;
    std::vector<uint8_t> work;  // the working capture as the call left it
    int32_t allocations = 0;
    bool operator==(const Answer& o) const {
        return ret == o.ret && id == o.id && upd == o.upd && lines == o.lines && work == o.work;
    }
};

class ProbeKeep : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        InitForPrints();
        // Fingers 0..3, each enrolled alone in slot 0 from three impressions
        // and kept in its stored form.
        for (int f = 0; f < 4; ++f) {
            zorva_RemoveFingerTemplate(0);
            for (int i = 1; i <= 3; ++i) {
                const auto p = Print(f, i);
                ASSERT_FALSE(p.empty());
                const uint16_t at = uint16_t(zorva_GetSubTplsNum(0));
                if (zorva_EnrollByImage(0, at, p.data()) != 0) zorva_ForceEnrollByImage(0, at, p.data());
            }
            ASSERT_EQ(zorva_SetTplValidFlag(0), 0);
            forms_.push_back(FormOf(0));
            ASSERT_FALSE(forms_.back().empty()) << f;
        }
    }
    void TearDown() override {
        zorva_KeepProbeTemplates(0);
        ApiTest::TearDown();
    }

    Answer IdentifyWith(size_t finger, const std::vector<uint8_t>& capture) {
        zorva_RemoveFingerTemplate(0);
        EXPECT_EQ(zorva_IniAlgTplData(0, 121, uint32_t(forms_[finger].size()), forms_[finger].data(),
                                      uint32_t(forms_[finger].size())),
                  0);
        zorva_ResetMatchScore();
        Answer a;
        zvtest::LogCapture log(1);
        zvtest::ResetAllocCount();
        a.ret = zorva_IdentifyByImage(capture.data(), 2, &a.id, &a.upd);
        a.allocations = zvtest::AllocCount();
        // Trace lines print addresses of working memory, which differ from
        // run to run.
        static const std::regex address("0x[0-9a-fA-Fx]+");
        for (const std::string& l : log.lines()) a.lines.push_back(std::regex_replace(l, address, "0x?"));
        a.work.assign(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + g_fp_image_buf->size);
        return a;
    }
    // The capture against every stored finger, keeping its templates or not.
    std::vector<Answer> Walk(const std::vector<uint8_t>& capture, bool keep) {
        zorva_KeepProbeTemplates(keep ? 1 : 0);
        std::vector<Answer> out;
        for (size_t f = 0; f < forms_.size(); ++f) out.push_back(IdentifyWith(f, capture));
        zorva_KeepProbeTemplates(0);
        return out;
    }

    std::vector<std::vector<uint8_t>> forms_;
};

// Owners' later impressions (a match somewhere in the walk) and a finger
// never enrolled, with the settings that add a second extraction and an
// enhanced retry to a failed match: every call of the kept walk equals the
// call of the walk that extracts each time, and only its first call extracts.
TEST_F(ProbeKeep, KeptWalkAnswersAsExtractingWalk) {
    const struct {
        const char* name;
        void (*set)();
    } settings[] = {
        {"plain", [] {}},
        {"retries", [] {
             zorva_SetAlgoMode(4);
             zorva_SetImproveFeatureEn(1);
             zorva_SetFilterEnhanceEn(1);
             zorva_SetFilterEnhanceThreshold(255);
         }},
    };
    for (const auto& s : settings) {
        s.set();
        for (const auto& [finger, impression] : {std::pair{1, 5}, {3, 6}, {4, 4}}) {
            const auto capture = Print(finger, impression);
            ASSERT_FALSE(capture.empty());
            const std::vector<Answer> each = Walk(capture, false);
            const std::vector<Answer> kept = Walk(capture, true);
            const std::string where = std::string(s.name) + " finger " + std::to_string(finger);
            ASSERT_EQ(kept.size(), each.size());
            for (size_t k = 0; k < kept.size(); ++k) {
                EXPECT_TRUE(kept[k] == each[k]) << where << " stored finger " << k;
                // The later calls of the kept walk take the kept templates.
                if (k > 0) {
                    EXPECT_LT(kept[k].allocations, each[k].allocations) << where << " stored finger " << k;
                }
            }
        }
    }
}

// What decides the template makes the next call extract: another capture,
// a changed setting; switching keeping off drops what is kept.
TEST_F(ProbeKeep, ChangedInputsExtractAfresh) {
    const auto capture = Print(1, 5), other = Print(2, 5);
    const Answer fresh = IdentifyWith(0, capture);
    const Answer freshOther = IdentifyWith(0, other);
    zorva_KeepProbeTemplates(1);
    IdentifyWith(0, capture);
    const int32_t reused = IdentifyWith(1, capture).allocations;
    EXPECT_LT(reused, fresh.allocations);
    EXPECT_TRUE(IdentifyWith(0, other) == freshOther);

    const uint8_t spa = gSensorInfor.spaEn;
    zorva_SpaEn(spa == 1 ? 0 : 1);
    const Answer changed = IdentifyWith(0, capture);
    zorva_KeepProbeTemplates(0);
    const Answer changedEach = IdentifyWith(0, capture);
    EXPECT_TRUE(changed == changedEach);
    EXPECT_GE(changed.allocations, changedEach.allocations);  // extracted, and kept
    EXPECT_FALSE(changed == fresh);
    zorva_SpaEn(spa);

    zorva_KeepProbeTemplates(1);
    IdentifyWith(0, capture);
    zorva_KeepProbeTemplates(0);
    zorva_KeepProbeTemplates(1);
    const int32_t first = IdentifyWith(1, capture).allocations;
    EXPECT_GT(first, IdentifyWith(1, capture).allocations);
}

}  // namespace

namespace {

// Settings outside the sensor record that the extraction reads: a capture
// rated by the library itself (the enhanced retry) is rated by the chip's
// own rule. Changed between two identifications of one capture, the kept
// walk must answer and log as the walk that extracts each time.
TEST_F(ProbeKeep, ChipChangedBetweenCallsExtractsAfresh) {
    zorva_SetAlgoMode(4);
    zorva_SetImproveFeatureEn(1);
    zorva_SetFilterEnhanceEn(1);
    zorva_SetFilterEnhanceThreshold(255);
    const auto stranger = Print(4, 4);
    ASSERT_FALSE(stranger.empty());
    const uint16_t code = gChipCode, index = gChipIndex;
    for (const uint8_t chip : {uint8_t(9), uint8_t(11)}) {
        gChipCode = code;
        gChipIndex = index;
        zorva_KeepProbeTemplates(1);
        IdentifyWith(0, stranger);
        zorva_IcInfoSwitch(chip);
        const Answer kept = IdentifyWith(1, stranger);
        zorva_KeepProbeTemplates(0);
        const Answer each = IdentifyWith(1, stranger);
        EXPECT_TRUE(kept == each) << "chip " << int(chip);
    }
    gChipCode = code;
    gChipIndex = index;
}

}  // namespace

namespace {

void NoLines(const char*, ...) {}
int32_t NoClock() { return 0; }
int32_t NoRating(uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return -1; }
uint8_t FingerOn() { return 1; }
void NoResult(int32_t, int32_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
int32_t NoRead(uint8_t*, uint32_t) { return -1; }
int32_t NoWrite(const uint8_t*, uint16_t) { return -1; }
int32_t NoWriteRead(uint8_t*, uint8_t*, uint16_t) { return -1; }
void NoDelay(uint32_t) {}
int32_t NotBusy(uint8_t) { return 0; }
void NoNotice() {}
void NoBase(uint8_t*, uint16_t* length) { *length = 0; }

// Every public setter of the API, each moving its setting away from what the
// fixture set (or, where another value would end the walk, setting it again).
struct Setter {
    const char* name;
    void (*change)();
};

const Setter kSetters[] = {
    {"zorva_DebugInfoSwitch", [] { zorva_DebugInfoSwitch(2); }},
    {"zorva_SetLogLevel", [] { zorva_SetLogLevel(5); }},
    {"zorva_SetLogCallback", [] { zorva_SetLogCallback(NoLines); }},
    {"zorva_PrintFuncTime", [] { zorva_PrintFuncTime(1); }},
    {"zorva_SetGetTimeCallback", [] { zorva_SetGetTimeCallback(NoClock); }},
    {"zorva_SetImgQualityCallback", [] { zorva_SetImgQualityCallback(NoRating); }},
    {"zorva_SetFingerStatusCallback", [] { zorva_SetFingerStatusCallback(FingerOn); }},
    {"zorva_SetIdentifyResultCallback", [] { zorva_SetIdentifyResultCallback(NoResult); }},
    {"zorva_IcInfoSwitch", [] { zorva_IcInfoSwitch(9); }},
    {"zorva_SetFpSensorColsRows", [] { zorva_SetFpSensorColsRows(96, 96); }},  // the stored forms' geometry
    {"zorva_SetModuleType", [] { zorva_SetModuleType(1); }},
    {"zorva_SetTransferBytesMax", [] { zorva_SetTransferBytesMax(1024); }},
    {"zorva_SetAlgFarLevel", [] { zorva_SetAlgFarLevel(10); }},
    {"zorva_SetUpdateTemplateFarLevel", [] { zorva_SetUpdateTemplateFarLevel(10); }},
    {"zorva_SetAlgoMode", [] { zorva_SetAlgoMode(4); }},
    {"zorva_SetNonFingerDetect", [] { zorva_SetNonFingerDetect(0, 1, 1); }},
    {"zorva_SetNonFingerDetectVer", [] { zorva_SetNonFingerDetectVer(0); }},
    {"zorva_SetFakeFingerDetect", [] { zorva_SetFakeFingerDetect(0, 1, 2); }},
    {"zorva_SetTrueFalseFingerDetect", [] { zorva_SetTrueFalseFingerDetect(0); }},
    {"zorva_SetNonFingerDetectParameter", [] { zorva_SetNonFingerDetectParameter(1, 1); }},
    {"zorva_SetImageValidAreaScale", [] { zorva_SetImageValidAreaScale(0.5f); }},
    {"zorva_SetImageVerifyValidAreaScale", [] { zorva_SetImageVerifyValidAreaScale(0.2f); }},
    {"zorva_SetEnrollMaxTpl", [] { zorva_SetEnrollMaxTpl(20); }},
    {"zorva_SetFpAlgMaxTpl", [] { zorva_SetFpAlgMaxTpl(40); }},
    {"zorva_SetOptimizeIdentifyLevel", [] { zorva_SetOptimizeIdentifyLevel(1, 5, 70); }},
    {"zorva_SetMaxFeatureNum", [] { zorva_SetMaxFeatureNum(120); }},
    {"zorva_SetForeignBodyAttackSwitch", [] { zorva_SetForeignBodyAttackSwitch(0); }},
    {"zorva_SpaEn", [] { zorva_SpaEn(0); }},
    {"zorva_SetBadPixBitRef", [] { zorva_SetBadPixBitRef(2); }},
    {"zorva_SetImageStretchEn", [] { zorva_SetImageStretchEn(1); }},
    {"zorva_SetClassifierOn", [] { zorva_SetClassifierOn(1); }},
    {"zorva_SetNegativeTemplateBuffEn", [] { zorva_SetNegativeTemplateBuffEn(1); }},
    {"zorva_SetMulTemplateCrossCheckEn", [] { zorva_SetMulTemplateCrossCheckEn(1); }},
    {"zorva_SetAdjustMatchEn", [] { zorva_SetAdjustMatchEn(0); }},
    {"zorva_UpdateTemplateOutsideEn", [] { zorva_UpdateTemplateOutsideEn(0); }},
    {"zorva_SetTemplateBuffEn", [] { zorva_SetTemplateBuffEn(1); }},
    {"zorva_SetMultiAreaMatchEn", [] { zorva_SetMultiAreaMatchEn(1); }},
    {"zorva_SetBinImageEnhance", [] { zorva_SetBinImageEnhance(1); }},
    {"zorva_SetValidBitRef", [] { zorva_SetValidBitRef(1); }},
    {"zorva_SetUpdateTemplateThreshold", [] { zorva_SetUpdateTemplateThreshold(5); }},
    {"zorva_SetUpdateTemplateAreaThreshold", [] { zorva_SetUpdateTemplateAreaThreshold(20); }},
    {"zorva_SetImprovedFrrEn", [] { zorva_SetImprovedFrrEn(1); }},
    {"zorva_SetImprovedLevel", [] { zorva_SetImprovedLevel(2); }},
    {"zorva_VerifyQuicklyEn", [] { zorva_VerifyQuicklyEn(1); }},
    {"zorva_SetFilterEnhanceEn", [] { zorva_SetFilterEnhanceEn(1); }},
    {"zorva_FilterEnhance", [] { zorva_FilterEnhance(1, 255); }},
    {"zorva_SetFilterEnhanceThreshold", [] { zorva_SetFilterEnhanceThreshold(255); }},
    {"zorva_SetEnrollmentTipsEn", [] { zorva_SetEnrollmentTipsEn(1); }},
    {"zorva_SetEnrollmentTipsParameter", [] { zorva_SetEnrollmentTipsParameter(30, 70, 5, 15); }},
    {"zorva_SetImageQualityScore", [] { zorva_SetImageQualityScore(40); }},
    {"zorva_SetImageVerifyQualityScore", [] { zorva_SetImageVerifyQualityScore(10); }},
    {"zorva_EnrollmentDuplicateCheckEn", [] { zorva_EnrollmentDuplicateCheckEn(1); }},
    {"zorva_SetImageValidCondScale", [] { zorva_SetImageValidCondScale(10); }},
    {"zorva_SetImageVerifyValidCondScale", [] { zorva_SetImageVerifyValidCondScale(10); }},
    {"zorva_SetEnrollPhyAreaThreshold", [] { zorva_SetEnrollPhyAreaThreshold(60); }},
    {"zorva_SetNormalImageAreaThreshold", [] { zorva_SetNormalImageAreaThreshold(60); }},
    {"zorva_SetPhyAreaThreshold", [] { zorva_SetPhyAreaThreshold(40); }},
    {"zorva_SetWetPercentThreshold", [] { zorva_SetWetPercentThreshold(5); }},
    {"zorva_SetDirtyParameter", [] { zorva_SetDirtyParameter(1, 40, 30); }},
    {"zorva_SetMcuInterrupMode", [] { zorva_SetMcuInterrupMode(1); }},
    {"zorva_EnrollNonFingerDetect", [] { zorva_EnrollNonFingerDetect(1); }},
    {"zorva_EnrollNonFingerDetectNet", [] { zorva_EnrollNonFingerDetectNet(1); }},
    {"zorva_IdentifyNonFingerDetect", [] { zorva_IdentifyNonFingerDetect(1); }},
    {"zorva_IdentifyNonFingerDetectNet", [] { zorva_IdentifyNonFingerDetectNet(1); }},
    {"zorva_SetImproveFeatureEn", [] { zorva_SetImproveFeatureEn(1); }},
    {"zorva_SetAbnormalImgDetectMode", [] { zorva_SetAbnormalImgDetectMode(1); }},
    {"zorva_SetReservedParam", [] { zorva_SetReservedParam(1); }},
    {"zorva_SetSlideFastEnrollEn", [] { zorva_SetSlideFastEnrollEn(1); }},
    {"zorva_SetForceIdentifyEnable", [] { zorva_SetForceIdentifyEnable(0); }},
    {"zorva_SetImageRepeatMode", [] { zorva_SetImageRepeatMode(0); }},
    {"zorva_SetImageRescanCnt", [] { zorva_SetImageRescanCnt(1); }},
    {"zorva_SetNormalImageRescanCnt", [] { zorva_SetNormalImageRescanCnt(2); }},
    {"zorva_SetRescanOverlapAreaThreshold", [] { zorva_SetRescanOverlapAreaThreshold(50); }},
    {"zorva_SetImageSaveEn", [] { zorva_SetImageSaveEn(1); }},
    {"zorva_SetSlideEnrollEn", [] { zorva_SetSlideEnrollEn(1); }},
    {"zorva_SetSlideEnrollOption", [] { zorva_SetSlideEnrollOption(1); }},
    {"zorva_SetOneSlideEnrollMaxTpls", [] { zorva_SetOneSlideEnrollMaxTpls(6); }},
    {"zorva_SetSlideEnrollArealapThreshold", [] { zorva_SetSlideEnrollArealapThreshold(40); }},
    {"zorva_SetSlideEnrollSpeedThreshold", [] { zorva_SetSlideEnrollSpeedThreshold(40); }},
    {"zorva_SetSlideVerifySpeedThreshold", [] { zorva_SetSlideVerifySpeedThreshold(40); }},
    {"zorva_SetSmallAreaImageUpdateEn", [] { zorva_SetSmallAreaImageUpdateEn(0); }},
    {"zorva_SetCoverFactor", [] { zorva_SetCoverFactor(0.5f); }},
    {"zorva_SetImageNoiseFilter", [] { zorva_SetImageNoiseFilter(1); }},
    {"zorva_SetMLOGOEnhance", [] { zorva_SetMLOGOEnhance(1); }},
    {"zorva_SetImageContrastEnhance", [] { zorva_SetImageContrastEnhance(1, 4, 4); }},
    {"zorva_SetImageBit", [] { zorva_SetImageBit(16); }},
    {"zorva_SetMcuStateCheckMode", [] { zorva_SetMcuStateCheckMode(1); }},
    {"zorva_set_image_adjust", [] { zorva_set_image_adjust(1); }},
    {"zorva_SetSensorParamB", [] { zorva_SetSensorParamB(1); }},
    {"zorva_SetSensorParamC", [] { zorva_SetSensorParamC(1); }},
    {"zorva_SetSpiParamA", [] { zorva_SetSpiParamA(1); }},
    {"zorva_InitStandardDeviationThr", [] { zorva_InitStandardDeviationThr(100); }},
    {"zorva_SetSlideEnrollGetImageCnt", [] { zorva_SetSlideEnrollGetImageCnt(3); }},
    {"zorva_SetEmptyFrameLimit", [] { zorva_SetEmptyFrameLimit(3); }},
    {"zorva_SetReadImageCallback", [] { zorva_SetReadImageCallback(NoRead); }},
    {"zorva_SetSpiWriteCallback", [] { zorva_SetSpiWriteCallback(NoWrite); }},
    {"zorva_SetSpiWriteReadCallback", [] { zorva_SetSpiWriteReadCallback(NoWriteRead); }},
    {"zorva_SetDelayCallback", [] { zorva_SetDelayCallback(NoDelay); }},
    {"zorva_SetMcuBusyCallback", [] { zorva_SetMcuBusyCallback(NotBusy); }},
    {"zorva_SetReadPrepareCallback", [] { zorva_SetReadPrepareCallback(NoNotice); }},
    {"zorva_SetImageReadStartCallback", [] { zorva_SetImageReadStartCallback(NoNotice); }},
    {"zorva_SetImageReadEndCallback", [] { zorva_SetImageReadEndCallback(NoNotice); }},
    {"zorva_SetReadImageBaseCallback", [] { zorva_SetReadImageBaseCallback(NoBase); }},
    {"zorva_set_zw4150x_scan_time", [] { zorva_set_zw4150x_scan_time(4); }},
    {"zorva_set_zw4160_filter_thr", [] { zorva_set_zw4160_filter_thr(0.38f); }},
    {"zorva_set_sensor_flag", [] { zorva_set_sensor_flag(1); }},
    {"zorva_SetMaxMatchNum", [] { zorva_SetMaxMatchNum(7); }},
};

// Entries named like setters that store captures, results or template
// state, not settings.
const char* const kNotSettings[] = {
    "zorva_SetImageBuff",          "zorva_SetImageBuffStride",     "zorva_SetAlgImageBuff",
    "zorva_SetEnrollImageInvalid", "zorva_SetImageTplInvalid",     "zorva_SetMatchResult",
    "zorva_SetTplValidFlag",       "zorva_SetImageInfoBuf",        "zorva_SetImageInfoBuf_v2",
    "zorva_SetValidImageInfoBuf",  "zorva_SetValidImageIndexInfoBuf",
};

// The names the public headers declare like setters.
std::set<std::string> DeclaredSetters() {
    std::set<std::string> out;
    static const std::regex declared(R"(ZV_EXPORT[^(;]*\b(zorva_(Set|set_)\w*)\s*\()");
    for (const char* header : {"zorva_api.h", "zorva_log_api.h"}) {
        std::ifstream in(std::string(ZV_API_HEADERS) + "/" + header);
        EXPECT_TRUE(in.good()) << header;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto m = std::sregex_iterator(text.begin(), text.end(), declared); m != std::sregex_iterator(); ++m)
            out.insert((*m)[1]);
    }
    return out;
}

// Settings kept outside what the library's teardown restores.
struct OuterSettings {
    uint8_t logMode = gLogMode, printTime = gPrintFuncTime;
    int32_t logLevel = gLogLevel;
    ZvLogCallback logCallback = gLogCallback;
    ZvGetTimeMsFn clock = gGetTimeMs;
    ZvImgQualityHook rating = zorva_GetImgQualityByFw;
    ZvFingerStatusHook status = zorva_GetFingerStatusByFw;
    ZvIdentifyResultHook result = zorva_ReportIdentifyResult;
    ST_ZvHostCallbacks host = ZvHostCallbacks;
    int32_t scanTimes = g_ZW4150XScanTimes;
    float filterThr = g_filterThr;
    uint8_t sensorFlag = gZvSensorFlag, getImageCnt = gSlideGetImageCnt;
    uint8_t optimize[3] = {optimizeIdentifyLevel, optimizeScoreThr, optimizeQualityThr};
    void Restore() const {
        gLogMode = logMode;
        gPrintFuncTime = printTime;
        gLogLevel = logLevel;
        gLogCallback = logCallback;
        gGetTimeMs = clock;
        zorva_GetImgQualityByFw = rating;
        zorva_GetFingerStatusByFw = status;
        zorva_ReportIdentifyResult = result;
        ZvHostCallbacks = host;
        g_ZW4150XScanTimes = scanTimes;
        g_filterThr = filterThr;
        gZvSensorFlag = sensorFlag;
        gSlideGetImageCnt = getImageCnt;
        optimizeIdentifyLevel = optimize[0];
        optimizeScoreThr = optimize[1];
        optimizeQualityThr = optimize[2];
    }
};

// Any public setter called between two identifications of one capture: the
// kept walk's second call extracts afresh and answers, logs and leaves what
// the call that extracts each time does. Every setter the headers declare is
// in the table, so a setter added later is held to the same.
TEST_F(ProbeKeep, EverySetterBetweenCallsGivesTheFreshAnswer) {
    std::set<std::string> listed;
    for (const Setter& s : kSetters) EXPECT_TRUE(listed.insert(s.name).second) << s.name << " twice";
    for (const char* n : kNotSettings) listed.insert(n);
    for (const std::string& name : DeclaredSetters()) EXPECT_EQ(listed.count(name), 1u) << name << " not in the table";

    const auto capture = Print(1, 5);
    ASSERT_FALSE(capture.empty());
    const OuterSettings outer;
    for (const Setter& s : kSetters) {
        // Each setter on a library as the fixture made it.
        outer.Restore();
        zorva_SensorResourceDestroy();
        ZvResetSharedState();
        ASSERT_EQ(zorva_SensorResourceCreate(), 0);
        InitForPrints();
        zorva_KeepProbeTemplates(1);
        IdentifyWith(0, capture);
        s.change();
        const Answer kept = IdentifyWith(1, capture);
        zorva_KeepProbeTemplates(0);
        const Answer each = IdentifyWith(1, capture);
        EXPECT_TRUE(kept == each) << s.name;
        EXPECT_GE(kept.allocations, each.allocations) << s.name;  // extracted, and kept
    }
    outer.Restore();
}

}  // namespace
