/*
 * Implements a growable sequence of fixed-size elements kept in blocks carved from a memory
 * storage. The blocks form a circular list, so the last block is first->prev and readers wrap from
 * either end to the other. Pushes write into the end blocks and call ZvGrowSeq when no slot is
 * left; pops that empty a block hand it to ZvFreeSeqBlock, which parks it on the sequence's free
 * list for the next growth. ST_SeqReader is a cursor over that ring: ZvStartReadSeq must set it up
 * before it is moved, and the array copy and the partial sort are built on it. A block's count
 * means elements while it is in the ring but bytes of capacity while it is free.
 */
#include "toolkit/zv_seq.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"

// The sizes are pinned so that a changed field or pointer width stops the build. The growth
// arithmetic relies on the 32-byte block header: being a multiple of 8, it leaves the elements
// behind an aligned header aligned too.
static_assert(sizeof(ST_Seq) == 96, "sequence header layout");
static_assert(sizeof(ST_SeqBlock) == 32, "sequence block header layout");
static_assert(sizeof(ST_SeqReader) == 64, "sequence reader layout");

namespace {

constexpr int32_t kSeqBlockHeader = static_cast<int32_t>(sizeof(ST_SeqBlock));
// A storage block less its own header and one sequence block header.
constexpr int32_t kSeqBlockOverhead = 16 + kSeqBlockHeader;

// Block headers and sequence headers hold pointers: when the storage's next
// free byte is not 8-aligned (an earlier piece of 4 mod 8 bytes), the 4 bytes
// before the next 8-byte boundary are given up. Storage blocks themselves
// start 16-aligned and all free-space counts are multiples of 4.
void AlignStorageTop8(ST_MemStorage* storage) {
    // Without a current block, or with fewer than 4 bytes left, there is nothing to give up, and
    // freeSpace must not go negative.
    if (storage->top == nullptr || storage->freeSpace < 4) return;
    // Free space is counted from the block's end, so the used bytes give the next free address.
    // With a 16-aligned block of 1024 bytes and 900 free, the offset is 124, which is 4 mod 8;
    // giving up 4 bytes moves it to 128.
    const uintptr_t next = reinterpret_cast<uintptr_t>(storage->top) +
                           static_cast<uintptr_t>(storage->blockSize - storage->freeSpace);
    if ((next & 7u) != 0) storage->freeSpace -= 4;
}

// The rounding is done on the integer value but applied as an offset to p, so the result stays
// derived from the original pointer. An address ending in 13 moves up by 3 to 16.
uint8_t* AlignUp4(uint8_t* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return p + (((v + 3u) & ~static_cast<uintptr_t>(3u)) - v);
}

// Removes the last element, copying it out when dst is given.
void PopBack(ST_Seq* seq, void* dst) {
    const int32_t elem = seq->elemSize;
    // seq->ptr is one past the last element, so stepping it back first makes it the address to
    // copy from. It must also be moved before ZvFreeSeqBlock runs, which computes the freed
    // capacity from it. The callers guarantee total > 0.
    seq->ptr -= elem;
    if (dst != nullptr) std::memcpy(dst, seq->ptr, static_cast<size_t>(elem));
    seq->total--;
    ST_SeqBlock* last = seq->first->prev;
    // The ring holds no empty blocks between operations; ZvChangeSeqBlock and the reader steps
    // count on each block having a first and a last element.
    if (--last->count == 0) ZvFreeSeqBlock(seq, 0);
}

// Removes the first element, copying it out when dst is given.
void PopFront(ST_Seq* seq, void* dst) {
    const int32_t elem = seq->elemSize;
    ST_SeqBlock* block = seq->first;
    if (dst != nullptr) std::memcpy(dst, block->data, static_cast<size_t>(elem));
    block->data += elem;
    // An element's index is its block's startIndex minus the first block's, plus its place in the
    // block. Raising the first block's startIndex therefore renumbers the later blocks without
    // touching them, and it also records one more free slot in front for ZvSeqPushFront.
    block->startIndex++;
    seq->total--;
    if (--block->count == 0) ZvFreeSeqBlock(seq, 1);
}

void RemoveMulti(ST_Seq* seq, uint8_t* dst, int32_t count, int32_t inFront) {
    // Asking for more than the sequence holds removes what is there; the caller is not told the
    // smaller number, so it has to compare totals itself if it matters.
    count = std::min(count, seq->total);
    if (count <= 0) return;
    const size_t elem = static_cast<size_t>(seq->elemSize);
    if (inFront == 0) {
        // Elements leave from the back in reverse, so the destination is filled from its end and
        // keeps sequence order: taking 3 from the back of a b c d stores b c d.
        for (int32_t i = count - 1; i >= 0; --i) PopBack(seq, dst ? dst + static_cast<size_t>(i) * elem : nullptr);
    } else {
        for (int32_t i = 0; i < count; ++i) PopFront(seq, dst ? dst + static_cast<size_t>(i) * elem : nullptr);
    }
}

// Reader steps: forward past the block end moves to the next block's first
// element, back past the block start to the previous block's last element.
void StepForward(ST_SeqReader* r, int32_t elem) {
    // Stepping past the last element of the sequence lands on the first one, because the block
    // list is a ring. Loops must therefore stop by count or by comparing positions, not by waiting
    // for an end pointer.
    r->ptr += elem;
    if (r->ptr >= r->blockMax) ZvChangeSeqBlock(r, 1);
}

void StepBack(ST_SeqReader* r, int32_t elem) {
    if (r->ptr <= r->blockMin)
        ZvChangeSeqBlock(r, 0);
    else
        r->ptr -= elem;
}

// The reader moved by `offset` elements (ring order).
ST_SeqReader Moved(const ST_SeqReader& r, int32_t offset) {
    // Works on a copy, so the caller's reader stays where it was.
    ST_SeqReader t = r;
    ZvSetSeqReaderPos(&t, offset, 1);
    return t;
}

int32_t Cmp(ZvCmpFunc cmp, const void* a, const void* b) { return cmp(a, b, nullptr); }

// Returns one of the three pointers, not a copy, after two or three comparisons. The partial sort
// relies on this to swap the chosen element into place.
void* Median3(void* a, void* b, void* c, ZvCmpFunc cmp) {
    if (Cmp(cmp, a, b) < 0) {
        if (Cmp(cmp, b, c) < 0) return b;
        return Cmp(cmp, a, c) < 0 ? c : a;
    }
    if (Cmp(cmp, b, c) > 0) return b;
    return Cmp(cmp, a, c) < 0 ? a : c;
}

// Swapping byte by byte suits any element size and alignment; passing the same address twice
// leaves the element unchanged.
void SwapBytes(uint8_t* a, uint8_t* b, int32_t size) {
    for (int32_t i = 0; i < size; ++i) std::swap(a[i], b[i]);
}

// Insertion sort of the n elements starting at L; equal elements keep their order.
void InsertionSort(const ST_SeqReader& L, int32_t n, int32_t elem, ZvCmpFunc cmp) {
    // b stays one element before a while the new element sinks towards L. After the last possible
    // swap b may step before L, even around the ring, but j has reached 0 by then and b is not
    // read again.
    ST_SeqReader cur = L;
    for (int32_t i = 1; i < n; ++i) {
        StepForward(&cur, elem);
        ST_SeqReader a = cur;
        ST_SeqReader b = cur;
        StepBack(&b, elem);
        for (int32_t j = i; j > 0; --j) {
            // Stopping on equality as well as on order is what keeps equal elements in their
            // original order.
            if (Cmp(cmp, b.ptr, a.ptr) <= 0) break;
            SwapBytes(b.ptr, a.ptr, elem);
            a = b;
            StepBack(&b, elem);
        }
    }
}

// The refusals of the push and pop entries, each said by the entry's own
// line (a literal without arguments, the format the host receives);
// inlined so the entries' fast paths stay as short as when written out.
[[gnu::always_inline]] inline bool Missing(const ST_Seq* seq, const void* element, const char* line) {
    if (seq != nullptr && element != nullptr) return false;
    ZvLogOwnLine(ZV_LOG_ERROR, line);
    return true;
}

[[gnu::always_inline]] inline bool Empty(const ST_Seq* seq, const char* line) {
    if (seq->total > 0) return false;
    ZvLogOwnLine(ZV_LOG_ERROR, line);
    return true;
}

}  // namespace

