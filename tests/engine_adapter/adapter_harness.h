// Loads the built engine adapter as the framework does and drives it through
// the interface table it hands out, with the platform stand-ins: a
// simulated sensor driver, an in-memory storage adapter, the registry and a
// debugger-output capture.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zv_os.h"
#include "platform/zv_sim_driver.h"
#include "platform/zv_storage.h"
#include "platform/zv_winbio.h"
#include "platform/zv_winbio_bir.h"

namespace zvtest {

// The module handle is static, so the library is opened once per process and stays loaded; later
// calls only ask for the table again. Returns null when the library, its entry symbol or the query
// fails.
inline const WINBIO_ENGINE_INTERFACE* LoadEngine() {
    static void* module = dlopen(ZV_ENGINE_ADAPTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(module, "WbioQueryEngineInterface"));
    const WINBIO_ENGINE_INTERFACE* table = nullptr;
    if (query == nullptr || query(&table) != S_OK) return nullptr;
    return table;
}

inline constexpr const char* kRegKey = "SYSTEM\\CurrentControlSet\\Control\\ZorvaFP";

// Collects debugger output while it lives. The sink holds this object's address, so it must not be
// copied or moved. The destructor clears the sink and does not put back one set earlier.
struct DebugLines {
    std::vector<std::string> lines;
    DebugLines() {
        ZvPlatSetDebugSink([](const char* t, void* u) { static_cast<DebugLines*>(u)->lines.push_back(t); }, this);
    }
    ~DebugLines() { ZvPlatSetDebugSink(nullptr, nullptr); }
    // Counts lines, not occurrences: a line that holds the text twice adds 1. An empty text
    // matches every line.
    size_t Count(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

// Builds a repeatable 16-byte identity. User 1 gets the bytes 0x57 to 0x66 and user 2 starts at
// 0x5E, so different small numbers give different identities.
inline WINBIO_IDENTITY Sid(uint8_t user) {
    WINBIO_IDENTITY id{};
    id.Type = WINBIO_ID_TYPE_SID;
    id.Value.AccountSid.Size = 16;
    for (int i = 0; i < 16; ++i) id.Value.AccountSid.Data[i] = uint8_t(0x50 + user * 7 + i);
    return id;
}

// One framework unit: pipeline, driver, storage.
class Unit {
public:
    // The engine handle must be INVALID_HANDLE_VALUE, as Attach refuses a null one. If the library
    // did not load, engine is null and Attach here would crash, so tests check LoadEngine first.
    Unit(uint8_t width, uint8_t height) : driver_(width, height), storage_(&backend_) {
        engine = LoadEngine();
        pipeline.SensorHandle = driver_.handle();
        pipeline.EngineHandle = INVALID_HANDLE_VALUE;
        pipeline.StorageHandle = INVALID_HANDLE_VALUE;
        pipeline.EngineInterface = engine;
        storage_.Bind(&pipeline);
    }
    // Runs before the members are destroyed, so the driver and the storage still exist while the
    // engine detaches. A test that detached by itself has left the context null and is skipped.
    ~Unit() {
        if (engine && pipeline.EngineContext) engine->Detach(&pipeline);
    }
    HRESULT Attach() { return engine->Attach(&pipeline); }

    // The record is a local buffer that is freed on return, so it is valid only during the call.
    HRESULT Accept(const std::vector<uint8_t>& pixels, uint16_t w, uint16_t h, WINBIO_REJECT_DETAIL* reject,
                   uint8_t purpose = WINBIO_PURPOSE_IDENTIFY) {
        ZvBirImage img;
        img.width = w;
        img.height = h;
        img.pixels = pixels.data();
        std::vector<uint8_t> bir = ZvBuildBirSample(img);
        return engine->AcceptSampleData(&pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(), purpose,
                                        reject);
    }

    // Payload, hash and reject detail are dropped; a test that needs them must call the table
    // directly.
    HRESULT Identify(WINBIO_IDENTITY* who, WINBIO_BIOMETRIC_SUBTYPE* sub) {
        uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        uint8_t* hash = nullptr;
        size_t hashSize = 0;
        WINBIO_REJECT_DETAIL reject = 0;
        return engine->IdentifyFeatureSet(&pipeline, who, sub, &payload, &payloadSize, &hash, &hashSize, &reject);
    }

    WINBIO_PIPELINE pipeline{};
    const WINBIO_ENGINE_INTERFACE* engine = nullptr;
    ZvSimDriver& driver() { return driver_; }
    ZvStorageAdapter& storage() { return storage_; }
    ZvMemoryBackend& backend() { return backend_; }

private:
    // Destruction runs in reverse order, so the storage adapter goes before the backend whose
    // address it was given.
    ZvSimDriver driver_;
    ZvMemoryBackend backend_;
    ZvStorageAdapter storage_;
};

}  // namespace zvtest
