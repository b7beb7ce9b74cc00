// Per-call scratch blocks of the enhancement filters: ZvSafeAlloc memory
// owned by a scope, sized in size_t; a size beyond the allocator's 32-bit
// argument is a failed allocation, never a wrapped one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_border.h"

#include "toolkit/zv_image.h"

namespace zve {

template <typename T>
class Buf {
public:
    Buf() = default;
    explicit Buf(size_t count) { Take(count); }
    ~Buf() { ZvSafeFree(p_); }
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;

    // Replaces the block; false when the new one cannot be had.
    bool Take(size_t count) {
        ZvSafeFree(p_);
        p_ = nullptr;
        if (count <= static_cast<size_t>(INT32_MAX) / sizeof(T))
            p_ = static_cast<T*>(ZvSafeAlloc(static_cast<int32_t>(count * sizeof(T))));
        return p_ != nullptr;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

inline size_t Area(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// Symmetric mirror with the edge repeated (-1 -> 0, n -> n - 1), folded as
// often as needed so that any offset lands inside 0..n-1.
inline int32_t MirrorIndex(int32_t i, int32_t n) {
    if (n == 1) return 0;
    const int32_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}


}  // namespace zve
