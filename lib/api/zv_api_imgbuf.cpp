// Working image buffers, the current template and the three image lists.
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

// Set once a record is complete. WorkingBytes() turns NULL into 0 bytes, which makes the copy
// functions refuse.
ST_ZorvaImageBuf* g_fp_image_buf = nullptr;
// Heads of singly linked lists, NULL when empty. Each list owns its nodes and the data copies they
// point to.
ST_ImageNode* g_imageRescan = nullptr;
ST_ImageNode* g_enrollImage = nullptr;
ST_TplNode* tplNodeList = nullptr;

}  // extern "C"

namespace {

// The eight buffers in record order, with the names of their messages.
struct BufferSlot {
    uint8_t* ST_ZorvaImageBuf::*field;
    const char* name;
};
// One table drives both allocation and release, so a buffer added to the record needs a row here;
// without it the field stays NULL after creation.
constexpr BufferSlot kBuffers[] = {
    {&ST_ZorvaImageBuf::g_fpImageBuf, "g_fpImageBuf"},
    {&ST_ZorvaImageBuf::g_fpImageBufBeforeSpa, "g_fpImageBufBeforeSpa"},
    {&ST_ZorvaImageBuf::g_fpImageBufAfterSpa, "g_fpImageBufAfterSpa"},
    {&ST_ZorvaImageBuf::g_fpImageBufAlg, "g_fpImageBufAlg"},
    {&ST_ZorvaImageBuf::g_lastImageBuf, "g_lastImageBuf"},
    {&ST_ZorvaImageBuf::g_forceEnrollBuf, "g_forceEnrollBuf"},
    {&ST_ZorvaImageBuf::g_fpImageBufReserve1, "g_fpImageBufReserve1"},
    {&ST_ZorvaImageBuf::g_fpImageBufReserve2, "g_fpImageBufReserve2"},
};

// Also takes a half-built record, whose remaining fields are NULL because creation clears the
// record first. The buffers go before the record that points to them.
void ReleaseBuffers(ST_ZorvaImageBuf* r) {
    for (const BufferSlot& b : kBuffers) {
        ZvSafeFree(r->*b.field);
        r->*b.field = nullptr;
    }
    ZvSafeFree(r);
}

// Bytes a caller may move in or out of one working buffer: the smaller of
// the buffers' real size and the configured image size.
size_t WorkingBytes() {
    if (g_fp_image_buf == nullptr) return 0;
    // The two can differ when the configuration changes after the buffers were made: 6400
    // configured bytes against 5120-byte buffers give 5120, so a copy stays inside the buffers.
    const size_t cfg = ZvApiImageBytes();
    return cfg < g_fp_image_buf->size ? cfg : g_fp_image_buf->size;
}

// Copies the first `len` bytes of the chosen buffer; a `len` below the full size is allowed.
// Without a record WorkingBytes() is 0 and any `len` is refused before the record is read.
int32_t CopyOut(uint8_t* out, uint16_t len, uint8_t* ST_ZorvaImageBuf::*field) {
    if (out == nullptr || len == 0 || len > WorkingBytes()) return -1;
    std::memcpy(out, g_fp_image_buf->*field, len);
    return 0;
}

// ---- list mechanics shared by the three lists ----

uint8_t*& Data(ST_ImageNode* n) { return n->imageRescanBuf; }
// The two node types name their data field differently; these overloads let the list templates
// serve both. They return a reference so that Append can store the new block through it.
uint8_t*& Data(ST_TplNode* n) { return n->tplBuf; }

// Appends a node numbered after the last one (or `first` in an empty list)
// with a copy of `len` bytes. Without a node nothing changes; without a
// buffer the node stays with a NULL buffer. Returns the node or NULL.
template <typename Node>
Node* Append(Node*& head, uint8_t first, const uint8_t* data, uint32_t len) {
    auto* node = zvt::TakeBlock<Node>(1);
    if (node == nullptr) return nullptr;
    node->pNext = nullptr;
    node->isValid = 1;
    if (head == nullptr) {
        // The rescan list starts at 0, the enrolment and template lists at 1.
        node->currentCnt = first;
        head = node;
    } else {
        Node* last = head;
        while (last->pNext != nullptr) last = last->pNext;
        // Counts on from the last number, not from the number of nodes: a list holding 1, 2 and 4
        // gets 5. If the last node was removed, its number is given out again.
        node->currentCnt = static_cast<uint8_t>(last->currentCnt + 1);
        last->pNext = node;
    }
    if (len > 0 && len <= static_cast<uint32_t>(INT32_MAX)) {
        Data(node) = zvt::TakeBlock<uint8_t>(len);
        if (Data(node) != nullptr) {
            std::memcpy(Data(node), data, len);
            // The length is recorded together with the buffer it describes, because Take and the
            // template entry points check sizes against it.
            node->len = len;
        }
    }
    return node;
}

// First node with this number. On a hit *prev gets the node before it, NULL for the head; on a
// miss *prev is left as it was.
template <typename Node>
Node* Find(Node* head, uint8_t index, Node** prev) {
    Node* p = nullptr;
    for (Node* n = head; n != nullptr; p = n, n = n->pNext) {
        if (n->currentCnt == index) {
            if (prev != nullptr) *prev = p;
            return n;
        }
    }
    return nullptr;
}

// Copies the node's data (at most `len` bytes, never more than it holds)
// and, when asked, removes the node. -1 when no node carries the index, the
// node has no data, or `len` exceeds it.
template <typename Node>
int32_t Take(Node*& head, uint8_t* out, uint32_t len, uint8_t index, bool remove) {
    Node* prev = nullptr;
    Node* n = Find(head, index, &prev);
    if (n == nullptr) return -1;
    int32_t ret = -1;
    // A `len` below the node's own length copies just the beginning and still succeeds.
    if (Data(n) != nullptr && out != nullptr && len <= n->len) {
        std::memcpy(out, Data(n), len);
        ret = 0;
    }
    // Removal does not depend on the copy: with `remove` set, a node whose data is missing or
    // shorter than `len` is dropped as well, and the result is -1. The nodes behind it keep their
    // numbers, so a gap remains.
    if (remove) {
        ZvSafeFree(Data(n));
        (prev == nullptr ? head : prev->pNext) = n->pNext;
        ZvSafeFree(n);
    }
    return ret;
}

template <typename Node>
void MarkInvalid(Node* head, uint8_t index) {
    // The cast gives the template a type to deduce Node from; a bare nullptr has none.
    Node* n = Find(head, index, static_cast<Node**>(nullptr));
    if (n == nullptr) return;
    // A node without data is not marked, so DeleteInvalid keeps it and gives it a number.
    if (Data(n) != nullptr) {
        n->isValid = 0;
        ZV_LIB_LOG(ZV_LOG_TRACE, "set invalid 2.Next = %p, Cnt = %d, isValid = %d\n",
               static_cast<void*>(n->pNext), n->currentCnt, n->isValid);
    }
}

// Removes invalid nodes and numbers the kept ones 1, 2, 3 ...
template <typename Node>
void DeleteInvalid(Node*& head) {
    // With nodes 1, 2, 3, 4 and node 2 invalid, the old 3 and 4 become 2 and 3. Numbers a caller
    // noted before this call may therefore name other nodes afterwards.
    uint8_t number = 1;
    Node* prev = nullptr;
    Node* n = head;
    while (n != nullptr) {
        // Read now, because the node may be freed before the loop moves on.
        Node* next = n->pNext;
        if (n->isValid) {
            ZV_LIB_LOG(ZV_LOG_TRACE, "del invalid 1.Next = %p, Cnt = %d, isValid = %d\n",
                   static_cast<void*>(n->pNext), n->currentCnt, n->isValid);
            n->currentCnt = number++;
            prev = n;
        } else {
            // prev stays on the last kept node, so a run of invalid nodes is unlinked one after
            // another from the same place.
            ZvSafeFree(Data(n));
            (prev == nullptr ? head : prev->pNext) = next;
            ZvSafeFree(n);
        }
        n = next;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "del invalid 5.pNode = %p\n", static_cast<void*>(nullptr));
}

// Number of the last node, which is not the node count once nodes were taken out: 1, 2, 3 without
// node 1 still gives 3. The list must not be empty; the callers check that first.
template <typename Node>
uint8_t LastNumber(const Node* head) {
    while (head->pNext != nullptr) head = head->pNext;
    return head->currentCnt;
}

// The head moves on before its node is freed and ends as NULL, so the list can be filled again at
// once.
template <typename Node>
void Destroy(Node*& head) {
    while (head != nullptr) {
        Node* n = head;
        head = n->pNext;
        ZvSafeFree(Data(n));
        ZvSafeFree(n);
    }
}

// Says `empty` (the entry point) at `level` when the list holds nothing.
template <typename Node>
bool Held(int32_t level, const char* func, const Node* head, const char* empty) {
    if (head != nullptr) return true;
    // `empty` itself is the format string and receives a single argument, the entry point's name.
    ZV_LOG(level, empty, func);
    return false;
}

// The entry points' own lines name their list: `enter` (the entry point,
// the list, the index) at trace level, then `empty` (the entry point) at
// error level when the list holds nothing. True when it holds a node.
template <typename Node>
bool Opened(const char* func, const Node* head, uint8_t index, const char* enter, const char* empty) {
    // `enter` must take a string, a pointer and an integer in this order, matching these
    // arguments.
    ZV_LOG(ZV_LOG_TRACE, enter, func, static_cast<const void*>(head), index);
    return Held(ZV_LOG_ERROR, func, head, empty);
}

// An entry point that copies node `index` out (and removes it when asked):
// its opening lines, then the copy. -1 on an empty list.
template <typename Node>
int32_t OpenAndTake(const char* func, Node*& head, uint8_t* out, uint32_t len, uint8_t index, bool remove,
                    const char* enter, const char* empty) {
    if (!Opened(func, head, index, enter, empty)) return -1;
    return Take(head, out, len, index, remove);
}

// An entry point that marks node `index` invalid: its opening lines, the
// mark, and `leave` (entry point, list, index).
template <typename Node>
void OpenAndMark(const char* func, Node* head, uint8_t index, const char* enter, const char* empty,
                 const char* leave) {
    // The `leave` line follows whenever the list holds a node, even if none carries the index.
    if (!Opened(func, head, index, enter, empty)) return;
    MarkInvalid(head, index);
    ZV_LOG(ZV_LOG_TRACE, leave, func, static_cast<const void*>(head), index);
}

// The template entry points: their opening lines, then node `index` copied
// whole (its data must fit the caller's buffer) and, when asked, removed.
// -1 on an empty list or when the node does not fit.
int32_t OpenAndTakeTemplate(const char* func, uint8_t* out, uint32_t capacity, uint8_t index, bool remove,
                            const char* enter, const char* empty) {
    if (!Opened(func, tplNodeList, index, enter, empty)) return -1;
    // Looked up ahead of Take to learn the node's length, which becomes the length to copy. Take
    // then searches again, as it needs the predecessor for a removal.
    const ST_TplNode* n = Find(tplNodeList, index, static_cast<ST_TplNode**>(nullptr));
    // Returns before Take, so a template too large for the buffer stays in the list even when
    // removal was asked, and the caller can try again with more room.
    if (n == nullptr || n->len > capacity) return -1;
    return Take(tplNodeList, out, n->len, index, remove);
}

// Appends a copy of `data` and says the list before and the first node after
// (`before`: entry point and list; `after`: entry point, first number, its
// buffer).
template <typename Node>
void Save(const char* func, Node*& head, uint8_t first, const uint8_t* data, uint32_t len, const char* before,
          const char* after) {
    if (data == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buf = NULL\n", func);
        return;
    }
    ZV_LOG(ZV_LOG_TRACE, before, func, static_cast<const void*>(head));
    // The `after` line describes the head of the list, which is the new node just when the list
    // was empty before.
    if (Append(head, first, data, len) != nullptr)
        ZV_LOG(ZV_LOG_TRACE, after, func, head->currentCnt, static_cast<const void*>(Data(head)));
}

}  // namespace

