/*
 * Keeps copies of raw sensor frames in a singly linked list headed by g_imageSave. Saving appends
 * a node sized from zvSpiObj, and lookup, deletion and invalidation find a node by its Cnt.
 * Dropping bad frames takes two steps: they are first marked invalid, then a compaction pass frees
 * them and renumbers the rest from 1. Nothing here takes a lock, so callers must not change the
 * list from two threads at once.
 */
#include "sensor/zv_image_save.h"

#include <cstring>

#include "core/zv_log.h"
#include "sensor/zv_spi.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

ZvImageSaveNode* g_imageSave = nullptr;

}  // extern "C"

namespace {

// The most entries the index listing writes: its count is a byte.
constexpr int32_t kMaxListedIndexes = 255;

// Walks from the head on each call, so a save slows as the list grows. The result is null only for
// an empty list.
ZvImageSaveNode* LastNode() {
    ZvImageSaveNode* n = g_imageSave;
    while (n != nullptr && n->pNext != nullptr) n = n->pNext;
    return n;
}

// Frees the frame first, because its pointer lives in the node. The caller unlinks the node, or
// has saved its pNext, before calling.
void FreeNode(ZvImageSaveNode* node) {
    if (node->Buf != nullptr) {
        ZvSafeFree(node->Buf);
        node->Buf = nullptr;
    }
    ZvSafeFree(node);
}

}  // namespace

extern "C" {

// Copies raw_cols x raw_rows bytes, so image must hold at least that many. The sensor instance is
// needed only for these dimensions.
void zorva_SaveImage(const uint8_t* image) {
    if (image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......buf = NULL\n", __func__);
        return;
    }
    if (zvSpiObj == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......no spi instance\n", __func__);
        return;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s......g_imageSave = %p\n", __func__, (void*)g_imageSave);
    auto* node = zvt::TakeBlock<ZvImageSaveNode>(1);
    if (node == nullptr) return;
    ZvImageSaveNode* last = LastNode();
    const bool first = (last == nullptr);
    node->pNext = nullptr;
    node->isValid = 1;
    if (first) {
        node->Cnt = 1;
        node->saveIndex = 1;
        g_imageSave = node;
    } else {
        // Numbering continues from the current tail. If compaction left a tail with Cnt 2 and
        // saveIndex 5, the new node gets 3 and 6. The cast turns 255 + 1 into 0.
        node->Cnt = (uint8_t)(last->Cnt + 1);
        node->saveIndex = (uint8_t)(last->saveIndex + 1);
        last->pNext = node;
    }
    const uint32_t len = (uint32_t)zvSpiObj->raw_cols * zvSpiObj->raw_rows;
    // The node is already linked at this point. When this allocation fails it stays in the list
    // and keeps its number, which is why the other functions test Buf before using it.
    node->Buf = zvt::TakeBlock<uint8_t>(len);
    if (node->Buf != nullptr) {
        node->bufLen = len;
        if (first) {
            ZV_LIB_LOG(ZV_LOG_TRACE, "%s...1...pNode->currentCnt = %d, start copy image\n", __func__,
                   node->Cnt);
        } else {
            ZV_LIB_LOG(ZV_LOG_TRACE, "%s...2...pNode->currentCnt = %d, start copy image\n", __func__,
                   node->Cnt);
        }
        std::memcpy(node->Buf, image, len);
    }
    // The head cannot be null here, since a node has just been linked. The logged values are the
    // head's, not the new node's.
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s......current rescan image cnt = %d, g_imageRescan->imageRescanBuf = %p\n",
           __func__, g_imageSave->Cnt, (void*)g_imageSave->Buf);
}

void zorva_DestroyImage(void) {
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s......g_imageSave is empty, do nothing!\n", __func__);
        return;
    }
    ZvImageSaveNode* pre = nullptr;
    ZvImageSaveNode* node = g_imageSave;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s......g_imageSave = %p, pPreNode = %p, pNode = %p\n", __func__,
           (void*)g_imageSave, (void*)pre, (void*)node);
    while (node != nullptr) {
        ZV_LIB_LOG(ZV_LOG_TRACE,
               "%s...2...g_imageSave = %p, pPreNode = %p, pNode = %p, pNode->Buf = %p, pNode->Cnt = %d\n",
               __func__, (void*)g_imageSave, (void*)pre, (void*)node, (void*)node->Buf, node->Cnt);
        if (node->Buf != nullptr) {
            ZvSafeFree(node->Buf);
            node->Buf = nullptr;
            ZV_LIB_LOG(ZV_LOG_TRACE,
                   "%s...3...g_imageSave = %p, pPreNode = %p, pNode = %p, pNode->Buf = %p, pNode->Cnt = "
                   "%d\n",
                   __func__, (void*)g_imageSave, (void*)pre, (void*)node, (void*)node->Buf, node->Cnt);
        }
        pre = node;
        // pNext is read before the node is freed, and the head moves along with it, so g_imageSave
        // does not point at a released node.
        g_imageSave = node->pNext;
        ZvSafeFree(node);
        node = g_imageSave;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave...g_imageSave = %p, pPreNode = %p, pNode = %p\n", __func__,
           (void*)g_imageSave, (void*)pre, (void*)node);
}

