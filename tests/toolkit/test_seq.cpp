/*
 * Checks the block-based sequence, its reader and its partial sort. Tests fill a sequence from a
 * StorageGuard's storage and read it back through At, Keys and BlockCount. A small extra
 * allocation in that storage stops a block from growing in place, which is how tests force a
 * second block. Exact block sizes and growth steps are checked on fixed input, while long random
 * runs are compared with a std::deque. Sorting goes through ByKey, which records its calls in two
 * globals that a test must reset before reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "support/log_capture.h"
#include "support/log_formats.h"
#include "toolkit/zv_seq.h"

namespace {

// A 40-byte element like the keypoint records the sequences hold.
struct Elem {
    int32_t key;
    int32_t id;
    uint8_t rest[32];
};
// The helpers cast raw element pointers to Elem, so its 4 + 4 + 32 bytes must match the element
// size the sequence uses.
static_assert(sizeof(Elem) == ZV_SEQ_ELEM_SIZE, "element size");

// The payload follows from the key, so a copy that loses or shifts bytes can be detected from the
// element alone.
Elem E(int32_t key, int32_t id = 0) {
    Elem e{};
    e.key = key;
    e.id = id;
    for (int i = 0; i < 32; ++i) e.rest[i] = static_cast<uint8_t>(key + i);
    return e;
}

// The lookup gives null for an index out of range, so callers that dereference the result must
// stay within it.
const Elem* At(const ST_Seq* seq, int32_t i) { return reinterpret_cast<const Elem*>(ZvGetSeqElem(seq, i)); }

std::vector<int32_t> Keys(const ST_Seq* seq) {
    std::vector<int32_t> k;
    for (int32_t i = 0; i < seq->total; ++i) k.push_back(At(seq, i)->key);
    return k;
}

// The blocks form a ring whose last next leads back to first. The loop therefore tests after
// stepping, and an empty sequence, which has no first block, is handled apart.
int32_t BlockCount(const ST_Seq* seq) {
    if (seq->first == nullptr) return 0;
    int32_t n = 0;
    const ST_SeqBlock* b = seq->first;
    do {
        ++n;
        b = b->next;
    } while (b != seq->first);
    return n;
}

// Sequences live inside the storage, so releasing the storage ends them too. Nothing taken from a
// sequence may be used after the guard goes out of scope.
struct StorageGuard {
    ST_MemStorage* s;
    explicit StorageGuard(int32_t size = 0) : s(ZvCreateMemStorage(size)) {}
    ~StorageGuard() { ZvReleaseMemStorage(&s); }
};

TEST(Seq, CreateAndFirstPushes) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->headerSize, 96);
    EXPECT_EQ(seq->elemSize, 40);
    EXPECT_EQ(seq->delta, 25);
    EXPECT_EQ(seq->total, 0);
    EXPECT_EQ(seq->first, nullptr);

    const int32_t before = g.s->freeSpace;
    Elem e = E(1);
    uint8_t* p = ZvSeqPush(seq, &e);
    ASSERT_NE(p, nullptr);
    // 1032 is a 32-byte block header plus 25 elements of 40 bytes; the element pointer below
    // starts right after that header.
    EXPECT_EQ(before - g.s->freeSpace, 1032);
    EXPECT_EQ(p, reinterpret_cast<uint8_t*>(seq->first) + 32);

    // 25 more: the block is extended in place, one run without a gap.
    for (int32_t i = 2; i <= 26; ++i) {
        e = E(i);
        ZvSeqPush(seq, &e);
    }
    EXPECT_EQ(BlockCount(seq), 1);
    EXPECT_EQ(seq->first->count, 26);
    EXPECT_EQ(ZvGetSeqElem(seq, 25), p + 25 * 40);
    EXPECT_EQ(At(seq, 25)->key, 26);
    // Push 26 finds the 25 slots full and takes another 1000 bytes. There is no second header,
    // because the block grows where it stands.
    EXPECT_EQ(before - g.s->freeSpace, 1032 + 1000);
}

TEST(Seq, DeltaDoublesAtPushes101_249_499) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    std::vector<int32_t> changes;
    for (int32_t i = 1; i <= 900; ++i) {
        const int32_t d = seq->delta;
        Elem e = E(i);
        ASSERT_NE(ZvSeqPush(seq, &e), nullptr);
        if (seq->delta != d) changes.push_back(i);
    }
    // delta starts at 25 and doubles three times, giving 50, 100 and 200. Recording the push
    // number pins down when growth speeds up, not just its final value.
    EXPECT_EQ(changes, (std::vector<int32_t>{101, 249, 499}));
    EXPECT_EQ(seq->delta, 200);
    EXPECT_EQ(seq->total, 900);
    for (int32_t i = 0; i < 900; ++i) ASSERT_EQ(At(seq, i)->key, i + 1);
}

TEST(Seq, LookupByIndexAndPointer) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    EXPECT_EQ(ZvGetSeqElem(seq, 0), nullptr);
    for (int32_t i = 0; i < 60; ++i) {
        Elem e = E(i);
        ZvSeqPush(seq, &e);
        // After 50 pushes both runs of 25 are used up. These 8 bytes now sit behind the block, so
        // the next push cannot extend it.
        if (i == 49) ZvMemStorageAlloc(g.s, 8);  // break the run: a second block
    }
    ASSERT_EQ(BlockCount(seq), 2);
    // An index may be off by one length in either direction: with 60 elements -1 is 59 and 60 is
    // 0, while 120 and -61 are refused with null.
    EXPECT_EQ(At(seq, -1)->key, 59);
    EXPECT_EQ(At(seq, 60)->key, 0);
    EXPECT_EQ(At(seq, -60)->key, 0);
    EXPECT_EQ(ZvGetSeqElem(seq, 120), nullptr);
    EXPECT_EQ(ZvGetSeqElem(seq, -61), nullptr);
    for (int32_t i = 0; i < 60; ++i) ASSERT_EQ(At(seq, i)->key, i);

    ST_SeqBlock* block = nullptr;
    EXPECT_EQ(ZvSeqElemIdx(seq, ZvGetSeqElem(seq, 55), &block), 55);
    EXPECT_EQ(block, seq->first->next);
    // A made-up address that is only compared, never followed. It shows that a failed search
    // leaves the caller's block pointer as it was.
    ST_SeqBlock* untouched = reinterpret_cast<ST_SeqBlock*>(0x10);
    Elem outside{};
    EXPECT_EQ(ZvSeqElemIdx(seq, &outside, &untouched), -1);
    EXPECT_EQ(untouched, reinterpret_cast<ST_SeqBlock*>(0x10));
    // Just below a block's data must not be taken as inside it.
    EXPECT_EQ(ZvSeqElemIdx(seq, ZvGetSeqElem(seq, 0) - 1, &untouched), -1);

    zvtest::LogCapture log;
    // A null element returns 0, which is also a valid index, so the log line is the only sign of
    // the refusal.
    EXPECT_EQ(ZvSeqElemIdx(seq, nullptr, &block), 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)\n"));
}

// A refusal reaches the host's callback as the entry's own literal, not as
// a shared "%s" form with the entry's name for argument.
TEST(Seq, RefusalsHandTheHostTheirOwnFormat) {
    StorageGuard g;
    ST_Seq* empty = ZvCreateSeq(g.s);
    Elem e = E(1);
    const struct {
        // The lambdas capture nothing, so they convert to this plain function pointer. Both
        // arguments are passed to all of them, and a case ignores what it replaces with null.
        void (*call)(ST_Seq* seq, Elem* e);
        const char* format;
    } cases[] = {
        {[](ST_Seq*, Elem* e) { ZvSeqPush(nullptr, e); }, "zorvanite-lib:ZvSeqPush...(seq == NULL) || (element == NULL)\n"},
        {[](ST_Seq* s, Elem*) { ZvSeqPushFront(s, nullptr); },
         "zorvanite-lib:ZvSeqPushFront...(seq == NULL) || (element == NULL)\n"},
        {[](ST_Seq*, Elem* e) { ZvSeqPop(nullptr, e); }, "zorvanite-lib:ZvSeqPop...(seq == NULL) || (element == NULL)\n"},
        {[](ST_Seq* s, Elem* e) { ZvSeqPop(s, e); }, "zorvanite-lib:ZvSeqPop...seq->total <= 0\n"},
        {[](ST_Seq* s, Elem*) { ZvSeqPop_1(s); }, "zorvanite-lib:ZvSeqPop_1...seq->total <= 0\n"},
        {[](ST_Seq* s, Elem*) { ZvSeqPopFront(s, nullptr); },
         "zorvanite-lib:ZvSeqPopFront...(seq == NULL) || (element == NULL)\n"},
        {[](ST_Seq* s, Elem* e) { ZvSeqPopFront(s, e); }, "zorvanite-lib:ZvSeqPopFront...seq->total <= 0\n"},
    };
    for (const auto& c : cases) {
        zvtest::FormatCapture log;
        // The sequence is empty, so the pop cases reach the total check. With a null element it is
        // the argument message that must come, which fixes the order of the two checks.
        c.call(empty, &e);
        ASSERT_EQ(log.formats().size(), 1u) << c.format;
        EXPECT_EQ(log.formats()[0], c.format);
    }
}

TEST(Seq, SlicesAndArrays) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    for (int32_t i = 0; i < 10; ++i) {
        Elem e = E(i);
        ZvSeqPush(seq, &e);
        if (i == 4) ZvMemStorageAlloc(g.s, 8);
    }
    const struct {
        int32_t s, e, len;
    } cases[] = {{2, 5, 3}, {0, 0, 0}, {5, 2, 7}, {0, 100, 10}, {-3, 0, 3}, {8, 3, 5}, {INT32_MIN, INT32_MAX, 10}};
    for (const auto& c : cases) EXPECT_EQ(ZvSliceLength(ST_Slice{c.s, c.e}, seq), c.len) << c.s << "," << c.e;

    Elem out[10];
    // A slice without elements returns null instead of the buffer, so null here does not mean that
    // the arguments were bad.
    EXPECT_EQ(ZvCvtSeqToArray(seq, out, ST_Slice{3, 3}), nullptr);
    ASSERT_EQ(ZvCvtSeqToArray(seq, out, ST_Slice{8, 3}), out);  // wraps around the end
    const int32_t want[5] = {8, 9, 0, 1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].key, want[i]);
    ASSERT_EQ(ZvCvtSeqToArray(seq, out, ST_Slice{0, 10}), out);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i].key, i);

    StorageGuard g2;
    ST_Seq* empty = ZvCreateSeq(g2.s);
    // On an empty sequence a reversed slice has nothing to wrap around, so the length is 0.
    EXPECT_EQ(ZvSliceLength(ST_Slice{3, 1}, empty), 0);
    EXPECT_EQ(ZvCvtSeqToArray(empty, out, ST_Slice{0, 5}), nullptr);
}

TEST(Seq, PushFrontFillsBlockFromItsEnd) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    for (int32_t k : {1, 2, 3}) {
        Elem e = E(k);
        ASSERT_NE(ZvSeqPushFront(seq, &e), nullptr);
    }
    EXPECT_EQ(Keys(seq), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(BlockCount(seq), 1);
    // A block made by a front push is filled from its last slot down. After three of 25 slots are
    // taken, 22 remain free in front, and startIndex says so.
    EXPECT_EQ(seq->first->startIndex, 22);
    Elem e = E(4);
    ZvSeqPush(seq, &e);
    EXPECT_EQ(Keys(seq), (std::vector<int32_t>{3, 2, 1, 4}));
    EXPECT_EQ(BlockCount(seq), 1);
    // The last slot of the block was already taken, yet the new element follows directly: the
    // block grew at its back instead of a second one being added.
    EXPECT_EQ(ZvGetSeqElem(seq, 3), ZvGetSeqElem(seq, 2) + 40);
}

TEST(Seq, EmptiedBlocksAreReusedFromTheFreeList) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    for (int32_t i = 0; i < 30; ++i) {
        Elem e = E(i);
        ZvSeqPush(seq, &e);
        // The first 25 slots are full at this point, so elements 25 to 29 go to a block of their
        // own.
        if (i == 24) ZvMemStorageAlloc(g.s, 8);
    }
    ASSERT_EQ(BlockCount(seq), 2);
    ST_SeqBlock* second = seq->first->next;
    Elem out;
    // Five pops empty the second block, which then leaves the ring for the free list. The last
    // element handed out is the first one in that block, 25.
    for (int32_t i = 0; i < 5; ++i) ZvSeqPop(seq, &out);
    EXPECT_EQ(out.key, 25);
    EXPECT_EQ(BlockCount(seq), 1);
    EXPECT_EQ(seq->freeBlocks, second);
    EXPECT_EQ(second->count, 25 * 40);  // capacity in bytes on the free list

    // Storage top and free space are noted so that the next push can be shown to take nothing from
    // the storage.
    const ST_MemBlock* top = g.s->top;
    const int32_t free = g.s->freeSpace;
    Elem e = E(99);
    uint8_t* p = ZvSeqPush(seq, &e);
    EXPECT_EQ(seq->freeBlocks, nullptr);
    EXPECT_EQ(p, second->data);
    EXPECT_EQ(g.s->top, top);
    EXPECT_EQ(g.s->freeSpace, free);
    EXPECT_EQ(At(seq, 25)->key, 99);
}

TEST(Seq, RandomOperationsAgreeWithDeque) {
    // Small storage blocks force many sequence blocks, front and back growth,
    // block release at both ends and reuse from the free list.
    for (int32_t blockSize : {0, 400, 200}) {
        StorageGuard g(blockSize);
        ST_Seq* seq = ZvCreateSeq(g.s);
        ASSERT_NE(seq, nullptr);
        std::deque<int32_t> model;
        // A fixed seed for each block size makes a failing run repeat exactly.
        std::mt19937 rng(static_cast<uint32_t>(blockSize + 1));
        int32_t next = 0;
        for (int32_t step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(rng() % 10);
            // Six of ten draws push and four pop, so the sequence grows by about two elements in
            // ten steps while still shrinking often. An empty model forces a push, so the pops
            // below find something to remove.
            if (op < 3 || model.empty()) {
                Elem e = E(next);
                ASSERT_NE(ZvSeqPush(seq, &e), nullptr);
                model.push_back(next++);
            } else if (op < 6) {
                Elem e = E(next);
                ASSERT_NE(ZvSeqPushFront(seq, &e), nullptr);
                model.push_front(next++);
            } else if (op < 8) {
                Elem out;
                ZvSeqPop(seq, &out);
                ASSERT_EQ(out.key, model.back());
                // The last payload byte is checked as well, which catches an element copied only
                // in part.
                ASSERT_EQ(out.rest[31], static_cast<uint8_t>(out.key + 31));
                model.pop_back();
            } else {
                Elem out;
                ZvSeqPopFront(seq, &out);
                ASSERT_EQ(out.key, model.front());
                model.pop_front();
            }
            ASSERT_EQ(seq->total, static_cast<int32_t>(model.size()));
            // The full comparison walks all elements, so it runs only on every 97th step; ends and
            // total are checked as the steps go.
            if (step % 97 == 0 && !model.empty()) {
                for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(At(seq, static_cast<int32_t>(i))->key, model[i]);
                ST_SeqReader r;
                ZvStartReadSeq(seq, &r);
                for (size_t i = 0; i < model.size(); ++i) {
                    ASSERT_EQ(ZvGetSeqReaderPos(&r), static_cast<int32_t>(i));
                    ASSERT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, model[i]);
                    ST_SeqBlock* b;
                    ASSERT_EQ(ZvSeqElemIdx(seq, r.ptr, &b), static_cast<int32_t>(i));
                    // A move of 1 relative to the current position. After the last element it
                    // wraps to the first, so the walk needs no special end.
                    ZvSetSeqReaderPos(&r, 1, 1);
                }
                std::vector<Elem> arr(model.size());
                ASSERT_EQ(ZvCvtSeqToArray(seq, arr.data(), ST_Slice{0, seq->total}), arr.data());
                for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(arr[i].key, model[i]);
            }
        }
        // Clearing drops the elements but keeps the sequence usable: a push into the same header
        // must work straight away.
        ZvClearSeq(seq);
        EXPECT_EQ(seq->total, 0);
        EXPECT_EQ(seq->first, nullptr);
        Elem e = E(5);
        ASSERT_NE(ZvSeqPush(seq, &e), nullptr);
        EXPECT_EQ(At(seq, 0)->key, 5);
    }
}

TEST(SeqReader, PositionsAcrossBlocksAndWrapping) {
    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    for (int32_t i = 0; i < 30; ++i) {
        Elem e = E(i);
        ZvSeqPush(seq, &e);
        if (i == 24) ZvMemStorageAlloc(g.s, 8);
    }
    // The reader test depends on this split into 25 and 5, because the block expected at a
    // position is worked out from it.
    ASSERT_EQ(seq->first->count, 25);
    ASSERT_EQ(seq->first->next->count, 5);
    ST_SeqReader r;
    ZvStartReadSeq(seq, &r);
    EXPECT_EQ(r.headerSize, 64);
    // The ring closes at the start as well: the element before the first one is the last, key 29.
    EXPECT_EQ(reinterpret_cast<Elem*>(r.prevElem)->key, 29);
    for (int32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(r.block, i < 25 ? seq->first : seq->first->next);
        EXPECT_EQ(ZvGetSeqReaderPos(&r), i);
        ZvSetSeqReaderPos(&r, 1, 1);
    }
    EXPECT_EQ(ZvGetSeqReaderPos(&r), 0);  // wrapped
    // A last argument of 1 moves relative to the present position. Thirty steps over 30 elements
    // is a full round, so the reader stays at 0.
    ZvSetSeqReaderPos(&r, 30, 1);
    EXPECT_EQ(ZvGetSeqReaderPos(&r), 0);
    ZvSetSeqReaderPos(&r, -1, 1);
    EXPECT_EQ(ZvGetSeqReaderPos(&r), 29);
    // From 29, 27 steps back arrive at 2, crossing from the second block into the first.
    ZvSetSeqReaderPos(&r, -27, 1);
    EXPECT_EQ(ZvGetSeqReaderPos(&r), 2);
    // A last argument of 0 sets an absolute position. Values outside the range are folded in: -1
    // gives 29, 31 gives 1, and 95 gives 95 - 90 = 5.
    ZvSetSeqReaderPos(&r, 27, 0);
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 27);
    ZvSetSeqReaderPos(&r, -1, 0);
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 29);
    ZvSetSeqReaderPos(&r, 31, 0);
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 1);
    ZvSetSeqReaderPos(&r, 95, 0);  // beyond one wrap: stays on the ring
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 5);
    // Direction 0 moves to the previous block and stands on its last element. From the first block
    // that is the second one, since the ring wraps.
    ZvChangeSeqBlock(&r, 0);
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 29);
    // Direction 1 moves to the next block and stands on its first element, here back to key 0.
    ZvChangeSeqBlock(&r, 1);
    EXPECT_EQ(reinterpret_cast<Elem*>(r.ptr)->key, 0);
}

TEST(Seq, RefusalsAndMultiRemoval) {
    zvtest::LogCapture log;
    EXPECT_EQ(ZvCreateSeq(nullptr), nullptr);
    EXPECT_EQ(ZvSeqPush(nullptr, nullptr), nullptr);
    EXPECT_EQ(ZvGrowSeq(nullptr, 0), 0);
    ZvStartReadSeq(nullptr, nullptr);
    ZvChangeSeqBlock(nullptr, 1);
    EXPECT_EQ(ZvGetSeqReaderPos(nullptr), 0);
    ZvSetSeqReaderPos(nullptr, 0, 0);
    for (const char* m :
         {"zorvanite-lib:ZvCreateSeq...storage == NULL\n", "zorvanite-lib:ZvSeqPush...(seq == NULL) || (element == NULL)\n",
          "zorvanite-lib:ZvGrowSeq...seq == NULL\n", "zorvanite-lib:ZvStartReadSeq...(seq == NULL) || (reader == NULL)\n",
          "zorvanite-lib:ZvChangeSeqBlock...reader == NULL\n", "zorvanite-lib:ZvGetSeqReaderPos...reader == NULL\n",
          "zorvanite-lib:ZvSetSeqReaderPos...reader == NULL\n"})
        EXPECT_TRUE(log.Contains(m)) << m;

    StorageGuard g;
    ST_Seq* seq = ZvCreateSeq(g.s);
    Elem out = E(-1);
    // Only the three pops that follow may count towards the expected three lines, so the earlier
    // refusals are cleared away.
    log.Clear();
    ZvSeqPop(seq, &out);  // empty: refused, nothing changes
    ZvSeqPopFront(seq, &out);
    ZvSeqPop_1(seq);
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(seq->total, 0);
    EXPECT_EQ(out.key, -1);

    for (int32_t i = 0; i < 10; ++i) {
        Elem e = E(i);
        ZvSeqPush(seq, &e);
    }
    Elem many[4];
    // With 0 as the last argument elements come off the back, but they are delivered in sequence
    // order: 7, 8, 9 and not 9, 8, 7. With 1 they come off the front.
    ZvSeqPopMulti(seq, many, 3, 0);
    EXPECT_EQ(many[0].key, 7);
    EXPECT_EQ(many[2].key, 9);
    ZvSeqPopMulti(seq, many, 2, 1);
    EXPECT_EQ(many[0].key, 0);
    EXPECT_EQ(many[1].key, 1);
    EXPECT_EQ(Keys(seq), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    // A null buffer is refused outright and the count stays at five. ZvSeqPop_1 below is the call
    // that drops an element without handing it out.
    ZvSeqPopMulti(seq, nullptr, 2, 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSeqPopMulti...(seq == NULL) || (_element == NULL)\n"));
    EXPECT_EQ(seq->total, 5);
    ZvSeqPop_1(seq);
    EXPECT_EQ(Keys(seq), (std::vector<int32_t>{2, 3, 4, 5}));
}

// ---- partial sort ----

int32_t gCalls = 0;
// ByKey is passed as a plain function pointer, so what it observes has to go into globals. It can
// only set this flag; a test has to clear it.
bool gNonNullUserdata = false;

// Compares instead of subtracting, because the difference of two far-apart int32_t keys could
// overflow and turn the sign round.
int32_t ByKey(const void* a, const void* b, void* userdata) {
    ++gCalls;
    if (userdata != nullptr) gNonNullUserdata = true;
    const int32_t ka = static_cast<const Elem*>(a)->key;
    const int32_t kb = static_cast<const Elem*>(b)->key;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// The id holds the starting position, so tests can follow where equal keys end up. A positive
// breakEvery makes small allocations between pushes, which keeps later growth from extending a
// block in place.
ST_Seq* Filled(ST_MemStorage* s, const std::vector<int32_t>& keys, int32_t breakEvery = 0) {
    ST_Seq* seq = ZvCreateSeq(s);
    for (size_t i = 0; i < keys.size(); ++i) {
        Elem e = E(keys[i], static_cast<int32_t>(i));
        ZvSeqPush(seq, &e);
        if (breakEvery > 0 && (i + 1) % breakEvery == 0) ZvMemStorageAlloc(s, 8);
    }
    return seq;
}

TEST(SeqSort, TinySequencesAreLeftAlone) {
    StorageGuard g;
    zvtest::LogCapture log;
    ST_Seq* one = Filled(g.s, {5});
    ZvSeqPartialSort(one, ByKey, 0);
    // The messages are prefixed ZvSeqSort although the entry called is ZvSeqPartialSort; the check
    // has to use that text.
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSeqSort...seq->total <= 1\n"));
    ZvSeqPartialSort(nullptr, ByKey, 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSeqSort...seq == NULL\n"));
}

TEST(SeqSort, UpToSevenElementsInsertionSortedStably) {
    StorageGuard g;
    for (int32_t bound : {0, 3, 100}) {
        // With seven elements the bound plays no part, and the whole sequence comes out sorted for
        // 0, 3 and 100 alike. The two 1s and the two 3s must keep their starting order, which the
        // ids reveal.
        ST_Seq* seq = Filled(g.s, {4, 1, 3, 1, 0, 3, 2});
        ZvSeqPartialSort(seq, ByKey, bound);
        EXPECT_EQ(Keys(seq), (std::vector<int32_t>{0, 1, 1, 2, 3, 3, 4}));
        EXPECT_LT(At(seq, 1)->id, At(seq, 2)->id);
        EXPECT_LT(At(seq, 4)->id, At(seq, 5)->id);
    }
}

TEST(SeqSort, EqualKeysTradeFirstAndLast) {
    StorageGuard g;
    ST_Seq* seq = Filled(g.s, std::vector<int32_t>(20, 7));
    ZvSeqPartialSort(seq, ByKey, 0);
    for (int32_t i = 0; i < 20; ++i) {
        // Above seven elements equal keys may move. With twenty equal keys exactly the first and
        // last change places, and this pins that result so that a change of algorithm shows up.
        const int32_t want = i == 0 ? 19 : (i == 19 ? 0 : i);
        EXPECT_EQ(At(seq, i)->id, want) << i;
    }
}

TEST(SeqSort, LeadingPositionsHoldTheSmallest) {
    gCalls = 0;
    gNonNullUserdata = false;
    std::mt19937 rng(3);
    // 8 is the first length beyond the small insertion-sorted case, and the lengths above 25 are
    // spread over more than one block.
    for (int32_t n : {8, 20, 41, 100, 333}) {
        for (int32_t bound : {0, 1, n / 3, n / 2, n - 1, n}) {
            // A range of 5 produces many equal keys, a range of 1000 few, so both kinds of
            // partition are tried.
            for (int32_t range : {5, 1000}) {
                StorageGuard g;
                std::vector<int32_t> keys(n);
                for (auto& k : keys) k = static_cast<int32_t>(rng() % range);
                ST_Seq* seq = Filled(g.s, keys, 17);
                ZvSeqPartialSort(seq, ByKey, bound);
                std::vector<int32_t> got = Keys(seq);
                std::vector<int32_t> sorted = keys;
                std::sort(sorted.begin(), sorted.end());
                std::vector<int32_t> same = got;
                std::sort(same.begin(), same.end());
                ASSERT_EQ(same, sorted);  // a permutation
                // With bound 0 only the front element is fixed: it must be the smallest. With
                // bound n the check above, that no element was lost, is all that is asked.
                if (bound == 0) {
                    ASSERT_EQ(got[0], sorted[0]) << n;
                } else if (bound < n) {
                    // The first bound positions must hold the smallest keys, but neither part has
                    // to be sorted. Comparing the largest before with the smallest after tests
                    // just that.
                    const int32_t maxBefore = *std::max_element(got.begin(), got.begin() + bound);
                    const int32_t minAfter = *std::min_element(got.begin() + bound, got.end());
                    ASSERT_LE(maxBefore, minAfter) << "n " << n << " bound " << bound << " range " << range;
                }
            }
        }
    }
    EXPECT_GT(gCalls, 0);
    EXPECT_FALSE(gNonNullUserdata);
}

TEST(SeqSort, ElementPrimitives) {
    Elem a = E(1), b = E(2), c = E(3);
    EXPECT_EQ(ZvMedium3(&a, &b, &c, ByKey), &b);
    EXPECT_EQ(ZvMedium3(&c, &a, &b, ByKey), &b);
    EXPECT_EQ(ZvMedium3(&b, &c, &a, ByKey), &b);
    Elem x = E(5), y = E(5), z = E(5);
    // When all three are equal the third pointer is returned. Callers see which element was
    // chosen, so this tie rule is part of the behaviour.
    EXPECT_EQ(ZvMedium3(&x, &y, &z, ByKey), &z);
    ZvSwapElems(&a, &c, 40);
    EXPECT_EQ(a.key, 3);
    EXPECT_EQ(c.rest[0], 1);
    // A negative size swaps nothing, so a keeps the 3 it received from c.
    ZvSwapElems(&a, &c, -4);
    EXPECT_EQ(a.key, 3);
    zvtest::LogCapture log;
    ZvSwapElems(&a, nullptr, 40);
    // With a null among the three the result is null, and ByKey, which would dereference it, must
    // not be called.
    EXPECT_EQ(ZvMedium3(&a, nullptr, &c, ByKey), nullptr);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)\n"));
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvMedium3...(a == NULL) || (b == NULL) || (c == NULL)\n"));
}

}  // namespace