extern "C" {

// ---- buffer record ----

ST_ZorvaImageBuf* zorva_CreateZorvaImgeBufInstance(void) {
    // The earlier record is ended before anything is checked, so pointers into its buffers must
    // not be used after this call, even when it fails.
    zorva_DestroyZorvaImgeBufInstance();
    const size_t size = ZvApiImageBytes();
    if (size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s FAIL!\n", "zorva_CreateZorvaImgeBufInstance");
        return nullptr;
    }
    auto* r = zvt::TakeBlock<ST_ZorvaImageBuf>(1);
    if (r == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s FAIL!\n", "zorva_CreateZorvaImgeBufInstance");
        return nullptr;
    }
    // Needed for the failure path below: ReleaseBuffers walks all the fields, including those not
    // allocated yet.
    std::memset(r, 0, sizeof(*r));
    r->size = static_cast<uint32_t>(size);
    for (const BufferSlot& b : kBuffers) {
        r->*b.field = zvt::TakeBlock<uint8_t>(size);
        // If the third allocation fails, the first two buffers and the record are released and the
        // message names the third.
        if (r->*b.field == nullptr) {
            ReleaseBuffers(r);
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s  create g_fp_image_buf->%s FAIL!\n",
                   "zorva_CreateZorvaImgeBufInstance", b.name);
            return nullptr;
        }
        std::memset(r->*b.field, 0, size);
    }
    // Published last, so a failed creation never leaves the global pointing to a partly filled
    // record.
    g_fp_image_buf = r;
    return r;
}

