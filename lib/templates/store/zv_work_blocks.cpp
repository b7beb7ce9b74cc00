/*
 * Lets a call site reuse its work block while a ZvKeepWork scope is open, instead of allocating
 * one each time. ZvTakeKept lends the site's block, ZvGiveKept takes it back, and the end of the
 * outermost scope frees what was kept. Outside a scope, or while the site's block is lent, a take
 * gets a separate block that its give frees.
 */
#include "templates/store/zv_work_blocks.h"

#include <cstring>

#include "toolkit/zv_scratch.h"

namespace {

int32_t gKeepDepth = 0;
// Sites that have kept a block since the outermost scope opened.
ZvKeptSite* gKeptSites = nullptr;

}  // namespace

void* ZvTakeKept(ZvKeptSite* site, size_t bytes, bool cleared) {
    if (gKeepDepth == 0 || site->out) return zvt::TakeBlock<uint8_t>(bytes);
    if (site->block != nullptr && site->bytes >= bytes) {
        // Only a reused block is cleared here; a new one is passed on as TakeBlock returns it.
        if (cleared) std::memset(site->block, 0, bytes);
    } else {
        ZvSafeFree(site->block);
        site->bytes = 0;
        site->block = zvt::TakeBlock<uint8_t>(bytes);
        if (site->block == nullptr) return nullptr;
        site->bytes = bytes;
        // A site that grows its block is already listed; linking it twice would make the list
        // loop.
        if (!site->listed) {
            site->listed = true;
            site->next = gKeptSites;
            gKeptSites = site;
        }
    }
    site->out = true;
    return site->block;
}

void ZvGiveKept(ZvKeptSite* site, void* block) {
    if (block == nullptr) return;
    if (block == site->block && site->out) {
        site->out = false;
        return;
    }
    ZvSafeFree(block);
}

ZvKeepWork::ZvKeepWork() { ++gKeepDepth; }

ZvKeepWork::~ZvKeepWork() {
    if (--gKeepDepth > 0) return;
    for (ZvKeptSite* s = gKeptSites; s != nullptr;) {
        // Saved first, because resetting the site wipes its link.
        ZvKeptSite* next = s->next;
        // A block still out belongs to its record now, which frees it.
        if (!s->out) ZvSafeFree(s->block);
        *s = ZvKeptSite{};
        s = next;
    }
    gKeptSites = nullptr;
}
