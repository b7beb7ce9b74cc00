/*
 * Takes a capture through the gates in order and returns at the first refusal, so the ratings of
 * gates not reached stay 0. The algorithm object is built for the first capture in range and
 * reused until the size changes. The library's settings are read from a global, so they are looked
 * at only after setup has succeeded.
 */
#include "gate.h"

#include <vector>

#include "algo/src/algo_zorva.h"
#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"

namespace zvgate {

Gates::~Gates() { Drop(); }

void Gates::Drop() {
    if (algo_ == nullptr) return;
    algo_->algo_deinit(algo_);
    algo_->delete_algo_zorva(algo_);
    // Null marks "not set up", which makes a repeated Drop harmless and the next SetUp start
    // afresh, whatever width_ and height_ still hold.
    algo_ = nullptr;
}

bool Gates::SetUp(int width, int height) {
    if (algo_ != nullptr && width == width_ && height == height_) return true;
    Drop();
    algo_ = new_algo_zorva();
    if (algo_ == nullptr) return false;
    engine_info info = {};
    const uint8_t size[2] = {static_cast<uint8_t>(width), static_cast<uint8_t>(height)};
    if (algo_->algo_init(algo_, &info, size) != 0) {
        Drop();
        return false;
    }
    zorva_SetLogCallback(nullptr);  // thousands of captures: the library's lines are noise here
    width_ = width;
    height_ = height;
    return true;
}

Judgement Gates::Judge(const uint8_t* pixels, int width, int height) {
    Judgement j;
    // The engine's sizes are single bytes.
    if (pixels == nullptr || width < 8 || height < 8 || width > 255 || height > 255 || !SetUp(width, height))
        return j;
    // The engine and the library both work on this copy, so the caller's pixels stay unchanged.
    std::vector<uint8_t> px(pixels, pixels + static_cast<size_t>(width) * height);
    algo_image img = {static_cast<uint8_t>(width), static_cast<uint8_t>(height), 0, px.data()};
    image_result r = {};
    const int32_t q = algo_->getImageQuality(algo_, &img, &r);
    // Stored before the verdict, so a refused capture still reports its ratings.
    j.quality = r.quality;
    j.area = r.coverage;
    j.cond = r.humdity;
    if (q != 0 || r.acquired_info != ZV_ACQ_ACCEPTED) {
        j.verdict = kEngineQuality;
        return j;
    }
    if (ZvApiTakeCapture(px.data(), true) != 0) {
        j.verdict = kRepair;
        return j;
    }
    ZvCaptureRating rating;
    ZvApiRateCapture(true, &rating);
    j.libQuality = rating.info.quality;
    j.libArea = rating.info.area;
    if (rating.result < 0 || rating.info.area == 0 || rating.info.quality == 0) {
        j.verdict = kNoFinger;
        return j;
    }
    // Identification applies its own quality and area gates only when it
    // is not forced (the engine forces it).
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    // With forcing on, both gates are skipped and the capture passes. Otherwise a value equal to
    // its threshold passes, and a capture failing both is reported as kIdentifyQuality.
    const bool plain = c.forceIdentifyEnable == 0;
    if (plain && rating.info.quality < c.imageVerifyQualityScore) {
        j.verdict = kIdentifyQuality;
    } else if (plain && rating.info.area < c.verifyValidArea) {
        j.verdict = kIdentifyArea;
    } else {
        j.verdict = kPassed;
    }
    return j;
}

}  // namespace zvgate