extern "C" {

ST_Seq* ZvCreateSeq(ST_MemStorage* storage) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateSeq...storage == NULL\n");
        return nullptr;
    }
    // The sequence header holds pointers, so the storage's free position has to be 8-aligned
    // before the header is taken.
    AlignStorageTop8(storage);
    auto* seq = static_cast<ST_Seq*>(ZvMemStorageAlloc(storage, sizeof(ST_Seq)));
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateSeq...seq == NULL\n");
        return nullptr;
    }
    // Zeroed fields are the valid empty state: with ptr and blockMax both NULL the first push
    // finds no room and grows, and there are no blocks in the ring or on the free list.
    std::memset(seq, 0, sizeof(*seq));
    seq->headerSize = static_cast<int32_t>(sizeof(ST_Seq));
    // The element size and the storage must be set before ZvSetSeqBlockSize, which refuses a
    // sequence lacking either.
    seq->elemSize = ZV_SEQ_ELEM_SIZE;
    seq->storage = storage;
    ZvSetSeqBlockSize(seq, 0);
    return seq;
}

void ZvSetSeqBlockSize(ST_Seq* seq, int32_t delta) {
    if (seq == nullptr || seq->storage == nullptr || seq->elemSize <= 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSetSeqBlockSize...seq == NULL\n");
        return;
    }
    const int32_t elem = seq->elemSize;
    // The bytes one storage block can offer to elements, after both headers and rounded down to a
    // multiple of 4.
    const int64_t usable = static_cast<int64_t>(seq->storage->blockSize - kSeqBlockOverhead) & ~static_cast<int64_t>(3);
    // A negative request is taken as a request for the default.
    if (delta <= 0) delta = std::max(1, 1024 / elem);
    // Caps a growth step to one storage block. With 1024-byte blocks 976 bytes are usable; 12-byte
    // elements default to 1024 / 12 = 85, which needs 1020 bytes, so delta becomes 976 / 12 = 81.
    if (static_cast<int64_t>(delta) * elem > usable) delta = static_cast<int32_t>(std::max<int64_t>(usable, 0) / elem);
    // At least one element, so growth always makes progress; a storage too
    // small for one element then fails the allocation instead.
    seq->delta = std::max(delta, 1);
}

