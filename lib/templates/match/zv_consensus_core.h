// Shared skeleton of the consensus fits (float and 16-bit point pairs).
// Internal to lib/templates: the public forms are in zv_consensus.h and
// zv_rigidfit16.h.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/zv_geometry.h"
#include "core/zv_log.h"
#include "templates/store/zv_work_blocks.h"
#include "toolkit/zv_image.h"

namespace zvc {

// Work memory of one fit: the n x n consistency matrix (row table and one
// block of rows), the importances and the two seeds' candidate lists. Kept
// sites (zv_work_blocks.h): the fits of one verification never overlap.
inline ZvKeptSite gFitSites[5];
struct FitWork {
    uint8_t** rows = nullptr;
    uint8_t* block = nullptr;
    uint8_t* imp = nullptr;
    uint16_t* list1 = nullptr;
    uint16_t* list2 = nullptr;
    ~FitWork() {
        ZvGiveKept(&gFitSites[4], list2);
        ZvGiveKept(&gFitSites[3], list1);
        ZvGiveKept(&gFitSites[2], imp);
        ZvGiveKept(&gFitSites[1], block);
        ZvGiveKept(&gFitSites[0], rows);
    }
};

// Ops supplies, for a point type Pt:
//   float Length(const Pt& a, const Pt& b)                  first-stage length
//   bool Second(const Pt* ref, const Pt* test, s, i, j)     second-stage test
//   void Fit(float* dx, float* dy, float* t, ref, test, idx, count)
//   bool Inlier(const Pt& r, const Pt& t, c, s, dx, dy)     test point maps onto r
//   void RowFailed()                                        log of a failed matrix block
template <class Pt, class Ops>
uint16_t ConsensusFit(const Pt* refSet, const Pt* testSet, uint16_t setLength, ST_HMatrix* H, uint16_t* consensus,
                      const Ops& ops) {
    if (refSet == nullptr || testSet == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...(refSet == NULL) || (testSet == NULL)\n");
        return 0;
    }
    if (setLength < 3) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "ZvRansacNew...setLength < 3\n");
        return 0;
    }
    const int32_t n = setLength;
    const size_t nn = static_cast<size_t>(n);
    FitWork w;
    w.rows = ZvTakeKeptBlock<uint8_t*>(&gFitSites[0], nn);
    if (w.rows == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...pDArray == NULL\n");
        return 0;
    }
    // Every entry is written by the first stage before any is read.
    w.block = ZvTakeKeptBlock<uint8_t>(&gFitSites[1], nn * nn, false);
    if (w.block == nullptr) {
        ops.RowFailed();
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) w.rows[i] = w.block + static_cast<size_t>(i) * nn;
    w.imp = ZvTakeKeptBlock<uint8_t>(&gFitSites[2], nn);
    if (w.imp == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...pImportance == NULL\n");
        return 0;
    }
    w.list1 = ZvTakeKeptBlock<uint16_t>(&gFitSites[3], nn);
    if (w.list1 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...pConsTmp1 == NULL\n");
        return 0;
    }
    w.list2 = ZvTakeKeptBlock<uint16_t>(&gFitSites[4], nn);
    if (w.list2 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...pConsTmp2 == NULL\n");
        return 0;
    }
    uint8_t** D = w.rows;

    // First stage: pairs i and j agree when their two lengths differ by less than 2.
    for (int32_t i = 0; i < n; ++i) {
        D[i][i] = 1;
        for (int32_t j = i + 1; j < n; ++j) {
            const float lr = ops.Length(refSet[i], refSet[j]);
            const float lt = ops.Length(testSet[i], testSet[j]);
            const uint8_t v = std::fabs(lr - lt) < 2.0f ? 1 : 0;
            D[i][j] = v;
            D[j][i] = v;
        }
    }
    // Importance as an 8-bit sum, as the stored results were computed.
    for (int32_t i = 0; i < n; ++i) {
        uint8_t s = 0;
        for (int32_t j = 0; j < n; ++j) s = static_cast<uint8_t>(s + D[i][j]);
        w.imp[i] = s;
    }
    int32_t bestVal = 0, bestIdx = 0, secondVal = 0, secondIdx = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (w.imp[i] > bestVal) {
            secondVal = bestVal;
            secondIdx = bestIdx;
            bestVal = w.imp[i];
            bestIdx = i;
        } else if (w.imp[i] > secondVal) {
            secondVal = w.imp[i];
            secondIdx = i;
        }
    }
    int32_t len1 = 0, len2 = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (D[bestIdx][k] == 1 && w.imp[k] > 4) w.list1[len1++] = static_cast<uint16_t>(k);
        if (D[secondIdx][k] == 1 && w.imp[k] > 4) w.list2[len2++] = static_cast<uint16_t>(k);
    }

    for (int32_t pass = 0; pass < 2; ++pass) {
        const int32_t s = pass == 0 ? bestIdx : secondIdx;
        uint16_t* L = pass == 0 ? w.list1 : w.list2;
        const int32_t c = pass == 0 ? len1 : len2;
        if (c == 0) continue;
        // The top-left c x c corner of D becomes the second-stage matrix.
        for (int32_t p = 0; p < c; ++p)
            for (int32_t q = 0; q < c; ++q) D[p][q] = 0;
        for (int32_t p = 0; p < c; ++p) {
            D[p][p] = 1;
            const int32_t i = L[p];
            if (i == s) continue;
            for (int32_t q = p + 1; q < c; ++q) {
                const int32_t j = L[q];
                if (j == s) continue;
                if (ops.Second(refSet, testSet, s, i, j)) {
                    D[p][q] = 1;
                    D[q][p] = 1;
                }
            }
        }
        // Importances of the second stage reuse the first c entries.
        int32_t pm = 0;
        for (int32_t p = 0; p < c; ++p) {
            uint8_t sum = 0;
            for (int32_t q = 0; q < c; ++q) sum = static_cast<uint8_t>(sum + D[p][q]);
            w.imp[p] = sum;
            if (sum > w.imp[pm]) pm = p;
        }
        if (c < 3) continue;
        // L' overwrites L in place (it never outgrows it); the seed goes last.
        int32_t c2 = 0;
        for (int32_t q = 0; q < c; ++q)
            if (D[pm][q] == 1 && w.imp[q] > 3) L[c2++] = L[q];
        L[c2++] = static_cast<uint16_t>(s);
        if (c2 <= 4) continue;

        float dx = 0.0f, dy = 0.0f, th = 0.0f;
        ops.Fit(&dx, &dy, &th, refSet, testSet, L, static_cast<uint16_t>(c2));
        float cs = std::cos(th), sn = std::sin(th);
        int32_t o = 0;
        for (int32_t k = 0; k < c2; ++k) {
            const int32_t idx = L[k];
            if (ops.Inlier(refSet[idx], testSet[idx], cs, sn, dx, dy)) L[o++] = static_cast<uint16_t>(idx);
        }
        if (o <= 4) continue;
        ops.Fit(&dx, &dy, &th, refSet, testSet, L, static_cast<uint16_t>(o));
        int32_t result = 0;
        if (o == c2)
            result = c2;
        else if (L[o - 1] == s)
            result = o;
        else
            continue;
        if (consensus != nullptr)
            for (int32_t k = 0; k < result; ++k) consensus[k] = L[k];
        if (H != nullptr) {
            cs = std::cos(th);
            sn = std::sin(th);
            const float m[10] = {cs, -sn, dx, sn, cs, dy, 0.0f, 0.0f, 1.0f, th};
            for (int32_t k = 0; k < 10; ++k) H->m[k] = m[k];
        }
        return static_cast<uint16_t>(result);
    }
    return 0;
}

