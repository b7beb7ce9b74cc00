/*
 * Adjusts the levels in gSensorInfor from the runs of successes and low-score failures counted in
 * gAutoMatchLevel. A run's first success, or a failure scoring above the limit, restores the base
 * levels; long runs select the success or raised levels. Base levels, raised levels and run limits
 * are only read here, so they must be set beforehand.
 */
#include "templates/identify/zv_auto_level.h"

#include <cstdio>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_match_state.h"

namespace {

// Leaves the run counters alone; each caller resets those it needs to.
void RestoreBase(ST_AutoMatchLevel* a) {
    gSensorInfor.farLevel = a->baseFarLevel;
    gSensorInfor.updateFarLevel = a->baseUpdateFarLevel;
    a->recallEn = 1;
}

}  // namespace

extern "C" {

void ZvUpdateAutoMatchLevel(int16_t result, uint16_t score) {
    if (gSensorInfor.adjustMatchEn != 1) return;
    ST_AutoMatchLevel* a = &gAutoMatchLevel;
    if (result == 0) {
        if (a->continueSucessMatchNum == 0) {
            a->continueFailMatchNum = 0;
            a->continueSucessMatchNum = 1;
            RestoreBase(a);
            return;
        }
        // With a successRunLimit of 3, the fourth success applies successFarLevel and moves the
        // count to 4; later ones return here.
        if (a->continueSucessMatchNum > a->successRunLimit) return;
        if (a->continueSucessMatchNum < a->successRunLimit) {
            a->continueSucessMatchNum += 1;
        } else {
            a->continueSucessMatchNum += 1;
            gSensorInfor.farLevel = a->successFarLevel;
        }
    } else {
        a->continueSucessUpdateNum = 0;
        const uint16_t limit = (gSensorInfor.algoMode == 4 && gChipCode == 10) ? 10 : 6;
        // The success count is kept on this path.
        if (score > limit) {
            a->continueFailMatchNum = 0;
            RestoreBase(a);
            return;
        }
        // The first low-score failure drops any success level and zeroes the success count, so the
        // next success restores the base.
        if (a->continueFailMatchNum == 0) {
            gSensorInfor.farLevel = a->baseFarLevel;
            a->continueFailMatchNum = 1;
            a->continueSucessMatchNum = 0;
            return;
        }
        if (gSensorInfor.algoMode == 4) {
            // The first failure was counted above, so the steps fall on the 5th, 10th and 20th;
            // the cap prevents overflow.
            if (a->continueFailMatchNum < 20) a->continueFailMatchNum += 1;
            if (a->continueFailMatchNum >= 5) gSensorInfor.updateFarLevel = ZvClampFarLevel(a->raisedUpdateFarLevel);
            if (a->continueFailMatchNum >= 10) a->recallEn = 0;
            if (a->continueFailMatchNum >= 20) gSensorInfor.farLevel = ZvClampFarLevel(a->raisedFarLevel);
        } else {
            // With a failRunLimit of 6, the seventh failure raises both levels and later ones
            // return here unlogged.
            if (a->continueFailMatchNum > a->failRunLimit) return;
            if (a->continueFailMatchNum < a->failRunLimit) {
                a->continueFailMatchNum += 1;
            } else {
                gSensorInfor.farLevel = ZvClampFarLevel(a->raisedFarLevel);
                gSensorInfor.updateFarLevel = ZvClampFarLevel(a->raisedUpdateFarLevel);
                a->continueFailMatchNum += 1;
                a->recallEn = 0;
            }
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...continueSucessMatchNum= %d, continueFailMatchNum = %d, recallEn = %d\n",
           "ZvUpdateAutoMatchLevel", a->continueSucessMatchNum, a->continueFailMatchNum, a->recallEn);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...algVerifyFarLevel = %d, updateFarLevel = %d\n", "ZvUpdateAutoMatchLevel",
           gSensorInfor.farLevel, gSensorInfor.updateFarLevel);
}

}  // extern "C"
