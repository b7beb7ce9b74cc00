/*
 * Compares a capture's values with their thresholds and turns the first failure into a result code
 * and one log line, the two builders supplying code and wording.
 */
#include "api/zv_api_gate.h"

#include "core/zv_log.h"

int32_t ZvFirstRefusal(const char* name, std::initializer_list<ZvGate> gates) {
    for (const ZvGate& g : gates) {
        // Equality passes for kBelow and kAbove but is refused for kAtMost: with a threshold of
        // 40, a value of 40 fails kAtMost alone.
        const bool refused = g.when == ZvRefuse::kAbove    ? g.value > g.thr
                             : g.when == ZvRefuse::kAtMost ? g.value <= g.thr
                                                           : g.value < g.thr;
        if (!refused) continue;
        ZV_LOG(ZV_LOG_ERROR, g.line, name, g.value, g.thr, g.ret);
        return g.ret;
    }
    return 0;
}

ZvGate ZvPoorQualityGate(int32_t quality, int32_t thr) {
    return {quality, thr, -3, ZV_LIB_PREFIX "%s...poor image quality(= %d),threshold = %d, error, ret = %d\n"};
}

ZvGate ZvSmallAreaGate(int32_t area, int32_t thr) {
    return {area, thr, -4, ZV_LIB_PREFIX "%s...image area is too small(= %d),threshold = %d, error, ret = %d\n"};
}

int32_t ZvSaidGates(const char* name, const ZvGate& quality, const ZvGate& area) {
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image quality = %d ,threshold = %d\n", name, quality.value, quality.thr);
    // A quality refusal returns here, so the area line is not logged.
    if (const int32_t r = ZvFirstRefusal(name, {quality}); r != 0) return r;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image area = %d ,threshold = %d\n", name, area.value, area.thr);
    return ZvFirstRefusal(name, {area});
}