// Copies the first length bytes of the frame numbered index. If the list is empty, the number is
// not found, the frame is absent or length exceeds bufLen, out stays untouched. There is no return
// value to tell these cases apart.
void zorva_get_sensor_image_buff(uint8_t* out, uint16_t length, uint8_t index) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s.....g_imageSave = %p, index = %d\n", __func__, (void*)g_imageSave, index);
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......g_imageSave is empty!\n", __func__);
        return;
    }
    for (ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...1...Cnt = %d, Buf = %p\n", __func__, n->Cnt, (void*)n->Buf);
        // The first match wins, which matters once Cnt has wrapped and two nodes can share a
        // number.
        if (n->Cnt != index) continue;
        if (n->Buf == nullptr) return;
        if (out == nullptr || length > n->bufLen) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s......length %d exceeds saved frame %u\n", __func__, length,
                   n->bufLen);
            return;
        }
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...2...Cnt = %d, Buf = %p\n", __func__, n->Cnt, (void*)n->Buf);
        std::memcpy(out, n->Buf, length);
        return;
    }
}

// Removes one node without renumbering the others: deleting 2 from 1, 2, 3 leaves 1 and 3, and a
// later lookup of 2 finds nothing.
void zorva_delete_sensor_image_buff(uint8_t index) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s.....g_imageSave = %p, index = %d\n", __func__, (void*)g_imageSave, index);
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......g_imageSave is empty!\n", __func__);
        return;
    }
    ZvImageSaveNode* pre = nullptr;
    ZvImageSaveNode* n = g_imageSave;
    // pre trails one node behind n. After the break it is the predecessor to relink, or null when
    // the match is the head.
    for (; n != nullptr; pre = n, n = n->pNext) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...1...pNode->currentCnt = %d, pNode->imageRescanBuf = %p\n", __func__,
               n->Cnt, (void*)n->Buf);
        if (n->Cnt == index) break;
    }
    if (n == nullptr) return;
    if (n->Buf != nullptr) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...2...pNode->currentCnt = %d, pNode->imageRescanBuf = %p\n", __func__,
               n->Cnt, (void*)n->Buf);
    }
    if (pre == nullptr) {
        g_imageSave = n->pNext;
    } else {
        pre->pNext = n->pNext;
    }
    FreeNode(n);
}

// Only marks the frame. It can still be read by its number until zorva_delete_invalid_sensor_image
// frees it.
void zorva_set_sensor_image_invalid(uint8_t index) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....g_imageSave = %p, index = %d\n", __func__, (void*)g_imageSave,
           index);
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......g_imageSave is empty!\n", __func__);
        return;
    }
    for (ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext) {
        if (n->Cnt != index) {
            ZV_LOG(ZV_LOG_TRACE, "set invalid 1.Next = %p, Cnt = %d, isValid = %d\n", (void*)n->pNext, n->Cnt,
                   n->isValid);
            continue;
        }
        if (n->Buf != nullptr) {
            n->isValid = 0;
            ZV_LOG(ZV_LOG_TRACE, "set invalid 2.Next = %p, Cnt = %d, isValid = %d\n", (void*)n->pNext, n->Cnt,
                   n->isValid);
        }
        break;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s leave.....g_imageSave = %p, index = %d\n", __func__, (void*)g_imageSave,
           index);
}

