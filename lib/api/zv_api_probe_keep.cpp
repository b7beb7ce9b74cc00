#include "api/zv_api_probe_keep.h"

#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_spa.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_match_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// The settings an extraction reads, and writes (the detector sets its
// smoothing mode and descriptor variant in gSensorInfor). The chip index
// picks the rating rule of a capture the extraction rates itself; the
// flattening strength is read by the background filter. Compared byte for
// byte, they catch what the library itself changes between two calls; a
// change through any public setter drops everything kept (gSettingsChanges),
// so a setting this record does not name cannot leave a stale answer.
struct Settings {
    ST_SensorInfor sensor;
    ST_AlgInfor alg;
    ST_ZorvaConfigInfo config;
    uint16_t maxFeatureNum;
    uint16_t chipIndex;
    uint16_t spaStrength;
    uint8_t validBitRef;
    uint8_t badPixBitRef;
};

// Byte copies both ways, so that records compare byte for byte.
void TakeSettings(Settings* s) {
    std::memset(s, 0, sizeof(*s));
    std::memcpy(&s->sensor, &gSensorInfor, sizeof(s->sensor));
    std::memcpy(&s->alg, &gAlgInfor, sizeof(s->alg));
    if (gZorvaConfigInfo != nullptr) std::memcpy(&s->config, gZorvaConfigInfo, sizeof(s->config));
    s->maxFeatureNum = gMaxFeatureNum;
    s->chipIndex = gChipIndex;
    s->spaStrength = ZvSpaFilterParams.strength;
    s->validBitRef = gValidBitRef;
    s->badPixBitRef = gBadPixBitRef;
}

void PutSettings(const Settings& s) {
    std::memcpy(&gSensorInfor, &s.sensor, sizeof(s.sensor));
    std::memcpy(&gAlgInfor, &s.alg, sizeof(s.alg));
    if (gZorvaConfigInfo != nullptr) std::memcpy(gZorvaConfigInfo, &s.config, sizeof(s.config));
    gMaxFeatureNum = s.maxFeatureNum;
    gChipIndex = s.chipIndex;
    ZvSpaFilterParams.strength = s.spaStrength;
    gValidBitRef = s.validBitRef;
    gBadPixBitRef = s.badPixBitRef;
}

// Lines as the tap handed them: per line a level byte, then the text and
// its NUL. `whole` turns false when a line could not be kept whole.
struct Lines {
    uint8_t* bytes = nullptr;
    size_t used = 0;
    size_t room = 0;
    bool whole = true;
};

void DropLines(Lines* l) {
    ZvSafeFree(l->bytes);
    *l = Lines{};
}

void KeepLine(int32_t level, const char* text, int32_t length, void* user) {
    auto* l = static_cast<Lines*>(user);
    if (!l->whole) return;
    if (length < 0 || length >= ZV_LOG_TAP_TEXT || level < 0 || level > 255) {
        l->whole = false;
        return;
    }
    const size_t need = l->used + 1 + size_t(length) + 1;
    if (need > l->room) {
        size_t room = l->room < 1024 ? 1024 : l->room * 2;
        while (room < need) room *= 2;
        // An allocation that fails says so through this very tap: until the
        // block is had the lines count as broken, so that line is not kept
        // (growing again for it would never end).
        l->whole = false;
        auto* grown = room <= 0x7FFFFFFFu ? zvt::TakeBlock<uint8_t>(room) : nullptr;
        if (grown == nullptr) return;
        l->whole = true;
        if (l->used > 0) std::memcpy(grown, l->bytes, l->used);
        ZvSafeFree(l->bytes);
        l->bytes = grown;
        l->room = room;
    }
    l->bytes[l->used] = uint8_t(level);
    std::memcpy(l->bytes + l->used + 1, text, size_t(length) + 1);
    l->used = need;
}

void ReplayLines(const Lines& l) {
    size_t at = 0;
    while (at < l.used) {
        const int32_t level = l.bytes[at];
        const char* text = reinterpret_cast<const char*>(l.bytes + at + 1);
        ZvLogReplay(level, text);
        at += 1 + std::strlen(text) + 1;
    }
}

// One kept extraction: its inputs and everything it left behind.
struct Kept {
    bool used = false;
    uint8_t* before = nullptr;  // the capture handed to the extraction
    uint8_t* after = nullptr;   // the capture as the extraction left it
    size_t bytes = 0;
    bool rated = false;
    FpSensorImageInfo rating{};
    uint8_t improve = 0;
    Settings in{};
    Settings out{};
    ST_SubTemplate tpl{};  // own copies of the features, bitmap and mask
    int32_t featureMaxNum = 0;
    int32_t featureMinNum = 0;
    ST_SpaFilterParams spa{};
    Lines lines;
};

constexpr int kSlots = 3;  // first extraction, second without column normalisation, enhanced retry
Kept gKept[kSlots];
int gNextSlot = 0;
bool gKeeping = false;
uint64_t gKeptUnder = 0;  // gSettingsChanges when what is kept was kept

void DropKept(Kept* k) {
    ZvSafeFree(k->before);
    ZvSafeFree(k->after);
    ZvSafeFree(k->tpl.pTemplateFeature);
    ZvSafeFree(k->tpl.templateBinDiscr);
    ZvSafeFree(k->tpl.templatePixValid);
    DropLines(&k->lines);
    *k = Kept{};
}

void DropAll() {
    for (Kept& k : gKept) DropKept(&k);
    gNextSlot = 0;
    gKeptUnder = gSettingsChanges;
}

uint8_t* CopyOf(const void* src, size_t bytes) {
    if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
    auto* p = zvt::TakeBlock<uint8_t>(bytes);
    if (p != nullptr) std::memcpy(p, src, bytes);
    return p;
}

