// Writes seed inputs for the stored-template fuzzer into the given folder:
// current-format fingers with and without features and one older 48-slot
// form, each behind the mode byte that reseals the CRC.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "templates/store/zv_tpl_legacy.h"
#include "toolkit/zv_image.h"

namespace {

bool gAllLoad = true;

// Every seed must load as it stands (the CRC of `data` is already right),
// so that the fuzzer starts from inputs that reach the whole reader.
void Write(const std::string& dir, const char* name, uint8_t mode, const std::vector<uint8_t>& data) {
    if ((mode & 2) == 0) {
        ZvClearEnrollTemplate(1);
        const uint32_t n = static_cast<uint32_t>(data.size());
        if (n == 0 || ZvIniAlgTplData(1, ZV_TPL_TYPE, n, data.data(), n) != 0) {
            std::fprintf(stderr, "seed %s does not load\n", name);
            gAllLoad = false;
        }
    }
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fputc(mode, f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

void Fill(ST_SubTemplate* t, uint8_t n0, uint8_t n1, int16_t ref) {
    t->nFeatureNum[0] = n0;
    t->nFeatureNum[1] = n1;
    t->featureTypeNum = 2;
    t->featBufSize = (n0 + n1) * 44;
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize));
    for (int i = 0; i < n0 + n1; ++i) {
        t->pTemplateFeature[i].x = static_cast<float>(i);
        t->pTemplateFeature[i].y = 2.0f;
        t->pTemplateFeature[i].descr[0] = 0x1234u * i;
    }
    t->refIndex = ref;
    t->templateQuality = 70;
    t->templateArea = 60;
    t->newAreaPercent = 50;
    t->binWordNum = 1;
    t->refHMatrix.m[0] = 1.0f;
    t->templatePixValid[0] = 0xF0;
}

std::vector<uint8_t> Export() {
    std::vector<uint8_t> out(ZV_TPL_DATA_MAX);
    uint8_t type = 0;
    uint32_t size = 0;
    if (ZvGetTplData(0, &type, &size, out.data(), static_cast<uint32_t>(out.size())) != 0) return {};
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !zvfuzz::InitOnce()) return 1;
    const std::string dir = argv[1];
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[0];
    Fill(&slot->subtemplates[0], 3, 2, 0);
    slot->currentSubtemplatesNum = 1;
    Write(dir, "v1_one", 1, Export());
    Fill(&slot->subtemplates[1], 1, 0, 0);
    slot->currentSubtemplatesNum = 2;
    const std::vector<uint8_t> two = Export();
    Write(dir, "v1_two", 1, two);
    Write(dir, "v1_two_sub", 3, std::vector<uint8_t>(two.begin() + 4 + 212, two.end()));

    // An older 48-slot, 32-bit form with one record of 2 + 1 features.
    const uint32_t R = ZV_LEGACY_R_48_X86, rec = 2584, feats = 3;
    std::vector<uint8_t> old(4 + R + feats * 44 + 2, 0);
    const uint32_t flag = ZORVA_FLG_OLD;
    std::memcpy(old.data(), &flag, 4);
    old[4 + 4] = 2;
    old[4 + 5] = 1;
    old[4 + 6] = 2;
    const uint32_t h = 4 + 48 * rec + 96;
    old[h] = 1;      // count
    old[h + 2] = 1;  // valid
    std::memcpy(old.data() + h + 8, &R, 4);
    const uint16_t crc = ZvCalCrc16(old.data(), static_cast<uint32_t>(old.size() - 2));
    old[old.size() - 2] = static_cast<uint8_t>(crc);
    old[old.size() - 1] = static_cast<uint8_t>(crc >> 8);
    Write(dir, "old_48_x86", 1, old);
    return gAllLoad ? 0 : 1;
}