uint8_t* ZvGetSeqElem(const ST_Seq* seq, int32_t index) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetSeqElem...seq == NULL\n");
        return nullptr;
    }
    int32_t total = seq->total;
    // The unsigned comparison catches negative indices too. One wrap is allowed either way, so -1
    // is the last element and total is the first; anything further out gives NULL, as does any
    // index into an empty sequence, before first is dereferenced.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(total)) {
        if (index < 0) index += total;
        if (index >= total) index -= total;
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(total)) return nullptr;
    }
    ST_SeqBlock* block = seq->first;
    // Walks from the nearer end of the ring. With blocks of 40, 40 and 20 elements, index 90 goes
    // backwards: total drops to 80, the loop stops at the last block, and the index within it is
    // 10.
    if (2 * static_cast<int64_t>(index) <= total) {
        while (index >= block->count) {
            index -= block->count;
            block = block->next;
        }
    } else {
        do {
            block = block->prev;
            total -= block->count;
        } while (index < total);
        index -= total;
    }
    return block->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
}

// Finds the block whose used bytes contain the pointer and turns the offset into an index. A
// pointer into the middle of an element counts as that element. The block is written only on
// success; -1 means not found, while a NULL argument returns 0.
int32_t ZvSeqElemIdx(const ST_Seq* seq, const void* element, ST_SeqBlock** block) {
    if (seq == nullptr || element == nullptr || block == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)\n");
        return 0;
    }
    ST_SeqBlock* first = seq->first;
    if (first == nullptr) return -1;
    const uintptr_t e = reinterpret_cast<uintptr_t>(element);
    const uint64_t elem = static_cast<uint64_t>(seq->elemSize);
    ST_SeqBlock* b = first;
    do {
        // Full-width offset: a pointer below the block wraps to a huge value.
        const uint64_t off = static_cast<uint64_t>(e - reinterpret_cast<uintptr_t>(b->data));
        if (off < static_cast<uint64_t>(b->count) * elem) {
            *block = b;
            return static_cast<int32_t>(off / elem) + b->startIndex - first->startIndex;
        }
        b = b->next;
    } while (b != first);
    return -1;
}

int32_t ZvSliceLength(ST_Slice slice, const ST_Seq* seq) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSliceLength...seq == NULL\n");
        return 0;
    }
    // Done in 64 bits so that extreme slice bounds cannot overflow when they are subtracted or
    // shifted by total.
    const int64_t total = seq->total;
    int64_t start = slice.startIndex;
    int64_t end = slice.endIndex;
    int64_t length = end - start;
    // A negative start and an end of zero or less count from the end of the sequence: with 10
    // elements, -3 to 0 becomes 7 to 10, length 3. Equal bounds are left alone and mean an empty
    // slice.
    if (length != 0) {
        if (start < 0) start += total;
        if (end <= 0) end += total;
        length = end - start;
    }
    if (length < 0) {
        // An empty sequence has no element to wrap onto.
        if (total <= 0) return 0;
        // A slice that ends before it starts wraps around the ring, so whole totals are added
        // until the length is no longer negative: 8 to 3 of 10 elements gives -5 + 10 = 5.
        length += ((-length + total - 1) / total) * total;
    }
    return static_cast<int32_t>(std::min(length, total));
}

void* ZvCvtSeqToArray(const ST_Seq* seq, void* array, ST_Slice slice) {
    if (seq == nullptr || array == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCvtSeqToArray...(seq == NULL) || (array == NULL)\n");
        return nullptr;
    }
    // The destination must hold this many bytes. An empty slice returns NULL, just as a refused
    // argument does.
    int64_t remaining = static_cast<int64_t>(ZvSliceLength(slice, seq)) * seq->elemSize;
    if (remaining <= 0) return nullptr;
    ST_SeqReader reader;
    ZvStartReadSeq(seq, &reader);
    ZvSetSeqReaderPos(&reader, slice.startIndex, 0);
    auto* dst = static_cast<uint8_t*>(array);
    do {
        // Copies the rest of the current block, or less if the slice ends there. Changing block
        // then puts the reader at the next block's first element, so a slice running past the end
        // continues at the sequence's start.
        const int64_t run = std::min<int64_t>(reader.blockMax - reader.ptr, remaining);
        std::memcpy(dst, reader.ptr, static_cast<size_t>(run));
        dst += run;
        remaining -= run;
        ZvChangeSeqBlock(&reader, 1);
    } while (remaining > 0);
    return array;
}

