/*
 * Makes sequences sized for whole keypoint records and frees the detection records their elements
 * point to, leaving the elements themselves in place.
 */
#include "templates/keypoints/zv_kp_types.h"

#include "toolkit/zv_image.h"

extern "C" {

ST_Seq* ZvCreateKeyPointSeq(ST_MemStorage* storage) {
    ST_Seq* seq = ZvCreateSeq(storage);
    if (seq == nullptr) return nullptr;
    // Elements are whole keypoint records, whatever size the toolkit assumes.
    seq->elemSize = static_cast<int32_t>(sizeof(ST_KeyPoint));
    ZvSetSeqBlockSize(seq, 0);
    return seq;
}

void ZvReleaseKeyPointData(ST_Seq* seq) {
    if (seq == nullptr || seq->first == nullptr) return;
    const ST_SeqBlock* block = seq->first;
    // The blocks form a ring, so the walk ends on returning to the first one; testing at the end
    // lets that block be visited too.
    do {
        for (int32_t k = 0; k < block->count; ++k) {
            auto* kp = reinterpret_cast<ST_KeyPoint*>(block->data + static_cast<size_t>(k) * seq->elemSize);
            ZvSafeFree(kp->ddata);
            kp->ddata = nullptr;
        }
        block = block->next;
    } while (block != seq->first);
}

}  // extern "C"
