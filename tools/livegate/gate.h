// The gates a capture passes in the engine before the fake-finger check can
// see it: the engine's quality gate on accepting the sample, then the
// library's capture repair, rating and identification gates, with the
// library set up by the engine's own algorithm object for the sensor size.
#pragma once

#include <cstdint>

struct algo_zorva;

namespace zvgate {

// Verdicts, in the order the gates run.
enum Verdict : int32_t {
    kNotRated = -1,       // size out of range, or the setup failed
    kPassed = 0,          // identification would extract and match it
    kEngineQuality = 1,   // refused on accepting the sample
    kRepair = 2,          // the library's bad-pixel repair failed
    kNoFinger = 3,        // the library's rating found no finger
    kIdentifyQuality = 4, // below identification's own quality gate
    kIdentifyArea = 5,    // below identification's own area gate
};

struct Judgement {
    int32_t verdict = kNotRated;
    int32_t quality = 0, area = 0, cond = 0;      // the engine's rating
    int32_t libQuality = 0, libArea = 0;          // the library's rating
};

// One engine setup at a time; a capture of another size sets it up again.
class Gates {
public:
    Gates() = default;
    Gates(const Gates&) = delete;
    Gates& operator=(const Gates&) = delete;
    ~Gates();

    // Judges width x height grey bytes, row by row (the library reads them
    // into its own buffers; `pixels` is not changed).
    Judgement Judge(const uint8_t* pixels, int width, int height);

private:
    bool SetUp(int width, int height);
    void Drop();

    algo_zorva* algo_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace zvgate
