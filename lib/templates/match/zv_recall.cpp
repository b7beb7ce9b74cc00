/*
 * Measures how well the features of two sub-templates coincide under a given transform H. One
 * measure counts mapped sample features that land near a template feature. The other pairs
 * features one to one: it keeps a state per feature on both sides, drops near repeats, links from
 * the first side to the second, then back through the inverse of H, and counts only after both
 * passes. The remaining entry points wrap the bitmap score adjustment, or reset and copy shared
 * global records.
 */
#include "templates/match/zv_recall.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_le.h"
#include "templates/match/zv_bin_adjust.h"
#include "templates/match/zv_match_util.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Match states of ZvCountTransformMatches.
constexpr int16_t kUnseen = -1;     // not examined, or outside the frame
constexpr int16_t kNoPartner = -2;  // inside the margin, no partner
constexpr int16_t kDuplicate = -3;  // repeats an earlier feature of its group

bool InMargin(float x, float y, int32_t cols, int32_t rows) {
    return x >= 3.0f && y >= 3.0f && x <= static_cast<float>(cols - 3) && y <= static_cast<float>(rows - 3);
}

// Links feature `self` of one side to the nearest free feature among
// features[start, start + count) of the other side when it is close enough.
void LinkNearest(float x, float y, const ST_Feature* features, int16_t* states, int32_t start, int32_t count,
                 int16_t* selfState, int32_t self) {
    int32_t best = -1;
    float bestD = 1000000.0f;
    float bdx = 0.0f, bdy = 0.0f;
    for (int32_t k = start; k < start + count; ++k) {
        // A state of zero or more already names a partner and kDuplicate is out of play, so both
        // are passed over. A feature left at kNoPartner by an earlier pass can still be claimed
        // here.
        if (states[k] != kUnseen && states[k] != kNoPartner) continue;
        const float dx = features[k].x - x;
        const float dy = features[k].y - y;
        const float d = dx * dx + dy * dy;
        if (d < bestD) {
            bestD = d;
            best = k;
            bdx = dx;
            bdy = dy;
        }
    }
    // Just the nearest free feature is tested. One that lies (2.5, 0) away has d = 6.25 and passes
    // the first limit but fails the x limit, and no farther feature is tried in its place.
    if (best >= 0 && bestD < 8.0f && std::fabs(bdx) < 2.0f && std::fabs(bdy) < 2.0f) {
        states[best] = static_cast<int16_t>(self);
        *selfState = static_cast<int16_t>(best);
    }
}

// Has to run while the states are still kUnseen, since it overwrites them without looking. A
// marked feature marks no others: with x at 0, 0.4 and 0.8 and equal y, the first marks the
// second, and the third stays because it is 0.8 from the first.
void MarkDuplicates(const ST_Feature* f, int16_t* states, int32_t start, int32_t count) {
    for (int32_t i = start; i < start + count; ++i) {
        if (states[i] == kDuplicate) continue;
        for (int32_t j = i + 1; j < start + count; ++j)
            if (std::fabs(f[j].x - f[i].x) < 0.5f && std::fabs(f[j].y - f[i].y) < 0.5f) states[j] = kDuplicate;
    }
}

float Percent(int16_t num, int16_t den) {
    return den > 0 ? 100.0f * static_cast<float>(num) / static_cast<float>(den) : -1.0f;
}

}  // namespace

