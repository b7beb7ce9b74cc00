// Identify optimisation levels: policies that may accept a failed
// identification of a low-quality capture on the strength of recent scores.
// Every policy records the current score in its history, accepted or not.
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"

extern "C" {

// Gives a failed identification a second chance, under a policy chosen by optimizeIdentifyLevel.
// zorva_OptimizeIdentify picks an exported wrapper, which runs its policy through Logged; 0 means
// accepted, with the finger id stored, and -1 means refused, with matchId left alone. Levels 0 to
// 3 judge the score against a per-finger or a shared history and record it only afterwards, so a
// score never supports itself. Levels 4 and 5 choose between two of these by quality, and Level6
// uses the FAR threshold instead.
uint8_t optimizeIdentifyLevel = 0;
uint8_t optimizeScoreThr = 5;
uint8_t optimizeQualityThr = 70;
// First index is the finger, second the age, with the newest score in slot 0. gRecentMatchScores
// has the same order but mixes all fingers.
int32_t gFingerScoreHistory[5][5] = {};
int32_t gRecentMatchScores[5] = {};
int32_t successMachTimes[5] = {};

}  // extern "C"

namespace {

// Differs from other invalid ids in RecordFinger: 255 ages the history of all fingers, whereas 7,
// for instance, ages none.
constexpr uint32_t kNoFinger = 255;

bool FingerOk(uint32_t fingerId) { return fingerId < 5; }

// The ranges overlap, hence memmove. Slot 0 keeps its old value until the caller overwrites it:
// 9,7,5,3,1 becomes 9,9,7,5,3.
void Shift(int32_t* h) { std::memmove(h + 1, h, 4 * sizeof(int32_t)); }

int32_t Positives(const int32_t* h) {
    int32_t p = 0;
    for (int i = 0; i < 5; ++i) p += h[i] > 0 ? 1 : 0;
    return p;
}

// The divisor is fixed, so unfilled slots pull the mean down, and the fraction is cut off:
// 9,8,8,0,0 gives 5, but 9,8,7,0,0 gives 4. The 64-bit sum cannot overflow.
int32_t Mean(const int32_t* h) {
    int64_t s = 0;
    for (int i = 0; i < 5; ++i) s += h[i];
    return static_cast<int32_t>(s / 5);
}

// Missing info yields 255, which is below no 8-bit threshold, so the quality gate then refuses.
uint8_t Quality(const uint8_t* imageInfo) { return imageInfo != nullptr ? imageInfo[0] : 255; }

// Per-finger history after a decision. A finger id outside 0..4 other than
// "none" touches no per-finger entry.
void RecordFinger(uint32_t score, uint32_t fingerId) {
    if (fingerId == kNoFinger) {
        for (auto& h : gFingerScoreHistory) Shift(h);
    } else if (FingerOk(fingerId)) {
        Shift(gFingerScoreHistory[fingerId]);
    }
    if (score != 0) {
        if (FingerOk(fingerId)) gFingerScoreHistory[fingerId][0] = static_cast<int32_t>(score);
    } else {
        for (auto& h : gFingerScoreHistory) h[0] = 0;
    }
}

void RecordGlobal(uint32_t score) {
    Shift(gRecentMatchScores);
    gRecentMatchScores[0] = static_cast<int32_t>(score);
}

int32_t Accept(uint32_t fingerId, uint8_t* matchId) {
    if (matchId != nullptr) *matchId = static_cast<uint8_t>(fingerId);
    return 0;
}

// With quality 60, score 4 and history 5,0,6,2,0 there are three positives, so the capture is
// accepted; the history then becomes 4,5,0,6,2.
int32_t Level0(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    int32_t ret = -1;
    if (Quality(info) < optimizeQualityThr && FingerOk(fingerId)) {
        const int32_t p = score == 0 ? 0 : Positives(gFingerScoreHistory[fingerId]);
        if (score >= 4 && p >= 3) ret = Accept(fingerId, matchId);
    }
    RecordFinger(score, fingerId);
    return ret;
}

int32_t Level1(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    int32_t ret = -1;
    if (Quality(info) < optimizeQualityThr && score >= 4 && Positives(gRecentMatchScores) >= 3)
        ret = Accept(fingerId, matchId);
    RecordGlobal(score);
    return ret;
}

int32_t Level2(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    int32_t ret = -1;
    if (Quality(info) < optimizeQualityThr && score >= 4 && Mean(gRecentMatchScores) >= optimizeScoreThr)
        ret = Accept(fingerId, matchId);
    RecordGlobal(score);
    return ret;
}

int32_t Level3(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    int32_t ret = -1;
    // FingerOk must precede Mean, because the id indexes the history table.
    if (Quality(info) < optimizeQualityThr && score >= 4 && FingerOk(fingerId) &&
        Mean(gFingerScoreHistory[fingerId]) >= optimizeScoreThr)
        ret = Accept(fingerId, matchId);
    RecordFinger(score, fingerId);
    return ret;
}

using Policy = int32_t (*)(uint32_t, uint32_t, const uint8_t*, uint8_t*);

// Low quality runs `low`; otherwise `high` with the quality gate lifted.
int32_t Split(Policy low, Policy high, uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    if (Quality(info) < optimizeQualityThr) return low(score, fingerId, info, matchId);
    const uint8_t saved = optimizeQualityThr;
    // Levels 2 and 3 read the threshold from this global, so it is raised for the call and must be
    // restored on every way out. A quality of 85 then passes, while 100 and above, including
    // missing info, is still refused.
    optimizeQualityThr = 100;
    const int32_t ret = high(score, fingerId, info, matchId);
    optimizeQualityThr = saved;
    return ret;
}

// Only one policy runs per call, so a low-quality score enters the finger history and any other
// the shared one.
int32_t Level4(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    return Split(Level0, Level2, score, fingerId, info, matchId);
}

int32_t Level5(uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    return Split(Level1, Level3, score, fingerId, info, matchId);
}

// Without a finger there is no success count to consult; such a call and
// FAR levels whose threshold is 0 accept nothing.
int32_t Level6(uint32_t score, uint32_t fingerId, const uint8_t*, uint8_t* matchId) {
    const uint8_t level = gSensorInfor.farLevel;
    const uint32_t t = ZvFarLevelScoreThr(level);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enter, farLevel = %d, machScoreThr = %d\n",
           "zorva_OptimizeIdentifyLevel6", level, t);
    // Has to come first: the id indexes the counters, and t - 1 would wrap to 4294967295 for t
    // equal to 0.
    if (!FingerOk(fingerId) || t == 0) return -1;
    if (score != 0 && successMachTimes[fingerId] < 30) ++successMachTimes[fingerId];
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...successMachTimes[%d] = %d\n", "zorva_OptimizeIdentifyLevel6", fingerId,
           successMachTimes[fingerId]);
    // One point below the threshold is enough: with t at 6, a score of 5 is accepted.
    return score >= t - 1 ? Accept(fingerId, matchId) : -1;
}