// The sub-template's own buffers copied into `dst`, whose buffers are the
// copies (dst's earlier ones untouched): false without memory.
bool CopyTemplate(const ST_SubTemplate& src, ST_SubTemplate* dst, uint8_t* bin, uint8_t* mask) {
    ST_Feature* features = nullptr;
    if (src.pTemplateFeature != nullptr && src.featBufSize > 0) {
        features = reinterpret_cast<ST_Feature*>(CopyOf(src.pTemplateFeature, size_t(src.featBufSize)));
        if (features == nullptr) return false;
    }
    *dst = src;
    dst->pTemplateFeature = features;
    dst->templateBinDiscr = bin;
    dst->templatePixValid = mask;
    return true;
}

bool SameInputs(const Kept& k, const uint8_t* image, size_t bytes, const FpSensorImageInfo* given,
                const Settings& now) {
    if (!k.used || k.bytes != bytes || k.improve != gImproveFeatureFlag || k.rated != (given != nullptr)) return false;
    if (given != nullptr && std::memcmp(&k.rating, given, sizeof(k.rating)) != 0) return false;
    return std::memcmp(&k.in, &now, sizeof(now)) == 0 && std::memcmp(k.before, image, bytes) == 0;
}

// Gives a kept answer: the lines again, the state the extraction left, and a
// copy of the sub-template in `out` (made for the same geometry). False when
// the copy finds no memory: the caller then extracts.
bool GiveKept(const Kept& k, uint8_t* image, ST_SubTemplate* out) {
    if (out == nullptr || out->templateBinDiscr == nullptr || out->templatePixValid == nullptr ||
        out->binBufSize != k.tpl.binBufSize || out->maskBufSize != k.tpl.maskBufSize ||
        out->pTemplateFeature != nullptr)
        return false;
    uint8_t* bin = out->templateBinDiscr;
    uint8_t* mask = out->templatePixValid;
    ST_SubTemplate copy{};
    if (!CopyTemplate(k.tpl, &copy, bin, mask)) return false;
    std::memcpy(bin, k.tpl.templateBinDiscr, size_t(k.tpl.binBufSize));
    std::memcpy(mask, k.tpl.templatePixValid, size_t(k.tpl.maskBufSize));
    *out = copy;
    ReplayLines(k.lines);
    std::memcpy(image, k.after, k.bytes);
    PutSettings(k.out);
    gFeatureMaxNum = k.featureMaxNum;
    gFeatureMinNum = k.featureMinNum;
    ZvSpaFilterParams = k.spa;
    if (gZorvaTempupdateInfor != nullptr) gZorvaTempupdateInfor->imageArea = k.tpl.templateArea;
    return true;
}

// Keeps a finished extraction in the next slot; nothing is kept when memory
// is short.
void Keep(uint8_t* before, const uint8_t* image, size_t bytes, const FpSensorImageInfo* given, const Settings& in,
          const ST_SubTemplate& tpl, Lines* lines) {
    Kept& k = gKept[gNextSlot];
    DropKept(&k);
    k.before = before;
    k.after = CopyOf(image, bytes);
    uint8_t* bin = CopyOf(tpl.templateBinDiscr, size_t(tpl.binBufSize));
    uint8_t* mask = CopyOf(tpl.templatePixValid, size_t(tpl.maskBufSize));
    if (k.after == nullptr || bin == nullptr || mask == nullptr || !CopyTemplate(tpl, &k.tpl, bin, mask)) {
        ZvSafeFree(bin);
        ZvSafeFree(mask);
        DropLines(lines);
        DropKept(&k);
        return;
    }
    k.bytes = bytes;
    k.rated = given != nullptr;
    if (given != nullptr) k.rating = *given;
    k.improve = gImproveFeatureFlag;
    k.in = in;
    TakeSettings(&k.out);
    k.featureMaxNum = gFeatureMaxNum;
    k.featureMinNum = gFeatureMinNum;
    k.spa = ZvSpaFilterParams;
    k.lines = *lines;
    *lines = Lines{};
    k.used = true;
    gNextSlot = (gNextSlot + 1) % kSlots;
}

}  // namespace

int32_t ZvApiExtractProbe(uint8_t* image, ST_SubTemplate* out, const FpSensorImageInfo* given) {
    // Cost-time lines say what each step took: with them on, every
    // extraction runs. A tap already listening is someone else's.
    const bool costLines = gPrintFuncTime == 1 && gGetTimeMs != nullptr;
    if (!gKeeping || costLines || gLogTap != nullptr || image == nullptr || out == nullptr ||
        g_fp_image_buf == nullptr)
        return ZvGetTemplate(image, out, given);
    if (gKeptUnder != gSettingsChanges) DropAll();  // a setter ran since
    const size_t bytes = g_fp_image_buf->size;
    Settings now;
    TakeSettings(&now);
    for (const Kept& k : gKept)
        if (SameInputs(k, image, bytes, given, now) && GiveKept(k, image, out)) return 0;

    uint8_t* before = CopyOf(image, bytes);
    if (before == nullptr) return ZvGetTemplate(image, out, given);
    Lines lines;
    const uint32_t shortBefore = ZvAllocFailures();
    gLogTapUser = &lines;
    gLogTap = KeepLine;
    const int32_t r = ZvGetTemplate(image, out, given);
    gLogTap = nullptr;
    gLogTapUser = nullptr;
    // An extraction short of memory may have skipped a filter: never reused.
    if (r == 0 && lines.whole && ZvAllocFailures() == shortBefore) {
        Keep(before, image, bytes, given, now, *out, &lines);
    } else {
        ZvSafeFree(before);
        DropLines(&lines);
    }
    return r;
}

void ZvApiKeepProbes(bool on) {
    DropAll();
    gKeeping = on;
}