// Argument checks of the least-squares fits, in their order and with their
// messages; true when the fit may run.
template <class Pt>
bool RotParmsArgsOk(const float* dx, const float* dy, const float* dtheta, const Pt* refSet, const Pt* testSet,
                    const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
    if (dx == nullptr || dy == nullptr || dtheta == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvEstimateRotParms...(dx == NULL) || (dy == NULL) || (dtheta == NULL)\n");
        return false;
    }
    if (consensusSetIndex == nullptr || consensusSetNums == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvEstimateRotParms...(consensusSetIndex == NULL) || (consensusSetNums == 0)\n");
        return false;
    }
    if (refSet == nullptr || testSet == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEstimateRotParms...(refSet == NULL) || (testSet == NULL)\n");
        return false;
    }
    return true;
}

// Angle at b of the triangle (a, b, c) in degrees from the cosine of the two
// arms; a zero product of the squared lengths counts as 1 (cosine 0, 90 degrees).
inline float ArmAngleDegrees(float ux, float uy, float vx, float vy) {
    const float dot = ux * vx + uy * vy;
    float prod = (ux * ux + uy * uy) * (vx * vx + vy * vy);
    if (prod == 0.0f) prod = 1.0f;
    float c = dot / std::sqrt(prod);
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return 180.0f;
    return std::acos(c) * 57.295776f;
}

}  // namespace zvc

