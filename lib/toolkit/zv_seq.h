// Growable sequences of fixed-size elements in a memory storage, sequential
// readers over them, and the partial sort.
//
// A sequence is a header and a ring of blocks, each block holding a run of
// consecutive elements. The keypoint extraction pushes and pops with the same
// steps as ZvSeqPush / ZvSeqPopFront, calling ZvGrowSeq and ZvFreeSeqBlock
// itself, so the field rules below are a contract:
//   - in a block in use, `count` is elements and `data` the first element;
//   - in a block on the free list, `count` is its capacity in BYTES and `data`
//     the start of that capacity;
//   - an element's index is its block's startIndex, less the first block's
//     startIndex, plus its place in the block.
#pragma once

#include <cstdint>

#include "toolkit/zv_storage.h"

extern "C" {

typedef struct ST_SeqBlock {
    struct ST_SeqBlock* prev;  // ring: the first block's prev is the last block
    struct ST_SeqBlock* next;
    int32_t startIndex;
    int32_t count;
    uint8_t* data;
} ST_SeqBlock;

typedef struct ST_Seq {
    int32_t headerSize;  // 96
    int32_t flags;       // 0
    void* hPrev;         // links kept for layout; never set
    void* hNext;
    void* vPrev;
    void* vNext;
    int32_t total;       // number of elements
    int32_t elemSize;    // bytes per element
    uint8_t* blockMax;   // end of the data area of the last block
    uint8_t* ptr;        // free slot at the back (== blockMax when full)
    int32_t delta;       // growth step in elements
    ST_MemStorage* storage;
    ST_SeqBlock* freeBlocks;
    ST_SeqBlock* first;  // block holding element 0, NULL when empty
} ST_Seq;

typedef struct ST_SeqReader {
    int32_t headerSize;  // 64
    ST_Seq* seq;
    ST_SeqBlock* block;
    uint8_t* ptr;        // current element
    uint8_t* blockMin;   // data start of the current block
    uint8_t* blockMax;   // data end of the current block
    int32_t deltaIndex;  // first block's startIndex when the reader started
    uint8_t* prevElem;   // last element when the reader started
} ST_SeqReader;

typedef struct ST_Slice {
    int32_t startIndex;
    int32_t endIndex;  // exclusive
} ST_Slice;

// Element size of the sequences the library creates (one ST_KeyPoint).
enum : int32_t { ZV_SEQ_ELEM_SIZE = 40 };

ST_Seq* ZvCreateSeq(ST_MemStorage* storage);
void ZvSetSeqBlockSize(ST_Seq* seq, int32_t delta);
// Element `index`; -1 is the last, total the first (wrapped once); NULL beyond.
uint8_t* ZvGetSeqElem(const ST_Seq* seq, int32_t index);
int32_t ZvSeqElemIdx(const ST_Seq* seq, const void* element, ST_SeqBlock** block);
int32_t ZvSliceLength(ST_Slice slice, const ST_Seq* seq);
void* ZvCvtSeqToArray(const ST_Seq* seq, void* array, ST_Slice slice);
uint8_t ZvGrowSeq(ST_Seq* seq, int32_t inFront);
void ZvFreeSeqBlock(ST_Seq* seq, int32_t inFront);
uint8_t* ZvSeqPush(ST_Seq* seq, const void* element);
void ZvSeqPop(ST_Seq* seq, void* element);
void ZvSeqPop_1(ST_Seq* seq);
uint8_t* ZvSeqPushFront(ST_Seq* seq, const void* element);
void ZvSeqPopFront(ST_Seq* seq, void* element);
// Removes `count` elements from the back (inFront 0) or the front, copying
// them in sequence order into `elements`.
void ZvSeqPopMulti(ST_Seq* seq, void* elements, int32_t count, int32_t inFront);
void ZvClearSeq(ST_Seq* seq);

void ZvStartReadSeq(const ST_Seq* seq, ST_SeqReader* reader);
void ZvChangeSeqBlock(ST_SeqReader* reader, int32_t direction);
int32_t ZvGetSeqReaderPos(const ST_SeqReader* reader);
void ZvSetSeqReaderPos(ST_SeqReader* reader, int32_t index, int32_t isRelative);

// Comparator: negative, 0 or positive when a comes before, ties with or comes
// after b. The sort passes NULL as userdata.
typedef int32_t (*ZvCmpFunc)(const void* a, const void* b, void* userdata);

// Whether a sort has work: 0 (with its error line, the line both sorts
// share) for no sequence or fewer than two elements, else 1.
int32_t ZvSeqSortable(const ST_Seq* seq);

// Partial sort: afterwards the first `bound` positions hold elements that
// compare at most equal to every later element. A negative bound counts as 0.
void ZvSeqPartialSort(ST_Seq* seq, ZvCmpFunc cmp, int32_t bound);
void ZvSwapElems(void* a, void* b, int32_t elemSize);
void* ZvMedium3(void* a, void* b, void* c, ZvCmpFunc cmp);

}  // extern "C"