int32_t Logged(Policy p, const char* name, uint32_t score, uint32_t fingerId, const uint8_t* info, uint8_t* matchId) {
    // Level6 logs its own enter line with the FAR level.
    if (p != Level6) ZV_LIB_LOG(ZV_LOG_INFO, "%s...enter\n", name);
    const int32_t ret = p(score, fingerId, info, matchId);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, ret = %d\n", name, ret);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_OptimizeIdentifyLevel0(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level0, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel1(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level1, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel2(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level2, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel3(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level3, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel4(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level4, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel5(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level5, __func__, s, f, i, m);
}
int32_t zorva_OptimizeIdentifyLevel6(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    return Logged(Level6, __func__, s, f, i, m);
}

int32_t zorva_OptimizeIdentify(uint32_t s, uint32_t f, const uint8_t* i, uint8_t* m) {
    // The setting is one above the policy number, so 3 runs Level2. With 0, the initial value, or
    // anything above 7, the call is refused and no score is recorded.
    switch (optimizeIdentifyLevel) {
        case 1: return zorva_OptimizeIdentifyLevel0(s, f, i, m);
        case 2: return zorva_OptimizeIdentifyLevel1(s, f, i, m);
        case 3: return zorva_OptimizeIdentifyLevel2(s, f, i, m);
        case 4: return zorva_OptimizeIdentifyLevel3(s, f, i, m);
        case 5: return zorva_OptimizeIdentifyLevel4(s, f, i, m);
        case 6: return zorva_OptimizeIdentifyLevel5(s, f, i, m);
        case 7: return zorva_OptimizeIdentifyLevel6(s, f, i, m);
        default: return -1;
    }
}

}  // extern "C"
