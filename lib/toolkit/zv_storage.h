// Block-chained memory storage: small pieces handed out from large blocks and
// given back all at once (clear, restored position, destroy). A child storage
// borrows its blocks from its parent and hands them back when destroyed.
#pragma once

#include <cstdint>

extern "C" {

// 16-byte header at the start of every block; the usable part follows it.
typedef struct ST_MemBlock {
    struct ST_MemBlock* prev;
    struct ST_MemBlock* next;
} ST_MemBlock;

typedef struct ST_MemStorage {
    ST_MemBlock* first;             // first (oldest) block, NULL when none
    ST_MemBlock* top;               // block allocations come from, NULL when none
    struct ST_MemStorage* parent;   // lender of blocks, NULL for an own allocator
    int32_t blockSize;              // bytes per block, header included; multiple of 4
    int32_t freeSpace;              // bytes still free in the top block; multiple of 4
} ST_MemStorage;

typedef struct ST_MemStoragePos {
    ST_MemBlock* top;
    int32_t freeSpace;
} ST_MemStoragePos;

// Default block size, and the largest block a storage takes: a block is one
// allocation, so a caller's size must not decide gigabytes of memory.
enum : int32_t { ZV_STORAGE_BLOCK_SIZE = 8064, ZV_STORAGE_BLOCK_MAX = 1 << 24 };

// Block sizes of 0 or below take the default, others are rounded up to 4.
// 1 done; 0 storage NULL or a block size above ZV_STORAGE_BLOCK_MAX (the
// storage is then left empty, with no block size).
uint8_t ZvInitMemStorage(ST_MemStorage* storage, int32_t blockSize);
// NULL for no memory or a block size above ZV_STORAGE_BLOCK_MAX.
ST_MemStorage* ZvCreateMemStorage(int32_t blockSize);
ST_MemStorage* ZvCreateChildMemStorage(ST_MemStorage* parent);
void ZvDestroyMemStorage(ST_MemStorage* storage);
void ZvReleaseMemStorage(ST_MemStorage** storage);
void ZvClearMemStorage(ST_MemStorage* storage);
void ZvSaveMemStoragePos(const ST_MemStorage* storage, ST_MemStoragePos* pos);
void ZvRestoreMemStoragePos(ST_MemStorage* storage, const ST_MemStoragePos* pos);
uint8_t ZvGoNextMemBlock(ST_MemStorage* storage);
// A piece of `size` bytes (consuming size rounded up to 4), or NULL when no
// block can hold it or no memory is left.
void* ZvMemStorageAlloc(ST_MemStorage* storage, uint32_t size);

// The value moved up to a multiple of 4 (the alignment argument is not used);
// 0 for 0.
uint64_t ZvAlignPtr64(uint64_t value, int32_t alignment);
// (value + a - 1) & ~(a - 1) in 32-bit arithmetic: only the low 32 bits
// survive, so it is not meant for pointers. 0 for 0.
uint64_t ZvAlignPtr32(uint64_t value, uint32_t alignment);
uint32_t ZvAlignUp4(uint32_t value);
uint32_t ZvAlignDown4(uint32_t value);

}  // extern "C"
