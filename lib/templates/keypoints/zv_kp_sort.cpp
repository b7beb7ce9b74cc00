// Candidate sort: three-way quicksort (equal elements gathered at both ends,
// then swapped to the middle), median-of-three or pseudo-median-of-nine
// pivot, insertion sort for short ranges, explicit stack. The exact sequence
// of exchanges decides the order of equal contrasts, which reaches the
// stored templates, so the steps below are followed literally.
#include <algorithm>
#include <cstring>

#include "core/zv_log.h"
#include "templates/keypoints/zv_kp_extrema.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kInsertionMax = 7;
constexpr int32_t kMedian3Max = 40;
// Enough for any int32 total: the smaller part is processed first and is less than half its range,
// so at most about 31 ranges can wait at once.
constexpr int32_t kStackDepth = 48;

// Elements by index. A table of element addresses makes every access O(1);
// when it cannot be had, elements are looked up through the sequence.
class Elems {
public:
    // The table holds slot addresses, and Swap exchanges contents, so it stays valid throughout
    // the sort. The blocks form a ring, walked once from `first`; their counts must add up to
    // `total`, or the table would be overrun or left partly unset.
    explicit Elems(ST_Seq* seq) : seq_(seq), size_(seq->elemSize) {
        table_ = zvt::TakeBlock<uint8_t*>(static_cast<size_t>(seq->total));
        if (table_ == nullptr) return;
        int32_t i = 0;
        const ST_SeqBlock* block = seq->first;
        do {
            for (int32_t k = 0; k < block->count; ++k) table_[i++] = block->data + static_cast<size_t>(k) * size_;
            block = block->next;
        } while (block != seq->first);
    }
    ~Elems() { ZvSafeFree(table_); }
    // A copy would free the same table twice.
    Elems(const Elems&) = delete;
    Elems& operator=(const Elems&) = delete;

    const ST_KeyPoint* At(int32_t i) const {
        return reinterpret_cast<const ST_KeyPoint*>(table_ != nullptr ? table_[i] : ZvGetSeqElem(seq_, i));
    }
    int32_t Cmp(int32_t a, int32_t b) const { return ZvFeatureCmp(At(a), At(b), nullptr); }
    // Exchanges elemSize bytes, the sequence's own element size, so data stored behind the
    // ST_KeyPoint part moves along.
    void Swap(int32_t a, int32_t b) const {
        ZvSwapElems(const_cast<ST_KeyPoint*>(At(a)), const_cast<ST_KeyPoint*>(At(b)), size_);
    }

private:
    ST_Seq* seq_;
    int32_t size_;
    uint8_t** table_ = nullptr;
};

// Answers an index, not a value. Ties matter too: three equal elements yield c, and another choice
// would change the later exchanges.
int32_t Med3(const Elems& e, int32_t a, int32_t b, int32_t c) {
    if (e.Cmp(a, b) < 0) return e.Cmp(b, c) < 0 ? b : (e.Cmp(a, c) < 0 ? c : a);
    return e.Cmp(b, c) > 0 ? b : (e.Cmp(a, c) < 0 ? a : c);
}

// Both bounds are inclusive, and an empty or single-element range does nothing. Exchanging only on
// strictly greater keeps equal neighbours in their order.
void InsertionSort(const Elems& e, int32_t lo, int32_t hi) {
    for (int32_t i = lo + 1; i <= hi; ++i)
        for (int32_t j = i; j > lo && e.Cmp(j - 1, j) > 0; --j) e.Swap(j - 1, j);
}

void SwapRuns(const Elems& e, int32_t a, int32_t b, int32_t n) {
    for (int32_t t = 0; t < n; ++t) e.Swap(a + t, b + t);
}

