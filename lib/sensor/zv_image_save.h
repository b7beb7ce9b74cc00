// Saved-image list: the frames a slide read loop accepted, in the order they
// came. Nodes are addressed by their position number `Cnt` (renumbered by the
// compaction) and keep their `saveIndex` (never renumbered). Both counters
// are bytes and wrap after 255.
#pragma once

#include <cstdint>

#include "core/zv_export.h"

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

// Appends a copy of raw_cols x raw_rows bytes of `image` (the SPI instance's
// raw size; nothing is saved without an instance or with a null image).
ZV_EXPORT void zorva_SaveImage(const uint8_t* image);
ZV_EXPORT void zorva_DestroyImage(void);
// Copies `length` bytes of the frame numbered `index` into `out`; copies
// nothing when no frame carries the number, its buffer is missing, `out` is
// null or `length` exceeds the saved frame.
ZV_EXPORT void zorva_get_sensor_image_buff(uint8_t* out, uint16_t length, uint8_t index);
ZV_EXPORT void zorva_delete_sensor_image_buff(uint8_t index);
ZV_EXPORT void zorva_set_sensor_image_invalid(uint8_t index);
ZV_EXPORT void zorva_delete_invalid_sensor_image(void);
// The last node's number (also stored in *count when count is not null).
ZV_EXPORT uint8_t zorva_get_sensor_image_num(uint8_t* count);
// Writes the nodes' saveIndex values in list order and answers their number;
// `indexes` must hold 255 entries, and no more than 255 are written.
ZV_EXPORT uint8_t zorva_get_sensor_image_index(uint8_t* indexes);

}  // extern "C"