void zorva_DestroyZorvaImgeBufInstance(void) { ZvApiEndRecord(g_fp_image_buf, ReleaseBuffers); }

// Fills the capture and the algorithm's working copy alike. A `len` below the buffer size leaves
// the remaining bytes of both as they were.
int32_t zorva_SetImageBuff(const uint8_t* image, uint16_t len) {
    if (image == nullptr || len == 0 || len > WorkingBytes()) return -1;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, image, len);
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, len);
    return 0;
}

// Stores an image whose rows may carry up to 3 bytes of padding; the buffers receive the rows
// without it.
int32_t zorva_SetImageBuffStride(const uint8_t* image, uint16_t width, uint16_t height, uint16_t stride) {
    if (image == nullptr || g_fp_image_buf == nullptr || width == 0 || height == 0 || stride == 0) return -1;
    // The subtraction is unsigned, so this one test also refuses a stride below the width. For
    // width 80, strides 80 to 83 pass, while 79 wraps round to 4294967295 and fails.
    if (static_cast<uint32_t>(stride) - static_cast<uint32_t>(width) > 3u) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    // An image larger than the buffers is refused, not reported as set.
    if (n > WorkingBytes()) return -1;
    uint8_t* dst = g_fp_image_buf->g_fpImageBuf;
    if (width % 4 == 0 && width == stride) {
        std::memcpy(dst, image, n);
    } else {
        // Source rows start at multiples of the stride, stored rows at multiples of the width:
        // with width 80 and stride 83, row 2 is read at 166 and written at 160. With equal width
        // and stride it gives the same bytes as the single copy above.
        for (size_t y = 0; y < height; ++y) std::memcpy(dst + y * width, image + y * stride, width);
    }
    // Copied from dst, which is already free of padding, rather than from the caller's image.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, dst, n);
    return 0;
}

