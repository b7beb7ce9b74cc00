/*
 * Wraps heap, timing, sleep, random and hex-print helpers in C linkage. Two allocators stand side
 * by side: the engine_heap calls go to the platform's heap, zv_common_malloc and its kin to the C
 * runtime, so a block must be freed by the family that made it.
 */
#include "common/src/zv_common.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/zv_os.h"

namespace {
uint32_t gElapsedStart = 0;
}

extern "C" {

void* engine_heap_alloc(size_t size) { return ZvPlatHeapAlloc(size); }
void* engine_heap_alloc_unfilled(size_t size) { return ZvPlatHeapAllocUnfilled(size); }
void engine_heap_free(void* block) { ZvPlatHeapFree(block); }

void* zv_common_malloc(uint32_t size) { return std::malloc(size); }
void zv_common_free(void* block) { std::free(block); }
void* zv_common_realloc(void* block, uint32_t size) { return std::realloc(block, size); }

uint32_t zv_common_elapsed_ms(uint8_t mode) {
    if (mode == 0) {
        gElapsedStart = ZvPlatGetTickCount();
        return gElapsedStart;
    }
    // Unsigned subtraction stays right across one wrap of the counter: a start of 0xFFFFFFF0 and a
    // present tick of 0x10 give 0x20, or 32.
    return ZvPlatGetTickCount() - gElapsedStart;
}

uint64_t zv_common_time_us(void) { return uint64_t(ZvPlatGetTickCount()) * 1000u; }

void zv_common_sleep(int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t zv_common_rand64(void) {
    const uint64_t high = uint32_t(std::rand());
    const uint64_t low = uint32_t(std::rand());
    return high << 32 | low;
}

void zv_common_dump_hex(const uint8_t* bytes, uint32_t count) {
    if (bytes == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) std::printf(" %2x ", bytes[i]);
    std::printf("\n");
}

void zv_common_nop(void) {}
bool zv_common_ok(void) { return true; }
int32_t zv_common_zero(void) { return 0; }

}  // extern "C"