uint8_t ZvGrowSeq(ST_Seq* seq, int32_t inFront) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGrowSeq...seq == NULL\n");
        return 0;
    }
    const int32_t elem = seq->elemSize;
    // Parked blocks are used before new storage is taken. Their count and data already describe
    // the full capacity in bytes, the same state a freshly allocated block is given below.
    ST_SeqBlock* block = seq->freeBlocks;
    if (block != nullptr) {
        seq->freeBlocks = block->next;
    } else {
        ST_MemStorage* storage = seq->storage;
        const int32_t d = seq->delta;
        // Doubles the step once the sequence holds four steps' worth: with a delta of 256, that is
        // from 1024 elements on. This growth still uses the old value in d; the larger one applies
        // from the next.
        if (seq->total >= 4 * static_cast<int64_t>(d)) ZvSetSeqBlockSize(seq, 2 * d);

        // Extend the last block in place when the storage's next free byte
        // follows it directly.
        if (inFront == 0 && storage->top != nullptr && seq->blockMax != nullptr && storage->freeSpace >= elem) {
            auto* nextFree = reinterpret_cast<uint8_t*>(storage->top) + (storage->blockSize - storage->freeSpace);
            const uintptr_t gap = reinterpret_cast<uintptr_t>(nextFree) - reinterpret_cast<uintptr_t>(seq->blockMax);
            // Rounding free space down to a multiple of 4 can leave up to 3 unused bytes after the
            // block, so a gap below 4 still counts as adjacent. The subtraction is unsigned, so a
            // free position below blockMax gives a huge gap and fails the test.
            if (gap < 4u) {
                // Only blockMax moves; seq->ptr already stands at the old end, so the next push
                // continues there without a new header.
                const int32_t k = std::min(storage->freeSpace / elem, d);
                seq->blockMax += static_cast<ptrdiff_t>(k) * elem;
                const intptr_t left = (reinterpret_cast<intptr_t>(storage->top) + storage->blockSize) -
                                      reinterpret_cast<intptr_t>(seq->blockMax);
                storage->freeSpace = static_cast<int32_t>(left & ~static_cast<intptr_t>(3));
                return 1;
            }
        }

        AlignStorageTop8(storage);
        int32_t deltaBytes = d * elem + kSeqBlockHeader;
        if (storage->top == nullptr || storage->freeSpace < deltaBytes) {
            // Rather than waste the tail of the storage block, a smaller sequence block is
            // accepted if it holds at least a third of the step. With 4-byte elements and a delta
            // of 256 that takes 85 * 4 + 36 = 376 bytes; 500 free bytes give a block of 117
            // elements.
            const int32_t minBytes = std::max(1, d / 3) * elem + kSeqBlockHeader + 4;
            if (storage->top != nullptr && storage->freeSpace >= minBytes) {
                deltaBytes = ((storage->freeSpace - kSeqBlockHeader) / elem) * elem + kSeqBlockHeader;
            } else if (!ZvGoNextMemBlock(storage)) {
                return 0;
            }
        }
        block = static_cast<ST_SeqBlock*>(ZvMemStorageAlloc(storage, static_cast<uint32_t>(deltaBytes)));
        if (block == nullptr) return 0;
        block->data = AlignUp4(reinterpret_cast<uint8_t*>(block) + kSeqBlockHeader);
        // Still a byte capacity here; it is turned into blockMax or a slot count below and then
        // reset to zero elements.
        block->count = deltaBytes - kSeqBlockHeader;
        block->prev = nullptr;
        block->next = nullptr;
    }

    ST_SeqBlock* first = seq->first;
    if (first == nullptr) {
        block->prev = block;
        block->next = block;
        seq->first = block;
    } else {
        // Linking between the last block and the first serves both directions: the new block is
        // the last one as it stands, and becomes the first once seq->first is pointed at it.
        block->prev = first->prev;
        block->next = first;
        first->prev->next = block;
        first->prev = block;
    }

    if (inFront == 0) {
        seq->ptr = block->data;
        seq->blockMax = block->data + block->count;
        block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
    } else {
        // Elements go in from the end of the capacity downwards.
        const int32_t n = block->count / elem;
        // For a lone block ptr and blockMax are also set to the capacity's end, so a later push at
        // the back sees no room and grows instead of writing past the block.
        block->data += block->count;
        if (block != block->prev)
            seq->first = block;
        else
            seq->ptr = seq->blockMax = block->data;
        // After the loop the new first block's startIndex is n, its number of free slots in front,
        // and every other block is raised by the same n, so indices relative to the first block
        // stay consistent.
        block->startIndex = 0;
        ST_SeqBlock* b = block;
        do {
            b->startIndex += n;
            b = b->next;
        } while (b != block);
    }
    block->count = 0;
    return 1;
}