extern "C" {

uint8_t ZvFeatureRecall(const uint8_t* templateBits, const uint8_t* sampleBits, const void* /*unused1*/,
                        const void* /*unused2*/, const ST_SubTemplate* sample, const ST_SubTemplate* tpl,
                        const ST_HMatrix* H, uint8_t* share, uint16_t rows, uint16_t cols) {
    // The two bitmaps are only checked for presence; the counts below come from the feature lists
    // and H.
    if (templateBits == nullptr || sampleBits == nullptr || H == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetUniformRegSizeAll...input error\n");
        if (share != nullptr) *share = 0;
        return 0;
    }
    zvm::FeatureGroups gs{}, gt{};
    const bool haveSample = zvm::FeatureGroupsOf(sample, &gs);
    const bool haveTpl = zvm::FeatureGroupsOf(tpl, &gt);
    // Counts are kept whole: with more than 255 features an 8-bit count
    // would wrap and the share would mean nothing.
    int32_t inside = 0, recalled = 0;
    if (haveSample && gs.total > 0) {
        const float* m = H->m;
        const float maxX = static_cast<float>(cols) - 1.0f, maxY = static_cast<float>(rows) - 1.0f;
        for (int32_t i = 0; i < gs.total; ++i) {
            const ST_Feature& f = sample->pTemplateFeature[i];
            const float x = m[0] * f.x + m[1] * f.y + m[2];
            // Written as a negated range so that a value that is not a number is skipped as well.
            if (!(x >= 0.0f && x <= maxX)) continue;
            const float y = m[3] * f.x + m[4] * f.y + m[5];
            if (!(y >= 0.0f && y <= maxY)) continue;
            ++inside;
            if (!haveTpl) continue;
            // Feature type plays no part here, and the first hit ends the search, so a sample
            // feature counts once while one template feature may serve several.
            for (int32_t k = 0; k < gt.total; ++k) {
                const ST_Feature& t = tpl->pTemplateFeature[k];
                if (std::fabs(t.y - y) < 1.0f && std::fabs(t.x - x) < 1.0f) {
                    ++recalled;
                    break;
                }
            }
        }
    }
    // The added 1 avoids a division by zero when nothing lies inside, and keeps the share below
    // 100: 30 recalled of 40 give 3000 / 41 = 73, and 10 of 10 give 90.
    if (share != nullptr) *share = static_cast<uint8_t>(recalled * 100 / (inside + 1));
    return static_cast<uint8_t>(recalled < 255 ? recalled : 255);
}

int32_t ZvCountTransformMatches(const ST_SubTemplate* first, const ST_SubTemplate* second, int32_t cols,
                                int32_t rows, const ST_HMatrix* H, float* ratios) {
    zvm::FeatureGroups ga{}, gb{};
    if (H == nullptr || ratios == nullptr || !zvm::FeatureGroupsOf(first, &ga) ||
        !zvm::FeatureGroupsOf(second, &gb) || ga.total == 0 || gb.total == 0)
        return -1;
    auto* sa = zvt::TakeBlock<int16_t>(ga.total);
    if (sa == nullptr) return -2;
    auto* sb = zvt::TakeBlock<int16_t>(gb.total);
    if (sb == nullptr) {
        ZvSafeFree(sa);
        return -2;
    }
    // Zero is a valid partner index, so every state has to be set to kUnseen before use.
    for (int32_t i = 0; i < ga.total; ++i) sa[i] = kUnseen;
    for (int32_t i = 0; i < gb.total; ++i) sb[i] = kUnseen;
    const ST_Feature* fa = first->pTemplateFeature;
    const ST_Feature* fb = second->pTemplateFeature;
    for (int32_t t = 0; t < 2; ++t) {
        MarkDuplicates(fa, sa, ga.start[t], ga.count[t]);
        MarkDuplicates(fb, sb, gb.start[t], gb.count[t]);
    }
    const float* m = H->m;
    for (int32_t t = 0; t < 2; ++t) {
        for (int32_t i = ga.start[t]; i < ga.start[t] + ga.count[t]; ++i) {
            const float x = m[0] * fa[i].x + m[1] * fa[i].y + m[2];
            const float y = m[3] * fa[i].x + m[4] * fa[i].y + m[5];
            if (!InMargin(x, y, cols, rows) || sa[i] == kDuplicate) continue;
            // Set before the search, because LinkNearest writes the state just when it finds a
            // partner.
            sa[i] = kNoPartner;
            if (gb.count[t] > 0) LinkNearest(x, y, fb, sb, gb.start[t], gb.count[t], &sa[i], i);
        }
        for (int32_t j = gb.start[t]; j < gb.start[t] + gb.count[t]; ++j) {
            if (sb[j] != kUnseen && sb[j] != kNoPartner) continue;
            const float u = fb[j].x, v = fb[j].y;
            // Inverse of H without a division. It holds for a rotation plus shift, where m[0]
            // equals m[4] and the determinant is 1; for a pure shift with m[2] = 10, u = 50 gives
            // x = 40.
            const float x = m[0] * u - m[1] * v - (m[2] * m[4] - m[5] * m[1]);
            const float y = -m[3] * u + m[4] * v + (m[3] * m[2] - m[5] * m[0]);
            if (!InMargin(x, y, cols, rows)) continue;
            sb[j] = kNoPartner;
            LinkNearest(x, y, fa, sa, ga.start[t], ga.count[t], &sb[j], j);
        }
    }
    // Matched pairs and unpartnered in-frame features per side and type.
    int16_t matched[2] = {0, 0}, aloneA[2] = {0, 0}, aloneB[2] = {0, 0};
    // Counting waits for both passes, since the reverse pass can turn a kNoPartner of the first
    // side into a link. Pairs are counted on the first side alone, as each link is stored on both.
    for (int32_t t = 0; t < 2; ++t) {
        for (int32_t i = ga.start[t]; i < ga.start[t] + ga.count[t]; ++i) {
            if (sa[i] >= 0) ++matched[t];
            if (sa[i] == kNoPartner) ++aloneA[t];
        }
        for (int32_t j = gb.start[t]; j < gb.start[t] + gb.count[t]; ++j)
            if (sb[j] == kNoPartner) ++aloneB[t];
    }
    const int16_t E = matched[0], I = matched[1];
    const int16_t iA = aloneA[0], iB = aloneB[0], jA = aloneA[1], jB = aloneB[1];
    // With 6 pairs, 2 features alone on the first side and 4 on the second, the three ratios are
    // 6/8 = 75, 6/10 = 60 and 6/12 = 50.
    ratios[0] = Percent(E, static_cast<int16_t>(iA + E));
    ratios[1] = Percent(E, static_cast<int16_t>(iB + E));
    ratios[2] = Percent(E, static_cast<int16_t>(iA + iB + E));
    ratios[3] = Percent(I, static_cast<int16_t>(jA + I));
    ratios[4] = Percent(I, static_cast<int16_t>(jB + I));
    ratios[5] = Percent(I, static_cast<int16_t>(jA + jB + I));
    ratios[6] = Percent(static_cast<int16_t>(E + I), static_cast<int16_t>(iA + E + jA + I));
    ratios[7] = Percent(static_cast<int16_t>(E + I), static_cast<int16_t>(iB + E + jB + I));
    ratios[8] = Percent(static_cast<int16_t>(E + I), static_cast<int16_t>(iA + iB + E + jA + jB + I));
    ZvSafeFree(sb);
    ZvSafeFree(sa);
    return 0;
}

int32_t ZvBinScoreAdjust(uint32_t m, uint8_t recallEn, uint16_t uniformSize, const uint16_t* overLapSize,
                         int16_t* recallSwitch, uint32_t* adjusted) {
    if (overLapSize == nullptr || recallSwitch == nullptr || adjusted == nullptr) return -1;
    const zvm::BinAdjust a = zvm::AdjustByBitmap(false, m, recallEn, uniformSize, overLapSize);
    *recallSwitch = a.recallSwitch;
    *adjusted = a.score;
    return 0;
}

int32_t ZvBinScoreAdjustMode3(uint32_t m, uint8_t recallEn, uint16_t uniformSize, const uint16_t* overLapSize,
                              int16_t* recallSwitch, uint32_t* adjusted, float* recallWeight) {
    if (overLapSize == nullptr || recallSwitch == nullptr || adjusted == nullptr || recallWeight == nullptr)
        return -1;
    const zvm::BinAdjust a = zvm::AdjustByBitmap(true, m, recallEn, uniformSize, overLapSize);
    *recallSwitch = a.recallSwitch;
    *adjusted = a.score;
    *recallWeight = a.recallWeight;
    return 0;
}

int32_t ZvUniformSizeMinMax(const void* /*unused*/, const uint16_t* overLapSize) {
    // Cleared before the argument check, so a failed call leaves zeros rather than the extremes of
    // an earlier match.
    gZorvaMachInfo.uniformSizeMaxValue = 0;
    gZorvaMachInfo.uniformSizeMinValue = 0;
    gZorvaMachInfo.minMaxRatio = 0.0f;
    if (overLapSize == nullptr) return -1;
    zvm::RecordQuarterExtremes(overLapSize);
    return 0;
}

void ZvCopyMachInfo(ST_ZorvaMachInfo* dst) {
    if (dst != nullptr) std::memcpy(dst, &gZorvaMachInfo, sizeof(gZorvaMachInfo));
}

int32_t ZvCopySensorInfo(ST_SensorInfor* dst) {
    if (dst == nullptr) return 0;
    // Through the two bytes that follow adjustMatchEn.
    const size_t end = offsetof(ST_SensorInfor, adjustMatchEn) + 3;
    std::memcpy(dst, &gSensorInfor, end);
    // Points at the last four bytes copied: with adjustMatchEn at offset 20, end is 23 and bytes
    // 19 to 22 are read.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&gSensorInfor) + end - 4;
    return zvle::GetI32(bytes);
}

}  // extern "C"