// Replaces the algorithm's working copy alone; g_fpImageBuf keeps the capture.
int32_t zorva_SetAlgImageBuff(const uint8_t* image, uint16_t len) {
    if (image == nullptr || len == 0 || len > WorkingBytes()) return -1;
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, len);
    return 0;
}

int32_t zorva_GetImageBuff(uint8_t* out, uint16_t len) { return CopyOut(out, len, &ST_ZorvaImageBuf::g_fpImageBuf); }

int32_t zorva_GetAlgImageBuff(uint8_t* out, uint16_t len) {
    return CopyOut(out, len, &ST_ZorvaImageBuf::g_fpImageBufAlg);
}

// `which` selects the copy: 0 g_fpImageBufBeforeSpa, 1 g_fpImageBufAfterSpa, anything else -1. The
// trace line comes before the length checks, so it does not show that the copy succeeded.
int32_t zorva_GetFpSpaImageBuff(uint8_t* out, uint16_t len, uint8_t which) {
    if (which == 0) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "zorva tips : zorva_GetFpSpaImageBuff before spa\n");
        return CopyOut(out, len, &ST_ZorvaImageBuf::g_fpImageBufBeforeSpa);
    }
    if (which == 1) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "zorva tips : zorva_GetFpSpaImageBuff after spa\n");
        return CopyOut(out, len, &ST_ZorvaImageBuf::g_fpImageBufAfterSpa);
    }
    return -1;
}

// ---- lists ----