namespace zvc {

// Scale-bias check around list[pivot] over any point type. Ops supplies
// float Length(a, b) and float Angle(a, b, c) (degrees at b).
template <class Pt, class Ops>
bool ScaleBiasCheck(const Pt* refSet, const Pt* testSet, uint16_t listLength, const uint16_t* list,
                    const int16_t* flags, uint32_t total, int32_t pivot, int16_t* flag, const Ops& ops) {
    if (refSet == nullptr || testSet == nullptr || list == nullptr || flags == nullptr || pivot < 0 ||
        pivot >= listLength)
        return true;
    if (pivot == 0) *flag = 0;
    const Pt& rf = refSet[list[pivot]];
    const Pt& tf = testSet[list[pivot]];
    const uint32_t need = total / 2 > 2 ? total / 2 : 2;
    uint32_t count = 0, shorter = 0, longer = 0;
    for (int32_t i = 0; i < listLength; ++i) {
        if (i == pivot) continue;
        const int32_t k = list[i];
        if (flags[k] == 1) continue;
        const float dt = ops.Length(testSet[k], tf);
        const float dr = ops.Length(refSet[k], rf);
        if (!(std::fabs(dt - dr) < 5.0f)) continue;
        // Third corner: the next entry while the flag is clear, else the
        // nearest earlier unflagged entry below the pivot.
        int32_t g = -1;
        if (*flag == 0) {
            if (i < listLength - 1) g = list[i + 1];
        } else {
            if (pivot == 0) continue;
            for (int32_t pos = pivot - 1; pos >= 0; --pos)
                if (flags[list[pos]] == 0) {
                    g = list[pos];
                    break;
                }
        }
        float angRef = 0.0f, angTest = 100.0f;
        if (g >= 0) {
            angRef = ops.Angle(refSet[k], rf, refSet[g]);
            angTest = ops.Angle(testSet[k], tf, testSet[g]);
        }
        if (!(std::fabs(angRef - angTest) <= 5.0f)) continue;
        bool seen = false;
        for (int32_t e = 0; e < i && !seen; ++e)
            seen = testSet[list[e]].x == testSet[k].x && testSet[list[e]].y == testSet[k].y;
        if (seen) continue;
        ++count;
        if (dt <= dr)
            ++shorter;
        else
            ++longer;
        const uint32_t larger = shorter > longer ? shorter : longer;
        const uint32_t diff = shorter > longer ? shorter - longer : longer - shorter;
        if (count >= need && 2 * diff >= larger) {
            *flag = 1;
            return false;
        }
    }
    return true;
}

}  // namespace zvc