// Takes an emptied end block out of the ring and restores data and count to its start and byte
// capacity, the form ZvGrowSeq expects. The caller must already have removed the last element and
// updated ptr or startIndex, since the capacity is computed from them.
void ZvFreeSeqBlock(ST_Seq* seq, int32_t inFront) {
    if (seq == nullptr || seq->first == nullptr) return;
    const int32_t elem = seq->elemSize;
    ST_SeqBlock* block = seq->first;
    if (block == block->prev) {
        // For the only block, the capacity is what lies from data to blockMax plus the startIndex
        // free slots in front of data. The sequence then returns to its empty state, with no first
        // block.
        block->count = static_cast<int32_t>(seq->blockMax - block->data) + block->startIndex * elem;
        block->data = seq->blockMax - block->count;
        seq->first = nullptr;
        seq->ptr = nullptr;
        seq->blockMax = nullptr;
        seq->total = 0;
    } else {
        if (inFront == 0) {
            block = block->prev;
            block->count = static_cast<int32_t>(seq->blockMax - seq->ptr);
            // The preceding block becomes the last one and is full, so ptr and blockMax meet at
            // its end and the next push takes the parked block back.
            seq->ptr = seq->blockMax = block->prev->data + static_cast<ptrdiff_t>(block->prev->count) * elem;
        } else {
            // With its elements gone, the first block's startIndex equals the slots in front of
            // data. Subtracting it from every block leaves the new first block at 0, which tells
            // ZvSeqPushFront that there is no room before it.
            const int32_t s = block->startIndex;
            block->count = s * elem;
            block->data -= block->count;
            ST_SeqBlock* b = block;
            do {
                b->startIndex -= s;
                b = b->next;
            } while (b != block);
            seq->first = block->next;
        }
        block->prev->next = block->next;
        block->next->prev = block->prev;
    }
    block->next = seq->freeBlocks;
    seq->freeBlocks = block;
}

// Returns the address of the stored copy inside the storage, or NULL when refused or when growth
// fails; on failure total is unchanged.
uint8_t* ZvSeqPush(ST_Seq* seq, const void* element) {
    if (Missing(seq, element, ZV_LIB_PREFIX "ZvSeqPush...(seq == NULL) || (element == NULL)\n")) return nullptr;
    if (seq->ptr >= seq->blockMax && !ZvGrowSeq(seq, 0)) return nullptr;
    uint8_t* slot = seq->ptr;
    std::memcpy(slot, element, static_cast<size_t>(seq->elemSize));
    seq->first->prev->count++;
    seq->total++;
    seq->ptr += seq->elemSize;
    return slot;
}

void ZvSeqPop(ST_Seq* seq, void* element) {
    if (Missing(seq, element, ZV_LIB_PREFIX "ZvSeqPop...(seq == NULL) || (element == NULL)\n")) return;
    if (Empty(seq, ZV_LIB_PREFIX "ZvSeqPop...seq->total <= 0\n")) return;
    PopBack(seq, element);
}

void ZvSeqPop_1(ST_Seq* seq) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqPop_1...(seq == NULL)\n");
        return;
    }
    if (Empty(seq, ZV_LIB_PREFIX "ZvSeqPop_1...seq->total <= 0\n")) return;
    PopBack(seq, nullptr);
}

uint8_t* ZvSeqPushFront(ST_Seq* seq, const void* element) {
    if (Missing(seq, element, ZV_LIB_PREFIX "ZvSeqPushFront...(seq == NULL) || (element == NULL)\n")) return nullptr;
    // A first block with startIndex 0 has no free slot in front, as has an empty sequence, so both
    // must grow before data can be moved down.
    if ((seq->first == nullptr || seq->first->startIndex == 0) && !ZvGrowSeq(seq, 1)) return nullptr;
    ST_SeqBlock* block = seq->first;
    block->data -= seq->elemSize;
    std::memcpy(block->data, element, static_cast<size_t>(seq->elemSize));
    block->count++;
    // The inverse of PopFront: lowering the first block's startIndex shifts the later elements up
    // by one index and uses up one front slot.
    block->startIndex--;
    seq->total++;
    return block->data;
}

void ZvSeqPopFront(ST_Seq* seq, void* element) {
    if (Missing(seq, element, ZV_LIB_PREFIX "ZvSeqPopFront...(seq == NULL) || (element == NULL)\n")) return;
    if (Empty(seq, ZV_LIB_PREFIX "ZvSeqPopFront...seq->total <= 0\n")) return;
    PopFront(seq, element);
}

