/*
 * Turns the agreement of two overlapping bitmaps into a corrected match score and a decision on
 * recall. The counts arrive in o: o[0] is the overlap and o[1] to o[4] are the agreeing pixels of
 * its quarters. The agreement ratio first scales the score, then floors chosen by overlap size
 * take off further points; the score never rises.
 */
#include "templates/match/zv_bin_adjust.h"

#include "core/zv_state.h"
#include "templates/match/zv_match_util.h"

namespace zvm {

namespace {

// Overlap steps (share of the frame) and the two ratio floors per step.
constexpr float kOverlapStep[8] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
// Floors fall as the overlap grows: a small overlap must agree at 0.85, the largest step at 0.72.
// The second floor is lower at each step and costs score.
constexpr float kFirstFloor[8] = {0.85f, 0.82f, 0.81f, 0.76f, 0.75f, 0.74f, 0.73f, 0.72f};
constexpr float kSecondFloor[8] = {0.78f, 0.75f, 0.74f, 0.70f, 0.67f, 0.66f, 0.65f, 0.65f};

// Last step reached without interruption whose threshold the count exceeds;
// the threshold is compared in its low 16 bits.
int32_t OverlapStep(uint32_t c, int32_t frame) {
    // For a 56 by 56 frame the first thresholds are 940, 1254 and 1568, so a count of 1300 gives
    // step 1. Counts up to 940 also give step 0.
    int32_t s = 0;
    for (int32_t k = 0; k < 8; ++k) {
        const uint16_t thr = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(frame) * kOverlapStep[k]));
        if (!(c > thr)) break;
        s = k;
    }
    return s;
}

void QuarterExtremes(const uint16_t* o, uint32_t* mx, uint32_t* mn) {
    *mx = 0;
    *mn = 65535;
    for (int32_t k = 1; k <= 4; ++k) {
        if (o[k] > *mx) *mx = o[k];
        if (o[k] < *mn) *mn = o[k];
    }
}

float Shrink(float p) { return static_cast<float>(static_cast<double>(p) * 0.6); }

}  // namespace

BinAdjust AdjustByBitmap(bool mode3, uint32_t m, uint8_t recallEn, uint16_t uniformSize,
                         const uint16_t* o) {
    const int32_t frame = gSensorInfor.width * gSensorInfor.height;
    const float f = gSensorInfor.binImageEnhance == 1 ? 0.9875f : 1.0f;
    const bool details = StageRecordsDetails(gAlgStage);
    uint32_t mx = 0, mn = 0;
    QuarterExtremes(o, &mx, &mn);
    // With an overlap of 2000 the limit is 170, so quarters differing by 43 or more count as
    // spread; thinQuarter holds when even the best quarter has fewer than 400.
    const uint16_t spreadThr = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(o[0]) * 0.085f));
    const bool spread = (mx - mn) * 4 > spreadThr;
    const bool thinQuarter = static_cast<float>(o[0]) * 0.8f > static_cast<float>(4 * mx);

    BinAdjust a{m, static_cast<int16_t>(recallEn), 0.0f, 0.0f};
    uint32_t c = 0;
    float p = 0.0f;
    if (mode3) {
        // No +1 here: an empty overlap is no agreement.
        c = o[0];
        a.ratio = o[0] != 0 ? static_cast<float>(uniformSize) / static_cast<float>(o[0]) : 0.0f;
        // The weight is the overlap's share of the frame beyond one quarter: a share of 0.75 gives
        // 0.5, and 0.25 or less gives 0.
        p = frame > 0 ? static_cast<float>(o[0]) / static_cast<float>(frame) - 0.25f : 0.0f;
        if (p < 0.000001f) p = 0.0f;
    } else {
        c = o[5];
        a.ratio = static_cast<float>(uniformSize) / static_cast<float>(o[0] + 1);
    }
    const float r = a.ratio;
    const int32_t s = OverlapStep(c, frame);
    if (details) {
        gZorvaMachInfo.uniformSize = uniformSize;
        gZorvaMachInfo.overlapSize = o[0];
        gZorvaMachInfo.ration = r;
    }
    uint32_t& mp = a.score;
    auto lower = [&]() {
        // Stops at 1, so a penalty reaches 0 only when recallEn is 0.
        if (mp > 1) --mp;
    };
    auto penalise = [&]() {
        if (recallEn == 0)
            mp = 0;
        else
            lower();
    };
    // With m = 20, r = 0.7 and f = 1 this gives 15.54, cut to 15.
    if (r * f < 0.82f) mp = static_cast<uint32_t>(static_cast<float>(m) * 1.11f * r * f);
    if (!mode3) {
        if (r < kFirstFloor[s]) a.recallSwitch = 0;
        if (r * f < 0.82f) {
            if (spread) a.recallSwitch = 0;
            if (thinQuarter) a.recallSwitch = 0;
        }
        if (r < kSecondFloor[s]) penalise();
        // Penalties add up: a ratio under both limits is penalised twice.
        if (r * f < 0.6f) penalise();
        if (mp < 5) a.recallSwitch = 0;
    } else {
        if (r < kFirstFloor[s]) {
            a.recallSwitch = 0;
            lower();
            p = Shrink(p);
        }
        if (spread) {
            a.recallSwitch = 0;
            lower();
            p = Shrink(p);
        }
        // Costs recall and weight but no score. Each shrink multiplies the weight by 0.6, so two
        // leave 0.36 of it.
        if (thinQuarter) {
            a.recallSwitch = 0;
            p = Shrink(p);
        }
        if (r < kSecondFloor[s]) {
            penalise();
            p = Shrink(p);
        }
        if (r * f < 0.6f) {
            penalise();
            p = Shrink(p);
        }
        if (mp <= 7) a.recallSwitch = 0;
    }
    a.recallWeight = p;
    if (details) gZorvaMachInfo.binScore = static_cast<int32_t>(mp);
    return a;
}

void RecordQuarterExtremes(const uint16_t* o) {
    if (!StageRecordsDetails(gAlgStage)) return;
    uint32_t mx = 0, mn = 0;
    QuarterExtremes(o, &mx, &mn);
    gZorvaMachInfo.uniformSizeMaxValue = static_cast<int32_t>(mx);
    gZorvaMachInfo.uniformSizeMinValue = static_cast<int32_t>(mn);
    gZorvaMachInfo.minMaxRatio = static_cast<float>(4 * mx) / static_cast<float>(o[0] + 1);
}

}  // namespace zvm