// Frees the marked nodes and renumbers the others in one pass. With nodes 1 to 4 and 1 and 3
// marked, the old 2 and 4 become 1 and 2, so numbers obtained earlier no longer apply. Their
// saveIndex values are unchanged.
void zorva_delete_invalid_sensor_image(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....g_imageSave = %p\n", __func__, (void*)g_imageSave);
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......g_imageSave is empty!\n", __func__);
        return;
    }
    uint8_t number = 1;
    ZvImageSaveNode* preValid = nullptr;
    ZvImageSaveNode* n = g_imageSave;
    while (n != nullptr) {
        // Taken before the branches below, since n may be freed in them.
        ZvImageSaveNode* next = n->pNext;
        if (n->isValid) {
            ZV_LOG(ZV_LOG_TRACE, "del invalid 1.Next = %p, Cnt = %d, isValid = %d\n", (void*)next, n->Cnt,
                   n->isValid);
            n->Cnt = number++;
            preValid = n;
        } else if (preValid == nullptr) {
            ZV_LOG(ZV_LOG_TRACE, "del invalid 2.Next = %p, Cnt = %d, isValid = %d, \n", (void*)next, n->Cnt,
                   n->isValid);
            // With no kept node before it, n is the current head. If every node is marked, this
            // step repeats until g_imageSave is null.
            g_imageSave = next;
            FreeNode(n);
        } else if (next == nullptr) {
            ZV_LOG(ZV_LOG_TRACE, "del invalid 3.pPreNode->pNext = NULL, pNode = NULL\n");
            preValid->pNext = nullptr;
            FreeNode(n);
        } else {
            ZV_LOG(ZV_LOG_TRACE, "del invalid 4.Next = %p, Cnt = %d, isValid = %d\n", (void*)next, n->Cnt,
                   n->isValid);
            preValid->pNext = next;
            FreeNode(n);
        }
        n = next;
    }
    ZV_LOG(ZV_LOG_TRACE, "del invalid 5.pNode = %p\n", (void*)n);
}

uint8_t zorva_get_sensor_image_num(uint8_t* count) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....g_imageSave = %p\n", __func__, (void*)g_imageSave);
    uint8_t cnt = 0;
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......NO image!\n", __func__);
        if (count != nullptr) *count = 0;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s leave.....cnt is 0\n", __func__);
        return 0;
    }
    // This is the tail's position number, not a walk that counts nodes: after deleting 2 from 1,
    // 2, 3 it is still 3 until the compaction renumbers.
    cnt = LastNode()->Cnt;
    if (count != nullptr) *count = cnt;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s leave.....cnt = %d\n", __func__, cnt);
    return cnt;
}

// Writes one saveIndex per node in list order and returns how many were written. The caller's
// buffer needs room for each listed node, up to 255 bytes, and at least one byte even for an empty
// list.
uint8_t zorva_get_sensor_image_index(uint8_t* indexes) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....g_imageSave = %p\n", __func__, (void*)g_imageSave);
    if (indexes == nullptr) return 0;
    if (g_imageSave == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......NO image!\n", __func__);
        indexes[0] = 0;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s leave.....cnt is 0\n", __func__);
        return 0;
    }
    int32_t i = 0;
    // The cap keeps i within the byte returned; 256 entries would be cast to 0.
    for (ZvImageSaveNode* n = g_imageSave; n != nullptr && i < kMaxListedIndexes; n = n->pNext, ++i) {
        indexes[i] = n->saveIndex;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...index %d = %d\n", __func__, i + 1, indexes[i]);
    }
    return (uint8_t)i;
}

}  // extern "C"