void Sort(const Elems& e, int32_t total) {
    int32_t stack[kStackDepth][2];
    int32_t sp = 0;
    bool swapped = false;  // one flag per call, never cleared between partitions
    stack[sp][0] = 0;
    stack[sp][1] = total - 1;
    ++sp;
    while (sp > 0) {
        --sp;
        int32_t L = stack[sp][0], R = stack[sp][1];
        for (;;) {
            const int32_t n = R - L + 1;
            if (n <= kInsertionMax) {
                InsertionSort(e, L, R);
                break;
            }
            int32_t pivot;
            if (n <= kMedian3Max) {
                pivot = Med3(e, L, L + n / 2, R);
            } else {
                // For L = 0, R = 79: d = 10, mid = 40, and the triples are 0, 10, 20, then 30, 40,
                // 50, then 59, 69, 79.
                const int32_t d = n / 8;
                const int32_t mid = L + n / 2;
                const int32_t m1 = Med3(e, L, L + d, L + 2 * d);
                const int32_t m2 = Med3(e, mid - d, mid, mid + d);
                const int32_t m3 = Med3(e, R - 2 * d, R - d, R);
                pivot = Med3(e, m1, m2, m3);
            }
            // Parked at L, the pivot stays put while the scans below compare against it.
            if (pivot != L) e.Swap(pivot, L);
            // While scanning, L .. left1 - 1 equal the pivot, left1 .. left - 1 sort before it,
            // right + 1 .. right1 sort after it, and right1 + 1 .. R equal it.
            int32_t left = L + 1, left1 = L + 1, right = R, right1 = R;
            for (;;) {
                int32_t c;
                while (left != right && (c = e.Cmp(left, L)) <= 0) {
                    if (c == 0) {
                        if (left1 != left) e.Swap(left1, left);
                        swapped = true;
                        ++left1;
                    }
                    ++left;
                }
                while (left != right && (c = e.Cmp(right, L)) >= 0) {
                    if (c == 0) {
                        if (right1 != right) e.Swap(right1, right);
                        swapped = true;
                        --right1;
                    }
                    --right;
                }
                // One unclassified element is left; placing it makes left = right + 1, which the
                // run swaps below depend on.
                if (left == right) {
                    c = e.Cmp(left, L);
                    if (c == 0) {
                        if (left1 != left) e.Swap(left1, left);
                        swapped = true;
                        ++left1;
                    }
                    if (c <= 0)
                        ++left;
                    else
                        --right;
                    break;
                }
                e.Swap(left, right);
                ++left;
                // Tested between the two steps: true if the exchanged pair was adjacent, so
                // nothing is left to look at. With one element between them, the next round
                // classifies it.
                const bool met = left == right;
                --right;
                swapped = true;
                if (met) break;
            }
            // Reached only while no partition of this call has set the flag; the pivot move does
            // not set it. Clearing it per partition would send other ranges this way and could
            // reorder equal contrasts.
            if (!swapped) {
                InsertionSort(e, L, R);
                break;
            }
            // Moves the shorter of the two runs: with L = 0, left1 = 3, left = 8, slots 0 .. 2
            // trade with 5 .. 7, so the five smaller elements fill 0 .. 4.
            const int32_t k = std::min(left - left1, left1 - L);
            SwapRuns(e, L, left - k, k);
            const int32_t m = std::min(R - right1, right1 - right);
            SwapRuns(e, left, R - m + 1, m);
            // Elements equal to the pivot are in their final place and belong to neither part, so
            // both parts are shorter than the range and the loop ends.
            const int32_t nLow = left - left1;
            const int32_t nHigh = right1 - right;
            if (nLow > 1 && nHigh > 1) {
                // Stack the larger part, go on with the smaller one.
                if (nLow > nHigh) {
                    stack[sp][0] = L;
                    stack[sp][1] = L + nLow - 1;
                    L = R - nHigh + 1;
                } else {
                    stack[sp][0] = R - nHigh + 1;
                    stack[sp][1] = R;
                    R = L + nLow - 1;
                }
                ++sp;
            } else if (nLow > 1) {
                R = L + nLow - 1;
            } else if (nHigh > 1) {
                L = R - nHigh + 1;
            } else {
                break;
            }
        }
    }
}

}  // namespace

extern "C" {

int32_t ZvFeatureCmp(const ST_KeyPoint* a, const ST_KeyPoint* b, void* aux) {
    if (a == nullptr || b == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFeatureCmp...(feat1 == NULL) || (feat2 == NULL)\n");
        return 0;
    }
    if (a->contrast < b->contrast) return 1;
    if (a->contrast > b->contrast) return -1;
    return 0;
}

void ZvSeqSort(ST_Seq* seq, ZvKeyPointCmp cmp, void* aux) {
    // A refused sequence is left as it is; the table below is built only after this check, since
    // it dereferences `first` at once.
    if (ZvSeqSortable(seq) == 0) return;
    const Elems elems(seq);
    Sort(elems, seq->total);
}

}  // extern "C"
