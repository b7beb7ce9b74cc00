/*
 * Reports on the last identification from process-wide globals that hold its record, result code
 * and counters. ZvGetMatchInfoText rebuilds a readable text in one static buffer on each call, and
 * ZvGetMatchInfoTextLen only measures what the last build left there. ZvGetMatchInfo hands out the
 * raw record instead. ZvResetMatchInfo wipes both text and record, so a host must read its results
 * before that call.
 */
#include "templates/identify/zv_match_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/zv_state.h"
#include "templates/store/zv_match_state.h"

namespace {

char gMatchInfoText[ZV_MATCH_INFO_TEXT_SIZE];

// Appends formatted text; whatever does not fit is cut off at the end of
// the buffer, which always stays NUL-terminated.
class TextBuilder {
public:
    TextBuilder() { std::memset(gMatchInfoText, 0, sizeof(gMatchInfoText)); }
    __attribute__((format(printf, 2, 3))) void Add(const char* fmt, ...) {
        // One byte is kept for the closing NUL: at 1535 characters the buffer counts as full and
        // later calls add nothing.
        if (len_ + 1 >= sizeof(gMatchInfoText)) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(gMatchInfoText + len_, sizeof(gMatchInfoText) - len_, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length the full text would have had, not what was stored. With
        // len_ at 1500 and a 60-character piece, len_ becomes 1560 and is pulled back to 1535, the
        // real end of the text.
        len_ += static_cast<size_t>(n);
        if (len_ > sizeof(gMatchInfoText) - 1) len_ = sizeof(gMatchInfoText) - 1;
    }
    size_t len() const { return len_; }

private:
    size_t len_ = 0;
};

}  // namespace

extern "C" {

char* ZvGetMatchInfoText(int32_t* len) {
    if (len == nullptr) return nullptr;
    const ST_ZorvaMachInfo& m = gZorvaMachInfo;
    TextBuilder t;
    t.Add("matchRet = %d\n", matchRet);
    t.Add("area = %d, quality = %d, cond = %d\n", m.area, m.quality, m.cond);
    t.Add("maxNum = %d, minNum = %d, all = %d\n", gFeatureMaxNum, gFeatureMinNum, gFeatureMaxNum + gFeatureMinNum);
    t.Add("fingerId = %d, matchIndex = %d, updateIndex = %d\n", static_cast<int32_t>(m.fingerId),
          static_cast<int32_t>(m.matchIndex), static_cast<int32_t>(m.updateIndex));
    t.Add("buffEnTotalCnt = %d, buffEnMatchCnt = %d, buffEnUpdateCnt = %d, updateIndex = ", m.buffEnTotalCnt,
          m.buffEnMatchCnt, m.buffEnUpdateCnt);
    if (m.buffEnUpdateCnt == 0) {
        t.Add("255\n");
    } else {
        // The counters are bytes; the lists behind them are shorter.
        const size_t n = m.buffEnUpdateCnt < sizeof(m.buffEnUpdateIndex) ? m.buffEnUpdateCnt : sizeof(m.buffEnUpdateIndex);
        for (size_t j = 0; j < n; ++j) t.Add("%d, ", m.buffEnUpdateIndex[j]);
        t.Add("\n");
    }
    t.Add("subTempNum = %d\n", m.subTempNum);
    t.Add("subTempIndex = ");
    const size_t subs = m.subTempNum < sizeof(m.subTempIndex) ? m.subTempNum : sizeof(m.subTempIndex);
    for (size_t j = 0; j < subs; ++j) {
        const int32_t cnt = m.subTempScore[j];
        t.Add("%d-%d, ", m.subTempIndex[j], static_cast<int32_t>(cnt));
    }
    t.Add("\n");
    // Printed only with adjustMatchEn 1, so the number of lines varies.
    if (gSensorInfor.adjustMatchEn == 1) {
        t.Add("continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n", gAutoMatchLevel.continueSucessUpdateNum,
              gAutoMatchLevel.continueSucessMatchNum);
    }
    t.Add("ransacScore = %d, binScore = %d, recallScore = %d, recallEn = %d, matchScoreThr = %d\n",
          static_cast<int32_t>(m.ransacScore), static_cast<int32_t>(m.binScore), static_cast<int32_t>(m.recallScore),
          m.recallEn, m.matchScoreThr);
    t.Add("uniformSizeMaxValue = %d, uniformSizeMinValue = %d, minMaxRatio = %.6f\n",
          static_cast<int32_t>(m.uniformSizeMaxValue), static_cast<int32_t>(m.uniformSizeMinValue),
          static_cast<double>(m.minMaxRatio));
    t.Add("uniformSize = %d, overlapSize = %d, ration = %.6f\n", static_cast<int32_t>(m.uniformSize),
          static_cast<int32_t>(m.overlapSize), static_cast<double>(m.ration));
    t.Add("H_matrix = ");
    for (int i = 0; i < 10; ++i) {
        const float h = m.H_matrix[i];
        t.Add("%.6f, ", static_cast<double>(h));
    }
    t.Add("\n");
    *len = static_cast<int32_t>(t.len());
    // The caller gets the static buffer itself: the next build or reset changes the text behind
    // this pointer.
    return gMatchInfoText;
}

int32_t ZvGetMatchInfoTextLen(void) { return static_cast<int32_t>(std::strlen(gMatchInfoText)); }

// dst must have room for sizeof(gZorvaMachInfo) bytes; no length is passed.
int32_t ZvGetMatchInfo(void* dst) {
    if (dst == nullptr) return -1;
    std::memcpy(dst, &gZorvaMachInfo, sizeof(gZorvaMachInfo));
    return 0;
}

// Zero is a usable finger index, so after the wipe the three ids need ZV_NONE_ID to say that
// nothing was found. The result code becomes -2, which differs from the 0, 65535 and -1 that
// ZvVerifyByTemplate returns. gRansacInlierNum is not touched; ZvClearRansacInlierNum does that.
void ZvResetMatchInfo(void) {
    std::memset(gMatchInfoText, 0, sizeof(gMatchInfoText));
    std::memset(&gZorvaMachInfo, 0, sizeof(gZorvaMachInfo));
    gZorvaMachInfo.fingerId = ZV_NONE_ID;
    gZorvaMachInfo.matchIndex = ZV_NONE_ID;
    gZorvaMachInfo.updateIndex = ZV_NONE_ID;
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    matchRet = -2;
}

void ZvSetMatchRet(int32_t ret) { matchRet = ret; }

void ZvClearRansacInlierNum(void) { gRansacInlierNum = 0; }

}  // extern "C"
