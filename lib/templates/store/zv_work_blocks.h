// Work memory of the template steps. The steps keep their working memory in
// small records of raw ZvSafeAlloc blocks (taken one by one, each failure
// logged in its own words); a record's destructor names its blocks once, in
// the order they go back.
//
// A block taken at a kept site (a ZvKeptSite of the taking code) may outlive
// its record: while a ZvKeepWork scope is open (an identification, which
// verifies hundreds of pairs), the site's block goes back to the site
// instead of the allocator and the next record of that site takes it again,
// unless it is too small (then it is replaced). A reused block is cleared
// as a fresh one is, unless the site writes all of it before reading (the
// `cleared` argument). A site whose block is still out (a nested use) is
// served by the allocator. Every block comes through ZvSafeAlloc, so a
// block that cannot be had fails its step as before; the scope's end gives
// every kept block back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_image.h"

template <class... T>
void ZvFreeBlocks(T*... blocks) {
    (ZvSafeFree(blocks), ...);
}

// One allocation site's kept block; a static of the taking code.
struct ZvKeptSite {
    void* block = nullptr;
    size_t bytes = 0;
    bool out = false;
    bool listed = false;
    ZvKeptSite* next = nullptr;
};

// `bytes` from the site (or the allocator), zeroed unless `cleared` is
// false; NULL when memory is short.
void* ZvTakeKept(ZvKeptSite* site, size_t bytes, bool cleared);
// Back to the site when it is its block and a scope is open, else freed.
void ZvGiveKept(ZvKeptSite* site, void* block);

// `count` elements of T, as zvt::TakeBlock (a count too large for the
// allocator's argument is a failed allocation).
template <class T>
T* ZvTakeKeptBlock(ZvKeptSite* site, size_t count, bool cleared = true) {
    if (count > static_cast<size_t>(INT32_MAX) / sizeof(T)) return nullptr;
    return static_cast<T*>(ZvTakeKept(site, count * sizeof(T), cleared));
}

// Scopes nest; the outermost one's end frees the kept blocks.
class ZvKeepWork {
public:
    ZvKeepWork();
    ~ZvKeepWork();
    ZvKeepWork(const ZvKeepWork&) = delete;
    ZvKeepWork& operator=(const ZvKeepWork&) = delete;
};
