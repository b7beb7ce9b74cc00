/*
 * Hands out small pieces from the top block of a doubly linked chain of large blocks and takes
 * them back only in bulk. When a piece does not fit, ZvGoNextMemBlock moves the top on to a kept
 * block, a heap block or one borrowed from the parent storage. Clearing or restoring a position
 * moves the top back and leaves the later blocks in the chain for reuse. Destroying a child
 * splices its blocks into the parent's chain, so the parent must still exist then.
 */
#include "toolkit/zv_storage.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kBlockHeader = static_cast<int32_t>(sizeof(ST_MemBlock));

// The sum is taken in 64 bits so that adding 3 cannot overflow; a request of 10 gives 13 & ~3 =
// 12.
int32_t NormaliseBlockSize(int32_t size) {
    if (size <= 0) size = ZV_STORAGE_BLOCK_SIZE;
    return static_cast<int32_t>((static_cast<int64_t>(size) + 3) & ~static_cast<int64_t>(3));
}

// Free space of a fresh block; a block too small for its own header has none.
int32_t FreshSpace(const ST_MemStorage* s) {
    const int32_t v = s->blockSize - kBlockHeader;
    return v > 0 ? v : 0;
}

// A null top stands for a position taken while the storage had no block. If blocks have arrived
// since, the top goes to the start of the first one, which keeps them in use instead of asking for
// new ones.
void RestorePos(ST_MemStorage* storage, ST_MemBlock* top, int32_t freeSpace) {
    if (top == nullptr) {
        storage->top = storage->first;
        storage->freeSpace = storage->top ? FreshSpace(storage) : 0;
    } else {
        storage->top = top;
        storage->freeSpace = freeSpace;
    }
}

}  // namespace

extern "C" {

// Zeroing forgets any blocks without freeing them, so the storage must hold none. It runs before
// the size check, which leaves a refused storage empty.
uint8_t ZvInitMemStorage(ST_MemStorage* storage, int32_t blockSize) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitMemStorage...storage == NULL\n");
        return 0;
    }
    std::memset(storage, 0, sizeof(*storage));
    if (blockSize > ZV_STORAGE_BLOCK_MAX) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitMemStorage...blockSize = %d too large\n", blockSize);
        return 0;
    }
    storage->blockSize = NormaliseBlockSize(blockSize);
    return 1;
}

ST_MemStorage* ZvCreateMemStorage(int32_t blockSize) {
    if (blockSize > ZV_STORAGE_BLOCK_MAX) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateMemStorage...blockSize = %d too large\n", blockSize);
        return nullptr;
    }
    auto* storage = zvt::TakeBlock<ST_MemStorage>(1);
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateMemStorage...storage == NULL\n");
        return nullptr;
    }
    ZvInitMemStorage(storage, blockSize);
    return storage;
}

ST_MemStorage* ZvCreateChildMemStorage(ST_MemStorage* parent) {
    if (parent == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateChildMemStorage...parent == NULL\n");
        return nullptr;
    }
    // Parent and child share one block size because whole blocks move between their chains. No
    // block is borrowed until the child first needs one.
    ST_MemStorage* storage = ZvCreateMemStorage(parent->blockSize);
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCreateChildMemStorage...storage == NULL\n");
        return nullptr;
    }
    storage->parent = parent;
    return storage;
}

// Empties the storage but keeps the structure itself, its block size and its parent, so it can
// take blocks again afterwards.
void ZvDestroyMemStorage(ST_MemStorage* storage) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvDestroyMemStorage...storage == NULL\n");
        return;
    }
    ST_MemStorage* parent = storage->parent;
    ST_MemBlock* block = storage->first;
    // Borrowed blocks go back right after the parent's top, in chain order.
    ST_MemBlock* cursor = parent ? parent->top : nullptr;
    while (block != nullptr) {
        ST_MemBlock* next = block->next;
        if (parent == nullptr) {
            ZvSafeFree(block);
        } else if (cursor == nullptr) {
            block->prev = nullptr;
            block->next = nullptr;
            parent->first = block;
            parent->top = block;
            parent->freeSpace = FreshSpace(parent);
            cursor = block;
        } else {
            block->prev = cursor;
            // Each block goes in behind the previous one: a parent with blocks A, C and top A,
            // given X, Y from the child, ends as A, X, Y, C, where ZvGoNextMemBlock finds X next.
            block->next = cursor->next;
            if (cursor->next != nullptr) cursor->next->prev = block;
            cursor->next = block;
            cursor = block;
        }
        block = next;
    }
    storage->first = nullptr;
    storage->top = nullptr;
    storage->freeSpace = 0;
}

void ZvReleaseMemStorage(ST_MemStorage** storage) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvReleaseMemStorage...storage == NULL\n");
        return;
    }
    ST_MemStorage* s = *storage;
    *storage = nullptr;
    if (s != nullptr) {
        ZvDestroyMemStorage(s);
        ZvSafeFree(s);
    }
}

