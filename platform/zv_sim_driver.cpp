/*
 * Routes control calls made on a platform handle to a ZvSimDriver object, which logs the call,
 * applies a failure set for its code and only then acts on it. The object's address is the
 * handle's context, so the object must stay in place until its destructor closes the handle.
 */
#include "platform/zv_sim_driver.h"

#include "platform/zv_os.h"

namespace {

bool Dispatch(void* device, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
              uint32_t* returned) {
    return static_cast<ZvSimDriver*>(device)->Control(code, in, inSize, out, outSize, returned);
}

}  // namespace

ZvSimDriver::ZvSimDriver(uint8_t width, uint8_t height) : width_(width), height_(height) {
    handle_ = ZvPlatCreateDevice(Dispatch, this);
}

ZvSimDriver::~ZvSimDriver() { ZvPlatCloseDevice(handle_); }

void ZvSimDriver::FailCode(uint32_t code, uint32_t error) {
    // Dropping the old entry first keeps at most one error per code and makes error 0 a plain
    // removal.
    std::erase_if(failing_, [code](const auto& f) { return f.first == code; });
    if (error != 0) failing_.emplace_back(code, error);
}

bool ZvSimDriver::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Logged before any check, so calls that fail show up in calls() too.
    calls_.push_back({code, std::vector<uint8_t>(bytes, bytes + inSize)});
    *returned = 0;
    for (const auto& f : failing_) {
        if (f.first == code) {
            ZvPlatSetLastError(f.second);
            return false;
        }
    }
    switch (code) {
        case ZV_SIM_IOCTL_SENSOR_SIZE:
            if (outSize < 2) {
                ZvPlatSetLastError(ZV_ERROR_MORE_DATA);
                return false;
            }
            static_cast<uint8_t*>(out)[0] = width_;
            static_cast<uint8_t*>(out)[1] = height_;
            *returned = 2;
            return true;
        case ZV_SIM_IOCTL_APP_LOCK:
            // Input that is too short leaves the switch for the ZV_ERROR_INVALID_PARAMETER exit
            // with the lock unchanged. The byte's value is not looked at, so a count of 0 locks as
            // well.
            if (inSize < 1) break;
            locked_ = true;
            return true;
        case ZV_SIM_IOCTL_APP_UNLOCK:
            if (inSize < 1) break;
            locked_ = false;
            return true;
        case ZV_SIM_IOCTL_APP_MATCH_OK:
            ++matchCount_;
            return true;
        default:
            ZvPlatSetLastError(ZV_ERROR_NOT_SUPPORTED);
            return false;
    }
    ZvPlatSetLastError(ZV_ERROR_INVALID_PARAMETER);
    return false;
}
