// Per-call scratch blocks for the quality layer: ZvSafeAlloc memory owned by
// a scope, sized in size_t and refused (null) when the size does not fit the
// allocator's 32-bit argument, so no size can wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_image.h"

namespace zvq {

template <typename T>
class Scratch {
public:
    explicit Scratch(size_t count) {
        if (count != 0 && count <= static_cast<size_t>(INT32_MAX) / sizeof(T))
            p_ = static_cast<T*>(ZvSafeAlloc(static_cast<int32_t>(count * sizeof(T))));
    }
    ~Scratch() { ZvSafeFree(p_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

}  // namespace zvq