void zorva_SaveRescanImage(const uint8_t* image) {
    // No length is passed in, so the caller's image must hold ZvApiImageBytes() bytes. Numbering
    // starts at 0 in this list.
    Save(__func__, g_imageRescan, 0, image, static_cast<uint32_t>(ZvApiImageBytes()),
         ZV_LIB_PREFIX "%s...g_imageRescan = %p\n",
         ZV_LIB_PREFIX "%s...current rescan image cnt = %d, g_imageRescan->imageRescanBuf = %p\n");
}

void zorva_SaveEnrollImage(const uint8_t* image) {
    Save(__func__, g_enrollImage, 1, image, static_cast<uint32_t>(ZvApiImageBytes()),
         ZV_LIB_PREFIX "%s...g_enrollImage = %p\n",
         ZV_LIB_PREFIX "%s...current image cnt = %d, g_imageRescan->imageRescanBuf = %p\n");
}

void zorva_SaveImageTpls(const uint8_t* data, uint32_t len) {
    // Templates vary in size, so each node keeps the length given here; zorva_GetImageTplLen
    // reports it.
    Save(__func__, tplNodeList, 1, data, len, ZV_LIB_PREFIX "%s...tplNodeList = %p\n",
         ZV_LIB_PREFIX "%s...current tpl cnt = %d, tplNodeList->tplBuf = %p\n");
}

int32_t zorva_GetFpImageBuff(uint8_t* out, uint16_t len, uint8_t index) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_GetFpImageBuff...g_imageRescan = %p, index = %d\n",
           static_cast<void*>(g_imageRescan), index);
    if (!Held(ZV_LOG_ERROR, __func__, g_imageRescan, ZV_LIB_PREFIX "%s...g_imageRescan is empty!\n")) return -1;
    // Taking an image removes it from the list; zorva_GetFpImageBuffOnly is the variant that
    // leaves it there.
    return Take(g_imageRescan, out, len, index, true);
}

int32_t zorva_GetEnrollImageBuff(uint8_t* out, uint16_t len, uint8_t index) {
    return OpenAndTake(__func__, g_enrollImage, out, len, index, true,
                       ZV_LIB_PREFIX "%s...g_enrollImage = %p, index = %d\n",
                       ZV_LIB_PREFIX "%s...g_enrollImage is empty!\n");
}

int32_t zorva_GetImageTplBuff(uint8_t* out, uint32_t capacity, uint8_t index) {
    return OpenAndTakeTemplate(__func__, out, capacity, index, true,
                               ZV_LIB_PREFIX "%s...tplNodeList = %p, index = %d\n",
                               ZV_LIB_PREFIX "%s...tplNodeList is empty!\n");
}

int32_t zorva_GetFpImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index) {
    return OpenAndTake(__func__, g_imageRescan, out, len, index, false,
                       ZV_LIB_PREFIX "%s...g_imageRescan = %p, index = %d\n",
                       ZV_LIB_PREFIX "%s...g_imageRescan is empty!\n");
}

int32_t zorva_GetEnrollImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index) {
    return OpenAndTake(__func__, g_enrollImage, out, len, index, false,
                       ZV_LIB_PREFIX "%s.....g_enrollImage = %p, index = %d\n",
                       ZV_LIB_PREFIX "%s......g_enrollImage is empty!\n");
}

int32_t zorva_GetImageTplBuffOnly(uint8_t* out, uint32_t capacity, uint8_t index) {
    return OpenAndTakeTemplate(__func__, out, capacity, index, false,
                               ZV_LIB_PREFIX "%s.....tplNodeList = %p, index = %d\n",
                               ZV_LIB_PREFIX "%s......tplNodeList is empty!\n");
}

// The node stays in the list and readable under its number until zorva_DeleteInvalidEnrollImage
// removes it and renumbers the rest.
void zorva_SetEnrollImageInvalid(uint8_t index) {
    OpenAndMark(__func__, g_enrollImage, index,
                ZV_LIB_PREFIX "%s enter.....g_enrollImage = %p, index = %d\n",
                ZV_LIB_PREFIX "%s......g_enrollImage is empty!\n",
                ZV_LIB_PREFIX "%s leave.....g_enrollImage = %p, index = %d\n");
}

void zorva_SetImageTplInvalid(uint8_t index) {
    OpenAndMark(__func__, tplNodeList, index,
                ZV_LIB_PREFIX "%s enter.....tplNodeList = %p, index = %d\n",
                ZV_LIB_PREFIX "%s......tplNodeList is empty!\n",
                ZV_LIB_PREFIX "%s leave.....tplNodeList = %p, index = %d\n");
}