void ZvSeqPopMulti(ST_Seq* seq, void* elements, int32_t count, int32_t inFront) {
    if (seq == nullptr || elements == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqPopMulti...(seq == NULL) || (_element == NULL)\n");
        return;
    }
    // The array needs room for count elements, or for the sequence's total if that is less. A
    // count of zero or below removes nothing.
    RemoveMulti(seq, static_cast<uint8_t*>(elements), count, inFront);
}

void ZvClearSeq(ST_Seq* seq) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvClearSeq...seq == NULL\n");
        return;
    }
    // Popping every element moves the blocks to the sequence's free list, so later pushes reuse
    // them; nothing goes back to the storage.
    RemoveMulti(seq, nullptr, seq->total, 0);
}

void ZvStartReadSeq(const ST_Seq* seq, ST_SeqReader* reader) {
    if (seq == nullptr || reader == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvStartReadSeq...(seq == NULL) || (reader == NULL)\n");
        return;
    }
    reader->headerSize = static_cast<int32_t>(sizeof(ST_SeqReader));
    reader->seq = const_cast<ST_Seq*>(seq);
    // For an empty sequence the block stays NULL, which the functions that move or query the
    // reader take as nothing to do.
    reader->block = nullptr;
    reader->ptr = reader->blockMin = reader->blockMax = nullptr;
    reader->deltaIndex = 0;
    reader->prevElem = nullptr;
    ST_SeqBlock* first = seq->first;
    if (first != nullptr) {
        const ptrdiff_t elem = seq->elemSize;
        reader->block = first;
        reader->ptr = reader->blockMin = first->data;
        reader->blockMax = first->data + first->count * elem;
        // Remembers the first block's startIndex so that positions count from 0. Pushing or
        // popping at the front changes that base, so the reader has to be started again
        // afterwards.
        reader->deltaIndex = first->startIndex;
        ST_SeqBlock* last = first->prev;
        reader->prevElem = last->data + (last->count - 1) * elem;
    }
}

void ZvChangeSeqBlock(ST_SeqReader* reader, int32_t direction) {
    if (reader == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvChangeSeqBlock...reader == NULL\n");
        return;
    }
    ST_SeqBlock* block = reader->block;
    if (block == nullptr) return;
    const ptrdiff_t elem = reader->seq->elemSize;
    // Moving forward lands on the new block's first element, moving back on its last. With a
    // single block, the ring leads to the same block again.
    if (direction > 0) {
        block = block->next;
        reader->ptr = block->data;
    } else {
        block = block->prev;
        reader->ptr = block->data + (block->count - 1) * elem;
    }
    reader->block = block;
    reader->blockMin = block->data;
    reader->blockMax = block->data + block->count * elem;
}

int32_t ZvGetSeqReaderPos(const ST_SeqReader* reader) {
    if (reader == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetSeqReaderPos...reader == NULL\n");
        return 0;
    }
    if (reader->block == nullptr) return 0;
    const int32_t inBlock = static_cast<int32_t>((reader->ptr - reader->blockMin) / reader->seq->elemSize);
    // A reader that has stepped past the last element has wrapped to the first, so its position
    // reads 0 rather than total.
    return inBlock + reader->block->startIndex - reader->deltaIndex;
}

void ZvSetSeqReaderPos(ST_SeqReader* reader, int32_t index, int32_t isRelative) {
    if (reader == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSetSeqReaderPos...reader == NULL\n");
        return;
    }
    const ST_Seq* seq = reader->seq;
    if (seq == nullptr || seq->first == nullptr || seq->total <= 0 || reader->block == nullptr) return;
    const int32_t elem = seq->elemSize;
    const int32_t total = seq->total;

    // Absolute positioning accepts negative indices from the end and walks from the nearer side of
    // the ring, as ZvGetSeqElem does, but an index out of range is wrapped instead of refused.
    if (isRelative == 0) {
        if (index < 0)
            index += total;
        else if (index >= total)
            index -= total;
        // Beyond one wrap the index is taken around the ring again rather
        // than pointing outside every block.
        if (index < 0 || index >= total) {
            index %= total;
            if (index < 0) index += total;
        }
        ST_SeqBlock* block = seq->first;
        if (index >= block->count) {
            if (2 * static_cast<int64_t>(index) <= total) {
                do {
                    index -= block->count;
                    block = block->next;
                } while (index >= block->count);
            } else {
                int32_t rest = total;
                do {
                    block = block->prev;
                    rest -= block->count;
                } while (index < rest);
                index -= rest;
            }
        }
        reader->ptr = block->data + static_cast<ptrdiff_t>(index) * elem;
        // The block limits change only with the block, so they are left alone when the target is
        // in the block the reader already stands on.
        if (reader->block != block) {
            reader->block = block;
            reader->blockMin = block->data;
            reader->blockMax = block->data + static_cast<ptrdiff_t>(block->count) * elem;
        }
        return;
    }

    // Whole turns of the ring change nothing.
    const int64_t ring = static_cast<int64_t>(total) * elem;
    int64_t delta = (static_cast<int64_t>(index) * elem) % ring;
    uint8_t* ptr = reader->ptr;
    if (delta > 0) {
        // An exact hit on blockMax counts as the next block's first element, hence the <=. From
        // element 3 of a 5-element block, +4 uses up 2 and lands on element 2 of the next block.
        while (reader->blockMax - ptr <= delta) {
            delta -= reader->blockMax - ptr;
            ZvChangeSeqBlock(reader, 1);
            ptr = reader->blockMin;
        }
    } else {
        // Going back is measured from blockMax, one past the last element, and not from where
        // ZvChangeSeqBlock leaves the reader. From element 1, -3 uses up 1 and lands two elements
        // before the previous block's end.
        while (ptr - reader->blockMin < -delta) {
            delta += ptr - reader->blockMin;
            ZvChangeSeqBlock(reader, 0);
            ptr = reader->blockMax;
        }
    }
    reader->ptr = ptr + delta;
}

