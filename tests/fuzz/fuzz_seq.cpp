// libFuzzer target of storages and sequences, checked against a standard
// container.
//
// Input: a block size, then one operation per pair of bytes: pushes and pops
// at both ends, multi-pops, element and index look-ups, array copies of
// slices, reader walks, partial sorts, odd-sized storage pieces and clears.
// After every operation the sequence must hold exactly the container's
// elements, every block header must be 8-aligned, and the element count
// must match.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "core/zv_log.h"
#include "toolkit/zv_seq.h"
#include "toolkit/zv_storage.h"

namespace {

// key orders the elements in the partial sort. id tells elements with equal keys apart, and rest
// fills the struct up to the size the sequence stores per element.
struct Elem {
    int32_t key;
    int32_t id;
    uint8_t rest[ZV_SEQ_ELEM_SIZE - 8];
};
// Elem pointers are passed straight to the sequence calls, so a struct smaller than the stored
// element would be read or written past its end.
static_assert(sizeof(Elem) == ZV_SEQ_ELEM_SIZE, "element size");

// The filler repeats the low byte of id, so id 258 gives bytes of 0x02. An element copied only in
// part, or mixed from two elements, then differs in the byte comparison.
Elem Make(int32_t key, int32_t id) {
    Elem e{};
    e.key = key;
    e.id = id;
    std::memset(e.rest, id & 0xFF, sizeof(e.rest));
    return e;
}

// The keys are copied out because a void pointer promises no alignment. Comparing twice gives -1,
// 0 or 1 without the overflow that x - y could have. The sort below passes no user data, so a
// non-null pointer here aborts.
int32_t ByKey(const void* a, const void* b, void* userdata) {
    if (userdata != nullptr) std::abort();
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

// Aborting makes libFuzzer keep the input that led here. Step -1 stands for a failure before the
// first operation.
[[noreturn]] void Fail(const char* what, int32_t step) {
    std::fprintf(stderr, "sequence step %d: %s\n", step, what);
    std::abort();
}

// Comparing raw bytes works because the two integers and the byte array fill the struct without
// padding.
bool Same(const Elem& a, const Elem& b) { return std::memcmp(&a, &b, sizeof(Elem)) == 0; }

// Compares the sequence with the model in three ways: the stored total, the sum of the block
// counts around the ring, and each element by index. An empty sequence may have no first block at
// all.
void Check(const ST_Seq* seq, const std::deque<Elem>& ref, int32_t step) {
    if (seq->total != static_cast<int32_t>(ref.size())) Fail("element count differs", step);
    if (seq->first == nullptr) {
        if (!ref.empty()) Fail("no block for elements", step);
        return;
    }
    const ST_SeqBlock* b = seq->first;
    int32_t counted = 0;
    // The ring is left on return to the first block, or as soon as the counts exceed the total.
    // The second condition reports surplus counts without walking on.
    do {
        if (reinterpret_cast<uintptr_t>(b) % 8 != 0) Fail("block header misaligned", step);
        counted += b->count;
        b = b->next;
    } while (b != seq->first && counted <= seq->total);
    if (counted != seq->total) Fail("block counts do not add up", step);
    for (size_t i = 0; i < ref.size(); ++i) {
        const uint8_t* e = ZvGetSeqElem(seq, static_cast<int32_t>(i));
        if (e == nullptr || !Same(*reinterpret_cast<const Elem*>(e), ref[i])) Fail("element differs", step);
    }
}

}  // namespace

// Each operation is applied to both seq and the model ref, and the two are compared before the
// next one, so damage shows at the step that caused it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (gLogMode = 0, true);
    (void)quiet;
    if (size < 2) return 0;
    // Small blocks, sometimes hostile sizes.
    int32_t blockSize;
    // The second byte gives 80 to 1100 in steps of four, 200 to 455 in steps of one, or an
    // extreme: INT32_MAX when odd, 0 down to -254 when even.
    switch (data[0] % 4) {
        case 0: blockSize = 0; break;
        case 1: blockSize = 80 + data[1] * 4; break;
        case 2: blockSize = 200 + data[1]; break;
        default: blockSize = data[1] & 1 ? INT32_MAX : -static_cast<int32_t>(data[1]); break;
    }
    ST_MemStorage* storage = ZvCreateMemStorage(blockSize);
    // Creation may be refused only above ZV_STORAGE_BLOCK_MAX. A null for a smaller size, zero and
    // negative ones included, is a failure.
    if (storage == nullptr) {
        if (blockSize <= ZV_STORAGE_BLOCK_MAX) std::abort();
        return 0;
    }
    ST_Seq* seq = ZvCreateSeq(storage);
    if (seq == nullptr) {
        ZvReleaseMemStorage(&storage);
        return 0;
    }
    if (reinterpret_cast<uintptr_t>(seq) % 8 != 0) Fail("sequence header misaligned", -1);
    std::deque<Elem> ref;
    int32_t nextId = 0;
    // Operations start after the two header bytes, so the first is step 1. A single byte left at
    // the end is ignored.
    for (size_t pos = 2; pos + 1 < size; pos += 2) {
        const int32_t step = static_cast<int32_t>(pos / 2);
        const uint8_t op = data[pos];
        const uint8_t arg = data[pos + 1];
        // With only five keys, duplicates are frequent, which is what the sort has to cope with.
        const int32_t key = arg % 5;
        switch (op % 12) {
            case 0:
            case 1: {
                const Elem e = Make(key, nextId++);
                // The model has not taken the element yet, so the run ends here without a
                // comparison.
                if (ZvSeqPush(seq, &e) == nullptr) goto done;  // storage exhausted
                ref.push_back(e);
                break;
            }
            case 2: {
                const Elem e = Make(key, nextId++);
                if (ZvSeqPushFront(seq, &e) == nullptr) goto done;
                ref.push_front(e);
                break;
            }
            case 3: {
                Elem e = Make(-1, -1);
                // The pop is also called on an empty sequence. Nothing is expected of e then, and
                // the check after the switch confirms that the count is still zero.
                ZvSeqPop(seq, &e);
                if (!ref.empty()) {
                    if (!Same(e, ref.back())) Fail("pop gave another element", step);
                    ref.pop_back();
                }
                break;
            }
            case 4: {
                Elem e = Make(-1, -1);
                ZvSeqPopFront(seq, &e);
                if (!ref.empty()) {
                    if (!Same(e, ref.front())) Fail("front pop gave another element", step);
                    ref.pop_front();
                }
                break;
            }
            case 5: {
                const int32_t count = arg % 16;
                const int32_t front = arg & 0x80 ? 1 : 0;
                // The buffer holds just what can be popped, with a minimum of one element, so the
                // sanitizers see a write beyond that number.
                std::vector<Elem> out(std::max<size_t>(1, std::min<size_t>(count, ref.size())));
                ZvSeqPopMulti(seq, out.data(), count, front);
                const size_t n = std::min<size_t>(count, ref.size());
                for (size_t i = 0; i < n; ++i) {
                    // Elements come out in sequence order from either end. Popping 3 of 10 from
                    // the back must give elements 7, 8 and 9, not 9, 8 and 7.
                    const Elem want = front ? ref[i] : ref[ref.size() - n + i];
                    if (!Same(out[i], want)) Fail("multi-pop gave another element", step);
                }
                if (front)
                    ref.erase(ref.begin(), ref.begin() + static_cast<ptrdiff_t>(n));
                else
                    ref.erase(ref.end() - static_cast<ptrdiff_t>(n), ref.end());
                break;
            }
            case 6: {
                // Look-ups with wrapped indices, and the index of each element.
                const int32_t total = static_cast<int32_t>(ref.size());
                const int32_t index = static_cast<int8_t>(arg);
                const uint8_t* e = ZvGetSeqElem(seq, index);
                // An index wraps once at most. With 5 elements, -2 means 3 and 7 means 2, while -6
                // and 12 stay out of range and must give null.
                int32_t want = index < 0 ? index + total : index;
                if (want >= total) want -= total;
                if (want < 0 || want >= total) {
                    if (e != nullptr) Fail("look-up beyond the sequence answered", step);
                } else {
                    if (e == nullptr || !Same(*reinterpret_cast<const Elem*>(e), ref[want]))
                        Fail("wrapped look-up differs", step);
                    ST_SeqBlock* block = nullptr;
                    if (ZvSeqElemIdx(seq, e, &block) != want) Fail("element index differs", step);
                }
                break;
            }
            case 7: {
                const int32_t total = static_cast<int32_t>(ref.size());
                // Both bounds come from one byte and may be negative or reversed: arg 20 gives 5
                // and, since 140 wraps to -116, -29.
                ST_Slice slice{static_cast<int8_t>(arg) / 4, static_cast<int8_t>(arg * 7) / 4};
                const int32_t len = ZvSliceLength(slice, seq);
                if (len < 0 || len > total) Fail("slice length outside the sequence", step);
                std::vector<Elem> out(static_cast<size_t>(std::max(len, 1)));
                if (len > 0) {
                    if (ZvCvtSeqToArray(seq, out.data(), slice) != out.data()) Fail("array copy refused", step);
                    int32_t start = slice.startIndex < 0 ? slice.startIndex + total : slice.startIndex;
                    // The start is brought into 0 to total - 1: with 5 elements, -7 becomes -2
                    // above and 3 here. A positive len implies a total above zero, so the
                    // remainder is defined.
                    start = ((start % total) + total) % total;
                    for (int32_t i = 0; i < len; ++i)
                        if (!Same(out[static_cast<size_t>(i)], ref[static_cast<size_t>((start + i) % total)]))
                            Fail("array copy differs", step);
                }
                break;
            }
            case 8: {
                // Reader: absolute position, then relative steps around the ring.
                const int32_t total = static_cast<int32_t>(ref.size());
                // The position arithmetic below divides by total.
                if (total == 0) break;
                ST_SeqReader r;
                ZvStartReadSeq(seq, &r);
                int32_t at = static_cast<int8_t>(arg);
                ZvSetSeqReaderPos(&r, at, 0);
                at = ((at % total) + total) % total;
                if (ZvGetSeqReaderPos(&r) != at || !Same(*reinterpret_cast<const Elem*>(r.ptr), ref[at]))
                    Fail("reader position differs", step);
                // The product is cut to a signed byte: arg 100 gives 1300, which becomes 20. With
                // 7 elements the reader goes from position 2 to position 1.
                const int32_t delta = static_cast<int8_t>(arg * 13);
                ZvSetSeqReaderPos(&r, delta, 1);
                at = (((at + delta) % total) + total) % total;
                if (ZvGetSeqReaderPos(&r) != at || !Same(*reinterpret_cast<const Elem*>(r.ptr), ref[at]))
                    Fail("relative reader position differs", step);
                break;
            }
            case 9: {
                const int32_t total = static_cast<int32_t>(ref.size());
                int32_t bound = static_cast<int8_t>(arg);
                // The two ends of the byte range are replaced by the integer extremes, so the sort
                // also meets bounds far outside the sequence.
                if (arg == 0x80) bound = INT32_MIN;
                if (arg == 0x7F) bound = INT32_MAX;
                ZvSeqPartialSort(seq, ByKey, bound);
                std::vector<Elem> got(ref.size());
                for (int32_t i = 0; i < total; ++i) got[i] = *reinterpret_cast<const Elem*>(ZvGetSeqElem(seq, i));
                // Equal sorted id lists prove that the sort only moved elements, whatever order it
                // chose.
                std::vector<int32_t> a, b;
                for (const Elem& e : got) a.push_back(e.id);
                for (const Elem& e : ref) b.push_back(e.id);
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                if (a != b) Fail("sort lost or duplicated elements", step);
                // Bounds at or below zero, or at or beyond the total, leave one side empty, so
                // there is no order to compare. Otherwise no key among the first k may exceed a
                // later one; equal keys may lie on both sides.
                const int32_t k = std::clamp(bound, 0, total);
                if (k > 0 && k < total) {
                    int32_t before = INT32_MIN, after = INT32_MAX;
                    for (int32_t i = 0; i < k; ++i) before = std::max(before, got[i].key);
                    for (int32_t i = k; i < total; ++i) after = std::min(after, got[i].key);
                    if (before > after) Fail("partial sort bound not kept", step);
                }
                // The model takes over the resulting order, because elements with equal keys may
                // land in any order and the check below compares position by position.
                ref.assign(got.begin(), got.end());
                break;
            }
            case 10: {
                // Odd-sized storage pieces between the sequence's blocks.
                void* piece = ZvMemStorageAlloc(storage, arg % 13);
                // Overwriting the piece exposes overlap: if it shared bytes with a block header or
                // an element, the following check could see the damage.
                if (piece != nullptr) std::memset(piece, 0xEE, arg % 13);
                break;
            }
            default:
                // Clearing only on multiples of eight lets sequences grow between clears.
                if (arg % 8 == 0) {
                    ZvClearSeq(seq);
                    ref.clear();
                }
                break;
        }
        Check(seq, ref, step);
    }
done:
    // Reached from the end of the loop and from a failed push. The sequence was created in this
    // storage and gets no release call of its own.
    ZvReleaseMemStorage(&storage);
    return 0;
}
