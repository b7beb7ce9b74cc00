// Release of a work record's ZvSafeAlloc blocks. The template steps keep
// their working memory in small records of raw blocks (taken one by one,
// each failure logged in its own words); a record's destructor names its
// blocks once, in the order they go back.
#pragma once

#include "toolkit/zv_image.h"

template <class... T>
void ZvFreeBlocks(T*... blocks) {
    (ZvSafeFree(blocks), ...);
}
