// The library's one scratch allocator: per-call ZvSafeAlloc blocks sized in
// size_t. A size beyond the allocator's 32-bit argument is a failed
// allocation (NULL), never a wrapped one. zvq::Scratch (quality) and
// zve::Buf (enhancement) are this class under their layers' names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_image.h"

namespace zvt {

// `count` elements of T from ZvSafeAlloc (zeroed), or NULL when the bytes do
// not fit the allocator's argument or memory is short. The caller frees.
template <typename T>
T* TakeBlock(size_t count) {
    if (count > static_cast<size_t>(INT32_MAX) / sizeof(T)) return nullptr;
    return static_cast<T*>(ZvSafeAlloc(static_cast<int32_t>(count * sizeof(T))));
}

// A block owned by a scope. A count of 0 asks for nothing and holds NULL,
// which callers treat as a failed allocation.
template <typename T>
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(size_t count) { Take(count); }
    ~Scratch() { ZvSafeFree(p_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Replaces the block; false when the new one cannot be had.
    bool Take(size_t count) {
        ZvSafeFree(p_);
        p_ = count != 0 ? TakeBlock<T>(count) : nullptr;
        return p_ != nullptr;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

}  // namespace zvt
