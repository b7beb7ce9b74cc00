// Saved-image list: the frames a slide read loop accepted, in the order they
// came. Nodes are addressed by their position number `Cnt` (renumbered by the
// compaction) and keep their `saveIndex` (never renumbered). Both counters
// are bytes and wrap after 255.
//
// Each node records its frame length, and lookups never copy more than was
// saved.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

typedef struct ZvImageSaveNode {
    struct ZvImageSaveNode* pNext;
    uint8_t* Buf;      // raw_cols x raw_rows bytes at saving time; null when its allocation failed
    uint8_t Cnt;       // position number, 1 for the first node
    uint8_t isValid;   // 1 when saved, 0 once marked invalid
    uint8_t saveIndex; // sequence number at saving
    uint32_t bufLen;   // bytes in Buf: reads never go past them
} ZvImageSaveNode;

extern ZvImageSaveNode* g_imageSave;  // head, null when empty

}  // extern "C"
