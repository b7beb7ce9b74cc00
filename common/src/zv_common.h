// Small operating-system wrappers of the adapter. Only the heap and
// allocation helpers are called by the adapter's operations; the rest are
// kept for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void* engine_heap_alloc(size_t size);  // zero-filled, process heap
void* engine_heap_alloc_unfilled(size_t size);  // the same heap, contents undefined
void engine_heap_free(void* block);

void* zv_common_malloc(uint32_t size);
void zv_common_free(void* block);
void* zv_common_realloc(void* block, uint32_t size);
uint32_t zv_common_elapsed_ms(uint8_t mode);  // 0 starts, else ms since start
uint64_t zv_common_time_us(void);
void zv_common_sleep(int32_t milliseconds);
uint64_t zv_common_rand64(void);
void zv_common_dump_hex(const uint8_t* bytes, uint32_t count);
void zv_common_nop(void);
bool zv_common_ok(void);
int32_t zv_common_zero(void);

}  // extern "C"
