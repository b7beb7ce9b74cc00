// Walks the vector tiers in a test that compares them.
#pragma once

#include <cstdint>

#include "core/zv_simd.h"

namespace zvtest {

// RAII: drops to the baseline tier while alive and puts back the tier in use
// before, also when an assertion leaves the test early (later tests in the
// same program would otherwise run on the baseline only).
class BaselineTierScope {
public:
    BaselineTierScope() : before_(zvsimd::SetWideLevel(0)) {}
    ~BaselineTierScope() { zvsimd::SetWideLevel(before_); }
    BaselineTierScope(const BaselineTierScope&) = delete;
    BaselineTierScope& operator=(const BaselineTierScope&) = delete;

private:
    int32_t before_;
};

}  // namespace zvtest
