// Test harness of the capture flows: a queue of captures fed through the
// finger-status hook, a host quality hook and a recorder of the result hook.
//
// The flows read every capture from the library's image buffer. The queue
// places its first capture there when started; before each later capture the
// identification asks the finger status, and the queue then loads the next
// capture (answering "finger present") or, at a lift marker or when it runs
// out, answers "finger lifted". Hooks are plain C function pointers, so one
// queue, one rating and one recorder are active at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "api/zorva_api.h"

namespace zvtest {

class CaptureQueue {
public:
    CaptureQueue() { active_ = this; }
    ~CaptureQueue() {
        if (active_ == this) {
            zorva_SetFingerStatusCallback(nullptr);
            active_ = nullptr;
        }
    }
    CaptureQueue& Add(const std::vector<uint8_t>& image, int times = 1) {
        for (int i = 0; i < times; ++i) items_.push_back({image, false});
        return *this;
    }
    CaptureQueue& Lift() {
        items_.push_back({{}, true});
        return *this;
    }
    // Loads the first capture and registers the finger-status hook.
    bool Start() {
        next_ = 0;
        statusCalls_ = 0;
        zorva_SetFingerStatusCallback(&CaptureQueue::FingerStatus);
        return LoadNext();
    }
    // Loads the next capture into the image buffer; false at a lift marker
    // or the end of the queue.
    bool LoadNext() {
        if (next_ >= items_.size() || items_[next_].lift) return false;
        const std::vector<uint8_t>& img = items_[next_++].image;
        return zorva_SetImageBuff(img.data(), static_cast<uint16_t>(img.size())) == 0;
    }
    int StatusCalls() const { return statusCalls_; }
    size_t Loaded() const { return next_; }

private:
    struct Item {
        std::vector<uint8_t> image;
        bool lift;
    };
    static uint8_t FingerStatus() {
        if (active_ == nullptr) return 0;
        ++active_->statusCalls_;
        return active_->LoadNext() ? 1 : 0;
    }
    static inline CaptureQueue* active_ = nullptr;
    std::vector<Item> items_;
    size_t next_ = 0;
    int statusCalls_ = 0;
};

// The host's own rating of every capture while in scope.
class QualityHook {
public:
    QualityHook(uint8_t quality, uint8_t area, uint8_t cond, uint8_t contrast = 50, int32_t result = 0) {
        bytes_[0] = quality;
        bytes_[1] = area;
        bytes_[2] = cond;
        bytes_[3] = contrast;
        result_ = result;
        active_ = this;
        zorva_SetImgQualityCallback(&QualityHook::Rate);
    }
    ~QualityHook() {
        zorva_SetImgQualityCallback(nullptr);
        active_ = nullptr;
    }

private:
    static int32_t Rate(uint8_t* q, uint8_t* a, uint8_t* c, uint8_t* k) {
        *q = active_->bytes_[0];
        *a = active_->bytes_[1];
        *c = active_->bytes_[2];
        *k = active_->bytes_[3];
        return active_->result_;
    }
    static inline QualityHook* active_ = nullptr;
    uint8_t bytes_[4] = {};
    int32_t result_ = 0;
};

// Records every call of the identification's result hook; `inside`, when
// set, runs from inside the hook (e.g. the post-identify analysis).
class ResultRecorder {
public:
    struct Call {
        int32_t ret, wet;
        uint8_t area, quality, cond;
        int32_t inside;  // what `inside` answered
    };
    explicit ResultRecorder(std::function<int32_t(int32_t ret)> inside = nullptr) : inside_(std::move(inside)) {
        active_ = this;
        zorva_SetIdentifyResultCallback(&ResultRecorder::Report);
    }
    ~ResultRecorder() {
        zorva_SetIdentifyResultCallback(nullptr);
        active_ = nullptr;
    }
    const std::vector<Call>& Calls() const { return calls_; }

private:
    static void Report(int32_t ret, int32_t wet, uint8_t area, uint8_t quality, uint8_t cond, uint8_t) {
        Call c{ret, wet, area, quality, cond, 0};
        if (active_->inside_) c.inside = active_->inside_(ret);
        active_->calls_.push_back(c);
    }
    static inline ResultRecorder* active_ = nullptr;
    std::function<int32_t(int32_t)> inside_;
    std::vector<Call> calls_;
};

}  // namespace zvtest