void ZvSwapElems(void* a, void* b, int32_t elemSize) {
    if (a == nullptr || b == nullptr || elemSize == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)\n");
        return;
    }
    if (elemSize < 0) return;
    SwapBytes(static_cast<uint8_t*>(a), static_cast<uint8_t*>(b), elemSize);
}

void* ZvMedium3(void* a, void* b, void* c, ZvCmpFunc cmp) {
    if (a == nullptr || b == nullptr || c == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvMedium3...(a == NULL) || (b == NULL) || (c == NULL)\n");
        return nullptr;
    }
    if (cmp == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvMedium3...cmp == NULL\n");
        return nullptr;
    }
    return Median3(a, b, c, cmp);
}

// A sequence with one element or none is refused with an error line, so the partial sort does
// nothing for it.
int32_t ZvSeqSortable(const ST_Seq* seq) {
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqSort...seq == NULL\n");
        return 0;
    }
    if (seq->total <= 1) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqSort...seq->total <= 1\n");
        return 0;
    }
    return 1;
}

// Rearranges the sequence so that its first bound elements are no greater than the rest; neither
// part ends up fully sorted in general. Each pass partitions the range L to R around a pivot and
// follows only the side the bound falls in. What lies before L is at most, and what lies after R
// at least, anything inside the range.
void ZvSeqPartialSort(ST_Seq* seq, ZvCmpFunc cmp, int32_t bound) {
    if (ZvSeqSortable(seq) == 0) return;
    if (cmp == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSeqSort...cmp == NULL\n");
        return;
    }
    // A negative bound is taken as 0: the sort would chase a position it can
    // never reach.
    if (bound < 0) bound = 0;
    const int32_t elem = seq->elemSize;
    const int32_t total = seq->total;
    auto pos = [](const ST_SeqReader& r) { return ZvGetSeqReaderPos(&r); };
    // Positions past the last element wrap to 0; inside a range they mean total.
    auto posEnd = [&](const ST_SeqReader& r) {
        const int32_t p = ZvGetSeqReaderPos(&r);
        return p == 0 ? total : p;
    };

    ST_SeqReader L;
    ZvStartReadSeq(seq, &L);
    // Stepping back from the first element wraps around the ring, which puts R on the last one.
    ST_SeqReader R = L;
    StepBack(&R, elem);

    for (;;) {
        // Within one block the pointer difference gives the length; across blocks the addresses
        // are unrelated, so positions are used.
        const int64_t bytes = L.block == R.block ? static_cast<int64_t>(R.ptr - L.ptr) + elem
                                                 : (static_cast<int64_t>(pos(R)) - pos(L) + 1) * elem;
        const int32_t n = static_cast<int32_t>(bytes / elem);
        if (bytes <= 7 * static_cast<int64_t>(elem)) {
            InsertionSort(L, n, elem, cmp);
            return;
        }

        // Pivot: median of three medians (nine samples) above 40 elements.
        void* m1;
        void* m2;
        void* m3;
        if (n > 40) {
            // With 80 elements d is 10 and h is 40, so the samples sit at offsets 0, 10, 20, then
            // 30, 40, 50, then 59, 69, 79.
            const int32_t d = n / 8;
            const int32_t h = n / 2;
            m1 = Median3(L.ptr, Moved(L, d).ptr, Moved(L, 2 * d).ptr, cmp);
            m2 = Median3(Moved(L, h - d).ptr, Moved(L, h).ptr, Moved(L, h + d).ptr, cmp);
            m3 = Median3(Moved(L, n - 1 - 2 * d).ptr, Moved(L, n - 1 - d).ptr, Moved(L, n - 1).ptr, cmp);
        } else {
            m1 = L.ptr;
            m2 = Moved(L, n / 2).ptr;
            m3 = Moved(L, n - 1).ptr;
        }
        auto* pivotElem = static_cast<uint8_t*>(Median3(m1, m2, m3, cmp));
        if (pivotElem != L.ptr) SwapBytes(pivotElem, L.ptr, elem);
        // The pivot is compared in place, so its slot must not move during the pass. The scans and
        // swaps below start at the element after L, which keeps it fixed.
        const uint8_t* pivot = L.ptr;

        ST_SeqReader left = L;
        StepForward(&left, elem);
        ST_SeqReader left1 = left;
        ST_SeqReader right = R;
        ST_SeqReader right1 = R;
        bool moved = false;

        for (;;) {
            int32_t c;
            // The left scan passes elements up to the pivot and collects equal ones at the range's
            // start through left1; the right scan mirrors it with right1 at the end. Each stops at
            // an element belonging on the other side, or where the two readers meet.
            while (left.ptr != right.ptr && (c = Cmp(cmp, left.ptr, pivot)) <= 0) {
                if (c == 0) {
                    if (left1.ptr != left.ptr) SwapBytes(left1.ptr, left.ptr, elem);
                    moved = true;
                    StepForward(&left1, elem);
                }
                StepForward(&left, elem);
            }
            while (left.ptr != right.ptr && (c = Cmp(cmp, right.ptr, pivot)) >= 0) {
                if (c == 0) {
                    if (right1.ptr != right.ptr) SwapBytes(right1.ptr, right.ptr, elem);
                    moved = true;
                    StepBack(&right1, elem);
                }
                StepBack(&right, elem);
            }
            // The readers met on one element not yet classified by both scans. It joins the side
            // its comparison calls for, which leaves right exactly one element before left.
            if (left.ptr == right.ptr) {
                c = Cmp(cmp, left.ptr, pivot);
                if (c == 0) {
                    if (left1.ptr != left.ptr) SwapBytes(left1.ptr, left.ptr, elem);
                    moved = true;
                    StepForward(&left1, elem);
                }
                if (c <= 0)
                    StepForward(&left, elem);
                else
                    StepBack(&right, elem);
                break;
            }
            SwapBytes(left.ptr, right.ptr, elem);
            StepForward(&left, elem);
            // The meeting has to be noted before right steps back: afterwards right would be
            // behind left, and the loops, which test only for equality, would run past each other.
            const bool end = left.ptr == right.ptr;
            StepBack(&right, elem);
            moved = true;
            if (end) break;
        }
        // The range now reads: pivot-equal (L..left1), smaller (left1..left),
        // larger (after right..right1), pivot-equal (after right1..R).
        if (!moved) {
            // No element equalled the pivot and no pair had to be exchanged, so the range is taken
            // as close to ordered and sorted outright, which settles any bound inside it.
            InsertionSort(L, n, elem, cmp);
            return;
        }

        // left may have stepped past the last element and wrapped to 0. It starts at least one
        // after L, so a 0 here can only mean total.
        const int32_t l = posEnd(left);
        const int32_t l0 = pos(L);
        const int32_t l1 = posEnd(left1);
        // The elements before l are at most the pivot and those from l on are larger or equal, so
        // a bound exactly at the split is already satisfied.
        if (l == bound) return;
        if (l > bound) {
            // Bring the smaller elements to the start, the pivot-equal ones after them.
            const int32_t s = std::min(l - l1, l1 - l0);
            ST_SeqReader a = L;
            ST_SeqReader b = Moved(left, -s);
            for (int32_t i = 0; i < s; ++i) {
                SwapBytes(a.ptr, b.ptr, elem);
                StepForward(&a, elem);
                StepForward(&b, elem);
            }
            // The range starts at l0 (0 unless an earlier pass followed the
            // larger side), so the smaller part ends before l0 + (l - l1).
            if (l0 + (l - l1) <= bound) return;
            // The bound lies inside the smaller part, so the pivot-equal elements and everything
            // after them drop out of the range.
            R = Moved(L, l - l1 - 1);
        } else {
            // Bring the larger elements to the end, the pivot-equal ones before them.
            const int32_t r = pos(right);
            const int32_t r0 = pos(R);
            const int32_t r1 = pos(right1);
            // The mirror image at the other end: r0 - r1 elements equal the pivot and r1 - r are
            // larger, and the shorter group decides how many swaps are made.
            const int32_t t = std::min(r0 - r1, r1 - r);
            ST_SeqReader a = left;
            ST_SeqReader b = Moved(R, -(t - 1));
            for (int32_t i = 0; i < t; ++i) {
                SwapBytes(a.ptr, b.ptr, elem);
                StepForward(&a, elem);
                StepForward(&b, elem);
            }
            // Everything before the larger part is at most the pivot, and the
            // larger part itself at least the pivot: done once it starts at or
            // after the bound; otherwise follow it with the same bound.
            const int32_t larger = r1 - r;
            if (larger <= 0 || r0 - larger + 1 >= bound) return;
            // The larger part now occupies the range's end, so the next pass starts at its first
            // element and R stays where it is.
            L = Moved(R, -(larger - 1));
        }
    }
}

}  // extern "C"