void ZvClearMemStorage(ST_MemStorage* storage) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvClearMemStorage...storage == NULL\n");
        return;
    }
    // A child gives its blocks back; a storage without a parent keeps its chain and only rewinds
    // to the first block.
    if (storage->parent != nullptr) {
        ZvDestroyMemStorage(storage);
        return;
    }
    storage->top = storage->first;
    storage->freeSpace = storage->first ? FreshSpace(storage) : 0;
}

// The position names a block by address, so it holds only while that block stays in this storage:
// not after a destroy, nor after clearing a child.
void ZvSaveMemStoragePos(const ST_MemStorage* storage, ST_MemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSaveMemStoragePos...(storage == NULL) || (pos == NULL)\n");
        return;
    }
    pos->top = storage->top;
    pos->freeSpace = storage->freeSpace;
}

void ZvRestoreMemStoragePos(ST_MemStorage* storage, const ST_MemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRestoreMemStoragePos...(storage == NULL) || (pos == NULL)\n");
        return;
    }
    RestorePos(storage, pos->top, pos->freeSpace);
}

uint8_t ZvGoNextMemBlock(ST_MemStorage* storage) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGoNextMemBlock...storage == NULL\n");
        return 0;
    }
    if (storage->top != nullptr && storage->top->next != nullptr) {
        storage->top = storage->top->next;  // reuse a kept empty block
    } else {
        ST_MemBlock* block = nullptr;
        ST_MemStorage* parent = storage->parent;
        if (parent == nullptr) {
            // A block always holds at least its own header.
            block = reinterpret_cast<ST_MemBlock*>(zvt::TakeBlock<uint8_t>(
                static_cast<size_t>(storage->blockSize > kBlockHeader ? storage->blockSize : kBlockHeader)));
            if (block == nullptr) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGoNextMemBlock...block == NULL, blockSize = %d\n",
                       storage->blockSize);
                return 0;
            }
        } else {
            // Borrowing lets the parent step to its next block, going up to its own parent if need
            // be, and then puts the parent's position back so that its own allocations go on where
            // they were.
            ST_MemBlock* savedTop = parent->top;
            const int32_t savedFree = parent->freeSpace;
            if (!ZvGoNextMemBlock(parent)) return 0;
            block = parent->top;
            RestorePos(parent, savedTop, savedFree);
            if (block == parent->top) {
                // The parent had no block: the one it just got is lent out whole.
                parent->first = nullptr;
                parent->top = nullptr;
                parent->freeSpace = 0;
            } else {
                // It followed the parent's top directly; take it out of the chain.
                parent->top->next = block->next;
                if (block->next != nullptr) block->next->prev = parent->top;
            }
        }
        block->next = nullptr;
        block->prev = storage->top;
        if (storage->top != nullptr)
            storage->top->next = block;
        else
            storage->first = block;
        storage->top = block;
    }
    storage->freeSpace = FreshSpace(storage);
    return 1;
}

void* ZvMemStorageAlloc(ST_MemStorage* storage, uint32_t size) {
    if (storage == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvMemStorageAlloc...storage == NULL\n");
        return nullptr;
    }
    // Without a top block there is nothing to hand out, whatever the size.
    if (storage->top == nullptr || static_cast<uint32_t>(storage->freeSpace) < size || storage->freeSpace < 0) {
        // A request larger than an empty block is refused before moving on, since the move would
        // give up the rest of the current block for nothing.
        const int64_t usable = static_cast<int64_t>(storage->blockSize - kBlockHeader) & ~static_cast<int64_t>(3);
        if (usable < static_cast<int64_t>(size)) return nullptr;
        if (!ZvGoNextMemBlock(storage)) return nullptr;
    }
    // The offset is what the block has used so far, header included. With 8064-byte blocks and a
    // 16-byte header the first piece starts at 8064 - 8048 = 16; taking 5 bytes leaves 8043, cut
    // to 8040, so the next starts at 24.
    uint8_t* piece = reinterpret_cast<uint8_t*>(storage->top) + (storage->blockSize - storage->freeSpace);
    const int64_t left = static_cast<int64_t>(storage->freeSpace) - static_cast<int64_t>(size);
    storage->freeSpace = static_cast<int32_t>(left & ~static_cast<int64_t>(3));
    return piece;
}

uint64_t ZvAlignPtr64(uint64_t value, int32_t alignment) {
    (void)alignment;
    if (value == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvAlignPtr64...ptr == NULL\n");
        return 0;
    }
    return (value + 3u) & ~static_cast<uint64_t>(3u);
}

uint64_t ZvAlignPtr32(uint64_t value, uint32_t alignment) {
    if (value == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvAlignPtr32...ptr == NULL\n");
        return 0;
    }
    // The mask works only when alignment is a power of two: 10 aligned to 8 gives 17 & ~7 = 16.
    const uint32_t v = static_cast<uint32_t>(value) + alignment - 1u;
    return static_cast<uint64_t>(v & ~(alignment - 1u));
}

uint32_t ZvAlignUp4(uint32_t value) { return (value + 3u) & ~3u; }
uint32_t ZvAlignDown4(uint32_t value) { return value & ~3u; }

}  // extern "C"
