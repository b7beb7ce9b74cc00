// Thresholds a capture must reach before it is enrolled or identified,
// checked in the caller's order: the first one it fails gives the refusal.
#pragma once

#include <cstdint>
#include <initializer_list>

// Where a gate refuses a value: below its threshold, above it, or at it or
// below (the explanations from the best of several captures).
enum class ZvRefuse : uint8_t { kBelow, kAbove, kAtMost };

// One threshold. `line` is a literal starting with ZV_LIB_PREFIX that takes
// the caller's name, the value, the threshold and the result, in that order.
struct ZvGate {
    int32_t value;
    int32_t thr;
    int32_t ret;  // the refusal's result
    const char* line;
    ZvRefuse when = ZvRefuse::kBelow;
};

// The result of the first gate failed, its line said at error level; 0 when
// the capture passes every gate.
int32_t ZvFirstRefusal(const char* name, std::initializer_list<ZvGate> gates);

// The enrolment and identification refusals of a poor quality (-3) and of a
// small area (-4).
ZvGate ZvPoorQualityGate(int32_t quality, int32_t thr);
ZvGate ZvSmallAreaGate(int32_t area, int32_t thr);

// The quality gate, then the area gate, each after a line that says the
// value and its threshold (the enrolment's step-by-step form).
int32_t ZvSaidGates(const char* name, const ZvGate& quality, const ZvGate& area);
