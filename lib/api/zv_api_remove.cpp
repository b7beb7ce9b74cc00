// Finger removal: empties a finger slot and the per-finger working state.
#include "api/zv_api_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"

extern "C" {

int32_t zorva_RemoveFingerTemplate(uint8_t fingerId) {
    if (template_cur != nullptr) {
        ZvFreeSubTemplate(template_cur);
        ZvSafeFree(template_cur);
        template_cur = nullptr;
    }
    zorva_DestroyEnrollImage();
    zorva_ResetFingerScoreHistory(fingerId);
    zorva_DestroyImageTpl();
    zorva_DestroyRescanImage();
    ZvClearFingerImageStore(fingerId);
    if (fingerId < ZV_FINGER_NUM) ZvRemoveEnrollTemplate(fingerId);
    return 0;
}

}  // extern "C"