void zorva_DeleteInvalidEnrollImage(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....g_enrollImage = %p\n", __func__,
           static_cast<void*>(g_enrollImage));
    if (Held(ZV_LOG_ERROR, __func__, g_enrollImage, ZV_LIB_PREFIX "%s......g_enrollImage is empty!\n"))
        DeleteInvalid(g_enrollImage);
}

void zorva_DeleteInvalidImageTpl(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s enter.....tplNodeList = %p\n", __func__, static_cast<void*>(tplNodeList));
    if (Held(ZV_LOG_ERROR, __func__, tplNodeList, ZV_LIB_PREFIX "%s......tplNodeList is empty!\n"))
        DeleteInvalid(tplNodeList);
}

// Gives the number of the last rescan image, both in *out and as the result. As numbering starts
// at 0, three saved images give 2.
uint8_t zorva_GetFpImageNum(uint8_t* out) {
    if (out == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_GetFpImageNum......input error\n");
        return 255;
    }
    *out = 0;
    // An empty list is reported as 255, because 0 is the number of a single saved image.
    if (g_imageRescan == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_GetFpImageNum......NO rescan image!\n");
        *out = 255;
        return 255;
    }
    *out = LastNumber(g_imageRescan);
    return *out;
}

// Numbering starts at 1 here, so 0 is free to mean an empty list. The number equals the count as
// long as no image was taken out, and again after the invalid ones were deleted.
uint8_t zorva_GetEnrollImageNum(void) {
    if (!Held(ZV_LOG_ERROR, __func__, g_enrollImage, ZV_LIB_PREFIX "%s...NO enroll image!\n")) return 0;
    return LastNumber(g_enrollImage);
}

uint8_t zorva_GetImageTplNum(void) {
    if (!Held(ZV_LOG_ERROR, __func__, tplNodeList, ZV_LIB_PREFIX "%s...NO image tpls!\n")) return 0;
    return LastNumber(tplNodeList);
}

// Lets a caller size its buffer before fetching the template. 0 stands for an empty list, an
// unknown index and a node without data alike.
uint32_t zorva_GetImageTplLen(uint8_t index) {
    if (!Opened(__func__, tplNodeList, index, ZV_LIB_PREFIX "%s.....tplNodeList = %p, index = %d\n",
                ZV_LIB_PREFIX "%s......tplNodeList is empty!\n"))
        return 0;
    const ST_TplNode* n = Find(tplNodeList, index, static_cast<ST_TplNode**>(nullptr));
    if (n == nullptr) return 0;
    const uint32_t len = n->tplBuf != nullptr ? n->len : 0;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...index = %d, Cnt = %d, len = %d\n", __func__, index, n->currentCnt, len);
    return len;
}

// An empty list is an ordinary case here, hence the info level: the identification calls this at
// its start whether or not images were saved.
void zorva_DestroyRescanImage(void) {
    if (Held(ZV_LOG_INFO, __func__, g_imageRescan, ZV_LIB_PREFIX "%s...g_imageRescan is empty, do nothing!\n"))
        Destroy(g_imageRescan);
}

void zorva_DestroyEnrollImage(void) {
    if (Held(ZV_LOG_INFO, __func__, g_enrollImage, ZV_LIB_PREFIX "%s...g_enrollImage is empty, do nothing!\n"))
        Destroy(g_enrollImage);
}

void zorva_DestroyImageTpl(void) {
    if (Held(ZV_LOG_INFO, __func__, tplNodeList, ZV_LIB_PREFIX "%s...tplNodeList is empty, do nothing!\n"))
        Destroy(tplNodeList);
}

}  // extern "C"

bool ZvApiBuffersUsable(void) {
    // The signs are checked before the casts, since a negative side would turn into a huge size_t.
    if (g_fp_image_buf == nullptr || gSensorInfor.width <= 0 || gSensorInfor.height <= 0) return false;
    const size_t sensor = static_cast<size_t>(gSensorInfor.width) * static_cast<size_t>(gSensorInfor.height);
    // Buffers, sensor and configuration must agree exactly. A sensor of 80 x 64 needs 5120 bytes
    // in both other places; buffers made for another size fail the test until they are created
    // anew.
    return g_fp_image_buf->size == sensor && ZvApiImageBytes() == sensor;
}
